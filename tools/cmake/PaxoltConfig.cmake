# find_package(Paxolt) gives the paxolt tool of this installation and
#
#   paxolt_add_launcher(<name> APP_DIR <dir> MAIN <relative path> OUTPUT <file>
#                       [PATH_SPEC <spec>] [COMPANY <name>] [PRODUCT <name>] [VERSION <A.B.C.D>]
#                       [ICON <file.ico>] [LEVEL <n>] [SUBSYSTEM gui|console]
#                       [EXECUTION_LEVEL as-invoker|highest-available|require-administrator]
#                       [KEEP_OLDER_VERSIONS] [REMOVE_OLDER_VERSIONS] [KILL_APP_WITH_LAUNCHER]
#                       [WORKING_DIRECTORY inherit|app] [ARGS <value>...] [ENV <NAME=VALUE>...]
#                       [DEPENDS <targets or files>...] [SIGN_COMMAND <command> <arg>...])
#
# a target <name> that writes the one-file launcher OUTPUT for the application in APP_DIR,
# and writes it again whenever a file of the application changes. List in DEPENDS the
# targets that put files into APP_DIR (the application's own executable, say), so that
# they are built first. ARGS are the fixed arguments and ENV the variables (--arg, --env),
# each value one list element; "{APP_DIR}" in them stands for the unpacked folder. A CMake
# list cannot carry an empty value or a ';' inside one: give those to `paxolt build` itself.
# Without LEVEL a Debug build packs fast (--fast), every other build at the tool's default
# level.
#
# SIGN_COMMAND runs on each launcher written, before it takes OUTPUT's place, with <LAUNCHER>
# in its arguments standing for the launcher's path (or that path added as the last
# argument when none says <LAUNCHER>). A command that signs into a new file instead (such
# as osslsigncode's -in/-out) names that file <SIGNED>. A signing that fails leaves no
# unsigned launcher at OUTPUT, so the next build signs again.
cmake_minimum_required(VERSION 3.20)

get_filename_component(_paxolt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Paxolt::paxolt)
  # The tool runs on the machine that builds, even when the project is cross-compiled.
  find_program(PAXOLT_EXECUTABLE NAMES paxolt PATHS "${_paxolt_prefix}/bin"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT PAXOLT_EXECUTABLE)
    set(Paxolt_FOUND FALSE)
    set(Paxolt_NOT_FOUND_MESSAGE "no paxolt tool in ${_paxolt_prefix}/bin")
    return()
  endif()
  add_executable(Paxolt::paxolt IMPORTED)
  set_target_properties(Paxolt::paxolt PROPERTIES IMPORTED_LOCATION "${PAXOLT_EXECUTABLE}")
endif()

function(paxolt_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 P "KEEP_OLDER_VERSIONS;REMOVE_OLDER_VERSIONS;KILL_APP_WITH_LAUNCHER"
    "APP_DIR;MAIN;OUTPUT;PATH_SPEC;COMPANY;PRODUCT;VERSION;ICON;LEVEL;SUBSYSTEM;EXECUTION_LEVEL;WORKING_DIRECTORY"
    "ARGS;ENV;DEPENDS;SIGN_COMMAND")
  foreach(required APP_DIR MAIN OUTPUT)
    if(NOT P_${required})
      message(FATAL_ERROR "paxolt_add_launcher(${name}): ${required} is required")
    endif()
  endforeach()
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "paxolt_add_launcher(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(app_dir "${P_APP_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output "${P_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(written "${output}")
  if(P_SIGN_COMMAND)
    # Written and signed in a folder of its own, under its own file name (which may name the
    # product), and moved into place once signed.
    get_filename_component(output_name "${output}" NAME)
    set(written "${CMAKE_CURRENT_BINARY_DIR}/${name}.unsigned/${output_name}")
  endif()
  set(args build "${app_dir}" --main "${P_MAIN}" -o "${written}")
  set(icon_file)
  if(DEFINED P_ICON)
    get_filename_component(icon_file "${P_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args --icon "${icon_file}")
  endif()
  foreach(option PATH_SPEC COMPANY PRODUCT VERSION LEVEL SUBSYSTEM EXECUTION_LEVEL WORKING_DIRECTORY)
    if(DEFINED P_${option})
      string(TOLOWER "${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND args "--${flag}" "${P_${option}}")
    endif()
  endforeach()
  if(NOT DEFINED P_LEVEL)
    # An empty item, which COMMAND_EXPAND_LISTS drops, in every other configuration.
    list(APPEND args "$<$<CONFIG:Debug>:--fast>")
  endif()
  foreach(value IN LISTS P_ARGS)
    list(APPEND args --arg "${value}")
  endforeach()
  foreach(entry IN LISTS P_ENV)
    list(APPEND args --env "${entry}")
  endforeach()
  foreach(switch KEEP_OLDER_VERSIONS REMOVE_OLDER_VERSIONS KILL_APP_WITH_LAUNCHER)
    if(P_${switch})
      string(TOLOWER "${switch}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND args "--${flag}")
    endif()
  endforeach()
  # The files already there when the project is configured, looked for again at every
  # build; files that targets put there come in through DEPENDS. Their list is a file of
  # its own, written only when it changes: a file removed from APP_DIR changes no file that
  # is still there, but it changes the list.
  file(GLOB_RECURSE app_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${app_dir}/*")
  list(SORT app_files)
  string(REPLACE ";" "\n" listed "${app_files}")
  set(file_list "${CMAKE_CURRENT_BINARY_DIR}/${name}.files")
  file(WRITE "${file_list}.new" "${listed}\n")
  configure_file("${file_list}.new" "${file_list}" COPYONLY)
  set(sign_commands)
  set(make_folder)
  if(P_SIGN_COMMAND)
    set(signed "${written}")
    set(sign "${P_SIGN_COMMAND}")
    if(sign MATCHES "<SIGNED>")
      set(signed "${written}.signed")
      list(TRANSFORM sign REPLACE "<SIGNED>" "${signed}")
    endif()
    if(NOT sign MATCHES "<LAUNCHER>")
      list(APPEND sign "<LAUNCHER>")
    endif()
    list(TRANSFORM sign REPLACE "<LAUNCHER>" "${written}")
    set(sign_commands COMMAND ${sign} COMMAND ${CMAKE_COMMAND} -E rename "${signed}" "${output}")
    get_filename_component(unsigned_dir "${written}" DIRECTORY)
    set(make_folder COMMAND ${CMAKE_COMMAND} -E make_directory "${unsigned_dir}")
  endif()
  add_custom_command(OUTPUT "${output}"
    ${make_folder}
    COMMAND Paxolt::paxolt ${args}
    ${sign_commands}
    DEPENDS ${app_files} "${file_list}" ${P_DEPENDS} ${icon_file} $<TARGET_FILE:Paxolt::paxolt>
    COMMENT "Packing ${app_dir} into ${output}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
