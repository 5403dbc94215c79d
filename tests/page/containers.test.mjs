// The page's container readers, run under node on films that ffmpeg makes for the test and on
// Matroska written byte by byte where ffmpeg cannot make what a case needs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageFunctions } from './fixtures.mjs';
import { FILM_ASS, FILM_SRT, FILM_VTT, makeFilm } from './harness.mjs';
import { block, blockGroup, ebml, el, matroska, setUnknownSizes } from './matroska.mjs';
import { tx3gFile } from './mp4.mjs';

const f = pageFunctions();

// A reader of bytes in memory, as File.slice gives them, that counts what it was asked for.
function reader(bytes) {
  const r = {
    size: bytes.length, asked: 0, largest: 0,
    read: async (at, n) => {
      r.asked += n;
      r.largest = Math.max(r.largest, n);
      return new Uint8Array(bytes.buffer, bytes.byteOffset + Math.min(at, bytes.length), Math.max(0, Math.min(n, bytes.length - at)));
    },
  };
  return r;
}
const factsOf = bytes => { const r = reader(bytes); return f.readContainer(r.read, r.size); };
// A track's facts that the page uses, as one short row.
const row = t => [t.number, t.type, t.codec, t.language, t.name, t.isDefault, t.isForced];
// Every cue of every text track, by track number.
async function cuesOf(bytes) {
  const r = reader(bytes), facts = await f.readContainer(r.read, r.size), got = {};
  await f.readEmbeddedCues(r.read, r.size, facts, (t, cues) => { (got[t.number] ??= []).push(...cues); });
  return got;
}
const cue = (start, end, text, settings) => ({ start, end, text, ...(settings && { settings }) });
// FILM_ASS's Default style: bottom centre, 10 of 384 on either side.
const ASS_ACROSS = { position: 50, positionAlign: 'center', size: 94.8, align: 'center' };

const SRT_CUES = [cue(0.5, 1.2, 'Hello <i>there</i>'), cue(1.5, 2, 'Second line')];
const ASS_CUES = [cue(0.5, 1.2, 'Up, at the top', { line: 0, ...ASS_ACROSS }), cue(1.5, 2, 'One\ntwo\u00a0end', ASS_ACROSS)];
const VTT_CUES = [cue(0.5, 1.2, 'Hello & welcome'), cue(1.5, 2, 'At the top')];

