// The option table and its parse.
#include "options.h"

#include <cctype>
#include <cstring>

#include "catalogue.h"

namespace {

enum class takes { nothing, next, rest };

enum class field { usage, version, theme, skin, geometry, fullscreen, port, no_open, verbose, quiet, screenshot };

struct option_row {
    const char* text;
    takes value;          // rest: the row matches any argument beginning with text
    field sets;
    const char* needs;    // message when the next argument is missing; null lists instead
};

// The rows of tables/options.txt, which the man page and the completions are made
// from too. First matching row decides, so the exact forms precede their "=" forms.
const option_row OPTION_TABLE[] = {
#include "option_rows.inc"
};

const option_row* find_row(const char* arg)
{
    for (const option_row& row : OPTION_TABLE) {
        bool hit = row.value == takes::rest ? std::strncmp(arg, row.text, std::strlen(row.text)) == 0
                                            : std::strcmp(arg, row.text) == 0;
        if (hit) return &row;
    }
    return nullptr;
}

const parse_result KEEP_GOING = {parse_end::start_serving, nullptr};

// Applies one row with its value; gives KEEP_GOING or the end it causes.
parse_result apply(field sets, const char* value, launch_options& o)
{
    switch (sets) {
    case field::usage: return {parse_end::usage, nullptr};
    case field::version: return {parse_end::version, nullptr};
    case field::theme:
        if (!valid_theme(value)) return {parse_end::invalid_theme, value};
        o.theme = value;
        break;
    case field::skin:
        if (!valid_skin(value)) return {parse_end::invalid_skin, value};
        o.skin = value;
        break;
    case field::geometry: o.geometry = value; break;
    case field::fullscreen: o.fullscreen = true; break;
    case field::port:
        if (!convert_port(value, o.port)) return {parse_end::invalid_port, value};
        break;
    case field::no_open: o.open_browser = false; break;
    case field::verbose:
        o.quiet = false;
        o.verbose = true;
        break;
    case field::quiet:
        o.quiet = true;
        o.verbose = false;
        break;
    case field::screenshot: return {parse_end::screenshot, value};
    }
    return KEEP_GOING;
}

}  // namespace

launch_options default_options()
{
    return launch_options{"github-dark", "", "1600x1100", false, true, false, false, 9308};
}

bool convert_port(const char* text, int& port)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    long long value = 0;
    for (; std::isdigit(*p); p++) {
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL) return false;  // beyond any 32-bit value
    }
    if (negative) value = -value;
    if (value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

parse_result parse_options(int argc, char* const* argv, launch_options& o)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const option_row* row = find_row(arg);
        if (!row) return {parse_end::unknown_option, arg};
        const char* value = nullptr;
        if (row->value == takes::rest) {
            value = arg + std::strlen(row->text);
        } else if (row->value == takes::next) {
            bool listing = row->needs == nullptr;
            if (i + 1 >= argc || (listing && argv[i + 1][0] == '-')) {
                if (!listing) return {parse_end::missing_value, row->needs};
                return {row->sets == field::theme ? parse_end::list_themes : parse_end::list_skins, nullptr};
            }
            value = argv[++i];
        }
        parse_result r = apply(row->sets, value, o);
        if (r.end != parse_end::start_serving) return r;
    }
    return KEEP_GOING;
}
