import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { queueSuite } from './queue.suite.mjs';

describe('firefox', () => playerSuite('firefox'));
describe('firefox: queues and folders', () => queueSuite('firefox'));
