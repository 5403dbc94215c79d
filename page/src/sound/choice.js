// --- sound tracks: their labels and which one plays -----------------------------------------------

// The names mediabunny gives codecs, as people know them.
const SOUND_CODECS = { ac3: 'AC-3', eac3: 'E-AC-3', dts: 'DTS', truehd: 'TrueHD', flac: 'FLAC', mp3: 'MP3', opus: 'Opus', aac: 'AAC', vorbis: 'Vorbis' };
const soundCodecName = c => SOUND_CODECS[c] ?? (c?.startsWith('pcm') ? 'PCM' : c ? c.toUpperCase() : '');
const CHANNEL_NAMES = { 3: '2.1', 6: '5.1', 7: '6.1', 8: '7.1' };

// "English · AC-3 5.1": the track's name, else its language, else its place (from 1); then its
// codec and, beyond stereo, its channels.
function soundLabel(track, n) {
  const who = track.name || languageName(track.language) || 'Sound ' + n;
  const channels = CHANNEL_NAMES[track.channels];
  return who + ' · ' + track.codecName + (channels ? ' ' + channels : '');
}

// Languages by their primary subtag (pure/names.js): "eng" and "en-GB" are both English.
const sameLanguage = (a, b) => {
  const x = primaryLanguage(a), y = primaryLanguage(b);
  return x === y || languageName(x) !== '' && languageName(x) === languageName(y);
};

// The track to play first: one flagged default, else the first in one of the reader's languages,
// else the first. One that cannot be played here gives way to one that can, in its language.
// {index, instead} or null without a track; instead is the unplayable track passed over.
function firstSoundTrack(tracks, languages) {
  if (!tracks.length) return null;
  const flagged = tracks.findIndex(t => t.isDefault);
  const spoken = tracks.findIndex(t => languages.some(l => sameLanguage(t.language, l)));
  const index = flagged >= 0 ? flagged : spoken >= 0 ? spoken : 0;
  if (tracks[index].playable) return { index, instead: null };
  const stand = tracks.findIndex(t => t.playable && sameLanguage(t.language, tracks[index].language));
  return stand >= 0 ? { index: stand, instead: index } : { index, instead: null };
}
