const PURE = { isSubtitleFile, isVideoFile, decodeText, readSrt, toWebVtt, subtitleDocument, naturalCompare, pairSubtitles,
  clockTime, fileTime, delayText, readVtt, subtitleCues, readAss, readContainer, readEmbeddedCues, codecName, mainTrack,
  textSubtitleTracks, pictureSubtitlesOnly, trackLabel, languageName, mp4CueText, shortenInMiddle, clockHundredths };
