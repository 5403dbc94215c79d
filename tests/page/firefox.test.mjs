import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';

describe('firefox', () => playerSuite('firefox'));
