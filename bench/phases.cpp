// Times the phases of a launcher's start one at a time, with the launcher's own code from
// the kit (unpacking loop, file checksums), so that a start's time can be split into
// decoding (bench/decode_bench.cpp), checking and writing. A block comes from a file,
// mapped read-only as a launcher's image is.
//
//   phases.exe unpack BLOCK TARGET        decode and unpack below TARGET, as a start does
//   phases.exe unpack-in-reader BLOCK TARGET   the same with no thread decoding ahead: the
//                                         unpacking loop waits for every window it reads
//   phases.exe crc TARGET                 the launcher's check of every file below TARGET
//                                         (check_file: 256 KiB reads, libdeflate's CRC-32)
//   phases.exe crc-read TARGET KIB zlib|libdeflate   the same CRC-32s through ReadFile in
//                                         KIB pieces, with zlib's or libdeflate's routine
//   phases.exe crc-memory TARGET zlib|libdeflate   the CRC-32 arithmetic alone, over the files
//                                         read into memory first
//   phases.exe write SOURCE TARGET KIB    the files below SOURCE, read into memory first, written
//                                         below TARGET in KIB pieces as the unpacking loop does
//
// Each prints one line: the phase, files, bytes, seconds, MB/s.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <zlib.h>

#include "base/paths.h"
#include "base/wide_text.h"
#include "payload/directories.h"
#include "payload/file_crc.h"
#include "payload/reader.h"
#include "payload/unpack.h"

// The launcher's own entry point reads these; here the block comes from a file instead.
extern "C" const unsigned char attached_data[8] = {'J', 'Q', 'Z'};
extern "C" const uint64_t attached_data_size = sizeof attached_data;
extern "C" const uint64_t attached_index_size = 0;
extern "C" const wchar_t config_path_spec[] = L"{TMP}";
extern "C" const wchar_t config_company[] = L"bench";
extern "C" const wchar_t config_product[] = L"bench";
extern "C" const wchar_t config_version[] = L"1.0.0.0";
extern "C" const wchar_t config_build[] = L"00000000";
extern "C" const uint32_t config_flags = 0;
extern "C" const wchar_t config_run_settings[] = L"";


static double seconds_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER frequency, now;
    (void)QueryPerformanceFrequency(&frequency);
    (void)QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

static void report(const char* phase, uint64_t files, uint64_t bytes, double seconds) {
    printf("%s: %llu files, %llu bytes, %.4f s, %.1f MB/s\n", phase, static_cast<unsigned long long>(files),
           static_cast<unsigned long long>(bytes), seconds, bytes / seconds / 1e6);
}

[[noreturn]] static void fail(const char* what, const wchar_t* path) {
    fprintf(stderr, "phases: %s %ls (%lu)\n", what, path, GetLastError());
    exit(1);
}

static void open_block(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        fail("cannot open", path);
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const unsigned char* block =
        mapping != nullptr ? static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                           : nullptr;
    if (block == nullptr || size.QuadPart < 11 || memcmp(block, "JQZ", 3) != 0) {
        fail("not an attached data block:", path);
    }
    // The view stays until the process ends, as a launcher's image does.
    open_attached_data_over(block + 3, static_cast<uint64_t>(size.QuadPart) - 3);
}

static constexpr int records_capacity = 4096;

// Every file below `folder`, as full paths.
static wchar_t* found[records_capacity];
static int found_count;
static void find_files(const wchar_t* folder) {
    wchar_t pattern[MAX_PATH * 2];
    swprintf(pattern, sizeof pattern / sizeof *pattern, L"%ls\\*", folder);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        fail("cannot list", folder);
    }
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        wchar_t* path = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * MAX_PATH * 2));
        swprintf(path, MAX_PATH * 2, L"%ls\\%ls", folder, entry.cFileName);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            find_files(path);
            free(path);
        } else if (found_count < records_capacity) {
            found[found_count++] = path;
        }
    } while (FindNextFileW(search, &entry));
    (void)FindClose(search);
}

