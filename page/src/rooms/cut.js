// --- a film cut short --------------------------------------------------------------------------

// A download cut short: its header gives the whole length, its data stops sooner. At the cut an
// engine jumps to the end (a queue then moves on), starts again from 0:00 when it loops one
// video, or gives up. The page stops there instead, and says so: "NAME ends early at 0:30".
function cutRoom({ video, now, status }) {
  // The furthest time played without a jump, and the time last reported.
  let furthest = 0, last = 0;
  video.addEventListener('loadstart', () => { furthest = 0; last = 0; });
  video.addEventListener('seeked', () => { last = video.currentTime; });
  video.addEventListener('timeupdate', () => {
    const t = video.currentTime, step = t - last;
    if (!video.seeking && !video.paused && step >= 0 && step < 1 + video.playbackRate) furthest = Math.max(furthest, t);
    last = t;
  });

  const recently = ms => performance.now() - askedSeek.at < ms;
  const askedToEnd = () => recently(2000) && askedSeek.to >= video.duration - 0.05;
  const short = () => isFinite(video.duration) && furthest < video.duration - 1;

  // Where the data stops: what the engine holds, where it knows that ends sooner (Firefox),
  // else the furthest time played.
  function cutTime() {
    const b = video.buffered, held = b.length ? b.end(b.length - 1) : 0;
    return held < video.duration - 1 && held > furthest ? held : furthest;
  }

  // Paused and sought past the cut, an engine shows the last frame there is (of Matroska at
  // least): its time is the cut, also after a seek past it with nothing played up to it. Else
  // the furthest known.
  function lastFrameTime() {
    if (!video.requestVideoFrameCallback) return Promise.resolve(cutTime());
    return new Promise(done => {
      const timer = setTimeout(() => done(cutTime()), 1000);
      video.requestVideoFrameCallback((when, frame) => { clearTimeout(timer); done(frame.mediaTime > 0 ? frame.mediaTime : cutTime()); });
      askSeek(video.duration - 0.5);
    });
  }

  async function stopAtCut() {
    const entry = now.entry();
    video.pause();
    const at = await lastFrameTime();
    if (!now.is(entry)) return;
    // A frame near the end: not cut after all (the video's own controls sought to 0:00).
    if (at >= video.duration - 1) {
      askSeek(0);
      return requestPlay();
    }
    askSeek(at);
    tell(at);
  }
  const tell = at => status.tell(status.fit(now.entry().name, ' ends early at 0:00:00') + ' ends early at ' + spokenTime(at), 4000);

  // A looping video started again by the engine, not the page, before its end was played: a
  // jump back from where it played. A seek to the start of a source that has played nothing is
  // none (the page's own reading sets a new source up so).
  video.addEventListener('seeking', () => {
    if (!video.loop || video.currentTime > 0.1 || furthest === 0 || !now.entry()?.url || !short() || askedToEnd()) return;
    if (recently(1000) && askedSeek.to < 0.1) return;
    stopAtCut();
  });

  // At an end, or a failure after some playing: whether it came before the film's length. The
  // last of a queue stays at the cut; a queue moves on.
  function endedEarly({ last: isLast, failed = false }) {
    if (failed ? furthest < 0.5 : !short() || askedToEnd()) return false;
    if (isLast && !failed) stopAtCut(); else tell(cutTime());
    return true;
  }

  return { endedEarly };
}
