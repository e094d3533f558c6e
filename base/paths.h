// The launcher's own path, and the full form of a path.
#pragma once
#include <stddef.h>
#include <wchar.h>

// The launcher's own path as the system reports it, read on the first call and kept until
// the process ends: at most 4095 units. A path that does not fit is the abnormal stop,
// never cut short, since a cut path names another file. Empty when the system gives no
// path at all; each caller says what that means for it.
const wchar_t* get_launcher_path();

// Replaces the path in `path` (`capacity` units, at most 4096 used), in place, by its
// absolute and normalised form: taken against the current directory, "." and ".."
// resolved, '/' made '\'. The abnormal stop, with no message, when the system refuses the
// path or its full form does not fit.
void make_full_path(wchar_t* path, size_t capacity);
