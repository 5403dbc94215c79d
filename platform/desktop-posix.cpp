// POSIX desktop (Linux, macOS): the browser's opener, and a terminal that outlives us.
#include "desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
static const char BROWSER_OPENER[] = "open";
#else
static const char BROWSER_OPENER[] = "xdg-open";
#endif

// The browser's own log lines would land in our console, which stays silent
// while serving, and a browser that reads from it could steal the user's keys.
static void detach_standard_streams()
{
    int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
}

// The opener may live as long as the browser: a grandchild that init adopts, so we
// neither wait for it nor leave a zombie. The session of its own keeps the Ctrl-C
// that stops us (and the terminal's hang-up) away from the browser, and since the
// grandchild does not lead that session it can never take a terminal of its own.
// No shell: the address is one argument.
void open_in_browser(const char* address)
{
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored in the opener
            detach_standard_streams();
            execlp(BROWSER_OPENER, BROWSER_OPENER, address, static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

// A terminal outlives the programs started in it: nothing to hold open.
console_facts console_at_exit() { return console_facts{false, false, false}; }

void wait_for_enter(const char*) {}
