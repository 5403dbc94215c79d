import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { subtitleReadingSuite } from './subreading.suite.mjs';

describe('chromium', () => playerSuite('chromium'));
describe('chromium: subtitle reading', () => subtitleReadingSuite('chromium'));
