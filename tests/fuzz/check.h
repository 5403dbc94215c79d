// A failed check names itself on the standard error that libFuzzer keeps for its
// own reports (the target's own output may be closed with -close_fd_mask), then
// aborts so that libFuzzer saves the input.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

inline int& report_fd()
{
    static int fd = 2;
    return fd;
}

// Call from LLVMFuzzerInitialize, before libFuzzer closes the standard streams.
inline void keep_report_fd()
{
    int fd = dup(2);
    if (fd >= 0) report_fd() = fd;
}

[[noreturn]] inline void check_failed(const char* what, const char* file, int line)
{
    dprintf(report_fd(), "%s:%d: check failed: %s (last system error: %s)\n", file, line, what, std::strerror(errno));
    std::abort();
}

#define CHECK(cond) ((cond) ? (void)0 : check_failed(#cond, __FILE__, __LINE__))
