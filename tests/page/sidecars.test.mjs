// What a subtitle file's name tells beside its video's: the track it becomes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { pageFunctions } from './fixtures.mjs';

const f = pageFunctions();

describe('a subtitle file beside its video', () => {
  const cases = [
    ['a two-letter code', 'Lecture.mkv', 'Lecture.de.srt', { language: 'de', isForced: false, label: 'German' }],
    ['a language by its English name, forced', 'Lecture.mkv', 'Lecture.English.forced.srt', { language: 'en', isForced: true, label: 'English (forced)' }],
    ['three letters, a region', 'Film.mp4', 'Film.fre.srt', { language: 'fr', isForced: false, label: 'French' }],
    ['a region', 'Film.mp4', 'film.pt-BR.srt', { language: 'pt-BR', isForced: false, label: 'Brazilian Portuguese' }],
    ['the language after another part', 'Film.mkv', 'Film.sdh.en.srt', { language: 'en', isForced: false, label: 'English' }],
    ['the same name: no language, the file name', 'Film.mkv', 'Film.srt', { language: '', isForced: false, label: 'Film.srt' }],
    ['parts that name no language', 'Film.mkv', 'Film.final.forced.srt', { language: '', isForced: true, label: 'Film.final.forced.srt' }],
    ['another name altogether', 'holiday.mp4', 'subs-final.en.srt', { language: '', isForced: false, label: 'subs-final.en.srt' }],
    ['a video within a folder', 'S1/Ep 2.mkv', 'Ep 2.es-419.srt', { language: 'es-419', isForced: false, label: 'Latin American Spanish' }],
    ['no video name', null, 'Film.en.srt', { language: '', isForced: false, label: 'Film.en.srt' }],
  ];
  for (const [name, video, sub, want] of cases) {
    it(name, () => assert.deepEqual(f.sidecarTrack(video, sub), want));
  }
});
