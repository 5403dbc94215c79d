// Where the operating system shows through for the server: sockets, the readiness
// wait and the clock. The bodies of answers have their own face (bodies.h), as have
// the console's error line (console.h), the export's file (files.h) and the desktop
// (desktop.h).
#pragma once
#include <cstddef>
#include <cstdint>

typedef std::uintptr_t sock_t;
const sock_t SOCK_NONE = ~static_cast<sock_t>(0);

// Results of a receive or send besides a byte count.
const long IO_CLOSED = 0;   // the peer closed (receive only)
const long IO_AGAIN = -1;   // nothing can move now; wait for readiness
const long IO_FAIL = -2;    // the connection is broken

// Starts the socket library where one must be started. False on failure.
bool net_start();

// A TCP/IPv4 socket that no child process inherits, non-blocking, or SOCK_NONE
// (sock_error_text then tells why).
sock_t sock_open_tcp();
// Lets this program rebind its port at once, without letting another take it.
void sock_reserve_port(sock_t s);
// Binds to 127.0.0.1 at the low 16 bits of port. True on success.
bool sock_bind_loopback(sock_t s, int port);
bool sock_listen(sock_t s, int backlog);
// The port the socket is bound to, or -1.
int sock_local_port(sock_t s);
// Why an accept gave no connection. At the process's own descriptor limit, closing
// one of its connections makes room; when the whole system is short of descriptors
// or memory, closing ours frees nothing that the next accept could count on. Either
// way the connection stays in the listening queue.
enum class accept_refusal { none_pending, own_limit, system_short };
// A new connection, non-blocking and not inherited, or SOCK_NONE and why.
sock_t sock_accept(sock_t listener, accept_refusal& why);
long sock_recv(sock_t s, char* buf, std::size_t len);
// What a receive of one byte would give (a count, IO_CLOSED, IO_AGAIN or IO_FAIL),
// leaving the byte to be received later.
long sock_peek(sock_t s);
// Offers head and then body to one send, which takes what it can; either may be
// empty. Gives the bytes taken (of both together); never raises a signal.
long sock_send_gathered(sock_t s, const char* head, std::size_t head_len, const char* body, std::size_t body_len);
// Bytes of what was sent on s that the peer's system has not acknowledged yet
// (still queued here or on their way), or -1 where the system cannot tell.
long sock_unacknowledged(sock_t s);
void sock_shutdown_write(sock_t s);
void sock_close(sock_t s);
// Closes with a reset: whatever is still queued to send is thrown away at once.
void sock_abort(sock_t s);
// The system's description of the last socket error, in UTF-8, without a line end.
const char* sock_error_text();

// Readiness wait over a set of sockets.
enum { WANT_READ = 1, WANT_WRITE = 2 };
enum { READY_READ = 1, READY_WRITE = 2, READY_ERROR = 4 };
struct poll_slot {
    sock_t sock;
    unsigned char want;
    unsigned char ready;
};
// Fills ready for each slot; waits at most timeout_ms (-1: no limit).
// count is at most POLL_MAX.
const std::size_t POLL_MAX = 1024;
void net_poll(poll_slot* slots, std::size_t count, int timeout_ms);

// Milliseconds from an arbitrary fixed point, never going back.
std::uint64_t clock_ms();
