// The folders a start writes into, kept out of others' reach. Every start refuses a link at
// its target and at each folder its path spec adds below the folder the spec starts from
// (its base: the folder key it begins with, the launcher's folder for {PROGRAM} and
// {PROGRAM_BASE}, the literal folders written before its first key, or the current folder
// for a relative spec). An elevated start unpacks into a folder of its own, which only
// Administrators and SYSTEM can change, so that nothing an unelevated program of the user
// plants or swaps ever runs elevated.
#pragma once
#include <stddef.h>
#include <windows.h>

// The elevated starts' folder beside the version folders of the unelevated ones: one of
// the launcher's own names (launcher/target_folder.h).
#define ELEVATED_FOLDER_NAME L".paxolt-elevated"

// True when this start unpacks into the elevated folder: its token is elevated (a full
// token of a split administrator, the built-in Administrator, SYSTEM). Wine reports every
// process elevated and keeps no owner or DACL of a file (every program of the Unix user
// can write what any of them wrote), so a shipped launcher there starts as unelevated.
bool runs_elevated();

// True in test launchers only: under Wine, which reports a folder's owner as the token's
// user and its DACL as made from the Unix mode, that owner stands for Administrators and a
// DACL need not be protected.
bool trusts_token_user_for_tests();

// The units of `target_directory` (the full \\?\ form of the expansion of `spec`) that are
// the spec's base, without a trailing backslash: the target itself, or a folder above it.
// When the expansion does not lie below the base (a spec that climbs with ".."), the root
// of the target (drive or share) stands for the base.
size_t path_spec_base_units(const wchar_t* spec, const wchar_t* target_directory);

// Turns `target_directory` (`capacity` units) in place into the elevated folder: the
// ELEVATED_FOLDER_NAME folder goes in above the last name the spec adds below its base
// (`base_units`), or below the base when the spec adds none. "...\Product\1.0-b" becomes
// "...\Product\.paxolt-elevated\1.0-b", so that the removal of older versions of an
// elevated start sees only elevated starts' folders, and an unelevated one never sees
// them. The launcher's "target path too long" line when it does not fit.
void move_to_elevated_folder(wchar_t* target_directory, size_t capacity, size_t base_units);

// Ends the launcher with its link line when the target or a folder between the base and
// the target is a link (`any_reparse_point`: any reparse point at all). Stops at the first
// that is not there: nothing below it is either.
void refuse_links_below_base(const wchar_t* target_directory, size_t base_units, bool any_reparse_point);

// True when a folder of this owner and DACL (with the descriptor's `control` bits) can be
// trusted to hold what an elevated start runs: owned by Administrators or SYSTEM (or
// `also_trusted`, when not null), the DACL present and protected (unless
// `protection_optional`), and no ACE but a denying one, or one for those owners, grants a
// right to change or delete anything. An ACE of any other type is not trusted either.
bool folder_security_is_trusted(const void* owner, SECURITY_DESCRIPTOR_CONTROL control, const ACL* dacl,
                                const void* also_trusted, bool protection_optional);

// The text (SDDL) of the security descriptor the elevated folder is made with: owner
// Administrators, a protected DACL that gives Administrators and SYSTEM full control and
// the user `user_sid` (text) read and execute, each inherited by every file and folder
// below. Into `text` (`capacity` units); false when it does not fit.
bool elevated_folder_security_text(const wchar_t* user_sid, wchar_t* text, size_t capacity);

// Makes the elevated folder `target_directory` and the folders above it, or takes the one
// there when it can be trusted; one that cannot (another owner, a DACL that is not
// protected or lets others change it, a reparse point) is renamed to a trash name beside
// it and made afresh. Returns the folder's pin (launcher/target_folder.h), opened without
// following a reparse point; once it is held, the folders from the base down are looked at
// once more. A link among them, or a folder that cannot be made or set aside, ends the
// launcher with one line.
HANDLE pin_elevated_folder(const wchar_t* target_directory, size_t base_units);
