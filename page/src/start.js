// --- start-up: the rooms, each given the faces it uses ------------------------------------------

if (new URLSearchParams(location.search).has('demo')) requestPlay();

const status = statusRoom();
const now = nowPlayingRoom({ video: v });
const session = mediaSessionRoom();
const frames = framesRoom({ video: v, status });
const subtitles = subtitlesRoom({ video: v, now, status });
const pictures = picturesRoom({ video: v, now, subtitles });
const remux = remuxRoom({ video: v, now });
const sound = soundRoom({ video: v, now, status });
const containers = containerRoom({ video: v, now, subtitles, pictures, remux, sound, status });
const cut = cutRoom({ video: v, now, status });
const queue = queueRoom({ video: v, now, subtitles, containers, status, session, frames, cut });
const address = addressRoom({ queue, session });
const picture = pictureRoom({ video: v, status, now });
controlBar({ queue, address });
panelItems();
keysRoom({ video: v, status, queue, subtitles, frames, picture, sound });
dropRoom({ queue, status, address, now });
session.offer({
  play: requestPlay,
  pause: () => v.pause(),
  seekbackward: d => seekBy(-(d.seekOffset || 10)),
  seekforward: d => seekBy(d.seekOffset || 10),
  seekto: d => askSeek(d.seekTime),
  nexttrack: queue.next,
  previoustrack: queue.previous,
});
