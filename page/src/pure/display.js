// A name kept to its first and last characters, "…" between, its extension whole.
function shortenInMiddle(name, keep) {
  if (name.length <= keep) return name;
  const ext = /\.[^.\s]{1,6}$/.exec(name)?.[0] ?? '';
  const stem = name.slice(0, name.length - ext.length), room = Math.max(keep - ext.length - 1, 2);
  return stem.slice(0, Math.ceil(room / 2)) + '…' + stem.slice(stem.length - Math.floor(room / 2)) + ext;
}

// The clock's format with hundredths of a second, as a frame step shows it.
function clockHundredths(s) {
  if (!isFinite(s)) return clockTime(s);
  const cs = Math.floor(Math.round(s * 1000) / 10);
  return two(Math.floor(cs / 6000)) + ':' + two(Math.floor(cs / 100) % 60) + '.' + two(cs % 100);
}
