// Windows desktop: the browser by the shell's start, and a console window that
// may close with the program.
#include "desktop.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The command shell's start opens the address in the default browser. The address
// holds only catalogue names and digits, so nothing in it can break out of the quotes.
// start hands it to a browser that is not attached to this console, so neither the
// console's Ctrl-C nor its output reaches the browser.
void open_in_browser(const char* address)
{
    char command[512];
    std::snprintf(command, sizeof command, "start \"\" \"%s\"", address);
    std::system(command);
}

// Noted for console_at_exit; the default action, which ends the process, still follows.
static volatile LONG console_interrupted = 0;
static BOOL WINAPI note_interrupt(DWORD)
{
    InterlockedExchange(&console_interrupted, 1);
    return FALSE;
}
[[maybe_unused]] static const BOOL watching_interrupts = SetConsoleCtrlHandler(note_interrupt, TRUE);

console_facts console_at_exit()
{
    DWORD processes[2];
    DWORD mode = 0;
    console_facts c;
    c.own_window = GetConsoleProcessList(processes, 2) == 1;
    c.input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    c.interrupted = InterlockedCompareExchange(&console_interrupted, 0, 0) != 0;
    return c;
}

void wait_for_enter(const char* prompt)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteConsoleA(out, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
        WriteConsoleA(out, "\r\n", 2, &written, nullptr);
        CloseHandle(out);
    }
    SetConsoleMode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    wchar_t line[64];
    DWORD got = 0;
    while (ReadConsoleW(in, line, sizeof line / sizeof line[0], &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; i++)
            if (line[i] == L'\n' || line[i] == L'\r') return;
    }
}
