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

// Whether a part of a subtitle's name ("en", "eng", "English", "pt-BR") names the language of a
// browser's language tag.
function namesLanguage(part, tag) {
  const primary = s => { try { return Intl.getCanonicalLocales(s)[0].split('-')[0]; } catch { return ''; } };
  const wanted = primary(tag);
  if (!wanted) return false;
  return primary(part) === wanted || part.toLowerCase() === languageName(wanted).toLowerCase();
}

// For each video name, the indices of the subtitle names that may go with it, best first. A
// subtitle goes with a video whose base name is its own up to a dot, letter case ignored
// ("Film.en.srt", "Film.English.srt" and "Film.en.forced.srt" for "Film.mkv"). Names may be
// paths within a drop: one in the video's own folder comes first; then one named exactly like the
// video, then those in the languages the browser prefers, in its order, then the rest in natural
// order. One video and one subtitle file go together whatever their names.
function pairSubtitles(videos, subtitles, languages = []) {
  if (videos.length === 1 && subtitles.length === 1) return [[0]];
  const base = subtitles.map(s => baseName(fileNameOf(s)).toLowerCase());
  return videos.map(video => {
    const b = baseName(fileNameOf(video)).toLowerCase(), folder = folderOf(video);
    // A forced track shows only the lines in a foreign tongue: the full one of a language first.
    const rank = i => {
      const parts = base[i] === b ? [] : base[i].slice(b.length + 1).split('.');
      const lang = parts.length ? languages.findIndex(l => namesLanguage(parts[0], l)) : -1;
      return [folderOf(subtitles[i]) === folder ? 0 : 1, parts.length ? 1 : 0, lang < 0 ? languages.length : lang, parts.includes('forced') ? 1 : 0];
    };
    const fits = subtitles.map((s, i) => i).filter(i => base[i] === b || base[i].startsWith(b + '.'));
    const ranks = new Map(fits.map(i => [i, rank(i)]));
    return fits.sort((i, j) => {
      const x = ranks.get(i), y = ranks.get(j);
      return x[0] - y[0] || x[1] - y[1] || x[2] - y[2] || x[3] - y[3] || naturalCompare(subtitles[i], subtitles[j]);
    });
  });
}

