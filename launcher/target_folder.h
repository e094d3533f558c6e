// The target folder as a whole: the pin that keeps it in place while it is in use, and the
// marker that says which build was unpacked into it.
#pragma once
#include <stddef.h>
#include <windows.h>

// The launcher's own names in a folder it unpacks to, and beside it; `paxolt` packs no file
// or folder whose name begins with ".paxolt-" at the top of the application. The unpack
// lock's file is one of them too (launcher/unpack_lock.h).
#define FOLDER_MARKER_NAME L".paxolt-build"
#define TRASH_PREFIX L".paxolt-trash-"

// Makes the target folder, and the folders above it, if they are missing, and opens it with list access, shared with
// readers and writers but not with deleters: while any copy of this handle is open the
// folder cannot be renamed or removed. Null when it cannot be had; the launch goes on
// without it, and a folder that cannot be made shows up when its files are written.
HANDLE pin_target_directory(const wchar_t* target_directory);

// What a folder's marker says: the build unpacked whole into it last.
struct folder_marker {
    wchar_t company[256];
    wchar_t product[256];
    wchar_t version[64];
    wchar_t build[16];
};

// Reads the marker of `folder`; false when there is none or it is not one of ours.
bool read_folder_marker(const wchar_t* folder, folder_marker& marker);

// True when the marker of `target_directory` names this launcher's company, product,
// version and build.
bool marker_names_this_build(const wchar_t* target_directory);

// Writes this launcher's marker into `target_directory`, under a name of its own first,
// then renamed over any older one, so that no reader ever sees half a marker. Failing
// leaves the folder without a marker, which only keeps it from being removed.
void write_folder_marker(const wchar_t* target_directory);
