#include "paxolt/cli/options.h"

#include <vector>

#include "paxolt/image/settings.h"
#include "paxolt/pe/execution_level.h"
#include "paxolt/block/pack.h"

namespace {

bool check_level(const std::string& text, std::string& error) {
    bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
    int level = digits ? std::stoi(text) : 0;
    if (level < 1 || level > 22) {
        error = "invalid level '" + text + "': expected a number from 1 to 22";
        return false;
    }
    return true;
}

bool check_subsystem(const std::string& text, std::string& error) {
    if (text != "gui" && text != "console") {
        error = "invalid subsystem '" + text + "': expected gui or console";
        return false;
    }
    return true;
}

bool check_execution_level(const std::string& text, std::string& error) {
    execution_level level;
    if (!execution_level_of_option(text, level)) {
        error = "invalid execution level '" + text + "': expected as-invoker, highest-available or require-administrator";
        return false;
    }
    return true;
}

bool check_working_directory(const std::string& text, std::string& error) {
    if (text != "inherit" && text != "app") {
        error = "invalid working directory '" + text + "': expected inherit or app";
        return false;
    }
    return true;
}

struct option_spec {
    const char* name;
    const char* short_name;  // nullptr when there is none
    const char* value;       // how the help shows the value; nullptr for a switch, which takes none
    unsigned commands;       // tool_command bits
    const char* help;
    bool (*check)(const std::string&, std::string&);  // nullptr: any value
    bool repeatable = false;  // each value kept, in order, instead of refused the second time
};

const option_spec option_table[] = {
    {"--main", nullptr, "REL_PATH", command_build | command_pack,
     "the main executable, relative to APP_DIR; the launcher starts it", nullptr},
    {"--attached-data", nullptr, "BLOCK", command_build,
     "build around a ready block from 'paxolt pack' instead of APP_DIR", nullptr},
    {"--output", "-o", "FILE", command_build | command_pack, "the launcher (build) or the block (pack) to write",
     nullptr},
    {"--path-spec", nullptr, "SPEC", command_build | command_pack,
     "where the launcher unpacks (default {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{BUILD})", nullptr},
    {"--company", nullptr, "NAME", command_build | command_pack,
     "company (default: from the main executable's version data)", nullptr},
    {"--product", nullptr, "NAME", command_build | command_pack,
     "product (default: from the version data, else the main executable's name)", nullptr},
    {"--version", nullptr, "A.B.C.D", command_build | command_pack,
     "the application's version (default: from the version data, else 1.0.0.0)", nullptr},
    {"--icon", nullptr, "FILE.ico", command_build, "the launcher's icon (default: the main executable's, else Paxolt's)",
     nullptr},
    {"--subsystem", nullptr, "gui|console", command_build,
     "the launcher's kind of program (default: the main executable's)", check_subsystem},
    {"--execution-level", nullptr, "LEVEL", command_build,
     "what the launcher asks Windows for: as-invoker, highest-available or require-administrator (default: "
     "what the main executable's manifest asks for)", check_execution_level},
    {"--level", nullptr, "N", command_build | command_pack, "zstd compression level, 1 to 22 (default 19)",
     check_level},
    {"--fast", nullptr, nullptr, command_build | command_pack,
     "level 1, for development loops: packs many times faster, about half again as large", nullptr},
    {"--keep-older-versions", nullptr, nullptr, command_build,
     "the launcher leaves the older versions of the application where they are", nullptr},
    {"--remove-older-versions", nullptr, nullptr, command_build,
     "the launcher removes older versions once unused (the default where the spec ends in {VERSION})", nullptr},
    {"--kill-app-with-launcher", nullptr, nullptr, command_build,
     "the application, and what it starts, ends when the launcher is ended", nullptr},
    {"--arg", nullptr, "VALUE", command_build,
     "a fixed argument, before the user's; {APP_DIR} stands for the unpacked folder (repeatable)", nullptr, true},
    {"--env", nullptr, "NAME=VALUE", command_build,
     "a variable for the application, in place of an inherited one; empty removes it (repeatable)", nullptr,
     true},
    {"--working-directory", nullptr, "inherit|app", command_build,
     "where the application starts: the launcher's current directory (default) or the unpacked folder",
     check_working_directory},
    {"--launcher-dir", nullptr, "DIR", command_build,
     "the folder that holds launcher.exe (default: share/paxolt beside the tool)", nullptr},
    {"--no-verify", nullptr, nullptr, command_inspect,
     "list the files from the index without decoding the attached data", nullptr},
};

const option_spec* find_option(const std::string& arg) {
    for (const option_spec& spec : option_table) {
        if (arg == spec.name || (spec.short_name != nullptr && arg == spec.short_name)) {
            return &spec;
        }
    }
    return nullptr;
}

const char* command_name(tool_command command) {
    return command == command_build ? "build" : command == command_pack ? "pack" : "inspect";
}

}  // namespace

