// Subtitles as their files have them, in a real engine: WebVTT with its settings and regions,
// ASS placed, compressed Matroska tracks, SRT timings, and a seek into a film not yet read.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';
import { PLACED_ASS, PLACED_ASS_CUES, PLACED_VTT, lineAt, longFilm, zlibFilm } from './subreading.fixtures.mjs';

// What a cue keeps, by the names VTTCue gives it.
function cueFacts() {
  window.cueFacts = c => ({
    id: c.id, start: Math.round(c.startTime * 1000) / 1000, end: Math.round(c.endTime * 1000) / 1000, text: c.text,
    vertical: c.vertical, snapToLines: c.snapToLines, line: c.line, lineAlign: c.lineAlign, position: c.position,
    positionAlign: c.positionAlign, size: c.size, align: c.align,
    region: c.region && { id: c.region.id, width: c.region.width, lines: c.region.lines, regionAnchorX: c.region.regionAnchorX,
      regionAnchorY: c.region.regionAnchorY, viewportAnchorX: c.region.viewportAnchorX, viewportAnchorY: c.region.viewportAnchorY, scroll: c.region.scroll },
  });
}
// Reads of a file's pieces at some 16 MB/s, as a disk not yet in the cache gives them.
function slowReads() {
  const read = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    return new Promise(r => setTimeout(r, 5 + this.size / 16000)).then(() => read.call(this));
  };
}

