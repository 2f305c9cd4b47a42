// Shared fixture of the schema library's tests: a fresh context, a temporary directory for
// schema and error files, and a parse of a text through the real driver.
#ifndef KVSCHEMA_TESTS_SCHEMA_TEST_SUPPORT_H
#define KVSCHEMA_TESTS_SCHEMA_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "diagnostics.h"
#include "sdl_context.h"

namespace kvschema_test {

// The development server the tests that load start (empty when it is not built), and the
// sample schema.
#ifdef KVS_PROGRAM_PATH
inline const char* const kServerProgram = KVS_PROGRAM_PATH;
#else
inline const char* const kServerProgram = "";
#endif
inline std::string Library() { return std::string(KVODL_EXAMPLES_DIR) + "/library.odl"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvschema-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    sdl_context().Reset();
    sdl_reset_message();
  }
  void TearDown() override {
    sdl_context().Reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  SdlContext& ctx() { return sdl_context(); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `text` as the schema file `name` and runs the parse driver on it; diagnostics
  // name the file `name` and go to the error file of the test.
  int Parse(const std::string& text, const std::string& name = "t.odl") {
    WriteFile(Path(name), text);
    ctx().schema_file = Path(name);
    ctx().odl_file = name;
    ctx().error_file = Path("errors");
    return ctx().parse();
  }
  std::string Errors() const { return ReadFile(Path("errors")); }

  // The element of that name in the class list or the property list.
  SchemaClass* Class(const std::string& name) { return ctx().classes.FindByName(name); }
  SchemaElement* Property(const std::string& name, const std::string& owner) {
    return SdlFindProperty(ctx(), name, owner.empty() ? nullptr : &owner);
  }

  std::string dir_;
};

}  // namespace kvschema_test

#endif  // KVSCHEMA_TESTS_SCHEMA_TEST_SUPPORT_H
