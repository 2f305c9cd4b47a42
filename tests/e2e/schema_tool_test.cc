// kv_sdl as users run it, against a port monitor and a development server of its own:
// a verbose load reached through the -d port, the failure output and exit status of each
// kind of failure, and the preprocessor and error files it leaves (or not) behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portmon_support.h"
#include "wait_for.h"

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
  std::string ServerLog() const { return e2e::ReadFile(installation_.log() + "/demo.log"); }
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

// The server of the sample schema's load is lost: it dies when the load starts its first
// transaction, at its first commit (before it commits, or after, the answer lost), when the
// load starts its second, is killed with SIGKILL while the second commit waits, or dies
// after that commit. The load fails (52) and says what the database holds, which an export
// of the restarted database shows; of a commit whose answer was lost it says that whether
// it committed is not known.
TEST_F(SchemaToolE2e, AServerLostMidLoadLeavesWhatTheReportSays) {
  const std::string schema = "its classes, attributes, relationships, entry-point dictionaries and methods";
  const std::string schema_unknown = "\"library.odl\" may have been loaded in part: the connection was lost while " +
                                     schema + " were committed, so whether they were is not known; its indexes were "
                                              "not committed.";
  const std::string indexes_unknown = "\"library.odl\" has been loaded in part: " + schema +
                                      " were committed; the connection was lost while its indexes were committed, so "
                                      "whether they were is not known.";
  struct Case {
    const char* fault;
    bool kill;         // SIGKILL while the held call waits
    std::string last;  // the report's last line
    bool classes;      // what the export shows
    bool indexes;
  };
  const Case cases[] = {
      {"kvs_tran_start:1:exit", false, "\"library.odl\" has not been loaded.", false, false},
      {"kvs_oos_commit:1:exit", false, schema_unknown, false, false},
      {"kvs_oos_commit:1:exitafter", false, schema_unknown, true, false},
      {"kvs_tran_start:2:exit", false,
       "\"library.odl\" has been loaded in part: " + schema + " were committed; its indexes were not.", true, false},
      {"kvs_oos_commit:2:hold", true, indexes_unknown, true, false},
      {"kvs_oos_commit:2:exitafter", false, indexes_unknown, true, true},
  };
  const std::string armed = installation_.root() + "/armed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new database whose server counts its faults from the load on.
    std::filesystem::remove(armed);
    installation_.Set("KVS_TEST_FAULTS", c.fault);
    installation_.Set("KVS_TEST_FAULTS_AFTER", armed);
    StartServer();
    installation_.Set("KVS_TEST_FAULTS", "");
    std::string output;
    ASSERT_EQ(Sdl({"-d", Database(), "export", "-odl", "empty.odl"}, &output), 0) << output;  // meta-schema made
    std::ofstream{armed};
    int status = 0;
    if (c.kill) {
      const std::filesystem::path previous = std::filesystem::current_path();
      std::filesystem::current_path(work_);
      e2e::Child load(kSdl, {"-d", Database(), "import", "-odl", "library.odl"}, work_ + "/load.out");
      std::filesystem::current_path(previous);
      ASSERT_TRUE(kvtest::WaitFor([&] { return ServerLog().find("Test fault: holding") != std::string::npos; }))
          << ServerLog();
      ASSERT_EQ(server_->StopWith(SIGKILL, 10000), -1);
      status = load.Wait(30000);
      output = e2e::ReadFile(work_ + "/load.out");
    } else {
      status = Sdl({"-d", Database(), "import", "-odl", "library.odl"}, &output);
      EXPECT_EQ(server_->Wait(10000), 75) << ServerLog();
    }
    EXPECT_EQ(status, 52) << output;
    EXPECT_NE(output.find("\nODL class definition loading failed.\n" + c.last + "\n"), std::string::npos) << output;
    // What the restarted database holds.
    ASSERT_TRUE(e2e::UnlistedByMonitor("DEMO"));
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "start"},
                                           installation_.root() + "/kvs.out");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO")) << e2e::ReadFile(installation_.root() + "/kvs.out");
    ASSERT_EQ(Sdl({"-d", Database(), "export", "-odl", "out.odl"}, &output), 0) << output;
    const std::string exported = e2e::ReadFile(work_ + "/out.odl");
    EXPECT_EQ(exported.find("interface Person : Party : persistent {") != std::string::npos, c.classes) << exported;
    EXPECT_EQ(exported.find("kv_index PersonByAge") != std::string::npos, c.indexes) << exported;
    ASSERT_EQ(server_->StopWith(SIGTERM, 10000), 0);
    ASSERT_TRUE(e2e::UnlistedByMonitor("DEMO"));
  }
}

