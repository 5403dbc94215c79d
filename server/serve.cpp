// One thread, one loop, a fixed table of connections and a room for newcomers, no allocation.
#include "serve.h"

#include <cstring>

static_assert(1 + CONN_MAX + ROOM_MAX <= POLL_MAX, "one wait covers the listener, the table and the room");

namespace {

std::uint64_t earlier(std::uint64_t a, std::uint64_t b) { return a < b ? a : b; }

// Bytes the peer sent that we never took make the system answer our close with a
// reset, and a reset loses whatever of the answer is still on its way.
void read_out(server_state& server, sock_t s)
{
    for (int piece = 0; piece < DRAIN_PIECES_PER_TURN; piece++)
        if (sock_recv(s, server.scratch, REQUEST_MAX - 1) <= 0) break;
}

// Every close goes through here. A normal one is graceful: what the peer sent is
// read out first (unless its end has just been seen). A forced drop resets: what
// of the answer is still queued here is freed at once, where a graceful close would
// leave it to the system for as long as the peer keeps its socket open.
void end_sock(server_state& server, sock_t s, close_reason why)
{
    switch (why) {
    case close_reason::peer_ended: sock_close(s); break;
    case close_reason::finished:
    case close_reason::idle:
        read_out(server, s);
        sock_close(s);
        break;
    case close_reason::deadline:
    case close_reason::gave_way:
    case close_reason::descriptor: sock_abort(s); break;
    }
    server.descriptor_freed = true;
}

void end_connection(server_state& server, connection& c, close_reason why)
{
    end_sock(server, c.sock, why);
    c.state = phase::free;
}

void vacate(server_state& server, newcomer& n)
{
    if (n.spoken) server.speakers--;
    n.present = false;
    server.room_count--;
}

void leave_room(server_state& server, newcomer& n, close_reason why)
{
    end_sock(server, n.sock, why);
    vacate(server, n);
}

std::uint64_t deadline(const connection& c)
{
    switch (c.state) {
    case phase::reading: return c.seated + IDLE_MS;
    case phase::writing: return c.started + ANSWER_MS;
    default: return c.look_at;
    }
}

// An answer handed over whole: our side ends, and the drain waits for the peer's
// close, which nearly always comes before the first look.
void finish(connection& c, std::uint64_t now)
{
    sock_shutdown_write(c.sock);
    c.state = phase::draining;
    c.handed = now;
    c.owed = true;  // until a look says otherwise
    c.look_gap = ACK_LOOK_MS;
    c.look_at = earlier(now + ACK_LOOK_MS, c.started + ANSWER_MS);
}

// The peer has not closed by the look. A connection closes only once the peer's
// system has acknowledged all of its answer: a late byte of the peer's (a second
// request, the rest of a body) then finds nothing here to lose. Acknowledged, a
// whole request closes at once, any other after LINGER_MS from the hand-over.
// Where the system cannot tell of acknowledgements, the answer counts as owed
// until the peer's close. Still owed at its deadline, it is dropped.
void look_at_drain(server_state& server, connection& c, std::uint64_t now)
{
    long unacknowledged = sock_unacknowledged(c.sock);
    std::uint64_t end = c.started + ANSWER_MS;
    c.owed = unacknowledged != 0;
    if (!c.owed) {
        std::uint64_t linger_end = c.handed + LINGER_MS;
        if (c.request_whole || now >= linger_end) end_connection(server, c, close_reason::finished);
        else c.look_at = linger_end;
        return;
    }
    if (now >= end) {
        end_connection(server, c, close_reason::deadline);
        return;
    }
    c.look_gap = c.look_gap * 2 < ACK_LOOK_MAX_MS ? c.look_gap * 2 : ACK_LOOK_MAX_MS;
    c.look_at = unacknowledged < 0 ? end : earlier(now + c.look_gap, end);
}

void write_answer(server_state& server, connection& c, std::uint64_t now)
{
    switch (send_all(c, server.crowded)) {
    case send_result::done: finish(c, now); break;
    case send_result::failed: end_connection(server, c, close_reason::peer_ended); break;
    case send_result::waiting: break;
    }
}

// The n bytes just received into the request buffer are one connection's first
// piece: what they decide is taken now, before any other receive can overwrite them.
request_facts decide(server_state& server, long n)
{
    server.request[n] = '\0';
    return {&choose_asset(server.request), request_is_whole(server.request, static_cast<std::size_t>(n))};
}

void start_answer(server_state& server, connection& c, request_facts facts, std::uint64_t now)
{
    c.answer = facts.answer;
    c.request_whole = facts.whole;
    c.sent = 0;
    c.state = phase::writing;
    c.started = now;
    write_answer(server, c, now);
}

// False when nothing was there yet.
bool read_request(server_state& server, connection& c, std::uint64_t now)
{
    long n = sock_recv(c.sock, server.request, REQUEST_MAX - 1);
    if (n == IO_AGAIN) return false;
    if (n <= 0) end_connection(server, c, close_reason::peer_ended);
    else start_answer(server, c, decide(server, n), now);
    return true;
}

void drain(server_state& server, connection& c)
{
    for (int piece = 0; piece < DRAIN_PIECES_PER_TURN; piece++) {
        long n = sock_recv(c.sock, server.scratch, REQUEST_MAX - 1);
        if (n == IO_AGAIN) return;
        if (n <= 0) {
            end_connection(server, c, close_reason::peer_ended);
            return;
        }
    }
}

void advance(server_state& server, connection& c, std::uint64_t now)
{
    switch (c.state) {
    case phase::reading: read_request(server, c, now); break;
    case phase::writing: write_answer(server, c, now); break;
    case phase::draining: drain(server, c); break;
    case phase::free: break;
    }
}

// When c's grace ends: from then on it may give way to a speaker.
std::uint64_t grace_end(const connection& c)
{
    return c.state == phase::reading ? c.seated + GRACE_MS : c.started + HOLD_GRACE_MS;
}

// Judged from what the loop knows already, with no system call: what the peer has
// acknowledged is known from the drain's own looks.
give_way give_way_class(const connection& c, std::uint64_t now)
{
    if (c.state == phase::free) return give_way::never;
    if (c.state == phase::draining && !c.owed) return give_way::answered;
    if (now < grace_end(c)) return give_way::never;
    if (c.state == phase::reading) return give_way::silent;
    return c.state == phase::draining ? give_way::unread : give_way::holder;
}

// The first to give way, or none. A holder gives way only to a newcomer that has
// spoken: for one still unseen it would be cut for nothing.
connection* next_to_give_way(server_state& server, std::uint64_t now, bool to_speaker)
{
    give_way last = to_speaker ? give_way::holder : give_way::silent;
    connection* first = nullptr;
    give_way first_class = give_way::never;
    for (connection& c : server.table) {
        give_way k = give_way_class(c, now);
        if (k > last) continue;
        if (!first || k < first_class || (k == first_class && c.seated < first->seated)) {
            first = &c;
            first_class = k;
        }
    }
    return first;
}

// A connection that gives way: one whose answer is all acknowledged closes as if
// finished, any other is dropped.
void give_up_slot(server_state& server, connection& c, close_reason forced)
{
    bool answered = c.state == phase::draining && !c.owed;
    end_connection(server, c, answered ? close_reason::finished : forced);
}

connection* free_slot(server_state& server)
{
    for (connection& c : server.table)
        if (c.state == phase::free) return &c;
    return nullptr;
}

bool room_empty(const server_state& server) { return server.room_count == 0; }

newcomer* oldest_speaker(server_state& server)
{
    if (!server.speakers) return nullptr;
    newcomer* oldest = nullptr;
    for (newcomer& n : server.room)
        if (n.present && n.spoken && (!oldest || n.since < oldest->since)) oldest = &n;
    return oldest;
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

void mark_spoken(server_state& server, newcomer& n)
{
    n.spoken = true;
    server.speakers++;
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
            mark_spoken(server, *n);
            continue;
        }
        leave_room(server, *n, close_reason::peer_ended);
        return n;
    }
}

