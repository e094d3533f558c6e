// The main executable's path in a form the system can start.
#pragma once
#include <stddef.h>
#include <wchar.h>

// Writes into `startable` (`capacity` units) a path by which CreateProcessW can start the
// image at `image` (full, in the `\\?\` form or not): the path as written when it is
// shorter than MAX_PATH, which is as long as CreateProcessW takes one; else its short
// (8.3) form when that is (without the `\\?\` form, which only Wine is given); else, where
// the system has long paths on for this process, the path as written, for the system to
// judge. Otherwise ends the launcher with
// fatal_image_path_error, before the system is asked: under Wine a long one crashes it.
void make_startable_path(const wchar_t* image, wchar_t* startable, size_t capacity);
