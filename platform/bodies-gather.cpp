// Every system but Linux: each body goes out by the gather send from the program's
// own bytes, the header and the body (laid one after the other) offered to one call.
#include "bodies.h"

struct body {
    const char* bytes;
    std::size_t length;
};

namespace {

body table[BODIES_MAX];

}  // namespace

// On Windows, TransmitFile from our own .exe would be the counterpart of sendfile
// from the executable, but no Windows can be measured here, and Wine's TransmitFile
// says nothing of how Windows' own behaves: without a measured gain the gather send
// stays.
const char* bodies_prepare(const body_bytes* bodies, std::size_t count, const body** handles)
{
    if (count > BODIES_MAX) count = BODIES_MAX;
    for (std::size_t i = 0; i < count; i++) {
        table[i] = {bodies[i].bytes, bodies[i].length};
        handles[i] = &table[i];
    }
    return "answers: bodies by gather send from memory";
}

long body_send(sock_t s, const body* b, std::size_t from, bool)
{
    return sock_send_gathered(s, nullptr, 0, b->bytes + from, b->length - from);
}
