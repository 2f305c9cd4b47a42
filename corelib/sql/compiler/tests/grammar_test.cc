// The grammar: which texts it accepts, where it stops on those it refuses, and the shape
// its actions give a statement, seen through a record of the actions without a schema
// or a connection (the builders are left out).
#include "parsedriver_internal.h"
#include "sqlaction_trace.h"
#include "sqlparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvsql/sqlerrors.h"
#include "sql_test_support.h"

namespace {

using namespace kvsql::grammar;  // the generated lexer, parser and token numbers

// Outcome of one parse. The status comes back from sqlRunParse, which also fills line and column
// through pointers, and trace is a copy of the recorded action calls in the order they ran. The
// tests compare these fields and seldom look into the parser itself.
struct Parsed {
  KvStatus status;
  // Places count from 1, so the starting zeros match no expected place: a refusal that left line
  // or column unwritten would fail its test.
  int line = 0;
  int column = 0;
  std::vector<std::string> trace;
};

// Both Parse overloads work on ctx_, which comes from the base fixture. Parses within one test
// therefore share a statement context unless the test swaps in another, as MemoryQuotaIsClamped
// does.
class GrammarTest : public kvsqltest::StatementFixture {
 protected:
  // Parses text while recording into the caller's trace. The caller keeps the trace, so it can
  // plant a failure with FailWith before the parse and ask Count afterwards; the returned Parsed
  // holds its own copy of the calls.
  Parsed Parse(const std::string& text, SqlActionTrace* trace) {
    Parsed out;
    int end_column = 0;
    // The driver takes the column pointer before the line pointer. All three outputs are int*, so
    // exchanging them would still compile and merely swap the reported places.
    out.status = sqlRunParse<SqlParser>(ctx_, text.c_str(), &out.column, &out.line, &end_column,
                                        [trace](SqlParser& parser) {
                                          // The trace has to be attached before the rule starts,
                                          // or the actions that run first would be missing from
                                          // the record.
                                          parser.setTrace(trace);
                                          int signal = 0;
                                          // The rule reads one statement and stops: for "COMMIT;
                                          // SELECT * FROM X" the last chooser recorded is that of
                                          // COMMIT, and the text after its semicolon is left
                                          // alone.
                                          parser.sql_statement(&signal);
                                          return signal;
                                        });
    out.trace = trace->calls();
    return out;
  }
  // For tests that need no planted failure. The trace lives only for this call, which is enough
  // because the result carries a copy of its calls, and with kLeaveOut the actions are recorded
  // without the builders doing their work.
  Parsed Parse(const std::string& text) {
    SqlActionTrace trace(SqlActionTrace::Builders::kLeaveOut);
    return Parse(text, &trace);
  }
};

// The calls of a trace whose names are listed, in order, joined by blanks.
std::string Only(const std::vector<std::string>& calls, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& call : calls) {
    // A call printed without arguments has no parenthesis; find then gives npos and substr keeps
    // the whole string. So "sqlQueryLimit(5)" yields "sqlQueryLimit", and "sqlEndJoin" stays as it
    // is.
    const std::string name = call.substr(0, call.find('('));
    for (const std::string& wanted : names) {
      // Whole names are compared, so sqlChooseDrop does not pick up sqlChooseDropSelection. The
      // loop goes on after a match, so a name listed twice in names would put its call into the
      // result twice.
      if (name != wanted) continue;
      if (!out.empty()) out += ' ';
      out += call;
    }
  }
  return out;
}

// A text the grammar refuses, and the text where it stops (its first occurrence after
// skip characters; line 1).
struct Refused {
  // The marker in at is searched case-sensitively in the caller's text with " ;" added, and must
  // match from the first character of the offending token. A longer marker such as "NOT X" singles
  // out the second NOT of "NOT NOT X".
  const char* text;
  const char* at;
  // Offset at which the search for at begins, needed where the same letters occur earlier. In
  // "SELECT * FROM A WHERE X IS OF A" the first A is at offset 14 and the offending one at 30, so
  // skip is 30 and the expected column 31.
  size_t skip = 0;
};

