// The few window services the launcher takes from user32.dll: the application's right to
// the foreground, and the failure box of a graphical launcher. The library is loaded when
// first asked for, from the system folder, rather than imported: a console start never
// needs it, and by the time the child starts the shell's library has mapped it anyway.
#pragma once
#include <windows.h>

// AllowSetForegroundWindow for the child's process id; nothing when user32 is missing.
void allow_foreground_window(DWORD process_id);

// MessageBoxW with an error icon and one OK button, owned by no window and titled `title`;
// returns once the box is closed. Only where a
// person can see it and close it: on a window station with visible display surfaces
// (WSF_VISIBLE), not a service's or a scheduled task's that runs without one. False, with
// no box, there or when user32 is missing.
bool show_message_box(const wchar_t* text, const wchar_t* title);

// True when this program's own image is a graphical one (the subsystem `paxolt build` gave
// the launcher), false for a console one.
bool is_graphical_program();

// For a graphical launcher once its child has started: waits until the child is ready for
// input (30 seconds at most; at once for a console child or one that has ended), then lets the launcher's own
// thread go idle with one message round trip. The shell's "app starting" cursor for the
// launcher then ends, and a caller's WaitForInputIdle on the launcher waits for the
// application. Nothing when user32 is missing.
void hand_over_input_idle(HANDLE child);
