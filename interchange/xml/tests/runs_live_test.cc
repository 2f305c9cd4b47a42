// The library entries and the runs against the development server: result texts, a
// failing value, two threads at once, and, with the server's fault setting, commits that
// end in a deadlock: repeated, given up on standard input, retried per batch without
// duplicates, and capped.

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvxml/runs.h"
#include "live_import_fixture.h"
#include "program_runner.h"
#include "wait_for.h"

#if defined(KVS_PROGRAM_PATH) && defined(KV_XML_PROGRAM_PATH)

namespace {

using kvxmltest::Document;
using kvxmltest::FileText;
using kvxmltest::kPersonnelKeys;
using kvxmltest::RunProgram;
using kvxmltest::WriteFile;

// `count` employees with logins `prefix`0, `prefix`1 ...
std::string Employees(const std::string& prefix, int count) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    body += "<Employee><login>" + prefix + std::to_string(i) + "</login></Employee>\n";
  }
  return Document(kPersonnelKeys, body);
}

class RunsTest : public kvxmltest::LiveImportTest {
 protected:
  std::string Path(const std::string& name) const { return server_.home() + "/" + name; }

  // A library entry, called with the test's own connection put aside.
  template <typename Entry>
  std::string CallEntry(Entry entry) {
    EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
    char* result = entry(server_.database().c_str());
    std::string text = result != nullptr ? result : "(null)";
    XMLFree(result);
    EXPECT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
    return text;
  }

  std::string Import(const std::string& path) {
    return CallEntry([&](const char* database) {
      return XMLImportDataFile("localhost", database, nullptr, nullptr, path.c_str());
    });
  }

  // Connection slots in use in this process.
  static int ConnectionsInUse() {
    int used = 0;
    for (KvConnection slot = 1; slot < 64; ++slot) {
      KvContext* context = nullptr;
      if (KvCtxGetContextFromOffset(&context, slot) == STS_KORVANE_SUCCESS) ++used;
    }
    return used;
  }

  // Starts the server again over its files, now with the fault setting `faults`.
  void RestartWithFaults(const std::string& faults) {
    ASSERT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvDisconnectDatabase(connection_), STS_KORVANE_SUCCESS) << KvError();
    server_.Stop();
    server_.SetEnv("KVS_TEST_FAULTS", faults);
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvConnectDatabase(connection_, "localhost", server_.database().c_str(), nullptr, nullptr),
              STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
  }

  kvxml::XMLRunParameters Parameters(const std::string& path, int commit_interval) const {
    kvxml::XMLRunParameters parameters;
    parameters.host = "localhost";
    parameters.database = server_.database();
    parameters.path = path;
    parameters.commit = commit_interval > 0;
    parameters.commit_interval = commit_interval;
    return parameters;
  }

  // kvxml::RunImport with the test's own connection put aside.
  int RunImport(const kvxml::XMLRunParameters& parameters, kvxml::XMLRunCounts* counts) {
    EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
    const int result = kvxml::RunImport(parameters, counts);
    EXPECT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
    return result;
  }

  // kvxml::RunExport of the objects `statement` selects into `path`, with the test's own
  // connection put aside; the thread's error text in *text.
  int RunSelectExport(const std::string& path, const std::string& statement, kvxml::XMLRunCounts* counts,
                      std::string* text) {
    kvxml::XMLRunParameters parameters = Parameters(path, 0);
    parameters.sql = true;
    parameters.sql_text = statement;
    EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
    const int result = kvxml::RunExport(parameters, counts);
    *text = XMLErrorText();
    EXPECT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
    return result;
  }

  static std::string Deadlock() { return std::to_string(STS_KVS_DEADLOCKABORT); }

  // Starts the server again over its files, without faults, after it ended by itself or
  // was killed.
  void RestartAfterItsEnd() {
    KvNoCurrentConnection();
    KvDisconnectDatabase(connection_);
    server_.Stop();
    server_.SetEnv("KVS_TEST_FAULTS", "");
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvConnectDatabase(connection_, "localhost", server_.database().c_str(), nullptr, nullptr),
              STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS) << KvError();
  }

  // The number a query of one count gives; -1 when it gives none.
  long Count(const std::string& query) {
    KvStmt statement = 0;
    EXPECT_EQ(KvSQLAllocStmt(&statement), STS_KORVANE_SUCCESS) << KvError();
    long count = -1;
    KvStream stream = 0;
    if (KvSQLExecDirect(statement, query.c_str()) == STS_KORVANE_SUCCESS &&
        KvSQLOpenStream(&stream, statement) == STS_KORVANE_SUCCESS && KvSQLNext(stream) == STS_KORVANE_SUCCESS) {
      int64_t value = 0;
      KvSize size = sizeof value;
      KvType type = 0;
      if (KvSQLGetRowValue(stream, 1, &type, &value, &size) == STS_KORVANE_SUCCESS) {
        count = type == KV_INTEGER ? *reinterpret_cast<int32_t*>(&value) : static_cast<long>(value);
      }
    }
    EXPECT_NE(count, -1) << query << ": " << KvError();
    if (stream != 0) KvCloseStream(stream);
    KvSQLFreeStmt(statement);
    // What the statement opened is left as it was found: no transaction, no version access.
    KvConnectionState state = INITED;
    if (KvGetConnectionState(&state) == STS_KORVANE_SUCCESS && state == VERSIONMODE) KvEndVersionAccess();
    if (KvGetConnectionState(&state) == STS_KORVANE_SUCCESS && state != CONNECTED) KvAbortTransaction();
    return count;
  }
};

