// Films for the remux and picture-subtitle cases, made by the tests: a PGS stream written here
// byte by byte, muxed by mkvmerge (zlib-compressed, as it does by default, and not default).
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, renameSync, writeFileSync, writeSync } from 'node:fs';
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

// --- a big Matroska file, cheaply ---------------------------------------------------------------

// EBML elements as (id, data) from a whole buffer: ids and sizes are variable-length integers.
function vint(b, p) {
  const len = Math.clz32(b[p]) - 23;
  let v = b[p] & (0xff >> len);
  for (let i = 1; i < len; i++) v = v * 256 + b[p + i];
  return { len, v };
}
function* elements(b, from = 0, to = b.length) {
  for (let p = from; p < to;) {
    const idLen = Math.clz32(b[p]) - 23, size = vint(b, p + idLen), at = p + idLen + size.len;
    yield { id: b.readUIntBE(p, idLen), head: b.subarray(p, at), at, end: at + size.v, whole: b.subarray(p, at + size.v) };
    p = at + size.v;
  }
}
const size8 = n => { const s = Buffer.alloc(8); s.writeUInt8(1, 0); s.writeUIntBE(n, 2, 6); return s; };
const u64 = n => { const s = Buffer.alloc(8); s.writeUIntBE(n, 2, 6); return s; };
// A CuePoint: its time (4 bytes), its track and its cluster's place (8 bytes); all of one length.
const cuePoint = (stamp, place) => element(0xbb, Buffer.concat([element(0xb3, stamp),
  element(0xb7, Buffer.concat([element(0xf7, Buffer.from([1])), element(0xf1, u64(place))]))]));
const cuesLength = n => 12 + n * cuePoint(Buffer.alloc(4), 0).length;
const element = (id, data) => Buffer.concat([Buffer.from(id.toString(16).padStart(id > 0xffffff ? 8 : id > 0xffff ? 6 : id > 0xff ? 4 : 2, '0'), 'hex'), size8(data.length), data]);

// The clip's clusters again and again, each copy's times moved on by the clip's length and
// followed by a Void element left as a hole in the file, until it is `bytes` long: a long film
// in little disk. Written once, under a temporary name.
export function makeBigMatroska(target, clip, seconds, bytes) {
  if (existsSync(target)) return target;
  const src = readFileSync(clip);
  const [ebml, segment] = [...elements(src)];
  const parts = [...elements(src, segment.at, segment.end)];
  const info = parts.find(e => e.id === 0x1549a966), tracks = parts.find(e => e.id === 0x1654ae6b);
  const clusters = parts.filter(e => e.id === 0x1f43b675);
  const copies = Math.ceil(bytes / (8 << 20)), stride = Math.floor(bytes / copies);
  const duration = Buffer.alloc(8);
  duration.writeDoubleBE(copies * seconds * 1000);
  const infoData = Buffer.concat([...[...elements(src, info.at, info.end)].filter(e => e.id !== 0x4489).map(e => e.whole), Buffer.from([0x44, 0x89, 0x88]), duration]);
  // A SeekHead first, pointing to the Cues at the end, as muxers write them: an index to seek by.
  const seekHead = cues => element(0x114d9b74, element(0x4dbb, Buffer.concat([element(0x53ab, Buffer.from('1c53bb6b', 'hex')), element(0x53ac, u64(cues))])));
  const head = Buffer.concat([seekHead(0), element(0x1549a966, infoData), tracks.whole]);
  const cuePoints = [];
  const tmp = target + '.part' + process.pid;
  const fd = openSync(tmp, 'w');
  const segmentAt = ebml.whole.length + 12;
  writeSync(fd, ebml.whole, 0, ebml.whole.length, 0);
  writeSync(fd, head, 0, head.length, segmentAt);
  let p = segmentAt + head.length;
  for (let k = 0; k < copies; k++) {
    let at = p;
    const body = clusters.map(c => {
      const kids = [...elements(src, c.at, c.end)];
      const ts = kids.find(e => e.id === 0xe7), stamp = Buffer.alloc(4);
      stamp.writeUInt32BE(src.readUIntBE(ts.at, ts.end - ts.at) + k * seconds * 1000);
      const cluster = element(0x1f43b675, Buffer.concat([Buffer.from([0xe7, 0x84]), stamp, ...kids.filter(e => e.id !== 0xe7).map(e => e.whole)]));
      cuePoints.push(cuePoint(stamp, at - segmentAt));
      at += cluster.length;
      return cluster;
    });
    const chunk = Buffer.concat(body);
    writeSync(fd, chunk, 0, chunk.length, p);
    const next = k + 1 < copies ? segmentAt + head.length + (k + 1) * stride : bytes - cuesLength(copies * clusters.length);
    const gap = next - p - chunk.length - 9;
    if (gap < 0) throw new Error('clip too big for its stride');
    writeSync(fd, Buffer.concat([Buffer.from([0xec]), size8(gap)]), 0, 9, p + chunk.length);
    p = next;
  }
  const cues = element(0x1c53bb6b, Buffer.concat(cuePoints));
  writeSync(fd, cues, 0, cues.length, bytes - cues.length);
  const index = seekHead(bytes - cues.length - segmentAt);
  writeSync(fd, index, 0, index.length, segmentAt);
  const segHead = Buffer.concat([Buffer.from([0x18, 0x53, 0x80, 0x67]), size8(bytes - segmentAt)]);
  writeSync(fd, segHead, 0, segHead.length, ebml.whole.length);
  closeSync(fd);
  renameSync(tmp, target);
  return target;
}

