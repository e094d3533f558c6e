// The record loop over frames made in the test: what reaches the disk, in which writes,
// and how names and paths that do not fit end the launcher.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/wide_text.h"
#include "payload/reader.h"
#include "payload/record_name.h"
#include "payload/unpack.h"
#include "tests/support/attached_data.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"

namespace {

// Names that would reach outside the target folder are damaged data; ordinary names,
// dots inside a name included, are not.
TEST(RecordNames, OnlyNamesThatStayBelowTheTargetAreTaken) {
    const struct {
        const wchar_t* name;
        bool stays_below;
    } cases[] = {
        {L"app.exe", true},          {L"data\\sub\\b.bin", true}, {L"a/b.txt", true},
        {L"..data", true},           {L"x..", true},                {L".hidden\\f", true},
        {L"..\\..\\escaped.txt", false}, {L"data\\..\\..\\x", false}, {L"../x", false},
        {L".\\x", false},            {L"a\\.", false},              {L"\\x", false},
        {L"/x", false},              {L"a\\\\b", false},            {L"a\\", false},
        {L"C:x", false},             {L"C:\\x", false},             {L"\\\\server\\share\\x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_name_stays_below(c.name), c.stays_below) << narrow(c.name);
    }
}

// Every WriteFile call's size, and every path opened for writing.
std::vector<DWORD> writes;
std::vector<std::wstring> write_opens;
decltype(&WriteFile) real_write_file;
decltype(&CreateFileW) real_create_file;

BOOL WINAPI recording_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    writes.push_back(size);
    return real_write_file(file, data, size, written, overlapped);
}

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                    DWORD disposition, DWORD flags, HANDLE pattern) {
    if ((access & GENERIC_WRITE) != 0) {
        write_opens.push_back(path);
    }
    return real_create_file(path, access, share, attributes, disposition, flags, pattern);
}

// What the last unpack gave as the main executable's path.
wchar_t main_executable_path[path_capacity];

