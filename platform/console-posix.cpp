// POSIX console (Linux, macOS): the line goes to standard error as it is.
#include "console.h"

#include <cstdio>

void report_failure(const char* context, const char* description)
{
    std::fprintf(stderr, "%s: %s\n", context, description);
}
