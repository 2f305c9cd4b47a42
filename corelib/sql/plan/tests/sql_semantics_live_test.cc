// What SQL statements answer end to end against a development server, where a careless
// engine answers something else: grouping by parentheses, NULL in comparisons, the rows
// of joins, the types of aggregates, long texts, pseudo-columns in groups, and refusals
// that name what they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "korvane.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace kvtest {
namespace {

// T: (k, a, b, d, s, r) = (1, 1, NULL, NULL, 'x', 1.00), (2, 5, 5, 2020-01-01, NULL, 2.00),
// (3, 7, 8, 2021-01-01, 'y', 2.00). Customer: three, named c1 to c3, each with three Ord
// objects (n = 10 * customer + 1 to 3) linked to it through `customer`. Term (w, bit):
// empty, for the tests that fill it.
class SqlSemanticsTest : public LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
    for (const char* text :
         {"CREATE TABLE T (k INTEGER, a INTEGER, b INTEGER, d DATE, s VARCHAR(20), r NUMERIC(10,2))",
          "CREATE TABLE Customer (name VARCHAR(20))",
          "CREATE TABLE Ord (n INTEGER, customer REFERENCES (Customer))",
          "CREATE TABLE Doc (body TEXT(100K))", "CREATE TABLE Term (w VARCHAR(20), bit INTEGER)", "COMMIT",
          "INSERT INTO T (k, a, b, d, s, r) VALUES (1, 1, NULL, NULL, 'x', 1.00)",
          "INSERT INTO T (k, a, b, d, s, r) VALUES (2, 5, 5, DATE '2020-01-01', NULL, 2.00)",
          "INSERT INTO T (k, a, b, d, s, r) VALUES (3, 7, 8, DATE '2021-01-01', 'y', 2.00)", "COMMIT"}) {
      ASSERT_EQ(Exec(text), "") << text;
    }
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    for (int c = 1; c <= 3; ++c) {
      KvOid customer = 0;
      ASSERT_EQ(KvCtxCreateObject(ctx_, &customer, "Customer"), STS_KORVANE_SUCCESS) << KvError();
      std::string name = "c" + std::to_string(c);
      ASSERT_EQ(KvCtxSetValue(ctx_, customer, "name", KV_STRING, name.data(), 0), STS_KORVANE_SUCCESS)
          << KvError();
      for (int o = 1; o <= 3; ++o) {
        KvOid order = 0;
        int32_t n = 10 * c + o;
        ASSERT_EQ(KvCtxCreateObject(ctx_, &order, "Ord"), STS_KORVANE_SUCCESS) << KvError();
        ASSERT_EQ(KvCtxSetValue(ctx_, order, "n", KV_INTEGER, &n, 0), STS_KORVANE_SUCCESS) << KvError();
        ASSERT_EQ(KvCtxAddSuccessor(ctx_, order, "customer", customer, KVAPPEND), STS_KORVANE_SUCCESS)
            << KvError();
      }
    }
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }
  void TearDown() override {
    if (statement_ != 0) KvCtxSQLFreeStmt(ctx_, statement_);
    LiveApiTest::TearDown();
  }

  // Runs a statement: "" on success, else the message.
  std::string Exec(const std::string& text) {
    return KvCtxSQLExecDirect(ctx_, statement_, text.c_str()) == STS_KORVANE_SUCCESS ? "" : KvError();
  }

  // The rows of a SELECT, each its columns as text ("NULL" for none; a DATE as
  // "d:YYYY-MM-DD", a TIMESTAMP as "ts:...", numbers with six decimals at most), sorted
  // unless `ordered`; a failure is one row "error: <message>".
  std::vector<std::string> Rows(const std::string& text, bool ordered = false) {
    if (KvCtxSQLExecDirect(ctx_, statement_, text.c_str()) != STS_KORVANE_SUCCESS) {
      return {std::string("error: ") + KvError()};
    }
    int32_t columns = 0;
    KvStream stream = 0;
    EXPECT_EQ(KvCtxSQLNumResultCols(ctx_, statement_, &columns), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement_), STS_KORVANE_SUCCESS) << KvError();
    std::vector<std::string> rows;
    std::vector<char> buffer(256 * 1024);
    while (KvCtxSQLNext(ctx_, stream) == STS_KORVANE_SUCCESS) {
      std::string row;
      for (int32_t c = 1; c <= columns; ++c) {
        KvType type = 0;
        KvSize size = static_cast<KvSize>(buffer.size() - 1);
        const KvStatus st = KvCtxSQLGetRowValue(ctx_, stream, c, &type, buffer.data(), &size);
        row += (c > 1 ? "," : "") + (KV_STS_SUCCESS(st) ? Shown(type, buffer.data(), size) : "error");
      }
      rows.push_back(row);
    }
    KvCtxCloseStream(ctx_, stream);
    if (!ordered) std::sort(rows.begin(), rows.end());
    return rows;
  }

  static std::string Shown(KvType type, const char* bytes, KvSize size) {
    if (size == 0) return "NULL";
    char text[64] = {};
    switch (type) {
      case KV_SHORT: {
        int16_t v;
        memcpy(&v, bytes, 2);
        return std::to_string(v);
      }
      case KV_INTEGER: {
        int32_t v;
        memcpy(&v, bytes, 4);
        return std::to_string(v);
      }
      case KV_LONG: {
        int64_t v;
        memcpy(&v, bytes, 8);
        return std::to_string(v);
      }
      case KV_DOUBLE: {
        double v;
        memcpy(&v, bytes, 8);
        snprintf(text, sizeof text, "%.6g", v);
        return text;
      }
      case KV_NUMERIC: {
        KvNumeric v;
        memcpy(&v, bytes, sizeof v);
        double d = 0;
        KvNumericToDouble(&d, &v);
        snprintf(text, sizeof text, "%.6g", d);
        return text;
      }
      case KV_DATE:
      case KV_TIMESTAMP: {
        KvTimestamp v;
        memcpy(&v, bytes, sizeof v);
        KvTimestampPrint(text, sizeof text, type == KV_DATE ? "%Y-%m-%D" : "%Y-%m-%D %H:%M:%S", &v, 1);
        return std::string(type == KV_DATE ? "d:" : "ts:") + text;
      }
      case KV_STRING:
      case KV_TEXT:
        return std::string(bytes, strnlen(bytes, size));
      default:
        return "type " + std::to_string(type);
    }
  }

  // Runs a CALL: its INTEGER result as text ("NULL" for none), else the message.
  std::string Call(const std::string& text) {
    if (KvCtxSQLExecDirect(ctx_, statement_, text.c_str()) != STS_KORVANE_SUCCESS) return KvError();
    KvType type = 0;
    int32_t value = 0;
    KvSize size = sizeof value;
    EXPECT_EQ(KvCtxSQLGetParamValue(ctx_, statement_, 0, &type, &value, &size), STS_KORVANE_SUCCESS)
        << KvError();
    return size == 0 ? "NULL" : std::to_string(value);
  }

  using Expected = std::vector<std::string>;
  struct Case {
    std::string text;
    Expected rows;
  };
  // Each case's rows, sorted.
  void ExpectRows(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << c.text;
  }

  KvStmt statement_ = 0;
};

