// The server's set-up: socket library, socket, bind to loopback, listen.
#include "listen.h"

#include <cstdio>

// The browser opens a handful of connections at once; the loop drains the queue
// on every wake-up, so a short queue is enough.
static const int BACKLOG = 8;

bool listen_loopback(int port, listener& out)
{
    if (!net_start()) {
        std::fputs("WSAStartup failed\n", stderr);
        return false;
    }
    sock_t s = sock_open_tcp();
    sock_reserve_port(s);
    if (!sock_bind_loopback(s, port) || !sock_listen(s, BACKLOG)) {
        std::fprintf(stderr, "bind/listen: %s\n", sock_error_text());
        return false;
    }
    out.sock = s;
    out.port = sock_local_port(s);
    return true;
}
