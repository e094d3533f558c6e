// Shared by the reliability tests: the applications' build-time manifests,
// snapshots of folder trees, and launchers started with or without waiting for them.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_process.h"

bool path_exists(const std::wstring& path);

// One file of a test application as it was assembled at build time.
struct app_file {
    std::wstring relative;
    uint64_t size;
    uint32_t crc;
};
// Every file of tests/reliability/apps/KIND, manifest.txt included.
std::vector<app_file> app_files(const std::wstring& kind);
// Empty when every file below `root` matches; otherwise one line per difference.
std::string compare_with_app(const std::wstring& root, const std::vector<app_file>& files);

// Each file and folder below a root, by relative path.
struct tree_entry {
    bool folder;
    uint64_t size;
    uint32_t crc;
    uint64_t written;  // last-write time, FILETIME units
    bool operator==(const tree_entry& other) const {
        return folder == other.folder && size == other.size && crc == other.crc && written == other.written;
    }
};
std::map<std::wstring, tree_entry> snapshot(const std::wstring& root);
// Sets the last-write time of every file below `root` to 2001-01-01.
void age_files(const std::wstring& root);
constexpr uint64_t aged_time = 126227808000000000ull;

// build/win/tests\NAME.exe
std::wstring launcher_path(const std::wstring& name);
// Runs a launcher in `directory` and waits for it, at most the time limit.
process_result run_launcher(const std::wstring& name, const std::wstring& directory,
                            uint32_t time_limit_ms = 120000);
// What verify_app prints last when it has checked `count` files in `folder`.
std::string verified_line(size_t count, const std::wstring& folder);
// The line a launcher writes on standard error once it has waited about 3 s for another
// start's unpack.
extern const std::string lock_wait_line;
// Checks a launcher's run that went well: verify_app checked every one of `files` in
// `target` and said so, standard error got `err` (nothing, unless said), and the files
// there are the application's.
void expect_verified_run(const process_result& result, const std::wstring& target,
                         const std::vector<app_file>& files, const std::string& err = "");

// A launcher started without waiting; its streams go to files beside its folder.
struct started_launcher {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    std::wstring out_path;
    std::wstring err_path;
};
// CREATE_SUSPENDED when `suspended`, so that several can be let go together.
started_launcher start_launcher(const std::wstring& name, const std::wstring& directory, const std::wstring& streams,
                                bool suspended);
// Waits for the launcher (terminating it at the time limit) and collects what it wrote.
process_result finish_launcher(started_launcher& launcher, uint32_t time_limit_ms);
