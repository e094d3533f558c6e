// The check before the lock: the index taken apart (damage ends the launcher before any
// file is read), every file compared on one thread or two, and the record loop that
// follows a difference using what the check found instead of reading files again.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "payload/attached_index.h"
#include "payload/check_files.h"
#include "payload/directories.h"
#include "payload/reader.h"
#include "payload/unpack.h"
#include "tests/support/attached_data.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"

namespace {

const unsigned char* bytes_of(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string units(const std::wstring& name) {
    std::string out;
    for (wchar_t unit : name) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

TEST(Index, WellFormedIndexesAreCounted) {
    EXPECT_EQ(count_index_records(bytes_of(index_of({})), 2), 0u);
    std::string index = index_of({file_record(L"app.exe", "MZ"), file_record(L"data\\e.txt", "")});
    ASSERT_EQ(count_index_records(bytes_of(index), index.size()), 2u);
    index_record first;
    index_record second;
    uint32_t next = read_index_record(bytes_of(index), 0, &first);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(first.name), first.name_units), L"app.exe");
    EXPECT_EQ(first.size, 2u);
    (void)read_index_record(bytes_of(index), next, &second);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(second.name), second.name_units), L"data\\e.txt");
    EXPECT_EQ(second.size, 0u);
    EXPECT_EQ(second.crc, 1u);
}

// Each of these is damaged data: the launcher says so, with status 2, and reads no file.
TEST(IndexDeathTest, DamagedIndexesEndTheLauncher) {
    const std::string good = index_of({file_record(L"app.exe", "MZ"), file_record(L"b.bin", "b")});
    const std::string name_1023 = index_of({file_record(std::wstring(1023, L'n'), "x")});
    const struct {
        const char* what;
        std::string index;
    } cases[] = {
        {"empty", ""},
        {"no end marker", good.substr(0, good.size() - 2)},
        {"cut inside a name", good.substr(0, 7)},
        {"cut inside the size", good.substr(0, units(L"app.exe").size() + 2 + 5)},
        {"cut inside the end marker", good.substr(0, good.size() - 1)},
        {"bytes after the end marker", good + std::string(2, '\0')},
        {"a name of 1024 units", units(std::wstring(1024, L'n')) + std::string(2 + 12 + 2, '\0')},
        {"a name that climbs out", index_of({file_record(L"app.exe", "MZ"), file_record(L"..\\..\\x", "x")})},
        {"a name with a drive", index_of({file_record(L"C:\\x", "x")})},
    };
    ASSERT_EQ(count_index_records(bytes_of(name_1023), name_1023.size()), 1u) << "1023 units is the most";
    for (const auto& c : cases) {
        EXPECT_EXIT(count_index_records(bytes_of(c.index), c.index.size()), testing::ExitedWithCode(2),
                    "^Error, couldn't decode attached data.\n$")
            << c.what;
    }
}

// The application of these tests: a main executable, files in nested folders, an empty one,
// in stream order with the names of target_differences.
std::vector<record> application(size_t small_files = 0) {
    std::vector<record> records = {
        file_record(L"app.exe", "MZ the main executable"),
        file_record(L"data\\deep\\er\\three.bin", std::string(70000, '3')),
        file_record(L"data\\deep\\er\\two.bin", "two"),
        file_record(L"data\\empty.txt", ""),
        file_record(L"data\\one.bin", std::string(300000, '1')),
        file_record(L"readme.txt", "the top level\n"),
    };
    for (size_t i = 0; i < small_files; ++i) {
        records.push_back(file_record(L"many\\" + std::to_wstring(i % 7) + L"\\f" + std::to_wstring(i), std::to_string(i)));
    }
    return records;
}

// This program's opens, by path: every one for reading, and each one for writing that
// opened its file (a file in the way takes a failed create before it is written).
std::vector<std::wstring> read_opens;
std::vector<std::wstring> write_opens;
decltype(&CreateFileW) real_create_file;

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                    DWORD disposition, DWORD flags, HANDLE pattern) {
    HANDLE file = real_create_file(path, access, share, attributes, disposition, flags, pattern);
    if ((access & GENERIC_WRITE) == 0) {
        read_opens.push_back(path);
    } else if (file != INVALID_HANDLE_VALUE) {
        write_opens.push_back(path);
    }
    return file;
}

