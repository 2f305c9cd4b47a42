# Helpers shared by every folder: one static PIC library per folder, built from
# the folder's sources, and one GoogleTest binary per library.

include(KvTestSuites)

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

# kv_library_folder(<library> [FOLDER_HEADERS PUBLIC|PRIVATE])
# For a library made of several folders, each with a CMakeLists.txt of its own that says
# what the folder holds: adds every *.cc and *.c directly in the current folder to
# <library>. The folder's include/ (when it has one) is public; the folder itself is a
# private include directory unless FOLDER_HEADERS says PUBLIC.
function(kv_library_folder lib)
  cmake_parse_arguments(ARG "" "FOLDER_HEADERS" "" ${ARGN})
  if(NOT ARG_FOLDER_HEADERS)
    set(ARG_FOLDER_HEADERS PRIVATE)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  target_sources(${lib} PRIVATE ${srcs})
  target_include_directories(${lib} ${ARG_FOLDER_HEADERS} ${CMAKE_CURRENT_SOURCE_DIR})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  set_property(TARGET ${lib} APPEND PROPERTY KV_LIBRARY_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# kv_library_test_sources(<library> <out_var>)
# The test sources of a library: tests/*.cc of the current folder and of every folder
# that kv_library_folder added to the library.
function(kv_library_test_sources lib out)
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  get_target_property(folders ${lib} KV_LIBRARY_FOLDERS)
  if(folders)
    foreach(folder ${folders})
      list(APPEND patterns ${folder}/tests/*.cc)
    endforeach()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# kv_unity_build(<target>...)
# Compiles the targets' sources in batches of 12, each batch one translation unit, when
# KV_UNITY_BUILD is on. Only for targets whose files keep their file-local names (helpers
# in anonymous namespaces, static functions, macros) apart; a single source that cannot
# share a unit sets SKIP_UNITY_BUILD_INCLUSION. Targets that do not exist are skipped.
function(kv_unity_build)
  if(NOT KV_UNITY_BUILD)
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
    endif()
  endforeach()
endfunction()

# kv_unit_tests(<library>)
# Builds tests/*.cc of the current folder (and of the library's folders, see
# kv_library_folder) into <library>_tests and registers each test case with CTest.
function(kv_unit_tests lib)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  kv_library_test_sources(${lib} srcs)
  if(NOT srcs)
    return()
  endif()
  add_executable(${lib}_tests ${srcs})
  target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  kv_test_binary(${lib}_tests)
endfunction()

# kv_test_binary(<target>)
# What every GoogleTest binary gets: the GoogleTest headers precompiled once for all test
# binaries, and one CTest test per test suite (see KvTestSuites.cmake), run with
# KORVANE_TEST_SOURCE naming the source tree.
function(kv_test_binary target)
  target_compile_options(${target} PRIVATE ${KV_TEST_COMPILE_OPTIONS})
  kv_gtest_precompiled_headers(${target})
  kv_discover_test_suites(${target} ENVIRONMENT "KORVANE_TEST_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()

# The GoogleTest and GoogleMock headers, compiled once into kv_gtest_pch and reused by every
# test binary's C++ sources (with the same compile options, which all test binaries share).
function(kv_gtest_precompiled_headers target)
  if(NOT TARGET kv_gtest_pch)
    # A C source and an empty C header too: a binary that reuses the headers may hold C
    # sources (checks of a public header from C), whose headers CMake resolves as well;
    # those sources skip it (below).
    set(dir ${CMAKE_BINARY_DIR}/kv_gtest_pch)
    # Written only when their text changes: a rewrite at every configure would rebuild the
    # headers and every source that reuses them on each build.
    file(CONFIGURE OUTPUT ${dir}/kv_gtest_pch.cc CONTENT "// Owner of the precompiled GoogleTest headers.\n" @ONLY)
    file(CONFIGURE OUTPUT ${dir}/kv_gtest_pch.c CONTENT "/* Owner of the C side of the precompiled headers. */\n"
         @ONLY)
    file(CONFIGURE OUTPUT ${dir}/kv_no_c_headers.h CONTENT "/* Nothing is precompiled for C. */\n" @ONLY)
    add_executable(kv_gtest_pch EXCLUDE_FROM_ALL ${dir}/kv_gtest_pch.cc ${dir}/kv_gtest_pch.c)
    target_link_libraries(kv_gtest_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(kv_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
                                                   "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
                                                   "$<$<COMPILE_LANGUAGE:C>:${dir}/kv_no_c_headers.h>")
    target_compile_options(kv_gtest_pch PRIVATE ${KV_TEST_COMPILE_OPTIONS})
    set_target_properties(kv_gtest_pch PROPERTIES UNITY_BUILD OFF)
  endif()
  target_precompile_headers(${target} REUSE_FROM kv_gtest_pch)
  # C sources of a test binary (checks of the public header from C) compile as they are.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# kv_window_test(<target> SOURCES <files>... LINK <libraries>... [INCLUDES <dirs>...]
#                [DEFINITIONS <name=value>...] [DEPENDS <targets>...])
# A GoogleTest binary of windows, which need a display: CTest runs it under xvfb-run (label
# gui) with a window manager that the test starts on the display (KV_WINDOW_MANAGER), with
# the development server at hand (KVS_PROGRAM_PATH), and it leaves its pictures in the
# current build folder (KV_SCREENSHOT_DIR). Nothing without tests, kvs, xvfb-run, the
# window manager or the GTK, X11 and XTest headers the pictures and the desktop checks (and
# the keyboard the tests drive) use.
function(kv_window_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;INCLUDES;DEFINITIONS;DEPENDS" ${ARGN})
  find_program(XVFB_RUN xvfb-run)
  find_program(KV_WINDOW_MANAGER openbox)
  find_package(X11)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(KV_GTK3 IMPORTED_TARGET gtk+-3.0)
  endif()
  if(NOT KV_BUILD_TESTS OR NOT TARGET kvs OR NOT XVFB_RUN OR NOT KV_WINDOW_MANAGER OR NOT X11_FOUND
     OR NOT X11_Xtst_FOUND OR NOT KV_GTK3_FOUND)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES} ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${target} PRIVATE ${ARG_LINK} PkgConfig::KV_GTK3 X11::X11 X11::Xtst GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE KVS_PROGRAM_PATH="$<TARGET_FILE:kvs>"
                                               KV_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}"
                                               KV_WINDOW_MANAGER="${KV_WINDOW_MANAGER}" ${ARG_DEFINITIONS})
  add_dependencies(${target} kvs ${ARG_DEPENDS})
  # -noreset: the server would otherwise start over whenever its last client leaves (the
  # test's first look at the display, before the window manager has connected), and
  # refuse the connections that came meanwhile.
  add_test(NAME ${target} COMMAND ${XVFB_RUN} -a -s "-noreset -screen 0 1024x768x24" $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS gui ENVIRONMENT
                       "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/gui/editor/app/tests/gtk_leaks.supp")
endfunction()
