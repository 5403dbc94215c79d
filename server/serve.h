// The answering loop: every connection gets one receive and one whole asset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sockets.h"
#include "response.h"

// Connections served side by side. A newcomer beyond a full table waits unread in
// a room of its own (ROOM_MAX more); only once it has sent its first bytes may it
// cost anyone a slot, so a peer that connects and closes costs none. While such a
// speaker waits, the table gives way to it in the order of give_way, and speakers
// take the slots oldest first, before the listening queue may refill them.
const std::size_t CONN_MAX = 128;
// A descriptor each, and never read until a slot is in sight: their end frees them,
// their first bytes earn a seat. When the room is full its oldest silent one goes;
// one that has spoken is never sent away unanswered.
const std::size_t ROOM_MAX = 256;
// How long a connection that has not sent its request is kept from giving way: a
// client may connect well before it sends (a burst of them, a browser's early
// connects), and in a burst or out of descriptors a wait returns at once, so a
// count of turns would be no time at all.
const std::uint64_t GRACE_MS = 500;
// How long a connection that has its request keeps its slot, whatever its peer's
// pace, while a speaker waits: a browser on loopback takes the picture in
// milliseconds, and no peer, however it reads (or does not), holds a slot longer
// than this while someone waits. The longest holder gives way first.
const std::uint64_t HOLD_GRACE_MS = 1000;
// A connection that sends nothing this long is closed without an answer; so is a
// silent newcomer in the room.
const std::uint64_t IDLE_MS = 5000;
// An answer not taken whole this long after its start is dropped, whatever its
// progress: a peer that takes a byte now and then would otherwise hold its slot for minutes.
const std::uint64_t ANSWER_MS = 10000;
// How long a connection whose peer has acknowledged its whole answer is drained
// after it, awaiting the peer's close (see serve.cpp).
const std::uint64_t LINGER_MS = 2000;
// After an answer has been handed over, when to look first at what the peer has
// acknowledged, if its close has not come by then; each later look waits twice as
// long, up to ACK_LOOK_MAX_MS. Nearly every peer closes before the first look.
const std::uint64_t ACK_LOOK_MS = 50;
const std::uint64_t ACK_LOOK_MAX_MS = 800;
// Receives per wake-up while draining, so that a peer that keeps sending cannot hold the loop.
const int DRAIN_PIECES_PER_TURN = 16;
// Accepts per wake-up at most, so that a flood of connects cannot hold the loop;
// the rest wait in the listening queue for the next turn. A table's worth: where a
// turn is slow (under Wine), fewer let a flood of connects overflow the queue. A
// turn takes as many as the last one did, and twice as many when the queue was
// still ready after it, so that a lone client's accept is not followed by one
// that finds the queue empty.
const std::size_t ACCEPTS_PER_TURN = CONN_MAX;
// A receive right after the accept finds the request there when clients send as
// they connect (browsers, load tools), and saves the wait for readiness; when it
// finds nothing it is a call for nothing. So it is tried while it has paid lately
// (a score that a find raises by one and a miss lowers by EARLY_READ_MISS, within
// +-EARLY_READ_LIMIT), and once in EARLY_READ_RETRY accepts otherwise.
const int EARLY_READ_LIMIT = 8;
const int EARLY_READ_MISS = 2;
const unsigned EARLY_READ_RETRY = 16;
// When the system has no descriptor left and no connection can give one back,
// the listener rests this long, or until one of ours closes.
const std::uint64_t ACCEPT_PAUSE_MS = 100;

enum class phase : unsigned char { free, reading, writing, draining };

// Who gives way to a newcomer that has spoken, first to last; within each class,
// the one that has held its slot longest.
enum class give_way : unsigned char {
    answered,  // drained, its whole answer acknowledged: it loses nothing
    silent,    // no request yet, past GRACE_MS
    unread,    // drained with some of its answer unacknowledged (or where the system
               // cannot tell), past HOLD_GRACE_MS: its peer has stopped taking it
    holder,    // writing, past HOLD_GRACE_MS: its peer may be taking it still
    never,     // free, or still within its grace
};

// Why a connection ends; the reason decides how (see end_connection in serve.cpp).
enum class close_reason : unsigned char {
    peer_ended,  // a receive showed the peer's end, or the connection broke
    finished,    // its answer is done and its drain is over
    idle,        // it sent nothing within IDLE_MS
    deadline,    // its answer was not taken within ANSWER_MS
    gave_way,    // its slot went to a newcomer that has spoken
    descriptor,  // out of descriptors, its one went to a newcomer
};

// What decides an answer, taken from the connection's own first piece.
struct request_facts {
    const asset* answer;
    bool whole;  // nothing more of the request can come
};

struct connection {
    sock_t sock;
    phase state;
    bool owed;               // draining: some of the answer may still be unacknowledged
    bool request_whole;
    std::uint64_t seated;    // when it took its slot: how long it has held it
    std::uint64_t started;   // the answer's start: its deadline counts from here
    std::uint64_t handed;    // the answer handed over whole: the linger counts from here
    std::uint64_t look_at;   // draining: when to look at what the peer has acknowledged
    std::uint64_t look_gap;  // draining: the wait before the look after that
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
    bool crowded;                 // this turn serves more than one connection (see body_send)
    bool descriptor_freed;        // this turn gave a descriptor back: the listener's rest ends
    std::size_t accept_burst;     // accepts the next turn may make (see ACCEPTS_PER_TURN)
    unsigned accepts;             // accepted so far, for EARLY_READ_RETRY
    bool burst_filled;            // the last turn that accepted made all it might
    int early_reads;              // how well a receive right after the accept has done lately
    connection table[CONN_MAX];
    newcomer room[ROOM_MAX];
    std::size_t room_count;       // newcomers present in the room: most turns it is empty
    std::size_t speakers;         // of them, those that have spoken
    char request[REQUEST_MAX];    // a first piece, decided on before any other receive
    char scratch[REQUEST_MAX];    // what drains and read-outs throw away
};

void server_init(server_state& server, sock_t listener);
// One wait for readiness (at most max_wait_ms; -1 waits for the next event or
// deadline) and everything that became possible.
void serve_once(server_state& server, int max_wait_ms);
// Answers connections until the process ends.
[[noreturn]] void serve_forever(sock_t listener);

enum class send_result { done, waiting, failed };
// Offers the whole unsent rest of c's answer, header and body in one run, to one
// send (body_send); the system takes what it can and the rest waits for the socket
// to drain. crowded as for body_send.
send_result send_all(connection& c, bool crowded);
// Whether any connection is held, in the table or in the room.
bool server_busy(const server_state& server);