TEST_F(RunsTest, ResultTextsCountTheObjectsCreated) {
  const std::string three = Path("three.xml");
  WriteFile(three, Employees("a", 3));
  const std::string quoted = "\"" + three + "\"";
  EXPECT_EQ(Import(three), "XML Data loading completed.\n3 objects imported\n" + quoted + " has been loaded.\n");
  // All found again: no count line.
  EXPECT_EQ(Import(three), "XML Data loading completed.\n" + quoted + " has been loaded.\n");
  const std::string one = Path("one.xml");
  WriteFile(one, Employees("b", 1));
  EXPECT_EQ(Import(one), "XML Data loading completed.\n1 object imported\n\"" + one + "\" has been loaded.\n");

  const std::string exported = Path("all.xml");
  EXPECT_EQ(CallEntry([&](const char* database) {
              return XMLExportDataFile("localhost", database, nullptr, nullptr, exported.c_str());
            }),
            "XML Data exporting completed.\n4 objects exported\n\"" + exported + "\" has been created.\n");
  EXPECT_THAT(FileText(exported), testing::HasSubstr("\toid=\"yes\"\n\tprealloc=\"4\"?>\n"));

  // A path of 2,000 characters that names no file: the whole text, however long.
  std::string long_path = server_.home();
  while (long_path.size() < 2000) long_path += "/" + std::string(120, 'd');
  long_path.resize(2000);
  const std::string failed = Import(long_path);
  const std::string long_quoted = "\"" + long_path + "\"";
  EXPECT_EQ(failed.rfind(long_quoted + " : KVXML-E-SYSTEMERROR, kv_xml system error: " + server_.home(), 0), 0u)
      << failed.substr(0, 300);
  EXPECT_THAT(failed, testing::EndsWith("\nXML Data Import failed.\n\n" + long_quoted + " has not been loaded."));
  EXPECT_GT(failed.size(), 4000u);
}

// The export by statement through the client's own statement calls: a statement that
// parses but is no SELECT is refused and leaves the file empty, and the connection and its
// statement are released.
TEST_F(RunsTest, AnExportByAStatementThatIsNoSelectIsRefused) {
  const std::string path = Path("statement.xml");
  kvxml::XMLRunCounts counts;
  std::string text;
  const int before = ConnectionsInUse();
  EXPECT_EQ(RunSelectExport(path, ";", &counts, &text), kvxml::kRunFileFailure);
  EXPECT_EQ(text, "KVXML-E-SYSTEMERROR, kv_xml system error: The SQL statement must be a SELECT statement\n");
  EXPECT_EQ(counts.exported, 0);
  EXPECT_EQ(FileText(path), "");
  EXPECT_EQ(ConnectionsInUse(), before);
}

