// paxolt: turns an application into one Windows executable.
#include <cstdio>
#include <cstring>
#include <string>

#include "paxolt/link_launcher.h"

static const char usage[] =
    "usage: paxolt build --attached-data BLOCK -o OUT.exe [--path-spec S] [--company C]\n"
    "                    [--product P] [--version A.B.C.D] [--icon FILE.ico] [--kit DIR]\n";

static int fail(const std::string& message) {
    std::fprintf(stderr, "paxolt: %s\n", message.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "build") != 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    launcher_settings settings;
    std::string block;
    std::string output;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) {
            return fail("option '" + option + "' needs a value\n" + usage);
        }
        std::string value = argv[++i];
        if (option == "--attached-data") {
            block = value;
        } else if (option == "-o") {
            output = value;
        } else if (option == "--path-spec") {
            settings.path_spec = value;
        } else if (option == "--company") {
            settings.company = value;
        } else if (option == "--product") {
            settings.product = value;
        } else if (option == "--version") {
            settings.version = value;
        } else if (option == "--icon") {
            settings.icon = value;
        } else if (option == "--kit") {
            settings.kit_dir = value;
        } else {
            return fail("unknown option '" + option + "'\n" + usage);
        }
    }
    if (block.empty() || output.empty()) {
        return fail(std::string("missing --attached-data or -o\n") + usage);
    }
    std::string error;
    if (!link_launcher(settings, block, output, error)) {
        return fail(error);
    }
    return 0;
}
