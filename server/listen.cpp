// The server's set-up: socket library, socket, bind to loopback, listen.
#include "listen.h"

#include <cstdio>

// Room in the queue for as many connections as the table holds: a queue of 8
// overflowed under a burst of clients, and the system dropped the newcomers'
// connection requests, which their systems repeat only after a second.
static const int BACKLOG = 128;

static bool bind_and_listen(sock_t s, int port)
{
    sock_reserve_port(s);
    return sock_bind_loopback(s, port) && sock_listen(s, BACKLOG);
}

bool listen_loopback(int port, listener& out)
{
    if (!net_start()) {
        std::fputs("WSAStartup failed\n", stderr);
        return false;
    }
    // A socket that could not be made is reported at once: the bind on it would
    // give "bad descriptor" in place of the reason (no descriptors left, say).
    sock_t s = sock_open_tcp();
    if (s == SOCK_NONE || !bind_and_listen(s, port)) {
        report_failure("bind/listen", sock_error_text());
        return false;
    }
    out.sock = s;
    out.port = sock_local_port(s);
    return true;
}
