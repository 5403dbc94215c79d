//@include globals.js

// Everything else lives in this one function scope, so that the shared scope of the page's
// scripts holds only the names above and those the later scripts declare.
(() => {
'use strict';

/* pure:begin — text and bytes in, facts out, nothing of the page; the tests run this block on its own. */
//@include pure/files.js
//@include pure/text.js
//@include pure/srt.js
//@include pure/names.js
//@include pure/times.js
//@include pure/containers.js
//@include pure/tracks.js
//@include pure/embedded-cues.js
//@include pure/subtitle-files.js
//@include pure/display.js
//@include pgs/decode.js
//@include pgs/vobsub.js
//@include pgs/matroska.js
//@include sound/choice.js

//@include pure/exports.js
/* pure:end */

const $ = id => document.getElementById(id);
// A part of the page kept packed (gzip, base64) in an inert template, made by the join
// (//@lazy, //@packed): the text it was, read only when it is asked for.
const unpack = id => new Response(new Blob([Uint8Array.from(atob($(id).content.textContent), c => c.charCodeAt(0))]).stream()
  .pipeThrough(new DecompressionStream('gzip'))).text();

//@lazy media vendor/media.js
//@include remux/film.js

// The sound decoder's Worker, packed: it is unpacked and compiled only when a film needs it.
// It holds mediabunny, @mediabunny/ac3 and @mediabunny/dts (MPL-2.0; Copyright (c) 2026-present,
// Vanilagy and contributors; source: https://github.com/Vanilagy/mediabunny) and, inside the
// latter two, FFmpeg's AC-3, E-AC-3 and DTS decoders as WebAssembly (LGPL-2.1 or later; Copyright
// (C) the FFmpeg developers); the program's THIRD-PARTY notice says how to replace them.
//@packed SOUND_WORKER sound/worker.js

//@include rooms/now.js

//@include rooms/remux.js

//@include sound/clock.js

//@include rooms/sound.js

//@include rooms/containers.js

//@include rooms/playing.js

//@include rooms/status.js

//@include rooms/session.js

//@include rooms/frames.js

//@include rooms/subtitles.js

//@include rooms/cut.js

//@include rooms/pictures.js

//@include rooms/queue.js

//@include rooms/address.js

//@include rooms/picture.js

//@include rooms/drop.js

//@include rooms/keys.js

//@include rooms/controls.js

//@include start.js
})();
