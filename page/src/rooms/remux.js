// --- the page's own reading of a film, for the engine that refuses it or is slow -----------------

// A local film is first given to the engine as it is. When the engine refuses it, or holds no
// picture where it plays or was sent to within a moment (a first frame, a seek, playing on),
// while the page has read the film, the page reads the film itself and feeds
// the engine its picture (and the sound the engine takes) through a Media Source: pieces of
// fragmented MP4 around the playhead, a few seconds behind, half a minute ahead. Where that
// cannot be, the engine's own answer stands as it would have.
function remuxRoom({ video, now }) {
  const SLOW_MS = 250, AHEAD = 30, BEHIND = 5;
  const opened = new WeakMap(), settled = new WeakMap(), taken = new WeakSet(), given = new WeakSet();
  let replaying = false;

  const isFilm = entry => !!entry?.file && now.shows(entry) && !taken.has(entry) && !given.has(entry);

  // One film is kept open at a time: the one now playing.
  let kept = null;
  function open(entry) {
    if (!opened.has(entry)) {
      const p = openFilm(entry.file).catch(() => null);
      p.then(r => settled.set(entry, r));
      opened.set(entry, p);
      kept?.then(r => r?.film?.input.dispose());
      kept = p;
    }
    return opened.get(entry);
  }

  // The codec of a picture no Media Source here takes, for the failure's text; '' when unknown.
  const refusedCodec = entry => settled.get(entry)?.refused ?? '';

  // The engine's own failure, told as it would have been had the page not tried.
  function giveBack(entry, failed) {
    given.add(entry);
    if (!failed || !now.shows(entry)) return;
    replaying = true;
    video.dispatchEvent(new Event('error'));
    replaying = false;
  }

  // Whether the engine holds the picture at its clock.
  function held() {
    const t = video.currentTime, b = video.buffered;
    for (let i = 0; i < b.length; i++) if (b.start(i) <= t + 0.05 && b.end(i) >= t - 0.01) return video.readyState >= 2;
    return false;
  }

  // A clock past the film's last picture (a download cut short) is no slowness of the engine's:
  // what the page does at a cut stands.
  async function pastTheData(film, t) {
    const p = await film.videoSink.getPacket(t).catch(() => null);
    return !!p && p.timestamp + p.duration < t - 1;
  }

  async function take(entry, failed) {
    const r = await open(entry);
    if (!isFilm(entry)) return;
    if (!r?.film) return giveBack(entry, failed);
    if (!failed && (held() || await pastTheData(r.film, video.currentTime))) return;
    // Another look at the same film may have taken it while this one waited.
    if (!isFilm(entry)) return;
    taken.add(entry);
    const play = !video.paused || (video.autoplay && video.currentTime === 0), at = failed ? 0 : video.currentTime;
    const ms = new MediaSource();
    const old = entry.url;
    entry.url = URL.createObjectURL(ms);
    URL.revokeObjectURL(old);
    ms.addEventListener('sourceopen', () => feed(entry, r.film, ms, at).catch(() => fallBack(entry)), { once: true });
    video.src = entry.url;
    // A new source plays by itself (the video autoplays): a film paused meanwhile stays paused.
    if (play) requestPlay(); else video.pause();
  }

  // A remux that breaks hands the film back to the engine, which says what it says of it.
  function fallBack(entry) {
    if (!now.shows(entry)) return;
    const play = !video.paused;
    given.add(entry);
    const old = entry.url;
    entry.url = URL.createObjectURL(entry.file);
    URL.revokeObjectURL(old);
    video.src = entry.url;
    if (play) requestPlay(); else video.pause();
  }

  async function feed(entry, film, ms, at) {
    const sb = ms.addSourceBuffer(film.type);
    // Set between appends; measured, when the file does not tell it, while the film plays.
    const setDuration = d => {
      if (!(d > 0 && isFinite(d)) || ms.readyState !== 'open') return;
      if (sb.updating) sb.addEventListener('updateend', () => setDuration(d), { once: true }); else ms.duration = d;
    };
    if (film.duration) setDuration(film.duration);
    else film.input.computeDuration([film.video]).then(setDuration, () => {});
    const done = (start) => new Promise((ok, fail) => {
      const end = () => { sb.removeEventListener('error', err); ok(); };
      const err = () => { sb.removeEventListener('updateend', end); fail(new Error('append')); };
      sb.addEventListener('updateend', end, { once: true });
      sb.addEventListener('error', err, { once: true });
      start();
    });
    const alive = () => now.shows(entry) && ms.readyState !== 'closed';
    // How far the picture is held from t on, without a gap.
    const heldTo = t => {
      for (let i = 0; i < sb.buffered.length; i++) if (sb.buffered.start(i) <= t + 0.1 && sb.buffered.end(i) > t) return sb.buffered.end(i);
      return t;
    };
    let next = await keyPacketAt(film, at), first = true, wanted = null, busy = false, generation = 0;

    async function evict(t) {
      if (sb.buffered.length && sb.buffered.start(0) < t - BEHIND) await done(() => sb.remove(0, t - BEHIND));
    }

    async function pump() {
      if (busy) return;
      busy = true;
      try {
        while (alive()) {
          if (wanted !== null) {
            const t = wanted;
            wanted = null;
            if (sb.buffered.length) await done(() => sb.remove(0, Infinity));
            next = await keyPacketAt(film, t);
            first = true;
            continue;
          }
          const t = video.currentTime;
          if (!next || heldTo(t) - t >= AHEAD) break;
          const gen = generation;
          const piece = await makePiece(film, next, first ? FIRST_STRETCH : STRETCH);
          if (gen !== generation || !alive()) continue;
          await done(() => sb.appendBuffer(piece.bytes));
          next = piece.next;
          first = false;
          // Where the engine was, or the first frame of a film whose picture starts late; not
          // where the viewer has sent the clock since the source was set.
          if (at !== null && sb.buffered.length) {
            const to = Math.max(at, sb.buffered.start(0));
            at = null;
            if (video.currentTime <= sb.buffered.start(0) + 0.05 && video.currentTime !== to) video.currentTime = to;
          }
          await evict(video.currentTime);
        }
        if (alive() && !next && ms.readyState === 'open' && !sb.updating) ms.endOfStream();
      } finally {
        busy = false;
      }
    }
    const run = () => { if (alive()) pump().catch(() => fallBack(entry)); };
    const onSeek = () => {
      if (!alive()) return video.removeEventListener('seeking', onSeek);
      const t = video.currentTime;
      if (heldTo(t) > t) return run();
      wanted = t;
      generation++;
      run();
    };
    const onTime = () => { if (!alive()) video.removeEventListener('timeupdate', onTime); else run(); };
    video.addEventListener('seeking', onSeek);
    video.addEventListener('timeupdate', onTime);
    run();
  }

  // Every local film the engine is given: read at once by the page, taken over when the engine
  // fails it or is slow to hold its picture, at the start, after a seek or while it plays.
  function watchSlow() {
    const entry = now.entry();
    if (!window.MediaSource || !isFilm(entry)) return;
    open(entry);
    setTimeout(() => { if (isFilm(entry) && !held()) take(entry, false); }, SLOW_MS);
  }
  for (const type of ['loadstart', 'seeking', 'waiting']) video.addEventListener(type, watchSlow);
  let lastCheck = 0;
  video.addEventListener('timeupdate', () => {
    if (performance.now() - lastCheck < SLOW_MS) return;
    lastCheck = performance.now();
    if (!held()) watchSlow();
  });
  // Heard before the queue's own listener, which tells the failure and moves on; a track's own
  // error passes through here on its way down, and is not the video's.
  video.addEventListener('error', e => {
    const entry = now.entry();
    if (e.target !== video || replaying || !window.MediaSource || !isFilm(entry)) return;
    e.stopImmediatePropagation();
    take(entry, true);
  }, true);

  return { refusedCodec };
}