// A parenthesised condition keeps its connective under AND; NOT of a group is pushed into
// it whole. The DELETE must change nothing.
TEST_F(SqlSemanticsTest, ParenthesesGroupTheirCondition) {
  ExpectRows({
      {"SELECT k FROM T WHERE (k = 1 OR k = 2) AND a > 100", {}},
      {"SELECT k FROM T WHERE (k = 1 OR k = 2) AND a > 2", {"2"}},
      {"SELECT k FROM T WHERE a > 2 AND (k = 1 OR k = 2)", {"2"}},
      {"SELECT k FROM T WHERE NOT (k = 1 AND a = 1) AND k < 3", {"2"}},
      {"SELECT k FROM T WHERE k = 1 OR k = 2 AND a > 100", {"1"}},
      {"SELECT k FROM T WHERE (k = 1 OR (k = 2 AND a = 5)) AND (a = 5 OR a = 7)", {"2"}},
  });
  ASSERT_EQ(Exec("DELETE FROM T WHERE (k = 1 OR k = 2) AND a > 100"), "");
  EXPECT_EQ(Rows("SELECT k FROM T"), (Expected{"1", "2", "3"}));
  EXPECT_EQ(Exec("ROLLBACK"), "");
}

// A comparison with a NULL operand never passes, a date's included; IS NULL still finds
// NULL, and a value tested twice by IS NULL is still found.
TEST_F(SqlSemanticsTest, ComparisonsWithNullNeverPass) {
  ExpectRows({
      {"SELECT k FROM T WHERE a <> b", {"3"}},
      {"SELECT k FROM T WHERE NOT (a = b)", {"3"}},
      {"SELECT k FROM T WHERE d <> DATE '2020-01-01'", {"3"}},
      {"SELECT k FROM T WHERE b NOT IN (5, 6)", {"3"}},
      {"SELECT k FROM T WHERE NOT (b BETWEEN 6 AND 9)", {"2"}},
      {"SELECT b FROM T GROUP BY b HAVING MAX(d) <> DATE '2020-01-01'", {"8"}},
      {"SELECT k FROM T WHERE b IS NULL", {"1"}},
      {"SELECT k FROM T WHERE b IS NULL AND b IS NULL", {"1"}},
      {"SELECT k FROM T WHERE d IS NOT NULL AND d IS NOT NULL", {"2", "3"}},
  });
}

// The rows of a join are the pairs its relationship links: nine orders of three
// customers, counted, grouped, limited and filtered as pairs; conditions on either class
// take constants, in OR too; DELETE and UPDATE through a join change the pairs' objects.
TEST_F(SqlSemanticsTest, JoinRowsAreTheLinkedPairs) {
  const std::string on = " FROM Customer c JOIN Ord o ON o.customer = c.OID";
  ExpectRows({
      {"SELECT COUNT(*)" + on, {"9"}},
      {"SELECT COUNT(*) FROM Ord o JOIN Customer c ON o.customer = c.OID", {"9"}},
      {"SELECT COUNT(*) FROM Ord o, Customer c", {"9"}},
      {"SELECT c.name, COUNT(*)" + on + " GROUP BY c.name", {"c1,3", "c2,3", "c3,3"}},
      {"SELECT c.name, SUM(o.n)" + on + " GROUP BY c.name HAVING COUNT(*) > 2", {"c1,36", "c2,66", "c3,96"}},
      {"SELECT c.name, o.n" + on + " WHERE o.n = 22", {"c2,22"}},
      {"SELECT o.n" + on + " WHERE c.name = 'c3' OR o.n = 11", {"11", "31", "32", "33"}},
      {"SELECT o.n FROM Ord o, Customer c WHERE c.name = 'c1'", {"11", "12", "13"}},
      {"SELECT MAX(o.n)" + on + " WHERE c.name = 'c2'", {"23"}},
      {"SELECT MIN(o.n)" + on + " WHERE c.name = 'nobody'", {"NULL"}},
  });
  EXPECT_EQ(Rows("SELECT c.name" + on + " ORDER BY c.name LIMIT 4", true),
            (Expected{"c1", "c1", "c1", "c2"}));
  EXPECT_EQ(Rows("SELECT c.name, o.n" + on + " ORDER BY c.name DESC LIMIT 2 OFFSET 2", true).size(), 2u);

  ASSERT_EQ(Exec("DELETE FROM Ord o JOIN Customer c ON o.customer = c.OID WHERE c.name = 'c2'"), "");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM Ord"), Expected{"6"});
  ASSERT_EQ(Exec("UPDATE Ord o, Customer c SET n = o.n + 100 WHERE c.name = 'c1'"), "");
  EXPECT_EQ(Rows("SELECT n FROM Ord"), (Expected{"111", "112", "113", "31", "32", "33"}));
  EXPECT_EQ(Exec("ROLLBACK"), "");
}

