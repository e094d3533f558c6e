#include "paxolt/pe/execution_level.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <map>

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

// The namespaces an element declares, by prefix ("" the default).
using declarations = std::map<std::string, std::string>;

declarations declarations_of(pugi::xml_node element) {
    declarations declared;
    for (pugi::xml_attribute attribute : element.attributes()) {
        const char* name = attribute.name();
        if (std::strcmp(name, "xmlns") == 0) {
            declared[""] = attribute.value();
        } else if (std::strncmp(name, "xmlns:", 6) == 0) {
            declared[name + 6] = attribute.value();
        }
    }
    return declared;
}

// The namespace of `prefix` in `scopes`, the declarations of the elements on the path from
// the root down. Each element's are read once, so a hostile manifest with many
// declarations or many children costs no more than its size.
std::string namespace_in(const std::vector<declarations>& scopes, const std::string& prefix) {
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        auto found = scope->find(prefix);
        if (found != scope->end()) {
            return found->second;
        }
    }
    return std::string();
}

// The first requestedExecutionLevel below `parent` in document order, through elements on
// the path from its step `step` on: elements of the path's local names in an assembly
// namespace, by any prefix. Windows reads the first; the path has five steps, so the
// recursion is five calls deep at most.
pugi::xml_node find_on_path(pugi::xml_node parent, size_t step, std::vector<declarations>& scopes) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        const std::string name = child.name();
        const size_t colon = name.find(':');
        if (child.type() != pugi::node_element || name.compare(colon + 1, std::string::npos, path_names[step]) != 0) {
            continue;
        }
        scopes.push_back(declarations_of(child));
        pugi::xml_node found;
        if (is_assembly_namespace(namespace_in(scopes, colon == std::string::npos ? "" : name.substr(0, colon)))) {
            found = step + 1 == path_length ? child : find_on_path(child, step + 1, scopes);
        }
        scopes.pop_back();
        if (found) {
            return found;
        }
    }
    return pugi::xml_node();
}

// Why the parser's refusal makes the manifest unreadable, in the words of a developer.
std::string parse_problem(const pugi::xml_parse_result& parsed, const std::string& text) {
    const size_t at = static_cast<size_t>(parsed.offset);
    switch (parsed.status) {
    case pugi::status_bad_doctype:
        return "has a document type declaration, which no manifest needs";
    case pugi::status_no_document_element:
        return "is not well-formed XML: it has no root element";
    case pugi::status_end_element_mismatch: {
        // At the name of the end tag that does not fit; at no name when the text ended first.
        const std::string name = at < text.size() ? text.substr(at, text.find_first_of(" \t\r\n>", at) - at) : "";
        return "is not well-formed XML: " +
               (name.empty() ? "an element is never closed"
                             : "the end tag </" + name + "> closes no open element of that name");
    }
    default: {
        std::string description = parsed.description();  // "Error parsing comment"
        description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
        return "is not well-formed XML: " + description;
    }
    }
}

// What the parser takes that Windows refuses: a document type (which could declare
// entities; a manifest has none to declare), more than one root element, a CDATA section
// outside the root, and elements nested deeper than max_depth. Walked without recursion.
std::string refused_structure(const pugi::xml_document& document) {
    size_t roots = 0;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_doctype) {
            return "has a document type declaration, which no manifest needs";
        }
        if (node.type() == pugi::node_cdata) {
            return "is not well-formed XML: a CDATA section stands outside the root element";
        }
        roots += node.type() == pugi::node_element ? 1 : 0;
    }
    if (roots > 1) {
        return "is not well-formed XML: it has more than one root element";
    }
    size_t depth = 0;
    for (pugi::xml_node node = document.first_child(); node;) {
        if (node.first_child()) {
            node = node.first_child();
            if (++depth > max_depth) {
                return "is not well-formed XML: its elements nest deeper than " + std::to_string(max_depth);
            }
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        node = node ? node.next_sibling() : node;
    }
    return std::string();
}

std::string read_markup(const std::string& text, requested_privileges& privileges) {
    // The whole text is parsed, then checked for what the parser lets pass.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) {
        return parse_problem(parsed, text);
    }
    if (std::string refused = refused_structure(document); !refused.empty()) {
        return refused;
    }
    std::vector<declarations> scopes;
    const pugi::xml_node element = find_on_path(document, 0, scopes);
    if (!element) {
        return std::string();
    }
    const pugi::xml_attribute level = element.attribute("level");
    if (!level) {
        return "has a requestedExecutionLevel without a level";
    }
    bool known = false;
    for (size_t i = 0; i < 3; ++i) {
        if (std::strcmp(level.value(), level_words[i]) == 0) {
            privileges.level = static_cast<execution_level>(i);
            known = true;
        }
    }
    if (!known) {
        return "asks for the execution level '" + std::string(level.value()) + "', which Windows does not know";
    }
    const pugi::xml_attribute ui_access = element.attribute("uiAccess");
    const std::string ui = ui_access ? ui_access.value() : "false";
    if (ui != "true" && ui != "false") {
        return "asks for uiAccess '" + ui + "', which Windows does not know";
    }
    privileges.ui_access = ui == "true";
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
