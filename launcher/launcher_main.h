// The run sequence of one launch.
#pragma once
#include <stdint.h>

// Runs one launch from start to end and returns the child's exit code.
uint32_t launcher_main();
