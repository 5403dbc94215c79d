// --- containers: bytes in, facts out ---------------------------------------------------------
// A file is read through read(offset, length), which resolves to those bytes as a Uint8Array
// (fewer at the end of the file): File.slice in the page, a file on disk in the tests.

const utf8 = new TextDecoder('utf-8');
const uintOf = (b, p, n) => { let v = 0; for (let i = 0; i < n; i++) v = v * 256 + b[p + i]; return v; };
const textOf = (b, p, n) => utf8.decode(b.subarray(p, p + n)).replace(/\0+$/, '');

// Keeps one stretch of the file at hand, so that headers and small elements close together cost
// one read; a jump past the stretch reads from the new place, and what lies between is never read.
function byteWindow(read, size, chunk) {
  let base = 0, buf = new Uint8Array(0);
  return {
    size,
    has: (p, n) => p >= base && Math.min(p + n, size) <= base + buf.length,
    async fill(p, n) { buf = await read(p, Math.max(n, chunk)); base = p; },
    view: (p, n) => buf.subarray(p - base, p - base + n),
  };
}
// The bytes at p; out, where given, hands out what it holds before the reading waits.
async function bytesAt(w, p, n, out) {
  if (!w.has(p, n)) { out?.flush(); await w.fill(p, n); }
  return w.view(p, n);
}

// EBML: an element is an id and a size, both of a length given by the leading zero bits of their
// first byte. A size of all ones is unknown: the element runs until something that cannot be in it.
const vintLength = first => (first ? Math.clz32(first) - 23 : 0);
function ebmlHeader(b, p) {
  const il = vintLength(b[p] ?? 0);
  if (!il || il > 4 || p + il >= b.length) return null;
  const sl = vintLength(b[p + il]);
  if (!sl || p + il + sl > b.length) return null;
  let size = b[p + il] & (0xff >> sl), unknown = size === 0xff >> sl;
  for (let i = 1; i < sl; i++) { size = size * 256 + b[p + il + i]; unknown &&= b[p + il + i] === 0xff; }
  return { id: uintOf(b, p, il), size: unknown ? null : size, head: il + sl };
}
// The children of an element held whole in b; a broken or cut one makes the whole unreadable.
function* ebmlChildren(b, from, to) {
  for (let p = from; p < to;) {
    const h = ebmlHeader(b, p);
    if (!h || h.size === null || p + h.head + h.size > to) throw new RangeError('broken element');
    yield { id: h.id, at: p + h.head, end: p + h.head + h.size };
    p += h.head + h.size;
  }
}

