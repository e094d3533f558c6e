/* A console application for the tests, to be started directly and through its launcher,
   which must look the same to whoever started it: it writes its arguments (all but its
   own name), then what arrives on its standard input, writes one line to standard error
   and exits with the code its first argument asks for. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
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
