// One thread, one loop, a fixed table of connections, no allocation.
#include "serve.h"

#include <cstring>

namespace {

// One receive per request, so one buffer serves every connection in turn.
char request[REQUEST_MAX];
// Whether this turn serves more than one connection: the loop's own time is then
// what limits them, and a body goes the way that spares it (see body_send).
bool crowded;

void drop(connection& c)
{
    sock_close(c.sock);
    c.state = phase::free;
}

std::uint64_t deadline(const connection& c)
{
    switch (c.state) {
    case phase::reading: return c.since + IDLE_MS;
    case phase::writing: return c.since + STALL_MS;
    default: return c.since + LINGER_MS;
    }
}

// Closing with request bytes unread, or before more bytes of the peer arrive,
// makes the system reset the connection and throw away what of the answer it
// still holds for the peer. So a connection closes with its answer only when
// nothing more of the request can come and the peer's system has acknowledged
// the whole answer: a late byte (a second request) then finds nothing left here
// to throw away. Any other first sends its end and drains what the peer still
// sends until the peer closes too, for a bounded time.
void finish(connection& c, std::uint64_t now)
{
    if (c.request_whole && sock_unacknowledged(c.sock) == 0) {
        drop(c);
        return;
    }
    sock_shutdown_write(c.sock);
    c.state = phase::draining;
    c.since = now;
}

void write_answer(connection& c, std::uint64_t now)
{
    switch (send_all(c, now)) {
    case send_result::done: finish(c, now); break;
    case send_result::failed: drop(c); break;
    case send_result::waiting: break;
    }
}

void read_request(connection& c, std::uint64_t now)
{
    long n = sock_recv(c.sock, request, REQUEST_MAX - 1);
    if (n == IO_AGAIN) return;
    if (n <= 0) {
        drop(c);
        return;
    }
    request[n] = '\0';
    c.request_whole = request_is_whole(request, static_cast<std::size_t>(n));
    c.answer = &choose_asset(request);
    c.header_len = format_header(*c.answer, c.header, sizeof c.header);
    c.sent = 0;
    c.state = phase::writing;
    c.since = now;
    write_answer(c, now);
}

void drain(connection& c)
{
    for (int piece = 0; piece < DRAIN_PIECES_PER_TURN; piece++) {
        long n = sock_recv(c.sock, request, REQUEST_MAX - 1);
        if (n == IO_AGAIN) return;
        if (n <= 0) {
            drop(c);
            return;
        }
    }
}

void advance(connection& c, std::uint64_t now)
{
    switch (c.state) {
    case phase::reading: read_request(c, now); break;
    case phase::writing: write_answer(c, now); break;
    case phase::draining: drain(c); break;
    case phase::free: break;
    }
}

// Which of two connections owed no answer gives way first: one that has had its
// answer (its peer has usually gone already, where the system reports that late),
// then one that has not sent its request; the older first within each.
bool gives_way_before(const connection& a, const connection& b)
{
    if (a.state != b.state) return a.state == phase::draining;
    return a.since < b.since;
}

// Owed nothing, and not so fresh that its request may still be on its way.
bool may_give_way(const connection& c, std::uint64_t now)
{
    if (c.state == phase::draining) return true;
    return c.state == phase::reading && now >= c.since + GRACE_MS;
}

bool table_full(const server_state& server)
{
    for (const connection& c : server.table)
        if (c.state == phase::free) return false;
    return true;
}

connection* free_slot(server_state& server)
{
    for (connection& c : server.table)
        if (c.state == phase::free) return &c;
    return nullptr;
}

// The connection that gives way first among those that may: closing one accepted
// a moment ago would throw away a request that is on its way to us.
connection* next_to_give_way(server_state& server, std::uint64_t now)
{
    connection* first = nullptr;
    for (connection& c : server.table)
        if (may_give_way(c, now) && (!first || gives_way_before(c, *first))) first = &c;
    return first;
}

void take(connection& c, sock_t s, std::uint64_t now)
{
    c.sock = s;
    c.state = phase::reading;
    c.since = now;
}

// Not read here: answering inside this loop lets a fast client's next connection
// in before the others are served, and their waits grow long.
void accept_all(server_state& server, std::uint64_t now)
{
    bool gave_way = false;
    for (std::size_t n = 0; n < ACCEPTS_PER_TURN; n++) {
        connection* room = free_slot(server);
        if (!room) room = next_to_give_way(server, now);
        if (!room) return;
        accept_refusal why = accept_refusal::none_pending;
        sock_t s = sock_accept(server.listener, why);
        if (s == SOCK_NONE) {
            if (why == accept_refusal::none_pending) return;
            // At our own limit one owed nothing hands its descriptor back, once per
            // newcomer; a system short of descriptors or memory would not give
            // the one we free to us, so ours stay and the listener rests.
            connection* giver = why == accept_refusal::own_limit && !gave_way ? next_to_give_way(server, now) : nullptr;
            if (!giver) {
                server.accept_resume = now + ACCEPT_PAUSE_MS;
                return;
            }
            drop(*giver);
            gave_way = true;
            continue;
        }
        gave_way = false;
        // Only now that a connection has come: the last try finds none.
        if (room->state != phase::free) drop(*room);
        take(*room, s, now);
    }
}

// While no slot is free and none may give way yet, the listener is left out of
// the wait: its queue would wake the loop at once, again and again.
bool accepting(const server_state& server, std::uint64_t now)
{
    if (now < server.accept_resume) return false;
    for (const connection& c : server.table)
        if (c.state == phase::free || may_give_way(c, now)) return true;
    return false;
}

int shorter_wait(int limit, std::uint64_t due, std::uint64_t now)
{
    int left = due > now ? static_cast<int>(due - now) : 0;
    return limit < 0 || left < limit ? left : limit;
}

int wait_limit(const server_state& server, std::uint64_t now, int max_wait_ms)
{
    int limit = max_wait_ms;
    if (now < server.accept_resume) limit = shorter_wait(limit, server.accept_resume, now);
    // A full table takes a newcomer in when the first grace ends.
    bool full = table_full(server);
    for (const connection& c : server.table) {
        if (c.state == phase::free) continue;
        limit = shorter_wait(limit, deadline(c), now);
        if (full && c.state == phase::reading && c.since + GRACE_MS > now)
            limit = shorter_wait(limit, c.since + GRACE_MS, now);
    }
    return limit;
}

void expire(server_state& server, std::uint64_t now)
{
    for (connection& c : server.table)
        if (c.state != phase::free && deadline(c) <= now) drop(c);
}

unsigned char wanted(phase p) { return p == phase::writing ? WANT_WRITE : WANT_READ; }

}  // namespace

