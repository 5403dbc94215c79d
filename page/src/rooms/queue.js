// --- the queue ---------------------------------------------------------------------------------

// What plays: the demo clip at first, then the user's sources, each an entry (makeEntry). A
// local file gets an object address while it plays, given back when the queue leaves it.
function queueRoom({ video, now, subtitles, containers, status, session, frames, cut }) {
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

  // One video loops, as the markup has it; a queue moves on instead. A start the user asked
  // for is told at once, one the page makes (the next at an end) after the text showing.
  function start(i, { announce = true, play = true, asked = true } = {}) {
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
    if (announce) (asked ? status.say : status.tell)(startText());
  }

  // Read again while it shows, as the queue grows.
  function startText() {
    const i = at, name = current().name, list = entries;
    return () => {
      const place = list.length > 1 ? (i + 1) + ' / ' + list.length + ' · ' : '';
      const sound = video.muted ? ' · muted, M for sound' : '';
      return place + status.fit(name, place + sound) + sound;
    };
  }

  // The queue becomes the list given; what more comes of the same drop (a folder still read) is
  // added with the function returned, which says false once the queue has been replaced.
  function replace(list, announce = true) {
    status.anew();
    leave();
    entries = list;
    heading = 1;
    lastPlayed = -1;
    start(0, { announce });
    const mine = entries;
    return more => {
      if (entries !== mine) return false;
      entries.push(...more);
      video.loop = entries.length < 2;
      status.refresh();
      return true;
    };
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

  // Subtitle files of what plays now, found after it started (a folder still being read).
  function subtitlesFound(list) {
    current().subs = list;
    subtitles.external(list);
  }

  function failed() {
    const to = heading > 0 ? at + 1 : at - 1;
    if (to >= 0 && to < entries.length) return start(to, { announce: false });
    if (heading < 0 && lastPlayed >= 0 && lastPlayed !== at) start(lastPlayed, { announce: false });
  }

  const isLast = () => at + 1 >= entries.length;

  // Only the user's own sources are named; the demo clip's failure stays the browser's to show.
  // One that gives up after playing a while was cut short, and the queue moves on as at an end.
  video.addEventListener('error', () => {
    if (!current().url || video.getAttribute('src') !== current().url) return;
    if (cut.endedEarly({ last: isLast(), failed: true })) return isLast() || start(at + 1, { asked: false });
    const told = status.failure(current().name);
    containers.failureReason(current()).then(told.because);
    // The next starts unannounced, so that the failure stays readable.
    failed();
  });
  video.addEventListener('loadeddata', notePlayed);
  video.addEventListener('ended', () => {
    if (!current().url) return;
    cut.endedEarly({ last: isLast() });
    if (isLast()) return;
    heading = 1;
    start(at + 1, { asked: false });
  });

  return { replace, next, previous, endReached, addSubtitles, subtitlesFound };
}
