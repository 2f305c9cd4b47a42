// kv_sdl stubgen as users run it: the languages of the command line run in its order, and
// a generator's failure ends the program with GENERR.
#include "stub_test_support.h"

namespace kvschema_test {
namespace {

class StubgenProgramTest : public StubTest {
 protected:
  static ProgramRun Stubgen(std::vector<std::string> options) {
    options.insert(options.begin(), {KV_SDL_PROGRAM_PATH, "stubgen"});
    options.push_back("library.odl");
    return RunProgram(options, {"KVODL_QUIET=1"});
  }
};

TEST_F(StubgenProgramTest, LanguagesRunInCommandLineOrderAndStopAtAFailure) {
  WriteFile("library.odl", SampleSchema());
  // A declaration file without its inline and statics files stops the C++ generator at
  // Person, after Party and Organisation.
  WriteFile("Person.h", "// kept\n");
  const std::string missing = "error:Generation of class 'Person' failed: Stub files missing\n";

  ProgramRun run = Stubgen({"-cxx", "-java"});
  EXPECT_EQ(run.status, 28) << run.output;
  EXPECT_NE(run.output.find(missing), std::string::npos) << run.output;
  EXPECT_TRUE(Exists("Organisation.h"));
  EXPECT_FALSE(Exists("Document.h"));
  EXPECT_FALSE(Exists("Party.java"));
  EXPECT_EQ(ReadFile("Person.h"), "// kept\n");

  run = Stubgen({"-java", "-cxx"});
  EXPECT_EQ(run.status, 28) << run.output;
  EXPECT_TRUE(Exists("Party.java"));
  EXPECT_TRUE(Exists("Document.java"));

  std::filesystem::remove("Person.h");
  run = Stubgen({"-eiffel", "-cxx", "-n", "app", "-java"});
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* file : {"library.h", "Person.hpp", "Document.cpp", "person.e", "kv_container_types.e"}) {
    EXPECT_TRUE(Exists(file)) << file;
  }
  EXPECT_NE(ReadFile("Person.h").find("namespace app\n"), std::string::npos);
  // The Java files were merged; the package reaches them.
  EXPECT_NE(ReadFile("Party.java").find("\npackage app;\n"), std::string::npos);
  EXPECT_TRUE(Exists("Party.java.old"));
}

}  // namespace
}  // namespace kvschema_test
