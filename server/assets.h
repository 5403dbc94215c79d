// The two answers compiled into the program, read-only for its whole life: each
// asset's bytes, with its response header laid right before them.
#pragma once
#include <cstddef>

// The player page as UTF-8, followed by a zero byte that is never sent.
extern const char* const INDEX_HTML;
extern const std::size_t INDEX_HTML_LEN;
// The page's screenshot as PNG bytes.
extern const char* const SCREENSHOT_PNG;
extern const std::size_t SCREENSHOT_PNG_LEN;
// Each whole answer, header then body; the header is the first *_HEADER_LEN bytes.
extern const char INDEX_HTML_ANSWER[];
extern const std::size_t INDEX_HTML_HEADER_LEN;
extern const char SCREENSHOT_PNG_ANSWER[];
extern const std::size_t SCREENSHOT_PNG_HEADER_LEN;
