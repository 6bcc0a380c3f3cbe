# Run after a test program is linked: lists its cases and writes the ctest file that runs them.
# A suite runs whole in one process (one start-up for all its cases); the suites named in
# ISOLATED run each case in a process of its own, for cases that leave the library's
# process-wide state behind them. ctest starts the suites named in SLOW first, then those with
# most cases.
#
#   cmake -D PROGRAM=<test program> -D CTEST_FILE=<file to write> -D ISOLATED=<suite,...>
#         -D SLOW=<suite,...>
#         -D TIMEOUT=<seconds> -D WORKING_DIRECTORY=<dir> -P DiscoverSuites.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# The listing: "Suite." on a line of its own, then "  Case" lines; parameterised names carry
# "  # GetParam() = ..." after the case.
string(REPLACE "," ";" ISOLATED "${ISOLATED}")
string(REPLACE "," ";" SLOW "${SLOW}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      list(APPEND cases_${suite} "${case}")
    endif()
  endif()
endforeach()

# One ctest entry; a case run alone that skips itself shows as skipped (a suite shows its
# skips in its output).
function(add_run name filter cost alone)
  string(APPEND content
    "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=]"
    " TIMEOUT ${TIMEOUT} COST ${cost})\n")
  if(alone)
    string(APPEND content "set_tests_properties([=[${name}]=] PROPERTIES"
      " SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=])\n")
  endif()
  set(content "${content}" PARENT_SCOPE)
endfunction()

set(content "")
foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  set(first 0)
  if(suite IN_LIST SLOW)
    set(first 1000)
  endif()
  if(suite IN_LIST ISOLATED)
    math(EXPR cost "${first} + 1")
    foreach(case IN LISTS cases_${suite})
      add_run("${suite}.${case}" "${suite}.${case}" ${cost} TRUE)
    endforeach()
  else()
    math(EXPR cost "${first} + ${count}")
    add_run("${suite}" "${suite}.*" ${cost} FALSE)
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
