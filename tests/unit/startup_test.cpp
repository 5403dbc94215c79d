/*
 * Checks the page address built from a port and the launch options: its fields, written without
 * any escaping, and its greatest length.
 */
#include <gtest/gtest.h>

#include <string>

#include "startup.h"

static std::string address(int port, const launch_options& o)
{
    // The formatter is given no size, so the buffer must hold ADDRESS_MAX characters and the zero
    // byte.
    char out[ADDRESS_MAX + 1];
    format_page_address(out, port, o);
    return out;
}

TEST(PageAddress, FieldsAsGiven)
{
    launch_options o = default_options();
    EXPECT_EQ(address(9308, o), "http://127.0.0.1:9308/?theme=github-dark&skin=");
    o.theme = "nord solarized-dark";
    o.skin = "gravel";
    o.fullscreen = true;
    EXPECT_EQ(address(1, o), "http://127.0.0.1:1/?theme=nord solarized-dark&skin=gravel&fullscreen");
}

TEST(PageAddress, CutAt255Characters)
{
    launch_options o = default_options();
    std::string run(300, 'a');
    o.skin = run.c_str();
    std::string a = address(65535, o);
    // The text before the skin takes 47 characters, which leaves room for 208 of the 300 letters.
    EXPECT_EQ(a.size(), 255u);
    EXPECT_EQ(a, ("http://127.0.0.1:65535/?theme=github-dark&skin=" + run).substr(0, 255));
    o.fullscreen = true;
    EXPECT_EQ(address(65535, o), a);  // the fourth field is cut away first
}
