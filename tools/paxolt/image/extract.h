// `paxolt extract`: a launcher's files written into a folder as a start would unpack them,
// without running anything, for whoever must look at them or stage them beforehand.
#pragma once
#include <string>


// What extract says: nothing but errors; the count of files written, on standard output;
// that and each file's name as it is written, on standard error.
enum class extract_report { quiet, count, each_file };

// Writes the files of the launcher at `launcher` into the folder `dir` (made if missing),
// each under its record name and checked against its crc, none outside `dir`, none over
// an existing file unless `force`, never through a symbolic link. The record stream is
// read through and every name and content checked before the first file is written, so a
// damaged launcher writes nothing. Returns the exit status.
int extract_launcher(const std::string& launcher, const std::string& dir, bool force, extract_report report);
