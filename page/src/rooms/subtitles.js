// --- subtitles ---------------------------------------------------------------------------------

// The tracks of the video now playing, each a <track> fed cue by cue, so that a track may grow
// while the video plays. One of them may be chosen: that one shows, moves and is switched off.
// languages: the reader's, in the order the browser gives them.
function subtitlesRoom({ video, now, status, languages = () => navigator.languages ?? [] }) {
  let tracks = [], chosen = null, on = false, userChose = false, spoken = '';

  // Without a chosen track showing, a forced one in the sound's language shows by itself (the
  // lines in another tongue), unless it is the chosen one the user switched off.
  function forcedInSound() {
    const forced = spoken ? tracks.find(r => r.isForced && namesLanguage(r.language, spoken)) : null;
    return forced && forced !== chosen ? forced : null;
  }

  // What shows; the chosen one stays hidden while off, the others, and any the browser made of
  // its own, quiet.
  function applyModes() {
    const showing = on ? chosen : forcedInSound();
    const shown = showing?.el?.track ?? null, mine = chosen?.el?.track ?? null;
    for (const t of video.textTracks) {
      const want = t === shown ? 'showing' : t === mine ? 'hidden' : 'disabled';
      if (t.mode !== want) t.mode = want;
    }
    for (const r of tracks) r.picture?.show(r === showing);
  }

  // Chromium shows a track in the reader's own language of its own accord, after the page chose.
  video.textTracks.addEventListener('change', applyModes);

  // How well a track fits, smaller first, or null for one not to show unasked: a subtitle file
  // of the user's first (a full one before a forced one, then as they were paired); then a full
  // one in the reader's languages, in their order (the flagged one, the region's own first);
  // then one flagged default. A forced one holds only the lines in a tongue other than the
  // sound's: it is not chosen for its language.
  function fit(r, langs) {
    if (r.source === 'external') return [0, r.isForced ? 1 : 0, r.order];
    const k = r.isForced ? -1 : langs.findIndex(l => namesLanguage(r.language, l));
    if (k >= 0) return [1, k, r.isDefault ? 0 : 1, langs[k].toLowerCase() === r.language.toLowerCase() ? 0 : 1];
    return r.isDefault ? [2] : null;
  }
  const better = (x, y) => {
    for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return x[i] < y[i];
    return false;
  };

  // The best fit shows; with none, subtitles are off.
  function chooseBest() {
    const langs = [...languages()];
    let best = null, bestFit = null;
    for (const r of tracks) {
      const f = fit(r, langs);
      if (f && (!bestFit || better(f, bestFit))) { best = r; bestFit = f; }
    }
    chosen = best;
    on = !!best;
    applyModes();
  }

  function clear() {
    for (const r of tracks) { r.el?.remove(); r.picture?.show(false); }
    tracks = [];
    chosen = null;
    on = false;
    userChose = false;
    spoken = '';
  }

  // A new entry plays: the last one's tracks go.
  function begin() {
    clear();
  }

  // Once the user chose with V or C, new tracks change nothing of what shows.
  function settle() {
    if (userChose) applyModes(); else chooseBest();
  }

  // The language of the entry's sound, told by the container reader before its tracks.
  function soundLanguage(language, entry = now.entry()) {
    if (!now.is(entry)) return;
    spoken = language && language !== 'und' ? language : '';
    settle();
  }

  function addCue(rec, c) {
    const shift = rec.delay.tenths / 10;
    const cue = new VTTCue(Math.max(0, c.start + shift), Math.max(0, c.end + shift), c.markup ?? escapeCueText(c.text));
    placeCue(cue, c.settings);
    rec.cues.push(cue);
    rec.starts.push(c.start);
    rec.ends.push(c.end);
    rec.moved.push(shift);
    if (rec.pending) rec.pending.push(cue); else rec.el.track.addCue(cue);
  }

  // Each track loads an empty WebVTT file of its own, and its cues are given to it once that
  // is loaded. Chromium drops the cues a track held when it loads, and a track whose load
  // failed, as one without an address does, never shows a cue again once it was switched off.
  // The engines load a track only once it is not off: each is switched on for a moment at once.
  const EMPTY_VTT = 'data:text/vtt,WEBVTT%0A';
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
  // track's delay is kept, so that it outlives the track; order: a subtitle file's place among
  // the video's.
  function addTrack({ label, language = '', isDefault = false, isForced = false, source = 'embedded', entry = now.entry(),
    delay = { tenths: 0 }, order = 0 }) {
    if (!now.is(entry)) return null;
    const el = document.createElement('track');
    el.kind = 'subtitles';
    el.label = label;
    if (language) el.srclang = language;
    el.src = EMPTY_VTT;
    video.appendChild(el);
    el.track.mode = 'hidden';
    const rec = { el, label, language, isDefault, isForced, source, order,
      delay, cues: [], starts: [], ends: [], moved: [], run: 0, pending: [] };
    whenSettled(rec);
    tracks.push(rec);
    settle();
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
  function addPictureTrack({ label, language = '', isDefault = false, isForced = false, entry = now.entry(), face }) {
    if (!now.is(entry)) return null;
    const rec = { el: null, label, language, isDefault, isForced, source: 'embedded', order: 0, delay: { tenths: 0 }, picture: face };
    tracks.push(rec);
    face.size(sizePercent);
    if (userChose) applyModes(); else chooseBest();
    return { alive: () => now.is(entry) && tracks.includes(rec) };
  }

  function removeTrack(rec) {
    rec.el?.remove();
    rec.picture?.show(false);
    tracks.splice(tracks.indexOf(rec), 1);
    if (chosen === rec) chosen = null;
  }

  // One subtitle file of the user's as a track, labelled by what its name tells beside the video's.
  function addFile(subs, order) {
    const { label, language, isForced } = sidecarTrack(now.entry()?.name, subs.name);
    const sink = addTrack({ label, language, isForced, source: 'external', delay: subs.delay, order });
    sink?.addCues(subs.cues);
    sink?.done();
    return sink ? tracks.at(-1) : null;
  }

  // The subtitle files that go with the video, each a track.
  function external(list) {
    list.forEach(addFile);
  }

  // A subtitle file dropped on what plays: it takes the place of the video's earlier ones, and shows.
  function dropped(subs) {
    for (const r of tracks.filter(r => r.source === 'external')) removeTrack(r);
    const rec = addFile(subs, 0);
    if (!rec) return;
    chosen = rec;
    on = userChose = true;
    applyModes();
    status.say('Subtitles: ' + status.fit(subs.name, 'Subtitles: '));
  }

  // With none chosen, C shows the first full track.
  function toggle() {
    if (!tracks.length) return status.say('No subtitles');
    userChose = true;
    if (!chosen) chosen = tracks.find(r => !r.isForced) ?? tracks[0];
    on = !on;
    applyModes();
    status.say(on ? 'Subtitles on' : 'Subtitles off');
  }

  // Firefox keeps a paused cue drawn as it was laid out, whatever its times or size since,
  // until the cue is given anew.
  function redraw(rec, cues) {
    if (rec.pending) return;
    for (const cue of cues) { rec.el.track.removeCue(cue); rec.el.track.addCue(cue); }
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
    // Those that showed, or are to show, now are drawn anew.
    const covers = (i, d) => rec.starts[i] + d <= now && rec.ends[i] + d >= now;
    const later = [], earlier = [], again = [];
    for (let i = 0; i < rec.cues.length; i++) {
      if (rec.moved[i] === shift) continue;
      if (!near(i)) { (rec.starts[i] >= now ? later : earlier).push(i); continue; }
      if (covers(i, rec.moved[i]) || covers(i, shift)) again.push(rec.cues[i]);
      moveCue(rec, i, shift);
    }
    redraw(rec, again);
    const rest = later.concat(earlier);
    const slice = from => {
      if (rec.run !== run || !tracks.includes(rec)) return;
      for (const i of rest.slice(from, from + SLICE)) if (rec.moved[i] !== shift) moveCue(rec, i, shift);
      if (from + SLICE < rest.length) setTimeout(slice, 0, from + SLICE);
    };
    if (rest.length) setTimeout(slice, 0, 0);
  }

  function delay(n) {
    const rec = on ? chosen : forcedInSound() ?? chosen;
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
    for (const r of tracks) if (r.el?.track.mode === 'showing') redraw(r, [...(r.el.track.activeCues ?? [])]);
    for (const r of tracks) r.picture?.size(sizePercent);
    status.say('Subtitle size ' + sizePercent + ' %');
  }

  return { begin, addTrack, addPictureTrack, soundLanguage, external, dropped, toggle, delay, cycle, resize };
}
