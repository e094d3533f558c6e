#include "paxolt/pe/execution_level.h"

#include <map>
#include <utility>

#include "paxolt/host/text_encoding.h"

namespace {

// In the order of execution_level: as a manifest writes it, and as the option takes it.
const char* const level_words[] = {"asInvoker", "highestAvailable", "requireAdministrator"};
const char* const level_options[] = {"as-invoker", "highest-available", "require-administrator"};

// The elements from the root to the one that holds the level, by local name.
const char* const path_names[] = {"assembly", "trustInfo", "security", "requestedPrivileges",
                                  "requestedExecutionLevel"};
constexpr size_t path_length = sizeof path_names / sizeof path_names[0];

// Far deeper than any manifest; a hostile one nested deeper is refused, not held.
constexpr size_t max_depth = 256;

// Windows reads the level in any of its assembly namespaces: manifests written by Visual
// Studio put trustInfo in asm.v3, older tools in asm.v2 under a prefix (ms_asmv2:), and
// some leave it in the assembly's asm.v1.
bool is_assembly_namespace(const std::string& uri) {
    return uri == "urn:schemas-microsoft-com:asm.v1" || uri == "urn:schemas-microsoft-com:asm.v2" ||
           uri == "urn:schemas-microsoft-com:asm.v3";
}

// The manifest as UTF-8: UTF-16 by its byte order mark, or without one by its first
// character '<' (as XML tells its encodings apart), else UTF-8 with or without its mark.
std::string manifest_text(const std::vector<uint8_t>& bytes) {
    const size_t n = bytes.size();
    const bool marked = n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    const bool little = marked ? bytes[0] == 0xFF : n >= 2 && bytes[0] == '<' && bytes[1] == 0;
    const bool big = marked ? bytes[0] == 0xFE : n >= 2 && bytes[0] == 0 && bytes[1] == '<';
    if (little || big) {
        std::u16string wide;
        for (size_t i = marked ? 2 : 0; i + 1 < n; i += 2) {
            wide += static_cast<char16_t>(little ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1]);
        }
        return utf8_of_utf16(wide);
    }
    const size_t start = n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool ends_name(char c) {
    return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

// An attribute's value with XML's five entities and character references put in; false
// for anything else after an '&', and for a '<'.
bool decode_value(const std::string& raw, std::string& value) {
    value.clear();
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] == '<') {
            return false;
        }
        if (raw[i] != '&') {
            value += raw[i++];
            continue;
        }
        size_t end = raw.find(';', i);
        if (end == std::string::npos || end - i > 10) {
            return false;
        }
        const std::string ref = raw.substr(i + 1, end - i - 1);
        i = end + 1;
        static const std::pair<const char*, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool found = false;
        for (const auto& [name, c] : named) {
            if (ref == name) {
                value += c;
                found = true;
            }
        }
        if (found) {
            continue;
        }
        const bool hex = ref.size() > 2 && ref[0] == '#' && ref[1] == 'x';
        const size_t digits_at = hex ? 2 : 1;
        if (ref.size() <= digits_at || ref[0] != '#') {
            return false;
        }
        uint32_t code = 0;
        for (size_t k = digits_at; k < ref.size(); ++k) {
            const char c = ref[k];
            const int digit = c >= '0' && c <= '9'           ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
            if (digit < 0) {
                return false;
            }
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);  // at most 8 digits: no overflow
        }
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        std::u16string wide;
        if (code >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(code);
        }
        value += utf8_of_utf16(wide);
    }
    return true;
}

struct open_element {
    std::string name;  // as written, to match its end tag
    // Only for an element on the path: the namespaces it declares, by prefix ("" the default).
    std::map<std::string, std::string> namespaces;
    bool on_path = false;
};

// The namespace of `prefix` for a child of the top of `stack`, whose elements are all on
// the path, with `own` the child's own declarations.
std::string namespace_of(const std::string& prefix, const std::map<std::string, std::string>& own,
                         const std::vector<open_element>& stack) {
    auto found = own.find(prefix);
    if (found != own.end()) {
        return found->second;
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        found = it->namespaces.find(prefix);
        if (found != it->namespaces.end()) {
            return found->second;
        }
    }
    return std::string();
}

