// A small PNG reader of our own, so that the picture's facts are checked
// against the file format itself rather than against the tools that wrote it.
import { inflateSync } from 'node:zlib';

export const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function adler32(buf) {
  let a = 1, b = 0;
  for (let i = 0; i < buf.length;) {
    const end = Math.min(buf.length, i + 5552); // the largest run that cannot overflow
    for (; i < end; i++) { a += buf[i]; b += a; }
    a %= 65521; b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

// The chunks in file order, each with its type, data and whether its CRC holds.
export function chunks(png) {
  if (png.length < 8 || !png.subarray(0, 8).equals(SIGNATURE)) throw new Error('no PNG signature');
  const list = [];
  let at = 8;
  while (at < png.length) {
    if (at + 12 > png.length) throw new Error(`truncated chunk at byte ${at}`);
    const len = png.readUInt32BE(at);
    if (at + 12 + len > png.length) throw new Error(`chunk at byte ${at} runs past the end`);
    const typed = png.subarray(at + 4, at + 8 + len);
    list.push({
      type: png.toString('latin1', at + 4, at + 8),
      data: png.subarray(at + 8, at + 8 + len),
      crcOk: crc32(typed) === png.readUInt32BE(at + 8 + len),
    });
    at += 12 + len;
  }
  return list;
}

export function header(png) {
  const first = chunks(png)[0];
  if (first?.type !== 'IHDR' || first.data.length !== 13) throw new Error('the first chunk is not a 13-byte IHDR');
  const d = first.data;
  return {
    width: d.readUInt32BE(0), height: d.readUInt32BE(4), bitDepth: d[8], colourType: d[9],
    compression: d[10], filter: d[11], interlace: d[12],
  };
}

// The concatenated IDAT data read as exactly one zlib stream: header bits,
// the deflate data, and an Adler-32 that matches and ends the data.
export function zlibStream(idat) {
  const cmf = idat[0], flg = idat[1];
  const out = inflateSync(idat);
  return {
    method: cmf & 15, window: (cmf >> 4) + 8, headerOk: ((cmf << 8) | flg) % 31 === 0, presetDictionary: !!(flg & 32),
    adlerOk: idat.length >= 6 && idat.readUInt32BE(idat.length - 4) === adler32(out), raw: out,
  };
}

// Undoes the per-row filters of an 8-bit, non-interlaced image with bpp bytes
// a pixel; gives the pixels and the filter type each row used.
export function unfilter(raw, width, height, bpp) {
  const stride = width * bpp;
  if (raw.length !== height * (stride + 1)) throw new Error(`image data is ${raw.length} bytes, not ${height * (stride + 1)}`);
  const px = Buffer.alloc(height * stride);
  const filters = [];
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    filters.push(f);
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = px.subarray(y * stride, (y + 1) * stride);
    const up = y ? px.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      let p;
      switch (f) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`row ${y} has filter type ${f}`);
      }
      row[i] = (src[i] + p) & 0xff;
    }
  }
  return { px, filters };
}
