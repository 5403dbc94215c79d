const VIDEO_EXTENSIONS = ['.mp4', '.m4v', '.webm', '.mkv', '.mov', '.ogv', '.ogg', '.avi', '.3gp', '.ts', '.m2ts', '.mts'];
const SUBTITLE_EXTENSIONS = ['.srt', '.vtt', '.ass', '.ssa'];
const endsWithOneOf = (name, list) => list.some(x => name.toLowerCase().endsWith(x));

function isSubtitleFile(name) { return endsWithOneOf(name, SUBTITLE_EXTENSIONS); }

// Windows gives no type to an extension that no program has claimed.
function isVideoFile(name, type) {
  if (type.startsWith('video/')) return !isSubtitleFile(name);
  return (type === '' || type === 'application/octet-stream') && endsWithOneOf(name, VIDEO_EXTENSIONS);
}

