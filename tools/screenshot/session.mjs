// The browser side of the screenshot: the pinned Chromium, the stand-in media,
// the routing of the page's remote requests to them, and the page brought to
// the state the picture shows. Shared by tools/capture-screenshot and by the
// check that the picture's size is the page's.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createHash } from 'node:crypto';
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
  const clipPath = join(WORK, 'jellyfish.mp4');
  const clip = generated(clipPath, 'tools/make-demo-clip');
  return {
    clip, clipPath, fps: 25, clipId: createHash('sha256').update(clip).digest('hex').slice(0, 16),
    leather: generated(join(WORK, 'leather.jpg'), 'tools/make-leather'),
  };
}

// Which of the clip's frames the stage shows in a capture. The browser's
// frame callback names the frame it has just shown, but the capture is taken
// a moment later and may already hold the next one; comparing the stage with
// the clip's own frames (decoded and scaled by ffmpeg) tells them apart.
function stageFrame(png, rect, stand, candidates) {
  const dir = join(WORK, 'frames', stand.clipId); // decoded frames of this clip only
  mkdirSync(dir, { recursive: true });
  // The upper part of the stage, clear of its rounded corners and the playing label.
  const inset = 20, w = Math.floor(rect.width) - 2 * inset, h = Math.floor(rect.height * 0.6) - inset;
  const shot = join(dir, 'shot.png'), crop = join(dir, 'shot-stage.png');
  writeFileSync(shot, png);
  execFileSync('convert', [shot, '-crop', `${w}x${h}+${Math.round(rect.x) + inset}+${Math.round(rect.y) + inset}`, '+repage', crop]);
  const score = n => {
    const f = join(dir, `${n}-${Math.round(rect.width)}x${Math.round(rect.height)}.png`);
    if (!existsSync(f)) {
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', stand.clipPath, '-vf',
        `select=eq(n\\,${n}),scale=${Math.round(rect.width)}:${Math.round(rect.height)},crop=${w}:${h}:${inset}:${inset}`,
        '-frames:v', '1', f]);
    }
    const r = spawnSync('compare', ['-metric', 'RMSE', crop, f, 'null:'], { encoding: 'utf8' });
    const e = parseFloat(r.stderr);
    if (Number.isNaN(e)) throw new Error(`compare failed: ${r.stderr || r.error}`);
    return e;
  };
  const scores = candidates.map(n => [n, score(n)]);
  return scores.reduce((a, b) => (b[1] < a[1] ? b : a))[0];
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

// The files that tools/fonts.conf lets through; without them every text would
// be drawn in no font at all.
const FONTS = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf'].map(f => `/usr/share/fonts/truetype/dejavu/${f}`);

