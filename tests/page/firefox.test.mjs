import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { remuxSuite } from './remux.suite.mjs';

describe('firefox', () => playerSuite('firefox'));
describe('firefox remux', () => remuxSuite('firefox'));
