#include <gtest/gtest.h>

#include "closing.h"

struct closing_case {
    int status;
    bool own_window, input_is_console, interrupted;
    bool keep_open;
};

TEST(Closing, OnlyAFailureInAWindowOfItsOwnWithItsInputWaits)
{
    const closing_case cases[] = {
        // double-clicked: the port is taken, or a shortcut gave a bad option
        {1, true, true, false, true},
        {2, true, true, false, true},
        // success ends at once, wherever it was started
        {0, true, true, false, false},
        // started from cmd or PowerShell: the console holds the shell too
        {1, false, true, false, false},
        {2, false, true, false, false},
        // input redirected or absent: nobody could press Enter
        {1, true, false, false, false},
        {1, false, false, false, false},
        // Ctrl-C or the window's close asked for the end
        {1, true, true, true, false},
        {2, true, true, true, false},
        // statuses that are no failure of the program's own
        {3, true, true, false, false},
        {-1, true, true, false, false},
        {static_cast<int>(0xC000013Au), true, true, false, false},  // Ctrl-C's own status
    };
    for (const closing_case& c : cases) {
        console_facts facts{c.own_window, c.input_is_console, c.interrupted};
        EXPECT_EQ(keep_window_open(c.status, facts), c.keep_open)
            << "status " << c.status << " own " << c.own_window << " input " << c.input_is_console
            << " interrupted " << c.interrupted;
    }
}
