// The configure of a build with tests on a machine that lacks a test's prerequisite: it
// stops and names the Debian package, instead of leaving the tests that need it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "portmon_support.h"

namespace configure_prerequisites_test {

namespace fs = std::filesystem;

constexpr int kConfigureTimeoutMs = 240000;

// The lines of a configure's messages, without the indentation CMake gives them.
std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(' ');
    lines.push_back(first == std::string::npos ? "" : line.substr(first));
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& each : lines) {
    if (each == line) return true;
  }
  return false;
}

TEST(ConfigurePrerequisites, HiddenGtkStopsTheConfigureAndNamesThePackage) {
  e2e::Installation installation;
  const std::string empty = installation.root() + "/no-pkgconfig-modules";
  const std::string build = installation.root() + "/build";
  fs::create_directories(empty);
  // pkg-config looks only in the empty folder: no module is found, gtk+-3.0 among them.
  std::string output;
  const int status = e2e::Run("/usr/bin/env",
                              {"-u", "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR=" + empty, KV_CMAKE_COMMAND, "-S",
                               KV_SOURCE_DIR, "-B", build, "-G", KV_CMAKE_GENERATOR,
                               "-DCMAKE_C_COMPILER=" KV_C_COMPILER, "-DCMAKE_CXX_COMPILER=" KV_CXX_COMPILER,
                               "-DKV_BUILD_TESTS=ON"},
                              &output, kConfigureTimeoutMs);
  EXPECT_EQ(status, 1) << output;
  const std::vector<std::string> lines = TrimmedLines(output);
  EXPECT_TRUE(HasLine(lines, "The tests need what this machine lacks:")) << output;
  EXPECT_TRUE(HasLine(lines, "the GTK 3 headers (pkg-config module gtk+-3.0)")) << output;
  EXPECT_TRUE(HasLine(lines, "Install the Debian packages: libgtk-3-dev")) << output;
  // Nothing is generated to build from.
  EXPECT_FALSE(fs::exists(build + "/build.ninja"));
}

}  // namespace configure_prerequisites_test
