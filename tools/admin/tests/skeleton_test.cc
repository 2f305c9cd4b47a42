// The command skeleton and the connection, through a command built on the front end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live_server.h"
#include "program_runner.h"

namespace {

using kvxmltest::ProgramRun;

// Each call runs the probe as a separate program, so no option state carries over from one case to
// the next. The path macro has to be a string literal, since the expected usage lines below are
// joined to it at compile time.
ProgramRun Probe(const std::vector<std::string>& args) { return kvxmltest::RunProgram(KV_ADMIN_PROBE_PATH, args); }

TEST(AdminSkeleton, CommandWordsOptionsAndExitCodes) {
  const std::string usage = "usage: kv_admin_probe [-savqVph] [-d db] {show|size|connect}\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"foo"}, 1, "Error:invalid action 'foo'\n"},
      {{"Show"}, 1, "Error:invalid action 'Show'\n"},
      {{"-h"}, 0, usage},
      {{}, 0, usage},
      {{"-x"}, 1, usage},
      // A word right after a bare -p is most likely a password: it is not shown.
      {{"-d", "sales", "-p", "secret", "show"}, 1,
       "Error:invalid action after -p (a password is written right after it: -ppassword)\n"},
      {{"-d", "bob:sales@h:5001", "-psecret", "-s", "-v2", "-q", "show"},
       0,
       "database=sales user=bob host=h port=5001 password=secret flag=1 verbosity=1 wait=1\n"},
      {{"-v", "-v", "-a", "-d", "s@h", "show"}, 0,
       "database=s user= host=h port=0 password= flag=0 verbosity=2 wait=-1\n"},
      {{"-d", "s@h", "show", "extra"}, 1, "too many arguments\nUsage: " KV_ADMIN_PROBE_PATH " [OPTIONS] show\n"},
      {{"size", "-h"}, 0, "Usage: " KV_ADMIN_PROBE_PATH " [OPTIONS] size -z <size>\n"},
      {{"size", "-z", "3000G"}, 0, "0\n"},
      {{"size", "-z", "10M"}, 0, "10240\n"},
  };
  // Asking for help or giving no words prints the usage with status 0, while the unknown option -x
  // prints the same text with status 1. For the counters, -v2 followed by -q ends at verbosity 1
  // and two -v end at 2; -s gives wait mode 1 and -a gives -1. The refusals in this table are
  // expected on standard output, which is why the error text serves just as context for a failure.
  for (const Case& c : cases) {
    const ProgramRun run = Probe(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(run.status, c.status) << line << run.err;
    EXPECT_EQ(run.out, c.out) << line;
  }
}

// This message is expected on standard error, unlike the refusals of the table above.
TEST(AdminSkeleton, EmptyDatabaseEndsWithFailure) {
  const ProgramRun run = Probe({"-d", "", "show"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "unspecified database\n");
}

TEST(AdminSkeleton, VersionBanner) {
  const ProgramRun run = Probe({"-V", "show"});
  EXPECT_EQ(run.status, 0);
  // Only the start is compared, because the lines after it describe the machine.
  EXPECT_EQ(run.out.rfind("KORVANE Version 7.0.9 (32bit Edition) - Oct 10 2005.\n", 0), 0u) << run.out;
}

// The port of the database argument replaces the port-monitor address of the environment.
TEST(AdminConnect, PortOfTheDatabaseArgumentReachesTheServer) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "no development server";
  ASSERT_TRUE(server.Start());
  const std::string port = std::to_string(server.port());
  kvtest::ScopedEnvironment env;
  // The environment names a free port where nothing listens, so the run below can succeed only if
  // the port in the database argument takes precedence.
  env.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(kvtest::FreeLoopbackPort()));

  // Verbosity 4 also reports the variable being set, on standard output, ahead of the probe's own
  // "connected". The progress of connecting and disconnecting goes to standard error.
  const ProgramRun run = Probe({"-v4", "-d", "demo@localhost:" + port, "connect"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "set KORVANE_PORTMON_ADDR=tcp-" + port + "\nconnected\n");
  EXPECT_EQ(run.err, "Connecting to database demo, host localhost, port " + port +
                         " ... done\nDiconnecting ... done\n");

  // Without the port the lookup goes to the environment's monitor, where nobody listens.
  const ProgramRun elsewhere = Probe({"-d", "demo@localhost", "connect"});
  EXPECT_EQ(elsewhere.status, 1);
  // The probe prints "connected" after a successful connection and not before, so a failed one
  // leaves the output empty.
  EXPECT_EQ(elsewhere.out, "");
  EXPECT_NE(elsewhere.err, "");
}

TEST(AdminConnect, WrongPasswordIsRefused) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "no development server";
  // The configuration is replaced before the server starts, with security turned on. The stream is
  // a temporary that closes at the end of this statement, so the file is complete on disk by the
  // time Start runs.
  std::ofstream(server.home() + "/config/demo.cfg", std::ios::trunc)
      << "NAME: demo\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << server.home() << "/data/demo.dat 4M\n";
  ASSERT_TRUE(server.Start());
  const std::string database = "bob:demo@localhost:" + std::to_string(server.port());
  const ProgramRun run = Probe({"-v3", "-pwrong", "-d", database, "connect"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The error text holds more than this line, so it is searched instead of compared whole. The
  // user name appears because the database argument carried one.
  EXPECT_NE(run.err.find("Connecting to database demo, host localhost, port " + std::to_string(server.port()) +
                         ", as bob ... failed\n"),
            std::string::npos)
      << run.err;
  // The error code shows that the server answered and refused, which a connection that never came
  // about would not do.
  EXPECT_NE(run.err.find("KVS-E-OPDENIED"), std::string::npos) << run.err;
}

}  // namespace
