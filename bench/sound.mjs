#!/usr/bin/env node
// The page's sound, on demand (not in tools/test):
//
//     node bench/sound.mjs [--minutes 10] [--engines chromium,firefox]
//
// 1. Decoding speed per codec: a film's worth of 5.1 sound (made by ffmpeg) decoded by the
//    decoders the page carries (mediabunny with @mediabunny/ac3 and @mediabunny/dts, their
//    WebAssembly in a worker thread of their own), against its length.
// 2. Offsets: the sound suite run in each engine against the real program, its real output
//    recorded; each tone's offset from the moment the picture shows its second, by what was
//    done (median and worst).
// Needs ffmpeg, pulseaudio, Xvfb, the program built and npm ci done.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { Input, FilePathSource, ALL_FORMATS, AudioSampleSink } from 'mediabunny';
import { registerAc3Decoder } from '@mediabunny/ac3';
import { registerDtsDecoder } from '@mediabunny/dts';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const { values: opt } = parseArgs({ options: { minutes: { type: 'string', default: '10' }, engines: { type: 'string', default: 'chromium,firefox' } } });
const seconds = Number(opt.minutes) * 60;
const dir = mkdtempSync(join(tmpdir(), 'quenlark-bench-sound-'));
registerAc3Decoder();
registerDtsDecoder();

const CODECS = { 'AC-3': ['-c:a', 'ac3'], 'E-AC-3': ['-c:a', 'eac3'], DTS: ['-c:a', 'dca', '-strict', '-2'] };
async function decodeSpeed(name, args) {
  const file = join(dir, `sound.${name}.mkv`);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `sine=frequency=440:duration=${seconds}:sample_rate=48000,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0`, ...args, file]);
  const input = new Input({ source: new FilePathSource(file), formats: ALL_FORMATS });
  const [track] = await input.getAudioTracks();
  const started = performance.now();
  let frames = 0;
  for await (const s of new AudioSampleSink(track).samples()) { frames += s.numberOfFrames; s.close(); }
  const took = (performance.now() - started) / 1000;
  input.dispose();
  return { codec: name, seconds: frames / 48000, took, times: frames / 48000 / took };
}

const median = a => { const s = [...a].sort((x, y) => x - y); return s.length ? s[(s.length - 1) >> 1] : null; };
function offsets(engine) {
  const out = join(dir, `offsets-${engine}.json`), runner = join(dir, `run-${engine}.test.mjs`);
  writeFileSync(runner, `import { describe } from 'node:test';\nimport { soundSuite } from ${JSON.stringify(join(ROOT, 'tests/page/sound.suite.mjs'))};\ndescribe('${engine}', () => soundSuite('${engine}'));\n`);
  spawnSync(process.execPath, ['--test', runner], { cwd: ROOT, stdio: 'ignore', env: { ...process.env, SOUND_OFFSETS: out } });
  return JSON.parse(readFileSync(out, 'utf8'));
}

try {
  console.log(`Decoding ${opt.minutes} min of 5.1 sound:`);
  console.log('| codec | ×real time | seconds |\n|---|---:|---:|');
  for (const [name, args] of Object.entries(CODECS)) {
    const r = await decodeSpeed(name, args);
    console.log(`| ${r.codec} | ${r.times.toFixed(0)} | ${r.took.toFixed(1)} |`);
  }
  for (const engine of opt.engines.split(',')) {
    const heard = offsets(engine);
    console.log(`\nOffsets in ${engine} (ms, positive: late):\n| case | tones | median | worst |\n|---|---:|---:|---:|`);
    for (const [what, list] of Object.entries(heard)) {
      const ok = list.filter(x => x !== null);
      const worst = ok.reduce((w, x) => (Math.abs(x) > Math.abs(w) ? x : w), 0);
      console.log(`| ${what} | ${ok.length}${ok.length < list.length ? ` (${list.length - ok.length} missing)` : ''} | ${median(ok)} | ${worst} |`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