std::string help_text() {
    std::string text =
        "usage: paxolt build APP_DIR --main REL_PATH -o OUT.exe [options]\n"
        "       paxolt build --attached-data BLOCK -o OUT.exe [options]\n"
        "       paxolt pack APP_DIR --main REL_PATH -o BLOCK [options]\n"
        "       paxolt inspect LAUNCHER.exe [--no-verify]\n"
        "       paxolt --help | --version\n"
        "\n"
        "build writes one Windows executable that carries every file below APP_DIR, unpacks\n"
        "them when it starts and runs the main executable. pack writes only the compressed\n"
        "block; inspect lists what a launcher carries and checks it as the launcher will.\n"
        "\n"
        "options:\n";
    for (const option_spec& spec : option_table) {
        std::string names = spec.short_name != nullptr ? std::string(spec.short_name) + ", " + spec.name : spec.name;
        std::string left = "  " + names + (spec.value != nullptr ? std::string(" ") + spec.value : std::string());
        left.resize(left.size() < 28 ? 28 : left.size() + 1, ' ');
        text += left + spec.help + "\n";
    }
    return text;
}

parse_result parse_command_line(const std::vector<std::string>& args, command_line& line, std::string& error) {
    if (args.empty()) {
        error = "no command given";
        return parse_result::usage_error;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        return parse_result::show_help;
    }
    if (first == "--version") {
        return parse_result::show_version;
    }
    if (first == "build") {
        line.command = command_build;
    } else if (first == "pack") {
        line.command = command_pack;
    } else if (first == "inspect") {
        line.command = command_inspect;
    } else {
        error = "unknown command '" + first + "'";
        return parse_result::usage_error;
    }
    const std::string name = command_name(line.command);
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            return parse_result::show_help;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            if (!line.operand.empty()) {
                error = "more than one " + std::string(line.command == command_inspect ? "launcher" : "application folder") +
                        ": '" + line.operand + "' and '" + arg + "'";
                return parse_result::usage_error;
            }
            line.operand = arg;
            continue;
        }
        const option_spec* spec = find_option(arg);
        if (spec == nullptr) {
            error = "unknown option '" + arg + "'";
            return parse_result::usage_error;
        }
        if ((spec->commands & line.command) == 0) {
            error = "option '" + arg + "' does not apply to " + name;
            return parse_result::usage_error;
        }
        if (spec->value != nullptr && i + 1 >= args.size()) {
            error = "option '" + arg + "' needs a value";
            return parse_result::usage_error;
        }
        if (spec->repeatable) {
            line.repeated[spec->name].push_back(args[++i]);
            continue;
        }
        if (!line.options.emplace(spec->name, spec->value != nullptr ? args[++i] : std::string()).second) {
            error = "option '" + std::string(spec->name) + "' is given twice";
            return parse_result::usage_error;
        }
    }
    if (line.command == command_inspect) {
        if (line.operand.empty()) {
            error = "inspect needs the launcher to read";
            return parse_result::usage_error;
        }
        return parse_result::run;
    }
    if (!line.has("--output")) {
        error = "missing -o";
        return parse_result::usage_error;
    }
    if (line.has("--attached-data") &&
        (!line.operand.empty() || line.has("--main") || line.has("--level") || line.has("--fast"))) {
        error = "--attached-data takes a ready-made block: no APP_DIR, --main, --level or --fast with it";
        return parse_result::usage_error;
    }
    if (line.has("--fast") && line.has("--level")) {
        error = "--fast and --level both set the level: give one";
        return parse_result::usage_error;
    }
    if (!line.has("--attached-data") && (line.operand.empty() || !line.has("--main"))) {
        error = line.command == command_pack ? "pack needs APP_DIR and --main"
                                             : "build needs APP_DIR and --main, or --attached-data";
        return parse_result::usage_error;
    }
    if (line.has("--keep-older-versions") && line.has("--remove-older-versions")) {
        error = "--keep-older-versions and --remove-older-versions contradict each other";
        return parse_result::usage_error;
    }
    if (line.has("--remove-older-versions") &&
        !spec_keeps_versions_side_by_side(line.has("--path-spec") ? line.get("--path-spec") : default_path_spec)) {
        error = "--remove-older-versions needs a path spec that ends in \\{VERSION}-{BUILD} or \\{VERSION} below a "
                "folder that names {PRODUCT}, where each version has a folder of its own";
        return parse_result::usage_error;
    }
    return parse_result::run;
}

// Value checks run apart from the parsing: they are input errors (status 1), not usage errors.
bool check_option_values(const command_line& line, std::string& error) {
    for (const auto& [name, value] : line.options) {
        const option_spec* spec = find_option(name);
        if (spec != nullptr && spec->check != nullptr && !spec->check(value, error)) {
            return false;
        }
    }
    return true;
}
