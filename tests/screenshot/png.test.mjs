// The committed picture's file facts, read with our own PNG reader.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chunks, crc32, adler32, header, unfilter, zlibStream } from './png.mjs';

const PICTURE = fileURLToPath(new URL('../../page/screenshot.png', import.meta.url));

describe('the reader itself', () => {
  it('computes the published check values', () => {
    // CRC-32 and Adler-32 of "123456789" and of "Wikipedia", the usual test vectors.
    assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
    assert.equal(adler32(Buffer.from('Wikipedia')), 0x11e60398);
    // Long enough to pass the point where the sums must be reduced.
    const big = Buffer.alloc(100000, 0xff);
    assert.equal(adler32(big), deflateSync(big).readUInt32BE(deflateSync(big).length - 4));
  });

  it('undoes every filter type the way the format defines them', () => {
    // One 2x2 RGB image, its rows filtered by hand. Row 1's second pixel is
    // chosen so that Paeth predicts from the left (R), the upper left (G) and
    // above (B), so no simpler filter can stand in for it.
    const want = Buffer.from([10, 20, 30, 12, 15, 60, 15, 25, 35, 200, 100, 0]);
    const rows = (f0, r0, f1, r1) => Buffer.from([f0, ...r0, f1, ...r1]);
    const row0 = [...want.subarray(0, 6)];
    const sub = [10, 20, 30, 2, 251, 30];
    const up = [5, 5, 5, 188, 85, 196];
    const average = [10, 15, 20, 187, 80, 209];
    const paeth = [5, 5, 5, 185, 80, 196];
    assert.deepEqual(unfilter(rows(1, sub, 2, up), 2, 2, 3).px, want);
    assert.deepEqual(unfilter(rows(0, row0, 3, average), 2, 2, 3).px, want);
    assert.deepEqual(unfilter(rows(0, row0, 4, paeth), 2, 2, 3).px, want);
    assert.deepEqual(unfilter(rows(0, row0, 4, paeth), 2, 2, 3).filters, [0, 4]);
    assert.throws(() => unfilter(rows(5, sub, 0, sub), 2, 2, 3), /filter type 5/);
    assert.throws(() => unfilter(Buffer.alloc(5), 2, 2, 3), /not 14/);
  });

  it('refuses what is not a PNG and chunks that run past the end', () => {
    assert.throws(() => chunks(Buffer.from('GIF89a....')), /signature/);
    const png = readFileSync(PICTURE);
    assert.throws(() => chunks(png.subarray(0, 40)), /past the end|truncated/);
  });
});

describe('page/screenshot.png', () => {
  let png, list, ihdr, idat, z;
  before(() => {
    png = readFileSync(PICTURE);
    list = chunks(png);
    ihdr = header(png);
    idat = Buffer.concat(list.filter(c => c.type === 'IDAT').map(c => c.data));
    z = zlibStream(idat);
  });

  it('is 8-bit truecolour without alpha, 1440 px wide, not interlaced', () => {
    assert.deepEqual({ ...ihdr, height: undefined }, {
      width: 1440, height: undefined, bitDepth: 8, colourType: 2, compression: 0, filter: 0, interlace: 0,
    });
    assert.ok(ihdr.height > 480, `height ${ihdr.height}`);
  });

  it('holds IHDR, then IDAT chunks in one run, then IEND, and nothing else', () => {
    const types = list.map(c => c.type);
    assert.equal(types[0], 'IHDR');
    assert.equal(types.at(-1), 'IEND');
    assert.equal(list.at(-1).data.length, 0);
    const middle = types.slice(1, -1);
    assert.ok(middle.length > 0 && middle.every(t => t === 'IDAT'), `chunks: ${types.join(' ')}`);
    assert.deepEqual(list.filter(c => !c.crcOk).map(c => c.type), [], 'chunks with a wrong CRC');
  });

  it('keeps its image data in exactly one zlib stream', () => {
    assert.equal(z.method, 8, 'deflate');
    assert.ok(z.window <= 15);
    assert.ok(z.headerOk, 'zlib header check bits');
    assert.equal(z.presetDictionary, false);
    // The Adler-32 of all the pixels sits in the last four bytes: no second
    // stream or stray bytes follow the first.
    assert.ok(z.adlerOk, 'Adler-32 at the very end of the IDAT data');
    assert.equal(z.raw.length, ihdr.height * (1 + ihdr.width * 3));
  });

  it('is squeezed harder than zlib at its best level manages on the same rows', () => {
    const zlib9 = deflateSync(z.raw, { level: 9, memLevel: 9 }).length;
    assert.ok(idat.length <= zlib9, `IDAT ${idat.length} bytes, zlib -9 ${zlib9}`);
  });

  it('shows a page, not a blank or a stand-in: dark margin, many colours', () => {
    const { px } = unfilter(z.raw, ihdr.width, ihdr.height, 3), w = ihdr.width;
    const at = (x, y) => [...px.subarray((y * w + x) * 3, (y * w + x) * 3 + 3)];
    // The page background (#101014) at the four corners, a shade darker
    // where the frame's wide shadow reaches.
    for (const [x, y] of [[0, 0], [w - 1, 0], [0, ihdr.height - 1], [w - 1, ihdr.height - 1]]) {
      const [r, g, b] = at(x, y);
      assert.ok([16 - r, 16 - g, 20 - b].every(d => d >= 0 && d <= 3), `(${x}, ${y}) is ${[r, g, b]}`);
    }
    const colours = new Set();
    for (let i = 0; i < px.length; i += 3 * 7) colours.add(px.readUIntBE(i, 3));
    assert.ok(colours.size > 20000, `${colours.size} colours in a sample`);
  });
});
