// The desktop around the program: the user's browser, and the console window at the end.
#pragma once

// Opens the address in the user's default browser without waiting for it. The
// browser shares neither the console's Ctrl-C nor its output.
void open_in_browser(const char* address);

// How the console stands when the program ends. A console that Explorer made for a
// double-clicked program closes with it, taking the last message along.
struct console_facts {
    bool own_window;        // the console holds this process alone
    bool input_is_console;  // standard input reads that console, so Enter can reach us
    bool interrupted;       // Ctrl-C, Ctrl-Break or the window's close came in
};
console_facts console_at_exit();
// Prints the prompt and its line end on the console, then waits for Enter (or the
// input's end). Only for a console_at_exit that reported a window and its input.
void wait_for_enter(const char* prompt);
