// The program's last step: a failure must stay readable in a console window that
// would close with the program.
#pragma once

#include "desktop.h"

// True only for a failure (status 1 or 2) in a console of the program's own whose
// input is that console, with no Ctrl-C: started from Explorer, say. Started from
// a shell, with input redirected, after success or Ctrl-C, the program ends at once.
bool keep_window_open(int status, const console_facts& console);

// Asks for Enter before the window closes, when keep_window_open says so.
void hold_window_after_failure(int status);
