// The page's load in both engines: the time to DOMContentLoaded and to the first contentful
// paint, median of many loads, for the page in the tree beside the page of an earlier commit
// (and any other page files named), loaded in turn from one loopback server. On demand:
//
//     node bench/page-load.mjs [--against REV] [--loads N] [--engines chromium,firefox] [FILE...]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from '../tests/page/harness.mjs';

function options(argv) {
  const o = { against: 'b7107f9', loads: 30, engines: ['chromium', 'firefox'], files: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--against') o.against = argv[++i];
    else if (argv[i] === '--loads') o.loads = Number(argv[++i]);
    else if (argv[i] === '--engines') o.engines = argv[++i].split(',');
    else o.files.push(argv[i]);
  }
  return o;
}

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const median = a => [...a].sort((x, y) => x - y)[a.length >> 1];

async function loadOnce(browser, url) {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', q => (q.url().startsWith(url) ? q.continue() : q.abort()));
  await page.goto(url, { waitUntil: 'load' });
  // The first paint is reported a little after it happens.
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, { timeout: 5000 });
  const got = await page.evaluate(() => [
    performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
    performance.getEntriesByName('first-contentful-paint')[0].startTime,
  ]);
  await page.close();
  return got;
}

const o = options(process.argv.slice(2));
const pages = new Map([
  [o.against, execFileSync('git', ['show', `${o.against}:page/index.html`], { cwd: ROOT, maxBuffer: 1 << 26 })],
  ['tree', readFileSync(h.PAGE_FILE)],
  ...o.files.map(f => [basename(f), readFileSync(f)]),
]);
const names = [...pages.keys()];
const server = http.createServer((q, r) => {
  const body = pages.get(decodeURIComponent(q.url.slice(1)));
  r.writeHead(body ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  r.end(body);
});
await new Promise(r => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;
for (const engine of o.engines) {
  const browser = await h.launch(engine);
  const times = new Map(names.map(n => [n, []]));
  for (let i = 0; i < o.loads + 2; i++) {
    for (const n of names) {
      const t = await loadOnce(browser, base + encodeURIComponent(n));
      if (i >= 2) times.get(n).push(t);  // the first loads warm the engine up
    }
  }
  await browser.close();
  const [dcl0, fcp0] = [0, 1].map(k => median(times.get(names[0]).map(t => t[k])));
  for (const n of names) {
    const [dcl, fcp] = [0, 1].map(k => median(times.get(n).map(t => t[k])));
    const pct = (x, x0) => `${x >= x0 ? '+' : ''}${((x / x0 - 1) * 100).toFixed(1)} %`;
    console.log(`${engine} ${n} (${pages.get(n).length} bytes): DOMContentLoaded ${dcl.toFixed(1)} ms (${pct(dcl, dcl0)}), `
      + `first paint ${fcp.toFixed(1)} ms (${pct(fcp, fcp0)})`);
  }
}
server.close();
