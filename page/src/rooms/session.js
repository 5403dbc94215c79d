// --- the media session -------------------------------------------------------------------------

function mediaSessionRoom() {
  const ms = navigator.mediaSession;
  let named = false;

  function title(text) {
    named = true;
    if (ms && window.MediaMetadata) ms.metadata = new MediaMetadata({ title: text });
  }

  function offer(actions) {
    if (!ms) return;
    for (const a in actions) {
      // A browser that does not know an action refuses it; the others still count.
      try { ms.setActionHandler(a, actions[a]); } catch { /* not offered here */ }
    }
  }

  // The now-playing line is further down the page, parsed after this script.
  if (ms) {
    document.addEventListener('DOMContentLoaded', () => {
      const name = $('srcname');
      if (name && !named && window.MediaMetadata) ms.metadata = new MediaMetadata({ title: name.textContent });
    });
  }
  return { title, offer };
}