TEST_F(SqlSemanticsTest, DistinctOverANavigationIsRefused) {
  for (const char* text : {"SELECT DISTINCT c.name FROM Ord o JOIN Customer c ON o.customer = c.OID",
                           "SELECT DISTINCT customer.name FROM Ord"}) {
    EXPECT_EQ(
        Rows(text),
        Expected{"error: KORVANE-E-INVALID_DISTINCT, KORVANE SQL DISTINCT does not work with relationship"})
        << text;
  }
  EXPECT_EQ(Rows("SELECT DISTINCT name FROM Customer"), (Expected{"c1", "c2", "c3"}));
}

// MIN and MAX of a date are dates, grouped too; an aggregate of a quotient keeps the
// quotient's decimals, as the quotient itself shows them.
TEST_F(SqlSemanticsTest, AggregatesKeepTheirArgumentsType) {
  ExpectRows({
      {"SELECT MIN(d) FROM T", {"d:2020-01-01"}},
      {"SELECT MAX(d) FROM T", {"d:2021-01-01"}},
      {"SELECT a, MAX(d) FROM T GROUP BY a", {"1,NULL", "5,d:2020-01-01", "7,d:2021-01-01"}},
      {"SELECT d, COUNT(*) FROM T GROUP BY d", {"NULL,1", "d:2020-01-01,1", "d:2021-01-01,1"}},
      {"SELECT r / 3 FROM T WHERE k = 2", {"0.666667"}},
      {"SELECT MAX(r / 3) FROM T", {"0.666667"}},
      {"SELECT MIN(r / 3) FROM T", {"0.333333"}},
      {"SELECT r, SUM(r / 3) FROM T GROUP BY r", {"1,0.333333", "2,1.33333"}},
      {"SELECT k, MIN(a / 2) FROM T GROUP BY k", {"1,0.5", "2,2.5", "3,3.5"}},
  });
}

// A text of any length the attribute allows is read whole, around the first read's room.
TEST_F(SqlSemanticsTest, LongTextsAreReadWhole) {
  for (size_t length : {4095u, 4096u, 4097u, 8192u, 100000u}) {
    SCOPED_TRACE(length);
    const std::string body(length, 'q');
    ASSERT_EQ(Exec("INSERT INTO Doc (body) VALUES ('" + body + "')"), "");
    EXPECT_EQ(Rows("SELECT LENGTH(body) FROM Doc"), Expected{std::to_string(length)});
    EXPECT_EQ(Rows("SELECT body FROM Doc"), Expected{body});
    ASSERT_EQ(Exec("ROLLBACK"), "");
  }
}

TEST_F(SqlSemanticsTest, PseudoColumnsGroup) {
  ExpectRows({
      {"SELECT CLASS_NAME, COUNT(*) FROM T GROUP BY CLASS_ID", {"T,3"}},
      {"SELECT CLASS_NAME, COUNT(*) FROM T GROUP BY CLASS_NAME", {"T,3"}},
      {"SELECT k FROM T WHERE CLASS_NAME = 'T' AND k > 2", {"3"}},
  });
  const std::vector<std::string> by_id = Rows("SELECT CLASS_ID, COUNT(*) FROM T GROUP BY CLASS_ID");
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0].substr(0, 2), "0x");
  EXPECT_EQ(by_id[0].substr(by_id[0].size() - 2), ",3");
}

// Every refusal names what it refuses, with the message of its own code.
TEST_F(SqlSemanticsTest, RefusalsNameWhatTheyRefuse) {
  std::string in_list = "SELECT k FROM T WHERE a IN (0";
  for (int i = 1; i < 200; ++i) in_list += ", " + std::to_string(i);
  std::string items = "SELECT k";
  for (int i = 1; i < 2000; ++i) items += ", k";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"SELECT 123456789012345678901234567890123456789012345678901234567890 FROM T",
       "KORVANE-E-CONSTANT_TOO_LONG, KORVANE SQL constant too long"},
      {"SELECT 1.23456789012345678901234567890123456789012345678901234567890 FROM T",
       "KORVANE-E-CONSTANT_TOO_LONG, KORVANE SQL constant too long"},
      {"SELECT TIMESTAMP 'garbage' FROM T", "KORVANE-E-INVALID_TIMESTAMP, KORVANE SQL invalid timestamp"},
      {"SELECT COUNT(a) FROM T",
       "KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: a (COUNT takes *, a list or a "
       "relationship)"},
      {in_list + ")",
       "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; more values than the 256 registers of "
       "a "
       "plan hold (long IN lists and select lists take two each)"},
      {items + " FROM T",
       "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; 512 constants or more in "
       "one plan"},
  };
  for (const auto& c : cases) {
    // An earlier refusal's text must not stand in for the next one's.
    ASSERT_NE(Exec("SELECT nosuch FROM T"), "");
    EXPECT_EQ(Exec(c.text), c.error) << c.text.substr(0, 80);
  }
}

// A text longer than its VARCHAR is refused by the INSERT or UPDATE that gives it, which
// leaves nothing of itself; the transaction goes on and commits.
TEST_F(SqlSemanticsTest, TextsLongerThanTheirAttributeAreRefusedWhenAssigned) {
  const std::string long_text(30, 'z');
  EXPECT_EQ(Exec("INSERT INTO T (k, s) VALUES (4, '" + long_text + "')").substr(0, 60),
            "KORVANE-E-INVALATTSIZE, Invalid size 30 for attribute <KvAtt");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T"), Expected{"3"});
  EXPECT_NE(Exec("UPDATE T SET s = '" + long_text + "' WHERE k = 1"), "");
  ASSERT_EQ(Exec("INSERT INTO T (k, s) VALUES (5, '" + std::string(20, 'z') + "')"), "");
  ASSERT_EQ(Exec("COMMIT"), "");
  EXPECT_EQ(Rows("SELECT k, s FROM T WHERE k > 3 OR k = 1"), (Expected{"1,x", "5," + std::string(20, 'z')}));
}

