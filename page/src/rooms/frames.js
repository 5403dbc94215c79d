// --- frames ------------------------------------------------------------------------------------

// The length of one frame, from the times of the frames the browser presents while it plays:
// two presented one after another are a whole number of frames apart, so the smallest gap is
// one frame. The first frame after a seek, a pause or a new source does not count: some
// browsers report the time sought for it instead of the frame's own.
function framesRoom({ video, status }) {
  let frameLength = 0, lastFrameTime = -1, playedFrames = 0, watching = false;

  function watch() {
    if (watching || !video.requestVideoFrameCallback) return;
    watching = true;
    const onFrame = (now, meta) => {
      playedFrames = video.paused ? 0 : playedFrames + 1;
      const gap = meta.mediaTime - lastFrameTime;
      if (playedFrames >= 3 && gap > 0.001 && gap < 0.5) frameLength = frameLength ? Math.min(frameLength, gap) : gap;
      lastFrameTime = meta.mediaTime;
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  }
  video.addEventListener('seeking', () => { playedFrames = 0; });
  video.addEventListener('loadstart', () => { frameLength = 0; playedFrames = 0; });

  // To the middle of the neighbouring frame, so that rounding cannot land on a frame's edge.
  function step(n) {
    watch();
    if (!video.paused) video.pause();
    const d = frameLength || 1 / 30;
    const k = Math.floor(video.currentTime / d + 1e-3);
    const to = seekTo((k + n + 0.5) * d);
    status.say(clockHundredths(to) + ' / ' + clockTime(isNaN(video.duration) ? 0 : video.duration));
  }

  return { watch, step };
}
