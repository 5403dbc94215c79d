// The asset table and the one response header.
#include "response.h"

#include <cstdio>
#include <cstring>

#include "assets.h"

static const asset PAGE = {"text/html; charset=utf-8", INDEX_HTML, INDEX_HTML_LEN};
static const asset PICTURE = {"image/png", SCREENSHOT_PNG, SCREENSHOT_PNG_LEN};

const asset& choose_asset(const char* request)
{
    return std::strstr(request, "screenshot.png") ? PICTURE : PAGE;
}

std::size_t format_header(const asset& a, char* out, std::size_t size)
{
    int n = std::snprintf(out, size,
                          "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %lu\r\nConnection: close\r\n\r\n",
                          a.content_type, static_cast<unsigned long>(a.length));
    if (n < 0 || size == 0) return 0;  // nothing fits, not even the zero byte
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}
