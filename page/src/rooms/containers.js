// --- the container reader ---
// What the browser does not tell of a local file: the tracks inside it. The track list comes
// first, from a few reads; the subtitles inside follow in the background, fed to the subtitles
// room as they are found, until the file is read or the entry no longer plays.
function containerRoom({ video, now, subtitles, pictures, remux, sound, status }) {
  const SILENCE_AFTER = 2, NO_SOUND_MS = 6000, PICTURES_MS = 4000;
  // What the engine is asked about a sound codec when it tells neither of its own counts of sound.
  const CODEC_TYPES = {
    'AC-3': 'audio/mp4; codecs="ac-3"', 'E-AC-3': 'audio/mp4; codecs="ec-3"', DTS: 'audio/mp4; codecs="dtsc"',
    TrueHD: 'audio/mp4; codecs="mlpa"', FLAC: 'audio/mp4; codecs="flac"', MP3: 'audio/mpeg', AAC: 'audio/mp4; codecs="mp4a.40.2"',
    Opus: 'audio/webm; codecs="opus"', Vorbis: 'audio/webm; codecs="vorbis"', PCM: 'audio/wav; codecs="1"',
  };
  const factsOf = new WeakMap();
  const stillPlaying = now.shows;

  const readerOf = file => (at, n) => file.slice(at, at + n).arrayBuffer().then(b => new Uint8Array(b));

  function engineSilent(codec) {
    if ('webkitAudioDecodedByteCount' in video) return video.webkitAudioDecodedByteCount === 0;
    if ('mozHasAudio' in video) return !video.mozHasAudio;
    const type = CODEC_TYPES[codecName(codec)];
    return !!type && video.canPlayType(type) === '';
  }

  // A picture track the engine plays no frame of, while its sound plays (Chromium and HEVC).
  const noPicture = () => video.videoWidth === 0 || video.webkitDecodedFrameCount === 0;

  // Played time, not wall time: a pause or a slow start gives the engine its two seconds all the same.
  function listenForSound(entry, track, picture) {
    let played = 0, last = video.currentTime;
    const onTime = () => {
      if (!stillPlaying(entry)) return video.removeEventListener('timeupdate', onTime);
      const step = video.currentTime - last;
      last = video.currentTime;
      if (!video.paused && step > 0 && step < 1) played += step;
      if (played < SILENCE_AFTER) return;
      video.removeEventListener('timeupdate', onTime);
      if (engineSilent(track.codec)) status.tell('No sound: this browser cannot play ' + codecName(track.codec) + ' audio', NO_SOUND_MS);
      else if (picture && noPicture()) status.tell('No picture: this browser cannot play ' + codecName(picture.codec) + ' video', NO_SOUND_MS);
    };
    video.addEventListener('timeupdate', onTime);
  }

  async function readSubtitles(entry, facts, read) {
    const sinks = new Map();
    textSubtitleTracks(facts).forEach((t, i) => {
      const sink = subtitles.addTrack({ label: trackLabel(t, i + 1), language: t.language === 'und' ? '' : t.language,
        isDefault: t.isDefault, isForced: t.isForced, source: 'embedded', entry });
      if (sink) sinks.set(t, sink);
    });
    if (!sinks.size) return;
    // A seek into a part not yet read has that part read first.
    const seeks = seekRequests(), onSeeking = () => { if (stillPlaying(entry)) seeks.ask(video.currentTime); };
    video.addEventListener('seeking', onSeeking);
    try {
      await readEmbeddedCues(read, entry.file.size, facts, (t, cues) => stillPlaying(entry) && sinks.get(t).addCues(cues) !== false, seeks);
    } finally {
      video.removeEventListener('seeking', onSeeking);
    }
    for (const sink of sinks.values()) sink.done();
  }

  async function watch(entry) {
    const read = readerOf(entry.file);
    const reading = readContainer(read, entry.file.size).catch(() => null);
    factsOf.set(entry, reading);
    const facts = await reading;
    factsOf.set(entry, facts);
    if (!facts || !stillPlaying(entry)) return;
    const main = mainTrack(facts, 'audio');
    subtitles.soundLanguage(main?.language ?? '', entry);
    // The text tracks come first in V's list: their reading adds them at once.
    const subtitlesRead = readSubtitles(entry, facts, read);
    const drawn = pictures.watch(entry, facts, read, entry.file.size);
    const kind = pictureSubtitlesOnly(facts);
    if (kind && !drawn.has(kind)) status.tell('Picture subtitles (' + kind + ') cannot be shown', PICTURES_MS);
    if (main && !(await sound.watch(entry, facts))) listenForSound(entry, main, mainTrack(facts, 'video'));
    await subtitlesRead;
  }

  function pictureFailure(facts) {
    const picture = mainTrack(facts, 'video');
    return picture ? ': this browser cannot play ' + codecName(picture.codec) + ' video' : '';
  }

  // The reason a file cannot be played, once its track list is known: an engine may give up
  // before that (an MP4 keeps it at its end). A picture the page's own remux found no way to
  // show is named by that.
  async function failureReason(entry) {
    const refused = remux.refusedCodec(entry);
    if (refused) return ': this browser cannot play ' + refused + ' video';
    return pictureFailure(await factsOf.get(entry));
  }

  return {
    watch(entry) { watch(entry).catch(() => {}); },
    failureReason,
  };
}
