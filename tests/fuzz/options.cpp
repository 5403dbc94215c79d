// The command line: an argument vector made from the input (arguments separated by
// zero bytes), parsed, then finished as the program finishes it: texts, exit status
// and the screenshot export. Every export lands in a private temporary folder.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "assets.h"
#include "catalogue.h"
#include "check.h"
#include "options.h"
#include "startup.h"

namespace {

const std::size_t ARGS_MAX = 64;

// strtoll reads the same syntax (blanks, a sign, decimal digits); it is the model
// that the port conversion has to agree with.
bool model_port(const char* text, int& port)
{
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || v < 0 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}

void check_port(const char* text)
{
    int got = -7, want = -7;
    bool ok = convert_port(text, got);
    CHECK(ok == model_port(text, want));
    if (ok) CHECK(got == want);
}

struct argv_store {
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::size_t> lengths;
    std::vector<char*> argv;

    // Each argument in a block of exactly its own size, so that reading past one is caught.
    void add(const char* bytes, std::size_t n)
    {
        texts.emplace_back(new char[n + 1]);
        std::memcpy(texts.back().get(), bytes, n);
        texts.back()[n] = '\0';
        lengths.push_back(n);
        argv.push_back(texts.back().get());
    }
    int argc() const { return static_cast<int>(argv.size()); }
    // The argument that p points into (its end included), or -1.
    int owner(const char* p) const
    {
        for (std::size_t i = 1; i < argv.size(); i++)
            if (p >= argv[i] && p <= argv[i] + lengths[i]) return static_cast<int>(i);
        return -1;
    }
};

bool same(const launch_options& a, const launch_options& b)
{
    return a.theme == b.theme && a.skin == b.skin && a.geometry == b.geometry && a.fullscreen == b.fullscreen &&
           a.open_browser == b.open_browser && a.quiet == b.quiet && a.port == b.port;
}

char folder[] = "/tmp/quenlark-fuzz-XXXXXX";

// A path for the export inside the private folder: the path's own bytes with every
// separator replaced, so that nothing is written elsewhere.
std::string inside_path(const char* path, std::string& name)
{
    name = path;
    for (char& ch : name)
        if (ch == '/') ch = '_';
    if (name == "." || name == "..") name = "dot";
    return std::string(folder) + "/" + name;
}

void check_export(const launch_options& o, const char* path)
{
    std::string name;
    std::string inside = inside_path(path, name);
    const char* at = inside.c_str();
    unlink(at);
    int status = finish_parse(parse_result{parse_end::screenshot, at}, o);
    struct stat st;
    if (status != 0) {
        CHECK(status == 1);
        // Only a name that no file system takes may fail here.
        CHECK(name.empty() || name.size() > 255);
        return;
    }
    CHECK(stat(at, &st) == 0 && S_ISREG(st.st_mode));
    CHECK(static_cast<std::size_t>(st.st_size) == SCREENSHOT_PNG_LEN);
    std::FILE* f = std::fopen(at, "rb");
    CHECK(f != nullptr);
    std::vector<char> bytes(SCREENSHOT_PNG_LEN + 1);
    CHECK(std::fread(bytes.data(), 1, bytes.size(), f) == SCREENSHOT_PNG_LEN);
    std::fclose(f);
    CHECK(std::memcmp(bytes.data(), SCREENSHOT_PNG, SCREENSHOT_PNG_LEN) == 0);
    unlink(at);
}

// Whatever an export left (an input that stopped the run mid-export), then the folder.
void remove_folder()
{
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((std::string(folder) + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(folder);
}

void check_address(const launch_options& o)
{
    char out[ADDRESS_MAX + 1];
    format_page_address(out, o.port, o);
    std::string full = "http://127.0.0.1:" + std::to_string(o.port) + "/?theme=" + o.theme + "&skin=" + o.skin +
                       (o.fullscreen ? "&fullscreen" : "");
    CHECK(std::strlen(out) <= ADDRESS_MAX);
    CHECK(full.compare(0, ADDRESS_MAX, out) == 0);
}

}  // namespace

// The working folder stays where it is: with -jobs, libFuzzer writes the jobs' logs there.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keep_report_fd();
    if (!mkdtemp(folder)) check_failed("a private temporary folder", __FILE__, __LINE__);
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    argv_store args;
    args.add("marlot-quenlark", 15);
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size && args.argv.size() < ARGS_MAX; i++) {
        if (i == size || data[i] == 0) {
            args.add(text + start, i - start);
            start = i + 1;
        }
    }
    for (int i = 1; i < args.argc(); i++) {
        check_port(args.argv[i]);
        if (const char* eq = std::strchr(args.argv[i], '=')) check_port(eq + 1);
    }

    const launch_options defaults = default_options();
    launch_options o = defaults;
    parse_result r = parse_options(args.argc(), args.argv.data(), o);

    // Pure: the same vector gives the same end and the same record.
    launch_options again = defaults;
    parse_result r2 = parse_options(args.argc(), args.argv.data(), again);
    CHECK(r2.end == r.end && r2.arg == r.arg && same(o, again));

    // The record refers to the defaults or to the arguments themselves, and holds only checked values.
    CHECK(o.theme == defaults.theme || (args.owner(o.theme) > 0 && valid_theme(o.theme)));
    CHECK(o.skin == defaults.skin || (args.owner(o.skin) > 0 && valid_skin(o.skin)));
    CHECK(o.geometry == defaults.geometry || args.owner(o.geometry) > 0);
    CHECK(o.port >= 0 && o.port <= 65535);

    switch (r.end) {
    case parse_end::start_serving:
        CHECK(r.arg == nullptr);
        check_address(o);
        return 0;
    case parse_end::usage:
    case parse_end::version:
    case parse_end::list_themes:
    case parse_end::list_skins: CHECK(finish_parse(r, o) == 0); return 0;
    case parse_end::screenshot:
        CHECK(args.owner(r.arg) > 0);
        check_export(o, r.arg);
        return 0;
    case parse_end::unknown_option: {
        int k = args.owner(r.arg);
        CHECK(k > 0 && r.arg == args.argv[k]);
        break;
    }
    case parse_end::invalid_theme: CHECK(args.owner(r.arg) > 0 && !valid_theme(r.arg)); break;
    case parse_end::invalid_skin: CHECK(args.owner(r.arg) > 0 && !valid_skin(r.arg)); break;
    case parse_end::invalid_port: {
        int ignored;
        CHECK(args.owner(r.arg) > 0 && !model_port(r.arg, ignored));
        break;
    }
    case parse_end::missing_value: CHECK(r.arg != nullptr && std::strstr(r.arg, " needs ") != nullptr); break;
    }
    CHECK(finish_parse(r, o) == 2);
    return 0;
}
