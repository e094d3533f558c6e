// paxolt: turns an application folder into one Windows executable.
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/block_format.h"
#include "shared/launcher_data.h"
#include "paxolt/cli/options.h"
#include "paxolt/image/check_block.h"
#include "paxolt/image/extract.h"
#include "paxolt/image/launcher_image.h"
#include "paxolt/image/path_spec_length.h"
#include "paxolt/image/run_settings.h"
#include "paxolt/image/settings.h"
#include "paxolt/pe/executable_identity.h"
#include "paxolt/pe/execution_level.h"
#include "paxolt/pe/icon_file.h"
#include "paxolt/block/app_files.h"
#include "paxolt/block/pack.h"
#include "paxolt/block/read_block.h"
#include "paxolt/block/record_names.h"
#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"

#ifndef PAXOLT_TOOL_VERSION
#define PAXOLT_TOOL_VERSION "unknown"
#endif
#ifndef PAXOLT_BUILD_SHARE_DIR
#define PAXOLT_BUILD_SHARE_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

// -q and -v, for the whole run.
verbosity tool_verbosity = verbosity::normal;

int fail(const std::string& message) {
    std::fprintf(stderr, "paxolt: %s\n", message.c_str());
    return 1;
}

void warn(const std::string& message) {
    if (tool_verbosity != verbosity::quiet) {
        std::fprintf(stderr, "paxolt: warning: %s\n", message.c_str());
    }
}

// A terminal gets a progress line rewritten in place; a log, where each rewrite would be a
// line of its own, one line as packing starts and one as it ends.
pack_report packing_report() {
    return tool_verbosity == verbosity::quiet     ? pack_report::none
           : tool_verbosity == verbosity::verbose ? pack_report::each_file
           : standard_error_is_terminal()         ? pack_report::progress_line
                                                  : pack_report::stages;
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// As --subsystem takes it.
const char* subsystem_name(launcher_subsystem subsystem) {
    return subsystem == launcher_subsystem::console ? "console" : "gui";
}

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
    std::FILE* in = open_file(path, "rb");
    if (in == nullptr) {
        error = "cannot read " + in_quotes(path) + ": " + system_message(errno);
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        bytes.append(buffer, got);
    }
    bool ok = !std::ferror(in);
    (void)std::fclose(in);
    if (!ok) {
        error = "cannot read " + in_quotes(path) + ": " + system_message(errno);
    }
    return ok;
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(system_path(path), ec);
}

// The folder with the launcher image: --launcher-dir, else share/paxolt beside an
// installed or unpacked tool (bin/paxolt), else the build tree this tool was built with.
bool find_launcher_dir(const std::string& given, std::string& dir, std::string& error) {
    std::vector<std::string> candidates;
    if (!given.empty()) {
        candidates.push_back(given);
    } else {
        std::string self = running_program_path();
        if (!self.empty()) {
            candidates.push_back(from_path(to_path(self).parent_path().parent_path() / "share" / "paxolt"));
        }
        if (*PAXOLT_BUILD_SHARE_DIR != '\0') {
            candidates.push_back(PAXOLT_BUILD_SHARE_DIR);
        }
    }
    for (const std::string& candidate : candidates) {
        if (is_file(from_path(to_path(candidate) / "launcher.exe"))) {
            dir = candidate;
            return true;
        }
    }
    error = given.empty() ? "no launcher image found beside the tool (share/paxolt/launcher.exe); pass --launcher-dir DIR"
                          : "no launcher image in " + in_quotes(given) + " (it holds launcher.exe)";
    return false;
}

std::string in_folder(const std::string& dir, const char* name) { return from_path(to_path(dir) / name); }

