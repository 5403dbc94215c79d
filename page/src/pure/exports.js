const PURE = { isSubtitleFile, isVideoFile, decodeText, readSrt, toWebVtt, subtitleDocument, naturalCompare, pairSubtitles, sidecarTrack,
  clockTime, fileTime, delayText, readVtt, subtitleCues, readAss, readContainer, readEmbeddedCues, codecName, mainTrack,
  textSubtitleTracks, pictureSubtitlesOnly, seekRequests, placeCue, trackLabel, languageName, mp4CueText, shortenInMiddle, clockHundredths };
