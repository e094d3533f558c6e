#include "paxolt/settings.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "launcher/launcher_data.h"
#include "paxolt/path_spec_check.h"
#include "paxolt/record_names.h"
#include "paxolt/text_encoding.h"

static bool has_control_character(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

static bool is_version_number(const std::string& version) {
    // The version data holds four 16-bit numbers.
    int parts = 0;
    size_t digits = 0;
    unsigned long value = 0;
    for (size_t i = 0; i <= version.size(); ++i) {
        char c = i < version.size() ? version[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (++digits > 5 || value > 65535) {
                return false;
            }
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = 0;
            value = 0;
        } else {
            return false;
        }
    }
    return parts == 4;
}

void resolve_identity(launcher_settings& settings, const executable_identity& identity,
                      const std::string& fallback_name, icon_group& icons, std::string& guessed) {
    std::vector<const char*> guesses;
    auto take = [&](std::string& field, const std::string& from_data, const std::string& fallback, const char* what) {
        if (!field.empty()) {
            return;
        }
        if (identity.has_version && !from_data.empty()) {
            field = from_data;
            return;
        }
        field = fallback;
        guesses.push_back(what);
    };
    // The product first: it is the company's fallback.
    take(settings.product, identity.product, fallback_name, "product");
    take(settings.company, identity.company, settings.product, "company");
    take(settings.version, identity.version, fallback_version, "version");
    if (settings.icon.empty()) {
        icons = identity.icons;
    }
    // Said in the order of the options: company, product and version.
    std::sort(guesses.begin(), guesses.end(), [](const char* a, const char* b) {
        auto rank = [](const char* what) { return what[0] == 'c' ? 0 : what[0] == 'p' ? 1 : 2; };
        return rank(a) < rank(b);
    });
    guessed.clear();
    for (size_t i = 0; i < guesses.size(); ++i) {
        guessed += i == 0 ? "" : i + 1 == guesses.size() ? " and " : ", ";
        guessed += guesses[i];
    }
}

// Each key as the launcher matches it: without regard to ASCII letter case.
static bool same_key(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i]) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// The build-time value of `key`, or nullptr for a key the launcher fills when it runs.
static const std::string* build_time_value(const launcher_settings& settings, const std::string& key) {
    if (same_key(key, "COMPANY")) {
        return &settings.company;
    }
    if (same_key(key, "PRODUCT")) {
        return &settings.product;
    }
    if (same_key(key, "VERSION") || same_key(key, "FILE_VERSION") || same_key(key, "PRODUCT_VERSION")) {
        return &settings.version;
    }
    if (same_key(key, "BUILD")) {
        return &settings.build;
    }
    return nullptr;
}

// Calls `each` with the name of every closed key in the spec, in order, and with the
// text between them.
template <typename Literal, typename Key>
static void walk_spec(const std::string& spec, Literal literal, Key key) {
    size_t at = 0;
    while (at < spec.size()) {
        size_t open = spec.find('{', at);
        size_t close = open == std::string::npos ? std::string::npos : spec.find('}', open);
        if (close == std::string::npos) {
            literal(spec.substr(at));
            return;
        }
        // A second '{' starts the name again, as in the launcher.
        size_t last_open = spec.rfind('{', close);
        literal(spec.substr(at, last_open - at));
        key(spec.substr(last_open + 1, close - last_open - 1), spec.substr(last_open, close - last_open + 1));
        at = close + 1;
    }
}

std::string spec_with_values(const launcher_settings& settings) {
    std::string shown;
    walk_spec(
        settings.path_spec, [&](const std::string& text) { shown += text; },
        [&](const std::string& name, const std::string& whole) {
            const std::string* value = build_time_value(settings, name);
            shown += value != nullptr ? *value : whole;
        });
    return shown;
}

std::string build_value(const std::string& index) {
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(index.data()), index.size());
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", crc & 0xFFFFFFFFul);
    return text;
}

std::string spec_for_launcher(const launcher_settings& settings) {
    std::string spec;
    walk_spec(
        settings.path_spec, [&](const std::string& text) { spec += text; },
        [&](const std::string& name, const std::string& whole) { spec += same_key(name, "BUILD") ? settings.build : whole; });
    return spec;
}

bool spec_keeps_versions_side_by_side(const std::string& spec) {
    // The last two folder names; '/' separates as '\\' does.
    size_t last = spec.find_last_of("\\/");
    if (last == std::string::npos || last == 0) {
        return false;
    }
    size_t before = spec.find_last_of("\\/", last - 1);
    std::string leaf = spec.substr(last + 1);
    std::string parent = spec.substr(before == std::string::npos ? 0 : before + 1, last - (before == std::string::npos ? 0 : before + 1));
    auto upper = [](std::string text) {
        for (char& c : text) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return text;
    };
    leaf = upper(leaf);
    return (leaf == "{VERSION}-{BUILD}" || leaf == "{VERSION}") && upper(parent).find("{PRODUCT}") != std::string::npos;
}

bool check_launcher_settings(const launcher_settings& settings, std::string& error) {
    if (!is_version_number(settings.version)) {
        error = "invalid version '" + settings.version + "': expected four numbers from 0 to 65535, such as 1.4.0.0";
        return false;
    }
    if (has_control_character(settings.path_spec)) {
        error = "invalid path spec: it holds a control character";
        return false;
    }
    if (!check_path_spec(settings.path_spec, error)) {
        return false;
    }
    const struct {
        const char* label;
        const std::string& text;
        size_t units;
    } values[] = {
        {"path spec", settings.path_spec, LAUNCHER_DATA_PATH_SPEC_UNITS},
        {"company", settings.company, LAUNCHER_DATA_COMPANY_UNITS},
        {"product", settings.product, LAUNCHER_DATA_PRODUCT_UNITS},
        {"version", settings.version, LAUNCHER_DATA_VERSION_UNITS},
    };
    for (const auto& value : values) {
        std::u16string wide;
        if (!utf16_of_utf8(value.text, wide)) {
            error = std::string("invalid ") + value.label + ": it is not valid UTF-8";
            return false;
        }
        if (wide.empty() || has_control_character(value.text)) {
            error = std::string("invalid ") + value.label + " '" + value.text +
                    "': it must be non-empty and without control characters";
            return false;
        }
        if (wide.size() > value.units - 1) {
            error = std::string("invalid ") + value.label + ": it has " + std::to_string(wide.size()) +
                    " UTF-16 units; a launcher holds at most " + std::to_string(value.units - 1);
            return false;
        }
    }
    // A value that stands in the path spec becomes one folder name there.
    bool ok = true;
    walk_spec(
        settings.path_spec, [](const std::string&) {},
        [&](const std::string& name, const std::string& whole) {
            const std::string* value = build_time_value(settings, name);
            std::u16string wide;
            std::string reason;
            if (ok && value != nullptr && utf16_of_utf8(*value, wide) && !check_name_component(wide, reason)) {
                error = "'" + *value + "' cannot stand for " + whole + " in the path spec: as a folder name it " +
                        reason;
                ok = false;
            }
        });
    return ok;
}
