// Elevated starts and links above the target: which folder a start unpacks into, the
// security an elevated folder is made with and the security it must have to be trusted,
// and links at the target or at a folder the path spec adds, which no start writes through.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "base/paths.h"
#include "base/wide_text.h"
#include "launcher/secure_folder.h"
#include "pathspec/path_spec.h"
#include "tests/reliability/reliability_support.h"

namespace {

// Frees what the system allocated with LocalAlloc.
struct local_memory {
    void* memory = nullptr;
    ~local_memory() {
        if (memory != nullptr) {
            (void)LocalFree(memory);
        }
    }
};

PSECURITY_DESCRIPTOR descriptor_of(const wchar_t* text, local_memory& owner) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
        << narrow(text);
    owner.memory = descriptor;
    return descriptor;
}

// The verdict on a folder with the descriptor `text`.
bool trusted(const std::wstring& text, const void* also_trusted = nullptr, bool protection_optional = false) {
    local_memory memory;
    PSECURITY_DESCRIPTOR descriptor = descriptor_of(text.c_str(), memory);
    if (descriptor == nullptr) {
        return false;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    return folder_security_is_trusted(owner, control, dacl, also_trusted, protection_optional);
}

// A user of no machine's; what the elevated folder gives read and execute to.
constexpr wchar_t user[] = L"S-1-5-21-1-2-3-1001";

TEST(ElevatedFolderSecurity, OnlyAdministratorsAndSystemMayChangeATrustedFolder) {
    wchar_t made[320];
    ASSERT_TRUE(elevated_folder_security_text(user, made, 320));
    const std::wstring user_ace = std::wstring(L"(A;OICI;0x1200a9;;;") + user + L")";
    const std::wstring admin_aces = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    struct {
        const char* name;
        std::wstring text;
        bool trusted;
    } cases[] = {
        {"as the launcher makes it", made, true},
        {"owned by SYSTEM", L"O:SYD:P" + admin_aces + user_ace, true},
        {"a denying ACE for the user", L"O:BAD:P(D;OICI;FA;;;" + std::wstring(user) + L")" + admin_aces, true},
        {"owned by the user", L"O:" + std::wstring(user) + L"D:P" + admin_aces + user_ace, false},
        {"owned by Users", L"O:BUD:P" + admin_aces + user_ace, false},
        {"a DACL inherited from above", L"O:BAD:" + admin_aces + user_ace, false},
        {"no DACL: everyone may do everything", L"O:BAD:NO_ACCESS_CONTROL", false},
        {"the user may write data", L"O:BAD:P" + admin_aces + L"(A;OICI;0x1200ab;;;" + user + L")", false},
        {"the user may add folders", L"O:BAD:P" + admin_aces + L"(A;OICI;0x1200ad;;;" + user + L")", false},
        {"Users may delete it", L"O:BAD:P" + admin_aces + L"(A;;SD;;;BU)", false},
        {"Everyone may change its DACL", L"O:BAD:P" + admin_aces + L"(A;;WD;;;WD)", false},
        {"authenticated users get write", L"O:BAD:P" + admin_aces + L"(A;OICI;GW;;;AU)", false},
        {"files below give the user full control", L"O:BAD:P" + admin_aces + L"(A;OICIIO;FA;;;" + user + L")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trusted(c.text), c.trusted);
    }
}

TEST(ElevatedFolderSecurity, AnAceOfAnotherKindIsNotTrusted) {
    // The launcher's own DACL with its user's ACE made a callback ACE, which has the same
    // layout and a condition the launcher does not read.
    wchar_t made[320];
    ASSERT_TRUE(elevated_folder_security_text(user, made, 320));
    local_memory memory;
    PSECURITY_DESCRIPTOR descriptor = descriptor_of(made, memory);
    ASSERT_NE(descriptor, nullptr);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 2, &ace));
    static_cast<ACE_HEADER*>(ace)->AceType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    EXPECT_FALSE(folder_security_is_trusted(owner, SE_DACL_PRESENT | SE_DACL_PROTECTED, dacl, nullptr, false));
    static_cast<ACE_HEADER*>(ace)->AceType = ACCESS_ALLOWED_ACE_TYPE;
    EXPECT_TRUE(folder_security_is_trusted(owner, SE_DACL_PRESENT | SE_DACL_PROTECTED, dacl, nullptr, false));
}

