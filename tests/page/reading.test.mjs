// The page's pure functions (file kinds, subtitle decoding and reading, natural order, pairing,
// the status texts' numbers), run under node straight from the page's own delimited block.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ENCODINGS, pageFunctions } from './fixtures.mjs';

const f = pageFunctions();

describe('file kinds', () => {
  const cases = [
    // name, type, subtitle, video
    ['Film.srt', '', true, false],
    ['FILM.SRT', 'application/x-subrip', true, false],
    ['a.VtT', 'text/vtt', true, false],
    ['Film.ass', '', true, false],
    ['Film.SSA', 'text/x-ssa', true, false],
    ['odd.srt', 'video/x-odd', true, false],
    ['Ep 1.mkv', '', false, true],
    ['Ep 1.MKV', 'application/octet-stream', false, true],
    ['clip.webm', 'video/webm', false, true],
    ['clip.bin', 'video/mp4', false, true],
    ...['.mp4', '.m4v', '.webm', '.mkv', '.mov', '.ogv', '.ogg', '.avi', '.3gp'].map(x => ['x' + x, '', false, true]),
    ['notes.txt', '', false, false],
    ['still.png', 'image/png', false, false],
    ['song.mp4', 'audio/mp4', false, false],
    ['clip.mp4.part', '', false, false],
    ['mp4', '', false, false],
  ];
  for (const [name, type, sub, video] of cases) {
    it(`${name} (${type || 'no type'}): ${sub ? 'subtitles' : video ? 'a video' : 'neither'}`, () => {
      assert.deepEqual([f.isSubtitleFile(name), f.isVideoFile(name, type)], [sub, video]);
    });
  }
});

describe('subtitle decoding', () => {
  const text = '1\n00:00:01,000 --> 00:00:02,000\nCafé crème, déjà vu — 5 € œuvre\n';
  for (const [name, encode] of Object.entries(ENCODINGS)) {
    it(`${name} reads back the same text, without a mark`, () => {
      const shown = name === 'windows-1252' ? text.replace(' —', '') : text;
      assert.equal(f.decodeText(new Uint8Array(encode(shown))), shown);
    });
  }
  it('takes bytes that are no UTF-8 as windows-1252, even when most of them are', () => {
    const bytes = Buffer.concat([Buffer.from('naïve ', 'utf8'), Buffer.from([0xe9, 0x80])]);
    assert.equal(f.decodeText(new Uint8Array(bytes)), 'naÃ¯ve é€');
  });
  it('reads an empty file as empty text', () => assert.equal(f.decodeText(new Uint8Array()), ''));
});

