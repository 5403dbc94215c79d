import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { subtitleReadingSuite } from './subreading.suite.mjs';
import { subtitleRoomSuite } from './subroom.suite.mjs';
import { queueSuite } from './queue.suite.mjs';
import { remuxSuite } from './remux.suite.mjs';
import { soundSuite } from './sound.suite.mjs';

describe('chromium', () => playerSuite('chromium'));
describe('chromium: subtitle reading', () => subtitleReadingSuite('chromium'));
describe('chromium: subtitle tracks', () => subtitleRoomSuite('chromium'));
describe('chromium: queues and folders', () => queueSuite('chromium'));
describe('chromium: films the engine refuses', () => remuxSuite('chromium'));
describe('chromium: sound the page plays', () => soundSuite('chromium'));
