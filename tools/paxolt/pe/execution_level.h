// The execution level a program's manifest asks Windows for (requestedExecutionLevel: its
// level and uiAccess), read from the main executable's manifest and written into the
// launcher's, so that the system elevates the launcher exactly when it would elevate the
// application, and the application inherits that elevation from its launcher.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum class execution_level { as_invoker, highest_available, require_administrator };

struct requested_privileges {
    execution_level level = execution_level::as_invoker;
    bool ui_access = false;
};

inline bool operator==(const requested_privileges& a, const requested_privileges& b) {
    return a.level == b.level && a.ui_access == b.ui_access;
}

// The level as --execution-level takes it ("require-administrator"), and back; false for
// any other text.
const char* execution_level_option(execution_level level);
bool execution_level_of_option(const std::string& text, execution_level& level);
// As `paxolt build` and `paxolt inspect` show it: the option's word, "with uiAccess" after it.
std::string privileges_shown(const requested_privileges& privileges);

// Reads the requestedExecutionLevel of a manifest (UTF-8 with or without its byte order
// mark, or UTF-16 with one): the element trustInfo/security/requestedPrivileges/
// requestedExecutionLevel below the assembly, in Microsoft's assembly namespaces, by any
// prefix. A manifest that asks for nothing asks for asInvoker. Empty when it reads; else a
// phrase that follows "its manifest " ("is not well-formed XML: ..."), and `privileges`
// hold the default. Nothing in the manifest is expanded (no entities but XML's own five and
// character references), and the work is linear in its size.
std::string read_requested_privileges(const std::vector<uint8_t>& manifest, requested_privileges& privileges);

// The launcher's manifest asking for `privileges`: `launcher_manifest` itself when they are
// the default, so that such a launcher is byte for byte what it always was; else its one
// `level="asInvoker" uiAccess="false"` with the values put in, read back to prove it. False
// with `error` (one line) when the manifest has no such attributes.
bool launcher_manifest_with(const std::string& launcher_manifest, const requested_privileges& privileges,
                            std::string& manifest, std::string& error);

// What a developer should hear about the level a launcher asks for, one line each: that the
// main executable `shown` has a manifest that cannot be read (`manifest_problem`, unless the
// option gave the level).
std::vector<std::string> privileges_warnings(const std::string& manifest_problem, const std::string& shown,
                                             bool level_given);
