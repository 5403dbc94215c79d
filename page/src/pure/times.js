// The clock's format: whole minutes (past 60 too) and seconds, cut, not rounded.
const clockTime = s => isFinite(s) ? two(Math.floor(s / 60)) + ':' + two(Math.floor(s % 60)) : '--:--';
const fileTime = s => two(Math.floor(s / 3600)) + '-' + two(Math.floor(s / 60) % 60) + '-' + two(Math.floor(s % 60));
const delayText = tenths => 'Subtitle delay ' + (tenths > 0 ? '+' : tenths < 0 ? '-' : '') + (Math.abs(tenths) / 10).toFixed(1) + ' s';
