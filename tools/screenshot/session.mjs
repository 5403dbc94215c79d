// The browser side of the screenshot: the pinned Chromium, the stand-in media,
// the routing of the page's remote requests to them, and the page brought to
// the state the picture shows. Shared by tools/capture-screenshot and by the
// check that the picture's size is the page's.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const WORK = join(ROOT, 'build/capture');
export const BIN = process.env.QUENLARK_BIN || join(ROOT, 'build/native/marlot-quenlark');
export const PAGE_FILE = join(ROOT, 'page/index.html');
export const PICTURE = join(ROOT, 'page/screenshot.png');
export const SOURCE_RECORD = join(ROOT, 'page/screenshot.source-sha256');

export const WIDTH = 1440;
export const THEME = 'github-dark';
export const SKIN = 'leather_red_02';
export const CLOCK = '00:04 / 00:10 · PLAYING';
const CLIP_HOST = 'test-videos.co.uk';

const sleep = ms => new Promise(r => setTimeout(r, ms));

// --- stand-in media --------------------------------------------------------

// Made once; made again only when its generator has changed since.
function generated(target, tool) {
  const gen = join(ROOT, tool);
  if (!existsSync(target) || statSync(target).mtimeMs < statSync(gen).mtimeMs) {
    execFileSync(gen, [target], { stdio: ['ignore', 'inherit', 'inherit'] });
  }
  return readFileSync(target);
}

export function media() {
  mkdirSync(WORK, { recursive: true });
  return {
    clip: generated(join(WORK, 'jellyfish.mp4'), 'tools/make-demo-clip'),
    leather: generated(join(WORK, 'leather.jpg'), 'tools/make-leather'),
  };
}

// --- the program -----------------------------------------------------------

// Starts the real program on a free port and reads the page address from the
// end of its banner's first line.
export async function startProgram() {
  if (!existsSync(BIN)) throw new Error(`program not built: ${BIN}`);
  const child = spawn(BIN, ['--port', '0', '--no-open', '--theme', THEME, '--skin', SKIN],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise(r => child.once('exit', r));
    child.kill('SIGTERM');
    await gone;
  };
  try {
    const address = await new Promise((res, rej) => {
      let text = '';
      const timer = setTimeout(() => rej(new Error('no banner from the program within 10 s')), 10000);
      child.stdout.on('data', d => {
        text += d;
        const nl = text.indexOf('\n');
        if (nl < 0) return;
        clearTimeout(timer);
        const m = /(http:\/\/127\.0\.0\.1:\d+\/\?\S+)\s*$/.exec(text.slice(0, nl));
        if (m) res(m[1]); else rej(new Error(`no page address in the banner: ${text.slice(0, nl)}`));
      });
      child.once('exit', code => rej(new Error(`program exited with ${code} before its banner`)));
    });
    child.stdout.resume(); // the rest of the banner is not needed
    return { address, origin: new URL(address).origin, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// --- the browser -----------------------------------------------------------

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'quenlark-capture-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    // The file chooser's "No file chosen" and the like come from the browser's own language.
    '--lang=en-US', '--force-color-profile=srgb'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true, args,
    env: {
      ...process.env,
      // Only the pinned fonts, with a cache of their own in the throw-away profile.
      FONTCONFIG_FILE: join(ROOT, 'tools/fonts.conf'),
      XDG_CACHE_HOME: join(profile, 'cache'),
      LANGUAGE: 'en_US', LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', TZ: 'UTC',
    },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// Chromium reads media with range requests and expects 206 answers to them.
function rangeAnswer(req, body, type) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers().range || '');
  const base = { 'Accept-Ranges': 'bytes', 'Content-Type': type, 'Access-Control-Allow-Origin': '*' };
  if (!m || (m[1] === '' && m[2] === '')) {
    return { status: 200, headers: { ...base, 'Content-Length': String(body.length) }, body };
  }
  let start, end;
  if (m[1] === '') { start = Math.max(0, body.length - Number(m[2])); end = body.length - 1; }
  else { start = Number(m[1]); end = m[2] === '' ? body.length - 1 : Math.min(Number(m[2]), body.length - 1); }
  if (start >= body.length || start > end) {
    return { status: 416, headers: { ...base, 'Content-Range': `bytes */${body.length}` }, body: '' };
  }
  return {
    status: 206,
    headers: { ...base, 'Content-Length': String(end - start + 1), 'Content-Range': `bytes ${start}-${end}/${body.length}` },
    body: body.subarray(start, end + 1),
  };
}

// Nothing leaves the machine: the clip host and the texture get the stand-ins,
// the rest of the loopback server is asked for real, anything else is refused.
async function route(page, stand) {
  const refused = [];
  await page.setRequestInterception(true);
  page.on('request', req => {
    const url = new URL(req.url());
    if (url.protocol === 'data:' || url.protocol === 'blob:') return req.continue();
    if (url.host === CLIP_HOST) return req.respond(rangeAnswer(req, stand.clip, 'video/mp4'));
    if (url.hostname === '127.0.0.1') {
      if (url.pathname === `/skins/${SKIN}.jpg`) return req.respond(rangeAnswer(req, stand.leather, 'image/jpeg'));
      return req.continue();
    }
    refused.push(req.url());
    return req.abort();
  });
  return refused;
}

// --- the page in the pictured state ----------------------------------------

const size = page => page.evaluate(() => {
  const e = document.documentElement;
  return { width: e.scrollWidth, height: e.scrollHeight, clientWidth: e.clientWidth };
});
const frames = (page, n = 2) => page.evaluate(n => new Promise(res => {
  const step = () => (--n ? requestAnimationFrame(step) : res());
  requestAnimationFrame(step);
}), n);

// Opens the page at the capture width and waits until everything that shapes
// its layout or its look is in: fonts, texture, the clip's first frame.
export async function openPage(browser, address, stand) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  await page.setViewport({ width: WIDTH, height: 900, deviceScaleFactor: 1 });
  const refused = await route(page, stand);
  await page.goto(address, { waitUntil: 'load', timeout: 30000 });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.waitForFunction(() => /skins\//.test(document.getElementById('playerframe')?.style.backgroundImage || ''),
    { timeout: 10000 });
  // Decoding the frame's own background address again waits for the same image.
  await page.evaluate(async () => {
    const bg = getComputedStyle(document.getElementById('playerframe')).backgroundImage;
    const img = new Image();
    img.src = /^url\("?(.*?)"?\)$/.exec(bg)[1];
    await img.decode();
  });
  // The video's proportions set the stage's height, so the layout is final
  // only once the clip's size is known.
  await page.waitForFunction(() => { const v = document.querySelector('video'); return v.readyState >= 2 && v.videoWidth > 0; },
    { timeout: 20000 });
  await frames(page);
  return { page, errors, refused };
}