// What the output may be: a new file or a regular file to replace, in a folder that exists,
// never one of the inputs and never inside the application folder (where the next build
// would pack it). Empty when it is fine, else the one line to print.
std::string output_check(const std::string& output, const std::string& app_dir,
                         const std::vector<std::string>& inputs) {
    if (output == "-") {
        return "cannot write a launcher to standard output; give a file name with -o";
    }
    std::error_code ec;
    fs::path out = system_path(output);
    fs::path folder = full_path(output, ec).parent_path();
    if (ec || !fs::is_directory(folder, ec)) {
        return "cannot write " + in_quotes(output) + ": no folder " + in_quotes(from_path(folder));
    }
    fs::file_status status = fs::symlink_status(out, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        const char* kind = fs::is_directory(status)  ? "a folder"
                           : fs::is_symlink(status) ? "a symbolic link"
                                                    : "a device or other special file";
        return "cannot write " + in_quotes(output) + ": it is " + kind + ", and paxolt replaces only a regular file";
    }
    for (const std::string& input : inputs) {
        if (!input.empty() && fs::exists(status) && fs::equivalent(out, system_path(input), ec) && !ec) {
            return "cannot write " + in_quotes(output) + ": it is the input " + in_quotes(input);
        }
    }
    if (!app_dir.empty()) {
        fs::path where = fs::weakly_canonical(out, ec);
        fs::path app = ec ? fs::path() : fs::weakly_canonical(system_path(app_dir), ec);
        if (!ec) {
            auto [app_end, where_at] = std::mismatch(app.begin(), app.end(), where.begin(), where.end());
            if (app_end == app.end()) {
                return "cannot write " + in_quotes(output) + " inside the application folder " + in_quotes(app_dir) +
                       ": the next build would pack it";
            }
        }
    }
    return std::string();
}

enum class output_kind { launcher, block };

// An existing output is replaced only when it is what this tool writes there (a launcher
// for build, a block for pack), or with --force: a mistyped -o must not destroy a file
// that took work to make. Empty when it may be written, else the one line to print.
std::string overwrite_check(const std::string& output, output_kind kind, bool force) {
    if (force || !is_file(output)) {
        return std::string();
    }
    bool ours = false;
    if (kind == output_kind::launcher) {
        launcher_info info;
        std::string ignored;
        ours = read_launcher_info(output, info, ignored);
    } else if (std::FILE* in = open_file(output, "rb"); in != nullptr) {
        char header[BLOCK_HEADER_SIZE];
        ours = std::fread(header, 1, sizeof header, in) == sizeof header &&
               std::memcmp(header, BLOCK_HEADER, sizeof header) == 0;
        (void)std::fclose(in);
    }
    if (ours) {
        return std::string();
    }
    return "cannot write " + in_quotes(output) + ": it exists and is no " +
           (kind == output_kind::launcher ? "launcher" : "block") + " that paxolt wrote; give --force to replace it";
}

// Files this run writes under temporary names, removed when the run ends however it ends
// (a renamed one is no longer there to remove).
struct scratch_files {
    std::vector<std::string> paths;
    ~scratch_files() {
        for (const std::string& path : paths) {
            remove_quietly(path);
        }
    }
};

// A name beside the output for a file this run writes and then renames or removes; the
// process id keeps two runs for the same output apart.
std::string work_file(const std::string& output, const char* what) {
    return output + ".paxolt-" + std::to_string(process_id()) + what;
}

// For a main executable that is a program's script or a .NET application's DLL: how to
// pack it on its runtime. Empty for any other.
std::string runtime_hint(const std::string& shown) {
    struct runtime {
        const char* extension;
        const char* what;
        const char* main;
        const char* before;  // fixed arguments before the file's own
    };
    static const runtime runtimes[] = {
        {".js", "a Node.js script", "node.exe", ""},
        {".mjs", "a Node.js script", "node.exe", ""},
        {".cjs", "a Node.js script", "node.exe", ""},
        {".py", "a Python script", "python.exe", ""},
        {".pyw", "a Python script", "pythonw.exe", ""},
        {".jar", "a Java archive", "jre\\bin\\java.exe", "--arg -jar "},
        {".dll", "a .NET application", "dotnet.exe", ""},
    };
    std::string extension = from_path(to_path(shown).extension());
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    std::string in_app = shown;
    std::replace(in_app.begin(), in_app.end(), '/', '\\');
    for (const runtime& entry : runtimes) {
        if (extension == entry.extension) {
            return std::string("; if it is ") + entry.what + ", pack its runtime with it: put " + entry.main +
                   " into the folder and give --main " + entry.main + " " + entry.before + "--arg \"{APP_DIR}\\" +
                   in_app + "\"";
        }
    }
    return std::string();
}

