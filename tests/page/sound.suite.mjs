// The film's sound as a person hears it: the page's real output recorded from a sound device of
// the tests' own, each tone of the films found in it and held against the moment the picture
// showed its second. Called from each engine's file.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import * as h from './harness.mjs';
import { startSoundDevice, toneSource, tonesHeard } from './sound-device.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const DIR = join(h.OUT, 'sound');
// Late or early by this much, a tone is out of step (100 ms is plainly heard; 45 ms is where
// viewers begin to notice).
const WORST_MS = 60;

function make(name, args) {
  const target = join(DIR, name);
  if (existsSync(target)) return target;
  mkdirSync(DIR, { recursive: true });
  const tmp = `${target}.part${process.pid}.${name.split('.').pop()}`;
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, tmp]);
  renameSync(tmp, target);
  return target;
}
const picture = seconds => ['-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=160x90:rate=25`];
const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25'];
const CODECS = { ac3: ['-c:a', 'ac3'], eac3: ['-c:a', 'eac3'], dts: ['-c:a', 'dca', '-strict', '-2'], flac: ['-c:a', 'flac'],
  mp3: ['-c:a', 'libmp3lame', '-ac', '2'], truehd: ['-c:a', 'truehd', '-strict', '-2'] };
const toneFilm = (name, codec, seconds = 8) =>
  make(name, [...picture(seconds), '-f', 'lavfi', '-i', toneSource(seconds), ...h264, ...CODECS[codec]]);

// One AC-3 frame's bytes overwritten at 3.6 s (frames of 1536 samples, 768 bytes at 192 kb/s):
// the decoder refuses that packet.
function brokenFilm() {
  const target = join(DIR, 'broken-ac3.mkv');
  if (existsSync(target)) return target;
  const raw = make('tone.ac3', ['-f', 'lavfi', '-i', toneSource(8), '-c:a', 'ac3', '-b:a', '192k']);
  const b = readFileSync(raw);
  const at = Math.round(3.6 * 48000 / 1536) * 768;
  assert.ok(b[at] === 0x0b && b[at + 1] === 0x77, 'an AC-3 frame starts there');
  b.fill(0x55, at + 8, at + 500);
  writeFileSync(join(DIR, 'tone-broken.ac3'), b);
  return make('broken-ac3.mkv', [...picture(8), '-i', join(DIR, 'tone-broken.ac3'), ...h264, '-c:a', 'copy']);
}

// Two sound tracks: English AC-3 5.1, flagged default, and a commentary in E-AC-3 stereo whose
// tones are 50 Hz higher.
const twoTracks = (name, first, second, { firstTitle = null, shift = 50 } = {}) => make(name, [...picture(8),
  '-f', 'lavfi', '-i', toneSource(8), '-f', 'lavfi', '-i', toneSource(8, second === 'eac3' ? 'stereo' : '5.1', shift),
  '-map', '0:v', '-map', '1:a', '-map', '2:a', ...h264,
  '-c:a:0', ...CODECS[first].slice(1), '-c:a:1', ...CODECS[second].slice(1),
  '-metadata:s:a:0', 'language=eng', '-metadata:s:a:1', 'language=eng', ...(firstTitle ? ['-metadata:s:a:0', `title=${firstTitle}`] : []),
  ...(second === 'eac3' ? ['-metadata:s:a:1', "title=Director's Commentary"] : []),
  '-disposition:a:0', 'default', '-disposition:a:1', '0']);

// SOUND_FAULT=late|early|missing makes the page's sound 100 ms late, early, or none at all, by
// what it is told of the output's latency, or by its blocks never starting: each must fail.
const FAULTS = {
  late: 'const d = -0.1;', early: 'const d = 0.1;',
  missing: 'AudioBufferSourceNode.prototype.start = function () {}; const d = 0;',
};
const fault = name => `(() => { ${FAULTS[name]}
  const own = Object.getOwnPropertyDescriptor(AudioContext.prototype, 'outputLatency');
  Object.defineProperty(AudioContext.prototype, 'outputLatency', { get() { return own.get.call(this) + d; } });
})();`;

export function soundSuite(engine) {
  let device, prog, browser, page, errors;
  const films = {};

  before(async () => {
    films.ac3Mkv = toneFilm('tone-ac3.mkv', 'ac3');
    films.ac3Mp4 = toneFilm('tone-ac3.mp4', 'ac3');
    films.eac3Mp4 = toneFilm('tone-eac3.mp4', 'eac3');
    films.dtsMkv = toneFilm('tone-dts.mkv', 'dts');
    films.flacMkv = toneFilm('tone-flac.mkv', 'flac');
    films.mp3Mkv = toneFilm('tone-mp3.mkv', 'mp3');
    films.broken = brokenFilm();
    films.two = twoTracks('two-tracks.mkv', 'ac3', 'eac3');
    films.trueHd = twoTracks('truehd-ac3.mkv', 'truehd', 'ac3', { shift: 0 });
    films.trueHdOnly = toneFilm('truehd.mkv', 'truehd', 3);
    films.shortA = toneFilm('short-ac3.mkv', 'ac3', 3);
    films.hum = make('hum-ac3.mkv', [...picture(8), '-f', 'lavfi', '-i', 'sine=frequency=500:duration=8:sample_rate=48000,pan=5.1|c2=c0', ...h264, ...CODECS.ac3]);
    films.shortB = make('short-dts.mkv', [...picture(3), '-f', 'lavfi', '-i', toneSource(3, '5.1', 50), ...h264, ...CODECS.dts]);
    device = await startSoundDevice();
    const profile = mkdtempSync(join(tmpdir(), `quenlark-sound-${engine}-`));
    const env = device.env;
    prog = await h.startProgram();
    browser = engine === 'firefox'
      ? await puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true, userDataDir: profile, env })
      : await puppeteer.launch({ browser: 'chrome', executablePath: '/usr/bin/chromium', headless: false, env,
        args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
          `--user-data-dir=${profile}`, ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])] });
    const close = browser.close.bind(browser);
    browser.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  });
  after(async () => {
    if (process.env.SOUND_OFFSETS) writeFileSync(process.env.SOUND_OFFSETS, JSON.stringify(heard));
    await browser?.close();
    await prog?.stop();
    await device?.stop();
  });

  // A fresh page, a film dropped on it, and M pressed: the key unmutes it and wakes the sound.
  async function playFilm(files, preload = process.env.SOUND_FAULT ? fault(process.env.SOUND_FAULT) : null) {
    await page?.close().catch(() => {});
    page = await browser.newPage();
    errors = [];
    page.on('pageerror', e => errors.push(e.message));
    if (preload) await page.evaluateOnNewDocument(preload);
    await page.goto(prog.origin + '/', { waitUntil: 'load' });
    await h.recordOsdTexts(page);
    await page.evaluate(() => {
      // The picture's own clock: each frame's film time and the wall time it was shown at.
      window.framesShown = [];
      const seen = (at, meta) => {
        framesShown.push([performance.timeOrigin + (meta.expectedDisplayTime ?? at), meta.mediaTime, v.playbackRate]);
        v.requestVideoFrameCallback(seen);
      };
      v.requestVideoFrameCallback(seen);
      v.addEventListener('loadeddata', () => v.requestVideoFrameCallback(seen));
    });
    const payload = files.map(f => ({ name: f.split('/').pop(), b64: readFileSync(f).toString('base64') }));
    await page.evaluate(payload => {
      const d = new DataTransfer();
      for (const f of payload) d.items.add(new File([Uint8Array.from(atob(f.b64), c => c.charCodeAt(0))], f.name));
      for (const type of ['dragenter', 'dragover', 'drop']) v.dispatchEvent(new DragEvent(type, { dataTransfer: d, bubbles: true, cancelable: true }));
    }, payload);
    await page.waitForFunction(() => v.currentTime > 0.3, { timeout: 15000 });
    await page.keyboard.press('m');
    // A new audio device's clock stands still for a while after the key.
    await sleep(1800);
    return page;
  }

  // Wall time of a film time, from the frames shown near it (a line fitted through them).
  async function clockOfPicture() {
    const frames = await page.evaluate(() => framesShown);
    return (t, rate) => {
      const near = frames.filter(([, m, r]) => Math.abs(m - t) < 1.2 * r && r === rate);
      const use = near.length >= 4 ? near : frames.filter(f => f[2] === rate);
      const n = use.length, mx = use.reduce((s, f) => s + f[1], 0) / n, wx = use.reduce((s, f) => s + f[0], 0) / n;
      return wx + (t - mx) * 1000 / rate;
    };
  }

  // Hears the seconds given (film time) from here on, after a jump to `from` or after `act`
  // (keys pressed); the picture's clock is read from the `settle` event on (the jump's end, a
  // new film's first frame), as frames from before it would tell the wrong times.
  async function hear(seconds, { rate = 1, from = null, act = null, shift = 0, settle = from === null ? null : 'seeked' } = {}) {
    const rec = device.record();
    await sleep(100);
    const settled = page.evaluate(settle => new Promise((r, no) => {
      framesShown.length = 0;
      if (!settle) return r();
      v.addEventListener(settle, () => { framesShown.length = 0; r(); }, { once: true });
      setTimeout(() => no(new Error(`no ${settle} event`)), 15000);
    }), settle);
    if (from !== null) await page.evaluate(f => { v.currentTime = f; }, from);
    if (act) await act();
    await settled;
    const last = Math.max(...seconds);
    await page.waitForFunction(t => v.currentTime > t || v.ended, { timeout: 30000 }, last + 0.95);
    const recording = await rec.stop();
    const wall = await clockOfPicture();
    return tonesHeard(recording, seconds, t => wall(t, rate), rate, shift);
  }

  // Every offset heard, by what was done, for bench/sound.mjs (SOUND_OFFSETS=FILE).
  const heard = {};
  function assertInStep(tones, what) {
    (heard[what] ??= []).push(...tones.map(t => t.offset));
    const text = JSON.stringify(tones);
    for (const t of tones) {
      assert.ok(t.offset !== null, `${what}: no tone for second ${t.second}: ${text}`);
      assert.ok(Math.abs(t.offset) <= WORST_MS, `${what}: second ${t.second} off by ${t.offset} ms: ${text}`);
      assert.ok(t.pitch, `${what}: second ${t.second} at the wrong pitch: ${text}`);
      assert.ok(t.quiet < 0.02, `${what}: sound between the tones of second ${t.second}: ${text}`);
    }
  }

  describe('sound the engine cannot play, in step with the picture', () => {
    const cases = [['AC-3 in Matroska', 'ac3Mkv'], ['AC-3 in MP4', 'ac3Mp4'], ['E-AC-3 in MP4', 'eac3Mp4'], ['DTS in Matroska', 'dtsMkv']]
    if (engine === 'firefox') cases.push(['FLAC in Matroska', 'flacMkv'], ['MP3 in Matroska', 'mp3Mkv']);
    for (const [name, key] of cases.filter(c => !process.env.ONLY || c[1] === process.env.ONLY)) {
      it(name, async () => {
        await playFilm([films[key]]);
        const tones = await hear([2, 3, 4], { from: 1.5 });
        assertInStep(tones, name);
        const told = await page.evaluate(() => osdSeen.filter(t => t.startsWith('No sound')));
        assert.deepEqual(told, []);
        assert.deepEqual(errors, []);
      });
    }
  });

  const osdSeen = () => page.evaluate(() => osdSeen);
  // The loudest sound over the next ms, its first 150 ms left out (what was already on its way).
  async function quietFor(ms) {
    const rec = device.record();
    await sleep(ms);
    const { mono } = await rec.stop();
    return mono.subarray(Math.round(0.15 * 48000)).reduce((m, x) => Math.max(m, Math.abs(x)), 0);
  }
  const key = k => page.keyboard.press(k);

  describe('the sound track of the user\'s choice', () => {
    it('B moves to the commentary and back, and its sound is heard', async () => {
      await playFilm([films.two]);
      assertInStep(await hear([2], { from: 1.5 }), 'the English track');
      await key('b');
      assert.equal((await osdSeen()).at(-1), "Sound: Director's Commentary · E-AC-3 (2 / 2)");
      assertInStep(await hear([5, 6], { from: 4.5, shift: 50 }), 'the commentary');
      await key('b');
      assert.equal((await osdSeen()).at(-1), 'Sound: English · AC-3 5.1 (1 / 2)');
      assert.deepEqual(errors, []);
    });
    it('a TrueHD track gives way to the AC-3 beside it, told once', async () => {
      await playFilm([films.trueHd]);
      assertInStep(await hear([2, 3], { from: 1.5 }), 'the AC-3 core');
      const told = (await osdSeen()).filter(t => /TrueHD|No sound/.test(t));
      assert.deepEqual(told, ['TrueHD cannot be played here: playing English · AC-3 5.1']);
    });
    it('a film with TrueHD alone says it has no sound here', async () => {
      await playFilm([films.trueHdOnly]);
      await page.waitForFunction(() => osdSeen.some(t => t.startsWith('No sound')), { timeout: 8000 });
      assert.deepEqual((await osdSeen()).filter(t => t.startsWith('No sound')), ['No sound: this browser cannot play TrueHD audio']);
      await key('b');
      assert.equal((await osdSeen()).at(-1), 'One sound track');
    });
  });

  describe('sound through what the user does', () => {
    it('a broken packet is passed over, and the sound goes on in step', async () => {
      await playFilm([films.broken]);
      assertInStep(await hear([5, 6], { from: 2.5 }), 'after the broken packet');
      assert.deepEqual(errors, []);
    });
    it('a jump by a digit key, and pause and play', async () => {
      await playFilm([films.ac3Mkv]);
      assertInStep(await hear([5, 6], { act: () => key('5'), settle: 'seeked' }), 'after 5');
      assertInStep(await hear([2], { from: 1.5 }), 'before the pause');
      await key('k');
      assert.ok(await quietFor(1500) < 0.02, 'sound while paused');
      assertInStep(await hear([4, 5], { act: () => key('k'), settle: 'playing' }), 'after pause and play');
    });
    it('a key that plays is heard soon, on a page already awake', async () => {
      await playFilm([films.hum]);
      await key('k');
      await sleep(500);
      const rec = device.record();
      await sleep(300);
      const pressed = performance.timeOrigin + performance.now();
      await key('k');
      await sleep(1200);
      const { mono, startsAt } = await rec.stop();
      const first = mono.findIndex((x, i) => i > (pressed - startsAt) * 48 && Math.abs(x) > 0.02);
      assert.ok(first > 0, 'sound after the key');
      const ms = Math.round(startsAt + first / 48 - pressed);
      (heard['first sound after a key that plays'] ??= []).push(ms);
      assert.ok(ms < 400, `${ms} ms`);
    });
    it('↓ lowers it as it lowers the slider', async () => {
      await playFilm([films.ac3Mkv]);
      const [loud] = await hear([2], { from: 1.5 });
      const volume = await page.evaluate(() => v.volume);
      for (let i = 0; i < 6; i++) await key('ArrowDown');
      const lower = await page.evaluate(() => v.volume);
      const [soft] = await hear([4], { from: 3.5 });
      assertInStep([loud, soft], 'at two volumes');
      assert.ok(Math.abs(soft.peak / loud.peak - lower / volume) < 0.08, `${soft.peak} / ${loud.peak} at ${lower} / ${volume}`);
    });
    it('mute silences it and M again brings it back in step', async () => {
      await playFilm([films.ac3Mkv]);
      const muted = await hear([2, 3], { from: 1.5, act: () => key('m') });
      assert.ok(muted.every(t => t.offset === null), JSON.stringify(muted));
      assertInStep(await hear([5, 6], { from: 4.5, act: () => key('m') }), 'after M again');
    });
    for (const [rate, keys, seconds] of [[0.5, ['<'], [2, 3]], [0.25, ['<', '<'], [2]], [1.5, ['>'], [2, 3]], [2, ['>', '>'], [2, 3, 4]]]) {
      it(`at ${rate}×, with its pitch kept`, async () => {
        await playFilm([films.ac3Mkv]);
        for (const k of keys) await key(k);
        await page.waitForFunction(r => v.playbackRate === r, {}, rate);
        assertInStep(await hear(seconds, { from: 1.5, rate }), `at ${rate}×`);
      });
    }
    it('the queue moves on to the next film, whose sound follows', async () => {
      await playFilm([films.shortA, films.shortB]);
      assertInStep(await hear([1, 2], { settle: 'loadeddata', shift: 50 }), 'the second film');
    });
  });
}