// A SELECT run through the same calls: its objects exported and counted, the connection
// and its statement released.
TEST_F(RunsTest, AnExportByASelectCountsItsObjects) {
  WriteFile(Path("five.xml"), Employees("e", 5));
  ASSERT_EQ(Import(Path("five.xml")).rfind("XML Data loading completed.\n5 objects imported\n", 0), 0u);
  const std::string path = Path("selected.xml");
  kvxml::XMLRunCounts counts;
  std::string text;
  const int before = ConnectionsInUse();
  EXPECT_EQ(RunSelectExport(path, "SELECT OID FROM Employee WHERE login <> 'e3' ORDER BY login", &counts, &text),
            kvxml::kRunOk)
      << text;
  EXPECT_EQ(counts.exported, 4);
  const std::string exported = FileText(path);
  size_t at = 0;
  for (const char* login : {">e0<", ">e1<", ">e2<", ">e4<"}) {
    at = exported.find(login, at);
    ASSERT_NE(at, std::string::npos) << login << " in order in\n" << exported;
  }
  EXPECT_EQ(exported.find(">e3<"), std::string::npos) << exported;
  EXPECT_EQ(ConnectionsInUse(), before);
}

TEST_F(RunsTest, AValueThatCannotBeReadFailsTheImportAndFreesItsConnection) {
  const std::string path = Path("bad.xml");
  WriteFile(path, Document("KvPrimaryKey=\"Badge::number\" KvIndex=\"BadgeByNumber\"",
                           "<Badge><number>7</number></Badge>\n<Badge><number>x7</number></Badge>\n"));
  const int before = ConnectionsInUse();
  const std::string result = Import(path);
  KvOid number = 0;
  ASSERT_EQ(KvStartVersionAccess(nullptr), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvGetClassAttribute(&number, "Badge", "number"), STS_KORVANE_SUCCESS) << KvError();
  KvEndVersionAccess();
  EXPECT_EQ(result, "\"" + path + "\" : KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID=" +
                        std::to_string(number) + "; value=x7; Not valid numeric input for Integer (attribute number)\n"
                        "XML Data Import failed.\n\n\"" + path + "\" has not been loaded.");
  EXPECT_EQ(ConnectionsInUse(), before);
  EXPECT_EQ(KvCurrentConnection(), connection_);
  EXPECT_EQ(Instances("Badge"), 0u);  // the batch is not half imported
}

TEST_F(RunsTest, TwoThreadsCallingAtOnceBothGetTheirResults) {
  const std::string first = Path("first.xml");
  const std::string second = Path("second.xml");
  WriteFile(first, Employees("x", 40));
  WriteFile(second, Employees("y", 30));
  ASSERT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  std::string first_result;
  std::string second_result;
  auto import = [&](const std::string& path, std::string* result) {
    char* text = XMLImportDataFile("localhost", server_.database().c_str(), nullptr, nullptr, path.c_str());
    *result = text != nullptr ? text : "(null)";
    XMLFree(text);
  };
  std::thread one(import, first, &first_result);
  std::thread two(import, second, &second_result);
  one.join();
  two.join();
  ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(first_result, "XML Data loading completed.\n40 objects imported\n\"" + first + "\" has been loaded.\n");
  EXPECT_EQ(second_result, "XML Data loading completed.\n30 objects imported\n\"" + second + "\" has been loaded.\n");
  EXPECT_EQ(Instances("Employee"), 70u);
}

