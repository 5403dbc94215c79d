// Linux: the bodies go out by sendfile from the running executable, which holds them
// and is in the page cache already; else from sealed in-memory files (memfd) holding
// a copy; else, as everywhere else, by the gather send from memory. Between sendfile
// and the gather send, each send takes the way that has cost less lately (body_send).
// For tests, QUENLARK_BODY_SOURCE=memfd or =memory starts that chain lower down.
#include "bodies.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "posix-io.h"

// Where sendfile reads a body from: a descriptor and the body's offset in it, or
// no descriptor (-1) when the body goes by the gather send from its bytes.
struct body {
    const char* bytes;
    std::size_t length;
    int file;
    off_t offset;
};

namespace {

body table[BODIES_MAX];
std::size_t table_count;
char source_text[200];

enum class source { executable, memfd, memory };

// The program's own image: where in its file the loaded bytes at an address come from.
struct image_search {
    std::uintptr_t address;
    std::size_t length;
    off_t offset;
    bool found;
};

int search_program_image(dl_phdr_info* info, std::size_t, void* data)
{
    image_search& s = *static_cast<image_search*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& seg = info->dlpi_phdr[i];
        std::uintptr_t start = info->dlpi_addr + seg.p_vaddr;
        if (seg.p_type != PT_LOAD || s.address < start) continue;
        std::uintptr_t into = s.address - start;
        if (into <= seg.p_filesz && s.length <= seg.p_filesz - into) {
            s.offset = static_cast<off_t>(seg.p_offset + into);
            s.found = true;
        }
    }
    return 1;  // the program itself comes first; shared libraries are not in its file
}

