// kv_sdl as users run it, against a port monitor and a development server of its own:
// a verbose load reached through the -d port, the failure output and exit status of each
// kind of failure, and the preprocessor and error files it leaves (or not) behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portmon_support.h"

namespace {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kSdl = e2e::BuiltProgram("tools/schema/kv_sdl");
const std::string kExamples = std::string(getenv("KORVANE_TEST_SOURCE") != nullptr ? getenv("KORVANE_TEST_SOURCE")
                                                                                     : ".") +
                              "/examples";

class SchemaToolE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSdl.c_str(), X_OK) != 0) GTEST_SKIP() << "kv_sdl is not built";
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    work_ = installation_.root() + "/work";
    std::filesystem::create_directories(work_ + "/tmp");
    std::filesystem::create_directories(installation_.root() + "/data");
    std::ofstream(installation_.config() + "/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 0\nPATH: " << installation_.root() << "/data/demo.dat 4M\n";
    for (const char* name : {"library.odl", "warn.odl", "broken.odl"}) {
      std::filesystem::copy_file(kExamples + "/" + name, work_ + "/" + name);
    }
    installation_.Set("TMPDIR", work_ + "/tmp");
  }

  void StartServer() {
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO"))
        << "the server did not register: " << e2e::ReadFile(installation_.root() + "/kvs.out");
  }

  // Runs kv_sdl in the work directory; its exit status, output in *output.
  int Sdl(const std::vector<std::string>& args, std::string* output) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work_);
    const int status = e2e::Run(kSdl, args, output);
    std::filesystem::current_path(previous);
    return status;
  }
  std::string Database() const { return "demo@localhost:" + std::to_string(installation_.port()); }
  bool TempEmpty() const { return std::filesystem::is_empty(work_ + "/tmp"); }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
  std::string work_;
};