TEST_F(RunsTest, BatchesCommittedBeforeAFailingOneStay) {
  std::string body;
  for (int i = 0; i < 6; ++i) {
    body += "<Employee><login>e" + std::to_string(i) + "</login><uname CharEncoding=\"UTF16\">" +
            (i == 4 ? "4" : "4100") + "</uname></Employee>\n";
  }
  const std::string path = Path("batches.xml");
  WriteFile(path, Document(kPersonnelKeys, body));
  kvxml::XMLRunCounts counts;
  EXPECT_EQ(RunImport(Parameters(path, 2), &counts), kvxml::kRunClientFailure);
  EXPECT_THAT(XMLErrorText(), testing::HasSubstr("value=4; Not valid Bytes format"));
  EXPECT_EQ(counts.read, 4);
  EXPECT_EQ(counts.created, 4);
  EXPECT_EQ(Instances("Employee"), 4u);
  EXPECT_EQ(Find("EmpByLogin", "Employee", "e3").size(), 1u);
  EXPECT_TRUE(Find("EmpByLogin", "Employee", "e4").empty());
}

TEST_F(RunsTest, ADeadlockAtCommitRepeatsAFileImportAndEndsAStandardInputImport) {
  ASSERT_NO_FATAL_FAILURE(RestartWithFaults("kvs_oos_commit:1:" + Deadlock() + ",kvs_oos_commit:3:" + Deadlock()));
  const std::string file = Path("file.xml");
  WriteFile(file, Employees("f", 3));
  const std::string database = server_.database() + "@localhost";
  const kvxmltest::ProgramRun from_file = RunProgram(KV_XML_PROGRAM_PATH, {"-v", "-d", database, file});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.err,
            "Number of top-level objects read from xml: 3\nNumber of top-level objects newly created: 3\n");
  EXPECT_EQ(Instances("Employee"), 3u);

  const std::string piped = Path("piped.xml");
  WriteFile(piped, Employees("s", 2));
  const kvxmltest::ProgramRun from_input = RunProgram(KV_XML_PROGRAM_PATH, {"-d", database, "-in"}, piped);
  EXPECT_EQ(from_input.status, 3);
  EXPECT_EQ(from_input.err,
            "\nError in Importing an XML Document: \nKVXML-E-KORVANE_ERROR, Korvane error: KORVANE-E-DEADLOCKABORT, "
            "Transaction aborted due to deadlock\n\n");
  EXPECT_EQ(Instances("Employee"), 3u);
  // The next commit is a good one again.
  EXPECT_EQ(RunProgram(KV_XML_PROGRAM_PATH, {"-d", database, "-in"}, piped).status, 0);
  EXPECT_EQ(Instances("Employee"), 5u);
}

TEST_F(RunsTest, AnOidFormBatchRetriedAfterADeadlockCreatesEachObjectOnce) {
  ASSERT_NO_FATAL_FAILURE(RestartWithFaults("kvs_oos_commit:2:" + Deadlock()));
  // Batch 1: departments 1 and 2. Batch 2: employee 10 refers to department 1 and to
  // employee 11, which comes after it.
  const std::string path = Path("oids.xml");
  WriteFile(path, Document("oid=\"yes\" prealloc=\"10\"",
                           "<Department oid=\"1\"><name>one</name></Department>\n"
                           "<Department oid=\"2\"><name>two</name></Department>\n"
                           "<Employee oid=\"10\"><login>ten</login>"
                           "<Department oid=\"1\" KvRelationship=\"dept\"/>"
                           "<Employee oid=\"11\" KvRelationship=\"mentor\"/></Employee>\n"
                           "<Employee oid=\"11\"><login>eleven</login></Employee>\n"));
  kvxml::XMLRunCounts counts;
  ASSERT_EQ(RunImport(Parameters(path, 2), &counts), kvxml::kRunOk) << XMLErrorText();
  EXPECT_EQ(counts.read, 4);
  EXPECT_EQ(counts.created, 4);
  EXPECT_EQ(Instances("Employee"), 2u);
  EXPECT_EQ(Instances("Department"), 2u);
  const std::vector<KvOid> ten = Find("EmpByLogin", "Employee", "ten");
  const std::vector<KvOid> eleven = Find("EmpByLogin", "Employee", "eleven");
  const std::vector<KvOid> one = Find("DeptByName", "Department", "one");
  ASSERT_EQ(ten.size(), 1u);
  ASSERT_EQ(eleven.size(), 1u);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(Successors(ten[0], "dept"), one);
  EXPECT_EQ(Successors(ten[0], "mentor"), eleven);
}

