#!/usr/bin/env node
// Reading subtitles inside a large film, in both engines: every subtitle of a 1 GB Matroska
// file (from the page cache: the file is written just before) by the page's own readers,
// beside a plain read of the same file with File.slice, the most any reader can do. Then Z/X
// on a track of 10,000 cues, through the page's keys. On demand, not in tools/test:
//
//     node bench/films.mjs [--size-mb 1024] [--engines chromium,firefox]
//
// Needs the program built (build/native/marlot-quenlark) and npm ci done. With --start, big
// films' first frames, seeks and memory instead (bench/film-start.mjs).
import { createWriteStream, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import * as h from '../tests/page/harness.mjs';
import { pureBlock } from '../tests/page/fixtures.mjs';
import { blockGroup, ebml, el } from '../tests/page/matroska.mjs';

const { values: opt } = parseArgs({ options: { 'size-mb': { type: 'string', default: '1024' }, engines: { type: 'string', default: 'chromium,firefox' },
  start: { type: 'boolean', default: false }, 'sizes-gb': { type: 'string', default: '1,4,8' } } });
// --start: big films from choosing to first frame, seeks and memory (bench/film-start.mjs).
if (opt.start) {
  const { filmStart } = await import('./film-start.mjs');
  await filmStart({ sizesGb: opt['sizes-gb'].split(',').map(Number), engines: opt.engines.split(',') });
  process.exit(0);
}
const sizeMb = Number(opt['size-mb']);

// A film's shape: one cluster a second, 24 picture blocks of 44 KB (about 8.6 Mbit/s), a
// subtitle every 2 s. The picture bytes are not a real picture: only the readers see them.
async function writeFilm(path, bytes) {
  const out = createWriteStream(path);
  const write = b => new Promise(r => (out.write(b) ? r() : out.once('drain', r)));
  const tracks = el(0x1654ae6b,
    el(0xae, el(0xd7, 1), el(0x83, 1), el(0x86, 'V_MPEG4/ISO/AVC')),
    el(0xae, el(0xd7, 2), el(0x83, 17), el(0x86, 'S_TEXT/UTF8'), el(0x22b59c, 'eng')));
  await write(ebml('matroska'));
  await write(Buffer.concat([Buffer.from([0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]), el(0x1549a966, el(0x2ad7b1, 1000000)), tracks]));
  const picture = Buffer.alloc(44 << 10, 0x5a);
  picture[0] = 0x81; // track 1, time 0, keyframe
  picture[3] = 0x80;
  const pictureBlock = el(0xa3, picture);
  let written = 0, cues = 0;
  for (let s = 0; written < bytes; s++) {
    const blocks = Array(24).fill(pictureBlock);
    if (s % 2 === 0) { blocks.push(blockGroup(2, 100, `Line ${cues} of the film, at ${s} s`, 1500)); cues++; }
    const cluster = el(0x1f43b675, el(0xe7, s * 1000), ...blocks);
    await write(cluster);
    written += cluster.length;
  }
  await new Promise(r => out.end(r));
  return cues;
}

const srtOf = n => Array.from({ length: n }, (_, i) => `${i + 1}\n${stamp(i * 2)} --> ${stamp(i * 2 + 1.5)}\nCue ${i}\n`).join('\n');
function stamp(t) {
  const p = n => String(Math.floor(n)).padStart(2, '0');
  return `${p(t / 3600)}:${p((t / 60) % 60)}:${p(t % 60)},${String(Math.round((t % 1) * 1000)).padStart(3, '0')}`;
}

async function inEngine(engine, prog, film, clip, srt) {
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
  await (await page.$('#benchfile')).uploadFile(film);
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
  await browser.close();
  return { reading, keys };
}

const dir = mkdtempSync(join(tmpdir(), 'quenlark-bench-films-'));
try {
  const film = join(dir, 'film.mkv');
  const cues = await writeFilm(film, sizeMb * 1e6);
  const clip = h.makeMedia(join(dir, 'media')).short.s5;
  const prog = await h.startProgram();
  try {
    console.log(`film: ${sizeMb} MB, ${cues} cues; Z/X: 10,000 cues`);
    for (const engine of opt.engines.split(',')) {
      const { reading: r, keys: k } = await inEngine(engine, prog, film, clip, srtOf(10000));
      console.log(`${engine}: plain File.slice ${r.plain.toFixed(0)} MB/s, subtitles read ${r.readers.toFixed(0)} MB/s `
        + `(${(r.readers / r.plain).toFixed(2)}× the plain read, ${r.cues} cues`
        + (r.longest === null ? '' : `, longest task ${r.longest.toFixed(0)} ms`) + `); `
        + `Z/X on ${k.cues} cues: median ${k.median.toFixed(1)} ms, worst ${k.worst.toFixed(1)} ms`);
    }
  } finally { await prog.stop(); }
} finally { rmSync(dir, { recursive: true, force: true }); }
