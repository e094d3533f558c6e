// Starting the child, waiting for it, and ending it on a console control event.
#pragma once
#include <stdint.h>
#include <windows.h>

// Starts the main executable, waits for it and returns its exit code (1 if unreadable).
uint32_t run_child();

// Gives a running child 5 seconds to end, then terminates it; closes its handle.
void close_child();

BOOL WINAPI console_control_handler(DWORD event_code);
