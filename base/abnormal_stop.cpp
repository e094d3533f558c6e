#include "base/abnormal_stop.h"

#include <windows.h>

void abnormal_stop() {
    // Not abort(): the classic C runtime shows a message box for it in a graphical program.
    // Ending our own process this way runs no exit handlers and flushes nothing.
    (void)TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);  // only reached if the system refused the termination above
}
