/* An application with version data and an icon of its own, whose launcher should take
   both: it prints its own file name and exits with 7. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    const wchar_t* name = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\') {
            name = path + i + 1;
        }
    }
    printf("sample %ls\n", name);
    return 7;
}
