// The notices name the versions of the npm packages the page carries, as the lock file pins them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../../tools/lib/page-join.mjs';

const BUNDLED = ['mediabunny', '@mediabunny/ac3', '@mediabunny/dts'];

test('the notices name each bundled package at its locked version', () => {
  const lock = JSON.parse(readFileSync(join(ROOT, 'package-lock.json'), 'utf8'));
  for (const notice of ['THIRD-PARTY-linux.in', 'THIRD-PARTY-windows.in', '../debian/copyright.in']) {
    const text = readFileSync(join(ROOT, 'packaging', 'notices', notice), 'utf8').split(/\s+/).join(' ');
    for (const name of BUNDLED) {
      const version = lock.packages[`node_modules/${name}`].version;
      assert.ok(text.includes(`${name} ${version}`), `${notice} names ${name} ${version}`);
    }
  }
});