const MKV = {
  EBML: 0x1a45dfa3, DocType: 0x4282, Segment: 0x18538067, Info: 0x1549a966, TimestampScale: 0x2ad7b1,
  Tracks: 0x1654ae6b, TrackEntry: 0xae, Cluster: 0x1f43b675, Timestamp: 0xe7, SimpleBlock: 0xa3,
  BlockGroup: 0xa0, Block: 0xa1, BlockDuration: 0x9b, SeekHead: 0x114d9b74, Seek: 0x4dbb, SeekID: 0x53ab,
  SeekPosition: 0x53ac, Cues: 0x1c53bb6b, CuePoint: 0xbb, CueTime: 0xb3, CueTrackPositions: 0xb7, CueClusterPosition: 0xf1,
  ContentEncoding: 0x6240, ContentEncodingOrder: 0x5031, ContentEncodingScope: 0x5032, ContentEncodingType: 0x5033,
  ContentCompression: 0x5034, ContentCompAlgo: 0x4254, ContentCompSettings: 0x4255,
};
const MKV_TRACK_TYPES = { 1: 'video', 2: 'audio', 17: 'subtitles' };
const MKV_TRACK_FIELDS = {
  0xd7: (t, b, c) => { t.number = uintOf(b, c.at, c.end - c.at); },
  0x83: (t, b, c) => { t.type = MKV_TRACK_TYPES[uintOf(b, c.at, c.end - c.at)] ?? 'other'; },
  0x86: (t, b, c) => { t.codec = textOf(b, c.at, c.end - c.at); },
  0x22b59c: (t, b, c) => { t.language = textOf(b, c.at, c.end - c.at); },
  0x22b59d: (t, b, c) => { t.bcp47 = textOf(b, c.at, c.end - c.at); },
  0x536e: (t, b, c) => { t.name = textOf(b, c.at, c.end - c.at); },
  0x88: (t, b, c) => { t.isDefault = uintOf(b, c.at, c.end - c.at) !== 0; },
  0x55aa: (t, b, c) => { t.isForced = uintOf(b, c.at, c.end - c.at) !== 0; },
  0x63a2: (t, b, c) => { t.codecPrivate = b.slice(c.at, c.end); },
  0x6d80: (t, b, c) => { t.encodings = contentEncodings(b, c.at, c.end); },
};
// How a track's blocks (scope 1) and codec private data (scope 2) were encoded, the one to undo
// first first. Compression is algorithm 0, zlib, or 3, the same leading bytes taken off every
// block; anything else (bzip2, LZO, encryption) is kept as { unknown: true }.
function contentEncodings(b, at, end) {
  const child = (from, to, id) => [...ebmlChildren(b, from, to)].find(c => c.id === id);
  const uint = (c, none) => (c ? uintOf(b, c.at, c.end - c.at) : none);
  return [...ebmlChildren(b, at, end)].filter(e => e.id === MKV.ContentEncoding).map(e => {
    const comp = child(e.at, e.end, MKV.ContentCompression);
    const algo = comp ? uint(child(comp.at, comp.end, MKV.ContentCompAlgo), 0) : -1;
    const settings = comp && child(comp.at, comp.end, MKV.ContentCompSettings);
    return {
      order: uint(child(e.at, e.end, MKV.ContentEncodingOrder), 0), scope: uint(child(e.at, e.end, MKV.ContentEncodingScope), 1),
      algo, unknown: uint(child(e.at, e.end, MKV.ContentEncodingType), 0) !== 0 || (algo !== 0 && algo !== 3),
      stripped: settings ? b.slice(settings.at, settings.end) : new Uint8Array(0),
    };
  }).sort((x, y) => y.order - x.order);
}
function matroskaTrack(b, at, end) {
  // Unwritten, Language is English and FlagDefault set, as the format has it.
  const t = { number: 0, type: 'other', codec: '', language: 'eng', name: '', isDefault: true, isForced: false, codecPrivate: null, bcp47: '', encodings: [] };
  for (const c of ebmlChildren(b, at, end)) MKV_TRACK_FIELDS[c.id]?.(t, b, c);
  if (t.bcp47) t.language = t.bcp47;
  delete t.bcp47;
  // A Video for Windows picture names its codec by the FourCC of its BITMAPINFOHEADER, 16 bytes in.
  if (t.codec === 'V_MS/VFW/FOURCC' && t.codecPrivate?.length >= 20) t.codec += '/' + textOf(t.codecPrivate, 16, 4);
  return t;
}

// The track list and where the clusters start; Info and Tracks come before the first Cluster.
const HEAD_READ = 1 << 16, MAX_HEADER_ELEMENT = 4 << 20;
async function readMatroska(read, size) {
  const w = byteWindow(read, size, HEAD_READ);
  const top = ebmlHeader(await bytesAt(w, 0, 16), 0);
  if (!top || top.id !== MKV.EBML || top.size === null) return null;
  let p = top.head + top.size;
  const seg = ebmlHeader(await bytesAt(w, p, 16), 0);
  if (!seg || seg.id !== MKV.Segment) return null;
  const facts = { format: 'matroska', tracks: null, timestampScale: 1000000, clusters: -1, cues: -1,
    end: seg.size === null ? size : Math.min(size, p + seg.head + seg.size) };
  const segment = facts.segment = p + seg.head;
  for (p = segment; p < facts.end;) {
    const h = ebmlHeader(await bytesAt(w, p, 16), 0);
    if (!h) return null;
    if (h.id === MKV.Cluster) { facts.clusters = p; break; }
    if (h.size === null) return null;
    if (h.id === MKV.Cues) facts.cues = p;
    if (h.id === MKV.SeekHead && h.size <= MAX_HEADER_ELEMENT && facts.cues < 0) {
      const at = seekHeadCues(await bytesAt(w, p + h.head, h.size));
      if (at >= 0) facts.cues = segment + at;
    }
    if (h.id === MKV.Info || h.id === MKV.Tracks) {
      if (h.size > MAX_HEADER_ELEMENT || p + h.head + h.size > size) return null;
      const b = await bytesAt(w, p + h.head, h.size);
      if (h.id === MKV.Tracks) facts.tracks = [...ebmlChildren(b, 0, b.length)].filter(c => c.id === MKV.TrackEntry).map(c => matroskaTrack(b, c.at, c.end));
      else for (const c of ebmlChildren(b, 0, b.length)) if (c.id === MKV.TimestampScale) facts.timestampScale = uintOf(b, c.at, c.end - c.at);
    }
    p += h.head + h.size;
  }
  return facts.tracks && facts.clusters > 0 ? facts : null;
}
// Where the SeekHead puts the Cues, from the Segment's data; -1 when it does not say.
function seekHeadCues(b) {
  for (const s of ebmlChildren(b, 0, b.length)) {
    if (s.id !== MKV.Seek) continue;
    let id = -1, at = -1;
    for (const c of ebmlChildren(b, s.at, s.end)) {
      if (c.id === MKV.SeekID) id = uintOf(b, c.at, c.end - c.at);
      else if (c.id === MKV.SeekPosition) at = uintOf(b, c.at, c.end - c.at);
    }
    if (id === MKV.Cues) return at;
  }
  return -1;
}

