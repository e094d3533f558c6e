#include "paxolt/record_names.h"

#include "paxolt/text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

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

// The launcher keeps its own files in the target folder under names that begin so (its
// marker of the build it unpacked there, launcher/target_folder.cpp).
static bool is_launcher_name(const std::u16string& first_component) {
    return first_component.size() >= 8 && equals_ignoring_ascii_case(first_component.substr(0, 8), ".PAXOLT-");
}
static const char launcher_name_reason[] =
    "begins with '.paxolt-', which the launcher keeps for its own files in its target folder";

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
        if (i == 0 && is_launcher_name(component)) {
            error = "name '" + shown + "' " + launcher_name_reason;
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
        if (start == 0 && is_launcher_name(component)) {
            reason = launcher_name_reason;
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

// Units that survive the launcher's making the folder a full path: separators may
// merge, and dots and spaces may be dropped at the end of a folder name, so only the
// other units count.
static size_t kept_units(const std::u16string& text) {
    size_t kept = 0;
    for (char16_t c : text) {
        if (c != u'\\' && c != u'/' && c != u'.' && c != u' ') {
            ++kept;
        }
    }
    return kept;
}

size_t min_target_folder_units(const std::string& path_spec, const std::string& company, const std::string& product,
                               const std::string& version) {
    std::u16string spec;
    if (!utf16_of_utf8(path_spec, spec)) {
        return 0;
    }
    size_t units = 0;
    std::u16string segment;  // literal text since the last separator
    std::u16string key;
    bool key_open = false;
    auto value_units = [](const std::string& value) {
        std::u16string wide;
        return utf16_of_utf8(value, wide) ? kept_units(wide) : 0;
    };
    for (size_t i = 0; i <= spec.size(); ++i) {
        char16_t c = i < spec.size() ? spec[i] : u'\\';
        if (c == u'{') {
            key_open = true;
            key.clear();
        } else if (c == u'}' && key_open) {
            key_open = false;
            if (equals_ignoring_ascii_case(key, "COMPANY")) {
                units += value_units(company);
            } else if (equals_ignoring_ascii_case(key, "PRODUCT")) {
                units += value_units(product);
            } else if (equals_ignoring_ascii_case(key, "VERSION") || equals_ignoring_ascii_case(key, "FILE_VERSION") ||
                       equals_ignoring_ascii_case(key, "PRODUCT_VERSION")) {
                units += value_units(version);
            } else if (equals_ignoring_ascii_case(key, "RANDOM")) {
                units += 11;
            } else if (equals_ignoring_ascii_case(key, "TIME_US")) {
                units += 6;
            } else if (equals_ignoring_ascii_case(key, "PID") || equals_ignoring_ascii_case(key, "TIME")) {
                units += 1;
            }
        } else if (key_open) {
            key += c;
        } else if (c == u'\\' || c == u'/') {
            // A ".." folder takes the folder before it away, which literal text cannot bound.
            if (segment == u"..") {
                return 0;
            }
            segment.clear();
        } else {
            segment += c;
            units += kept_units(std::u16string(1, c));
        }
    }
    return units;
}
