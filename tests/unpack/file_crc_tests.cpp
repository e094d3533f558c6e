// A file already on disk against a record: present, of the record's size, with its CRC-32
// (a CRC-32 of 0 stored as 1); read in full whatever its size; and what is seen of a file
// that differs tells later whether it has changed.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/file_crc.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"
#include "tests/unpack/support.h"

namespace {

// Four bytes whose CRC-32 is 0, and nineteen.
const std::string crc_zero_content("\x9d\x0a\xd9\x6d", 4);
const std::string crc_zero_19_bytes("nineteen bytes:\xa0\xa9\x94\xcf", 19);

// The check's own buffer size, as the launcher's checks use it.
constexpr size_t buffer_size = 256 * 1024;
std::vector<unsigned char> buffer(buffer_size);

file_check check(const std::wstring& path, uint64_t size, uint32_t crc, file_seen* seen = nullptr) {
    return check_file(path.c_str(), size, crc, buffer.data(), buffer.size(), seen);
}

// The crc a record stores for `content`.
uint32_t stored_crc(const std::string& content) {
    uint32_t crc = crc_of(content);
    return crc == 0 ? 1 : crc;
}

TEST(CrcOf, SameValuesAsZlib) {
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    }
    // Every length up to a few carry-less-multiply blocks, from aligned and odd starts, and
    // continued across two calls as a file read in pieces is.
    for (size_t start : {0, 1, 13}) {
        for (size_t length = 0; length < 600; length += length < 80 ? 1 : 37) {
            std::string piece = bytes.substr(start, length);
            EXPECT_EQ(crc32_of(0, piece.data(), piece.size()), crc_of(piece)) << start << "+" << length;
        }
    }
    uint32_t continued = crc32_of(crc32_of(0, bytes.data(), 12345), bytes.data() + 12345, bytes.size() - 12345);
    EXPECT_EQ(continued, crc_of(bytes));
    EXPECT_EQ(crc32_of(0, crc_zero_content.data(), 4), 0u);
}

TEST(CheckFile, AgainstTheRecordsSizeAndCrc) {
    std::wstring folder = fresh_folder(L"unpack_work", L"check_cases");
    ASSERT_EQ(crc_of(crc_zero_content), 0u);
    ASSERT_EQ(crc_of(crc_zero_19_bytes), 0u);
    std::string across_views(8 * 1024 * 1024 + 3, 'v');  // past several reads
    across_views[0] = 'a';
    across_views.back() = 'z';
    const std::string one_buffer(buffer_size, 'b');          // one read, and no room to ask for more
    const std::string one_buffer_and_one(buffer_size + 1, 'c');
    write_file(folder + L"\\empty", "");
    write_file(folder + L"\\abc", "abc");
    write_file(folder + L"\\crc_zero", crc_zero_content);
    write_file(folder + L"\\crc_zero_19", crc_zero_19_bytes);
    write_file(folder + L"\\across_views", across_views);
    write_file(folder + L"\\one_buffer", one_buffer);
    write_file(folder + L"\\one_buffer_and_one", one_buffer_and_one);
    CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);

    const struct {
        const wchar_t* name;
        uint64_t size;
        uint32_t crc;
        file_check expected;
    } cases[] = {
        {L"missing", 3, 0x352441C2u, file_check::differs},
        {L"missing", 0, 1, file_check::differs},  // an empty record is written when its file is missing
        {L"empty", 0, 1, file_check::up_to_date},
        {L"empty", 3, 0x352441C2u, file_check::differs},
        {L"sub", 0, 1, file_check::differs},
        {L"abc", 3, 0x352441C2u, file_check::up_to_date},
        {L"abc", 3, 0x352441C3u, file_check::differs},
        {L"abc", 4, 0x352441C2u, file_check::differs},
        {L"abc", 2, 0x352441C2u, file_check::differs},
        {L"crc_zero", 4, 1, file_check::up_to_date},
        {L"crc_zero", 4, 0, file_check::up_to_date},
        // A CRC-32 of 0 does not make any file pass for an empty one: sizes count.
        {L"crc_zero_19", 0, 1, file_check::differs},
        {L"crc_zero_19", 19, 1, file_check::up_to_date},
        {L"across_views", across_views.size(), stored_crc(across_views), file_check::up_to_date},
        {L"across_views", across_views.size(), stored_crc(across_views) ^ 1, file_check::differs},
        {L"one_buffer", one_buffer.size(), stored_crc(one_buffer), file_check::up_to_date},
        {L"one_buffer_and_one", one_buffer_and_one.size(), stored_crc(one_buffer_and_one), file_check::up_to_date},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(folder + L"\\" + c.name, c.size, c.crc), c.expected)
            << narrow(c.name) << " against " << c.size << " bytes, crc " << c.crc;
    }
}