struct watched_opens {
    import_swap<decltype(&CreateFileW)> swap{&__imp_CreateFileW, recording_create_file};
    watched_opens() {
        real_create_file = swap.original();
        read_opens.clear();
        write_opens.clear();
    }
};

wchar_t main_executable_path[path_capacity];

// The record loop over `records` below `target`, after a check that found `checks`; frees them.
void unpack_after_check(const std::wstring& target, const std::vector<record>& records, file_checks& checks) {
    std::string frame = make_frame(record_stream(records));
    open_attached_data_over(bytes_of(frame), frame.size());
    unpack_attached_data(target.c_str(), main_executable_path, path_capacity, checks);
    close_attached_data();
    forget_file_checks(checks);
}

// The launcher's two paths over `records` below `target`, as its run sequence takes them:
// the check, and when a file differs, the record loop. True when the check found every file.
// `reads` and `writes` receive the paths opened by both.
bool start(const std::wstring& target, const std::vector<record>& records, std::vector<std::wstring>* reads = nullptr,
           std::vector<std::wstring>* writes = nullptr) {
    std::string index = index_of(records);
    wcscpy(main_executable_path, L"left from before");
    forget_known_directories();  // a new launcher's memo: folders may have been deleted since
    watched_opens watched;
    file_checks checks =
        check_indexed_files(bytes_of(index), index.size(), target.c_str(), main_executable_path, path_capacity);
    if (checks.up_to_date) {
        forget_file_checks(checks);
        return true;
    }
    unpack_after_check(target, records, checks);
    if (reads != nullptr) {
        *reads = read_opens;
    }
    if (writes != nullptr) {
        *writes = write_opens;
    }
    return false;
}

void expect_application(const std::wstring& target, const std::vector<record>& records) {
    for (const record& r : records) {
        bool exists = false;
        std::string content = read_file(target + L"\\" + r.name, &exists);
        EXPECT_TRUE(exists && content == r.content) << narrow(r.name);
    }
}

TEST(CheckFiles, AnUpToDateTargetIsFoundSoWithoutDecodingOrWriting) {
    for (uint64_t parallel_work : {uint64_t{1} << 40, uint64_t{0}}) {
        SCOPED_TRACE(parallel_work == 0 ? "two threads" : "one thread");
        file_check_parallel_work = parallel_work;
        std::wstring target = fresh_folder(L"unpack_work", L"check_warm");
        const std::vector<record> records = application(40);
        ASSERT_FALSE(start(target, records)) << "nothing is there yet";
        expect_application(target, records);

        uint64_t decoders = attached_data_decoders_made;
        watched_opens watched;
        std::string index = index_of(records);
        file_checks checks =
            check_indexed_files(bytes_of(index), index.size(), target.c_str(), main_executable_path, path_capacity);
        EXPECT_TRUE(checks.up_to_date);
        EXPECT_EQ(checks.threads_used, parallel_work == 0 ? 2u : 1u);
        forget_file_checks(checks);
        EXPECT_STREQ(main_executable_path, (target + L"\\app.exe").c_str());
        EXPECT_EQ(attached_data_decoders_made, decoders);
        EXPECT_TRUE(write_opens.empty());
        EXPECT_EQ(read_opens.size(), records.size()) << "each file is opened once";
    }
    file_check_parallel_work = 8u << 20;

    // Only the end marker: nothing to check, no main executable.
    std::string empty_index = index_of({});
    file_checks checks = check_indexed_files(bytes_of(empty_index), empty_index.size(), L"Z:\\nowhere",
                                             main_executable_path, path_capacity);
    EXPECT_TRUE(checks.up_to_date);
    forget_file_checks(checks);
    EXPECT_STREQ(main_executable_path, L"");
}

