// Films for the remux and picture-subtitle cases, made by the tests: a PGS stream written here
// byte by byte, muxed by mkvmerge (zlib-compressed, as it does by default, and not default).
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, renameSync, writeFileSync, writeSync, ftruncateSync } from 'node:fs';
import { join } from 'node:path';
import { makeFilm } from './harness.mjs';

// One segment of a .sup file: "PG", its presentation and decoding times (90 kHz), type, length.
function supSegment(seconds, type, data) {
  const head = Buffer.alloc(13);
  head.write('PG', 0, 'latin1');
  head.writeUInt32BE(Math.round(seconds * 90000), 2);
  head.writeUInt8(type, 10);
  head.writeUInt16BE(data.length, 11);
  return Buffer.concat([head, Buffer.from(data)]);
}
const u16 = n => [n >> 8, n & 255];

// A display set showing one white box (w × h at x, y on a width × height picture) at `from`,
// and one clearing it at `to`.
export function supBox({ width, height, x, y, w, h, from, to }) {
  const line = [0, 0xc0 | (w >> 8), w & 255, 1, 0, 0];
  const rle = Array.from({ length: h }, () => line).flat();
  const window = [1, 0, ...u16(x), ...u16(y), ...u16(w), ...u16(h)];
  const show = [
    supSegment(from, 0x16, [...u16(width), ...u16(height), 0x10, 0, 1, 0x80, 0, 0, 1, 0, 0, 0, 0, ...u16(x), ...u16(y)]),
    supSegment(from, 0x17, window),
    supSegment(from, 0x14, [0, 0, 1, 235, 128, 128, 255]),
    supSegment(from, 0x15, [0, 0, 0, 0xc0, ...[0, 0, 0].map((_, i) => ((rle.length + 4) >> (16 - 8 * i)) & 255), ...u16(w), ...u16(h), ...rle]),
    supSegment(from, 0x80, []),
  ];
  const clear = [
    supSegment(to, 0x16, [...u16(width), ...u16(height), 0x10, 0, 2, 0, 0, 0, 0]),
    supSegment(to, 0x17, window),
    supSegment(to, 0x80, []),
  ];
  return Buffer.concat([...show, ...clear]);
}

// The film with the box as a PGS track, English, not default, zlib-compressed.
export function makePgsFilm(dir, name, film, box) {
  const target = join(dir, name);
  if (existsSync(target)) return target;
  mkdirSync(dir, { recursive: true });
  const sup = join(dir, name + '.sup');
  writeFileSync(sup, supBox(box));
  const tmp = target + '.part' + process.pid + '.mkv';
  execFileSync('mkvmerge', ['-q', '-o', tmp, film, '--language', '0:eng', '--default-track-flag', '0:no', '--compression', '0:zlib', sup]);
  renameSync(tmp, target);
  return target;
}

export { makeFilm };
