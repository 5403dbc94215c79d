// --- subtitles inside a file -------------------------------------------------------------------

// A cue's end when its block gives none: the next cue's start, but never more than this after.
const LONGEST_OPEN_CUE = 10;
// Read this much at a time: small enough for a short task, large enough to keep up with the disk.
// An MP4's subtitle samples lie apart among the rest, so each is read with little round it.
const CUE_READ = 2 << 20, SAMPLE_READ = 64 << 10;
const MAX_CUE_BYTES = 1 << 20;

// Every cue of the text subtitle tracks of a file read by readContainer, in the file's order,
// handed out a batch at a time before each further read: onCues(track, cues), which returns
// false to stop the reading. seeks, where given (seekRequests), tells of a place the viewer went
// to: a Matroska file with a Cues index is read there first, then on. Resolves when the file is
// read or the reading was stopped.
async function readEmbeddedCues(read, size, facts, onCues, seeks = null) {
  const tracks = textSubtitleTracks(facts);
  if (!tracks.length) return;
  const out = cueBatches(tracks, onCues);
  try {
    if (facts.format === 'matroska') await readClusters(read, size, facts, tracks, out, seeks);
    else for (const t of tracks) if (!out.stopped) await readSamples(byteWindow(read, size, SAMPLE_READ), t, out);
  } catch (e) {
    if (!(e instanceof RangeError)) throw e;
  }
  out.flush();
}

// Where the viewer asks the reading to go: ask(seconds) from the video's seeking; the reading
// takes the latest, and next() resolves at the next ask, so that a read under way need not end first.
function seekRequests() {
  let at = null, wake, woken = new Promise(r => { wake = r; });
  return {
    ask(t) { at = t; wake(); woken = new Promise(r => { wake = r; }); },
    pending: () => at !== null,
    take() { const t = at; at = null; return t; },
    next: () => woken,
  };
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

// The Cues index of a Matroska file: the times its points give, in order, and the place of the
// Cluster each lies in; null when there is none to read.
const MAX_CUES = 16 << 20;
async function readCueIndex(read, size, facts) {
  if (facts.cues < 0) return null;
  const h = ebmlHeader(await read(facts.cues, 16), 0);
  if (!h || h.id !== MKV.Cues || h.size === null || h.size > MAX_CUES) return null;
  const b = await read(facts.cues + h.head, h.size);
  const points = [];
  for (const point of ebmlChildren(b, 0, b.length)) {
    if (point.id !== MKV.CuePoint) continue;
    let time = -1, at = -1;
    for (const c of ebmlChildren(b, point.at, point.end)) {
      if (c.id === MKV.CueTime) time = uintOf(b, c.at, c.end - c.at);
      else if (c.id === MKV.CueTrackPositions && at < 0) {
        const pos = [...ebmlChildren(b, c.at, c.end)].find(x => x.id === MKV.CueClusterPosition);
        if (pos) at = facts.segment + uintOf(b, pos.at, pos.end - pos.at);
      }
    }
    if (time >= 0 && at >= facts.clusters && at < facts.end) points.push({ time: time * facts.timestampScale / 1e9, at });
  }
  points.sort((x, y) => x.time - y.time);
  return points.length ? points : null;
}
// The Cluster of the last point at or before t; the first Cluster when none is.
function clusterBefore(points, t, first) {
  let lo = 0, hi = points.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (points[mid].time <= t) lo = mid + 1; else hi = mid; }
  return lo ? points[lo - 1].at : first;
}

// A line that started this long before the place sought may still be on: read from there too.
const SEEK_BEFORE = LONGEST_OPEN_CUE;
const SUSPEND = Symbol('a seek came');

