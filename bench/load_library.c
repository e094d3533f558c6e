/* What loading a system library costs a start: loads each library named on the command line
   from the system folder, then exits. Timed against itself with no names, it gives the
   price a launcher pays for a library it loads on every start.

     load_library.exe [NAME.dll ...] */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (LoadLibraryExW(argv[i], NULL, LOAD_LIBRARY_SEARCH_SYSTEM32) == NULL) {
            return 1;
        }
    }
    return 0;
}
