// --- the address field -------------------------------------------------------------------------

function addressRoom({ queue, session }) {
  // The last part of an address's path, as the system's media controls show a file's name.
  function fileName(t) {
    try {
      return decodeURIComponent(new URL(t, location.href).pathname.split('/').pop()) || t;
    } catch { return t; }
  }

  function load() {
    const t = $('url').value.trim();
    // Watch links, short links and embed links all carry the 11-character video id after one of these.
    const m = /(?:v=|youtu\.be\/|embed\/)([A-Za-z0-9_-]{11})/.exec(t);
    if (m) {
      const f = document.createElement('iframe');
      f.setAttribute('width', '100%');
      f.setAttribute('height', '560');
      f.setAttribute('allowfullscreen', '');
      f.src = 'https://www.youtube-nocookie.com/embed/' + m[1] + '?autoplay=1&mute=1';
      stage.replaceChildren(f);
    } else if (t) {
      queue.replace([makeEntry({ src: t })], false);
      session.title(fileName(t));
    }
  }

  return { load };
}