// A type change of an attribute the database has, as users write one into the file: made
// when no instance holds a value of the old type (or the new type takes every value, or
// only allows longer strings), refused with 52 otherwise, naming the attribute and the
// change, with nothing of the load committed. An export shows the type the database holds.
TEST_F(SchemaToolE2e, ATypeChangeIsMadeOrRefusedAsReported) {
  StartServer();
  struct Case {
    const char* cls;
    const char* from;
    const char* to;
    const char* value;  // an instance's value; null: no instance
    bool made;
    const char* refusal;  // the client's message of a refused change
  };
  const Case cases[] = {
      {"A", "Integer", "String<10>", nullptr, true, ""},
      {"B", "Integer", "Short", nullptr, true, ""},
      {"C", "String<10>", "Integer", nullptr, true, ""},
      {"D", "Integer", "String<10>", "5", false, "You cannot modify KvBasicType's value of"},
      {"E", "Integer", "Short", "5", false, "You cannot modify KvBasicType's value of"},
      {"F", "Integer", "List<Integer>", "5", false, "You cannot modify KvBasicType's value of"},
      {"G", "Integer", "Any", "5", true, ""},
      {"H", "String<20>", "String<10>", "'abc'", false, "You cannot restrict the value of KvMaxSize for"},
      {"I", "String<10>", "String<20>", "'abc'", true, ""},
      {"J", "Integer Nullable", "Integer", "5", false, "You cannot modify <KvAttribute \"KvNullable\">'s value of"},
      {"K", "Integer", "Integer Nullable", "5", true, ""},
  };
  const std::string sql = e2e::BuiltProgram("tools/admin/sqltool/kv_sql");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const std::string file = work_ + "/" + c.cls + ".odl";
    const auto declare = [&](const char* type) {
      std::ofstream(file) << "interface " << c.cls << " : persistent {\n  attribute " << type << " age;\n};\n";
    };
    declare(c.from);
    std::string output;
    ASSERT_EQ(Sdl({"-d", Database(), "import", "-odl", file}, &output), 0) << output;
    if (c.value != nullptr) {
      std::ofstream(work_ + "/insert.sql") << "INSERT INTO " << c.cls << " (age) VALUES (" << c.value
                                           << ");\nCOMMIT;\n";
      ASSERT_EQ(e2e::Run("/bin/sh", {"-c", sql + " -q -d " + Database() + " < " + work_ + "/insert.sql"}, &output),
                0)
          << output;
    }
    declare(c.to);
    const int status = Sdl({"-d", Database(), "-v", "import", "-odl", file}, &output);
    const std::string exported_file = work_ + "/" + c.cls + ".out.odl";
    std::string exported;
    ASSERT_EQ(Sdl({"-d", Database(), "export", "-odl", exported_file}, &exported), 0) << exported;
    exported = e2e::ReadFile(exported_file);
    const std::string held = std::string("interface ") + c.cls + " : persistent {\n  attribute " +
                             (c.made ? c.to : c.from) + " age;\n};\n";
    EXPECT_NE(exported.find(held), std::string::npos) << exported;
    if (c.made) {
      EXPECT_EQ(status, 0) << output;
      EXPECT_EQ(output, "ODL class definition loading completed.\n1 class imported\n\"" + file +
                            "\" has been loaded.\n\n");
    } else {
      EXPECT_EQ(status, 52) << output;
      EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
      EXPECT_NE(output.find(std::string("<KvAttribute \"age\">")), std::string::npos) << output;
      const std::string unchanged = std::string("\nThe type of attribute ") + c.cls + "::age was not changed from " +
                                    c.from + " to " + c.to + ".\n\"" + file + "\" has not been loaded.\n";
      EXPECT_NE(output.find(unchanged), std::string::npos) << output;
    }
  }
}

}  // namespace