void enter_room(server_state& server, newcomer& n, sock_t s, std::uint64_t now)
{
    if (n.present) leave_room(server, n, close_reason::gave_way);
    n = newcomer{s, true, false, now};
    server.room_count++;
}

// A newcomer the system says is readable: its first bytes earn it a place among
// the speakers, its end frees its place.
void look_at_newcomer(server_state& server, newcomer& n)
{
    long seen = sock_peek(n.sock);
    if (seen == IO_AGAIN) return;
    if (seen <= 0) leave_room(server, n, close_reason::peer_ended);
    else mark_spoken(server, n);
}

// n's first piece is taken and decided on first; only then does the slot's holder,
// if any, give way, so nothing read for it can touch n's request.
void seat(server_state& server, newcomer& n, connection& slot, std::uint64_t now)
{
    long got = sock_recv(n.sock, server.request, REQUEST_MAX - 1);
    if (got == IO_AGAIN) {  // what was seen has gone: silent again
        n.spoken = false;
        server.speakers--;
        return;
    }
    if (got <= 0) {
        leave_room(server, n, close_reason::peer_ended);
        return;
    }
    request_facts facts = decide(server, got);
    if (slot.state != phase::free) give_up_slot(server, slot, close_reason::gave_way);
    slot.sock = n.sock;
    slot.seated = now;
    vacate(server, n);
    start_answer(server, slot, facts, now);
}

