// The parse driver: which outcome wins, the positions it reports, and the limits that
// end a parse with a status instead of an overrun. Parses either run the grammar's start
// production or a probe that plays the grammar actions' part through the parser's own
// operations.
#include "kvsql/parsedriver.h"
#include "parsedriver_internal.h"
#include "sqlparser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kvsql/sqlerrors.h"
#include "sqlaction_trace.h"
#include "sql_test_support.h"

namespace {

using namespace kvsql::grammar;  // the generated lexer, parser and token numbers

// The generated parser with access to what a grammar rule uses.
class ProbeParser : public SqlParser {
 public:
  using SqlParser::SqlParser;
  using SqlParserBase::act;
  using SqlParserBase::lexer;
  using SqlParserBase::take;
  void Skip() { consume(); }
  ANTLRTokenType Next() { return LA(1); }
  const char* NextText() { return LT(1)->getText(); }
};

struct Parsed {
  KvStatus status;
  int column = -1;
  int line = -1;
};

class DriverTest : public kvsqltest::StatementFixture {
 protected:
  Parsed Parse(const std::string& text) {
    Parsed out;
    int end_column = -1;
    out.status = sqlParseStatement(ctx_, text.c_str(), &out.column, &out.line, &end_column);
    EXPECT_GE(end_column, 0);
    return out;
  }

  Parsed Probe(const std::string& text, const std::function<int(ProbeParser&)>& start) {
    Parsed out;
    int end_column = -1;
    out.status = sqlRunParse<ProbeParser>(ctx_, text.c_str(), &out.column, &out.line, &end_column, start);
    return out;
  }
};

TEST_F(DriverTest, EmptyStatementsParseWithOrWithoutTheirSemicolon) {
  // Text after the first statement's semicolons is not read.
  for (const char* text : {";", ";;;", "", "  -- only a comment", "/* a */ ;\n", "-- a\n/* b\n c */ ;  foo"}) {
    const Parsed parsed = Parse(text);
    EXPECT_EQ(parsed.status, STS_KORVANE_SUCCESS) << text;
    EXPECT_EQ(parsed.line, -1) << "no position after a success: " << text;
  }
  EXPECT_EQ(ctx_->executor, nullptr);
}

TEST_F(DriverTest, ASyntaxErrorIsPlacedByLineAndColumn) {
  const struct {
    std::string text;
    int line;
    int column;
  } cases[] = {
      {"\n\n   CONNECT x;", 3, 4},
      {"\t\n  (", 2, 3},
      // 1024 and 1025 characters parse alike.
      {std::string(1023, ' ') + "x", 1, 1024},
      {std::string(1024, ' ') + "x", 1, 1025},
      // Tokens longer than the parser's error text, where no statement may begin.
      {std::string(1000, 'a'), 1, 1},
      {std::string(1 << 20, 'a'), 1, 1},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.text);
    EXPECT_EQ(parsed.status, STS_KORVANE_SYNTAX_ERROR) << c.text;
    EXPECT_EQ(parsed.line, c.line) << c.text;
    EXPECT_EQ(parsed.column, c.column) << c.text;
  }
  // The driver leaves reporting a syntax error to its caller.
  EXPECT_FALSE(sqlStatementFailed(record_));
  EXPECT_EQ(Parse(std::string(1024, ';')).status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Parse(std::string(1025, ';')).status, STS_KORVANE_SUCCESS);
}

