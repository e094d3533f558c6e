// The graphical entry point: no window is ever opened; all the work is in launcher_main.
#include <windows.h>

#include "launcher/launcher_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The exit code travels as the same 32 bits, also above 0x7FFFFFFF.
    return static_cast<int>(launcher_main());
}
