const PURE = { isSubtitleFile, isVideoFile, decodeText, readSrt, toWebVtt, subtitleDocument, naturalCompare, pathCompare, isSampleName,
  pairSubtitles, sidecarTrack, clockTime, clockPair, spokenTime, fileTime, delayText, readVtt, subtitleCues, readAss, readContainer,
  readEmbeddedCues, codecName, mainTrack, textSubtitleTracks, pictureSubtitlesOnly, seekRequests, placeCue, trackLabel, languageName,
  mp4CueText, shortenInMiddle, clockHundredths, firstSoundTrack, soundLabel };
