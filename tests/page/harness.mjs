// Shared set-up for the browser tests: the real program, the browsers, the
// stand-in media and the routing of the remote hosts to those stand-ins.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN = process.env.QUENLARK_BIN || join(ROOT, 'build/native/marlot-quenlark');
export const OUT = join(ROOT, 'tests/out');
export const PAGE_FILE = join(ROOT, 'page/index.html');
export const PAGE_SOURCES = join(ROOT, 'page/src');

export const CLIP_URL = 'https://test-videos.co.uk/vids/jellyfish/mp4/h264/720/Jellyfish_720_10s_5MB.mp4';
export const CLIP2_URL = 'https://interactive-examples.mdn.mozilla.net/media/cc0-videos/flower.mp4';
export const EMBED_HOST = 'www.youtube-nocookie.com';

const sleep = ms => new Promise(r => setTimeout(r, ms));

// --- the program -----------------------------------------------------------

// With --quiet the program prints nothing, so the bound port is read from
// /proc: the process's socket inodes matched against the listening sockets.
function listeningPort(pid) {
  let inodes;
  try {
    inodes = new Set(readdirSync(`/proc/${pid}/fd`).map(fd => {
      try { return /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1]; } catch { return undefined; }
    }).filter(Boolean));
  } catch { return 0; }
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines;
    try { lines = readFileSync(table, 'utf8').split('\n').slice(1); } catch { continue; }
    for (const line of lines) {
      const col = line.trim().split(/\s+/);
      if (col.length > 9 && col[3] === '0A' && inodes.has(col[9])) return parseInt(col[1].split(':')[1], 16);
    }
  }
  return 0;
}

export async function startProgram(extra = []) {
  if (!existsSync(BIN)) throw new Error(`program not built: ${BIN} (build it or set QUENLARK_BIN)`);
  const child = spawn(BIN, ['--port', '0', '--no-open', '--quiet', ...extra], { stdio: 'ignore' });
  const exited = new Promise(r => child.once('exit', code => r(code)));
  for (let i = 0; i < 100; i++) {
    const port = listeningPort(child.pid);
    if (port) {
      return {
        port,
        origin: `http://127.0.0.1:${port}`,
        async stop() { if (child.exitCode === null) { child.kill('SIGTERM'); await exited; } },
      };
    }
    if (child.exitCode !== null) throw new Error(`program exited with ${child.exitCode} before listening`);
    await sleep(50);
  }
  child.kill('SIGTERM');
  throw new Error('program did not start listening');
}

export function programList(flag) {
  return execFileSync(BIN, [flag], { encoding: 'utf8' });
}

// --- stand-in media --------------------------------------------------------

// Made once per output folder; written under a temporary name and renamed so
// that a run that stops half-way never leaves a broken file behind.
function ffmpeg(target, args) {
  if (existsSync(target)) return target;
  const tmp = target + '.part' + process.pid + '.' + target.split('.').pop();
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, tmp]);
  renameSync(tmp, target);
  return target;
}

export function makeMedia(dir) {
  mkdirSync(dir, { recursive: true });
  // testsrc draws a running counter, so one frame can be told from another.
  const clip = ffmpeg(join(dir, 'clip10s.mp4'), [
    '-f', 'lavfi', '-i', 'testsrc=duration=10:size=640x360:rate=25',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-movflags', '+faststart',
  ]);
  // A longer, different-looking clip for the second host, the file chooser and seeking.
  const long = ffmpeg(join(dir, 'clip30s.mp4'), [
    '-f', 'lavfi', '-i', 'testsrc2=duration=30:size=320x180:rate=10',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10', '-movflags', '+faststart',
  ]);
  // Short clips for queues, frame steps and snapshots: each its own frame rate and size, so
  // that a frame step or a snapshot shows which clip and which frame length it used.
  const short = {};
  for (const [key, seconds, rate, size] of [['s10', 1, 10, '160x90'], ['s25', 2, 25, '192x108'], ['s12', 1, 12, '128x72'], ['s5', 3, 5, '96x54']]) {
    short[key] = readFileSync(ffmpeg(join(dir, `short-${key}.mp4`), [
      '-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=${size}:rate=${rate}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', String(rate), '-movflags', '+faststart',
    ]));
  }
  // Creased dark-brown leather, near enough: brown with a blurred grain.
  const leather = ffmpeg(join(dir, 'leather.jpg'), [
    '-f', 'lavfi', '-i', 'color=c=0x4b2418:s=1400x1400,noise=alls=60:allf=u,gblur=sigma=2.5,eq=contrast=1.3',
    '-frames:v', '1', '-q:v', '4',
  ]);
  return { clip: readFileSync(clip), long: readFileSync(long), longPath: long, leather: readFileSync(leather), short };
}