TEST(ElevatedFolderSecurity, TestLaunchersTakeTheTokenUserForAnOwner) {
    // What Wine reports of any folder: its owner the user, and a DACL made from the Unix mode.
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &size));
    const std::wstring as_wine_reports = L"O:BUD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BU)(A;OICI;0x1200a9;;;WD)";
    EXPECT_FALSE(trusted(as_wine_reports));
    EXPECT_TRUE(trusted(as_wine_reports, sid, true));
    // Writable by everyone: never.
    EXPECT_FALSE(trusted(L"O:BUD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BU)(A;OICI;FA;;;WD)", sid, true));
}

// The current folder in the \\?\ form the launcher works in.
std::wstring current_folder() {
    wchar_t path[path_capacity] = L".";
    make_full_path(path, path_capacity);
    make_long_path(path, path_capacity);
    return path;
}

std::wstring expanded(const wchar_t* spec) {
    wchar_t path[path_capacity];
    EXPECT_TRUE(expand_path_spec(path, spec, path_capacity)) << narrow(spec);
    make_full_path(path, path_capacity);
    make_long_path(path, path_capacity);
    return path;
}

TEST(ElevatedFolder, GoesAboveTheLastNameTheSpecAddsBelowItsBase) {
    const std::wstring cache = expanded(L"{CACHE_DIR}");
    const std::wstring here = current_folder();
    struct {
        const wchar_t* spec;
        std::wstring base;
        std::wstring elevated;
    } cases[] = {
        {L"{CACHE_DIR}\\Quorlen\\{PRODUCT}\\{VERSION}", cache,
         cache + L"\\Quorlen\\Varnok\\" ELEVATED_FOLDER_NAME L"\\1.4.0.0"},
        {L"{cache_dir}\\App", cache, cache + L"\\" ELEVATED_FOLDER_NAME L"\\App"},
        {L"{CACHE_DIR}", cache, cache + L"\\" ELEVATED_FOLDER_NAME},
        {L"{COMPANY}\\{PRODUCT}", here, here + L"\\Quorlen, LLC\\" ELEVATED_FOLDER_NAME L"\\Varnok"},
        {L"app", here, here + L"\\" ELEVATED_FOLDER_NAME L"\\app"},
        {L"C:\\Apps\\{PRODUCT}\\{VERSION}", L"\\\\?\\C:\\Apps",
         L"\\\\?\\C:\\Apps\\Varnok\\" ELEVATED_FOLDER_NAME L"\\1.4.0.0"},
        {L"C:\\Apps", L"\\\\?\\C:", L"\\\\?\\C:\\" ELEVATED_FOLDER_NAME L"\\Apps"},
        {L"C:/Apps/{PRODUCT}", L"\\\\?\\C:\\Apps", L"\\\\?\\C:\\Apps\\" ELEVATED_FOLDER_NAME L"\\Varnok"},
        {L"\\\\server\\share\\{PRODUCT}", L"\\\\?\\UNC\\server\\share",
         L"\\\\?\\UNC\\server\\share\\" ELEVATED_FOLDER_NAME L"\\Varnok"},
        // Out of its base: the drive stands for it.
        {L"{CACHE_DIR}\\..\\..\\Apps", cache.substr(0, 6),
         cache.substr(0, cache.rfind(L'\\', cache.rfind(L'\\') - 1)) + L"\\" ELEVATED_FOLDER_NAME L"\\Apps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.spec));
        std::wstring target = expanded(c.spec);
        size_t base_units = path_spec_base_units(c.spec, target.c_str());
        EXPECT_EQ(target.substr(0, base_units), c.base);
        wchar_t elevated[path_capacity];
        copy_bounded(elevated, path_capacity, target.c_str());
        move_to_elevated_folder(elevated, path_capacity, base_units);
        EXPECT_EQ(std::wstring(elevated), c.elevated);
    }
}

constexpr wchar_t elevated_tests[] = L"elevation-work";

// The owner and DACL the system reports for `folder`, as text; empty when it reports none.
std::string reported_security(const std::wstring& folder, std::wstring* owner_sid = nullptr) {
    HANDLE handle = CreateFileW(long_form(folder).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return "";
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    local_memory descriptor;
    DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &descriptor.memory);
    (void)CloseHandle(handle);
    if (error != ERROR_SUCCESS) {
        return "";
    }
    local_memory text;
    ULONG length = 0;
    wchar_t* converted = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.memory, SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &converted, &length)) {
        return "";
    }
    text.memory = converted;
    if (owner_sid != nullptr) {
        local_memory sid_text;
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(owner, &sid)) {
            sid_text.memory = sid;
            *owner_sid = sid;
        }
    }
    return narrow(converted);
}