// Every new value of an UPDATE comes from the row as it was.
TEST_F(SqlSemanticsTest, SetValuesComeFromTheRowBeforeTheChange) {
  ASSERT_EQ(Exec("UPDATE T SET a = b, b = a WHERE k > 1"), "");
  EXPECT_EQ(Rows("SELECT k, a, b FROM T"), (Expected{"1,1,NULL", "2,5,5", "3,8,7"}));
  EXPECT_EQ(Exec("ROLLBACK"), "");
}

// Constants folded inside BETWEEN and IN, which copy their left operand, fold once.
TEST_F(SqlSemanticsTest, ConstantsFoldOnce) {
  EXPECT_EQ(Rows("SELECT k FROM T WHERE (-65.09 - -99.19) BETWEEN 34 AND 35 AND k = 1"), Expected{"1"});
  EXPECT_EQ(Rows("SELECT k FROM T WHERE -(3) BETWEEN -4 AND -2 AND k = 1"), Expected{"1"});
  EXPECT_EQ(Rows("SELECT k FROM T WHERE (1 + 2) IN (3, 4) AND k = 1"), Expected{"1"});
}

// An integer expression's row value has its column's type and whole value: a literal is
// a long, and arithmetic over SMALLINT and INTEGER gives a LONG column, so that values
// past 16 and 32 bits are kept. A negation keeps its operand's type, so -(-2147483648)
// does not fit its INTEGER column: it overflows as it is computed, its row refused with
// NUMERICOVERFLOW as a subtraction that leaves the LONG range is.
TEST_F(SqlSemanticsTest, IntegerExpressionsAnswerInTheTypeOfTheirColumn) {
  for (const char* text : {"CREATE TABLE Wide (k INTEGER, a INTEGER, b LONG, s SMALLINT)", "COMMIT",
                           "INSERT INTO Wide (k, a, b, s) VALUES (1, 3, 3, 300)",
                           "INSERT INTO Wide (k, a, b, s) VALUES (2, -2147483648, NULL, -32768)", "COMMIT"}) {
    ASSERT_EQ(Exec(text), "") << text;
  }
  const struct {
    const char* item;
    KvType type;
    Expected rows;
  } cases[] = {
      {"a * 1000000000", KV_LONG, {"1,3000000000,1", "2,-2147483648000000000,2"}},
      {"s * s", KV_LONG, {"1,90000,1", "2,1073741824,2"}},
      {"s * 1000", KV_LONG, {"1,300000,1", "2,-32768000,2"}},
      {"a + 2147483647", KV_LONG, {"1,2147483650,1", "2,-1,2"}},
      {"a * b", KV_LONG, {"1,9,1", "2,NULL,2"}},
      {"k + 1", KV_LONG, {"1,2,1", "2,3,2"}},
      {"-a", KV_INTEGER, {"1,-3,1"}},
      {"-s", KV_SHORT, {"1,-300,1"}},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("SELECT k, ") + c.item + ", k FROM Wide ORDER BY k";
    EXPECT_EQ(Rows(text, true), c.rows) << c.item;
    KvType column = 0;
    char name[64];
    KvSize size = sizeof name;
    ASSERT_EQ(KvCtxSQLGetColumnInfo(ctx_, statement_, 2, &column, name, &size), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(column, c.type) << c.item;
    ASSERT_EQ(Exec(text), "") << c.item;  // the rows read above may have ended in a failure
    KvStream stream = 0;
    ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement_), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    KvType row = 0;
    char value[16];
    size = sizeof value;
    EXPECT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 2, &row, value, &size), STS_KORVANE_SUCCESS) << c.item;
    EXPECT_EQ(row, c.type) << c.item;
    if (c.rows.size() == 1) {  // the smallest value's negation: its row is refused
      EXPECT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_NUMERICOVERFLOW) << c.item;
      EXPECT_EQ(std::string(KvError()),
                "KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision");
    } else {
      ASSERT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    }
    KvCtxCloseStream(ctx_, stream);
  }
}

