// Application folders packed by `paxolt pack` at build time, read back record by record
// through the launcher's reader and compared with the files on disk; and the index that
// `paxolt build` puts beside each block, read as the launcher reads it, against the records.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shared/launcher_data.h"
#include "payload/attached_index.h"
#include "payload/reader.h"
#include "tests/support/attached_data.h"
#include "tests/support/files.h"
#include "tests/support/run_process.h"

namespace {

// The folder the build wrote the trees and their blocks to, as a Windows path.
std::wstring trees_folder() {
    std::wstring path = L"Z:" + widen(ROUND_TRIP_DIR);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Every file below `root`, as names relative to it with `\` between folder names.
void list_files(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& names) {
    WIN32_FIND_DATAW found;
    std::wstring pattern = root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << narrow(pattern);
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(root, child, names);
        } else {
            names.push_back(child);
        }
    } while (FindNextFileW(search, &found));
    (void)FindClose(search);
}

TEST(RoundTrip, PackedFoldersReadBackRecordByRecord) {
    for (const wchar_t* tree : {L"edges", L"random_a", L"random_b"}) {
        SCOPED_TRACE(narrow(tree));
        const std::wstring root = trees_folder() + L"\\" + tree;
        std::string block;
        ASSERT_TRUE(read_whole_file(root + L".block", block));
        ASSERT_GE(block.size(), 11u);
        ASSERT_EQ(block.substr(0, 3), "JQZ");

        open_attached_data_over(reinterpret_cast<const unsigned char*>(block.data()) + 3, block.size() - 3);
        std::vector<record> records = read_records();
        close_attached_data();

        std::vector<std::wstring> on_disk;
        list_files(root, L"", on_disk);
        ASSERT_EQ(records.size(), on_disk.size());
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].name, L"app.exe") << "the main executable comes first";
        for (size_t i = 2; i < records.size(); ++i) {
            EXPECT_LT(records[i - 1].name, records[i].name) << "the other files are in name order";
        }
        for (const record& r : records) {
            SCOPED_TRACE(narrow(r.name));
            EXPECT_TRUE(std::find(on_disk.begin(), on_disk.end(), r.name) != on_disk.end());
            std::string expected;
            ASSERT_TRUE(read_whole_file(root + L"\\" + r.name, expected));
            EXPECT_EQ(r.content.size(), expected.size());
            EXPECT_TRUE(r.content == expected);
            uint32_t crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(expected.data()), static_cast<uInt>(expected.size())));
            EXPECT_EQ(r.crc, crc == 0 ? 1u : crc);
        }
    }
}

TEST(RoundTrip, TheIndexHoldsEachRecordsNameSizeAndCrcInStreamOrder) {
    for (const wchar_t* tree : {L"edges", L"random_a", L"random_b"}) {
        SCOPED_TRACE(narrow(tree));
        const std::wstring root = trees_folder() + L"\\" + tree;
        std::string block;
        std::string section;
        ASSERT_TRUE(read_whole_file(root + L".block", block));
        ASSERT_TRUE(read_whole_file(root + L".section", section));
        uint64_t block_size = 0;
        uint64_t index_size = 0;
        ASSERT_GT(section.size(), static_cast<size_t>(LAUNCHER_DATA_ATTACHED_OFFSET));
        memcpy(&block_size, section.data() + LAUNCHER_DATA_SIZE_OFFSET, 8);
        memcpy(&index_size, section.data() + LAUNCHER_DATA_INDEX_SIZE_OFFSET, 8);
        ASSERT_EQ(block_size, block.size());
        ASSERT_GE(section.size(), LAUNCHER_DATA_ATTACHED_OFFSET + block_size + index_size);
        EXPECT_TRUE(section.compare(LAUNCHER_DATA_ATTACHED_OFFSET, block_size, block) == 0);

        open_attached_data_over(reinterpret_cast<const unsigned char*>(block.data()) + 3, block.size() - 3);
        std::vector<record> records = read_records();
        close_attached_data();

        const unsigned char* index =
            reinterpret_cast<const unsigned char*>(section.data()) + LAUNCHER_DATA_ATTACHED_OFFSET + block_size;
        ASSERT_EQ(count_index_records(index, index_size), records.size());
        uint32_t offset = 0;
        for (const record& r : records) {
            index_record entry;
            offset = read_index_record(index, offset, &entry);
            EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(entry.name), entry.name_units), r.name);
            EXPECT_EQ(entry.size, r.content.size()) << narrow(r.name);
            EXPECT_EQ(entry.crc, r.crc) << narrow(r.name);
        }
    }
}

}  // namespace
