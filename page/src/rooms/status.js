// --- the status line ---------------------------------------------------------------------------

// One text at a time. The user's own key shows its text at once; a text of the page's own waits
// until the one showing has stayed 1.5 s (or its own shorter time), so that each can be read.
// Failures in a row are told together.
function statusRoom() {
  const LEAST_MS = 1500;
  let timer = 0, shown = null, settled = true;
  const waiting = [];

  // Made when first needed, and again after an embed has replaced the stage's content.
  function line() {
    const found = $('osd');
    if (found) return found;
    const o = document.createElement('div');
    o.id = 'osd';
    o.setAttribute('role', 'status');
    o.setAttribute('aria-live', 'polite');
    o.style.cssText = 'position:absolute;top:14px;right:14px;background:#000c;color:#7cfc9a;padding:7px 12px;'
      + 'border-radius:8px;font-weight:700;pointer-events:none;white-space:nowrap';
    stage.appendChild(o);
    return o;
  }

  // A name as wide as 60 % of the stage at most, shortened in its middle, and less where the
  // rest of its message would not fit beside it (the line's margins and padding: 52 px);
  // measured in the line's own font.
  let ruler = null;
  function fit(name, rest = '') {
    if (!name) return name;
    ruler ??= document.createElement('canvas').getContext('2d');
    ruler.font = getComputedStyle(line()).font;
    const width = stage.getBoundingClientRect().width;
    const room = Math.min(width * 0.6, width - 52 - ruler.measureText(rest).width);
    const fits = keep => ruler.measureText(shortenInMiddle(name, keep)).width <= room;
    if (fits(name.length)) return name;
    let lo = 1, hi = name.length - 1;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (fits(mid)) lo = mid; else hi = mid - 1;
    }
    return shortenInMiddle(name, lo);
  }

  // A message: its text (a function, for one that grows), how long it shows, and a kind that
  // a later one of the same kind replaces.
  function show(m) {
    const o = line();
    shown = m;
    settled = false;
    o.textContent = typeof m.text === 'function' ? m.text() : m.text;
    o.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(settle, Math.min(m.ms, LEAST_MS));
  }

  function settle() {
    settled = true;
    if (waiting.length) return show(waiting.shift());
    timer = setTimeout(hide, Math.max(0, shown.ms - LEAST_MS));
  }

  function hide() {
    line().hidden = true;
    shown = null;
  }

  const showing = () => shown !== null && $('osd')?.hidden === false;

  // The user's own key: at once.
  function say(text, ms = 1500) { show({ text, ms }); }

  // The text showing read again, where it is one that grows.
  function refresh() {
    if (showing() && typeof shown.text === 'function') line().textContent = shown.text();
  }

  // The page's own: once the text showing has had its time. One of a kind replaces the one of
  // its kind showing or waiting, in its place (a count that grows).
  function tell(text, ms = 1500, kind = null) { put({ text, ms, kind }); }

  function put(m) {
    const at = m.kind ? waiting.findIndex(w => w.kind === m.kind) : -1;
    if (at >= 0) waiting[at] = m;
    else if (m.kind && showing() && shown.kind === m.kind) renew(m);
    else if (!showing() || settled) show(m);
    else waiting.push(m);
  }

  // The message showing again, its text read afresh; its time counted again once it has had
  // its least.
  function renew(m) {
    shown = m;
    line().textContent = typeof m.text === 'function' ? m.text() : m.text;
    if (!settled) return;
    clearTimeout(timer);
    settled = false;
    timer = setTimeout(settle, Math.min(m.ms, LEAST_MS));
  }

  // A source that cannot be played; its reason may follow. One that fails while another's
  // failure is the last message, showing or waiting, joins it: "Cannot play 2 files: A.mkv, B.avi".
  const FAILURE_MS = 4000;
  function failureText(group) {
    if (group.length > 1) {
      const head = 'Cannot play ' + group.length + ' files: ';
      return head + fit(group.map(f => f.name).join(', '), head);
    }
    const { name, reason } = group[0];
    return 'Cannot play ' + fit(name, 'Cannot play ' + reason) + reason;
  }

  // A new choice of the user's (a drop, a file, an address): its failures are its own.
  let run = 0;
  const anew = () => { run++; };

  function failure(name) {
    const last = waiting.at(-1) ?? (showing() ? shown : null);
    const item = { name, reason: '' };
    if (last?.group && last.run === run) {
      last.group.push(item);
      if (last === shown) renew(last);
    } else {
      const group = [item];
      put({ text: () => failureText(group), ms: FAILURE_MS, group, run });
    }
    return {
      because(reason) {
        item.reason = reason;
        if (showing() && shown.group?.includes(item)) line().textContent = shown.text();
      },
    };
  }

  // A message of a kind no longer wanted: gone if it waits, over once it has had its least
  // time if it shows.
  function forget(kind) {
    const at = waiting.findIndex(w => w.kind === kind);
    if (at >= 0) waiting.splice(at, 1);
    if (!showing() || shown.kind !== kind) return;
    shown.ms = LEAST_MS;
    if (settled) { clearTimeout(timer); settle(); }
  }

  // Shown once the message now showing has had its time.
  const sayNext = (text, ms = 1500) => tell(text, ms);

  return { say, tell, sayNext, failure, anew, forget, refresh, fit };
}
