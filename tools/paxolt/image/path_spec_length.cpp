#include "paxolt/image/path_spec_length.h"

#include <algorithm>
#include <vector>

#include "shared/path_spec_keys.h"
#include "shared/path_spec_syntax.h"
#include "paxolt/host/text_encoding.h"

namespace {

// A folder key's value on a typical machine: the profile C:\Users\NAME with a user name of
// typical_user_name_units, local application data below it, the temporary folder below that.
size_t typical_key_units(const path_spec_key_entry& entry) {
    const size_t profile = 9 + typical_user_name_units;  // C:\Users\NAME
    switch (entry.key) {
        case path_spec_key::home:
            return profile;
        case path_spec_key::cache_dir:
            return profile + 14;  // \AppData\Local
        case path_spec_key::temp:
            return profile + 14 + 5;  // \Temp
        default:
            return entry.fewest_units;
    }
}

size_t target_folder_units(const std::string& path_spec, const std::string& company, const std::string& product,
                           const std::string& version, bool typical) {
    std::u16string spec;
    if (!utf16_of_utf8(path_spec, spec)) {
        return 0;
    }
    // The spec as the launcher expands it, each unit with the fewest units it stands for:
    // literal text and the build-time values one each, a key the launcher fills when it runs
    // its shortest value (the key table's fewest units). `key` marks a key whose value is
    // not known here, which is no separator.
    struct unit {
        char16_t text;
        size_t weight;
        bool key;
    };
    std::vector<unit> expanded;
    auto append_value = [&expanded](const std::string& value) {
        std::u16string wide;
        if (utf16_of_utf8(value, wide)) {
            for (char16_t c : wide) {
                expanded.push_back({c, 1, false});
            }
        }
    };
    auto literal = [&expanded](char16_t c) {
        expanded.push_back({c, 1, false});
        return true;
    };
    auto key = [&](const char16_t* name, size_t name_length) {
        const path_spec_key_entry* entry = find_path_spec_key(name, name_length, path_spec_reader::tool);
        const path_spec_value value = entry != nullptr ? entry->value : path_spec_value::none;
        if (value == path_spec_value::company) {
            append_value(company);
        } else if (value == path_spec_value::product) {
            append_value(product);
        } else if (value == path_spec_value::version) {
            append_value(version);
        } else {
            // A value the launcher makes, and {BUILD}, put in after this count, count their
            // fewest units; an unknown key, which the spec's check refuses, counts none.
            const size_t units = entry == nullptr ? 0 : typical ? typical_key_units(*entry) : entry->fewest_units;
            expanded.push_back({u'K', units, true});
        }
        return true;
    };
    // A spec that has not been checked yet is counted as leniently as it reads: a '}' that
    // closes no key is literal text, and what the launcher drops counts nothing.
    auto event = [&expanded](path_spec_event what, const char16_t*, const char16_t*) {
        if (what == path_spec_event::stray_close) {
            expanded.push_back({u'}', 1, false});
        }
        return true;
    };
    (void)walk_path_spec(spec.data(), spec.size(), literal, key, event);
    auto weight_of = [&expanded](size_t from, size_t to) {
        size_t units = 0;
        for (size_t i = from; i < to; ++i) {
            units += expanded[i].weight;
        }
        return units;
    };
    // A path in the \\?\ form is taken as it stands: every unit is in the target.
    static const char16_t verbatim[] = u"\\\\?\\";
    if (spec.compare(0, 4, verbatim) == 0) {
        return weight_of(0, expanded.size());
    }
    // Otherwise the launcher makes the path full as the system does: '/' is a separator
    // too, a run of separators becomes one, a "." folder name goes with its separator, and a
    // ".." takes the folder before it away, which literal text cannot bound. Folder names
    // never end in a dot or a space here (the spec's and the values' checks refuse them), so
    // no other unit is dropped; a relative spec is counted without the folder it is joined to.
    auto is_separator = [](const unit& u) { return !u.key && (u.text == u'\\' || u.text == u'/'); };
    size_t units = 0;
    size_t names = 0;
    size_t i = 0;
    bool leading = !expanded.empty() && is_separator(expanded[0]);
    while (i < expanded.size()) {
        while (i < expanded.size() && is_separator(expanded[i])) {
            ++i;
        }
        size_t begin = i;
        while (i < expanded.size() && !is_separator(expanded[i])) {
            ++i;
        }
        if (begin == i) {
            break;
        }
        bool dots = std::all_of(expanded.begin() + static_cast<std::ptrdiff_t>(begin),
                                expanded.begin() + static_cast<std::ptrdiff_t>(i),
                                [](const unit& u) { return !u.key && u.text == u'.'; });
        if (dots && i - begin == 2) {
            return 0;
        }
        if (dots && i - begin == 1) {
            continue;
        }
        units += weight_of(begin, i);
        ++names;
    }
    if (names == 0) {
        return leading ? 1 : 0;
    }
    // One separator between names, one before the first where the spec has one, and one
    // after the last where it ends in one.
    bool trailing = is_separator(expanded.back());
    return units + (names - 1) + (leading ? 1 : 0) + (trailing ? 1 : 0);
}

}  // namespace

size_t min_target_folder_units(const std::string& path_spec, const std::string& company, const std::string& product,
                               const std::string& version) {
    return target_folder_units(path_spec, company, product, version, false);
}

size_t typical_target_folder_units(const std::string& path_spec, const std::string& company,
                                   const std::string& product, const std::string& version) {
    return target_folder_units(path_spec, company, product, version, true);
}

std::string long_path_warning(size_t folder_units, const std::vector<std::pair<std::u16string, std::string>>& names) {
    if (folder_units == 0) {
        return std::string();
    }
    size_t over = 0;
    const std::pair<std::u16string, std::string>* longest = nullptr;
    for (const auto& name : names) {
        // The folder, one '\' and the name.
        if (folder_units + 1 + name.first.size() > classic_path_units) {
            ++over;
            if (longest == nullptr || name.first.size() > longest->first.size()) {
                longest = &name;
            }
        }
    }
    if (longest == nullptr) {
        return std::string();
    }
    return std::to_string(over) + (over == 1 ? " name passes " : " names pass ") +
           std::to_string(classic_path_units) + " UTF-16 units below a typical target folder (" +
           std::to_string(folder_units) + " units, for a user name of " + std::to_string(typical_user_name_units) +
           "), the longest '" + longest->second + "' at " + std::to_string(folder_units + 1 + longest->first.size()) +
           ": the application needs long paths enabled on the user's machine";
}

std::string working_directory_warning(size_t folder_units) {
    if (folder_units < refused_current_directory_units) {
        return std::string();
    }
    return "with --working-directory app the application starts in its target folder, " +
           std::to_string(folder_units) + " UTF-16 units on a typical machine (for a user name of " +
           std::to_string(typical_user_name_units) + "): Windows starts no program in a current directory of " +
           std::to_string(refused_current_directory_units) +
           " units or more, so the launcher gives it the folder's short (8.3) form, which a volume without short "
           "names does not have; a shorter path spec avoids that";
}
