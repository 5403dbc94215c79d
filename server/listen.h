// Opening the loopback listening socket.
#pragma once
#include "sockets.h"

struct listener {
    sock_t sock;
    int port;  // the port actually bound (the system's pick when asked for 0)
};

// Starts the socket library and listens on 127.0.0.1 at port. On failure it has
// written its one-line message to standard error and gives false.
bool listen_loopback(int port, listener& out);
