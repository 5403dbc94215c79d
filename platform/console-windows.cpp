// Windows console: the error line in the console's own code page or wide text.
#include "console.h"

#include <windows.h>

#include <cstdio>

// The console shows its own code page (the OEM one, as a rule), not the ANSI
// code page that narrow system texts come in: a console gets the wide text, and
// redirected output the console's code page, which type and more read back.
// With no console at all, the ANSI code page, as any narrow text.
void report_failure(const char* context, const char* description)
{
    char line[768];
    std::snprintf(line, sizeof line, "%s: %s\n", context, description);
    wchar_t wide[768];
    int n = MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, sizeof wide / sizeof wide[0]) - 1;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0, written = 0;
    if (n > 0 && GetConsoleMode(err, &mode)) {
        WriteConsoleW(err, wide, static_cast<DWORD>(n), &written, nullptr);
        return;
    }
    UINT page = GetConsoleOutputCP();
    char bytes[2048];
    int len = n > 0 ? WideCharToMultiByte(page ? page : GetACP(), 0, wide, n, bytes, sizeof bytes, nullptr, nullptr) : 0;
    if (len > 0) std::fwrite(bytes, 1, static_cast<std::size_t>(len), stderr);
    else std::fputs(line, stderr);
    // The C library may hold a whole-block fwrite back even on standard error,
    // and a player that goes on serving ends only by being killed.
    std::fflush(stderr);
}
