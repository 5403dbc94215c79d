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
#include <sys/socket.h>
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

bool net_start() { return true; }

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

sock_t sock_accept(sock_t listener)
{
#ifdef SOCK_CLOEXEC
    int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return SOCK_NONE;
#else
    int fd = accept(fd_of(listener), nullptr, nullptr);
    if (fd < 0) return SOCK_NONE;
    make_private_nonblocking(fd);
#endif
    return static_cast<sock_t>(fd);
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

long sock_send2(sock_t s, const char* a, std::size_t alen, const char* b, std::size_t blen)
{
    iovec parts[2] = {{const_cast<char*>(a), alen}, {const_cast<char*>(b), blen}};
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = alen ? parts : parts + 1;
    msg.msg_iovlen = alen ? 2 : 1;
    return io_result(sendmsg(fd_of(s), &msg, SEND_FLAGS));
}

void sock_shutdown_write(sock_t s) { shutdown(fd_of(s), SHUT_WR); }

void sock_close(sock_t s) { close(fd_of(s)); }

const char* sock_error_text() { return std::strerror(errno); }

void report_failure(const char* context, const char* description)
{
    std::fprintf(stderr, "%s: %s\n", context, description);
}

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
            detach_standard_streams();
            execlp(BROWSER_OPENER, BROWSER_OPENER, address, static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}
