// The command line, read into one settings record.
#pragma once

struct launch_options {
    const char* theme;     // a name valid_theme accepted, or the default
    const char* skin;      // a key valid_skin accepted, or empty
    const char* geometry;  // shown in the banner only, never checked
    bool fullscreen;
    bool open_browser;
    bool quiet;
    bool verbose;          // asked for by name: the banner says how answers go out too
    int port;              // 0 to 65535; 0 asks the system for any free port
};

// Where the parse ended. Every end but start_serving finishes the program.
enum class parse_end {
    start_serving,
    usage,
    version,
    list_themes,
    list_skins,
    screenshot,      // arg: the export path
    invalid_theme,   // arg: the value
    invalid_skin,    // arg: the value
    invalid_port,    // arg: the value as written
    missing_value,   // arg: the option's "needs" message
    unknown_option,  // arg: the whole argument
};

struct parse_result {
    parse_end end;
    const char* arg;
};

launch_options default_options();

// Reads argv[1..argc-1] left to right into options, stopping at the first
// argument that ends the program. Pure: prints nothing.
parse_result parse_options(int argc, char* const* argv, launch_options& options);

// The decimal prefix of text after blanks and a sign, as strtol reads it.
// False when the number is outside 0..65535 (or does not fit 32 bits).
bool convert_port(const char* text, int& port);
