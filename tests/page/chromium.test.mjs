import { describe } from 'node:test';
import { playerSuite } from './suite.mjs';
import { queueSuite } from './queue.suite.mjs';

describe('chromium', () => playerSuite('chromium'));
describe('chromium: queues and folders', () => queueSuite('chromium'));
