// The clock's format: minutes and seconds, cut, not rounded; hours too from an hour on, or
// when told to (a position beside a duration of an hour or more).
const clockTime = s => clockFormat(s, s >= 3600);
function clockFormat(s, hours) {
  if (!isFinite(s)) return '--:--';
  const ms = two(Math.floor(s / 60) % 60) + ':' + two(Math.floor(s % 60));
  return hours ? Math.floor(s / 3600) + ':' + ms : two(Math.floor(s / 60)) + ':' + two(Math.floor(s % 60));
}
// A position and a duration in one shape, "01:23 / 04:56", "0:05:00 / 2:00:02"; the position
// by the format given.
function clockPair(t, d, position = clockFormat) {
  const hours = Math.max(t, isFinite(d) ? d : 0) >= 3600;
  return position(t, hours) + ' / ' + clockFormat(d, hours);
}
// A moment told in a sentence: no leading zero ("0:30", "1:48:02").
const spokenTime = s => clockTime(s).replace(/^0(?=\d)/, '');
const fileTime = s => two(Math.floor(s / 3600)) + '-' + two(Math.floor(s / 60) % 60) + '-' + two(Math.floor(s % 60));
const delayText = tenths => 'Subtitle delay ' + (tenths > 0 ? '+' : tenths < 0 ? '-' : '') + (Math.abs(tenths) / 10).toFixed(1) + ' s';
