#include "paxolt/path_spec_check.h"

bool check_path_spec(const std::string&, std::string&) { return true; }
