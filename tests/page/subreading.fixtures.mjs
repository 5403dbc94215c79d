// Subtitle files and films for the subtitle readers' tests, in node and in both engines: the
// placements of WebVTT and ASS, Matroska with compressed text tracks (mkvmerge, Debian's
// mkvtoolnix, as older releases were muxed), and a film long enough that a seek lands in a part
// not yet read.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeFilm } from './harness.mjs';
import { el, matroska } from './matroska.mjs';

// Settings, regions, voices, classes, ruby and languages, as the browser's own reader keeps them.
export const PLACED_VTT = `WEBVTT - placed

REGION
id:talk width:40% lines:3 regionanchor:0%,100% viewportanchor:10%,90% scroll:up

STYLE
::cue(.loud) { color: yellow }

intro
00:00.200 --> 00:01.800 line:0 position:10%,line-left align:left size:35%
<v Anna>Top left</v>

00:00.200 --> 00:01.800 region:talk
<c.loud>In a region</c> <lang fr>oui</lang>

00:00.200 --> 00:01.800 line:-2,end position:90%,line-right align:right
<ruby>漢<rt>kan</rt></ruby> &amp; right

00:00.200 --> 00:01.800 vertical:rl line:20% size:50% align:start
Down the side
`;

const STYLES = `[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,64,64,40,1
Style: Sign,Arial,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,2,0,7,128,0,40,1
Style: Aside,Arial,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,-1,0,0,100,100,0,0,1,2,0,5,0,0,0,1
`;
// On a frame of 1280 by 720: by \pos, by a style at the top left, by \an, in the middle, plain.
export const PLACED_ASS = `[Script Info]
ScriptType: v4.00+
PlayResX: 1280
PlayResY: 720

${STYLES}
[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.20,0:00:01.80,Default,,0,0,0,,{\\an7\\pos(320,180)}Placed {\\i1}here{\\i0}
Dialogue: 0,0:00:00.20,0:00:01.80,Sign,,0,0,0,,Sign {\\b0}thin
Dialogue: 0,0:00:00.20,0:00:01.80,Default,,0,256,0,,{\\an9}{\\b1}Top right{\\b0}
Dialogue: 0,0:00:00.20,0:00:01.80,Aside,,0,0,0,,Aside
Dialogue: 0,0:00:00.20,0:00:01.80,Default,,0,0,0,,Plain
`;
// Each as VTTCue takes it: the text, then where it is placed.
const across = (position, positionAlign, size, align) => ({ position, positionAlign, size, align });
export const PLACED_ASS_CUES = [
  ['Placed <i>here</i>', { snapToLines: false, line: 25, lineAlign: 'start', position: 25, positionAlign: 'line-left', align: 'left' }],
  ['<b>Sign </b>thin', { line: 0, ...across(10, 'line-left', 90, 'left') }],
  ['<b>Top right</b>', { line: 0, ...across(80, 'line-right', 75, 'right') }],
  ['<i>Aside</i>', { snapToLines: false, line: 50, lineAlign: 'center', ...across(50, 'center', 100, 'center') }],
  ['Plain', across(50, 'center', 90, 'center')],
];

// The same styles, for a track inside a film.
export const ASS_IN_FILM = `[Script Info]
ScriptType: v4.00+
PlayResX: 1280
PlayResY: 720

${STYLES}
[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.50,0:00:01.20,Sign,,0,0,0,,Packed {\\i1}tight{\\i0}
Dialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,,Zipped, then unzipped
`;
export const SRT_IN_FILM = '1\n00:00:00,500 --> 00:00:01,200\nZipped <i>text</i>\n\n2\n00:00:01,500 --> 00:00:02,000\nSecond, unpacked\n';

function made(target, make) {
  if (existsSync(target)) return target;
  const tmp = target + '.part' + process.pid + '.mkv';
  make(tmp);
  renameSync(tmp, target);
  return target;
}
const mkvmerge = (out, ...args) => execFileSync('mkvmerge', ['-q', '-o', out, ...args]);

// A short film with SRT and ASS tracks as an older mkvmerge wrote them: every block zlib-compressed.
export function zlibFilm(dir) {
  mkdirSync(dir, { recursive: true });
  const picture = makeFilm(dir, 'zlib-picture.mkv', {});
  return made(join(dir, 'zlib.mkv'), out => {
    writeFileSync(join(dir, 'zlib.srt'), SRT_IN_FILM);
    writeFileSync(join(dir, 'zlib.ass'), ASS_IN_FILM);
    mkvmerge(out, picture, '--language', '0:en', '--compression', '0:zlib', join(dir, 'zlib.srt'),
      '--language', '0:de', '--compression', '0:zlib', join(dir, 'zlib.ass'));
  });
}

// Header stripping, which mkvmerge offers only for sound and pictures: written by hand, each
// block's "Line " taken off and kept in the track's ContentCompSettings.
export function headerStrippedFilm() {
  const encodings = el(0x6d80, el(0x6240, el(0x5031, 0), el(0x5032, 1), el(0x5033, 0),
    el(0x5034, el(0x4254, 3), el(0x4255, Buffer.from('Line ')))));
  const track = el(0xae, el(0xd7, 1), el(0x83, 17), el(0x86, 'S_TEXT/UTF8'), el(0x22b59c, 'eng'), encodings);
  const group = (offset, text, duration) => el(0xa0, el(0xa1, Buffer.concat([Buffer.from([0x81, offset >> 8, offset & 0xff, 0]), Buffer.from(text)])), el(0x9b, duration));
  return matroska({ tracksBody: track, clusters: [{ time: 0, blocks: [group(100, 'one', 400), group(1000, 'two <i>it</i>', 500)] }] });
}

// A film of 30 s with a line every two seconds ("Line 0" at 0.1 s to 1.9 s, "Line 2"...), muxed
// by mkvmerge with its Cues index and a Cluster every two seconds: some 8 MB, the lines spread
// through it with the picture.
export const LONG_FILM_SECONDS = 30;
export const lineAt = s => `Line ${s}`;
export function longFilm(dir) {
  mkdirSync(dir, { recursive: true });
  return made(join(dir, 'long-with-cues.mkv'), out => {
    const picture = join(dir, 'long-picture.mp4');
    if (!existsSync(picture)) {
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
        `testsrc2=duration=${LONG_FILM_SECONDS}:size=320x180:rate=25,noise=alls=30:allf=t`,
        '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '29', '-pix_fmt', 'yuv420p', '-g', '50', picture]);
    }
    const two = n => String(n).padStart(2, '0');
    const srt = Array.from({ length: LONG_FILM_SECONDS / 2 }, (_, i) =>
      `${i + 1}\n00:00:${two(2 * i)},100 --> 00:00:${two(2 * i + 1)},900\n${lineAt(2 * i)}\n`).join('\n');
    writeFileSync(join(dir, 'long.srt'), srt);
    mkvmerge(out, picture, '--language', '0:eng', join(dir, 'long.srt'));
  });
}
