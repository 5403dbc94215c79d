// --- keys --------------------------------------------------------------------------------------

function keysRoom({ video, status, queue, subtitles, frames, picture, sound }) {
  function playPauseKey() { playPause(); status.say(video.paused ? 'Paused' : 'Playing'); }
  // A key that reaches the end moves the queue on, in both engines alike.
  function seekAndSay(t) {
    const wasPlaying = !video.paused;
    const to = seekTo(t);
    if (to === video.duration && queue.endReached(wasPlaying)) return;
    status.say(positionText(to));
  }
  function seekKey(s) { seekAndSay(video.currentTime + s); }

  // A share of a known, finite duration; false, so that the key keeps its usual effect, otherwise.
  function jumpKey(share) {
    if (!isFinite(video.duration)) return false;
    seekAndSay(video.duration * share);
  }

  // One step of the volume slider, passed on to the video as moving the slider does.
  function volumeKey(n) {
    const s = $('vol');
    if (n > 0) s.stepUp(); else s.stepDown();
    volumeFromSlider();
    status.say('Volume ' + Math.round(+s.value * 100) + ' %' + (video.muted ? ' (muted)' : ''));
  }

  function muteKey() { video.muted = !video.muted; status.say(video.muted ? 'Muted' : 'Sound on'); }

  function speedKey(n) {
    const list = $('speed');
    list.selectedIndex = Math.min(Math.max(list.selectedIndex + n, 0), list.options.length - 1);
    speedFromList();
    status.say('Speed ' + +list.selectedOptions[0].text + '×');
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) Promise.resolve(document.exitFullscreen()).catch(() => {});
    else fullscreenStage();
  }

  // By event.key; letters in lower case so that Shift and Caps Lock do not matter, except for
  // the two that ask for Shift.
  const SHORTCUTS = {
    ' ': playPauseKey, k: playPauseKey,
    j: () => seekKey(-10), ArrowLeft: () => seekKey(-10),
    l: () => seekKey(10), ArrowRight: () => seekKey(10),
    ArrowUp: () => volumeKey(1), ArrowDown: () => volumeKey(-1),
    m: muteKey, f: toggleFullscreen,
    '<': () => speedKey(-1), '>': () => speedKey(1),
    ',': () => frames.step(-1), '.': () => frames.step(1),
    Home: () => jumpKey(0), End: () => jumpKey(1),
    i: picture.pictureInPicture, s: picture.snapshot, a: picture.fit,
    c: subtitles.toggle, z: () => subtitles.delay(-1), x: () => subtitles.delay(1), v: subtitles.cycle, b: sound.cycle,
    '+': () => subtitles.resize(1), '=': () => subtitles.resize(1), '-': () => subtitles.resize(-1),
    'Shift+n': queue.next, 'Shift+p': queue.previous,
  };
  for (let n = 0; n <= 9; n++) SHORTCUTS[n] = () => jumpKey(n / 10);

  const BUTTON_INPUTS = ['button', 'submit', 'reset', 'file', 'checkbox', 'radio', 'color', 'image'];

  // A control keeps the keys it uses itself: a text field or a list every key, a slider its
  // arrows, Home and End, a button its Space. The video's own key handling is not wanted: it
  // differs between browsers and would leave the page's keys half done.
  function keyTakenByControl(t, key) {
    if (t.isContentEditable || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
    if (t.tagName === 'INPUT') {
      if (t.type === 'range') return key.startsWith('Arrow') || key === 'Home' || key === 'End';
      return BUTTON_INPUTS.includes(t.type) ? key === ' ' : true;
    }
    return t.tagName === 'BUTTON' && key === ' ';
  }

  function shortcutName(e) {
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (e.shiftKey && Object.hasOwn(SHORTCUTS, 'Shift+' + key)) return 'Shift+' + key;
    return Object.hasOwn(SHORTCUTS, key) ? key : null;
  }

  // Only a key the page acts on is cancelled, so every other key keeps its usual effect. Its
  // release is cancelled too: a focused video's own controls answer Space on the key-up.
  const keysActedOn = new Set();

  function onKeyDown(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
    const name = shortcutName(e);
    if (!name || keyTakenByControl(e.target, name)) return;
    frames.watch();
    if (SHORTCUTS[name]() === false) return;
    e.preventDefault();
    keysActedOn.add(e.code || e.key);
  }

  function onKeyUp(e) {
    if (keysActedOn.delete(e.code || e.key)) e.preventDefault();
  }

  // Caught on the way down: a focused video's controls listen on the video itself, before the
  // key would bubble up, and give way only to a key already cancelled.
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keyup', onKeyUp, true);
}
