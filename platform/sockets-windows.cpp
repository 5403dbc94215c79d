// Windows sockets (Winsock 2): the sockets, the readiness wait and the clock.
#include "sockets.h"

// Room in select's sets for every slot (the system's default is 64).
#define FD_SETSIZE POLL_MAX
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

static SOCKET handle_of(sock_t s) { return static_cast<SOCKET>(s); }

bool net_start()
{
    WSADATA reply;
    return WSAStartup(MAKEWORD(2, 2), &reply) == 0;
}

static void make_nonblocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

sock_t sock_open_tcp()
{
    // Not inherited by the browser we start, or it would keep our port bound.
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return SOCK_NONE;
    make_nonblocking(s);
    return static_cast<sock_t>(s);
}

static bool set_exclusive(SOCKET s, BOOL on)
{
    return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

void sock_reserve_port(sock_t s)
{
    // SO_REUSEADDR here would let another program bind our port and take our connections.
    set_exclusive(handle_of(s), TRUE);
}

static bool bind_to_loopback(SOCKET s, int port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(0x7F000001);
    return bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// An exclusive port cannot be bound again while connections of the last run are
// still active, and Windows leaves open whether TIME_WAIT counts. A plain bind is
// not held up by them and still fails while any program listens on the port;
// since Windows Server 2003, programs of other users cannot bind alongside it.
bool sock_bind_loopback(sock_t s, int port)
{
    SOCKET h = handle_of(s);
    if (bind_to_loopback(h, port)) return true;
    int refused = WSAGetLastError();
    if (refused != WSAEADDRINUSE || !set_exclusive(h, FALSE)) {
        WSASetLastError(refused);
        return false;
    }
    return bind_to_loopback(h, port);
}

bool sock_listen(sock_t s, int backlog) { return listen(handle_of(s), backlog) == 0; }

int sock_local_port(sock_t s)
{
    sockaddr_in addr;
    int len = sizeof addr;
    if (getsockname(handle_of(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

static accept_refusal refusal_of(int e)
{
    if (e == WSAEMFILE) return accept_refusal::own_limit;
    if (e == WSAENOBUFS) return accept_refusal::system_short;
    return accept_refusal::none_pending;
}

sock_t sock_accept(sock_t listener, accept_refusal& why)
{
    SOCKET s = accept(handle_of(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        why = refusal_of(WSAGetLastError());
        return SOCK_NONE;
    }
    // An accepted socket has the listener's properties, so it is non-blocking
    // already; and no process is started once serving has begun, so none can
    // inherit it. Under Wine each further call is a round trip to the wineserver.
    why = accept_refusal::none_pending;
    return static_cast<sock_t>(s);
}

static long io_result(int n)
{
    if (n != SOCKET_ERROR) return n;
    int e = WSAGetLastError();
    return (e == WSAEWOULDBLOCK || e == WSAEINTR) ? IO_AGAIN : IO_FAIL;
}

long sock_recv(sock_t s, char* buf, std::size_t len)
{
    return io_result(recv(handle_of(s), buf, static_cast<int>(len), 0));
}

long sock_peek(sock_t s)
{
    char byte;
    return io_result(recv(handle_of(s), &byte, 1, MSG_PEEK));
}

long sock_send_gathered(sock_t s, const char* head, std::size_t head_len, const char* body, std::size_t body_len)
{
    WSABUF parts[2];
    parts[0].buf = const_cast<char*>(head);
    parts[0].len = static_cast<ULONG>(head_len);
    parts[1].buf = const_cast<char*>(body);
    parts[1].len = static_cast<ULONG>(body_len);
    DWORD sent = 0;
    int r = head_len ? WSASend(handle_of(s), parts, 2, &sent, 0, nullptr, nullptr)
                     : WSASend(handle_of(s), parts + 1, 1, &sent, 0, nullptr, nullptr);
    return r == 0 ? static_cast<long>(sent) : io_result(SOCKET_ERROR);
}

// Winsock has no count of unacknowledged bytes that every supported version
// gives, so every answer is followed by the end of our side and a drain until the
// peer's end or the linger's, with what the peer sent read out before the close.
long sock_unacknowledged(sock_t) { return -1; }

void sock_shutdown_write(sock_t s) { shutdown(handle_of(s), SD_SEND); }

void sock_close(sock_t s) { closesocket(handle_of(s)); }

void sock_abort(sock_t s)
{
    linger now = {1, 0};
    setsockopt(handle_of(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
    closesocket(handle_of(s));
}

// strerror knows nothing of Winsock codes; the system's own table does, in the
// user's language. The wide text converts to any code page the output needs.
const char* sock_error_text()
{
    static char text[512];
    DWORD code = static_cast<DWORD>(WSAGetLastError());
    wchar_t wide[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide,
                             sizeof wide / sizeof wide[0], nullptr);
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ')) n--;
    int len = n ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text, sizeof text - 1, nullptr, nullptr)
                : 0;
    if (len <= 0) std::snprintf(text, sizeof text, "Winsock error %lu", static_cast<unsigned long>(code));
    else text[len] = '\0';
    return text;
}

// select, not WSAPoll: WSAPoll reports a hang-up as soon as the peer ends its
// sending side, whatever was asked, so a connection still writing to a peer that
// half-closed would wake the loop on every turn. select reports writability alone.
void net_poll(poll_slot* slots, std::size_t count, int timeout_ms)
{
    static fd_set readers, writers;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    for (std::size_t i = 0; i < count; i++) {
        slots[i].ready = 0;
        if (slots[i].want & WANT_READ) FD_SET(handle_of(slots[i].sock), &readers);
        if (slots[i].want & WANT_WRITE) FD_SET(handle_of(slots[i].sock), &writers);
    }
    // select refuses to wait on nothing at all.
    if (readers.fd_count == 0 && writers.fd_count == 0) {
        Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        return;
    }
    timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(0, &readers, &writers, nullptr, timeout_ms < 0 ? nullptr : &limit) <= 0) return;
    for (std::size_t i = 0; i < count; i++) {
        SOCKET s = handle_of(slots[i].sock);
        bool readable = (slots[i].want & WANT_READ) && FD_ISSET(s, &readers);
        bool writable = (slots[i].want & WANT_WRITE) && FD_ISSET(s, &writers);
        slots[i].ready = static_cast<unsigned char>((readable ? READY_READ : 0) | (writable ? READY_WRITE : 0));
    }
}

std::uint64_t clock_ms() { return GetTickCount64(); }