// A main executable that is no Windows program would fail at every start, and a script
// would be run through its interpreter with the launcher's own path as its first word,
// which starts the launcher again, and again.
bool check_main_program(const std::string& source, const std::string& shown, executable_identity& identity,
                        std::string& error) {
    if (!read_executable_identity(source, identity, error)) {
        return false;
    }
    if (!identity.is_executable) {
        error = "main executable " + in_quotes(shown) + " " + identity.why_not + runtime_hint(shown);
        return false;
    }
    return true;
}

// gather_app_files for the folder and --main of the command line; a main executable that
// is no file of the folder is named with the files whose names are closest to it.
bool gather_main_files(const command_line& line, size_t folder_units, std::vector<app_file>& files,
                       std::vector<std::string>& warnings, std::string& error) {
    if (gather_app_files(line.operand, line.get("--main"), folder_units, line.all("--exclude"), files, warnings,
                         error)) {
        return true;
    }
    if (error.find(" is not a file inside ") != std::string::npos) {
        if (std::string closest = closest_app_files(line.operand, line.get("--main")); !closest.empty()) {
            error += "; did you mean " + closest + "?";
        }
    }
    return false;
}

int compression_level(const command_line& line) {
    return line.has("--fast") ? fast_compression_level
           : line.has("--level") ? std::stoi(line.get("--level"))
                                 : default_compression_level;
}

int run_pack(const command_line& line) {
    launcher_settings settings;
    std::string error;
    const std::string output = line.get("--output");
    if (std::string problem = output_check(output, line.operand, {}); !problem.empty()) {
        return fail(problem);
    }
    if (std::string problem = overwrite_check(output, output_kind::block, line.has("--force")); !problem.empty()) {
        return fail(problem);
    }
    if (line.has("--path-spec")) {
        settings.path_spec = line.get("--path-spec");
    }
    int level = compression_level(line);
    std::vector<app_file> files;
    size_t folder_units = min_target_folder_units(settings.path_spec, std::string(), std::string(), std::string());
    executable_identity identity;
    std::vector<std::string> warnings;
    if (!gather_main_files(line, folder_units, files, warnings, error) ||
        !check_main_program(files[0].source, line.get("--main"), identity, error)) {
        return fail(error);
    }
    for (const std::string& warning : warnings) {
        warn(warning);
    }
    const std::string partial = work_file(output, ".partial");
    scratch_files scratch{{partial}};
    remove_on_interrupt(0, partial);
    if (!pack_attached_data(files, level, packing_report(), partial, output, error)) {
        return fail(error);
    }
    // A block carries no manifest of its own: building around it cannot see what its main
    // executable asks for.
    if (!(identity.privileges == requested_privileges{})) {
        warn(in_quotes(line.get("--main")) + " asks Windows for " + privileges_shown(identity.privileges) +
             "; a launcher built around this block asks for as-invoker unless --execution-level says otherwise");
    }
    return 0;
}

