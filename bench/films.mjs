#!/usr/bin/env node
// Reading subtitles inside a large film, in both engines: every subtitle of a 1 GB Matroska
// file (from the page cache: the file is written just before) by the page's own readers,
// beside a plain read of the same file with File.slice, the most any reader can do. Then Z/X
// on a track of 10,000 cues, through the page's keys. Then a seek to three quarters of a 2 GB
// film with a Cues index: how soon the line on there is read. Then, in Chromium (the one engine
// that lets a test drop a folder of the disk), the first video of a folder of 5,000 files: the
// time from the drop to its start. On demand, not in tools/test:
//
//     node bench/films.mjs [--size-mb 1024] [--seek-mb 2048] [--engines chromium,firefox] [--folder-files 5000]
//
// Needs the program built (build/native/marlot-quenlark) and npm ci done. With --start, big
// films' first frames, seeks and memory instead (bench/film-start.mjs); with --start --cold,
// each film is put out of the page cache before it is chosen and before each seek.
import { closeSync, createWriteStream, linkSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import * as h from '../tests/page/harness.mjs';
import { pureBlock } from '../tests/page/fixtures.mjs';
import { blockGroup, ebml, el } from '../tests/page/matroska.mjs';

const { values: opt } = parseArgs({ options: {
  'size-mb': { type: 'string', default: '1024' }, 'seek-mb': { type: 'string', default: '2048' },
  engines: { type: 'string', default: 'chromium,firefox' }, 'folder-files': { type: 'string', default: '5000' },
  start: { type: 'boolean', default: false }, 'sizes-gb': { type: 'string', default: '1,4,8' },
  cold: { type: 'boolean', default: false },
} });
// --start: big films from choosing to first frame, seeks and memory (bench/film-start.mjs).
if (opt.start) {
  const { filmStart } = await import('./film-start.mjs');
  await filmStart({ sizesGb: opt['sizes-gb'].split(',').map(Number), engines: opt.engines.split(','), cold: opt.cold });
  process.exit(0);
}
const sizeMb = Number(opt['size-mb']), seekMb = Number(opt['seek-mb']);

// A film's shape: one cluster a second, 24 picture blocks of 44 KB (about 8.6 Mbit/s), a
// subtitle every 2 s (from 0.1 s to 1.6 s after its even second). The picture bytes are not a
// real picture: only the readers see them. With cues, a SeekHead points to a Cues index after
// the clusters, one point a cluster, as muxers write them.
async function writeFilm(path, bytes, { cues: index = false } = {}) {
  const out = createWriteStream(path);
  const write = b => new Promise(r => (out.write(b) ? r() : out.once('drain', r)));
  const tracks = el(0x1654ae6b,
    el(0xae, el(0xd7, 1), el(0x83, 1), el(0x86, 'V_MPEG4/ISO/AVC')),
    el(0xae, el(0xd7, 2), el(0x83, 17), el(0x86, 'S_TEXT/UTF8'), el(0x22b59c, 'eng')));
  const head = ebml('matroska'), segment = Buffer.from([0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]);
  // The Cues' place, unknown until the clusters are written: 8 bytes at the SeekHead's end.
  const seekHead = index ? el(0x114d9b74, el(0x4dbb, el(0x53ab, Buffer.from([0x1c, 0x53, 0xbb, 0x6b])), el(0x53ac, Buffer.alloc(8)))) : Buffer.alloc(0);
  const start = head.length + segment.length, patchAt = start + seekHead.length - 8;
  await write(Buffer.concat([head, segment, seekHead, el(0x1549a966, el(0x2ad7b1, 1000000)), tracks]));
  let at = start + seekHead.length + el(0x1549a966, el(0x2ad7b1, 1000000)).length + tracks.length;
  const points = [];
  const picture = Buffer.alloc(44 << 10, 0x5a);
  picture[0] = 0x81; // track 1, time 0, keyframe
  picture[3] = 0x80;
  const pictureBlock = el(0xa3, picture);
  let written = 0, cues = 0;
  for (let s = 0; written < bytes; s++) {
    const blocks = Array(24).fill(pictureBlock);
    if (s % 2 === 0) { blocks.push(blockGroup(2, 100, `Line ${cues} of the film, at ${s} s`, 1500)); cues++; }
    const cluster = el(0x1f43b675, el(0xe7, s * 1000), ...blocks);
    points.push([s * 1000, at - start]);
    await write(cluster);
    written += cluster.length;
    at += cluster.length;
  }
  if (index) await write(el(0x1c53bb6b, ...points.map(([time, pos]) => el(0xbb, el(0xb3, time), el(0xb7, el(0xf7, 1), el(0xf1, pos))))));
  await new Promise(r => out.end(r));
  if (index) {
    const fd = openSync(path, 'r+'), place = Buffer.alloc(8);
    place.writeBigUInt64BE(BigInt(at - start));
    writeSync(fd, place, 0, 8, patchAt);
    closeSync(fd);
  }
  return { cues, seconds: points.length };
}

const srtOf = n => Array.from({ length: n }, (_, i) => `${i + 1}\n${stamp(i * 2)} --> ${stamp(i * 2 + 1.5)}\nCue ${i}\n`).join('\n');
function stamp(t) {
  const p = n => String(Math.floor(n)).padStart(2, '0');
  return `${p(t / 3600)}:${p((t / 60) % 60)}:${p(t % 60)},${String(Math.round((t % 1) * 1000)).padStart(3, '0')}`;
}

async function inEngine(engine, prog, film, clip, srt, seekFilm) {
  const browser = await h.launch(engine);
  const page = await browser.newPage();
  await page.goto(prog.origin + '/');
  await page.evaluate(src => {
    window.benchPure = new Function(src)();
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'benchfile';
    input.multiple = true;
    document.body.append(input);
  }, pureBlock());
  await (await page.$('#benchfile')).uploadFile(...[film, seekFilm?.path].filter(Boolean));
  const reading = await page.evaluate(async () => {
    const file = document.getElementById('benchfile').files[0];
    const read = (at, n) => file.slice(at, at + n).arrayBuffer().then(b => new Uint8Array(b));
    let longest = 0;
    const observer = window.PerformanceObserver?.supportedEntryTypes?.includes('longtask')
      ? new PerformanceObserver(l => { for (const e of l.getEntries()) longest = Math.max(longest, e.duration); }) : null;
    observer?.observe({ entryTypes: ['longtask'] });
    const mb = file.size / 1e6;
    let t = performance.now();
    for (let at = 0; at < file.size; at += 2 << 20) await read(at, 2 << 20);
    const plain = mb / ((performance.now() - t) / 1000);
    t = performance.now();
    const facts = await benchPure.readContainer(read, file.size);
    let cues = 0;
    await benchPure.readEmbeddedCues(read, file.size, facts, (track, list) => { cues += list.length; });
    const readers = mb / ((performance.now() - t) / 1000);
    await new Promise(r => setTimeout(r, 100));
    observer?.disconnect();
    return { plain, readers, cues, longest: observer ? longest : null };
  });
  // Z/X: a clip and a 10,000-cue SRT dropped together, then x pressed 20 times, each timed.
  const keys = await page.evaluate(async (clip, srt) => {
    const d = new DataTransfer();
    d.items.add(new File([Uint8Array.from(atob(clip), c => c.charCodeAt(0))], 'bench.mp4', { type: 'video/mp4' }));
    d.items.add(new File([srt], 'bench.srt'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: d, bubbles: true, cancelable: true }));
    const start = performance.now();
    while (![...v.textTracks].some(t => t.cues?.length >= 10000) && performance.now() - start < 20000) await new Promise(r => setTimeout(r, 50));
    const times = [];
    for (let i = 0; i < 20; i++) {
      const t = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? 'z' : 'x', code: i % 2 ? 'KeyZ' : 'KeyX', bubbles: true, cancelable: true }));
      times.push(performance.now() - t);
      await new Promise(r => setTimeout(r, 20));
    }
    times.sort((a, b) => a - b);
    return { median: times[10], worst: times[19], cues: Math.max(...[...v.textTracks].map(t => t.cues?.length ?? 0)) };
  }, clip.toString('base64'), srt);
  // The seek: the reading from the start has handed out its first lines, then the viewer goes to
  // three quarters in, one second after a line began.
  const seek = seekFilm && await page.evaluate(async target => {
    const file = document.getElementById('benchfile').files[1];
    const read = (at, n) => file.slice(at, at + n).arrayBuffer().then(b => new Uint8Array(b));
    const facts = await benchPure.readContainer(read, file.size), seeks = benchPure.seekRequests();
    let asked = 0, found = 0, before = 0;
    await benchPure.readEmbeddedCues(read, file.size, facts, (track, list) => {
      if (!asked) { asked = performance.now(); seeks.ask(target); return true; }
      if (list.some(c => c.start <= target && target < c.end)) { found = performance.now(); return false; }
      before += list.length;
      return true;
    }, seeks);
    return { ms: found - asked, before };
  }, 2 * Math.floor(seekFilm.seconds * 0.375) + 1);
  await browser.close();
  return { reading, keys, seek };
}