TEST_F(GrammarTest, RefusedTextsStopWhereTheFaultIs) {
  // Each text breaks one rule of the grammar, often a near miss of a form that
  // AcceptedFormsChooseTheirStatement accepts: "COMPILE METHOD M" lacks its FOR part, and CASE
  // SENSITIVE comes after MAKE_ENTRY instead of before it.
  const Refused cases[] = {
      {"SELECT DISTINCT FROM A", "FROM"},
      {"SELECT * FROM A JOIN B ON A.X = 1 AND B.Y = 2", "AND"},
      {"SELECT * FROM A OFFSET", ";", 0},
      {"SELECT * FROM A LIMIT 5 OFFSET ALL", "ALL"},
      {"DELETE A", "A"},
      {"CREATE TABLE t (PRIMARY KEY (a))", "PRIMARY"},
      {"BEGIN X = 1 END", "="},
      {"BEGIN SET X = 1 END", "END"},
      {"BEGIN SET TRANSACTION READ ONLY; END", "READ"},
      {"BEGIN CALL C::M(); END", "C::"},
      {"BEGIN WHILE X < 1 DO SET X = 1; END LOOP; END", "LOOP"},
      {"CALL M()", "("},
      {"COMPILE METHOD M", ";"},
      {"COMPILE ALL X", "X"},
      {"SELECT * FROM A WHERE X IS OF A", "A", 30},
      {"SELECT * FROM A WHERE NOT NOT X = 1", "NOT X"},
      {"SELECT * FROM A WHERE X = ANY Y", "Y", 29},
      {"SELECT 0x1F FROM A", "0x1F"},
      {"SELECT * FROM A WHERE X = 0x1F", "0x1F"},
      {"SELECT - -X FROM A", "-X"},
      {"SELECT COUNT() FROM A", ")"},
      {"SELECT * FROM A WHERE METHOD IS COMPILED", "IS"},
      {"ROLLBACK WORK VERSION V", "VERSION"},
      {"COMMIT WORK V", "V"},
      {"SET TRANSACTION READ", ";"},
      {"SET X", "X"},
      {"CONNECT A", "CONNECT"},
      {"DISCONNECT", "DISCONNECT"},
      {"CREATE UNIQUE ENTRY_POINT DICTIONARY d ON c (a) MAKE_ENTRY f CASE SENSITIVE", "CASE"},
      {"EVENT UNSUBSCRIBE 1", "1"},
      {"EVENT SUBSCRIBE", ";"},
      {"CREATE TABLE t (h BYTES(2G))", ")", 25},
  };
  for (const Refused& c : cases) {
    const Parsed parsed = Parse(c.text);
    // The parser sees the text with " ;" appended, so a text that ends too early is refused at
    // that semicolon. "COMPILE METHOD M" has 16 characters, which puts the semicolon at offset 17
    // and the expected column at 18.
    const std::string text = std::string(c.text) + " ;";
    const size_t at = text.find(c.at, c.skip);
    // Guards the table itself. A marker that is not found would give npos, which becomes -1 as an
    // int and 0 after the addition below, the same value as a column that was not written.
    ASSERT_NE(at, std::string::npos) << c.text;
    EXPECT_EQ(parsed.status, STS_KORVANE_SYNTAX_ERROR) << c.text;
    EXPECT_EQ(parsed.line, 1) << c.text;
    EXPECT_EQ(parsed.column, static_cast<int>(at) + 1) << c.text;
  }
}

TEST_F(GrammarTest, ErrorsOnLaterLinesCountLinesAndColumnsFromOne) {
  // The column restarts on each line and counts the leading blank: on the third line, " WHERE X IS
  // OF A", the blank is column 1, WHERE starts at 2 and the last A stands at 16.
  const Parsed parsed = Parse("SELECT *\n  FROM A\n WHERE X IS OF A");
  EXPECT_EQ(parsed.status, STS_KORVANE_SYNTAX_ERROR);
  EXPECT_EQ(parsed.line, 3);
  EXPECT_EQ(parsed.column, 16);
}

