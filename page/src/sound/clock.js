// --- sound: blocks from the decoder played on the AudioContext, in step with the picture ------

// The <video> is the clock. A block for film time T is started where the output will be heard
// as the picture shows T: the context's time plus what the output adds (its base and output
// latencies; Firefox's getOutputTimestamp leaves the latter out, so it is not used). After the
// first block the blocks follow one another; the offset left is taken up by playing them a
// little faster or slower (a slew), and only a large one (a jump of the picture) starts over.
function soundClock({ video, context, output, ask }) {
  const AHEAD = 0.35, TICK_MS = 40, SLEW = 0.005, DEAD = 0.006, RESTART = 0.15, KEEP = 0.02;
  const FIRST_FRAMES = 2, FIRST_FRAME_MS = 500, SETTLE_MS = 1200, SETTLED = 0.02;
  let blocks = [], played = [], cursor = null, rate = 1, slew = 1, error = 0, timer = 0, frame = null, begun = 0, seen = 0;
  let replaced = false;

  const latency = () => (context.baseLatency || 0) + (context.outputLatency || 0);

  // The film time the picture shows now: the last frame shown and the time since (before it is
  // shown, the time until), else the element's own time.
  function pictureTime() {
    if (frame && !video.paused) {
      const since = (performance.now() - frame.shownAt) / 1000;
      if (since > -0.1 && since < 0.25) return frame.mediaTime + since * rate;
    }
    return video.currentTime;
  }
  function watchFrames() {
    if (!('requestVideoFrameCallback' in video)) return;
    const shown = (at, meta) => {
      if (!timer) return;
      frame = { mediaTime: meta.mediaTime, shownAt: meta.expectedDisplayTime ?? at };
      seen++;
      video.requestVideoFrameCallback(shown);
    };
    video.requestVideoFrameCallback(shown);
  }

  // The film time heard now, from the blocks playing; null between them.
  function heardTime() {
    const t = context.currentTime - latency();
    const b = played.find(p => p.from <= t && t < p.to);
    return b ? b.at + (t - b.from) * b.pace : null;
  }

  function start(b, when, offset) {
    const buffer = context.createBuffer(2, b.left.length, b.sampleRate);
    buffer.copyToChannel(b.left, 0);
    buffer.copyToChannel(b.right, 1);
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.playbackRate.value = slew;
    node.connect(output);
    node.start(when, offset);
    const length = (buffer.duration - offset) / slew;
    played.push({ node, from: when, to: when + length, at: b.at + offset * b.rate, pace: b.rate * slew });
    cursor = when + length;
  }

  // The first block goes where the picture will be; a part already late is cut off.
  function place(b) {
    const now = context.currentTime + KEEP;
    const when = context.currentTime + (b.at - pictureTime()) / rate - latency();
    const offset = Math.max(0, now - when);
    if (offset * b.rate >= b.left.length / b.sampleRate * b.rate) return;
    start(b, Math.max(when, now), offset);
  }

  function pump() {
    played = played.filter(p => p.to > context.currentTime - 1);
    // Right after a start the element's time may not yet be the picture's, nor the first frame's
    // time the one it is shown at (Firefox): the second frame shown tells it.
    if (cursor === null && seen < FIRST_FRAMES && performance.now() - begun < FIRST_FRAME_MS) return;
    while (blocks.length && (cursor === null || cursor < context.currentTime + AHEAD)) {
      const b = blocks.shift();
      if (cursor === null || cursor < context.currentTime) place(b); else start(b, cursor, 0);
    }
    const last = played[played.length - 1];
    ask(last ? last.at + (last.to - last.from) * last.pace + AHEAD * 2 * rate : pictureTime() + AHEAD * 2 * rate);
  }

  // Ahead is positive: the sound is early; the slew holds it back.
  function steer() {
    const heard = heardTime();
    if (heard === null) return true;
    const off = (heard - pictureTime()) / rate;
    if (Math.abs(off) > RESTART) return false;
    error = error * 0.85 + off * 0.15;
    // A start placed wrong (the first frames' times are not yet the steady ones) is placed again
    // once, early, rather than slewed for seconds.
    const age = performance.now() - begun;
    if (!replaced && age > SETTLE_MS / 2 && age < SETTLE_MS && Math.abs(error) > SETTLED) { replaced = true; return false; }
    slew = Math.abs(error) < DEAD ? 1 : 1 - Math.max(-SLEW, Math.min(SLEW, error * 2));
    return true;
  }

  function stop() {
    clearInterval(timer);
    timer = 0;
    for (const p of played) try { p.node.stop(); p.node.disconnect(); } catch {}
    blocks = []; played = []; cursor = null; slew = 1; error = 0; frame = null; seen = 0;
  }

  return {
    // Playing from now at the video's speed; `restart` is called when the picture has jumped.
    begin(restart, again = false) {
      stop();
      replaced = again;
      rate = video.playbackRate;
      begun = performance.now();
      timer = setInterval(() => {
        if (!steer()) restart(); else pump();
      }, TICK_MS);
      watchFrames();
    },
    add(b) { blocks.push(b); if (timer) pump(); },
    stop,
    offset() { const h = heardTime(); return h === null ? null : h - pictureTime(); },
  };
}
