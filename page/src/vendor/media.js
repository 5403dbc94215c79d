// The one copy of mediabunny on the page's main thread: what the page's rooms use of it. The
// formats are named one by one, so that the page carries the readers of films alone.
export {
  Input, BlobSource, MATROSKA, WEBM, MP4, QTFF, MPEG_TS, EncodedPacketSink,
  Output, Mp4OutputFormat, BufferTarget, EncodedVideoPacketSource, EncodedAudioPacketSource,
} from 'mediabunny';
