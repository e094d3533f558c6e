// paxolt: turns an application folder into one Windows executable.
#include <cerrno>
#include <algorithm>
#include <cstdint>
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

// As --subsystem takes it.
const char* subsystem_name(launcher_subsystem subsystem) {
    return subsystem == launcher_subsystem::console ? "console" : "gui";
}

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
    if (!read_file_bytes(path, bytes)) {
        error = "cannot read " + in_quotes(path) + ": " + system_message(errno);
        return false;
    }
    return true;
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

// The most of a manifest file that is read, as of a manifest resource.
constexpr uintmax_t max_manifest_file = uintmax_t{1} << 20;

// A program without a manifest of its own (RT_MANIFEST 1) may have one beside it, as older
// build tools wrote it: "app.exe.manifest", which Windows finds as it finds any name, letter
// case aside, and reads by the same rules. Its name as found in the folder of `source`, or
// empty when there is none; of names that differ only in case, which the packer refuses
// anyway, the first in byte order.
std::string external_manifest_name(const std::string& source) {
    const fs::path program = to_path(source);
    std::u16string wanted;
    if (!utf16_of_utf8(from_path(program.filename()) + ".manifest", wanted)) {
        return std::string();
    }
    wanted = fold_case(wanted);
    const fs::path folder = program.has_parent_path() ? program.parent_path() : fs::path(".");
    std::string found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = from_path(it->path().filename());
        std::u16string wide;
        if (utf16_of_utf8(name, wide) && fold_case(wide) == wanted && is_file(from_path(it->path())) &&
            (found.empty() || name < found)) {
            found = name;
        }
    }
    return found;
}

// Reads the execution level from the manifest file beside the main executable, when it has
// no manifest of its own: Windows reads the file then, the launcher's start of it too.
bool read_external_manifest(const std::string& source, const std::string& shown, executable_identity& identity,
                            std::string& error) {
    const std::string name = external_manifest_name(source);
    if (identity.has_manifest || name.empty()) {
        return true;
    }
    const std::string path = from_path(to_path(source).parent_path() / to_path(name));
    const std::string manifest_shown = in_quotes(from_path(to_path(shown).parent_path() / to_path(name)));
    identity.has_manifest = true;
    std::error_code ec;
    if (fs::file_size(to_path(path), ec) > max_manifest_file && !ec) {
        identity.manifest_problem = manifest_shown + " is larger than 1 MiB, which no manifest needs";
        return true;
    }
    std::string text;
    if (!read_whole_file(path, text, error)) {
        return false;
    }
    const std::string problem =
        read_requested_privileges(std::vector<uint8_t>(text.begin(), text.end()), identity.privileges);
    if (!problem.empty()) {
        identity.manifest_problem = manifest_shown + " " + problem;
    }
    return true;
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
    if (!read_external_manifest(source, shown, identity, error)) {
        return false;
    }
    // Windows gives UI access only to a signed program that it starts from a secure folder,
    // so that no program of the user can change it. The launcher's child inherits its token
    // unchecked, and it runs from the folder it was unpacked to.
    if (identity.privileges.ui_access) {
        error = "main executable " + in_quotes(shown) + " asks for uiAccess, which Windows grants only to a signed "
                "program in a secure folder (Program Files, System32): an unpacked program never sits in one, and "
                "its launcher would pass uiAccess on to it unchecked";
        return false;
    }
    return true;
}