// --- browsers --------------------------------------------------------------

export async function launch(engine) {
  const profile = mkdtempSync(join(tmpdir(), `quenlark-${engine}-`));
  let browser;
  if (engine === 'firefox') {
    browser = await puppeteer.launch({
      browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true, userDataDir: profile,
      // Classic scrollbars would take 12 px off the page width; Chromium's headless ones take none.
      extraPrefsFirefox: { 'ui.useOverlayScrollbars': 1 },
    });
  } else {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true, args });
  }
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// --- routing ---------------------------------------------------------------

function rangeAnswer(req, body, type) {
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers().range || req.headers().Range || '');
  if (!range) {
    return { status: 200, headers: { 'Accept-Ranges': 'bytes', 'Content-Type': type, 'Content-Length': String(body.length) }, body };
  }
  let start = range[1] === '' ? body.length - Number(range[2]) : Number(range[1]);
  let end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
  start = Math.max(0, start);
  return {
    status: 206,
    headers: {
      'Accept-Ranges': 'bytes', 'Content-Type': type, 'Content-Length': String(end - start + 1),
      'Content-Range': `bytes ${start}-${end}/${body.length}`,
    },
    body: body.subarray(start, end + 1),
  };
}

// Every request stays on this machine: the remote hosts get stand-ins, the
// loopback server is asked for real, anything else is refused.
// opts.holdClip: leave the demo clip's request unanswered.
// opts.textures: answer /skins/*.jpg with the stand-in leather instead of
// letting the program answer (which it does with the page itself).
export async function route(page, media, opts = {}) {
  const log = [];
  await page.setRequestInterception(true);
  page.on('request', req => {
    if (req.isInterceptResolutionHandled?.()) return;
    const url = new URL(req.url());
    if (url.protocol === 'data:' || url.protocol === 'blob:') return req.continue();
    log.push(req.url());
    if (url.host === 'test-videos.co.uk') {
      if (opts.holdClip) return undefined; // never answered: the clip stays unknown
      return req.respond(rangeAnswer(req, media.clip, 'video/mp4'));
    }
    if (url.host === 'interactive-examples.mdn.mozilla.net') return req.respond(rangeAnswer(req, media.long, 'video/mp4'));
    if (url.host === EMBED_HOST) {
      return req.respond({ status: 200, contentType: 'text/html; charset=utf-8',
        body: `<!doctype html><title>embed stand-in</title><body style="background:#223;color:#fff"><h1 id=embedded>${url.pathname}${url.search}</h1></body>` });
    }
    if (url.hostname === '127.0.0.1') {
      if (opts.textures && /^\/skins\/[a-z0-9_]+\.jpg$/.test(url.pathname)) {
        return req.respond({ status: 200, contentType: 'image/jpeg', body: media.leather });
      }
      return req.continue();
    }
    return req.abort();
  });
  return log;
}

// --- films with the tracks people's files have --------------------------------------------------

// Subtitle sources muxed into the films: the same three cues in each format.
export const FILM_SRT = '1\n00:00:00,500 --> 00:00:01,200\nHello <i>there</i>\n\n2\n00:00:01,500 --> 00:00:02,000\nSecond line\n';
export const FILM_ASS = `[Script Info]
ScriptType: v4.00+

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.50,0:00:01.20,Default,,0,0,0,,{\\an8}Up, at the top
Comment: 0,0:00:00.60,0:00:01.00,Default,,0,0,0,,not shown
Dialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,,One\\Ntwo{\\p1}m 0 0 l 10 0{\\p0}\\hend
`;
export const FILM_VTT = 'WEBVTT\n\n00:00.500 --> 00:01.200\nHello &amp; <c.x>welcome</c>\n\n00:01.500 --> 00:02.000 line:0\nAt the top\n';

