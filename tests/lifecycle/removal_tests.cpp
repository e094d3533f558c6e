// The removal of older versions run inside this program, beside a version folder of its
// own: a file that a process has mapped and then closed keeps its version whole, and a
// removal cut off right after it claimed a folder leaves trash that the next start finishes.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "launcher/older_versions.h"
#include "launcher/target_folder.h"
#include "tests/reliability/reliability_support.h"

namespace {

// The folders of one test: the product's folder, in which the version of this program
// (removal_config.cpp) is 1.4.0.0-0badc0de.
std::wstring product_folder(const std::wstring& name) {
    std::wstring products = fresh_folder(L"removal-work", name) + L"\\Varnok";
    EXPECT_TRUE(CreateDirectoryW(products.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW((products + L"\\1.4.0.0-0badc0de").c_str(), nullptr));
    return products;
}

// An older version's folder as a launcher leaves it: a marker, a file and a file below.
std::wstring make_older_version(const std::wstring& products, const std::wstring& version) {
    std::wstring folder = products + L"\\" + version + L"-0badc0de";
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW((folder + L"\\data").c_str(), nullptr));
    write_file(folder + L"\\main.exe", "main");
    write_file(folder + L"\\data\\icu.dat", std::string(8192, 'i'));
    std::wstring marker = L"\xFEFFPaxolt folder marker\r\ncompany=Quorlen, LLC\r\nproduct=Varnok\r\nversion=" +
                          version + L"\r\nbuild=0badc0de\r\n";
    write_file(folder + L"\\" FOLDER_MARKER_NAME,
               std::string(reinterpret_cast<const char*>(marker.data()), marker.size() * sizeof(wchar_t)));
    return folder;
}

// The names in `folder`.
std::map<std::wstring, bool> names_in(const std::wstring& folder) {
    std::map<std::wstring, bool> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                names[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            }
        } while (FindNextFileW(search, &found));
        (void)FindClose(search);
    }
    return names;
}

// Starts the removal as a launcher of 1.4.0.0-0badc0de does (its target in the \\?\ form),
// and stops it once `done` holds, or after 20 s.
template <typename condition>
void run_removal_until(const std::wstring& products, condition done) {
    std::wstring target = long_form(products + L"\\1.4.0.0-0badc0de");
    start_removing_older_versions(target.c_str());
    for (int waited = 0; waited < 20000 && !done(); waited += 20) {
        Sleep(20);
    }
    EXPECT_TRUE(done()) << "the removal did not get there in 20 s";
    EXPECT_TRUE(stop_removing_older_versions());
}

// A file mapped by a process that then closed its handle to it (as ICU maps its data file)
// opens without sharing, but refuses the mark for deletion: its version stays whole, with
// its name, while an unused one beside it goes.
TEST(OlderVersionRemoval, AFileMappedWithoutAHandleKeepsItsVersionWhole) {
    std::wstring products = product_folder(L"mapped");
    std::wstring mapped = make_older_version(products, L"1.1.0.0");
    (void)make_older_version(products, L"1.0.0.0");
    HANDLE file = CreateFileW((mapped + L"\\data\\icu.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    (void)CloseHandle(mapping);
    (void)CloseHandle(file);
    std::map<std::wstring, tree_entry> before = snapshot(mapped);

    run_removal_until(products, [&] { return names_in(products).size() == 2; });
    std::map<std::wstring, bool> expected = {{L"1.1.0.0-0badc0de", true}, {L"1.4.0.0-0badc0de", true}};
    EXPECT_EQ(names_in(products), expected);
    EXPECT_TRUE(snapshot(mapped) == before) << "a file of the mapped version was touched";

    // Once the view is gone, so is the version.
    (void)UnmapViewOfFile(view);
    run_removal_until(products, [&] { return names_in(products).size() == 1; });
}

// The removal cut off (its thread ended, as the launcher's exit may end it) right after it
// claimed a folder: a version with a file in use was never claimed and keeps its name; an
// unused one is trash with every file and its marker, and the next start takes it away.
TEST(OlderVersionRemoval, ACutOffRightAfterAClaimLeavesOnlyTrashThatTheNextStartFinishes) {
    static HANDLE claimed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    older_version_claimed_hook = [] {
        (void)SetEvent(claimed);
        ExitThread(0);
    };

    std::wstring products = product_folder(L"cut-in-use");
    std::wstring in_use = make_older_version(products, L"1.1.0.0");
    HANDLE held = CreateFileW((in_use + L"\\data\\icu.dat").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::map<std::wstring, tree_entry> before = snapshot(in_use);
    std::wstring target = long_form(products + L"\\1.4.0.0-0badc0de");
    start_removing_older_versions(target.c_str());
    EXPECT_EQ(WaitForSingleObject(claimed, 2000), static_cast<DWORD>(WAIT_TIMEOUT)) << "a folder in use was claimed";
    EXPECT_TRUE(stop_removing_older_versions());
    std::map<std::wstring, bool> kept = {{L"1.1.0.0-0badc0de", true}, {L"1.4.0.0-0badc0de", true}};
    EXPECT_EQ(names_in(products), kept);
    EXPECT_TRUE(snapshot(in_use) == before);
    (void)CloseHandle(held);

    products = product_folder(L"cut-unused");
    std::wstring unused = make_older_version(products, L"1.0.0.0");
    before = snapshot(unused);
    target = long_form(products + L"\\1.4.0.0-0badc0de");
    start_removing_older_versions(target.c_str());
    ASSERT_EQ(WaitForSingleObject(claimed, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(stop_removing_older_versions());
    std::map<std::wstring, bool> names = names_in(products);
    ASSERT_EQ(names.size(), 2u);
    std::wstring trash = products + L"\\" + names.begin()->first;
    EXPECT_EQ(names.begin()->first.rfind(TRASH_PREFIX, 0), 0u) << narrow(names.begin()->first);
    EXPECT_TRUE(snapshot(trash) == before) << "something of the claimed folder went before the cut";

    older_version_claimed_hook = nullptr;
    run_removal_until(products, [&] { return names_in(products).size() == 1; });
}

}  // namespace
