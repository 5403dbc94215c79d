// What the launcher does once the command line is read.
#pragma once
#include <cstddef>

#include "options.h"

// The page address holds at most this many characters; a longer one is cut.
const std::size_t ADDRESS_MAX = 255;

// "http://127.0.0.1:PORT/?theme=T&skin=S" and "&fullscreen" when asked for,
// nothing escaped, cut to ADDRESS_MAX characters.
void format_page_address(char (&out)[ADDRESS_MAX + 1], int port, const launch_options& o);

// Writes the embedded screenshot to path; reports its own errors, and removes a
// file it could not write whole. Gives the exit status.
int export_screenshot(const char* path, const char* theme);

// Ends the program for every parse result but start_serving. Gives the exit status;
// the caller still checks that standard output took the text.
int finish_parse(const parse_result& r, const launch_options& o);

// Listens, announces, opens the browser and serves; returns only on failure (status 1).
int start_player(const launch_options& o);

// The whole program: argv in, exit status out.
int launcher_main(int argc, char* const* argv);