std::wstring token_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return L"";
    }
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    std::wstring text;
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        text = sid;
        (void)LocalFree(sid);
    }
    (void)CloseHandle(token);
    return text;
}

// The folders the launchers' spec makes below their current folder.
std::wstring product_folder(const std::wstring& work) { return work + L"\\Quorlen\\Varnok"; }
std::wstring plain_target(const std::wstring& work) { return product_folder(work) + L"\\1.4.0.0"; }
std::wstring elevated_target(const std::wstring& work) {
    return product_folder(work) + L"\\" ELEVATED_FOLDER_NAME L"\\1.4.0.0";
}

// The files and folders below `target` but the launcher's own (".paxolt-...").
std::map<std::wstring, tree_entry> application_snapshot(const std::wstring& target) {
    std::map<std::wstring, tree_entry> entries = snapshot(target);
    for (auto entry = entries.begin(); entry != entries.end();) {
        entry = entry->first.rfind(L".paxolt-", 0) == 0 ? entries.erase(entry) : std::next(entry);
    }
    return entries;
}

TEST(ElevatedStart, UnpacksIntoAFolderOfItsOwnThatOnlyAdministratorsChange) {
    std::vector<app_file> files = app_files(L"small");
    ASSERT_FALSE(files.empty());
    std::wstring work = fresh_folder(elevated_tests, L"own");
    process_result first = run_launcher(L"elevation_elevated", work);
    expect_verified_run(first, elevated_target(work), files);
    // The unelevated starts' folder is never made, let alone written.
    EXPECT_FALSE(path_exists(plain_target(work)));

    // What the system reports of the folder it made. Windows keeps what was asked: owner
    // Administrators, a protected DACL. Wine keeps no descriptor: it reports the token's
    // user as owner and a DACL made from the Unix mode, which the launcher's DACL made
    // 0750 (no ACE for anyone else at all); the tests' launchers trust that.
    std::wstring owner;
    std::string security = reported_security(elevated_target(work), &owner);
    std::cout << "reported: " << security << "\n";
    ASSERT_FALSE(security.empty());
    bool as_asked = owner == L"S-1-5-32-544";
    EXPECT_TRUE(as_asked || owner == token_user()) << narrow(owner);
    if (as_asked) {
        EXPECT_NE(security.find("D:P"), std::string::npos) << security;
    }
    EXPECT_EQ(security.find(";;;WD)"), std::string::npos) << security;
    EXPECT_EQ(security.find(";;;BU)"), std::string::npos) << security;

    // Trusted, the folder serves a warm start that writes none of the application's files
    // (the launcher's own record of them may be written again).
    std::map<std::wstring, tree_entry> before = application_snapshot(elevated_target(work));
    process_result second = run_launcher(L"elevation_elevated", work);
    expect_verified_run(second, elevated_target(work), files);
    EXPECT_TRUE(before == application_snapshot(elevated_target(work)));

    // The unelevated start of the same build keeps to its own folder.
    process_result plain = run_launcher(L"elevation_plain", work);
    expect_verified_run(plain, plain_target(work), files);
    EXPECT_EQ(compare_with_app(elevated_target(work), files), "");
}

