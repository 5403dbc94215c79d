// The page's sound decoder, in a Worker of its own so that decoding never holds up the page:
// mediabunny reads the dropped file, its AC-3/E-AC-3 and DTS extensions (FFmpeg's decoders as
// WebAssembly) or the engine's own WebCodecs decode, and what comes out is mixed to stereo,
// stretched for the speed, and sent to the page in blocks with the film time they start at.
//   in:  {type:'open', file}            out: {type:'tracks', tracks} or {type:'failed'}
//        {type:'play', gen, track, from, rate, until}
//        {type:'until', gen, until}      (film time the page wants decoded up to)
//        {type:'stop'}
//   out: {type:'block', gen, at, left, right, rate, sampleRate}, {type:'skipped', gen},
//        {type:'ended', gen}, {type:'error', gen, message}
import { Input, BlobSource, ALL_FORMATS, AudioSampleSink } from 'mediabunny';
import { registerAc3Decoder } from '@mediabunny/ac3';
import { registerDtsDecoder } from '@mediabunny/dts';
import { mixToStereo, stretcher } from './mix.js';

registerAc3Decoder();
registerDtsDecoder();

const BLOCK_FRAMES = 4096, GAP = 0.01;
let input = null, tracks = [], gen = 0, until = 0;
let wake = null;

async function open(file) {
  input?.dispose();
  input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
  tracks = await input.getAudioTracks();
  const facts = await Promise.all(tracks.map(async t => ({
    number: t.number, codec: await t.getCodec(), channels: await t.getNumberOfChannels(), sampleRate: await t.getSampleRate(),
    language: t.languageCode, name: t.name ?? '', isDefault: t.disposition.default,
    decodable: await t.canDecode().catch(() => false),
  })));
  postMessage({ type: 'tracks', tracks: facts });
}

function planesOf(sample) {
  const n = sample.numberOfFrames;
  return Array.from({ length: sample.numberOfChannels }, (_, c) => {
    const p = new Float32Array(n);
    sample.copyTo(p, { planeIndex: c, format: 'f32-planar' });
    return p;
  });
}

// Blocks of BLOCK_FRAMES, posted as they fill; a gap in the film's time is filled with silence
// and an overlap cut, so that each block's time is the end of the one before.
function outlet(myGen, from, rate, sampleRate) {
  const stretch = rate === 1 ? null : stretcher(rate);
  let at = from + (stretch ? stretch.lead / sampleRate : 0), end = from, held = [[], []], frames = 0;
  const send = () => {
    if (!frames) return;
    const join = side => { const o = new Float32Array(frames); let i = 0; for (const b of side) { o.set(b, i); i += b.length; } return o; };
    const left = join(held[0]), right = join(held[1]);
    postMessage({ type: 'block', gen: myGen, at, left, right, rate, sampleRate }, [left.buffer, right.buffer]);
    at += frames * rate / sampleRate;
    held = [[], []]; frames = 0;
  };
  const out = pair => {
    const [l, r] = stretch ? stretch.push(pair) : pair;
    if (!l.length) return;
    held[0].push(l); held[1].push(r); frames += l.length;
    if (frames >= BLOCK_FRAMES) send();
  };
  return {
    put(time, pair) {
      let skip = Math.round((end - time) * sampleRate);
      if (skip < 0 && -skip / sampleRate > GAP) { out([new Float32Array(-skip), new Float32Array(-skip)]); end = time; skip = 0; }
      skip = Math.max(0, skip);
      if (skip >= pair[0].length) return;
      if (skip) pair = pair.map(p => p.subarray(skip));
      out(pair);
      end += pair[0].length / sampleRate;
    },
    get end() { return end; },
    send,
  };
}

const waitForRoom = myGen => new Promise(r => { wake = r; }).then(() => myGen === gen);

// From `from` on, as far ahead as the page asks; a packet the decoder refuses is passed over
// (the decoding starts again a little after it) and told once.
async function play(myGen, index, from, rate) {
  const track = tracks[index];
  const sampleRate = await track.getSampleRate();
  const sink = new AudioSampleSink(track);
  const o = outlet(myGen, from, rate, sampleRate);
  let start = from;
  while (myGen === gen) {
    try {
      for await (const sample of sink.samples(start)) {
        if (myGen !== gen) { sample.close(); return; }
        const planes = planesOf(sample);
        const time = sample.timestamp;
        sample.close();
        o.put(time, mixToStereo(planes));
        while (o.end > until && myGen === gen) if (!(await waitForRoom(myGen))) return;
      }
      o.send();
      postMessage({ type: 'ended', gen: myGen });
      return;
    } catch (e) {
      if (myGen !== gen) return;
      postMessage({ type: 'skipped', gen: myGen, message: String(e?.message ?? e) });
      start = o.end + 0.05;
      o.put(start, [new Float32Array(0), new Float32Array(0)]);
    }
  }
}

onmessage = ({ data: m }) => {
  if (m.type === 'open') {
    gen++;
    open(m.file).catch(e => postMessage({ type: 'failed', message: String(e?.message ?? e) }));
  } else if (m.type === 'play') {
    gen = m.gen; until = m.until;
    wake?.(); wake = null;
    play(m.gen, m.track, m.from, m.rate).catch(e => postMessage({ type: 'error', gen: m.gen, message: String(e?.message ?? e) }));
  } else if (m.type === 'until') {
    if (m.gen === gen) until = m.until;
    wake?.(); wake = null;
  } else if (m.type === 'stop') {
    gen++;
    wake?.(); wake = null;
  }
};
