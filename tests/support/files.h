// Files and folders in the test programs.
#pragma once
#include <string>
#include <vector>

// A drive path ("C:\...") in its \\?\ form, which lifts the 260-unit limit; Wine takes it
// as well. Any other path as it stands.
std::wstring long_form(const std::wstring& path);

// The whole content of the file at `path`, opened with every sharing mode allowed, so that
// files another process holds open can be read too. False when the file cannot be opened
// or read; `content` then holds what was read, if anything.
bool read_whole_file(const std::wstring& path, std::string& content);

// Writes `content` as the whole file, made or emptied first; quietly nothing when the file
// cannot be opened.
void write_file(const std::wstring& path, const std::string& content);

// Deletes a file or a whole folder tree, read-only files too; a missing one is fine. A
// link is removed itself, never what it points to.
void remove_tree(const std::wstring& path);

// Makes `link` a symbolic link to the folder `target` (both full paths), one that the
// system shows as a reparse point: Windows' own where it lets the user make one, otherwise
// the host's (Wine makes none of its own, and shows a host link to a folder as a reparse
// point). The host's paths are those of drive Z:, where the tests run, and hold no space.
// False when neither could be made.
bool make_folder_link(const std::wstring& link, const std::wstring& target);

// Lets everyone change the folder `path` (a full path): a DACL that gives Everyone full
// control where the system keeps one, the host's mode 0777 where Wine keeps nothing but
// that (its path of drive Z: without a space). False when neither took.
bool open_folder_to_everyone(const std::wstring& path);

// An empty folder `name` below `area`, a folder beside the test program that holds one
// kind of test's work (made when missing); whatever `name` held before is deleted. Its
// full path.
std::wstring fresh_folder(const std::wstring& area, const std::wstring& name);

// One case of a table that the build copies beside the test programs: a line that is
// neither empty nor a comment ('#'), its number in the file, and its columns, which tabs
// separate.
struct table_row {
    int line;
    std::vector<std::string> columns;
};

// The cases of the table `name` beside the test program; none when it is missing.
std::vector<table_row> read_case_table(const std::wstring& name);