TEST(ElevatedStart, SetsAsideAFolderOthersCouldChange) {
    std::vector<app_file> files = app_files(L"small");
    ASSERT_FALSE(files.empty());
    // Made beforehand by an unelevated program: writable by everyone, with a DLL of its
    // choosing in it. (An owner other than Administrators cannot be shown under Wine, which
    // reports every folder as the user's: the cases of ElevatedFolderSecurity have it.)
    std::wstring work = fresh_folder(elevated_tests, L"planted");
    ASSERT_TRUE(CreateDirectoryW((work + L"\\Quorlen").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(product_folder(work).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((product_folder(work) + L"\\" ELEVATED_FOLDER_NAME).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elevated_target(work).c_str(), nullptr));
    ASSERT_TRUE(open_folder_to_everyone(elevated_target(work)));
    std::string planted = reported_security(elevated_target(work));
    std::cout << "planted: " << planted << "\n";
    ASSERT_NE(planted.find(";;;WD)"), std::string::npos) << planted;
    write_file(elevated_target(work) + L"\\planted.dll", "planted");

    process_result result = run_launcher(L"elevation_elevated", work);
    expect_verified_run(result, elevated_target(work), files);
    EXPECT_FALSE(path_exists(elevated_target(work) + L"\\planted.dll"));
    // Set aside whole, under a trash name beside it.
    int set_aside = 0;
    for (const auto& entry : snapshot(product_folder(work) + L"\\" ELEVATED_FOLDER_NAME)) {
        if (entry.first.find(L"\\planted.dll") != std::wstring::npos) {
            EXPECT_EQ(entry.first.rfind(L".paxolt-trash-", 0), 0u) << narrow(entry.first);
            ++set_aside;
        }
    }
    EXPECT_EQ(set_aside, 1);
}

TEST(LinkAboveTarget, NoStartWritesThroughIt) {
    struct {
        const char* name;
        const wchar_t* launcher;
        const wchar_t* link;  // below the work folder
    } cases[] = {
        {"unelevated, at the target", L"elevation_plain", L"Quorlen\\Varnok\\1.4.0.0"},
        {"unelevated, at a folder the spec adds", L"elevation_plain", L"Quorlen\\Varnok"},
        {"unelevated, at the first folder the spec adds", L"elevation_plain", L"Quorlen"},
        {"elevated, at the target", L"elevation_elevated", L"Quorlen\\Varnok\\" ELEVATED_FOLDER_NAME L"\\1.4.0.0"},
        {"elevated, at the elevated starts' folder", L"elevation_elevated",
         L"Quorlen\\Varnok\\" ELEVATED_FOLDER_NAME},
        {"elevated, at a folder the spec adds", L"elevation_elevated", L"Quorlen\\Varnok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring work = fresh_folder(elevated_tests, L"link");
        // The folders above the link, then the link to a folder elsewhere.
        std::wstring link = work + L"\\" + c.link;
        for (size_t at = work.size() + 1; (at = link.find(L'\\', at)) != std::wstring::npos; ++at) {
            (void)CreateDirectoryW(link.substr(0, at).c_str(), nullptr);
        }
        std::wstring elsewhere = fresh_folder(elevated_tests, L"link-destination");
        if (!make_folder_link(link, elsewhere)) {
            GTEST_SKIP() << "no folder link can be made here";
        }
        std::map<std::wstring, tree_entry> before = snapshot(work);

        process_result result = run_launcher(c.launcher, work);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error, refused to write through the link '" + narrow(link) + "'.\n");
        EXPECT_TRUE(snapshot(elsewhere).empty());
        EXPECT_TRUE(before == snapshot(work));
        remove_tree(link);
    }
}

}  // namespace
