// Sound as the speakers of a laptop take it: any channel layout mixed down to two channels,
// and stretched in time for a speed other than 1 with its pitch kept.

// The weights of the usual down-mix (centre and surrounds at -3 dB, the LFE left out), in the
// channel orders the decoders give: L R C LFE Ls Rs (5.1) and L R C LFE Lb Rb Ls Rs (7.1).
const H = Math.SQRT1_2;
const LAYOUTS = {
  1: [[1, 1]],
  2: [[1, 0], [0, 1]],
  3: [[1, 0], [0, 1], [H, H]],
  4: [[1, 0], [0, 1], [H, 0], [0, H]],
  5: [[1, 0], [0, 1], [H, H], [H, 0], [0, H]],
  6: [[1, 0], [0, 1], [H, H], [0, 0], [H, 0], [0, H]],
  7: [[1, 0], [0, 1], [H, H], [0, 0], [H * H, H * H], [H, 0], [0, H]],
  8: [[1, 0], [0, 1], [H, H], [0, 0], [H, 0], [0, H], [H, 0], [0, H]],
};

// Planes in, [left, right] out. The weights of each side are scaled to add up to 1 at most,
// so that full-scale channels together never clip.
export function mixToStereo(planes) {
  const weights = LAYOUTS[planes.length] ?? planes.map((_, i) => (i % 2 ? [0, 1] : [1, 0]));
  const n = planes[0].length, out = [new Float32Array(n), new Float32Array(n)];
  for (let side = 0; side < 2; side++) {
    const total = weights.reduce((s, w) => s + w[side], 0) || 1;
    const o = out[side];
    planes.forEach((p, c) => {
      const w = weights[c][side] / Math.max(total, 1);
      if (w) for (let i = 0; i < n; i++) o[i] += p[i] * w;
    });
  }
  return out;
}

// Overlap-add with a search for the best fit (WSOLA): windows of WINDOW frames read from the
// input at `rate` times the output's pace, each nudged by up to SEEK frames to where it best
// continues the one before, so that a tone keeps its pitch and does not warble.
const WINDOW = 1024, HOP = WINDOW / 2, SEEK = 256;
const HANN = Float32Array.from({ length: WINDOW }, (_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / WINDOW));

export function stretcher(rate) {
  let input = [new Float32Array(0), new Float32Array(0)];
  let readAt = 0;      // where the next window is read from, in input frames (fractional)
  let tail = [new Float32Array(HOP), new Float32Array(HOP)]; // the last window's second half
  let previous = -1;   // where the last window was read from, for the fit

  function bestOffset(at) {
    if (previous < 0) return 0;
    const natural = previous + HOP, x = input[0];
    let best = 0, score = -Infinity;
    for (let d = -SEEK; d <= SEEK; d += 8) {
      const s = at + d;
      if (s < 0 || s + HOP > x.length) continue;
      let sum = 0;
      for (let i = 0; i < HOP; i += 4) sum += x[natural + i] * x[s + i];
      if (sum > score) { score = sum; best = d; }
    }
    return best;
  }

  // Frames in; as many stretched frames out as the input allows.
  function push([l, r]) {
    const join = (a, b) => { const o = new Float32Array(a.length + b.length); o.set(a); o.set(b, a.length); return o; };
    input = [join(input[0], l), join(input[1], r)];
    const out = [[], []];
    while (true) {
      const at = Math.round(readAt);
      if (at + SEEK + WINDOW > input[0].length || (previous >= 0 && previous + HOP + HOP > input[0].length)) break;
      const start = Math.max(0, at + bestOffset(at));
      for (let c = 0; c < 2; c++) {
        const block = new Float32Array(HOP), x = input[c];
        for (let i = 0; i < HOP; i++) block[i] = tail[c][i] + x[start + i] * HANN[i];
        for (let i = 0; i < HOP; i++) tail[c][i] = x[start + HOP + i] * HANN[HOP + i];
        out[c].push(block);
      }
      previous = start;
      readAt += HOP * rate;
    }
    // Drop what no later window reaches back to.
    const keep = Math.max(0, Math.min(Math.floor(readAt) - SEEK, previous));
    if (keep > 0) {
      input = [input[0].slice(keep), input[1].slice(keep)];
      readAt -= keep; previous -= keep;
    }
    const flat = blocks => { const o = new Float32Array(blocks.length * HOP); blocks.forEach((b, i) => o.set(b, i * HOP)); return o; };
    return [flat(out[0]), flat(out[1])];
  }
  // A window's middle is where its film time is: the output starts this much film time late.
  return { push, lead: HOP * (1 - rate) };
}
