// The page's PGS decoder on its own: run-length lines, palettes and display sets in, pictures out.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PAGE_SOURCES } from './harness.mjs';
import { supBox } from './remux-films.mjs';

const { pgsPixels, pgsDecoder, pgsColour } = new Function(readFileSync(join(PAGE_SOURCES, 'pgs/decode.js'), 'utf8')
  + '\nreturn { pgsPixels, pgsDecoder, pgsColour };')();

// A .sup stream's segments as Matroska blocks carry them: without the "PG" header, a display set a block.
function blocksOf(sup) {
  const blocks = [];
  let set = [];
  for (let p = 0; p < sup.length;) {
    const size = sup.readUInt16BE(p + 11);
    set.push(sup.subarray(p + 10, p + 13 + size));
    if (sup[p + 10] === 0x80) { blocks.push(Buffer.concat(set)); set = []; }
    p += 13 + size;
  }
  return blocks;
}

describe('PGS run-length lines', () => {
  const cases = [
    ['single pixels of their colour', [3, 4, 0, 0], 2, 1, [3, 4]],
    ['a short run of colour 0 (6 bits)', [0, 0x02, 5, 0, 0], 3, 1, [0, 0, 5]],
    ['a long run of colour 0 (14 bits)', [0, 0x40, 0x41, 0, 0], 65, 1, Array(65).fill(0)],
    ['a short run of a colour', [0, 0x83, 7, 0, 0], 3, 1, [7, 7, 7]],
    ['a long run of a colour', [0, 0xc0, 0x42, 9, 0, 0], 66, 1, Array(66).fill(9)],
    ['lines ended by 0 0, the next from its start', [1, 0, 0, 2, 2, 0, 0], 2, 2, [1, 0, 2, 2]],
    ['a run past the width cut at it', [0, 0x85, 6, 0, 0, 1], 3, 2, [6, 6, 6, 1, 0, 0]],
  ];
  for (const [name, rle, w, hgt, want] of cases) {
    it(name, () => assert.deepEqual([...pgsPixels(Uint8Array.from(rle), w, hgt)], want));
  }
});

describe('PGS display sets', () => {
  it('shows a box in its palette\'s colour where the composition puts it, then clears it', () => {
    const [show, clear] = blocksOf(supBox({ width: 1920, height: 1080, x: 100, y: 900, w: 300, h: 40, from: 1, to: 2 }));
    const d = pgsDecoder();
    const set = d.feed(show);
    assert.deepEqual([set.width, set.height, set.pieces.length], [1920, 1080, 1]);
    const [p] = set.pieces;
    assert.deepEqual([p.x, p.y, p.width, p.height], [100, 900, 300, 40]);
    assert.deepEqual([...p.rgba.subarray(0, 4)], [255, 255, 255, 255]);
    assert.deepEqual([...p.rgba.subarray(-4)], [255, 255, 255, 255]);
    assert.deepEqual(d.feed(clear).pieces, []);
  });

  it('colours by limited-range BT.709, alpha as given', () => {
    assert.deepEqual(pgsColour(16, 128, 128, 0), [0, 0, 0, 0]);
    assert.deepEqual(pgsColour(235, 128, 128, 128), [255, 255, 255, 128]);
    const [r, g, b] = pgsColour(63, 240, 102, 255);
    assert.ok(r > 200 && g < 40 && b < 40, `red, not ${[r, g, b]}`);
  });

  it('gives nothing until END closes the set, and nothing for a set whose object never came', () => {
    const [show] = blocksOf(supBox({ width: 64, height: 64, x: 0, y: 0, w: 8, h: 2, from: 0, to: 1 }));
    const d = pgsDecoder();
    const withoutEnd = show.subarray(0, show.length - 3);
    assert.equal(d.feed(withoutEnd), null);
    // The composition and palette alone, then END: no object of that id is known in a new decoder.
    const pcsAndEnd = Buffer.concat([withoutEnd.subarray(0, 3 + withoutEnd.readUInt16BE(1)), show.subarray(-3)]);
    assert.deepEqual(pgsDecoder().feed(pcsAndEnd).pieces, []);
  });
});
