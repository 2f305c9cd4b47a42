// Fuzz target of the SQL reader: each input parsed as one statement twice, once by the
// grammar alone and once with its semantic actions, on a statement of a connection that
// is never connected (actions that need the database fail as they would without one).
#include <cstring>
#include <functional>
#include <set>
#include <string>

// The runtime and the generated parser before anything else (their member FAIL).
// clang-format off
#include "parsedriver_internal.h"
#include "sqlparser.h"
// clang-format on
#include "file_fuzzer.h"
#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/statement_context.h"
#include "sqlaction_trace.h"

namespace {

KvStatus Parse(const std::string& input, SqlActionTrace* trace, int* line) {
  KvContext connection{0, 65064};
  KvStatement* record = KvCtxNewStatement(&connection, 0, KvStatement::kSqlStatement, 1);
  SqlStatementContext* ctx = sqlContextNew();
  sqlContextSetStatement(ctx, record);
  int column = 0;
  int end_column = 0;
  const KvStatus status = sqlRunParse<kvsql::grammar::SqlParser>(
      ctx, input.c_str(), &column, line, &end_column, [trace](kvsql::grammar::SqlParser& parser) {
        parser.setTrace(trace);
        int signal = 0;
        parser.sql_statement(&signal);
        return signal;
      });
  sqlContextFree(ctx);
  record->Free();
  return status;
}

// The outcome: both statuses, and which actions the grammar ran (each name once).
uint64_t Read(const std::string& input) {
  int line = 0;
  SqlActionTrace grammar_only(SqlActionTrace::Builders::kLeaveOut);
  const KvStatus shape = Parse(input, &grammar_only, &line);
  const KvStatus acted = Parse(input, nullptr, &line);
  std::set<std::string> names;
  for (const std::string& call : grammar_only.calls()) names.insert(call.substr(0, call.find('(')));
  uint64_t actions = 0;
  for (const std::string& name : names) actions ^= std::hash<std::string>()(name);
  return actions ^ (static_cast<uint64_t>(shape & 0xffff) << 16) ^ (acted & 0xffff);
}

}  // namespace

int main(int argc, char** argv) {
  kvfuzz::Target target{
      "sql",
      {{"examples", ".sql"}, {"corelib/sql/compiler/tests", ".cc", true}, {"corelib/sql/plan/tests", ".cc", true},
       {"tests/fuzz/seeds/sql", ""}},
      [](const std::string& literal) { return literal.find(' ') != std::string::npos; },
      {"SELECT ", " FROM ", " WHERE ", " AND ", " OR ", " NOT ", "INSERT INTO ", " VALUES ", "UPDATE ", " SET ",
       "DELETE FROM ", "CREATE CLASS ", "CREATE METHOD ", "DROP ", "ALTER ", "COMMIT", "ROLLBACK", "BEGIN ", " END",
       " IF ", " THEN ", " ELSE ", " DECLARE ", " LOOP ", " WHILE ", " RETURN ", "CALL ", " SELECTION(", " IN ",
       " IS OF (", " LIKE ", " ESCAPE ", " BETWEEN ", " CAST(", " AS ", " LIST(", " CARDINALITY(", " EXTRACT(",
       " GROUP BY ", " HAVING ", " ORDER BY ", " LIMIT ", " UNION ", " JOIN ", " ON ", "(", ")", ",", ";", ".", "::",
       "'", "''", "\"", "--", "/*", "*/", "X'0A'", "N'x'", "TIMESTAMP '2024-01-15 12:00:00'", "DATE '2024-01-15'",
       "INTERVAL '1 02:00:00'", "1.5E3", "0x1F", "CONNECT TO db USER u / pw", "SET TRANSACTION READ ONLY",
       "EVENT NOTIFY ", "COMPILE ALL", "INTEGER", "STRING(10K)", "NUMERIC(10,2)"},
      Read};
  return kvfuzz::Main(argc, argv, target);
}
