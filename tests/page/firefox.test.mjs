import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { subtitleReadingSuite } from './subreading.suite.mjs';
import { subtitleRoomSuite } from './subroom.suite.mjs';
import { queueSuite } from './queue.suite.mjs';
import { remuxSuite } from './remux.suite.mjs';
import { soundSuite } from './sound.suite.mjs';

describe('firefox', () => playerSuite('firefox'));
describe('firefox: subtitle reading', () => subtitleReadingSuite('firefox'));
describe('firefox: subtitle tracks', () => subtitleRoomSuite('firefox'));
describe('firefox: queues and folders', () => queueSuite('firefox'));
describe('firefox: films the engine refuses', () => remuxSuite('firefox'));
describe('firefox: sound the page plays', () => soundSuite('firefox'));
