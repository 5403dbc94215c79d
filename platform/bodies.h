// How the bodies of answers go out: readied once before serving, then sent from a
// handle at an offset. Each system has one implementation, chosen by the build:
// Linux sends from a file by sendfile while the loop is crowded and for a small body
// alone, every other system by the gather send.
#pragma once
#include <cstddef>

#include "sockets.h"

// Bytes that answers are sent from, read-only for the program's whole life.
struct body_bytes {
    const char* bytes;
    std::size_t length;
};
// A body readied to be sent; what it holds is the system's own affair.
struct body;

// Readies every body, once, before serving, and chooses once how they go out: fills
// handles[i] for bodies[i] and gives one line, without a line end, that says which
// source was chosen and, where a better one was passed over, why. At most BODIES_MAX.
const std::size_t BODIES_MAX = 4;
const char* bodies_prepare(const body_bytes* bodies, std::size_t count, const body** handles);

// Sends the readied bytes from offset from to their end. Gives the bytes taken, IO_AGAIN
// or IO_FAIL; never raises a signal. crowded: other connections are being served
// too, so the loop's own time is what limits them, and a send that saves the loop a
// copy is worth it.
long body_send(sock_t s, const body* from_body, std::size_t from, bool crowded);
