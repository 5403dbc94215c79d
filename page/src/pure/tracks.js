// --- what the page does with the facts ---------------------------------------------------------

// Common names by the ids the files give codecs; a prefix stands for a family (A_AAC/MPEG4/LC,
// A_PCM/INT/LIT, dtsc and dtsh). The first that fits counts.
const CODEC_NAMES = [
  ['A_AC3', 'AC-3'], ['ac-3', 'AC-3'], ['A_EAC3', 'E-AC-3'], ['ec-3', 'E-AC-3'], ['A_DTS', 'DTS'], ['dts', 'DTS'],
  ['A_TRUEHD', 'TrueHD'], ['mlpa', 'TrueHD'], ['A_FLAC', 'FLAC'], ['fLaC', 'FLAC'], ['A_MPEG/L3', 'MP3'],
  ['mp4a.69', 'MP3'], ['mp4a.6B', 'MP3'], ['.mp3', 'MP3'], ['A_AAC', 'AAC'], ['mp4a.40', 'AAC'], ['mp4a.66', 'AAC'],
  ['mp4a.67', 'AAC'], ['mp4a.68', 'AAC'], ['A_OPUS', 'Opus'], ['Opus', 'Opus'], ['A_VORBIS', 'Vorbis'],
  ['A_PCM', 'PCM'], ['lpcm', 'PCM'], ['sowt', 'PCM'], ['twos', 'PCM'], ['ipcm', 'PCM'],
  ['V_MPEG4/ISO/AVC', 'H.264'], ['avc1', 'H.264'], ['avc3', 'H.264'], ['V_MPEGH/ISO/HEVC', 'HEVC'], ['hvc1', 'HEVC'],
  ['hev1', 'HEVC'], ['V_AV1', 'AV1'], ['av01', 'AV1'], ['V_VP8', 'VP8'], ['vp08', 'VP8'], ['V_VP9', 'VP9'],
  ['vp09', 'VP9'], ['V_MPEG4/', 'MPEG-4 Part 2'], ['mp4v.20', 'MPEG-4 Part 2'], ['V_MPEG2', 'MPEG-2'], ['mp4v.6', 'MPEG-2'],
  ['V_THEORA', 'Theora'], ['V_MS/VFW/FOURCC/WVC1', 'VC-1'], ['V_MS/VFW/FOURCC/WMV3', 'VC-1'],
  ['XVID', 'MPEG-4 Part 2'], ['DIVX', 'MPEG-4 Part 2'], ['DX50', 'MPEG-4 Part 2'], ['FMP4', 'MPEG-4 Part 2'],
  ['MP4V', 'MPEG-4 Part 2'], ['H264', 'H.264'], ['X264', 'H.264'], ['AVC1', 'H.264'],
];
const codecName = id => CODEC_NAMES.find(([prefix]) => id.startsWith(prefix))?.[1] ?? id;

// The track an engine plays of a kind: the one flagged default, else the first.
const mainTrack = (facts, type) => {
  const all = facts?.tracks.filter(t => t.type === type) ?? [];
  return all.find(t => t.isDefault) ?? all[0] ?? null;
};

const TEXT_SUBTITLES = ['S_TEXT/UTF8', 'S_TEXT/ASS', 'S_TEXT/SSA', 'S_TEXT/WEBVTT', 'D_WEBVTT/SUBTITLES', 'D_WEBVTT/CAPTIONS', 'tx3g', 'wvtt'];
const PICTURE_SUBTITLES = [['S_HDMV/PGS', 'PGS'], ['S_VOBSUB', 'VobSub'], ['S_DVBSUB', 'DVB'], ['mp4s', 'VobSub']];
// A track whose blocks are encrypted, or compressed in a way the page cannot undo, is none of them.
const textSubtitleTracks = facts => facts?.tracks.filter(t => t.type === 'subtitles' && TEXT_SUBTITLES.includes(t.codec)
  && !t.encodings?.some(e => e.unknown)) ?? [];

// The kind of picture subtitles ("PGS") of a file whose subtitles are all pictures, else ''.
function pictureSubtitlesOnly(facts) {
  const subs = facts?.tracks.filter(t => t.type === 'subtitles') ?? [];
  if (!subs.length || textSubtitleTracks(facts).length) return '';
  return PICTURE_SUBTITLES.find(([id]) => subs.some(t => t.codec === id))?.[1] ?? '';
}

// Its name, else its language's English name, else its place among the file's text tracks (from 1);
// a forced one says so, unless its name already does.
function trackLabel(track, n) {
  const label = track.name || languageName(track.language) || 'Subtitles ' + n;
  return label + (track.isForced && !/\bforced\b/i.test(label) ? ' (forced)' : '');
}

