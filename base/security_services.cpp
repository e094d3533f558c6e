#include "base/security_services.h"

#include <aclapi.h>
#include <sddl.h>
#include <string.h>

#include "base/paths.h"
#include "base/wide_text.h"

// The entries' own types, taken from the system's declarations without importing them.
using open_process_token_function = decltype(&OpenProcessToken);
using get_token_information_function = decltype(&GetTokenInformation);
using sid_to_text_function = decltype(&ConvertSidToStringSidW);
using text_to_descriptor_function = decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW);
using get_security_info_function = decltype(&GetSecurityInfo);
using get_descriptor_control_function = decltype(&GetSecurityDescriptorControl);

// The entry `name` of the system's advapi32, or null.
static void* advapi32_entry(const char* name) {
    HMODULE advapi32 = load_system_library(L"advapi32.dll");
    // Through void*: the entries' own types differ from the generic one GetProcAddress gives.
    return advapi32 != nullptr ? reinterpret_cast<void*>(GetProcAddress(advapi32, name)) : nullptr;
}

// The process's token, opened for queries, or null.
static HANDLE open_own_token() {
    auto open_token = reinterpret_cast<open_process_token_function>(advapi32_entry("OpenProcessToken"));
    HANDLE token = nullptr;
    if (open_token == nullptr || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    return token;
}

bool process_token_is_elevated() {
    auto information = reinterpret_cast<get_token_information_function>(advapi32_entry("GetTokenInformation"));
    HANDLE token = open_own_token();
    if (token == nullptr) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool known = information != nullptr && information(token, TokenElevation, &elevation, sizeof elevation, &size);
    (void)CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

bool process_user_sid(unsigned char (&sid)[sid_capacity]) {
    auto information = reinterpret_cast<get_token_information_function>(advapi32_entry("GetTokenInformation"));
    HANDLE token = open_own_token();
    if (token == nullptr) {
        return false;
    }
    // A TOKEN_USER and its SID.
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + sid_capacity];
    DWORD size = 0;
    bool known = information != nullptr && information(token, TokenUser, user, sizeof user, &size);
    (void)CloseHandle(token);
    if (!known) {
        return false;
    }
    // The layout of a SID: revision, count of sub-authorities, a 6-byte authority, then
    // the count's 32-bit sub-authorities.
    const auto* source = static_cast<const unsigned char*>(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    size_t bytes = 8 + 4 * static_cast<size_t>(source[1]);
    if (bytes > sid_capacity) {
        return false;
    }
    memcpy(sid, source, bytes);
    return true;
}

bool sid_text(const void* sid, wchar_t* text, size_t capacity) {
    auto to_text = reinterpret_cast<sid_to_text_function>(advapi32_entry("ConvertSidToStringSidW"));
    wchar_t* converted = nullptr;
    if (to_text == nullptr || !to_text(const_cast<void*>(sid), &converted)) {
        return false;
    }
    bool fits = wcslen(converted) < capacity;
    if (fits) {
        copy_bounded(text, capacity, converted);
    }
    (void)LocalFree(converted);
    return fits;
}

PSECURITY_DESCRIPTOR security_descriptor_from_text(const wchar_t* text) {
    auto to_descriptor = reinterpret_cast<text_to_descriptor_function>(
        advapi32_entry("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    if (to_descriptor == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!to_descriptor(text, SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

DWORD get_owner_and_dacl(HANDLE object, PSID* owner, PACL* dacl, SECURITY_DESCRIPTOR_CONTROL* control,
                         PSECURITY_DESCRIPTOR* descriptor) {
    auto get_security = reinterpret_cast<get_security_info_function>(advapi32_entry("GetSecurityInfo"));
    auto get_control =
        reinterpret_cast<get_descriptor_control_function>(advapi32_entry("GetSecurityDescriptorControl"));
    if (get_security == nullptr || get_control == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    *descriptor = nullptr;
    // The result is the error code itself, not GetLastError's.
    DWORD error = get_security(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                               nullptr, dacl, nullptr, descriptor);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    DWORD revision = 0;
    if (!get_control(*descriptor, control, &revision)) {
        error = GetLastError();
        (void)LocalFree(*descriptor);
        *descriptor = nullptr;
    }
    return error;
}
