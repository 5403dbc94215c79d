// POSIX side of the platform layer (Linux, macOS).
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#ifdef __linux__
#include <cstdlib>
#include <link.h>
#include <linux/sockios.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#endif
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef MSG_NOSIGNAL
const int SEND_FLAGS = MSG_NOSIGNAL;
#else
const int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE is set on each socket instead
#endif

#ifdef __APPLE__
static const char BROWSER_OPENER[] = "open";
#else
static const char BROWSER_OPENER[] = "xdg-open";
#endif

static int fd_of(sock_t s) { return static_cast<int>(s); }

// Not inherited by the browser (or it would keep our port bound), never blocking the loop.
static void make_private_nonblocking(int fd)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

// sendfile takes no flags, so a peer's reset would raise SIGPIPE and end the
// program: the signal is ignored, and every send reports the failure instead.
bool net_start()
{
    signal(SIGPIPE, SIG_IGN);
    return true;
}

sock_t sock_open_tcp()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return SOCK_NONE;
    make_private_nonblocking(fd);
    return static_cast<sock_t>(fd);
}

void sock_reserve_port(sock_t s)
{
    // On POSIX this only skips TIME_WAIT; a live listener still keeps its port.
    int one = 1;
    setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool sock_bind_loopback(sock_t s, int port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(0x7F000001);
    return bind(fd_of(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool sock_listen(sock_t s, int backlog) { return listen(fd_of(s), backlog) == 0; }

int sock_local_port(sock_t s)
{
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

static accept_refusal refusal_of(int e)
{
    if (e == EMFILE) return accept_refusal::own_limit;
    if (e == ENFILE || e == ENOBUFS || e == ENOMEM) return accept_refusal::system_short;
    return accept_refusal::none_pending;
}

sock_t sock_accept(sock_t listener, accept_refusal& why)
{
#ifdef SOCK_CLOEXEC
    int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    int fd = accept(fd_of(listener), nullptr, nullptr);
    if (fd >= 0) make_private_nonblocking(fd);
#endif
    why = fd < 0 ? refusal_of(errno) : accept_refusal::none_pending;
    return fd < 0 ? SOCK_NONE : static_cast<sock_t>(fd);
}

static long io_result(ssize_t n)
{
    if (n >= 0) return static_cast<long>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? IO_AGAIN : IO_FAIL;
}

long sock_recv(sock_t s, char* buf, std::size_t len)
{
    return io_result(recv(fd_of(s), buf, len, 0));
}

long sock_peek(sock_t s)
{
    char byte;
    return io_result(recv(fd_of(s), &byte, 1, MSG_PEEK));
}

static long send_gathered(int fd, const char* head, std::size_t head_len, const char* body, std::size_t body_len)
{
    iovec parts[2] = {{const_cast<char*>(head), head_len}, {const_cast<char*>(body), body_len}};
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = head_len ? parts : parts + 1;
    msg.msg_iovlen = head_len ? 2 : 1;
    return io_result(sendmsg(fd, &msg, SEND_FLAGS));
}

#ifdef __linux__
// Where sendfile reads a body from: a descriptor and the body's offset in it.
struct body_file {
    const char* bytes;
    std::size_t length;
    int file;
    off_t offset;
};
const std::size_t BODY_FILES_MAX = 4;
static body_file body_files[BODY_FILES_MAX];
static std::size_t body_file_count;
static char source_text[200] = "answers: bodies by gather send from memory";
// Whether a connection served alone gets sendfile too (see sock_send_answer).
static bool sendfile_alone;

enum class source { executable, memfd, memory };

static const body_file* body_file_holding(const char* body)
{
    for (std::size_t i = 0; i < body_file_count; i++) {
        const body_file& f = body_files[i];
        if (body >= f.bytes && body < f.bytes + f.length) return &f;
    }
    return nullptr;
}

// The program's own image: where in its file the loaded bytes at an address come from.
struct image_search {
    std::uintptr_t address;
    std::size_t length;
    off_t offset;
    bool found;
};

static int search_program_image(dl_phdr_info* info, std::size_t, void* data)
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
static bool file_holds(int fd, off_t offset, const char* bytes, std::size_t length)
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
static const char* find_in_executable(int fd, const body_bytes& body, off_t& offset)
{
    image_search s = {reinterpret_cast<std::uintptr_t>(body.bytes), body.length, 0, false};
    dl_iterate_phdr(search_program_image, &s);
    if (!s.found) return "a body lies outside the program's loaded file";
    if (!file_holds(fd, s.offset, body.bytes, body.length)) return "the file's bytes differ from the loaded ones";
    offset = s.offset;
    return nullptr;
}

// The running executable holds the bodies, and its pages are in the page cache
// already: sendfile hands those to the socket with no copy of ours. The open
// descriptor keeps the file that was started, so a package upgrade that renames a
// new build over it changes nothing that is served. Gives why not, or nullptr.
static const char* use_executable(const body_bytes* bodies, std::size_t count)
{
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "/proc/self/exe cannot be opened";
    for (std::size_t i = 0; i < count; i++) {
        off_t offset = 0;
        const char* why = find_in_executable(fd, bodies[i], offset);
        if (why) {
            close(fd);
            body_file_count = 0;
            return why;
        }
        body_files[body_file_count++] = {bodies[i].bytes, bodies[i].length, fd, offset};
    }
    return nullptr;
}

static bool write_whole(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

static void close_body_files()
{
    for (std::size_t i = 0; i < body_file_count; i++) close(body_files[i].file);
    body_file_count = 0;
}

// A copy of each body in a sealed memfd: sendfile hands its pages to the socket,
// and the seals keep anything from changing what is in flight. Gives why not, or nullptr.
static const char* use_memfds(const body_bytes* bodies, std::size_t count)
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
        body_files[body_file_count++] = {bodies[i].bytes, bodies[i].length, fd, 0};
    }
    return nullptr;
}

// Where the chain of sources starts: the top, unless a test asks for a lower one.
static source first_source()
{
    const char* asked = std::getenv("QUENLARK_BODY_SOURCE");
    if (!asked) return source::executable;
    if (std::strcmp(asked, "memfd") == 0) return source::memfd;
    if (std::strcmp(asked, "memory") == 0) return source::memory;
    return source::executable;
}

void sock_prepare_bodies(const body_bytes* bodies, std::size_t count)
{
    if (count > BODY_FILES_MAX || body_file_count) return;
    source from = first_source();
    const char* asked = "QUENLARK_BODY_SOURCE asks for less";
    const char* no_executable = from == source::executable ? use_executable(bodies, count) : asked;
    if (!no_executable) {
        sendfile_alone = true;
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
    std::snprintf(source_text, sizeof source_text,
                  "answers: bodies by gather send from memory (not from the executable file: %s; "
                  "no sealed memory file: %s)", no_executable, no_memfd);
}

const char* body_source_text() { return source_text; }

// A system may refuse sendfile for good (a seccomp filter gives ENOSYS or EPERM, some
// kernels and files EINVAL or EOVERFLOW). The gather send does the same work, so the
// refused body goes that way, and every body after it.
static bool sendfile_refused;

static bool sendfile_refusal(int e) { return e == EINVAL || e == ENOSYS || e == EPERM || e == EOVERFLOW; }

long sock_send_answer(sock_t s, const char* head, std::size_t head_len, const char* body, std::size_t body_len,
                      bool crowded)
{
    // Measured: with others waiting, the loop's time is what limits them, and sendfile
    // saves it the copy. From a memfd, whose pages are small, a connection served alone
    // goes faster by the gather send: the loop has time to spare for the copy, and the
    // peer takes the copied buffers faster than the memfd's pages. From the executable's
    // page cache it goes as fast by sendfile, for half the time of ours.
    bool by_file = (crowded || sendfile_alone) && !sendfile_refused;
    const body_file* file = by_file && body_len ? body_file_holding(body) : nullptr;
    if (!file) return send_gathered(fd_of(s), head, head_len, body, body_len);
    long head_sent = 0;
    if (head_len) {
        head_sent = io_result(send(fd_of(s), head, head_len, SEND_FLAGS | MSG_MORE));
        if (head_sent < static_cast<long>(head_len)) return head_sent;
    }
    off_t from = file->offset + (body - file->bytes);
    ssize_t r = sendfile(fd_of(s), file->file, &from, body_len);
    long n;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Refused: gather send from now on. Any other failure (EIO from a failing
        // disk) may pass: this rest goes from memory, and the next tries sendfile again.
        if (sendfile_refusal(errno)) sendfile_refused = true;
        n = send_gathered(fd_of(s), nullptr, 0, body, body_len);
    } else {
        n = io_result(r);
    }
    if (n < 0) return head_sent ? head_sent : n;
    return head_sent + n;
}
#else
void sock_prepare_bodies(const body_bytes*, std::size_t) {}

const char* body_source_text() { return "answers: bodies by gather send from memory"; }

long sock_send_answer(sock_t s, const char* head, std::size_t head_len, const char* body, std::size_t body_len, bool)
{
    return send_gathered(fd_of(s), head, head_len, body, body_len);
}
#endif

long sock_unacknowledged(sock_t s)
{
#if defined(SIOCOUTQ)
    int n = 0;
    return ioctl(fd_of(s), SIOCOUTQ, &n) == 0 ? n : -1;
#elif defined(SO_NWRITE)
    int n = 0;
    socklen_t len = sizeof n;
    return getsockopt(fd_of(s), SOL_SOCKET, SO_NWRITE, &n, &len) == 0 ? n : -1;
#else
    return -1;
#endif
}

void sock_shutdown_write(sock_t s) { shutdown(fd_of(s), SHUT_WR); }

void sock_close(sock_t s) { close(fd_of(s)); }

const char* sock_error_text() { return std::strerror(errno); }

void report_failure(const char* context, const char* description)
{
    std::fprintf(stderr, "%s: %s\n", context, description);
}

static bool is_written(const struct stat& st, const file_identity& written)
{
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == written.volume &&
           static_cast<std::uint64_t>(st.st_ino) == written.file;
}

bool identify_open_file(std::FILE* f, file_identity& out)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return false;
    out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), S_ISREG(st.st_mode)};
    return true;
}

// The export emptied the file on opening it: emptying it again takes away all it wrote.
static bool empty_file(int fd) { return ftruncate(fd, 0) == 0; }

// Emptied first, through whatever path leads to it (a link, /dev/stdout), so that
// no name of it, another hard link included, keeps a cut picture.
void undo_export(const char* path, const file_identity& written)
{
    if (!written.regular) return;
    struct stat st;
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (fstat(fd, &st) == 0 && is_written(st, written)) empty_file(fd);
        close(fd);
    }
    if (lstat(path, &st) == 0 && is_written(st, written)) unlink(path);
}

void file_size_limit_fails_writes() { signal(SIGXFSZ, SIG_IGN); }

void net_poll(poll_slot* slots, std::size_t count, int timeout_ms)
{
    static pollfd fds[POLL_MAX];
    for (std::size_t i = 0; i < count; i++) {
        fds[i].fd = fd_of(slots[i].sock);
        fds[i].events = static_cast<short>(((slots[i].want & WANT_READ) ? POLLIN : 0) |
                                           ((slots[i].want & WANT_WRITE) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    if (poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) {
        for (std::size_t i = 0; i < count; i++) slots[i].ready = 0;
        return;
    }
    for (std::size_t i = 0; i < count; i++) {
        short r = fds[i].revents;
        slots[i].ready = static_cast<unsigned char>(((r & POLLIN) ? READY_READ : 0) |
                                                    ((r & POLLOUT) ? READY_WRITE : 0) |
                                                    ((r & (POLLERR | POLLHUP | POLLNVAL)) ? READY_ERROR : 0));
    }
}

std::uint64_t clock_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec / 1000000);
}

// The browser's own log lines would land in our console, which stays silent
// while serving, and a browser that reads from it could steal the user's keys.
static void detach_standard_streams()
{
    int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
}

// The opener may live as long as the browser: a grandchild that init adopts, so we
// neither wait for it nor leave a zombie. The session of its own keeps the Ctrl-C
// that stops us (and the terminal's hang-up) away from the browser, and since the
// grandchild does not lead that session it can never take a terminal of its own.
// No shell: the address is one argument.
void open_in_browser(const char* address)
{
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored in the opener
            detach_standard_streams();
            execlp(BROWSER_OPENER, BROWSER_OPENER, address, static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

// A terminal outlives the programs started in it: nothing to hold open.
console_facts console_at_exit() { return console_facts{false, false, false}; }

void wait_for_enter(const char*) {}
