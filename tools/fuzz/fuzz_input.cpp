#include "fuzz_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

std::string base;
std::vector<std::string> made;

void remove_files() {
    std::error_code ec;
    for (const std::string& path : made) {
        (void)std::filesystem::remove_all(path, ec);
    }
}

const std::string& base_path() {
    if (base.empty()) {
        const char* folder = std::getenv("TMPDIR");
        std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/paxolt-fuzz-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) {
            std::perror("fuzz: cannot make the input file");
            std::abort();
        }
        (void)close(fd);
        base = name;
        made.push_back(base);
        (void)std::atexit(remove_files);
    }
    return base;
}

}  // namespace

const std::string& input_file(const uint8_t* data, size_t size) {
    const std::string& path = base_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror("fuzz: cannot write the input file");
        std::abort();
    }
    return path;
}

std::string side_file(const char* suffix) {
    std::string path = base_path() + suffix;
    made.push_back(path);
    return path;
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz: broken: %s\n", what);
        std::abort();
    }
}
