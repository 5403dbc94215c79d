// One received piece of a request: the asset chosen for it and the header formatted
// for that asset into a buffer of any size up to the real one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "assets.h"
#include "check.h"
#include "response.h"

static std::string full_header(const char* type, std::size_t length)
{
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keep_report_fd();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The last byte is the header buffer's size; the rest is the piece, cut as a receive cuts it.
    std::size_t header_size = data[size - 1] % (HEADER_MAX + 1);
    std::size_t n = std::min(size - 1, REQUEST_MAX - 1);
    // Exactly as long as the text, so that reading past its zero byte is caught.
    std::unique_ptr<char[]> request(new char[n + 1]);
    std::memcpy(request.get(), data, n);
    request[n] = '\0';

    const asset& a = choose_asset(request.get());
    bool picture = memmem(request.get(), std::strlen(request.get()), "screenshot.png", 14) != nullptr;
    CHECK(a.bytes == (picture ? SCREENSHOT_PNG : INDEX_HTML));
    CHECK(a.length == (picture ? SCREENSHOT_PNG_LEN : INDEX_HTML_LEN));
    CHECK(std::strcmp(a.content_type, picture ? "image/png" : "text/html; charset=utf-8") == 0);

    std::string full = full_header(a.content_type, a.length);
    CHECK(full.size() < HEADER_MAX);  // the real buffer never cuts
    std::unique_ptr<char[]> header(new char[header_size]);
    std::size_t got = format_header(a, header.get(), header_size);
    if (header_size == 0) {
        CHECK(got == 0);
        return 0;
    }
    CHECK(got == std::min(full.size(), header_size - 1));
    CHECK(std::memcmp(header.get(), full.data(), got) == 0);
    CHECK(header[got] == '\0');
    return 0;
}
