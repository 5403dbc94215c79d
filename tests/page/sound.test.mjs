// The page's sound helpers under node: the track chosen first and its label (from the page's
// pure block), the down-mix and the time-stretch (the decoder's own module).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { pageFunctions } from './fixtures.mjs';
import { mixToStereo, stretcher } from '../../page/src/sound/mix.js';

const f = pageFunctions();
const track = (o = {}) => ({ codecName: 'AC-3', channels: 6, language: 'eng', name: '', isDefault: false, playable: true, ...o });

describe('the sound track played first', () => {
  const cases = [
    // what, tracks, the reader's languages, expected {index, instead}
    ['the one flagged default', [track(), track({ isDefault: true, language: 'fre' })], ['en'], { index: 1, instead: null }],
    ['else the first in a language of the reader', [track({ language: 'ger' }), track({ language: 'fre' })], ['fr-FR', 'en'], { index: 1, instead: null }],
    ['else the first', [track({ language: 'ger' }), track({ language: 'ita' })], ['en'], { index: 0, instead: null }],
    ['TrueHD gives way to a playable one of its language',
      [track({ codecName: 'TrueHD', playable: false, isDefault: true }), track({ language: 'fre' }), track()], ['fr'], { index: 2, instead: 0 }],
    ['and stays, unplayable, without one', [track({ codecName: 'TrueHD', playable: false }), track({ language: 'fre' })], ['en'], { index: 0, instead: null }],
  ];
  for (const [what, tracks, languages, expected] of cases) {
    it(what, () => assert.deepEqual(f.firstSoundTrack(tracks, languages), expected));
  }
  it('none without tracks', () => assert.equal(f.firstSoundTrack([], ['en']), null));
});

describe('a sound track\'s label', () => {
  const cases = [
    [track(), 1, 'English · AC-3 5.1'],
    [track({ name: "Director's Commentary", codecName: 'E-AC-3', channels: 2 }), 2, "Director's Commentary · E-AC-3"],
    [track({ language: 'und', codecName: 'DTS', channels: 8 }), 3, 'Sound 3 · DTS 7.1'],
  ];
  for (const [t, n, label] of cases) it(label, () => assert.equal(f.soundLabel(t, n), label));
});

describe('the down-mix to stereo', () => {
  const full = n => new Float32Array(n).fill(1);
  for (const channels of [1, 2, 6, 8]) {
    it(`${channels} channels at full scale do not clip`, () => {
      const [l, r] = mixToStereo(Array.from({ length: channels }, () => full(16)));
      assert.ok(Math.max(...l, ...r) <= 1 + 1e-6);
      assert.ok(Math.min(...l, ...r) > 0.5, 'and stay loud');
    });
  }
  it('5.1: the centre on both sides, the LFE on neither', () => {
    const planes = Array.from({ length: 6 }, () => new Float32Array(4));
    planes[2].fill(1);
    const [l, r] = mixToStereo(planes);
    assert.ok(l[0] > 0.2 && Math.abs(l[0] - r[0]) < 1e-6);
    planes[2].fill(0); planes[3].fill(1);
    assert.deepEqual([...mixToStereo(planes)[0]], [0, 0, 0, 0]);
  });
});

describe('the time-stretch', () => {
  const RATE = 48000, tone = f0 => Float32Array.from({ length: RATE }, (_, i) => Math.sin(2 * Math.PI * f0 * i / RATE));
  // The zero crossings per second tell the pitch.
  const pitch = x => { let n = 0; for (let i = 1; i < x.length; i++) if (x[i - 1] < 0 && x[i] >= 0) n++; return n * RATE / x.length; };
  for (const rate of [0.25, 0.5, 1.5, 2]) {
    it(`at ${rate}×, a second lasts 1/${rate} s at the same pitch`, () => {
      const s = stretcher(rate), x = tone(500);
      const parts = [];
      for (let i = 0; i < x.length; i += 4096) parts.push(s.push([x.subarray(i, i + 4096), x.subarray(i, i + 4096)])[0]);
      const out = Float32Array.from(parts.flatMap(p => [...p]));
      assert.ok(Math.abs(out.length - RATE / rate) < RATE / rate * 0.05 + 2048, `${out.length} frames`);
      const middle = out.subarray(2048, out.length - 2048);
      assert.ok(Math.abs(pitch(middle) - 500) < 10, `pitch ${pitch(middle)}`);
    });
  }
});
