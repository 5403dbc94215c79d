// One thread, one loop, a fixed table of connections and a room for newcomers, no allocation.
#include "serve.h"

#include <cstring>

static_assert(1 + CONN_MAX + ROOM_MAX <= POLL_MAX, "one wait covers the listener, the table and the room");

namespace {

// One receive per request, so one buffer serves every connection in turn.
char request[REQUEST_MAX];
// Whether this turn serves more than one connection: the loop's own time is then
// what limits them, and a body goes the way that spares it (see body_send).
bool crowded;
// Whether this turn gave a descriptor back to the system: that ends the listener's rest.
bool descriptor_freed;

void close_sock(sock_t s)
{
    sock_close(s);
    descriptor_freed = true;
}

// Bytes the peer sent that we never took make the system answer our close with a
// reset, and a reset throws away whatever of the answer the peer has not read yet.
void close_read_out(sock_t s)
{
    for (int piece = 0; piece < DRAIN_PIECES_PER_TURN; piece++)
        if (sock_recv(s, request, REQUEST_MAX - 1) <= 0) break;
    close_sock(s);
}

void drop(connection& c)
{
    close_read_out(c.sock);
    c.state = phase::free;
}

// A receive has just shown the peer's end (or a broken connection): nothing is left to read out.
void drop_ended(connection& c)
{
    close_sock(c.sock);
    c.state = phase::free;
}

void vacate(server_state& server, newcomer& n)
{
    n.present = false;
    server.room_count--;
}

void leave_room(server_state& server, newcomer& n)
{
    close_read_out(n.sock);
    vacate(server, n);
}

void leave_room_ended(server_state& server, newcomer& n)
{
    close_sock(n.sock);
    vacate(server, n);
}

std::uint64_t earlier(std::uint64_t a, std::uint64_t b) { return a < b ? a : b; }

std::uint64_t deadline(const connection& c)
{
    switch (c.state) {
    case phase::reading: return c.since + IDLE_MS;
    case phase::writing: return c.started + ANSWER_MS;
    default: return c.look_at;
    }
}

// A connection whose answer has been handed to the system closes only once the
// peer's system has acknowledged all of it: a late byte of the peer's (a second
// request, the rest of a body) then finds nothing here to throw away. Then it
// closes at the peer's close or once LINGER_MS has passed since the answer was
// handed over. Where the system cannot tell of acknowledgements, the answer counts
// as owed until the peer's close. Still owed at its deadline, it is dropped.
void settle_drain(connection& c, std::uint64_t now, long unacknowledged)
{
    std::uint64_t linger_end = c.since + LINGER_MS;
    std::uint64_t end = c.started + ANSWER_MS;
    c.owed = unacknowledged != 0;
    if (c.owed) c.look_at = unacknowledged > 0 ? earlier(now + ACK_LOOK_MS, end) : end;
    else c.look_at = linger_end;
    if (now >= (c.owed ? end : linger_end)) drop(c);
}

// A whole request whose answer the peer's system has acknowledged closes at once;
// any other first sends its end and drains what the peer still sends.
void finish(connection& c, std::uint64_t now)
{
    long unacknowledged = sock_unacknowledged(c.sock);
    if (c.request_whole && unacknowledged == 0) {
        drop(c);
        return;
    }
    sock_shutdown_write(c.sock);
    c.state = phase::draining;
    c.since = now;
    settle_drain(c, now, unacknowledged);
}

void write_answer(connection& c, std::uint64_t now)
{
    switch (send_all(c)) {
    case send_result::done: finish(c, now); break;
    case send_result::failed: drop(c); break;
    case send_result::waiting: break;
    }
}

// The n bytes in the request buffer are c's first piece: its answer starts now.
void start_answer(connection& c, long n, std::uint64_t now)
{
    request[n] = '\0';
    c.request_whole = request_is_whole(request, static_cast<std::size_t>(n));
    c.answer = &choose_asset(request);
    c.sent = 0;
    c.state = phase::writing;
    c.started = now;
    write_answer(c, now);
}

void read_request(connection& c, std::uint64_t now)
{
    long n = sock_recv(c.sock, request, REQUEST_MAX - 1);
    if (n == IO_AGAIN) return;
    if (n <= 0) {
        drop_ended(c);
        return;
    }
    start_answer(c, n, now);
}

void drain(connection& c)
{
    for (int piece = 0; piece < DRAIN_PIECES_PER_TURN; piece++) {
        long n = sock_recv(c.sock, request, REQUEST_MAX - 1);
        if (n == IO_AGAIN) return;
        if (n <= 0) {
            drop_ended(c);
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

// Whether the peer has taken less than RATE_FLOOR a second on average since the
// answer began, judged once it has had RATE_GRACE_MS. Taken: handed to the system
// and acknowledged, where the system tells.
bool below_floor(const connection& c, std::uint64_t now)
{
    std::uint64_t age = now - c.started;
    if (age < RATE_GRACE_MS) return false;
    long unacknowledged = sock_unacknowledged(c.sock);
    std::size_t queued = unacknowledged > 0 ? static_cast<std::size_t>(unacknowledged) : 0;
    std::uint64_t taken = c.sent > queued ? c.sent - queued : 0;
    return taken * 1000 < RATE_FLOOR * age;
}

// Where c stands in the order of giving way: 0 never, then the lower the sooner.
// Slow writers give way only to a newcomer whose request is there to answer.
int give_way_rank(const connection& c, std::uint64_t now, bool to_speaker)
{
    switch (c.state) {
    case phase::draining: return c.owed ? 0 : 1;
    case phase::reading: return now >= c.since + GRACE_MS ? 2 : 0;
    case phase::writing: return to_speaker && below_floor(c, now) ? 3 : 0;
    case phase::free: break;
    }
    return 0;
}

std::uint64_t age_mark(const connection& c) { return c.state == phase::writing ? c.started : c.since; }

connection* next_to_give_way(server_state& server, std::uint64_t now, bool to_speaker)
{
    connection* first = nullptr;
    int first_rank = 0;
    for (connection& c : server.table) {
        int rank = give_way_rank(c, now, to_speaker);
        if (!rank) continue;
        if (!first || rank < first_rank || (rank == first_rank && age_mark(c) < age_mark(*first))) {
            first = &c;
            first_rank = rank;
        }
    }
    return first;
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

// Connections whose peers went before sending anything: their end waits unread
// while the loop is slow to turn (a burst, Wine). Freed before anyone live gives way.
bool free_gone(server_state& server)
{
    bool freed = false;
    for (connection& c : server.table) {
        if (c.state != phase::reading) continue;
        long n = sock_peek(c.sock);
        if (n == IO_CLOSED || n == IO_FAIL) {
            drop_ended(c);
            freed = true;
        }
    }
    return freed;
}

// A slot for a newcomer whose first bytes are there: a free one, else the first to give way.
connection* slot_for_speaker(server_state& server, std::uint64_t now)
{
    connection* slot = free_slot(server);
    if (!slot && free_gone(server)) slot = free_slot(server);
    return slot ? slot : next_to_give_way(server, now, true);
}

bool room_empty(const server_state& server) { return server.room_count == 0; }

bool speaker_waits(const server_state& server)
{
    if (room_empty(server)) return false;
    for (const newcomer& n : server.room)
        if (n.present && n.spoken) return true;
    return false;
}

newcomer* oldest_silent(server_state& server)
{
    newcomer* oldest = nullptr;
    for (newcomer& n : server.room)
        if (n.present && !n.spoken && (!oldest || n.since < oldest->since)) oldest = &n;
    return oldest;
}

// Where a newcomer beyond a full table can wait: a free place, else the oldest silent one's.
newcomer* room_place(server_state& server)
{
    for (newcomer& n : server.room)
        if (!n.present) return &n;
    return oldest_silent(server);
}

// room_place, having looked at the one that would go: one that has spoken since
// the last wait is kept and the next oldest looked at, one whose peer has gone is freed.
newcomer* clear_room_place(server_state& server)
{
    for (;;) {
        newcomer* n = room_place(server);
        if (!n || !n->present) return n;
        long got = sock_peek(n->sock);
        if (got == IO_AGAIN) return n;
        if (got > 0) {
            n->spoken = true;
            continue;
        }
        leave_room_ended(server, *n);
        return n;
    }
}

void enter_room(server_state& server, newcomer& n, sock_t s, std::uint64_t now)
{
    if (n.present) leave_room(server, n);
    n = newcomer{s, true, false, now};
    server.room_count++;
}

// A newcomer that the system says is readable: with a slot in hand, its first
// piece is taken and answered; without one, only looked at, so that a peer that
// has gone frees its place and one that has spoken is not taken for silent. The
// table is searched for a slot only for one that has spoken: that search looks at
// every connection, and a room full of peers that have gone would repeat it for each.
void admit(server_state& server, newcomer& n, std::uint64_t now)
{
    connection* slot = free_slot(server);
    if (!slot) {
        long seen = sock_peek(n.sock);
        if (seen == IO_AGAIN) return;
        if (seen <= 0) {
            leave_room_ended(server, n);
            return;
        }
        n.spoken = true;
        slot = slot_for_speaker(server, now);
        if (!slot) return;
    }
    long got = sock_recv(n.sock, request, REQUEST_MAX - 1);
    if (got == IO_AGAIN) return;
    if (got <= 0) {
        leave_room_ended(server, n);
        return;
    }
    if (slot->state != phase::free) drop(*slot);
    slot->sock = n.sock;
    slot->since = n.since;
    vacate(server, n);
    start_answer(*slot, got, now);
}

void take(connection& c, sock_t s, std::uint64_t now)
{
    c.sock = s;
    c.state = phase::reading;
    c.since = now;
}

// At our own descriptor limit, one owed nothing hands its descriptor back: one
// whose peer has gone, else the oldest silent newcomer, else one of the table. A slow writer does not: the
// newcomer that would take its place is still unseen in the listening queue.
bool give_back_descriptor(server_state& server, std::uint64_t now)
{
    if (free_gone(server)) return true;
    if (newcomer* n = oldest_silent(server)) {
        leave_room(server, *n);
        return true;
    }
    connection* giver = next_to_give_way(server, now, false);
    if (giver) drop(*giver);
    return giver != nullptr;
}

// Not read here: answering inside this loop lets a fast client's next connection
// in before the others are served, and their waits grow long. Beyond a full table
// newcomers wait in the room, so that one that has already gone costs nobody a slot.
void accept_all(server_state& server, std::uint64_t now)
{
    bool gave_way = false;
    for (std::size_t n = 0; n < ACCEPTS_PER_TURN; n++) {
        connection* slot = free_slot(server);
        newcomer* place = slot ? nullptr : clear_room_place(server);
        if (!slot && !place) return;
        accept_refusal why = accept_refusal::none_pending;
        sock_t s = sock_accept(server.listener, why);
        if (s == SOCK_NONE) {
            if (why == accept_refusal::none_pending) return;
            // Once per newcomer; a system short of descriptors or memory would not
            // give the one we free to us, so ours stay and the listener rests.
            if (why != accept_refusal::own_limit || gave_way || !give_back_descriptor(server, now)) {
                server.accept_resume = now + ACCEPT_PAUSE_MS;
                descriptor_freed = false;
                return;
            }
            gave_way = true;
            continue;
        }
        gave_way = false;
        if (slot) take(*slot, s, now);
        else enter_room(server, *place, s, now);
    }
}

// While no newcomer could be placed, the listener is left out of the wait: its
// queue would wake the loop at once, again and again.
bool accepting(server_state& server, std::uint64_t now)
{
    if (now < server.accept_resume) return false;
    return free_slot(server) || room_place(server);
}

int shorter_wait(int limit, std::uint64_t due, std::uint64_t now)
{
    int left = due > now ? static_cast<int>(due - now) : 0;
    return limit < 0 || left < limit ? left : limit;
}

int wait_limit(const server_state& server, std::uint64_t now, int max_wait_ms, bool seat_in_sight)
{
    int limit = max_wait_ms;
    if (now < server.accept_resume) limit = shorter_wait(limit, server.accept_resume, now);
    // A full table makes room for a newcomer when the first grace ends.
    bool full = table_full(server);
    for (const connection& c : server.table) {
        if (c.state == phase::free) continue;
        limit = shorter_wait(limit, deadline(c), now);
        if (full && c.state == phase::reading && c.since + GRACE_MS > now)
            limit = shorter_wait(limit, c.since + GRACE_MS, now);
    }
    if (!room_empty(server))
        for (const newcomer& n : server.room)
            if (n.present) limit = shorter_wait(limit, n.since + IDLE_MS, now);
    // A writer may fall below the floor at any time.
    if (!seat_in_sight && speaker_waits(server)) limit = shorter_wait(limit, now + SEAT_LOOK_MS, now);
    return limit;
}

void expire(server_state& server, std::uint64_t now)
{
    for (connection& c : server.table) {
        if (c.state == phase::free || deadline(c) > now) continue;
        if (c.state == phase::draining) settle_drain(c, now, sock_unacknowledged(c.sock));
        else drop(c);
    }
    if (!room_empty(server))
        for (newcomer& n : server.room)
            if (n.present && n.since + IDLE_MS <= now) leave_room(server, n);
}

unsigned char wanted(phase p) { return p == phase::writing ? WANT_WRITE : WANT_READ; }

}  // namespace

send_result send_all(connection& c)
{
    const asset& a = *c.answer;
    std::size_t total = a.header_len + a.length;
    // Once the header is gone, header + sent would point past the header's array.
    std::size_t head_from = c.sent < a.header_len ? c.sent : a.header_len;
    const char* head = a.header + head_from;
    std::size_t head_len = a.header_len - head_from;
    std::size_t body_from = c.sent > a.header_len ? c.sent - a.header_len : 0;
    long n = body_send(c.sock, head, head_len, a.source, body_from, crowded);
    if (n == IO_AGAIN) return send_result::waiting;
    if (n <= 0) return send_result::failed;
    c.sent += static_cast<std::size_t>(n);
    return c.sent >= total ? send_result::done : send_result::waiting;
}

bool server_busy(const server_state& server)
{
    for (const connection& c : server.table)
        if (c.state != phase::free) return true;
    return !room_empty(server);
}

void server_init(server_state& server, sock_t listener)
{
    std::memset(&server, 0, sizeof server);
    server.listener = listener;
    for (connection& c : server.table) c.state = phase::free;
    for (newcomer& n : server.room) n.present = false;
}

void serve_once(server_state& server, int max_wait_ms)
{
    static poll_slot slots[1 + CONN_MAX + ROOM_MAX];
    static connection* owner[1 + CONN_MAX + ROOM_MAX];
    static newcomer* waiter[1 + CONN_MAX + ROOM_MAX];
    std::uint64_t before = clock_ms();
    descriptor_freed = false;
    // A newcomer that has spoken is woken for only when a slot is in sight for it
    // (looking may free the slots of peers that have gone, so it comes first).
    bool seat_in_sight = speaker_waits(server) && slot_for_speaker(server, before);
    std::size_t count = 0;
    slots[count++] = {server.listener, static_cast<unsigned char>(accepting(server, before) ? WANT_READ : 0), 0};
    for (connection& c : server.table) {
        if (c.state == phase::free) continue;
        owner[count] = &c;
        slots[count++] = {c.sock, wanted(c.state), 0};
    }
    std::size_t table_end = count;
    if (!room_empty(server))
        for (newcomer& n : server.room) {
            if (!n.present || (n.spoken && !seat_in_sight)) continue;
            waiter[count] = &n;
            slots[count++] = {n.sock, WANT_READ, 0};
        }
    crowded = table_end > 2;
    net_poll(slots, count, wait_limit(server, before, max_wait_ms, seat_in_sight));
    std::uint64_t now = clock_ms();
    for (std::size_t i = 1; i < table_end; i++)
        if (slots[i].ready) advance(*owner[i], now);
    for (std::size_t i = table_end; i < count; i++)
        if (slots[i].ready && waiter[i]->present) admit(server, *waiter[i], now);
    expire(server, now);
    // A descriptor given back ends the listener's rest at once.
    bool rest_ended = descriptor_freed && now < server.accept_resume;
    if (rest_ended) server.accept_resume = 0;
    if (slots[0].ready || rest_ended) accept_all(server, now);
}

void serve_forever(sock_t listener)
{
    static server_state server;
    server_init(server, listener);
    for (;;) serve_once(server, -1);
}
