// Session statements and the transactions SQL opens by itself, against a development
// server: reads outside a transaction, data changes in a version access, schema changes
// in transactions of either kind, the connection option that forbids SQL to open or end
// anything, and SET TRANSACTION, COMMIT [VERSION] and ROLLBACK with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "korvane.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::FailsWith;
using kvtest::InvalOpText;

constexpr KvConnectionOption kOptionDataAccessMode = 2;
constexpr KvConnectionOption kOptionSqlTransactions = 7;

class SessionTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    kvtest::LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InSchemaTransaction([&] {
      const KvOid item = NewNamed("KvClass", "Item");
      AddAttribute(item, "n", NewType(KV_INTEGER));
    });
  }

  static KvStmt NewStatement(KvContext* ctx) {
    KvStmt statement = 0;
    EXPECT_EQ(KvCtxSQLAllocStmt(ctx, &statement), STS_KORVANE_SUCCESS) << KvError();
    return statement;
  }
  static std::string Info(KvContext* ctx, KvStmt statement, int32_t number) {
    char text[64] = {};
    KvSize size = sizeof text;
    return KvCtxSQLGetStmtInfo(ctx, statement, number, text, &size) == STS_KORVANE_SUCCESS ? text : "(unset)";
  }
  static SqlStatementType Type(KvContext* ctx, KvStmt statement) {
    SqlStatementType type = 0;
    EXPECT_EQ(KvCtxSQLGetStmtType(ctx, statement, &type), STS_KORVANE_SUCCESS) << KvError();
    return type;
  }
  static KvConnectionState State(KvContext* ctx) {
    KvConnectionState state = INITED;
    EXPECT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
    return state;
  }
  static int32_t Option(KvContext* ctx, KvConnectionOption option) {
    int32_t value = -1;
    EXPECT_EQ(KvCtxGetConnectionOption(ctx, option, &value), STS_KORVANE_SUCCESS) << KvError();
    return value;
  }
  static bool InTransaction(KvContext* ctx) {
    const KvConnectionState state = State(ctx);
    return state != CONNECTED && state != VERSIONMODE && state != STREAMVERSIONMODE;
  }

  // Commits an Item with n = value (a new one, or `item` changed).
  KvOid CommitItem(KvContext* ctx, int32_t value, KvOid item = 0) {
    EXPECT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    if (item == 0) {
      EXPECT_EQ(KvCtxCreateObject(ctx, &item, "Item"), STS_KORVANE_SUCCESS) << KvError();
    }
    EXPECT_EQ(KvCtxSetValue(ctx, item, "n", KV_INTEGER, &value, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return item;
  }
  static int32_t ValueOf(KvContext* ctx, KvOid item) {
    int32_t value = -1;
    KvType type = 0;
    KvSize size = sizeof value;
    EXPECT_EQ(KvCtxGetValue(ctx, item, "n", &type, &value, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    return value;
  }
  static std::vector<std::string> Versions(KvContext* ctx) {
    std::vector<std::string> names;
    KvStream stream = 0;
    EXPECT_EQ(KvCtxOpenVersionStream(ctx, &stream), STS_KORVANE_SUCCESS) << KvError();
    char name[64];
    while (KvCtxNextVersion(ctx, stream, name, sizeof name) == STS_KORVANE_SUCCESS) names.emplace_back(name);
    KvCtxCloseStream(ctx, stream);
    return names;
  }
};

TEST_F(SessionTest, EachReadOutsideATransactionSeesTheLatestCommit) {
  const KvOid item = CommitItem(ctx_, 1);
  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  const KvStmt statement = NewStatement(reader);

  ASSERT_EQ(KvCtxSQLParse(reader, statement, "SELECT n FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(State(reader), VERSIONMODE) << "the read's version access stays open";
  EXPECT_EQ(ValueOf(reader, item), 1);

  // Another connection commits meanwhile: the open version access still reads the old
  // state, the next SELECT reads the new one.
  CommitItem(ctx_, 2, item);
  EXPECT_EQ(ValueOf(reader, item), 1);
  ASSERT_EQ(KvCtxSQLParse(reader, statement, "SELECT n FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ValueOf(reader, item), 2);

  // Inside a transaction a read opens nothing.
  ASSERT_EQ(KvCtxEndVersionAccess(reader), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxStartTransaction(reader, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSQLParse(reader, statement, "SELECT n FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(InTransaction(reader));
}

TEST_F(SessionTest, DataChangesRefuseTheUsersVersionAccessBlocksAndCallsRunInIt) {
  const KvStmt statement = NewStatement(ctx_);
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // DROP SELECTION takes its transaction step only when run.
  for (const char* text : {"INSERT INTO Item VALUES (1)", "UPDATE Item SET n = 1", "DELETE FROM Item",
                           "DROP SELECTION s"}) {
    EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, text), STS_KORVANE_VERSIONMODE,
                          "Attempted to start a transaction in version mode"))
        << text;
    EXPECT_EQ(Type(ctx_, statement), 20);
  }
  EXPECT_EQ(KvCtxSQLParse(ctx_, statement, "BEGIN END"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_NE(KvCtxSQLParse(ctx_, statement, "CALL Item::m()"), STS_KORVANE_VERSIONMODE) << KvError();
  EXPECT_EQ(State(ctx_), VERSIONMODE);

  // Outside anything a data change opens a transaction of SQL's own.
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSQLParse(ctx_, statement, "DELETE FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(InTransaction(ctx_));
}

TEST_F(SessionTest, SchemaChangesMoveAnUnchangedSqlTransactionToSchemaMode) {
  const KvStmt statement = NewStatement(ctx_);
  ASSERT_EQ(KvCtxSQLParse(ctx_, statement, "DELETE FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(InTransaction(ctx_));
  ASSERT_EQ(Option(ctx_, kOptionDataAccessMode), 0);

  // Only parsed, a schema change opens nothing.
  ASSERT_EQ(KvCtxSQLParse(ctx_, statement, "CREATE TABLE Other (a INTEGER)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Option(ctx_, kOptionDataAccessMode), 0);

  const KvStatus st = KvCtxSQLExecDirect(ctx_, statement, "CREATE TABLE Other (a INTEGER)");
  EXPECT_NE(st, STS_KORVANE_INVALDATAACCESSMODE) << KvError();
  EXPECT_TRUE(InTransaction(ctx_));
  EXPECT_EQ(Option(ctx_, kOptionDataAccessMode), 2);
  // A second schema change stays in that transaction.
  EXPECT_NE(KvCtxSQLExecDirect(ctx_, statement, "DROP TABLE Other"), STS_KORVANE_INVALDATAACCESSMODE);
  // The mode SQL raised falls back at the commit, and at a rollback.
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Option(ctx_, kOptionDataAccessMode), 0);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "CREATE TABLE Other (a INTEGER)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Option(ctx_, kOptionDataAccessMode), 2);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "ROLLBACK"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Option(ctx_, kOptionDataAccessMode), 0);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "DELETE FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);

  // The user's own transaction in mode 0 is not SQL's to end.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, "CREATE TABLE Other (a INTEGER)"),
                        STS_KORVANE_INVALDATAACCESSMODE, "Invalid data access mode"));
  EXPECT_EQ(Type(ctx_, statement), 20);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);

  // Nor is a version access.
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "COMPILE ALL"), STS_KORVANE_INVALDATAACCESSMODE);
}

TEST_F(SessionTest, WithSqlTransactionsDisabledSqlOpensAndEndsNothing) {
  const KvStmt statement = NewStatement(ctx_);
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, kOptionSqlTransactions, 0), STS_KORVANE_SUCCESS) << KvError();
  const struct {
    const char* text;
    const char* function;
  } refused[] = {
      {"COMMIT", "SQL COMMIT"},
      {"ROLLBACK", "SQL ROLLBACK"},
      {"SET TRANSACTION READ ONLY", "SQL SET TRANSACTION READ ONLY"},
      {"SET TRANSACTION READ WRITE 2", "SQL SET TRANSACTION READ WRITE"},
      {"DELETE FROM Item", "SQL DML statement"},
      {"CREATE TABLE Other (a INTEGER)", "SQL DDL statement"},
  };
  for (const auto& r : refused) {
    EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, r.text), STS_KORVANE_INVALOP,
                          "KORVANE-E-INVALOP, Invalid operation. " + InvalOpText(r.function, "KVSQL_TRAN_DISABLED")))
        << r.text;
    EXPECT_EQ(Type(ctx_, statement), 20);
  }
  // A read opens no version access either, so the class it names cannot be looked up.
  EXPECT_TRUE(FailsWith(KvCtxSQLParse(ctx_, statement, "SELECT n FROM Item"), STS_KORVANE_NOTRANORVERSION,
                        "Attempted to access objects without a transaction or version access"));
  EXPECT_EQ(State(ctx_), CONNECTED);

  // In the user's transaction SQL works as usual; the option ends with it.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxSQLParse(ctx_, statement, "DELETE FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Option(ctx_, kOptionSqlTransactions), 1);
  ASSERT_EQ(KvCtxSQLParse(ctx_, statement, "SELECT n FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(State(ctx_), VERSIONMODE);

  // And with a commit.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, kOptionSqlTransactions, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS);
  CommitItem(ctx_, 3);
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ WRITE"), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(SessionTest, TransactionsAndVersionsNamedInSql) {
  const KvStmt statement = NewStatement(ctx_);
  // Enough commits for a commit time with a hexadecimal letter.
  for (int32_t i = 0; i < 10; ++i) CommitItem(ctx_, i);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ WRITE 5"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Type(ctx_, statement), 3);
  EXPECT_EQ(Info(ctx_, statement, 11), "false");
  EXPECT_EQ(Info(ctx_, statement, 13), "5");
  EXPECT_TRUE(InTransaction(ctx_));

  // COMMIT VERSION names the committed state: the prefix upper-cased, then the time.
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "COMMIT WORK VERSION rel"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Type(ctx_, statement), 6);
  const std::string release = Info(ctx_, statement, 12);
  ASSERT_EQ(release.size(), 11u) << release;
  EXPECT_EQ(release.substr(0, 3), "REL");
  EXPECT_NE(release.find_first_of("abcdef", 3), std::string::npos) << release;
  EXPECT_EQ(State(ctx_), CONNECTED);
  CommitItem(ctx_, 1);

  // In a version access COMMIT VERSION names the current state.
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ ONLY"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Type(ctx_, statement), 3);
  EXPECT_EQ(Info(ctx_, statement, 11), "true");
  EXPECT_EQ(State(ctx_), VERSIONMODE);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "COMMIT VERSION RELX"), STS_KORVANE_SUCCESS) << KvError();
  const std::string later = Info(ctx_, statement, 12);
  EXPECT_EQ(later.substr(0, 4), "RELX");
  EXPECT_EQ(State(ctx_), CONNECTED);
  const std::vector<std::string> listed = Versions(ctx_);
  EXPECT_NE(std::find(listed.begin(), listed.end(), release), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), later), listed.end());

  // READ ONLY finds a version by its prefix (not RELX's) or by its full name, the
  // time's digits in either letter case.
  std::string lower = release;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  for (const std::string& name : {std::string("rel"), release, lower}) {
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, ("SET TRANSACTION READ ONLY " + name).c_str()), STS_KORVANE_SUCCESS)
        << name << ": " << KvError();
    EXPECT_EQ(Info(ctx_, statement, 12), release) << name;
    EXPECT_EQ(State(ctx_), VERSIONMODE);
    // ROLLBACK ends a version access.
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "ROLLBACK"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(Type(ctx_, statement), 7);
    EXPECT_EQ(State(ctx_), CONNECTED);
  }
  EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ ONLY RE"),
                        STS_KORVANE_NOSUCHVERSION, "Version \"RE\" is undefined"));

  // A SET TRANSACTION replaces the read-only access of the one before it; reads and a
  // data change keep to that access.
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ ONLY rel"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SELECT n FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "DELETE FROM Item"), STS_KORVANE_VERSIONMODE);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ ONLY"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(State(ctx_), VERSIONMODE);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ WRITE"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(InTransaction(ctx_));
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  // A version access of the program's own is not SQL's to end.
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SET TRANSACTION READ WRITE"), STS_KORVANE_VERSIONMODE);
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS);

  // ROLLBACK aborts a transaction; with nothing open it fails.
  ASSERT_EQ(KvCtxSQLParse(ctx_, statement, "DELETE FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(InTransaction(ctx_));
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "ROLLBACK WORK"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(State(ctx_), CONNECTED);
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "ROLLBACK"), STS_KORVANE_NOTRANS);
  EXPECT_EQ(Type(ctx_, statement), 20);

  // SET CONNECTION parses and runs nothing.
  EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, "SET CONNECTION c"), STS_KORVANE_INVALID_REQUEST,
                        "KORVANE SQL invalid request"));
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
