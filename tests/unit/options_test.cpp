/*
 * Checks how command line words become launch options, where parsing stops, and how a port is
 * read. Most tests go through parse, which puts a program name in front of the words and starts
 * from fresh defaults, so one call leaves nothing for the next. The result tells why parsing
 * ended, with a text for some ends, and the options carry the values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

struct parsed {
    launch_options o;
    parse_result r;
};

// The array has no closing null pointer, so the count is its only bound. The vector dies on
// return, but its pointers lead to the callers' literals, which live on.
parsed parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "marlot-quenlark");
    parsed p{default_options(), {}};
    p.r = parse_options(static_cast<int>(args.size()), const_cast<char* const*>(args.data()), p.o);
    return p;
}

// Building a std::string from a null pointer is undefined, so a missing text becomes a word that
// fails the comparison.
std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

TEST(Options, DefaultsWithoutArguments)
{
    parsed p = parse({});
    EXPECT_EQ(p.r.end, parse_end::start_serving);
    EXPECT_STREQ(p.o.theme, "github-dark");
    EXPECT_STREQ(p.o.skin, "");
    EXPECT_STREQ(p.o.geometry, "1600x1100");
    EXPECT_FALSE(p.o.fullscreen);
    EXPECT_TRUE(p.o.open_browser);
    EXPECT_FALSE(p.o.quiet);
    EXPECT_FALSE(p.o.verbose);
    EXPECT_EQ(p.o.port, 9308);
}

struct end_case {
    std::vector<const char*> args;
    parse_end end;
    const char* arg;  // the result's text, or null
};

TEST(Options, WhereTheParseEnds)
{
    // The first word that ends the parse wins: --help before --bogus gives usage, the other way
    // round unknown_option. After --theme or --skin a word with a leading dash is no value and the
    // list is asked for, while --screenshot takes such a word. 4294967296 is 2 to the power 32,
    // which would turn into 0 if cut to 32 bits.
    const end_case cases[] = {
        {{"--help"}, parse_end::usage, nullptr},
        {{"--help", "--bogus"}, parse_end::usage, nullptr},
        {{"--bogus", "--help"}, parse_end::unknown_option, "--bogus"},
        {{"--version"}, parse_end::version, nullptr},
        {{"--theme"}, parse_end::list_themes, nullptr},
        {{"--theme", "--quiet"}, parse_end::list_themes, nullptr},
        {{"--skin"}, parse_end::list_skins, nullptr},
        {{"--skin", "-x"}, parse_end::list_skins, nullptr},
        {{"--theme=", "--help"}, parse_end::invalid_theme, ""},
        {{"--theme", "Nord"}, parse_end::invalid_theme, "Nord"},
        {{"--theme", "bad", "--theme", "nord"}, parse_end::invalid_theme, "bad"},
        {{"--skin=none"}, parse_end::invalid_skin, "none"},
        {{"--geometry"}, parse_end::missing_value, "--geometry needs WxH\n"},
        {{"--port"}, parse_end::missing_value, "--port needs N\n"},
        {{"--screenshot"}, parse_end::missing_value, "--screenshot needs FILE.png\n"},
        {{"--screenshot", "-out.png"}, parse_end::screenshot, "-out.png"},
        {{"--screenshot=x.png", "--theme", "bad"}, parse_end::screenshot, "x.png"},
        {{"--screenshot="}, parse_end::screenshot, ""},
        {{"--help=1"}, parse_end::unknown_option, "--help=1"},
        {{"--version=x"}, parse_end::unknown_option, "--version=x"},
        {{"--fullscreen=1"}, parse_end::unknown_option, "--fullscreen=1"},
        {{"--no-open=1"}, parse_end::unknown_option, "--no-open=1"},
        {{"--quiet=yes"}, parse_end::unknown_option, "--quiet=yes"},
        {{"--verbose=1"}, parse_end::unknown_option, "--verbose=1"},
        {{"-h"}, parse_end::unknown_option, "-h"},
        {{"nord"}, parse_end::unknown_option, "nord"},
        {{""}, parse_end::unknown_option, ""},
        {{"--port", "70000"}, parse_end::invalid_port, "70000"},
        {{"--port=-1"}, parse_end::invalid_port, "-1"},
        {{"--port=4294967296"}, parse_end::invalid_port, "4294967296"},
        {{"--port=99999999999999999999"}, parse_end::invalid_port, "99999999999999999999"},
    };
    for (const end_case& c : cases) {
        parsed p = parse(c.args);
        std::string shown = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(p.r.end, c.end) << shown;
        if (c.arg) {
            EXPECT_EQ(text(p.r.arg), c.arg) << shown;
        }
    }
}

TEST(Options, ValuesAndOverrides)
{
    // A later option replaces an earlier one: dracula gives way to nord, gravel to the empty skin,
    // 8080 to 9000. --quiet and --verbose clear each other, so the last one stands.
    parsed p = parse({"--theme", "dracula", "--theme=nord", "--skin", "gravel", "--skin=", "--geometry", "-5x5",
                      "--fullscreen", "--port", "8080", "--port=9000", "--no-open", "--verbose", "--quiet"});
    ASSERT_EQ(p.r.end, parse_end::start_serving);
    EXPECT_STREQ(p.o.theme, "nord");
    EXPECT_STREQ(p.o.skin, "");
    EXPECT_STREQ(p.o.geometry, "-5x5");
    EXPECT_TRUE(p.o.fullscreen);
    EXPECT_EQ(p.o.port, 9000);
    EXPECT_FALSE(p.o.open_browser);
    EXPECT_TRUE(p.o.quiet);
    EXPECT_FALSE(p.o.verbose);

    // An empty word after --skin is a value; no word at all would ask for the list.
    p = parse({"--quiet", "--verbose", "--geometry=", "--skin", "", "--theme", "nord solarized-dark"});
    ASSERT_EQ(p.r.end, parse_end::start_serving);
    EXPECT_FALSE(p.o.quiet);
    EXPECT_TRUE(p.o.verbose);
    EXPECT_STREQ(p.o.geometry, "");
    EXPECT_STREQ(p.o.skin, "");
    EXPECT_STREQ(p.o.theme, "nord solarized-dark");
}

TEST(Options, ValuesPointIntoTheArguments)
{
    std::vector<const char*> args = {"marlot-quenlark", "--theme=toy", "--geometry", "800x600"};
    launch_options o = default_options();
    parse_options(4, const_cast<char* const*>(args.data()), o);
    // Addresses are compared here, not text: "--theme=" is 8 characters long, so the value starts
    // at args[1] + 8. The options hold no copy, and the argument strings must outlive them.
    EXPECT_EQ(o.theme, args[1] + 8);
    EXPECT_EQ(o.geometry, args[3]);
}

TEST(Options, PortConversion)
{
    // Blanks and a sign may lead, decimal digits count up to the first other character, and no
    // digits give 0. The result must lie in 0 to 65535.
    const struct {
        const char* text;
        bool ok;
        int port;
    } cases[] = {
        {"8080", true, 8080},   {"8080x", true, 8080}, {"  \t42", true, 42}, {"+80", true, 80},
        {"", true, 0},          {"abc", true, 0},      {"-0", true, 0},      {"0", true, 0},
        {"65535", true, 65535}, {"65536", false, 0},   {"-1", false, 0},     {"2147483647", false, 0},
        {"-2147483648", false, 0}, {"1 2", true, 1},   {"00080", true, 80},
    };
    for (const auto& c : cases) {
        // -7 is no valid port, so a success that stores nothing is noticed.
        int port = -7;
        EXPECT_EQ(convert_port(c.text, port), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(port, c.port) << "'" << c.text << "'";
        }
    }
}
