// A sound device of the tests' own: a PulseAudio server with a null sink as its default, in a
// private runtime folder, recorded from the sink's monitor; and an X display for Chromium, which
// plays to no device when headless. Only the processes started here are ended, by their ids.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = ms => new Promise(r => setTimeout(r, ms));
export const RATE = 48000;

async function until(test, what, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (test()) return;
  throw new Error(`${what} did not start`);
}

export async function startSoundDevice() {
  const dir = mkdtempSync(join(tmpdir(), 'quenlark-sound-'));
  const socket = join(dir, 'pulse.sock');
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, PULSE_SERVER: 'unix:' + socket, HOME: dir };
  const children = [];
  const pulse = spawn('pulseaudio', ['--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no', '--disallow-exit',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', `module-null-sink sink_name=quenlark rate=${RATE}`, '-L', 'module-always-sink'], { env, stdio: 'ignore' });
  children.push(pulse);
  const pactl = (...a) => { try { execFileSync('pactl', a, { env, stdio: 'ignore' }); return true; } catch { return false; } };
  await until(() => pactl('info'), 'pulseaudio');
  pactl('set-default-sink', 'quenlark');
  let display = null;
  for (let n = 90 + (process.pid % 100); !display; n++) {
    const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    const gone = new Promise(r => x.once('exit', () => r(true)));
    if (await Promise.race([gone, sleep(700).then(() => false)])) continue;
    children.push(x);
    display = `:${n}`;
  }
  env.DISPLAY = display;
  return {
    env,
    // Recording from now on: the samples (mono, the two sides added) and the wall time of the
    // first, from the chunk that came in least late.
    record() {
      const rec = spawn('parec', ['--device=quenlark.monitor', '--format=s16le', `--rate=${RATE}`, '--channels=2', '--raw', '--latency-msec=5'], { env });
      children.push(rec);
      const chunks = [];
      let frames = 0, first = Infinity, rest = Buffer.alloc(0);
      rec.stdout.on('data', d => {
        const at = performance.timeOrigin + performance.now();
        d = Buffer.concat([rest, d]);
        const whole = d.length - d.length % 4;
        rest = d.subarray(whole);
        chunks.push(d.subarray(0, whole));
        frames += whole / 4;
        first = Math.min(first, at - frames / RATE * 1000);
      });
      return {
        async stop() {
          rec.kill('SIGTERM');
          await new Promise(r => rec.once('exit', r));
          const all = Buffer.concat(chunks);
          const mono = new Float32Array(all.length / 4);
          for (let i = 0; i < mono.length; i++) mono[i] = (all.readInt16LE(i * 4) + all.readInt16LE(i * 4 + 2)) / 65536;
          return { mono, startsAt: first };
        },
      };
    },
    async stop() {
      for (const c of children.reverse()) {
        if (c.exitCode === null && c.signalCode === null) {
          c.kill('SIGTERM');
          await new Promise(r => c.once('exit', r));
        }
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The tone films: picture and a 5.1 mix whose centre holds a 200 ms tone at the start of
// every second, its pitch naming the second.
// A second track's tones are `shift` Hz higher, so that which track plays can be heard.
export const toneOf = (second, shift = 0) => 400 + 100 * second + shift;
export const TONE_S = 0.2;
export const toneSource = (seconds, layout = '5.1', shift = 0) => {
  const tone = `if(lt(mod(t\\,1)\\,${TONE_S})\\,0.5*sin(2*PI*(${400 + shift}+100*floor(t))*t)\\,0)`;
  const exprs = layout === '5.1' ? `0|0|${tone}|0|0|0` : `${tone}|${tone}`;
  return `aevalsrc=exprs=${exprs}:c=${layout}:s=${RATE}:d=${seconds}`;
};

// Within 1 % of the pitch: the player may slew its sound by a little to keep in step.
// Goertzel's power of one frequency over a stretch of samples, against the stretch's own power.
function share(x, from, n, f) {
  const w = 2 * Math.PI * f / RATE, k = 2 * Math.cos(w);
  let s1 = 0, s2 = 0, total = 0;
  for (let i = from; i < from + n; i++) {
    const s = x[i] + k * s1 - s2;
    s2 = s1; s1 = s;
    total += x[i] * x[i];
  }
  const power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return total > 0 ? power / (total * n / 2) : 0;
}

// For each second, where its tone was heard against where the picture showed its start:
// the offset in ms (positive: late), whether its pitch was right, and the loudest sound in the
// quiet part of that second. `wallOf` turns a film time into wall time (ms).
export function tonesHeard({ mono, startsAt }, seconds, wallOf, rate = 1, shift = 0) {
  const at = ms => Math.round((ms - startsAt) / 1000 * RATE);
  const LOUD = 0.02, STEP = 48;
  return seconds.map(second => {
    const expected = wallOf(second);
    const from = at(expected - 300), to = at(expected + 300);
    let onset = null;
    for (let i = Math.max(0, from); i < Math.min(to, mono.length - STEP); i += STEP) {
      let peak = 0;
      for (let j = i; j < i + STEP; j++) peak = Math.max(peak, Math.abs(mono[j]));
      if (peak > LOUD) { onset = i; break; }
    }
    if (onset === null) return { second, offset: null, pitch: false, quiet: 0 };
    const toneLength = Math.round(TONE_S / rate * RATE);
    const probe = Math.round(toneLength * 0.6);
    // Within 1 % of the pitch (the page slews its speed by up to 0.5 % to stay in step), in steps
    // of 0.1 %: finer than what the longest probe (0.48 s at 0.25×, 2 Hz) tells apart.
    const near = Array.from({ length: 21 }, (_, d) => toneOf(second, shift) * (1 + (d - 10) * 0.001));
    const heard = onset + probe < mono.length ? Math.max(...near.map(f => share(mono, onset + Math.round(toneLength * 0.2), probe, f))) : 0;
    const pitch = heard > 0.5;
    let peak = 0;
    for (let i = onset + Math.round(toneLength * 0.2); i < Math.min(onset + probe, mono.length); i++) peak = Math.max(peak, Math.abs(mono[i]));
    const qFrom = at(wallOf(second + 0.35)), qTo = at(wallOf(second + 0.9));
    let quiet = 0;
    for (let i = Math.max(0, qFrom); i < Math.min(qTo, mono.length); i++) quiet = Math.max(quiet, Math.abs(mono[i]));
    return { second, offset: Math.round((onset / RATE * 1000 + startsAt - expected) * 10) / 10, pitch, heard: Math.round(heard * 100) / 100, peak, quiet };
  });
}
