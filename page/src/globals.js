// Pinned lines, so that a change here is a change on purpose: the markup of this page and the
// three style sheets in the head are held byte for byte by tests/page/suite.mjs, "document"
// ("has its fragments, ids, attributes and texts in order…", "carries the style rules exactly");
// THEMES is joined from tables/themes.txt; the names this script and the three after it
// share, by "declares exactly the named globals…".
const THEMES = {
//@table themes
};
const v = document.getElementById('v'), stage = document.getElementById('stage'),
  items = document.querySelectorAll('.item'), sel = document.getElementById('theme');

// The note is looked up on every write, so it may be replaced without breaking this.
function note(s) { document.getElementById('note').textContent = s; }

// An unknown name wears github-dark but is still shown (as an empty choice) in the chooser.
function setTheme(t) {
  const p = Object.prototype.hasOwnProperty.call(THEMES, t) ? THEMES[t] : THEMES['github-dark'];
  const r = document.documentElement.style;
  r.setProperty('--bg', p[0]); r.setProperty('--panel', p[1]);
  r.setProperty('--txt', p[2]); r.setProperty('--acc', p[3]);
  sel.value = t;
}

for (const name in THEMES) sel.add(new Option(name, name));
sel.addEventListener('change', () => setTheme(sel.value));
setTheme(new URLSearchParams(location.search).get('theme') || 'github-dark');