int run_build(const command_line& line) {
    std::string error;
    const std::string output = line.get("--output");
    const std::string block = line.get("--attached-data");
    launcher_settings settings;
    if (line.has("--path-spec")) {
        settings.path_spec = line.get("--path-spec");
    }
    settings.company = line.get("--company");
    settings.product = line.get("--product");
    settings.version = line.get("--version");
    settings.icon = line.get("--icon");
    run_settings run;
    run.arguments = line.all("--arg");
    run.environment = line.all("--env");
    run.start_in_app_directory = line.get("--working-directory") == "app";

    // Every input is checked before the compression, which may take minutes.
    if (std::string problem = output_check(output, line.operand, {block, settings.icon}); !problem.empty()) {
        return fail(problem);
    }
    if (std::string problem = overwrite_check(output, output_kind::launcher, line.has("--force")); !problem.empty()) {
        return fail(problem);
    }
    if (!check_run_settings(run, error)) {
        return fail(error);
    }
    std::string launcher_dir;
    if (!find_launcher_dir(line.get("--launcher-dir"), launcher_dir, error)) {
        return fail(error);
    }
    executable_identity identity;
    std::string block_index;
    uint64_t block_count = 0;
    std::vector<uint8_t> block_main_start;  // the first bytes of a given block's main executable
    bool decoded = false;  // block_index indexes every record of the block
    std::string fallback_name;
    std::string main_shown;
    if (block.empty()) {
        std::error_code ec;
        fs::file_status app = fs::status(system_path(line.operand), ec);
        if (ec) {
            return fail("cannot read " + in_quotes(line.operand) + ": " + ec.message());
        }
        if (!fs::is_directory(app)) {
            return fail(in_quotes(line.operand) + " is not a folder");
        }
        main_shown = line.get("--main");
        std::string main_source = main_source_path(line.operand, main_shown);
        if (!is_file(main_source)) {
            std::string closest = closest_app_files(line.operand, main_shown);
            return fail("main executable " + in_quotes(main_shown) + " is not a file inside " + in_quotes(line.operand) +
                        (closest.empty() ? "" : "; did you mean " + closest + "?"));
        }
        if (!check_main_program(main_source, main_shown, identity, error)) {
            return fail(error);
        }
        fallback_name = from_path(to_path(main_source).stem());
    } else {
        if (!is_file(block)) {
            return fail("cannot read attached data block " + in_quotes(block));
        }
        // Read through like a packed block, its names by the packer's rules. One that does
        // not decode is still embedded, with a warning (tests build damaged launchers on
        // purpose); one with a name the packer would refuse never is.
        std::error_code ec;
        uint64_t size = fs::file_size(system_path(block), ec);
        block_reading read = ec ? block_reading::damaged
                                : check_ready_block(block, size, block_index, block_count, error, block_main_start);
        if (read == block_reading::refused) {
            return fail("attached data block " + in_quotes(block) + ": " + error);
        }
        decoded = read == block_reading::complete;
        if (!decoded) {
            warn(in_quotes(block) + ": " + (ec ? ec.message() : error) +
                 "; it gets no index, and the launcher will stop at every start");
        }
        fallback_name = from_path(to_path(output).stem());
    }
    // A main executable started with fixed arguments is a runtime (node.exe, python.exe):
    // its version data, icon and name are the runtime's, and every application on that
    // runtime would share them. The output's name stands for the application instead.
    const bool runtime = !run.arguments.empty();
    executable_identity named_by = identity;
    if (runtime) {
        named_by.has_version = false;
        named_by.icons.clear();
        fallback_name = from_path(to_path(output).stem());
    }
    icon_group icons;
    std::string guessed;
    resolve_identity(settings, named_by, fallback_name, icons, guessed);
    if (!check_launcher_settings(settings, error)) {
        return fail(error);
    }
    if (!settings.icon.empty() || icons.empty()) {
        std::string icon = settings.icon.empty() ? in_folder(launcher_dir, "paxolt.ico") : settings.icon;
        if (!read_icon_file(icon, icons, error)) {
            return fail(error);
        }
    }
    // The launcher asks for the application's level, so that Windows elevates it exactly when
    // it would elevate the application, whose process inherits the launcher's token; the
    // option sets the level, and uiAccess stays the application's.
    requested_privileges privileges = identity.privileges;
    if (line.has("--execution-level")) {
        (void)execution_level_of_option(line.get("--execution-level"), privileges.level);
    }
    launcher_contents contents;
    std::string launcher_manifest;
    if (!read_whole_file(in_folder(launcher_dir, "launcher.manifest"), launcher_manifest, error) ||
        !launcher_manifest_with(launcher_manifest, privileges, contents.manifest, error)) {
        return fail(error);
    }
    contents.company = settings.company;
    contents.product = settings.product;
    contents.company_as_written = settings.company_as_written;
    contents.product_as_written = settings.product_as_written;
    contents.version = settings.version;
    contents.icons = icons;
    // A block that is no program keeps the graphical kind, as every launcher had before.
    launcher_subsystem main_subsystem = identity.subsystem;
    if (!block.empty() && !program_subsystem(block_main_start, main_subsystem)) {
        main_subsystem = launcher_subsystem::gui;
    }
    contents.subsystem = !line.has("--subsystem")             ? main_subsystem
                         : line.get("--subsystem") == "console" ? launcher_subsystem::console
                                                                : launcher_subsystem::gui;

    std::vector<app_file> files;
    std::vector<std::string> gather_warnings;
    if (block.empty()) {
        size_t folder_units =
            min_target_folder_units(settings.path_spec, settings.company, settings.product, settings.version);
        if (!gather_main_files(line, folder_units, files, gather_warnings, error)) {
            return fail(error);
        }
    }

    // The block is packed beside the output, then copied into the launcher; both are
    // written under temporary names and removed if the tool is interrupted.
    const std::string partial = work_file(output, ".partial");
    const std::string packed = work_file(output, ".block");
    const std::string packed_partial = work_file(output, ".block.partial");
    scratch_files scratch{{partial, packed, packed_partial}};
    remove_on_interrupt(0, partial);
    if (block.empty()) {
        remove_on_interrupt(1, packed);
        remove_on_interrupt(2, packed_partial);
        int level = compression_level(line);
        if (!pack_attached_data(files, level, packing_report(), packed_partial, packed, error)) {
            return fail(error);
        }
        contents.block_path = packed;
        // The index comes from the block as the launcher will read it, not from the files.
        std::error_code ec;
        uint64_t size = fs::file_size(system_path(packed), ec);
        decoded = !ec && index_of_block(packed, size, block_index, block_count, error);
        if (!decoded) {
            return fail("the block just packed does not read back: " + (ec ? ec.message() : error));
        }
    } else {
        contents.block_path = block;
    }
    if (decoded) {
        contents.index = std::move(block_index);
    }
    settings.build = build_value(contents.index);
    contents.build = settings.build;
    contents.path_spec = spec_for_launcher(settings);
    // Only where each version has a folder of its own can the older ones be told apart.
    if (!line.has("--keep-older-versions") && spec_keeps_versions_side_by_side(settings.path_spec)) {
        contents.flags |= LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS;
    }
    if (line.has("--kill-app-with-launcher")) {
        contents.flags |= LAUNCHER_FLAG_KILL_APP_WITH_LAUNCHER;
    }
    if (run.start_in_app_directory) {
        contents.flags |= LAUNCHER_FLAG_START_IN_APP_DIR;
    }
    contents.arguments = run.arguments;
    contents.environment = run.environment;
    bool ok = write_launcher_image(in_folder(launcher_dir, "launcher.exe"), contents, partial, error) &&
              replace_file(partial, output, error);
    if (!ok) {
        return fail(error);
    }
    const std::string shown = main_shown.empty() ? block : main_shown;
    if (runtime && !guessed.empty()) {
        warn(runtime_identity_warning(settings, shown, guessed));
    } else {
        for (const std::string& warning : identity_warnings(settings, identity, shown, guessed)) {
            warn(warning);
        }
    }
    if (!runtime && !line.has("--version") && !identity.version_from.empty()) {
        warn(in_quotes(shown) + " has a PRODUCTVERSION of 0.0.0.0" +
             (identity.version_from == "none"
                  ? ", and neither its ProductVersion string nor its FILEVERSION gives another: the launcher's version "
                    "is 0.0.0.0"
                  : "; the launcher's version is " + settings.version + ", from " + identity.version_from) +
             " (--version sets another)");
    }
    for (const std::string& warning :
         privileges_warnings(identity.manifest_problem, privileges, main_shown, line.has("--execution-level"))) {
        warn(warning);
    }
    for (const std::string& warning : gather_warnings) {
        warn(warning);
    }
    for (const std::string& warning : app_dir_spelling_warnings(run)) {
        warn(warning);
    }
    std::vector<std::pair<std::u16string, std::string>> names;
    for (const app_file& file : files) {
        names.emplace_back(file.name, file.shown);
    }
    if (!block.empty()) {
        for (std::u16string& name : index_names(contents.index)) {
            std::string shown = utf8_of_utf16(name);
            names.emplace_back(std::move(name), std::move(shown));
        }
    }
    std::string long_paths = long_path_warning(
        typical_target_folder_units(settings.path_spec, settings.company, settings.product, settings.version), names);
    if (!long_paths.empty()) {
        warn(long_paths);
    }
    size_t count = block.empty() ? files.size() : static_cast<size_t>(block_count);
    if (tool_verbosity == verbosity::quiet) {
        return 0;
    }
    std::printf("paxolt: wrote %s (%zu file%s, subsystem %s, execution level %s); it unpacks to %s\n", in_quotes(output).c_str(),
                count, count == 1 ? "" : "s", subsystem_name(contents.subsystem), privileges_shown(privileges).c_str(),
                spec_with_values(settings).c_str());
    return 0;
}

