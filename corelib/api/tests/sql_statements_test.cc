// SQL statements through the shared library's current-connection forms, against a
// development server: the parser runs inside the library and reports through the
// statement's type and texts.
#include <string>

#include "api_test_support.h"
#include "live_server.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::FailsWith;

// Takes one statement handle through allocation, a refused execution and an empty parse on a live
// server, reading its type and numbered texts between the steps. Info turns a text that cannot be
// fetched into "(unset)", so a plain string comparison covers both outcomes. The connection is
// made current before the statement is allocated, because no statement call names a connection.
std::string Info(KvStmt statement, int32_t number) {
  char text[32] = {};
  KvSize size = sizeof text;
  return KvSQLGetStmtInfo(statement, number, text, &size) == STS_KORVANE_SUCCESS ? text : "(unset)";
}

TEST(SqlStatementsTest, TheCurrentConnectionParsesAndReportsItsStatements) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "the development server is not built";
  ASSERT_TRUE(server.Start()) << server.Log();
  KvConnection connection = 0;
  ASSERT_EQ(KvAllocateConnection(&connection), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvConnectDatabase(connection, "localhost", server.database().c_str(), nullptr, nullptr),
            STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(KvSetCurrentConnection(connection), STS_KORVANE_SUCCESS) << KvError();

  KvStmt statement = 0;
  ASSERT_EQ(KvSQLAllocStmt(&statement), STS_KORVANE_SUCCESS) << KvError();
  SqlStatementType type = 0;
  ASSERT_EQ(KvSQLGetStmtType(statement, &type), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(FailsWith(KvSQLExecDirect(statement, "-- a query\n  connect"), STS_KORVANE_SYNTAX_ERROR,
                        "KORVANE-E-SYNTAX_ERROR, KORVANE SQL syntax error"));
  ASSERT_EQ(KvSQLGetStmtType(statement, &type), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, 20);
  EXPECT_EQ(Info(statement, 7), "2");
  EXPECT_EQ(Info(statement, 6), "3");
  EXPECT_EQ(KvSQLParse(statement, " ; "), STS_KORVANE_SUCCESS) << KvError();
  // Once a parse succeeds, the text left by the earlier failure can no longer be fetched.
  EXPECT_EQ(Info(statement, 7), "(unset)");
  EXPECT_EQ(KvSQLFreeStmt(statement), STS_KORVANE_SUCCESS) << KvError();

  EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvDisconnectDatabase(connection), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvFreeConnection(connection), STS_KORVANE_SUCCESS) << KvError();
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
