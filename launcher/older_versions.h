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

// Stops the removal between two of its steps, waiting a few seconds at most.
void stop_removing_older_versions();