// Each value as stored, its keys as written: one line each.
void print_run_settings(const launcher_info& info) {
    std::printf("directory  %s\n", (info.flags & LAUNCHER_FLAG_START_IN_APP_DIR) != 0
                                       ? "the application starts in its unpacked folder"
                                       : "the application starts in the launcher's current directory");
    for (const std::string& argument : info.arguments) {
        std::printf("argument   %s\n", argument.c_str());
    }
    for (const std::string& entry : info.environment) {
        std::printf("variable   %s\n", entry.c_str());
    }
}

int run_inspect(const command_line& line) {
    std::string error;
    launcher_info info;
    if (!read_launcher_info(line.operand, info, error)) {
        return fail(error);
    }
    // The level as the system will read it, from the launcher's own manifest.
    executable_identity launcher;
    std::string level = read_executable_identity(line.operand, launcher, error) && launcher.has_manifest &&
                                launcher.manifest_problem.empty()
                            ? privileges_shown(launcher.privileges)
                            : "unknown: " + (!launcher.has_manifest ? std::string("the launcher has no manifest")
                                                                     : "its manifest " + launcher.manifest_problem);
    std::printf("path spec  %s\ncompany    %s\nproduct    %s\nversion    %s\nbuild      %s\nsubsystem  %s\n"
                "level      %s\nolder      %s\napp        %s\nindex      %s\n",
                info.path_spec.c_str(), info.company.c_str(), info.product.c_str(), info.version.c_str(),
                info.build.c_str(), subsystem_name(info.subsystem), level.c_str(),
                (info.flags & LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS) != 0 ? "versions removed once unused"
                                                                        : "versions kept",
                (info.flags & LAUNCHER_FLAG_KILL_APP_WITH_LAUNCHER) != 0 ? "ends with the launcher"
                                                                         : "outlives a launcher that is ended",
                info.attached_index_size == 0 ? "none" : (std::to_string(info.attached_index_size) + " bytes").c_str());
    print_run_settings(info);
    return inspect_launcher_files(line.operand, info, !line.has("--no-verify")) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    set_up_text_output();
    std::vector<std::string> args = program_arguments(argc, argv);
    args.erase(args.begin(), args.begin() + (args.empty() ? 0 : 1));
    command_line line;
    std::string error;
    switch (parse_command_line(args, line, error)) {
    case parse_result::show_help:
        std::fputs(help_text().c_str(), stdout);
        return 0;
    case parse_result::show_version:
        std::printf("paxolt %s\n", PAXOLT_TOOL_VERSION);
        return 0;
    case parse_result::usage_error:
        std::fprintf(stderr, "paxolt: %s (see 'paxolt --help')\n", error.c_str());
        return 2;
    case parse_result::run:
        break;
    }
    if (!check_option_values(line, error)) {
        return fail(error);
    }
    tool_verbosity = verbosity_of(line);
    // The commands report their own failures; this is the net for what a library throws
    // (out of memory, a filesystem call without an error code), so that no run ends in a
    // crash report.
    try {
        switch (line.command) {
        case command_build:
            return run_build(line);
        case command_pack:
            return run_pack(line);
        case command_inspect:
            return run_inspect(line);
        case command_extract:
            return extract_launcher(line.operand, line.destination, line.has("--force"),
                                    tool_verbosity == verbosity::quiet     ? extract_report::quiet
                                    : tool_verbosity == verbosity::verbose ? extract_report::each_file
                                                                           : extract_report::count);
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
    return 2;
}