// A season of n episodes (one clip linked n times, named in an order the disk does not keep),
// dropped from the disk through the DevTools protocol; the time until the page starts the
// first one, "Ep 1.mp4".
function writeFolder(dir, clip, n) {
  const root = join(dir, 'Season');
  mkdirSync(root, { recursive: true });
  const one = join(dir, 'clip.mp4');
  writeFileSync(one, clip);
  for (let i = 0; i < n; i++) linkSync(one, join(root, `Ep ${(i * 7919) % n + 1}.mp4`));
  return root;
}

async function firstOfFolder(prog, root) {
  const browser = await h.launch('chromium');
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(prog.origin + '/');
  const cdp = await page.createCDPSession();
  const data = { items: [], files: [root], dragOperationsMask: 1 };
  const t = Date.now();
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
  await page.waitForFunction(() => navigator.mediaSession?.metadata?.title === 'Ep 1.mp4' && v.src.startsWith('blob:'), { timeout: 120000, polling: 20 });
  const first = Date.now() - t;
  await browser.close();
  return first;
}

const dir = mkdtempSync(join(tmpdir(), 'quenlark-bench-films-'));
try {
  const film = join(dir, 'film.mkv');
  const { cues } = await writeFilm(film, sizeMb * 1e6);
  const seekFilm = seekMb > 0 ? { path: join(dir, 'seek.mkv'), ...await writeFilm(join(dir, 'seek.mkv'), seekMb * 1e6, { cues: true }) } : null;
  const clip = h.makeMedia(join(dir, 'media')).short.s5;
  const prog = await h.startProgram();
  try {
    console.log(`film: ${sizeMb} MB, ${cues} cues; Z/X: 10,000 cues`);
    for (const engine of opt.engines.split(',')) {
      const { reading: r, keys: k, seek } = await inEngine(engine, prog, film, clip, srtOf(10000), seekFilm);
      console.log(`${engine}: plain File.slice ${r.plain.toFixed(0)} MB/s, subtitles read ${r.readers.toFixed(0)} MB/s `
        + `(${(r.readers / r.plain).toFixed(2)}× the plain read, ${r.cues} cues`
        + (r.longest === null ? '' : `, longest task ${r.longest.toFixed(0)} ms`) + `); `
        + `Z/X on ${k.cues} cues: median ${k.median.toFixed(1)} ms, worst ${k.worst.toFixed(1)} ms`
        + (seek ? `; a seek to three quarters of ${seekMb} MB: the line on there in ${seek.ms.toFixed(0)} ms, ${seek.before} lines read before it` : ''));
    }
    const n = Number(opt['folder-files']);
    if (n > 0 && opt.engines.split(',').includes('chromium')) {
      const ms = await firstOfFolder(prog, writeFolder(dir, clip, n));
      console.log(`chromium: first video of a ${n}-file folder after ${ms} ms`);
    }
  } finally { await prog.stop(); }
} finally { rmSync(dir, { recursive: true, force: true }); }