// Whether the file holds exactly these bytes at offset.
bool file_holds(int fd, off_t offset, const char* bytes, std::size_t length)
{
    char chunk[8192];
    while (length > 0) {
        std::size_t want = length < sizeof chunk ? length : sizeof chunk;
        ssize_t n = pread(fd, chunk, want, offset);
        if (n <= 0 || std::memcmp(chunk, bytes, static_cast<std::size_t>(n)) != 0) return false;
        bytes += n;
        offset += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Where the executable file holds this body, or why it does not.
const char* find_in_executable(int fd, const body_bytes& b, off_t& offset)
{
    image_search s = {reinterpret_cast<std::uintptr_t>(b.bytes), b.length, 0, false};
    dl_iterate_phdr(search_program_image, &s);
    if (!s.found) return "a body lies outside the program's loaded file";
    if (!file_holds(fd, s.offset, b.bytes, b.length)) return "the file's bytes differ from the loaded ones";
    offset = s.offset;
    return nullptr;
}

void add_body(const body_bytes& b, int file, off_t offset) { table[table_count++] = {b.bytes, b.length, file, offset}; }

// The running executable holds the bodies, and its pages are in the page cache
// already: sendfile hands those to the socket with no copy of ours. The open
// descriptor keeps the file that was started, so a package upgrade that renames a
// new build over it changes nothing that is served. Gives why not, or nullptr.
const char* use_executable(const body_bytes* bodies, std::size_t count)
{
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "/proc/self/exe cannot be opened";
    for (std::size_t i = 0; i < count; i++) {
        off_t offset = 0;
        const char* why = find_in_executable(fd, bodies[i], offset);
        if (why) {
            close(fd);
            table_count = 0;
            return why;
        }
        add_body(bodies[i], fd, offset);
    }
    return nullptr;
}

bool write_whole(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void close_body_files()
{
    for (std::size_t i = 0; i < table_count; i++) close(table[i].file);
    table_count = 0;
}

// A copy of each body in a sealed memfd: sendfile hands its pages to the socket,
// and the seals keep anything from changing what is in flight. Gives why not, or nullptr.
const char* use_memfds(const body_bytes* bodies, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        int fd = memfd_create("answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) {
            close_body_files();
            return std::strerror(errno);
        }
        if (!write_whole(fd, bodies[i].bytes, bodies[i].length) ||
            fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
            const char* why = std::strerror(errno);
            close(fd);
            close_body_files();
            return why;
        }
        add_body(bodies[i], fd, 0);
    }
    return nullptr;
}

void use_memory(const body_bytes* bodies, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) add_body(bodies[i], -1, 0);
}

// Where the chain of sources starts: the top, unless a test asks for a lower one.
source first_source()
{
    const char* asked = std::getenv("QUENLARK_BODY_SOURCE");
    if (!asked) return source::executable;
    if (std::strcmp(asked, "memfd") == 0) return source::memfd;
    if (std::strcmp(asked, "memory") == 0) return source::memory;
    return source::executable;
}

// Goes down the chain from its first source; the text says where it stopped and why.
void choose_source(const body_bytes* bodies, std::size_t count)
{
    source from = first_source();
    const char* asked = "QUENLARK_BODY_SOURCE asks for less";
    const char* no_executable = from == source::executable ? use_executable(bodies, count) : asked;
    if (!no_executable) {
        std::snprintf(source_text, sizeof source_text, "answers: bodies by sendfile from the executable file");
        return;
    }
    const char* no_memfd = from != source::memory ? use_memfds(bodies, count) : asked;
    if (!no_memfd) {
        std::snprintf(source_text, sizeof source_text,
                      "answers: bodies by sendfile from sealed memory files (not from the executable file: %s)",
                      no_executable);
        return;
    }
    use_memory(bodies, count);
    std::snprintf(source_text, sizeof source_text,
                  "answers: bodies by gather send from memory (not from the executable file: %s; "
                  "no sealed memory file: %s)", no_executable, no_memfd);
}

// A system may refuse sendfile for good (a seccomp filter gives ENOSYS or EPERM, some
// kernels and files EINVAL or EOVERFLOW). The gather send does the same work, so the
// refused body goes that way, and every body after it.
bool sendfile_refused;

bool sendfile_refusal(int e) { return e == EINVAL || e == ENOSYS || e == EPERM || e == EOVERFLOW; }

// The answer by sendfile from its file: header and body in one call, as the file
// holds them one after the other.
long send_from_file(int fd, const body& b, std::size_t from)
{
    off_t at = b.offset + static_cast<off_t>(from);
    ssize_t r = sendfile(fd, b.file, &at, b.length - from);
    if (r >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return io_result(r);
    // Refused: gather send from now on. Any other failure (EIO from a failing
    // disk) may pass: this rest goes from memory, and the next tries sendfile again.
    if (sendfile_refusal(errno)) sendfile_refused = true;
    return sock_send_gathered(static_cast<sock_t>(fd), nullptr, 0, b.bytes + from, b.length - from);
}

// Which way is cheaper differs by machine, by load and by size: sendfile spares the
// loop the copy but makes the kernel walk the file's pages, and on one machine a
// lone picture cost a third more by sendfile, on another a quarter less. So the
// way is learnt while serving: each send is timed by the monotonic clock (no system
// call), the cost per byte of each way is kept as a running average per load and
// per answer, and the cheaper way is taken, the other tried now and then so that a
// change is seen: once in EXPLORE_CLOSE sends while the two cost within half of each
// other, once in EXPLORE_FAR otherwise (the picture copied cost twice its sendfile).
enum way { by_file, gathered };
const unsigned EXPLORE_CLOSE = 32;
const unsigned EXPLORE_FAR = 256;
// Sends shorter than this say more of the call than of the bytes: not counted.
const long COUNTED_FROM = 16 * 1024;

struct way_costs {
    std::uint64_t ns_per_mib[2];  // 0 until measured
    unsigned sends;
};
way_costs learnt[BODIES_MAX][2];  // [answer][crowded]

std::uint64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

way choose_way(way_costs& w)
{
    if (!w.ns_per_mib[by_file]) return by_file;
    if (!w.ns_per_mib[gathered]) return gathered;
    way cheaper = w.ns_per_mib[by_file] <= w.ns_per_mib[gathered] ? by_file : gathered;
    way dearer = cheaper == by_file ? gathered : by_file;
    bool close = w.ns_per_mib[dearer] * 2 < w.ns_per_mib[cheaper] * 3;
    return ++w.sends % (close ? EXPLORE_CLOSE : EXPLORE_FAR) ? cheaper : dearer;
}

void note_cost(way_costs& w, way k, std::uint64_t ns, long bytes)
{
    if (bytes < COUNTED_FROM) return;
    std::uint64_t cost = ns * 1048576u / static_cast<std::uint64_t>(bytes) + 1;
    std::uint64_t& avg = w.ns_per_mib[k];
    avg = avg ? (avg * 7 + cost) / 8 : cost;
}

}  // namespace

const char* bodies_prepare(const body_bytes* bodies, std::size_t count, const body** handles)
{
    if (count > BODIES_MAX) count = BODIES_MAX;
    if (!table_count) choose_source(bodies, count);
    for (std::size_t i = 0; i < count; i++) handles[i] = &table[i];
    return source_text;
}

long body_send(sock_t s, const body* b, std::size_t from, bool crowded)
{
    if (b->file < 0 || sendfile_refused || from >= b->length)
        return sock_send_gathered(s, nullptr, 0, b->bytes + from, b->length - from);
    way_costs& w = learnt[b - table][crowded ? 1 : 0];
    way k = choose_way(w);
    std::uint64_t start = now_ns();
    long n = k == by_file ? send_from_file(fd_of(s), *b, from)
                          : sock_send_gathered(s, nullptr, 0, b->bytes + from, b->length - from);
    if (n > 0) note_cost(w, k, now_ns() - start, n);
    return n;
}
