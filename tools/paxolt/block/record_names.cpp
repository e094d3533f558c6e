#include "paxolt/block/record_names.h"

#include "paxolt/host/text_encoding.h"
#include "shared/record_name_rules.h"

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

// Windows opens a device, not a file, for these names, also with an extension. It takes
// the Latin-1 superscripts ¹ ² ³ as digits of COM and LPT names too.
static bool is_device_digit(char16_t c) {
    return (c >= u'1' && c <= u'9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}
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
    if (base.size() == 4 && is_device_digit(base[3])) {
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
static bool is_reserved_character(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*' ||
           c == u'\\' || c == u'/';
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
        if (is_reserved_character(c)) {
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
        reason =
            "uses a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³)";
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
    // A fault in the first folder or file name comes before the launcher's own names, which
    // come before a fault further on.
    size_t fault_start = 0;
    record_name_fault fault = find_record_name_fault(name.data(), name.size(), &fault_start);
    if (fault == record_name_fault::none || fault_start != 0) {
        if (is_launcher_name(name.substr(0, name.find_first_of(u"\\/")))) {
            reason = launcher_name_reason;
            return false;
        }
    }
    if (fault == record_name_fault::none) {
        return true;
    }
    // In the order of record_name_fault.
    static const char* const reasons[] = {"", "holds a drive", "is absolute", "has an empty folder name",
                                          "has a '.' or '..' component"};
    reason = reasons[static_cast<size_t>(fault)];
    return false;
}

char16_t fold_unit(char16_t c) {
    // Simple upper-case mapping of the unit, as in the NTFS upcase table: no
    // normalisation, and the halves of a surrogate pair stay as they are.
    if (c >= u'a' && c <= u'z') {
        return static_cast<char16_t>(c - u'a' + u'A');
    }
    if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF)) {
        return c;
    }
#ifdef _WIN32
    // The system's own simple mapping, unit by unit.
    return static_cast<char16_t>(
        reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
#else
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (unicode == static_cast<locale_t>(0)) {
        return c;
    }
    wint_t upper = towupper_l(c, unicode);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
#endif
}

std::string folder_name_of(const std::string& text) {
    std::u16string name;
    if (!utf16_of_utf8(text, name)) {
        return text;  // refused later as what it is
    }
    for (char16_t& c : name) {
        if (is_reserved_character(c)) {
            c = u'_';
        }
    }
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
        name.pop_back();
    }
    if (!name.empty() && is_device_name(name)) {
        name.insert(name.begin(), u'_');
    }
    return utf8_of_utf16(name);
}

bool check_record_name(const std::u16string& name, std::string& reason) {
    if (name.empty()) {
        reason = "is empty";
        return false;
    }
    if (name.size() > max_name_units) {
        reason = "has " + std::to_string(name.size()) + " UTF-16 units; the most is " + std::to_string(max_name_units);
        return false;
    }
    if (!is_relative_record_name(name, reason)) {
        return false;
    }
    // '/' is no separator here: the tool writes '\\' only, so a '/' is a character Windows
    // does not allow.
    for (size_t start = 0;;) {
        size_t cut = name.find(u'\\', start);
        if (!check_name_component(name.substr(start, cut - start), reason)) {
            return false;
        }
        if (cut == std::u16string::npos) {
            return true;
        }
        start = cut + 1;
    }
}

std::u16string fold_case(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& c : folded) {
        c = fold_unit(c);
    }
    return folded;
}

std::string record_limit_problem(uint64_t count) {
    if (count <= max_records) {
        return std::string();
    }
    return "more than " + std::to_string(max_records) + " files, the most a launcher carries";
}

std::string content_limit_problem(uint64_t total) {
    if (total <= max_content_bytes) {
        return std::string();
    }
    return "the files come to more than " + std::to_string(max_content_bytes >> 30) +
           " GiB, the most a launcher unpacks";
}

// A name that Windows can keep as its own short name: one to eight characters, then at
// most one dot and one to three more, none of them blank or a character that short names
// leave out. A name of any other form gets a generated short name, NAME~N.EXT or the like.
static bool has_short_form(const char16_t* name, size_t count) {
    const char16_t* end = name + count;
    const char16_t* dot = std::find(name, end, u'.');
    size_t base = static_cast<size_t>(dot - name);
    size_t extension = dot == end ? 0 : static_cast<size_t>(end - dot - 1);
    if (base < 1 || base > 8 || (dot != end && (extension < 1 || extension > 3)) ||
        (dot != end && std::find(dot + 1, end, u'.') != end)) {
        return false;
    }
    for (const char16_t* c = name; c != end; ++c) {
        if (*c >= 0x80 || *c == u' ' || *c == u'+' || *c == u',' || *c == u';' || *c == u'=' || *c == u'[' ||
            *c == u']') {
            return false;
        }
    }
    return true;
}

namespace {

using name_span = record_name_set::span;

// FNV-1a over the folder's number and the name's units as Windows compares them.
uint64_t name_hash(uint32_t folder, const char16_t* name, size_t count) {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&](uint64_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (int shift = 0; shift < 32; shift += 8) {
        mix((folder >> shift) & 0xFF);
    }
    for (size_t i = 0; i < count; ++i) {
        char16_t unit = fold_unit(name[i]);
        mix(unit & 0xFF);
        mix(unit >> 8);
    }
    return hash;
}

bool same_ignoring_case(const char16_t* a, size_t a_count, const char16_t* b, size_t b_count) {
    if (a_count != b_count) {
        return false;
    }
    for (size_t i = 0; i < a_count; ++i) {
        if (a[i] != b[i] && fold_unit(a[i]) != fold_unit(b[i])) {
            return false;
        }
    }
    return true;
}

std::string shown(const record_name_set& set, uint32_t start, uint32_t length) {
    std::string text = utf8_of_utf16(set.text.substr(start, length));
    if (set.shown_separator != u'\\') {
        std::replace(text.begin(), text.end(), '\\', static_cast<char>(set.shown_separator));
    }
    return "'" + text + "'";
}

std::string shown(const record_name_set& set, name_span path) { return shown(set, path.start, path.length); }

const char* const same_ignoring_case_text = " are the same when letter case is ignored, as it is on Windows";

// Windows gives a long name a short (8.3) alias as well, such as ALONGF~1.TXT or a hashed
// ALON~LFQ.TXT, and opens the same file under either. A packed name of that form beside a
// long name could be the long one's alias: one record would overwrite the other. So a name
// that has the short form and holds a '~' is refused in any folder that also holds a long name.
bool check_short_name_alias(record_name_set& set, uint32_t folder, const char16_t* name, size_t count,
                            name_span path, std::string& error) {
    record_name_set::folder& names = set.folders[folder];
    const bool short_form = has_short_form(name, count);
    const bool tilde = short_form && std::find(name, name + count, u'~') != name + count;
    // Of each kind the first is kept; once there are both, the check has failed.
    const name_span tilde_name = names.tilde_name.length != 0 || !tilde ? names.tilde_name : path;
    const name_span long_name = names.long_name.length != 0 || short_form ? names.long_name : path;
    if (tilde_name.length != 0 && long_name.length != 0) {
        error = "name " + shown(set, tilde_name) + " has the form of a short (8.3) name, which Windows may give " +
                shown(set, long_name) + " as well; the two could be one file on Windows";
        return false;
    }
    names.tilde_name = tilde_name;
    names.long_name = long_name;
    return true;
}

}  // namespace

bool add_record_name(record_name_set& set, const std::u16string& name, std::string& error) {
    std::string reason;
    if (!check_record_name(name, reason)) {
        error = "record name '" + utf8_of_utf16(name) + "' " + reason;
        return false;
    }
    error = record_limit_problem(set.records + 1);
    if (!error.empty()) {
        return false;
    }
    if (set.index_bytes + index_entry_bytes(name.size()) > max_index_bytes) {
        error = "the files' names come to an index of more than " + std::to_string(max_index_bytes >> 20) +
                " MiB, the most a launcher carries";
        return false;
    }
    ++set.records;
    set.index_bytes += index_entry_bytes(name.size());
    if (set.folders.empty()) {
        set.folders.emplace_back();  // the target folder
    }
    const uint32_t start = static_cast<uint32_t>(set.text.size());
    set.text += name;
    const char16_t* text = set.text.data();
    uint32_t folder = 0;
    for (size_t name_start = 0;;) {
        const size_t cut = name.find(u'\\', name_start);
        const bool is_file = cut == std::u16string::npos;
        const size_t end = is_file ? name.size() : cut;
        const char16_t* part = text + start + name_start;
        const size_t count = end - name_start;
        const name_span path{start, static_cast<uint32_t>(end)};
        const uint64_t hash = name_hash(folder, part, count);
        const record_name_set::entry* found = nullptr;
        for (auto [at, last] = set.names.equal_range(hash); at != last && found == nullptr; ++at) {
            const record_name_set::entry& e = at->second;
            if (e.folder == folder &&
                same_ignoring_case(text + e.name_start, e.path.start + e.path.length - e.name_start, part, count)) {
                found = &e;
            }
        }
        if (found != nullptr && !is_file && found->folder_index >= 0) {
            folder = static_cast<uint32_t>(found->folder_index);
            name_start = cut + 1;
            continue;
        }
        if (found != nullptr) {
            const bool exact = std::equal(part, part + count, text + found->name_start);
            const std::string earlier = shown(set, found->path);
            const std::string later = shown(set, path);
            if (is_file && found->folder_index < 0) {
                error = exact ? "name " + later + " comes twice" : "names " + earlier + " and " + later + same_ignoring_case_text;
            } else {
                // A file and a folder: name the folder by the record that made it.
                const std::string file = is_file ? later : earlier;
                const std::string record = is_file ? shown(set, found->path.start, found->record_end - found->path.start)
                                                   : shown(set, start, static_cast<uint32_t>(name.size()));
                error = exact ? "name " + file + " is a file and also the folder of " + record
                              : "file " + file + " and the folder of " + record + same_ignoring_case_text;
            }
            return false;
        }
        if (!check_short_name_alias(set, folder, part, count, path, error)) {
            return false;
        }
        record_name_set::entry added{folder, path, start + static_cast<uint32_t>(name_start),
                                     start + static_cast<uint32_t>(name.size()), -1};
        if (!is_file) {
            added.folder_index = static_cast<int64_t>(set.folders.size());
            set.folders.emplace_back();
        }
        set.names.emplace(hash, added);
        if (is_file) {
            return true;
        }
        folder = static_cast<uint32_t>(added.folder_index);
        name_start = cut + 1;
    }
}
