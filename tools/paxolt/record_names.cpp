#include "paxolt/record_names.h"

#include "paxolt/text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

#include <algorithm>
#include <cstdio>

static bool equals_ignoring_ascii_case(const std::u16string& text, const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size()) {
            return false;
        }
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (c != static_cast<unsigned char>(word[i])) {
            return false;
        }
    }
    return i == text.size();
}

// Windows opens a device, not a file, for these names, also with an extension.
static bool is_device_name(const std::u16string& component) {
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') {
        base.pop_back();
    }
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices) {
        if (equals_ignoring_ascii_case(base, device)) {
            return true;
        }
    }
    if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9') {
        std::u16string stem = base.substr(0, 3);
        return equals_ignoring_ascii_case(stem, "COM") || equals_ignoring_ascii_case(stem, "LPT");
    }
    return false;
}

bool check_name_component(const std::u16string& component, std::string& reason) {
    if (component.empty()) {
        reason = "has an empty folder name";
        return false;
    }
    if (component == u"." || component == u"..") {
        reason = "has a '.' or '..' component";
        return false;
    }
    for (char16_t c : component) {
        if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
            c == u'*' || c == u'\\' || c == u'/') {
            char shown[16];
            if (c < 0x20) {
                std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(c));
            } else {
                std::snprintf(shown, sizeof shown, "'%c'", static_cast<char>(c));
            }
            reason = std::string("holds the character ") + shown + ", which Windows does not allow in file names";
            return false;
        }
    }
    if (component.back() == u'.' || component.back() == u' ') {
        reason = "has a folder or file name that ends in a dot or space, which Windows would drop";
        return false;
    }
    if (is_device_name(component)) {
        reason = "uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
        return false;
    }
    return true;
}

bool make_record_name(const std::vector<std::string>& components, const std::string& shown, std::u16string& name,
                      std::string& error) {
    name.clear();
    for (size_t i = 0; i < components.size(); ++i) {
        std::u16string component;
        if (!utf16_of_utf8(components[i], component)) {
            error = "name '" + shown + "' is not valid UTF-8";
            return false;
        }
        std::string reason;
        if (i == 0 && component.size() >= 2 && component[1] == u':' &&
            ((component[0] >= u'A' && component[0] <= u'Z') || (component[0] >= u'a' && component[0] <= u'z'))) {
            error = "name '" + shown + "' holds a drive";
            return false;
        }
        if (!check_name_component(component, reason)) {
            error = "name '" + shown + "' " + reason;
            return false;
        }
        if (i > 0) {
            name += u'\\';
        }
        name += component;
    }
    if (name.empty()) {
        error = "name '" + shown + "' is empty";
        return false;
    }
    if (name.size() > max_name_units) {
        error = "name '" + shown + "' has " + std::to_string(name.size()) + " UTF-16 units; the most is " +
                std::to_string(max_name_units);
        return false;
    }
    return true;
}

bool is_relative_record_name(const std::u16string& name, std::string& reason) {
    if (name.size() >= 2 && name[1] == u':') {
        reason = "holds a drive";
        return false;
    }
    size_t start = 0;
    for (;;) {
        // Windows takes '/' for a separator too.
        size_t cut = name.find_first_of(u"\\/", start);
        std::u16string component = name.substr(start, cut - start);
        if (component.empty()) {
            reason = start == 0 ? "is absolute" : "has an empty folder name";
            return false;
        }
        if (component == u"." || component == u"..") {
            reason = "has a '.' or '..' component";
            return false;
        }
        if (cut == std::u16string::npos) {
            return true;
        }
        start = cut + 1;
    }
}

std::u16string fold_case(const std::u16string& name) {
    // Simple upper-case mapping of each unit, as in the NTFS upcase table: no
    // normalisation, and the halves of a surrogate pair stay as they are.
    std::u16string folded = name;
#ifdef _WIN32
    // The system's own simple mapping, unit by unit.
    for (char16_t& c : folded) {
        if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF)) {
            c = static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
        } else if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
#else
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        } else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF) && unicode != static_cast<locale_t>(0)) {
            wint_t upper = towupper_l(c, unicode);
            if (upper <= 0xFFFF) {
                c = static_cast<char16_t>(upper);
            }
        }
    }
#endif
    return folded;
}

size_t min_target_folder_units(const std::string& path_spec, const std::string& company, const std::string& product,
                               const std::string& version) {
    std::u16string spec;
    if (!utf16_of_utf8(path_spec, spec)) {
        return 0;
    }
    // The spec as the launcher expands it, each unit with the fewest units it stands for:
    // literal text and the build-time values one each, a run-time key its shortest value
    // (the folders and the program's path none, PID and TIME one digit, the fresh RANDOM
    // and TIME_US their fixed widths). `key` marks a run-time key, which is no separator.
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
    std::u16string key;
    bool key_open = false;
    for (char16_t c : spec) {
        if (c == u'{') {
            key_open = true;
            key.clear();
        } else if (c == u'}' && key_open) {
            key_open = false;
            if (equals_ignoring_ascii_case(key, "COMPANY")) {
                append_value(company);
            } else if (equals_ignoring_ascii_case(key, "PRODUCT")) {
                append_value(product);
            } else if (equals_ignoring_ascii_case(key, "VERSION") || equals_ignoring_ascii_case(key, "FILE_VERSION") ||
                       equals_ignoring_ascii_case(key, "PRODUCT_VERSION")) {
                append_value(version);
            } else if (equals_ignoring_ascii_case(key, "RANDOM")) {
                expanded.push_back({u'K', 11, true});
            } else if (equals_ignoring_ascii_case(key, "TIME_US")) {
                expanded.push_back({u'K', 6, true});
            } else if (equals_ignoring_ascii_case(key, "PID") || equals_ignoring_ascii_case(key, "TIME")) {
                expanded.push_back({u'K', 1, true});
            } else {
                expanded.push_back({u'K', 0, true});
            }
        } else if (key_open) {
            key += c;
        } else {
            expanded.push_back({c, 1, false});
        }
    }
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
