// MP4 written box by box, for sample tables that ffmpeg does not write: samples of one size,
// 64-bit chunk offsets, several chunk runs.

export function box(type, ...parts) {
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + body.length);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, body]);
}
const full = (type, ...parts) => box(type, Buffer.alloc(4), ...parts); // version 0, no flags
const u32 = (...ns) => Buffer.concat(ns.map(n => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; }));
const u64 = n => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; };
// Three letters in five bits each, from 0x60.
const language = code => { const b = Buffer.alloc(2); b.writeUInt16BE([...code].reduce((n, c) => n * 32 + c.charCodeAt(0) - 0x60, 0)); return b; };

// A file of one tx3g track: texts (a sample each), their durations in ms, and how many samples
// each chunk holds, written as stsc runs; every sample padded to one size, so stsz gives one size.
export function tx3gFile({ texts, durations, chunks, lang = 'eng', name = '' }) {
  const size = Math.max(...texts.map(t => Buffer.byteLength(t))) + 2;
  const samples = texts.map(t => { const b = Buffer.alloc(size); b.writeUInt16BE(Buffer.byteLength(t)); b.write(t, 2); return b; });
  const ftyp = box('ftyp', Buffer.from('isom'), u32(0), Buffer.from('isom'));
  const offsets = [];
  for (let at = ftyp.length + 8, i = 0; i < chunks.length; at += chunks[i] * size, i++) offsets.push(at);
  // A run starts where a chunk holds another count than the one before it.
  const runs = chunks.map((n, i) => [i + 1, n]).filter(([i, n]) => i === 1 || chunks[i - 2] !== n);
  const stts = full('stts', u32(durations.length), ...durations.map(d => u32(1, d)));
  const stsc = full('stsc', u32(runs.length), ...runs.map(([first, n]) => u32(first, n, 1)));
  const stsz = full('stsz', u32(size, samples.length));
  const co64 = full('co64', u32(offsets.length), ...offsets.map(u64));
  const stsd = full('stsd', u32(1), box('tx3g', Buffer.alloc(8), Buffer.alloc(30)));
  const trak = box('trak',
    full('tkhd', u32(0, 0, 7, 0, 0)), // created, modified, track 7, reserved, duration
    box('mdia', full('mdhd', u32(0, 0, 1000, 0), language(lang), Buffer.alloc(2)),
      full('hdlr', u32(0), Buffer.from('sbtl'), Buffer.alloc(13)),
      box('minf', box('stbl', stsd, stts, stsc, stsz, co64))),
    ...(name ? [box('udta', box('name', Buffer.from(name)))] : []));
  return Buffer.concat([ftyp, box('mdat', ...samples), box('moov', full('mvhd', Buffer.alloc(96)), trak)]);
}
