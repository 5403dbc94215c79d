// Films as people have them, dropped on the page in a real engine: sound the engine cannot play,
// a picture it cannot show, subtitles inside the file. Called from the player suite for each engine.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';
import { FILM_ASS, FILM_SRT, FILM_VTT, makeFilm, recordOsdTexts } from './harness.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

// What the engines leave out the page's decoder plays (AC-3, E-AC-3 and DTS in both, FLAC and MP3
// inside Matroska in Firefox): none of these films is told to be silent. Whether the device makes
// a sound is the sound suite's part (headless, Chromium has none, and may say so).
const SILENT = { chromium: [], firefox: [] };

export function filmCases({ engine, open, fileOf, dropOn, out }) {
  const dir = join(out, 'films');
  let film;
  before(() => {
    const make = (name, o) => readFileSync(makeFilm(dir, name, o));
    const srt = { format: 'srt', text: FILM_SRT };
    film = {
      sound: Object.fromEntries(['ac3', 'eac3', 'dts', 'flac', 'opus', 'aac'].map(a => [a, make(`sound-${a}.mkv`, { audio: a })])),
      ac3Mp4: make('sound-ac3.mp4', { audio: 'ac3' }),
      silent: make('silent.mkv', {}),
      mpeg2: make('mpeg2-ac3.mkv', { video: 'mpeg2', audio: 'ac3' }),
      hevc: make('hevc-ac3.mkv', { video: 'hevc', audio: 'ac3' }),
      hevcMp4: make('hevc-ac3.mp4', { video: 'hevc', audio: 'ac3', extra: ['-tag:v', 'hvc1'] }),
      subs: make('subs.mkv', { subs: [{ ...srt, language: 'fre', title: 'Les sous' },
        { format: 'ass', text: FILM_ASS, language: 'eng', isForced: true }, { format: 'vtt', text: FILM_VTT, language: 'ger', codec: 'webvtt', isDefault: true }] }),
      movText: make('subs.mp4', { subs: [{ ...srt, language: 'eng', codec: 'mov_text' }] }),
      webm: make('subs.webm', { video: 'vp8', subs: [{ format: 'vtt', text: FILM_VTT, codec: 'webvtt' }] }),
      dvb: toPictureSubtitles(make('dvb.mkv', { subs: [{ ...srt, language: 'eng' }] })),
    };
  });

  // A fresh page with the film dropped on it; every text the status line shows is kept.
  async function dropFilm(name, bytes) {
    const opened = await open('/');
    const { page } = opened;
    await recordOsdTexts(page);
    await dropOn(page, '#v', { files: [fileOf(name, '', bytes)] });
    return opened;
  }
  const seen = page => page.evaluate(() => osdSeen);

  describe('films: sound the engine cannot play', () => {
    const cases = [
      ['AC-3 in Matroska', 'ac3'], ['E-AC-3 in Matroska', 'eac3'], ['DTS in Matroska', 'dts'], ['FLAC in Matroska', 'flac'],
      ['Opus in Matroska', 'opus'], ['AAC in Matroska', 'aac'], ['AC-3 in MP4', 'ac3Mp4', 'AC-3'], ['no audio track', 'silent', null],
      ['AC-3 in Matroska, sound on', 'ac3', 'AC-3', true], ['AAC in Matroska, sound on', 'aac', 'AAC', true],
    ];
    const NAMES = { ac3: 'AC-3', eac3: 'E-AC-3', dts: 'DTS', flac: 'FLAC', opus: 'Opus', aac: 'AAC' };
    // One after another on one page (an engine holds back the media of a tab in the background),
    // the muted ones first: the page keeps its sound on for the drops after M.
    const results = {};
    before(async () => {
      const { page, errors } = await dropFilm('none.mkv', film.silent);
      for (const [name, key, codec = NAMES[key], unmute = false] of cases) {
        const before = await page.evaluate(() => { osdSeen.length = 0; return v.src; });
        await dropOn(page, '#v', { files: [fileOf(`${key}.${key === 'ac3Mp4' ? 'mp4' : 'mkv'}`, '', film.sound[key] ?? film[key])] });
        if (unmute && await page.evaluate(() => v.muted)) await page.keyboard.press('m');
        // Two seconds of playing is the engine's time to start its sound; a little more for the message.
        await page.waitForFunction(old => v.src !== old && v.currentTime > 2.6, { timeout: 20000 }, before);
        await sleep(300);
        results[name] = { seen: await seen(page), muted: await page.evaluate(() => v.muted), errors: [...errors], codec };
      }
      await page.close();
    });
    for (const [name, key, , unmute = false] of cases) {
      it(name, () => {
        const r = results[name];
        const silent = r.codec && SILENT[engine].includes(r.codec);
        const told = r.seen.filter(t => t.startsWith('No sound') && t !== 'No sound: no audio device');
        assert.deepEqual(told, silent ? [`No sound: this browser cannot play ${r.codec} audio`] : [], r.seen.join(' | '));
        assert.equal(r.muted, !unmute);
        assert.deepEqual(r.errors, []);
      });
    }
  });

  describe('films: a picture the engine cannot show', () => {
    // Chromium gives up on HEVC with AC-3; Firefox shows that picture, and says nothing of it.
    const cases = [
      ['MPEG-2 with AC-3 in Matroska', 'mpeg2', 'mpeg2-ac3.mkv', 'MPEG-2'],
      ['HEVC with AC-3 in Matroska', 'hevc', 'hevc-ac3.mkv', engine === 'chromium' ? 'HEVC' : null],
      ['HEVC with AC-3 in MP4, its track list at the end', 'hevcMp4', 'hevc-ac3.mp4', engine === 'chromium' ? 'HEVC' : null],
    ];
    for (const [name, key, file, codec] of cases) {
      it(name, async () => {
        const { page } = await dropFilm(file, film[key]);
        if (codec) {
          const want = `Cannot play ${file}: this browser cannot play ${codec} video`;
          await page.waitForFunction(w => osdSeen.includes(w), { timeout: 10000 }, want);
        } else {
          await page.waitForFunction(() => v.currentTime > 1, { timeout: 10000 });
          assert.deepEqual((await seen(page)).filter(t => t.startsWith('Cannot play')), []);
        }
        await page.close();
      });
    }
  });

  describe('films: subtitles inside the file', () => {
    // Each track's label, mode, cue texts and which cues sit at the top.
    // A track that is off holds no cue list: each is made hidden for a moment to read its cues.
    const tracks = page => page.evaluate(() => [...v.textTracks].map(t => {
      const mode = t.mode;
      if (mode === 'disabled') t.mode = 'hidden';
      const cues = [...t.cues].map(c => [Math.round(c.startTime * 1000) / 1000, Math.round(c.endTime * 1000) / 1000, c.text, c.line === 0]);
      t.mode = mode;
      return { label: t.label, language: t.language, mode, cues };
    }));
    // Read again until every track holds its two cues, or the time is up.
    async function settled(page, n) {
      for (let i = 0; i < 100; i++) {
        const t = await tracks(page);
        if (t.length === n && t.every(x => x.cues.length >= 2)) return t;
        await sleep(100);
      }
      return tracks(page);
    }
    const cases = [
      ['SRT, ASS and WebVTT in Matroska: names, languages, the default shown, the forced marked', 'subs.mkv', 'subs', [
        { label: 'Les sous', language: 'fre', mode: 'disabled', cues: [[0.5, 1.2, 'Hello <i>there</i>', false], [1.5, 2, 'Second line', false]] },
        { label: 'English (forced)', language: 'eng', mode: 'disabled', cues: [[0.5, 1.2, 'Up, at the top', true], [1.5, 2, 'One\ntwo\u00a0end', false]] },
        { label: 'German', language: 'ger', mode: 'showing', cues: [[0.5, 1.2, 'Hello &amp; welcome', false], [1.5, 2, 'At the top', false]] },
      ]],
      ['mov_text in MP4', 'subs.mp4', 'movText', [
        { label: 'English', language: 'eng', mode: 'showing', cues: [[0.5, 1.2, 'Hello there', false], [1.5, 2, 'Second line', false]] },
      ]],
      ['WebVTT in WebM, without a language or a flag: not shown unasked', 'subs.webm', 'webm', [
        { label: 'Subtitles 1', language: '', mode: 'disabled', cues: [[0.5, 1.2, 'Hello &amp; welcome', false], [1.5, 2, 'At the top', false]] },
      ]],
    ];
    for (const [name, file, key, want] of cases) {
      it(name, async () => {
        const { page, errors } = await dropFilm(file, film[key]);
        assert.deepEqual(await settled(page, want.length), want);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }

    it('says once that picture subtitles it does not draw cannot be shown, and adds no track', async () => {
      const { page } = await dropFilm('dvb.mkv', film.dvb);
      // Told once the start's name has had its 1.5 s.
      await page.waitForFunction(() => v.currentTime > 2.5, { timeout: 10000 });
      assert.deepEqual((await seen(page)).filter(t => t.startsWith('Picture')), ['Picture subtitles (DVB) cannot be shown']);
      assert.equal(await page.evaluate(() => v.textTracks.length), 0);
      await page.close();
    });
  });
}

// The film's one text track made a DVB one: its codec id rewritten in place, as long as before
// (EBML strings may end in zero bytes). The engines pass over a track they cannot show.
function toPictureSubtitles(bytes) {
  const out = Buffer.from(bytes);
  const at = out.indexOf('S_TEXT/UTF8');
  assert.ok(at > 0);
  out.write('S_DVBSUB\0\0\0', at, 'latin1');
  return out;
}
