// The asset table, its answers readied for sending, and the one response header.
#include "response.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "assets.h"

// Picks the answer to a request and judges whether the request has fully arrived. prepare_answers
// must run before serving: it fills the last field of each row, which send_all passes on as the
// source of the bytes. After that, each connection's first piece goes through choose_asset and
// request_is_whole, whose verdict lets an acknowledged connection close without lingering.
asset ASSETS[ASSET_COUNT] = {
    {"text/html; charset=utf-8", INDEX_HTML, INDEX_HTML_LEN, INDEX_HTML_ANSWER, INDEX_HTML_HEADER_LEN, nullptr},
    {"image/png", SCREENSHOT_PNG, SCREENSHOT_PNG_LEN, SCREENSHOT_PNG_ANSWER, SCREENSHOT_PNG_HEADER_LEN, nullptr},
};
static_assert(ASSET_COUNT <= BODIES_MAX, "every answer needs a body of its own");

const char* prepare_answers()
{
    body_bytes answers[ASSET_COUNT];
    const body* handles[ASSET_COUNT];
    for (std::size_t i = 0; i < ASSET_COUNT; i++) answers[i] = {ASSETS[i].answer, ASSETS[i].header_len + ASSETS[i].length};
    const char* how = bodies_prepare(answers, ASSET_COUNT, handles);
    for (std::size_t i = 0; i < ASSET_COUNT; i++) ASSETS[i].source = handles[i];
    return how;
}

const asset& choose_asset(const char* request)
{
    // The indexes follow the row order of ASSETS. strstr needs the zero byte that decide puts
    // after the received bytes.
    return ASSETS[std::strstr(request, "screenshot.png") ? 1 : 0];
}

static bool starts_with(const char* bytes, std::size_t n, const char* prefix)
{
    std::size_t len = std::strlen(prefix);
    return n >= len && std::memcmp(bytes, prefix, len) == 0;
}

static bool contains_ignoring_case(const char* bytes, std::size_t n, const char* lower)
{
    std::size_t len = std::strlen(lower);
    // Written as a sum because n - len would wrap around when n is the smaller. The prefix passed
    // as lower must already be in lower case.
    for (std::size_t at = 0; at + len <= n; at++) {
        std::size_t i = 0;
        while (i < len && std::tolower(static_cast<unsigned char>(bytes[at + i])) == lower[i]) i++;
        if (i == len) return true;
    }
    return false;
}

// Header lines that announce a body, which may come in later pieces even after a GET.
static const char* const BODY_HEADERS[] = {"\r\ncontent-length:", "\r\ntransfer-encoding:"};

bool request_is_whole(const char* bytes, std::size_t n)
{
    bool bodiless = starts_with(bytes, n, "GET ") || starts_with(bytes, n, "HEAD ");
    bool ended = n >= 4 && std::memcmp(bytes + n - 4, "\r\n\r\n", 4) == 0;
    // A piece of 2047 bytes filled the receive, so more may be waiting even if it ends in a blank
    // line.
    if (!bodiless || !ended || n >= REQUEST_MAX - 1) return false;
    for (const char* header : BODY_HEADERS)
        if (contains_ignoring_case(bytes, n, header)) return false;
    return true;
}

std::size_t format_header(const asset& a, char* out, std::size_t size)
{
    int n = std::snprintf(out, size,
                          "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %lu\r\nConnection: close\r\n\r\n",
                          a.content_type, static_cast<unsigned long>(a.length));
    if (n < 0 || size == 0) return 0;  // nothing fits, not even the zero byte
    // snprintf returns the length it wanted: for 120 characters and a size of 100, 99 were
    // written.
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}