export function subtitleReadingSuite(engine) {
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

  async function open(preload = []) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 700 });
    await h.route(page, media);
    for (const p of [cueFacts, ...preload]) await page.evaluateOnNewDocument(p);
    await page.goto(prog.origin + '/', { waitUntil: 'load' });
    return page;
  }
  const fileOf = (name, bytes) => ({ name, b64: Buffer.from(bytes).toString('base64') });
  const drop = (page, files) => page.evaluate(files => {
    const d = new DataTransfer();
    for (const f of files) d.items.add(new File([Uint8Array.from(atob(f.b64), c => c.charCodeAt(0))], f.name));
    for (const type of ['dragenter', 'dragover', 'drop']) v.dispatchEvent(new DragEvent(type, { dataTransfer: d, bubbles: true, cancelable: true }));
  }, files);
  const cuesOf = (page, label, n) => page.waitForFunction((label, n) => {
    const t = [...v.textTracks].find(t => t.label === label);
    if (!t) return false;
    // A track not shown gives no cues: it is read hidden for a moment.
    const mode = t.mode;
    if (mode === 'disabled') t.mode = 'hidden';
    const cues = t.cues?.length >= n && [...t.cues].map(cueFacts);
    t.mode = mode;
    return cues;
  }, { timeout: 10000 }, label, n).then(r => r.jsonValue());

  describe('subtitle files as they are written', () => {
    let page;
    before(async () => {
      page = await open();
      await drop(page, [fileOf('Film.mp4', media.short.s5)]);
      await page.waitForFunction(() => v.src.startsWith('blob:') && v.duration > 2, { timeout: 5000 });
    });
    after(() => page.close());

    it('a WebVTT file keeps what the engine\'s own reader keeps, and Z/X and the size keys still apply', async () => {
      await drop(page, [fileOf('Placed.vtt', PLACED_VTT)]);
      const ours = await cuesOf(page, 'Placed.vtt', 4);
      // The engine's own reading of the same file, on a video of the test's.
      const own = await page.evaluate(async text => {
        const video = document.createElement('video'), track = document.createElement('track');
        track.src = URL.createObjectURL(new Blob([text], { type: 'text/vtt' }));
        track.default = true;
        video.appendChild(track);
        document.body.appendChild(video);
        await new Promise((ok, fail) => { track.onload = ok; track.onerror = fail; });
        return [...track.track.cues].map(cueFacts);
      }, PLACED_VTT);
      assert.equal(own.length, 4);
      own.forEach((c, i) => assert.deepEqual(ours[i], c, `cue ${i + 1}`));
      await page.keyboard.press('x');
      await page.keyboard.press('+');
      const moved = await cuesOf(page, 'Placed.vtt', 4);
      const later = t => Math.round((t + 0.1) * 1000) / 1000;
      assert.deepEqual(moved, own.map(c => ({ ...c, start: later(c.start), end: later(c.end) })));
      assert.equal(await page.evaluate(() => document.getElementById('osd').textContent), 'Subtitle size 110 %');
    });

    it('an ASS file: each line where its style, \\an, \\pos and margins put it, italics and bold kept', async () => {
      await drop(page, [fileOf('Placed.ass', PLACED_ASS)]);
      const got = await cuesOf(page, 'Placed.ass', PLACED_ASS_CUES.length);
      // Of the settings, those the engine has (Chromium has no lineAlign and no positionAlign).
      const has = await page.evaluate(() => ['snapToLines', 'line', 'lineAlign', 'position', 'positionAlign', 'size', 'align']
        .filter(k => k in VTTCue.prototype));
      const auto = { snapToLines: true, line: 'auto', lineAlign: 'start', position: 'auto', positionAlign: 'auto', size: 100, align: 'center' };
      assert.deepEqual(got.map(c => [c.text, Object.fromEntries(has.map(k => [k, c[k]]))]),
        PLACED_ASS_CUES.map(([text, s]) => [text, Object.fromEntries(has.map(k => [k, { ...auto, ...s }[k]]))]));
    });

    it('SRT timings of three numbers are hours, minutes and seconds', async () => {
      await drop(page, [fileOf('Times.srt', '1\n00:00:01 --> 00:00:02,500\nOne\n\n2\n00:00:03,250 --> 00:00:04\nTwo\n')]);
      assert.deepEqual((await cuesOf(page, 'Times.srt', 2)).map(c => [c.start, c.end, c.text]), [[1, 2.5, 'One'], [3.25, 4, 'Two']]);
    });
  });

  it('zlib-compressed text tracks of a Matroska file show their text', async () => {
    const page = await open();
    await drop(page, [fileOf('Old release.mkv', readFileSync(zlibFilm(join(out, 'subreading'))))]);
    const texts = async label => (await cuesOf(page, label, 2)).map(c => [c.start, c.end, c.text]);
    assert.deepEqual(await texts('English'), [[0.5, 1.2, 'Zipped <i>text</i>'], [1.5, 2, 'Second, unpacked']]);
    assert.deepEqual(await texts('German'), [[0.5, 1.2, '<b>Packed </b><b><i>tight</i></b>'], [1.5, 2, 'Zipped, then unzipped']]);
    await page.close();
  });

  it('a seek into a Matroska file not yet read shows the line on there within 300 ms, before the lines between', async () => {
    const film = readFileSync(longFilm(join(out, 'subreading')));
    const page = await open([slowReads]);
    await drop(page, [fileOf('Long.mkv', film)]);
    await page.waitForFunction(() => v.duration > 20 && v.textTracks[0]?.cues?.length > 0, { timeout: 15000 });
    const got = await page.evaluate(async (want, between) => {
      v.pause();
      const track = v.textTracks[0], texts = () => [...track.cues].map(c => c.text);
      const before = texts();
      const sought = performance.now();
      v.currentTime = 25;
      while (![...(track.activeCues ?? [])].some(c => c.text === want) && performance.now() - sought < 5000) {
        await new Promise(r => setTimeout(r, 5));
      }
      return { before, ms: performance.now() - sought, shown: [...track.activeCues].map(c => c.text), between: texts().includes(between) };
    }, lineAt(24), lineAt(12));
    assert.ok(!got.before.includes(lineAt(24)), got.before.join(', '));
    assert.deepEqual([got.shown, got.between], [[lineAt(24)], false]);
    assert.ok(got.ms < 300, `${Math.round(got.ms)} ms`);
    await page.close();
  });
}
