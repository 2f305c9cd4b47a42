# Helpers shared by every folder: one static PIC library per folder, built from
# the folder's sources, and one GoogleTest binary per library.

# kv_static_library(<name> [DEPS <targets>...])
# Builds every *.cc and *.c directly in the current folder into a static PIC
# library; the folder's include/ is its public include directory.
function(kv_static_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs AND NOT ARG_SOURCES)
    # A library whose first sources have not been written yet still has a
    # name that others can link and include from.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# kv_unit_tests(<library>)
# Builds tests/*.cc of the current folder into <library>_tests and registers
# each test case with CTest.
function(kv_unit_tests lib)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${lib}_tests ${srcs})
  target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "KORVANE_TEST_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()
