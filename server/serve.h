// The answering loop: every connection gets one receive and one whole asset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sockets.h"
#include "response.h"

// Connections served side by side. A newcomer beyond a full table waits unread in
// a room of its own (ROOM_MAX more); only once it has sent its first bytes may it
// cost anyone a slot, so a peer that connects and closes costs none. Who gives way
// to it, in this order: one that has had its answer and whose peer has acknowledged
// all of it, then one that has not sent its request yet (once it is GRACE_MS old),
// then a writer whose peer takes its answer below RATE_FLOOR; the oldest first
// within each. One whose answer is still unacknowledged never gives way.
const std::size_t CONN_MAX = 128;
// A descriptor each, and never read until a slot is in sight: their end frees them,
// their first bytes earn a seat. When the room is full its oldest silent one goes.
const std::size_t ROOM_MAX = 256;
// How long a connection that has not sent its request is kept from giving way: a
// client may connect well before it sends (a burst of them, a browser's early
// connects), and in a burst or out of descriptors a wait returns at once, so a
// count of turns would be no time at all.
const std::uint64_t GRACE_MS = 500;
// A connection that sends nothing this long is closed without an answer.
const std::uint64_t IDLE_MS = 5000;
// An answer not taken whole this long after its start is dropped, whatever its
// progress: a peer that takes a byte now and then would otherwise hold its slot for minutes.
const std::uint64_t ANSWER_MS = 10000;
// Bytes per second that a peer taking its answer should reach (a browser on loopback
// takes megabytes per millisecond); judged on the average from the answer's start,
// once it has had RATE_GRACE_MS. Below it, a writer gives way to a newcomer that waits.
const std::uint64_t RATE_FLOOR = 64 * 1024;
const std::uint64_t RATE_GRACE_MS = 1000;
// How long a connection whose peer has acknowledged its whole answer is drained
// after it, awaiting the peer's close (see serve.cpp).
const std::uint64_t LINGER_MS = 2000;
// While some of an answer is unacknowledged, how often to look again: the system
// tells of acknowledgements only when asked.
const std::uint64_t ACK_LOOK_MS = 50;
// While a newcomer that has spoken waits for a slot, how often to look again for a
// writer that has fallen below the floor.
const std::uint64_t SEAT_LOOK_MS = 100;
// Receives per wake-up while draining, so that a peer that keeps sending cannot hold the loop.
const int DRAIN_PIECES_PER_TURN = 16;
// Accepts per wake-up at most, so that a flood of connects cannot hold the loop;
// the rest wait in the listening queue for the next turn. A table's worth: where a
// turn is slow (under Wine), fewer let a flood of connects overflow the queue.
const std::size_t ACCEPTS_PER_TURN = CONN_MAX;
// When the system has no descriptor left and no connection can give one back,
// the listener rests this long, or until one of ours closes.
const std::uint64_t ACCEPT_PAUSE_MS = 100;

enum class phase : unsigned char { free, reading, writing, draining };

struct connection {
    sock_t sock;
    phase state;
    std::uint64_t since;     // accepted, or answer handed over whole
    std::uint64_t started;   // the answer's start: its deadline and its rate count from here
    std::uint64_t look_at;   // draining: when to look at what the peer has acknowledged
    bool owed;               // draining: some of the answer may still be unacknowledged
    bool request_whole;      // nothing more of the request can come
    const asset* answer;
    std::size_t sent;        // bytes of its header and body gone so far
};

// A newcomer waiting for a slot, unread.
struct newcomer {
    sock_t sock;
    bool present;
    bool spoken;             // its first bytes are there (seen, not taken)
    std::uint64_t since;     // accepted
};

struct server_state {
    sock_t listener;
    std::uint64_t accept_resume;  // while out of descriptors: when to try accepting again
    connection table[CONN_MAX];
    newcomer room[ROOM_MAX];
    std::size_t room_count;       // newcomers present in the room: most turns it is empty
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
send_result send_all(connection& c);
// Whether any connection is held, in the table or in the room.
bool server_busy(const server_state& server);
