// The stop of a full fixed-size buffer: below the fatal messages, which may format text
// that fills buffers of their own.
#pragma once

// Ends the process with status 3 at once: no message, no exit handlers, no stream flush,
// no dialog. Every full fixed-size buffer ends here.
[[noreturn]] void abnormal_stop();
