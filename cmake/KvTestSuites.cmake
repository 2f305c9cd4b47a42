# Registers a GoogleTest binary with CTest as one test per test suite ("<target>.<Suite>",
# run with --gtest_filter=<Suite>.*). A suite's cases share one process: process start-up
# of a sanitizer build costs far more than most cases, and the suites still run in
# parallel. The suites are listed when CTest starts (the binary is asked for its tests
# then, and again only after it is rebuilt), so adding a test needs no reconfiguration.
#
# kv_discover_test_suites(<target> [ENVIRONMENT <NAME=value>...] [TIMEOUT <seconds>] [LABELS <label>...])
#
# A suite that runs long gets a time-out of its own (over ctest's --timeout), from
# anywhere in the project, before or after the binary is registered:
#   kv_suite_timeout(<target> <Suite> <seconds>)
# A suite whose cases each start their own servers and together run long on a loaded
# machine is better split: each of its cases becomes a test of its own
# ("<target>.<Suite>.<Case>"), with the whole time-out for itself and run beside the others
# (no suite named: every suite of the target):
#   kv_suite_per_case(<target> [<Suite>...])

set(KV_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KvTestSuitesList.cmake)

function(kv_discover_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT;LABELS" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(properties)
  if(ARG_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT \"${ARG_ENVIRONMENT}\"")
  endif()
  if(ARG_TIMEOUT)
    string(APPEND properties " TIMEOUT ${ARG_TIMEOUT}")
  endif()
  if(ARG_LABELS)
    string(APPEND properties " LABELS \"${ARG_LABELS}\"")
  endif()
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(KV_SUITES_TARGET \"${target}\")
set(KV_SUITES_BINARY \"$<TARGET_FILE:${target}>\")
set(KV_SUITES_LIST_FILE \"${base}_tests.cmake\")
set(KV_SUITES_WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
set(KV_SUITES_PROPERTIES [==[${properties}]==])
set(KV_SUITES_TIMEOUTS \"$<TARGET_PROPERTY:${target},KV_SUITE_TIMEOUTS>\")
set(KV_SUITES_PER_CASE \"$<TARGET_PROPERTY:${target},KV_SUITES_PER_CASE>\")
include(\"${KV_TEST_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

function(kv_suite_timeout target suite seconds)
  set_property(TARGET ${target} APPEND PROPERTY KV_SUITE_TIMEOUTS "${suite}=${seconds}")
endfunction()

function(kv_suite_per_case target)
  if(ARGN)
    set_property(TARGET ${target} APPEND PROPERTY KV_SUITES_PER_CASE ${ARGN})
  else()
    set_property(TARGET ${target} APPEND PROPERTY KV_SUITES_PER_CASE "*")
  endif()
endfunction()
