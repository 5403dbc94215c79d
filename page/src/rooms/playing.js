// --- playing: the video's own controls, no state of their own ----------------------------------

// A refused start (autoplay rules, a source the browser cannot play) is nothing to report here;
// the video's error event says what could not be played.
function requestPlay() { Promise.resolve(v.play()).catch(() => {}); }
function playPause() { if (v.paused) requestPlay(); else v.pause(); }
// The media element bounds the time at both ends.
function seekBy(s) { v.currentTime = v.currentTime + s; }
function seekTo(t) {
  const end = isFinite(v.duration) ? v.duration : Infinity;
  const to = Math.min(Math.max(t, 0), end);
  v.currentTime = to;
  return to;
}
function volumeFromSlider() { v.volume = +$('vol').value; }
function speedFromList() { v.playbackRate = +$('speed').selectedOptions[0].text; }
function fullscreenStage() { Promise.resolve(stage.requestFullscreen()).catch(() => {}); }

// To the millisecond first: a time read back from the video may fall a hair short of a second.
const positionText = t => clockTime(Math.round(t * 1000) / 1000) + ' / ' + clockTime(isNaN(v.duration) ? 0 : v.duration);
