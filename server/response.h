// What one request is answered with.
#pragma once
#include <cstddef>

#include "bodies.h"

// The size of a receive buffer: one piece of a request and its terminating zero.
const std::size_t REQUEST_MAX = 2048;
const std::size_t HEADER_MAX = 256;

struct asset {
    const char* content_type;
    const char* bytes;         // the body
    std::size_t length;
    const char* answer;        // header then body, one run of bytes
    std::size_t header_len;
    // Readied by prepare_answers: how the whole answer goes out.
    const body* source;
};

// Every answer there is: the page, then the picture.
const std::size_t ASSET_COUNT = 2;
extern asset ASSETS[ASSET_COUNT];

// Readies every answer, once, before the first connection. Gives the line that
// says how the answers go out (without a line end).
const char* prepare_answers();

// The picture when the request text (up to its first zero byte) contains
// "screenshot.png", the page otherwise.
const asset& choose_asset(const char* request);

// Whether the first n received bytes are a whole request that nothing follows:
// a GET or HEAD that ends with its blank line, shorter than one receive, and
// announces no body (no Content-Length or Transfer-Encoding line). Anything else
// may still be arriving.
bool request_is_whole(const char* bytes, std::size_t n);

// Formats the response header for a; gives its length (cut to fit size). The
// build lays the same header before each asset's bytes.
std::size_t format_header(const asset& a, char* out, std::size_t size);
