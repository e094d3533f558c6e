// The entry point: no window is ever opened; all the work is in launcher_main.
//
// A launcher is the kind of program its application is. A graphical one enters through the
// C runtime's WinMainCRTStartup, a console one through mainCRTStartup (`paxolt build` sets
// the image's subsystem and entry point together); both arrive here. A console launcher
// shares the console it was started in, or the one the system made for it, with its child:
// it never allocates or frees a console itself.
//
// The main thread runs on a stack of 0x968000 bytes (9.4 MiB), reserved when the launcher
// is linked. Its deepest use is far below that: a handful of 8 KiB path buffers at once
// (the run sequence's three, a full-path scratch, the one copy a folder climb works on,
// the profile folder), since folders are no longer made by a recursion that copied the
// path at every level. The figure stays, with room to spare, because a reserve costs
// address space only: pages are committed as the stack reaches them.
#include <windows.h>

#include "launcher/launcher_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The exit code travels as the same 32 bits, also above 0x7FFFFFFF.
    return static_cast<int>(launcher_main());
}
