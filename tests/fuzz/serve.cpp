// The connection loop itself: a real listener on 127.0.0.1 and up to eight clients
// whose connects, pieces, half-closes, resets, closes and reads come from the input,
// with the loop driven one turn at a time in between. Checked: every answer a client
// reads is one whole answer, or a prefix of one when the client went away; a client
// that sent a request and stayed gets all of its answer; and once every client has
// gone the table empties, so that no connection (and no descriptor) is left behind.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "assets.h"
#include "check.h"
#include "listen.h"
#include "serve.h"

namespace {

const std::size_t CLIENTS = 8;

server_state server;
sockaddr_in address;
std::string page_answer, picture_answer;

std::string answer_for(const char* type, const char* bytes, std::size_t length)
{
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n" + std::string(bytes, length);
}

struct client {
    int fd = -1;
    std::string sent;               // every byte the system took from us
    std::vector<std::size_t> cuts;  // sent.size() after each send: where the first piece can end
    std::string got;
    bool shut = false;              // our half-close
    bool closed_by_server = false;  // end of stream or reset seen
};

client clients[CLIENTS];

struct reader {
    const std::uint8_t* p;
    std::size_t left;
    unsigned byte()
    {
        if (!left) return 0;
        left--;
        return *p++;
    }
};

bool serving() { return server_busy(server); }

void open_client(client& c, bool small_window)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    CHECK(fd >= 0);
    if (small_window) {
        // The smallest window the system allows: the page then goes out in many sends.
        int size = 1;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The loop takes turns meanwhile: a full queue waits for it to accept.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        CHECK(errno == EINPROGRESS);
        pollfd p = {fd, POLLOUT, 0};
        for (int turn = 0; turn < 200 && poll(&p, 1, 0) == 0; turn++) serve_once(server, 1);
        int error = -1;
        socklen_t len = sizeof error;
        CHECK(p.revents == POLLOUT && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0);
    }
    c = client();
    c.fd = fd;
}

void send_piece(client& c, const char* bytes, std::size_t n)
{
    if (c.shut || n == 0) return;
    ssize_t r = send(c.fd, bytes, n, MSG_NOSIGNAL);
    if (r <= 0) return;
    c.sent.append(bytes, static_cast<std::size_t>(r));
    c.cuts.push_back(c.sent.size());
}

void read_some(client& c, std::size_t limit)
{
    char buf[65536];
    while (limit > 0 && !c.closed_by_server) {
        ssize_t r = recv(c.fd, buf, limit < sizeof buf ? limit : sizeof buf, 0);
        if (r > 0) {
            c.got.append(buf, static_cast<std::size_t>(r));
            limit -= static_cast<std::size_t>(r);
        } else if (r == 0 || errno != EAGAIN) {
            c.closed_by_server = true;
        } else {
            return;
        }
    }
}

void close_client(client& c, bool reset)
{
    if (reset) {
        linger l = {1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(c.fd);
    c.fd = -1;
}

bool is_prefix(const std::string& a, const std::string& of) { return a.size() <= of.size() && of.compare(0, a.size(), a) == 0; }

// Whether got is the whole answer owed to c if the server's one receive ended at
// one of its cuts. Nothing less will do: whatever the client sent after its
// request, a client that stayed must get all of it.
bool owed(const client& c, const std::string& got)
{
    for (std::size_t cut : c.cuts) {
        std::string piece = c.sent.substr(0, cut < REQUEST_MAX - 1 ? cut : REQUEST_MAX - 1);
        piece = piece.substr(0, std::strlen(piece.c_str()));
        bool picture = piece.find("screenshot.png") != std::string::npos;
        if (got == (picture ? picture_answer : page_answer)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keep_report_fd();
    prepare_answers();
    listener l;
    if (!listen_loopback(0, l)) check_failed("listening on 127.0.0.1", __FILE__, __LINE__);
    server_init(server, l.sock);
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(l.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    page_answer = answer_for("text/html; charset=utf-8", INDEX_HTML, INDEX_HTML_LEN);
    picture_answer = answer_for("image/png", SCREENSHOT_PNG, SCREENSHOT_PNG_LEN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::string filler;
    if (filler.empty()) {
        for (int i = 0; i < 8192; i++) filler += static_cast<char>('a' + i % 26);
    }
    reader in = {data, size};
    // One step per byte: the low three bits say what, the next three which client.
    for (int steps = 0; in.left && steps < 256; steps++) {
        unsigned op = in.byte();
        client& c = clients[(op >> 3) % CLIENTS];
        unsigned what = op & 7;
        if (c.fd < 0) {
            if (what == 0) open_client(c, op & 0x40);
            continue;
        }
        switch (what) {
        case 0: break;
        case 1: {  // a piece taken from the input
            std::size_t n = in.byte() % 64;
            if (n > in.left) n = in.left;
            send_piece(c, reinterpret_cast<const char*>(in.p), n);
            in.p += n;
            in.left -= n;
            break;
        }
        case 2: send_piece(c, filler.data(), (in.byte() + 1) * 32); break;  // enough of these overflow a request
        case 3:
            shutdown(c.fd, SHUT_WR);
            c.shut = true;
            break;
        case 4: close_client(c, true); break;
        case 5: close_client(c, false); break;
        case 6: read_some(c, (in.byte() + 1) * 256); break;
        case 7: serve_once(server, 0); break;
        }
    }

    // Let every client that asked read its answer to the end.
    for (int turn = 0; turn < 400; turn++) {
        bool waiting = false;
        for (client& c : clients) {
            if (c.fd < 0) continue;
            read_some(c, ~std::size_t(0));
            if (!c.closed_by_server && (!c.sent.empty() || c.shut)) waiting = true;
        }
        if (!waiting) break;
        serve_once(server, 1);
    }
    for (client& c : clients) {
        if (c.fd < 0) continue;
        CHECK(is_prefix(c.got, page_answer) || is_prefix(c.got, picture_answer));
        if (!c.sent.empty()) {
            CHECK(c.closed_by_server);
            CHECK(owed(c, c.got));
        } else if (c.shut) {
            CHECK(c.closed_by_server && c.got.empty());  // an end without a request gets no answer
        }
        close_client(c, false);
    }
    // Empty after two turns in a row, so that nothing waits in the queue either,
    // within the longest the server keeps a connection whose peer has gone: a
    // drain, which may still have pieces to read, for at most LINGER_MS.
    int empty_turns = 0;
    std::uint64_t give_up = clock_ms() + LINGER_MS + 500;
    while (empty_turns < 2 && clock_ms() < give_up) {
        serve_once(server, 1);
        empty_turns = serving() ? 0 : empty_turns + 1;
    }
    CHECK(empty_turns == 2);
    return 0;
}