// Each difference sends the start down the record loop, which writes those files alone. No
// file is read twice: what the check found, up to date or differing, the loop takes as found.
TEST(CheckFiles, ADifferenceSendsTheStartThroughTheRecordLoopWhichRepairsIt) {
    const std::vector<record> records = application();
    for (const target_difference& c : target_differences) {
        SCOPED_TRACE(c.what);
        std::wstring target = fresh_folder(L"unpack_work", L"check_repair");
        ASSERT_FALSE(start(target, records));
        c.make(target);
        uint64_t decoders = attached_data_decoders_made;
        std::vector<std::wstring> reads;
        std::vector<std::wstring> writes;
        ASSERT_FALSE(start(target, records, &reads, &writes));
        EXPECT_EQ(attached_data_decoders_made, decoders + 1);
        std::vector<std::wstring> expected_writes;
        for (const std::wstring& name : c.written) {
            expected_writes.push_back(target + L"\\" + name);
        }
        EXPECT_EQ(writes, expected_writes);
        expect_application(target, records);
        EXPECT_STREQ(main_executable_path, (target + L"\\app.exe").c_str());
        for (const record& r : records) {
            EXPECT_EQ(std::count(reads.begin(), reads.end(), target + L"\\" + r.name), 1) << narrow(r.name);
        }
        EXPECT_TRUE(start(target, records)) << "repaired";
    }
}

// The index is made from the very stream, so a stream that disagrees with it is a launcher
// damaged since it was built: the record loop ends at the first record that differs, before
// its file is written, and keeps the files written before it, with the decode line.
TEST(CheckFilesDeathTest, AStreamThatDisagreesWithItsIndexEndsTheStart) {
    const record main = file_record(L"app.exe", "MZ app");
    const record data = file_record(L"data.bin", "data");
    record data_crc = data;
    data_crc.crc ^= 0x100;
    struct disagreement {
        const char* what;
        std::vector<record> index;
        std::vector<record> stream;
    };
    const disagreement cases[] = {
        {"a name", {main, data}, {main, file_record(L"dbta.bin", "data")}},
        {"a size", {main, data}, {main, file_record(L"data.bin", "data!")}},
        {"a crc", {main, data}, {main, data_crc}},
        {"a record more", {main}, {main, data}},
        {"a record fewer", {main, data}, {main}},
    };
    for (const disagreement& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring target = fresh_folder(L"unpack_work", L"check_disagree");
        EXPECT_EXIT(
            {
                std::string index = index_of(c.index);
                file_checks checks = check_indexed_files(bytes_of(index), index.size(), target.c_str(),
                                                         main_executable_path, path_capacity);
                unpack_after_check(target, c.stream, checks);
                exit(0);
            },
            testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\n$");
        EXPECT_EQ(read_file(target + L"\\app.exe"), "MZ app");
        for (const wchar_t* name : {L"data.bin", L"dbta.bin"}) {
            EXPECT_EQ(GetFileAttributesW((target + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES) << narrow(name);
        }
    }
}

// Another launcher may repair a file between this launcher's check and its lock; the
// repaired file, which its child may already use, is checked again and not written.
TEST(CheckFiles, AFileRepairedSinceTheCheckIsNotWrittenAgain) {
    const std::vector<record> records = application();
    std::wstring target = fresh_folder(L"unpack_work", L"check_repaired_meanwhile");
    ASSERT_FALSE(start(target, records));
    std::wstring two = target + L"\\data\\deep\\er\\two.bin";
    write_file(two, "tw0");
    std::string index = index_of(records);
    file_checks checks =
        check_indexed_files(bytes_of(index), index.size(), target.c_str(), main_executable_path, path_capacity);
    ASSERT_FALSE(checks.up_to_date);
    // The repair, with a last-write time of its own however coarse the clock.
    write_file(two, "two");
    HANDLE file = CreateFileW(two.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME later;
    GetSystemTimeAsFileTime(&later);
    later.dwHighDateTime += 1;
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
    CloseHandle(file);

    watched_opens watched;
    unpack_after_check(target, records, checks);
    EXPECT_TRUE(write_opens.empty());
}

// A file to be written that another launcher's check holds open for reading is written
// once that read ends.
TEST(CheckFiles, TheRecordLoopWaitsForACheckReadingTheFileItWrites) {
    const std::vector<record> records = application();
    std::wstring target = fresh_folder(L"unpack_work", L"check_reader");
    ASSERT_FALSE(start(target, records));
    std::wstring one = target + L"\\data\\one.bin";
    write_file(one, "damaged");
    HANDLE reader = CreateFileW(one.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([reader] {
        Sleep(300);
        CloseHandle(reader);
    });
    EXPECT_FALSE(start(target, records));
    release.join();
    expect_application(target, records);
}

}  // namespace