export async function launch() {
  const lost = FONTS.filter(f => !existsSync(f));
  if (lost.length) throw new Error(`pinned fonts missing (${lost.join(', ')}): install fonts-dejavu-core`);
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

// What the picture is meant to show besides the clip; anything else means
// the page or its routing went wrong, and the capture stops.
const PICTURED = {
  theme: 'github-dark', skin: 'Leather Red 02', volume: '0.8', speed: '1', url: '', placeholder: 'MP4/WebM or YouTube URL',
  files: 0, note: 'Load a local file or paste a video/YouTube URL below. Drivers/codecs inherited from your browser.',
  label: '▶ PLAYING demo video', bands: 83, playing: true, muted: true, texture: `../skins/${SKIN}.jpg`,
};
async function checkState(page) {
  const got = await page.evaluate(() => {
    const $ = id => document.getElementById(id), v = document.querySelector('video');
    return {
      theme: $('theme').value, skin: $('skin').selectedOptions[0]?.text, volume: String(+$('vol').value),
      speed: $('speed').selectedOptions[0]?.text, url: $('url').value, placeholder: $('url').placeholder,
      files: $('file').files.length, note: $('note').textContent, label: document.querySelector('.playing')?.textContent,
      bands: document.querySelectorAll('#equnique input[type=range]').length, playing: !v.paused, muted: v.muted,
      texture: /url\("?(.*?)"?\)/.exec($('playerframe').style.backgroundImage)?.[1],
    };
  });
  const wrong = Object.keys(PICTURED).filter(k => got[k] !== PICTURED[k]);
  if (wrong.length) throw new Error(`the page is not in the pictured state: ${wrong.map(k => `${k} ${JSON.stringify(got[k])}`).join(', ')}`);
}

// Waits for the pictured moment and takes the picture: the whole page in one
// surface, the window made exactly as tall as the page first. The moment is
// one fixed frame of the clip, 108 (4.32 s), early in the second that the
// clock shows as 00:04. A capture lands a little after the request, often a
// frame or two later than the frame that prompted it, so the request is aimed
// earlier by as many frames as the last try came late, and each capture is
// checked for the frame its stage really shows; the clip loops, so every
// round of ten seconds gives another try.
export async function capture(page, stand, { frame: target = 108, tries = 10 } = {}) {
  const full = await fullSize(page);
  await page.setViewport({ width: WIDTH, height: full.height, deviceScaleFactor: 1 });
  await frames(page, 3);
  const again = await size(page);
  if (again.width !== full.width || again.height !== full.height) {
    throw new Error(`the page changed size with the window: ${full.width}x${full.height} -> ${again.width}x${again.height}`);
  }
  await checkState(page);
  const rect = await page.evaluate(() => document.querySelector('video').getBoundingClientRect().toJSON());
  const cdp = await page.createCDPSession();
  let late, lead = 1; // most tries here came one frame late
  try {
    for (let attempt = 1; attempt <= tries; attempt++) {
      const from = (target - lead) / stand.fps - 0.005;
      // Answered from the frame callback itself, so that the capture request
      // follows the frame as closely as the protocol allows. The clock ticks
      // every 250 ms; frames before it has read 00:04 are passed over.
      const shown = await page.evaluate((from, clock) => new Promise((res, rej) => {
        const v = document.querySelector('video'), c = document.getElementById('playclock');
        const step = (now, meta) => {
          if (!v.paused && meta.mediaTime >= from && meta.mediaTime < from + 0.1 && c.textContent === clock) res(meta.mediaTime);
          else v.requestVideoFrameCallback(step);
        };
        v.requestVideoFrameCallback(step);
        // The clip loops every 10 s, so the moment comes round again unless playback is stuck.
        setTimeout(() => rej(new Error(`no frame of the clip from ${from.toFixed(2)} s within 25 s`)), 25000);
      }), from, CLOCK);
      const shot = await cdp.send('Page.captureScreenshot', { format: 'png', fromSurface: true, captureBeyondViewport: false });
      const after = await page.evaluate(() => document.querySelector('video').currentTime);
      const png = Buffer.from(shot.data, 'base64');
      // The clock can have turned only if the clip reached 5 s meanwhile.
      if (after >= 4.95 || after < shown) {
        console.error(`capture ${attempt}: the clip was at ${after.toFixed(2)} s afterwards, trying again`);
        continue;
      }
      const seen = stageFrame(png, rect, stand, [target - 2, target - 1, target, target + 1, target + 2, target + 3]);
      const result = { png, ...full, frame: seen, attempts: attempt };
      if (seen === target) return result;
      console.error(`capture ${attempt}: asked at frame ${Math.round(shown * stand.fps)}, the stage shows frame ${seen}, ` +
        `not ${target}; again on the clip's next round`);
      lead = Math.max(0, Math.min(3, lead + seen - target));
      late = result;
    }
  } finally {
    await cdp.detach();
  }
  if (late) {
    console.error(`capture: keeping a capture with frame ${late.frame} after ${tries} tries`);
    return late;
  }
  throw new Error(`could not capture frame ${target} of the clip`);
}