TEST_F(DriverTest, AnActionsFailureBeatsTheSyntaxSignalAndKeepsItsPlace) {
  const Parsed parsed = Probe("SELECT a,\n  b c d", [](ProbeParser& p) {
    for (int i = 0; i < 3; ++i) p.Skip();  // SELECT a , : the current token is b
    p.take(sqlReportError(STS_KORVANE_CONSTANT_TOO_LONG, sqlContextStatement(p.ctx()), 0));
    EXPECT_EQ(p.Next(), Eof);  // the rest of the statement is skipped
    EXPECT_FALSE(p.act());
    return 1;                  // as the rule that then misses its token
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_CONSTANT_TOO_LONG);
  EXPECT_EQ(parsed.line, 2);
  EXPECT_EQ(parsed.column, 3);
  EXPECT_TRUE(sqlStatementFailed(record_));
  EXPECT_STREQ(KvError(), "KORVANE-E-CONSTANT_TOO_LONG, KORVANE SQL constant too long");
}

TEST_F(DriverTest, AnUnreportedFailureMarksTheStatementWithItsOwnMessage) {
  KvMakeUserError(1, "an older failure");
  const Parsed parsed = Probe(";", [](ProbeParser& p) {
    p.take(STS_KORVANE_INVALARG);  // as a decoder that sets no message
    return 0;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_INVALARG);
  EXPECT_TRUE(sqlStatementFailed(record_));
  EXPECT_NE(std::string(KvError()).find("INVALARG"), std::string::npos) << KvError();
}

TEST_F(DriverTest, TheWarningOfAnUnresolvedMethodMarksNothing) {
  const Parsed parsed = Probe(";", [](ProbeParser& p) {
    p.take(STS_KORVANE_UNRESOLVED_METHOD);
    return 0;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_UNRESOLVED_METHOD);
  EXPECT_FALSE(sqlStatementFailed(record_));
}

TEST_F(DriverTest, TheSixteenthChainedCallAtOneLevelIsTooComplex) {
  const Parsed parsed = Probe("CALL c", [](ProbeParser& p) {
    for (int call = 0; call < kSqlMethodCallSlots; ++call) {
      EXPECT_NE(p.openNestedContext(), nullptr);
      EXPECT_EQ(p.closeNestedArgument(), STS_KORVANE_SUCCESS);
      // The call's own action fills its slot once its arguments are closed.
      p.ctx()->method_calls[call] = reinterpret_cast<SqlMethodCall*>(p.ctx());
    }
    for (int call = 0; call < kSqlMethodCallSlots; ++call) {
      EXPECT_NE(p.ctx()->method_arguments[call], nullptr) << call;
    }
    EXPECT_NE(p.openNestedContext(), nullptr);
    p.take(p.closeNestedArgument());
    return 0;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_STREQ(KvError(), "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; too many chained methods");
}

TEST_F(DriverTest, NestingPastTheStackIsRefused) {
  const Parsed parsed = Probe("BEGIN", [](ProbeParser& p) {
    SqlStatementContext* outermost = p.ctx();
    for (int depth = 0; depth < SqlParserBase::kNestingDepth; ++depth) {
      EXPECT_NE(p.openNestedContext(), nullptr) << depth;
    }
    EXPECT_EQ(p.openNestedContext(), nullptr);
    EXPECT_EQ(p.nestingDepth(), SqlParserBase::kNestingDepth);
    // Closing still works back to the outermost context.
    while (p.nestingDepth() > 0) p.closeNestedBlock();
    EXPECT_EQ(p.ctx(), outermost);
    p.closeNestedBlock();  // nothing open: nothing happens
    EXPECT_EQ(p.ctx(), outermost);
    EXPECT_NE(outermost->block_statements, nullptr);
    return 0;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_STREQ(KvError(), "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; too many nested statements");
}

TEST_F(DriverTest, LimitsOfTheLexerAndTheRuntimeEndTheParseWithAStatus) {
  // A long string is read whole.
  const std::string body(20000, 'z');
  size_t longest = 0;
  Parsed parsed = Probe("SELECT '" + body + "' FROM t", [&](ProbeParser& p) {
    for (; p.Next() != Eof; p.Skip()) longest = std::max(longest, strlen(p.NextText()));
    return 0;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(longest, body.size());

  // The mode stack refuses to overflow and the statement ends there.
  parsed = Probe("SELECT a b c", [](ProbeParser& p) {
    int pushed = 0;
    while (p.lexer()->pushMode(SqlLexer::MAIN)) ++pushed;
    EXPECT_EQ(pushed, SqlLexer::kMostSavedModes - 1);  // SELECT saved the first
    p.Skip();
    EXPECT_EQ(p.Next(), Eof);
    return 1;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_STMT_TOO_COMPLEX);

  // Rules nested deeper than the stack allows end the parse; a deep but ordinary
  // nesting parses (the grammar alone: no schema here).
  for (const size_t depth : {size_t{200}, size_t{1} << 20}) {
    const std::string text = "SELECT " + std::string(depth, '(') + "a" + std::string(depth, ')') + " FROM t";
    SqlActionTrace grammar_only(SqlActionTrace::Builders::kLeaveOut, false);
    parsed = Probe(text, [&](ProbeParser& p) {
      p.setTrace(&grammar_only);
      int signal = 0;
      p.sql_statement(&signal);
      return signal;
    });
    EXPECT_EQ(parsed.status, depth == 200 ? STS_KORVANE_SUCCESS : STS_KORVANE_STMT_TOO_COMPLEX) << depth;
  }

  // A panic of the runtime is a failure of the parse, not the end of the process.
  sqlSetStatementType(record_, kSqlTypeSelect);
  parsed = Probe("SELECT a", [](ProbeParser& p) -> int {
    p.panic("cannot alloc token buffer");
    return 0;
  });
  EXPECT_EQ(parsed.status, STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, cannot alloc token buffer");
}

}  // namespace
