import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { subtitleReadingSuite } from './subreading.suite.mjs';
import { subtitleRoomSuite } from './subroom.suite.mjs';

describe('chromium', () => playerSuite('chromium'));
describe('chromium: subtitle reading', () => subtitleReadingSuite('chromium'));
describe('chromium: subtitle tracks', () => subtitleRoomSuite('chromium'));
