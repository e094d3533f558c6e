#include "paxolt/host/platform.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

fs::path to_path(const std::string& utf8) {
    // u8path reads UTF-8 on every system; a plain std::string would be taken in the
    // Windows ANSI code page.
    return fs::u8path(utf8);
}

std::string from_path(const fs::path& path) { return path.u8string(); }

#ifdef _WIN32
static std::string utf8_of(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(bytes), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes) - 1);
    return out;
}

static std::wstring wide_of(const std::string& text) { return to_path(text).wstring(); }
#endif

fs::path system_path(const std::string& utf8, bool always) {
#ifdef _WIN32
    std::wstring given = wide_of(utf8);
    // Already the form that skips the conversion (\\?\), or a device (\\.\).
    if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) {
        return fs::path(given);
    }
    // The first call's count includes the NUL; the second's, on success, does not.
    DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return fs::path(given);
    }
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return fs::path(given);
    }
    full.resize(length);
    // A folder's path must leave room for a file name of 8.3 (MAX_PATH - 12).
    if (!always && full.size() < MAX_PATH - 12) {
        return fs::path(given);
    }
    if (full.rfind(L"\\\\.\\", 0) == 0) {
        return fs::path(given);  // a device name such as NUL
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    }
    return fs::path(L"\\\\?\\" + full);
#else
    (void)always;
    return to_path(utf8);
#endif
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    // The runtime's narrow argv is in the ANSI code page, which cannot hold every name.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            args.push_back(utf8_of(wide[i]));
        }
        (void)LocalFree(wide);
        return args;
    }
#endif
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

void set_up_text_output() {
#ifdef _WIN32
    // Console output of UTF-8 text; pipes and files take the bytes as they are anyway.
    (void)SetConsoleOutputCP(CP_UTF8);
#endif
}

fs::path full_path(const std::string& utf8, std::error_code& ec) {
#ifdef _WIN32
    ec.clear();
    return system_path(utf8, true);
#else
    return fs::absolute(to_path(utf8), ec);
#endif
}

bool folder_names(const fs::path& folder, std::vector<fs::path>& names, std::error_code& ec) {
    names.clear();
#ifdef _WIN32
    std::wstring pattern = folder.native();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A folder with no entries at all (a drive's empty root) has none to find.
        if (code == ERROR_FILE_NOT_FOUND) {
            ec.clear();
            return true;
        }
        ec = std::error_code(static_cast<int>(code), std::system_category());
        return false;
    }
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    (void)FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        ec = std::error_code(static_cast<int>(code), std::system_category());
        return false;
    }
    ec.clear();
    return true;
#else
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename());
    }
    return !ec;
#endif
}

std::FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
    return _wfopen(system_path(path).wstring().c_str(), wide_of(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool read_file_bytes(const std::string& path, std::string& bytes) {
    std::FILE* in = open_file(path, "rb");
    if (in == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        bytes.append(buffer, got);
    }
    bool ok = !std::ferror(in);
    int error_number = errno;
    (void)std::fclose(in);
    errno = error_number;
    return ok;
}

bool seek_file(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::string system_message(int code) { return std::strerror(code); }

unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

bool standard_error_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::string running_program_path() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(32768);
    // The result is the length without the NUL; a full buffer means the path was cut.
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return std::string();
    }
    return utf8_of(buffer.data());
#else
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : from_path(self);
#endif
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    (void)fs::remove(system_path(path), ec);
}

bool replace_file(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    fs::rename(system_path(from), system_path(to), ec);
    if (ec) {
        error = "cannot write '" + to + "': " + ec.message();
        return false;
    }
    return true;
}

// Files this run is writing, removed if it is interrupted, so that no partial output
// stays behind. Fixed buffers: the signal handler may not allocate.
static constexpr size_t cleanup_capacity = 4096;
#ifdef _WIN32
static wchar_t cleanup_paths[3][cleanup_capacity];
#else
static char cleanup_paths[3][cleanup_capacity];
#endif

static void remove_partial_outputs(int signal_number) {
    for (const auto& path : cleanup_paths) {
        if (path[0] != 0) {
#ifdef _WIN32
            (void)_wunlink(path);
#else
            (void)unlink(path);
#endif
        }
    }
    (void)::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

void remove_on_interrupt(int slot, const std::string& path) {
#ifdef _WIN32
    std::wstring text = path.empty() ? std::wstring() : system_path(path).wstring();
#else
    const std::string& text = path;
#endif
    auto& to = cleanup_paths[slot];
    to[0] = 0;
    if (text.size() < cleanup_capacity) {
        std::memcpy(to, text.c_str(), (text.size() + 1) * sizeof text[0]);
    }
    static bool handlers_set = false;
    if (!handlers_set) {
        handlers_set = true;
        (void)::signal(SIGINT, remove_partial_outputs);
        (void)::signal(SIGTERM, remove_partial_outputs);
#ifdef SIGHUP
        (void)::signal(SIGHUP, remove_partial_outputs);
#endif
    }
}
