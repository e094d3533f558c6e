#include "paxolt/cli/options.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "paxolt/image/settings.h"
#include "paxolt/pe/execution_level.h"
#include "paxolt/block/pack.h"
#include "paxolt/host/closest_names.h"
#include "paxolt/host/platform.h"
#include "shared/path_spec_keys.h"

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
    {"--company", nullptr, "NAME", command_build, "company (default: from the main executable's version data)",
     nullptr},
    {"--product", nullptr, "NAME", command_build,
     "product (default: from the version data, else the main executable's name)", nullptr},
    {"--version", nullptr, "A.B.C.D", command_build,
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
    {"--exclude", nullptr, "PATTERN", command_build | command_pack,
     "leave out the files whose path below APP_DIR matches: * and ? within a name, ** across folders "
     "(repeatable)", nullptr, true},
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
    {"--force", nullptr, nullptr, command_build | command_pack | command_extract,
     "write over an existing output that paxolt did not write (build, pack) or over existing files (extract)",
     nullptr},
    {"--quiet", "-q", nullptr, command_build | command_pack | command_extract, "print only errors", nullptr},
    {"--verbose", "-v", nullptr, command_build | command_pack | command_extract, "print each file as it is packed",
     nullptr},
};

// What each path spec key stands for, in the help.
const char* key_meaning(path_spec_key key) {
    switch (key) {
    case path_spec_key::temp: return "the user's folder for temporary files";
    case path_spec_key::program: return "the launcher's full path";
    case path_spec_key::program_base: return "the launcher's full path without its .exe";
    case path_spec_key::program_dir: return "the launcher's folder";
    case path_spec_key::pid: return "the launcher's process id";
    case path_spec_key::home: return "the user's profile folder";
    case path_spec_key::cache_dir: return "the user's local application data (%LOCALAPPDATA%)";
    case path_spec_key::company: return "the company, from --company or the version data";
    case path_spec_key::product: return "the product, from --product or the version data";
    case path_spec_key::version: return "the version, from --version or the version data";
    case path_spec_key::file_version: return "the same as {VERSION}";
    case path_spec_key::product_version: return "the same as {VERSION}";
    case path_spec_key::random: return "11 random characters, new at each start";
    case path_spec_key::time_us: return "the microsecond of the start, six digits";
    case path_spec_key::time: return "the start time, in 100-nanosecond units since 1601";
    case path_spec_key::build: return "8 hex digits from the packed files' names, sizes and CRC-32s";
    }
    return "";
}

const option_spec* find_option(const std::string& arg) {
    for (const option_spec& spec : option_table) {
        if (arg == spec.name || (spec.short_name != nullptr && arg == spec.short_name)) {
            return &spec;
        }
    }
    return nullptr;
}

const char* command_name(tool_command command) {
    return command == command_build     ? "build"
           : command == command_pack    ? "pack"
           : command == command_extract ? "extract"
                                        : "inspect";
}

// The options closest to one the table does not know: the same name in another letter
// case or with a dash too few or many, else the long names fewest edits away (one edit for
// a name of up to four letters, two for a longer one). Empty when none is close.
std::string closest_options(const std::string& given) {
    size_t start = given.find_first_not_of('-');
    std::string bare = start == std::string::npos ? std::string() : given.substr(start);
    if (bare.empty()) {
        return std::string();
    }
    std::vector<std::string> long_names, short_names;
    for (const option_spec& spec : option_table) {
        long_names.push_back(spec.name + 2);
        if (spec.short_name != nullptr) {
            short_names.push_back(spec.short_name + 1);
        }
    }
    // A short name is one letter, and any other letter is one edit from it: only its
    // other letter case comes close.
    std::vector<std::string> names = closest_names(bare, short_names, 0);
    std::string dashes = "-";
    if (names.empty()) {
        names = closest_names(bare, long_names, bare.size() <= 4 ? 1 : 2);
        dashes = "--";
    }
    for (std::string& name : names) {
        name = dashes + name;
    }
    return either_of(names);
}

// The lines of a response file, each one argument as written (an empty line is an empty
// argument): a line ends at LF or CR LF, and a UTF-8 byte order mark at the start is no
// part of the first.
bool read_response_file(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    std::string text;
    if (!read_file_bytes(path, text)) {
        error = "cannot read response file '" + path + "': " + system_message(errno);
        return false;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, (end == std::string::npos ? text.size() : end) - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = next;
    }
    return true;
}

}  // namespace

