# Run by CTest when it starts (see KvTestSuites.cmake): asks a test binary for its suites,
# when the binary is newer than the list made last time, and adds one test per suite.
if(NOT EXISTS "${KV_SUITES_BINARY}")
  add_test("${KV_SUITES_TARGET}_NOT_BUILT" "${KV_SUITES_TARGET}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${KV_SUITES_LIST_FILE}" OR "${KV_SUITES_BINARY}" IS_NEWER_THAN "${KV_SUITES_LIST_FILE}")
  execute_process(COMMAND "${KV_SUITES_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${KV_SUITES_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(WARNING "${KV_SUITES_BINARY} --gtest_list_tests failed (${result}): ${errors}")
    add_test("${KV_SUITES_TARGET}_NOT_LISTED" "${KV_SUITES_BINARY}" --gtest_list_tests)
    return()
  endif()
  # Suites are the lines that do not start with a blank: "Suite." or "Prefix/Suite.  # TypeParam = ...".
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        continue()
      endif()
      string(APPEND content "add_test([==[${KV_SUITES_TARGET}.${suite}]==] \"${KV_SUITES_BINARY}\" [==[--gtest_filter=${suite}.*]==])\n"
                            "set_tests_properties([==[${KV_SUITES_TARGET}.${suite}]==] PROPERTIES WORKING_DIRECTORY \"${KV_SUITES_WORKING_DIRECTORY}\"${KV_SUITES_PROPERTIES})\n")
    endif()
  endforeach()
  file(WRITE "${KV_SUITES_LIST_FILE}" "${content}")
endif()
include("${KV_SUITES_LIST_FILE}")
