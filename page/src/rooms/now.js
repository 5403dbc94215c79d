// --- what plays now ----------------------------------------------------------------------------

// An entry of the queue: name (shown), path (within a drop), file (a local one) or src (an
// address), base (of a snapshot's name), subs (its subtitle files, each with its cues), and url,
// the address the video shows while it plays. Every way in makes its entries here.
function makeEntry({ file = null, path = file ? file.name : null, src = null, subs = [] } = {}) {
  return { name: file ? file.name : src, path, file, src, base: file ? baseName(file.name) : 'frame', subs, url: null };
}

// The one owner of what plays now: the queue sets it, the other rooms ask. Work begun for an
// entry (a read, a listener) stops once it is no longer the one, or the video shows another
// address: the queue may have moved on to an address, which the rooms do not watch.
function nowPlayingRoom({ video }) {
  let entry = null;
  return {
    set(e) { entry = e; },
    entry: () => entry,
    is: e => e !== null && e === entry,
    shows: e => e !== null && e === entry && video.getAttribute('src') === e.url,
  };
}
