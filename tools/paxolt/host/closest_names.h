// "Did you mean": the known names closest to one that matches none, for an option the tool
// does not know and for a main executable that is no file of the application.
#pragma once
#include <string>
#include <vector>

// Edits from one text to the other: a byte added, dropped or changed, or two neighbours
// swapped, each counting one.
size_t edit_distance(const std::string& a, const std::string& b);

// Of `known`, the names equal to `given` when ASCII letter case is ignored; when there are
// none, those fewest edits away (letter case ignored), if that is at most `most_edits`. In
// the order of `known`, each once.
std::vector<std::string> closest_names(const std::string& given, const std::vector<std::string>& known,
                                       size_t most_edits);

// "'a'", "'a' or 'b'", "'a', 'b' or 'c'".
std::string either_of(const std::vector<std::string>& names);
