// --- subtitles ---------------------------------------------------------------------------------

// The tracks of the video now playing, each a <track> fed cue by cue, so that a track may grow
// while the video plays. One of them is chosen: that one shows, moves and is switched off.
function subtitlesRoom({ video, now, status }) {
  const RANK = { external: 0, default: 1, other: 2 };
  let tracks = [], chosen = null, on = true, userChose = false;

  // Only the chosen one shows; the others, and any the browser made of its own, stay quiet.
  function applyModes() {
    const mine = chosen?.el?.track ?? null;
    for (const t of video.textTracks) {
      const want = t === mine ? (on ? 'showing' : 'hidden') : 'disabled';
      if (t.mode !== want) t.mode = want;
    }
    for (const r of tracks) r.picture?.show(r === chosen && on);
  }

  // Chromium shows a track in the reader's own language of its own accord, after the page chose.
  video.textTracks.addEventListener('change', applyModes);

  // A paired external file first, then one flagged default, then the first that came.
  function chooseBest() {
    chosen = tracks.reduce((best, r) => (!best || r.rank < best.rank ? r : best), null);
    applyModes();
  }

  function clear() {
    for (const r of tracks) { r.el?.remove(); r.picture?.show(false); }
    tracks = [];
    chosen = null;
    on = true;
    userChose = false;
  }

  // A new entry plays: the last one's tracks go.
  function begin() {
    clear();
  }

  function addCue(rec, c) {
    const shift = rec.delay.tenths / 10;
    const cue = new VTTCue(Math.max(0, c.start + shift), Math.max(0, c.end + shift), escapeCueText(c.text));
    if (c.top) cue.line = 0;
    rec.cues.push(cue);
    rec.starts.push(c.start);
    rec.ends.push(c.end);
    rec.moved.push(shift);
    if (rec.pending) rec.pending.push(cue); else rec.el.track.addCue(cue);
  }

  // A track without an address fails to load at once, and Chromium then drops the cues it
  // held: they are given to it after that.
  function whenSettled(rec) {
    const flush = () => {
      const cues = rec.pending;
      rec.pending = null;
      for (const cue of cues ?? []) rec.el.track.addCue(cue);
    };
    rec.el.addEventListener('error', flush, { once: true });
    rec.el.addEventListener('load', flush, { once: true });
  }

  // entry: the one the caller reads for, which may have been left meanwhile; delay: where a
  // track's delay is kept, so that it outlives the track.
  function addTrack({ label, language = '', isDefault = false, source = 'embedded', entry = now.entry(), delay = { tenths: 0 } }) {
    if (!now.is(entry)) return null;
    const el = document.createElement('track');
    el.kind = 'subtitles';
    el.label = label;
    if (language) el.srclang = language;
    video.appendChild(el);
    const rec = { el, label, rank: RANK[source === 'external' ? 'external' : isDefault ? 'default' : 'other'],
      delay, cues: [], starts: [], ends: [], moved: [], run: 0, pending: [] };
    whenSettled(rec);
    tracks.push(rec);
    if (userChose) applyModes(); else chooseBest();
    const alive = () => now.is(entry) && tracks.includes(rec);
    return {
      addCues(list) {
        if (!alive()) return false;
        for (const c of list) addCue(rec, c);
        return true;
      },
      done() { return alive(); },
    };
  }

  // Picture subtitles are drawn by the pictures room: such a track is a face, show(on),
  // delay(seconds) and size(percent), in V's list beside the text tracks.
  function addPictureTrack({ label, isDefault = false, entry = now.entry(), face }) {
    if (!now.is(entry)) return null;
    const rec = { el: null, label, rank: RANK[isDefault ? 'default' : 'other'], delay: { tenths: 0 }, picture: face };
    tracks.push(rec);
    face.size(sizePercent);
    if (userChose) applyModes(); else chooseBest();
    return { alive: () => now.is(entry) && tracks.includes(rec) };
  }

  function removeTrack(rec) {
    rec.el.remove();
    tracks.splice(tracks.indexOf(rec), 1);
    if (chosen === rec) chosen = null;
  }

  // A subtitle file of the user's: it takes the place of an earlier one of this video.
  function external(subs) {
    const old = tracks.find(r => r.rank === RANK.external);
    const wasChosen = old && chosen === old;
    if (old) removeTrack(old);
    const sink = addTrack({ label: subs.name, source: 'external', delay: subs.delay });
    if (!sink) return;
    if (wasChosen) { chosen = tracks.at(-1); applyModes(); }
    sink.addCues(subs.cues);
    sink.done();
  }

  function toggle() {
    if (!chosen) return status.say('No subtitles');
    on = !on;
    applyModes();
    status.say(on ? 'Subtitles on' : 'Subtitles off');
  }

  // Moving every cue of a long track at once would stall the page: the cues near the current
  // time move at once, the rest in small slices after it, those still to come first.
  const NEAR_BEFORE = 2, NEAR_AFTER = 10, SLICE = 250;

  function moveCue(rec, i, shift) {
    rec.cues[i].startTime = Math.max(0, rec.starts[i] + shift);
    rec.cues[i].endTime = Math.max(0, rec.ends[i] + shift);
    rec.moved[i] = shift;
  }

  function retime(rec) {
    const shift = rec.delay.tenths / 10, now = video.currentTime, run = ++rec.run;
    const nearWith = (i, d) => rec.starts[i] + d <= now + NEAR_AFTER && rec.ends[i] + d >= now - NEAR_BEFORE;
    const near = i => nearWith(i, rec.moved[i]) || nearWith(i, shift);
    // Firefox keeps drawing a paused cue whose times moved away, until the cue is given anew:
    // those that showed, or are to show, now.
    const covers = (i, d) => rec.starts[i] + d <= now && rec.ends[i] + d >= now;
    const later = [], earlier = [], redraw = [];
    for (let i = 0; i < rec.cues.length; i++) {
      if (rec.moved[i] === shift) continue;
      if (!near(i)) { (rec.starts[i] >= now ? later : earlier).push(i); continue; }
      if (covers(i, rec.moved[i]) || covers(i, shift)) redraw.push(rec.cues[i]);
      moveCue(rec, i, shift);
    }
    if (!rec.pending) {
      for (const cue of redraw) { rec.el.track.removeCue(cue); rec.el.track.addCue(cue); }
    }
    const rest = later.concat(earlier);
    const slice = from => {
      if (rec.run !== run || !tracks.includes(rec)) return;
      for (const i of rest.slice(from, from + SLICE)) if (rec.moved[i] !== shift) moveCue(rec, i, shift);
      if (from + SLICE < rest.length) setTimeout(slice, 0, from + SLICE);
    };
    if (rest.length) setTimeout(slice, 0, 0);
  }

  function delay(n) {
    const rec = chosen;
    if (!rec) return status.say('No subtitles');
    rec.delay.tenths += n;
    if (rec.picture) rec.picture.delay(rec.delay.tenths / 10); else retime(rec);
    status.say(delayText(rec.delay.tenths));
  }

  // V: each track of the video in turn, then none.
  function cycle() {
    if (!tracks.length) return status.say('No subtitles');
    userChose = true;
    const i = on && chosen ? tracks.indexOf(chosen) + 1 : 0;
    on = i < tracks.length;
    if (on) chosen = tracks[i];
    applyModes();
    status.say(on ? 'Subtitles: ' + chosen.label + ' (' + (i + 1) + ' / ' + tracks.length + ')' : 'Subtitles off');
  }

  // The size of every track's text, through a style sheet of this room's own: the cues are
  // drawn by the browser, which takes no other word on their size. Browsers draw them at 5 % of
  // the video's height, but read a percentage of ours against different things, so the size is
  // given in pixels, anew whenever the video's height changes (fullscreen, a narrower window).
  let sizePercent = 100, sizeSheet = null;
  function applySize() {
    sizeSheet.textContent = 'video::cue{font-size:' + (video.clientHeight * 0.05 * sizePercent / 100).toFixed(1) + 'px}';
  }
  function resize(n) {
    sizePercent = Math.min(Math.max(sizePercent + n * 10, 50), 300);
    if (!sizeSheet) {
      sizeSheet = document.createElement('style');
      document.body.appendChild(sizeSheet);
      new ResizeObserver(applySize).observe(video);
    }
    applySize();
    for (const r of tracks) r.picture?.size(sizePercent);
    status.say('Subtitle size ' + sizePercent + ' %');
  }

  return { begin, addTrack, addPictureTrack, external, toggle, delay, cycle, resize };
}
