// Big films chosen in the page, in both engines: the time from choosing the file to its first
// frame, from a seek far into it to that frame, and the memory the browser takes on while a 4 GB
// film plays. The films are made in a temporary folder and removed after: a 1 GB one appended
// by mkvmerge, first frame only, beside a plain <video>; then 1, 4 and 8 GB ones, a 10 s 720p
// clip at 5 Mbit/s repeated, its copies apart by holes, with their index at the end as a muxer
// writes it. On demand, not in tools/test:
//
//     node bench/films.mjs --start [--cold] [--sizes-gb 1,4,8] [--engines chromium,firefox]
//
// --cold: the film is put out of the system's page cache (posix_fadvise) before it is chosen
// and before each seek, so that what the page reads then comes from the disk.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as h from '../tests/page/harness.mjs';
import { makeBigMatroska } from '../tests/page/remux-films.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const median = a => [...a].sort((x, y) => x - y)[a.length >> 1];

// Puts the film out of the page cache; the share of it still cached after, by fincore.
function evict(film) {
  execFileSync('python3', ['-c', 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); '
    + 'os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)', film]);
  const [pages, size] = execFileSync('fincore', ['-nb', '-o', 'PAGES,SIZE', film], { encoding: 'utf8' }).trim().split(/\s+/).map(Number);
  return pages * 4096 / size;
}

// The resident memory of a process and all its children, in MB.
function treeRss(pid) {
  const children = new Map();
  for (const p of readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      const ppid = Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(p)]);
    } catch { /* gone */ }
  }
  let kb = 0;
  const walk = p => {
    try { kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0); } catch { /* gone */ }
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return kb / 1024;
}

// The page, with the film chosen; bare: the file given to a plain <video> of its own instead.
async function chosen(browser, prog, film, bare = false) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 900 });
  await page.goto(prog.origin + '/', { waitUntil: 'load' });
  await page.evaluate(bare => {
    window.firstFrame = null;
    const input = document.getElementById('file');
    input.addEventListener('change', e => {
      window.chosenAt = performance.now();
      if (!bare) return;
      e.stopImmediatePropagation();
      const plain = Object.assign(document.createElement('video'), { muted: true, autoplay: true });
      document.body.append(plain);
      plain.src = URL.createObjectURL(input.files[0]);
      plain.requestVideoFrameCallback(() => { window.firstFrame = performance.now() - chosenAt; });
    }, true);
    v.addEventListener('loadstart', () => {
      if (window.chosenAt && !bare) v.requestVideoFrameCallback(() => { window.firstFrame ??= performance.now() - chosenAt; });
    });
  }, bare);
  return page;
}

// A film as mkvmerge writes one: the clip appended to itself, written whole to the disk.
function appended(dir, clip, gb) {
  const film = join(dir, `appended-${gb}g.mkv`), size = readFileSync(clip).length;
  const parts = [clip];
  for (let n = size; n < gb * 2 ** 30; n += size) parts.push('+', clip);
  execFileSync('mkvmerge', ['-q', '-o', film, ...parts]);
  return film;
}

async function firstFrameOnly(browser, prog, film, bare) {
  const page = await chosen(browser, prog, film, bare);
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
  await chooser.accept([film]);
  await page.waitForFunction(() => firstFrame !== null, { timeout: 120000 });
  const first = await page.evaluate(() => firstFrame);
  await page.close();
  return first;
}

async function oneFilm(browser, prog, film, seconds, { memory = false, cold = false } = {}) {
  const page = await chosen(browser, prog, film);
  await sleep(500);
  let cached = cold ? evict(film) : null;
  const before = treeRss(browser.process().pid);
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
  await chooser.accept([film]);
  await page.waitForFunction(() => firstFrame !== null, { timeout: 60000 });
  const first = await page.evaluate(() => firstFrame);
  let added = null;
  if (memory) {
    await sleep(20000);
    added = treeRss(browser.process().pid) - before;
  }
  const seeks = [];
  for (const share of [0.9, 0.3, 0.6, 0.75, 0.15]) {
    if (cold) cached = Math.max(cached, evict(film));
    seeks.push(await page.evaluate(t => new Promise(ok => {
      const t0 = performance.now();
      const frame = (now, meta) => {
        if (Math.abs(meta.mediaTime - t) < 0.5 || performance.now() - t0 > 10000) ok(performance.now() - t0);
        else v.requestVideoFrameCallback(frame);
      };
      v.requestVideoFrameCallback(frame);
      v.currentTime = t;
    }), Math.floor(seconds * share) + 0.5));
    await sleep(300);
  }
  await page.close();
  return { first, seekMedian: median(seeks), seekWorst: Math.max(...seeks), added, cached };
}

export async function filmStart({ sizesGb = [1, 4, 8], engines = ['chromium', 'firefox'], cold = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quenlark-bench-start-'));
  try {
    const clip = join(dir, 'clip.mkv');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=duration=10:size=1280x720:rate=25',
      '-f', 'lavfi', '-i', 'sine=duration=10', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '5M', '-maxrate', '5M', '-bufsize', '5M',
      '-g', '50', '-pix_fmt', 'yuv420p', '-c:a', 'ac3', clip]);
    const prog = await h.startProgram();
    try {
      const film = appended(dir, clip, 1);
      for (const engine of engines) {
        const browser = await h.launch(engine);
        try {
          const bare = await firstFrameOnly(browser, prog, film, true), player = await firstFrameOnly(browser, prog, film, false);
          console.log(`${engine}, 1 GB written by mkvmerge: first frame in a plain <video> ${bare.toFixed(0)} ms, in the player ${player.toFixed(0)} ms`);
        } finally { await browser.close(); }
      }
      rmSync(film, { force: true });
      for (const gb of sizesGb) {
        const film = makeBigMatroska(join(dir, `film-${gb}g.mkv`), clip, 10, gb * 2 ** 30);
        const copies = Math.ceil(gb * 2 ** 30 / (8 << 20));
        for (const engine of engines) {
          const browser = await h.launch(engine);
          try {
            const r = await oneFilm(browser, prog, film, copies * 10, { memory: gb === 4 && !cold, cold });
            console.log(`${engine}, ${gb} GB (${(copies * 10 / 60).toFixed(0)} min): first frame ${r.first.toFixed(0)} ms; `
              + `seek to frame median ${r.seekMedian.toFixed(0)} ms, worst ${r.seekWorst.toFixed(0)} ms`
              + (r.added === null ? '' : `; memory added after 20 s of playing ${r.added.toFixed(0)} MB`)
              + (r.cached === null ? '' : `; from a cold cache (at most ${(r.cached * 100).toFixed(2)} % of the film cached before a read)`));
          } finally { await browser.close(); }
        }
        rmSync(film, { force: true });
      }
    } finally { await prog.stop(); }
  } finally { rmSync(dir, { recursive: true, force: true }); }
}
