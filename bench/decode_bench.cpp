// Decodes an attached data block with the launcher's reader, taking the records the way the
// launcher's record loop does (name units, size, crc, content in 32 KiB pieces) and
// throwing the content away. The block is mapped read-only, as a launcher's image is.
//   decode_bench.exe BLOCK [--in-reader]
// --in-reader: the reader decodes each window itself, with no thread decoding ahead.
// Prints the decoded bytes and the time from opening the reader to closing it. Without
// BLOCK it exits at once: the start-up and exit that a timed run of it includes.
//   decode_bench.exe --load-shell
// Loads shell32 as a launcher does, then exits: what that costs a start.
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "base/shell_services.h"
#include "payload/reader.h"

// The reader's own entry point reads these; here the block comes from a file instead.
extern "C" const unsigned char attached_data[8] = {'J', 'Q', 'Z'};
extern "C" const uint64_t attached_data_size = sizeof attached_data;
extern "C" const uint64_t attached_index_size = 0;
// The title a failure box would have (base/fatal.cpp); this program has a console.
extern "C" const wchar_t config_product[] = L"bench";

static unsigned char piece[32768];

int wmain(int argc, wchar_t** argv) {
    if (argc == 1) {
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"--load-shell") == 0) {
        load_shell_services();
        return 0;
    }
    if (argc == 3 && wcscmp(argv[2], L"--in-reader") == 0) {
        attached_data_decode_ahead = false;
        --argc;
    }
    if (argc != 2) {
        fputs("usage: decode_bench.exe [BLOCK [--in-reader] | --load-shell]\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "decode_bench: cannot open %ls\n", argv[1]);
        return 1;
    }
    LARGE_INTEGER size;
    HANDLE mapping = GetFileSizeEx(file, &size) ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                                                : nullptr;
    const unsigned char* block =
        mapping != nullptr ? static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                           : nullptr;
    if (block == nullptr || size.QuadPart < 11 || block[0] != 'J' || block[1] != 'Q' || block[2] != 'Z') {
        fprintf(stderr, "decode_bench: %ls is not an attached data block\n", argv[1]);
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    (void)QueryPerformanceFrequency(&frequency);
    (void)QueryPerformanceCounter(&start);
    open_attached_data_over(block + 3, static_cast<uint64_t>(size.QuadPart) - 3);
    uint64_t decoded = 0;
    uint64_t records = 0;
    for (;;) {
        uint16_t unit = 0;
        read_attached_data(&unit, 2);
        decoded += 2;
        if (unit == 0) {
            break;
        }
        while (unit != 0) {
            read_attached_data(&unit, 2);
            decoded += 2;
        }
        uint64_t content = 0;
        uint32_t crc = 0;
        read_attached_data(&content, 8);
        read_attached_data(&crc, 4);
        decoded += 12 + content;
        while (content > 0) {
            uint64_t n = content < sizeof piece ? content : sizeof piece;
            read_attached_data(piece, n);
            content -= n;
        }
        ++records;
    }
    close_attached_data();
    (void)QueryPerformanceCounter(&end);

    double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    printf("%llu records, %llu bytes decoded in %.3f s: %.1f MB/s\n", static_cast<unsigned long long>(records),
           static_cast<unsigned long long>(decoded), seconds, decoded / seconds / 1e6);
    (void)UnmapViewOfFile(block);
    (void)CloseHandle(mapping);
    (void)CloseHandle(file);
    return 0;
}
