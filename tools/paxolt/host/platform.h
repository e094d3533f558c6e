// What the tool needs from the system it runs on, the same on Linux and on Windows. Text,
// and so every path, is UTF-8 throughout the tool; only this file turns it into the
// system's own form (wide on Windows).
#pragma once
#include <stdint.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// A UTF-8 path as the filesystem library takes it, and back.
std::filesystem::path to_path(const std::string& utf8);
std::string from_path(const std::filesystem::path& path);

// The path to hand the system's file functions, at any length. On Windows, where the
// runtime's and the system's path functions stop at MAX_PATH (260 units), a path whose full
// form is that long or longer (or any, with `always`, for a folder whose contents may be)
// becomes that full form written as \\?\, which is passed to the file system as it is;
// elsewhere the path as it is. Only for system calls: messages show the path as given.
std::filesystem::path system_path(const std::string& utf8, bool always = false);

// The path made full (against the current folder), as the system's file functions take it:
// on Windows the \\?\ form of system_path, which std::filesystem::absolute does not read.
std::filesystem::path full_path(const std::string& utf8, std::error_code& ec);

// The program's arguments as UTF-8 (on Windows read from the wide command line, so that
// any name the user typed arrives whole).
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes the standard streams take UTF-8 text as it is (on a Windows console, sets its
// output code page).
void set_up_text_output();

// The names in `folder` ("." and ".." left out), in no particular order; false with `ec`
// set when it cannot be read. On Windows it reads a \\?\ path of any length, which the
// runtime's directory functions do not.
bool folder_names(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
                  std::error_code& ec);

// fopen for a UTF-8 path; nullptr with errno set on failure.
std::FILE* open_file(const std::string& path, const char* mode);

// Appends the whole of the file at `path` to `bytes`; false with errno set when it cannot
// be opened or read through.
bool read_file_bytes(const std::string& path, std::string& bytes);

// Moves to `offset` from the start of `file`, which may be past 2 GB.
bool seek_file(std::FILE* file, uint64_t offset);

// The system's text for errno `code`.
std::string system_message(int code);

// This process's id.
unsigned long process_id();

// True when standard error is a terminal, where progress lines belong.
bool standard_error_is_terminal();

// The full path of the running tool, empty when the system does not say.
std::string running_program_path();

// Removes a file, reporting nothing; for clean-up paths.
void remove_quietly(const std::string& path);

// Replaces `to` with `from` in one step (the rename a reader never sees half done).
bool replace_file(const std::string& from, const std::string& to, std::string& error);

// Removes the files named here (at most three) if the tool is interrupted (Ctrl+C,
// SIGTERM, SIGHUP), then ends as the interruption would have; slot's path replaced.
void remove_on_interrupt(int slot, const std::string& path);