// What the oldest drain still counted as owed has acknowledged since its last look:
// the order of giving way is judged on it, and the looks grow rare as a drain ages.
// One system call a turn at most, whatever the table holds.
void look_at_oldest_owed(server_state& server, std::uint64_t now)
{
    connection* oldest = nullptr;
    for (connection& c : server.table)
        if (c.state == phase::draining && c.owed && c.look_at > now && (!oldest || c.seated < oldest->seated))
            oldest = &c;
    if (oldest) look_at_drain(server, *oldest, now);
}

// Speakers take free slots and the slots of those that give way, oldest first,
// before the listening queue may refill any of them.
void seat_speakers(server_state& server, std::uint64_t now)
{
    if (server.speakers && !free_slot(server)) look_at_oldest_owed(server, now);
    while (newcomer* n = oldest_speaker(server)) {
        connection* slot = free_slot(server);
        if (!slot) slot = next_to_give_way(server, now, true);
        if (!slot) return;
        seat(server, *n, *slot, now);
    }
}

void take(connection& c, sock_t s, std::uint64_t now)
{
    c.sock = s;
    c.state = phase::reading;
    c.seated = now;
}

// A receive right after the accept, where it has paid lately (see EARLY_READ_LIMIT).
void read_early(server_state& server, connection& c, std::uint64_t now)
{
    if (server.early_reads <= 0 && ++server.accepts % EARLY_READ_RETRY) return;
    int score = server.early_reads + (read_request(server, c, now) ? 1 : -EARLY_READ_MISS);
    server.early_reads = score > EARLY_READ_LIMIT ? EARLY_READ_LIMIT : score < -EARLY_READ_LIMIT ? -EARLY_READ_LIMIT : score;
}

// At our own descriptor limit, one owed nothing hands its descriptor back: the
// oldest silent newcomer, else one of the table. A holder does not: the newcomer
// that would take its place is still unseen in the listening queue.
bool give_back_descriptor(server_state& server, std::uint64_t now)
{
    if (newcomer* n = oldest_silent(server)) {
        leave_room(server, *n, close_reason::descriptor);
        return true;
    }
    connection* giver = next_to_give_way(server, now, false);
    if (giver) give_up_slot(server, *giver, close_reason::descriptor);
    return giver != nullptr;
}