TEST_F(RunsTest, ADeadlockThatPersistsStopsAtTheRetryCap) {
  // Commits 1-9 fail, 10 passes; 11-20 fail, 21 passes.
  ASSERT_NO_FATAL_FAILURE(
      RestartWithFaults("kvs_oos_commit:1:" + Deadlock() + ":9,kvs_oos_commit:11:" + Deadlock() + ":10"));
  const std::string first = Path("first.xml");
  const std::string second = Path("second.xml");
  const std::string third = Path("third.xml");
  WriteFile(first, Employees("a", 1));
  WriteFile(second, Employees("b", 1));
  WriteFile(third, Employees("c", 1));
  kvxml::XMLRunCounts counts;
  EXPECT_EQ(RunImport(Parameters(first, 0), &counts), kvxml::kRunOk) << XMLErrorText();
  EXPECT_EQ(RunImport(Parameters(second, 0), &counts), kvxml::kRunClientFailure);
  EXPECT_STREQ(XMLErrorText(),
               "KVXML-E-KORVANE_ERROR, Korvane error: KORVANE-E-DEADLOCKABORT, Transaction aborted due to deadlock");
  EXPECT_EQ(RunImport(Parameters(third, 0), &counts), kvxml::kRunOk) << XMLErrorText();
  EXPECT_EQ(Find("EmpByLogin", "Employee", "a0").size(), 1u);
  EXPECT_TRUE(Find("EmpByLogin", "Employee", "b0").empty());
  EXPECT_EQ(Find("EmpByLogin", "Employee", "c0").size(), 1u);
}

// The server ends at a commit of the import, as the commit arrives ("exit": not made) or
// once it is made, before its answer ("exitafter"). kv_xml names the lost connection, says
// how many objects the batches committed before hold, which are in doubt and where nothing
// was loaded, with the query that tells; run against the server started again, the query
// tells what the database holds.
struct LostCommit {
  const char* faults;
  int commit;         // batch size; 0 for one transaction
  long found;         // what the query counts
  std::string said;   // what kv_xml says after the failure's text; "@" stands for the object
};

// What the import says when its third batch of two is in doubt, whether it was made or not.
const char kThirdBatchInDoubt[] =
    "4 top-level objects were committed before the failure and stay in the database; the commit of the next 2 "
    "top-level objects, from line 8 to line 9 of the document, got no answer: they may or may not be in the "
    "database; the top-level elements after line 9 were not loaded.\nTo tell which, count an object that commit "
    "made: SELECT COUNT(*) FROM \"Employee\" WHERE OID = '@'; gives 1 when they are in the database (rerun with the "
    "top-level elements after line 9) and 0 when they are not (rerun with the top-level elements from line 8 on).\n";

void PrintTo(const LostCommit& c, std::ostream* out) { *out << c.faults << ", batches of " << c.commit; }

class RunsLostCommitTest : public RunsTest, public ::testing::WithParamInterface<LostCommit> {};

