// --- ASS and SSA, WebVTT, and one way in for every subtitle file -------------------------------

// The fields of an event line when the file gives no Format line.
const ASS_FORMAT = ['layer', 'start', 'end', 'style', 'name', 'marginl', 'marginr', 'marginv', 'effect', 'text'];
// n fields apart by commas, the last taking the rest, commas and all.
const splitFields = (s, n) => {
  const parts = s.split(',');
  return parts.length < n ? parts : [...parts.slice(0, n - 1), parts.slice(n - 1).join(',')];
};
const ASS_TIME = /^\s*(\d+):([0-5]\d):([0-5]\d)[.:](\d{1,3})\s*$/;
const assSeconds = s => { const m = ASS_TIME.exec(s ?? ''); return m ? stampSeconds(m[1], m[2], m[3], m[4]) : null; };

// What an ASS or SSA script says of its events before them: the Format line of [Events], the
// styles by name, and the frame its positions and margins are measured in (PlayResX, PlayResY;
// with one given, the other by 4:3, as renderers do; with neither, 384 by 288).
function assScript(text) {
  const styles = new Map(), res = {};
  let section = '', styleFormat = null, legacy = false, events = ASS_FORMAT;
  for (const line of text.split(/\r\n?|\n/)) {
    const head = /^\s*\[([^\]]*)\]/.exec(line);
    if (head) { section = head[1].trim().toLowerCase(); if (section === 'v4 styles') legacy = true; continue; }
    const m = /^\s*([^:]+?)\s*:\s?(.*)$/.exec(line);
    if (!m) continue;
    const key = m[1].toLowerCase();
    if (section === 'script info' && /^playres[xy]$/.test(key)) res[key.slice(-1)] = +m[2] || 0;
    else if (section === 'events' && key === 'format') events = m[2].split(',').map(f => f.trim().toLowerCase());
    else if (/^v4\+? styles$/.test(section) && key === 'format') styleFormat = m[2].split(',').map(f => f.trim().toLowerCase());
    else if (/^v4\+? styles$/.test(section) && key === 'style' && styleFormat) {
      const style = assStyle(styleFormat, splitFields(m[2], styleFormat.length), legacy);
      styles.set(style.name.toLowerCase(), style);
    }
  }
  const x = res.x || (res.y ? res.y * 4 / 3 : 384), y = res.y || (res.x ? res.x * 3 / 4 : 288);
  return { events, styles, res: { x, y } };
}

// The older numbering of SSA: 1 to 3 at the bottom, 5 to 7 at the top, 9 to 11 in the middle.
const legacyAlignment = a => (a & 3) + (a & 4 ? 6 : a & 8 ? 3 : 0);
const assFlag = v => v !== undefined && +v !== 0;
function assStyle(format, fields, legacy) {
  const field = name => fields[format.indexOf(name)]?.trim();
  const a = +field('alignment') || 2;
  return {
    name: (field('name') ?? '').replace(/^\*/, ''),
    an: legacy ? legacyAlignment(a) || 2 : a,
    margins: { l: +field('marginl') || 0, r: +field('marginr') || 0, v: +field('marginv') || 0 },
    b: assFlag(field('bold')), i: assFlag(field('italic')),
  };
}
const DEFAULT_ASS_STYLE = { name: 'Default', an: 2, margins: { l: 0, r: 0, v: 0 }, b: false, i: false };
const NO_ASS_SCRIPT = assScript('');

// The place of an event as WebVTT has it. By \pos, the point its alignment anchors. Else across
// by its alignment and the left and right margins, the text as wide as they allow; up and down
// on the browser's lines, the top one or the bottom one, which keep two lines at once apart
// (Chromium draws cues placed by percentage over each other); in the middle, half way.
const assPercent = (v, of) => Math.min(Math.max(Math.round(v / of * 10000) / 100, 0), 100);
function assPlace(an, pos, m, res) {
  const col = (an - 1) % 3, row = an <= 3 ? 2 : an <= 6 ? 1 : 0;
  const align = ['left', 'center', 'right'][col], positionAlign = ['line-left', 'center', 'line-right'][col];
  if (pos) {
    return { snapToLines: false, line: assPercent(pos.y, res.y), lineAlign: ['start', 'center', 'end'][row],
      position: assPercent(pos.x, res.x), positionAlign, align };
  }
  const l = assPercent(m.l, res.x), r = assPercent(m.r, res.x);
  const across = { position: Math.round([l, Math.min(Math.max(50 + (l - r) / 2, 0), 100), 100 - r][col] * 100) / 100,
    positionAlign, size: Math.round(Math.max(100 - l - r, 0) * 100) / 100, align };
  return [{ line: 0, ...across }, { snapToLines: false, line: 50, lineAlign: 'center', ...across }, across][row];
}

