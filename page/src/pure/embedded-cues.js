// --- subtitles inside a file -------------------------------------------------------------------

// A cue's end when its block gives none: the next cue's start, but never more than this after.
const LONGEST_OPEN_CUE = 10;
// Read this much at a time: small enough for a short task, large enough to keep up with the disk.
// An MP4's subtitle samples lie apart among the rest, so each is read with little round it.
const CUE_READ = 2 << 20, SAMPLE_READ = 64 << 10;
const MAX_CUE_BYTES = 1 << 20;

// Every cue of the text subtitle tracks of a file read by readContainer, in the file's order,
// handed out a batch at a time before each further read: onCues(track, cues), which returns
// false to stop the reading. Resolves when the file is read or the reading was stopped.
async function readEmbeddedCues(read, size, facts, onCues) {
  const tracks = textSubtitleTracks(facts);
  if (!tracks.length) return;
  const out = cueBatches(tracks, onCues);
  try {
    if (facts.format === 'matroska') await readClusters(byteWindow(read, size, CUE_READ), facts, tracks, out);
    else for (const t of tracks) if (!out.stopped) await readSamples(byteWindow(read, size, SAMPLE_READ), t, out);
  } catch (e) {
    if (!(e instanceof RangeError)) throw e;
  }
  out.flush();
}

// Where the readers put their cues: a batch for each track, handed out by flush.
function cueBatches(tracks, onCues) {
  const batches = new Map(tracks.map(t => [t, []]));
  const out = {
    stopped: false,
    emit(t, cue) { if (cue.text) batches.get(t).push(cue); },
    flush() {
      for (const [t, cues] of batches) {
        if (cues.length && !out.stopped && onCues(t, cues.splice(0)) === false) out.stopped = true;
      }
    },
  };
  return out;
}

// Clusters and their children taken as one run of elements, so that a Cluster of unknown size
// needs nothing special: its children follow it until the next Cluster or the end.
async function readClusters(w, facts, tracks, out) {
  const byNumber = new Map(tracks.map(t => [t.number, { track: t, open: null, read: matroskaCueReader(t) }]));
  const seconds = ticks => ticks * facts.timestampScale / 1e9;
  let clusterTime = 0;
  // A block starts with its track number, a variable-length integer without its marker bit, then
  // a signed 16-bit time from the cluster's and a byte of flags (lacing in 0x06, unused for text).
  const trackOf = b => { const nl = vintLength(b[0]); return nl && b.length >= nl + 3 ? uintOf(b, 0, nl) - 2 ** (7 * nl) : -1; };
  const block = (b, duration) => {
    const nl = vintLength(b[0]);
    const to = byNumber.get(trackOf(b));
    if (!to || (b[nl + 2] & 0x06)) return;
    const ticks = clusterTime + ((b[nl] << 24) >> 16 | b[nl + 1]);
    const start = seconds(ticks);
    const cue = { start, end: duration === null ? null : seconds(ticks + duration), ...to.read(b.subarray(nl + 3)) };
    if (to.open) { to.open.end = Math.min(start, to.open.start + LONGEST_OPEN_CUE); out.emit(to.track, to.open); to.open = null; }
    if (cue.end === null) to.open = cue; else out.emit(to.track, cue);
  };
  for (let p = facts.clusters; p < facts.end && !out.stopped;) {
    const h = ebmlHeader(await bytesAt(w, p, 16, out), 0);
    if (!h || out.stopped) break;
    const at = p + h.head;
    if (h.id === MKV.Cluster) { p = at; continue; }
    if (h.size === null) break;
    p = at + h.size;
    if (h.id === MKV.Timestamp) clusterTime = uintOf(await bytesAt(w, at, h.size, out), 0, h.size);
    else if (h.id === MKV.SimpleBlock) {
      const head = await bytesAt(w, at, Math.min(h.size, 8), out);
      if (byNumber.has(trackOf(head)) && h.size <= MAX_CUE_BYTES) block(await bytesAt(w, at, h.size, out), null);
    } else if (h.id === MKV.BlockGroup && h.size <= MAX_CUE_BYTES) {
      const g = await bytesAt(w, at, h.size, out);
      let b = null, duration = null;
      for (const c of ebmlChildren(g, 0, g.length)) {
        if (c.id === MKV.Block) b = g.subarray(c.at, c.end);
        else if (c.id === MKV.BlockDuration) duration = uintOf(g, c.at, c.end - c.at);
      }
      if (b && byNumber.has(trackOf(b))) block(b, duration);
    }
  }
  for (const to of byNumber.values()) {
    if (to.open) { to.open.end = to.open.start + LONGEST_OPEN_CUE; out.emit(to.track, to.open); }
  }
}