static uint64_t size_of(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        fail("cannot size", path);
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Every file below `folder` read into memory; returns their total size.
static unsigned char* contents[records_capacity];
static uint64_t sizes[records_capacity];
static uint64_t read_all_files(const wchar_t* folder) {
    find_files(folder);
    uint64_t bytes = 0;
    for (int i = 0; i < found_count; ++i) {
        sizes[i] = size_of(found[i]);
        contents[i] = static_cast<unsigned char*>(malloc(sizes[i] + 1));
        HANDLE file = CreateFileW(found[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        if (file == INVALID_HANDLE_VALUE || contents[i] == nullptr ||
            !ReadFile(file, contents[i], static_cast<DWORD>(sizes[i]), &got, nullptr) || got != sizes[i]) {
            fail("cannot read", found[i]);
        }
        (void)CloseHandle(file);
        bytes += sizes[i];
    }
    return bytes;
}

using crc_routine = uint32_t (*)(uint32_t crc, const unsigned char* p, size_t n);

static uint32_t crc32_zlib(uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

// The launcher's: libdeflate's.
static uint32_t crc32_libdeflate(uint32_t crc, const unsigned char* p, size_t n) { return crc32_of(crc, p, n); }

// "zlib" or "libdeflate".
static crc_routine routine_named(const wchar_t* name) {
    if (wcscmp(name, L"zlib") == 0) {
        return crc32_zlib;
    }
    if (wcscmp(name, L"libdeflate") == 0) {
        return crc32_libdeflate;
    }
    fprintf(stderr, "phases: no CRC-32 routine %ls\n", name);
    exit(2);
}

// A file's CRC-32 through ReadFile into `buffer`, 1 in place of 0 (as a record stores it),
// 0 when unreadable.
static uint32_t crc_through_read(const wchar_t* path, crc_routine routine, unsigned char* buffer, DWORD capacity) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    uint32_t crc = 0;
    DWORD got = 0;
    while (ReadFile(file, buffer, capacity, &got, nullptr) && got > 0) {
        crc = routine(crc, buffer, got);
    }
    (void)CloseHandle(file);
    return crc == 0 ? 1 : crc;
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    LARGE_INTEGER start;
    bool in_reader = wcscmp(mode, L"unpack-in-reader") == 0;
    if ((wcscmp(mode, L"unpack") == 0 || in_reader) && argc == 4) {
        attached_data_decode_ahead = !in_reader;
        wchar_t target_directory[path_capacity];
        wchar_t main_executable_path[path_capacity];
        copy_bounded(target_directory, path_capacity, argv[3]);
        make_full_path(target_directory, path_capacity);
        open_block(argv[2]);
        (void)QueryPerformanceCounter(&start);
        unpack_attached_data(target_directory, main_executable_path, path_capacity, file_checks{});
        close_attached_data();
        double seconds = seconds_since(start);
        found_count = 0;
        find_files(target_directory);
        uint64_t bytes = 0;
        for (int i = 0; i < found_count; ++i) {
            bytes += size_of(found[i]);
        }
        report(in_reader ? "unpack-in-reader" : "unpack", found_count, bytes, seconds);
    } else if ((wcscmp(mode, L"crc") == 0 && argc == 3) || (wcscmp(mode, L"crc-read") == 0 && argc == 5)) {
        // crc: the launcher's own check of each file against its size and CRC-32 (check_file);
        // crc-read: ReadFile in pieces of KIB KiB and the named CRC-32 routine.
        bool launcher_check = argc == 3;
        crc_routine routine = launcher_check ? crc32_zlib : routine_named(argv[4]);
        DWORD capacity = launcher_check ? 256 * 1024 : static_cast<DWORD>(_wtoi(argv[3])) * 1024;
        unsigned char* buffer = static_cast<unsigned char*>(malloc(capacity + 1));
        find_files(argv[2]);
        uint64_t bytes = 0;
        static uint64_t file_sizes[records_capacity];
        static uint32_t expected[records_capacity];
        for (int i = 0; i < found_count; ++i) {
            file_sizes[i] = size_of(found[i]);
            bytes += file_sizes[i];
            expected[i] = launcher_check ? crc_through_read(found[i], crc32_zlib, buffer, capacity) : 0;
        }
        static uint32_t crcs[records_capacity];
        (void)QueryPerformanceCounter(&start);
        for (int i = 0; i < found_count; ++i) {
            crcs[i] = launcher_check ? (check_file(found[i], file_sizes[i], expected[i], buffer, capacity, nullptr) ==
                                                file_check::up_to_date
                                            ? expected[i]
                                            : 0)
                                     : crc_through_read(found[i], routine, buffer, capacity);
        }
        double seconds = seconds_since(start);
        // Every variant must give zlib's values.
        for (int i = 0; i < found_count; ++i) {
            if (crcs[i] != crc_through_read(found[i], crc32_zlib, buffer, capacity)) {
                fail("a CRC-32 differs from zlib's for", found[i]);
            }
        }
        char phase[64];
        snprintf(phase, sizeof phase, "%ls", launcher_check ? L"crc" : argv[4]);
        report(phase, found_count, bytes, seconds);
    } else if (wcscmp(mode, L"crc-memory") == 0 && argc == 4) {
        crc_routine routine = routine_named(argv[3]);
        uint64_t bytes = read_all_files(argv[2]);
        uint32_t sum = 0;
        (void)QueryPerformanceCounter(&start);
        for (int i = 0; i < found_count; ++i) {
            sum ^= routine(0, contents[i], static_cast<size_t>(sizes[i]));
        }
        double seconds = seconds_since(start);
        for (int i = 0; i < found_count; ++i) {
            sum ^= crc32_zlib(0, contents[i], static_cast<size_t>(sizes[i]));
        }
        if (sum != 0) {
            fail("the CRC-32s in memory differ from zlib's below", argv[2]);
        }
        report("crc-memory", found_count, bytes, seconds);
    } else if (wcscmp(mode, L"write") == 0 && argc == 5) {
        uint64_t bytes = read_all_files(argv[2]);
        size_t source_length = wcslen(argv[2]);
        DWORD chunk = static_cast<DWORD>(_wtoi(argv[4])) * 1024;
        wchar_t target_directory[path_capacity];
        copy_bounded(target_directory, path_capacity, argv[3]);
        make_full_path(target_directory, path_capacity);
        (void)QueryPerformanceCounter(&start);
        for (int i = 0; i < found_count; ++i) {
            // The found path less SOURCE: the name below TARGET, backslash first.
            wchar_t path[path_capacity];
            copy_bounded(path, path_capacity, target_directory);
            append_bounded(path, path_capacity, found[i] + source_length);
            (void)create_parent_directories(path, wcslen(target_directory));
            // As the launcher makes a file that is not there yet.
            HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                fail("cannot write", path);
            }
            for (uint64_t done = 0; done < sizes[i];) {
                DWORD n = sizes[i] - done < chunk ? static_cast<DWORD>(sizes[i] - done) : chunk;
                DWORD written = 0;
                if (!WriteFile(file, contents[i] + done, n, &written, nullptr)) {
                    fail("cannot write", path);
                }
                done += n;
            }
            (void)CloseHandle(file);
        }
        report("write", found_count, bytes, seconds_since(start));
    } else {
        fputs("usage: phases.exe unpack BLOCK TARGET | unpack-in-reader BLOCK TARGET | crc TARGET |\n"
              "       crc-read TARGET KIB zlib|libdeflate | crc-memory TARGET zlib|libdeflate | write SOURCE TARGET KIB\n",
              stderr);
        return 2;
    }
    return 0;
}
