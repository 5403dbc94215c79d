// The subtitle readers under node, from the page's own pure block: timings, WebVTT settings and
// regions, ASS placement and styles, compressed Matroska tracks, and a seek read first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageFunctions } from './fixtures.mjs';
import { ASS_IN_FILM, PLACED_ASS, PLACED_ASS_CUES, PLACED_VTT, headerStrippedFilm, lineAt, longFilm, zlibFilm } from './subreading.fixtures.mjs';

const f = pageFunctions();
const sleep = ms => new Promise(r => setTimeout(r, ms));

// Bytes in memory read as File.slice reads them, each read taking wait(length) ms.
const reader = (bytes, wait = () => 0) => ({
  size: bytes.length,
  read: async (at, n) => {
    await sleep(wait(n));
    return new Uint8Array(bytes.buffer, bytes.byteOffset + Math.min(at, bytes.length), Math.max(0, Math.min(n, bytes.length - at)));
  },
});
async function cuesOf(bytes) {
  const r = reader(bytes), facts = await f.readContainer(r.read, r.size), got = {};
  await f.readEmbeddedCues(r.read, r.size, facts, (t, cues) => { (got[t.language] ??= []).push(...cues); });
  return got;
}

describe('SRT timings', () => {
  const cases = [
    ['three numbers are hours, minutes and seconds', '00:00:05 --> 00:00:06,000', [5, 6]],
    ['also past the first hour', '01:02:03 --> 01:02:04', [3723, 3724]],
    ['a fraction after a dot, or a fourth number after a colon', '00:00:05.5 --> 00:00:06:250', [5.5, 6.25]],
    ['two numbers are minutes and seconds', '01:02,5 --> 01:03', [62.5, 63]],
    ['three digits are no seconds', '00:04:000 --> 00:05:000', null],
  ];
  for (const [name, timing, want] of cases) {
    it(name, () => {
      const got = f.readSrt(`1\n${timing}\nText\n`).map(c => [c.start, c.end]);
      assert.deepEqual(got, want ? [want] : []);
    });
  }
});

describe('a forced track\'s label', () => {
  const track = more => ({ type: 'subtitles', codec: 'S_TEXT/UTF8', language: 'eng', name: '', isForced: true, ...more });
  const cases = [
    [{ name: 'Forced' }, 'Forced'], [{ name: 'English Forced' }, 'English Forced'], [{ name: 'forced signs' }, 'forced signs'],
    [{ name: 'Unforced' }, 'Unforced (forced)'], [{ language: 'ger' }, 'German (forced)'], [{ name: 'Forced', isForced: false }, 'Forced'],
  ];
  for (const [more, want] of cases) it(JSON.stringify(more), () => assert.equal(f.trackLabel(track(more), 1), want));
});

describe('WebVTT as the browser reads it', () => {
  it('keeps the text as written, the cue settings by their VTTCue names, the id and the region', () => {
    const region = { id: 'talk', width: 40, lines: 3, regionAnchorX: 0, regionAnchorY: 100, viewportAnchorX: 10, viewportAnchorY: 90, scroll: 'up' };
    assert.deepEqual(f.readVtt(PLACED_VTT).map(c => [c.start, c.end, c.markup, c.settings]), [
      [0.2, 1.8, '<v Anna>Top left</v>',
        { id: 'intro', line: 0, snapToLines: true, position: 10, positionAlign: 'line-left', align: 'left', size: 35 }],
      [0.2, 1.8, '<c.loud>In a region</c> <lang fr>oui</lang>', { region }],
      [0.2, 1.8, '<ruby>漢<rt>kan</rt></ruby> &amp; right',
        { line: -2, lineAlign: 'end', snapToLines: true, position: 90, positionAlign: 'line-right', align: 'right' }],
      [0.2, 1.8, 'Down the side', { vertical: 'rl', line: 20, snapToLines: false, size: 50, align: 'start' }],
    ]);
  });

  const cases = [
    ['settings that do not read are left out', 'line:abc position:120% size:-5% align:middle vertical:up line:5,top foo:1 toString:x', {}],
    ['a region only for a cue of the default line, size and direction', 'region:r line:3', { line: 3, snapToLines: true }],
    ['an unknown region', 'region:none', {}],
    ['the last of a setting counts', 'align:left align:end position:5% position:7%,center', { align: 'end', position: 7, positionAlign: 'center' }],
  ];
  for (const [name, settings, want] of cases) {
    it(name, () => {
      const [cue] = f.readVtt(`WEBVTT\n\nREGION\nid:r\n\n00:01.000 --> 00:02.000 ${settings}\nx\n`);
      assert.deepEqual(cue.settings, want);
    });
  }
});