// gather_app_files for the folder and --main of the command line; a main executable that
// is no file of the folder is named with the files whose names are closest to it.
bool gather_main_files(const std::string& app_dir, const std::string& main, const std::vector<std::string>& exclude,
                       size_t folder_units, std::vector<app_file>& files, std::vector<std::string>& warnings,
                       std::string& error) {
    if (gather_app_files(app_dir, main, folder_units, exclude, files, warnings, error)) {
        return true;
    }
    if (error.find(" is not a file inside ") != std::string::npos) {
        if (std::string closest = closest_app_files(app_dir, main); !closest.empty()) {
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

// What `paxolt build` or `paxolt pack` is asked for, as its command line gives it.
struct build_request {
    std::string output;
    std::string block;         // --attached-data; empty: the application folder is packed
    std::string app_dir;       // empty with a block
    std::string main;          // --main, relative to app_dir; empty with a block
    launcher_settings settings;  // as given; the rest is resolved from the main executable
    run_settings run;
    std::string launcher_dir;     // --launcher-dir; empty: the one found beside the tool
    std::string execution_level;  // empty: what the main executable asks for
    std::string subsystem;        // empty: the main executable's
    bool keep_older_versions = false;
    bool kill_app_with_launcher = false;
    bool force = false;                 // --force: write over an output that paxolt did not write
    std::vector<std::string> exclude;  // --exclude patterns
    int level = default_compression_level;
};

build_request build_request_of(const command_line& line) {
    build_request request;
    request.output = line.get("--output");
    request.block = line.get("--attached-data");
    request.app_dir = line.operand;
    request.main = line.get("--main");
    if (line.has("--path-spec")) {
        request.settings.path_spec = line.get("--path-spec");
    }
    request.settings.company = line.get("--company");
    request.settings.product = line.get("--product");
    request.settings.version = line.get("--version");
    request.settings.icon = line.get("--icon");
    request.run.arguments = line.all("--arg");
    request.run.environment = line.all("--env");
    request.run.start_in_app_directory = line.get("--working-directory") == "app";
    request.launcher_dir = line.get("--launcher-dir");
    request.execution_level = line.get("--execution-level");
    request.subsystem = line.get("--subsystem");
    request.keep_older_versions = line.has("--keep-older-versions");
    request.kill_app_with_launcher = line.has("--kill-app-with-launcher");
    request.level = compression_level(line);
    request.force = line.has("--force");
    request.exclude = line.all("--exclude");
    return request;
}

// The block a launcher carries, as the tool read it.
struct launcher_block {
    std::string index;  // every record of the block, when it decoded
    uint64_t count = 0;
    std::vector<uint8_t> main_start;  // the first bytes of a given block's main executable
    bool decoded = false;
};

// Packs `files` into `output`, written under a temporary name beside it that is removed
// however the run ends.
bool pack_beside(const std::vector<app_file>& files, int level, const std::string& output, std::string& error) {
    const std::string partial = work_file(output, ".partial");
    scratch_files scratch{{partial}};
    remove_on_interrupt(0, partial);
    return pack_attached_data(files, level, packing_report(), partial, output, error);
}

// A block carries no manifest of its own: building around it cannot see what its main
// executable asks for.
void warn_of_block_privileges(const std::string& main, const executable_identity& identity) {
    if (!(identity.privileges == requested_privileges{})) {
        warn(in_quotes(main) + " asks Windows for " + privileges_shown(identity.privileges) +
             "; a launcher built around this block asks for as-invoker unless --execution-level says otherwise");
    }
}

int run_pack(const command_line& line) {
    const build_request request = build_request_of(line);
    std::string error;
    std::string problem = output_check(request.output, request.app_dir, {});
    if (problem.empty()) {
        problem = overwrite_check(request.output, output_kind::block, request.force);
    }
    if (!problem.empty()) {
        return fail(problem);
    }
    std::vector<app_file> files;
    std::vector<std::string> warnings;
    executable_identity identity;
    // A block keeps no identity (pack refuses the options): names are counted below the
    // shortest folder the spec allows.
    size_t folder_units = min_target_folder_units(request.settings.path_spec, std::string(), std::string(), std::string());
    if (!gather_main_files(request.app_dir, request.main, request.exclude, folder_units, files, warnings, error) ||
        !check_main_program(files[0].source, request.main, identity, error) ||
        !pack_beside(files, request.level, request.output, error)) {
        return fail(error);
    }
    for (const std::string& warning : warnings) {
        warn(warning);
    }
    warn_of_block_privileges(request.main, identity);
    return 0;
}

// Every input is checked before the compression, which may take minutes: the output, the
// run settings and the folder of the launcher image come first.
bool check_build_inputs(const build_request& request, std::string& launcher_dir, std::string& error) {
    error = output_check(request.output, request.app_dir, {request.block, request.settings.icon});
    if (error.empty()) {
        error = overwrite_check(request.output, output_kind::launcher, request.force);
    }
    return error.empty() && check_run_settings(request.run, error) &&
           find_launcher_dir(request.launcher_dir, launcher_dir, error);
}

// The application folder's main executable, which must be a Windows program.
bool read_folder_main(const build_request& request, executable_identity& identity, std::string& error) {
    std::error_code ec;
    fs::file_status app = fs::status(system_path(request.app_dir), ec);
    if (ec) {
        error = "cannot read " + in_quotes(request.app_dir) + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(app)) {
        error = in_quotes(request.app_dir) + " is not a folder";
        return false;
    }
    std::string main_source = main_source_path(request.app_dir, request.main);
    if (!is_file(main_source)) {
        std::string closest = closest_app_files(request.app_dir, request.main);
        error = "main executable " + in_quotes(request.main) + " is not a file inside " + in_quotes(request.app_dir) +
                (closest.empty() ? "" : "; did you mean " + closest + "?");
        return false;
    }
    return check_main_program(main_source, request.main, identity, error);
}

// A ready block, read through like a packed block, its names by the packer's rules. One
// that does not decode is still embedded, with a warning (tests build damaged launchers on
// purpose); one with a name the packer would refuse never is.
bool read_given_block(const std::string& block, launcher_block& read, std::string& error) {
    if (!is_file(block)) {
        error = "cannot read attached data block " + in_quotes(block);
        return false;
    }
    std::error_code ec;
    uint64_t size = fs::file_size(system_path(block), ec);
    block_reading reading =
        ec ? block_reading::damaged : check_ready_block(block, size, read.index, read.count, error, read.main_start);
    if (reading == block_reading::refused) {
        error = "attached data block " + in_quotes(block) + ": " + error;
        return false;
    }
    read.decoded = reading == block_reading::complete;
    if (!read.decoded) {
        warn(in_quotes(block) + ": " + (ec ? ec.message() : error) +
             "; it gets no index, and the launcher will stop at every start");
    }
    return true;
}

// The launcher's company, product, version and icon: as given, else the main executable's,
// else guessed from its name (`guessed` says which were). A main executable started with
// fixed arguments is a runtime (node.exe, python.exe): its version data, icon and name are
// the runtime's, and every application on that runtime would share them. The output's name
// stands for the application instead, as it does for a given block.
bool settle_identity(const build_request& request, const executable_identity& identity,
                     const std::string& launcher_dir, launcher_settings& settings, icon_group& icons,
                     std::string& guessed, std::string& error) {
    const bool runtime = !request.run.arguments.empty();
    executable_identity named_by = identity;
    if (runtime) {
        named_by.has_version = false;
        named_by.icons.clear();
    }
    // --main may hold '\\' between folder names on either tool.
    std::string named = request.block.empty() && !runtime ? request.main : request.output;
    std::replace(named.begin(), named.end(), '\\', '/');
    resolve_identity(settings, named_by, from_path(to_path(named).stem()), icons, guessed);
    if (!check_launcher_settings(settings, error)) {
        return false;
    }
    if (settings.icon.empty() && !icons.empty()) {
        return true;
    }
    return read_icon_file(settings.icon.empty() ? in_folder(launcher_dir, "paxolt.ico") : settings.icon, icons, error);
}

// The launcher asks for the application's level, so that Windows elevates it exactly when
// it would elevate the application, whose process inherits the launcher's token; the
// option sets the level.
requested_privileges privileges_to_ask(const build_request& request, const executable_identity& identity) {
    requested_privileges privileges = identity.privileges;
    if (!request.execution_level.empty()) {
        (void)execution_level_of_option(request.execution_level, privileges.level);
    }
    return privileges;
}

// The launcher's manifest: the one beside the launcher image, asking for `privileges`.
bool make_launcher_manifest(const std::string& launcher_dir, const requested_privileges& privileges,
                            std::string& manifest, std::string& error) {
    std::string image_manifest;
    return read_whole_file(in_folder(launcher_dir, "launcher.manifest"), image_manifest, error) &&
           launcher_manifest_with(image_manifest, privileges, manifest, error);
}

// The kind of program the launcher is: as given, else its main executable's. A block whose
// main executable is no program keeps the graphical kind, as every launcher had before.
launcher_subsystem launcher_kind(const build_request& request, const executable_identity& identity,
                                 const launcher_block& read) {
    launcher_subsystem main_subsystem = identity.subsystem;
    if (!request.block.empty() && !program_subsystem(read.main_start, main_subsystem)) {
        main_subsystem = launcher_subsystem::gui;
    }
    return request.subsystem.empty()          ? main_subsystem
           : request.subsystem == "console" ? launcher_subsystem::console
                                            : launcher_subsystem::gui;
}

// The files of the application folder, each name checked against the shortest target
// folder the settings allow.
bool gather_folder(const build_request& request, const launcher_settings& settings, std::vector<app_file>& files,
                   std::vector<std::string>& warnings, std::string& error) {
    size_t folder_units =
        min_target_folder_units(settings.path_spec, settings.company, settings.product, settings.version);
    return gather_main_files(request.app_dir, request.main, request.exclude, folder_units, files, warnings, error);
}

// Packs the application's files into `packed` and reads the block back: the index comes
// from the block as the launcher will read it, not from the files.
bool pack_and_read_back(const std::vector<app_file>& files, int level, const std::string& packed_partial,
                        const std::string& packed, launcher_block& read, std::string& error) {
    if (!pack_attached_data(files, level, packing_report(), packed_partial, packed, error)) {
        return false;
    }
    std::error_code ec;
    uint64_t size = fs::file_size(system_path(packed), ec);
    read.decoded = !ec && index_of_block(packed, size, read.index, read.count, error);
    if (!read.decoded) {
        error = "the block just packed does not read back: " + (ec ? ec.message() : error);
    }
    return read.decoded;
}

// The launcher data section's values: the identity, the index (none for a given block that
// does not decode) and {BUILD} from it, the path spec, the flags and the run settings.
void fill_launcher_values(const build_request& request, launcher_block& read, launcher_settings& settings,
                          launcher_contents& contents) {
    contents.company = settings.company;
    contents.product = settings.product;
    contents.company_as_written = settings.company_as_written;
    contents.product_as_written = settings.product_as_written;
    contents.version = settings.version;
    if (read.decoded) {
        contents.index = std::move(read.index);
    }
    settings.build = build_value(contents.index);
    contents.build = settings.build;
    contents.path_spec = spec_for_launcher(settings);
    // Only where each version has a folder of its own can the older ones be told apart.
    if (!request.keep_older_versions && spec_keeps_versions_side_by_side(settings.path_spec)) {
        contents.flags |= LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS;
    }
    if (request.kill_app_with_launcher) {
        contents.flags |= LAUNCHER_FLAG_KILL_APP_WITH_LAUNCHER;
    }
    if (request.run.start_in_app_directory) {
        contents.flags |= LAUNCHER_FLAG_START_IN_APP_DIR;
    }
    contents.arguments = request.run.arguments;
    contents.environment = request.run.environment;
}

// What the developer should know about a launcher just written: values that were guessed
// or that stand in the path spec other than as written, a manifest that could not be read
// or a level other than the application's, names that may grow too long below the target
// folder, and an application folder too long to start a program in; then what gathering
// the files found and the run settings' spellings of the folder key.
void warn_of_launcher(const build_request& request, const launcher_settings& settings,
                      const executable_identity& identity, const std::string& guessed,
                      const std::vector<app_file>& files, const std::string& index,
                      const std::vector<std::string>& gather_warnings) {
    const std::string shown = request.main.empty() ? request.block : request.main;
    if (!request.run.arguments.empty() && !guessed.empty()) {
        warn(runtime_identity_warning(settings, shown, guessed));
    } else {
        for (const std::string& warning : identity_warnings(settings, identity, shown, guessed)) {
            warn(warning);
        }
    }
    if (request.run.arguments.empty() && request.settings.version.empty() && !identity.version_from.empty()) {
        warn(in_quotes(shown) + " has a PRODUCTVERSION of 0.0.0.0" +
             (identity.version_from == "none"
                  ? ", and neither its ProductVersion string nor its FILEVERSION gives another: the launcher's version "
                    "is 0.0.0.0"
                  : "; the launcher's version is " + settings.version + ", from " + identity.version_from) +
             " (--version sets another)");
    }
    for (const std::string& warning :
         privileges_warnings(identity.manifest_problem, request.main, !request.execution_level.empty())) {
        warn(warning);
    }
    std::vector<std::pair<std::u16string, std::string>> names;
    for (const app_file& file : files) {
        names.emplace_back(file.name, file.shown);
    }
    if (!request.block.empty()) {
        for (std::u16string& name : index_names(index)) {
            std::string shown = utf8_of_utf16(name);
            names.emplace_back(std::move(name), std::move(shown));
        }
    }
    const size_t typical_folder_units =
        typical_target_folder_units(settings.path_spec, settings.company, settings.product, settings.version);
    std::string long_paths = long_path_warning(typical_folder_units, names);
    if (!long_paths.empty()) {
        warn(long_paths);
    }
    if (std::string directory = working_directory_warning(typical_folder_units);
        request.run.start_in_app_directory && !directory.empty()) {
        warn(directory);
    }
    for (const std::string& warning : gather_warnings) {
        warn(warning);
    }
    for (const std::string& warning : app_dir_spelling_warnings(request.run)) {
        warn(warning);
    }
}

// The one line of a launcher written: how many files it carries, what kind of program it
// is, the execution level it asks for and where it unpacks. Nothing with -q.
void print_launcher_written(const std::string& output, size_t count, launcher_subsystem subsystem,
                            const requested_privileges& privileges, const launcher_settings& settings) {
    if (tool_verbosity == verbosity::quiet) {
        return;
    }
    std::printf("paxolt: wrote %s (%zu file%s, subsystem %s, execution level %s); it unpacks to %s\n",
                in_quotes(output).c_str(),
                count, count == 1 ? "" : "s", subsystem_name(subsystem), privileges_shown(privileges).c_str(),
                spec_with_values(settings).c_str());
}

int run_build(const command_line& line) {
    const build_request request = build_request_of(line);
    std::string error;
    std::string launcher_dir;
    executable_identity identity;  // the main executable's; a given block's is the default
    launcher_block read;
    if (!check_build_inputs(request, launcher_dir, error) ||
        !(request.block.empty() ? read_folder_main(request, identity, error)
                                : read_given_block(request.block, read, error))) {
        return fail(error);
    }
    launcher_settings settings = request.settings;
    launcher_contents contents;
    std::string guessed;
    const requested_privileges privileges = privileges_to_ask(request, identity);
    if (!settle_identity(request, identity, launcher_dir, settings, contents.icons, guessed, error) ||
        !make_launcher_manifest(launcher_dir, privileges, contents.manifest, error)) {
        return fail(error);
    }
    contents.subsystem = launcher_kind(request, identity, read);
    std::vector<app_file> files;
    std::vector<std::string> gather_warnings;
    if (request.block.empty() && !gather_folder(request, settings, files, gather_warnings, error)) {
        return fail(error);
    }

    // The block is packed beside the output, then copied into the launcher; both are
    // written under temporary names and removed if the tool is interrupted.
    const std::string partial = work_file(request.output, ".partial");
    const std::string packed = work_file(request.output, ".block");
    const std::string packed_partial = work_file(request.output, ".block.partial");
    scratch_files scratch{{partial, packed, packed_partial}};
    remove_on_interrupt(0, partial);
    contents.block_path = request.block;
    if (request.block.empty()) {
        remove_on_interrupt(1, packed);
        remove_on_interrupt(2, packed_partial);
        if (!pack_and_read_back(files, request.level, packed_partial, packed, read, error)) {
            return fail(error);
        }
        contents.block_path = packed;
    }
    fill_launcher_values(request, read, settings, contents);
    if (!write_launcher_image(in_folder(launcher_dir, "launcher.exe"), contents, partial, error) ||
        !replace_file(partial, request.output, error)) {
        return fail(error);
    }
    warn_of_launcher(request, settings, identity, guessed, files, contents.index, gather_warnings);
    print_launcher_written(request.output, request.block.empty() ? files.size() : static_cast<size_t>(read.count),
                           contents.subsystem, privileges, settings);
    return 0;
}

// The launcher data section's values, each as stored, and the level as the system will
// read it from the launcher's own manifest: one line each.
void print_launcher_values(const launcher_info& info, const executable_identity& launcher) {
    std::string level = launcher.has_manifest && launcher.manifest_problem.empty()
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
    // A launcher whose manifest cannot be read is still listed: its level shows as unknown.
    executable_identity launcher;
    (void)read_executable_identity(line.operand, launcher, error);
    print_launcher_values(info, launcher);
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
