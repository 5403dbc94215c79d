// --- sound the engine cannot play --------------------------------------------------------------

// A film's sound tracks, one of them chosen; the engine plays the chosen one where it can (its
// own first track, or any through audioTracks), and the page's decoder, in a Worker, the rest.
// The AudioContext is made on the user's first key or click: a context made earlier waits for
// one, and a new one's clock stands still for a while after it says it runs.
function soundRoom({ video, now, status }) {
  const SAY_MS = 4000;
  // Sound no engine here decodes, and what Firefox does not play from Matroska.
  const ALWAYS = ['AC-3', 'E-AC-3', 'DTS', 'TrueHD'];
  const SILENT_IN_MATROSKA = 'mozHasAudio' in video ? ['FLAC', 'MP3'] : [];

  let context = null, awake = false, output = null, ownPath = null, clock = null;
  let worker = null, opened = null, film = null, gen = 0, playing = false, count = 0;

  // --- the audio device ---
  // A key that gives no right to sound (Shift alone) is passed over: the next one wakes it. A
  // device that cannot be had is told only to a film whose sound the page plays.
  let noDevice = false;
  function lost() {
    noDevice = true;
    follow();
  }
  function wake() {
    if (context || noDevice || navigator.userActivation?.isActive === false) return;
    try {
      context = new AudioContext();
    } catch {
      return lost();
    }
    output = context.createGain();
    output.connect(context.destination);
    followVolume();
    clock = soundClock({ video, context, output, ask: until => worker?.postMessage({ type: 'until', gen, until }) });
    Promise.resolve(context.resume()).catch(() => {});
    const started = context.currentTime, since = performance.now();
    const check = () => {
      if (context.currentTime > started) { awake = true; return follow(); }
      if (performance.now() - since > 3000) return lost();
      setTimeout(check, 20);
    };
    check();
  }
  for (const type of ['keydown', 'pointerdown']) window.addEventListener(type, wake, { capture: true });

  function followVolume() {
    if (output) output.gain.value = video.muted ? 0 : video.volume;
  }
  video.addEventListener('volumechange', followVolume);

  // The element's own sound goes through a gain of its own, shut while the page plays the film's
  // sound, so that nothing is heard twice; muted and volume stay as the user set them. Only for a
  // film with a track the engine plays: Firefox then keeps the picture at 1× whatever its speed.
  function ownSound(on) {
    if (!context) return;
    if (!ownPath && (on || !film?.tracks.some(t => t.byEngine))) return;
    if (!ownPath) {
      try {
        ownPath = context.createGain();
        context.createMediaElementSource(video).connect(ownPath);
        ownPath.connect(context.destination);
      } catch { ownPath = null; return; }
    }
    ownPath.gain.value = on ? 1 : 0;
  }

  // Told once, whole: after the message showing now, and again once the line is free should
  // another message have taken its turn.
  let telling = 0;
  function tell(text) {
    clearInterval(telling);
    status.sayNext(text, SAY_MS);
    const since = performance.now();
    telling = setInterval(() => {
      const line = document.getElementById('osd');
      if ((line && !line.hidden && line.textContent === text) || performance.now() - since > 20000) return clearInterval(telling);
      if (!line || line.hidden) status.say(text, SAY_MS);
    }, 250);
  }
  function noSound(text) {
    tell(text);
    return false;
  }

  // --- the decoder ---
  async function decoder() {
    if (worker) return worker;
    const source = await SOUND_WORKER();
    worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = ({ data }) => heard(data);
    // A Worker that cannot start or dies takes the page's sound with it: told, and made again
    // for the next film.
    worker.onerror = () => {
      worker = null;
      opened?.({ type: 'failed' });
      if (chosen() && !chosen().byEngine) { stopPage(); noSound('No sound: the ' + chosen().codecName + ' audio cannot be decoded'); }
    };
    return worker;
  }

  function heard(m) {
    if (m.type === 'tracks' || m.type === 'failed') { opened?.(m); opened = null; return; }
    if (m.gen !== gen || !film) return;
    if (m.type === 'block') clock.add(m);
    else if (m.type === 'error') { stopPage(); noSound('No sound: the ' + chosen().codecName + ' audio cannot be decoded'); }
  }

  // --- the film's tracks ---
  const chosen = () => film?.tracks[film.index] ?? null;

  // The engine plays its own first track, or any it can through audioTracks.
  function engineTrack(t, i, facts) {
    if (!facts.engineCodecs.includes(t.codecName)) return false;
    return i === 0 || ('audioTracks' in video && video.audioTracks.length === film.tracks.length);
  }

  function describe(found, facts) {
    const known = facts?.tracks.filter(t => t.type === 'audio') ?? [];
    const matroska = facts?.format === 'matroska' || /\.(mkv|mka|webm)$/i.test(now.entry()?.name ?? '');
    const engineCodecs = ['AC-3', 'E-AC-3', 'DTS', 'TrueHD', 'FLAC', 'MP3', 'Opus', 'AAC', 'Vorbis', 'PCM']
      .filter(c => !ALWAYS.includes(c) && !(matroska && SILENT_IN_MATROSKA.includes(c)));
    const tracks = found.map((t, i) => {
      const fromFile = known.find(k => k.number === t.number) ?? (known.length === found.length ? known[i] : null);
      const codecName = soundCodecName(t.codec) || (fromFile ? codecName(fromFile.codec) : '?');
      return { ...t, codecName, language: t.language === 'und' ? (fromFile?.language ?? '') : t.language,
        name: t.name || fromFile?.name || '', isDefault: fromFile ? fromFile.isDefault : t.isDefault };
    });
    tracks.forEach((t, i) => { t.byEngine = engineTrack(t, i, { engineCodecs }); t.playable = t.byEngine || t.decodable; });
    return tracks;
  }

  // --- playing ---
  function stopPage() {
    gen++;
    playing = false;
    clock?.stop();
    worker?.postMessage({ type: 'stop' });
  }

  // Whether the page plays now: a chosen track the engine does not play, the context awake.
  function follow(again = false) {
    const t = chosen();
    const mine = !!t && !t.byEngine;
    ownSound(!mine);
    if (mine && t.playable && noDevice && !film.toldNoDevice) { film.toldNoDevice = true; noSound('No sound: no audio device'); }
    if (mine && t.playable && !awake && !context && !noDevice && !video.paused && !video.muted) status.sayNext('Press any key for sound', SAY_MS);
    if (!mine || !t.playable || !awake || video.paused || video.seeking || video.readyState < 3) return stopPage();
    if (playing) return;
    playing = true;
    gen++;
    clock.begin(() => { playing = false; follow(true); }, again);
    const from = video.currentTime, rate = video.playbackRate;
    worker.postMessage({ type: 'play', gen, track: film.index, from, rate, until: from + rate });
  }
  const restart = () => { playing = false; follow(); };
  video.addEventListener('playing', () => follow());
  video.addEventListener('pause', stopPage);
  video.addEventListener('seeking', stopPage);
  video.addEventListener('waiting', stopPage);
  video.addEventListener('seeked', () => follow());
  video.addEventListener('ratechange', restart);
  video.addEventListener('ended', stopPage);
  video.addEventListener('loadstart', () => {
    if (film && !now.shows(film.entry)) { stopPage(); film = null; ownSound(true); clearInterval(telling); }
  });

  function choose(index, engineTracks) {
    film.index = index;
    if (engineTracks && chosen().byEngine && 'audioTracks' in video) {
      for (let i = 0; i < video.audioTracks.length; i++) video.audioTracks[i].enabled = i === index;
    }
    restart();
  }

  // The tracks of a new entry; true when the page looks after its sound (the engine plays the
  // one it can, untold, otherwise).
  async function watch(entry, facts) {
    const audio = facts?.tracks.filter(t => t.type === 'audio') ?? [];
    count = audio.length;
    if (!audio.length || !entry.file) return false;
    const matroska = facts.format === 'matroska' || /\.(mkv|mka|webm)$/i.test(entry.name);
    const needed = audio.length > 1 || ALWAYS.includes(codecName(audio[0].codec))
      || (matroska && SILENT_IN_MATROSKA.includes(codecName(audio[0].codec)));
    if (!needed) return false;
    stopPage();
    film = { entry, tracks: [], index: 0, toldNoDevice: false };
    open(entry, facts).catch(() => noSound('No sound: the sound tracks cannot be read'));
    return true;
  }

  async function open(entry, facts) {
    const w = await decoder();
    const answer = await new Promise(r => { opened = r; w.postMessage({ type: 'open', file: entry.file }); });
    if (film?.entry !== entry || !now.is(entry)) return;
    if (answer.type === 'failed') return noSound('No sound: the sound tracks cannot be read');
    film.tracks = describe(answer.tracks, facts);
    const first = firstSoundTrack(film.tracks, navigator.languages ?? [navigator.language]);
    if (!first) return;
    film.index = first.index;
    const t = chosen();
    if (first.instead !== null) tell(film.tracks[first.instead].codecName + ' cannot be played here: playing ' + soundLabel(t, first.index + 1));
    else if (!t.playable) noSound('No sound: this browser cannot play ' + t.codecName + ' audio');
    follow();
  }

  // B: the next track, told as the subtitle tracks are.
  function cycle() {
    const n = film?.tracks.length || count;
    if (!film || film.tracks.length < 2) return status.say(n ? 'One sound track' : 'No sound track');
    const index = (film.index + 1) % film.tracks.length;
    choose(index, true);
    const t = chosen();
    status.say('Sound: ' + soundLabel(t, index + 1) + ' (' + (index + 1) + ' / ' + film.tracks.length + ')');
    if (!t.playable) status.sayNext('No sound: this browser cannot play ' + t.codecName + ' audio', SAY_MS);
  }

  return { watch, cycle, offset: () => clock?.offset() ?? null };
}