describe('films as ffmpeg writes them', () => {
  let dir, film;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'quenlark-films-'));
    const srt = { format: 'srt', text: FILM_SRT, language: 'fre', title: 'Les sous', isDefault: true };
    const make = (name, o) => readFileSync(makeFilm(dir, name, o));
    film = {
      mkv: make('subs.mkv', { audio: 'flac', subs: [srt, { format: 'ass', text: FILM_ASS, language: 'eng', isForced: true },
        { format: 'vtt', text: FILM_VTT, language: 'ger', codec: 'webvtt' }] }),
      webm: make('subs.webm', { video: 'vp8', subs: [{ format: 'vtt', text: FILM_VTT, codec: 'webvtt' }] }),
      mp4: make('tx3g.mp4', { audio: 'aac', subs: [{ ...srt, codec: 'mov_text' }] }),
      mp4Start: make('tx3g-start.mp4', { audio: 'ac3', subs: [{ ...srt, codec: 'mov_text' }], extra: ['-movflags', '+faststart'] }),
      hevc: make('hevc.mkv', { video: 'hevc', audio: 'eac3' }),
      mp3: make('mp3.mp4', { audio: 'mp3' }),
    };
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it('reads the track lists', async () => {
    const cases = [
      ['mkv', [[1, 'video', 'V_MPEG4/ISO/AVC', 'und', '', false, false], [2, 'audio', 'A_FLAC', 'und', '', false, false],
        [3, 'subtitles', 'S_TEXT/UTF8', 'fre', 'Les sous', true, false], [4, 'subtitles', 'S_TEXT/ASS', 'eng', '', false, true],
        [5, 'subtitles', 'D_WEBVTT/SUBTITLES', 'ger', '', false, false]]],
      ['webm', [[1, 'video', 'V_VP8', 'und', '', false, false], [2, 'subtitles', 'D_WEBVTT/SUBTITLES', 'und', '', false, false]]],
      ['mp4', [[1, 'video', 'avc1', 'und', '', true, false], [2, 'audio', 'mp4a.40', 'und', '', true, false],
        [3, 'subtitles', 'tx3g', 'fre', 'Les sous', true, false]]],
      ['mp4Start', [[1, 'video', 'avc1', 'und', '', true, false], [2, 'audio', 'ac-3', 'und', '', true, false],
        [3, 'subtitles', 'tx3g', 'fre', 'Les sous', true, false]]],
      ['hevc', [[1, 'video', 'V_MPEGH/ISO/HEVC', 'und', '', false, false], [2, 'audio', 'A_EAC3', 'und', '', false, false]]],
      // The sample entry says mp4a; its decoder configuration says MP3.
      ['mp3', [[1, 'video', 'avc1', 'und', '', true, false], [2, 'audio', 'mp4a.6B', 'und', '', true, false]]],
    ];
    for (const [name, tracks] of cases) {
      const facts = await factsOf(film[name]);
      assert.deepEqual(facts.tracks.map(row), tracks, name);
    }
  });

  it('reads the cues of every text track, SRT, ASS, WebVTT and tx3g, at their times', async () => {
    assert.deepEqual(await cuesOf(film.mkv), { 3: SRT_CUES, 4: ASS_CUES, 5: VTT_CUES });
    assert.deepEqual(await cuesOf(film.webm), { 2: VTT_CUES });
    // tx3g keeps its styles apart from the text.
    const plain = [cue(0.5, 1.2, 'Hello there'), cue(1.5, 2, 'Second line')];
    assert.deepEqual(await cuesOf(film.mp4), { 3: plain });
    assert.deepEqual(await cuesOf(film.mp4Start), { 3: plain });
  });

  it('reads a live recording, whose Segment and Clusters have no size', async () => {
    const live = setUnknownSizes(film.mkv);
    assert.notDeepEqual(live, film.mkv);
    assert.deepEqual((await factsOf(live)).tracks.map(t => t.codec), ['V_MPEG4/ISO/AVC', 'A_FLAC', 'S_TEXT/UTF8', 'S_TEXT/ASS', 'D_WEBVTT/SUBTITLES']);
    assert.deepEqual(await cuesOf(live), { 3: SRT_CUES, 4: ASS_CUES, 5: VTT_CUES });
  });

  it('reads the track list from the start of the file and the moov box alone', async () => {
    for (const name of ['mkv', 'mp4', 'mp4Start']) {
      // The film padded to 64 MB after its end: the track list must not read it.
      const big = new Uint8Array(64 << 20);
      big.set(film[name]);
      const r = reader(name === 'mp4' ? film[name] : big);
      await f.readContainer(r.read, r.size);
      assert.ok(r.asked < 256 << 10, `${name}: ${r.asked} bytes read`);
    }
  });

  it('gives no facts for a file cut inside its track list, and the cues before a cut later on', async () => {
    const facts = await factsOf(film.mkv);
    assert.ok(facts);
    for (const n of [0, 3, 40, 200, 400]) assert.equal(await factsOf(film.mkv.subarray(0, n)), null, `cut at ${n}`);
    const mp4 = film.mp4;
    assert.equal(await factsOf(mp4.subarray(0, mp4.length - 100)), null, 'an MP4 cut inside its moov at the end');
    // Cut after the first cues: those read, no error.
    const at = film.mkv.indexOf(Buffer.from('Second line'));
    const got = await cuesOf(film.mkv.subarray(0, at));
    assert.deepEqual(got[3], SRT_CUES.slice(0, 1));
  });
});