describe('SRT reader', () => {
  const cue = (start, end, text) => ({ start, end, text });
  const cases = [
    ['one block', '1\n00:00:01,000 --> 00:00:02,500\nHello\n', [cue(1, 2.5, 'Hello')]],
    ['CRLF and two text lines', '1\r\n00:00:01,000 --> 00:00:02,000\r\nLine one\r\nLine two\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nNext\r\n',
      [cue(1, 2, 'Line one\nLine two'), cue(3, 4, 'Next')]],
    ['CR alone', '1\r00:00:01,000 --> 00:00:02,000\rOld Mac\r\r2\r00:00:03,000 --> 00:00:04,000\rSecond\r',
      [cue(1, 2, 'Old Mac'), cue(3, 4, 'Second')]],
    ['no number line, a dot before the milliseconds, no spaces round the arrow', '00:00:05.250-->00:00:06.000\nDot\n', [cue(5.25, 6, 'Dot')]],
    ['hours of several digits and text after the end time', '7\n123:04:05,006  -->   124:00:00,000 X1:40 X2:600\nLong\n',
      [cue(123 * 3600 + 4 * 60 + 5.006, 124 * 3600, 'Long')]],
    ['several blank lines and trailing space between blocks', '1\n00:00:01,000 --> 00:00:02,000\nA\n\n \n\n2\n00:00:03,000 --> 00:00:04,000\nB',
      [cue(1, 2, 'A'), cue(3, 4, 'B')]],
    ['kept and removed tags, overrides', '1\n00:00:01,000 --> 00:00:02,000\n{\\an8}<i>It</i> <B>is</B> <font color="#ff0000">red</font> <u>now</u>{\\b1}<br/>!\n',
      [cue(1, 2, '<i>It</i> <b>is</b> red <u>now</u>!')]],
    ['a block whose end is before its start, between good ones',
      '1\n00:00:01,000 --> 00:00:02,000\nGood\n\n2\n00:00:05,000 --> 00:00:04,000\nBackwards\n\n3\n00:00:06,000 --> 00:00:06,000\nZero length\n',
      [cue(1, 2, 'Good'), cue(6, 6, 'Zero length')]],
    ['broken timing lines are skipped, the rest load',
      '1\n00:00:01,000 -> 00:00:02,000\nOne arrow\n\n2\n00:01:02,000 --> 00:01:03,000\nKept\n\n3\n0:61:00,000 --> 0:62:00,000\nMinutes past 59\n\n'
      + '4\n00:00:07,00 --> 00:00:08,000\nTwo-digit milliseconds\n\njust text\n\n5\n\n00:00:09,000 --> 00:00:10,000\nNumber alone above\n',
      [cue(62, 63, 'Kept'), cue(7, 8, 'Two-digit milliseconds\njust text'), cue(9, 10, 'Number alone above')]],
    ['timings as real files write them: short milliseconds, no hours, a colon before the milliseconds',
      '1\n00:00:01,5 --> 00:00:01,50\nOne digit, two digits\n\n2\n01:02,000 --> 01:03,250\nNo hours\n\n'
      + '3\n00:00:04:000 --> 00:00:05:005\nColons\n\n4\n00:00:06,05 --> 00:00:07.1\nZero first\n',
      [cue(1.5, 1.5, 'One digit, two digits'), cue(62, 63.25, 'No hours'), cue(4, 5.005, 'Colons'), cue(6.05, 7.1, 'Zero first')]],
    ['text after a stray blank line stays in its cue until the next block',
      '1\n00:00:01,000 --> 00:00:02,000\nFirst line\n\nafter a blank line\n\n\n<i>and another</i>\n\n2\n00:00:03,000 --> 00:00:04,000\nNext\n',
      [cue(1, 2, 'First line\nafter a blank line\n<i>and another</i>'), cue(3, 4, 'Next')]],
    ['a stray line after a skipped block belongs to no cue',
      '1\n00:00:02,000 --> 00:00:01,000\nBackwards\n\nstray\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n', [cue(3, 4, 'Kept')]],
    ['a cue without text', '1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nAfter\n', [cue(1, 2, ''), cue(3, 4, 'After')]],
    ['nothing usable', 'WEBVTT\n\nnot a subtitle at all\n', []],
    ['empty', '', []],
  ];
  for (const [name, text, cues] of cases) {
    it(name, () => assert.deepEqual(f.readSrt(text), cues));
  }
});