const ASS_ITALIC_BOLD = (b, i) => [b ? '<b>' : '', i ? '<i>' : '', i ? '</i>' : '', b ? '</b>' : ''];
// Text runs in italics and bold as the overrides and the style set them, as <i> and <b>.
function assMarkup(runs) {
  const shown = runs.filter(r => r.text);
  if (!shown.length) return '';
  shown[0].text = shown[0].text.replace(/^[ \t\n]+/, '');
  shown.at(-1).text = shown.at(-1).text.replace(/[ \t\n]+$/, '');
  let out = '', open = null;
  for (const r of shown) {
    if (!r.text) continue;
    if (!open || open.b !== r.b || open.i !== r.i) {
      if (open) out += ASS_ITALIC_BOLD(open.b, open.i).slice(2).join('');
      out += ASS_ITALIC_BOLD(r.b, r.i).slice(0, 2).join('');
      open = r;
    }
    out += r.text;
  }
  return out + ASS_ITALIC_BOLD(open.b, open.i).slice(2).join('');
}

// An event's text and place. Of the overrides these count: the alignment (\an, or \a of the older
// numbering) and \pos (or where \move starts), the first of each; italics and bold (\i, \b, \r
// back to a style); the drawing mode (\p1 on, \p0 off, its text no words). The rest go.
function assText(raw, script = NO_ASS_SCRIPT, styleName = '', margins = {}) {
  const base = script.styles.get(styleName.replace(/^\*/, '').toLowerCase()) ?? DEFAULT_ASS_STYLE;
  let an = 0, pos = null, drawing = false, fmt = { b: base.b, i: base.i };
  const runs = [];
  raw.split(/(\{[^}]*\})/).forEach((part, i) => {
    if (i % 2 === 0) {
      if (!drawing) runs.push({ ...fmt, text: part.replace(/\\[Nn]/g, '\n').replace(/\\h/g, '\u00a0') });
      return;
    }
    for (const [, name, arg] of part.slice(1, -1).matchAll(/\\(an|a|pos|move|i|b|r|p)(\([^)]*\)?|[^\\]*)/g)) {
      // \bord, \blur, \iclip and the like share a first letter: a number follows only these.
      const n = /^\s*\d+\s*$/.test(arg) ? +arg : NaN;
      if (name === 'an' && !an && n >= 1 && n <= 9) an = n;
      else if (name === 'a' && !an && n >= 1 && n <= 11) an = legacyAlignment(n) || 0;
      else if ((name === 'pos' || name === 'move') && !pos && arg.startsWith('(')) {
        const xy = arg.replace(/[()]/g, '').split(',').map(Number);
        if (xy.length >= 2 && xy.slice(0, 2).every(Number.isFinite)) pos = { x: xy[0], y: xy[1] };
      } else if (name === 'i' && n >= 0) fmt = { ...fmt, i: n === 1 };
      else if (name === 'b' && n >= 0) fmt = { ...fmt, b: n === 1 || n >= 600 };
      else if (name === 'r') { const s = script.styles.get(arg.trim().toLowerCase()) ?? base; fmt = { b: s.b, i: s.i }; }
      else if (name === 'p' && n >= 0) drawing = n > 0;
    }
  });
  const m = { l: +margins.l || base.margins.l, r: +margins.r || base.margins.r, v: +margins.v || base.margins.v };
  return { text: assMarkup(runs), settings: assPlace(an || base.an, pos, m, script.res) };
}

// An event's fields by name (from a Dialogue line, or a Matroska block) to its text and place.
const assEventText = (script, field) =>
  assText(field('text') ?? '', script, field('style') ?? '', { l: field('marginl'), r: field('marginr'), v: field('marginv') });

