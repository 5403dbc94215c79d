/* The floor under every server in the benchmark: the least work that still
 * answers the player's two requests correctly.  Accept, one receive, the
 * answer, close.  Blocking sockets, one thread, nothing else.  Three ways to
 * send the answer, since none is the cheaper on every row:
 *
 *   limit PAGE PICTURE [PORT]             one writev of header and body from memory
 *   limit --sendfile PAGE PICTURE [PORT]  the header with MSG_MORE, then the body
 *                                         by sendfile from a sealed memfd
 *   limit --sendfile-file PAGE PICTURE [PORT]
 *                                         the same, the body by sendfile from the
 *                                         file itself (its pages in the page cache)
 *
 * Binds 127.0.0.1:PORT (0 or absent: any free port) and prints
 * "http://127.0.0.1:N/" on its first line once it is listening. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

struct asset {
    char header[256];
    size_t header_len;
    char *body;
    size_t body_len;
    int file;  /* what sendfile reads the body from, or -1 */
};

static void die(const char *what)
{
    perror(what);
    exit(1);
}

static void load(struct asset *a, const char *path, const char *type)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        die(path);
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    a->body = malloc(n > 0 ? (size_t)n : 1);
    if (!a->body || fread(a->body, 1, (size_t)n, f) != (size_t)n)
        die(path);
    fclose(f);
    a->body_len = (size_t)n;
    a->file = -1;
    a->header_len = (size_t)snprintf(a->header, sizeof a->header,
        "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
        "Connection: close\r\n\r\n", type, a->body_len);
}

/* The body in a memfd whose pages the socket may share.  Sealed, so that
 * nothing can change bytes that are still in flight. */
static void make_memfd(struct asset *a, const char *name)
{
    int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        die("memfd_create");
    for (size_t done = 0; done < a->body_len;) {
        ssize_t w = write(fd, a->body + done, a->body_len - done);
        if (w <= 0)
            die("write memfd");
        done += (size_t)w;
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        die("F_ADD_SEALS");
    a->file = fd;
}

/* The file the body was read from, as a file system's page cache holds it. */
static void open_file(struct asset *a, const char *path)
{
    a->file = open(path, O_RDONLY | O_CLOEXEC);
    if (a->file < 0)
        die(path);
}

/* One writev normally takes it all; loop only for the rare short write so
 * the bytes on the wire are always whole. */
static void answer_writev(int c, const struct asset *a)
{
    struct iovec iov[2] = {
        { (void *)a->header, a->header_len },
        { a->body, a->body_len },
    };
    size_t total = a->header_len + a->body_len, sent = 0;
    while (sent < total) {
        ssize_t w = writev(c, iov, 2);
        if (w <= 0)
            return;
        sent += (size_t)w;
        for (int i = 0; i < 2; i++) {
            size_t k = (size_t)w < iov[i].iov_len ? (size_t)w : iov[i].iov_len;
            iov[i].iov_base = (char *)iov[i].iov_base + k;
            iov[i].iov_len -= k;
            w -= (ssize_t)k;
        }
    }
}

/* MSG_MORE holds the header back so that it leaves with the body's first
 * bytes, as one writev would send them. */
static void answer_sendfile(int c, const struct asset *a)
{
    for (size_t sent = 0; sent < a->header_len;) {
        ssize_t w = send(c, a->header + sent, a->header_len - sent, MSG_MORE);
        if (w <= 0)
            return;
        sent += (size_t)w;
    }
    off_t off = 0;
    while ((size_t)off < a->body_len) {
        if (sendfile(c, a->file, &off, a->body_len - (size_t)off) <= 0)
            return;
    }
}

int main(int argc, char **argv)
{
    int from_memfd = argc > 1 && strcmp(argv[1], "--sendfile") == 0;
    int from_file = argc > 1 && strcmp(argv[1], "--sendfile-file") == 0;
    int use_sendfile = from_memfd || from_file;
    if (use_sendfile) {
        argv++;
        argc--;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: limit [--sendfile|--sendfile-file] PAGE PICTURE [PORT]\n");
        return 2;
    }
    struct asset page, picture;
    load(&page, argv[1], "text/html; charset=utf-8");
    load(&picture, argv[2], "image/png");
    if (from_memfd) {
        make_memfd(&page, "page");
        make_memfd(&picture, "picture");
    }
    if (from_file) {
        open_file(&page, argv[1]);
        open_file(&picture, argv[2]);
    }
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
    if (bind(ls, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(ls, 4096) != 0)
        die("bind/listen");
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
            const struct asset *a = strstr(req, "screenshot.png") ? &picture : &page;
            if (use_sendfile)
                answer_sendfile(c, a);
            else
                answer_writev(c, a);
        }
        close(c);
    }
}
