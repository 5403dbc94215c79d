// --- picture subtitles: drawn on a canvas over the stage -----------------------------------------

// Each picture track of the file is read in the background and offered to the subtitles room,
// which chooses, switches and times it as it does a text track; the chosen one is drawn here,
// placed where the stream puts it on the picture as the video shows the picture (cover or whole).
function picturesRoom({ video, now, subtitles }) {
  // drawn: the set on the canvas (null: a time without one), NOTHING when no track is shown, or
  // STALE when it is to be drawn anew.
  const STALE = {}, NOTHING = {};
  let canvas = null, drawn = STALE, shown = null;

  function surface() {
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.id = 'pictures';
      canvas.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none';
      new ResizeObserver(() => { drawn = STALE; draw(); }).observe(video);
    }
    if (!canvas.isConnected) video.after(canvas);
    return canvas;
  }

  // Where the video shows its picture within its box, in CSS pixels.
  function pictureBox() {
    const cw = video.clientWidth, ch = video.clientHeight, vw = video.videoWidth || cw, vh = video.videoHeight || ch;
    const fits = getComputedStyle(video).objectFit === 'contain' ? Math.min : Math.max;
    const scale = fits(cw / vw, ch / vh);
    return { x: video.offsetLeft + (cw - vw * scale) / 2, y: video.offsetTop + (ch - vh * scale) / 2, width: vw * scale, height: vh * scale };
  }

  // In order of time: a file's blocks come nearly so.
  function addSet(track, set) {
    const sets = track.sets;
    let i = sets.length;
    while (i > 0 && sets[i - 1].start > set.start) i--;
    sets.splice(i, 0, set);
  }

  // The set showing at t: the last to start at or before it.
  function setAt(track, t) {
    const sets = track.sets;
    let lo = 0, hi = sets.length - 1, found = null;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (sets[mid].start <= t) { found = sets[mid]; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  }

  function paint(c, track, set) {
    const dpr = devicePixelRatio || 1, g = c.getContext('2d');
    c.width = Math.round(c.clientWidth * dpr);
    c.height = Math.round(c.clientHeight * dpr);
    if (!set?.pieces.length) return;
    const box = pictureBox(), kx = box.width / set.width, ky = box.height / set.height, k = track.size / 100;
    for (const p of set.pieces) {
      const w = p.width * kx * k, h = p.height * ky * k;
      // Larger or smaller about its own bottom middle, so that a line stays on its baseline.
      const x = box.x + (p.x + p.width / 2) * kx - w / 2, y = box.y + (p.y + p.height) * ky - h;
      p.bitmap ??= (() => { const b = document.createElement('canvas'); b.width = p.width; b.height = p.height; b.getContext('2d').putImageData(new ImageData(p.rgba, p.width, p.height), 0, 0); return b; })();
      g.drawImage(p.bitmap, x * dpr, y * dpr, w * dpr, h * dpr);
    }
  }

  function draw() {
    const track = shown;
    if (!track || !now.shows(track.entry)) {
      if (canvas && drawn !== NOTHING) { canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height); drawn = NOTHING; }
      return;
    }
    const set = setAt(track, video.currentTime - track.delay);
    if (drawn === set && canvas?.isConnected) return;
    drawn = set;
    paint(surface(), track, set);
  }

  // Every frame while something is chosen: a cue's time is a frame's, and a seek lands anywhere.
  let ticking = false;
  function tick() {
    draw();
    if (shown) requestAnimationFrame(tick); else ticking = false;
  }
  function follow() {
    if (!ticking && shown) { ticking = true; requestAnimationFrame(tick); }
  }

  function offer(entry, t, n) {
    const track = { entry, sets: [], decoder: pictureDecoder(t), delay: 0, size: 100 };
    const again = () => { drawn = STALE; draw(); };
    const face = {
      show(on) { if (on) shown = track; else if (shown === track) shown = null; again(); follow(); },
      delay(s) { track.delay = s; again(); },
      size(percent) { track.size = percent; again(); },
    };
    const label = trackLabel(t, n) + ' · ' + PICTURE_CODECS[t.codec];
    const sink = subtitles.addPictureTrack({ label, language: t.language === 'und' ? '' : t.language, isDefault: t.isDefault,
      isForced: t.isForced, entry, face });
    return sink && { track, sink };
  }

  // The picture tracks of a file the container room has read; the kinds it draws, so that the
  // page says nothing of them.
  function watch(entry, facts, read, size) {
    const tracks = pictureTracks(facts);
    const offered = new Map();
    tracks.forEach((t, i) => { const o = offer(entry, t, i + 1); if (o) offered.set(t, o); });
    if (offered.size) {
      readPictureBlocks(read, size, facts, [...offered.keys()], (t, start, bytes) => {
        const { track, sink } = offered.get(t);
        if (!sink.alive()) return false;
        const sets = track.decoder.feed(bytes);
        for (const set of sets) addSet(track, { start: start + set.at, ...set });
        if (sets.length && shown === track) { drawn = STALE; draw(); }
      }).catch(() => {});
    }
    return new Set(tracks.map(t => PICTURE_CODECS[t.codec]));
  }

  return { watch };
}
