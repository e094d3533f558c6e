// The checksum of a file already on disk: every unavailable case gives 0, a CRC-32 of 0
// gives 1, and files of any size are read in full.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/file_crc.h"
#include "tests/support/files.h"
#include "tests/unpack/support.h"

namespace {

// Four bytes whose CRC-32 is 0.
const std::string crc_zero_content("\x9d\x0a\xd9\x6d", 4);

TEST(FileCrc, ReadableAndUnavailableFiles) {
    std::wstring folder = fresh_folder(L"unpack_work", L"crc_cases");
    ASSERT_EQ(crc_of(crc_zero_content), 0u);
    std::string across_views(8 * 1024 * 1024 + 3, 'v');  // one byte past the first view
    across_views[0] = 'a';
    across_views.back() = 'z';
    write_file(folder + L"\\empty", "");
    write_file(folder + L"\\abc", "abc");
    write_file(folder + L"\\crc_zero", crc_zero_content);
    write_file(folder + L"\\across_views", across_views);
    CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);

    struct {
        const wchar_t* name;
        uint32_t expected;
    } cases[] = {
        {L"missing", 0},
        {L"empty", 0},
        {L"sub", 0},
        {L"abc", 0x352441C2u},
        {L"crc_zero", 1},
        {L"across_views", crc_of(across_views)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_crc32((folder + L"\\" + c.name).c_str()), c.expected) << std::string(c.name, c.name + wcslen(c.name));
    }
}

TEST(FileCrc, HeldWithoutReadSharingIsUnavailable) {
    std::wstring path = fresh_folder(L"unpack_work", L"crc_locked") + L"\\locked";
    write_file(path, "abc");
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_crc32(path.c_str()), 0u);
    CloseHandle(holder);
    EXPECT_EQ(file_crc32(path.c_str()), 0x352441C2u);
}

TEST(FileCrc, RunningImageIsChecksummed) {
    wchar_t own_path[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, own_path, MAX_PATH * 4), 0u);
    std::string image = read_file(own_path);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(file_crc32(own_path), crc_of(image));
}

// CRC-32 of `mebibytes` MiB of zero bytes, without walking them all.
uint32_t crc_of_zero_mebibytes(uint64_t mebibytes) {
    const std::string zeros(1 << 20, '\0');
    const uint32_t one = crc_of(zeros);
    uint32_t result = 0;
    for (uint64_t i = 0; i < mebibytes; ++i) {
        result = i == 0 ? one : static_cast<uint32_t>(crc32_combine(result, one, 1 << 20));
    }
    return result;
}

// The whole 64-bit size counts: 4 GiB of zeros and then a few bytes, in a sparse file.
TEST(FileCrc, FileOfFourGibibytesAndMoreIsReadInFull) {
    std::wstring path = fresh_folder(L"unpack_work", L"crc_large") + L"\\large";
    const uint64_t zeros = 1ull << 32;
    const std::string tail = "tail";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(zeros);
    ASSERT_TRUE(SetFilePointerEx(file, position, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr));
    CloseHandle(file);

    uint32_t expected =
        static_cast<uint32_t>(crc32_combine(crc_of_zero_mebibytes(zeros >> 20), crc_of(tail), static_cast<z_off_t>(tail.size())));
    EXPECT_EQ(file_crc32(path.c_str()), expected);
    DeleteFileW(path.c_str());
}

}  // namespace
