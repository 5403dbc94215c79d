// --- ASS and SSA, WebVTT, and one way in for every subtitle file -------------------------------

// The fields of an event line when the file gives no Format line.
const ASS_FORMAT = ['layer', 'start', 'end', 'style', 'name', 'marginl', 'marginr', 'marginv', 'effect', 'text'];
// The field names of the [Events] Format line, in lower case.
function assFormat(text) {
  const m = /^\[events\][^]*?^\s*format\s*:(.*)$/im.exec(text);
  return m ? m[1].split(',').map(f => f.trim().toLowerCase()) : ASS_FORMAT;
}
// n fields apart by commas, the last taking the rest, commas and all.
const splitFields = (s, n) => {
  const parts = s.split(',');
  return parts.length < n ? parts : [...parts.slice(0, n - 1), parts.slice(n - 1).join(',')];
};
const ASS_TIME = /^\s*(\d+):([0-5]\d):([0-5]\d)[.:](\d{1,3})\s*$/;
const assSeconds = s => { const m = ASS_TIME.exec(s ?? ''); return m ? stampSeconds(m[1], m[2], m[3], m[4]) : null; };

// Override blocks go; from them only the place at the top ({\an7} to {\an9}, or {\a5} to {\a7}
// of the older numbering) and the drawing mode (\p1 on, \p0 off, its text no words) count.
function assText(raw) {
  let top = false, drawing = false, text = '';
  raw.split(/(\{[^}]*\})/).forEach((part, i) => {
    if (i % 2 === 0) { if (!drawing) text += part; return; }
    const an = /\\an(\d)/.exec(part), a = /\\a(\d+)/.exec(part), p = /\\p(\d+)/.exec(part);
    if (an) top = +an[1] >= 7; else if (a) top = [5, 6, 7].includes(+a[1]);
    if (p) drawing = +p[1] > 0;
  });
  text = text.replace(/\\[Nn]/g, '\n').replace(/\\h/g, '\u00a0').replace(/^[ \t\n]+|[ \t\n]+$/g, '');
  return { text, top };
}

// Dialogue lines of the [Events] section by its Format line's order; Comment lines are not shown.
function readAss(text) {
  const cues = [];
  let events = false, format = ASS_FORMAT;
  for (const line of text.split(/\r\n?|\n/)) {
    if (/^\s*\[/.test(line)) { events = /^\s*\[events\]/i.test(line); continue; }
    const m = events && /^\s*(format|dialogue)\s*:\s?(.*)$/i.exec(line);
    if (!m) continue;
    if (m[1].toLowerCase() === 'format') { format = m[2].split(',').map(f => f.trim().toLowerCase()); continue; }
    const fields = splitFields(m[2], format.length);
    const start = assSeconds(fields[format.indexOf('start')]), end = assSeconds(fields[format.indexOf('end')]);
    if (start === null || end === null || end < start || format.indexOf('text') < 0) continue;
    const cue = { start, end, ...assText(fields[format.indexOf('text')] ?? '') };
    if (cue.text) cues.push(cue);
  }
  return cues;
}

const VTT_ENTITIES = { amp: '&', lt: '<', gt: '>', nbsp: '\u00a0', lrm: '\u200e', rlm: '\u200f' };
// Cue text of WebVTT to the page's own: <i>, <b> and <u> stay, other tags and timestamps go,
// character references become the characters.
const vttCueText = s => cleanCueText(s.replace(/<\d[^>]*>/g, ''))
  .replace(/&(amp|lt|gt|nbsp|lrm|rlm);/g, (all, name) => VTT_ENTITIES[name]).trim();

const VTT_STAMP = String.raw`(?:(\d+):)?([0-5]\d):([0-5]\d)\.(\d{3})`;
const VTT_TIMING = new RegExp(String.raw`^${VTT_STAMP}[ \t]+-->[ \t]+${VTT_STAMP}(.*)$`);
// A cue set on the first line, from the top, is one at the top.
const vttTop = settings => /(?:^|\s)line:0%?(?=[\s,]|$)/.test(settings);
// The cues of a WebVTT text, each { start, end, text, top }; blocks without a timing (the
// header, notes, styles, regions) are passed over, and a text without the header has none.
function readVtt(text) {
  const cues = [];
  const t = text.replace(/\r\n?/g, '\n');
  if (!/^WEBVTT(?:[ \t\n]|$)/.test(t)) return cues;
  for (const block of t.split(/\n(?:[ \t]*\n)+/)) {
    const lines = block.split('\n');
    const i = lines.findIndex(l => l.includes('-->'));
    const m = i >= 0 && i <= 1 ? VTT_TIMING.exec(lines[i].trim()) : null;
    if (!m) continue;
    const start = stampSeconds(m[1], m[2], m[3], m[4]), end = stampSeconds(m[5], m[6], m[7], m[8]);
    const cueText = vttCueText(lines.slice(i + 1).join('\n'));
    if (end >= start && cueText) cues.push({ start, end, text: cueText, top: vttTop(m[9]) });
  }
  return cues;
}

// The cues of a dropped subtitle file by its name: .ass and .ssa, WebVTT in a .vtt, else SRT.
function subtitleCues(name, text) {
  if (/\.(ass|ssa)$/i.test(name)) return readAss(text);
  if (/\.vtt$/i.test(name) && text.startsWith('WEBVTT')) return readVtt(text);
  return readSrt(text).map(c => ({ ...c, top: false }));
}

