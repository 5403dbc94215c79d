// The subtitle tracks of a film as a reader meets them: which one shows unasked, V and C through
// them, several subtitle files beside one video, one dropped on a film that plays, and the size
// keys on a paused cue. Films made here: a black picture, so that whatever is light is a cue.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';
import { osd, osdLog, recordOsd, waitOsd } from './harness.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

// One cue over most of the film, in each track its own words.
const srt = text => `1\n00:00:00,200 --> 00:00:03,800\n${text}\n`;

// A black film of 4 s, with sound in a language if asked, and SRT tracks muxed in: each
// { language, text, flags } (flags: ffmpeg's disposition, '0' for none).
function makeFilm(dir, name, { sound = null, tracks }) {
  const target = join(dir, name);
  if (existsSync(target)) return readFileSync(target);
  mkdirSync(dir, { recursive: true });
  const inputs = ['-f', 'lavfi', '-i', 'color=c=black:s=320x180:r=10:d=4'];
  const maps = ['-map', '0:v'], options = [];
  if (sound) {
    inputs.push('-f', 'lavfi', '-i', 'sine=frequency=440:duration=4');
    maps.push('-map', '1:a');
    options.push('-c:a', 'libopus', '-metadata:s:a:0', `language=${sound}`);
  }
  tracks.forEach((t, i) => {
    const file = join(dir, `${name}.${i}.srt`);
    writeFileSync(file, srt(t.text));
    inputs.push('-i', file);
    maps.push('-map', `${(sound ? 2 : 1) + i}:s`);
    options.push(`-metadata:s:s:${i}`, `language=${t.language}`, `-disposition:s:${i}`, t.flags ?? '0');
  });
  const tmp = target + '.part' + process.pid + '.mkv';
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...inputs, ...maps,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:s', 'srt', ...options, tmp]);
  renameSync(tmp, target);
  return readFileSync(target);
}

const FIVE = ['ara', 'chi', 'dan', 'eng', 'spa'].map(language => ({ language, text: 'WWWW ' + language }));

