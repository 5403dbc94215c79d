// --- the status line ---------------------------------------------------------------------------

function statusRoom() {
  let timer = 0;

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

  let following = null;
  function say(text, ms = 1500) {
    const o = line();
    following = null;
    o.textContent = text;
    o.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(() => {
      o.hidden = true;
      if (following) say(...following);
    }, ms);
  }

  // Shown once the message now showing is over, unless another comes first.
  function sayNext(text, ms = 1500) {
    if (line().hidden) say(text, ms);
    else following = [text, ms];
  }

  return { say, sayNext, fit };
}