TEST(CheckFile, HeldWithoutReadSharingDiffers) {
    std::wstring path = fresh_folder(L"unpack_work", L"check_locked") + L"\\locked";
    write_file(path, "abc");
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    file_seen seen{};
    EXPECT_EQ(check(path, 3, 0x352441C2u, &seen), file_check::differs);
    EXPECT_FALSE(seen.known) << "a file in use tells nothing about itself";
    CloseHandle(holder);
    EXPECT_EQ(check(path, 3, 0x352441C2u), file_check::up_to_date);
}

TEST(CheckFile, RunningImageIsChecked) {
    wchar_t own_path[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, own_path, MAX_PATH * 4), 0u);
    std::string image = read_file(own_path);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(check(own_path, image.size(), stored_crc(image)), file_check::up_to_date);
}

// A file that differed looks unchanged until someone writes, creates or deletes it.
TEST(CheckFile, WhatWasSeenOfADifferenceTellsWhetherItChanged) {
    std::wstring folder = fresh_folder(L"unpack_work", L"check_seen");
    std::wstring path = folder + L"\\file";
    const uint32_t abc_crc = 0x352441C2u;

    file_seen missing{};
    ASSERT_EQ(check(path, 3, abc_crc, &missing), file_check::differs);
    EXPECT_TRUE(missing.known);
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(file_unchanged_since(path.c_str(), missing));
    file_seen missing_folder{};
    ASSERT_EQ(check(folder + L"\\no\\file", 3, abc_crc, &missing_folder), file_check::differs);
    EXPECT_TRUE(file_unchanged_since((folder + L"\\no\\file").c_str(), missing_folder));

    write_file(path, "abd");
    EXPECT_FALSE(file_unchanged_since(path.c_str(), missing)) << "created since";
    file_seen damaged{};
    ASSERT_EQ(check(path, 3, abc_crc, &damaged), file_check::differs);
    EXPECT_TRUE(damaged.known);
    EXPECT_TRUE(damaged.exists);
    EXPECT_EQ(damaged.size, 3u);
    EXPECT_TRUE(file_unchanged_since(path.c_str(), damaged));

    // Rewritten with the same size: only the time tells.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME later{static_cast<DWORD>(damaged.last_write + 10000000), static_cast<DWORD>((damaged.last_write + 10000000) >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
    CloseHandle(file);
    EXPECT_FALSE(file_unchanged_since(path.c_str(), damaged)) << "written since";

    file_seen cut{};
    write_file(path, "ab");
    ASSERT_EQ(check(path, 3, abc_crc, &cut), file_check::differs);
    EXPECT_EQ(cut.size, 2u);
    EXPECT_TRUE(file_unchanged_since(path.c_str(), cut));
    write_file(path, "abc");
    EXPECT_FALSE(file_unchanged_since(path.c_str(), cut)) << "repaired since";
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(file_unchanged_since(path.c_str(), cut)) << "deleted since";
    EXPECT_FALSE(file_unchanged_since(path.c_str(), file_seen{})) << "nothing known";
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
TEST(CheckFile, FileOfFourGibibytesAndMoreIsReadInFull) {
    std::wstring path = fresh_folder(L"unpack_work", L"check_large") + L"\\large";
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
    EXPECT_EQ(check(path, zeros + tail.size(), expected), file_check::up_to_date);
    // Only the low 32 bits of the size right: not the record's file.
    EXPECT_EQ(check(path, tail.size(), expected), file_check::differs);
    DeleteFileW(path.c_str());
}

}  // namespace
