#include "tests/support/run_process.h"

#include <windows.h>

#include <map>

namespace {

struct pipe_reader {
    HANDLE pipe;
    std::string* sink;
};

DWORD WINAPI drain_pipe(void* context) {
    auto* reader = static_cast<pipe_reader*>(context);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        reader->sink->append(buffer, got);
    }
    return 0;
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return text;
}

// The test's own environment with the request's changes, as a sorted block.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
    std::map<std::wstring, std::wstring> variables;  // upper-cased name -> "Name=value"
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (equals != std::wstring::npos) {
            variables[upper(text.substr(0, equals))] = text;
        }
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            variables.erase(upper(name));
        } else {
            variables[upper(name)] = name + L"=" + value;
        }
    }
    std::wstring out;
    for (const auto& [key, text] : variables) {
        out += text;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

}  // namespace

process_result run_process(const process_request& request) {
    process_result result;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    HANDLE in_read = nullptr, in_write = nullptr;
    CreatePipe(&out_read, &out_write, &inheritable, 0);
    CreatePipe(&err_read, &err_write, &inheritable, 0);
    CreatePipe(&in_read, &in_write, &inheritable, 0);
    // Our own ends stay with us.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | request.startup_flags;
    startup.wShowWindow = request.show_window;
    std::wstring title = request.title;  // the member is not const
    startup.lpTitle = title.empty() ? nullptr : title.data();
    std::string reserved2 = request.reserved2;
    startup.cbReserved2 = static_cast<WORD>(reserved2.size());
    startup.lpReserved2 = reserved2.empty() ? nullptr : reinterpret_cast<BYTE*>(reserved2.data());
    if (request.hot_key != 0) {
        startup.dwFlags = (startup.dwFlags & ~STARTF_USESTDHANDLES) | STARTF_USEHOTKEY;
        startup.hStdInput = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.hot_key));
    } else if (request.standard_handles) {
        startup.hStdInput = in_read;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
    }
    PROCESS_INFORMATION info{};
    std::wstring command_line = request.command_line;  // CreateProcessW may write into it
    std::wstring environment = environment_block(request.environment);
    result.started = CreateProcessW(request.application.empty() ? nullptr : request.application.c_str(),
                                    command_line.data(), nullptr, nullptr, TRUE,
                                    CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                    request.directory.empty() ? nullptr : request.directory.c_str(), &startup,
                                    &info);
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(in_read);
    if (!result.started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        CloseHandle(in_write);
        return result;
    }
    result.process_id = info.dwProcessId;
    pipe_reader out_reader{out_read, &result.out};
    pipe_reader err_reader{err_read, &result.err};
    HANDLE threads[2] = {CreateThread(nullptr, 0, drain_pipe, &out_reader, 0, nullptr),
                         CreateThread(nullptr, 0, drain_pipe, &err_reader, 0, nullptr)};
    if (!request.input.empty()) {
        DWORD written = 0;
        WriteFile(in_write, request.input.data(), static_cast<DWORD>(request.input.size()), &written, nullptr);
    }
    CloseHandle(in_write);

    if (WaitForSingleObject(info.hProcess, request.time_limit_ms) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(info.hProcess, 0xDEAD);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.exit_code = code;
    // Grandchildren may still hold the pipes; give them a moment, then stop listening.
    if (WaitForMultipleObjects(2, threads, TRUE, 10000) != WAIT_OBJECT_0) {
        CancelSynchronousIo(threads[0]);
        CancelSynchronousIo(threads[1]);
        WaitForMultipleObjects(2, threads, TRUE, 2000);
    }
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    CloseHandle(out_read);
    CloseHandle(err_read);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result;
}

std::wstring test_binary_directory() {
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::string narrow(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}
