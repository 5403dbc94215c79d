// --- a film read by the page, made into fragmented MP4 a stretch at a time ------------------------
// Nothing is re-encoded: the packets of the picture, and of the sound when the engine takes it in
// MP4, are copied into small self-contained pieces (their own init segment, then fragments), each
// carrying the film's own times, so that any piece can be appended after a seek.

const STRETCH = 4, FIRST_STRETCH = 1;

// mediabunny's names of the pictures it reads, as the page says them.
const PICTURE_NAMES = { avc: 'H.264', hevc: 'HEVC', vp8: 'VP8', vp9: 'VP9', av1: 'AV1' };

const mp4Type = codecs => 'video/mp4; codecs="' + codecs.join(',') + '"';

// The film's picture and sound as the engine's Media Source would take them, or a reason why not:
// { film } or { refused: codec name of the picture } or null (not read here).
async function openFilm(file) {
  const mb = await media();
  const input = new mb.Input({ source: new mb.BlobSource(file), formats: [mb.MATROSKA, mb.WEBM, mb.MP4, mb.QTFF, mb.MPEG_TS] });
  const video = await input.getPrimaryVideoTrack().catch(() => null);
  if (!video) { input.dispose(); return null; }
  const videoCodec = await video.getCodecParameterString();
  const mp4 = new mb.Mp4OutputFormat({ fastStart: 'fragmented' }).getSupportedCodecs();
  if (!videoCodec || !mp4.includes(video.codec) || !MediaSource.isTypeSupported(mp4Type([videoCodec]))) {
    input.dispose();
    return { refused: PICTURE_NAMES[video.codec] ?? '' };
  }
  let audio = await input.getPrimaryAudioTrack().catch(() => null);
  const audioCodec = audio && await audio.getCodecParameterString();
  if (!audio || !audioCodec || !mp4.includes(audio.codec) || !MediaSource.isTypeSupported(mp4Type([videoCodec, audioCodec]))) audio = null;
  const film = {
    mb, input, video, audio,
    type: mp4Type(audio ? [videoCodec, audioCodec] : [videoCodec]),
    videoConfig: await video.getDecoderConfig(),
    audioConfig: audio && await audio.getDecoderConfig(),
    videoSink: new mb.EncodedPacketSink(video),
    audioSink: audio && new mb.EncodedPacketSink(audio),
    // From the file's own header where it tells: measuring may read far into a big file.
    duration: await input.getDurationFromMetadata([video]).catch(() => null),
  };
  const first = await film.videoSink.getFirstKeyPacket();
  if (!first) { input.dispose(); return null; }
  // A recording's clock starts where the broadcast was: its times are moved to start at 0.
  // A recording's clock starts where the broadcast was: its own times are kept (an engine drops
  // frames moved to before 0, which a stream's decoding times may be).
  film.start = first.timestamp;
  return { film };
}

// The key packet the picture at t decodes from.
async function keyPacketAt(film, t) {
  return (await film.videoSink.getKeyPacket(t)) ?? film.videoSink.getFirstKeyPacket();
}

// The packets from key through the stretch after it, up to the next key packet at or past
// `until` (film time), as one piece; and the key packet the next piece starts from.
async function makePiece(film, key, seconds) {
  const until = key.timestamp + seconds;
  const pictures = [];
  let p = key;
  while (p && (p === key || p.type !== 'key' || p.timestamp < until)) {
    pictures.push(p);
    p = await film.videoSink.getNextPacket(p);
  }
  const end = p ? p.timestamp : Infinity;
  const sounds = [];
  if (film.audio) {
    // The sound of this stretch only, from the film's start for the first: the pieces meet.
    let a = key.timestamp <= film.start ? await film.audioSink.getFirstPacket() : await film.audioSink.getPacket(key.timestamp);
    if (a && a.timestamp < key.timestamp && key.timestamp > film.start) a = await film.audioSink.getNextPacket(a);
    while (a && a.timestamp < end) { sounds.push(a); a = await film.audioSink.getNextPacket(a); }
  }
  const mb = film.mb;
  const out = new mb.Output({ format: new mb.Mp4OutputFormat({ fastStart: 'fragmented' }), target: new mb.BufferTarget() });
  const picture = new mb.EncodedVideoPacketSource(film.video.codec);
  out.addVideoTrack(picture);
  const sound = film.audio && new mb.EncodedAudioPacketSource(film.audio.codec);
  if (sound) out.addAudioTrack(sound);
  await out.start();
  let i = 0, j = 0;
  while (i < pictures.length || j < sounds.length) {
    if (j >= sounds.length || (i < pictures.length && pictures[i].timestamp <= sounds[j].timestamp)) {
      await picture.add(pictures[i], i === 0 ? { decoderConfig: film.videoConfig } : undefined);
      i++;
    } else {
      await sound.add(sounds[j], j === 0 ? { decoderConfig: film.audioConfig } : undefined);
      j++;
    }
  }
  await out.finalize();
  return { bytes: new Uint8Array(out.target.buffer), next: p, end };
}