std::string help_text() {
    std::string text =
        "usage: paxolt build APP_DIR --main REL_PATH -o OUT.exe [options]\n"
        "       paxolt build --attached-data BLOCK -o OUT.exe [options]\n"
        "       paxolt pack APP_DIR --main REL_PATH -o BLOCK [options]\n"
        "       paxolt inspect LAUNCHER.exe [--no-verify]\n"
        "       paxolt extract LAUNCHER.exe DIR [--force]\n"
        "       paxolt --help | --version\n"
        "\n"
        "build writes one Windows executable that carries every file below APP_DIR, unpacks\n"
        "them when it starts and runs the main executable. pack writes only the compressed\n"
        "block; inspect lists what a launcher carries and checks it as the launcher will;\n"
        "extract writes its files into DIR as a start would, without running anything.\n"
        "Options take their value as --name VALUE or --name=VALUE; @FILE reads arguments\n"
        "from FILE, one a line.\n"
        "\n"
        "options:\n";
    for (const option_spec& spec : option_table) {
        std::string names = spec.short_name != nullptr ? std::string(spec.short_name) + ", " + spec.name : spec.name;
        std::string left = "  " + names + (spec.value != nullptr ? std::string(" ") + spec.value : std::string());
        left.resize(left.size() < 28 ? 28 : left.size() + 1, ' ');
        text += left + spec.help + "\n";
    }
    text += "\npath spec keys, in braces (letter case aside); {{ is a literal {:\n";
    for (const path_spec_key_entry& entry : path_spec_keys) {
        std::string left = std::string("  {") + entry.name + "}";
        left.resize(left.size() < 22 ? 22 : left.size() + 1, ' ');
        text += left + key_meaning(entry.key) + "\n";
    }
    return text;
}

verbosity verbosity_of(const command_line& line) {
    return line.has("--quiet") ? verbosity::quiet : line.has("--verbose") ? verbosity::verbose : verbosity::normal;
}

parse_result parse_command_line(const std::vector<std::string>& given, command_line& line, std::string& error) {
    std::vector<std::string> args = given;
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '@') {
        std::vector<std::string> lines;
        if (!read_response_file(args[0].substr(1), lines, error)) {
            return parse_result::usage_error;
        }
        args.erase(args.begin());
        args.insert(args.begin(), lines.begin(), lines.end());
    }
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
    } else if (first == "extract") {
        line.command = command_extract;
    } else {
        error = "unknown command '" + first + "'";
        return parse_result::usage_error;
    }
    const std::string name = command_name(line.command);
    bool extracting = line.command == command_extract;
    constexpr size_t max_response_files = 64;
    size_t response_files = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg.size() > 1 && arg[0] == '@') {
            // Read where an option or an operand may stand; an option's value is taken as it is.
            // A file may name another, so a file that names itself would be read for ever.
            if (++response_files > max_response_files) {
                error = "more than " + std::to_string(max_response_files) + " response files: does '" + arg.substr(1) +
                        "' name itself?";
                return parse_result::usage_error;
            }
            std::vector<std::string> lines;
            if (!read_response_file(arg.substr(1), lines, error)) {
                return parse_result::usage_error;
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), lines.begin(), lines.end());
            --i;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            return parse_result::show_help;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            if (extracting && !line.operand.empty() && line.destination.empty()) {
                line.destination = arg;
                continue;
            }
            if (!line.operand.empty()) {
                error = extracting ? "more than a launcher and a folder: '" + arg + "'"
                                   : "more than one " +
                                         std::string(line.command == command_inspect ? "launcher" : "application folder") +
                                         ": '" + line.operand + "' and '" + arg + "'";
                return parse_result::usage_error;
            }
            line.operand = arg;
            continue;
        }
        // --name=value gives the value in the same argument.
        std::string attached;
        bool has_attached = false;
        if (arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
            attached = arg.substr(arg.find('=') + 1);
            arg.erase(arg.find('='));
            has_attached = true;
        }
        const option_spec* spec = find_option(arg);
        if (spec == nullptr) {
            std::string closest = closest_options(arg);
            error = "unknown option '" + arg + "'" + (closest.empty() ? "" : "; did you mean " + closest + "?");
            return parse_result::usage_error;
        }
        if ((spec->commands & line.command) == 0) {
            error = "option '" + arg + "' does not apply to " + name;
            if (line.command == command_pack && (spec->commands & command_build) != 0 &&
                (arg == "--company" || arg == "--product" || arg == "--version")) {
                error += ": a block keeps no identity; give it to 'paxolt build --attached-data'";
            }
            return parse_result::usage_error;
        }
        if (spec->value == nullptr && has_attached) {
            error = "option '" + arg + "' takes no value";
            return parse_result::usage_error;
        }
        if (spec->value != nullptr && !has_attached && i + 1 >= args.size()) {
            error = "option '" + arg + "' needs a value";
            return parse_result::usage_error;
        }
        std::string value = spec->value == nullptr ? std::string() : has_attached ? attached : args[++i];
        if (spec->repeatable) {
            line.repeated[spec->name].push_back(value);
            continue;
        }
        if (!line.options.emplace(spec->name, value).second) {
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
    if (line.has("--quiet") && line.has("--verbose")) {
        error = "--quiet and --verbose contradict each other";
        return parse_result::usage_error;
    }
    if (extracting) {
        if (line.destination.empty()) {
            error = "extract needs the launcher and the folder to write into";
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
