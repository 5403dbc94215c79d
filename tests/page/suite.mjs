// The player page's behaviour, run once per browser engine against the real
// program. Each engine's test file calls playerSuite with its engine name.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';
import { osd, osdLog, recordOsd, waitOsd } from './harness.mjs';
import { ENCODINGS, pureBlock } from './fixtures.mjs';
import { chunks } from '../screenshot/png.mjs';
import { filmCases } from './films.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

const INITIAL_NOTE = 'Load a local file or paste a video/YouTube URL below. Drivers/codecs inherited from your browser.';
const PALETTES = {
  'github-dark': ['#0d1117', '#161b22', '#e6edf3', '#58a6ff'],
  nord: ['#2e3440', '#3b4252', '#eceff4', '#88c0d0'],
  dracula: ['#282a36', '#343746', '#f8f8f2', '#8be9fd'],
  'github-light': ['#f6f8fa', '#ffffff', '#1f2328', '#0969da'],
  'hot-pink': ['#2b0018', '#45002a', '#fff0f7', '#ff2e9a'],
};
const rgb = hex => `rgb(${[1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

export function playerSuite(engine) {
  const out = join(h.OUT, engine);
  let prog, browser, media;

  before(async () => {
    media = h.makeMedia(out);
    [prog, browser] = await Promise.all([h.startProgram(), h.launch(engine)]);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  // A fresh tab on the program's page; query is the part after the host.
  // preload runs in the page before any of its scripts.
  async function open(query = '/', { width = 1440, height = 900, textures = false, holdClip = false, preload = null } = {}) {
    // A media element holds back the load event until its first frame (Firefox does so), so an
    // unanswered clip needs the earlier event.
    const waitUntil = holdClip ? 'domcontentloaded' : 'load';
    const page = await browser.newPage();
    await page.setViewport({ width, height });
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    const logged = [];
    page.on('console', m => logged.push(`${m.type()}: ${m.text()}`));
    const requests = await h.route(page, media, { textures, holdClip });
    if (preload) await page.evaluateOnNewDocument(preload);
    await page.goto(prog.origin + query, { waitUntil });
    return { page, errors, requests, logged };
  }
  // The 30 s clip through the address field, paused, so that seeks stay put.
  async function longClipPaused(page) {
    await page.$eval('#url', (e, t) => { e.value = t; }, h.CLIP2_URL);
    await page.click('#load');
    await page.waitForFunction(() => v.duration > 29, { timeout: 10000 });
    await page.evaluate(() => { v.pause(); document.getElementById('url').value = ''; });
  }
  // Keeps every handler the page gives the browser, so the test can play the system's part.
  const capture = () => {
    window.mediaHandlers = {};
    if (!window.MediaSession) return;
    const set = MediaSession.prototype.setActionHandler;
    MediaSession.prototype.setActionHandler = function (action, handler) {
      window.mediaHandlers[action] = handler;
      return set.call(this, action, handler);
    };
  };
  // A dropped file, carried to the page as base64.
  const fileOf = (name, type, bytes) => ({ name, type, b64: Buffer.from(bytes).toString('base64') });
  // A real DataTransfer carried by dragenter, dragover and drop, as a drag from outside brings it;
  // says whether each was cancelled and whether the drop outline showed.
  const dropOn = (page, target, payload) => page.evaluate((sel, payload) => {
    const d = new DataTransfer();
    for (const [type, text] of Object.entries(payload.data ?? {})) d.setData(type, text);
    for (const f of payload.files ?? []) {
      d.items.add(new File([Uint8Array.from(atob(f.b64), c => c.charCodeAt(0))], f.name, { type: f.type }));
    }
    const t = document.querySelector(sel);
    const fire = type => t.dispatchEvent(new DragEvent(type, { dataTransfer: d, bubbles: true, cancelable: true }));
    const look = () => stage.style.outline !== '';
    const seen = { enter: [!fire('dragenter'), look()], over: !fire('dragover') };
    seen.drop = [!fire('drop'), look()];
    return seen;
  }, target, payload);
  // A key with a modifier held, as a user presses it.
  const press = async (page, key, modifier) => {
    await page.keyboard.down(modifier);
    await page.keyboard.press(key);
    await page.keyboard.up(modifier);
  };
  const metadata = page => page.waitForFunction(() => vv.readyState >= 1 && vv.duration > 0, { timeout: 10000 });
  const clock = page => page.$eval('#playclock', e => e.textContent);
  const waitClock = (page, re) => page.waitForFunction(r => new RegExp(r).test(document.getElementById('playclock').textContent),
    { timeout: 5000 }, re.source);

  describe('document', () => {
    let page, errors, raw;
    before(async () => {
      ({ page, errors } = await open('/?theme=github-dark&skin='));
      raw = await (await fetch(prog.origin + '/')).text();
    });
    after(() => page.close());

    it('is served by the program byte for byte as the page file', () => {
      assert.equal(raw, readFileSync(h.PAGE_FILE, 'utf8'));
      assert.equal(errors.length, 0, errors.join('\n'));
    });

    it('has its fragments, ids, attributes and texts in order before any script runs', async () => {
      const s = await page.evaluate(text => {
        const d = new DOMParser().parseFromString(text, 'text/html');
        const node = n => n.nodeType === 8 ? '<!--' + n.data + '-->'
          : n.nodeName.toLowerCase() + (n.id ? '#' + n.id : '') + (n.className ? '.' + n.className : '');
        const attrs = e => [...e.attributes].map(a => a.name + '=' + a.value);
        const kids = e => [...e.childNodes].filter(n => n.nodeType === 1 || n.nodeType === 8).map(node);
        const $ = sel => d.querySelector(sel);
        return {
          doctype: d.doctype?.name, htmlAttrs: attrs(d.documentElement), head: kids(d.head), body: kids(d.body),
          bodyAttrs: attrs(d.body), charset: attrs($('meta')), title: d.title,
          header: [...$('header').children].map(e => [node(e), e.textContent]),
          themeLabel: $('header label').firstChild.data, themeOptions: $('#theme').options.length,
          stage: kids($('#stage')), video: attrs($('video')), videoKids: $('video').childNodes.length,
          playing: $('.playing').textContent,
          panel: [...$('#panel').children].map(e => [node(e), e.textContent]),
          bar: [...$('.bar').children].map(e => [node(e), attrs(e).filter(a => !a.startsWith('id=')), e.firstChild?.nodeType === 3 ? e.firstChild.data : '']),
          speed: [...$('#speed').options].map(o => [o.text, o.hasAttribute('value'), o.defaultSelected]),
          form: d.querySelectorAll('form').length,
          skinpicker: kids($('#skinpicker')), skinLabel: $('#skinpicker label').firstChild.data,
          skinH2: $('#skinpicker h2').textContent, skinScriptLast: $('#skinpicker').lastChild.nodeName,
          skinSelected: [...$('#skin').options].filter(o => o.defaultSelected).length,
          skinPickerAttrs: [$('#skinpicker'), ...$('#skinpicker').querySelectorAll('*')].filter(e => e.hasAttribute('style') || e.hasAttribute('class')).length,
          scripts: [...d.scripts].map(attrs),
          eq: attrs($('#equnique')), eqKids: kids($('#equnique')), eqH2: $('#equnique h2').textContent,
          bandBox: [attrs($('#equnique div')), $('#equnique div').childNodes.length],
          nowPlaying: [...$('#equnique p').childNodes].map(n => [n.nodeName.toLowerCase() + (n.id ? '#' + n.id : ''), n.textContent]),
          sources: [...$('#equnique ul').children].map(e => [e.nodeName, e.childNodes.length, e.textContent]),
          lastNode: d.body.lastChild.nodeName,
          ids: [...d.querySelectorAll('[id]')].map(e => e.id),
        };
      }, raw);
      assert.equal(s.doctype, 'html');
      assert.deepEqual(s.htmlAttrs, []);
      assert.deepEqual(s.bodyAttrs, []);
      assert.deepEqual(s.head, ['meta', 'title', 'style', 'style#frametrim', 'style#panelside']);
      assert.deepEqual(s.charset, ['charset=utf-8']);
      assert.equal(s.title, 'Quenlark Player \u2014 MARLOT 578/580');
      assert.deepEqual(s.body, ['header', 'main', 'div.bar', 'script', '<!--SKIN-->', 'section#skinpicker', '<!--/SKIN-->',
        '<!--EQUNIQUE-->', 'section#equnique', 'script', '<!--/EQUNIQUE-->', 'script#framewrap']);
      assert.equal(s.lastNode, 'SCRIPT', 'nothing, not even white space, may follow the frame script');
      assert.deepEqual(s.header, [['h1', '\u25b6 MARLOT Quenlark Player'], ['span.badge', 'PLAYER 578 / 580'],
        ['span', 'quenlark, tenon cams, mortise trace, glue board'], ['label', 'Theme ']]);
      assert.equal(s.themeLabel, 'Theme ');
      assert.equal(s.themeOptions, 0);
      assert.deepEqual(s.stage, ['video#v', 'div.playing']);
      assert.deepEqual(s.video, ['id=v', 'controls=', 'muted=', 'loop=', 'playsinline=', 'src=' + h.CLIP_URL]);
      assert.equal(s.videoKids, 0);
      assert.equal(s.playing, '\u25b6 PLAYING demo video');
      assert.deepEqual(s.panel, [['h2', 'Quenlark Player controls'],
        ...['Tenon cams', 'Mortise trace', 'Glue board', 'Clamp log', 'Frame queue'].map(t => ['button.item', t]),
        ['p#note', INITIAL_NOTE]]);
      assert.deepEqual(s.bar, [
        ['button#play', [], '\u25b6 Play/Pause'], ['button#back', [], '-10s'], ['button#fwd', [], '+10s'],
        ['label', [], 'Volume '], ['label', [], 'Speed '],
        ['input#url', ['placeholder=MP4/WebM or YouTube URL', 'size=34'], ''], ['button#load', [], 'Load'],
        ['input#file', ['type=file', 'accept=video/*'], ''], ['button#fs', [], 'Fullscreen']]);
      assert.deepEqual(s.speed, [['.25', false, false], ['.5', false, false], ['1', false, true], ['1.5', false, false], ['2', false, false]]);
      assert.equal(s.form, 0);
      assert.deepEqual(s.skinpicker, ['h2', 'label', 'script']);
      assert.equal(s.skinH2, 'Photo skin (100 real textures)');
      assert.equal(s.skinLabel, 'Skin ');
      assert.equal(s.skinScriptLast, 'SCRIPT');
      assert.equal(s.skinSelected, 0);
      assert.equal(s.skinPickerAttrs, 0);
      assert.deepEqual(s.scripts, [[], [], [], ['id=framewrap']]);
      assert.deepEqual(s.eq, ['id=equnique', 'data-bands=83', 'data-layout=wave bars', 'data-size=mini', 'data-panel=right',
        'data-skin=leather_red_02', 'style=padding:10px;border-top:2px solid #888']);
      assert.deepEqual(s.eqKids, ['h2', 'div', 'p', 'ul']);
      assert.equal(s.eqH2, '83-band equalizer \u00b7 wave bars \u00b7 mini \u00b7 panel right');
      assert.deepEqual(s.bandBox, [['style=display:flex;gap:7px;flex-wrap:wrap;align-items:end'], 83]);
      assert.deepEqual(s.nowPlaying, [['#text', 'Now playing source: '], ['b#srcname', 'Jellyfish (test-videos.co.uk)'],
        ['#text', ' \u00b7 '], ['span#playclock', '00:00 / 00:00 \u00b7 PLAYING']]);
      assert.deepEqual(s.sources, [
        ['LI', 1, `Source 1: Jellyfish (test-videos.co.uk) \u2014 ${h.CLIP_URL}`],
        ['LI', 1, `Source 2: MDN Flower CC0 \u2014 ${h.CLIP2_URL}`],
        ['LI', 1, 'YouTube URL embed + local file picker']]);
      assert.equal(new Set(s.ids).size, s.ids.length, 'every id once');
    });

    it('has the volume and speed controls as the bar gives them', async () => {
      const c = await page.evaluate(() => {
        const vol = document.getElementById('vol');
        return [[...vol.attributes].map(a => a.name + '=' + a.value), document.getElementById('speed').value];
      });
      assert.deepEqual(c, [['id=vol', 'type=range', 'min=0', 'max=1', 'step=.05', 'value=.8'], '1']);
    });

    it('carries the style rules exactly', async () => {
      const css = await page.evaluate(() => [...document.querySelectorAll('head style')].map(s => s.textContent));
      const rules = text => text.replace(/\s*\n\s*/g, '').match(/[^{}]+\{[^}]*\}/g);
      assert.deepEqual(rules(css[0]), [
        ':root{--bg:#0d1117;--panel:#161b22;--txt:#e6edf3;--acc:#58a6ff}',
        '*{box-sizing:border-box}',
        'body{margin:0;font-family:system-ui;background:var(--bg);color:var(--txt)}',
        'header{display:flex;gap:16px;align-items:center;padding:14px 20px;background:var(--panel)}',
        'h1{margin:0;font-size:28px}',
        '.badge{background:var(--acc);color:#fff;padding:6px 14px;border-radius:16px;font-weight:700}',
        'main{display:grid;grid-template-columns:1fr 320px;gap:16px;padding:16px}',
        '#stage{position:relative;background:#000;border-radius:16px;overflow:hidden;min-height:480px}',
        'video{width:100%;height:100%;min-height:480px;object-fit:cover;display:block}',
        '.playing{position:absolute;left:14px;bottom:14px;background:#000c;color:#7cfc9a;padding:7px 12px;border-radius:8px;font-weight:700;pointer-events:none}',
        '#panel{background:var(--panel);border-radius:16px;padding:16px}',
        '.item{display:block;width:100%;margin:8px 0;padding:13px;border-radius:10px;border:1px solid #8906;background:#8902;color:var(--txt);font-weight:650;text-align:left;cursor:pointer}',
        'button,select,input{font:inherit}',
        '.bar{display:flex;gap:10px;align-items:center;padding:12px 16px;background:var(--panel);flex-wrap:wrap}',
        '.bar button{background:var(--acc);color:#fff;border:0;padding:10px 16px;border-radius:9px;font-weight:700;cursor:pointer}',
      ]);
      assert.deepEqual(rules(css[1]), [
        'body{background:#101014!important;padding:22px}',
        '#playerframe{max-width:1380px;margin:0 auto;border-radius:20px;overflow:hidden;box-shadow:0 18px 60px #000c;outline:3px solid #0008;background-size:cover;background-position:center}',
        '#playerframe header,#playerframe .bar{background:#161b22d9}',
        '#playerframe main{background:transparent}',
      ]);
      assert.deepEqual(rules(css[2]), ['main{grid-template-columns:1fr 320px}']);
    });

    it('declares exactly the named globals, shared by the four scripts', async () => {
      // A page of its own: the probe below declares names in it.
      const { page: fresh } = await open('/?theme=github-dark&skin=');
      const g = await fresh.evaluate(() => {
        const f = document.createElement('iframe');
        document.documentElement.appendChild(f);
        const blankWindow = f.contentWindow;
        const blank = new Set(Object.getOwnPropertyNames(blankWindow));
        const own = Object.getOwnPropertyNames(window).filter(n => !blank.has(n) && !/^\d+$/.test(n));
        // A name the scripts declared, by let, const, var or function, cannot be declared again by
        // a later script, whatever its kind; every such name appears in the scripts' text.
        const redeclarable = (w, name) => {
          let refused = false;
          const catchIt = e => { refused = true; e.preventDefault(); };
          w.addEventListener('error', catchIt);
          const s = w.document.createElement('script');
          s.textContent = 'let ' + name + ';';
          w.document.documentElement.appendChild(s);
          s.remove();
          w.removeEventListener('error', catchIt);
          return !refused;
        };
        const words = new Set([...document.scripts].flatMap(s => s.textContent.match(/[A-Za-z_$][\w$]*/g) ?? []));
        const declared = [...words].filter(w => !blank.has(w) && redeclarable(blankWindow, w) && !redeclarable(window, w));
        f.remove();
        return {
          own: own.sort(), declared: declared.sort(),
          kinds: [THEMES.constructor === Object, v === document.getElementById('v'), vv === v,
            stage === document.getElementById('stage'), items.length, items[0] === document.querySelector('.item'),
            sel === document.getElementById('theme'), sk === document.getElementById('skin'), q,
            typeof note, typeof setTheme, typeof applySkin],
        };
      });
      await fresh.close();
      assert.deepEqual(g.own, ['applySkin', 'note', 'setTheme']);
      assert.deepEqual(g.declared, ['THEMES', 'applySkin', 'items', 'note', 'q', 'sel', 'setTheme', 'sk', 'stage', 'v', 'vv']);
      assert.deepEqual(g.kinds, [true, true, true, true, 5, true, true, true, '', 'function', 'function', 'function']);
    });

    it('names the themes and skins as the program lists them, in order', async () => {
      const themeLine = h.programList('--theme');
      const skinLines = h.programList('--skin');
      assert.match(themeLine, /^\S+( \S+)*\n$/);
      assert.match(skinLines, /^(\S+\n)+$/);
      const page_ = await page.evaluate(() => ({
        themes: Object.keys(THEMES), palettes: Object.values(THEMES),
        chooser: [...sel.options].map(o => [o.value, o.text]),
        skins: [...sk.options].map(o => [o.value, o.textContent]),
      }));
      const themes = themeLine.trimEnd().split(' ');
      const skins = skinLines.trimEnd().split('\n');
      assert.equal(themes.length, 20);
      assert.equal(skins.length, 100);
      assert.deepEqual(page_.themes, themes);
      assert.deepEqual(page_.chooser, themes.map(t => [t, t]));
      for (const p of page_.palettes) assert.match(p.join(' '), /^#[0-9a-f]{6}( #[0-9a-f]{6}){3}$/);
      assert.deepEqual(page_.skins[0], ['', 'none']);
      assert.deepEqual(page_.skins.slice(1).map(o => o[0]), skins);
      const irregular = { brushed_concrete: 'Brushed Concrete ', brown_floor_tiles: 'Brown Floor Tilles' };
      const label = k => irregular[k] ?? k.split('_').map(w => w[0].toUpperCase() + w.slice(1)).join(' ');
      assert.deepEqual(page_.skins.slice(1).map(o => o[1]), skins.map(label));
      assert.equal(page_.skins[8][1], 'Brushed Concrete 03');
    });
  });

  describe('theme', () => {
    const cases = [
      ['nord', '/?theme=nord&skin=', 'nord', 'nord'],
      ['no key', '/', 'github-dark', 'github-dark'],
      ['empty value', '/?theme=', 'github-dark', 'github-dark'],
      ['wrong case', '/?theme=Nord', 'github-dark', ''],
      ['several names', '/?theme=nord%20solarized-dark', 'github-dark', ''],
      ['several names with +', '/?theme=github-dark+one-dark', 'github-dark', ''],
      ['inherited property name', '/?theme=constructor', 'github-dark', ''],
      ['first of two keys', '/?theme=dracula&theme=nord', 'dracula', 'dracula'],
      ['demo key without value', '/?demo&theme=nord', 'nord', 'nord'],
    ];
    for (const [name, query, palette, chosen] of cases) {
      it(`from the address: ${name}`, async () => {
        const { page } = await open(query);
        const t = await page.evaluate(() => {
          const r = document.documentElement.style;
          return [['--bg', '--panel', '--txt', '--acc'].map(p => r.getPropertyValue(p).trim()), sel.value, sel.selectedIndex,
            getComputedStyle(document.querySelector('.badge')).backgroundColor];
        });
        assert.deepEqual(t[0], PALETTES[palette]);
        assert.equal(t[1], chosen);
        if (!chosen) assert.equal(t[2], -1);
        assert.equal(t[3], rgb(PALETTES[palette][3]));
        await page.close();
      });
    }

    it('from the chooser, also after a name that is not a theme', async () => {
      const { page } = await open('/?theme=Nord');
      await page.select('#theme', 'github-light');
      const t = await page.evaluate(() => [document.documentElement.style.getPropertyValue('--panel'), sel.value,
        getComputedStyle(document.getElementById('panel')).backgroundColor, getComputedStyle(document.body).color]);
      assert.deepEqual(t, ['#ffffff', 'github-light', rgb('#ffffff'), rgb('#1f2328')]);
      await page.close();
    });

    for (const theme of ['github-light', 'hot-pink']) {
      it(`keeps the page background and the translucent bars under ${theme}`, async () => {
        const { page } = await open(`/?theme=${theme}`);
        const c = await page.evaluate(() => {
          const cs = s => getComputedStyle(document.querySelector(s));
          return [cs('body').backgroundColor, cs('body').paddingTop, cs('header').backgroundColor, cs('.bar').backgroundColor,
            cs('main').backgroundColor, cs('#panel').backgroundColor, cs('.item').color, cs('.bar button').backgroundColor];
        });
        const [bg, pad, head, bar, main, panel, item, button] = c;
        assert.equal(bg, 'rgb(16, 16, 20)');
        assert.equal(pad, '22px');
        for (const band of [head, bar]) assert.match(band, /^rgba\(22, 27, 34, 0\.85\d*\)$/);
        assert.equal(main, 'rgba(0, 0, 0, 0)');
        assert.equal(panel, rgb(PALETTES[theme][1]));
        assert.equal(item, rgb(PALETTES[theme][2]));
        assert.equal(button, rgb(PALETTES[theme][3]));
        await page.close();
      });
    }
  });

  describe('control bar', () => {
    it('plays and pauses, and the clock follows within a tick', async () => {
      const { page } = await open('/');
      await metadata(page);
      await page.waitForFunction(() => !vv.paused);
      await page.click('#play');
      assert.equal(await page.evaluate(() => v.paused), true);
      await waitClock(page, /· PAUSED$/);
      const frozen = await clock(page);
      await sleep(600);
      assert.equal(await clock(page), frozen);
      await page.click('#play');
      await waitClock(page, /· PLAYING$/);
      assert.equal(await page.evaluate(() => v.paused), false);
      await page.close();
    });

    it('seeks by ten seconds, bounded by the media element at both ends', async () => {
      const { page } = await open('/');
      await page.type('#url', h.CLIP2_URL);
      await page.click('#load');
      await page.waitForFunction(() => v.duration > 29, { timeout: 10000 });
      await page.click('#play'); // pause, so the times stay put
      for (const [from, button, to] of [[15, '#back', 5], [15, '#fwd', 25], [4, '#back', 0], [25, '#fwd', 30]]) {
        await page.evaluate(t => { v.currentTime = t; }, from);
        await page.waitForFunction(() => !v.seeking);
        await page.click(button);
        const now = await page.evaluate(() => v.currentTime);
        assert.ok(Math.abs(now - to) < 0.05, `${button} from ${from}: ${now}, wanted ${to}`);
      }
      await page.close();
    });

    it('sets the volume from the slider only once it moves, and the speed from the list', async () => {
      const { page } = await open('/');
      // Read as a number: Chromium gives the value as "0.8", Firefox as written, ".8".
      assert.deepEqual(await page.evaluate(() => [v.volume, +document.getElementById('vol').value]), [1, 0.8]);
      await page.focus('#vol');
      await page.keyboard.press('ArrowLeft');
      assert.deepEqual(await page.evaluate(() => [v.volume, v.muted]), [0.75, true]);
      for (const [option, rate] of [['2', 2], ['.25', 0.25], ['1.5', 1.5]]) {
        await page.select('#speed', option);
        assert.equal(await page.evaluate(() => v.playbackRate), rate);
      }
      await page.close();
    });

    it('puts the whole stage in fullscreen', async () => {
      const { page } = await open('/');
      await page.click('#fs');
      await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 3000 });
      const f = await page.evaluate(() => [document.fullscreenElement.id, document.fullscreenElement.contains(v)]);
      assert.deepEqual(f, ['stage', true]);
      await page.evaluate(() => document.exitFullscreen());
      await page.close();
    });

    it('plays a local file from the file chooser', async () => {
      const { page } = await open('/');
      await metadata(page);
      const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
      await chooser.accept([media.longPath]);
      await page.waitForFunction(() => v.src.startsWith('blob:') && v.duration > 29 && !v.paused, { timeout: 10000 });
      await waitClock(page, /^00:0\d \/ 00:30 · PLAYING$/);
      assert.equal(await page.$eval('#note', e => e.textContent), INITIAL_NOTE);
      await page.close();
    });

    it('plays a typed address on Load, at normal speed again, and ignores Enter and blanks', async () => {
      const { page } = await open('/');
      await metadata(page);
      await page.select('#speed', '2');
      await page.type('#url', `  ${h.CLIP2_URL} `);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => v.src), h.CLIP_URL + '#t=3');
      await page.click('#load');
      await page.waitForFunction(() => v.duration > 29 && !v.paused, { timeout: 10000 });
      const s = await page.evaluate(() => [v.src, v.playbackRate, document.getElementById('speed').value,
        document.getElementById('url').value, document.getElementById('note').textContent, v.muted]);
      assert.deepEqual(s, [h.CLIP2_URL, 1, '2', `  ${h.CLIP2_URL} `, INITIAL_NOTE, true]);
      await page.evaluate(() => { document.getElementById('url').value = ' \t '; });
      await page.click('#load');
      assert.equal(await page.evaluate(() => v.src), h.CLIP2_URL);
      await page.close();
    });
  });

  describe('address loader link rule', () => {
    // Every expected id differs from the others: the rows share one page, so a row that wrongly
    // left the stage alone must not find its own id there from an earlier row.
    const cases = [
      ['watch link', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
      ['short link', 'https://youtu.be/Zx_9-aBcDeF?t=42', 'Zx_9-aBcDeF'],
      ['embed link', 'https://www.youtube.com/embed/M7lc1UVf-VE', 'M7lc1UVf-VE'],
      ['10 characters', 'v=abcdefghij', null],
      ['11 characters', 'v=abc-e_ghijk', 'abc-e_ghijk'],
      ['12 characters', 'v=abcdefghijkl', 'abcdefghijk'],
      ['marker inside a longer word', 'https://media.example/clip.mp4?rev=A1b2C3d4E5f', 'A1b2C3d4E5f'],
      ['short-link marker anywhere', 'see xyoutu.be/0123456789_', '0123456789_'],
      ['leftmost complete marker', 'embed/abc then v=ABCDEFGHIJK', 'ABCDEFGHIJK'],
      ['marker in other case', 'V=dQw4w9WgXcQ', null],
      ['a character outside the set', 'v=abcde+fghijk', null],
      ['plain address', h.CLIP2_URL, null],
      ['relative name', 'clip.mp4', null],
    ];
    let page;
    before(async () => { ({ page } = await open('/')); });
    after(() => page.close());

    for (const [name, text, id] of cases) {
      it(`${name}: ${JSON.stringify(text)} ${id ? 'embeds ' + id : 'is loaded as a video'}`, async () => {
        // The status line comes and goes in the stage; the rest must stay as it was.
        const content = () => page.evaluate(() => [...stage.childNodes].filter(n => n.id !== 'osd').map(n => n.outerHTML ?? n.data).join(''));
        const before_ = await content();
        await page.$eval('#url', (e, t) => { e.value = t; }, text);
        await page.click('#load');
        const s = await page.evaluate(() => ({
          stage: [...stage.childNodes].filter(n => n.id !== 'osd').map(n => n.nodeName),
          frame: [...(stage.querySelector('iframe')?.attributes ?? [])].map(a => a.name + '=' + a.value).sort(),
          src: v.src,
        }));
        if (id) {
          assert.deepEqual(s.stage, ['IFRAME']);
          assert.deepEqual(s.frame, ['allowfullscreen=', 'height=560',
            `src=https://${h.EMBED_HOST}/embed/${id}?autoplay=1&mute=1`, 'width=100%']);
        } else {
          assert.equal(await content(), before_);
          assert.equal(s.src, new URL(text, prog.origin + '/').href);
        }
      });
    }
  });

  describe('embedded player', () => {
    it('embedding pauses the video out of sight, and fullscreen then shows the embedded player', async () => {
      const { page } = await open('/');
      await page.waitForFunction(() => vv.currentTime > 3.3 && !vv.paused, { timeout: 10000 });
      await page.type('#url', 'https://youtu.be/abcdefghijk');
      await page.click('#load');
      const embedded = await (await page.waitForFrame(f => f.url().includes('/embed/abcdefghijk'))).waitForSelector('#embedded');
      assert.equal(await embedded.evaluate(e => e.textContent), '/embed/abcdefghijk?autoplay=1&mute=1');
      await waitClock(page, /^00:0\d \/ 00:10 · PAUSED$/);
      assert.deepEqual(await page.evaluate(() => [v.isConnected, v.paused]), [false, true]);
      await page.click('#fs');
      await page.waitForFunction(() => document.fullscreenElement === stage && stage.firstChild.nodeName === 'IFRAME', { timeout: 3000 });
      await page.close();
    });
  });

  describe('panel and note', () => {
    it('writes each item into the note, the third with its own text', async () => {
      const { page } = await open('/');
      const items = await page.$$('.item');
      const want = ['Tenon cams \u2014 active', 'Mortise trace \u2014 active', 'A-B loop active',
        'Clamp log \u2014 active', 'Frame queue \u2014 active'];
      for (const [i, text] of want.entries()) {
        await items[i].click();
        assert.equal(await page.$eval('#note', e => e.textContent), text);
      }
      const markup = await page.evaluate(() => { note('<b>x</b> & y'); const n = document.getElementById('note'); return [n.textContent, n.children.length]; });
      assert.deepEqual(markup, ['<b>x</b> & y', 0], 'the note takes plain text');
      await page.close();
    });

    it('dims the video for 650 ms per click, a second click not prolonging it', async () => {
      const { page } = await open('/');
      const seen = await page.evaluate(() => new Promise(done => {
        const at = {};
        const look = t => setTimeout(() => { at[t] = v.style.opacity; }, t);
        items[3].click();
        at.transition = v.style.transition;
        at[0] = v.style.opacity;
        [400, 800].forEach(look);
        setTimeout(() => { items[3].click(); }, 300);
        setTimeout(() => done(at), 1100);
        look(1050);
      }));
      assert.deepEqual(seen, { transition: 'opacity 0.6s', 0: '0.2', 400: '0.2', 800: '1', 1050: '1' });
      await page.close();
    });
  });

  describe('keyboard', () => {
    // Each cell starts from BASE with the focus on one control, presses one key and reads STATE.
    // The page's own effect of each key, when it acts, with what the status line then says:
    const BASE = { paused: true, time: 15, slider: 0.5, volume: 0.5, muted: false, speed: 1, rate: 1, fullscreen: null, scroll: 200, fit: 'cover', osd: '' };
    const at = t => ({ time: t, osd: `00:${String(t).padStart(2, '0')} / 00:30` });
    const EFFECT = {
      ' ': { paused: false, osd: 'Playing' }, k: { paused: false, osd: 'Playing' },
      j: at(5), ArrowLeft: at(5), l: at(25), ArrowRight: at(25),
      ArrowUp: { slider: 0.55, volume: 0.55, osd: 'Volume 55 %' }, ArrowDown: { slider: 0.45, volume: 0.45, osd: 'Volume 45 %' },
      // A page in fullscreen has no scroll position of its own (Chromium reports another one).
      m: { muted: true, osd: 'Muted' }, f: { fullscreen: 'stage', scroll: null },
      '<': { speed: 0.5, rate: 0.5, osd: 'Speed 0.5×' }, '>': { speed: 1.5, rate: 1.5, osd: 'Speed 1.5×' },
      // One frame of the 10 fps clip either way, to hundredths.
      ',': { osd: '00:14.95 / 00:30' }, '.': { osd: '00:15.15 / 00:30' },
      0: at(0), 3: at(9), 9: at(27), Home: at(0), End: at(30),
      c: { osd: 'No subtitles' }, z: { osd: 'No subtitles' }, x: { osd: 'No subtitles' }, v: { osd: 'No subtitles' },
      // One step up and back down, so that each cell starts from the same size.
      '+': { osd: 'Subtitle size 110 %' }, '-': { osd: 'Subtitle size 100 %' },
      a: { fit: 'contain', osd: 'Whole picture' },
    };
    // The keys each control keeps, with what the control itself then does. OWN: the control's
    // own doing, which differs between engines; the page must only keep out.
    const OWN = '(the control\'s own)';
    const ALL = Object.fromEntries(Object.keys(EFFECT).map(k => [k, {}]));
    const LIST = Object.fromEntries(Object.keys(EFFECT).map(k => [k, { speed: OWN, rate: OWN }]));
    const FOCUS = [
      ['body', null, {}],
      ['address field', '#url', ALL],
      ['volume slider', '#vol', { ArrowLeft: { slider: 0.45, volume: 0.45 }, ArrowDown: { slider: 0.45, volume: 0.45 },
        ArrowRight: { slider: 0.55, volume: 0.55 }, ArrowUp: { slider: 0.55, volume: 0.55 },
        Home: { slider: 0, volume: 0 }, End: { slider: 1, volume: 1 } }],
      ["bar button (-10s)", '#back', { ' ': { time: 5 } }],
      ['speed list', '#speed', LIST],
      // The video keeps nothing: the engines' own keys there differ and would undo the page's.
      ['video', '#v', {}],
      ['video, focused by a click on the picture', 'click', {}],
    ];
    let page, logged;
    before(async () => {
      ({ page, logged } = await open('/', { height: 600 }));
      await longClipPaused(page);
      // Played a while, so that the page knows the clip's frame length.
      await page.evaluate(() => v.play());
      await page.waitForFunction(() => v.currentTime > 1, { timeout: 10000 });
      // Seen after the page's own listener: whether it cancelled the key.
      await page.evaluate(() => window.addEventListener('keydown', e => { window.prevented = e.defaultPrevented; }));
    });
    after(() => page.close());

    async function reset(focus, base = BASE) {
      // Closes the list's pop-up, which would otherwise take the next keys.
      if (focus === '#speed') await page.keyboard.press('Escape');
      // Clicked once only: clicks in a row on the picture make a double click, which goes fullscreen.
      if (focus === 'click' && await page.evaluate(() => document.activeElement !== v)) await page.click('#v');
      await page.evaluate(async (sel, b) => {
        if (document.fullscreenElement) await document.exitFullscreen();
        const list = document.getElementById('speed');
        list.selectedIndex = [...list.options].findIndex(o => +o.text === b.speed);
        v.playbackRate = b.rate;
        v.style.objectFit = '';
        v.pause();
        v.currentTime = b.time;
        v.muted = b.muted;
        document.getElementById('vol').value = b.slider;
        v.volume = b.volume;
        if (!b.paused) await v.play();
        if (v.seeking) await new Promise(r => v.addEventListener('seeked', r, { once: true }));
        if (sel === 'click') { if (document.activeElement !== v) throw new Error('a click on the picture leaves the focus elsewhere'); }
        else if (sel) document.querySelector(sel).focus();
        else document.activeElement.blur();
        scrollTo(0, b.scroll);
        const osd = document.getElementById('osd');
        if (osd) osd.hidden = true;
        window.prevented = null;
      }, focus, base);
    }
    // Fullscreen comes and goes a moment after the key: F waits for the state the cell expects
    // (a wrong one shows when the wait gives up), and the state is read after it.
    async function press(key, { modifier, fullscreen = null } = {}) {
      if (modifier) await page.keyboard.down(modifier);
      await page.keyboard.press(key);
      if (modifier) await page.keyboard.up(modifier);
      if (key.toLowerCase() === 'f') {
        await page.waitForFunction(want => (document.fullscreenElement?.id ?? null) === want, { timeout: 3000 }, fullscreen)
          .catch(() => {});
      }
      return page.evaluate(() => {
        const osd = document.getElementById('osd');
        return {
          paused: v.paused, time: Math.round(v.currentTime), slider: +document.getElementById('vol').value,
          volume: Math.round(v.volume * 100) / 100, muted: v.muted,
          speed: +document.getElementById('speed').selectedOptions[0].text, rate: v.playbackRate,
          fullscreen: document.fullscreenElement?.id ?? null, fit: getComputedStyle(v).objectFit,
          scroll: document.fullscreenElement ? null : scrollY, osd: osd && !osd.hidden ? osd.textContent : '',
          prevented: window.prevented,
        };
      });
    }

    for (const [name, focus, kept] of FOCUS) {
      it(`with the focus on the ${name}`, async () => {
        const got = {}, want = {};
        for (const key of Object.keys(EFFECT)) {
          const leftAlone = Object.hasOwn(kept, key);
          want[key] = { ...BASE, ...(leftAlone ? kept[key] : EFFECT[key]), prevented: !leftAlone };
          await reset(focus);
          const s = await press(key, { fullscreen: want[key].fullscreen });
          for (const f in want[key]) if (want[key][f] === OWN) s[f] = OWN;
          got[key] = s;
        }
        assert.deepEqual(got, want);
        assert.deepEqual(logged, []);
      });
    }

    it('does nothing with Ctrl, Alt or Meta held, or while a composition is open', async () => {
      for (const [modifier, key] of [['Control', 'k'], ['Control', ' '], ['Control', 'ArrowRight'], ['Alt', 'm'],
        ['Alt', 'j'], ['Meta', 'l'], ['Meta', 'ArrowUp'], ['Control', '5'], ['Alt', '.'], ['Meta', 'End'], ['Control', 'c']]) {
        await reset(null);
        assert.deepEqual(await press(key, { modifier }), { ...BASE, prevented: false }, `${modifier}+${key}`);
      }
      await reset(null);
      const composing = await page.evaluate(() => [true, false].map(isComposing => {
        const e = new KeyboardEvent('keydown', { key: 'k', isComposing, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return [e.defaultPrevented, v.paused];
      }));
      assert.deepEqual(composing, [[false, true], [true, false]]);
    });

    it('says what each key did from other states, stopping at the ends, and F leaves fullscreen again', async () => {
      for (const [key, from, to] of [
        [' ', { paused: false }, { paused: true, osd: 'Paused' }],
        ['k', { paused: false }, { paused: true, osd: 'Paused' }],
        ['j', { time: 4 }, at(0)], ['ArrowLeft', { time: 4 }, at(0)],
        ['l', { time: 25 }, at(30)], ['ArrowRight', { time: 25 }, at(30)],
        ['ArrowUp', { slider: 1, volume: 1 }, { slider: 1, volume: 1, osd: 'Volume 100 %' }],
        ['ArrowDown', { slider: 0, volume: 0 }, { slider: 0, volume: 0, osd: 'Volume 0 %' }],
        // These keys do not unmute, as the slider does not, and say so.
        ['ArrowUp', { muted: true }, { muted: true, slider: 0.55, volume: 0.55, osd: 'Volume 55 % (muted)' }],
        ['ArrowDown', { muted: true }, { muted: true, slider: 0.45, volume: 0.45, osd: 'Volume 45 % (muted)' }],
        ['m', { muted: true }, { muted: false, osd: 'Sound on' }],
        ['<', { speed: 0.25, rate: 0.25 }, { speed: 0.25, rate: 0.25, osd: 'Speed 0.25×' }],
        ['<', { speed: 0.5, rate: 0.5 }, { speed: 0.25, rate: 0.25, osd: 'Speed 0.25×' }],
        ['>', { speed: 1.5, rate: 1.5 }, { speed: 2, rate: 2, osd: 'Speed 2×' }],
        ['>', { speed: 2, rate: 2 }, { speed: 2, rate: 2, osd: 'Speed 2×' }],
        // Applied as choosing it in the list is: a rate set elsewhere gives way to the list's next.
        ['>', { speed: 1, rate: 0.5 }, { speed: 1.5, rate: 1.5, osd: 'Speed 1.5×' }],
        // A frame step pauses a playing video.
        ['.', { paused: false }, { paused: true }],
      ]) {
        await reset(null, { ...BASE, ...from });
        const s = await press(key);
        if (key === '.') s.osd = s.osd && 'a position';
        assert.deepEqual(s, { ...BASE, ...from, ...to, ...(key === '.' ? { time: s.time, osd: 'a position' } : {}), prevented: true },
          `${key} from ${JSON.stringify(from)}`);
      }
      await reset(null);
      assert.equal((await press('f', { fullscreen: 'stage' })).fullscreen, 'stage');
      assert.deepEqual(await press('F'), { ...BASE, prevented: true });
      assert.deepEqual(logged, []);
    });

    it('leaves the jumps alone while the duration is unknown or endless', async () => {
      for (const duration of ['NaN', 'Infinity']) {
        for (const key of ['5', 'Home', 'End']) {
          await reset(null);
          await page.evaluate(d => Object.defineProperty(v, 'duration', { configurable: true, get: () => Number(d) }), duration);
          const s = await press(key);
          await page.evaluate(() => delete v.duration);
          // Home and End keep their usual effect: they scroll the page.
          assert.deepEqual({ ...s, scroll: BASE.scroll }, { ...BASE, prevented: false }, `${key} with a duration of ${duration}`);
        }
      }
    });
  });

  describe('drop', () => {
    const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');
    const file = fileOf;
    // Rows share one page in this order; the links that embed come last, since an embed takes
    // the video out of the stage. expect: null (nothing changes), 'file', an address, or an embed id.
    const cases = [
      ['an image file', '#panel', { files: [() => file('still.png', 'image/png', PNG)] }, null],
      ['nothing at all', 'body', {}, null],
      ['blank text', '#stage', { data: { 'text/plain': '  \n ' } }, null],
      ['a video file', '#v', { files: [() => file('dropped.mp4', 'video/mp4', media.clip)] }, 'file'],
      // As Windows hands over a file of an extension that no program has claimed.
      ['a video file without a type', '#panel', { files: [() => file('typeless.mkv', '', media.clip)] }, 'file'],
      ['a plain address', '#url', { data: { 'text/plain': h.CLIP2_URL } }, h.CLIP2_URL],
      ['a uri-list with a comment line, before its plain text', 'header',
        { data: { 'text/uri-list': `# the tab's title\r\n${h.CLIP_URL}\r\n`, 'text/plain': 'https://elsewhere.example/x.mp4' } }, h.CLIP_URL],
      ['a watch link', '.bar', { data: { 'text/plain': 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' } }, 'dQw4w9WgXcQ'],
      ['a short link', '#panel', { data: { 'text/uri-list': '#\r\nhttps://youtu.be/Zx_9-aBcDeF?t=42' } }, 'Zx_9-aBcDeF'],
      ['an embed link', '#stage', { data: { 'text/uri-list': 'https://www.youtube.com/embed/M7lc1UVf-VE' } }, 'M7lc1UVf-VE'],
    ];
    let page, logged, address;
    before(async () => {
      ({ page, logged } = await open('/'));
      await metadata(page);
      address = page.url();
    });
    after(() => page.close());

    const drop = (target, payload) => dropOn(page, target, { ...payload, files: payload.files?.map(f => f()) });
    const snapshot = () => page.evaluate(() => ({
      src: v.src, url: document.getElementById('url').value, href: location.href,
      stage: [...stage.children].filter(e => e.id !== 'osd').map(e => e.tagName),
      osd: document.getElementById('osd')?.hidden === false ? document.getElementById('osd').textContent : '',
    }));

    for (const [name, target, payload, expect] of cases) {
      it(`${name}, dropped on ${target}`, async () => {
        const was = await snapshot();
        // Cancelled every time, with the outline shown while over the page and gone after the drop.
        assert.deepEqual(await drop(target, payload), { enter: [true, true], over: true, drop: [true, false] });
        const now = await snapshot();
        assert.equal(now.href, address);
        if (expect === null) {
          assert.deepEqual(now, was);
        } else if (expect === 'file') {
          assert.match(now.src, /^blob:/);
          await page.waitForFunction(() => v.duration > 9 && !v.paused && v.currentTime > 0.2, { timeout: 10000 });
          assert.deepEqual([now.url, now.stage], [was.url, was.stage]);
          assert.equal(now.osd, payload.files[0]().name + ' · muted, M for sound');
        } else if (expect.includes(':')) {
          assert.deepEqual([now.src, now.url], [expect, expect]);
          await page.waitForFunction(() => v.readyState >= 1 && !v.paused, { timeout: 10000 });
        } else {
          const frame = await page.$eval('#stage', s => [s.children.length, s.firstElementChild.tagName, s.firstElementChild.src]);
          assert.deepEqual(frame, [1, 'IFRAME', `https://${h.EMBED_HOST}/embed/${expect}?autoplay=1&mute=1`]);
        }
        assert.deepEqual(logged, []);
      });
    }

    it('shows the outline while the pointer is anywhere on the page', async () => {
      const steps = await page.evaluate(() => {
        const fire = (type, sel) => document.querySelector(sel).dispatchEvent(new DragEvent(type, { dataTransfer: new DataTransfer(), bubbles: true }));
        const look = () => stage.style.outline !== '';
        // Passing from the body onto a button: the button is entered before the body is left.
        return [['dragenter', 'body'], ['dragenter', '#play'], ['dragleave', 'body'], ['dragleave', '#play'], ['dragleave', 'body']]
          .map(([type, sel]) => { fire(type, sel); return look(); });
      });
      assert.deepEqual(steps, [true, true, true, false, false]);
    });
  });

  describe('media session', () => {
    it('names the clip and answers play, pause, seeking by 10 s and seeking to a time', async t => {
      const { page, errors, logged } = await open('/', { preload: capture });
      if (!(await page.evaluate(() => 'mediaSession' in navigator))) {
        t.diagnostic(`${engine} has no Media Session API: checked only that the page loads cleanly`);
        assert.deepEqual([errors, logged], [[], []]);
        return page.close();
      }
      const s = await page.evaluate(() => [navigator.mediaSession.metadata?.title, Object.keys(mediaHandlers).sort()]);
      assert.deepEqual(s, ['Jellyfish (test-videos.co.uk)',
        ['nexttrack', 'pause', 'play', 'previoustrack', 'seekbackward', 'seekforward', 'seekto']]);
      // An address names the file it points to.
      await longClipPaused(page);
      assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title), 'flower.mp4');
      for (const [action, details, from, want] of [
        ['play', {}, { paused: true }, { paused: false }],
        ['pause', {}, { paused: false }, { paused: true }],
        ['seekbackward', {}, { time: 15 }, { time: 5 }],
        ['seekbackward', {}, { time: 4 }, { time: 0 }],
        ['seekforward', {}, { time: 15 }, { time: 25 }],
        ['seekforward', {}, { time: 25 }, { time: 30 }],
        ['seekforward', { seekOffset: 5 }, { time: 15 }, { time: 20 }],
        ['seekto', { seekTime: 7.5 }, { time: 15 }, { time: 7.5 }],
      ]) {
        const got = await page.evaluate(async (action, details, from) => {
          if (from.paused === false) await v.play(); else v.pause();
          v.currentTime = from.time ?? 15;
          mediaHandlers[action]({ action, ...details });
          return { paused: v.paused, time: Math.round(v.currentTime * 10) / 10 };
        }, action, details, from);
        assert.deepEqual(got, { paused: from.paused ?? true, time: 15, ...want }, `${action} ${JSON.stringify(details)}`);
      }
      assert.deepEqual([errors, logged], [[], []]);
      await page.close();
    });

    it('is left out where the browser has none, and the rest of the page works', async () => {
      const { page, errors, logged } = await open('/', {
        preload: () => { delete Navigator.prototype.mediaSession; delete window.MediaMetadata; },
      });
      await metadata(page);
      assert.equal(await page.evaluate(() => 'mediaSession' in navigator), false);
      await page.evaluate(() => v.pause());
      await page.keyboard.press('k');
      assert.equal(await page.evaluate(() => v.paused), false);
      assert.deepEqual([errors, logged], [[], []]);
      await page.close();
    });
  });

  describe('status line', () => {
    it('is not there at load, then shows each message at the stage\'s top right for 1.5 s, looking like the playing label', async () => {
      const { page, errors, logged } = await open('/');
      await metadata(page);
      assert.equal(await page.evaluate(() => document.getElementById('osd')), null);
      await recordOsd(page);
      await page.keyboard.press('m');
      const s = await page.evaluate(() => {
        const o = document.getElementById('osd'), cs = getComputedStyle(o), st = stage.getBoundingClientRect();
        const b = o.getBoundingClientRect();
        const look = c => [c.backgroundColor, c.color, c.fontWeight, c.borderRadius, c.paddingTop, c.paddingLeft, c.fontFamily];
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return {
          parent: o.parentElement.id, role: o.getAttribute('role'), live: o.getAttribute('aria-live'), text: o.textContent,
          pointer: cs.pointerEvents, position: cs.position, hit: hit.id, corner: [Math.round(st.right - b.right), Math.round(b.top - st.top)],
          look: look(cs), label: look(getComputedStyle(document.querySelector('.playing'))),
        };
      });
      assert.deepEqual(s, { parent: 'stage', role: 'status', live: 'polite', text: 'Sound on', pointer: 'none', position: 'absolute',
        hit: 'v', corner: [14, 14], look: s.label, label: s.label });
      // A newer message replaces the one showing and gets its own 1.5 s.
      await sleep(700);
      await page.keyboard.press('m');
      await page.waitForFunction(() => document.getElementById('osd').hidden, { timeout: 5000 });
      const seen = await osdLog(page);
      assert.deepEqual(seen.map(e => e.text), ['Sound on', 'Muted', '']);
      const shown = seen[2].at - seen[1].at;
      assert.ok(shown >= 1490 && shown < 2500, `the last message showed for ${shown} ms`);
      assert.deepEqual([errors, logged], [[], []]);
      await page.close();
    });

    it('is made again in the stage after an embed has replaced the stage\'s content', async () => {
      const { page } = await open('/');
      await metadata(page);
      await page.keyboard.press('m');
      await page.type('#url', 'https://youtu.be/abcdefghijk');
      await page.click('#load');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('osd'), [...stage.children].map(e => e.tagName)]), [null, ['IFRAME']]);
      await page.keyboard.press('m');
      await waitOsd(page, 'Muted');
      assert.deepEqual(await page.evaluate(() => [...stage.children].map(e => e.id || e.tagName)), ['IFRAME', 'osd']);
      await page.close();
    });
  });

  describe('subtitles', () => {
    const ACCENTED = 'Café crème, déjà vu: 5 € œuvre';
    const SRT = `1\n00:00:00,500 --> 00:00:01,250\n${ACCENTED}\n\n2\n00:00:01,500 --> 00:00:01,900\n<i>Fin</i>\n`;
    const SRT_CUES = [[0.5, 1.25, ACCENTED], [1.5, 1.9, '<i>Fin</i>']];
    const crlf = t => t.replace(/\n/g, '\r\n');
    // Rows share one page, each dropped alone onto the clip that plays.
    const cases = [
      ['utf8.srt', 'utf-8', SRT, SRT_CUES],
      ['bom-crlf.srt', 'utf-8 with BOM', crlf(SRT), SRT_CUES],
      ['le.srt', 'utf-16le with BOM', crlf(SRT), SRT_CUES],
      ['be.srt', 'utf-16be with BOM', SRT, SRT_CUES],
      ['old.SRT', 'windows-1252', crlf(SRT), SRT_CUES],
      ['broken.srt', 'utf-8', '1\n00:00:00,100 -> 00:00:00,900\nOne arrow\n\n2\n00:00:00,200 --> 00:00:00,800\n'
        + '{\\an8}<font color="#ff0">Kept</font> <B>bold</B>\n\n3\n00:00:01,000 --> 00:00:00,500\nBackwards\n\n'
        + 'just text\n\n4\n00:00:01,100 --> 00:00:01,700 X1:0\nAlso kept\n', [[0.2, 0.8, 'Kept <b>bold</b>'], [1.1, 1.7, 'Also kept']]],
      ['Film.vtt', 'utf-8', 'WEBVTT\n\n00:00.200 --> 00:01.000 line:0\nTop\n\nNOTE not a cue\n\n00:01.100 --> 00:01.800\n<b>Bold</b> &amp; more\n',
        [[0.2, 1, 'Top'], [1.1, 1.8, '<b>Bold</b> &amp; more']]],
      ['plain.vtt', 'windows-1252', SRT, SRT_CUES],
    ];
    const subtitle = (name, encoding, text) => fileOf(name, '', ENCODINGS[encoding](text));
    const tracks = () => page.evaluate(() => ({
      elements: v.querySelectorAll('track').length,
      tracks: [...v.textTracks].map(t => [t.kind, t.label, t.mode]),
      cues: [...(v.querySelector('track')?.track.cues ?? [])].map(c => [Math.round(c.startTime * 1000) / 1000, Math.round(c.endTime * 1000) / 1000, c.text]),
    }));
    const loaded = name => page.waitForFunction(n => [...v.textTracks].some(t => t.label === n && t.cues?.length), { timeout: 5000 }, name);
    let page;
    before(async () => {
      ({ page } = await open('/'));
      await metadata(page);
      await dropOn(page, '#stage', { files: [fileOf('Film.mp4', 'video/mp4', media.short.s5)] });
      await page.waitForFunction(() => v.src.startsWith('blob:') && v.duration > 2, { timeout: 5000 });
    });
    after(() => page.close());

    it('decodes windows-1252 as the browser does', async () => {
      const same = await page.evaluate(block => {
        const bytes = Uint8Array.from({ length: 128 }, (_, i) => 128 + i);
        return new Function(block)().decodeText(bytes) === new TextDecoder('windows-1252').decode(bytes);
      }, pureBlock());
      assert.equal(same, true);
    });

    for (const [name, encoding, text, cues] of cases) {
      it(`${name} (${encoding}) becomes the one subtitle track, showing`, async () => {
        await dropOn(page, '#v', { files: [subtitle(name, encoding, text)] });
        await loaded(name);
        assert.deepEqual(await tracks(), { elements: 1, tracks: [['subtitles', name, 'showing']], cues });
        if (name.endsWith('.vtt') && text.startsWith('WEBVTT')) assert.equal(await page.evaluate(() => v.textTracks[0].cues[0].line), 0);
      });
    }

    for (const [name, text] of [['empty.srt', '1\n00:00:02,000 --> 00:00:01,000\nBackwards\n'], ['none.vtt', 'WEBVTT\n\nNOTE nothing\n']]) {
      it(`${name}, without a cue, is named and changes nothing`, async () => {
        const was = await tracks();
        await dropOn(page, '#v', { files: [subtitle(name, 'utf-8', text)] });
        await waitOsd(page, `No subtitles in ${name}`);
        assert.deepEqual(await tracks(), was);
      });
    }

    it('C shows and hides them, Z and X move every cue by 0.1 s, a new file starting at 0', async () => {
      await dropOn(page, '#v', { files: [subtitle('utf8.srt', 'utf-8', SRT)] });
      await loaded('utf8.srt');
      const shifted = d => SRT_CUES.map(([a, b, t]) => [Math.max(0, Math.round((a + d) * 1000) / 1000), Math.max(0, Math.round((b + d) * 1000) / 1000), t]);
      const steps = [
        ['c', 'Subtitles off', 'hidden', 0], ['c', 'Subtitles on', 'showing', 0],
        ['z', 'Subtitle delay -0.1 s', 'showing', -0.1], ['x', 'Subtitle delay 0.0 s', 'showing', 0],
        ['x', 'Subtitle delay +0.1 s', 'showing', 0.1], ['x', 'Subtitle delay +0.2 s', 'showing', 0.2],
      ];
      // On down past the start: a cue does not start before 0.
      for (let n = 1; n >= -6; n--) steps.push(['z', `Subtitle delay ${n > 0 ? '+' : n < 0 ? '-' : ''}${(Math.abs(n) / 10).toFixed(1)} s`, 'showing', n / 10]);
      for (const [key, text, mode, d] of steps) {
        await page.keyboard.press(key);
        const s = await page.evaluate(() => [document.getElementById('osd').textContent, v.textTracks[0].mode]);
        assert.deepEqual(s, [text, mode], key);
        assert.deepEqual((await tracks()).cues, shifted(d), `${key}: ${text}`);
      }
      await dropOn(page, '#v', { files: [subtitle('again.srt', 'utf-8', SRT)] });
      await loaded('again.srt');
      assert.deepEqual((await tracks()).cues, SRT_CUES);
      await page.keyboard.press('x');
      assert.equal(await osd(page), 'Subtitle delay +0.1 s');
    });

    it('are gone with a new source, and then there are none to show', async () => {
      await page.$eval('#url', (e, t) => { e.value = t; }, h.CLIP2_URL);
      await page.click('#load');
      await page.waitForFunction(() => v.duration > 29, { timeout: 10000 });
      assert.deepEqual(await tracks(), { elements: 0, tracks: [], cues: [] });
      for (const key of ['c', 'z', 'x']) {
        await page.keyboard.press(key);
        assert.equal(await osd(page), 'No subtitles', key);
      }
    });
  });

  describe('queue', () => {
    const sub = name => fileOf(name, '', `1\n00:00:00,100 --> 00:00:02,900\n${name}\n`);
    const clip = (name, type) => fileOf(name, type, media.short.s5);
    // One drop a row, walked through with Shift+N: each video's place and name, and its subtitles.
    const cases = [
      ['episodes out of order, an .mkv without a type, subtitles by base name and language',
        () => [clip('Ep 10.mp4', 'video/mp4'), clip('Ep 2.mp4', 'video/mp4'), clip('Ep 1.mkv', ''), sub('Ep 2.en.srt'),
          sub('ep 10.SRT'), fileOf('notes.txt', 'text/plain', 'x')],
        [['1 / 3 · Ep 1.mkv', null], ['2 / 3 · Ep 2.mp4', 'English'], ['3 / 3 · Ep 10.mp4', 'ep 10.SRT']]],
      ['one video and one subtitle file, whatever their names', () => [clip('holiday.mp4', 'video/mp4'), sub('subs-final.srt')],
        [['holiday.mp4', 'subs-final.srt']]],
      ['one video and two subtitle files of other names', () => [clip('A.webm', 'application/octet-stream'), sub('b.srt'), sub('c.srt')],
        [['A.webm', null]]],
    ];
    let page;
    before(async () => {
      ({ page } = await open('/'));
      await metadata(page);
    });
    after(() => page.close());

    const playing = () => page.evaluate(() => ({
      subs: [...v.textTracks].filter(t => t.mode === 'showing').map(t => t.label)[0] ?? null,
      elements: v.querySelectorAll('track').length, loop: v.loop, title: navigator.mediaSession?.metadata?.title ?? null,
    }));
    const hasSession = () => page.evaluate(() => 'mediaSession' in navigator);

    for (const [name, files, walk] of cases) {
      it(name, async () => {
        await dropOn(page, '#stage', { files: files() });
        for (const [i, [place, subs]] of walk.entries()) {
          if (i) await press(page, 'N', 'Shift');
          await waitOsd(page, place + ' · muted, M for sound');
          const s = await playing();
          // Kept from moving on by itself while the next row is read.
          await page.evaluate(() => v.pause());
          assert.deepEqual(s, { subs, elements: subs ? 1 : 0, loop: walk.length === 1,
            title: (await hasSession()) ? place.replace(/^\d+ \/ \d+ · /, '') : null }, place);
        }
        await press(page, 'N', 'Shift');
        assert.equal(await osd(page), 'Last in the queue');
      });
    }

    it('subtitles dropped alone go with the video now loaded; other files alone are passed over', async () => {
      await page.evaluate(() => { document.getElementById('osd').hidden = true; });
      await dropOn(page, '#panel', { files: [sub('Film.fr.srt')] });
      await page.waitForFunction(() => v.textTracks[0]?.cues?.length, { timeout: 5000 });
      assert.deepEqual([await playing(), await osd(page)], [{ subs: 'Film.fr.srt', elements: 1, loop: true,
        title: (await hasSession()) ? 'A.webm' : null }, 'Subtitles: Film.fr.srt']);
      const src = await page.evaluate(() => v.src);
      await page.evaluate(() => { document.getElementById('osd').hidden = true; });
      await dropOn(page, '#panel', { files: [fileOf('still.png', 'image/png', 'x'), fileOf('notes.txt', '', 'x')] });
      await sleep(200);
      assert.deepEqual([await playing(), await osd(page), await page.evaluate(() => v.src)],
        [{ subs: 'Film.fr.srt', elements: 1, loop: true, title: (await hasSession()) ? 'A.webm' : null }, '', src]);
    });

    it('plays through, stays at the end, and steps both ways by key and by the media session', async () => {
      const { page, errors, logged } = await open('/', { preload: capture });
      await metadata(page);
      await dropOn(page, '#stage', { files: [fileOf('b 2.mp4', 'video/mp4', media.short.s10), fileOf('b 1.mp4', 'video/mp4', media.short.s12)] });
      await waitOsd(page, '1 / 2 · b 1.mp4 · muted, M for sound');
      // One second later the first has ended and the second starts of itself.
      await waitOsd(page, '2 / 2 · b 2.mp4 · muted, M for sound', 6000);
      await page.waitForFunction(() => v.ended && v.paused, { timeout: 6000 });
      await sleep(400);
      assert.deepEqual(await page.evaluate(() => [v.ended, v.paused, v.currentTime === v.duration]), [true, true, true]);
      await press(page, 'N', 'Shift');
      assert.equal(await osd(page), 'Last in the queue');
      await press(page, 'P', 'Shift');
      await waitOsd(page, '1 / 2 · b 1.mp4 · muted, M for sound');
      await page.keyboard.press('m');
      // At the first, Shift+P starts it again, now with sound.
      await press(page, 'P', 'Shift');
      await waitOsd(page, '1 / 2 · b 1.mp4');
      assert.deepEqual(await page.evaluate(() => [v.paused, v.currentTime < 0.5]), [false, true]);
      if (await page.evaluate(() => typeof mediaHandlers.nexttrack === 'function')) {
        await page.evaluate(() => mediaHandlers.nexttrack({ action: 'nexttrack' }));
        await waitOsd(page, '2 / 2 · b 2.mp4');
        assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'b 2.mp4');
        await page.evaluate(() => mediaHandlers.previoustrack({ action: 'previoustrack' }));
        await waitOsd(page, '1 / 2 · b 1.mp4');
        assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'b 1.mp4');
      }
      // The address field replaces the queue with its one source, which loops.
      await page.$eval('#url', (e, t) => { e.value = t; }, h.CLIP2_URL);
      await page.click('#load');
      await page.waitForFunction(() => v.duration > 29, { timeout: 10000 });
      assert.equal(await page.evaluate(() => v.loop), true);
      await press(page, 'N', 'Shift');
      assert.equal(await osd(page), 'Last in the queue');
      assert.deepEqual([errors, logged], [[], []]);
      await page.close();
    });

    it('names a source it cannot play for 4 s, and a queue moves on', async () => {
      const { page, errors, logged } = await open('/', { preload: capture });
      await metadata(page);
      await recordOsd(page);
      const junk = Buffer.from('not a video at all\n'.repeat(64));
      await dropOn(page, '#stage', { files: [fileOf('c 1.mp4', 'video/mp4', junk), fileOf('c 2.mp4', 'video/mp4', media.short.s25)] });
      await waitOsd(page, 'Cannot play c 1.mp4');
      await page.waitForFunction(() => !v.paused && v.currentTime > 0.2, { timeout: 5000 });
      if (await page.evaluate(() => 'mediaSession' in navigator)) {
        assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'c 2.mp4');
      }
      await page.waitForFunction(() => document.getElementById('osd').hidden, { timeout: 8000 });
      const seen = await osdLog(page);
      assert.deepEqual(seen.map(e => e.text), ['1 / 2 · c 1.mp4 · muted, M for sound', 'Cannot play c 1.mp4', '']);
      // The observer notes a change only once the task that made it is over, and the failure's
      // task goes on to start the next file: the noted start may come late by that much.
      const shown = seen[2].at - seen[1].at;
      assert.ok(shown >= 3950 && shown < 5000, `"Cannot play" showed for ${shown} ms`);

      // The address as typed, and a chosen file by its name.
      await page.$eval('#url', e => { e.value = ' clip.mp4 '; });
      await page.click('#load');
      await waitOsd(page, 'Cannot play clip.mp4');
      const bad = join(out, 'bad.mp4');
      writeFileSync(bad, junk);
      const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
      await chooser.accept([bad]);
      await waitOsd(page, 'Cannot play bad.mp4');
      assert.equal(await page.$eval('#note', e => e.textContent), INITIAL_NOTE);
      assert.deepEqual([errors, logged], [[], []]);
      await page.close();
    });
  });

  describe('subtitle tracks: V, C, Z/X and their size', () => {
    const SRT = '1\n00:00:01,000 --> 00:00:01,250\nWWWW MMMM\n\n2\n00:00:02,000 --> 00:00:03,000\nLater\n';
    let page, dark;
    // Light pixels in the stage: the cue's text on the black clip.
    const lightPixels = () => h.lightPixels(page);
    const pausedAt = t => page.evaluate(async t => {
      v.pause();
      v.currentTime = t;
      await new Promise(r => v.addEventListener('seeked', r, { once: true }));
    }, t);
    before(async () => {
      dark = h.makeDarkClip(out);
      ({ page } = await open('/', { width: 1000, height: 800 }));
      await metadata(page);
      await dropOn(page, '#stage', { files: [fileOf('dark.mp4', 'video/mp4', dark), fileOf('dark.en.srt', '', SRT)] });
      await page.waitForFunction(() => v.textTracks[0]?.cues?.length === 2 && v.duration > 3, { timeout: 5000 });
      // The status line and the video's own controls would count as light pixels.
      await page.evaluate(() => { document.getElementById('osd').style.visibility = 'hidden'; v.controls = false; });
      await pausedAt(1.1);
    });
    after(() => page.close());

    it('dropped before any video, they go with the demo clip', async () => {
      const { page } = await open('/');
      await metadata(page);
      await dropOn(page, '#stage', { files: [fileOf('demo.srt', '', SRT)] });
      await page.waitForFunction(() => v.textTracks[0]?.cues?.length === 2, { timeout: 5000 });
      assert.deepEqual(await page.evaluate(() => [[...v.textTracks].map(t => t.label + ':' + t.mode), v.src]), [['demo.srt:showing'], h.CLIP_URL + '#t=3']);
      await page.close();
    });

    // The room on its own, on a video of the test's, fed as the container reader feeds it.
    it('several tracks: none unasked, the flagged one shown, V through them, C and Z/X on the chosen one, none for a video left', async () => {
      const room = ['rooms/now.js', 'rooms/subtitles.js'].map(f => readFileSync(join(h.PAGE_SOURCES, f), 'utf8')).join('\n');
      const got = await page.evaluate(async source => {
        const [nowPlayingRoom, subtitlesRoom] = new Function(source + '\nreturn [nowPlayingRoom, subtitlesRoom];')();
        const video = document.createElement('video');
        document.body.appendChild(video);
        const said = [];
        const now = nowPlayingRoom({ video });
        const room = subtitlesRoom({ video, now, status: { say: t => said.push(t) }, languages: () => [] });
        const tick = () => new Promise(r => setTimeout(r, 50));
        const shown = () => [...video.textTracks].map(t => t.label + ':' + t.mode);
        const cueTimes = () => [...video.textTracks].map(t => { const m = t.mode; t.mode = 'hidden'; const c = [...t.cues].map(c => c.startTime); t.mode = m; return c; });
        const log = {};
        const film = {}, next = {};
        now.set(film);
        room.begin();
        const en = room.addTrack({ label: 'English', language: 'en', source: 'embedded' });
        log.first = shown();
        const fr = room.addTrack({ label: 'French', language: 'fr', isDefault: true, source: 'embedded' });
        en.addCues([{ start: 1, end: 2, text: 'One' }, { start: 3, end: 4, text: 'Two' }]);
        fr.addCues([{ start: 1, end: 2, text: 'Un', settings: { line: 0 } }]);
        await tick();
        log.flagged = shown();
        log.top = video.textTracks[1].cues[0].line;
        room.external([{ name: 'film.en.srt', cues: [{ start: 5, end: 6, text: 'Ext' }], delay: { tenths: 0 } }]);
        await tick();
        log.external = shown();
        for (let i = 0; i < 3; i++) room.cycle();
        log.cycled = shown();
        room.toggle();
        log.toggled = shown();
        room.toggle();
        room.delay(1);
        log.delayed = cueTimes();
        log.said = said.splice(0);
        now.set(next);
        room.begin();
        log.left = [en.addCues([{ start: 9, end: 10, text: 'late' }]), room.addTrack({ label: 'late', entry: film }), video.querySelectorAll('track').length];
        room.toggle();
        room.cycle();
        log.none = said;
        video.remove();
        return log;
      }, pureBlock().replace(/return PURE;$/, '') + room);
      assert.deepEqual(got, {
        first: ['English:disabled'],
        flagged: ['English:disabled', 'French:showing'],
        top: 0,
        external: ['English:disabled', 'French:disabled', 'film.en.srt:showing'],
        cycled: ['English:disabled', 'French:showing', 'film.en.srt:disabled'],
        toggled: ['English:disabled', 'French:hidden', 'film.en.srt:disabled'],
        delayed: [[1, 3], [1.1], [5]],
        said: ['Subtitles off', 'Subtitles: English (1 / 3)', 'Subtitles: French (2 / 3)', 'Subtitles off', 'Subtitles on', 'Subtitle delay +0.1 s'],
        left: [false, null, 0],
        none: ['No subtitles', 'No subtitles'],
      });
    });

    it('V goes through the tracks and then off, C switches the chosen one', async () => {
      const steps = [['v', 'Subtitles off', 'hidden'], ['v', 'Subtitles: English (1 / 1)', 'showing'],
        ['c', 'Subtitles off', 'hidden'], ['c', 'Subtitles on', 'showing']];
      for (const [key, text, mode] of steps) {
        await page.keyboard.press(key);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('osd').textContent, v.textTracks[0].mode]), [text, mode], key);
      }
    });

    it('a cue moved by Z/X while paused shows or hides at once', async () => {
      const shown = await lightPixels();
      assert.ok(shown > 200, `the cue shows (${shown} light pixels)`);
      // Two tenths later the cue starts after the paused time, and back again.
      for (const [keys, showing] of [[['x', 'x'], false], [['z', 'z'], true], [['z', 'z', 'z', 'z', 'z'], false], [['x', 'x', 'x', 'x', 'x'], true]]) {
        for (const k of keys) await page.keyboard.press(k);
        const n = await lightPixels();
        assert.equal(n > shown / 2, showing, `${keys.join('')}: ${n} light pixels`);
        assert.equal(n < 20, !showing, `${keys.join('')}: ${n} light pixels`);
      }
    });

    it('+ (or =) and - size every cue in steps of 10 % from 50 % to 300 %, visibly', async () => {
      const size = async (key, times) => {
        for (let i = 0; i < times; i++) await page.keyboard.press(key);
        return [await page.$eval('#osd', e => e.textContent), await lightPixels()];
      };
      const [, normal] = await size('=', 0);
      const bigger = await size('=', 2);
      assert.equal(bigger[0], 'Subtitle size 120 %');
      assert.ok(bigger[1] > normal * 1.2, `120 %: ${bigger[1]} light pixels, 100 %: ${normal}`);
      assert.equal((await size('+', 40))[0], 'Subtitle size 300 %');
      const smallest = await size('-', 40);
      assert.equal(smallest[0], 'Subtitle size 50 %');
      assert.ok(smallest[1] < normal * 0.6, `50 %: ${smallest[1]} light pixels, 100 %: ${normal}`);
      assert.equal((await size('-', 1))[0], 'Subtitle size 50 %');
      assert.equal((await size('=', 5))[0], 'Subtitle size 100 %');
    });

    it('Z/X on a track of 10,000 cues take well under a frame, and every cue follows', async () => {
      let srt = '';
      const stamp = s => new Date(s * 1000).toISOString().slice(11, 23).replace('.', ',');
      for (let i = 0; i < 10000; i++) srt += `${i + 1}\n${stamp(i * 0.3)} --> ${stamp(i * 0.3 + 0.25)}\nCue ${i}\n\n`;
      await dropOn(page, '#v', { files: [fileOf('long.srt', '', srt)] });
      await page.waitForFunction(() => v.textTracks[0]?.label === 'long.srt' && v.textTracks[0].cues?.length === 10000, { timeout: 20000 });
      const got = await page.evaluate(async () => {
        const times = [];
        for (let i = 0; i < 6; i++) {
          const t0 = performance.now();
          document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }));
          times.push(performance.now() - t0);
          await new Promise(r => setTimeout(r, 20));
        }
        // The far cues follow in the background.
        const last = v.textTracks[0].cues[9999];
        const deadline = performance.now() + 5000;
        while (Math.abs(last.startTime - (9999 * 0.3 + 0.6)) > 1e-6 && performance.now() < deadline) await new Promise(r => setTimeout(r, 20));
        return { times, last: last.startTime, first: v.textTracks[0].cues[0].startTime };
      });
      got.times.sort((a, b) => a - b);
      // The median, which a busy machine moves least.
      assert.ok(got.times[3] < 16, `Z/X took ${got.times.map(t => t.toFixed(1)).join(', ')} ms`);
      assert.deepEqual([Math.round(got.first * 1000), Math.round(got.last * 1000)], [600, Math.round((9999 * 0.3 + 0.6) * 1000)]);
    });
  });

  describe('whole picture', () => {
    it('A switches between filling the stage and the whole picture, kept across the queue and in fullscreen', async () => {
      const { page, errors } = await open('/');
      await metadata(page);
      const fit = () => page.evaluate(() => [getComputedStyle(v).objectFit, document.fullscreenElement?.id ?? null]);
      assert.deepEqual(await fit(), ['cover', null]);
      await dropOn(page, '#stage', { files: [fileOf('w 1.mp4', 'video/mp4', media.short.s5), fileOf('w 2.mp4', 'video/mp4', media.short.s10)] });
      await waitOsd(page, '1 / 2 · w 1.mp4 · muted, M for sound');
      await page.keyboard.press('a');
      assert.deepEqual([await osd(page), await fit()], ['Whole picture', ['contain', null]]);
      await press(page, 'N', 'Shift');
      await waitOsd(page, '2 / 2 · w 2.mp4 · muted, M for sound');
      assert.deepEqual(await fit(), ['contain', null]);
      await page.keyboard.press('f');
      await page.waitForFunction(() => document.fullscreenElement === stage, { timeout: 3000 });
      assert.deepEqual(await fit(), ['contain', 'stage']);
      await page.keyboard.press('a');
      assert.deepEqual([await osd(page), await fit()], ['Fill the stage', ['cover', 'stage']]);
      await page.keyboard.press('a');
      await page.keyboard.press('f');
      await page.waitForFunction(() => !document.fullscreenElement, { timeout: 3000 });
      assert.deepEqual(await fit(), ['contain', null]);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });

  describe('folders', () => {
    // A drop as the browser gives a folder: entries read in batches of at most 100, as Chromium
    // gives them, with a short batch first so that only an empty one may end the reading.
    const dropTree = (page, tree) => page.evaluate(async (tree, b64) => {
      const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
      const fileEntry = (name, path) => ({ isFile: true, isDirectory: false, name, fullPath: path,
        file: ok => queueMicrotask(() => ok(new File([/\.(mp4|mkv)$/.test(name) ? bytes : '1\n00:00:00,100 --> 00:00:02,900\n' + name + '\n'], name,
          { type: name.endsWith('.mp4') ? 'video/mp4' : '' }))) });
      const dirEntry = (name, path, kids) => ({ isFile: false, isDirectory: true, name, fullPath: path,
        createReader() {
          const all = Object.entries(kids).map(([k, sub]) => (sub === null ? fileEntry(k, path + '/' + k) : dirEntry(k, path + '/' + k, sub)));
          let at = 0, calls = 0;
          return { readEntries: ok => setTimeout(() => { const n = calls++ === 0 ? 7 : 100; ok(all.slice(at, at + n)); at += n; }) };
        } });
      const entries = Object.entries(tree).map(([k, sub]) => (sub === null ? fileEntry(k, '/' + k) : dirEntry(k, '/' + k, sub)));
      const items = entries.map(entry => ({ kind: 'file', webkitGetAsEntry: () => entry }));
      const d = { files: entries.map(e => new File([], e.name)), items, types: ['Files'], getData: () => '' };
      const e = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'dataTransfer', { value: d });
      document.getElementById('stage').dispatchEvent(e);
    }, tree, media.short.s5.toString('base64'));
    const many = (n, name = i => `note ${i}.txt`) => Object.fromEntries(Array.from({ length: n }, (_, i) => [name(i), null]));
    // The dropped folder is the first level.
    let deep = { 'level 8.mp4': null, 'level 9': { 'too deep.mp4': null } };
    for (let level = 8; level >= 2; level--) deep = { [`level ${level}`]: deep };
    const cases = [
      ['a tree in natural order of its paths, read past a batch of 100, with its subtitles', {
        Show: {
          'Season 2': { 'Episode 1.mp4': null },
          'Season 1': { ...many(150), 'Episode 10.mp4': null, 'Episode 2.mp4': null, 'Episode 2.en.srt': null },
        },
        'Extra.mkv': null,
      }, [['Extra.mkv', null], ['Episode 2.mp4', 'English'], ['Episode 10.mp4', null], ['Episode 1.mp4', null]]],
      ['down to 8 levels, a folder\'s own videos before its folders\'', { top: { ...deep, 'top.mp4': null } }, [['top.mp4', null], ['level 8.mp4', null]]],
      ['at most 5,000 files', { big: { 'a.mp4': null, ...many(4998), 'b.mp4': null, 'c.mp4': null } }, [['a.mp4', null], ['b.mp4', null]]],
    ];
    let page;
    before(async () => {
      ({ page } = await open('/'));
      await metadata(page);
    });
    after(() => page.close());

    for (const [name, tree, walk] of cases) {
      it(name, async () => {
        await dropTree(page, tree);
        for (const [i, [video, subs]] of walk.entries()) {
          if (i) await press(page, 'N', 'Shift');
          await waitOsd(page, `${i + 1} / ${walk.length} · ${video} · muted, M for sound`, 10000);
          await page.evaluate(() => v.pause());
          assert.equal(await page.evaluate(() => [...v.textTracks].find(t => t.mode === 'showing')?.label ?? null), subs, video);
        }
        await press(page, 'N', 'Shift');
        assert.equal(await osd(page), 'Last in the queue');
      });
    }

    // Chromium alone lets a test drop a folder of the disk, as a user does.
    it('a folder from the disk, as Chromium gives it', { skip: engine !== 'chromium' && 'Chromium only' }, async () => {
      const root = join(out, 'dropped tree', 'Show');
      for (const [dir, names] of [['Season 1', ['Episode 10.mp4', 'Episode 2.mp4', ...Object.keys(many(150))]], ['Season 2', ['Episode 1.mp4']]]) {
        mkdirSync(join(root, dir), { recursive: true });
        for (const name of names) writeFileSync(join(root, dir, name), name.endsWith('.mp4') ? media.short.s5 : 'x');
      }
      const cdp = await page.createCDPSession();
      const data = { items: [], files: [root], dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
      for (const [i, name] of ['Episode 2.mp4', 'Episode 10.mp4', 'Episode 1.mp4'].entries()) {
        if (i) await press(page, 'N', 'Shift');
        await waitOsd(page, `${i + 1} / 3 · ${name} · muted, M for sound`, 10000);
      }
      await cdp.detach();
    });

    it('an empty folder, or one without videos, is named', async () => {
      for (const [tree, text] of [[{ Empty: {} }, 'No videos in Empty'], [{ Notes: { ...many(3), 'a.srt': null } }, 'No videos in Notes']]) {
        const src = await page.evaluate(() => v.src);
        await dropTree(page, tree);
        await waitOsd(page, text);
        assert.equal(await page.evaluate(() => v.src), src);
      }
    });
  });

  describe('queue faults', () => {
    const junk = Buffer.from('not a video at all\n'.repeat(64));
    const clip = name => fileOf(name, 'video/mp4', media.short.s5);
    const state = page => page.evaluate(() => ({ name: navigator.mediaSession?.metadata?.title ?? null, paused: v.paused, src: v.src }));

    it('a failure moves on the way the user went: back past a broken one, and back to what played last', async () => {
      const { page } = await open('/');
      await metadata(page);
      await dropOn(page, '#stage', { files: [clip('e 1.mp4'), fileOf('e 2.mp4', 'video/mp4', junk), clip('e 3.mp4')] });
      await waitOsd(page, '1 / 3 · e 1.mp4 · muted, M for sound');
      await press(page, 'N', 'Shift');
      await waitOsd(page, 'Cannot play e 2.mp4', 10000);
      await page.waitForFunction(() => v.src.startsWith('blob:') && v.readyState >= 2, { timeout: 5000 });
      await page.evaluate(() => v.pause());
      await press(page, 'P', 'Shift');
      await waitOsd(page, 'Cannot play e 2.mp4', 10000);
      await page.waitForFunction(() => v.readyState >= 2, { timeout: 5000 });
      if (await page.evaluate(() => 'mediaSession' in navigator)) assert.equal((await state(page)).name, 'e 1.mp4');
      assert.equal(await page.evaluate(() => Math.round(v.duration)), 3);
      await page.close();

      const second = await open('/');
      await metadata(second.page);
      await dropOn(second.page, '#stage', { files: [fileOf('f 1.mp4', 'video/mp4', junk), clip('f 2.mp4')] });
      await waitOsd(second.page, 'Cannot play f 1.mp4');
      await second.page.waitForFunction(() => v.readyState >= 2, { timeout: 5000 });
      await press(second.page, 'P', 'Shift');
      await waitOsd(second.page, 'Cannot play f 1.mp4');
      await second.page.waitForFunction(() => v.readyState >= 2 && !v.paused, { timeout: 5000 });
      if (await second.page.evaluate(() => 'mediaSession' in navigator)) assert.equal((await state(second.page)).name, 'f 2.mp4');
      await second.page.close();
    });

    it('what showed a frame played, though the user moved on before the page heard that it had', async () => {
      const { page } = await open('/');
      await metadata(page);
      // As on a busy machine: the key comes while the video's loadeddata still waits.
      await page.evaluate(() => window.addEventListener('loadeddata', e => e.stopImmediatePropagation(), true));
      await dropOn(page, '#stage', { files: [fileOf('h 1.mp4', 'video/mp4', junk), clip('h 2.mp4')] });
      await waitOsd(page, 'Cannot play h 1.mp4');
      await page.waitForFunction(() => v.readyState >= 2, { timeout: 10000 });
      await press(page, 'P', 'Shift');
      await page.waitForFunction(() => v.readyState >= 2 && !v.paused, { timeout: 10000 });
      if (await page.evaluate(() => 'mediaSession' in navigator)) assert.equal((await state(page)).name, 'h 2.mp4');
      await page.close();
    });

    // From the first of three, playing or paused: the key, what follows, and where it ends.
    const ENDS = [
      ['End', true, '2 / 3 · g 2.mp4 · muted, M for sound', 'g 2.mp4', false],
      ['End', false, '2 / 3 · g 2.mp4 · muted, M for sound', 'g 2.mp4', true],
      ['ArrowRight', false, '2 / 3 · g 2.mp4 · muted, M for sound', 'g 2.mp4', true],
      ['l', true, '2 / 3 · g 2.mp4 · muted, M for sound', 'g 2.mp4', false],
    ];
    for (const [key, playing, text, name, paused] of ENDS) {
      it(`${key} reaching the end of a ${playing ? 'playing' : 'paused'} video moves on${paused ? ', waiting at the start' : ' and plays'}`, async () => {
        const { page } = await open('/');
        await metadata(page);
        await dropOn(page, '#stage', { files: [clip('g 1.mp4'), clip('g 2.mp4'), clip('g 3.mp4')] });
        await waitOsd(page, '1 / 3 · g 1.mp4 · muted, M for sound');
        await page.waitForFunction(() => v.readyState >= 2, { timeout: 5000 });
        if (!playing) await page.evaluate(() => v.pause());
        await page.keyboard.press(key);
        await waitOsd(page, text);
        await sleep(600);
        const s = await page.evaluate(() => ({ paused: v.paused, start: v.currentTime < (v.paused ? 0.05 : 0.9), title: navigator.mediaSession?.metadata?.title ?? name }));
        assert.deepEqual(s, { paused, start: true, title: name });
        // The last stays at its end.
        await press(page, 'N', 'Shift');
        await waitOsd(page, '3 / 3 · g 3.mp4 · muted, M for sound');
        await page.waitForFunction(() => v.duration > 0, { timeout: 5000 });
        await page.keyboard.press(key);
        await sleep(600);
        assert.equal(await page.evaluate(() => v.currentTime === v.duration), true);
        assert.equal((await state(page)).name ?? 'g 3.mp4', 'g 3.mp4');
        await page.close();
      });
    }

    it('gives back each object address when the queue leaves its video, and a video played again gets a new one', async () => {
      const { page } = await open('/');
      await metadata(page);
      const live = urls => page.evaluate(urls => Promise.all(urls.map(u => fetch(u).then(r => r.ok, () => false))), urls);
      const seen = [];
      for (let drop = 0; drop < 2; drop++) {
        await dropOn(page, '#stage', { files: [clip(`h ${drop} 1.mp4`), clip(`h ${drop} 2.mp4`), fileOf(`h ${drop} 1.srt`, '', '1\n00:00:00,100 --> 00:00:02,000\nx\n')] });
        await waitOsd(page, `1 / 2 · h ${drop} 1.mp4 · muted, M for sound`);
        seen.push(await page.evaluate(() => v.src));
        await press(page, 'N', 'Shift');
        await waitOsd(page, `2 / 2 · h ${drop} 2.mp4 · muted, M for sound`);
        seen.push(await page.evaluate(() => v.src));
      }
      assert.deepEqual(await live(seen), [false, false, false, true]);
      await press(page, 'P', 'Shift');
      await waitOsd(page, '1 / 2 · h 1 1.mp4 · muted, M for sound');
      const again = await page.evaluate(() => v.src);
      assert.ok(!seen.includes(again));
      assert.deepEqual(await live([...seen, again]), [false, false, false, false, true]);
      // The subtitles leave no object address behind.
      assert.deepEqual(await page.evaluate(() => [...v.querySelectorAll('track')].map(t => t.src.startsWith('blob:'))), [false]);
      await page.close();
    });

    it('names what it cannot pair and shortens a long name in its middle, on one line', async () => {
      const { page } = await open('/', { width: 800, height: 700 });
      await metadata(page);
      await dropOn(page, '#stage', { files: [clip('film.mp4'), clip('other.mp4'), fileOf('film.srt', '', 'nothing here\n'),
        fileOf('film.en.srt', '', '1\n00:00:00,100 --> 00:00:02,000\nGood\n'), fileOf('stray.srt', '', '1\n00:00:00,100 --> 00:00:02,000\nx\n')] });
      await waitOsd(page, '1 / 2 · film.mp4 · muted, M for sound');
      assert.equal(await page.evaluate(() => [...v.textTracks].find(t => t.mode === 'showing')?.label), 'English');
      await waitOsd(page, 'No video for stray.srt', 4000);

      const long = 'A very long film name that someone downloaded once, with its year, its source and its group '.repeat(2) + 'end.mkv';
      await dropOn(page, '#stage', { files: [fileOf(long, 'video/mp4', media.short.s5)] });
      await page.waitForFunction(() => !document.getElementById('osd').hidden && document.getElementById('osd').textContent.includes('…'), { timeout: 5000 });
      const s = await page.evaluate(() => {
        const o = document.getElementById('osd');
        const lineHeight = parseFloat(getComputedStyle(o).lineHeight) || 20;
        const inside = o.getBoundingClientRect().left >= stage.getBoundingClientRect().left;
        return { text: o.textContent, lines: Math.round((o.clientHeight - 14) / lineHeight), inside,
          title: navigator.mediaSession?.metadata?.title ?? null };
      });
      assert.equal(s.lines, 1, s.text);
      assert.match(s.text, /^A v[^…]*…[^…]*end\.mkv · muted, M for sound$/);
      assert.ok(s.text.length < long.length / 2, s.text);
      assert.ok(s.inside, 'the line stays within the stage');
      if (s.title !== null) assert.equal(s.title, long);
      await page.close();
    });

    it('says what S and I did', async () => {
      const { page } = await open('/', { preload: () => { HTMLAnchorElement.prototype.click = function () {}; } });
      await metadata(page);
      await dropOn(page, '#stage', { files: [clip('snap.mp4')] });
      await page.waitForFunction(() => v.src.startsWith('blob:') && v.readyState >= 2, { timeout: 5000 });
      await page.evaluate(() => { v.pause(); v.currentTime = 1; });
      await page.waitForFunction(() => !v.seeking, { timeout: 5000 });
      await page.keyboard.press('s');
      await waitOsd(page, 'Saved snap-00-00-01.png');
      if (await page.evaluate(() => document.pictureInPictureEnabled === true)) {
        await page.keyboard.press('i');
        await waitOsd(page, 'Picture-in-picture');
        await page.keyboard.press('i');
        await waitOsd(page, 'Picture-in-picture off');
      }
      await page.close();
    });
  });

  describe('frame steps', () => {
    for (const [key, rate] of [['s10', 10], ['s25', 25]]) {
      it(`go one frame of a ${rate} fps clip either way, as the browser reports its frames`, async () => {
        const { page } = await open('/');
        await metadata(page);
        await dropOn(page, '#stage', { files: [fileOf(`step ${rate}.mp4`, 'video/mp4', media.short[key])] });
        await page.waitForFunction(() => v.src.startsWith('blob:') && !v.paused && v.currentTime > 0.3 && v.currentTime < 0.8, { timeout: 5000 });
        await page.keyboard.press('k');
        const frame = t => Math.floor(t * rate + 1e-6);
        const start = frame(await page.evaluate(() => v.currentTime));
        const got = [];
        for (const k of ['.', ',', ',', '.', '.']) {
          await page.keyboard.press(k);
          const [t, paused, text, duration] = await page.evaluate(() => [v.currentTime, v.paused, document.getElementById('osd').textContent, v.duration]);
          // The time to hundredths, within the frame now shown.
          const shown = new RegExp(`^00:00\\.(\\d\\d) / 00:0${Math.floor(duration)}$`).exec(text);
          got.push([frame(t) - start, paused, shown !== null && frame(+shown[1] / 100 + 0.005) === frame(t)]);
        }
        assert.deepEqual(got, [[1, true, true], [0, true, true], [-1, true, true], [0, true, true], [1, true, true]]);
        await page.close();
      });
    }
  });

  describe('picture-in-picture', () => {
    const cases = [
      ['where the browser offers it', null],
      ['where it does not', () => Object.defineProperty(Document.prototype, 'pictureInPictureEnabled', { configurable: true, get: () => false })],
    ];
    for (const [name, preload] of cases) {
      it(`I: ${name}`, async () => {
        const { page, errors } = await open('/', { preload });
        await metadata(page);
        await dropOn(page, '#stage', { files: [fileOf('pip.mp4', 'video/mp4', media.short.s5)] });
        await page.waitForFunction(() => v.src.startsWith('blob:') && v.readyState >= 2, { timeout: 5000 });
        const offered = await page.evaluate(() => document.pictureInPictureEnabled === true);
        await page.keyboard.press('i');
        if (offered) {
          await page.waitForFunction(() => document.pictureInPictureElement === v, { timeout: 5000 });
          await page.keyboard.press('i');
          await page.waitForFunction(() => !document.pictureInPictureElement, { timeout: 5000 });
        } else {
          await waitOsd(page, 'Picture-in-picture is not available here');
          assert.equal(await page.evaluate(() => document.pictureInPictureElement ?? null), null);
        }
        assert.equal(offered, !preload, 'the browser offers picture-in-picture unless told not to');
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  });

  describe('snapshot', () => {
    // Keeps the downloads the page starts by clicking an anchor, with their bytes.
    const captureDownloads = () => {
      window.downloads = [];
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () {
        if (!this.download) return click.call(this);
        window.downloads.push({ name: this.download, bytes: fetch(this.href).then(r => r.arrayBuffer()).then(b => [...new Uint8Array(b)]) });
      };
    };
    const downloads = page => page.evaluate(async () => Promise.all(downloads.map(async d => ({ name: d.name, bytes: await d.bytes }))));
    const pngSize = bytes => {
      const ihdr = chunks(Buffer.from(bytes))[0];
      return [ihdr.type, ihdr.data.readUInt32BE(0), ihdr.data.readUInt32BE(4)];
    };

    it('S saves the frame as a PNG of the video\'s size, named by the file and the time; another site\'s frame is refused', async () => {
      const { page, errors, logged } = await open('/', { preload: captureDownloads });
      await metadata(page);
      // The demo clip comes from another site without CORS.
      await page.keyboard.press('s');
      await waitOsd(page, 'This video cannot be captured');
      await dropOn(page, '#stage', { files: [fileOf('Ep 2.mp4', 'video/mp4', media.short.s25)] });
      await page.waitForFunction(() => v.src.startsWith('blob:') && v.readyState >= 2, { timeout: 5000 });
      await page.evaluate(() => { v.pause(); v.currentTime = 1.3; });
      await page.waitForFunction(() => !v.seeking && v.readyState >= 2);
      await page.keyboard.press('s');
      await page.waitForFunction(() => downloads.length === 1, { timeout: 5000 });
      // An address holds no file name; one on the page's own origin may be captured.
      await page.evaluate(b64 => {
        const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
        document.getElementById('url').value = URL.createObjectURL(new Blob([bytes], { type: 'video/mp4' }));
      }, Buffer.from(media.short.s10).toString('base64'));
      await page.click('#load');
      await page.waitForFunction(() => v.readyState >= 2 && v.videoWidth === 160, { timeout: 5000 });
      await page.evaluate(() => { v.pause(); v.currentTime = 0.5; });
      await page.waitForFunction(() => !v.seeking && v.readyState >= 2);
      await page.keyboard.press('s');
      await page.waitForFunction(() => downloads.length === 2, { timeout: 5000 });
      // Another site's clip by address is refused like the demo clip.
      await page.$eval('#url', (e, t) => { e.value = t; }, h.CLIP2_URL);
      await page.click('#load');
      await page.waitForFunction(() => v.readyState >= 2 && v.videoWidth === 320, { timeout: 10000 });
      await page.keyboard.press('s');
      await waitOsd(page, 'This video cannot be captured');
      await sleep(200);
      const saved = await downloads(page);
      assert.deepEqual(saved.map(d => [d.name, pngSize(d.bytes)]),
        [['Ep 2-00-00-01.png', ['IHDR', 192, 108]], ['frame-00-00-00.png', ['IHDR', 160, 90]]]);
      assert.deepEqual([errors, logged], [[], []]);
      await page.close();
    });
  });

  describe('playing label', () => {
    it('lets a pointer through to the video under it, in the same place as before', async () => {
      const { page } = await open('/');
      const s = await page.evaluate(() => {
        const label = document.querySelector('.playing');
        const look = () => {
          const b = label.getBoundingClientRect(), st = stage.getBoundingClientRect();
          const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          return { box: [b.left - st.left, st.bottom - b.bottom, b.width, b.height], hit: hit.id || hit.className };
        };
        const mended = look();
        // The label as it was: it must sit in the same box and would catch the pointer.
        label.style.pointerEvents = 'auto';
        const before_ = look();
        label.style.pointerEvents = '';
        return { mended, before_ };
      });
      assert.equal(s.mended.hit, 'v');
      assert.equal(s.before_.hit, 'playing');
      assert.deepEqual(s.mended.box, s.before_.box);
      assert.deepEqual(s.mended.box.slice(0, 2), [14, 14]);
      await page.close();
    });
  });

  describe('skin', () => {
    const cases = [
      ['no key', '/', 'leather_red_02', 'Leather Red 02'],
      ['empty key', '/?theme=github-dark&skin=', 'leather_red_02', 'Leather Red 02'],
      ['a key', '/?skin=gravel', 'gravel', 'Gravel'],
      ['the word none', '/?skin=none', null],
      ['wrong case', '/?skin=Gravel', null],
      ['a run of keys', '/?skin=asphalt_floor%20beige_wall_001', null],
      ['first of two keys', '/?skin=caban&skin=gravel', 'caban', 'Caban'],
    ];
    for (const [name, query, key, label] of cases) {
      it(`from the address: ${name}`, async () => {
        const { page, requests } = await open(query);
        const s = await page.evaluate(() => {
          const f = document.getElementById('playerframe');
          return [sk.value, sk.selectedIndex, sk.selectedOptions[0]?.text ?? null, f.style.backgroundImage, f.style.backgroundSize];
        });
        if (key) {
          assert.deepEqual(s.slice(0, 1).concat(s.slice(2)), [key, label, `url("../skins/${key}.jpg")`, 'cover']);
          assert.ok(requests.includes(`${prog.origin}/skins/${key}.jpg`), requests.join('\n'));
        } else {
          assert.deepEqual(s, ['', -1, null, '', '']);
          assert.ok(!requests.some(u => u.includes('/skins/')), requests.join('\n'));
        }
        await page.close();
      });
    }

    it('takes the picker\'s choice at once, "none" removing the texture', async () => {
      const { page } = await open('/?theme=nord');
      const frame = () => page.$eval('#playerframe', f => [f.style.backgroundImage, f.style.backgroundSize]);
      await page.select('#skin', '');
      assert.deepEqual(await frame(), ['', 'cover']);
      await page.select('#skin', 'clay_roof_tiles_02');
      assert.deepEqual(await frame(), ['url("../skins/clay_roof_tiles_02.jpg")', 'cover']);
      await page.select('#theme', 'toy');
      assert.deepEqual(await frame(), ['url("../skins/clay_roof_tiles_02.jpg")', 'cover']);
      await page.close();
    });

    it('wraps every body node, in order, in the frame without running a script twice', async () => {
      const { page } = await open('/');
      const s = await page.evaluate(raw => {
        const d = new DOMParser().parseFromString(raw, 'text/html');
        const sig = n => n.nodeName + (n.nodeType === 1 ? '#' + n.id : n.nodeType === 8 ? n.data : '');
        const f = document.getElementById('playerframe');
        return {
          body: [...document.body.childNodes].map(sig),
          frame: [...f.childNodes].map(sig), was: [...d.body.childNodes].map(sig),
          last: f.lastChild.id, themeOptions: sel.options.length, videoIn: f.contains(v) && v === vv,
          pos: getComputedStyle(f).maxWidth + ' ' + getComputedStyle(f).borderTopLeftRadius + ' ' + getComputedStyle(f).overflow,
        };
      }, await (await fetch(prog.origin + '/')).text());
      assert.deepEqual(s.body, ['DIV#playerframe']);
      assert.deepEqual(s.frame, s.was);
      assert.equal(s.last, 'framewrap');
      assert.equal(s.themeOptions, 20);
      assert.equal(s.videoIn, true);
      assert.equal(s.pos, '1380px 20px hidden');
      await page.close();
    });
  });

  describe('equalizer and clock', () => {
    it('draws the 83 bands from the band rules', async () => {
      const { page } = await open('/');
      const bands = await page.$$eval('#equnique > div > label', ls => ls.map(l => ({
        style: l.getAttribute('style'), kids: [...l.childNodes].map(n => n.nodeName),
        bar: l.firstChild.getAttribute('style'), height: l.firstChild.getBoundingClientRect().height,
        text: l.childNodes[1].data,
        input: [...l.lastChild.attributes].map(a => a.name + '=' + a.value), gain: l.lastChild.valueAsNumber,
        box: [l.lastChild.getBoundingClientRect().width, l.lastChild.getBoundingClientRect().height],
      })));
      const H = [14, 19, 24, 28, 33, 38, 16, 21, 25, 30, 35, 39, 17, 22, 27, 32, 36];
      const freq = i => Math.floor(31 * 2 ** (10 * i / 82) + 1e-6);
      assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40, 41, 42, 80, 81, 82].map(freq),
        [31, 33, 36, 39, 43, 47, 51, 56, 60, 66, 911, 992, 1079, 26806, 29170, 31744]);
      assert.equal(bands.length, 83);
      bands.forEach((b, i) => {
        const f = freq(i), hgt = H[i % 17], g = ((7 * i + 6) % 13) - 6;
        assert.equal(b.style, 'display:flex;flex-direction:column;align-items:center;gap:3px;font-size:10px');
        assert.deepEqual(b.kids, ['SPAN', '#text', 'INPUT']);
        assert.equal(b.bar, `width:16px;height:${hgt}px;background:linear-gradient(#58a6ff,#7cfc9a);border-radius:8px 8px 0 0`);
        assert.equal(b.height, hgt);
        assert.equal(b.text, `${f}Hz`);
        assert.deepEqual(b.input, [`aria-label=${f}Hz gain`, 'type=range', 'min=-12', 'max=12', `value=${g}`,
          'orient=vertical', 'style=writing-mode:vertical-lr;direction:rtl;height:44px']);
        assert.equal(b.gain, g);
        assert.ok(b.box[1] === 44 && b.box[0] < 44, `band ${i} slider stands upright: ${b.box}`);
      });
      assert.deepEqual([41, 82].map(i => [bands[i].text, bands[i].height, bands[i].gain]), [['992Hz', 21, 1], ['31744Hz', 27, 2]]);
      await page.close();
    });

    it('starts the demo clip muted at 3 s, shows 00:03 of 00:10, and moving a band changes nothing else', async () => {
      const { page, requests } = await open('/');
      const first = await page.waitForFunction(() => {
        const t = document.getElementById('playclock').textContent;
        return !t.startsWith('00:00 / 00:00') && t;
      }, { timeout: 10000 });
      assert.match(await first.jsonValue(), /^00:0[34] \/ 00:10 · PLAYING$/);
      const s = await page.evaluate(() => [vv.src, vv.muted, vv.autoplay, vv.played.length && Math.round(vv.played.start(0) * 10) / 10]);
      assert.deepEqual(s, [h.CLIP_URL + '#t=3', true, true, 3]);
      assert.ok(requests.some(u => u.startsWith(h.CLIP_URL)));
      await page.click('#play');
      await waitClock(page, /^00:0\d \/ 00:10 · PAUSED$/);
      const stillBefore = await page.evaluate(() => [v.currentTime, v.volume, document.getElementById('playclock').textContent]);
      const slider = await page.$('#equnique input');
      await slider.focus();
      await page.keyboard.press('ArrowUp');
      await sleep(300);
      const stillAfter = await page.evaluate(() => [v.currentTime, v.volume, document.getElementById('playclock').textContent]);
      assert.deepEqual(stillAfter, stillBefore);
      assert.equal(await slider.evaluate(e => e.value), '1');
      await page.close();
    });

    it('shows the initial text while the clip has not answered', async () => {
      const { page } = await open('/', { holdClip: true });
      await sleep(700);
      assert.equal(await clock(page), '00:00 / 00:00 · PLAYING');
      assert.equal(await page.evaluate(() => vv.paused), false);
      await page.close();
    });

    it('cuts the seconds and lets the minutes pass 60', async () => {
      const { page } = await open('/');
      await metadata(page);
      await page.evaluate(() => vv.pause());
      // Stub positions and durations on the element itself: a clip of 100 minutes is not needed to show them.
      for (const [now, total, text] of [
        [59.9, 60, '00:59 / 01:00'], [119.5, 3599, '01:59 / 59:59'], [3600, 3725, '60:00 / 62:05'],
        [6000, NaN, '100:00 / 00:00'], [0.4, Infinity, '00:00 / --:--'],
      ]) {
        await page.evaluate((a, b) => {
          Object.defineProperty(vv, 'currentTime', { configurable: true, get: () => a });
          Object.defineProperty(vv, 'duration', { configurable: true, get: () => (b === null ? Infinity : b === 'NaN' ? NaN : b) });
        }, now, Number.isNaN(total) ? 'NaN' : total === Infinity ? null : total);
        await waitClock(page, new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&') + ' · PAUSED$'));
      }
      await page.close();
    });
  });

  describe('layout', () => {
    for (const width of [1440, 700]) {
      it(`at ${width} px: stage at least 480 px high, panel 320 px wide, bar wrapping instead of overflowing`, async () => {
        const { page } = await open('/', { width });
        const l = await page.evaluate(() => {
          const r = s => document.querySelector(s).getBoundingClientRect();
          const bar = document.querySelector('.bar');
          return {
            stage: r('#stage').height, video: r('video').height, panel: r('#panel').width,
            rows: new Set([...bar.children].map(e => Math.round(e.getBoundingClientRect().top))).size,
            overflow: bar.scrollWidth - bar.clientWidth, page: document.documentElement.scrollWidth - innerWidth,
            gap: r('#panel').left - r('#stage').right,
          };
        });
        assert.ok(l.stage >= 480 && l.video >= 480, JSON.stringify(l));
        assert.equal(l.panel, 320);
        assert.equal(l.gap, 16);
        assert.ok(l.rows >= 2, `bar rows: ${l.rows}`);
        assert.equal(l.overflow, 0);
        await page.close();
      });
    }

    it('looks like the picture at 1440 px with a leather texture (tests/out/<engine>/page.png)', async () => {
      const { page } = await open('/?theme=github-dark&skin=', { textures: true });
      await page.waitForFunction(() => vv.currentTime > 4 && vv.readyState >= 3, { timeout: 10000 });
      await sleep(300);
      const file = join(out, 'page.png');
      await page.screenshot({ path: file, fullPage: true });
      const size = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
      assert.equal(size[0], 1440);
      await page.close();
    });
  });

  filmCases({ engine, open, fileOf, dropOn, out });
}
