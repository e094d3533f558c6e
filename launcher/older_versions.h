// Removing the copies of older versions that earlier launchers unpacked beside this one's.
#pragma once

// Starts, on a thread of its own, the removal of the folders beside `target_directory`
// whose marker names this launcher's company and product with a lower version, or this
// version with another build, and that nothing uses any more; and finishes what an
// interrupted removal left. Does nothing unless the launcher was built to
// (LAUNCHER_FLAG_REMOVE_OLDER_VERSIONS: its path spec ends in {VERSION} or
// {VERSION}-{BUILD} below a folder that names {PRODUCT}). Prints nothing, and nothing it
// meets ends the launcher; a folder it cannot take now is left for a later start.
void start_removing_older_versions(const wchar_t* target_directory);

// Asks the removal to stop between two of its steps and waits 30 ms at most for it: true
// when it has ended (or never ran), false when it is still inside a step.
bool stop_removing_older_versions();

// Test-facing: called on the removal's thread right after a folder has been claimed (given
// a trash name), before anything of it is deleted; null in a launcher. A test ends the
// thread there, as the launcher's exit may end it anywhere.
extern void (*older_version_claimed_hook)();
