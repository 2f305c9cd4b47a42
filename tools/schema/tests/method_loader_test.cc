// The method step of a load over a recording SQL engine: the statements it runs and in
// which order, what an unresolved method adds, what a failure stops, and the texts a
// schema file may not carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "method_loader.h"
#include "schema_test_support.h"

namespace kvschema_test {
namespace {

// What the recording engine saw and how it answers.
struct Recorder {
  // Texts in the order Exec received them, including those answered with an error.
  std::vector<std::string> runs;
  std::string unresolved_text;  // answered with UNRESOLVED_METHOD
  std::string failing_text;     // answered with a syntax error
  // Raised by Alloc and lowered by Free; TearDown expects 0, so a statement left open fails the
  // test.
  int open_statements = 0;
};
// The engine functions take no argument for test state, so they reach the running test's Recorder
// through this pointer. It is set only between SetUp and TearDown.
Recorder* recorder = nullptr;

KvStatus Alloc(KvStmt* statement) {
  *statement = 7;
  ++recorder->open_statements;
  return STS_KORVANE_SUCCESS;
}
KvStatus Free(KvStmt) {
  --recorder->open_statements;
  return STS_KORVANE_SUCCESS;
}
// Records the text before choosing the answer, so a failing statement appears in runs too. The
// comparisons are by content, as the right side is a std::string.
KvStatus Exec(KvStmt, const char* text) {
  recorder->runs.push_back(text);
  if (text == recorder->unresolved_text) return STS_KORVANE_UNRESOLVED_METHOD;
  if (text == recorder->failing_text) return STS_KORVANE_SYNTAX_ERROR;
  return STS_KORVANE_SUCCESS;
}
// Initialised by position, so the order must match the members of SdlSqlEngine.
const SdlSqlEngine kRecordingEngine = {Alloc, Free, Exec};

class MethodLoaderTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    recorder = &recorder_;
    sdl_set_sql_engine(&kRecordingEngine);
  }
  void TearDown() override {
    // The engine is detached before recorder becomes null, because its functions dereference that
    // pointer unchecked.
    sdl_set_sql_engine(nullptr);
    EXPECT_EQ(recorder_.open_statements, 0);
    recorder = nullptr;
    SchemaTest::TearDown();
  }
  Recorder recorder_;
};

const char kOne[] = "CREATE METHOD one() RETURNS INTEGER FOR P BEGIN RETURN 1; END";
// Calls one(), so its place before or after kOne matters, and its lower-case keywords test that
// case is ignored.
const char kTwo[] = "create instance method two() RETURNS INTEGER FOR P BEGIN RETURN one(); END";

std::string Schema(const std::vector<std::string>& methods) {
  std::string text = "interface P : persistent {\n  attribute Long a;\n";
  for (const std::string& m : methods) text += "  kv_method \"" + m + "\";\n";
  return text + "};\n";
}

TEST_F(MethodLoaderTest, TheFileMethodsReplaceTheStoredOnes) {
  ASSERT_EQ(Parse(Schema({kOne, kTwo})), 1) << Errors();
  ASSERT_TRUE(sdl_load_methods());
  EXPECT_EQ(recorder_.runs, (std::vector<std::string>{kOne, kTwo}));
  EXPECT_EQ(ctx().counts.methods, 2);
}

// The unresolved answer does not stop the step: kOne still runs, and a single COMPILE ALL follows
// instead of a second run of kTwo.
TEST_F(MethodLoaderTest, AnUnresolvedMethodIsCompiledAgainAtTheEnd) {
  ASSERT_EQ(Parse(Schema({kTwo, kOne})), 1) << Errors();
  recorder_.unresolved_text = kTwo;
  ASSERT_TRUE(sdl_load_methods());
  EXPECT_EQ(recorder_.runs, (std::vector<std::string>{kTwo, kOne, "COMPILE ALL;"}));
}

TEST_F(MethodLoaderTest, AFailingMethodStopsTheStep) {
  ASSERT_EQ(Parse(Schema({kOne, kTwo})), 1) << Errors();
  recorder_.failing_text = kOne;
  EXPECT_FALSE(sdl_load_methods());
  // Neither kTwo nor a final compile follows the failure.
  EXPECT_EQ(recorder_.runs, (std::vector<std::string>{kOne}));
  EXPECT_EQ(ctx().counts.methods, 0);
}

TEST_F(MethodLoaderTest, AFileWithoutMethodsRunsNoStatement) {
  ASSERT_EQ(Parse(Schema({})), 1) << Errors();
  ASSERT_TRUE(sdl_load_methods());
  EXPECT_TRUE(recorder_.runs.empty());
  EXPECT_EQ(recorder_.open_statements, 0);
}

// Leading blanks and comments are skipped and case is ignored, but METHOD must be a whole word
// outside a comment.
TEST_F(MethodLoaderTest, OnlyMethodDefinitionsMayBeRun) {
  const struct {
    const char* text;
    bool method;
  } cases[] = {
      {"CREATE METHOD m() FOR P BEGIN END", true},
      {"  -- note\n /* block */ Create Static Method m() FOR P BEGIN END", true},
      {"CREATE INSTANCE METHOD m() FOR P BEGIN END", true},
      {"DELETE P;", false},
      {"CREATE TABLE T (a INTEGER)", false},
      {"CREATE METHODS", false},
      {"/* CREATE METHOD */ DROP TABLE P", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sdl_is_method_definition(c.text), c.method) << c.text;
  testing::internal::CaptureStderr();
  // The valid kOne comes first, so an empty runs list shows that all texts are checked before any
  // is executed.
  ASSERT_EQ(Parse(Schema({kOne, "DELETE P;"})), 1) << Errors();
  EXPECT_FALSE(sdl_load_methods());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder_.runs.empty()) << "nothing runs when one text is refused";
  EXPECT_NE(err.find("\"t.odl\", line 4: Error: kv_method holds a statement other than CREATE METHOD"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace kvschema_test
