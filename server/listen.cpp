// The server's set-up: socket library, socket, bind to loopback, listen.
#include "listen.h"

#include <cstdio>

#include "console.h"
#include "serve.h"

// Room in the queue for as many connections as the table and the room hold: while
// a turn is held up (a busy machine, Wine's slower calls), peers that connect and
// close at once overflowed a queue of 128, and the system dropped the newcomers'
// connection requests, which their systems repeat only after a second.
static const int BACKLOG = static_cast<int>(CONN_MAX + ROOM_MAX);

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
