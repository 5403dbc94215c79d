// --- the picture -------------------------------------------------------------------------------

function pictureRoom({ video, status, now }) {
  function pictureInPicture() {
    const unavailable = () => status.say('Picture-in-picture is not available here');
    if (!document.pictureInPictureEnabled) return unavailable();
    if (document.pictureInPictureElement) {
      document.exitPictureInPicture().then(() => status.say('Picture-in-picture off'), () => {});
    } else {
      video.requestPictureInPicture().then(() => status.say('Picture-in-picture'), unavailable);
    }
  }

  // The page's own look covers the stage; the whole picture may leave bars beside or above it.
  // Set on the video itself, it stays with every source and in fullscreen.
  function fit() {
    const whole = video.style.objectFit !== 'contain';
    video.style.objectFit = whole ? 'contain' : '';
    status.say(whole ? 'Whole picture' : 'Fill the stage');
  }

  // A frame from another site without CORS taints the canvas, which then refuses to give it out.
  function snapshot() {
    const name = now.entry().base + '-' + fileTime(video.currentTime) + '.png';
    const c = document.createElement('canvas');
    c.width = video.videoWidth;
    c.height = video.videoHeight;
    const refused = () => status.say('This video cannot be captured');
    if (!c.width || !c.height) return refused();
    try {
      c.getContext('2d').drawImage(video, 0, 0);
      c.toBlob(blob => {
        if (!blob) return refused();
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = name;
        a.click();
        status.say('Saved ' + status.fit(name));
        setTimeout(() => URL.revokeObjectURL(a.href), 60000);
      }, 'image/png');
    } catch { refused(); }
  }

  return { pictureInPicture, snapshot, fit };
}