// Unpacks the records below `target` as one launcher run would, watching the writes.
void unpack(const std::wstring& target, const std::vector<record>& records) {
    std::string frame = make_frame(record_stream(records));
    // Filled with something else first: the unpack itself starts it empty.
    wcscpy(main_executable_path, L"left from before");
    writes.clear();
    write_opens.clear();
    import_swap<decltype(&WriteFile)> write_swap(&__imp_WriteFile, recording_write_file);
    import_swap<decltype(&CreateFileW)> open_swap(&__imp_CreateFileW, recording_create_file);
    real_write_file = write_swap.original();
    real_create_file = open_swap.original();
    open_attached_data_over(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
    unpack_attached_data(target.c_str(), main_executable_path, path_capacity, file_checks{});
    close_attached_data();
}

TEST(Unpack, WritesEachRecordInChunksAndSkipsUpToDateFiles) {
    std::wstring target = fresh_folder(L"unpack_work", L"unpack_chunks");
    const std::string main_content = "MZ main";
    const std::string one_chunk(32768, 'o');
    std::string two_chunks(32769, 't');
    two_chunks.back() = 'e';
    const std::vector<record> stream = {
        file_record(L"main.exe", main_content),
        file_record(L"empty.txt", ""),
        file_record(L"one.bin", one_chunk),
        file_record(L"a\\b\\two.bin", two_chunks),
    };

    unpack(target, stream);
    EXPECT_STREQ(main_executable_path, (target + L"\\main.exe").c_str());
    EXPECT_EQ(writes, (std::vector<DWORD>{7, 32768, 32768, 1}));
    EXPECT_EQ(read_file(target + L"\\main.exe"), main_content);
    bool exists = false;
    EXPECT_EQ(read_file(target + L"\\empty.txt", &exists), "");
    EXPECT_TRUE(exists);
    EXPECT_EQ(read_file(target + L"\\one.bin"), one_chunk);
    EXPECT_EQ(read_file(target + L"\\a\\b\\two.bin"), two_chunks);

    // Again over the same files: none is opened for writing, the empty one included; the
    // first record still names the main executable.
    unpack(target, stream);
    EXPECT_STREQ(main_executable_path, (target + L"\\main.exe").c_str());
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(write_opens.empty());
}

TEST(Unpack, EdgesOfTheRecordStream) {
    std::wstring target = fresh_folder(L"unpack_work", L"unpack_edges");
    // Only the end marker: nothing written, no main executable.
    unpack(target, {});
    EXPECT_STREQ(main_executable_path, L"");
    EXPECT_TRUE(write_opens.empty());

    // A target directory ending in a backslash (a root's) gets no second one; a name of 1023
    // units, the most its buffer holds, is read whole.
    std::wstring long_name;
    while (long_name.size() < 1023) {
        long_name += std::wstring(std::min<size_t>(199, 1023 - long_name.size() - 1), L'n') + L"\\";
    }
    long_name.back() = L'f';
    ASSERT_EQ(long_name.size(), 1023u);
    unpack(target + L"\\", {file_record(L"main.exe", "m"), file_record(long_name, "long")});
    EXPECT_STREQ(main_executable_path, (target + L"\\main.exe").c_str());
    EXPECT_EQ(read_file(target + L"\\main.exe"), "m");
    EXPECT_EQ(read_file(target + L"\\" + long_name), "long");
}

// A folder path of `length` units below `base`, in components short enough for any file
// system, whatever the length of `base` (the checkout's path): no step leaves a single unit
// over, which could only make an empty folder name.
std::wstring folder_of_length(const std::wstring& base, size_t length) {
    std::wstring path = base;
    while (path.size() < length) {
        size_t room = length - path.size() - 1;  // after the backslash
        size_t take = room <= 200 ? room : room - 200 == 1 ? 199 : 200;
        path += L"\\" + std::wstring(take, L'p');
    }
    return path;
}

bool path_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A base for targets of a given length. Wine puts its own prefix folder in front of a drive
// path on the host, which would pass the host's path limit first; its \\?\unix\ form names
// the host path directly.
std::wstring long_base(const wchar_t* name) {
    std::wstring base = fresh_folder(L"unpack_work", name);
    EXPECT_EQ(base.substr(0, 3), L"Z:\\");
    return L"\\\\?\\unix" + base.substr(2);
}

TEST(Unpack, TargetPathOf4095UnitsIsWritten) {
    std::wstring base = long_base(L"unpack_longest");
    std::wstring target = folder_of_length(base, path_capacity - 1 - 2);
    unpack(target, {file_record(L"f", "longest")});
    EXPECT_EQ(wcslen(main_executable_path), path_capacity - 1);
    EXPECT_EQ(read_file(target + L"\\f"), "longest");
    remove_tree(base);
}

// Without an index the names come one by one: the records before the one too long are
// written, and nothing of it or after it.
TEST(UnpackDeathTest, TargetPathOf4096UnitsIsNamedBeforeItsRecordIsWritten) {
    std::wstring base = long_base(L"unpack_over");
    std::wstring target = folder_of_length(base, path_capacity - 1 - 3);
    EXPECT_EXIT(unpack(target, {file_record(L"ab", "fits"), file_record(L"d\\cd", "over"), file_record(L"e", "after")}),
                testing::ExitedWithCode(2), "^Error, target path '.*\\\\d\\\\cd' is too long.\n$");
    EXPECT_EQ(read_file(target + L"\\ab"), "fits");
    EXPECT_FALSE(path_exists(target + L"\\d"));
    EXPECT_FALSE(path_exists(target + L"\\e"));
    remove_tree(base);
}

TEST(UnpackDeathTest, WhatEndsTheLauncher) {
    std::wstring target = fresh_folder(L"unpack_work", L"unpack_fatal");
    // A folder that holds a file, where a file goes: the system's reason for not removing it.
    CreateDirectoryW((target + L"\\folder.dll").c_str(), nullptr);
    write_file(target + L"\\folder.dll\\inside", "x");
    EXPECT_EXIT(unpack(target, {file_record(L"folder.dll", "x")}), testing::ExitedWithCode(2),
                "^Error, failed to open '.*folder.dll' for writing. \\(\\[Error 145\\] .+\\)\n$");
    EXPECT_EQ(read_file(target + L"\\folder.dll\\inside"), "x");

    EXPECT_EXIT(unpack(target, {file_record(std::wstring(1024, L'n'), "x")}), testing::ExitedWithCode(2),
                "^Error, couldn't decode attached data.\n$");

    // The target path with its NUL must fit 4096 units: 4095 is the most.
    std::wstring directory_too_long(path_capacity - 2, L'd');
    EXPECT_EXIT(unpack(directory_too_long, {file_record(L"f", "x")}), testing::ExitedWithCode(2),
                "^Error, target path 'd+\\\\f' is too long.\n$");
}

// A file whose content does not match its record's CRC-32 goes, even where it was written
// over an older file of that name; the files before it, each right, stay. The decode line
// says so.
TEST(UnpackDeathTest, AFileThatMatchesNoRecordIsNotLeft) {
    std::wstring target = fresh_folder(L"unpack_work", L"unpack_wrong_crc");
    record wrong = file_record(L"data\\wrong.bin", std::string(70000, 'w'));
    wrong.crc ^= 1;
    for (bool written_over : {false, true}) {
        SCOPED_TRACE(written_over ? "over an older file" : "on an empty place");
        remove_tree(target + L"\\data");
        (void)DeleteFileW((target + L"\\main.exe").c_str());
        if (written_over) {
            CreateDirectoryW((target + L"\\data").c_str(), nullptr);
            write_file(target + L"\\data\\wrong.bin", "older");
        }
        EXPECT_EXIT(unpack(target, {file_record(L"main.exe", "MZ right"), wrong, file_record(L"z.txt", "after")}),
                    testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\n$");
        EXPECT_EQ(read_file(target + L"\\main.exe"), "MZ right");
        EXPECT_FALSE(path_exists(target + L"\\data\\wrong.bin"));
        EXPECT_FALSE(path_exists(target + L"\\z.txt"));
    }
}

// What stands where a file goes and can be put right: the file is written in its place.
TEST(Unpack, ReadOnlyFilesAndEmptyFoldersMakeWay) {
    std::wstring target = fresh_folder(L"unpack_work", L"unpack_way");
    write_file(target + L"\\read_only.txt", "damaged");
    ASSERT_TRUE(SetFileAttributesW((target + L"\\read_only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    write_file(target + L"\\hidden.txt", "damaged");
    ASSERT_TRUE(SetFileAttributesW((target + L"\\hidden.txt").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW((target + L"\\folder.txt").c_str(), nullptr));
    unpack(target, {file_record(L"read_only.txt", "one"), file_record(L"hidden.txt", "two"),
                    file_record(L"folder.txt", "three"), file_record(L"new.txt", "four")});
    EXPECT_EQ(read_file(target + L"\\read_only.txt"), "one");
    EXPECT_EQ(read_file(target + L"\\hidden.txt"), "two");
    EXPECT_EQ(read_file(target + L"\\folder.txt"), "three");
    EXPECT_EQ(read_file(target + L"\\new.txt"), "four");
    const DWORD gone = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    for (const wchar_t* name : {L"read_only.txt", L"hidden.txt", L"folder.txt"}) {
        EXPECT_EQ(GetFileAttributesW((target + L"\\" + name).c_str()) & gone, 0u) << narrow(name);
    }
    // A new file takes one open, the one that makes it; each file in the way one more.
    EXPECT_EQ(write_opens.size(), 4u + 3u);
}

}  // namespace
