// What the POSIX sources of the platform layer share: a socket's descriptor, the
// send flags, and what a failed call means to the loop.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include "sockets.h"

#ifdef MSG_NOSIGNAL
const int SEND_FLAGS = MSG_NOSIGNAL;
#else
const int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE is set on each socket instead
#endif

inline int fd_of(sock_t s) { return static_cast<int>(s); }

// A call's byte count, or IO_AGAIN (nothing can move now) or IO_FAIL from errno.
long io_result(ssize_t n);
