// --- playing: the video's own controls, no state of their own ----------------------------------

// A refused start (autoplay rules, a source the browser cannot play) is nothing to report here;
// the video's error event says what could not be played.
function requestPlay() { Promise.resolve(v.play()).catch(() => {}); }
function playPause() { if (v.paused) requestPlay(); else v.pause(); }
// The media element bounds the time at both ends. The last seek the page asked for is noted,
// so that a seek the engine makes of itself (a loop) can be told from it.
let askedSeek = { to: -1, at: -Infinity };
function askSeek(t) {
  askedSeek = { to: t, at: performance.now() };
  v.currentTime = t;
}
function seekBy(s) { askSeek(v.currentTime + s); }
function seekTo(t) {
  const end = isFinite(v.duration) ? v.duration : Infinity;
  const to = Math.min(Math.max(t, 0), end);
  askSeek(to);
  return to;
}
function volumeFromSlider() { v.volume = +$('vol').value; }
function speedFromList() { v.playbackRate = +$('speed').selectedOptions[0].text; }
function fullscreenStage() { Promise.resolve(stage.requestFullscreen()).catch(() => {}); }

// To the millisecond first: a time read back from the video may fall a hair short of a second.
const positionText = t => clockPair(Math.round(t * 1000) / 1000, isNaN(v.duration) ? 0 : v.duration);
