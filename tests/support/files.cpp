#include "tests/support/files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "tests/support/run_process.h"

std::wstring long_form(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' ? L"\\\\?\\" + path : path;
}

bool read_whole_file(const std::wstring& path, std::string& content) {
    content.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
        content.append(buffer, got);
    }
    (void)CloseHandle(file);
    return ok;
}

void write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        (void)WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        (void)CloseHandle(file);
    }
}

// The host's path for a path on drive Z:, or nothing; nothing too for a path with a space,
// which the host's programs would take for two arguments.
static std::wstring host_path(const std::wstring& path) {
    if (path.compare(0, 3, L"Z:\\") != 0 || path.find(L' ') != std::wstring::npos) {
        return L"";
    }
    std::wstring host = path.substr(2);
    for (wchar_t& unit : host) {
        unit = unit == L'\\' ? L'/' : unit;
    }
    return host;
}

// Runs the host's /bin/PROGRAM, which Wine starts from its host path with the rest of the
// command line as its arguments (split at spaces, quotes kept) and without a handle to wait
// on, and waits up to five seconds for `done` on `path`. False when there is no such host
// program or `done` never came.
static bool run_host_program(const wchar_t* program, const std::wstring& arguments, bool (*done)(const std::wstring&),
                             const std::wstring& path) {
    std::wstring image = std::wstring(L"Z:\\bin\\") + program;
    if (GetFileAttributesW(image.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    process_request request;
    request.command_line = image + L" " + arguments;
    request.time_limit_ms = 5000;
    (void)run_process(request);
    for (int i = 0; i < 250 && !done(path); ++i) {
        Sleep(20);
    }
    return done(path);
}

static bool is_reparse_point(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(long_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

static bool is_gone(const std::wstring& path) {
    return GetFileAttributesW(long_form(path).c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        is_reparse_point(link)) {
        return true;
    }
    std::wstring host_link = host_path(link);
    std::wstring host_target = host_path(target);
    return !host_link.empty() && !host_target.empty() &&
           run_host_program(L"ln", L"-s " + host_target + L" " + host_link, is_reparse_point, link);
}

// True when the DACL the system reports for `path` lets Everyone add a file to it.
static bool everyone_may_write(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(long_form(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    bool may = false;
    if (dacl != nullptr && CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) {
        for (DWORD i = 0; i < dacl->AceCount && !may; ++i) {
            void* ace = nullptr;
            if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                may = (allowed->Mask & (FILE_ADD_FILE | GENERIC_ALL | GENERIC_WRITE)) != 0 &&
                      EqualSid(&allowed->SidStart, everyone);
            }
        }
    }
    (void)LocalFree(descriptor);
    return may;
}

bool open_folder_to_everyone(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
            (void)SetNamedSecurityInfoW(const_cast<wchar_t*>(long_form(path).c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
        }
        (void)LocalFree(descriptor);
    }
    if (everyone_may_write(path)) {
        return true;
    }
    std::wstring host = host_path(path);
    return !host.empty() && run_host_program(L"chmod", L"0777 " + host, everyone_may_write, path);
}

void remove_tree(const std::wstring& path) {
    // Through the system itself: the runtime's own file routines stop at 260 units.
    std::wstring system_path = long_form(path);
    DWORD attributes = GetFileAttributesW(system_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Wine's calls look through the host's links, and may remove what one leads to: the
        // host removes its own. Windows removes a link to a folder as a folder, one to a
        // file as a file.
        std::wstring host = host_path(path);
        if ((host.empty() || !run_host_program(L"rm", L"-f " + host, is_gone, path)) &&
            !RemoveDirectoryW(system_path.c_str())) {
            (void)DeleteFileW(system_path.c_str());
        }
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        (void)SetFileAttributesW(system_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)DeleteFileW(system_path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((system_path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                remove_tree(path + L"\\" + name);
            }
        } while (FindNextFileW(search, &found));
        (void)FindClose(search);
    }
    // Wine lists no host link that leads nowhere, and cannot remove the folder that holds
    // one; the host can, and removes links, never what they lead to.
    if (!RemoveDirectoryW(system_path.c_str()) && !host_path(path).empty()) {
        (void)run_host_program(L"rm", L"-rf " + host_path(path), is_gone, path);
    }
}

std::wstring fresh_folder(const std::wstring& area, const std::wstring& name) {
    std::wstring folder = test_binary_directory() + L"\\" + area;
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\" + name;
    remove_tree(folder);
    (void)CreateDirectoryW(long_form(folder).c_str(), nullptr);
    return folder;
}

std::vector<table_row> read_case_table(const std::wstring& name) {
    std::vector<table_row> rows;
    std::string text;
    if (!read_whole_file(test_binary_directory() + L"\\" + name, text)) {
        return rows;
    }
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        table_row row{number, {}};
        for (size_t from = 0;;) {
            size_t tab = line.find('\t', from);
            row.columns.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) {
                break;
            }
            from = tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}