export function subtitleRoomSuite(engine) {
  const dir = join(h.OUT, engine, 'subroom');
  let prog, browser, media, film;

  before(async () => {
    media = h.makeMedia(join(h.OUT, engine));
    film = {
      five: makeFilm(dir, 'five.mkv', { tracks: FIVE }),
      forced: makeFilm(dir, 'forced.mkv', { sound: 'eng', tracks: [{ language: 'ger', text: 'Deutsch' }, { language: 'eng', text: 'Forced', flags: 'forced' }] }),
      flagged: makeFilm(dir, 'flagged.mkv', { tracks: [{ language: 'ara', text: 'Flagged', flags: 'default' }, { language: 'eng', text: 'English' }] }),
      plain: makeFilm(dir, 'plain.mkv', { tracks: [] }),
    };
    [prog, browser] = await Promise.all([h.startProgram(), h.launch(engine)]);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  // A fresh page whose reader prefers these languages.
  async function open(languages = ['en-US', 'en']) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 800 });
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await h.route(page, media);
    await page.evaluateOnNewDocument(l => {
      Object.defineProperty(Navigator.prototype, 'languages', { get: () => l, configurable: true });
    }, languages);
    await page.goto(prog.origin + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => v.readyState >= 1, { timeout: 10000 });
    return { page, errors };
  }
  const fileOf = (name, bytes, type = '') => ({ name, type, b64: Buffer.from(bytes).toString('base64') });
  // A real DataTransfer carried by dragenter, dragover and drop, as a drag from outside brings it.
  const dropOn = (page, files) => page.evaluate(files => {
    const d = new DataTransfer();
    for (const f of files) d.items.add(new File([Uint8Array.from(atob(f.b64), c => c.charCodeAt(0))], f.name, { type: f.type }));
    for (const type of ['dragenter', 'dragover', 'drop']) v.dispatchEvent(new DragEvent(type, { dataTransfer: d, bubbles: true, cancelable: true }));
  }, files);
  // Each track as label:mode, the one showing with the count of its cues now active.
  const modes = page => page.evaluate(() => [...v.textTracks].map(t => t.label + ':' + t.mode + (t.mode === 'showing' ? ':' + t.activeCues.length : '')));
  // The film dropped and paused at 1 s, once its n tracks are there; the controls and the
  // status line, which would count as light, out of sight.
  async function dropFilm(page, files, n) {
    await dropOn(page, files);
    await page.waitForFunction(n => v.src.startsWith('blob:') && v.readyState >= 2 && v.textTracks.length === n, { timeout: 10000 }, n);
    await page.evaluate(async () => {
      v.pause();
      v.controls = false;
      v.currentTime = 1;
      await new Promise(r => v.addEventListener('seeked', r, { once: true }));
    });
    await sleep(300);
  }
  // Light pixels in the stage: a cue's text on the black film; the status line, which would
  // count as light, out of sight meanwhile.
  async function lightPixels(page) {
    await page.evaluate(() => document.getElementById('osd')?.style.setProperty('visibility', 'hidden'));
    const n = await h.lightPixels(page);
    await page.evaluate(() => document.getElementById('osd')?.style.removeProperty('visibility'));
    return n;
  }


  describe('subtitle tracks as the reader meets them', () => {
    // The reader's languages, the film, and what shows unasked.
    const choices = [
      ['no track in the reader\'s languages and none flagged: none', ['de-DE', 'de'], 'five',
        ['Arabic:disabled', 'Chinese:disabled', 'Danish:disabled', 'English:disabled', 'Spanish:disabled']],
      ['the first of the reader\'s languages the film has', ['da', 'en-US'], 'five',
        ['Arabic:disabled', 'Chinese:disabled', 'Danish:showing:1', 'English:disabled', 'Spanish:disabled']],
      ['English for a reader in American English', ['en-US', 'en'], 'five',
        ['Arabic:disabled', 'Chinese:disabled', 'Danish:disabled', 'English:showing:1', 'Spanish:disabled']],
      ['the reader\'s language before a flagged one', ['en-GB'], 'flagged', ['Arabic:disabled', 'English:showing:1']],
      ['a flagged one when none is in the reader\'s languages', ['fr'], 'flagged', ['Arabic:showing:1', 'English:disabled']],
      ['none chosen: the forced one in the sound\'s language shows by itself', ['fr'], 'forced', ['German:disabled', 'English (forced):showing:1']],
    ];
    for (const [name, languages, key, want] of choices) {
      it(name, async () => {
        const { page, errors } = await open(languages);
        await dropFilm(page, [fileOf(key + '.mkv', film[key])], want.length);
        assert.deepEqual(await modes(page), want);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }

    it('C shows the first full track where none was chosen, and the forced one shows again when it is off', async () => {
      const { page } = await open(['fr']);
      await dropFilm(page, [fileOf('forced.mkv', film.forced)], 2);
      const steps = [['c', 'Subtitles on', ['German:showing:1', 'English (forced):disabled']],
        ['c', 'Subtitles off', ['German:hidden', 'English (forced):showing:1']],
        ['v', 'Subtitles: German (1 / 2)', ['German:showing:1', 'English (forced):disabled']],
        ['v', 'Subtitles: English (forced) (2 / 2)', ['German:disabled', 'English (forced):showing:1']],
        // The forced one itself switched off: nothing shows.
        ['c', 'Subtitles off', ['German:disabled', 'English (forced):hidden']]];
      for (const [key, text, want] of steps) {
        await page.keyboard.press(key);
        await sleep(150);
        assert.deepEqual([await osd(page), await modes(page)], [text, want], key);
      }
      await page.close();
    });

    // Chromium drew no cue of a track switched on again, nor of one it had switched on of its own.
    it('V shows every track it reaches, the second time round too, drawn', async () => {
      const { page } = await open(['en-US', 'en']);
      await dropFilm(page, [fileOf('five.mkv', film.five), fileOf('five.srt', srt('WWWW sidecar'))], 6);
      const labels = ['five.srt', 'Arabic', 'Chinese', 'Danish', 'English', 'Spanish'];
      // The sidecar shows first; V goes on through the rest, to off and round again.
      for (let step = 0, at = 1; step < 2 * (labels.length + 1); step++) {
        at = at === labels.length ? 0 : at + 1;
        await page.keyboard.press('v');
        await sleep(150);
        const text = await osd(page);
        const showing = (await modes(page)).filter(m => m.includes(':showing'));
        const n = await lightPixels(page);
        if (at === 0) {
          assert.deepEqual([text, showing], ['Subtitles off', []]);
          assert.ok(n < 20, `${text}: ${n} light pixels`);
        } else {
          assert.deepEqual([text, showing], [`Subtitles: ${labels[at - 1]} (${at} / 6)`, [`${labels[at - 1]}:showing:1`]], `step ${step + 1}`);
          assert.ok(n > 200, `${text}: ${n} light pixels`);
        }
      }
      await page.close();
    });

    it('every subtitle file beside the video is a track, labelled by the language its name gives', async () => {
      const { page } = await open(['en-US', 'en']);
      await dropFilm(page, [fileOf('Lecture.mkv', film.plain), fileOf('Lecture.de.srt', srt('Deutsch')),
        fileOf('Lecture.en.srt', srt('English')), fileOf('Lecture.English.forced.srt', srt('Forced')), fileOf('Lecture.srt', srt('Plain'))], 4);
      assert.deepEqual(await modes(page), ['Lecture.srt:showing:1', 'English:disabled', 'English (forced):disabled', 'German:disabled']);
      const said = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press('v');
        said.push(await osd(page));
      }
      assert.deepEqual(said, ['Subtitles: English (2 / 4)', 'Subtitles: English (forced) (3 / 4)', 'Subtitles: German (4 / 4)',
        'Subtitles off', 'Subtitles: Lecture.srt (1 / 4)']);
      await page.close();
    });

    it('a subtitle file dropped on a film that plays is chosen and named, whatever was chosen before', async () => {
      const { page } = await open(['en-US', 'en']);
      await dropFilm(page, [fileOf('five.mkv', film.five)], 5);
      await page.keyboard.press('v');
      assert.equal(await osd(page), 'Subtitles: Spanish (5 / 5)');
      await dropOn(page, [fileOf('notes.srt', srt('WWWW dropped'))]);
      await page.waitForFunction(() => [...v.textTracks].some(t => t.label === 'notes.srt'), { timeout: 5000 });
      await sleep(200);
      assert.equal(await osd(page), 'Subtitles: notes.srt');
      assert.deepEqual((await modes(page)).filter(m => m.includes(':showing')), ['notes.srt:showing:1']);
      // Another takes its place, and is named by the language its name gives.
      await dropOn(page, [fileOf('five.da.srt', srt('WWWW again'))]);
      await page.waitForFunction(() => [...v.textTracks].some(t => t.label === 'Danish' && t.mode === 'showing' && t.activeCues?.length), { timeout: 5000 });
      assert.equal(await osd(page), 'Subtitles: five.da.srt');
      assert.deepEqual(await modes(page), ['Arabic:disabled', 'Chinese:disabled', 'Danish:disabled', 'English:disabled', 'Spanish:disabled', 'Danish:showing:1']);
      await page.close();
    });

    // Firefox kept a cue of two lines, given while paused, in the box it was first drawn in.
    it('+ and - while paused redraw the cue at once', async () => {
      const { page } = await open(['en-US', 'en']);
      await dropFilm(page, [fileOf('plain.mkv', film.plain)], 0);
      await dropOn(page, [fileOf('late.srt', srt('WWWW MMMM\nA second line'))]);
      await page.waitForFunction(() => v.textTracks[0]?.activeCues?.length === 1, { timeout: 5000 });
      await sleep(300);
      const normal = await lightPixels(page);
      assert.ok(normal > 200, `the cue shows (${normal} light pixels)`);
      for (let i = 0; i < 5; i++) await page.keyboard.press('+');
      const bigger = await lightPixels(page);
      assert.ok(bigger > normal * 1.7, `150 %: ${bigger} light pixels, 100 %: ${normal}`);
      for (let i = 0; i < 10; i++) await page.keyboard.press('-');
      const smaller = await lightPixels(page);
      assert.ok(smaller < normal * 0.6, `50 %: ${smaller} light pixels, 100 %: ${normal}`);
      await page.close();
    });
  });
}
