// The page the program carries is the join of page/src and tables/: the committed file agrees,
// the catalogues come from the tables, and a source the join cannot read stops it, named.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { gunzipSync } from 'node:zlib';
import { Script } from 'node:vm';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, joinPage } from '../../tools/lib/page-join.mjs';

// A copy of the join's inputs, changed by edit(root), joined.
function joinCopy(edit) {
  const root = mkdtempSync(join(tmpdir(), 'quenlark-join-'));
  try {
    for (const part of ['page/src', 'tables']) cpSync(join(ROOT, part), join(root, part), { recursive: true });
    edit(root);
    return joinPage(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
const replaceIn = (root, path, from, to) => {
  const text = readFileSync(join(root, path), 'utf8');
  assert.equal(text.split(from).length, 2, `${path} holds ${from} once`);
  writeFileSync(join(root, path), text.replace(from, to));
};

describe('page join', () => {
  it('gives the committed page byte for byte, and --check agrees', () => {
    assert.ok(readFileSync(join(ROOT, 'page/index.html')).equals(Buffer.from(joinPage(), 'utf8')));
    const r = spawnSync(process.execPath, [join(ROOT, 'tools/join-page'), '--check'], { encoding: 'utf8' });
    assert.deepEqual([r.status, r.stderr], [0, '']);
  });

  // Two sources that declare one name make the whole script fail in the browser, every room with it.
  it('gives scripts that each compile', () => {
    const scripts = [...joinPage().matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map(m => m[1]);
    assert.ok(scripts.length >= 4);
    for (const [i, text] of scripts.entries()) assert.doesNotThrow(() => new Script(text, { filename: `script ${i + 1}` }));
  });

  it('takes THEMES and the skin picker from the tables, in their order', () => {
    const page = joinCopy(root => {
      replaceIn(root, 'tables/themes.txt', '#88c0d0', '#88c0d1');
      replaceIn(root, 'tables/skins.txt', 'brushed_concrete              "Brushed Concrete "', 'brushed_concrete "Brushed"');
    });
    assert.match(page, /\n  "nord": \["#2e3440", "#3b4252", "#eceff4", "#88c0d1"\],\n/);
    assert.match(page, /\n  "vintage-radio": \[[^\]]*\]\n\};\n/, 'the last theme has no comma');
    assert.match(page, /<option value="">none<\/option>\n<option value="anti_slip_concrete">Anti Slip Concrete<\/option>\n/);
    assert.match(page, /\n<option value="brushed_concrete">Brushed<\/option>\n/);
  });

  it('bundles an ES module as a constant of its exports, and a Worker\'s source as a text that cannot end the script', () => {
    const page = joinCopy(root => {
      writeFileSync(join(root, 'page/src/tiny.js'), "export const tag = n => '</script>' + n;\n");
      replaceIn(root, 'page/src/start.js', 'const status = statusRoom();',
        '//@bundle tinyModule tiny.js\n//@worker TINY_WORKER tiny.js\nconst status = statusRoom();');
    });
    const script = page.slice(page.indexOf('const tinyModule='), page.indexOf('const status = statusRoom();'));
    assert.ok(!script.includes('</script'), script);
    const [tinyModule, TINY_WORKER] = new Function(script + '\nreturn [tinyModule, TINY_WORKER];')();
    assert.equal(tinyModule.tag(1), '</script>1');
    assert.match(TINY_WORKER, /^\(\(\)=>\{.*\}\)\(\);$/s);
    assert.doesNotThrow(() => new Function(TINY_WORKER)(), 'the worker text is code that runs');
  });

  it('packs a lazy bundle in an element of its own, its licence comment beside its name, and runs it only when first asked', async () => {
    const page = joinCopy(root => {
      writeFileSync(join(root, 'page/src/lazy.js'), "/*! Tiny licence */\nglobalThis.ran = (globalThis.ran ?? 0) + 1;\nexport const tag = n => '</script>' + n;\n");
      replaceIn(root, 'page/src/start.js', 'const status = statusRoom();', '//@lazy tinyLazy lazy.js\nconst status = statusRoom();');
    });
    const script = page.slice(page.indexOf('/*! Tiny licence */'), page.indexOf('const status = statusRoom();'));
    assert.ok(script.startsWith('/*! Tiny licence */\nconst tinyLazy = '), script.slice(0, 80));
    assert.ok(!script.includes('</script'), 'packed, not as text');
    const packed = /\n<template id=packed-tinyLazy>([A-Za-z0-9+/=]+)<\/template>\n/.exec(page);
    assert.ok(packed && packed.index < page.indexOf('</main>'), 'the packed text stands where //@packs is');
    delete globalThis.ran;
    const asked = [];
    const unpack = async id => { asked.push(id); return gunzipSync(Buffer.from(packed[1], 'base64')).toString(); };
    const tinyLazy = new Function('unpack', script + '\nreturn tinyLazy;')(unpack);
    assert.equal(globalThis.ran, undefined, 'not run while the page loads');
    const [a, b] = await Promise.all([tinyLazy(), tinyLazy()]);
    assert.equal(a.tag(2), '</script>2');
    assert.equal(a, b);
    assert.deepEqual([globalThis.ran, asked], [1, ['packed-tinyLazy']], 'unpacked and run once');
    delete globalThis.ran;
  });

  const FAULTS = [
    ['a theme colour in upper case', root => replaceIn(root, 'tables/themes.txt', '#0d1117', '#0D1117'),
      'tables/themes.txt: not NAME and four colours #rrggbb: "github-dark       #0D1117'],
    ['a skin named twice', root => replaceIn(root, 'tables/skins.txt', 'beige_wall_002 ', 'beige_wall_001 '),
      'tables/skins.txt: a second beige_wall_001'],
    ['a label with markup', root => replaceIn(root, 'tables/skins.txt', '"Asphalt Floor"', '"Asphalt <b>Floor"'),
      'tables/skins.txt: not KEY and "Label"'],
    ['an unknown table', root => replaceIn(root, 'page/src/globals.js', '//@table themes', '//@table colours'),
      'page/src/globals.js: no table colours'],
    ['a missing source', root => replaceIn(root, 'page/src/player.js', '//@include rooms/keys.js', '//@include rooms/key.js'),
      'rooms/key.js'],
    ['packed code with nowhere to stand', root => replaceIn(root, 'page/src/document.html', '//@packs\n', ''),
      'page/src/document.html: packed code but no //@packs line'],
    ['a source that includes itself', root => replaceIn(root, 'page/src/start.js', 'const status = statusRoom();', '//@include player.js'),
      'page/src/player.js includes itself (document.html > player.js > start.js > player.js)'],
  ];
  for (const [what, edit, message] of FAULTS) {
    it(`stops at ${what}, naming it`, () => {
      assert.throws(() => joinCopy(edit), e => e.message.includes(message) || assert.fail(e.message));
    });
  }
});
