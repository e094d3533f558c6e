// The few security services the launcher takes from advapi32.dll: whether its token is
// elevated, the user it runs as, and the security of a folder. The library is loaded when
// first asked for, from the system folder, rather than imported: only an elevated start
// needs more than the first question.
#pragma once
#include <stddef.h>
#include <windows.h>

// True when the process's token is elevated (TokenElevation); false when it is not, when
// the system cannot say (no such token class before Windows Vista) and when advapi32 is
// missing.
bool process_token_is_elevated();

// A SID holds at most 68 bytes (SECURITY_MAX_SID_SIZE).
constexpr size_t sid_capacity = 68;

// Copies the token user's SID into `sid`; false when it cannot be had.
bool process_user_sid(unsigned char (&sid)[sid_capacity]);

// `sid` as text ("S-1-5-21-..."), in `text` (`capacity` units); false when it cannot be
// had or does not fit.
bool sid_text(const void* sid, wchar_t* text, size_t capacity);

// ConvertStringSecurityDescriptorToSecurityDescriptorW, revision 1: the descriptor, which
// the caller frees with LocalFree, or null (the error in GetLastError).
PSECURITY_DESCRIPTOR security_descriptor_from_text(const wchar_t* text);

// GetSecurityInfo of a file or folder handle, asking for its owner and DACL; the control
// bits are read from the descriptor. The caller frees `*descriptor` with LocalFree. The
// system's error code, or ERROR_PROC_NOT_FOUND when advapi32 is missing.
DWORD get_owner_and_dacl(HANDLE object, PSID* owner, PACL* dacl, SECURITY_DESCRIPTOR_CONTROL* control,
                         PSECURITY_DESCRIPTOR* descriptor);
