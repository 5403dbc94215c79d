const PURE = { isSubtitleFile, isVideoFile, decodeText, readSrt, toWebVtt, subtitleDocument, naturalCompare, pathCompare, isSampleName, pairSubtitles,
  clockTime, clockPair, spokenTime, fileTime, delayText, readVtt, subtitleCues, readAss, readContainer, readEmbeddedCues, codecName, mainTrack,
  textSubtitleTracks, pictureSubtitlesOnly, trackLabel, languageName, mp4CueText, shortenInMiddle, clockHundredths };
