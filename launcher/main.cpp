#include "closing.h"
#include "startup.h"

int main(int argc, char** argv)
{
    int status = launcher_main(argc, argv);
    hold_window_after_failure(status);
    return status;
}