send_result send_all(connection& c, std::uint64_t now)
{
    const asset& a = *c.answer;
    std::size_t total = c.header_len + a.length;
    // Once the header is gone, header + sent would point past the header's array.
    std::size_t head_from = c.sent < c.header_len ? c.sent : c.header_len;
    const char* head = c.header + head_from;
    std::size_t head_len = c.header_len - head_from;
    std::size_t body_from = c.sent > c.header_len ? c.sent - c.header_len : 0;
    long n = body_send(c.sock, head, head_len, a.source, body_from, crowded);
    if (n == IO_AGAIN) return send_result::waiting;
    if (n <= 0) return send_result::failed;
    c.sent += static_cast<std::size_t>(n);
    c.since = now;
    return c.sent >= total ? send_result::done : send_result::waiting;
}

void server_init(server_state& server, sock_t listener)
{
    std::memset(&server, 0, sizeof server);
    server.listener = listener;
    for (connection& c : server.table) c.state = phase::free;
}

void serve_once(server_state& server, int max_wait_ms)
{
    static poll_slot slots[CONN_MAX + 1];
    static connection* owner[CONN_MAX + 1];
    std::uint64_t before = clock_ms();
    std::size_t count = 0;
    slots[count++] = {server.listener, static_cast<unsigned char>(accepting(server, before) ? WANT_READ : 0), 0};
    for (connection& c : server.table) {
        if (c.state == phase::free) continue;
        owner[count] = &c;
        slots[count++] = {c.sock, wanted(c.state), 0};
    }
    crowded = count > 2;
    net_poll(slots, count, wait_limit(server, before, max_wait_ms));
    std::uint64_t now = clock_ms();
    for (std::size_t i = 1; i < count; i++)
        if (slots[i].ready) advance(*owner[i], now);
    expire(server, now);
    if (slots[0].ready) accept_all(server, now);
}

void serve_forever(sock_t listener)
{
    static server_state server;
    server_init(server, listener);
    for (;;) serve_once(server, -1);
}
