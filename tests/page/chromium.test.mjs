import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { remuxSuite } from './remux.suite.mjs';

describe('chromium', () => playerSuite('chromium'));
describe('chromium remux', () => remuxSuite('chromium'));
