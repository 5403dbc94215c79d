// The picture must have been captured from the page as it now stands: the
// capture script records the hashes of both, and any later edit of either
// without a new capture shows up here.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const sha256 = file => createHash('sha256').update(readFileSync(root + file)).digest('hex');
const HOW = 'run tools/capture-screenshot and commit page/screenshot.png with page/screenshot.source-sha256';

describe('page/screenshot.source-sha256', () => {
  let recorded;
  before(() => {
    // The same layout as sha256sum's, so `sha256sum -c` can check it as well.
    const lines = readFileSync(root + 'page/screenshot.source-sha256', 'utf8').split('\n').filter(Boolean);
    recorded = Object.fromEntries(lines.map(l => {
      const m = /^([0-9a-f]{64}) {2}(\S+)$/.exec(l);
      assert.ok(m, `not a sha256sum line: ${JSON.stringify(l)}`);
      return [m[2], m[1]];
    }));
  });

  it('names the page and the picture, nothing else', () => {
    assert.deepEqual(Object.keys(recorded).sort(), ['page/index.html', 'page/screenshot.png']);
  });

  it('matches page/index.html: the picture is not older than the page', () => {
    assert.equal(recorded['page/index.html'], sha256('page/index.html'),
      `page/index.html has changed since the screenshot was captured: ${HOW}`);
  });

  it('matches page/screenshot.png: the picture is the one captured from that page', () => {
    assert.equal(recorded['page/screenshot.png'], sha256('page/screenshot.png'),
      `page/screenshot.png is not the picture the record was made with: ${HOW}`);
  });
});
