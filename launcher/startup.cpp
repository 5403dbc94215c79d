// Start-up: the fixed texts, the export, the address, the banner, the hand-off.
#include "startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "assets.h"
#include "catalogue.h"
#include "listen.h"
#include "platform.h"
#include "serve.h"

static const char USAGE[] =
    "Usage: marlot-quenlark [--theme NAME] [--geometry WxH] [--fullscreen]\n"
    "       [--skin NAME] [--screenshot FILE.png] [--port N] [--no-open] [--verbose|--quiet] [--version]\n"
    "Themes (20): %s\n"
    "List themes: marlot-quenlark --theme\n"
    "Self-contained: embeds the player, inherits browser codecs/drivers, no install needed.\n";

static const char VERSION_LINE[] = "quenlark 1.0.0 (MARLOT player-578, 578/580)\n";

static void print_skin_listing()
{
    for (const char* p = SKIN_LIST; *p; p++) std::putchar(*p == ' ' ? '\n' : *p);
}

void format_page_address(char (&out)[ADDRESS_MAX + 1], int port, const launch_options& o)
{
    std::snprintf(out, sizeof out, "http://127.0.0.1:%d/?theme=%s&skin=%s%s", port, o.theme, o.skin,
                  o.fullscreen ? "&fullscreen" : "");
}

int export_screenshot(const char* path, const char* theme)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "screenshot: %s\n", std::strerror(errno));
        return 1;
    }
    // A full disk shows only in the write or the close; neither may pass unseen.
    bool written = std::fwrite(SCREENSHOT_PNG, 1, SCREENSHOT_PNG_LEN, f) == SCREENSHOT_PNG_LEN;
    if (written) written = std::fflush(f) == 0;
    int saved = errno;
    if (std::fclose(f) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) {
        std::fprintf(stderr, "screenshot: %s\n", std::strerror(saved));
        return 1;
    }
    std::printf("screenshot: %s (embedded demo-playing capture, theme=%s)\n", path, theme);
    return 0;
}

int finish_parse(const parse_result& r, const launch_options& o)
{
    switch (r.end) {
    case parse_end::usage: std::printf(USAGE, THEME_LIST); return 0;
    case parse_end::version: std::fputs(VERSION_LINE, stdout); return 0;
    case parse_end::list_themes: std::printf("%s\n", THEME_LIST); return 0;
    case parse_end::list_skins: print_skin_listing(); return 0;
    case parse_end::screenshot: return export_screenshot(r.arg, o.theme);
    case parse_end::invalid_theme: std::fprintf(stderr, "invalid theme %s\nThemes (20): %s\n", r.arg, THEME_LIST); return 2;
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
    listener l;
    if (!listen_loopback(o.port, l)) return 1;
    char address[ADDRESS_MAX + 1];
    format_page_address(address, l.port, o);
    if (!o.quiet)
        std::printf("Quenlark Player theme=%s geometry=%s fullscreen=%d %s\n(Ctrl-C to stop)\n", o.theme, o.geometry,
                    o.fullscreen ? 1 : 0, address);
    std::fflush(stdout);
    if (o.open_browser) open_in_browser(address);
    serve_forever(l.sock);
}

int launcher_main(int argc, char* const* argv)
{
    launch_options o = default_options();
    parse_result r = parse_options(argc, argv, o);
    if (r.end != parse_end::start_serving) return finish_parse(r, o);
    return start_player(o);
}
