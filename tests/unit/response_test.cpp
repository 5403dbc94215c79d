#include <gtest/gtest.h>

#include <string>

#include "assets.h"
#include "response.h"

TEST(Response, ChoiceIsAnExactSearchOfTheWholeText)
{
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
    EXPECT_EQ(std::string(header, n), expected);
    EXPECT_EQ(page.length, INDEX_HTML_LEN);
    EXPECT_EQ(INDEX_HTML[INDEX_HTML_LEN], '\0');

    const asset& picture = choose_asset("screenshot.png");
    n = format_header(picture, header, sizeof header);
    EXPECT_EQ(std::string(header, n), "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                          std::to_string(SCREENSHOT_PNG_LEN) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(std::string(SCREENSHOT_PNG, 8), "\x89PNG\r\n\x1a\n");
}

TEST(Response, HeaderIsCutToItsBuffer)
{
    char header[20];
    std::size_t n = format_header(choose_asset(""), header, sizeof header);
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(std::string(header, n), "HTTP/1.1 200 OK\r\nCo");
}
