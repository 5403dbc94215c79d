/*
 * Checks the answer side of the server without a socket: which asset a request text selects, the
 * header formatted for it, the stored answer that joins header and body, and when a received
 * request counts as whole. The header tests take an asset from choose_asset or from ASSETS and
 * pass it to format_header, whose return value says how much of the buffer is text. Each test
 * builds its own input and buffers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "assets.h"
#include "response.h"

TEST(Response, ChoiceIsAnExactSearchOfTheWholeText)
{
    // The name counts wherever it stands, even in a Referer line or in text that is no HTTP at
    // all. Letter case matters and percent escapes are not decoded, so %2E does not stand for the
    // dot.
    const struct {
        const char* request;
        bool picture;
    } cases[] = {
        {"GET /screenshot.png HTTP/1.1\r\n\r\n", true},
        {"GET /?x=screenshot.png HTTP/1.1\r\n", true},
        {"GET / HTTP/1.1\r\nReferer: http://h/screenshot.png\r\n\r\n", true},
        {"garbage screenshot.png", true},
        {"GET /SCREENSHOT.PNG HTTP/1.1\r\n", false},
        {"GET /screenshot%2Epng HTTP/1.1\r\n", false},
        {"GET /screenshot.pn", false},
        {"GET /favicon.ico HTTP/1.1\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const asset& a = choose_asset(c.request);
        // These compare addresses, not contents: the asset must point at the one body and not at
        // the other.
        EXPECT_EQ(a.bytes == SCREENSHOT_PNG, c.picture) << c.request;
        EXPECT_EQ(a.bytes == INDEX_HTML, !c.picture) << c.request;
    }
}

TEST(Response, HeaderCarriesTypeAndExactLength)
{
    char header[HEADER_MAX];
    const asset& page = choose_asset("GET /");
    std::size_t n = format_header(page, header, sizeof header);
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(INDEX_HTML_LEN) + "\r\nConnection: close\r\n\r\n";
    // Building the string from n also checks the returned length: counting the closing zero would
    // make the two differ.
    EXPECT_EQ(std::string(header, n), expected);
    EXPECT_EQ(page.length, INDEX_HTML_LEN);
    // The length leaves out the zero byte after the page, so Content-Length does not count it.
    EXPECT_EQ(INDEX_HTML[INDEX_HTML_LEN], '\0');

    const asset& picture = choose_asset("screenshot.png");
    n = format_header(picture, header, sizeof header);
    EXPECT_EQ(std::string(header, n), "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                          std::to_string(SCREENSHOT_PNG_LEN) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(std::string(SCREENSHOT_PNG, 8), "\x89PNG\r\n\x1a\n");
}

// The build lays each header before its body, so that one send carries both.
TEST(Response, EachAnswerIsItsHeaderThenItsBody)
{
    for (const asset& a : ASSETS) {
        char header[HEADER_MAX];
        std::size_t n = format_header(a, header, sizeof header);
        EXPECT_EQ(std::string(a.answer, a.header_len), std::string(header, n)) << a.content_type;
        // Also an address check: an equal copy of the body stored elsewhere would fail.
        EXPECT_EQ(a.answer + a.header_len, a.bytes) << a.content_type;
    }
}

TEST(Response, HeaderIsCutToItsBuffer)
{
    // Room for 19 characters and the closing zero: 15 for the status text, 2 for its line end,
    // then "Co".
    char header[20];
    std::size_t n = format_header(choose_asset(""), header, sizeof header);
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(std::string(header, n), "HTTP/1.1 200 OK\r\nCo");
}

TEST(Response, OnlyABodilessRequestWithItsBlankLineIsWhole)
{
    // Longer than one receive can hold: its first REQUEST_MAX - 1 bytes end among the letters,
    // before the blank line.
    const std::string cut_at_buffer = "GET /" + std::string(REQUEST_MAX, 'a') + "\r\n\r\n";
    const struct {
        std::string request;
        bool whole;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"HEAD /screenshot.png HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},     // headers still coming
        {"GET / HTTP/1.1\n\n", false},                // bare line ends: not ours to guess
        {"POST / HTTP/1.1\r\n\r\n", false},           // a body may follow
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false},       // so it may after a GET that says so
        {"GET / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", true},      // another header's name
        {"GET /?content-length: HTTP/1.1\r\n\r\n", true},              // not a header line
        {"get / HTTP/1.1\r\n\r\n", false},
        {"\r\n\r\n", false},
        {"", false},
        {cut_at_buffer.substr(0, REQUEST_MAX - 1), false},  // filled the receive: more may wait
        {"GET /" + std::string(REQUEST_MAX - 11, 'a') + "\r\n\r\n", true},  // one byte short of filling it
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_is_whole(c.request.data(), c.request.size()), c.whole) << c.request.substr(0, 40);
}
