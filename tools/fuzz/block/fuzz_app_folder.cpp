// The names of an application folder as the packer gathers them: the input is a list of
// paths, one a line, the first the main executable; each becomes an empty file of a
// scratch folder. What passes must be names that no two files share on Windows.
#include <cstdio>
#include <filesystem>
#include <set>

#include "fuzz_input.h"
#include "paxolt/block/app_files.h"
#include "paxolt/block/record_names.h"

namespace fs = std::filesystem;

namespace {

// Only paths that stay inside the scratch folder are made.
bool stays_inside(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return false;
    }
    for (size_t start = 0;;) {
        size_t cut = path.find('/', start);
        std::string component = path.substr(start, cut - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (cut == std::string::npos) {
            return true;
        }
        start = cut + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = side_file(".app");
    std::error_code ec;
    (void)fs::remove_all(folder, ec);
    require(fs::create_directory(folder, ec), "the scratch folder");
    std::vector<std::string> paths;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= text.size() && paths.size() < 64;) {
        size_t cut = text.find('\n', start);
        cut = cut == std::string::npos ? text.size() : cut;
        paths.push_back(text.substr(start, cut - start));
        start = cut + 1;
    }
    for (const std::string& path : paths) {
        if (path.find('\0') != std::string::npos || !stays_inside(path)) {
            continue;
        }
        fs::path where = fs::path(folder) / path;
        (void)fs::create_directories(where.parent_path(), ec);
        if (std::FILE* file = std::fopen(where.c_str(), "wb")) {
            (void)std::fclose(file);
        }
    }
    std::vector<app_file> files;
    std::vector<std::string> warnings;
    std::string error;
    if (gather_app_files(folder, paths[0], 0, {}, files, warnings, error)) {
        std::set<std::u16string> folded;
        std::set<std::u16string> folders;
        for (const app_file& file : files) {
            std::string reason;
            require(file.name.size() <= max_name_units && is_relative_record_name(file.name, reason),
                    "every name gathered is a record name");
            require(folded.insert(fold_case(file.name)).second, "no two names are one on Windows");
            for (size_t cut = 0; (cut = file.name.find(u'\\', cut + 1)) != std::u16string::npos;) {
                folders.insert(fold_case(file.name.substr(0, cut)));
            }
        }
        for (const std::u16string& folder : folders) {
            require(folded.count(folder) == 0, "no file is one on Windows with a folder");
        }
    } else {
        require(!error.empty(), "a refused folder says why");
    }
    return 0;
}
