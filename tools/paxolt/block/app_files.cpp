#include "paxolt/block/app_files.h"

#include <algorithm>
#include <filesystem>

#include "paxolt/block/record_names.h"
#include "paxolt/host/closest_names.h"
#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"

namespace fs = std::filesystem;


static char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One name against one name pattern of '*' and '?'.
static bool name_matches(const char* name, const char* name_end, const char* pattern, const char* pattern_end) {
    const char* star = nullptr;  // just past the last '*' seen, and where the run it stands for ends
    const char* resume = nullptr;
    while (name != name_end) {
        if (pattern != pattern_end && *pattern == '*') {
            star = ++pattern;
            resume = name;
        } else if (pattern != pattern_end && (*pattern == '?' || lower_ascii(*pattern) == lower_ascii(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (pattern != pattern_end && *pattern == '*') {
        ++pattern;
    }
    return pattern == pattern_end;
}

static std::vector<std::string> split_names(const std::string& path) {
    std::vector<std::string> names(1);
    for (char c : path) {
        if (c == '/') {
            names.emplace_back();
        } else {
            names.back() += c;
        }
    }
    return names;
}

// The names of `path` from `at` on against those of `pattern` from `pattern_at` on; the
// path may go on past the pattern's end (what a matching folder holds).
static bool names_match(const std::vector<std::string>& path, size_t at, const std::vector<std::string>& pattern,
                        size_t pattern_at) {
    if (pattern_at == pattern.size()) {
        return true;
    }
    if (pattern[pattern_at] == "**") {
        for (size_t skip = at; skip <= path.size(); ++skip) {
            if (names_match(path, skip, pattern, pattern_at + 1)) {
                return true;
            }
        }
        return false;
    }
    if (at == path.size()) {
        return false;
    }
    const std::string& name = path[at];
    const std::string& part = pattern[pattern_at];
    return name_matches(name.data(), name.data() + name.size(), part.data(), part.data() + part.size()) &&
           names_match(path, at + 1, pattern, pattern_at + 1);
}

bool is_excluded(const std::string& path, const std::string& pattern) {
    std::string anchored = pattern;
    if (!anchored.empty() && anchored[0] == '/') {
        anchored.erase(0, 1);
    }
    while (!anchored.empty() && anchored.back() == '/') {
        anchored.pop_back();
    }
    if (anchored.empty()) {
        return false;
    }
    if (pattern.find('/') == std::string::npos) {
        anchored = "**/" + anchored;
    }
    return names_match(split_names(path), 0, split_names(anchored), 0);
}

std::string main_source_path(const std::string& app_dir, const std::string& main_path) {
    std::string relative = main_path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return from_path(system_path(from_path(to_path(app_dir) / to_path(relative))));
}

// The first `most` of `names`, quoted: "'a'", "'a' and 'b'", "'a', 'b', 'c' and 2 more".
static std::string some_of(const std::vector<std::string>& names, size_t most) {
    std::string shown;
    size_t count = names.size() < most ? names.size() : most;
    for (size_t i = 0; i < count; ++i) {
        bool last = i + 1 == count && names.size() <= most;
        shown += (i == 0 ? "" : last ? " and " : ", ") + in_quotes(names[i]);
    }
    return names.size() <= most ? shown : shown + " and " + std::to_string(names.size() - most) + " more";
}

// Messages name the folder as `shown`; `root` is its path for the system's functions.
static bool list_files(const fs::path& root, const std::string& shown, std::vector<app_file>& files,
                       std::vector<std::string>* folders, std::string& error) {
    std::error_code ec;
    fs::file_status root_status = fs::status(root, ec);
    if (ec) {
        error = "cannot read " + in_quotes(shown) + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(root_status)) {
        error = in_quotes(shown) + " is not a folder";
        return false;
    }
    // Folders behind symbolic links are packed like any other; a link that loops ends
    // in a read error. One file more than a launcher carries is enough to refuse them.
    // Each folder is read by folder_names, which takes paths of any length on Windows too.
    uint64_t total = 0;
    std::vector<fs::path> to_read{fs::path()};  // below root
    while (!to_read.empty() && files.size() <= max_records) {
        fs::path folder = std::move(to_read.back());
        to_read.pop_back();
        std::vector<fs::path> names;
        if (!folder_names(folder.empty() ? root : root / folder, names, ec)) {
            error = "cannot read folder " + in_quotes(folder.empty() ? shown : from_path(to_path(shown) / folder)) +
                    ": " + ec.message();
            return false;
        }
        for (const fs::path& name : names) {
            fs::path relative = folder / name;
            fs::path path = root / relative;
            fs::file_status status = fs::status(path, ec);
            if (ec) {
                error = "cannot read " + in_quotes(from_path(relative)) + " in " + in_quotes(shown) + ": " + ec.message();
                return false;
            }
            if (fs::is_directory(status)) {
                if (folders != nullptr) {
                    folders->push_back(relative.generic_u8string());
                }
                to_read.push_back(relative);
                continue;
            }
            if (!fs::is_regular_file(status)) {
                error = in_quotes(from_path(relative)) + " in " + in_quotes(shown) + " is neither a file nor a folder";
                return false;
            }
            uint64_t size = fs::file_size(path, ec);
            if (ec) {
                error = "cannot read " + in_quotes(from_path(relative)) + " in " + in_quotes(shown) + ": " + ec.message();
                return false;
            }
            total += size;
            app_file file;
            file.source = from_path(path);
            file.shown = relative.generic_u8string();
            files.push_back(std::move(file));
        }
    }
    error = record_limit_problem(files.size());
    if (error.empty()) {
        error = content_limit_problem(total);
    }
    if (!error.empty()) {
        return false;
    }
    // Named in a fixed order, so that of several bad names the same one is reported.
    std::sort(files.begin(), files.end(), [](const app_file& a, const app_file& b) { return a.shown < b.shown; });
    for (app_file& file : files) {
        std::vector<std::string> components;
        for (const fs::path& part : to_path(file.shown)) {
            components.push_back(from_path(part));
        }
        if (!make_record_name(components, file.shown, file.name, error)) {
            return false;
        }
    }
    return true;
}

// The main executable as given on the command line: relative to the folder, with '/' or
// '\' between folder names.
static bool main_record_name(const std::string& main_path, std::u16string& name, std::string& error) {
    if (main_path.empty()) {
        error = "the main executable's name is empty";
        return false;
    }
    if (main_path[0] == '/' || main_path[0] == '\\') {
        error = "main executable " + in_quotes(main_path) + " is absolute; give it relative to the application folder";
        return false;
    }
    std::vector<std::string> components(1);
    for (char c : main_path) {
        if (c == '/' || c == '\\') {
            components.emplace_back();
        } else {
            components.back() += c;
        }
    }
    return make_record_name(components, main_path, name, error);
}

std::string closest_app_files(const std::string& app_dir, const std::string& main_path) {
    std::vector<app_file> files;
    std::string error;
    if (!list_files(system_path(app_dir, true), app_dir, files, nullptr, error)) {
        return std::string();
    }
    std::string given = main_path;
    std::replace(given.begin(), given.end(), '\\', '/');
    std::vector<std::string> paths;
    for (const app_file& file : files) {
        paths.push_back(file.shown);
    }
    // Names that differ in letter case alone, or in a letter or two (one for a short name).
    std::vector<std::string> closest = closest_names(given, paths, given.size() <= 6 ? 1 : 2);
    return closest.size() > 3 ? std::string() : either_of(closest);
}

// What is packed that is seldom meant to ship: version control folders, which may hold the
// whole history, and .env files, which often hold secrets.
static std::string unwanted_files_warning(const std::vector<app_file>& files) {
    std::vector<std::string> found;
    size_t count = 0;
    for (const app_file& file : files) {
        std::vector<std::string> names = split_names(file.shown);
        std::string path;
        for (size_t i = 0; i < names.size(); ++i) {
            path += (i == 0 ? "" : "/") + names[i];
            bool folder = i + 1 < names.size();
            if (folder ? names[i] == ".git" || names[i] == ".svn" : names[i] == ".env" || names[i] == ".git") {
                ++count;
                if (std::find(found.begin(), found.end(), path) == found.end()) {
                    found.push_back(path);
                }
                break;
            }
        }
    }
    if (found.empty()) {
        return std::string();
    }
    return "packing " + std::to_string(count) + " file" + (count == 1 ? "" : "s") +
           " of version control data or secrets (" + some_of(found, 3) +
           "), which every user of the launcher gets; --exclude leaves them out";
}

// Folders with no file to pack below them: no record carries a folder, so the launcher
// does not make them. The topmost of each such tree is named.
static std::string empty_folders_warning(const std::vector<std::string>& folders, const std::vector<app_file>& files) {
    std::vector<std::string> holding;  // every folder with a packed file below it
    for (const app_file& file : files) {
        for (size_t slash = file.shown.find('/'); slash != std::string::npos; slash = file.shown.find('/', slash + 1)) {
            holding.push_back(file.shown.substr(0, slash));
        }
    }
    std::sort(holding.begin(), holding.end());
    auto holds = [&](const std::string& folder) { return std::binary_search(holding.begin(), holding.end(), folder); };
    std::vector<std::string> empty;
    for (const std::string& folder : folders) {
        size_t slash = folder.rfind('/');
        if (!holds(folder) && (slash == std::string::npos || holds(folder.substr(0, slash)))) {
            empty.push_back(folder);
        }
    }
    if (empty.empty()) {
        return std::string();
    }
    std::sort(empty.begin(), empty.end());
    return std::to_string(empty.size()) + (empty.size() == 1 ? " folder holds" : " folders hold") +
           " no file to pack, and the launcher does not make " + (empty.size() == 1 ? "it" : "them") + " (" +
           some_of(empty, 3) + "); an application that needs an empty folder must make it itself";
}

static bool excluded_by_any(const std::string& path, const std::vector<std::string>& exclude) {
    return std::any_of(exclude.begin(), exclude.end(),
                       [&](const std::string& pattern) { return is_excluded(path, pattern); });
}

bool gather_app_files(const std::string& app_dir, const std::string& main_path, size_t min_target_folder_units,
                      const std::vector<std::string>& exclude, std::vector<app_file>& files,
                      std::vector<std::string>& warnings, std::string& error) {
    files.clear();
    std::u16string main_name;
    std::vector<std::string> folders;
    if (!main_record_name(main_path, main_name, error) || !list_files(system_path(app_dir, true), app_dir, files, &folders, error)) {
        return false;
    }
    auto main_file = std::find_if(files.begin(), files.end(), [&](const app_file& f) { return f.name == main_name; });
    if (main_file == files.end()) {
        error = "main executable " + in_quotes(main_path) + " is not a file inside " + in_quotes(app_dir);
        return false;
    }
    for (const std::string& pattern : exclude) {
        if (is_excluded(main_file->shown, pattern)) {
            error = "main executable " + in_quotes(main_path) + " is left out by --exclude " + in_quotes(pattern);
            return false;
        }
        bool used = std::any_of(files.begin(), files.end(),
                                [&](const app_file& file) { return is_excluded(file.shown, pattern); }) ||
                    std::any_of(folders.begin(), folders.end(),
                                [&](const std::string& folder) { return is_excluded(folder, pattern); });
        if (!used) {
            warnings.push_back("--exclude " + in_quotes(pattern) + " leaves out nothing: no file or folder matches it");
        }
    }
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const app_file& file) { return excluded_by_any(file.shown, exclude); }),
                files.end());
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const std::string& folder) { return excluded_by_any(folder, exclude); }),
                  folders.end());
    main_file = std::find_if(files.begin(), files.end(), [&](const app_file& f) { return f.name == main_name; });
    std::iter_swap(files.begin(), main_file);
    std::sort(files.begin() + 1, files.end(), [](const app_file& a, const app_file& b) { return a.name < b.name; });
    // Pairs that Windows would take for one file, and the bounds of a launcher, in stream
    // order as for a ready block.
    record_name_set names;
    names.shown_separator = u'/';
    for (const app_file& file : files) {
        if (!add_record_name(names, file.name, error)) {
            return false;
        }
    }
    for (const std::string& warning : {unwanted_files_warning(files), empty_folders_warning(folders, files)}) {
        if (!warning.empty()) {
            warnings.push_back(warning);
        }
    }
    // The launcher joins its target folder, one '\' and the name, in 4095 units at most.
    for (const app_file& file : files) {
        size_t joined = min_target_folder_units + 1 + file.name.size();
        if (joined > max_target_path_units) {
            error = "name " + in_quotes(file.shown) + " cannot fit: with the target folder it needs at least " +
                    std::to_string(joined) + " UTF-16 units, and a target path holds at most " +
                    std::to_string(max_target_path_units);
            return false;
        }
    }
    return true;
}
