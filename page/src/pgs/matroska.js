// --- picture subtitles in Matroska: the blocks of their tracks ---------------------------------

const PICTURE_CODECS = { 'S_HDMV/PGS': 'PGS', S_VOBSUB: 'VobSub' };
const pictureDecoder = track => track.codec === 'S_VOBSUB' ? vobsubDecoder(track.codecPrivate) : pgsDecoder();
const pictureTracks = facts => facts?.format === 'matroska'
  ? facts.tracks.filter(t => t.type === 'subtitles' && PICTURE_CODECS[t.codec]) : [];

// A block's payload as it was before the muxer packed it; null for an encoding not known here.
async function unpackedBlock(track, b) {
  if (track.encodings?.some(e => e.unknown)) return null;
  return (await decodedBytes(track, 1))(b);
}

const PICTURE_READ = 2 << 20, MAX_PICTURE_BLOCK = 4 << 20;

// Every block of the given tracks, in the file's order: onBlock(track, seconds, bytes), which
// returns false to stop. Resolves when the file is read or the reading was stopped.
async function readPictureBlocks(read, size, facts, tracks, onBlock) {
  const byNumber = new Map(tracks.map(t => [t.number, t]));
  const w = byteWindow(read, size, PICTURE_READ);
  const trackOf = b => { const nl = vintLength(b[0]); return nl && b.length >= nl + 3 ? uintOf(b, 0, nl) - 2 ** (7 * nl) : -1; };
  let clusterTime = 0;
  const block = async b => {
    const nl = vintLength(b[0]), track = byNumber.get(trackOf(b));
    const ticks = clusterTime + ((b[nl] << 24) >> 16 | b[nl + 1]);
    const bytes = await unpackedBlock(track, b.slice(nl + 3)).catch(() => null);
    return !bytes || onBlock(track, ticks * facts.timestampScale / 1e9, bytes) !== false;
  };
  try {
    for (let p = facts.clusters; p < facts.end;) {
      const h = ebmlHeader(await bytesAt(w, p, 16), 0);
      if (!h) break;
      const at = p + h.head;
      if (h.id === MKV.Cluster) { p = at; continue; }
      if (h.size === null) break;
      p = at + h.size;
      if (h.id === MKV.Timestamp) clusterTime = uintOf(await bytesAt(w, at, h.size), 0, h.size);
      else if (h.id === MKV.SimpleBlock && h.size <= MAX_PICTURE_BLOCK) {
        if (byNumber.has(trackOf(await bytesAt(w, at, Math.min(h.size, 8)))) && !await block(await bytesAt(w, at, h.size))) return;
      } else if (h.id === MKV.BlockGroup && h.size <= MAX_PICTURE_BLOCK) {
        const g = await bytesAt(w, at, h.size);
        const b = [...ebmlChildren(g, 0, g.length)].find(c => c.id === MKV.Block);
        if (b && byNumber.has(trackOf(g.subarray(b.at, b.end))) && !await block(g.subarray(b.at, b.end))) return;
      }
    }
  } catch (e) {
    if (!(e instanceof RangeError)) throw e;
  }
}