// Reads the markup from the start; each construct is passed once, so the work is linear.
std::string read_markup(const std::string& text, requested_privileges& privileges) {
    std::vector<open_element> stack;
    bool root_seen = false;
    bool level_seen = false;
    const std::string not_xml = "is not well-formed XML: ";
    size_t at = 0;
    while (true) {
        const size_t open = text.find('<', at);
        if (open == std::string::npos) {
            break;
        }
        at = open + 1;
        if (text.compare(at, 3, "!--") == 0) {
            const size_t end = text.find("-->", at + 3);
            if (end == std::string::npos) {
                return not_xml + "a comment is never closed";
            }
            at = end + 3;
            continue;
        }
        if (text.compare(at, 8, "![CDATA[") == 0) {
            const size_t end = text.find("]]>", at + 8);
            if (end == std::string::npos || stack.empty()) {
                return not_xml + "a CDATA section is never closed or stands outside the root";
            }
            at = end + 3;
            continue;
        }
        if (at < text.size() && text[at] == '!') {
            // A document type could declare entities; a manifest has none to declare.
            return "has a document type declaration, which no manifest needs";
        }
        if (at < text.size() && text[at] == '?') {
            const size_t end = text.find("?>", at + 1);
            if (end == std::string::npos) {
                return not_xml + "a processing instruction is never closed";
            }
            at = end + 2;
            continue;
        }
        const bool closing = at < text.size() && text[at] == '/';
        at += closing ? 1 : 0;
        const size_t name_at = at;
        while (at < text.size() && !ends_name(text[at])) {
            ++at;
        }
        const std::string name = text.substr(name_at, at - name_at);
        if (name.empty()) {
            return not_xml + "a '<' that starts no element";
        }
        if (closing) {
            while (at < text.size() && is_space(text[at])) {
                ++at;
            }
            if (at >= text.size() || text[at] != '>' || stack.empty() || stack.back().name != name) {
                return not_xml + "the end tag </" + name + "> closes no open element of that name";
            }
            ++at;
            stack.pop_back();
            continue;
        }
        std::vector<std::pair<std::string, std::string>> attributes;
        bool empty_element = false;
        while (true) {
            while (at < text.size() && is_space(text[at])) {
                ++at;
            }
            if (at < text.size() && text[at] == '>') {
                ++at;
                break;
            }
            if (text.compare(at, 2, "/>") == 0) {
                at += 2;
                empty_element = true;
                break;
            }
            const size_t attribute_at = at;
            while (at < text.size() && !ends_name(text[at])) {
                ++at;
            }
            std::string attribute = text.substr(attribute_at, at - attribute_at);
            while (at < text.size() && is_space(text[at])) {
                ++at;
            }
            if (attribute.empty() || at >= text.size() || text[at] != '=') {
                return not_xml + "the element <" + name + "> is cut short or has an attribute without a value";
            }
            ++at;
            while (at < text.size() && is_space(text[at])) {
                ++at;
            }
            const char quote = at < text.size() ? text[at] : '\0';
            const size_t end = quote == '"' || quote == '\'' ? text.find(quote, at + 1) : std::string::npos;
            std::string value;
            if (end == std::string::npos || !decode_value(text.substr(at + 1, end - at - 1), value)) {
                return not_xml + "the attribute " + attribute + " of <" + name + "> has no proper quoted value";
            }
            at = end + 1;
            attributes.emplace_back(std::move(attribute), std::move(value));
        }
        if (stack.empty() && root_seen) {
            return not_xml + "it has more than one root element";
        }
        root_seen = true;

        const size_t depth = stack.size();
        const size_t colon = name.find(':');
        const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
        const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
        open_element element;
        element.name = name;
        element.on_path = depth < path_length && (depth == 0 || stack.back().on_path) && local == path_names[depth];
        if (element.on_path) {
            for (const auto& [attribute, value] : attributes) {
                if (attribute == "xmlns") {
                    element.namespaces[""] = value;
                } else if (attribute.compare(0, 6, "xmlns:") == 0) {
                    element.namespaces[attribute.substr(6)] = value;
                }
            }
            element.on_path = is_assembly_namespace(namespace_of(prefix, element.namespaces, stack));
        }
        if (element.on_path && depth + 1 == path_length && !level_seen) {
            // The first such element is the one Windows reads.
            level_seen = true;
            const std::string* level = nullptr;
            const std::string* ui_access = nullptr;
            for (const auto& [attribute, value] : attributes) {
                if (attribute == "level" && level == nullptr) {
                    level = &value;
                } else if (attribute == "uiAccess" && ui_access == nullptr) {
                    ui_access = &value;
                }
            }
            if (level == nullptr) {
                return "has a requestedExecutionLevel without a level";
            }
            bool known = false;
            for (size_t i = 0; i < 3; ++i) {
                if (*level == level_words[i]) {
                    privileges.level = static_cast<execution_level>(i);
                    known = true;
                }
            }
            if (!known) {
                return "asks for the execution level '" + *level + "', which Windows does not know";
            }
            if (ui_access != nullptr && *ui_access != "true" && *ui_access != "false") {
                return "asks for uiAccess '" + *ui_access + "', which Windows does not know";
            }
            privileges.ui_access = ui_access != nullptr && *ui_access == "true";
        }
        if (!empty_element) {
            if (depth >= max_depth) {
                return not_xml + "its elements nest deeper than " + std::to_string(max_depth);
            }
            stack.push_back(std::move(element));
        }
    }
    if (!root_seen) {
        return not_xml + "it has no root element";
    }
    if (!stack.empty()) {
        return not_xml + "the element <" + stack.back().name + "> is never closed";
    }
    return std::string();
}

}  // namespace

