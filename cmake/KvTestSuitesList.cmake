# Run by CTest when it starts (see KvTestSuites.cmake): asks a test binary for its suites,
# when the binary (or this script, or the set of suites split per case) is newer than the
# list made last time, and adds one test per suite, or one per case of a split suite.
# CTest reads this with the policies of old CMake; the script needs those of its own time.
cmake_policy(VERSION 3.20)
if(NOT EXISTS "${KV_SUITES_BINARY}")
  add_test("${KV_SUITES_TARGET}_NOT_BUILT" "${KV_SUITES_TARGET}_NOT_BUILT")
  return()
endif()

# The time-out a suite asked for (kv_suite_timeout), or "".
function(kv_listed_suite_timeout suite out)
  set(${out} "" PARENT_SCOPE)
  foreach(entry IN LISTS KV_SUITES_TIMEOUTS)
    if(entry MATCHES "^([^=]+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
      set(${out} " TIMEOUT ${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# One test: its name, its filter and the suite whose time-out it takes.
macro(kv_listed_test name filter suite)
  kv_listed_suite_timeout("${suite}" timeout)
  string(APPEND content "add_test([==[${name}]==] \"${KV_SUITES_BINARY}\" [==[--gtest_filter=${filter}]==])\n"
                        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${KV_SUITES_WORKING_DIRECTORY}\"${KV_SUITES_PROPERTIES}${timeout})\n")
endmacro()

set(header "# split per case: ${KV_SUITES_PER_CASE}; time-outs: ${KV_SUITES_TIMEOUTS}")
set(stale TRUE)
if(EXISTS "${KV_SUITES_LIST_FILE}" AND NOT "${KV_SUITES_BINARY}" IS_NEWER_THAN "${KV_SUITES_LIST_FILE}"
   AND NOT "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KV_SUITES_LIST_FILE}")
  file(STRINGS "${KV_SUITES_LIST_FILE}" first LIMIT_COUNT 1)
  if(first STREQUAL header)
    set(stale FALSE)
  endif()
endif()
if(stale)
  execute_process(COMMAND "${KV_SUITES_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${KV_SUITES_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(WARNING "${KV_SUITES_BINARY} --gtest_list_tests failed (${result}): ${errors}")
    add_test("${KV_SUITES_TARGET}_NOT_LISTED" "${KV_SUITES_BINARY}" --gtest_list_tests)
    return()
  endif()
  # Suites are the lines that do not start with a blank: "Suite." or "Prefix/Suite.  # TypeParam = ...";
  # their cases follow, two blanks in: "  Case" or "  Case/0  # GetParam() = ...".
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "${header}\n")
  set(suite "")
  set(per_case FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      set(per_case FALSE)
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        set(suite "")
      elseif(suite IN_LIST KV_SUITES_PER_CASE OR "*" IN_LIST KV_SUITES_PER_CASE)
        set(per_case TRUE)
      else()
        kv_listed_test("${KV_SUITES_TARGET}.${suite}" "${suite}.*" "${suite}")
      endif()
    elseif(per_case AND line MATCHES "^  ([^ #][^ ]*)")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        kv_listed_test("${KV_SUITES_TARGET}.${suite}.${case}" "${suite}.${case}" "${suite}")
      endif()
    endif()
  endforeach()
  file(WRITE "${KV_SUITES_LIST_FILE}" "${content}")
endif()
include("${KV_SUITES_LIST_FILE}")