// The page's full size at the capture width, measured with a window lower
// than the page, as a reader's window would be.
export async function fullSize(page) {
  const s = await size(page);
  if (s.clientWidth !== WIDTH) throw new Error(`the page is ${s.clientWidth} px wide inside a ${WIDTH} px window (scroll bar?)`);
  return { width: s.width, height: s.height };
}

// Waits for the pictured moment and takes the picture: the whole page in one
// surface, the window made exactly as tall as the page first.
export async function capture(page) {
  const full = await fullSize(page);
  await page.setViewport({ width: WIDTH, height: full.height, deviceScaleFactor: 1 });
  await frames(page, 3);
  const again = await size(page);
  if (again.width !== full.width || again.height !== full.height) {
    throw new Error(`the page changed size with the window: ${full.width}x${full.height} -> ${again.width}x${again.height}`);
  }
  const cdp = await page.createCDPSession();
  for (let attempt = 1; attempt <= 3; attempt++) {
    // A frame of the clip just past 4.3 s on its way through the stage: the
    // clock (ticking every 250 ms) has read 00:04 by then, and 5 s is far off.
    const shown = await page.evaluate(() => new Promise(res => {
      const v = document.querySelector('video');
      const step = (now, meta) => {
        if (!v.paused && meta.mediaTime >= 4.3 && meta.mediaTime < 4.5) res(meta.mediaTime);
        else v.requestVideoFrameCallback(step);
      };
      v.requestVideoFrameCallback(step);
    }));
    await page.waitForFunction(c => document.getElementById('playclock').textContent === c, { timeout: 2000 }, CLOCK);
    const shot = await cdp.send('Page.captureScreenshot', { format: 'png', fromSurface: true, captureBeyondViewport: false });
    const after = await page.evaluate(() => ({
      t: document.querySelector('video').currentTime, clock: document.getElementById('playclock').textContent,
    }));
    // The clock can have turned only if the clip reached 5 s meanwhile.
    if (after.t < 4.95 && after.t > shown) {
      await cdp.detach();
      return { png: Buffer.from(shot.data, 'base64'), ...full, mediaTime: shown, after: after.t };
    }
    console.error(`capture ${attempt}: the clip was at ${after.t.toFixed(2)} s afterwards, trying again`);
    await sleep(100);
  }
  throw new Error('could not catch the clip between 4.3 s and 5 s');
}