// A condition is UNKNOWN when it is neither true nor false (three-valued logic): a
// comparison with a NULL operand is, AND with a FALSE side and OR with a TRUE side are
// not; IS NULL and IS OF never are, a join condition holds. A NOT before the test negates
// the test, one inside the condition changes nothing.
TEST_F(SqlSemanticsTest, TruthTestsAgainstUnknown) {
  ExpectRows({
      {"SELECT k FROM T WHERE (a <> b) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (a <> b) IS NOT UNKNOWN", {"2", "3"}},
      {"SELECT k FROM T WHERE NOT (s LIKE 'x%') IS UNKNOWN", {"1", "3"}},
      {"SELECT k FROM T WHERE NOT (k = 3 OR d > DATE '2020-06-01' IS UNKNOWN)", {"2"}},
      {"SELECT k FROM T WHERE (a > b) IS NOT UNKNOWN AND (a > b) IS FALSE", {"2", "3"}},
      // AND, OR, NOT and parentheses.
      {"SELECT k FROM T WHERE (a >= 1 AND b > 1) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (a > 1 AND b > 1) IS UNKNOWN", {}},
      {"SELECT k FROM T WHERE (a > 1 OR b > 1) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (a = 1 OR b > 1) IS UNKNOWN", {}},
      {"SELECT k FROM T WHERE (a = 1 OR b > 1) IS NOT UNKNOWN", {"1", "2", "3"}},
      {"SELECT k FROM T WHERE (a > 1 OR b > 1) IS NOT UNKNOWN", {"2", "3"}},
      {"SELECT k FROM T WHERE (NOT (a >= 1 AND b > 1)) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE NOT (a >= 1 AND b > 1) IS UNKNOWN", {"2", "3"}},
      {"SELECT k FROM T WHERE NOT ((a > 1 OR b > 1) IS NOT UNKNOWN)", {"1"}},
      {"SELECT k FROM T WHERE ((a > 6 OR s LIKE 'x%') AND (b < 9 OR d > DATE '2020-06-01')) IS UNKNOWN",
       {"1", "2"}},
      {"SELECT k FROM T WHERE k > 1 AND (a >= 1 AND b > 1) IS NOT UNKNOWN", {"2", "3"}},
      {"SELECT k FROM T WHERE k = 3 OR (s LIKE 'x%' OR s LIKE 'z%') IS UNKNOWN", {"2", "3"}},
      // IN lists, BETWEEN, quantified comparisons.
      {"SELECT k FROM T WHERE (b IN (1, 2) OR s IN ('q')) IS UNKNOWN", {"1", "2"}},
      {"SELECT k FROM T WHERE (b NOT IN (5, 6) AND a < 7) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (a BETWEEN b AND 7) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (b NOT BETWEEN 1 AND 6 OR a = 1) IS NOT UNKNOWN", {"1", "2", "3"}},
      {"SELECT k FROM T WHERE (b = ANY (1, 5) AND a > 0) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (a < ALL (b, 9)) IS UNKNOWN", {"1"}},
      // Predicates no NULL makes unknown.
      {"SELECT k FROM T WHERE (b IS NULL OR b > 6) IS UNKNOWN", {}},
      {"SELECT k FROM T WHERE (d IS NULL AND a > b) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T WHERE (s IS NULL) IS UNKNOWN", {}},
      {"SELECT k FROM T WHERE (s IS NULL) IS NOT UNKNOWN", {"1", "2", "3"}},
      {"SELECT k FROM T t WHERE (t IS OF (T) AND b > 6) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T t WHERE (t IS NOT OF (T) OR b > 6) IS UNKNOWN", {"1"}},
      {"SELECT k FROM T t WHERE (t IS OF (T)) IS FALSE", {}},
      // A truth test of a truth test is never unknown.
      {"SELECT k FROM T WHERE ((a > 1 OR b > 1) IS UNKNOWN) IS UNKNOWN", {}},
      {"SELECT k FROM T WHERE ((a > 1 OR b > 1) IS NOT UNKNOWN OR b > 6) IS UNKNOWN", {"1"}},
      // A join condition holds for the rows of its join.
      {"SELECT n FROM Ord o, Customer c WHERE (o.customer = c.OID) IS UNKNOWN", {}},
      {"SELECT n FROM Ord o, Customer c WHERE (o.customer = c.OID AND c.name = 'c2') IS NOT UNKNOWN AND "
       "c.name = 'c2'",
       {"21", "22", "23"}},
  });
}

// HAVING takes the truth test over aggregates; UPDATE and DELETE over their rows.
TEST_F(SqlSemanticsTest, TruthTestsInHavingUpdateAndDelete) {
  EXPECT_EQ(Rows("SELECT r, COUNT(*) FROM T GROUP BY r HAVING (MIN(b) > 4 OR MAX(a) > 6) IS UNKNOWN"),
            Expected{"1,1"});
  EXPECT_EQ(Rows("SELECT r, COUNT(*) FROM T GROUP BY r HAVING (MIN(b) > 4 OR MAX(a) > 6) IS NOT UNKNOWN"),
            Expected{"2,2"});
  ASSERT_EQ(Exec("UPDATE T SET a = 0 WHERE (b > 1 AND s LIKE '%') IS UNKNOWN"), "");
  EXPECT_EQ(Rows("SELECT k, a FROM T"), (Expected{"1,0", "2,0", "3,7"}));
  ASSERT_EQ(Exec("DELETE FROM T WHERE (a > 6 OR d < DATE '2020-06-01') IS NOT UNKNOWN"), "");
  EXPECT_EQ(Rows("SELECT k FROM T"), Expected{"1"});
  EXPECT_EQ(Exec("ROLLBACK"), "");
}

// An object-id comparison has no negation (NOT refuses it), so neither has its truth
// test; a truth test of a truth test multiplies its condition, and past a bound it is
// too complex rather than a plan the server cannot take.
TEST_F(SqlSemanticsTest, TruthTestsThatCannotBeWrittenAreRefused) {
  const std::string invalid =
      "KORVANE-E-INVALID_COMPARISON, KORVANE SQL invalid comparison operator or incompatible type";
  EXPECT_EQ(Exec("SELECT k FROM T WHERE NOT OID = '0x1a'"), invalid);
  EXPECT_EQ(Exec("SELECT k FROM T WHERE (OID = '0x1a' OR a > 1) IS UNKNOWN"), invalid);
  EXPECT_EQ(Exec("SELECT k FROM T WHERE (OID = '0x1a') IS FALSE"), invalid);
  EXPECT_EQ(Rows("SELECT k FROM T WHERE (OID = '0x1a') IS NOT UNKNOWN AND k = 1"), Expected{"1"});
  std::string condition = "a > 0";
  for (int i = 1; i < 30; ++i) condition += (i % 2 != 0 ? " AND b > " : " OR a < ") + std::to_string(i);
  EXPECT_EQ(
      Exec("SELECT k FROM T WHERE ((" + condition + ") IS UNKNOWN) IS UNKNOWN"),
      "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; truth test of too large a condition");
}

// A truth test of an OR of many conditions runs in one pass over its rows, and so does a
// plan with many ORs in a row: the server checks the rest of a list once, not once more
// for each alternative of each OR before it.
TEST_F(SqlSemanticsTest, ManyOrsRunInOnePass) {
  std::string ors = "a > 0 AND b > 1";
  for (int i = 2; i < 20; i += 2) ors += " OR a < " + std::to_string(i) + " AND b > " + std::to_string(i + 1);
  EXPECT_EQ(Rows("SELECT k FROM T WHERE (" + ors + ") IS UNKNOWN"), Expected{"1"});
  EXPECT_EQ(Rows("SELECT k FROM T WHERE (" + ors + ") IS NOT UNKNOWN"), (Expected{"2", "3"}));
  std::string chain = "k > 0";
  for (int i = 1; i <= 40; ++i) chain += " AND (k < " + std::to_string(100 + i) + " OR a IS NULL)";
  EXPECT_EQ(Rows("SELECT k FROM T WHERE " + chain), (Expected{"1", "2", "3"}));
}

