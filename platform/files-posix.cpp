// POSIX files (Linux, macOS): the export's file as the system knows it.
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

static bool is_written(const struct stat& st, const file_identity& written)
{
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == written.volume &&
           static_cast<std::uint64_t>(st.st_ino) == written.file;
}

bool identify_open_file(std::FILE* f, file_identity& out)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return false;
    out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), S_ISREG(st.st_mode)};
    return true;
}

// The export emptied the file on opening it: emptying it again takes away all it wrote.
static bool empty_file(int fd) { return ftruncate(fd, 0) == 0; }

// Emptied first, through whatever path leads to it (a link, /dev/stdout), so that
// no name of it, another hard link included, keeps a cut picture.
void undo_export(const char* path, const file_identity& written)
{
    if (!written.regular) return;
    struct stat st;
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (fstat(fd, &st) == 0 && is_written(st, written)) empty_file(fd);
        close(fd);
    }
    if (lstat(path, &st) == 0 && is_written(st, written)) unlink(path);
}

void file_size_limit_fails_writes() { signal(SIGXFSZ, SIG_IGN); }
