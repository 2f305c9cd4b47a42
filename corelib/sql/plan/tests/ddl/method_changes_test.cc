// Method bodies that change data, run through KvCtxSQLExecDirect against kvs: the changes
// reach the caller's transaction and read back through the object calls.
#include <algorithm>
#include <tuple>

#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::MethodRunTest;

class MethodChangesTest : public MethodRunTest {
 protected:
  int32_t Age(KvOid object) {
    int32_t value = -1;
    KvSize size = sizeof value;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxGetValue(ctx_, object, "age", nullptr, &value, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    return value;
  }
  bool Exists(KvOid object) {
    int32_t value = -1;
    KvSize size = sizeof value;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    const KvStatus st = KvCtxGetValue(ctx_, object, "age", nullptr, &value, nullptr, &size, nullptr);
    EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    return st == STS_KORVANE_SUCCESS;
  }
  // A string list attribute's elements; empty when it has none.
  std::vector<std::string> StringList(KvOid object, const char* attribute) {
    void* value = nullptr;
    KvSize rank = 0;
    KvType type = KV_NULL;
    std::vector<std::string> out;
    if (KvCtxMGetValue(ctx_, object, attribute, &type, &value, &rank, nullptr) != STS_KORVANE_SUCCESS) return out;
    KvSize count = 0;
    if (value != nullptr && KvCtxGetDimension(ctx_, object, attribute, 0, &count) == STS_KORVANE_SUCCESS) {
      for (KvSize i = 0; i < count; ++i) out.emplace_back(static_cast<char**>(value)[i]);
    }
    KvMFree(value);
    return out;
  }
};

// In schema-change mode a transaction changes either schema objects or instances, also
// after a commit that failed and left it open: a schema change is refused there once
// instances were changed. (When the kind was forgotten, the schema change went through,
// the flush before the next plan was then skipped for it, and the instance's unsent image
// took back at the commit what a stored method had changed meanwhile.) The method's change
// and the transaction's own both hold.
TEST_F(MethodChangesTest, AFailedCommitKeepsWhatSortOfObjectsTheTransactionChanges) {
  ASSERT_TRUE(Run({"CREATE TABLE P (k INTEGER, age INTEGER, tag STRING DEFAULT 't' NOT NULL)", "COMMIT",
                   "CREATE STATIC METHOD bump(v INTEGER) RETURNS INTEGER FOR P "
                   "BEGIN UPDATE P SET age = age + 1 WHERE k = v; RETURN v; END",
                   "COMMIT"}));
  const KvOid p = NewObject("P", 30);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const int32_t one = 1;
  ASSERT_EQ(KvCtxSetValue(ctx_, p, "k", KV_INTEGER, const_cast<int32_t*>(&one), 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetValue(ctx_, p, "tag", KV_NULL, nullptr, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_NONULLVALUE) << KvError();
  KvOid tag = 0;
  ASSERT_EQ(KvCtxGetClassAttribute(ctx_, &tag, "P", "tag"), STS_KORVANE_SUCCESS) << KvError();
  const int32_t yes = 1;
  EXPECT_EQ(KvCtxSetValue(ctx_, tag, "KvNullable", KV_BOOLEAN, const_cast<int32_t*>(&yes), 0), STS_KORVANE_INVALMODIF)
      << "a schema change beside the instance's";
  KvCtxSetValue(ctx_, p, "tag", KV_STRING, const_cast<char*>("u"), 0);
  ASSERT_EQ(Exec("SELECT k FROM P WHERE k = P::bump(1)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{"1"});
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Age(p), 31) << "the method's change";
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  char text[8] = {};
  KvSize size = sizeof text;
  EXPECT_EQ(KvCtxGetValue(ctx_, p, "tag", nullptr, text, nullptr, &size, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_STREQ(text, "u") << "the transaction's own change";
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(MethodChangesTest, UpdateAndDeleteInABodyReachTheTransaction) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT",
                   "CREATE STATIC METHOD older(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN UPDATE Person SET age = age + v WHERE age > 10; RETURN v; END",
                   "CREATE STATIC METHOD dropYoung(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DELETE FROM Person WHERE age < v; RETURN 0; END",
                   "COMMIT"}));
  const KvOid old_one = NewObject("Person", 30);
  const KvOid young = NewObject("Person", 5);

  EXPECT_TRUE(Returns("CALL Person::older(2)", 2));
  ASSERT_EQ(Exec("COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Age(old_one), 32);
  EXPECT_EQ(Age(young), 5);

  // Rolled back, the body's change is gone.
  EXPECT_TRUE(Returns("CALL Person::older(100)", 100));
  ASSERT_EQ(Exec("ROLLBACK"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Age(old_one), 32);

  EXPECT_TRUE(Returns("CALL Person::dropYoung(10)", 0));
  ASSERT_EQ(Exec("COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(Exists(old_one));
  EXPECT_FALSE(Exists(young));
}

// A SELECT outside a transaction reads in a version access: a method it calls that would
// change data is refused for want of a transaction, never as one aborted.
TEST_F(MethodChangesTest, AChangeOutsideATransactionIsRefusedForWantOfOne) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT",
                   "CREATE METHOD older() RETURNS INTEGER FOR Person "
                   "BEGIN UPDATE Person SET age = age + 1; RETURN 1; END",
                   "COMMIT"}));
  const KvOid person = NewObject("Person", 30);
  EXPECT_EQ(Exec("SELECT age FROM Person p WHERE p.older() = 1"), STS_KORVANE_NOTRANS);
  EXPECT_EQ(std::string(KvError()), "KORVANE-E-NOTRANS, No transaction opened");
  Exec("ROLLBACK");  // the SELECT's version access
  EXPECT_EQ(Age(person), 30);
  // In a transaction the same SELECT changes what it reads.
  ASSERT_TRUE(Run({"SET TRANSACTION READ WRITE", "SELECT age FROM Person p WHERE p.older() = 1", "COMMIT"}));
  EXPECT_EQ(Age(person), 31);
}

// A transaction reads what a method changed in it on the server, also from objects it
// had read before: after a TABLE method and a query that read the objects, a method that
// updates one leaves the next SELECT with the new value, before the commit as after it.
TEST_F(MethodChangesTest, ATransactionReadsWhatItsMethodChanged) {
  ASSERT_TRUE(Run({"CREATE TABLE P (k INTEGER, age INTEGER)", "COMMIT",
                   "CREATE STATIC METHOD tbl(v INTEGER) RETURNS TABLE (k INTEGER) FOR P "
                   "BEGIN SELECT k FROM P WHERE k > v; END",
                   "CREATE STATIC METHOD one() RETURNS INTEGER FOR P BEGIN RETURN 1; END",
                   "CREATE STATIC METHOD bump(v INTEGER) RETURNS INTEGER FOR P "
                   "BEGIN UPDATE P SET age = age + 1 WHERE k = v; RETURN v; END",
                   "COMMIT", "INSERT INTO P (k, age) VALUES (1, 30)", "INSERT INTO P (k, age) VALUES (2, 40)",
                   "COMMIT"}));
  auto sorted_rows = [this] {
    std::vector<std::string> rows = Rows();
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  ASSERT_EQ(Exec("CALL P::tbl(0)"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Exec("SELECT k FROM P WHERE k = P::one()"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{"1"});
  EXPECT_TRUE(Returns("CALL P::bump(1)", 1));
  ASSERT_EQ(Exec("SELECT k, age FROM P"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(sorted_rows(), (std::vector<std::string>{"1|31", "2|40"})) << "before the commit";
  ASSERT_EQ(Exec("COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Exec("SELECT k, age FROM P"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(sorted_rows(), (std::vector<std::string>{"1|31", "2|40"})) << "after the commit";
}

// What the client changed before a method ran is kept, and the client's later changes
// start from what the method left: its values and the keys it put in a unique index.
TEST_F(MethodChangesTest, ChangesAfterAMethodStartFromWhatItLeft) {
  ASSERT_TRUE(Run({"CREATE TABLE Q (age INTEGER NOT NULL, name STRING)", "CREATE UNIQUE INDEX q_age ON Q (age)", "COMMIT",
                   "CREATE STATIC METHOD older(v INTEGER) RETURNS INTEGER FOR Q "
                   "BEGIN UPDATE Q SET age = age + v; RETURN v; END",
                   "COMMIT"}));
  const KvOid q = NewObject("Q", 30);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetValue(ctx_, q, "name", KV_STRING, const_cast<char*>("x"), 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(Returns("CALL Q::older(1)", 1));
  int32_t age = 0;
  KvSize size = sizeof age;
  EXPECT_EQ(KvCtxGetValue(ctx_, q, "age", nullptr, &age, nullptr, &size, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(age, 31);
  const int32_t later = 40;
  ASSERT_EQ(KvCtxSetValue(ctx_, q, "age", KV_INTEGER, const_cast<int32_t*>(&later), 0), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // The method's key 31 left the index with the value: another object may take it.
  NewObject("Q", 31);
  ASSERT_EQ(Exec("SELECT age, name FROM Q WHERE age = 40"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{"40|x"});
}

TEST_F(MethodChangesTest, AUniqueIndexClashInABodyFailsTheCallAndLeavesNothing) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER NOT NULL)", "CREATE UNIQUE INDEX by_age ON Person (age)",
                   "COMMIT",
                   "CREATE STATIC METHOD clash(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN UPDATE Person SET age = v; RETURN v; END",
                   "COMMIT"}));
  const KvOid a = NewObject("Person", 1);
  const KvOid b = NewObject("Person", 2);
  const Outcome out = Call("CALL Person::clash(7)");
  EXPECT_NE(out.status, STS_KORVANE_SUCCESS);
  EXPECT_NE(out.error.find("EXISTS"), std::string::npos) << out.error;
  Exec("ROLLBACK");
  EXPECT_EQ(Age(a), 1);
  EXPECT_EQ(Age(b), 2);
}

TEST_F(MethodChangesTest, InsertForAndSelectIntoRunInABody) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT",
                   "CREATE STATIC METHOD adults(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE n INTEGER DEFAULT 0; "
                   "FOR r AS SELECT age FROM Person DO IF r.age >= v THEN SET n = n + 1; END IF; END FOR; "
                   "RETURN n; END",
                   "CREATE STATIC METHOD born(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN INSERT INTO Person (age) VALUES (v); RETURN v; END",
                   "CREATE STATIC METHOD ageOf(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE a INTEGER DEFAULT -1; SELECT age INTO a FROM Person WHERE age = v; RETURN a; END",
                   "COMMIT"}));
  NewObject("Person", 30);
  NewObject("Person", 12);
  NewObject("Person", 40);
  EXPECT_TRUE(Returns("CALL Person::adults(18)", 2));
  Exec("ROLLBACK");
  EXPECT_TRUE(Returns("CALL Person::born(50)", 50));
  ASSERT_EQ(Exec("COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(Returns("CALL Person::adults(18)", 3));
  Exec("ROLLBACK");
  EXPECT_TRUE(Returns("CALL Person::ageOf(50)", 50));
  Exec("ROLLBACK");
  EXPECT_EQ(Call("CALL Person::ageOf(51)").status, STS_KORVANE_NO_OBJ_SELECTED);
  Exec("ROLLBACK");
}

// A body that leaves or sets a NOT NULL attribute without a value fails as the same
// statement does outside a method (there when it commits): a default fills only a value
// never given, and a subclass inherits the rule.
TEST_F(MethodChangesTest, NotNullAttributesWrittenByABodyFailAsOutsideAMethod) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER, tag INTEGER NOT NULL, d INTEGER DEFAULT 5 NOT NULL, "
                   "friends REFERENCES (Person))",
                   "CREATE TABLE Employee UNDER Person (rank INTEGER)", "COMMIT"}));
  struct Case {
    const char* method;
    const char* statement;
    const char* missing;  // the attribute left without a value, or null
  } cases[] = {
      {"untag", "UPDATE Person SET tag = NULL WHERE age = 30", "tag"},
      {"undefault", "UPDATE Person SET d = NULL WHERE age = 30", "d"},
      {"retag", "UPDATE Person SET tag = 2 WHERE age = 30", nullptr},
      {"bornBare", "INSERT INTO Person (age) VALUES (31)", "tag"},
      {"bornNull", "INSERT INTO Person (age, tag) VALUES (31, NULL)", "tag"},
      {"bornTagged", "INSERT INTO Person (age, tag) VALUES (31, 1)", nullptr},
      {"bornUndefaulted", "INSERT INTO Person (age, tag, d) VALUES (31, 1, NULL)", "d"},
      {"hired", "INSERT INTO Employee (age, rank) VALUES (31, 1)", "tag"},
      // No attribute assigned at all: the object is checked when its statement ends.
      {"bornAlone", "INSERT INTO Person (friends) VALUES (SELECTION())", "tag"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run({std::string("CREATE STATIC METHOD ") + c.method + "(v INTEGER) RETURNS INTEGER FOR Person BEGIN " +
                     c.statement + "; RETURN v; END"}));
  }
  ASSERT_TRUE(Run({"COMMIT", "INSERT INTO Person (age, tag) VALUES (30, 1)", "COMMIT"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    KvStatus plain = Exec(c.statement);
    if (plain == STS_KORVANE_SUCCESS) plain = Exec("COMMIT");
    const std::string plain_error = plain == STS_KORVANE_SUCCESS ? "" : KvError();
    Exec("ROLLBACK");
    const Outcome body = Call(std::string("CALL Person::") + c.method + "(1)");
    Exec("ROLLBACK");
    EXPECT_EQ(body.status, plain) << body.error << " / " << plain_error;
    EXPECT_EQ(body.status, c.missing != nullptr ? STS_KORVANE_NONULLVALUE : STS_KORVANE_SUCCESS) << body.error;
    if (c.missing != nullptr) {
      EXPECT_NE(body.error.find(std::string(c.missing) + " for object 0x"), std::string::npos) << body.error;
    }
  }
}

// List attributes assigned by a body hold what the same statement stores outside a
// method: constants, NULL, INSERT values; and empty lists and a list variable. (Outside
// a method an empty list constant fails on the client, so that case is not compared.)
TEST_F(MethodChangesTest, ListAttributesAssignedByABodyHoldWhatAStatementStores) {
  ASSERT_TRUE(Run({"CREATE TABLE Holder (k INTEGER, n LIST(INTEGER), s LIST(STRING))", "COMMIT",
                   "CREATE STATIC METHOD built(v INTEGER) RETURNS INTEGER FOR Holder BEGIN DECLARE l LIST(INTEGER); "
                   "ADD(l, v); ADD(l, v + 1); UPDATE Holder SET n = l WHERE k = 2; RETURN v; END",
                   "CREATE STATIC METHOD born(v INTEGER) RETURNS INTEGER FOR Holder BEGIN "
                   "INSERT INTO Holder (k, n, s) VALUES (v, LIST(INTEGER)(4, 5), LIST(STRING)('a', 'bc')); RETURN v; END"}));
  struct Case {
    const char* assignments;
    std::vector<int32_t> n;
    std::vector<std::string> s;
    KvType n_type;
  } cases[] = {
      {"n = LIST(INTEGER)(3, -1, 2), s = LIST(STRING)('x', 'yz')", {3, -1, 2}, {"x", "yz"}, KV_INTEGER_LIST},
      {"n = NULL, s = NULL", {}, {}, KV_NULL},
      {"n = LIST(INTEGER)(), s = LIST(STRING)()", {}, {}, KV_INTEGER_LIST},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(Run({"CREATE STATIC METHOD assign" + std::to_string(i) +
                     "(v INTEGER) RETURNS INTEGER FOR Holder BEGIN UPDATE Holder SET " + cases[i].assignments +
                     " WHERE k = v; RETURN v; END"}));
  }
  ASSERT_TRUE(Run({"COMMIT", "INSERT INTO Holder (k, n, s) VALUES (1, LIST(INTEGER)(9), LIST(STRING)('old'))",
                   "INSERT INTO Holder (k, n, s) VALUES (2, LIST(INTEGER)(9), LIST(STRING)('old'))", "COMMIT"}));
  // Each list value of the object whose k is `k`, as committed, and the type n reads as
  // (an empty list is no NULL).
  const auto lists = [&](int32_t k) {
    std::tuple<std::vector<int32_t>, std::vector<std::string>, KvType> out{{-99}, {"(none)"}, -1};
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    KvStream stream = 0;
    EXPECT_EQ(KvCtxOpenInstancesStream(ctx_, &stream, "Holder", 16), STS_KORVANE_SUCCESS) << KvError();
    KvOid object = 0;
    while (KvCtxNextObject(ctx_, stream, &object) == STS_KORVANE_SUCCESS) {
      if (Int(object, "k") != k) continue;
      std::get<0>(out) = IntList(object, "n");
      std::get<1>(out) = StringList(object, "s");
      void* value = nullptr;
      KvSize rank = 0;
      EXPECT_EQ(KvCtxMGetValue(ctx_, object, "n", &std::get<2>(out), &value, &rank, nullptr), STS_KORVANE_SUCCESS)
          << KvError();
      KvMFree(value);
    }
    KvCtxCloseStream(ctx_, stream);
    EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    return out;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].assignments);
    ASSERT_TRUE(Run({std::string("UPDATE Holder SET ") + cases[i].assignments + " WHERE k = 1"}));
    EXPECT_TRUE(Returns("CALL Holder::assign" + std::to_string(i) + "(2)", 2));
    ASSERT_TRUE(Run({"COMMIT"}));
    EXPECT_EQ(lists(1), lists(2));
    EXPECT_EQ(std::get<0>(lists(2)), cases[i].n);
    EXPECT_EQ(std::get<1>(lists(2)), cases[i].s);
    EXPECT_EQ(std::get<2>(lists(2)), cases[i].n_type);
  }
  ASSERT_TRUE(Run({"INSERT INTO Holder (k, n, s) VALUES (3, LIST(INTEGER)(4, 5), LIST(STRING)('a', 'bc'))"}));
  EXPECT_TRUE(Returns("CALL Holder::born(4)", 4));
  EXPECT_TRUE(Returns("CALL Holder::built(7)", 7));
  ASSERT_TRUE(Run({"COMMIT"}));
  EXPECT_EQ(lists(3), lists(4));
  EXPECT_EQ(std::get<0>(lists(4)), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(std::get<0>(lists(2)), (std::vector<int32_t>{7, 8}));
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