describe('WebVTT document of a subtitle file', () => {
  const cases = [
    ['SRT, with markup characters written out', 'x.srt', '1\n00:00:01,000 --> 01:02:03,045\n<i>Tom</i> & Jerry: 1 < 2 --> 3\n',
      'WEBVTT\n\n00:00:01.000 --> 01:02:03.045\n<i>Tom</i> &amp; Jerry: 1 &lt; 2 --&gt; 3\n'],
    ['a .vtt that is not WebVTT, read as SRT', 'x.vtt', '1\n00:00:01,500 --> 00:00:02,000\nHi\n', 'WEBVTT\n\n00:00:01.500 --> 00:00:02.000\nHi\n'],
    ['a WebVTT file, as it is', 'x.VTT', 'WEBVTT\n\n00:01.000 --> 00:02.000 line:0\n<c.red>Hi</c>\n', 'WEBVTT\n\n00:01.000 --> 00:02.000 line:0\n<c.red>Hi</c>\n'],
    ['WebVTT text in an .srt file, read as SRT', 'x.srt', 'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n', 'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHi\n'],
    ['a WebVTT file without a cue', 'x.vtt', 'WEBVTT\n\nNOTE nothing here\n', null],
    ['an SRT file without a valid cue', 'x.srt', '1\n00:00:02,000 --> 00:00:01,000\nBackwards\n', null],
  ];
  for (const [name, file, text, doc] of cases) {
    it(name, () => assert.equal(f.subtitleDocument(file, text), doc));
  }
});

describe('natural order', () => {
  const cases = [
    ['numbers by value', ['Ep 10.mp4', 'Ep 2.mp4', 'Ep 1.mp4'], ['Ep 1.mp4', 'Ep 2.mp4', 'Ep 10.mp4']],
    ['letter case ignored', ['b.mp4', 'A.mp4', 'C.mp4', 'a2.mp4'], ['A.mp4', 'a2.mp4', 'b.mp4', 'C.mp4']],
    ['several runs of digits', ['s2e10', 's10e1', 's2e9', 's1e99'], ['s1e99', 's2e9', 's2e10', 's10e1']],
    ['leading zeros', ['ep 010', 'ep 9', 'ep 02', 'ep 2'], ['ep 02', 'ep 2', 'ep 9', 'ep 010']],
    ['numbers too long for a double', ['x 123456789012345678901', 'x 123456789012345678900', 'x 99'],
      ['x 99', 'x 123456789012345678900', 'x 123456789012345678901']],
    ['a prefix first', ['Film 2', 'Film', 'Film 1 extra', 'Film 1'], ['Film', 'Film 1', 'Film 1 extra', 'Film 2']],
  ];
  for (const [name, input, sorted] of cases) {
    it(name, () => {
      assert.deepEqual([...input].sort(f.naturalCompare), sorted);
      assert.deepEqual([...input].reverse().sort(f.naturalCompare), sorted);
    });
  }
});

