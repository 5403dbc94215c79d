// --- the queue ---------------------------------------------------------------------------------

// What plays: the demo clip at first, then the user's sources, each an entry (makeEntry). A
// local file gets an object address while it plays, given back when the queue leaves it.
function queueRoom({ video, now, subtitles, containers, status, session, frames }) {
  const DEMO = makeEntry();
  let entries = [], at = -1;
  const current = now.entry;
  // Where a failure moves on to: the way the user last went, else back to what played last.
  let heading = 1, lastPlayed = -1;
  // Subtitles dropped before any video go with the demo clip.
  now.set(DEMO);
  subtitles.begin();

  function leave() {
    if (current().file && current().url) URL.revokeObjectURL(current().url);
    current().url = null;
  }

  // What played last showed a frame. Its loadeddata may still wait when the user moves on, and
  // the next source drops it, so leaving looks too.
  function notePlayed() {
    if (current().url && video.getAttribute('src') === current().url && video.readyState >= 2) lastPlayed = at;
  }

  // One video loops, as the markup has it; a queue moves on instead.
  function start(i, { announce = true, play = true } = {}) {
    notePlayed();
    leave();
    at = i;
    const entry = entries[i];
    now.set(entry);
    video.loop = entries.length < 2;
    subtitles.begin();
    entry.url = entry.file ? URL.createObjectURL(entry.file) : entry.src;
    video.src = entry.url;
    // The video starts of itself (the page sets it to), unless told to wait.
    if (play) requestPlay(); else video.pause();
    frames.watch();
    subtitles.external(entry.subs);
    if (entry.file) containers.watch(entry);
    session.title(entry.name);
    if (announce) status.say(startText());
  }

  function startText() {
    const place = entries.length > 1 ? (at + 1) + ' / ' + entries.length + ' · ' : '';
    const sound = video.muted ? ' · muted, M for sound' : '';
    return place + status.fit(current().name, place + sound) + sound;
  }

  function replace(list, announce = true) {
    leave();
    entries = list;
    heading = 1;
    lastPlayed = -1;
    start(0, { announce });
  }

  function next() {
    heading = 1;
    if (at < 0 || at + 1 >= entries.length) status.say('Last in the queue');
    else start(at + 1);
  }

  function previous() {
    heading = -1;
    if (at > 0) return start(at - 1);
    video.currentTime = 0;
    requestPlay();
    if (current().name) status.say(startText());
  }

  // The end reached by a key: on to the next, playing if this one played, else waiting at its
  // start; the last stays at its end. False when nothing follows.
  function endReached(wasPlaying) {
    if (at < 0 || at + 1 >= entries.length) return false;
    heading = 1;
    start(at + 1, { play: wasPlaying });
    return true;
  }

  // Subtitles dropped alone go with what plays now, the demo clip too, in place of its own.
  function addSubtitles(subs) {
    current().subs = [subs];
    subtitles.dropped(subs);
  }

  function failed() {
    const to = heading > 0 ? at + 1 : at - 1;
    if (to >= 0 && to < entries.length) return start(to, { announce: false });
    if (heading < 0 && lastPlayed >= 0 && lastPlayed !== at) start(lastPlayed, { announce: false });
  }

  // Only the user's own sources are named; the demo clip's failure stays the browser's to show.
  video.addEventListener('error', () => {
    if (!current().url || video.getAttribute('src') !== current().url) return;
    status.say('Cannot play ' + status.fit(current().name) + containers.failureText(current()), 4000);
    // The next starts unannounced, so that the failure stays readable.
    failed();
  });
  video.addEventListener('loadeddata', notePlayed);
  video.addEventListener('ended', () => {
    if (!current().url || at + 1 >= entries.length) return;
    heading = 1;
    start(at + 1);
  });

  return { replace, next, previous, endReached, addSubtitles };
}
