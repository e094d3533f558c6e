// Which starts count as elevated, in a file of its own: the test launchers link a build of
// it made with PAXOLT_TEST_ELEVATION in its place, which no shipped launcher holds.
#include <windows.h>

#include "base/security_services.h"
#include "launcher/secure_folder.h"

#ifdef PAXOLT_TEST_ELEVATION
static constexpr bool test_elevation = true;
#else
static constexpr bool test_elevation = false;
#endif

// Wine's ntdll exports its version; Windows' never does.
static bool runs_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool runs_elevated() { return process_token_is_elevated() && (test_elevation || !runs_under_wine()); }

bool trusts_token_user_for_tests() { return test_elevation; }