// The conditions of IF and WHILE in a method body test their variables the same way (y
// is NULL unless w is positive).
TEST_F(SqlSemanticsTest, TruthTestsInMethodBodies) {
  for (const char* text :
       {"CREATE STATIC METHOD unknown3(x INTEGER, w INTEGER) RETURNS INTEGER FOR T BEGIN DECLARE y INTEGER; "
        "IF w > 0 THEN SET y = w; END IF; IF (x > 1 AND y > 1) IS UNKNOWN THEN RETURN 1; END IF; "
        "RETURN 0; END",
        "CREATE STATIC METHOD known(x INTEGER, w INTEGER) RETURNS INTEGER FOR T BEGIN DECLARE y INTEGER; "
        "DECLARE n INTEGER; IF w > 0 THEN SET y = w; END IF; SET n = 0; "
        "WHILE (x > n OR y > n) IS NOT UNKNOWN AND n < 5 DO SET n = n + 1; END WHILE; RETURN n; END",
        "COMMIT"}) {
    ASSERT_EQ(Exec(text), "") << text;
  }
  EXPECT_EQ(Call("CALL T::unknown3(2, 0)"), "1");
  EXPECT_EQ(Call("CALL T::unknown3(0, 0)"), "0");
  EXPECT_EQ(Call("CALL T::unknown3(2, 3)"), "0");
  EXPECT_EQ(Call("CALL T::known(3, 0)"), "3");
  EXPECT_EQ(Call("CALL T::known(3, 4)"), "5");
}

// An alternative that a constant LIKE makes FALSE lets no row through, and does not run
// its OR before the scan the other alternative's path reads.
TEST_F(SqlSemanticsTest, FalseAlternativesOfAnOrGo) {
  ExpectRows({
      {"SELECT n FROM Ord o WHERE 'Rome' LIKE 'x%' AND o.n = 11 OR o.customer.name = 'c3'", {"31", "32", "33"}},
      {"SELECT n FROM Ord o WHERE o.customer.name = 'c3' OR o.n = 11 AND 'Rome' NOT LIKE 'R%'",
       {"31", "32", "33"}},
      {"SELECT n FROM Ord o WHERE 'Rome' LIKE 'R%' AND o.n = 11 OR o.customer.name = 'c3'",
       {"11", "31", "32", "33"}},
      {"SELECT k FROM T WHERE 'a' LIKE 'b' OR k = 1 AND 'a' LIKE 'c'", {}},
      {"SELECT COUNT(*) FROM T WHERE 'a' LIKE 'b' OR 'a' LIKE 'c'", {"0"}},
  });
}

// In a method body SELECT ... INTO takes exactly one row, and an entry-point lookup takes
// its key from a variable, as a pattern for LIKE and NOT LIKE.
TEST_F(SqlSemanticsTest, MethodBodiesSelectOneRowAndLookUpVariableKeys) {
  for (const char* text :
       {"CREATE ENTRY_POINT DICTIONARY by_name ON Customer (name)", "COMMIT",
        "CREATE STATIC METHOD orders(who STRING) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT COUNT(*) INTO n FROM Customer WHERE ENTRY_POINT(by_name) = who; RETURN n; END",
        "CREATE STATIC METHOD named(p STRING) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT COUNT(*) INTO n FROM Customer WHERE ENTRY_POINT(by_name) LIKE p; RETURN n; END",
        "CREATE STATIC METHOD unnamed(p STRING) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT COUNT(*) INTO n FROM Customer WHERE ENTRY_POINT(by_name) NOT LIKE p ESCAPE '!'; RETURN n; END",
        "CREATE STATIC METHOD one(low INTEGER) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT k INTO n FROM T WHERE k >= low; RETURN n; END",
        "CREATE STATIC METHOD first(low INTEGER) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT k INTO n FROM T WHERE k >= low ORDER BY k; RETURN n; END",
        "COMMIT"}) {
    ASSERT_EQ(Exec(text), "") << text;
  }
  EXPECT_EQ(Call("CALL Customer::orders('c2')"), "1");
  EXPECT_EQ(Call("CALL Customer::orders('c9')"), "0");
  EXPECT_EQ(Call("CALL Customer::named('c%')"), "3");
  EXPECT_EQ(Call("CALL Customer::named('_2')"), "1");
  EXPECT_EQ(Call("CALL Customer::named('c')"), "0");
  EXPECT_EQ(Call("CALL Customer::unnamed('%3')"), "2");
  EXPECT_EQ(Call("CALL Customer::unnamed('c!%')"), "3");
  EXPECT_EQ(Call("CALL Customer::one(3)"), "3");
  EXPECT_EQ(Call("CALL Customer::one(9)").substr(0, 69),
            "KORVANE-E-NO_OBJ_SELECTED, KORVANE SQL SELECT statement selected no o");
  EXPECT_EQ(Call("CALL Customer::one(2)"),
            "KORVANE-E-TOO_MANY_OBJS, KORVANE SQL SELECT statement selected more than one object");
  EXPECT_EQ(Call("CALL Customer::first(2)"),
            "KORVANE-E-TOO_MANY_OBJS, KORVANE SQL SELECT statement selected more than one object");
  EXPECT_EQ(Call("CALL Customer::first(1)"),
            "KORVANE-E-TOO_MANY_OBJS, KORVANE SQL SELECT statement selected more than one object");
}

