// Times the phases of a launcher's start one at a time, with the launcher's own code from
// the kit (unpacking loop, file checksums), so that a start's time can be split into
// decoding (bench/decode_bench.cpp), checking and writing. A block comes from a file,
// mapped read-only as a launcher's image is.
//
//   phases.exe unpack BLOCK TARGET        decode and unpack below TARGET, as a start does
//   phases.exe unpack-in-reader BLOCK TARGET   the same with no thread decoding ahead: the
//                                         unpacking loop waits for every window it reads
//   phases.exe crc TARGET                 file_crc32 of every file below TARGET
//   phases.exe crc-read TARGET KIB        the same CRC-32s, read through ReadFile in KIB pieces
//                                         (KIB 0: through mapped 8 MiB views, as file_crc32 does)
//   phases.exe crc-clmul TARGET KIB       as crc-read, with a carry-less-multiply CRC-32
//   phases.exe crc-memory TARGET          zlib's CRC-32 arithmetic alone, over the files read first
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
#include <wmmintrin.h>
#include <smmintrin.h>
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

// zlib's CRC-32 (same values) by folding 64 bytes at a time with carry-less multiplies, the
// method of Intel's paper "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"
// with its constants for the reflected polynomial 0xEDB88320. `crc` and the result are
// zlib's (not inverted) values; fewer than 64 bytes and the tail below 16 go to zlib.
__attribute__((target("pclmul,sse4.1"))) static uint32_t crc32_clmul(uint32_t crc, const unsigned char* p,
                                                                      size_t n) {
    if (n < 64) {
        return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
    }
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
    size_t folded = n & ~static_cast<size_t>(15);
    const unsigned char* end = p + folded;
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    p += 64;
    while (end - p >= 64) {
        __m128i y1 = _mm_clmulepi64_si128(x1, k, 0x00), y2 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, k, 0x00), y4 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, y1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, y2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, y3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, y4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
    }
    // Four lanes into one, then the remaining 16-byte pieces.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    const __m128i lanes[] = {x2, x3, x4};
    for (const __m128i& next : lanes) {
        __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), next), low);
    }
    while (end - p >= 16) {
        __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                           low);
        p += 16;
    }
    // 128 bits to 64, then Barrett reduction to 32.
    __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x00), _mm_srli_si128(x, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x10), mask);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, k, 0x00));
    uint32_t result = ~static_cast<uint32_t>(_mm_extract_epi32(x, 1));
    return static_cast<uint32_t>(crc32(result, p, static_cast<uInt>(n - folded)));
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

// A file's CRC-32 through ReadFile into `buffer`, 1 in place of 0, 0 when unreadable (as
// file_crc32 reports it).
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

// The same through mapped views of 8 MiB, the way file_crc32 walks a file.
static uint32_t crc_through_views(const wchar_t* path, crc_routine routine) {
    constexpr uint64_t view_size = 8u << 20;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        fail("cannot map", path);
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        fail("cannot map", path);
    }
    uint32_t crc = 0;
    for (uint64_t offset = 0; offset < static_cast<uint64_t>(size.QuadPart); offset += view_size) {
        uint64_t length = static_cast<uint64_t>(size.QuadPart) - offset;
        length = length < view_size ? length : view_size;
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                         static_cast<DWORD>(offset), static_cast<SIZE_T>(length));
        if (view == nullptr) {
            fail("cannot map", path);
        }
        crc = routine(crc, static_cast<const unsigned char*>(view), static_cast<size_t>(length));
        (void)UnmapViewOfFile(view);
    }
    (void)CloseHandle(mapping);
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
        unpack_attached_data(target_directory, main_executable_path, path_capacity);
        close_attached_data();
        double seconds = seconds_since(start);
        found_count = 0;
        find_files(target_directory);
        uint64_t bytes = 0;
        for (int i = 0; i < found_count; ++i) {
            bytes += size_of(found[i]);
        }
        report(in_reader ? "unpack-in-reader" : "unpack", found_count, bytes, seconds);
    } else if ((wcscmp(mode, L"crc") == 0 && argc == 3) || (wcscmp(mode, L"crc-read") == 0 && argc == 4) ||
               (wcscmp(mode, L"crc-clmul") == 0 && argc == 4)) {
        bool clmul = wcscmp(mode, L"crc-clmul") == 0;
        if (clmul && !(__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"))) {
            fputs("phases: this processor has no carry-less multiply\n", stderr);
            return 1;
        }
        crc_routine routine = clmul ? crc32_clmul : crc32_zlib;
        DWORD capacity = argc == 4 ? static_cast<DWORD>(_wtoi(argv[3])) * 1024 : 0;
        unsigned char* buffer = static_cast<unsigned char*>(malloc(capacity + 1));
        find_files(argv[2]);
        uint64_t bytes = 0;
        for (int i = 0; i < found_count; ++i) {
            bytes += size_of(found[i]);
        }
        static uint32_t crcs[records_capacity];
        (void)QueryPerformanceCounter(&start);
        for (int i = 0; i < found_count; ++i) {
            crcs[i] = argc == 3       ? file_crc32(found[i])
                      : capacity == 0 ? crc_through_views(found[i], routine)
                                      : crc_through_read(found[i], routine, buffer, capacity);
        }
        double seconds = seconds_since(start);
        // Every variant must give the launcher's values.
        for (int i = 0; i < found_count; ++i) {
            if (crcs[i] != file_crc32(found[i])) {
                fail("a CRC-32 differs from file_crc32's for", found[i]);
            }
        }
        char phase[64];
        snprintf(phase, sizeof phase, "%ls%s%lu", mode, argc == 3 ? "" : "-", static_cast<unsigned long>(capacity / 1024));
        report(argc == 3 ? "crc" : phase, found_count, bytes, seconds);
    } else if (wcscmp(mode, L"crc-memory") == 0 && argc == 3) {
        uint64_t bytes = read_all_files(argv[2]);
        (void)QueryPerformanceCounter(&start);
        for (int i = 0; i < found_count; ++i) {
            (void)crc32(0L, contents[i], static_cast<uInt>(sizes[i]));
        }
        report("crc-memory", found_count, bytes, seconds_since(start));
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
            (void)create_parent_directories(path);
            HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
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
        fputs("usage: phases.exe unpack BLOCK TARGET | unpack-in-reader BLOCK TARGET | crc TARGET | crc-read TARGET KIB | crc-clmul TARGET KIB |\n"
              "       crc-memory TARGET | write SOURCE TARGET KIB\n",
              stderr);
        return 2;
    }
    return 0;
}