// Clusters and their children taken as one run of elements, so that a Cluster of unknown size
// needs nothing special: its children follow it until the next Cluster or the end. The reading
// goes in runs: from the first Cluster on, and after a seek the Clusters up to the place sought,
// those just before it, and then on from there, each run passing over Clusters read whole
// before; a block is handed out once, however often it is read.
async function readClusters(read, size, facts, tracks, out, seeks) {
  const byNumber = new Map();
  for (const t of tracks) byNumber.set(t.number, { track: t, read: await matroskaCueReader(t) });
  const seconds = ticks => ticks * facts.timestampScale / 1e9;
  const index = seeks && facts.cues >= 0 ? readCueIndex(read, size, facts).catch(() => null) : null;
  const given = new Set(), whole = new Map();
  // A block starts with its track number, a variable-length integer without its marker bit, then
  // a signed 16-bit time from the cluster's and a byte of flags (lacing in 0x06, unused for text).
  const trackOf = b => { const nl = vintLength(b[0]); return nl && b.length >= nl + 3 ? uintOf(b, 0, nl) - 2 ** (7 * nl) : -1; };
  const emit = (to, cue) => { if (!given.has(cue.at)) { given.add(cue.at); out.emit(to.track, cue.cue); } };

  async function readRun(run) {
    const w = byteWindow(read, size, CUE_READ), open = new Map();
    let p = run.from, cluster = -1, clusterTime = 0;
    const bytes = async (at, n) => {
      if (w.has(at, n)) return w.view(at, n);
      out.flush();
      const filled = w.fill(at, n);
      if (seeks) { filled.catch(() => {}); await Promise.race([filled, seeks.next()]); } else await filled;
      if (seeks?.pending()) throw SUSPEND;
      return w.view(at, n);
    };
    const closeOpen = () => {
      for (const [to, o] of open) { o.cue.end = o.cue.start + LONGEST_OPEN_CUE; emit(to, o); }
      open.clear();
    };
    const block = async (b, at, duration) => {
      const nl = vintLength(b[0]);
      const to = byNumber.get(trackOf(b));
      if (!to || (b[nl + 2] & 0x06)) return;
      const ticks = clusterTime + ((b[nl] << 24) >> 16 | b[nl + 1]);
      const start = seconds(ticks);
      const cue = { start, end: duration === null ? null : seconds(ticks + duration), ...await to.read(b.subarray(nl + 3)) };
      const was = open.get(to);
      if (was) { was.cue.end = Math.min(start, was.cue.start + LONGEST_OPEN_CUE); emit(to, was); open.delete(to); }
      if (cue.end === null) open.set(to, { at, cue }); else emit(to, { at, cue });
    };
    try {
      while (p < run.until && !out.stopped) {
        if (seeks?.pending()) throw SUSPEND;
        const h = ebmlHeader(await bytes(p, 16), 0);
        if (!h || out.stopped) break;
        const at = p + h.head;
        if (h.id === MKV.Cluster) {
          if (cluster >= 0) whole.set(cluster, p);
          cluster = -1;
          while (whole.has(p)) p = whole.get(p);
          if (p === at - h.head) { cluster = p; p = at; }
          continue;
        }
        if (h.size === null) break;
        p = at + h.size;
        if (h.id === MKV.Timestamp) {
          clusterTime = uintOf(await bytes(at, h.size), 0, h.size);
          if (seconds(clusterTime) > run.upTo) { cluster = -1; break; }
        } else if (h.id === MKV.SimpleBlock) {
          const head = await bytes(at, Math.min(h.size, 8));
          if (byNumber.has(trackOf(head)) && h.size <= MAX_CUE_BYTES) await block(await bytes(at, h.size), at, null);
        } else if (h.id === MKV.BlockGroup && h.size <= MAX_CUE_BYTES) {
          const g = await bytes(at, h.size);
          let b = null, duration = null;
          for (const c of ebmlChildren(g, 0, g.length)) {
            if (c.id === MKV.Block) b = g.subarray(c.at, c.end);
            else if (c.id === MKV.BlockDuration) duration = uintOf(g, c.at, c.end - c.at);
          }
          if (b && byNumber.has(trackOf(b))) await block(b, at, duration);
        }
      }
      if (cluster >= 0 && p >= run.until) whole.set(cluster, p);
      closeOpen();
      return null;
    } catch (e) {
      if (e !== SUSPEND) throw e;
      closeOpen();
      return cluster >= 0 ? cluster : p;
    }
  }

  let runs = [{ from: facts.clusters, until: facts.end, upTo: Infinity }];
  while (runs.length && !out.stopped) {
    const run = runs.shift();
    const resume = await readRun(run);
    if (resume === null) continue;
    if (resume < run.until) runs.unshift({ ...run, from: resume });
    const t = seeks.take(), points = await index;
    if (points) runs = [...seekRuns(points, t, facts), ...runs];
  }
}
// After a seek to t: the Clusters from the one of t's cue point up to t, those of the seconds
// before it, then on from there to the end.
function seekRuns(points, t, facts) {
  const at = clusterBefore(points, t, facts.clusters), before = clusterBefore(points, t - SEEK_BEFORE, facts.clusters);
  const end = facts.end, upTo = Infinity;
  return [{ from: at, until: end, upTo: t }, ...(before < at ? [{ from: before, until: at, upTo }] : []), { from: at, until: end, upTo }];
}

// How a block's bytes become a cue's text (and place) for each text codec of Matroska, after
// the track's compression is undone.
async function matroskaCueReader(track) {
  const bytes = await decodedBytes(track, 1);
  const text = async b => utf8.decode(await bytes(b));
  if (track.codec === 'S_TEXT/ASS' || track.codec === 'S_TEXT/SSA') {
    // The block holds the event's fields but Start and End, after a ReadOrder of its own.
    const head = track.codecPrivate ? decodeText(await (await decodedBytes(track, 2))(track.codecPrivate)) : '';
    const script = assScript(head), names = ['readorder', ...script.events.filter(f => f !== 'start' && f !== 'end')];
    return async b => {
      const fields = splitFields(await text(b), names.length);
      return assEventText(script, name => (names.indexOf(name) < 0 ? undefined : fields[names.indexOf(name)]));
    };
  }
  if (track.codec === 'S_TEXT/UTF8') return async b => ({ text: cleanCueText(await text(b)).trim() });
  return async b => ({ text: vttCueText(await text(b)) });
}

// What undoes a track's encodings of this scope (1 blocks, 2 codec private data).
async function decodedBytes(track, scope) {
  const steps = (track.encodings ?? []).filter(e => e.scope & scope);
  if (!steps.length) return async b => b;
  return async b => {
    for (const e of steps) b = e.algo === 3 ? concatBytes(e.stripped, b) : await inflate(b);
    return b;
  };
}
const concatBytes = (a, b) => { const c = new Uint8Array(a.length + b.length); c.set(a); c.set(b, a.length); return c; };
// zlib's format, as Matroska's compression 0 writes it.
async function inflate(b) {
  const stream = new Blob([b]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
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
    out.emit(t, { start: s.start, end: s.end, text: mp4CueText(t.codec, b) });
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

