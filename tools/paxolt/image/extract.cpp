#include "paxolt/image/extract.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "paxolt/image/launcher_image.h"
#include "paxolt/block/read_block.h"
#include "paxolt/block/record_names.h"
#include "paxolt/host/platform.h"
#include "paxolt/host/text_encoding.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "paxolt: %s\n", message.c_str());
    return 1;
}

// A content whose CRC-32 is 0 is stored with crc 1 (payload/FORMAT.md).
bool crc_matches(const block_record& record) {
    return record.crc == record.content_crc || (record.crc == 1 && record.content_crc == 0);
}

// The record name's folder and file names, UTF-8.
std::vector<std::string> names_of(const std::u16string& name) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        names.push_back(utf8_of_utf16(name.substr(start, end == std::u16string::npos ? end : end - start)));
        if (end == std::u16string::npos) {
            return names;
        }
        start = end + 1;
    }
}

fs::path target_of(const fs::path& dir, const std::u16string& name) {
    fs::path path = dir;
    for (const std::string& part : names_of(name)) {
        path /= to_path(part);
    }
    return path;
}

// What stands in the way of writing `name` below `dir` (shown as `shown_dir`): a folder on
// the way that is a file or a symbolic link, which would lead the file elsewhere, or what
// is at the file's place itself. Empty when nothing does.
std::string obstacle(const fs::path& dir, const std::string& shown_dir, const std::u16string& name, bool force) {
    std::error_code ec;
    fs::path folder = dir;
    std::string shown = shown_dir;
    std::vector<std::string> names = names_of(name);
    for (size_t i = 0; i < names.size(); ++i) {
        folder /= to_path(names[i]);
        shown += static_cast<char>(fs::path::preferred_separator) + names[i];
        fs::file_status status = fs::symlink_status(folder, ec);
        if (ec || !fs::exists(status)) {
            return std::string();
        }
        bool last = i + 1 == names.size();
        std::string where = in_quotes(shown);
        if (fs::is_symlink(status)) {
            return where + " is a symbolic link, and extract never writes through one";
        }
        if (!last && !fs::is_directory(status)) {
            return where + " is a file where the folder of " + in_quotes(utf8_of_utf16(name)) + " belongs";
        }
        if (last && !fs::is_regular_file(status)) {
            return where + " is in the way of the file " + in_quotes(utf8_of_utf16(name)) + ": it is no regular file";
        }
        if (last && !force) {
            return where + " exists; give --force to write over it";
        }
    }
    return std::string();
}

// The file being written, closed and removed unless it was written whole.
struct open_output {
    std::FILE* file = nullptr;
    std::string path;
    ~open_output() { abandon(); }
    void abandon() {
        if (file != nullptr) {
            (void)std::fclose(file);
            file = nullptr;
            remove_quietly(path);
        }
    }
};

}  // namespace

int extract_launcher(const std::string& launcher, const std::string& dir, bool force, extract_report report) {
    std::string error;
    launcher_info info;
    if (!read_launcher_info(launcher, info, error)) {
        return fail(error);
    }
    std::error_code ec;
    fs::file_status dir_status = fs::status(system_path(dir), ec);
    if (fs::exists(dir_status) && !fs::is_directory(dir_status)) {
        return fail("cannot extract into " + in_quotes(dir) + ": it is no folder");
    }
    // Its files may pass MAX_PATH where the folder itself does not.
    const fs::path root = system_path(dir, true);

    // First the whole stream as the launcher decodes it, every name and content checked and
    // every place to write looked at, without writing anything. It reads the stream, not
    // the index, so a launcher without one is extracted as well.
    record_name_set names;
    auto check = [&](const block_record& record, std::string& stop) {
        if (!add_record_name(names, record.name, stop)) {
            return false;
        }
        if (!crc_matches(record)) {
            stop = "record " + in_quotes(utf8_of_utf16(record.name)) + " does not match its crc: the launcher is damaged";
            return false;
        }
        stop = obstacle(root, dir, record.name, force);
        return stop.empty();
    };
    // A refusal names what is in the way; damage names the launcher.
    block_reading read = read_block(launcher, info.attached_data_offset, info.attached_data_size, true, check, error);
    if (read != block_reading::complete) {
        return fail(read == block_reading::refused ? error : launcher + ": " + error);
    }

    // Then the files, in the stream's order, each checked again as it is written.
    fs::create_directories(root, ec);
    if (ec) {
        return fail("cannot make " + in_quotes(dir) + ": " + ec.message());
    }
    open_output output;
    uint64_t count = 0;
    uint64_t bytes = 0;
    record_sink sink;
    sink.begin = [&](const block_record& record, std::string& stop) {
        fs::path path = target_of(root, record.name);
        std::error_code made;
        fs::create_directories(path.parent_path(), made);
        stop = obstacle(root, dir, record.name, force);
        if (!stop.empty()) {
            return false;
        }
        output.path = from_path(path);
        output.file = open_file(output.path, "wb");
        if (output.file == nullptr) {
            stop = "cannot write " + in_quotes(output.path) + ": " + system_message(errno);
            return false;
        }
        remove_on_interrupt(0, output.path);
        return true;
    };
    sink.write = [&](const unsigned char* data, size_t size, std::string& stop) {
        if (std::fwrite(data, 1, size, output.file) != size) {
            stop = "cannot write " + in_quotes(output.path) + ": " + system_message(errno);
            return false;
        }
        return true;
    };
    auto finish = [&](const block_record& record, std::string& stop) {
        bool closed = std::fclose(output.file) == 0;
        output.file = nullptr;
        if (!closed || !crc_matches(record)) {
            remove_quietly(output.path);
            stop = !closed ? "cannot write " + in_quotes(output.path) + ": " + system_message(errno)
                           : "record " + in_quotes(utf8_of_utf16(record.name)) + " does not match its crc";
            return false;
        }
        remove_on_interrupt(0, std::string());
        ++count;
        bytes += record.size;
        if (report == extract_report::each_file) {
            std::fprintf(stderr, "paxolt: %s\n", utf8_of_utf16(record.name).c_str());
        }
        return true;
    };
    read = read_block(launcher, info.attached_data_offset, info.attached_data_size, true, finish, error, nullptr, &sink);
    if (read != block_reading::complete) {
        output.abandon();
        return fail(read == block_reading::refused ? error : launcher + ": " + error);
    }
    if (report != extract_report::quiet) {
        std::printf("paxolt: extracted %llu file%s (%llu bytes) into %s\n", static_cast<unsigned long long>(count),
                    count == 1 ? "" : "s", static_cast<unsigned long long>(bytes), in_quotes(dir).c_str());
    }
    return 0;
}
