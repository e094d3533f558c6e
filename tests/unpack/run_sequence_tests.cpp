// The launcher's run sequence, in-process, over the attached data, index and path spec
// ("target", below the current directory) of unpack_app.exe: a warm start makes no decoder
// and opens no file for writing, empty files included; a file damaged, cut short or deleted,
// or a folder deleted, sends the start through the decoder, which writes those files alone.
// Which files a start reads by content: those its metadata record cannot vouch for, and every
// one when the record is missing, damaged, another build's or an earlier boot's.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/launcher_main.h"
#include "payload/directories.h"
#include "payload/file_record.h"
#include "payload/reader.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"
#include "tests/unpack/unpack_app.h"

namespace {

// Each open for writing that opened its file (a file in the way takes a failed create first),
// but those of the unpack lock's file, which holds nothing, and of the metadata record.
std::vector<std::wstring> write_opens;
// Each open for reading of an application file, by its name below the target.
std::vector<std::wstring> read_opens;
decltype(&CreateFileW) real_create_file;

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                    DWORD disposition, DWORD flags, HANDLE pattern) {
    HANDLE file = real_create_file(path, access, share, attributes, disposition, flags, pattern);
    if ((access & GENERIC_WRITE) != 0 && file != INVALID_HANDLE_VALUE && wcsstr(path, L"\\.paxolt-lock") == nullptr &&
        wcsstr(path, L"\\.paxolt-files") == nullptr) {
        write_opens.push_back(path);
    }
    const wchar_t* below = wcsstr(path, L"\\target\\");
    if ((access & GENERIC_READ) != 0 && below != nullptr && wcsstr(path, L"\\.paxolt-") == nullptr) {
        read_opens.push_back(below + 8);
    }
    return file;
}

struct start_result {
    uint32_t exit_code;
    uint64_t decoders;  // made during the start
    std::string report;  // what the child wrote
};

// One start of the launcher in `folder`, as a new launcher process would make it.
start_result start_in(const std::wstring& folder) {
    std::wstring report = folder + L"\\report.txt";
    DeleteFileW(report.c_str());
    scoped_environment output(L"PROBE_OUTPUT", report.c_str());
    wchar_t previous[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, previous);
    SetCurrentDirectoryW(folder.c_str());
    forget_known_directories();
    write_opens.clear();
    read_opens.clear();
    uint64_t decoders = attached_data_decoders_made;
    uint32_t exit_code = 0;
    {
        import_swap<decltype(&CreateFileW)> swap(&__imp_CreateFileW, recording_create_file);
        real_create_file = swap.original();
        exit_code = launcher_main();
    }
    SetCurrentDirectoryW(previous);
    return {exit_code, attached_data_decoders_made - decoders, read_file(report)};
}

TEST(RunSequence, AWarmStartMakesNoDecoderAndWritesNothing) {
    std::wstring folder = fresh_folder(L"unpack_work", L"sequence_warm");
    std::wstring target = folder + L"\\target";
    start_result cold = start_in(folder);
    EXPECT_EQ(cold.exit_code, 0u);
    EXPECT_EQ(cold.decoders, 1u);
    // Every file, then the marker, under its temporary name.
    ASSERT_EQ(write_opens.size(), std::size(unpack_app_files) + 1);
    EXPECT_NE(write_opens.back().find(L"\\.paxolt-build-"), std::wstring::npos) << narrow(write_opens.back());
    expect_unpacked(target);

    start_result warm = start_in(folder);
    EXPECT_EQ(warm.exit_code, 0u);
    EXPECT_EQ(warm.decoders, 0u);
    EXPECT_TRUE(write_opens.empty()) << narrow(write_opens.empty() ? L"" : write_opens[0]);
    // The child is the unpacked main executable.
    EXPECT_EQ(warm.report.substr(0, warm.report.find('\n')), cold.report.substr(0, cold.report.find('\n')));
    EXPECT_NE(warm.report.find("probe.exe"), std::string::npos);
}

TEST(RunSequence, ADifferenceIsRepairedThroughTheDecoder) {
    std::wstring folder = fresh_folder(L"unpack_work", L"sequence_repair");
    std::wstring target = folder + L"\\target";
    ASSERT_EQ(start_in(folder).exit_code, 0u);
    for (const target_difference& c : target_differences) {
        SCOPED_TRACE(c.what);
        c.make(target);
        start_result repair = start_in(folder);
        EXPECT_EQ(repair.exit_code, 0u);
        EXPECT_EQ(repair.decoders, 1u);
        std::vector<std::wstring> expected;
        // The launcher writes through the \\?\ form of its target.
        for (const std::wstring& name : c.written) {
            expected.push_back(L"\\\\?\\" + target + L"\\" + name);
        }
        EXPECT_EQ(write_opens, expected);
        expect_unpacked(target);
        EXPECT_EQ(start_in(folder).decoders, 0u) << "repaired for good";
    }
}

