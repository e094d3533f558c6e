// paxolt: turns an application folder into one Windows executable.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "paxolt/app_files.h"
#include "paxolt/link_launcher.h"
#include "paxolt/pack.h"
#include "paxolt/record_names.h"

static const char usage[] =
    "usage: paxolt build APP_DIR --main REL_PATH -o OUT.exe [options]\n"
    "       paxolt build --attached-data BLOCK -o OUT.exe [options]\n"
    "       paxolt pack APP_DIR --main REL_PATH -o BLOCK [--level N] [--path-spec S]\n"
    "                   [--company C] [--product P] [--version A.B.C.D]\n"
    "\n"
    "  APP_DIR            the application's folder; every file below it is packed\n"
    "  --main REL_PATH    the main executable, relative to APP_DIR; the launcher starts it\n"
    "  --attached-data B  embed a ready-made attached data block as it is\n"
    "  -o OUT             the launcher (build) or the block (pack) to write\n"
    "  --path-spec S      where the launcher unpacks (default \"" PAXOLT_DEFAULT_PATH_SPEC "\")\n"
    "  --company C        company in the version data (default \"" PAXOLT_DEFAULT_COMPANY "\")\n"
    "  --product P        product in the version data (default \"" PAXOLT_DEFAULT_PRODUCT "\")\n"
    "  --version A.B.C.D  version in the version data (default " PAXOLT_DEFAULT_VERSION ")\n"
    "  --icon FILE.ico    the launcher's icon (default: the kit's)\n"
    "  --level N          compression level from 1 to 22 (default 19)\n"
    "  --kit DIR          the prebuilt launcher kit (default: this build's)\n";

// Files this run is writing; removed if the run is interrupted, so that no partial
// output stays behind.
static char cleanup_paths[3][4096];

static void remove_partial_outputs(int signal_number) {
    for (const char* path : cleanup_paths) {
        if (path[0] != '\0') {
            (void)unlink(path);
        }
    }
    (void)::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

static void remove_on_interrupt(int slot, const std::string& path) {
    char* to = cleanup_paths[slot];
    if (path.size() >= sizeof cleanup_paths[slot]) {
        return;
    }
    to[0] = '\0';
    std::memcpy(to, path.c_str(), path.size() + 1);
}

static int fail(const std::string& message) {
    std::fprintf(stderr, "paxolt: %s\n", message.c_str());
    return 1;
}

static int fail_usage(const std::string& message) {
    std::fprintf(stderr, "paxolt: %s\n%s", message.c_str(), usage);
    return 2;
}

static bool parse_level(const std::string& text, int& level) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    level = std::stoi(text);
    return level >= 1 && level <= 22;
}

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "build") != 0 && std::strcmp(argv[1], "pack") != 0)) {
        bool asked = argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                                   std::strcmp(argv[1], "help") == 0);
        std::fputs(usage, asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    const bool packing_only = std::strcmp(argv[1], "pack") == 0;

    std::map<std::string, std::string> options;
    std::string app_dir;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            if (!app_dir.empty()) {
                return fail_usage("more than one application folder: '" + app_dir + "' and '" + arg + "'");
            }
            app_dir = arg;
            continue;
        }
        static const char* const known[] = {"--main",    "--attached-data", "-o",     "--path-spec", "--company",
                                            "--product", "--version",       "--icon", "--level",     "--kit"};
        bool is_known = false;
        for (const char* name : known) {
            is_known = is_known || arg == name;
        }
        if (!is_known) {
            return fail_usage("unknown option '" + arg + "'");
        }
        if (packing_only && (arg == "--attached-data" || arg == "--icon" || arg == "--kit")) {
            return fail_usage("option '" + arg + "' does not apply to pack");
        }
        if (i + 1 >= argc) {
            return fail_usage("option '" + arg + "' needs a value");
        }
        if (!options.emplace(arg, argv[++i]).second) {
            return fail_usage("option '" + arg + "' is given twice");
        }
    }
    auto option = [&](const char* name) {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    };

    const std::string output = option("-o");
    const std::string block = option("--attached-data");
    if (output.empty()) {
        return fail_usage("missing -o");
    }
    if (!block.empty() && (!app_dir.empty() || options.count("--main") || options.count("--level"))) {
        return fail_usage("--attached-data takes a ready-made block: no APP_DIR, --main or --level with it");
    }
    if (block.empty() && (app_dir.empty() || !options.count("--main"))) {
        return fail_usage(packing_only ? "pack needs APP_DIR and --main"
                                       : "build needs APP_DIR and --main, or --attached-data");
    }

    launcher_settings settings;
    for (auto [name, field] : {std::pair<const char*, std::string*>{"--path-spec", &settings.path_spec},
                               {"--company", &settings.company},
                               {"--product", &settings.product},
                               {"--version", &settings.version},
                               {"--icon", &settings.icon},
                               {"--kit", &settings.kit_dir}}) {
        if (options.count(name)) {
            *field = options[name];
        }
    }
    int level = default_compression_level;
    if (options.count("--level") && !parse_level(options["--level"], level)) {
        return fail("invalid level '" + options["--level"] + "': expected a number from 1 to 22");
    }

    // Settings first: a bad path spec or version should not wait for the compression.
    std::string error;
    std::filesystem::path output_folder = std::filesystem::absolute(output).parent_path();
    if (std::error_code ec; !std::filesystem::is_directory(output_folder, ec)) {
        return fail("cannot write '" + output + "': no folder '" + output_folder.string() + "'");
    }
    if (!check_launcher_settings(settings, error) || (!packing_only && !check_link_inputs(settings, error))) {
        return fail(error);
    }
    if (!block.empty()) {
        return link_launcher(settings, block, output, error) ? 0 : fail(error);
    }

    std::vector<app_file> files;
    size_t folder_units =
        min_target_folder_units(settings.path_spec, settings.company, settings.product, settings.version);
    if (!gather_app_files(app_dir, option("--main"), folder_units, files, error)) {
        return fail(error);
    }

    (void)::signal(SIGINT, remove_partial_outputs);
    (void)::signal(SIGTERM, remove_partial_outputs);
    (void)::signal(SIGHUP, remove_partial_outputs);
    const bool show_progress = isatty(STDERR_FILENO) != 0;
    if (packing_only) {
        remove_on_interrupt(0, output + ".partial");
        return pack_attached_data(files, level, show_progress, output, error) ? 0 : fail(error);
    }

    // The block goes to a temporary file, then into the launcher's read-only data.
    std::string temporary = (std::filesystem::temp_directory_path() / "paxolt-block-XXXXXX").string();
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return fail("cannot make a temporary file: " + std::string(std::strerror(errno)));
    }
    (void)close(fd);
    remove_on_interrupt(0, temporary);
    remove_on_interrupt(1, temporary + ".partial");
    remove_on_interrupt(2, std::filesystem::absolute(output).string() + ".partial");
    bool ok = pack_attached_data(files, level, show_progress, temporary, error) &&
              link_launcher(settings, temporary, output, error);
    (void)unlink(temporary.c_str());
    return ok ? 0 : fail(error);
}
