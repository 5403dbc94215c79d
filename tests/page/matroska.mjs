// Matroska written byte by byte, for the cases ffmpeg cannot make: picture subtitles, blocks
// without a duration, laced blocks, Clusters of unknown size, odd timestamp scales.

// An element: its id's bytes as written, an 8-byte size (or all ones: unknown), the body.
// Numbers in a body are unsigned integers in as few bytes as they take; strings are UTF-8.
const UNKNOWN = Buffer.from([0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]);
function uint(n) {
  const out = [];
  do { out.unshift(n % 256); n = Math.floor(n / 256); } while (n > 0);
  return Buffer.from(out);
}
const part = p => (Buffer.isBuffer(p) ? p : typeof p === 'number' ? uint(p) : Buffer.from(p, 'utf8'));
const size8 = n => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); b[0] = 0x01; return b; };
export function el(id, ...parts) {
  const body = Buffer.concat(parts.map(part));
  return Buffer.concat([uint(id), size8(body.length), body]);
}
const openEl = (id, ...parts) => Buffer.concat([uint(id), UNKNOWN, ...parts.map(part)]);

export const ebml = docType => el(0x1a45dfa3, el(0x4286, 1), el(0x4282, docType));

// A block's head: the track as a variable-length integer (one byte up to 126, two after), the
// signed 16-bit time from the cluster's, the flags.
function blockBytes(track, offset, text, flags) {
  const head = track < 127 ? Buffer.from([0x80 | track]) : Buffer.from([0x40 | (track >> 8), track & 0xff]);
  const time = Buffer.alloc(2);
  time.writeInt16BE(offset);
  return Buffer.concat([head, time, Buffer.from([flags]), Buffer.from(text, 'utf8')]);
}
export const block = (track, offset, text, flags = 0x80) => el(0xa3, blockBytes(track, offset, text, flags));
export const blockGroup = (track, offset, text, duration, flags = 0) =>
  el(0xa0, el(0xa1, blockBytes(track, offset, text, flags)), ...(duration === undefined ? [] : [el(0x9b, duration)]));

const trackEntry = t => el(0xae, el(0xd7, t.number), el(0x83, t.type), el(0x86, t.codec),
  ...(t.language ? [el(0x22b59c, t.language)] : []), ...(t.bcp47 ? [el(0x22b59d, t.bcp47)] : []),
  ...(t.name ? [el(0x536e, t.name)] : []), ...(t.isDefault === undefined ? [] : [el(0x88, t.isDefault ? 1 : 0)]),
  ...(t.isForced ? [el(0x55aa, 1)] : []));

// A whole file, its Segment of unknown size as a live recorder writes it.
export function matroska({ timestampScale = 1000000, tracks = [], tracksBody = null, clusters = [] } = {}) {
  const cluster = c => (c.open ? openEl : el)(0x1f43b675, el(0xe7, c.time), ...c.blocks);
  return Buffer.concat([ebml('matroska'), openEl(0x18538067,
    el(0x1549a966, el(0x2ad7b1, timestampScale)),
    el(0x1654ae6b, tracksBody ?? Buffer.concat(tracks.map(trackEntry))),
    ...clusters.map(cluster))]);
}

// The same file with its Segment and every Cluster of unknown size, as a live recorder leaves
// them: each size rewritten as all ones in as many bytes.
export function setUnknownSizes(file) {
  const out = Buffer.from(file);
  const vint = p => { let n = 1; while (n <= 8 && !(out[p] & (0x100 >> n))) n++; return n; };
  const header = p => {
    const il = vint(p), sl = vint(p + il);
    let size = out[p + il] & (0xff >> sl);
    for (let i = 1; i < sl; i++) size = size * 256 + out[p + il + i];
    return { id: out.readUIntBE(p, il), il, sl, size, head: il + sl };
  };
  const unknown = (p, h) => { out[p + h.il] = (0x200 >> h.sl) - 1; for (let i = 1; i < h.sl; i++) out[p + h.il + i] = 0xff; };
  let p = header(0).head + header(0).size;
  const seg = header(p);
  unknown(p, seg);
  for (p += seg.head; p < out.length;) {
    const h = header(p);
    if (h.id === 0x1f43b675) unknown(p, h);
    p += h.head + h.size;
  }
  return out;
}
