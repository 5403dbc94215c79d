// --- dropped files -----------------------------------------------------------------------------

// Every drag event is cancelled at the document: an uncancelled dragover forbids the drop, and
// an uncancelled drop makes the tab open what was dropped. dragenter and dragleave come in
// pairs for each element passed over, so the count of those still open says whether the
// pointer is anywhere on the page.
function dropRoom({ queue, status, address, now }) {
  let depth = 0;

  function outline(on) { stage.style.outline = on ? '3px dashed var(--acc)' : ''; }

  function trackDrag(e) {
    e.preventDefault();
    depth = Math.max(0, depth + (e.type === 'dragenter' ? 1 : -1));
    outline(depth > 0);
  }

  function onDragOver(e) {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  }

  // A uri-list holds one address a line; lines starting with "#" are comments.
  function droppedLink(d) {
    const uri = d.getData('text/uri-list').split(/\r?\n/).map(s => s.trim()).find(s => s && !s.startsWith('#'));
    return uri || d.getData('text/plain');
  }

  async function readSubtitles({ file, path }) {
    return { name: file.name, path, cues: subtitleCues(file.name, decodeText(new Uint8Array(await file.arrayBuffer()))), delay: { tenths: 0 } };
  }


  // A sample of a release is left out beside a larger video of the same drop.
  function withoutSamples(videos, others = []) {
    const largest = Math.max(0, ...[...videos, ...others].filter(f => !isSampleName(f.path)).map(f => f.file.size));
    return videos.filter(f => !isSampleName(f.path) || f.file.size >= largest);
  }
  const videosOf = found => found.filter(f => isVideoFile(f.file.name, f.file.type)).sort((a, b) => pathCompare(a.path, b.path));

  // Videos become the queue, a folder's own before its folders, each in natural order; subtitles
  // go with their videos, every one that holds cues, or, dropped alone, with the video now
  // loaded. Any other file is passed over. Each found is { file, path }: the path within the
  // drop, the name alone outside a folder.
  function take(found) {
    const videos = withoutSamples(videosOf(found));
    const subFiles = found.filter(f => isSubtitleFile(f.file.name));
    // Without subtitles to read first, the video starts within the drop itself.
    if (!subFiles.length) startDropped(videos, []);
    else Promise.all(subFiles.map(readSubtitles)).then(subs => startDropped(videos, subs));
  }

  // Each video as an entry, with the subtitles that go with it.
  function pairedEntries(videos, subs) {
    const withCues = subs.map(s => s.cues.length > 0);
    const pairs = pairSubtitles(videos.map(f => f.path), subs.map(s => s.path), navigator.languages ?? []);
    const entries = videos.map((f, i) => makeEntry({ file: f.file, path: f.path, subs: pairs[i].filter(k => withCues[k]).map(k => subs[k]) }));
    return { entries, pairs };
  }

  function startDropped(videos, subs, folders = [], started = null) {
    const withCues = subs.map(s => s.cues.length > 0);
    let alone = [];
    if (videos.length) {
      const { entries, pairs } = pairedEntries(videos, subs);
      if (started) started(entries); else queue.replace(entries);
      alone = subs.filter((s, k) => !pairs.some(p => p.includes(k)));
    } else if (folders.length) {
      return status.say('No videos in ' + status.fit(folders[0]));
    } else if (withCues.some(Boolean)) {
      queue.addSubtitles(subs[withCues.indexOf(true)]);
    }
    // After the name of the video that starts, which stays readable first.
    const tell = videos.length ? status.sayNext : status.say;
    const empty = subs.find(s => !s.cues.length);
    if (alone.length) tell('No video for ' + status.fit(alone[0].name));
    else if (empty) tell('No subtitles in ' + status.fit(empty.name));
  }

  // A dropped folder is read a level at a time, every batch of a level until an empty one
  // (Chromium gives at most 100 a call), down to 8 levels and up to 5,000 files in all, in the
  // order the queue takes. The first video starts once its level is read and the files before
  // it are open; the rest join the queue as they come.
  const MAX_LEVELS = 8, MAX_FILES = 5000, READING_AFTER_MS = 500;

  const batchOf = reader => new Promise((ok, fail) => reader.readEntries(ok, fail));
  const fileOf = entry => new Promise((ok, fail) => entry.file(ok, fail));
  const byName = (a, b) => naturalCompare(a.name, b.name);

  // One level's entries, no more than the files still allowed.
  async function levelOf(dir, room) {
    const reader = dir.createReader(), all = [];
    let files = 0;
    for (let batch = await batchOf(reader); batch.length && files < room; batch = await batchOf(reader)) {
      for (const entry of batch) {
        if (entry.isFile && files++ >= room) break;
        all.push(entry);
      }
    }
    return all;
  }

  // An entry that cannot be read is passed over; the rest still count.
  const openAll = async entries => (await Promise.all(entries.map(e => fileOf(e)
    .then(file => ({ file, path: e.fullPath.replace(/^\//, '') }), () => null)))).filter(Boolean);
  const isSample = f => isSampleName(f.path) && isVideoFile(f.file.name, f.file.type);

  // A level's files, opened in natural order a few at a time (a disk takes milliseconds a file)
  // and passed on as they are, its subtitles first: its first video can start before the rest
  // are open. From a sample on, the rest of the level is opened first: whether it is left out
  // depends on the sizes of the others.
  async function openLevel(files, onFiles) {
    const sorted = files.sort(byName), others = sorted.filter(e => !isSubtitleFile(e.name));
    let pending = await openAll(sorted.filter(e => isSubtitleFile(e.name)));
    for (let at = 0, n = 16; at < others.length; at += n, n = 512) {
      pending.push(...await openAll(others.slice(at, at + n)));
      if (at + n < others.length && pending.some(isSample)) continue;
      await onFiles(pending);
      pending = [];
    }
    if (pending.length) await onFiles(pending);
  }

  async function walk(entries, level, budget, onFiles) {
    const files = entries.filter(e => e.isFile).slice(0, budget.left);
    budget.left -= files.length;
    await openLevel(files, onFiles);
    if (level >= MAX_LEVELS) return;
    for (const dir of entries.filter(e => e.isDirectory).sort(byName)) {
      if (budget.left <= 0) return;
      const kids = await levelOf(dir, budget.left).catch(() => []);
      await walk(kids, level + 1, budget, onFiles);
    }
  }

  // "Reading NAME… 12 videos" while a folder takes long to read, kept up while the count grows.
  function readingNote(name) {
    const since = performance.now();
    let count = 0;
    const tell = () => status.tell('Reading ' + status.fit(name, 'Reading … 00000 videos') + '… ' + count + (count === 1 ? ' video' : ' videos'), 4000, 'reading');
    const timer = setTimeout(tell, READING_AFTER_MS);
    return {
      count(n) { count = n; if (performance.now() - since >= READING_AFTER_MS) tell(); },
      done() { clearTimeout(timer); status.forget('reading'); },
    };
  }

  // The entries must be taken while the drop event lasts; reading them may take longer.
  async function takeEntries(dropped) {
    const folders = dropped.filter(e => e.isDirectory).map(e => e.name);
    const note = readingNote(folders[0]);
    const videos = [], subs = [], entries = [];
    const budget = { left: MAX_FILES };
    let more = null, lateSubs = false;
    await walk(dropped, 0, budget, async found => {
      subs.push(...await Promise.all(found.filter(f => isSubtitleFile(f.file.name)).map(readSubtitles)));
      lateSubs ||= more !== null && found.some(f => isSubtitleFile(f.file.name));
      const fresh = withoutSamples(videosOf(found), videos);
      if (!fresh.length) return;
      videos.push(...fresh);
      note.count(videos.length);
      const made = pairedEntries(fresh, subs).entries;
      entries.push(...made);
      if (!more) more = queue.replace(made);
      else if (!more(made)) budget.left = 0;
    }).finally(note.done);
    if (!videos.length) return startDropped([], subs, folders);
    if (!more([])) return;
    // Subtitles found after their videos: given to those not yet played, and to the one playing
    // if it has none.
    startDropped(videos, subs, folders, final => final.forEach((f, i) => {
      if (!now.is(entries[i])) entries[i].subs = f.subs;
      else if (!entries[i].subs.length && f.subs.length && lateSubs) queue.subtitlesFound(f.subs);
    }));
  }

  const droppedEntries = d => [...(d.items ?? [])].filter(i => i.kind === 'file').map(i => i.webkitGetAsEntry?.()).filter(Boolean);

  // Files go to the queue, a link the address field's way (as if typed there and Load pressed).
  function onDrop(e) {
    e.preventDefault();
    depth = 0;
    outline(false);
    const d = e.dataTransfer;
    if (!d) return;
    const entries = droppedEntries(d);
    if (entries.some(entry => entry.isDirectory)) return takeEntries(entries);
    if (d.files.length) return take([...d.files].map(file => ({ file, path: file.name })));
    const link = droppedLink(d);
    if (!link.trim()) return;
    $('url').value = link;
    address.load();
  }

  document.addEventListener('dragenter', trackDrag);
  document.addEventListener('dragleave', trackDrag);
  document.addEventListener('dragover', onDragOver);
  document.addEventListener('drop', onDrop);
}
