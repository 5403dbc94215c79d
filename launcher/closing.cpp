// Whether to keep the console window open after the program's end, and the wait.
#include "closing.h"

static const char PROMPT[] = "Press Enter to close this window.";

bool keep_window_open(int status, const console_facts& console)
{
    bool failed = status == 1 || status == 2;
    return failed && console.own_window && console.input_is_console && !console.interrupted;
}

void hold_window_after_failure(int status)
{
    if (keep_window_open(status, console_at_exit())) wait_for_enter(PROMPT);
}
