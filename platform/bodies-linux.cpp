// Linux: the bodies go out by sendfile from the running executable, which holds them
// and is in the page cache already; else from sealed in-memory files (memfd) holding
// a copy; else, as everywhere else, by the gather send from memory. A connection
// served alone takes the gather send for a large body from any of them (body_send).
// For tests, QUENLARK_BODY_SOURCE=memfd or =memory starts that chain lower down.
#include "bodies.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Where a lone connection's body is large enough for the gather send: between the
// page (117 KB, faster by sendfile alone) and the picture (1.4 MB, faster gathered).
const std::size_t GATHER_ALONE_FROM = 256 * 1024;

bool sendfile_refusal(int e) { return e == EINVAL || e == ENOSYS || e == EPERM || e == EOVERFLOW; }

// The header with MSG_MORE, so that it leaves with the body's first bytes, then the
// body by sendfile.
long send_from_file(int fd, const char* head, std::size_t head_len, const body& b, std::size_t from)
{
    long head_sent = 0;
    if (head_len) {
        head_sent = io_result(send(fd, head, head_len, SEND_FLAGS | MSG_MORE));
        if (head_sent < static_cast<long>(head_len)) return head_sent;
    }
    off_t at = b.offset + static_cast<off_t>(from);
    ssize_t r = sendfile(fd, b.file, &at, b.length - from);
    long n;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Refused: gather send from now on. Any other failure (EIO from a failing
        // disk) may pass: this rest goes from memory, and the next tries sendfile again.
        if (sendfile_refusal(errno)) sendfile_refused = true;
        n = sock_send_gathered(static_cast<sock_t>(fd), nullptr, 0, b.bytes + from, b.length - from);
    } else {
        n = io_result(r);
    }
    if (n < 0) return head_sent ? head_sent : n;
    return head_sent + n;
}

}  // namespace

const char* bodies_prepare(const body_bytes* bodies, std::size_t count, const body** handles)
{
    if (count > BODIES_MAX) count = BODIES_MAX;
    if (!table_count) choose_source(bodies, count);
    for (std::size_t i = 0; i < count; i++) handles[i] = &table[i];
    return source_text;
}

long body_send(sock_t s, const char* head, std::size_t head_len, const body* b, std::size_t from, bool crowded)
{
    // Measured, from either file: with others waiting, the loop's time is what limits
    // them, and sendfile saves it the copy (at 8 and 16 connections 1.2 to 1.7 times
    // the gather send's rate, for about half its CPU). A connection served alone with
    // a large body goes faster by the gather send, in one call: the loop has time to
    // spare for the copy, and the peer takes the copied buffers faster than the file's
    // pages. With a small one it goes as fast by sendfile, for a quarter less CPU.
    bool by_file = (crowded || b->length < GATHER_ALONE_FROM) && b->file >= 0 && !sendfile_refused &&
                   from < b->length;
    if (!by_file) return sock_send_gathered(s, head, head_len, b->bytes + from, b->length - from);
    return send_from_file(fd_of(s), head, head_len, *b, from);
}
