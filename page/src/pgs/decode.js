// --- picture subtitles (PGS): segments in, pictures out ------------------------------------------
// A display set is a run of segments closed by END: a composition (PCS) naming the objects shown
// and where, the windows (WDS), palettes (PDS) and the objects' run-length pictures (ODS). Palettes
// and objects outlive their display set until the next epoch starts, so one decoder reads a track.

const PGS = { PDS: 0x14, ODS: 0x15, PCS: 0x16, WDS: 0x17, END: 0x80, EPOCH_START: 0x80 };

// Segments as Matroska blocks carry them: a type, a 16-bit length, then that much.
function* pgsSegments(b) {
  for (let p = 0; p + 3 <= b.length;) {
    const size = b[p + 1] << 8 | b[p + 2];
    if (p + 3 + size > b.length) return;
    yield { type: b[p], data: b.subarray(p + 3, p + 3 + size) };
    p += 3 + size;
  }
}

// Limited-range BT.709, as Blu-rays are made, to straight-alpha RGBA.
function pgsColour(y, cr, cb, a) {
  const l = 1.164 * (y - 16), clamp = x => Math.max(0, Math.min(255, Math.round(x)));
  return [clamp(l + 1.793 * (cr - 128)), clamp(l - 0.213 * (cb - 128) - 0.533 * (cr - 128)), clamp(l + 2.112 * (cb - 128)), a];
}

// A line is runs of one colour: a non-zero byte is one pixel; 0 then a flags byte says how long
// (6 or 14 bits) and whether a colour follows (else colour 0); 0 0 ends the line.
function pgsPixels(rle, width, height) {
  const out = new Uint8Array(width * height);
  let x = 0, y = 0;
  for (let p = 0; p < rle.length && y < height;) {
    let colour = rle[p++], run = 1;
    if (colour === 0) {
      const f = rle[p++] ?? 0;
      if (f === 0) { x = 0; y++; continue; }
      run = f & 0x40 ? (f & 0x3f) << 8 | rle[p++] : f & 0x3f;
      colour = f & 0x80 ? rle[p++] : 0;
    }
    const n = Math.min(run, width - x);
    if (colour && n > 0) out.fill(colour, y * width + x, y * width + x + n);
    x += run;
  }
  return out;
}

function pgsDecoder() {
  let palettes = new Map(), objects = new Map(), pending = null;

  function composition(d) {
    const c = { width: d[0] << 8 | d[1], height: d[2] << 8 | d[3], state: d[7], palette: d[9], shown: [] };
    for (let i = 0, p = 11; i < d[10] && p + 8 <= d.length; i++) {
      const o = { id: d[p] << 8 | d[p + 1], x: d[p + 4] << 8 | d[p + 5], y: d[p + 6] << 8 | d[p + 7], crop: null };
      if (d[p + 3] & 0x40) o.crop = [0, 2, 4, 6].map(k => d[p + 8 + k] << 8 | d[p + 9 + k]);
      p += o.crop ? 16 : 8;
      c.shown.push(o);
    }
    return c;
  }

  function palette(d) {
    const colours = palettes.get(d[0]) ?? new Map();
    for (let p = 2; p + 5 <= d.length; p += 5) colours.set(d[p], pgsColour(d[p + 1], d[p + 2], d[p + 3], d[p + 4]));
    palettes.set(d[0], colours);
  }

  // An object may come in pieces: the first carries its size, the last closes it.
  function object(d) {
    const id = d[0] << 8 | d[1], first = d[3] & 0x80;
    if (first) objects.set(id, { width: d[7] << 8 | d[8], height: d[9] << 8 | d[10], parts: [d.slice(11)] });
    else objects.get(id)?.parts.push(d.slice(4));
  }

  function picture(c, o) {
    const obj = objects.get(o.id), colours = palettes.get(c.palette);
    if (!obj || !colours) return null;
    const rle = new Uint8Array(obj.parts.reduce((n, part) => n + part.length, 0));
    obj.parts.reduce((at, part) => { rle.set(part, at); return at + part.length; }, 0);
    const index = pgsPixels(rle, obj.width, obj.height);
    const [cx, cy, cw, ch] = o.crop ?? [0, 0, obj.width, obj.height];
    // The palette as whole pixels, so that each pixel is one look-up and one write.
    const lookUp = new Uint32Array(256), one = new Uint8ClampedArray(lookUp.buffer);
    for (const [i, c] of colours) one.set(c, i * 4);
    const rgba = new Uint8ClampedArray(cw * ch * 4), out = new Uint32Array(rgba.buffer);
    for (let y = 0; y < ch; y++) {
      const from = (cy + y) * obj.width + cx;
      for (let x = 0; x < cw; x++) out[y * cw + x] = lookUp[index[from + x]];
    }
    return { x: o.x, y: o.y, width: cw, height: ch, rgba };
  }

  // One block's segments: each closed display set as what it shows (none: a clearing), from
  // the block's time on (at: 0), as every picture decoder here gives its pictures.
  function feed(block) {
    const shown = [];
    for (const s of pgsSegments(block)) {
      if (s.type === PGS.PCS) {
        pending = composition(s.data);
        if (pending.state & PGS.EPOCH_START) { palettes = new Map(); objects = new Map(); }
      } else if (s.type === PGS.PDS) palette(s.data);
      else if (s.type === PGS.ODS) object(s.data);
      else if (s.type === PGS.END && pending) {
        const c = pending;
        pending = null;
        shown.push({ at: 0, width: c.width, height: c.height, pieces: c.shown.map(o => picture(c, o)).filter(Boolean) });
      }
    }
    return shown;
  }

  return { feed };
}
