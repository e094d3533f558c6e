// What the fuzz targets share: the tool's readers take a path, so each input is written to
// a file of this process first.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

// Writes the input over this process's input file and gives its path; the file lives in
// $TMPDIR (else /tmp) and is removed when the process ends.
const std::string& input_file(const uint8_t* data, size_t size);

// The path of another file of this process beside the input file ("<input><suffix>"),
// removed when the process ends as well.
std::string side_file(const char* suffix);

// Stops the run as a finding (libFuzzer saves the input) when `condition` is false.
void require(bool condition, const char* what);
