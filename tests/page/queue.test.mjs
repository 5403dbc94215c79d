// The pure helpers of queues and folders, run under node from the page's own block: the order
// of paths within a drop, samples, recordings as videos, and an AVI's picture codec.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageFunctions } from './fixtures.mjs';

const f = pageFunctions();

describe('the order of a drop', () => {
  const cases = [
    ['a folder\'s own files before its folders, at every level',
      ['Show/Extras/Behind the Scenes.mkv', 'Show/Sample/show.sample.mkv', 'Show/E10.mkv', 'Show/E2.mkv', 'Top.mkv', 'Show/E1/inside.mkv'],
      ['Top.mkv', 'Show/E2.mkv', 'Show/E10.mkv', 'Show/E1/inside.mkv', 'Show/Extras/Behind the Scenes.mkv', 'Show/Sample/show.sample.mkv']],
    ['folders in natural order, each whole before the next',
      ['S10/a.mkv', 'S2/b.mkv', 'S2/a.mkv', 's1/z.mkv'], ['s1/z.mkv', 'S2/a.mkv', 'S2/b.mkv', 'S10/a.mkv']],
  ];
  for (const [name, input, sorted] of cases) {
    it(name, () => {
      assert.deepEqual([...input].sort(f.pathCompare), sorted);
      assert.deepEqual([...input].reverse().sort(f.pathCompare), sorted);
    });
  }

  it('a sample is "sample" as a word of the file\'s name', () => {
    const names = { 'Film.sample.mkv': true, 'Sample.mkv': true, 'sample-film.mp4': true, 'x_sample.mkv': true, 'Sample/Film.mkv': false,
      'Samples.mkv': false, 'Resample test.mkv': false, 'Film.mkv': false };
    assert.deepEqual(Object.keys(names).map(f.isSampleName), Object.values(names));
  });

  it('recordings are videos whatever type the engine gives them', () => {
    const cases = [['Rec.ts', 'text/vnd.trolltech.linguist'], ['Rec.M2TS', 'video/mp2t'], ['Rec.m2ts', ''], ['Cam.MTS', 'model/vnd.mts']];
    assert.deepEqual(cases.map(([name, type]) => f.isVideoFile(name, type)), [true, true, true, true]);
    assert.equal(f.isVideoFile('notes.tsx', 'text/plain'), false);
  });
});

describe('an AVI\'s tracks', () => {
  const dir = mkdtempSync(join(tmpdir(), 'quenlark-avi-'));
  const avi = (name, args) => {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=0.5:size=64x36:rate=10',
      '-f', 'lavfi', '-i', 'sine=duration=0.5', ...args, join(dir, name)]);
    return readFileSync(join(dir, name));
  };
  const facts = bytes => f.readContainer(async (at, n) => new Uint8Array(bytes.subarray(at, at + n)), bytes.length);
  const cases = [
    ['XviD with MP3', ['-c:v', 'mpeg4', '-vtag', 'XVID', '-c:a', 'libmp3lame'], 'XVID', 'MPEG-4 Part 2'],
    ['DivX 5', ['-c:v', 'mpeg4', '-vtag', 'DX50', '-an'], 'DX50', 'MPEG-4 Part 2'],
    ['H.264', ['-c:v', 'libx264', '-preset', 'ultrafast', '-an'], 'H264', 'H.264'],
  ];
  for (const [name, args, codec, common] of cases) {
    it(name, async () => {
      const got = await facts(avi(name.replace(/\W/g, '') + '.avi', args));
      assert.equal(got.format, 'avi');
      const picture = f.mainTrack(got, 'video');
      assert.deepEqual([picture.codec, f.codecName(picture.codec)], [codec, common]);
      assert.equal(got.tracks.some(t => t.type === 'audio'), args.includes('-an') ? false : true);
    });
  }
  it('a RIFF file that is not an AVI, or a cut one, gives nothing', async () => {
    const wav = Buffer.concat([Buffer.from('RIFF\x24\0\0\0WAVEfmt ', 'latin1'), Buffer.alloc(20)]);
    assert.equal(await facts(wav), null);
    assert.equal(await facts(Buffer.from('RIFF\0\0\0\0AVI ', 'latin1')), null);
  });
  after(() => rmSync(dir, { recursive: true, force: true }));
});