// A LIKE whose pattern is a method's variable, given when the method runs, finds the rows
// the same pattern written as a literal finds: wildcards, the escape character, a NULL
// pattern (nothing, LIKE or NOT LIKE). Each word's bit tells the rows apart.
TEST_F(SqlSemanticsTest, LikePatternsFromMethodVariables) {
  const char* words[] = {"abc", "a", "a%c", "a_c", "xbc", "a!c", "abbc", "x"};
  for (const char* text :
       {"CREATE STATIC METHOD likes(p STRING) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT SUM(bit) INTO n FROM Term WHERE w LIKE p; RETURN n; END",
        "CREATE STATIC METHOD unlikes(p STRING) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT SUM(bit) INTO n FROM Term WHERE w NOT LIKE p; RETURN n; END",
        "CREATE STATIC METHOD escaped(p STRING) RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; "
        "SELECT SUM(bit) INTO n FROM Term WHERE w LIKE p ESCAPE '!'; RETURN n; END",
        "CREATE STATIC METHOD unset() RETURNS INTEGER FOR Customer BEGIN DECLARE n INTEGER; DECLARE q STRING; "
        "SELECT COUNT(*) INTO n FROM Term WHERE w LIKE q OR w NOT LIKE q; RETURN n; END",
        "CREATE STATIC METHOD matches(t STRING, p STRING) RETURNS INTEGER FOR Customer BEGIN "
        "IF t LIKE p ESCAPE '!' THEN RETURN 1; END IF; RETURN 0; END",
        "COMMIT"}) {
    ASSERT_EQ(Exec(text), "") << text;
  }
  int bit = 1;
  for (const char* word : words) {
    ASSERT_EQ(Exec(std::string("INSERT INTO Term (w, bit) VALUES ('") + word + "', " + std::to_string(bit) + ")"),
              "");
    bit *= 2;
  }
  ASSERT_EQ(Exec("INSERT INTO Term (bit) VALUES (256)"), "");  // w NULL: no pattern takes it
  ASSERT_EQ(Exec("COMMIT"), "");
  const struct {
    const char* method;  // likes, unlikes or escaped
    const char* pattern;
    const char* bits;  // the SUM of the rows found, NULL for none
  } cases[] = {
      {"likes", "a%", "111"},     {"unlikes", "a%", "144"},  {"likes", "a_c", "45"},
      {"unlikes", "a_c", "210"},  {"likes", "%c", "125"},    {"likes", "_bc", "17"},
      {"likes", "a%_c", "109"},   {"likes", "a_%c", "109"},  {"likes", "%%b%", "81"},
      {"likes", "abc", "1"},      {"likes", "", "NULL"},     {"likes", "a!c", "32"},
      {"escaped", "a!%c", "4"},   {"escaped", "a!_c", "8"},  {"escaped", "a!!c", "32"},
      {"escaped", "a!%%", "4"},   {"escaped", "a%c", "109"},  {"escaped", "%!_%", "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.pattern);
    EXPECT_EQ(Call(std::string("CALL Customer::") + c.method + "('" + c.pattern + "')"), c.bits);
    const std::string predicate = std::string(c.method) == "unlikes" ? " NOT LIKE '" : " LIKE '";
    const std::string escape = std::string(c.method) == "escaped" ? " ESCAPE '!'" : "";
    EXPECT_EQ(Rows("SELECT SUM(bit) FROM Term WHERE w" + predicate + c.pattern + "'" + escape),
              Expected{c.bits});
  }
  EXPECT_EQ(Call("CALL Customer::unset()"), "0");
  // A condition of the body's own statements: the text and the pattern both variables.
  for (const auto& [text, pattern, result] : {std::tuple{"100%", "100!%", "1"}, std::tuple{"1000", "100!%", "0"},
                                              std::tuple{"a_b", "_!_%", "1"}, std::tuple{"ab", "%_%_%", "1"},
                                              std::tuple{"a", "%_%_%", "0"}}) {
    EXPECT_EQ(Call(std::string("CALL Customer::matches('") + text + "', '" + pattern + "')"), result)
        << text << " LIKE " << pattern;
  }
}

// Scans of many objects (read a batch at a time outside a transaction) and short cuts of
// long orderings (picked without ordering every row) answer what one object read at a time
// and a whole ordering would: equal keys in row order, also across the cut, NULL first.
TEST_F(SqlSemanticsTest, LongScansAndCutsOfLongOrderingsAnswerAsShortOnes) {
  ASSERT_EQ(Exec("CREATE TABLE Big (n INTEGER, g INTEGER, h INTEGER, x DOUBLE, s VARCHAR(10))"), "");
  ASSERT_EQ(Exec("COMMIT"), "");
  struct Row {
    int32_t n, g, h;  // h: keys below zero, small ones and large ones
    double x;         // NaN: NULL
    std::string s;
  };
  std::vector<Row> rows;
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  for (int32_t n = 0; n < 3000; ++n) {
    Row row{n, n % 7, (n % 5) * 40000 - 40000, n % 50 == 0 ? NAN : ((n * 37) % 101) / 2.0, "s" + std::to_string((n * 13) % 257)};
    KvOid object = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &object, "Big"), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, object, "n", KV_INTEGER, &row.n, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, object, "g", KV_INTEGER, &row.g, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, object, "h", KV_INTEGER, &row.h, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, object, "s", KV_STRING, row.s.data(), 0), STS_KORVANE_SUCCESS) << KvError();
    if (!std::isnan(row.x)) {
      ASSERT_EQ(KvCtxSetValue(ctx_, object, "x", KV_DOUBLE, &row.x, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    rows.push_back(row);
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  // -1, 0 or 1 as ORDER BY orders x (NULL first), g and s ascending.
  const auto by_x = [](const Row& a, const Row& b) {
    if (std::isnan(a.x) || std::isnan(b.x)) return std::isnan(a.x) == std::isnan(b.x) ? 0 : std::isnan(a.x) ? -1 : 1;
    return a.x < b.x ? -1 : a.x > b.x ? 1 : 0;
  };
  const auto by_g = [](const Row& a, const Row& b) { return a.g < b.g ? -1 : a.g > b.g ? 1 : 0; };
  const auto by_s = [](const Row& a, const Row& b) { return a.s.compare(b.s) < 0 ? -1 : a.s == b.s ? 0 : 1; };
  using Order = std::function<int(const Row&, const Row&)>;
  const struct Cut {
    const char* order_by;
    Order order;
    size_t limit, offset;
  } cuts[] = {
      {"x DESC", [&](const Row& a, const Row& b) { return -by_x(a, b); }, 5, 3},
      {"x", by_x, 10, 55},  // the cut falls among the NULLs' ties and the first value's
      {"s", by_s, 7, 2},
      {"g DESC, x", [&](const Row& a, const Row& b) { return by_g(a, b) != 0 ? -by_g(a, b) : by_x(a, b); }, 12, 5},
      {"x DESC", [&](const Row& a, const Row& b) { return -by_x(a, b); }, 1400, 100},
  };
  for (const Cut& cut : cuts) {
    std::vector<Row> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) { return cut.order(a, b) < 0; });
    Expected expected;
    for (size_t i = cut.offset; i < cut.offset + cut.limit; ++i) expected.push_back(std::to_string(sorted[i].n));
    const std::string text = std::string("SELECT n FROM Big ORDER BY ") + cut.order_by + " LIMIT " +
                             std::to_string(cut.limit) + " OFFSET " + std::to_string(cut.offset);
    EXPECT_EQ(Rows(text, true), expected) << text;
  }

  // A filtered scan and a grouping read every object.
  std::map<int32_t, std::pair<int64_t, int64_t>> groups;  // by g: the count and the sum of n
  for (const Row& row : rows) {
    if (std::isnan(row.x) || row.x <= 20) continue;
    ++groups[row.g].first;
    groups[row.g].second += row.n;
  }
  Expected grouped;
  for (const auto& [g, group] : groups) {
    grouped.push_back(std::to_string(g) + "," + std::to_string(group.first) + "," + std::to_string(group.second));
  }
  std::sort(grouped.begin(), grouped.end());
  EXPECT_EQ(Rows("SELECT g, COUNT(*), SUM(n) FROM Big WHERE x > 20 GROUP BY g"), grouped);
  std::map<int32_t, int64_t> sums;  // by h
  for (const Row& row : rows) sums[row.h] += row.n;
  Expected by_h;
  for (const auto& [h, sum] : sums) by_h.push_back(std::to_string(h) + "," + std::to_string(sum));
  std::sort(by_h.begin(), by_h.end());
  EXPECT_EQ(Rows("SELECT h, SUM(n) FROM Big GROUP BY h"), by_h);

  // Inside a transaction a scan reads the transaction's own changes.
  ASSERT_EQ(Exec("UPDATE Big SET x = 1000 WHERE n = 2998"), "");
  EXPECT_EQ(Rows("SELECT n FROM Big ORDER BY x DESC LIMIT 1", true), Expected{"2998"});
  ASSERT_EQ(Exec("ROLLBACK"), "");
}

