#include "paxolt/link_launcher.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "paxolt/path_spec_check.h"
#include "paxolt/process.h"

#ifndef PAXOLT_KIT_DIR
#define PAXOLT_KIT_DIR ""
#endif

namespace fs = std::filesystem;

static const std::string cross = "x86_64-w64-mingw32-";

// Text that stands inside a C string literal; UTF-8 passes through, and the compiler
// turns it into UTF-16 for the wide constants.
static std::string c_literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

static bool has_control_character(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool check_launcher_settings(const launcher_settings& settings, std::string& error) {
    // The version resource holds four 16-bit numbers.
    int parts = 0;
    size_t digits = 0;
    unsigned long value = 0;
    for (size_t i = 0; i <= settings.version.size(); ++i) {
        char c = i < settings.version.size() ? settings.version[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (++digits > 5 || value > 65535) {
                digits = 99;
            }
        } else if (c == '.' && digits > 0 && digits <= 5) {
            ++parts;
            digits = 0;
            value = 0;
        } else {
            parts = -1;
            break;
        }
    }
    if (parts != 4) {
        error = "invalid version '" + settings.version + "': expected four numbers from 0 to 65535, such as 1.4.0.0";
        return false;
    }
    // Company and product also stand in the resource script, whose strings take no escapes.
    for (const auto& [label, text] : {std::pair<const char*, const std::string&>{"company", settings.company},
                                      std::pair<const char*, const std::string&>{"product", settings.product}}) {
        if (text.empty() || has_control_character(text) || text.find('"') != std::string::npos ||
            text.find('\\') != std::string::npos) {
            error = std::string("invalid ") + label + " '" + text +
                    "': it must be non-empty, without control characters, double quotes or backslashes";
            return false;
        }
    }
    if (has_control_character(settings.path_spec)) {
        error = "invalid path spec: it holds a control character";
        return false;
    }
    return check_path_spec(settings.path_spec, error);
}

static std::string kit_folder(const launcher_settings& settings) {
    if (!settings.kit_dir.empty()) {
        return settings.kit_dir;
    }
    if (const char* env = getenv("PAXOLT_KIT"); env != nullptr && *env != '\0') {
        return env;
    }
    return PAXOLT_KIT_DIR;
}

static bool write_text(const fs::path& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

static bool link_in(const fs::path& work, const launcher_settings& settings, const fs::path& kit,
                    const std::string& block_path, const fs::path& exe, std::string& error) {
    std::string numbers = settings.version;
    for (char& c : numbers) {
        if (c == '.') {
            c = ',';
        }
    }
    std::string config =
        "/* Written by paxolt build for one launcher. */\n"
        "#define PAXOLT_PATH_SPEC " + c_literal(settings.path_spec) + "\n"
        "#define PAXOLT_COMPANY " + c_literal(settings.company) + "\n"
        "#define PAXOLT_PRODUCT " + c_literal(settings.product) + "\n"
        "#define PAXOLT_VERSION " + c_literal(settings.version) + "\n"
        "#define PAXOLT_VERSION_NUMBERS " + numbers + "\n";
    // The block goes in byte for byte; attached_data_size is its length, counted by the
    // assembler, and both land in read-only data.
    std::string assembly =
        "    .section .rdata,\"dr\"\n"
        "    .globl attached_data\n"
        "    .p2align 4\n"
        "attached_data:\n"
        "    .incbin \"block.bin\"\n"
        "attached_data_end:\n"
        "    .globl attached_data_size\n"
        "    .p2align 3\n"
        "attached_data_size:\n"
        "    .quad attached_data_end - attached_data\n";
    if (!write_text(work / "launcher_config.h", config, error) || !write_text(work / "attached.S", assembly, error)) {
        return false;
    }
    std::error_code ec;
    fs::create_symlink(fs::absolute(block_path), work / "block.bin", ec);
    fs::path icon = settings.icon.empty() ? kit / "paxolt.ico" : fs::path(settings.icon);
    if (!ec) {
        fs::copy_file(icon, work / "app.ico", ec);
    }
    if (!ec) {
        fs::copy_file(kit / "launcher.manifest", work / "launcher.manifest", ec);
    }
    if (ec) {
        error = "cannot prepare the link: " + ec.message();
        return false;
    }
    const std::string w = work.string();
    const std::string k = kit.string();
    return run_program({cross + "gcc-posix", "-c", "-O2", "-Wall", "-Werror", "-I", w, k + "/config.c", "-o", "config.o"},
                       w, error) &&
           run_program({cross + "gcc-posix", "-c", "attached.S", "-o", "attached.o"}, w, error) &&
           run_program({cross + "windres", "-c", "65001", "-I", w, "-i", k + "/launcher.rc", "-O", "coff", "-o",
                        "resources.o"},
                       w, error) &&
           run_program({cross + "g++-posix", "-municode", "-mwindows", "-static", "-s", "-Wl,--stack,0x968000",
                        "-Wl,--no-insert-timestamp",
                        // Sections start on page boundaries in the file too, so that the
                        // attached data can be mapped from the file as it stands instead
                        // of being copied into private memory at load (Wine copies any
                        // section that does not start on a page boundary).
                        "-Wl,--file-alignment,0x1000",
                        // The entry point lives in the kit's library, which the linker
                        // scans before the C runtime asks for it.
                        "-Wl,-u,wWinMain", "config.o", "attached.o", "resources.o", "-L", k,
                        "-lpaxolt_launcher", "-lzstd_decoder", "-lz", "-o", exe.string()},
                       w, error);
}

bool check_link_inputs(const launcher_settings& settings, std::string& error) {
    fs::path kit = kit_folder(settings);
    if (kit.empty() || !fs::exists(kit / "libpaxolt_launcher.a")) {
        error = "no launcher kit at '" + kit.string() + "' (build it with scripts/build, or pass --kit DIR)";
        return false;
    }
    if (!settings.icon.empty() && !fs::is_regular_file(settings.icon)) {
        error = "cannot read icon '" + settings.icon + "'";
        return false;
    }
    return true;
}

bool link_launcher(const launcher_settings& settings, const std::string& block_path, const std::string& output_path,
                   std::string& error) {
    if (!check_launcher_settings(settings, error) || !check_link_inputs(settings, error)) {
        return false;
    }
    fs::path kit = fs::absolute(kit_folder(settings));
    if (std::ifstream probe(block_path, std::ios::binary); !probe || !fs::is_regular_file(block_path)) {
        error = "cannot read attached data block '" + block_path + "'";
        return false;
    }
    std::string pattern = (fs::temp_directory_path() / "paxolt-link-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary folder";
        return false;
    }
    fs::path work = pattern;
    // Linked beside the output and renamed over it, so a failed build leaves no file behind.
    fs::path output = fs::absolute(output_path);
    fs::path partial = output;
    partial += ".partial";
    bool ok = link_in(work, settings, kit, block_path, partial, error);
    std::error_code ec;
    if (ok) {
        fs::rename(partial, output, ec);
        if (ec) {
            error = "cannot write '" + output_path + "': " + ec.message();
            ok = false;
        }
    }
    fs::remove(partial, ec);
    fs::remove_all(work, ec);
    return ok;
}
