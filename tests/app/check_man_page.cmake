# SPDX-License-Identifier: GPL-3.0-or-later
# Checks a manual page's source against its program's help: every option the help names
# (--NAME, anywhere in its text) must appear in the page, written out as --NAME.
#   cmake -DPROGRAM=<program> -DPAGE=<page.1.md> "-DHELP=--help;encode --help" -P check_man_page.cmake
# HELP lists the calls whose output is read, each one string of arguments.
file(READ ${PAGE} page)
set(options)
foreach(call IN LISTS HELP)
  separate_arguments(arguments UNIX_COMMAND "${call}")
  execute_process(COMMAND ${PROGRAM} ${arguments}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${call} ended with ${status}:\n${err}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*[a-z0-9]" named "${out}")
  list(APPEND options ${named})
endforeach()
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: no option found in its help")
endif()
set(missing)
foreach(option IN LISTS options)
  if(NOT page MATCHES "${option}([^a-z0-9-]|$)")
    list(APPEND missing ${option})
  endif()
endforeach()
if(missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "${PAGE} lacks options of the help of ${PROGRAM}: ${missing}")
endif()
message(STATUS "${PAGE}: all ${count} options of the help are in the page")