describe('pairing subtitles with videos', () => {
  const cases = [
    ['the same base name, any case', ['Ep 1.mp4', 'Ep 2.mkv'], ['ep 2.SRT', 'EP 1.srt'], [[1], [0]]],
    ['a language part dropped', ['Film.mkv'], ['Film.en.srt', 'Other.srt'], [[0]]],
    ['three letters of language', ['Film.mkv', 'Show.mp4'], ['Show.eng.vtt', 'Film.fre.srt'], [[1], [0]]],
    ['an exact name before a language part', ['Film.mkv', 'x.mp4'], ['Film.fr.srt', 'Film.srt'], [[1, 0], []]],
    ['of two languages, both, in natural order', ['Film.mkv', 'x.mp4'], ['Film.fr.srt', 'Film.de.srt'], [[1, 0], []]],
    ['any part after a dot: a language name, a region, a number', ['Film.mkv', 'Ep.mp4'], ['Film.English.srt', 'Ep.01.srt', 'Film.pt-BR.srt'], [[0, 2], [1]]],
    ['up to a dot only', ['Film.mkv', 'Film 2.mkv'], ['Film 2.srt', 'Filmx.srt', 'Film2.srt', 'Film.en.forced.srt'], [[3], [0]]],
    ['one and one, whatever the names', ['holiday.mp4'], ['subs-final.srt'], [[0]]],
    ['one video, two unrelated subtitles', ['holiday.mp4'], ['a.srt', 'b.srt'], [[]]],
    ['a video without subtitles among others', ['A.mp4', 'B.mp4', 'C.mp4'], ['C.srt', 'A.srt'], [[1], [], [0]]],
    ['no subtitles', ['A.mp4', 'B.mp4'], [], [[], []]],
    ['a name that fits two videos goes with the longer', ['Ep 1.mkv', 'Ep 1.5.mkv'], ['Ep 1.5.srt', 'Ep 1.en.srt', 'Ep 1.5.de.srt'], [[1], [0, 2]]],
  ];
  for (const [name, videos, subs, want] of cases) {
    it(name, () => assert.deepEqual(f.pairSubtitles(videos, subs), want));
  }
  // The browser's languages, best first, as navigator.languages gives them.
  const ranked = [
    ['the preferred language before natural order, by any of its names', ['en-GB', 'fr'], ['Film.mkv', 'x.mp4'],
      ['Film.de.srt', 'Film.fre.srt', 'Film.English.srt', 'Film.srt'], [[3, 2, 1, 0], []]],
    ['Brazilian Portuguese for a browser in Portuguese; a forced track after the full one', ['pt'], ['film.mkv', 'x.mp4'],
      ['film.en.srt', 'film.pt-BR.forced.srt', 'film.pt-BR.srt'], [[2, 1, 0], []]],
    ['a file in the video\'s own folder first, then one of a folder without that video; none of another\'s', ['en'], ['S1/Ep 1.mkv', 'S2/Ep 1.mkv'],
      ['S2/Ep 1.en.srt', 'S1/Ep 1.fr.srt', 'Subs/Ep 1.srt', 'S1/Ep 1.en.srt'], [[3, 1, 2], [0, 2]]],
  ];
  for (const [name, languages, videos, subs, want] of ranked) {
    it(name, () => assert.deepEqual(f.pairSubtitles(videos, subs, languages), want));
  }
});

describe('ASS and SSA reader', () => {
  const cue = (start, end, text, top = false) => ({ start, end, text, top });
  const events = (format, ...lines) => `[Script Info]\nTitle: x\n\n[Events]\n${format ? 'Format: ' + format + '\n' : ''}${lines.join('\n')}\n`;
  const ASS = 'Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text';
  const cases = [
    ['dialogue by the Format line, commas in the text kept', events(ASS, 'Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Well, hello, you'),
      [cue(1, 2.5, 'Well, hello, you')]],
    ['fields in another order, SSA\'s Marked', events('Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
      'Dialogue: Marked=0,0:01:02.05,1:00:00.00,*Default,,0000,0000,0000,,Old'), [cue(62.05, 3600, 'Old')]],
    ['Text before the times', events('Text, Start, End', 'Dialogue: Odd one,0:00:01.00,0:00:02.00'), [cue(1, 2, 'Odd one')]],
    ['no Format line: the usual fields', events('', 'Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Plain'), [cue(3, 4, 'Plain')]],
    ['Comment lines and other sections pass', '[V4+ Styles]\nFormat: Name, Start\nDialogue: 0,0:00:09.00,0:00:10.00,x\n'
      + events(ASS, 'Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,hidden', 'Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,shown'), [cue(3, 4, 'shown')]],
    ['overrides removed but italics, line breaks and no-break spaces', events(ASS, 'Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}One{\\i0}\\Ntwo\\nthree\\hfour'),
      [cue(1, 2, '<i>One</i>\ntwo\nthree\u00a0four')]],
    ['drawing text dropped up to \\p0', events(ASS, 'Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Box {\\p1}m 0 0 l 100 0 100 100{\\p0}done',
      'Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\p2}m 0 0 l 1 1'), [cue(1, 2, 'Box done')]],
    ['at the top by \\an7 to \\an9 and the legacy \\a5 to \\a7; not by others', events(ASS,
      ...['{\\an7}', '{\\an8}', '{\\b1\\an9}', '{\\a5}', '{\\a6}', '{\\a7}', '{\\an2}', '{\\an5}', '{\\a9}', '{\\a1}', '{\\pos(1,2)}', '']
        .map((o, i) => `Dialogue: 0,0:00:0${i % 10}.00,0:00:1${i % 10}.00,Default,,0,0,0,,${o}t`)),
      [true, true, true, true, true, true, false, false, false, false, false, false].map((top, i) => cue(i % 10, 10 + i % 10, i === 2 ? '<b>t</b>' : 't', top))],
    ['broken times and a backwards line are left out', events(ASS, 'Dialogue: 0,0:00:01,0:00:02.00,Default,,0,0,0,,a',
      'Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,b', 'Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,c'), [cue(5, 6, 'c')]],
    ['CRLF, and nothing in a file without events', 'x\r\n[Events]\r\nFormat: ' + ASS + '\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,crlf\r\n',
      [cue(1, 2, 'crlf')]],
    ['empty', '', []],
  ];
  // Placement has its own table; here only whether a cue sits on the top line.
  const atTop = cues => cues.map(({ start, end, text, settings }) => ({ start, end, text, top: settings?.line === 0 && settings.snapToLines !== false }));
  for (const [name, text, cues] of cases) it(name, () => assert.deepEqual(atTop(f.readAss(text)), cues));
});

