// --- start-up: the rooms, each given the faces it uses ------------------------------------------

if (new URLSearchParams(location.search).has('demo')) requestPlay();

const status = statusRoom();
const session = mediaSessionRoom();
const frames = framesRoom({ video: v, status });
const subtitles = subtitlesRoom({ video: v, status });
const containers = containerRoom({ video: v, subtitles, status });
const queue = queueRoom({ video: v, subtitles, containers, status, session, frames });
const address = addressRoom({ queue, session });
const picture = pictureRoom({ video: v, status, queue });
controlBar({ queue, address });
panelItems();
keysRoom({ video: v, status, queue, subtitles, frames, picture });
dropRoom({ queue, status, address });
session.offer({
  play: requestPlay,
  pause: () => v.pause(),
  seekbackward: d => seekBy(-(d.seekOffset || 10)),
  seekforward: d => seekBy(d.seekOffset || 10),
  seekto: d => { v.currentTime = d.seekTime; },
  nexttrack: queue.next,
  previoustrack: queue.previous,
});
