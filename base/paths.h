// The launcher's own path, and the full form of a path.
#pragma once
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

// Loads `file_name` (such as L"shell32.dll") from the system folder by its full path, never
// from beside the launcher or the current directory; null when it cannot. A second load of
// a library that is already there only counts it once more.
HMODULE load_system_library(const wchar_t* file_name);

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

// Takes away, in place, the backslashes a full path ends in, all but a root's own: "C:\x\"
// becomes "C:\x", while "C:\", "\\server\share\" and their "\\?\" forms keep theirs. A
// folder written with a trailing separator is then the same string as one written without.
void trim_trailing_separators(wchar_t* path);

// What goes between `folder` and a name inside it: nothing where the folder already ends
// in a backslash (a root such as "C:\"), else one backslash.
const wchar_t* separator_after(const wchar_t* folder);

// Joins `folder`, the separator above and `name` into `path` (`capacity` units); false when
// they do not fit. `path` may be `folder` itself. Every name the launcher puts into a
// folder goes through here.
bool join_path(wchar_t* path, size_t capacity, const wchar_t* folder, const wchar_t* name);

// The file and folder work goes through the `\\?\` form of a full path, which the system
// takes as it is, at any length, whatever its long-path setting. Turns a full path in
// `path` (`capacity` units), in place, into that form: "C:\x" into "\\?\C:\x", "\\server\share"
// into "\\?\UNC\server\share". A path already in a "\\?\" or "\\.\" form, one of no known
// form, and one with no room left for the prefix stay as they are.
void make_long_path(wchar_t* path, size_t capacity);

// A path as a person writes it: the `\\?\` form taken back, in two parts to be written one
// after the other (the first is "\\" for a share and empty otherwise).
struct shown_path {
    const wchar_t* lead;
    const wchar_t* rest;
};
shown_path shown_form(const wchar_t* path);

// True when `path` begins with the `\\?\` prefix, whatever follows it.
inline bool has_long_path_prefix(const wchar_t* path) { return wcsncmp(path, L"\\\\?\\", 4) == 0; }
