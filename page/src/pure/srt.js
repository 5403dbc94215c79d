// Three numbers are hours, minutes and seconds; two are minutes and seconds. A fraction is what
// follows a comma or a dot, in one to three digits, or a fourth number after a colon: files in
// the wild carry all of these.
const SRT_STAMP = String.raw`\d+:[0-5]\d:[0-5]\d(?:[,.:]\d{1,3})?|[0-5]\d:[0-5]\d(?:[,.]\d{1,3})?`;
const SRT_TIMING = new RegExp(String.raw`^\s*(${SRT_STAMP})[ \t]*-->[ \t]*(${SRT_STAMP})`);
// Digits after the separator are a fraction of a second: ",5" is 500 ms. Milliseconds first, so
// that the seconds are the nearest double to the written time.
const stampSeconds = (h, m, s, frac = '') => (+(h ?? 0) * 3600000 + +m * 60000 + +s * 1000 + +(frac + '00').slice(0, 3)) / 1000;
function srtStampSeconds(stamp) {
  const [clock, frac] = stamp.split(/[,.]/), parts = clock.split(':');
  const fraction = frac ?? (parts.length === 4 ? parts.pop() : '');
  if (parts.length === 2) parts.unshift('0');
  return stampSeconds(parts[0], parts[1], parts[2], fraction);
}

// Italic, bold and underline survive; other tags and {...} overrides go, their text stays.
function cleanCueText(s) {
  return s.replace(/\{[^}]*\}/g, '')
    .replace(/<(\/?)([A-Za-z][^\s>/]*)[^>]*>/g, (tag, end, name) => /^[ibu]$/i.test(name) ? '<' + end + name.toLowerCase() + '>' : '');
}

// Blocks apart by blank lines: an optional number, the timing line, the text. A block whose
// timing line does not read is left out and the rest still count. A block with no timing line
// at all is text of the cue before it, cut off by a stray blank line.
function readSrt(text) {
  const cues = [];
  let last = null;
  for (const block of text.replace(/\r\n?/g, '\n').split(/\n(?:[ \t]*\n)+/)) {
    const lines = block.split('\n');
    while (lines.length && !lines[0].trim()) lines.shift();
    const numbered = lines.length > 0 && /^\d+$/.test(lines[0].trim());
    if (numbered && lines.length === 1) continue;
    if (numbered) lines.shift();
    const m = SRT_TIMING.exec(lines[0] ?? '');
    if (!m) {
      if (/-->/.test(lines[0] ?? '')) last = null;
      else if (last && !numbered && block.trim()) last.text = (last.text ? last.text + '\n' : '') + cleanCueText(block.trim());
      continue;
    }
    const start = srtStampSeconds(m[1]), end = srtStampSeconds(m[2]);
    last = null;
    if (end < start) continue;
    last = { start, end, text: cleanCueText(lines.slice(1).join('\n')).trimEnd() };
    cues.push(last);
  }
  return cues;
}

const two = n => String(n).padStart(2, '0');
function vttStamp(s) {
  const ms = Math.round(s * 1000);
  return two(Math.floor(ms / 3600000)) + ':' + two(Math.floor(ms / 60000) % 60) + ':' + two(Math.floor(ms / 1000) % 60)
    + '.' + String(ms % 1000).padStart(3, '0');
}

// Cue text is markup to the browser: only the kept tags stay tags, so "<", ">" (and with it a
// text "-->", which would start a new cue) and "&" are written as the characters they are.
const escapeCueText = s => s.split(/(<\/?[ibu]>)/).map((part, i) => i % 2 ? part
  : part.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')).join('');

function toWebVtt(cues) {
  return 'WEBVTT\n' + cues.map(c => '\n' + vttStamp(c.start) + ' --> ' + vttStamp(c.end) + '\n' + escapeCueText(c.text) + '\n').join('');
}

// The WebVTT document a subtitle file becomes, or null when it holds no cue at all. A file that
// already is WebVTT is used as it is, for the browser to read.
function subtitleDocument(name, text) {
  if (/\.vtt$/i.test(name) && text.startsWith('WEBVTT')) return /-->/.test(text) ? text : null;
  const cues = readSrt(text);
  return cues.length ? toWebVtt(cues) : null;
}