// Every accepted form of each list of the grammar, and the statement chooser it ends
// with (none for SET CONNECTION, an empty statement and INSERT's list form).
TEST_F(GrammarTest, AcceptedFormsChooseTheirStatement) {
  // Each text needs to be accepted as a whole, and chooser is the bare name of the last choosing
  // action, without arguments. An empty chooser means that none of the listed choosers ran at all.
  const struct {
    const char* text;
    const char* chooser;
  } cases[] = {
      {";", ""},
      {";;;", ""},
      {"SELECT X FROM A", "sqlChooseSelect"},
      {"SELECT DISTINCT X AS Y, NULL Z, * INTO V, W FROM ONLY A B, C AS D WHERE X = 1 GROUP BY X, Y HAVING X > 1 "
       "ORDER BY X DESC, Y ASC, Z LIMIT 5 OFFSET 10 INTO S",
       "sqlChooseSelect"},
      {"SELECT * FROM A JOIN B ON A.X = B.Y", "sqlChooseSelect"},
      {"SELECT * FROM (A JOIN B) NATURAL INNER JOIN C ON (A.X = 1 AND C.Y = 2)", "sqlChooseSelect"},
      {"SELECT * FROM SELF", "sqlChooseSelect"},
      {"SELECT * FROM DELETED(A, BEFORE V)", "sqlChooseSelect"},
      {"SELECT * FROM SELECTION(S, A.B, '12', '0X1F') AS T", "sqlChooseSelect"},
      {"SELECT * FROM A WHERE X IN (1, 2, 3) AND Y IN L AND Z NOT IN (1) AND U LIKE 'A%' ESCAPE '!' AND "
       "V NOT LIKE P AND W NOT BETWEEN 1 AND 2 AND X IS NOT NULL AND X IS UNKNOWN AND X IS OF (ONLY A, B) AND "
       "X <> ALL (1, 2) AND X <= 1 AND X >= 1 AND X < 1 AND ALL L1 IN L2 AND ANY L1 IN SELECTION(S)",
       "sqlChooseSelect"},
      {"SELECT * FROM A WHERE (A + 1) = 2 AND ((A = 1) IS TRUE OR (B = 1) IS NOT FALSE)", "sqlChooseSelect"},
      {"SELECT CARDINALITY(L), REF(X), CAST(X AS INTEGER), CAST(X AS C), EXTRACT(YEAR FROM D), LOOKUP(D, 'K'), "
       "LIST(INTEGER) (1, 2), (X AS C), (X).M(1), (X).N, ENTRY_POINT(D), A.ENTRY_POINT(D), A.*, A::B, SELF.X "
       "FROM A",
       "sqlChooseSelect"},
      {"SELECT 'S', 1, 1.5, .5, TIMESTAMP 'T' AT LOCAL, TIMESTAMP 'T' AT GMT, CURRENT_TIMESTAMP, DATE 'D', "
       "CURRENT_DATE, INTERVAL 'I', TRUE, FALSE, X'0F', N'A', _UTF16'A', _UTF8'A' FROM A",
       "sqlChooseSelect"},
      {"INSERT INTO A VALUES (1, 'X')", "sqlChooseInsert"},
      {"INSERT INTO A () VALUES ()", "sqlChooseInsert"},
      {"INSERT INTO A (R, X) VALUES (SELECTION(S), NULL) RETURNING REF(Q) INTO S", "sqlChooseInsert"},
      {"INSERT (L, 5, 1)", ""},
      {"UPDATE A SET X = 1, Y = NULL WHERE Z = 2 RETURNING INTO S", "sqlChooseUpdate"},
      {"DELETE FROM A WHERE X = 1", "sqlChooseDelete"},
      {"SET TRANSACTION READ ONLY", "sqlChooseSetTransaction"},
      {"SET TRANSACTION READ ONLY V1", "sqlChooseSetTransaction"},
      {"SET TRANSACTION READ WRITE", "sqlChooseSetTransaction"},
      {"SET TRANSACTION READ WRITE 3", "sqlChooseSetTransaction"},
      {"SET MEMORY_QUOTA 10", "sqlChooseSetMemoryQuota"},
      {"SET CONNECTION C", ""},
      {"COMMIT", "sqlChooseCommit"},
      {"COMMIT WORK VERSION V", "sqlChooseCommit"},
      {"COMMIT; SELECT * FROM X", "sqlChooseCommit"},
      {"ROLLBACK WORK", "sqlChooseRollback"},
      {"BEGIN END", "sqlChooseBlock"},
      {"BEGIN SET A = 1;; SET B = 2; END", "sqlChooseBlock"},
      {"BEGIN X.M(); COMMIT; END", "sqlChooseBlock"},
      {"BEGIN DECLARE A, B INTEGER DEFAULT 0; DECLARE C CLASSNAME; DECLARE E CONDITION FOR 5; "
       "DECLARE CONTINUE HANDLER FOR KVEXCEPTION, DIVISION_BY_ZERO, NULL_OBJECT, E BEGIN RESIGNAL; END; "
       "DECLARE EXIT HANDLER FOR E SET A = 1; "
       "L1: LOOP LEAVE L1; ITERATE L1; END LOOP L1; REPEAT SET A[1] = 2; UNTIL A = 1 END REPEAT; "
       "FOR R AS SELECT * FROM C DO KV_PRINT_LOG R.X; END FOR; SIGNAL E SET MESSAGE_TEXT = 'M'; SIGNAL E; "
       "ADD(L, 1); REMOVE(L, 1); SET S = SELECTION(T); SET N = NULL; SELECT X INTO A FROM C; "
       "INSERT INTO C VALUES (1); UPDATE C SET X = 1; DELETE FROM C; RETURN A + 1; END",
       "sqlChooseBlock"},
      {"CALL C::M(1, 2)", "sqlChooseCall"},
      {"CALL LOOKUP(D, 'K').M()", "sqlChooseCall"},
      {"COMPILE ALL", "sqlChooseCompile"},
      {"COMPILE ALL METHODS", "sqlChooseCompile"},
      {"COMPILE METHOD M FOR C", "sqlChooseCompile"},
      {"CREATE TABLE t ()", "sqlChooseCreate"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a))", "sqlChooseCreate"},
      {"CREATE CLASS c UNDER a, b (x STRING CHARACTER SET UTF16 NOT NULL)", "sqlChooseCreate"},
      {"CREATE TABLE c INHERIT a (r (b), s READONLY RELATIONSHIP SET (b, d) CARDINALITY (0, -1) INVERSE b.t, "
       "CONSTRAINT k UNIQUE (x DESC, y), FOREIGN KEY (f) REFERENCES b (g), x INTEGER DEFAULT -1 NULL, "
       "y LIST(INTEGER) DEFAULT LIST(INTEGER) (1, 2), z ANY)",
       "sqlChooseCreate"},
      {"CREATE UNIQUE INDEX i ON c (a ASC 10, b DESC)", "sqlChooseCreate"},
      {"CREATE UNIQUE ENTRY_POINT DICTIONARY d ON c (a) CASE SENSITIVE MAKE_ENTRY f", "sqlChooseCreate"},
      {"CREATE STATIC METHOD m (IN a INTEGER, b C) RETURNS TABLE (x INTEGER, y STRING) FOR c BEGIN RETURN; END",
       "sqlChooseCreate"},
      {"ALTER TABLE c ADD ATTRIBUTE x INTEGER", "sqlChooseAlterAdd"},
      {"ALTER CLASS c ADD UNDER d", "sqlChooseAlterAdd"},
      {"ALTER TABLE c DROP RELATIONSHIP r", "sqlChooseAlterDrop"},
      {"ALTER TABLE c ALTER REFERENCES r (d)", "sqlChooseAlterAlter"},
      {"DROP TABLE c", "sqlChooseDrop"},
      {"DROP INDEX i", "sqlChooseDrop"},
      {"DROP ENTRY_POINT DICTIONARY d", "sqlChooseDrop"},
      {"DROP METHOD m FOR c", "sqlChooseDrop"},
      {"DROP SELECTION s", "sqlChooseDropSelection"},
      {"EVENT SUBSCRIBE 1", "sqlChooseEvent"},
      {"EVENT UNSUBSCRIBE", "sqlChooseEvent"},
      {"EVENT NOTIFY 2", "sqlChooseEvent"},
      {"EVENT WAIT -1", "sqlChooseEvent"},
  };
  // A chooser missing from this list is filtered out by Only, and its statement then looks as if
  // it had none. A new choosing action has to be added here together with its cases.
  const std::vector<std::string> choosers = {
      "sqlChooseSelect",         "sqlChooseInsert",  "sqlChooseUpdate",     "sqlChooseDelete",
      "sqlChooseSetTransaction", "sqlChooseCommit",  "sqlChooseRollback",   "sqlChooseBlock",
      "sqlChooseCall",           "sqlChooseCompile", "sqlChooseCreate",     "sqlChooseAlterAdd",
      "sqlChooseAlterDrop",      "sqlChooseAlterAlter", "sqlChooseDrop",    "sqlChooseDropSelection",
      "sqlChooseEvent",          "sqlChooseSetMemoryQuota"};
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.text);
    EXPECT_EQ(parsed.status, STS_KORVANE_SUCCESS) << c.text << " at " << parsed.line << ":" << parsed.column;
    // The statement's own chooser runs last (those of a block's statements before it).
    std::string chosen = Only(parsed.trace, choosers);
    // Keeps what follows the last blank. With one chooser or none, rfind gives npos, and npos + 1
    // wraps to 0, so the string stays whole. Trace arguments are separated by a comma and a blank,
    // so this cut relies on choosers printing at most one argument.
    chosen = chosen.substr(chosen.rfind(' ') + 1);
    // Drops the argument, so that sqlChooseSetMemoryQuota(10) compares equal to the plain name in
    // the table.
    chosen = chosen.substr(0, chosen.find('('));
    EXPECT_EQ(chosen, c.chooser) << c.text;
  }
}

