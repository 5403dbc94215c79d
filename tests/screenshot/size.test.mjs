// The picture is exactly as large as the page at 1440 px in Chromium, with
// the same stand-in clip and texture as the capture (the clip's proportions
// set the stage's height). The page is served from the tree, as the program
// would serve it, by a loopback server that answers every path with it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import * as s from '../../tools/screenshot/session.mjs';
import { header } from './png.mjs';

describe('page/screenshot.png against the page in Chromium', () => {
  let server, browser, page, errors;
  before(async () => {
    const html = readFileSync(s.PAGE_FILE);
    server = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': html.length, Connection: 'close' });
      res.end(html);
    });
    await new Promise(r => server.listen(0, '127.0.0.1', r));
    const address = `http://127.0.0.1:${server.address().port}/?theme=${s.THEME}&skin=${s.SKIN}`;
    browser = await s.launch();
    ({ page, errors } = await s.openPage(browser, address, s.media()));
  });
  after(async () => {
    await browser?.close();
    await new Promise(r => (server ? server.close(r) : r()));
  });

  it('has the width and the height of the whole page at 1440 px', async () => {
    const full = await s.fullSize(page);
    const { width, height } = header(readFileSync(s.PICTURE));
    assert.deepEqual({ width, height }, full);
    assert.deepEqual(errors, []);
  });
});