// How a block's bytes become a cue's text (and place) for each text codec of Matroska.
function matroskaCueReader(track) {
  const text = b => utf8.decode(b);
  if (track.codec === 'S_TEXT/ASS' || track.codec === 'S_TEXT/SSA') {
    // The block holds the event's fields but Start and End, after a ReadOrder of its own.
    const fields = assFormat(track.codecPrivate ? decodeText(track.codecPrivate) : '').length - 1;
    return b => assText(splitFields(text(b), fields).pop());
  }
  if (track.codec === 'S_TEXT/UTF8') return b => ({ text: cleanCueText(text(b)).trim(), top: false });
  return b => ({ text: vttCueText(text(b)), top: false });
}

// The times and places of an MP4 track's samples, from its sample table.
function mp4Samples(t) {
  const b = t.stbl, stbl = { at: 8, end: b.length };
  const box = type => childBox(b, stbl, type);
  const table = (bx, skip, width) => {
    const n = uintOf(b, bx.at + skip - 4, 4), out = [];
    for (let i = 0, p = bx.at + skip; i < n; i++, p += width * 4) {
      if (p + width * 4 > bx.end) throw new RangeError('a cut sample table');
      out.push(Array.from({ length: width }, (_, k) => uintOf(b, p + k * 4, 4)));
    }
    return out;
  };
  const stsz = box('stsz'), co64 = box('co64'), stco = box('stco'), stsc = box('stsc'), stts = box('stts');
  if (!stsz || !stsc || !stts || !(stco || co64)) throw new RangeError('no sample table');
  const fixed = uintOf(b, stsz.at + 4, 4);
  const sizes = fixed ? Array(uintOf(b, stsz.at + 8, 4)).fill(fixed) : table(stsz, 12, 1).map(r => r[0]);
  const chunks = co64 ? table(co64, 8, 2).map(([hi, lo]) => hi * 2 ** 32 + lo) : table(stco, 8, 1).map(r => r[0]);
  const runs = table(stsc, 8, 3), times = table(stts, 8, 2);
  const samples = [];
  for (let c = 0, r = 0, s = 0; c < chunks.length && s < sizes.length; c++) {
    while (r + 1 < runs.length && runs[r + 1][0] <= c + 1) r++;
    for (let k = 0, p = chunks[c]; k < runs[r][1] && s < sizes.length; k++, s++) {
      samples.push({ at: p, size: sizes[s] });
      p += sizes[s];
    }
  }
  let clock = 0, s = 0;
  for (const [count, delta] of times) {
    for (let k = 0; k < count && s < samples.length; k++, s++) {
      samples[s].start = clock / t.timescale;
      clock += delta;
      samples[s].end = clock / t.timescale;
    }
  }
  return samples.slice(0, s);
}

async function readSamples(w, t, out) {
  for (const s of mp4Samples(t)) {
    if (s.size > MAX_CUE_BYTES) continue;
    const b = await bytesAt(w, s.at, s.size, out);
    if (out.stopped) return;
    out.emit(t, { start: s.start, end: s.end, text: mp4CueText(t.codec, b), top: false });
  }
}

// A tx3g sample: a 16-bit length and that much UTF-8, then style boxes. A wvtt sample: boxes,
// a vttc for each cue with its text in payl, or a vtte for a stretch without one.
function mp4CueText(codec, b) {
  if (codec === 'tx3g') {
    const n = uintOf(b, 0, 2);
    return b.length >= 2 + n ? cleanCueText(utf8.decode(b.subarray(2, 2 + n))).trim() : '';
  }
  const texts = [];
  for (const c of boxChildren(b, 0, b.length)) {
    const payl = c.type === 'vttc' && childBox(b, c, 'payl');
    if (payl) texts.push(vttCueText(utf8.decode(b.subarray(payl.at, payl.end))));
  }
  return texts.join('\n');
}

