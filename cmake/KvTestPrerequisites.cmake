# What the tests need beyond what the programs need. With the tests configured on, every one
# of these must be there: a test whose prerequisite is missing would otherwise be left out of
# the build without a word, and a run that passes would not say that it ran less. The
# configure stops instead, naming the Debian packages to install (scripts/setup installs
# them all). A build without tests (scripts/setup --programs-only, the demo, the benchmarks)
# does not come here.

include(CheckCXXSourceCompiles)

set(kv_missing_packages "")
set(kv_missing_what "")

# kv_require(<found> <what> <package>...)
# Records <what> and its packages as missing unless <found> is true.
macro(kv_require found what)
  if(NOT (${found}))
    list(APPEND kv_missing_packages ${ARGN})
    list(APPEND kv_missing_what "${what}")
  endif()
endmacro()

# kv_require_program(<variable> <program> <package>)
macro(kv_require_program var program package)
  find_program(${var} ${program})
  kv_require(${var} "the program ${program}" ${package})
endmacro()

# The test framework.
find_package(GTest QUIET)
kv_require(GTest_FOUND "GoogleTest and GoogleMock" libgtest-dev libgmock-dev)

# The window tests: the toolkit, the GTK, X11 and XTest headers their pictures and desktop
# checks use, the virtual display with its authority tool, and the window manager.
find_package(wxWidgets COMPONENTS core base QUIET)
kv_require(wxWidgets_FOUND "wxWidgets 3.2 (the graphical tools)" libwxgtk3.2-dev)
find_package(PkgConfig QUIET)
kv_require(PkgConfig_FOUND "pkg-config" pkg-config)
if(PkgConfig_FOUND)
  pkg_check_modules(KV_GTK3_CHECK QUIET gtk+-3.0)
  kv_require(KV_GTK3_CHECK_FOUND "the GTK 3 headers (pkg-config module gtk+-3.0)" libgtk-3-dev)
endif()
find_package(X11 QUIET)
kv_require(X11_FOUND "the X11 headers" libx11-dev)
kv_require(X11_Xtst_FOUND "the XTest headers" libxtst-dev)
kv_require_program(XVFB_RUN xvfb-run xvfb)
kv_require_program(KV_XAUTH xauth xauth)
kv_require_program(KV_WINDOW_MANAGER openbox openbox)

# The Java bridge and the Java administration back end.
find_package(Java 17 COMPONENTS Development QUIET)
kv_require(Java_Development_FOUND "a Java 17 compiler" openjdk-17-jdk-headless)
if(Java_JAVAC_EXECUTABLE AND NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  file(REAL_PATH ${Java_JAVAC_EXECUTABLE} kv_javac_path)
  cmake_path(GET kv_javac_path PARENT_PATH kv_javac_dir)
  cmake_path(GET kv_javac_dir PARENT_PATH JAVA_HOME)
endif()
find_package(JNI COMPONENTS JVM QUIET)
kv_require(JNI_FOUND "the Java native interface (jni.h, libjvm.so)" openjdk-17-jdk-headless)

# The differential test of the SQL engine, the terminal tests of kv_sql and the snippets of
# the documentation that load the library into Python.
find_package(SQLite3 QUIET)
kv_require(SQLite3_FOUND "SQLite 3 (the SQL differential test)" libsqlite3-dev)
kv_require_program(KV_TMUX tmux tmux)
kv_require_program(KV_PYTHON3 python3 python3)

# The log's month names under another time locale: the test builds a French locale from
# the C library's locale sources.
find_file(KV_LOCALE_SOURCE fr_FR PATHS /usr/share/i18n/locales NO_DEFAULT_PATH)
find_file(KV_LOCALE_CHARMAP UTF-8.gz PATHS /usr/share/i18n/charmaps NO_DEFAULT_PATH)
kv_require(KV_LOCALE_SOURCE AND KV_LOCALE_CHARMAP "the locale sources (/usr/share/i18n)" locales)

# The sanitizers' runtime: a sanitizer build whose programs cannot link fails every test.
if(KV_SANITIZERS)
  if(NOT KV_SANITIZER_RUNTIME_LINKS)
    unset(KV_SANITIZER_RUNTIME_LINKS CACHE)  # tried again once the packages are in
  endif()
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=${KV_SANITIZERS}")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=${KV_SANITIZERS}")
  check_cxx_source_compiles("int main() { return 0; }" KV_SANITIZER_RUNTIME_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(KV_SANITIZE_THREAD)
    kv_require(KV_SANITIZER_RUNTIME_LINKS "the ThreadSanitizer runtime" libtsan2)
  else()
    kv_require(KV_SANITIZER_RUNTIME_LINKS "the AddressSanitizer and UBSan runtimes" libasan8 libubsan1)
  endif()
endif()

if(kv_missing_packages)
  list(REMOVE_DUPLICATES kv_missing_packages)
  list(JOIN kv_missing_what "\n  " kv_missing_lines)
  list(JOIN kv_missing_packages " " kv_missing_list)
  message(FATAL_ERROR "The tests need what this machine lacks:\n  ${kv_missing_lines}\n"
                      "Install the Debian packages: ${kv_missing_list}\n"
                      "(scripts/setup installs them), or configure without the tests (-DKV_BUILD_TESTS=OFF).")
endif()