// No encoder here writes VC-1: the film's H.264 track is named VC-1 in place, as Video for Windows
// names it (the codec id as long as before, "WVC1" 16 bytes into its private data).
export function toVc1(film, target) {
  const out = readFileSync(film);
  const at = out.indexOf('V_MPEG4/ISO/AVC');
  out.write('V_MS/VFW/FOURCC', at, 'latin1');
  const priv = out.indexOf(Buffer.from([0x63, 0xa2]), at);
  const head = 2 + (Math.clz32(out[priv + 2]) - 23);
  out.write('WVC1', priv + head + 16, 'latin1');
  writeFileSync(target, out);
  return target;
}

// --- VobSub: a sub-picture unit written here, in an .idx/.sub pair as DVD rippers write them ----

// One unit showing a w × h box of pixel value 1 (palette entry 1, opaque) at x, y, `seconds` long.
export function spuBox({ x, y, w, h, seconds }) {
  // A run of value 1 to the end of the line: 0 0 0 1 in nibbles.
  const line = [0x00, 0x01];
  const top = Array.from({ length: Math.ceil(h / 2) }, () => line).flat();
  const bottom = Array.from({ length: Math.floor(h / 2) }, () => line).flat();
  const topAt = 4, bottomAt = 4 + top.length, first = bottomAt + bottom.length;
  const area = [x >> 4, (x & 15) << 4 | (x + w - 1) >> 8, (x + w - 1) & 255, y >> 4, (y & 15) << 4 | (y + h - 1) >> 8, (y + h - 1) & 255];
  const showing = [0x03, 0x00, 0x10, 0x04, 0x00, 0xf0, 0x05, ...area, 0x06, ...u16(topAt), ...u16(bottomAt), 0x01, 0xff];
  const second = first + 4 + showing.length;
  const stop = Math.round(seconds * 90000 / 1024);
  const body = [...top, ...bottom, ...u16(0), ...u16(second), ...showing, ...u16(stop), ...u16(second), 0x02, 0xff];
  return Buffer.from([...u16(body.length + 4), ...u16(first), ...body]);
}

// The unit in an MPEG program stream packet at `from` s (private stream 1, sub-stream 0x20), and
// its index: the picture's size and palette (entry 1 white), the packet's time and place.
export function writeVobSub(base, { width, height, from, ...box }) {
  const spu = spuBox(box);
  const pts = Math.round(from * 90000);
  const stamp = [0x21 | ((pts >> 29) & 0x0e), (pts >> 22) & 255, ((pts >> 14) & 0xfe) | 1, (pts >> 7) & 255, ((pts << 1) & 0xfe) | 1];
  const pack = [0, 0, 1, 0xba, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xc3, 0xf8];
  const pes = [0, 0, 1, 0xbd, ...u16(3 + 5 + 1 + spu.length), 0x81, 0x80, 5, ...stamp, 0x20];
  writeFileSync(base + '.sub', Buffer.concat([Buffer.from(pack), Buffer.from(pes), spu]));
  const palette = ['000000', 'ffffff', ...Array(14).fill('808080')].join(', ');
  const t = new Date(from * 1000).toISOString().slice(11, 23).replace('.', ':');
  writeFileSync(base + '.idx', `# VobSub index file, v7 (do not modify this line!)\nsize: ${width}x${height}\npalette: ${palette}\n\nid: en, index: 0\ntimestamp: ${t}, filepos: 000000000\n`);
  return base + '.idx';
}

// The film with the box as a VobSub track, English.
export function makeVobSubFilm(dir, name, film, box) {
  const target = join(dir, name);
  if (existsSync(target)) return target;
  mkdirSync(dir, { recursive: true });
  const idx = writeVobSub(join(dir, name + '.vobsub'), box);
  const tmp = target + '.part' + process.pid + '.mkv';
  execFileSync('mkvmerge', ['-q', '-o', tmp, film, '--language', '0:eng', idx]);
  renameSync(tmp, target);
  return target;
}
