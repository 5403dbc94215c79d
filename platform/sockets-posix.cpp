// POSIX sockets (Linux, macOS): the sockets, the readiness wait and the clock.
#include "sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif
#include <time.h>
#include <unistd.h>

#include "posix-io.h"

// Not inherited by the browser (or it would keep our port bound), never blocking the loop.
static void make_private_nonblocking(int fd)
{
    // The flags in force are read first and one bit is added, because each set call replaces the
    // whole flag word.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    // With this option a write to a closed peer fails with EPIPE and raises no signal on this
    // socket.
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
    // The cast keeps 16 bits, so 65616 binds port 80. Port 0 lets the system pick one, which
    // sock_local_port then reads back.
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

// EMFILE is this process's own limit, ENFILE the whole system's. Any other error, EAGAIN among
// them, counts as nothing pending, so accept_all ends its turn without resting the listener.
static accept_refusal refusal_of(int e)
{
    if (e == EMFILE) return accept_refusal::own_limit;
    if (e == ENFILE || e == ENOBUFS || e == ENOMEM) return accept_refusal::system_short;
    return accept_refusal::none_pending;
}

sock_t sock_accept(sock_t listener, accept_refusal& why)
{
#ifdef SOCK_CLOEXEC
    // Both flags are set as the descriptor is made, so there is no moment at which a child process
    // could inherit it.
    int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    int fd = accept(fd_of(listener), nullptr, nullptr);
    if (fd >= 0) make_private_nonblocking(fd);
#endif
    // errno has to be read before another call can change it.
    why = fd < 0 ? refusal_of(errno) : accept_refusal::none_pending;
    return fd < 0 ? SOCK_NONE : static_cast<sock_t>(fd);
}

// Call this directly on the result of a system call, while errno still belongs to it. A receive's
// 0 passes through and equals IO_CLOSED; an interrupted call counts as IO_AGAIN, so the caller
// simply tries again later.
long io_result(ssize_t n)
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

long sock_send_gathered(sock_t s, const char* head, std::size_t head_len, const char* body, std::size_t body_len)
{
    // iovec has no const form; sendmsg only reads through these pointers.
    iovec parts[2] = {{const_cast<char*>(head), head_len}, {const_cast<char*>(body), body_len}};
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    // An empty head is left out of the list. With a head of 150 bytes and a body of 5000, a send
    // that takes 1000 returns 1000: the whole head and 850 of the body.
    msg.msg_iov = head_len ? parts : parts + 1;
    msg.msg_iovlen = head_len ? 2 : 1;
    return io_result(sendmsg(fd_of(s), &msg, SEND_FLAGS));
}

long sock_unacknowledged(sock_t s)
{
#if defined(SIOCOUTQ)
    int n = 0;
    // A failed query gives -1, which look_at_drain treats as still owed, never as acknowledged.
    return ioctl(fd_of(s), SIOCOUTQ, &n) == 0 ? n : -1;
#elif defined(SO_NWRITE)
    int n = 0;
    socklen_t len = sizeof n;
    return getsockopt(fd_of(s), SOL_SOCKET, SO_NWRITE, &n, &len) == 0 ? n : -1;
#else
    return -1;
#endif
}

// Only the sending side ends: queued bytes still go out and receives still work, which the drain
// in serve.cpp relies on.
void sock_shutdown_write(sock_t s) { shutdown(fd_of(s), SHUT_WR); }

void sock_close(sock_t s) { close(fd_of(s)); }

void sock_abort(sock_t s)
{
    // Lingering switched on with a time of zero makes the close discard unsent bytes and reset the
    // connection.
    linger now = {1, 0};
    setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd_of(s));
}

const char* sock_error_text() { return std::strerror(errno); }

void net_poll(poll_slot* slots, std::size_t count, int timeout_ms)
{
    // One array shared by all calls, so net_poll must not run on two threads at once.
    static pollfd fds[POLL_MAX];
    for (std::size_t i = 0; i < count; i++) {
        fds[i].fd = fd_of(slots[i].sock);
        fds[i].events = static_cast<short>(((slots[i].want & WANT_READ) ? POLLIN : 0) |
                                           ((slots[i].want & WANT_WRITE) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    // On a timeout or a failure such as EINTR every slot is marked not ready, so no result of an
    // earlier wait is acted on.
    if (poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) {
        for (std::size_t i = 0; i < count; i++) slots[i].ready = 0;
        return;
    }
    for (std::size_t i = 0; i < count; i++) {
        short r = fds[i].revents;
        // poll reports errors and hang-ups even for a slot that wants nothing, so READY_ERROR can
        // come unasked.
        slots[i].ready = static_cast<unsigned char>(((r & POLLIN) ? READY_READ : 0) |
                                                    ((r & POLLOUT) ? READY_WRITE : 0) |
                                                    ((r & (POLLERR | POLLHUP | POLLNVAL)) ? READY_ERROR : 0));
    }
}

std::uint64_t clock_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds are widened before the multiplication, so a 32-bit time_t cannot overflow it. 12 s
    // and 345678901 ns give 12345.
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec / 1000000);
}
