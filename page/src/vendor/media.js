// The one copy of mediabunny on the page's main thread: what the page's rooms use of it.
export {
  Input, BlobSource, ALL_FORMATS, EncodedPacketSink,
  Output, Mp4OutputFormat, BufferTarget, EncodedVideoPacketSource, EncodedAudioPacketSource,
} from 'mediabunny';