// Dialogue lines of the [Events] section by its Format line's order; Comment lines are not shown.
function readAss(text) {
  const script = assScript(text);
  const cues = [];
  let events = false, format = ASS_FORMAT;
  for (const line of text.split(/\r\n?|\n/)) {
    if (/^\s*\[/.test(line)) { events = /^\s*\[events\]/i.test(line); continue; }
    const m = events && /^\s*(format|dialogue)\s*:\s?(.*)$/i.exec(line);
    if (!m) continue;
    if (m[1].toLowerCase() === 'format') { format = m[2].split(',').map(f => f.trim().toLowerCase()); continue; }
    const fields = splitFields(m[2], format.length);
    const field = name => (format.indexOf(name) < 0 ? undefined : fields[format.indexOf(name)]);
    const start = assSeconds(field('start')), end = assSeconds(field('end'));
    if (start === null || end === null || end < start || format.indexOf('text') < 0) continue;
    const cue = { start, end, ...assEventText(script, field) };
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
const VTT_TIMING = new RegExp(String.raw`^${VTT_STAMP}[ \t]*-->[ \t]*${VTT_STAMP}(.*)$`);

// WebVTT's own readings of its settings: a percentage from 0 to 100, a line number or percentage.
const vttPercent = v => (/^\d+(?:\.\d+)?%$/.test(v ?? '') && parseFloat(v) <= 100 ? parseFloat(v) : null);
const vttLine = v => (/^-?\d+(?:\.\d+)?$/.test(v) ? +v : vttPercent(v));
const vttPair = v => { const i = v.indexOf(','); return i < 0 ? [v, null] : [v.slice(0, i), v.slice(i + 1)]; };
const VTT_SETTINGS = {
  vertical: (c, v) => { if (v === 'rl' || v === 'lr') c.vertical = v; },
  line: (c, v) => {
    const [at, align] = vttPair(v), n = vttLine(at);
    if (n === null || (align !== null && !['start', 'center', 'end'].includes(align))) return;
    if (align) c.lineAlign = align;
    c.line = n;
    c.snapToLines = !at.endsWith('%');
  },
  position: (c, v) => {
    const [at, align] = vttPair(v), n = vttPercent(at);
    if (n === null || (align !== null && !['line-left', 'center', 'line-right'].includes(align))) return;
    if (align) c.positionAlign = align;
    c.position = n;
  },
  size: (c, v) => { const n = vttPercent(v); if (n !== null) c.size = n; },
  align: (c, v) => { if (['start', 'center', 'end', 'left', 'right'].includes(v)) c.align = v; },
  region: (c, v, regions) => { if (regions.has(v)) c.region = regions.get(v); },
};
// A cue's settings by the names VTTCue gives them; a region only for a cue of the default line,
// size and direction, as WebVTT wants.
function vttCueSettings(text, regions) {
  const c = {};
  for (const word of text.trim().split(/[ \t]+/)) {
    const i = word.indexOf(':');
    if (i > 0 && i < word.length - 1 && Object.hasOwn(VTT_SETTINGS, word.slice(0, i))) VTT_SETTINGS[word.slice(0, i)](c, word.slice(i + 1), regions);
  }
  if (c.region && (c.line !== undefined || (c.size ?? 100) !== 100 || c.vertical)) delete c.region;
  return c;
}

// A REGION block of the header: its settings by the names VTTRegion gives them.
const anchor = v => { const [x, y] = vttPair(v ?? '').map(vttPercent); return x === null || y === null ? null : [x, y]; };
function vttRegion(lines) {
  const r = {};
  for (const word of lines.join(' ').trim().split(/[ \t]+/)) {
    const i = word.indexOf(':'), key = word.slice(0, i), v = word.slice(i + 1);
    if (i <= 0 || !v) continue;
    if (key === 'id' && !v.includes('-->')) r.id = v;
    else if (key === 'width' && vttPercent(v) !== null) r.width = vttPercent(v);
    else if (key === 'lines' && /^\d+$/.test(v)) r.lines = +v;
    else if (key === 'regionanchor' && anchor(v)) [r.regionAnchorX, r.regionAnchorY] = anchor(v);
    else if (key === 'viewportanchor' && anchor(v)) [r.viewportAnchorX, r.viewportAnchorY] = anchor(v);
    else if (key === 'scroll' && v === 'up') r.scroll = 'up';
  }
  return r;
}

// The cues of a WebVTT text, as the browser's own reader has them: each { start, end, text,
// markup, settings }, markup the cue's text as written (voices, classes, ruby, languages, times
// and all), text that of the page's own markup; settings with the cue's id, its placement and its
// region. Blocks without a timing (the header, notes, styles) are passed over, regions read from
// before the first cue, and a text without the header has none.
function readVtt(text) {
  const cues = [], regions = new Map();
  const t = text.replace(/\r\n?/g, '\n');
  if (!/^(?:\ufeff)?WEBVTT(?:[ \t\n]|$)/.test(t)) return cues;
  for (const block of t.split(/\n(?:[ \t]*\n)+/).slice(1)) {
    const lines = block.split('\n');
    if (!cues.length && /^REGION[ \t]*$/.test(lines[0])) {
      const r = vttRegion(lines.slice(1));
      if (r.id) regions.set(r.id, r);
      continue;
    }
    const i = lines.findIndex(l => l.includes('-->'));
    const m = i >= 0 && i <= 1 ? VTT_TIMING.exec(lines[i].trim()) : null;
    if (!m) continue;
    const start = stampSeconds(m[1], m[2], m[3], m[4]), end = stampSeconds(m[5], m[6], m[7], m[8]);
    const markup = lines.slice(i + 1).join('\n').replace(/\n+$/, ''), settings = vttCueSettings(m[9], regions);
    if (i === 1) settings.id = lines[0];
    if (end >= start && markup.trim()) cues.push({ start, end, text: vttCueText(markup), markup, settings });
  }
  return cues;
}

// Puts a cue's settings on a VTTCue, those the engine has (Chromium has no lineAlign and no
// positionAlign); a region of the file becomes one VTTRegion for all its cues.
const VTT_REGIONS = new WeakMap();
function placeCue(cue, settings) {
  for (const [key, value] of Object.entries(settings ?? {})) {
    if (!(key in cue)) continue;
    if (key !== 'region') cue[key] = value;
    else if (typeof VTTRegion === 'function') {
      if (!VTT_REGIONS.has(value)) VTT_REGIONS.set(value, Object.assign(new VTTRegion(), value));
      cue.region = VTT_REGIONS.get(value);
    }
  }
}

// The cues of a dropped subtitle file by its name: .ass and .ssa, WebVTT in a .vtt, else SRT.
function subtitleCues(name, text) {
  if (/\.(ass|ssa)$/i.test(name)) return readAss(text);
  if (/\.vtt$/i.test(name) && text.startsWith('WEBVTT')) return readVtt(text);
  return readSrt(text);
}
