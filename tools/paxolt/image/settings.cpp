#include "paxolt/image/settings.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shared/launcher_data.h"
#include "shared/path_spec_keys.h"
#include "shared/path_spec_syntax.h"
#include "paxolt/image/path_spec_check.h"
#include "paxolt/block/record_names.h"
#include "paxolt/host/text_encoding.h"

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
    // A value given as an option stays as it is: one that cannot be a folder name is
    // refused, since the developer can give another.
    auto take = [&](std::string& field, std::string* as_written, const std::string& from_data,
                    const std::string& fallback, const char* what) {
        if (!field.empty()) {
            return;
        }
        if (identity.has_version && !from_data.empty()) {
            field = folder_name_of(from_data);
            if (as_written != nullptr && field != from_data) {
                *as_written = from_data;
            }
            return;
        }
        field = folder_name_of(fallback);
        guesses.push_back(what);
    };
    // The product first: it is the company's fallback.
    take(settings.product, &settings.product_as_written, identity.product, fallback_name, "product");
    take(settings.company, &settings.company_as_written, identity.company, settings.product, "company");
    take(settings.version, nullptr, identity.version, fallback_version, "version");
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

// The build-time value that `entry`'s key stands for, or nullptr for an unknown key and
// for a key the launcher fills when it runs.
static const std::string* build_time_value(const launcher_settings& settings, const path_spec_key_entry* entry) {
    switch (entry != nullptr ? entry->value : path_spec_value::none) {
        case path_spec_value::company:
            return &settings.company;
        case path_spec_value::product:
            return &settings.product;
        case path_spec_value::version:
            return &settings.version;
        case path_spec_value::build:
            return &settings.build;
        case path_spec_value::none:
            break;
    }
    return nullptr;
}

// Calls `literal` with the text between the keys and `key` with every closed key (nullptr
// when unknown) and its text as written, "{name}", in order. What the launcher would drop
// (a key name started again, a key never closed) and a '}' that closes no key come as
// literal text; only a spec that check_path_spec refuses holds them.
template <typename Literal, typename Key>
static void walk_spec(const std::string& spec, Literal literal, Key key) {
    (void)walk_path_spec(
        spec.data(), spec.size(),
        [&](char unit) {
            literal(std::string(1, unit));
            return true;
        },
        [&](const char* name, size_t length) {
            key(find_path_spec_key(name, length, path_spec_reader::tool), std::string(name - 1, length + 2));
            return true;
        },
        [&](path_spec_event what, const char* open, const char* at) {
            if (what == path_spec_event::reopened || what == path_spec_event::unclosed) {
                literal(std::string(open, at));
            } else if (what == path_spec_event::stray_close) {
                literal("}");
            }
            return true;
        });
}

// The spec with build-time values put in for its keys: every one, or only the tool's own,
// which the launcher never sees.
static std::string spec_filled_in(const launcher_settings& settings, bool tools_own_only) {
    std::string spec;
    walk_spec(
        settings.path_spec, [&](const std::string& text) { spec += text; },
        [&](const path_spec_key_entry* entry, const std::string& whole) {
            const bool fill = entry != nullptr && (entry->tools_own || !tools_own_only);
            const std::string* value = fill ? build_time_value(settings, entry) : nullptr;
            spec += value != nullptr ? *value : whole;
        });
    return spec;
}

std::string spec_with_values(const launcher_settings& settings) { return spec_filled_in(settings, false); }

std::string build_value(const std::string& index) {
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(index.data()), index.size());
    char text[path_spec_build_digits + 1];
    static_assert(path_spec_build_digits == 8, "a CRC-32 in hex");
    std::snprintf(text, sizeof text, "%08lx", crc & 0xFFFFFFFFul);
    return text;
}

std::string spec_for_launcher(const launcher_settings& settings) { return spec_filled_in(settings, true); }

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

static bool spec_uses_value(const std::string& spec, path_spec_value wanted) {
    bool used = false;
    walk_spec(
        spec, [](const std::string&) {},
        [&](const path_spec_key_entry* entry, const std::string&) { used |= entry != nullptr && entry->value == wanted; });
    return used;
}

std::vector<std::string> identity_warnings(const launcher_settings& settings, const executable_identity& identity,
                                           const std::string& shown, const std::string& guessed) {
    std::vector<std::string> warnings;
    const std::string main = "'" + shown + "'";
    if (!guessed.empty() && !identity.has_version) {
        warnings.push_back(main + " has no version data: its " + guessed + " " +
                           (guessed.find(' ') == std::string::npos ? "was" : "were") + " guessed (" + settings.company +
                           ", " + settings.product + ", " + settings.version +
                           "); set them with --company, --product and --version");
    } else if (!guessed.empty()) {
        // The version comes from the fixed file info, which version data always has.
        const bool company = guessed.find("company") != std::string::npos;
        const bool product = guessed.find("product") != std::string::npos;
        warnings.push_back(main + " has version data but no " +
                           (company && product ? "CompanyName or ProductName" : company ? "CompanyName" : "ProductName") +
                           ": its " + guessed + " " + (company && product ? "were" : "was") + " guessed (" +
                           (company ? settings.company : "") + (company && product ? ", " : "") +
                           (product ? settings.product : "") + "); set " + (company && product ? "them" : "it") +
                           " with " + (company ? "--company" : "") + (company && product ? " and " : "") +
                           (product ? "--product" : ""));
    }
    struct renamed {
        const char* what;
        path_spec_value value;
        const char* key;
        const char* option;
        const std::string& written;
        const std::string& folder;
    };
    std::vector<renamed> renames;
    const renamed values[] = {
        {"company", path_spec_value::company, "COMPANY", "--company", settings.company_as_written, settings.company},
        {"product", path_spec_value::product, "PRODUCT", "--product", settings.product_as_written, settings.product}};
    for (const renamed& value : values) {
        if (!value.written.empty() && spec_uses_value(settings.path_spec, value.value)) {
            renames.push_back(value);
        }
    }
    if (!renames.empty()) {
        const bool both = renames.size() == 2;
        std::string line = main + " has version data";
        if (identity.string_tables > 1) {
            line += " (its " + identity.strings_from + " strings, of " + std::to_string(identity.string_tables) +
                    " languages)";
        }
        std::string names;
        std::string folders;
        std::string keys;
        std::string options;
        for (size_t i = 0; i < renames.size(); ++i) {
            const char* joint = i == 0 ? "" : " and ";
            names += joint + std::string(renames[i].what) + " '" + renames[i].written + "'";
            folders += joint + std::string("'") + renames[i].folder + "'";
            keys += joint + std::string("{") + renames[i].key + "}";
            options += joint + std::string(renames[i].option);
        }
        line += " whose " + names + (both ? " are no folder names" : " is no folder name") +
                ": the launcher unpacks to " + folders + " for " + keys + ", and its version data keeps " +
                (both ? "them" : "it") + " as written (" + options + (both ? " set others)" : " sets another)");
        warnings.push_back(line);
    }
    return warnings;
}

std::string runtime_identity_warning(const launcher_settings& settings, const std::string& shown,
                                     const std::string& guessed) {
    return "'" + shown + "' is started with fixed arguments, so its version data names the runtime, not the "
           "application: the " + guessed + " " + (guessed.find(' ') == std::string::npos ? "was" : "were") +
           " guessed from the output's name (" + settings.company + ", " + settings.product + ", " + settings.version +
           "); set them with --company, --product and --version";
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
        [&](const path_spec_key_entry* entry, const std::string& whole) {
            const std::string* value = build_time_value(settings, entry);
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
