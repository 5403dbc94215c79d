// The one place where the operating system shows through: sockets, the clock,
// opening the browser. Everything above this header is the same on every system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// Bytes that answers are sent from, read-only for the program's whole life.
struct body_bytes {
    const char* bytes;
    std::size_t length;
};
// Readies the bodies of every answer, once, before serving, and chooses once how
// they go out. On Linux, first choice: sendfile from the running executable, which
// holds them and is in the page cache already; else from sealed in-memory files
// (memfd) holding a copy; else, as everywhere else, the gather send from memory.
// For tests, QUENLARK_BODY_SOURCE=memfd or =memory starts that chain lower down.
void sock_prepare_bodies(const body_bytes* bodies, std::size_t count);
// One line, without a line end, that says which source was chosen and, where a
// better one was passed over, why.
const char* body_source_text();
// Sends the rest of an answer: what is left of its head, then of its body. Gives the
// bytes taken (of both together); never raises a signal. crowded: other connections
// are being served too, so the loop's own time is what limits them.
long sock_send_answer(sock_t s, const char* head, std::size_t head_len, const char* body, std::size_t body_len,
                      bool crowded);
// Bytes of what was sent on s that the peer's system has not acknowledged yet
// (still queued here or on their way), or -1 where the system cannot tell.
long sock_unacknowledged(sock_t s);
void sock_shutdown_write(sock_t s);
void sock_close(sock_t s);
// The system's description of the last socket error, in UTF-8, without a line end.
const char* sock_error_text();

// Writes "context: description" and a line end to standard error, in the form
// the user's console shows; description is UTF-8 (ASCII passes unchanged).
void report_failure(const char* context, const char* description);

// A file an export writes, as the system knows it, so that a failed export can
// undo only what it wrote. regular: a file on disk (not a device, pipe or console).
struct file_identity {
    std::uint64_t volume;
    std::uint64_t file;
    bool regular;
};
// The identity of the file open as f. False when the system cannot tell.
bool identify_open_file(std::FILE* f, file_identity& out);
// Undoes a failed export of the file written through path: empties that file (the
// export emptied it on opening), then removes path when path itself names it, not
// a link to it. Leaves anything else alone: a device, or a path that now names
// another file.
void undo_export(const char* path, const file_identity& written);
// A write past the process's file-size limit fails with its error instead of
// ending the program.
void file_size_limit_fails_writes();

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

// Opens the address in the user's default browser without waiting for it. The
// browser shares neither the console's Ctrl-C nor its output.
void open_in_browser(const char* address);

// How the console stands when the program ends. A console that Explorer made for a
// double-clicked program closes with it, taking the last message along.
struct console_facts {
    bool own_window;        // the console holds this process alone
    bool input_is_console;  // standard input reads that console, so Enter can reach us
    bool interrupted;       // Ctrl-C, Ctrl-Break or the window's close came in
};
console_facts console_at_exit();
// Prints the prompt and its line end on the console, then waits for Enter (or the
// input's end). Only for a console_at_exit that reported a window and its input.
void wait_for_enter(const char* prompt);