const char* execution_level_option(execution_level level) { return level_options[static_cast<int>(level)]; }

bool execution_level_of_option(const std::string& text, execution_level& level) {
    for (size_t i = 0; i < 3; ++i) {
        if (text == level_options[i]) {
            level = static_cast<execution_level>(i);
            return true;
        }
    }
    return false;
}

std::string privileges_shown(const requested_privileges& privileges) {
    return std::string(execution_level_option(privileges.level)) + (privileges.ui_access ? " with uiAccess" : "");
}

std::string read_requested_privileges(const std::vector<uint8_t>& manifest, requested_privileges& privileges) {
    requested_privileges read;
    std::string problem = read_markup(manifest_text(manifest), read);
    privileges = problem.empty() ? read : requested_privileges{};
    return problem;
}

bool launcher_manifest_with(const std::string& launcher_manifest, const requested_privileges& privileges,
                            std::string& manifest, std::string& error) {
    if (privileges == requested_privileges{}) {
        manifest = launcher_manifest;
        return true;
    }
    static const std::string as_invoker = "level=\"asInvoker\" uiAccess=\"false\"";
    const size_t at = launcher_manifest.find(as_invoker);
    manifest = launcher_manifest;
    requested_privileges back;
    if (at != std::string::npos && launcher_manifest.find(as_invoker, at + 1) == std::string::npos) {
        manifest.replace(at, as_invoker.size(),
                         std::string("level=\"") + level_words[static_cast<int>(privileges.level)] + "\" uiAccess=\"" +
                             (privileges.ui_access ? "true" : "false") + "\"");
        if (read_requested_privileges(std::vector<uint8_t>(manifest.begin(), manifest.end()), back).empty() &&
            back == privileges) {
            return true;
        }
    }
    error = "the launcher's manifest has no one requestedExecutionLevel with " + as_invoker +
            " that the tool can set to " + privileges_shown(privileges);
    return false;
}

std::vector<std::string> privileges_warnings(const std::string& manifest_problem, const std::string& shown,
                                             bool level_given) {
    std::vector<std::string> warnings;
    // Windows would refuse to start the application with such a manifest at all.
    if (!manifest_problem.empty() && !level_given) {
        warnings.push_back("'" + shown + "': its manifest " + manifest_problem +
                           "; the launcher asks for as-invoker (--execution-level sets another)");
    }
    return warnings;
}
