// --- the control bar and the panel -------------------------------------------------------------

function controlBar({ queue, address }) {
  $('play').addEventListener('click', playPause);
  $('back').addEventListener('click', () => seekBy(-10));
  $('fwd').addEventListener('click', () => seekBy(10));
  $('vol').addEventListener('input', volumeFromSlider);
  $('speed').addEventListener('change', speedFromList);
  $('fs').addEventListener('click', fullscreenStage);
  $('file').addEventListener('change', e => {
    const f = e.target.files[0];
    if (f) queue.replace([makeEntry({ file: f })], false);
  });
  $('load').addEventListener('click', address.load);
}

function panelItems() {
  items.forEach(b => b.addEventListener('click', () => note(b.textContent + ' — active')));
  // Set as properties after the listeners, so these run second and have the last word.
  items[2].onclick = () => note('A-B loop active');
  items[3].onclick = () => {
    v.style.transition = 'opacity .6s';
    v.style.opacity = 0.2;
    setTimeout(() => { v.style.opacity = 1; }, 650);
  };
}
