// Start-up: the fixed texts, the export, the address, the banner, the hand-off.
#include "startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "assets.h"
#include "catalogue.h"
#include "console.h"
#include "desktop.h"
#include "files.h"
#include "listen.h"
#include "response.h"
#include "serve.h"
#include "version_line.h"

static const char USAGE[] =
    "Usage: marlot-quenlark [--theme NAME] [--geometry WxH] [--fullscreen]\n"
    "       [--skin NAME] [--screenshot FILE.png] [--port N] [--no-open] [--verbose|--quiet] [--version]\n"
    "Themes (%d): %s\n"
    "List themes: marlot-quenlark --theme\n"
    "Self-contained: embeds the player, inherits browser codecs/drivers, no install needed.\n";

static void print_skin_listing()
{
    for (const char* p = SKIN_LIST; *p; p++) std::putchar(*p == ' ' ? '\n' : *p);
}

void format_page_address(char (&out)[ADDRESS_MAX + 1], int port, const launch_options& o)
{
    std::snprintf(out, sizeof out, "http://127.0.0.1:%d/?theme=%s&skin=%s%s", port, o.theme, o.skin,
                  o.fullscreen ? "&fullscreen" : "");
}

// A full or closed standard output shows only when its buffer goes out, at the
// end: said once here, for every action that ends the program and for the banner.
static bool flush_stdout()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    report_failure("stdout", std::strerror(errno));
    return false;
}

// Writes the whole picture and closes f; gives 0 or the error that stopped it.
// A full disk shows only in the write or the close; neither may pass unseen.
static int write_picture(std::FILE* f)
{
    bool written = std::fwrite(SCREENSHOT_PNG, 1, SCREENSHOT_PNG_LEN, f) == SCREENSHOT_PNG_LEN;
    if (written) written = std::fflush(f) == 0;
    int error = written ? 0 : errno;
    if (std::fclose(f) != 0 && written) error = errno;
    return error;
}

int export_screenshot(const char* path, const char* theme)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        report_failure("screenshot", std::strerror(errno));
        return 1;
    }
    // Only the file this export made or emptied is undone after a failure: never a
    // device such as /dev/full, and never a link in place of the file it leads to.
    file_identity written;
    bool known = identify_open_file(f, written);
    file_size_limit_fails_writes();
    int error = write_picture(f);
    if (error) {
        // A cut picture passes for a whole one until it is opened.
        if (known) undo_export(path, written);
        report_failure("screenshot", std::strerror(error));
        return 1;
    }
    std::printf("screenshot: %s (embedded demo-playing capture, theme=%s)\n", path, theme);
    return 0;
}

int finish_parse(const parse_result& r, const launch_options& o)
{
    switch (r.end) {
    case parse_end::usage: std::printf(USAGE, THEME_COUNT, THEME_LIST); return 0;
    case parse_end::version: std::fputs(VERSION_LINE, stdout); return 0;
    case parse_end::list_themes: std::printf("%s\n", THEME_LIST); return 0;
    case parse_end::list_skins: print_skin_listing(); return 0;
    case parse_end::screenshot: return export_screenshot(r.arg, o.theme);
    case parse_end::invalid_theme: std::fprintf(stderr, "invalid theme %s\nThemes (%d): %s\n", r.arg, THEME_COUNT, THEME_LIST); return 2;
    case parse_end::invalid_skin: std::fprintf(stderr, "invalid skin %s\n", r.arg); return 2;
    case parse_end::invalid_port: std::fprintf(stderr, "invalid port %s\n", r.arg); return 2;
    case parse_end::missing_value: std::fputs(r.arg, stderr); return 2;
    case parse_end::unknown_option: std::fprintf(stderr, "unknown option %s\n", r.arg); return 2;
    case parse_end::start_serving: break;
    }
    return 0;
}

int start_player(const launch_options& o)
{
    // Before the socket exists, so that the first connection finds them ready.
    const char* answers = prepare_answers();
    listener l;
    if (!listen_loopback(o.port, l)) return 1;
    char address[ADDRESS_MAX + 1];
    format_page_address(address, l.port, o);
    if (!o.quiet)
        std::printf("Quenlark Player theme=%s geometry=%s fullscreen=%d %s\n(Ctrl-C to stop)\n", o.theme, o.geometry,
                    o.fullscreen ? 1 : 0, address);
    if (o.verbose) std::printf("%s\n", answers);
    // The banner is a courtesy: the browser gets the address all the same, so a
    // console that takes no output is reported but ends nothing.
    flush_stdout();
    if (o.open_browser) open_in_browser(address);
    serve_forever(l.sock);
}

int launcher_main(int argc, char* const* argv)
{
    launch_options o = default_options();
    parse_result r = parse_options(argc, argv, o);
    if (r.end != parse_end::start_serving) {
        int status = finish_parse(r, o);
        return flush_stdout() ? status : 1;
    }
    return start_player(o);
}