std::vector<std::wstring> every_file() { return {std::begin(unpack_app_files), std::end(unpack_app_files)}; }

// The names in `names`, in order, for comparing sets of files.
std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

FILETIME file_time(uint64_t value) { return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; }

uint64_t last_write_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << narrow(path);
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void set_last_write(const std::wstring& path, uint64_t time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(path);
    FILETIME written = file_time(time);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

// Flips one bit of the file's first byte and puts its last-write time back: the size, the
// time and the file id are as they were.
void flip_keeping_time(const std::wstring& path) {
    uint64_t time = last_write_of(path);
    std::string content = read_file(path);
    content[0] = static_cast<char>(content[0] ^ 1);
    write_file(path, content);
    set_last_write(path, time);
}

// A settled folder: a start more than the racy window after every write records metadata
// that the next start trusts whole. Gives what that next start read.
std::vector<std::wstring> settle_and_start(const std::wstring& folder) {
    Sleep(static_cast<DWORD>(racy_window / 10000) + 100);
    EXPECT_EQ(start_in(folder).exit_code, 0u);
    EXPECT_EQ(start_in(folder).exit_code, 0u);
    return read_opens;
}

// A change made to an up-to-date, settled target, and what the next start must then read by
// content and write.
struct record_case {
    const char* what;
    void (*make)(const std::wstring& folder, const std::wstring& target);
    std::vector<std::wstring> read;  // empty: every file
    std::vector<std::wstring> written;
};

const record_case record_cases[] = {
    {"no record", [](const std::wstring&, const std::wstring& target) {
         DeleteFileW((target + L"\\" FILE_RECORD_NAME).c_str());
     }, {}, {}},
    {"damaged record", [](const std::wstring&, const std::wstring& target) {
         std::string record = read_file(target + L"\\" FILE_RECORD_NAME);
         record[record.size() / 2] = static_cast<char>(record[record.size() / 2] ^ 0x10);
         write_file(target + L"\\" FILE_RECORD_NAME, record);
     }, {}, {}},
    {"marker of another build", [](const std::wstring&, const std::wstring& target) {
         std::string marker = read_file(target + L"\\.paxolt-build");
         size_t build = marker.rfind(std::string("b\0u\0i\0l\0d\0=\0", 12));
         ASSERT_NE(build, std::string::npos);
         marker[build + 12] = static_cast<char>(marker[build + 12] == 'f' ? '0' : 'f');
         write_file(target + L"\\.paxolt-build", marker);
     }, {}, {}},
    {"record of an earlier boot", [](const std::wstring& folder, const std::wstring& target) {
         // Recorded while the boot instant reads a day earlier than the clocks now give.
         DeleteFileW((target + L"\\" FILE_RECORD_NAME).c_str());
         file_record_boot_instant = 1;
         EXPECT_EQ(start_in(folder).exit_code, 0u);
         file_record_boot_instant = 0;
     }, {}, {}},
    {"size differs", [](const std::wstring&, const std::wstring& target) {
         write_file(target + L"\\data\\one.bin", read_file(target + L"\\data\\one.bin") + "x");
     }, {L"data\\one.bin"}, {L"data\\one.bin"}},
    {"last-write time differs", [](const std::wstring&, const std::wstring& target) {
         set_last_write(target + L"\\readme.txt", last_write_of(target + L"\\readme.txt") - 10000000ull * 3600);
     }, {L"readme.txt"}, {}},
    {"file id differs: replaced by an identical copy", [](const std::wstring&, const std::wstring& target) {
         std::wstring two = target + L"\\data\\deep\\er\\two.bin";
         ASSERT_TRUE(CopyFileW(two.c_str(), (two + L".copy").c_str(), TRUE));
         ASSERT_TRUE(MoveFileExW((two + L".copy").c_str(), two.c_str(), MOVEFILE_REPLACE_EXISTING));
     }, {L"data\\deep\\er\\two.bin"}, {}},
    {"attributes differ", [](const std::wstring&, const std::wstring& target) {
         ASSERT_TRUE(SetFileAttributesW((target + L"\\data\\one.bin").c_str(), FILE_ATTRIBUTE_READONLY));
     }, {L"data\\one.bin"}, {}},
    {"one byte changed, last-write time put back", [](const std::wstring&, const std::wstring& target) {
         flip_keeping_time(target + L"\\readme.txt");
     }, {L"readme.txt"}, {L"readme.txt"}},
    {"racy entry: rewritten as it was just before the record", [](const std::wstring& folder,
                                                                  const std::wstring& target) {
         // Recorded by a start that reads every file, right after the write.
         write_file(target + L"\\readme.txt", read_file(target + L"\\readme.txt"));
         DeleteFileW((target + L"\\" FILE_RECORD_NAME).c_str());
         EXPECT_EQ(start_in(folder).exit_code, 0u);
     }, {L"readme.txt"}, {}},
};

TEST(RunSequence, AStartReadsByContentWhatItsRecordCannotVouchFor) {
    std::wstring folder = fresh_folder(L"unpack_work", L"sequence_record");
    std::wstring target = folder + L"\\target";
    ASSERT_EQ(start_in(folder).exit_code, 0u);
    // A folder unpacked from nothing gets no record: the next start reads every file.
    ASSERT_EQ(start_in(folder).decoders, 0u);
    EXPECT_EQ(sorted(read_opens), sorted(every_file()));
    EXPECT_TRUE(settle_and_start(folder).empty()) << "a settled folder is trusted whole";
    for (const record_case& c : record_cases) {
        SCOPED_TRACE(c.what);
        c.make(folder, target);
        start_result next = start_in(folder);
        EXPECT_EQ(next.exit_code, 0u);
        EXPECT_EQ(sorted(read_opens), sorted(c.read.empty() ? every_file() : c.read));
        EXPECT_EQ(next.decoders, c.written.empty() ? 0u : 1u);
        std::vector<std::wstring> expected;
        for (const std::wstring& name : c.written) {
            expected.push_back(L"\\\\?\\" + target + L"\\" + name);
        }
        // The marker, when it named another build, is written anew as well.
        std::vector<std::wstring> app_writes;
        for (const std::wstring& path : write_opens) {
            if (path.find(L"\\.paxolt-build") == std::wstring::npos) {
                app_writes.push_back(path);
            }
        }
        EXPECT_EQ(app_writes, expected);
        expect_unpacked(target);
        SetFileAttributesW((target + L"\\data\\one.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(settle_and_start(folder).empty()) << "settled again";
    }
}

// A field that differs on every file on every start while the content stays whole stops
// being compared after a few starts in a row; a start that finds a file to write counts
// from nothing again, and one file touched again and again never counts.
TEST(RunSequence, AFieldThatNeverHoldsIsNoLongerCompared) {
    std::wstring folder = fresh_folder(L"unpack_work", L"sequence_unstable");
    std::wstring target = folder + L"\\target";
    std::wstring readme = target + L"\\readme.txt";
    ASSERT_EQ(start_in(folder).exit_code, 0u);
    EXPECT_TRUE(settle_and_start(folder).empty());
    // As a volume that makes up each file's last-write time anew would show it: `names`
    // given a time a second on each start.
    uint64_t time = last_write_of(readme);
    auto touch_and_start = [&](const std::vector<std::wstring>& names) {
        time += 10000000;
        for (const std::wstring& name : names) {
            set_last_write(target + L"\\" + name, time);
        }
        EXPECT_EQ(start_in(folder).exit_code, 0u);
        return sorted(read_opens);
    };
    const std::vector<std::wstring> just_readme = {L"readme.txt"};
    for (uint8_t start = 1; start <= unstable_field_starts + 1; ++start) {
        EXPECT_EQ(touch_and_start(just_readme), just_readme) << "one file: " << int{start};
    }
    const std::vector<std::wstring> all = sorted(every_file());
    for (uint8_t start = 1; start < unstable_field_starts; ++start) {
        EXPECT_EQ(touch_and_start(all), all) << int{start};
    }
    // A real change in between (the change times of the last touch are racy yet, so every
    // file is read): the count starts again.
    flip_keeping_time(readme);
    start_result repair = start_in(folder);
    EXPECT_EQ(repair.decoders, 1u);
    EXPECT_EQ(write_opens, std::vector<std::wstring>{L"\\\\?\\" + readme});
    for (uint8_t start = 1; start <= unstable_field_starts; ++start) {
        EXPECT_EQ(touch_and_start(all), all) << int{start};
    }
    EXPECT_TRUE(touch_and_start(all).empty()) << "the times no longer compared";
    // The size still is.
    write_file(readme, read_file(readme) + "x");
    start_result grown = start_in(folder);
    EXPECT_EQ(read_opens, just_readme);
    EXPECT_EQ(grown.decoders, 1u);
    expect_unpacked(target);
}

}  // namespace