describe('files that are no film the readers know, or broken ones', () => {
  const cases = [
    ['empty', new Uint8Array()],
    ['text', Buffer.from('1\n00:00:01,000 --> 00:00:02,000\nHello\n')],
    ['an Ogg page', Buffer.from('OggS\0\x02' + '\0'.repeat(40))],
    ['an AVI', Buffer.from('RIFF\x10\0\0\0AVI LIST' + '\0'.repeat(40))],
    ['an EBML header without a Segment', ebml('matroska')],
    // A TrackEntry that says 5 bytes and holds 3.
    ['a track entry longer than its Tracks', matroska({ tracksBody: Buffer.from([0xae, 0x85, 0xd7, 0x81, 0x01]) })],
    ['an id of five bytes where Tracks should be', Buffer.concat([ebml('webm'), el(0x18538067, Buffer.from([0x08, 1, 2, 3, 4, 0x81, 0]))])],
    ['an MP4 box larger than the file', Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypisom'), Buffer.alloc(12), Buffer.from([0, 0x10, 0, 0]), Buffer.from('moov')])],
  ];
  for (const [name, bytes] of cases) {
    it(name, async () => assert.equal(await factsOf(new Uint8Array(bytes)), null));
  }
});

describe('Matroska written by hand', () => {
  it('times cues by cluster and block, × TimestampScale; without a duration, up to the next cue, at most 10 s', async () => {
    const file = matroska({
      timestampScale: 100000, // a tick of 0.1 ms
      tracks: [{ number: 1, type: 1, codec: 'V_VP9' }, { number: 2, type: 17, codec: 'S_TEXT/UTF8', language: 'por', bcp47: 'pt-BR' }],
      clusters: [
        { time: 10000, blocks: [block(2, -5000, 'half a second'), block(1, 0, 'picture'), block(2, 10000, 'two seconds')] },
        { time: 1000000, blocks: [blockGroup(2, 0, 'with a duration', 25000), block(2, 30000, 'the last')] },
      ],
    });
    assert.deepEqual((await factsOf(file)).tracks.map(t => t.language), ['eng', 'pt-BR']);
    assert.deepEqual(await cuesOf(file), { 2: [
      cue(0.5, 2, 'half a second'), cue(2, 12, 'two seconds'), cue(100, 102.5, 'with a duration'), cue(103, 113, 'the last'),
    ] });
  });

  it('reads a Cluster of unknown size up to the next one, and passes over laced and other tracks\' blocks', async () => {
    const file = matroska({
      tracks: [{ number: 1, type: 2, codec: 'A_OPUS' }, { number: 130, type: 17, codec: 'S_TEXT/UTF8' }],
      clusters: [
        { time: 0, open: true, blocks: [blockGroup(130, 100, 'a', 500), block(1, 0, 'sound'), blockGroup(130, 700, 'laced', 100, 0x02)] },
        { time: 2000, open: true, blocks: [blockGroup(130, 0, 'b', 500)] },
      ],
    });
    assert.deepEqual(await cuesOf(file), { 130: [cue(0.1, 0.6, 'a'), cue(2, 2.5, 'b')] });
  });

  it('stops when the page no longer wants cues', async () => {
    const blocks = Array.from({ length: 50 }, (_, i) => blockGroup(1, i * 10, 'cue ' + i, 5));
    const file = matroska({ tracks: [{ number: 1, type: 17, codec: 'S_TEXT/UTF8' }], clusters: [{ time: 0, blocks }] });
    const r = reader(file), facts = await f.readContainer(r.read, r.size);
    let calls = 0;
    await f.readEmbeddedCues(r.read, r.size, facts, () => { calls++; return false; });
    assert.equal(calls, 1);
  });
});

describe('what the page says of a film', () => {
  const facts = tracks => ({ format: 'matroska', tracks });
  const t = (type, codec, more = {}) => ({ number: 1, type, codec, language: 'und', name: '', isDefault: false, isForced: false, ...more });
  it('names codecs by their common names, and unknown ones by their ids', () => {
    const cases = [
      ['A_AC3', 'AC-3'], ['ac-3', 'AC-3'], ['A_EAC3', 'E-AC-3'], ['ec-3', 'E-AC-3'], ['A_DTS', 'DTS'], ['A_DTS/EXPRESS', 'DTS'],
      ['dtsc', 'DTS'], ['A_TRUEHD', 'TrueHD'], ['A_FLAC', 'FLAC'], ['fLaC', 'FLAC'], ['A_MPEG/L3', 'MP3'], ['mp4a.6B', 'MP3'],
      ['A_AAC', 'AAC'], ['A_AAC/MPEG4/LC', 'AAC'], ['mp4a.40', 'AAC'], ['A_OPUS', 'Opus'], ['Opus', 'Opus'], ['A_VORBIS', 'Vorbis'],
      ['A_PCM/INT/LIT', 'PCM'], ['V_MPEG4/ISO/AVC', 'H.264'], ['avc1', 'H.264'], ['V_MPEGH/ISO/HEVC', 'HEVC'], ['hev1', 'HEVC'],
      ['hvc1', 'HEVC'], ['V_AV1', 'AV1'], ['V_VP8', 'VP8'], ['V_VP9', 'VP9'], ['V_MPEG4/ISO/ASP', 'MPEG-4'], ['V_MPEG2', 'MPEG-2'],
      ['V_THEORA', 'Theora'], ['A_MS/ACM', 'A_MS/ACM'], ['V_PRORES', 'V_PRORES'],
    ];
    assert.deepEqual(cases.map(([id]) => f.codecName(id)), cases.map(c => c[1]));
  });
  it('labels tracks by name, language or place, and marks a forced one', () => {
    const cases = [
      [{ name: 'Director', language: 'eng' }, 1, 'Director'],
      [{ language: 'eng' }, 1, 'English'], [{ language: 'en' }, 1, 'English'], [{ language: 'fre' }, 2, 'French'],
      [{ language: 'pt-BR' }, 1, 'Brazilian Portuguese'], [{ language: 'und' }, 2, 'Subtitles 2'], [{ language: 'qqq' }, 1, 'Subtitles 1'],
      [{ language: '' }, 3, 'Subtitles 3'], [{ language: 'ger', isForced: true }, 1, 'German (forced)'],
    ];
    for (const [more, n, label] of cases) assert.equal(f.trackLabel(t('subtitles', 'S_TEXT/UTF8', more), n), label);
  });
  it('tells a file with picture subtitles only', () => {
    const cases = [
      [[t('video', 'V_VP9'), t('subtitles', 'S_HDMV/PGS')], 'PGS'],
      [[t('subtitles', 'S_VOBSUB'), t('subtitles', 'S_HDMV/PGS')], 'PGS'],
      [[t('subtitles', 'S_VOBSUB')], 'VobSub'], [[t('subtitles', 'S_DVBSUB')], 'DVB'],
      [[t('subtitles', 'S_HDMV/PGS'), t('subtitles', 'S_TEXT/UTF8')], ''],
      [[t('video', 'V_VP9')], ''],
    ];
    for (const [tracks, kind] of cases) assert.equal(f.pictureSubtitlesOnly(facts(tracks)), kind);
    assert.deepEqual(f.textSubtitleTracks(facts([t('subtitles', 'S_HDMV/PGS'), t('subtitles', 'tx3g'), t('audio', 'A_AAC')])).map(x => x.codec), ['tx3g']);
  });
  it('takes the default track of a kind, else the first', () => {
    const a = t('audio', 'A_AC3'), b = t('audio', 'A_AAC', { isDefault: true });
    assert.equal(f.mainTrack(facts([t('video', 'V_VP9'), a, b]), 'audio'), b);
    assert.equal(f.mainTrack(facts([a, { ...b, isDefault: false }]), 'audio'), a);
    assert.equal(f.mainTrack(facts([a]), 'video'), null);
    assert.equal(f.mainTrack(null, 'audio'), null);
  });
});

describe('MP4 written by hand', () => {
  it('places samples by chunk runs, 64-bit offsets and one size for all, times them by stts', async () => {
    const texts = ['one', 'two', '', 'four', 'five'];
    const file = tx3gFile({ texts, durations: [1000, 500, 2000, 250, 750], chunks: [1, 2, 2], lang: 'deu', name: 'Kommentar' });
    const facts = await factsOf(file);
    assert.deepEqual(facts.tracks.map(row), [[7, 'subtitles', 'tx3g', 'deu', 'Kommentar', false, false]]);
    // The empty sample is a stretch without a cue.
    assert.deepEqual(await cuesOf(file), { 7: [cue(0, 1, 'one'), cue(1, 1.5, 'two'), cue(3.5, 3.75, 'four'), cue(3.75, 4.5, 'five')] });
  });
});

describe('MP4 text samples', () => {
  const box = (type, body) => { const b = Buffer.alloc(8); b.writeUInt32BE(8 + body.length); b.write(type, 4, 'latin1'); return Buffer.concat([b, body]); };
  const cases = [
    ['tx3g with a style box after the text', 'tx3g', Buffer.concat([Buffer.from([0, 5]), Buffer.from('Hello'), box('styl', Buffer.alloc(4))]), 'Hello'],
    ['an empty tx3g sample', 'tx3g', Buffer.from([0, 0]), ''],
    ['wvtt, two cues', 'wvtt', Buffer.concat([box('vttc', box('payl', Buffer.from('<v Bob>One</v>'))), box('vttc', Buffer.concat([box('sttg', Buffer.from('line:0')), box('payl', Buffer.from('Two &amp; three'))]))]), 'One\nTwo & three'],
    ['wvtt, a stretch without a cue', 'wvtt', box('vtte', Buffer.alloc(0)), ''],
  ];
  for (const [name, codec, bytes, text] of cases) it(name, () => assert.equal(f.mp4CueText(codec, new Uint8Array(bytes)), text));
});