describe('cues of a subtitle file by its name', () => {
  const cue = (start, end, text, top = false) => ({ start, end, text, top });
  const cases = [
    ['SRT', 'a.srt', '1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i> & bye\n', [cue(1, 2, '<i>Hi</i> & bye')]],
    ['ASS by its extension, any case', 'a.ASS', '[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8}Hi\n', [cue(1, 2, 'Hi', true)]],
    ['SSA', 'a.ssa', '[Events]\nDialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi\n', [cue(1, 2, 'Hi')]],
    ['WebVTT: tags, references, settings, a cue id, a NOTE', 'a.vtt',
      'WEBVTT - title\n\nNOTE a note\n\nid-1\n00:01.000 --> 00:02.500 align:start line:0\n<v Bob>Hi</v> &amp; <c.loud>bye</c> &lt;3\n\n'
      + '01:00:00.000 --> 01:00:01.000 line:80%\nLow <b>bold</b> <00:00:01.500>later\n\n00:03.000 --> 00:04.000 line:-1\nLast line\n',
      [cue(1, 2.5, 'Hi & bye <3', true), cue(3600, 3601, 'Low <b>bold</b> later'), cue(3, 4, 'Last line')]],
    ['a .vtt that is SRT inside', 'a.vtt', '1\n00:00:01,000 --> 00:00:02,000\nHi\n', [cue(1, 2, 'Hi')]],
    ['nothing', 'a.srt', 'not subtitles', []],
  ];
  const atTop = cues => cues.map(({ start, end, text, settings }) => ({ start, end, text, top: settings?.line === 0 }));
  for (const [name, file, text, cues] of cases) it(name, () => assert.deepEqual(atTop(f.subtitleCues(file, text)), cues));
});

describe('numbers in the status texts and the snapshot name', () => {
  it('the clock format cuts seconds, lets minutes pass 60 and has no end for a live stream', () => {
    assert.deepEqual([0, 59.9, 60, 83.5, 3725, 6000, Infinity].map(f.clockTime),
      ['00:00', '00:59', '01:00', '01:23', '62:05', '100:00', '--:--']);
  });
  it('the snapshot time is hours, minutes and seconds', () => {
    assert.deepEqual([0, 61.9, 3725.2, 360000].map(f.fileTime), ['00-00-00', '00-01-01', '01-02-05', '100-00-00']);
  });
  it('the subtitle delay has a sign and one decimal, none for zero', () => {
    assert.deepEqual([-1, 2, 0, -15, 100].map(f.delayText),
      ['Subtitle delay -0.1 s', 'Subtitle delay +0.2 s', 'Subtitle delay 0.0 s', 'Subtitle delay -1.5 s', 'Subtitle delay +10.0 s']);
  });
});
