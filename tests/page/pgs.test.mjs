// The page's picture subtitle decoders on their own: PGS run-length lines, palettes and display
// sets, and VobSub's sub-picture units, in; pictures out.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PAGE_SOURCES } from './harness.mjs';
import { spuBox, supBox } from './remux-films.mjs';

const source = ['pgs/decode.js', 'pgs/vobsub.js'].map(f => readFileSync(join(PAGE_SOURCES, f), 'utf8')).join('\n');
const { pgsPixels, pgsDecoder, pgsColour, vobsubDecoder } = new Function('const utf8 = new TextDecoder();\n' + source
  + '\nreturn { pgsPixels, pgsDecoder, pgsColour, vobsubDecoder };')();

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
    const [set, more] = d.feed(show);
    assert.equal(more, undefined);
    assert.deepEqual([set.at, set.width, set.height, set.pieces.length], [0, 1920, 1080, 1]);
    const [p] = set.pieces;
    assert.deepEqual([p.x, p.y, p.width, p.height], [100, 900, 300, 40]);
    assert.deepEqual([...p.rgba.subarray(0, 4)], [255, 255, 255, 255]);
    assert.deepEqual([...p.rgba.subarray(-4)], [255, 255, 255, 255]);
    assert.deepEqual(d.feed(clear).map(s => s.pieces), [[]]);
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
    assert.deepEqual(d.feed(withoutEnd), []);
    // The composition and palette alone, then END: no object of that id is known in a new decoder.
    const pcsAndEnd = Buffer.concat([withoutEnd.subarray(0, 3 + withoutEnd.readUInt16BE(1)), show.subarray(-3)]);
    assert.deepEqual(pgsDecoder().feed(pcsAndEnd).map(s => s.pieces), [[]]);
  });
});

describe('VobSub units', () => {
  const idx = new TextEncoder().encode('size: 720x576\npalette: 000000, ff0000, 00ff00\n');
  it('shows the box in the palette\'s colour, both fields, from its start delay to its stop', () => {
    const [shown, gone] = vobsubDecoder(idx).feed(spuBox({ x: 100, y: 500, w: 300, h: 5, seconds: 2 }));
    assert.deepEqual([shown.at, shown.width, shown.height], [0, 720, 576]);
    const [p] = shown.pieces;
    assert.deepEqual([p.x, p.y, p.width, p.height], [100, 500, 300, 5]);
    // Every line red and opaque: the top field's three and the bottom's two.
    for (let y = 0; y < 5; y++) assert.deepEqual([...p.rgba.subarray(y * 1200, y * 1200 + 4)], [255, 0, 0, 255], `line ${y}`);
    assert.ok(Math.abs(gone.at - 2) < 0.02, String(gone.at));
    assert.deepEqual(gone.pieces, []);
  });

  it('gives nothing for a unit cut short', () => {
    assert.deepEqual(vobsubDecoder(idx).feed(Uint8Array.of(0, 10)), []);
    assert.deepEqual(vobsubDecoder(null).feed(spuBox({ x: 0, y: 0, w: 4, h: 2, seconds: 1 }).subarray(0, 12)), []);
  });
});
