import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { subtitleReadingSuite } from './subreading.suite.mjs';
import { subtitleRoomSuite } from './subroom.suite.mjs';

describe('firefox', () => playerSuite('firefox'));
describe('firefox: subtitle reading', () => subtitleReadingSuite('firefox'));
describe('firefox: subtitle tracks', () => subtitleRoomSuite('firefox'));
