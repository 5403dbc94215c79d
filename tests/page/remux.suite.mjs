// Films the engine's own reader refuses or reads slowly, played through the page's remux, and
// picture subtitles drawn over the stage: against the real program, in each engine.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as h from './harness.mjs';
import { makeBigMatroska, makeFilm, makePgsFilm, makeVobSubFilm, toVc1 } from './remux-films.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

// The box the PGS track shows from 1 s to 3 s, on the film's 128 × 72 picture.
const BOX = { width: 128, height: 72, x: 32, y: 48, w: 64, h: 12, from: 1, to: 3 };

export function remuxSuite(engine) {
  const dir = join(h.OUT, engine, 'remux');
  let prog, browser, films;

  before(async () => {
    const film = (name, o) => makeFilm(dir, name, o);
    films = {
      pgs: makePgsFilm(dir, 'pgs-ac3.mkv', film('h264-ac3.mkv', { audio: 'ac3', seconds: 6 }), BOX),
      ts: film('h264-aac.ts', { audio: 'aac', seconds: 6 }),
      m2ts: film('h264-ac3.m2ts', { audio: 'ac3', seconds: 6, extra: ['-f', 'mpegts', '-mpegts_m2ts_mode', '1'] }),
      ac3Mp4: film('h264-ac3.mp4', { audio: 'ac3', seconds: 6 }),
      long: film('h264-long.mkv', { seconds: 60, extra: ['-g', '50'] }),
      clip10: film('h264-10s.mkv', { seconds: 10, extra: ['-g', '10'] }),
      hevcMp4: film('hevc-ac3.mp4', { video: 'hevc', audio: 'ac3', extra: ['-tag:v', 'hvc1'] }),
      vobsub: makeVobSubFilm(dir, 'vobsub-ac3.mkv', film('h264-ac3.mkv', { audio: 'ac3', seconds: 6 }), { ...BOX, seconds: BOX.to - BOX.from }),
      vc1: toVc1(film('h264-ac3.mkv', { audio: 'ac3', seconds: 6 }), join(dir, 'vc1.mkv')),
    };
    [prog, browser] = await Promise.all([h.startProgram(), h.launch(engine)]);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  // A fresh page, the film chosen through the file chooser (a file on disk, as a user's is).
  async function play(path, { preload = null } = {}) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1440, height: 900 });
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await h.route(page, h.makeMedia(join(h.OUT, engine)), {});
    if (preload) await page.evaluateOnNewDocument(preload);
    await page.goto(prog.origin + '/', { waitUntil: 'load' });
    // When the file was chosen, and when the first frame of what it loaded was presented.
    await page.evaluate(() => {
      window.firstFrame = null;
      document.getElementById('file').addEventListener('change', () => { window.chosenAt = performance.now(); }, true);
      v.addEventListener('loadstart', () => {
        if (window.chosenAt) v.requestVideoFrameCallback?.(() => { window.firstFrame ??= performance.now() - chosenAt; });
      });
    });
    await h.recordOsdTexts(page);
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
    const t0 = Date.now();
    await chooser.accept([path]);
    return { page, errors, t0 };
  }
  const playing = (page, past = 0.5, timeout = 10000) =>
    page.waitForFunction(t => v.readyState >= 2 && v.currentTime > t && v.videoWidth > 0, { timeout }, past);
  const seen = page => page.evaluate(() => osdSeen);

  // The time from setting the clock to the first frame the engine presents for it.
  // A frame already on its way when the clock is set may come first: the one near t counts.
  const seekFrame = (page, t) => page.evaluate(t => new Promise(ok => {
    const t0 = performance.now();
    const frame = (now, meta) => {
      if (Math.abs(meta.mediaTime - t) < 0.2 || performance.now() - t0 > 5000) ok({ ms: performance.now() - t0, at: meta.mediaTime });
      else v.requestVideoFrameCallback(frame);
    };
    v.requestVideoFrameCallback(frame);
    v.currentTime = t;
  }), t);

  // The canvas's pixels at points of the stream's picture, wherever the video shows it.
  const pictureAt = (page, points) => page.evaluate(points => {
    const c = document.getElementById('pictures');
    const fit = getComputedStyle(v).objectFit === 'contain' ? Math.min : Math.max;
    const k = fit(v.clientWidth / v.videoWidth, v.clientHeight / v.videoHeight);
    const ox = (v.clientWidth - v.videoWidth * k) / 2, oy = (v.clientHeight - v.videoHeight * k) / 2, r = devicePixelRatio;
    return points.map(([x, y]) => [...c.getContext('2d').getImageData(Math.round((ox + x * k) * r), Math.round((oy + y * k) * r), 1, 1).data]);
  }, points);

  describe('remux: films the engine refuses', () => {
    it('draws a VobSub track in its palette\'s colour, at its time and place', async () => {
      const { page, errors } = await play(films.vobsub);
      await playing(page, 1.3);
      await page.evaluate(() => v.pause());
      const middle = [BOX.x + BOX.w / 2, BOX.y + BOX.h / 2], outside = [BOX.x + BOX.w / 2, BOX.y - 4];
      assert.deepEqual(await pictureAt(page, [middle, outside]), [[255, 255, 255, 255], [0, 0, 0, 0]]);
      await page.evaluate(() => { v.currentTime = 3.5; });
      await page.waitForFunction(() => !v.seeking && v.readyState >= 2, { timeout: 5000 });
      await sleep(200);
      assert.equal((await pictureAt(page, [middle]))[0][3], 0, 'cleared at its end');
      await page.keyboard.press('v');
      await page.keyboard.press('v');
      assert.ok((await seen(page)).includes('Subtitles: English · VobSub (1 / 1)'), (await seen(page)).join(' | '));
      assert.deepEqual(errors, []);
      await page.close();
    });

    // Each plays its picture, says nothing of a failure, and shows the frame of a seek soon.
    const cases = [['a .ts recording, H.264 and AAC', 'ts', 'h264-aac.ts'], ['an .m2ts recording, H.264 and AC-3', 'm2ts', 'h264-ac3.m2ts'],
      ['H.264 with AC-3 in MP4', 'ac3Mp4', 'h264-ac3.mp4'], ['a minute of H.264 in Matroska, sought into', 'long', 'h264-long.mkv']];
    for (const [name, key, file] of cases) {
      it(name, async () => {
        const { page, errors } = await play(films[key]);
        await playing(page, 0.5);
        await page.evaluate(() => v.pause());
        const first = await page.evaluate(() => firstFrame);
        assert.ok(first < 500, `first frame after ${Math.round(first)} ms`);
        // AAC goes to the engine with the picture.
        if (key === 'ts') assert.equal(await page.evaluate(() => 'mozHasAudio' in v ? v.mozHasAudio : v.webkitAudioDecodedByteCount > 0), true);
        const duration = await page.evaluate(() => v.duration);
        const to = Math.floor(duration * 0.7) + 0.5;
        const s = await seekFrame(page, to);
        assert.ok(Math.abs(s.at - to) < 0.2, `frame at ${s.at} for ${to}`);
        assert.ok(s.ms < 300, `seek took ${Math.round(s.ms)} ms`);
        assert.deepEqual((await seen(page)).filter(t => t.startsWith('Cannot')), [], file);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }

    it('says which picture it cannot play when no way here decodes it (HEVC in MP4 with AC-3)', async () => {
      const { page } = await play(films.hevcMp4);
      const hevc = await page.evaluate(() => window.MediaSource?.isTypeSupported('video/mp4; codecs="hvc1.1.6.L63.90"')
        || v.canPlayType('video/mp4; codecs="hvc1.1.6.L63.90"') !== '');
      if (hevc) await playing(page, 0.5);
      else await page.waitForFunction(() => osdSeen.includes('Cannot play hevc-ac3.mp4: this browser cannot play HEVC video'), { timeout: 10000 });
      await page.close();
    });

    it('names the codec of a picture that neither the engine nor the page reads (VC-1 in Matroska)', async () => {
      const { page } = await play(films.vc1);
      await page.waitForFunction(() => osdSeen.includes('Cannot play vc1.mkv: this browser cannot play VC-1 video'), { timeout: 10000 });
      await page.close();
    });

    it('hands the film back to the engine when the remux breaks, which then says what it says', async () => {
      const broken = () => { SourceBuffer.prototype.appendBuffer = function () { throw new Error('broken'); }; };
      const { page, errors } = await play(films.ts, { preload: broken });
      await page.waitForFunction(() => osdSeen.includes('Cannot play h264-aac.ts'), { timeout: 10000 });
      assert.equal(await page.evaluate(() => document.getElementById('playclock') !== null), true);
      assert.deepEqual(errors, []);
      await page.close();
    });

    it('keeps the engine\'s own way and texts where the page has no Media Source', async () => {
      const noMse = () => { delete window.MediaSource; delete window.ManagedMediaSource; };
      const { page } = await play(films.ts, { preload: noMse });
      await page.waitForFunction(() => osdSeen.includes('Cannot play h264-aac.ts'), { timeout: 10000 });
      await page.close();
      const other = await play(films.long, { preload: noMse });
      await playing(other.page, 0.5, 30000);
      assert.equal(await other.page.evaluate(() => v.src.startsWith('blob:') && typeof MediaSource), 'undefined');
      await other.page.close();
    });

    it('plays H.264 with AC-3 and a PGS track that is not default, drawing the box at its time and place', async () => {
      const { page, errors } = await play(films.pgs);
      await playing(page, 1.3);
      await page.evaluate(() => v.pause());
      const first = await page.evaluate(() => firstFrame);
      assert.ok(first < 500, `first frame after ${Math.round(first)} ms`);
      // The picture's box on the stage, cover or whole, from the video's own sizes.
      const probe = () => page.evaluate(box => {
        const c = document.getElementById('pictures');
        const cw = v.clientWidth, ch = v.clientHeight;
        const fit = getComputedStyle(v).objectFit === 'contain' ? Math.min : Math.max;
        const k = fit(cw / v.videoWidth, ch / v.videoHeight), ox = (cw - v.videoWidth * k) / 2, oy = (ch - v.videoHeight * k) / 2;
        const r = devicePixelRatio;
        const at = (x, y) => [...c.getContext('2d').getImageData(Math.round((ox + x * k) * r), Math.round((oy + y * k) * r), 1, 1).data];
        return {
          inside: at(box.x + box.w / 2, box.y + box.h / 2), corner: at(box.x + 2, box.y + 2),
          above: at(box.x + box.w / 2, box.y - 4), left: at(box.x - 4, box.y + box.h / 2), time: v.currentTime,
        };
      }, BOX);
      const boxAt = async mode => {
        const p = await probe();
        assert.ok(p.time > 1 && p.time < 3, `paused at ${p.time}`);
        for (const where of ['inside', 'corner']) assert.deepEqual(p[where], [255, 255, 255, 255], `${mode} ${where}`);
        for (const where of ['above', 'left']) assert.equal(p[where][3], 0, `${mode} ${where}`);
        return p;
      };
      await boxAt('cover');
      await page.keyboard.press('a');
      await sleep(200);
      await boxAt('contain');
      await page.keyboard.press('f');
      await page.waitForFunction(() => document.fullscreenElement === stage && v.clientWidth === innerWidth, { timeout: 5000 });
      await sleep(200);
      await boxAt('contain, fullscreen');
      await page.keyboard.press('f');
      await page.waitForFunction(() => !document.fullscreenElement, { timeout: 5000 });
      await page.keyboard.press('a');
      await sleep(200);
      // Twice 10 % larger about its bottom middle: its top rises by 2.4 of the stream's pixels.
      const top = () => page.evaluate(box => {
        const c = document.getElementById('pictures'), k = Math.max(v.clientWidth / v.videoWidth, v.clientHeight / v.videoHeight);
        const oy = (v.clientHeight - v.videoHeight * k) / 2, ox = (v.clientWidth - v.videoWidth * k) / 2, r = devicePixelRatio;
        return c.getContext('2d').getImageData(Math.round((ox + (box.x + box.w / 2) * k) * r), Math.round((oy + (box.y - 1.5) * k) * r), 1, 1).data[3];
      }, BOX);
      assert.equal(await top(), 0);
      await page.keyboard.press('+');
      await page.keyboard.press('+');
      await sleep(200);
      assert.equal(await top(), 255, 'larger by the size keys');
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      // Z/X: a second later, the box is not yet up at 1.3 s.
      for (let i = 0; i < 10; i++) await page.keyboard.press('x');
      await sleep(200);
      assert.equal((await probe()).inside[3], 0, 'moved a second later');
      assert.ok((await seen(page)).includes('Subtitle delay +1.0 s'), (await seen(page)).join(' | '));
      for (let i = 0; i < 10; i++) await page.keyboard.press('z');
      await sleep(200);
      await boxAt('cover, back in time');
      await page.keyboard.press('c');
      await sleep(200);
      assert.equal((await probe()).inside[3], 0, 'off by C');
      await page.keyboard.press('c');
      await page.evaluate(() => { v.currentTime = 3.5; });
      await page.waitForFunction(() => !v.seeking && v.readyState >= 2, { timeout: 5000 });
      await sleep(200);
      assert.equal((await probe()).inside[3], 0, 'cleared after its time');
      await page.keyboard.press('v');
      assert.ok((await seen(page)).includes('Subtitles off'), (await seen(page)).join(' | '));
      await page.keyboard.press('v');
      assert.ok((await seen(page)).includes('Subtitles: English · PGS (1 / 1)'), (await seen(page)).join(' | '));
      assert.deepEqual((await seen(page)).filter(t => t.startsWith('Cannot') || t.startsWith('Picture')), []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });

  describe('remux: a 4 GB Matroska film', () => {
    let big;
    before(() => { big = makeBigMatroska(join(tmpdir(), `quenlark-4g-${engine}-${process.pid}.mkv`), films.clip10, 10, 4 * 2 ** 30); });
    after(() => rmSync(big, { force: true }));

    it('shows its first frame within 500 ms of being chosen, and the frame of a seek far into it soon', async () => {
      // Counts the Media Sources the page makes.
      const counted = () => {
        window.sourcesMade = 0;
        const Made = window.MediaSource;
        window.MediaSource = class extends Made { constructor() { super(); window.sourcesMade++; } };
      };
      const { page, errors } = await play(big, { preload: counted });
      await page.waitForFunction(() => firstFrame !== null, { timeout: 10000 });
      const first = await page.evaluate(() => firstFrame);
      assert.ok(first < 500, `first frame after ${Math.round(first)} ms`);
      await playing(page, 0.2);
      await page.evaluate(() => v.pause());
      const s = await seekFrame(page, 3600.5);
      assert.ok(Math.abs(s.at - 3600.5) < 0.2, `frame at ${s.at}`);
      assert.ok(s.ms < 300, `seek took ${Math.round(s.ms)} ms`);
      // Where the page feeds the engine, what is held is near the playhead: a window, not the film.
      const [fed, held] = await page.evaluate(() => [window.sourcesMade > 0, [...Array(v.buffered.length).keys()].map(i => [v.buffered.start(i), v.buffered.end(i)])]);
      if (fed) assert.ok(held.every(([a, b]) => a > 3590 && b < 3650), JSON.stringify(held));
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}