const VIDEO = { mpeg2: ['-c:v', 'mpeg2video'], mpeg4: ['-c:v', 'mpeg4'], theora: ['-c:v', 'libtheora'],
  h264: ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'],
  hevc: ['-c:v', 'libx265', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-x265-params', 'log-level=none'],
  vp8: ['-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '200k'] };
// By codec: the encoder's arguments (DTS and TrueHD are marked experimental in ffmpeg).
export const AUDIO = {
  aac: ['-c:a', 'aac'], ac3: ['-c:a', 'ac3'], eac3: ['-c:a', 'eac3'], dts: ['-c:a', 'dca', '-strict', '-2'],
  flac: ['-c:a', 'flac'], opus: ['-c:a', 'libopus'], mp3: ['-c:a', 'libmp3lame'],
};

// A short film: picture, optionally sound, optionally subtitle files muxed in with their options.
export function makeFilm(dir, name, { video = 'h264', audio = null, subs = [], seconds = 4, extra = [] } = {}) {
  mkdirSync(dir, { recursive: true });
  const inputs = ['-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=128x72:rate=10`];
  if (audio) inputs.push('-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`);
  const maps = ['-map', '0:v'], options = [];
  if (audio) maps.push('-map', '1:a');
  subs.forEach((s, i) => {
    const file = join(dir, `${name}.sub${i}.${s.format}`);
    writeFileSync(file, s.text);
    inputs.push('-i', file);
    maps.push('-map', `${(audio ? 2 : 1) + i}:s`);
    options.push(`-c:s:${i}`, s.codec ?? 'copy');
    if (s.language) options.push(`-metadata:s:s:${i}`, `language=${s.language}`);
    if (s.title) options.push(`-metadata:s:s:${i}`, `title=${s.title}`);
    options.push(`-disposition:s:${i}`, [s.isDefault && 'default', s.isForced && 'forced'].filter(Boolean).join('+') || '0');
  });
  return ffmpeg(join(dir, name), [...inputs, ...maps, ...VIDEO[video], ...(audio ? AUDIO[audio] : []), ...options, ...extra]);
}

// A black clip for the subtitle rooms' tests: whatever is light on it is a cue's text.
export function makeDarkClip(dir) {
  mkdirSync(dir, { recursive: true });
  return readFileSync(ffmpeg(join(dir, 'black4s.mp4'), [
    '-f', 'lavfi', '-i', 'color=c=black:s=320x180:r=10:d=4',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10', '-movflags', '+faststart',
  ]));
}

// --- the status line, as the tests read it -----------------------------------

// Its text while it shows, else ''.
export const osd = page => page.evaluate(() => {
  const o = document.getElementById('osd');
  return o && !o.hidden ? o.textContent : '';
});
// Until it shows text (a string, or a RegExp that the text matches).
export const waitOsd = (page, text, timeout = 5000) => page.waitForFunction(({ text, source }) => {
  const o = document.getElementById('osd');
  return o && !o.hidden && (source === null ? o.textContent === text : new RegExp(source).test(o.textContent));
}, { timeout, polling: 'mutation' }, text instanceof RegExp ? { text: null, source: text.source } : { text, source: null });
// Every change of it from now on, with the page's time; osdLog gives them.
export const recordOsd = page => page.evaluate(() => {
  window.osdSeen = [];
  const note = () => {
    const o = document.getElementById('osd');
    const text = o && !o.hidden ? o.textContent : '';
    if (osdSeen.at(-1)?.text !== text) osdSeen.push({ at: performance.now(), text });
  };
  new MutationObserver(note).observe(stage, { subtree: true, childList: true, attributes: true, characterData: true });
});
export const osdLog = page => page.evaluate(() => osdSeen);
// Every text it shows from now on, each once in a row, in window.osdSeen.
export const recordOsdTexts = page => page.evaluate(() => {
  window.osdSeen = [];
  new MutationObserver(() => {
    const o = document.getElementById('osd');
    if (o && !o.hidden && osdSeen.at(-1) !== o.textContent) osdSeen.push(o.textContent);
  }).observe(stage, { subtree: true, childList: true, attributes: true, characterData: true });
});

// Light pixels in the stage (a cue's text on a black film), from a screenshot of it.
export async function lightPixels(page) {
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const b = await page.evaluate(() => { const r = stage.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; });
  const png = await page.screenshot({ clip: b, encoding: 'base64' });
  return page.evaluate(async data => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] > 200 && px[i + 1] > 200 && px[i + 2] > 200) n++;
    return n;
  }, png);
}
