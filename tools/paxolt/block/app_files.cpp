#include "paxolt/block/app_files.h"

#include <algorithm>
#include <filesystem>

#include "paxolt/block/record_names.h"
#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"

namespace fs = std::filesystem;


static bool list_files(const fs::path& root, std::vector<app_file>& files, std::string& error) {
    std::error_code ec;
    fs::file_status root_status = fs::status(root, ec);
    if (ec) {
        error = "cannot read " + in_quotes(from_path(root)) + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(root_status)) {
        error = in_quotes(from_path(root)) + " is not a folder";
        return false;
    }
    // Folders behind symbolic links are packed like any other; a link that loops ends
    // in a read error. One file more than a launcher carries is enough to refuse them.
    uint64_t total = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator() && files.size() <= max_records; it.increment(ec)) {
        const fs::path& path = it->path();
        fs::path relative = path.lexically_relative(root);
        fs::file_status status = fs::status(path, ec);
        if (ec) {
            error = "cannot read " + in_quotes(from_path(relative)) + " in " + in_quotes(from_path(root)) + ": " + ec.message();
            return false;
        }
        if (fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            error = in_quotes(from_path(relative)) + " in " + in_quotes(from_path(root)) + " is neither a file nor a folder";
            return false;
        }
        uint64_t size = fs::file_size(path, ec);
        if (ec) {
            error = "cannot read " + in_quotes(from_path(relative)) + " in " + in_quotes(from_path(root)) + ": " + ec.message();
            return false;
        }
        total += size;
        app_file file;
        file.source = from_path(path);
        file.shown = relative.generic_u8string();
        files.push_back(std::move(file));
    }
    if (ec) {
        error = "cannot read folder " + in_quotes(it == fs::recursive_directory_iterator() ? from_path(root)
                                                                                         : from_path(it->path())) +
                ": " + ec.message();
        return false;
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

bool gather_app_files(const std::string& app_dir, const std::string& main_path, size_t min_target_folder_units,
                      std::vector<app_file>& files, std::string& error) {
    files.clear();
    std::u16string main_name;
    if (!main_record_name(main_path, main_name, error) || !list_files(to_path(app_dir), files, error)) {
        return false;
    }
    auto main_file = std::find_if(files.begin(), files.end(), [&](const app_file& f) { return f.name == main_name; });
    if (main_file == files.end()) {
        error = "main executable " + in_quotes(main_path) + " is not a file inside " + in_quotes(app_dir);
        return false;
    }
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
