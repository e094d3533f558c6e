/* The floor of a warm start over many files: opens each file of a list once, reads it to
   its end through one 256 KiB buffer and closes it, in the list's order, on one thread.
   It computes no checksum and starts nothing.

     read_tree.exe ROOT LIST

   LIST holds one path a line, relative to ROOT, in UTF-8 with backslashes. Prints the
   number of files and bytes read. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static unsigned char buffer[256 * 1024];

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fputs("usage: read_tree.exe ROOT LIST\n", stderr);
        return 2;
    }
    HANDLE list = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    LARGE_INTEGER list_size;
    if (list == INVALID_HANDLE_VALUE || !GetFileSizeEx(list, &list_size)) {
        fprintf(stderr, "read_tree: cannot open %ls\n", argv[2]);
        return 1;
    }
    char* text = malloc((size_t)list_size.QuadPart + 1);
    DWORD got = 0;
    if (text == NULL || !ReadFile(list, text, (DWORD)list_size.QuadPart, &got, NULL)) {
        fprintf(stderr, "read_tree: cannot read %ls\n", argv[2]);
        return 1;
    }
    CloseHandle(list);
    text[got] = '\0';

    wchar_t path[4096];
    size_t root = wcslen(argv[1]);
    wcscpy(path, argv[1]);
    path[root++] = L'\\';
    unsigned long long files = 0, bytes = 0;
    for (char* line = text; *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != NULL) {
            *end = '\0';
        }
        int units = MultiByteToWideChar(CP_UTF8, 0, line, -1, path + root, (int)(4096 - root));
        if (units > 1) {
            HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
            if (file == INVALID_HANDLE_VALUE) {
                fprintf(stderr, "read_tree: cannot open %ls\n", path);
                return 1;
            }
            DWORD read = 0;
            while (ReadFile(file, buffer, sizeof buffer, &read, NULL) && read > 0) {
                bytes += read;
            }
            CloseHandle(file);
            ++files;
        }
        if (end == NULL) {
            break;
        }
        line = end + 1;
    }
    printf("%llu files, %llu bytes\n", files, bytes);
    return 0;
}