// Read here only while that has paid (read_early); the burst's bound keeps a fast
// client's next connections from holding the others up for long. Beyond a full table
// newcomers wait in the room, so that one that has already gone costs nobody a slot;
// while a speaker waits, every newcomer does.
void accept_all(server_state& server, std::uint64_t now)
{
    bool gave_way = false;
    if (server.burst_filled) server.accept_burst = server.accept_burst * 2 < ACCEPTS_PER_TURN ? server.accept_burst * 2 : ACCEPTS_PER_TURN;
    server.burst_filled = false;
    std::size_t accepted = 0;
    for (std::size_t n = 0; n < ACCEPTS_PER_TURN; n++) {
        if (accepted == server.accept_burst) {
            server.burst_filled = true;
            return;
        }
        connection* slot = server.speakers ? nullptr : free_slot(server);
        newcomer* place = slot ? nullptr : clear_room_place(server);
        if (!slot && !place) return;
        accept_refusal why = accept_refusal::none_pending;
        sock_t s = sock_accept(server.listener, why);
        if (s == SOCK_NONE) {
            if (why == accept_refusal::none_pending) {
                server.accept_burst = accepted ? accepted : 1;
                return;
            }
            // Once per newcomer; a system short of descriptors or memory would not
            // give the one we free to us, so ours stay and the listener rests.
            if (why != accept_refusal::own_limit || gave_way || !give_back_descriptor(server, now)) {
                server.accept_resume = now + ACCEPT_PAUSE_MS;
                server.descriptor_freed = false;
                return;
            }
            gave_way = true;
            continue;
        }
        gave_way = false;
        accepted++;
        if (!slot) {
            enter_room(server, *place, s, now);
            continue;
        }
        take(*slot, s, now);
        read_early(server, *slot, now);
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

// The next deadline of anyone held; while a speaker waits (so that no one may give
// way just now), also the next end of a grace.
int wait_limit(const server_state& server, std::uint64_t now, int max_wait_ms)
{
    int limit = max_wait_ms;
    if (now < server.accept_resume) limit = shorter_wait(limit, server.accept_resume, now);
    for (const connection& c : server.table) {
        if (c.state == phase::free) continue;
        limit = shorter_wait(limit, deadline(c), now);
        if (server.speakers) limit = shorter_wait(limit, grace_end(c), now);
    }
    if (!room_empty(server))
        for (const newcomer& n : server.room)
            if (n.present && !n.spoken) limit = shorter_wait(limit, n.since + IDLE_MS, now);
    return limit;
}

// A newcomer that has spoken is never timed out: it is owed an answer.
void expire(server_state& server, std::uint64_t now)
{
    for (connection& c : server.table) {
        if (c.state == phase::free || deadline(c) > now) continue;
        switch (c.state) {
        case phase::reading: end_connection(server, c, close_reason::idle); break;
        case phase::writing: end_connection(server, c, close_reason::deadline); break;
        case phase::draining: look_at_drain(server, c, now); break;
        case phase::free: break;
        }
    }
    if (!room_empty(server))
        for (newcomer& n : server.room)
            if (n.present && !n.spoken && n.since + IDLE_MS <= now) leave_room(server, n, close_reason::idle);
}

unsigned char wanted(phase p) { return p == phase::writing ? WANT_WRITE : WANT_READ; }

}  // namespace

send_result send_all(connection& c, bool crowded)
{
    const asset& a = *c.answer;
    long n = body_send(c.sock, a.source, c.sent, crowded);
    if (n == IO_AGAIN) return send_result::waiting;
    if (n <= 0) return send_result::failed;
    c.sent += static_cast<std::size_t>(n);
    return c.sent >= a.header_len + a.length ? send_result::done : send_result::waiting;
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
    server.accept_burst = 1;
    server.early_reads = 1;
    for (connection& c : server.table) c.state = phase::free;
    for (newcomer& n : server.room) n.present = false;
}

void serve_once(server_state& server, int max_wait_ms)
{
    static poll_slot slots[1 + CONN_MAX + ROOM_MAX];
    static connection* owner[1 + CONN_MAX + ROOM_MAX];
    static newcomer* waiter[1 + CONN_MAX + ROOM_MAX];
    std::uint64_t before = clock_ms();
    server.descriptor_freed = false;
    std::size_t count = 0;
    slots[count++] = {server.listener, static_cast<unsigned char>(accepting(server, before) ? WANT_READ : 0), 0};
    for (connection& c : server.table) {
        if (c.state == phase::free) continue;
        owner[count] = &c;
        slots[count++] = {c.sock, wanted(c.state), 0};
    }
    std::size_t table_end = count;
    // A speaker's bytes stay unread until it is seated: waking for them would spin.
    if (!room_empty(server))
        for (newcomer& n : server.room) {
            if (!n.present || n.spoken) continue;
            waiter[count] = &n;
            slots[count++] = {n.sock, WANT_READ, 0};
        }
    server.crowded = table_end > 2;
    net_poll(slots, count, wait_limit(server, before, max_wait_ms));
    std::uint64_t now = clock_ms();
    for (std::size_t i = 1; i < table_end; i++)
        if (slots[i].ready) advance(server, *owner[i], now);
    for (std::size_t i = table_end; i < count; i++)
        if (slots[i].ready && waiter[i]->present && !waiter[i]->spoken) look_at_newcomer(server, *waiter[i]);
    expire(server, now);
    seat_speakers(server, now);
    // A descriptor given back ends the listener's rest at once.
    bool rest_ended = server.descriptor_freed && now < server.accept_resume;
    if (rest_ended) server.accept_resume = 0;
    if (slots[0].ready || rest_ended) accept_all(server, now);
    else if (slots[0].want) server.burst_filled = false;
}

void serve_forever(sock_t listener)
{
    static server_state server;
    server_init(server, listener);
    for (;;) serve_once(server, -1);
}