describe('ASS placement and styles', () => {
  it('places by \\pos, the style\'s Alignment, \\an and the margins, and keeps italics and bold', () => {
    assert.deepEqual(f.readAss(PLACED_ASS).map(c => [c.text, c.settings]), PLACED_ASS_CUES);
  });
  const script = (styles, events) => `[Script Info]\nPlayResY: 300\n\n${styles}\n[Events]\n`
    + 'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
    + events.map(e => `Dialogue: 0,0:00:01.00,0:00:02.00,${e}`).join('\n') + '\n';
  const SSA_STYLES = '[V4 Styles]\nFormat: Name, Alignment, MarginL, MarginR, MarginV, Bold, Italic\nStyle: Top,6,0,0,10,0,1\nStyle: Mid,10,0,0,10,0,0\n';
  const cases = [
    // PlayResY alone gives PlayResX by 4:3: 400.
    ['SSA\'s older numbering, in a style and in \\a', SSA_STYLES, ['Top,,0,0,0,,a', 'Mid,,0,0,0,,b', 'Mid,,0,0,0,,{\\a5}c'],
      [['<i>a</i>', 0, 'center'], ['b', 50, 'center'], ['c', 0, 'line-left']]],
    ['\\move from where it starts; the first \\pos counts', '', ['Default,,0,0,0,,{\\move(100,150,0,0)}m', 'Default,,0,0,0,,{\\pos(200,30)\\pos(0,0)}p'],
      [['m', 50, 'center'], ['p', 10, 'center']]],
    ['overrides of other names with the same first letter change nothing', '', ['Default,,0,0,0,,{\\bord2\\blur3\\iclip(0,0,1,1)\\be1}x'],
      [['x', undefined, 'center']]],
    ['\\b of a weight, \\r back to the style', SSA_STYLES, ['Top,,0,0,0,,{\\b700}w{\\r}s'], [['<b><i>w</i></b><i>s</i>', 0, 'center']]],
  ];
  for (const [name, styles, events, want] of cases) {
    it(name, () => {
      assert.deepEqual(f.readAss(script(styles, events)).map(c => [c.text, c.settings.line, c.settings.positionAlign]), want);
    });
  }
});

describe('compressed text tracks in Matroska', () => {
  let dir;
  before(() => { dir = mkdtempSync(join(tmpdir(), 'quenlark-zlib-')); });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it('zlib, as older mkvmerge wrote every block, for SRT and ASS with its styles', async () => {
    const bytes = readFileSync(zlibFilm(dir));
    const facts = await f.readContainer(reader(bytes).read, bytes.length);
    assert.deepEqual(facts.tracks.filter(t => t.type === 'subtitles').map(t => t.encodings.map(e => [e.algo, e.scope & 1])), [[[0, 1]], [[0, 1]]]);
    const got = await cuesOf(bytes);
    assert.deepEqual(got.en.map(c => [c.start, c.end, c.text]), [[0.5, 1.2, 'Zipped <i>text</i>'], [1.5, 2, 'Second, unpacked']]);
    const styled = f.readAss(ASS_IN_FILM);
    assert.deepEqual(got.de.map(c => [c.start, c.end, c.text, c.settings]), styled.map(c => [c.start, c.end, c.text, c.settings]));
  });

  it('header stripping: the bytes taken off every block put back', async () => {
    const got = await cuesOf(headerStrippedFilm());
    assert.deepEqual(got.eng.map(c => [c.start, c.end, c.text]), [[0.1, 0.5, 'Line one'], [1, 1.5, 'Line two <i>it</i>']]);
  });

  it('a track compressed otherwise, or encrypted, is not shown as text', () => {
    const track = encodings => ({ type: 'subtitles', codec: 'S_TEXT/UTF8', encodings });
    const facts = { tracks: [track([{ unknown: true }]), track([{ unknown: false, algo: 0 }]), track([])] };
    assert.equal(f.textSubtitleTracks(facts).length, 2);
  });
});

describe('a seek into a part of a Matroska file not yet read', () => {
  let dir, bytes;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'quenlark-seek-'));
    bytes = readFileSync(longFilm(dir));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  // Read at some 16 MB/s, so that the reading from the start takes half a second to the end.
  const slow = n => 5 + n / 16000;
  async function seekTo(t, { after = 1 } = {}) {
    const r = reader(bytes, slow), facts = await f.readContainer(r.read, r.size), seeks = f.seekRequests();
    const order = [];
    let batches = 0;
    await f.readEmbeddedCues(r.read, r.size, facts, (track, cues) => {
      order.push(...cues.map(c => c.text));
      if (++batches === after) seeks.ask(t);
    }, seeks);
    return order;
  }

  it('reads the Cluster there first, and the line that started just before, then the rest, each line once', async () => {
    const order = await seekTo(25);
    const all = Array.from({ length: 15 }, (_, i) => lineAt(2 * i));
    assert.deepEqual([...order].sort(), [...all].sort(), 'every line, once');
    // The line of 24.1 s to 25.9 s is on at 25 s; the reading from the start had come to a few lines.
    const at = order.indexOf(lineAt(24));
    assert.ok(at >= 0 && at < 5 && at < order.indexOf(lineAt(12)), order.join(', '));
  });

  it('a seek back to what is read, and a seek to the first seconds, change nothing read', async () => {
    for (const t of [0.5, 3]) {
      const order = await seekTo(t, { after: 2 });
      assert.equal(order.length, 15, `${t}: ${order.join(', ')}`);
      assert.equal(new Set(order).size, 15, `${t}: ${order.join(', ')}`);
    }
  });
});
