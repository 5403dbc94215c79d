// --- dropped files -----------------------------------------------------------------------------

// Every drag event is cancelled at the document: an uncancelled dragover forbids the drop, and
// an uncancelled drop makes the tab open what was dropped. dragenter and dragleave come in
// pairs for each element passed over, so the count of those still open says whether the
// pointer is anywhere on the page.
function dropRoom({ queue, status, address }) {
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


  // Videos become the queue, in natural order of their paths; subtitles go with their videos,
  // every one that holds cues, or, dropped alone, with the video now loaded. Any other file is passed over. Each found is
  // { file, path }: the path within the drop, the name alone outside a folder.
  function take(found, folders = []) {
    const videos = found.filter(f => isVideoFile(f.file.name, f.file.type)).sort((a, b) => naturalCompare(a.path, b.path));
    const subFiles = found.filter(f => isSubtitleFile(f.file.name));
    if (!videos.length && !subFiles.length && folders.length) return status.say('No videos in ' + status.fit(folders[0]));
    // Without subtitles to read first, the video starts within the drop itself.
    if (!subFiles.length) startDropped(videos, []);
    else Promise.all(subFiles.map(readSubtitles)).then(subs => startDropped(videos, subs, folders));
  }

  function startDropped(videos, subs, folders = []) {
    const withCues = subs.map(s => s.cues.length > 0);
    let alone = [];
    if (videos.length) {
      const pairs = pairSubtitles(videos.map(f => f.path), subs.map(s => s.path), navigator.languages ?? []);
      queue.replace(videos.map((f, i) => makeEntry({ file: f.file, path: f.path, subs: pairs[i].filter(k => withCues[k]).map(k => subs[k]) })));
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

  // A dropped folder is read through its entries, every batch until an empty one (Chromium
  // gives at most 100 a call), down to 8 levels and up to 5,000 files in all.
  const MAX_LEVELS = 8, MAX_FILES = 5000;

  const batchOf = reader => new Promise((ok, fail) => reader.readEntries(ok, fail));
  const fileOf = entry => new Promise((ok, fail) => entry.file(ok, fail));

  async function readFolder(dir, level, found) {
    const reader = dir.createReader();
    for (let batch = await batchOf(reader); batch.length && found.length < MAX_FILES; batch = await batchOf(reader)) {
      for (const entry of batch) await readEntry(entry, level, found);
    }
  }

  // An entry that cannot be read is passed over; the rest still count.
  async function readEntry(entry, level, found) {
    if (found.length >= MAX_FILES) return;
    try {
      if (entry.isFile) found.push({ file: await fileOf(entry), path: entry.fullPath.replace(/^\//, '') });
      else if (entry.isDirectory && level < MAX_LEVELS) await readFolder(entry, level + 1, found);
    } catch { /* unreadable: left out */ }
  }

  // The entries must be taken while the drop event lasts; reading them may take longer.
  async function takeEntries(entries) {
    const found = [], folders = entries.filter(e => e.isDirectory).map(e => e.name);
    for (const entry of entries) await readEntry(entry, 0, found);
    take(found, folders);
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