TEST_F(GrammarTest, ConditionsAndExpressionsKeepTheirOperatorsInReadingOrder) {
  // Only these actions are compared. Names and comparison operators are recorded by actions not
  // listed here, so the expected traces show no A, B or equals sign; the integer literals mark
  // which operand each operator stands beside.
  const std::vector<std::string> shape = {"sqlIntegerLiteral", "sqlConditionOr", "sqlConditionAnd", "sqlNegate",
                                          "sqlPredicateBetween", "sqlOperatorAdd", "sqlOperatorMultiply",
                                          "sqlOperatorDivide", "sqlNegateOperand", "sqlBeginParenthesized",
                                          "sqlEndParenthesized", "sqlNegateLastCondition", "sqlTruthTestUnknown",
                                          "sqlBeginCondition", "sqlEndParenthesizedCondition"};
  // The condition alone; the loop puts "SELECT * FROM A WHERE " before it. Binary operators are
  // recorded between their operands, BETWEEN after both bounds. Of the truth tests on a
  // parenthesised condition, IS FALSE and IS NOT TRUE both negate it, IS NOT FALSE adds no action,
  // and the UNKNOWN tests pass 1 when NOT is present and 0 otherwise.
  const struct {
    const char* where;
    const char* trace;
  } cases[] = {
      // Right-recursive: OR over AND.
      {"A = 1 OR B = 2 AND C = 3",
       "sqlBeginCondition sqlIntegerLiteral('1') sqlConditionOr sqlIntegerLiteral('2') sqlConditionAnd "
       "sqlIntegerLiteral('3')"},
      {"NOT A = 1 AND B = 2", "sqlBeginCondition sqlNegate sqlIntegerLiteral('1') sqlConditionAnd sqlIntegerLiteral('2')"},
      // BETWEEN takes the first AND.
      {"X BETWEEN 1 AND 5 AND Y = 2",
       "sqlBeginCondition sqlIntegerLiteral('1') sqlIntegerLiteral('5') sqlPredicateBetween sqlConditionAnd "
       "sqlIntegerLiteral('2')"},
      {"(A = 1) IS FALSE AND B = 2",
       "sqlBeginCondition sqlBeginCondition sqlIntegerLiteral('1') sqlEndParenthesizedCondition "
       "sqlNegateLastCondition sqlConditionAnd sqlIntegerLiteral('2')"},
      {"(A = 1) IS NOT FALSE", "sqlBeginCondition sqlBeginCondition sqlIntegerLiteral('1') sqlEndParenthesizedCondition"},
      {"(A = 1) IS NOT TRUE",
       "sqlBeginCondition sqlBeginCondition sqlIntegerLiteral('1') sqlEndParenthesizedCondition sqlNegateLastCondition"},
      {"(A = 1) IS UNKNOWN",
       "sqlBeginCondition sqlBeginCondition sqlIntegerLiteral('1') sqlEndParenthesizedCondition sqlTruthTestUnknown(0)"},
      {"(A = 1) IS NOT UNKNOWN",
       "sqlBeginCondition sqlBeginCondition sqlIntegerLiteral('1') sqlEndParenthesizedCondition sqlTruthTestUnknown(1)"},
      // A parenthesised sum is a predicate's operand, not a condition.
      {"(A + 1) = 2",
       "sqlBeginCondition sqlBeginParenthesized sqlOperatorAdd sqlIntegerLiteral('1') sqlEndParenthesized "
       "sqlIntegerLiteral('2')"},
      {"X = -1 + 2 * 3 / 4",
       "sqlBeginCondition sqlNegateOperand sqlIntegerLiteral('1') sqlOperatorAdd sqlIntegerLiteral('2') "
       "sqlOperatorMultiply sqlIntegerLiteral('3') sqlOperatorDivide sqlIntegerLiteral('4')"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(std::string("SELECT * FROM A WHERE ") + c.where);
    EXPECT_EQ(parsed.status, STS_KORVANE_SUCCESS) << c.where;
    EXPECT_EQ(Only(parsed.trace, shape), c.trace) << c.where;
  }
}

// The set operators are recorded by number: UNION is 1, EXCEPT 2 and INTERSECT 3. A nested
// SELECTION( ) has its own begin and end calls, while plain parentheses give a selection group.
// sqlAddSelectionArgument comes once per finished argument, so the whole expression up to the
// comma, from S1 to S3, is the first argument of the outer call.
TEST_F(GrammarTest, SelectionExpressionsBindIntersectTighterThanUnion) {
  const Parsed parsed =
      Parse("SELECT * FROM SELECTION(SELECTION(S1) UNION SELECTION(S2) INTERSECT S3, S4 EXCEPT (S5 UNION S6))");
  ASSERT_EQ(parsed.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Only(parsed.trace, {"sqlSelectionByName", "sqlSelectionSetOperator", "sqlBeginSelectionCall",
                                "sqlEndSelectionCall", "sqlAddSelectionArgument", "sqlBeginSelectionGroup",
                                "sqlEndSelectionGroup"}),
            "sqlBeginSelectionCall sqlBeginSelectionCall sqlSelectionByName('S1') sqlAddSelectionArgument "
            "sqlEndSelectionCall sqlSelectionSetOperator(1) sqlBeginSelectionCall sqlSelectionByName('S2') "
            "sqlAddSelectionArgument sqlEndSelectionCall sqlSelectionSetOperator(3) sqlSelectionByName('S3') "
            "sqlAddSelectionArgument sqlSelectionByName('S4') sqlSelectionSetOperator(2) sqlBeginSelectionGroup "
            "sqlSelectionByName('S5') sqlSelectionSetOperator(1) sqlSelectionByName('S6') sqlEndSelectionGroup "
            "sqlAddSelectionArgument sqlEndSelectionCall");
}

TEST_F(GrammarTest, ClausesPassTheirValues) {
  const struct {
    const char* text;
    // The actions to keep for this case. Some are listed because they must not run:
    // sqlChooseInsert for INSERT (L, 5, 1), which chooses no statement, and sqlQueryOffset for a
    // LIMIT without OFFSET.
    std::vector<std::string> names;
    // Defaults show up as calls of their own. Every ORDER BY item starts with sqlOrderAscending,
    // so X DESC records ascending, then descending, and Z ASC records ascending twice. Sizes
    // arrive multiplied out: TEXT(10K) is 10 * 1024 = 10240 and BYTES(2M) is 2 * 1048576 =
    // 2097152. NUMERIC alone passes 19 and 2, NUMERIC(10) passes 10 and 0. A dash stands for an
    // absent name, as with BEFORE CURRENT.
    const char* trace;
  } cases[] = {
      {"SELECT * FROM A ORDER BY X DESC, Y, Z ASC",
       {"sqlOrderAscending", "sqlOrderDescending", "sqlAddOrderItem"},
       "sqlOrderAscending sqlOrderDescending sqlAddOrderItem sqlOrderAscending sqlAddOrderItem "
       "sqlOrderAscending sqlOrderAscending sqlAddOrderItem"},
      {"SELECT * FROM A LIMIT ALL", {"sqlQueryLimit", "sqlQueryOffset"}, "sqlQueryLimit(-1)"},
      {"SELECT * FROM A LIMIT 0", {"sqlQueryLimit", "sqlQueryOffset"}, "sqlQueryLimit(0)"},
      {"SELECT * FROM A LIMIT 5 OFFSET 10", {"sqlQueryLimit", "sqlQueryOffset"}, "sqlQueryLimit(5) sqlQueryOffset(10)"},
      {"SELECT X INTO V FROM A INTO S", {"sqlAddIntoTarget", "sqlSetResultSelection"},
       "sqlAddIntoTarget('V') sqlSetResultSelection('S')"},
      {"SELECT * FROM INSERTED(A, AFTER V1)", {"sqlAddFromTransition"}, "sqlAddFromTransition(34, 'V1', 1)"},
      {"SELECT * FROM DELETED(A, BEFORE V1)", {"sqlAddFromTransition"}, "sqlAddFromTransition(33, 'V1', 0)"},
      {"SELECT * FROM UPDATED(A, BEFORE CURRENT)", {"sqlAddFromTransition"}, "sqlAddFromTransition(36, -, 0)"},
      {"SELECT * FROM UPDATED(A, AFTER CURRENT)", {"sqlAddFromTransition"}, "sqlAddFromTransition(35, -, 1)"},
      {"INSERT (L, 5, 1)", {"sqlListOperand", "sqlListSecondOperand", "sqlListInsert", "sqlChooseInsert"},
       "sqlListOperand sqlListSecondOperand sqlListInsert"},
      {"INSERT INTO A (X) VALUES (1, NULL)", {"sqlBeginValues", "sqlAddValue", "sqlAddNullValue", "sqlChooseInsert"},
       "sqlBeginValues(1) sqlAddValue(0) sqlAddNullValue sqlChooseInsert"},
      {"INSERT INTO A VALUES (1)", {"sqlBeginValues"}, "sqlBeginValues(0)"},
      {"CALL LOOKUP(D, 'k').M(1)", {"sqlPathAddName", "sqlMethodCall", "sqlBeginDml"},
       "sqlBeginDml(1) sqlPathAddName('D', 0, 0, 0) sqlPathAddName('k', 2, 0, 0) sqlPathAddName('M', 1, 0, 1) "
       "sqlMethodCall(0, 1)"},
      {"CALL C::M()", {"sqlPathAddName", "sqlMethodCall"},
       "sqlPathAddName('C', 0, 0, 0) sqlPathAddName('M', 1, 0, 1) sqlMethodCall(1, 1)"},
      {"BEGIN RETURN; RETURN NULL; RETURN 1; END", {"sqlReturn"}, "sqlReturn(1) sqlReturn(1) sqlReturn(0)"},
      {"SET TRANSACTION READ ONLY v1", {"sqlTransactionVersionName"}, "sqlTransactionVersionName('v1')"},
      {"SET MEMORY_QUOTA 5000", {"sqlChooseSetMemoryQuota"}, "sqlChooseSetMemoryQuota(5000)"},
      {"COMMIT WORK VERSION v", {"sqlContextSetName", "sqlCommitVersionName"}, "sqlContextSetName('v') sqlCommitVersionName"},
      {"CREATE TABLE t (a CHAR(1), b CHAR(2), c TEXT(10K), d BYTES(2M), e NUMERIC, f NUMERIC(10), "
       "g LIST(STRING CHARACTER SET UTF8, 10))",
       {"sqlDdlNewAttribute"},
       "sqlDdlNewAttribute('a', type(9,0,0,1,0,0,0)) sqlDdlNewAttribute('b', type(14,0,0,2,0,0,0)) "
       "sqlDdlNewAttribute('c', type(8,0,0,10240,0,0,0)) sqlDdlNewAttribute('d', type(39,0,0,2097152,0,0,0)) "
       "sqlDdlNewAttribute('e', type(54,19,2,0,0,0,0)) sqlDdlNewAttribute('f', type(54,10,0,0,0,0,0)) "
       "sqlDdlNewAttribute('g', type(15,0,0,0,10,5,0))"},
      {"SELECT TIMESTAMP 'T' AT UTC, TIMESTAMP 'T', N'a', _UTF16'b', _UTF8'c' FROM A",
       {"sqlTimestampLiteral", "sqlTimestampFromLocal", "sqlEncodedStringLiteral"},
       "sqlTimestampLiteral('T') sqlTimestampLiteral('T') sqlTimestampFromLocal sqlEncodedStringLiteral('a', 9) "
       "sqlEncodedStringLiteral('b', 9) sqlEncodedStringLiteral('c', 5)"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.text);
    EXPECT_EQ(parsed.status, STS_KORVANE_SUCCESS) << c.text;
    EXPECT_EQ(Only(parsed.trace, c.names), c.trace) << c.text;
  }
}

// ELSEIF opens its context inside that of the IF and records the same control number, 5. It is
// still open while ELSE is read, so the single END IF has to close two contexts, which are the two
// closing calls at the end. The eight opens and eight closes balance; a change that loses one
// would leave later statements at the wrong nesting.
TEST_F(GrammarTest, ElseifIsABranchNestedInAContextOfItsOwn) {
  const Parsed parsed =
      Parse("BEGIN IF A = 1 THEN SET B = 1; ELSEIF A = 2 THEN SET B = 2; ELSE SET B = 3; END IF; END");
  ASSERT_EQ(parsed.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Only(parsed.trace, {"openNestedContext", "closeNestedBlock", "sqlBeginControl", "sqlAssignTarget"}),
            "openNestedContext sqlBeginControl(5) "                         // the IF statement
            "openNestedContext sqlAssignTarget('B') closeNestedBlock "      // THEN
            "openNestedContext closeNestedBlock "                           // end of THEN
            "openNestedContext sqlBeginControl(5) "                         // ELSEIF
            "openNestedContext sqlAssignTarget('B') closeNestedBlock "
            "openNestedContext closeNestedBlock "
            "openNestedContext closeNestedBlock "                           // ELSE
            "openNestedContext sqlAssignTarget('B') closeNestedBlock "
            "closeNestedBlock closeNestedBlock");
}

TEST_F(GrammarTest, ActionsOfGuessedProductionsRunOnce) {
  // The parser tries some productions ahead before it commits to them. An action that also ran
  // during the trial would appear twice here, so each label has to be set once and checked once,
  // the inner L2 before the outer L1.
  const Parsed parsed = Parse(
      "BEGIN L1: WHILE X < 10 DO L2: BEGIN SET X = X + 1; END L2; END WHILE L1; END");
  ASSERT_EQ(parsed.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Only(parsed.trace, {"sqlSetLabel", "sqlCheckEndLabel", "sqlBeginControl", "sqlAssignTarget"}),
            "sqlSetLabel('L1') sqlBeginControl(11) sqlSetLabel('L2') sqlAssignTarget('X') sqlCheckEndLabel('L2') "
            "sqlCheckEndLabel('L1')");
  // Parentheses are where the look-ahead has most to decide: they may enclose a join, a condition
  // or an operand. The two ON conditions give exactly two pairs of sqlBeginPredicate and
  // sqlAddJoinCondition, the doubled parentheses add no further pair, and sqlEndJoin runs once for
  // the whole chain.
  const Parsed join = Parse("SELECT * FROM (A JOIN B ON (A.X = B.Y)) JOIN C ON ((A.X = 1))");
  ASSERT_EQ(join.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Only(join.trace, {"sqlAddFromClass", "sqlAddJoinCondition", "sqlBeginPredicate", "sqlEndJoin"}),
            "sqlAddFromClass('A') sqlAddFromClass('B') sqlBeginPredicate sqlAddJoinCondition sqlAddFromClass('C') "
            "sqlBeginPredicate sqlAddJoinCondition sqlEndJoin");
}

// A failing status action ends the parse at the token it follows; the rest of the text
// is skipped and no statement is chosen. A predicate is tried ahead before its actions
// run: a failure there still stands at its own token, not where the look-ahead stopped.
TEST_F(GrammarTest, AFailingActionEndsTheParseAtItsToken) {
  // Places of the token the failing action follows. In "  INTO  S" two blanks, INTO and two more
  // blanks fill eight columns, so S is at 9. In " WHERE X IS OF (B)" the parenthesis is at 16 and
  // B at 17, although the look-ahead had read further.
  const struct {
    const char* action;
    KvStatus status;
    const char* text;
    int line, column;
  } cases[] = {
      {"sqlSetResultSelection", STS_KORVANE_SELECTIONEXISTS, "SELECT X FROM A\n  INTO  S;; SELECT", 2, 9},
      {"sqlPredicateIsOfClass", STS_KORVANE_NOSUCHCLASS, "SELECT X FROM A\n WHERE X IS OF (B) AND Y = 2", 2, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SqlActionTrace trace(SqlActionTrace::Builders::kLeaveOut);
    // The failure is planted before the parse, in a trace made anew for each case, so neither the
    // forced status nor the counts carry over to the next one.
    trace.FailWith(c.action, c.status);
    const Parsed parsed = Parse(c.text, &trace);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.line, c.line);
    EXPECT_EQ(parsed.column, c.column);
    EXPECT_EQ(trace.Count("sqlChooseSelect"), 0);
  }
}

// A truth test against UNKNOWN with no condition before it is a syntax error;
// SELECTION( ) calls nest seven deep in one statement, and a new statement starts with
// none open.
TEST_F(GrammarTest, UnknownTruthTestsAndDeepSelectionCallsAreRefused) {
  // Called directly, before any parse has put a condition into the context, since the grammar
  // reaches this action only after a parenthesised condition.
  EXPECT_EQ(sqlTruthTestUnknown(ctx_, 0), STS_KORVANE_SYNTAX_ERROR);

  // Remembered so that the end of the test can show that the matching end calls lead back to the
  // node that was current before the first begin.
  SqlNode* outer = sqlContextCurrentNode(ctx_);
  for (int i = 0; i < kSqlSelectionCallDepth; ++i) EXPECT_EQ(sqlBeginSelectionCall(ctx_), STS_KORVANE_SUCCESS);
  // The refused call must leave nothing open: the loop below ends exactly as many calls as
  // succeeded, and after it the top has to be null and the current node the first one again.
  EXPECT_EQ(sqlBeginSelectionCall(ctx_), STS_KORVANE_STMT_TOO_COMPLEX);
  for (int i = 0; i < kSqlSelectionCallDepth; ++i) EXPECT_EQ(sqlEndSelectionCall(ctx_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(sqlSelectionCallTop(ctx_), nullptr);
  EXPECT_EQ(sqlContextCurrentNode(ctx_), outer);

  // Through the grammar the eighth call ends the parse at its SELECTION.
  SqlActionTrace trace(SqlActionTrace::Builders::kLeaveOut);
  // The status is forced on the first SELECTION, so a text with a single call is enough to check
  // the place: "SELECT * FROM " has 14 characters, which puts SELECTION at column 15.
  trace.FailWith("sqlBeginSelectionCall", STS_KORVANE_STMT_TOO_COMPLEX);
  const Parsed parsed = Parse("SELECT * FROM SELECTION(S)", &trace);
  EXPECT_EQ(parsed.status, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_EQ(parsed.column, 15);
}

// SET MEMORY_QUOTA keeps the quota within its bounds; 0 asks for the default.
TEST_F(GrammarTest, MemoryQuotaIsClamped) {
  // Zero gives 500, other values below 50 are raised to 50, and values above 4000 are lowered to
  // 4000. The last quota does not fit in 32 bits and still has to end at the upper bound instead
  // of wrapping round.
  const struct {
    const char* quota;
    int32_t megabytes;
  } cases[] = {{"0", 500}, {"10", 50}, {"49", 50}, {"50", 50}, {"1000", 1000}, {"4000", 4000}, {"5000", 4000},
               {"99999999999", 4000}};
  for (const auto& c : cases) {
    SqlStatementContext* ctx = sqlContextNew();
    sqlContextSetStatement(ctx, record_);
    // Parse reads ctx_, so the new context is swapped in and the fixture's own is held in the
    // local until the swap back. The checks in between are EXPECTs for that reason: an ASSERT
    // would return early, leaving the fixture with the wrong context and the new one not freed.
    std::swap(ctx, ctx_);
    // The builders have to run here, because the clamping is theirs: the recorded call still
    // carries the number as written, as sqlChooseSetMemoryQuota(5000) in ClausesPassTheirValues
    // shows.
    SqlActionTrace trace(SqlActionTrace::Builders::kRun);
    const Parsed parsed = Parse(std::string("SET MEMORY_QUOTA ") + c.quota, &trace);
    EXPECT_EQ(parsed.status, STS_KORVANE_SUCCESS) << c.quota;
    // For this kind of statement navigation_count carries the quota in megabytes.
    EXPECT_EQ(ctx_->navigation_count, c.megabytes) << c.quota;
    EXPECT_EQ(ctx_->kind, kSqlKindSetMemoryQuota);
    std::swap(ctx, ctx_);
    // After the second swap the local holds the context made for this case again, so this frees
    // that one and not the fixture's.
    sqlContextFree(ctx);
  }
}

// SET TRANSACTION's options: a version name upper-cased and cut to 31 characters, a
// priority beyond 32 bits refused.
TEST_F(GrammarTest, TransactionOptionsKeepTheirLimits) {
  SqlActionTrace trace(SqlActionTrace::Builders::kRun);
  const std::string name(40, 'v');
  // Asserted, because the two checks below read fields that the builders fill during this parse.
  // The 40 letters are longer than the limit, so one name exercises both the cut to 31 and the
  // change to upper case.
  ASSERT_EQ(Parse("SET TRANSACTION READ ONLY " + name, &trace).status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(ctx_->transaction_read_only, 1);
  EXPECT_EQ(std::string(ctx_->transaction_version), std::string(31, 'V'));

  // Unlike the memory quota, a priority that is too large is refused and not clamped. The error
  // stands at the number itself: "SET TRANSACTION READ WRITE " has 27 characters, so the number
  // starts at column 28.
  const Parsed parsed = Parse("SET TRANSACTION READ WRITE 99999999999", &trace);
  EXPECT_EQ(parsed.status, STS_KORVANE_CONSTANT_TOO_LONG);
  EXPECT_EQ(parsed.column, 28);
}

}  // namespace
