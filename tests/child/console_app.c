/* A console application for the tests, to be started directly and through its launcher,
   which must look the same to whoever started it: it writes its arguments (all but its
   own name), then what arrives on its standard input, writes one line to standard error
   and exits with the code its first argument asks for. With CONSOLE_APP_REPORT_CONSOLE set
   it first says whether it has a console, and whether that console has a window. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (getenv("CONSOLE_APP_REPORT_CONSOLE") != NULL) {
        /* GetConsoleCP fails, giving 0, without a console. */
        printf("console: %s, window: %s\n", GetConsoleCP() != 0 ? "yes" : "no",
               GetConsoleWindow() != NULL ? "yes" : "no");
    }
    for (int i = 1; i < argc; ++i) {
        printf("arg %d: %s\n", i, argv[i]);
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        printf("in: ");
        fwrite(buffer, 1, got, stdout);
    }
    fprintf(stderr, "console app done\n");
    return argc > 1 ? atoi(argv[1]) : 0;
}
