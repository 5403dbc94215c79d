// The served page is joined from page/src: document.html with its directives replaced, each on a
// line of its own. `//@include PATH` brings in page/src/PATH (its own directives joined in turn);
// `//@table themes` and `//@table skins` become the page's copies of the catalogues in tables/.
// Code from npm comes in by esbuild, from the lock file's versions, so that the page fetches
// nothing: `//@bundle NAME PATH` makes the ES module page/src/PATH and what it imports into
// `const NAME = …`, its exports; `//@worker NAME PATH` makes it into `const NAME = "…"`, the
// source of a Worker for a Blob address, so that its code is compiled only when one starts.
// `//@lazy NAME PATH` and `//@packed NAME PATH` keep code packed (gzip, base64) in a template
// of its own, inert text that no engine parses as code or shows, placed where `//@packs` stands (beside the stage):
// the page's script carries only `NAME`, a function that unpacks it on its first call, so that
// loading the page neither parses nor runs the packed code.
// The join is byte for byte: a file's last line end is its own, so the document may end without one.
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const DIRECTIVE = /^\/\/@(include|table|bundle|lazy|worker|packed|packs)(?: (\S+))?(?: (\S+))?$/;

// Bundled code that goes inline: minified, each package's licence comment kept, one script for
// the browsers the page is for. A "</script" inside it would end the page's script early.
function bundle(root, path, globalName) {
  let esbuild;
  try {
    esbuild = createRequire(join(ROOT, 'package.json'))('esbuild');
  } catch {
    throw new Error(`page/src/${path} is bundled by esbuild: run npm ci first`);
  }
  const out = esbuild.buildSync({
    entryPoints: [join(root, 'page', 'src', path)], absWorkingDir: root, nodePaths: [join(ROOT, 'node_modules')],
    bundle: true, write: false,
    format: 'iife', globalName, minify: true, legalComments: 'inline', charset: 'utf8',
    target: ['chrome110', 'firefox115'], logLevel: 'silent',
  });
  return out.outputFiles[0].text.replace(/\n$/, '');
}

// Packed code goes into its own template, whose id the page's `unpack(id)` reads: as base64 it
// holds no markup.
const packId = name => `packed-${name}`;
const pack = (packs, name, code) => {
  // mtime 0 in the gzip header, so that the join stays byte for byte.
  packs.codes.set(name, gzipSync(code, { level: 9 }).toString('base64'));
  return packId(name);
};
const BUNDLES = {
  bundle: (root, packs, name, path) => bundle(root, path, name).replace(/^var /, 'const '),
  // NAME() compiles the module on its first call and promises its exports from then on; its
  // licence comments stay in the script as they are.
  lazy: (root, packs, name, path) => {
    const code = bundle(root, path, name) + `\nreturn ${name};`;
    const notices = (code.match(/\/\*![\s\S]*?\*\//g) ?? []).filter((c, i, all) => all.indexOf(c) === i).join('\n');
    return `${notices}\nconst ${name} = (() => { let made = null;\n`
      + `return () => made ??= unpack('${pack(packs, name, code)}').then(source => new Function(source)()); })();`;
  },
  worker: (root, packs, name, path) => `const ${name} = ${JSON.stringify(bundle(root, path)).replace(/</g, '\\u003c')};`,
  // NAME() promises the Worker's source text, for a Worker too large to carry as text.
  packed: (root, packs, name, path) => `const ${name} = () => unpack('${pack(packs, name, bundle(root, path))}');`,
};
const PACKS_HERE = '\0packs\0';
const packElements = packs => [...packs.codes].map(([name, text]) =>
  `<template id=${packId(name)}>${text}</template>`);

// The rows of a table that are neither comments nor empty, each matched by row, or a thrown
// error that names the line; a name twice is one too.
function tableRows(root, name, row, why) {
  const lines = readFileSync(join(root, 'tables', name + '.txt'), 'utf8').split('\n');
  const seen = new Set();
  return lines.filter(l => l !== '' && !l.startsWith('#')).map(line => {
    const m = row.exec(line);
    if (!m) throw new Error(`tables/${name}.txt: ${why}: "${line}"`);
    if (seen.has(m[1])) throw new Error(`tables/${name}.txt: a second ${m[1]}: "${line}"`);
    seen.add(m[1]);
    return m.slice(1);
  });
}

const HEX = '#[0-9a-f]{6}';
const TABLES = {
  themes: root => tableRows(root, 'themes', new RegExp(`^([a-z-]+) +(${HEX}) +(${HEX}) +(${HEX}) +(${HEX})$`),
    'not NAME and four colours #rrggbb')
    .map(([name, ...colours], i, all) =>
      `  "${name}": [${colours.map(c => `"${c}"`).join(', ')}]${i < all.length - 1 ? ',' : ''}`),
  // Labels go into the markup as they are: letters, digits and blanks only.
  skins: root => tableRows(root, 'skins', /^([a-z0-9_]+) +"([A-Za-z0-9 ]+)"$/, 'not KEY and "Label" (letters, digits, blanks)')
    .map(([key, label]) => `<option value="${key}">${label}</option>`),
};

function joinFile(root, path, within, packs) {
  if (within.includes(path)) throw new Error(`page/src/${path} includes itself (${[...within, path].join(' > ')})`);
  const text = readFileSync(join(root, 'page', 'src', path), 'utf8');
  return text.split('\n').map(line => {
    const m = DIRECTIVE.exec(line);
    if (!m) return line;
    // Filled in once the whole page is joined: packed code may come later in the page.
    if (m[1] === 'packs') {
      if (packs.placed) throw new Error(`page/src/${path}: a second //@packs`);
      packs.placed = true;
      return PACKS_HERE;
    }
    if (!m[2]) throw new Error(`page/src/${path}: //@${m[1]} needs a name`);
    if (BUNDLES[m[1]]) {
      if (!m[3]) throw new Error(`page/src/${path}: //@${m[1]} NAME PATH`);
      return BUNDLES[m[1]](root, packs, m[2], m[3]);
    }
    if (m[1] === 'table') {
      if (!TABLES[m[2]]) throw new Error(`page/src/${path}: no table ${m[2]}`);
      return TABLES[m[2]](root).join('\n');
    }
    // The included file's last line end stands for the end of the directive's line.
    return joinFile(root, m[2], [...within, path], packs).replace(/\n$/, '');
  }).join('\n');
}

// The page as the sources under root say it is.
export function joinPage(root = ROOT) {
  const packs = { codes: new Map(), placed: false };
  const page = joinFile(root, 'document.html', [], packs);
  if (packs.codes.size && !packs.placed) throw new Error('page/src/document.html: packed code but no //@packs line');
  return page.replace(PACKS_HERE, () => packElements(packs).join('\n'));
}

// Where two texts part: the line number (from 1) and both lines, or null when they are the same.
export function firstDifference(a, b) {
  if (a === b) return null;
  const x = a.split('\n'), y = b.split('\n');
  let i = 0;
  while (i < x.length && i < y.length && x[i] === y[i]) i++;
  return { line: i + 1, committed: x[i] ?? '(the end)', joined: y[i] ?? '(the end)' };
}
