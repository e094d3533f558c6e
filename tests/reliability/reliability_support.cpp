#include "tests/reliability/reliability_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "reliability_paths.h"

namespace {

bool read_file(const std::wstring& path, std::string& content) {
    return read_whole_file(long_form(path), content);
}

uint32_t crc_of(const std::string& content) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

void walk(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, tree_entry>& entries) {
    WIN32_FIND_DATAW found;
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    HANDLE search = FindFirstFileW(long_form(folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        tree_entry entry{};
        entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.written = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                        found.ftLastWriteTime.dwLowDateTime;
        if (entry.folder) {
            entry.written = 0;  // a folder's time changes with what is written inside it
            walk(root, path, entries);
        } else {
            std::string content;
            entry.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            entry.crc = read_file(root + L"\\" + path, content) ? crc_of(content) : 0;
        }
        entries[path] = entry;
    } while (FindNextFileW(search, &found));
    (void)FindClose(search);
}

}  // namespace

bool path_exists(const std::wstring& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<app_file> app_files(const std::wstring& kind) {
    std::wstring folder = widen(RELIABILITY_APPS) + L"\\" + kind;
    std::string manifest;
    std::vector<app_file> files;
    if (!read_file(folder + L"\\manifest.txt", manifest)) {
        return files;
    }
    files.push_back({L"manifest.txt", manifest.size(), crc_of(manifest)});
    size_t at = 0;
    while (at < manifest.size()) {
        size_t end = manifest.find('\n', at);
        std::string line = manifest.substr(at, end - at);
        at = end == std::string::npos ? manifest.size() : end + 1;
        char* rest = nullptr;
        app_file file{};
        file.size = strtoull(line.c_str(), &rest, 10);
        file.crc = static_cast<uint32_t>(strtoul(rest, &rest, 16));
        file.relative = widen(rest + 1);
        files.push_back(file);
    }
    return files;
}

std::string compare_with_app(const std::wstring& root, const std::vector<app_file>& files) {
    std::string differences;
    for (const app_file& file : files) {
        std::string content;
        if (!read_file(root + L"\\" + file.relative, content)) {
            differences += narrow(file.relative) + ": cannot be read\n";
        } else if (content.size() != file.size || crc_of(content) != file.crc) {
            differences += narrow(file.relative) + ": " + std::to_string(content.size()) + " bytes, expected " +
                           std::to_string(file.size) + (content.size() == file.size ? ", content differs" : "") + "\n";
        }
    }
    return differences;
}

std::map<std::wstring, tree_entry> snapshot(const std::wstring& root) {
    std::map<std::wstring, tree_entry> entries;
    walk(root, L"", entries);
    return entries;
}

void age_files(const std::wstring& root) {
    FILETIME old{static_cast<DWORD>(aged_time), static_cast<DWORD>(aged_time >> 32)};
    for (const auto& [relative, entry] : snapshot(root)) {
        if (entry.folder) {
            continue;
        }
        HANDLE file = CreateFileW(long_form(root + L"\\" + relative).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            (void)SetFileTime(file, nullptr, nullptr, &old);
            (void)CloseHandle(file);
        }
    }
}

std::wstring launcher_path(const std::wstring& name) { return test_binary_directory() + L"\\" + name + L".exe"; }

process_result run_launcher(const std::wstring& name, const std::wstring& directory, uint32_t time_limit_ms) {
    process_request request;
    request.command_line = quote_argument(launcher_path(name));
    request.directory = directory;
    request.time_limit_ms = time_limit_ms;
    return run_process(request);
}

std::string verified_line(size_t count, const std::wstring& folder) {
    return "verified " + std::to_string(count) + " files in " + narrow(folder) + "\n";
}

const std::string lock_wait_line = "Waiting for another start of Varnok to finish unpacking.\n";

void expect_verified_run(const process_result& result, const std::wstring& target,
                         const std::vector<app_file>& files, const std::string& err) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0u);
    // Every file but manifest.txt, which lists the others.
    EXPECT_EQ(result.out, verified_line(files.size() - 1, target));
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(compare_with_app(target, files), "");
}

started_launcher start_launcher(const std::wstring& name, const std::wstring& directory, const std::wstring& streams,
                                bool suspended) {
    started_launcher launcher;
    launcher.out_path = streams + L".out";
    launcher.err_path = streams + L".err";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(launcher.out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(launcher.err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // Under Wine a process start now and then fails while many others start (seen when the
    // whole suite runs two tests at a time): it is tried again a few times.
    for (int attempt = 0; attempt < 5 && launcher.process == nullptr; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        PROCESS_INFORMATION info{};
        std::wstring command_line = quote_argument(launcher_path(name));  // CreateProcessW may write into it
        if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                           suspended ? CREATE_SUSPENDED : 0, nullptr, directory.c_str(), &startup, &info)) {
            launcher.process = info.hProcess;
            launcher.thread = info.hThread;
        }
    }
    (void)CloseHandle(out);
    (void)CloseHandle(err);
    return launcher;
}

process_result finish_launcher(started_launcher& launcher, uint32_t time_limit_ms) {
    process_result result;
    if (launcher.process == nullptr) {
        return result;
    }
    result.started = true;
    if (WaitForSingleObject(launcher.process, time_limit_ms) != WAIT_OBJECT_0) {
        result.timed_out = true;
        (void)TerminateProcess(launcher.process, 0xDEAD);
        (void)WaitForSingleObject(launcher.process, INFINITE);
    }
    DWORD code = 0;
    (void)GetExitCodeProcess(launcher.process, &code);
    result.exit_code = code;
    (void)CloseHandle(launcher.thread);
    (void)CloseHandle(launcher.process);
    launcher.process = launcher.thread = nullptr;
    (void)read_file(launcher.out_path, result.out);
    (void)read_file(launcher.err_path, result.err);
    return result;
}
