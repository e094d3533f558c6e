// `paxolt extract`: a launcher's files written into a folder as a start would unpack them,
// without running anything, for whoever must look at them or stage them beforehand.
#pragma once
#include <string>

#include "paxolt/options.h"

// Writes the files of the launcher at `launcher` into the folder `dir` (made if missing),
// each under its record name and checked against its crc, none outside `dir`, none over
// an existing file unless `force`, never through a symbolic link. The record stream is
// read through and every name and content checked before the first file is written, so a
// damaged launcher writes nothing. Messages go to standard error (each file written, too,
// when verbose) and the count to standard output unless quiet; returns the exit status.
int extract_launcher(const std::string& launcher, const std::string& dir, bool force, verbosity how);
