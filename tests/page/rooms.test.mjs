// The pure helpers the page's rooms use (WebVTT cues, names shortened in their middle, the
// time to hundredths), run under node from the page's own block.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { pageFunctions } from './fixtures.mjs';

const f = pageFunctions();

describe('WebVTT cues', () => {
  const cases = [
    ['hours optional, settings read for the top, notes and styles passed over',
      'WEBVTT Kind: subtitles\n\nSTYLE\n::cue { color: red }\n\nNOTE a --> b in a note\n\n1\n00:01.200 --> 00:02.000 line:0 align:start\nTop\n\n'
      + '01:00:00.000 --> 01:00:01.500\nLater\n',
      [[1.2, 2, 'Top', true], [3600, 3601.5, 'Later', false]]],
    ['markup: italic, bold and underline kept, others dropped, entities read',
      'WEBVTT\n\n00:00.000 --> 00:01.000\n<v Roger><i>Hi</i> &amp; <c.loud>bye</c> &lt;3 &gt;</v>\n\n00:01.000 --> 00:02.000\n<B>x</B>&nbsp;<u>y</u>',
      [[0, 1, '<i>Hi</i> & bye <3 >', false], [1, 2, '<b>x</b>\u00a0<u>y</u>', false]]],
    ['CRLF lines, a cue of two lines, a backwards cue skipped, a short stamp refused',
      'WEBVTT\r\n\r\n00:00:00.500 --> 00:00:01.000\r\nOne\r\nTwo\r\n\r\n00:00:03.000 --> 00:00:02.000\r\nBack\r\n\r\n00:00:04.00 --> 00:00:05.000\r\nShort\r\n',
      [[0.5, 1, 'One\nTwo', false]]],
    ['line:0% counts as the top, line:10% does not', 'WEBVTT\n\n00:00.000 --> 00:01.000 line:0%\nA\n\n00:01.000 --> 00:02.000 line:10%\nB\n',
      [[0, 1, 'A', true], [1, 2, 'B', false]]],
    ['no header: nothing', '00:00.000 --> 00:01.000\nA\n', []],
  ];
  for (const [name, text, cues] of cases) {
    it(name, () => {
      assert.deepEqual(f.readVtt(text).map(c => [c.start, c.end, c.text, c.settings.line === 0]), cues);
    });
  }

  it('a file is read by its name and first word: .vtt with its header as WebVTT, anything else as SRT', () => {
    const srt = '1\n00:00:01,000 --> 00:00:02,000\n<i>A</i> & b\n';
    assert.deepEqual(f.subtitleCues('a.VTT', 'WEBVTT\n\n00:01.000 --> 00:02.000\nA &amp; b\n'), [{ start: 1, end: 2, text: 'A & b', markup: 'A &amp; b', settings: {} }]);
    assert.deepEqual(f.subtitleCues('a.vtt', srt), [{ start: 1, end: 2, text: '<i>A</i> & b' }]);
    assert.deepEqual(f.subtitleCues('a.srt', srt), f.subtitleCues('a.vtt', srt));
  });
});

describe('names shortened in their middle', () => {
  const cases = [
    ['Episode 1.mkv', 20, 'Episode 1.mkv'],
    ['Episode 1.mkv', 13, 'Episode 1.mkv'],
    ['A long name of a film.mkv', 12, 'A lo…ilm.mkv'],
    ['abcdefghij.webm', 10, 'ab…ij.webm'],
    ['no extension at all here', 9, 'no e…here'],
    ['dots.in.the.middle.mp4', 11, 'dot…dle.mp4'],
  ];
  for (const [name, keep, want] of cases) {
    it(`${name} in ${keep}: ${want}`, () => {
      const got = f.shortenInMiddle(name, keep);
      assert.equal(got, want);
      assert.ok(got.length <= keep);
    });
  }
  it('keeps the extension even where almost nothing else fits', () => {
    assert.equal(f.shortenInMiddle('a very long name.mkv', 3), 'a…e.mkv');
  });
});

describe('the time to hundredths', () => {
  const cases = [
    [5.04, '00:05.04'], [5.045, '00:05.04'], [0, '00:00.00'], [59.999, '00:59.99'], [61.5, '01:01.50'],
    [3725.25, '62:05.25'], [0.1 + 0.2, '00:00.30'], [NaN, '--:--'], [Infinity, '--:--'],
  ];
  for (const [t, want] of cases) {
    it(`${t} s: ${want}`, () => assert.equal(f.clockHundredths(t), want));
  }
});
