# The initial cache of build/sanitize (cmake -C): the tool for this machine built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and its libFuzzer targets. The tool's
# cases run it (PAXOLT_SANITIZE=1 scripts/build), and scripts/fuzz runs the targets; both
# use this one configuration, so neither rebuilds what the other built.
set(CMAKE_C_COMPILER clang-14 CACHE FILEPATH "")
set(CMAKE_CXX_COMPILER clang++-14 CACHE FILEPATH "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(PAXOLT_FUZZ ON CACHE BOOL "")
