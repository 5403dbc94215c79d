// The answering loop: every connection gets one receive and one whole asset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "response.h"

// Connections served side by side; when all are taken, or the process is out of
// descriptors, one that is owed no answer gives way to a new one: the oldest that
// has had its answer, else the oldest that has not sent its request yet (and only
// once it is GRACE_MS old).
const std::size_t CONN_MAX = 128;
// How long a connection that has not sent its request is kept from giving way: a
// client may connect well before it sends (a burst of them, a browser's early
// connects), and in a burst or out of descriptors a wait returns at once, so a
// count of turns would be no time at all. While none may give way, a newcomer
// waits in the listening queue up to this long.
const std::uint64_t GRACE_MS = 500;
// A connection that sends nothing this long is closed without an answer.
const std::uint64_t IDLE_MS = 5000;
// A peer that takes none of its answer this long is dropped.
const std::uint64_t STALL_MS = 10000;
// How long a connection is drained after its answer, awaiting the peer's close (see serve.cpp).
const std::uint64_t LINGER_MS = 2000;
// Receives per wake-up while draining, so that a peer that keeps sending cannot hold the loop.
const int DRAIN_PIECES_PER_TURN = 16;
// Accepts per wake-up at most, so that a flood of connects cannot hold the loop;
// the rest wait in the listening queue for the next turn. A table's worth: where a
// turn is slow (under Wine), fewer let a flood of connects overflow the queue.
const std::size_t ACCEPTS_PER_TURN = CONN_MAX;
// When the system has no descriptor left and no connection can give one back,
// the listener rests this long instead of waking the loop again and again.
const std::uint64_t ACCEPT_PAUSE_MS = 100;

enum class phase : unsigned char { free, reading, writing, draining };

struct connection {
    sock_t sock;
    phase state;
    std::uint64_t since;  // accepted, last progress of the answer, or answer done
    bool request_whole;   // nothing more of the request can come
    const asset* answer;
    std::size_t sent;     // bytes of header and body gone so far
    std::size_t header_len;
    char header[HEADER_MAX];
};

struct server_state {
    sock_t listener;
    std::uint64_t accept_resume;  // while out of descriptors: when to try accepting again
    connection table[CONN_MAX];
};

void server_init(server_state& server, sock_t listener);
// One wait for readiness (at most max_wait_ms; -1 waits for the next event or
// deadline) and everything that became possible.
void serve_once(server_state& server, int max_wait_ms);
// Answers connections until the process ends.
[[noreturn]] void serve_forever(sock_t listener);

enum class send_result { done, waiting, failed };
// Offers the whole unsent rest of c's header and body to one send of its answer's
// body (body_send); the system takes what it can and the rest waits for the socket
// to drain.
send_result send_all(connection& c, std::uint64_t now);
