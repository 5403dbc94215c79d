// --- picture subtitles (VobSub, from DVDs): sub-picture units in, pictures out --------------------
// A unit is its size, where its control sequences start, then the picture: two fields of lines
// (even lines, then odd) of 2-bit pixels in runs. The control sequences say, each after a delay,
// when it shows and stops, its area, the four colours (of the track's palette of 16) and their
// alpha, and where each field starts. The palette is in the track's private data, as an .idx has it.

// "palette: 000000, ffffff, …": 16 RGB colours; the picture's size, "size: 720x480".
function vobsubHeader(text) {
  const palette = /palette:\s*([0-9a-f, ]+)/i.exec(text)?.[1].split(',').map(s => parseInt(s.trim(), 16)) ?? [];
  const size = /size:\s*(\d+)x(\d+)/i.exec(text);
  return { palette: Array.from({ length: 16 }, (_, i) => palette[i] ?? 0), width: size ? +size[1] : 720, height: size ? +size[2] : 480 };
}

// The lines of one field, every other line from `row`, from byte `at` of the unit.
function vobsubField(b, at, end, out, width, height, row) {
  let nibble = at * 2;
  const next = () => { const n = nibble >> 1 < end ? (b[nibble >> 1] >> (nibble & 1 ? 0 : 4)) & 15 : 0; nibble++; return n; };
  for (let y = row; y < height; y += 2) {
    for (let x = 0; x < width;) {
      let code = next();
      if (code < 0x4) { code = code << 4 | next(); if (code < 0x10) { code = code << 4 | next(); if (code < 0x40) code = code << 4 | next(); } }
      const run = code >> 2 || width - x;
      out.fill(code & 3, y * width + x, y * width + Math.min(x + run, width));
      x += run;
    }
    nibble = (nibble + 1) & ~1;
  }
}

function vobsubDecoder(codecPrivate) {
  const header = vobsubHeader(codecPrivate ? utf8.decode(codecPrivate) : '');
  const TICK = 1024 / 90000;

  // A unit's pictures: when it shows and stops, in seconds after its block's time.
  function feed(b) {
    if (b.length < 4) return [];
    const size = Math.min(b[0] << 8 | b[1], b.length), table = b[2] << 8 | b[3];
    let colours = [0, 1, 2, 3], alpha = [0, 15, 15, 15], area = null, fields = null, from = 0, to = null;
    // Each sequence names the next, further on; the last names itself.
    for (let p = table; p + 4 <= size;) {
      const delay = (b[p] << 8 | b[p + 1]) * TICK, following = b[p + 2] << 8 | b[p + 3];
      for (let q = p + 4; q < size;) {
        const cmd = b[q++];
        if (cmd === 0xff) break;
        if (cmd === 0x00 || cmd === 0x01) from = delay;
        else if (cmd === 0x02) to = delay;
        else if (cmd === 0x03) { colours = [b[q + 1] & 15, b[q + 1] >> 4, b[q] & 15, b[q] >> 4]; q += 2; }
        else if (cmd === 0x04) { alpha = [b[q + 1] & 15, b[q + 1] >> 4, b[q] & 15, b[q] >> 4]; q += 2; }
        else if (cmd === 0x05) {
          area = { x: b[q] << 4 | b[q + 1] >> 4, x2: (b[q + 1] & 15) << 8 | b[q + 2], y: b[q + 3] << 4 | b[q + 4] >> 4, y2: (b[q + 4] & 15) << 8 | b[q + 5] };
          q += 6;
        } else if (cmd === 0x06) { fields = [b[q] << 8 | b[q + 1], b[q + 2] << 8 | b[q + 3]]; q += 4; }
        else if (cmd === 0x07) q += b[q] << 8 | b[q + 1];
        else break;
      }
      if (following <= p) break;
      p = following;
    }
    if (!area || !fields || fields[0] >= table || fields[1] >= table) return [];
    const width = area.x2 - area.x + 1, height = area.y2 - area.y + 1;
    const index = new Uint8Array(width * height);
    vobsubField(b, fields[0], table, index, width, height, 0);
    vobsubField(b, fields[1], table, index, width, height, 1);
    const look = new Uint32Array(4), bytes = new Uint8ClampedArray(look.buffer);
    for (let i = 0; i < 4; i++) {
      const c = header.palette[colours[i]];
      bytes.set([c >> 16 & 255, c >> 8 & 255, c & 255, alpha[i] * 17], i * 4);
    }
    const rgba = new Uint8ClampedArray(width * height * 4), out = new Uint32Array(rgba.buffer);
    for (let i = 0; i < index.length; i++) out[i] = look[index[i]];
    const frame = { width: header.width, height: header.height };
    const shown = { at: from, ...frame, pieces: [{ x: area.x, y: area.y, width, height, rgba }] };
    return to === null ? [shown] : [shown, { at: to, ...frame, pieces: [] }];
  }

  return { feed };
}