TEST_F(SchemaToolE2e, AVerboseLoadReachesTheMonitorGivenWithD) {
  StartServer();
  // Only the -d value names the monitor's port.
  installation_.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(e2e::FreePort()));
  std::string output;
  // The database keeps no container class: the load says what becomes of the one the file
  // names.
  const std::string container =
      "WARNING : relationship Organisation::catalogue: the database keeps no container class, so KV_HASH_TABLE "
      "{STRING, INTEGER} is not stored; it is kept as a List, which is what a schema export writes (generate stubs "
      "from the schema file)\n";
  ASSERT_EQ(Sdl({"-d", Database(), "-v", "import", "-odl", "library.odl"}, &output), 0) << output;
  EXPECT_EQ(output, container + "ODL class definition loading completed.\n4 classes imported\n2 methods imported\n"
                    "3 indexes imported\n1 Entry-Point Dictionary imported\n\"library.odl\" has been loaded.\n\n");
  // Quietly the second time, but for what cannot be kept.
  ASSERT_EQ(Sdl({"-d", Database(), "import", "-odl", "library.odl"}, &output), 0) << output;
  EXPECT_EQ(output, container);
  // The exports reach the same monitor; the KVODL file is parsed again as a check.
  ASSERT_EQ(Sdl({"-d", Database(), "-v", "export", "-odl", "out.odl"}, &output), 0) << output;
  EXPECT_EQ(output,
            "ODL class definition generation completed.\n4 classes exported\n2 methods exported\n3 indexes exported\n"
            "1 Entry-Point Dictionary exported\n1 shared property exported\n\"out.odl\" has been created.\n\n");
  // SQL declares no arrays (Person.rgb): the script is refused rather than written to fail.
  ASSERT_EQ(Sdl({"-d", Database(), "export", "-ddl", "out.sql"}, &output), 60) << output;
  EXPECT_EQ(output, "\"out.sql\" : Korvane Error\nAttribute 'rgb' in class 'Person' is an array (KV_INTEGER_ARRAY), "
                    "which SQL DDL cannot declare: export the schema as KVODL\nSQL DDL script generation failed.\n"
                    "\"out.sql\" has not been created.\n");
  EXPECT_FALSE(std::filesystem::exists(work_ + "/out.sql"));
  EXPECT_EQ(Sdl({"-d", "demo@localhost:" + std::to_string(e2e::FreePort()), "export", "-odl", "x.odl"}, &output), 36);
  EXPECT_NE(output.find("\nODL class definition generation failed.\n\"x.odl\" has not been created.\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(TempEmpty());
  // A file with one warning loads only with -i.
  EXPECT_EQ(Sdl({"-d", Database(), "import", "-odl", "warn.odl"}, &output), 44) << output;
  EXPECT_NE(output.find("ODL loading failed for target `warn.odl'"), std::string::npos) << output;
  EXPECT_EQ(Sdl({"-d", Database(), "-i", "import", "-odl", "warn.odl"}, &output), 0) << output;
}

TEST_F(SchemaToolE2e, EachFailureHasItsOutputAndExitStatus) {
  std::string output;
  EXPECT_EQ(Sdl({}, &output), 20);
  EXPECT_EQ(output.rfind("\nUsage: \n  Import: \n    " + kSdl + " -d [user:]database", 0), 0u) << output;
  EXPECT_EQ(Sdl({"parse", "-odl", "absent.odl"}, &output), 20);
  EXPECT_EQ(output, "\nError: File absent.odl does not exist.\n\n");
  // A directory opens but cannot be read: refused as a file that cannot be read.
  EXPECT_EQ(Sdl({"parse", "-odl", "."}, &output), 20);
  EXPECT_EQ(output, "\nError: File . cannot be read: Is a directory.\n\n");
  EXPECT_EQ(Sdl({"parse", "-odl", "library.odl"}, &output), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_EQ(Sdl({"parse", "-odl", "broken.odl"}, &output), 44);
  EXPECT_EQ(output,
            "\"broken.odl\", line 2: Error: Persistent class \"Broken\" inherits from class \"Missing\" which is "
            "transient or undefined\n\"broken.odl\", line 2: Error: class 'Missing' is not defined\n\n"
            "2 Error(s) detected\nODL class definition parsing failed.\n\n");
  // Warnings leave a parse not clean, with -i too.
  EXPECT_EQ(Sdl({"-i", "parse", "-odl", "warn.odl"}, &output), 44);
  EXPECT_EQ(output, "\"warn.odl\", line 2: Warning: extent has been specified for persistent class Holder\n\n"
                    "1 Warning(s) detected\n\n");
  EXPECT_EQ(Sdl({"parse", "-ddl", "library.odl"}, &output), 68);
  EXPECT_EQ(output, "\"library.odl\" : Unable to parse a SQL DDL file, Not Yet Implemented.\n\n");
  // No server serves the database: the client's error, then the load's failure.
  EXPECT_EQ(Sdl({"-d", Database(), "import", "-odl", "library.odl"}, &output), 52);
  EXPECT_EQ(output.rfind("\"library.odl\": Korvane Error\n", 0), 0u) << output;
  EXPECT_NE(output.find("\nODL class definition loading failed.\n\"library.odl\" has not been loaded.\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(TempEmpty());
}

TEST_F(SchemaToolE2e, ErrorFilesAndThePreprocessor) {
  std::string output;
  // A named error file is kept and appended to.
  EXPECT_EQ(Sdl({"-errfile", "errors.txt", "parse", "-odl", "broken.odl"}, &output), 44);
  EXPECT_EQ(Sdl({"-errfile", "errors.txt", "parse", "-odl", "broken.odl"}, &output), 44);
  const std::string lines =
      "\"broken.odl\", line 2: Error: Persistent class \"Broken\" inherits from class \"Missing\" which is "
      "transient or undefined\n\"broken.odl\", line 2: Error: class 'Missing' is not defined\n";
  EXPECT_EQ(e2e::ReadFile(work_ + "/errors.txt"), lines + lines);
  // A preprocessor that fails stops the run and leaves no temporary file.
  const std::string fails = work_ + "/fails.sh";
  std::ofstream(fails) << "#!/bin/sh\nexit 1\n";
  chmod(fails.c_str(), 0700);
  installation_.Set("KORVANE_CPP", fails);
  EXPECT_EQ(Sdl({"parse", "-odl", "library.odl"}, &output), 44);
  EXPECT_EQ(output, "\"library.odl\" : Unable to preprocess the ODL file\nCheck KORVANE_CPP environment variable "
                    "(KORVANE_CPP=" + fails + ")\n");
  EXPECT_TRUE(TempEmpty());
  // GNU cpp itself can be the preprocessor.
  if (system("cpp --version >/dev/null 2>&1") == 0) {
    installation_.Set("KORVANE_CPP", "cpp");
    EXPECT_EQ(Sdl({"parse", "-odl", "broken.odl"}, &output), 44);
    EXPECT_NE(output.find("\"broken.odl\", line 2: Error: class 'Missing' is not defined\n"), std::string::npos)
        << output;
    EXPECT_EQ(Sdl({"parse", "-odl", "library.odl"}, &output), 0) << output;
  }
  EXPECT_TRUE(TempEmpty());
}

}  // namespace
