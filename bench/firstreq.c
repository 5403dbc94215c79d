/* Time from starting a server to its first whole answer.
 *
 *   firstreq PORT URLPATH COMMAND [ARG...]
 *
 * Runs COMMAND, which is to listen on 127.0.0.1:PORT, and asks it for URLPATH
 * until it answers.  The clock starts just before fork and stops when the
 * answer has been read to its end (the server closes the connection); the
 * server is then ended by its PID.  Prints the time in microseconds, or
 * "fail" if no answer came within five seconds. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* One connection attempt: 1 answered, 0 refused (not listening yet),
 * -1 connected but no proper answer. */
static int ask(int port, const char *path)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return 0;
    }
    char req[512];
    int n = snprintf(req, sizeof req,
        "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", path, port);
    if (send(s, req, (size_t)n, MSG_NOSIGNAL) != n) {
        close(s);
        return -1;
    }
    char buf[65536], head[16] = { 0 };
    size_t got = 0;
    ssize_t r;
    while ((r = recv(s, buf, sizeof buf, 0)) > 0) {
        if (got < sizeof head - 1)
            memcpy(head + got, buf, (size_t)r < sizeof head - 1 - got ? (size_t)r : sizeof head - 1 - got);
        got += (size_t)r;
    }
    close(s);
    /* A reset or an empty answer means the server was not ready after all
     * (a listener that closes before its worker runs); try again. */
    if (r < 0 || got == 0)
        return 0;
    return strncmp(head, "HTTP/1.", 7) == 0 && strncmp(head + 9, "200", 3) == 0 ? 1 : -1;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: firstreq PORT URLPATH COMMAND [ARG...]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    const char *path = argv[2];

    double t0 = now_us();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int result = 0;
    double t1 = 0;
    while (now_us() - t0 < 5e6) {
        result = ask(port, path);
        if (result != 0) {
            t1 = now_us();
            break;
        }
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            pid = 0;
            break;
        }
        /* Short enough not to blur a millisecond-scale start-up. */
        struct timespec pause = { 0, 20000 };
        nanosleep(&pause, NULL);
    }
    if (result == 1)
        printf("%.0f\n", t1 - t0);
    else
        printf("fail\n");
    fflush(stdout);
    if (pid > 0) {
        kill(pid, SIGTERM);
        /* A server that ignores TERM gets KILL after a second. */
        for (int i = 0; i < 100 && waitpid(pid, NULL, WNOHANG) == 0; i++) {
            struct timespec pause = { 0, 10000000 };
            nanosleep(&pause, NULL);
        }
        if (waitpid(pid, NULL, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }
    return result == 1 ? 0 : 1;
}