// MP4: a box is a 32-bit size and a type; size 1 puts a 64-bit size after the type, size 0 runs
// to the end of what holds it.
function boxHeader(b, p, room) {
  if (p + 8 > b.length) return null;
  let size = uintOf(b, p, 4), head = 8;
  if (size === 1) { if (p + 16 > b.length) return null; size = uintOf(b, p + 8, 8); head = 16; } else if (size === 0) size = room;
  const type = String.fromCharCode(...b.subarray(p + 4, p + 8));
  if (size < head || size > room || !/^[\x20-\x7e\xa9]{4}$/.test(type)) return null;
  return { type, size, head };
}
function* boxChildren(b, from, to) {
  for (let p = from; p < to;) {
    const h = boxHeader(b, p, to - p);
    if (!h) throw new RangeError('broken box');
    yield { type: h.type, at: p + h.head, end: p + h.size };
    p += h.size;
  }
}
const childBox = (b, box, type, skip = 0) => box && [...boxChildren(b, box.at + skip, box.end)].find(c => c.type === type);
const boxPath = (b, box, ...types) => types.reduce((at, type) => childBox(b, at, type), box);

// The top-level boxes a file of this family may start with.
const MP4_FIRST_BOXES = ['ftyp', 'moov', 'mdat', 'free', 'skip', 'wide', 'pnot', 'styp'];
const MAX_MOOV = 8 << 20;
async function readMp4(read, size) {
  for (let p = 0, first = true; p + 8 <= size; first = false) {
    const h = boxHeader(await read(p, 16), 0, size - p);
    if (!h || (first && !MP4_FIRST_BOXES.includes(h.type))) return null;
    if (h.type === 'moov') {
      if (h.size > MAX_MOOV) return null;
      const b = await read(p, h.size);
      return b.length === h.size ? mp4Facts(b) : null;
    }
    p += h.size;
  }
  return null;
}

const MP4_HANDLERS = { vide: 'video', soun: 'audio', sbtl: 'subtitles', text: 'subtitles', subt: 'subtitles' };
function mp4Facts(b) {
  const moov = { at: 8, end: b.length };
  const tracks = [...boxChildren(b, moov.at, moov.end)].filter(c => c.type === 'trak').map(trak => mp4Track(b, trak));
  return { format: 'mp4', tracks };
}

function mp4Track(b, trak) {
  const tkhd = childBox(b, trak, 'tkhd'), mdia = childBox(b, trak, 'mdia');
  const mdhd = childBox(b, mdia, 'mdhd'), hdlr = childBox(b, mdia, 'hdlr');
  const stbl = boxPath(b, mdia, 'minf', 'stbl');
  if (!tkhd || !mdhd || !hdlr || !stbl) throw new RangeError('a track without its boxes');
  const v1 = b[tkhd.at] === 1, m1 = b[mdhd.at] === 1;
  // Three letters of five bits each, from 0x60.
  const lang = uintOf(b, mdhd.at + (m1 ? 32 : 20), 2);
  const name = childBox(b, childBox(b, trak, 'udta'), 'name');
  const t = {
    number: uintOf(b, tkhd.at + (v1 ? 20 : 12), 4),
    type: MP4_HANDLERS[textOf(b, hdlr.at + 8, 4)] ?? 'other',
    codec: '',
    language: String.fromCharCode(...[10, 5, 0].map(s => ((lang >> s) & 31) + 0x60)),
    name: name ? textOf(b, name.at, name.end - name.at) : '',
    isDefault: (b[tkhd.at + 3] & 1) !== 0,
    isForced: false,
    timescale: uintOf(b, mdhd.at + (m1 ? 20 : 12), 4),
    stbl: null,
  };
  // The sample description: version and flags, a count, then the entries.
  const stsd = childBox(b, stbl, 'stsd');
  const entry = stsd && [...boxChildren(b, stsd.at + 8, stsd.end)][0];
  if (entry) t.codec = sampleEntryCodec(b, entry);
  if (t.type === 'subtitles') t.stbl = b.slice(stbl.at - 8, stbl.end);
  return t;
}

