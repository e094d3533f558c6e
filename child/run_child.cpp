#include "child/run_child.h"
#include "launcher/fatal.h"
uint32_t run_child() { fatal_launch_error(2); }
void close_child() {}
BOOL WINAPI console_control_handler(DWORD) { return FALSE; }
