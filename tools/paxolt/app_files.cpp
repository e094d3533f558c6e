#include "paxolt/app_files.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "paxolt/platform.h"
#include "paxolt/record_names.h"

namespace fs = std::filesystem;

static std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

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
    // in a read error.
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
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

// Windows cannot hold a file and a folder, or two files, whose names differ only in
// letter case in one folder: the second would overwrite or block the first.
static bool check_case_collisions(const std::vector<app_file>& files, std::string& error) {
    std::map<std::u16string, const app_file*> file_names;
    for (const app_file& file : files) {
        auto [at, added] = file_names.emplace(fold_case(file.name), &file);
        if (!added) {
            error = "names " + in_quotes(at->second->shown) + " and " + in_quotes(file.shown) +
                    " are the same when letter case is ignored, as it is on Windows";
            return false;
        }
    }
    for (const app_file& file : files) {
        std::u16string folded = fold_case(file.name);
        for (size_t cut = folded.find(u'\\'); cut != std::u16string::npos; cut = folded.find(u'\\', cut + 1)) {
            auto clash = file_names.find(folded.substr(0, cut));
            if (clash != file_names.end()) {
                error = "file " + in_quotes(clash->second->shown) + " and the folder of " + in_quotes(file.shown) +
                        " are the same when letter case is ignored, as it is on Windows";
                return false;
            }
        }
    }
    return true;
}

// A name that Windows can keep as its own short name: one to eight characters, then at
// most one dot and one to three more, none of them blank or a character that short names
// leave out. A name of any other form gets a generated short name, NAME~N.EXT or the like.
static bool has_short_form(const std::u16string& name) {
    size_t dot = name.find(u'.');
    size_t base = dot == std::u16string::npos ? name.size() : dot;
    size_t extension = dot == std::u16string::npos ? 0 : name.size() - dot - 1;
    if (base < 1 || base > 8 || (dot != std::u16string::npos && (extension < 1 || extension > 3)) ||
        name.find(u'.', base + 1) != std::u16string::npos) {
        return false;
    }
    for (char16_t c : name) {
        if (c >= 0x80 || c == u' ' || c == u'+' || c == u',' || c == u';' || c == u'=' || c == u'[' || c == u']') {
            return false;
        }
    }
    return true;
}

// Windows gives a long name a short (8.3) alias as well, such as ALONGF~1.TXT or a hashed
// ALON~LFQ.TXT, and opens the same file under either. A packed name of that form beside a
// long name could be the long one's alias: one record would overwrite the other. So a name
// that has the short form and holds a '~' is refused in any folder that also holds a long name.
static bool check_short_name_aliases(const std::vector<app_file>& files, std::string& error) {
    struct entry {
        std::u16string name;
        std::string shown;
    };
    std::map<std::u16string, std::vector<entry>> folders;  // folded folder -> its names
    for (const app_file& file : files) {
        std::u16string folder;  // the folder so far, as the record name spells it
        size_t start = 0;
        size_t shown_start = 0;
        for (;;) {
            size_t cut = file.name.find(u'\\', start);
            size_t shown_cut = file.shown.find('/', shown_start);
            std::u16string component = file.name.substr(start, cut - start);
            std::vector<entry>& names = folders[fold_case(folder)];
            if (std::none_of(names.begin(), names.end(), [&](const entry& e) { return e.name == component; })) {
                names.push_back({component, file.shown.substr(0, shown_cut)});
            }
            if (cut == std::u16string::npos || shown_cut == std::string::npos) {
                break;
            }
            folder = file.name.substr(0, cut + 1);
            start = cut + 1;
            shown_start = shown_cut + 1;
        }
    }
    for (const auto& [folder, names] : folders) {
        auto long_name = std::find_if(names.begin(), names.end(), [](const entry& e) { return !has_short_form(e.name); });
        if (long_name == names.end()) {
            continue;
        }
        for (const entry& e : names) {
            if (has_short_form(e.name) && e.name.find(u'~') != std::u16string::npos) {
                error = "name " + in_quotes(e.shown) + " has the form of a short (8.3) name, which Windows may give " +
                        in_quotes(long_name->shown) + " as well; the two could be one file on Windows";
                return false;
            }
        }
    }
    return true;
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
    if (!check_case_collisions(files, error) || !check_short_name_aliases(files, error)) {
        return false;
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
