// The launcher's run sequence, in-process, over the attached data, index and path spec
// ("target", below the current directory) of unpack_app.exe: a warm start makes no decoder
// and opens no file for writing, empty files included; a file damaged, cut short or deleted,
// or a folder deleted, sends the start through the decoder, which writes those files alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/launcher_main.h"
#include "payload/directories.h"
#include "payload/reader.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"
#include "tests/unpack/unpack_app.h"

namespace {

// Each open for writing that opened its file (a file in the way takes a failed create first),
// but the unpack lock's file, which holds nothing.
std::vector<std::wstring> write_opens;
decltype(&CreateFileW) real_create_file;

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                    DWORD disposition, DWORD flags, HANDLE pattern) {
    HANDLE file = real_create_file(path, access, share, attributes, disposition, flags, pattern);
    if ((access & GENERIC_WRITE) != 0 && file != INVALID_HANDLE_VALUE && wcsstr(path, L"\\.paxolt-lock") == nullptr) {
        write_opens.push_back(path);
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

}  // namespace