TEST_P(RunsLostCommitTest, TheImportSaysWhatTheDatabaseHolds) {
  const LostCommit& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(RestartWithFaults(c.faults));
  // The document's first line is its declaration: employee e<i> stands on line 4 + i.
  const std::string path = Path("lost.xml");
  WriteFile(path, Employees("e", 8));
  std::vector<std::string> args = {"-d", server_.database() + "@localhost", path};
  if (c.commit > 0) args.insert(args.begin(), {"-commit", std::to_string(c.commit)});
  const kvxmltest::ProgramRun run = RunProgram(KV_XML_PROGRAM_PATH, args);
  EXPECT_EQ(run.status, 3);
  const std::string lost = "\nError in Importing an XML Document: \nKVXML-E-KORVANE_ERROR, Korvane error: "
                           "KORVANE-E-CONNLOST, ";
  ASSERT_EQ(run.err.rfind(lost, 0), 0u) << run.err;
  const std::string query_start = "SELECT COUNT(*) FROM \"Employee\" WHERE OID = '";
  const size_t at = run.err.find(query_start);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string query = run.err.substr(at, run.err.find(';', at) - at);
  const std::string object = query.substr(query_start.size(), query.size() - query_start.size() - 1);
  std::string said = c.said;
  said.replace(said.find('@'), 1, object);
  EXPECT_EQ(run.err.substr(run.err.find('\n', lost.size()) + 1), said + "\n") << run.err;

  ASSERT_NO_FATAL_FAILURE(RestartAfterItsEnd());
  EXPECT_EQ(Count(query), c.found);
  const long committed = c.commit > 0 ? 4 : 0;
  const long in_doubt = c.commit > 0 ? 2 : 8;
  EXPECT_EQ(static_cast<long>(Instances("Employee")), committed + in_doubt * c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Commits, RunsLostCommitTest,
    ::testing::Values(
        LostCommit{"kvs_oos_commit:3:exit", 2, 0, kThirdBatchInDoubt},
        LostCommit{"kvs_oos_commit:3:exitafter", 2, 1, kThirdBatchInDoubt},
        LostCommit{"kvs_oos_commit:1:exitafter", 0, 1,
                   "No objects were committed before the failure; the commit of the next 8 top-level objects got "
                   "no answer: they may or may not be in the database.\nTo tell which, count an object that commit "
                   "made: SELECT COUNT(*) FROM \"Employee\" WHERE OID = '@'; gives 1 when they are in the database "
                   "(nothing is left to load) and 0 when they are not (rerun with the whole document).\n"}),
    [](const ::testing::TestParamInfo<LostCommit>& info) {
      return std::string(info.param.commit > 0 ? "Batch" : "Whole") + (info.param.found != 0 ? "Made" : "NotMade");
    });

// The server is killed (SIGKILL) while an import in batches runs: kv_xml names the lost
// connection and says what the database holds, and the database holds that.
TEST_F(RunsTest, AServerKilledMidImportLeavesWhatTheImportSays) {
  std::string body;
  constexpr int kEmployees = 20000;
  for (int i = 0; i < kEmployees; ++i) body += "<Employee><login>k" + std::to_string(i) + "</login></Employee>\n";
  const std::string path = Path("big.xml");
  WriteFile(path, Document(kPersonnelKeys, body));
  kvxmltest::StartedProgram import(KV_XML_PROGRAM_PATH,
                                   {"-commit", "500", "-d", server_.database() + "@localhost", path});
  ASSERT_TRUE(kvtest::WaitFor([&] { return Instances("Employee") >= 1000 || !import.Running(); }));
  ASSERT_TRUE(import.Running()) << import.Finish().err;
  server_.Kill();
  const kvxmltest::ProgramRun run = import.Finish();
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("Korvane error: KORVANE-E-CONNLOST, "), std::string::npos) << run.err;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(run.err, said,
                                std::regex("\n(\\d+) top-level objects were committed before the failure and stay "
                                           "in the database; (the commit of the next (\\d+) top-level objects|the "
                                           "top-level elements after line (\\d+) of the document were not loaded)")))
      << run.err;
  const long committed = std::stol(said[1]);
  EXPECT_EQ(committed % 500, 0);
  long in_doubt = said[3].matched ? std::stol(said[3]) : 0;
  if (!said[3].matched) EXPECT_EQ(std::stol(said[4]), 3 + committed);  // line of employee k<committed - 1>
  ASSERT_NO_FATAL_FAILURE(RestartAfterItsEnd());
  const long held = static_cast<long>(Instances("Employee"));
  if (in_doubt == 0) {
    EXPECT_EQ(held, committed);
  } else {
    const size_t at = run.err.find("SELECT COUNT(*)");
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(held, committed + in_doubt * Count(run.err.substr(at, run.err.find(';', at) - at)));
  }
}

}  // namespace

#endif
