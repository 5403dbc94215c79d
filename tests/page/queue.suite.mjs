// Queues, folders, the status line and the texts of a failure, run once per engine against the
// real program: the order a season folder plays in, a folder of thousands, a download cut short,
// recordings, failures in a row, a picture the engine cannot draw.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';
import { osd, osdLog, recordOsd, waitOsd } from './harness.mjs';

export function queueSuite(engine) {
  const out = join(h.OUT, engine, 'queue');
  let prog, browser, media, films;

  before(async () => {
    media = h.makeMedia(join(out, 'media'));
    films = makeFilms(join(out, 'films'));
    [prog, browser] = await Promise.all([h.startProgram(), h.launch(engine)]);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  async function open() {
    const page = await browser.newPage();
    await page.setViewport({ width: 1440, height: 900 });
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await h.route(page, media);
    await page.goto(prog.origin + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => vv.readyState >= 1, { timeout: 10000 });
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'picked';
      document.body.append(input);
    });
    return { page, errors };
  }

  // Files of the disk dropped as the engine types them: picked through a file input first.
  async function dropFiles(page, paths) {
    await (await page.$('#picked')).uploadFile(...paths);
    await page.evaluate(() => {
      const d = new DataTransfer();
      for (const f of document.getElementById('picked').files) d.items.add(f);
      stage.dispatchEvent(new DragEvent('drop', { dataTransfer: d, bubbles: true, cancelable: true }));
    });
  }

  // A folder as the engines give one: entries read in batches of at most 100, each batch and
  // each file taking the time given (a real disk takes a few ms a file). A file is the name of
  // one in `bytes` (base64), or an object { of, size } for that many of its bytes.
  const dropTree = (page, tree, bytes, { batchMs = 0, fileMs = 0 } = {}) => page.evaluate((tree, bytes, batchMs, fileMs) => {
    const data = Object.fromEntries(Object.entries(bytes).map(([k, b64]) => [k, Uint8Array.from(atob(b64), c => c.charCodeAt(0))]));
    const later = (ms, f) => (ms ? setTimeout(f, ms) : queueMicrotask(f));
    const fileEntry = (name, path, what) => ({ isFile: true, isDirectory: false, name, fullPath: path,
      file: ok => later(fileMs, () => ok(new File([data[what.of ?? what].slice(0, what.size)], name, { type: name.endsWith('.mp4') ? 'video/mp4' : '' }))) });
    const entry = (name, path, what) => (typeof what === 'object' && !what.of ? dirEntry(name, path, what) : fileEntry(name, path, what));
    const dirEntry = (name, path, kids) => ({ isFile: false, isDirectory: true, name, fullPath: path,
      createReader() {
        const all = Object.entries(kids).map(([k, sub]) => entry(k, path + '/' + k, sub));
        let at = 0;
        return { readEntries: ok => setTimeout(() => { ok(all.slice(at, at + 100)); at += 100; }, batchMs) };
      } });
    const entries = Object.entries(tree).map(([k, sub]) => entry(k, '/' + k, sub));
    const d = { files: entries.map(e => new File([], e.name)), items: entries.map(e => ({ kind: 'file', webkitGetAsEntry: () => e })), types: ['Files'], getData: () => '' };
    const e = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', { value: d });
    window.droppedAt = performance.now();
    stage.dispatchEvent(e);
  }, tree, Object.fromEntries(Object.entries(bytes).map(([k, b]) => [k, b.toString('base64')])), batchMs, fileMs);

  const shiftN = async page => {
    await page.keyboard.down('Shift');
    await page.keyboard.press('N');
    await page.keyboard.up('Shift');
  };

  describe('folders', () => {
    it('a season plays its own episodes first, then its extras; a sample beside them is left out', async () => {
      const { page, errors } = await open();
      const clip = { of: 'clip' }, small = { of: 'clip', size: 2000 };
      await dropTree(page, { 'Show S01': {
        Extras: { 'Behind the Scenes.mkv': clip },
        Sample: { 'show.s01e01.sample.mkv': small },
        'Show S01E02.mkv': clip, 'Show S01E01.mkv': clip, 'show-sample.mkv': small,
      } }, { clip: media.short.s5 });
      for (const [i, name] of ['Show S01E01.mkv', 'Show S01E02.mkv', 'Behind the Scenes.mkv'].entries()) {
        if (i) await shiftN(page);
        await waitOsd(page, `${i + 1} / 3 · ${name} · muted, M for sound`, 8000);
      }
      await shiftN(page);
      await waitOsd(page, 'Last in the queue');
      assert.deepEqual(errors, []);
      await page.close();
    });

    it('a folder of thousands starts its first video within 3 s, saying how far its reading has come', async () => {
      const { page, errors } = await open();
      await recordOsd(page);
      // Given in no order, as a disk may give them; each file a few ms to open, as Chromium's are.
      const names = Array.from({ length: 4990 }, (_, i) => `Ep ${(i * 7919) % 4990 + 1}.mp4`);
      const big = Object.fromEntries(names.map(n => [n, 'clip']));
      big.Later = { 'Ep 1.mp4': 'clip', 'Ep 2.mp4': 'clip' };
      await dropTree(page, { Big: big }, { clip: media.short.s5 }, { batchMs: 15, fileMs: 4 });
      await waitOsd(page, /^1 \/ \d+ · Ep 1\.mp4 · muted, M for sound$/, 3000);
      const started = await page.evaluate(() => performance.now() - droppedAt);
      assert.ok(started < 3000, `the first video started after ${started} ms`);
      // The videos of the folder within it join the queue, after the folder's own.
      await page.waitForFunction(() => document.getElementById('osd').hidden, { timeout: 10000 });
      await shiftN(page);
      await waitOsd(page, '2 / 4992 · Ep 2.mp4 · muted, M for sound');
      const seen = (await osdLog(page)).map(e => e.text).filter(t => t.startsWith('Reading'));
      assert.ok(seen.length && seen.every(t => /^Reading Big… \d+ videos$/.test(t)), seen.join('\n'));
      assert.deepEqual(errors, []);
      await page.close();
    });
  });

  describe('a film cut short', () => {
    // The cut film dropped and playing, and a check that it stands paused at its cut.
    async function playCut() {
      const { page, errors } = await open();
      await recordOsd(page);
      await dropFiles(page, [films.cut]);
      await page.waitForFunction(() => v.duration > 11 && !v.paused, { timeout: 8000 });
      const stopped = async () => {
        const state = await page.evaluate(() => ({ paused: v.paused, at: v.currentTime }));
        assert.ok(state.paused && state.at > 5.5 && state.at < 7, JSON.stringify(state));
      };
      return { page, errors, stopped };
    }

    it('stops at its cut and says so, where one video would loop', async () => {
      const { page, errors, stopped } = await playCut();
      // Played up to the cut.
      await page.keyboard.press('4');
      await waitOsd(page, 'cut.mkv ends early at 0:06', 8000);
      await stopped();
      assert.deepEqual(errors, []);
      await page.close();
    });

    // L early in the film: the engine's jump back comes from where little was played.
    it('stops at its cut after L past it, before playing up to it', async () => {
      const { page, errors, stopped } = await playCut();
      await page.waitForFunction(() => !v.paused && v.currentTime > 0.3, { timeout: 5000 });
      await page.keyboard.press('l');
      await waitOsd(page, 'cut.mkv ends early at 0:06', 8000);
      await stopped();
      assert.deepEqual(errors, []);
      await page.close();
    });

    it('a whole film still loops, with no word, also when its own controls go back to 0:00', async () => {
      const { page } = await open();
      await recordOsd(page);
      await dropFiles(page, [films.whole]);
      await page.waitForFunction(() => v.duration > 2.9 && v.currentTime > 0.8, { timeout: 8000 });
      // As the video's own controls seek: not through the page.
      await page.evaluate(() => { v.currentTime = 0; });
      await page.waitForFunction(() => v.currentTime > 2.5, { timeout: 8000, polling: 20 });
      await page.waitForFunction(() => v.currentTime < 0.4 && !v.paused, { timeout: 8000, polling: 20 });
      await new Promise(r => setTimeout(r, 500));
      assert.deepEqual((await osdLog(page)).map(e => e.text).filter(t => t.includes('ends early')), []);
      assert.equal(await page.evaluate(() => v.paused), false);
      await page.close();
    });
  });

  describe('failures', () => {
    // (Recordings play: the remux suite has them.)
    it('failures in a row are told together, after the start has been read', async () => {
      const { page, errors } = await open();
      await recordOsd(page);
      await dropFiles(page, [films.empty, films.avi, films.good]);
      await waitOsd(page, 'Cannot play 2 files: Empty.mkv, Old XviD.avi', 8000);
      await page.waitForFunction(() => !v.paused && v.currentTime > 0.2 && v.src.startsWith('blob:'), { timeout: 5000 });
      const seen = await osdLog(page);
      assert.deepEqual(seen.map(e => e.text).slice(0, 2), ['1 / 3 · Empty.mkv · muted, M for sound', 'Cannot play 2 files: Empty.mkv, Old XviD.avi']);
      assert.ok(seen[1].at - seen[0].at >= 1450, `the start showed ${seen[1].at - seen[0].at} ms`);
      assert.deepEqual(errors, []);
      await page.close();
    });

    it('an AVI is named with its reason, as Matroska and MP4 are', async () => {
      const { page } = await open();
      await dropFiles(page, [films.avi]);
      await waitOsd(page, 'Cannot play Old XviD.avi: this browser cannot play MPEG-4 Part 2 video', 8000);
      await page.close();
    });

    it('a picture the engine cannot draw, while its sound plays, is named', async () => {
      const { page, errors } = await open();
      await recordOsd(page);
      await dropFiles(page, [films.hevc]);
      await page.waitForFunction(() => v.currentTime > 2.6, { timeout: 10000 });
      await new Promise(r => setTimeout(r, 300));
      const texts = (await osdLog(page)).map(e => e.text).filter(t => t.startsWith('No picture'));
      // Firefox on Debian draws HEVC through the system's decoders; Chromium does not.
      const drawn = await page.evaluate(() => v.videoWidth > 0 && (v.webkitDecodedFrameCount ?? 1) > 0);
      assert.deepEqual(texts, drawn ? [] : ['No picture: this browser cannot play HEVC video']);
      if (engine === 'chromium') assert.equal(drawn, false);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}

// The films: a Matroska file cut in half as a broken download is, a whole three-second one, two
// recordings, an empty file, an XviD AVI, and HEVC with AAC as a phone records it.
function makeFilms(dir) {
  const ff = (name, args) => {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, join(dir, name)]);
    return join(dir, name);
  };
  execFileSync('mkdir', ['-p', dir]);
  const src = seconds => ['-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=128x72:rate=10`];
  const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10'];
  const full = ff('full.mkv', [...src(12), ...h264]);
  // Cut where the frame at 6.5 s begins, so that the cut is that moment in both engines.
  const packets = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries', 'packet=pts_time,pos', '-of', 'csv=p=0', full], { encoding: 'utf8' })
    .trim().split('\n').map(l => l.split(',').map(Number));
  const at = packets.find(([t]) => t >= 6.5)[1];
  const cut = join(dir, 'cut.mkv');
  writeFileSync(cut, readFileSync(full).subarray(0, at));
  const empty = join(dir, 'Empty.mkv');
  writeFileSync(empty, '');
  return {
    cut,
    empty,
    whole: ff('whole.mp4', [...src(3), ...h264]),
    ts: ff('A recording.ts', [...src(1), ...h264, '-f', 'mpegts']),
    m2ts: ff('B recording.m2ts', [...src(1), ...h264, '-f', 'mpegts', '-mpegts_m2ts_mode', '1']),
    good: ff('Pilot.mp4', [...src(2), ...h264]),
    avi: ff('Old XviD.avi', [...src(1), '-c:v', 'mpeg4', '-vtag', 'XVID']),
    hevc: ff('IMG_0001.MOV', ['-f', 'lavfi', '-i', 'testsrc=duration=4:size=128x72:rate=10', '-f', 'lavfi', '-i', 'sine=duration=4',
      '-c:v', 'libx265', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-x265-params', 'log-level=none', '-tag:v', 'hvc1', '-c:a', 'aac', '-f', 'mov']),
  };
}
