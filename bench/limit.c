/* The floor under every server in the benchmark: the least work that still
 * answers the player's two requests correctly.  Accept, one receive, one
 * writev of header and body from memory, close.  Blocking sockets, one
 * thread, nothing else.
 *
 *   limit PAGE PICTURE [PORT]
 *
 * Binds 127.0.0.1:PORT (0 or absent: any free port) and prints
 * "http://127.0.0.1:N/" on its first line once it is listening. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

struct asset {
    char header[256];
    size_t header_len;
    char *body;
    size_t body_len;
};

static void load(struct asset *a, const char *path, const char *type)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    a->body = malloc(n > 0 ? (size_t)n : 1);
    if (!a->body || fread(a->body, 1, (size_t)n, f) != (size_t)n) {
        perror(path);
        exit(1);
    }
    fclose(f);
    a->body_len = (size_t)n;
    a->header_len = (size_t)snprintf(a->header, sizeof a->header,
        "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
        "Connection: close\r\n\r\n", type, a->body_len);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: limit PAGE PICTURE [PORT]\n");
        return 2;
    }
    struct asset page, picture;
    load(&page, argv[1], "text/html; charset=utf-8");
    load(&picture, argv[2], "image/png");
    signal(SIGPIPE, SIG_IGN);

    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)(argc > 3 ? atoi(argv[3]) : 0));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* A deep backlog so that the load generator never waits on the queue:
     * this loop is meant to show what the machine can do. */
    if (bind(ls, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(ls, 4096) != 0) {
        perror("bind/listen");
        return 1;
    }
    socklen_t sl = sizeof sa;
    getsockname(ls, (struct sockaddr *)&sa, &sl);
    printf("http://127.0.0.1:%d/\n", ntohs(sa.sin_port));
    fflush(stdout);

    char req[2048];
    for (;;) {
        int c = accept(ls, NULL, NULL);
        if (c < 0)
            continue;
        ssize_t n = recv(c, req, sizeof req - 1, 0);
        if (n > 0) {
            req[n] = 0;
            struct asset *a = strstr(req, "screenshot.png") ? &picture : &page;
            struct iovec iov[2] = {
                { a->header, a->header_len },
                { a->body, a->body_len },
            };
            size_t total = a->header_len + a->body_len, sent = 0;
            /* One writev normally takes it all; loop only for the rare
             * short write so the bytes on the wire are always whole. */
            while (sent < total) {
                ssize_t w = writev(c, iov, 2);
                if (w <= 0)
                    break;
                sent += (size_t)w;
                for (int i = 0; i < 2; i++) {
                    size_t k = (size_t)w < iov[i].iov_len ? (size_t)w : iov[i].iov_len;
                    iov[i].iov_base = (char *)iov[i].iov_base + k;
                    iov[i].iov_len -= k;
                    w -= (ssize_t)k;
                }
            }
        }
        close(c);
    }
}
