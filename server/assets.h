// The two answers compiled into the program, read-only for its whole life.
#pragma once
#include <cstddef>

// The player page as UTF-8, followed by a zero byte that is never sent.
extern const char INDEX_HTML[];
extern const std::size_t INDEX_HTML_LEN;
// The page's screenshot as PNG bytes.
extern const char SCREENSHOT_PNG[];
extern const std::size_t SCREENSHOT_PNG_LEN;