// The sample entry's type names the codec, except mp4a and mp4v, whose esds box does: "mp4a.40"
// is AAC, "mp4a.6B" MP3.
function sampleEntryCodec(b, entry) {
  if (entry.type !== 'mp4a' && entry.type !== 'mp4v') return entry.type;
  const at = b.subarray(entry.at, entry.end);
  for (let i = 0; i + 4 <= at.length; i++) {
    if (at[i] === 0x65 && at[i + 1] === 0x73 && at[i + 2] === 0x64 && at[i + 3] === 0x73) {
      const oti = esdsObjectType(at, i + 8, at.length);
      if (oti) return entry.type + '.' + oti.toString(16).toUpperCase().padStart(2, '0');
    }
  }
  return entry.type;
}
// The object type of the decoder configuration (tag 4) within the ES descriptor (tag 3).
function esdsObjectType(b, p, end) {
  const descriptor = q => {
    let n = 0, i = q + 1;
    for (let k = 0; k < 4 && i < end; k++, i++) { n = n * 128 + (b[i] & 127); if (!(b[i] & 128)) { i++; break; } }
    return { tag: b[q], at: i, end: i + n };
  };
  const es = descriptor(p);
  if (es.tag !== 3) return 0;
  const flags = b[es.at + 2];
  let q = es.at + 3 + (flags & 0x80 ? 2 : 0) + (flags & 0x20 ? 2 : 0);
  if (flags & 0x40) q += 1 + b[q];
  const dc = descriptor(q);
  return dc.tag === 4 && dc.at < end ? b[dc.at] : 0;
}

// AVI: RIFF "AVI ", its "hdrl" list near the start holding a "strl" list a stream, each with
// its header ("strh": the kind, "vids", and a handler) and format ("strf": for a picture, a
// bitmap header whose compression names the codec, "XVID", "DX50", "H264").
const AVI_HEAD_READ = 1 << 16;
function* riffChunks(b, from, to) {
  for (let p = from; p + 8 <= to;) {
    const size = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | b[p + 7] << 24;
    if (size < 0) return;
    yield { id: textOf(b, p, 4), at: p + 8, end: Math.min(p + 8 + size, to) };
    p += 8 + size + (size & 1);
  }
}
async function readAvi(read) {
  const b = await read(0, AVI_HEAD_READ);
  const list = c => c.id === 'LIST' ? textOf(b, c.at, 4) : '';
  const hdrl = [...riffChunks(b, 12, b.length)].find(c => list(c) === 'hdrl');
  if (!hdrl) return null;
  const tracks = [...riffChunks(b, hdrl.at + 4, hdrl.end)].filter(c => list(c) === 'strl').map((strl, i) => {
    const parts = [...riffChunks(b, strl.at + 4, strl.end)];
    const strh = parts.find(c => c.id === 'strh'), strf = parts.find(c => c.id === 'strf');
    const kind = strh ? textOf(b, strh.at, 4) : '';
    const codec = kind === 'vids' ? (strf && strf.end - strf.at >= 20 ? textOf(b, strf.at + 16, 4) : '') || textOf(b, strh.at + 4, 4) : '';
    return { number: i + 1, type: kind === 'vids' ? 'video' : kind === 'auds' ? 'audio' : 'other', codec: codec.trim().toUpperCase(),
      language: 'und', name: '', isDefault: false, isForced: false };
  });
  return { format: 'avi', tracks };
}

// The facts of a Matroska, WebM, MP4, MOV or AVI file, or null for anything else, cut or broken.
async function readContainer(read, size) {
  try {
    const head = await read(0, 12);
    if (uintOf(head, 0, 4) === MKV.EBML) return await readMatroska(read, size);
    if (textOf(head, 0, 4) === 'RIFF' && textOf(head, 8, 4) === 'AVI ') return await readAvi(read);
    return await readMp4(read, size);
  } catch (e) {
    if (e instanceof RangeError) return null;
    throw e;
  }
}

