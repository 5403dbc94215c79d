// A real headless Chromium for the black-box tests: reads "id address" lines on
// standard input, loads each address in a page of its own while others load, and
// answers "id milliseconds title" when the page's document has come (or "id -1
// why" when it has not within 10 s). Its first line, "ready", says it has started.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

const profile = mkdtempSync(join(tmpdir(), 'quenlark-crowd-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true, args });

async function load(id, address) {
  const page = await browser.newPage();
  const started = Date.now();
  try {
    await page.goto(address, { waitUntil: 'domcontentloaded', timeout: 10000 });
    const title = await page.evaluate(() => (document.getElementById('v') ? document.title : '(no player)'));
    console.log(`${id} ${Date.now() - started} ${title.replace(/\s+/g, ' ')}`);
  } catch (e) {
    console.log(`${id} -1 ${String(e.message).split('\n')[0]}`);
  } finally {
    await page.close().catch(() => {});
  }
}

const pending = [];
const lines = createInterface({ input: process.stdin });
lines.on('line', line => {
  const [id, address] = line.trim().split(' ');
  if (id && address) pending.push(load(id, address));
});
console.log('ready');
await new Promise(resolve => lines.once('close', resolve));
await Promise.allSettled(pending);
await browser.close();
rmSync(profile, { recursive: true, force: true });