// The meta-schema's classes answer SQL as any class does: their attributes' values, WHERE
// and ORDER BY on them, the same objects and values that the client interface reads. KvName,
// KvDefaultValue and KvNullable included, the first attributes the bootstrap makes: their
// identifiers must not be the plans' pseudo-attribute codes (11 to 13).
TEST_F(SqlSemanticsTest, MetaSchemaClassesAnswerWithTheirAttributes) {
  // Through the client interface: each instance of a class, "name" or "name,nullable" (the
  // attribute's KvNullable when asked for; "NULL" when it has no value).
  auto read = [&](const char* of, bool nullable) {
    std::vector<std::string> rows;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    KvStream stream = 0;
    EXPECT_EQ(KvCtxOpenInstancesStream(ctx_, &stream, of, 0), STS_KORVANE_SUCCESS) << KvError();
    for (KvOid oid = 0; KvCtxNextObject(ctx_, stream, &oid) == STS_KORVANE_SUCCESS;) {
      char name[257] = {};
      KvType type = 0;
      KvSize size = sizeof name - 1;
      EXPECT_EQ(KvCtxGetValue(ctx_, oid, "KvName", &type, name, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
          << KvError();
      std::string row = name;
      if (nullable) {
        int32_t flag = 0;
        size = sizeof flag;
        EXPECT_EQ(KvCtxGetValue(ctx_, oid, "KvNullable", &type, &flag, nullptr, &size, nullptr),
                  STS_KORVANE_SUCCESS)
            << KvError();
        row += size == 0 ? ",NULL" : flag != 0 ? ",TRUE" : ",FALSE";
      }
      rows.push_back(row);
    }
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const Expected classes = read("KvClass", false);
  const Expected attributes = read("KvAttribute", true);
  ASSERT_EQ(std::count(classes.begin(), classes.end(), "KvClass"), 1);
  ASSERT_EQ(std::count(classes.begin(), classes.end(), "T"), 1);
  EXPECT_EQ(Rows("SELECT KvName FROM KvClass"), classes);
  EXPECT_EQ(Rows("SELECT c.KvName FROM KvClass c"), classes);
  EXPECT_EQ(Rows("SELECT KvName FROM KvClass ORDER BY KvName", true), classes);

  ASSERT_EQ(std::count(attributes.begin(), attributes.end(), "KvName,FALSE"), 1);
  Expected attribute_rows;
  for (const std::string& row : attributes) {
    const size_t comma = row.find(',');
    // A boolean column shows as its type; the flag itself is asked for below.
    attribute_rows.push_back(row.substr(0, comma) + ",type " + std::to_string(KV_BOOLEAN));
  }
  EXPECT_EQ(Rows("SELECT KvName, KvNullable FROM KvAttribute"), attribute_rows);
  for (const char* flag : {"TRUE", "FALSE"}) {
    Expected named;
    for (const std::string& row : attributes) {
      if (row.substr(row.find(',') + 1) == flag) named.push_back(row.substr(0, row.find(',')));
    }
    EXPECT_FALSE(named.empty()) << flag;
    EXPECT_EQ(Rows(std::string("SELECT KvName FROM KvAttribute WHERE KvNullable = ") + flag), named) << flag;
  }

  ExpectRows({
      {"SELECT KvName FROM KvClass WHERE KvName = 'T'", {"T"}},
      {"SELECT CLASS_NAME, KvName FROM KvClass WHERE KvName LIKE 'KvEntry%'",
       {"KvClass,KvEntryPointDictionary"}},
      {"SELECT KvName FROM KvAttribute WHERE KvDefaultValue IS NULL AND KvName = 'KvName'", {"KvName"}},
      {"SELECT COUNT(*) FROM KvClass WHERE KvName <> 'T'", {std::to_string(classes.size() - 1)}},
  });
}

}  // namespace
}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH
