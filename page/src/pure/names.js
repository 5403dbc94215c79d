// Letter case ignored, runs of digits by their value: "Ep 2" before "Ep 10".
const isDigit = c => c >= '0' && c <= '9';
function naturalCompare(a, b) {
  const x = a.toLowerCase(), y = b.toLowerCase();
  let i = 0, j = 0;
  while (i < x.length && j < y.length) {
    if (isDigit(x[i]) && isDigit(y[j])) {
      let p = i, q = j;
      while (isDigit(x[p])) p++;
      while (isDigit(y[q])) q++;
      // Compared as digit strings, so that no run is too long for a number.
      const m = x.slice(i, p).replace(/^0+/, ''), n = y.slice(j, q).replace(/^0+/, '');
      if (m.length !== n.length) return m.length - n.length;
      if (m !== n) return m < n ? -1 : 1;
      i = p; j = q;
    } else {
      if (x[i] !== y[j]) return x[i] < y[j] ? -1 : 1;
      i++; j++;
    }
  }
  if (x.length - i !== y.length - j) return (x.length - i) - (y.length - j);
  // Equal but for letter case or zeros: a fixed order all the same.
  return a < b ? -1 : a > b ? 1 : 0;
}

const baseName = name => name.replace(/\.[^.]*$/, '');
const folderOf = path => path.slice(0, path.lastIndexOf('/') + 1);
const fileNameOf = path => path.slice(path.lastIndexOf('/') + 1);

// The English name of a language code ("eng", "en", "pt-BR"), or '' for none or an unknown one.
const LANGUAGE_NAMES = new Intl.DisplayNames(['en'], { type: 'language' });
const NO_LANGUAGE = ['und', 'zxx', 'mul', 'mis'];
function languageName(code) {
  if (!code || NO_LANGUAGE.includes(code.toLowerCase())) return '';
  try {
    const tag = Intl.getCanonicalLocales(code)[0];
    const name = LANGUAGE_NAMES.of(tag);
    return name && name.toLowerCase() !== tag.toLowerCase() ? name : '';
  } catch { return ''; }
}

// The language of a tag without its region or script ("eng" and "en-GB" are "en"), or ''.
const primaryLanguage = s => { try { return Intl.getCanonicalLocales(s)[0].split('-')[0]; } catch { return ''; } };

// Whether a part of a subtitle's name ("en", "eng", "English", "pt-BR") or a track's language
// names the language of a browser's language tag.
function namesLanguage(part, tag) {
  const wanted = primaryLanguage(tag);
  if (!wanted) return false;
  return primaryLanguage(part) === wanted || part.toLowerCase() === languageName(wanted).toLowerCase();
}

// The languages of the two-letter codes by their English names in lower case, made when first
// asked: a name may say "English" where another says "en".
let codesByName = null;
function codeOfName(name) {
  if (!codesByName) {
    codesByName = new Map();
    const letters = 'abcdefghijklmnopqrstuvwxyz';
    for (const a of letters) for (const b of letters) {
      const n = languageName(a + b);
      if (n && !codesByName.has(n.toLowerCase())) codesByName.set(n.toLowerCase(), a + b);
    }
  }
  return codesByName.get(name.toLowerCase()) ?? '';
}

// Parts of subtitle names that look like language codes but tell something else.
const NOT_LANGUAGES = ['sdh'];
// The language code a part of a subtitle's name gives ("de", "ger", "pt-BR", "English"), or ''.
function languageOfPart(part) {
  if (NOT_LANGUAGES.includes(part.toLowerCase())) return '';
  if (languageName(part)) return Intl.getCanonicalLocales(part)[0];
  return codeOfName(part);
}

// What a subtitle file's name tells beside its video's ("Lecture.de.srt",
// "Lecture.English.forced.srt" with "Lecture.mkv"): its language, whether it is forced, and its
// label, the language's name ("German", "English (forced)"), else the file's own name.
function sidecarTrack(videoName, subName) {
  const b = baseName(fileNameOf(videoName ?? '')).toLowerCase(), s = baseName(subName);
  const parts = b && s.toLowerCase().startsWith(b + '.') ? s.slice(b.length + 1).split('.') : [];
  const language = parts.map(languageOfPart).find(Boolean) ?? '';
  const isForced = parts.some(p => p.toLowerCase() === 'forced');
  return { language, isForced, label: language ? languageName(language) + (isForced ? ' (forced)' : '') : subName };
}

// For each video name, the indices of the subtitle names that may go with it, best first. A
// subtitle goes with a video whose base name is its own up to a dot, letter case ignored
// ("Film.en.srt", "Film.English.srt" and "Film.en.forced.srt" for "Film.mkv"). Names may be
// paths within a drop: one in the video's own folder comes first; then one named exactly like the
// video, then those in the languages the browser prefers, in its order, then the rest in natural
// order. One video and one subtitle file go together whatever their names. A video takes every
// subtitle that goes with it.
function pairSubtitles(videos, subtitles, languages = []) {
  if (videos.length === 1 && subtitles.length === 1) return [[0]];
  const base = subtitles.map(s => baseName(fileNameOf(s)).toLowerCase());
  const bases = videos.map(v => baseName(fileNameOf(v)).toLowerCase());
  const goesWith = (i, b) => base[i] === b || base[i].startsWith(b + '.');
  // "Ep 1.5.srt" fits both "Ep 1.mkv" and "Ep 1.5.mkv": it goes with the longer name alone, and
  // with a video in its own folder rather than one of that name elsewhere.
  const owners = base.map((s, i) => {
    const fit = videos.map((v, n) => n).filter(n => goesWith(i, bases[n]));
    const longest = fit.filter(n => bases[n].length === Math.max(...fit.map(k => bases[k].length)));
    const near = longest.filter(n => folderOf(videos[n]) === folderOf(subtitles[i]));
    return near.length ? near : longest;
  });
  return videos.map((video, n) => {
    const b = bases[n], folder = folderOf(video);
    // A forced track shows only the lines in a foreign tongue: the full one of a language first.
    const rank = i => {
      const parts = base[i] === b ? [] : base[i].slice(b.length + 1).split('.');
      const lang = parts.length ? languages.findIndex(l => namesLanguage(parts[0], l)) : -1;
      return [folderOf(subtitles[i]) === folder ? 0 : 1, parts.length ? 1 : 0, lang < 0 ? languages.length : lang, parts.includes('forced') ? 1 : 0];
    };
    const fits = subtitles.map((s, i) => i).filter(i => owners[i].includes(n));
    const ranks = new Map(fits.map(i => [i, rank(i)]));
    return fits.sort((i, j) => {
      const x = ranks.get(i), y = ranks.get(j);
      return x[0] - y[0] || x[1] - y[1] || x[2] - y[2] || x[3] - y[3] || naturalCompare(subtitles[i], subtitles[j]);
    });
  });
}

