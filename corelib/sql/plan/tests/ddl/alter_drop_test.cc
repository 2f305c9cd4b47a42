// ALTER TABLE and DROP against a development server: classes with instances, properties
// and indexes that other classes share, failures with the client interface's own code
// and text, and what a failing statement leaves for the caller to roll back.
#include "ddl_test_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::DdlTest;
using kvtest::FailsWith;

class SharedSchemaTest : public DdlTest {
 protected:
  // Class a with an attribute, an index and a dictionary that class b shares, and
  // properties of its own.
  void SetUp() override {
    DdlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Run({"CREATE TABLE a (own INTEGER NOT NULL, shared INTEGER NOT NULL, r REFERENCES (a))",
                     "CREATE TABLE b (x INTEGER)", "CREATE ENTRY_POINT DICTIONARY own_d ON a (own)",
                     "CREATE ENTRY_POINT DICTIONARY shared_d ON a (shared)",
                     "CREATE INDEX both_i ON a (shared)", "CREATE INDEX only_a ON a (own)", "COMMIT"}));
    InSchemaTransaction([&] {
      const KvOid shared = Attribute("a", "shared");
      int32_t yes = 1;
      EXPECT_EQ(KvCtxSetValue(ctx_, shared, "KvSharable", KV_BOOLEAN, &yes, 0), STS_KORVANE_SUCCESS)
          << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, Class("b"), "KvAttributes", shared, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
      KvOid index = 0;
      EXPECT_EQ(KvCtxGetIndex(ctx_, &index, "both_i"), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvClasses", Class("b"), KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    });
  }
  bool IndexExists(const char* name) {
    KvOid found = 0;
    return KvCtxGetIndex(ctx_, &found, name) == STS_KORVANE_SUCCESS;
  }
  bool DictionaryExists(const char* name) {
    KvOid found = 0;
    return KvCtxGetEntryPointDictionary(ctx_, &found, name) == STS_KORVANE_SUCCESS;
  }
  bool RelationshipExists(const char* name) {
    KvOid found = 0;
    return KvCtxGetRelationship(ctx_, &found, name) == STS_KORVANE_SUCCESS;
  }
};

TEST_F(SharedSchemaTest, DropTableKeepsWhatOtherClassesShare) {
  ASSERT_TRUE(Run({"DROP TABLE a"}));
  EXPECT_EQ(Type(), 14);
  EXPECT_EQ(Info(14), "a");
  ASSERT_TRUE(Run({"COMMIT"}));
  Reading([&] {
    EXPECT_FALSE(ClassExists("a"));
    EXPECT_EQ(SuccessorNames(Class("b"), "KvAttributes"), (std::vector<std::string>{"x", "shared"}));
    EXPECT_TRUE(IndexExists("both_i"));
    EXPECT_FALSE(IndexExists("only_a"));
    // A dictionary goes only with its attribute.
    EXPECT_TRUE(DictionaryExists("shared_d"));
    EXPECT_FALSE(DictionaryExists("own_d"));
    EXPECT_FALSE(RelationshipExists("r"));
    EXPECT_FALSE(RelationshipExists("Inverse_of_r_from_a"));
  });
}

TEST_F(SharedSchemaTest, DroppingASharedAttributeOnlyDetachesIt) {
  ASSERT_TRUE(Run({"ALTER TABLE a DROP ATTRIBUTE shared"}));
  EXPECT_EQ(Type(), 12);
  EXPECT_EQ(Info(16), "shared");
  ASSERT_TRUE(Run({"COMMIT"}));
  // An attribute that an earlier index keys is refused, plainly.
  EXPECT_TRUE(FailsWith(Exec("ALTER TABLE a DROP ATTRIBUTE own"), STS_KORVANE_CHECKERRORABORT,
                        "You cannot remove a criterion from"));
  ASSERT_TRUE(Run({"DROP INDEX only_a", "DROP ENTRY_POINT DICTIONARY own_d",
                   "ALTER TABLE a DROP ATTRIBUTE own", "COMMIT"}));
  Reading([&] {
    EXPECT_TRUE(SuccessorNames(Class("a"), "KvAttributes").empty());
    EXPECT_EQ(SuccessorNames(Class("b"), "KvAttributes"), (std::vector<std::string>{"x", "shared"}));
    KvOid own = 0;
    EXPECT_NE(KvCtxGetAttribute(ctx_, &own, "own"), STS_KORVANE_SUCCESS);
  });
}

TEST_F(SharedSchemaTest, DropIndexAndDictionary) {
  ASSERT_TRUE(Run({"DROP INDEX only_a"}));
  EXPECT_EQ(Type(), 14);
  EXPECT_EQ(Info(19), "only_a");
  ASSERT_TRUE(Run({"DROP ENTRY_POINT DICTIONARY own_d"}));
  EXPECT_EQ(Info(20), "own_d");
  ASSERT_TRUE(Run({"COMMIT"}));
  Reading([&] {
    EXPECT_FALSE(IndexExists("only_a"));
    EXPECT_FALSE(DictionaryExists("own_d"));
    EXPECT_TRUE(IndexExists("both_i"));
  });
}

// A class with a stored method and an index: each schema change clears the method's plan,
// a second one in the same transaction too (there is nothing left to clear), and the class
// drops with the method and the index once it has no instances; while it has some, the
// refusal says so.
TEST_F(DdlTest, DropTableTakesItsMethodsAndIndexes) {
  const std::initializer_list<std::string> schema = {
      "CREATE TABLE Item (n INTEGER NOT NULL)", "CREATE INDEX item_n ON Item (n)",
      "CREATE METHOD twice() RETURNS INTEGER FOR Item BEGIN RETURN SELF.n * 2; END", "COMMIT"};
  ASSERT_TRUE(Run(schema));
  ASSERT_TRUE(Run({"ALTER TABLE Item ADD ATTRIBUTE a INTEGER", "ALTER TABLE Item ADD ATTRIBUTE b INTEGER", "COMMIT"}));
  ASSERT_TRUE(Run({"INSERT INTO Item (n) VALUES (4)", "COMMIT"}));
  EXPECT_TRUE(FailsWith(Exec("DROP TABLE Item"), STS_KORVANE_CHECKERRORABORT, "which has instances"));
  Reading([&] { EXPECT_TRUE(ClassExists("Item")); });

  ASSERT_TRUE(Run({"DELETE FROM Item", "COMMIT", "DROP TABLE Item"}));
  EXPECT_EQ(Type(), 14);
  ASSERT_TRUE(Run({"COMMIT"}));
  Reading([&] {
    EXPECT_FALSE(ClassExists("Item"));
    KvOid found = 0;
    EXPECT_NE(KvCtxGetIndex(ctx_, &found, "item_n"), STS_KORVANE_SUCCESS);
    KvStream methods = 0;
    ASSERT_EQ(KvCtxOpenInstancesStream(ctx_, &methods, "KvMethod", 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_NE(KvCtxNextObject(ctx_, methods, &found), STS_KORVANE_SUCCESS) << "no method is left";
    KvCtxCloseStream(ctx_, methods);
  });
  // The names are free again.
  ASSERT_TRUE(Run(schema));
}

// DROP INDEX on a class with a stored method: the class is read without the index while
// the transaction runs; a COMMIT that fails on another index of the same transaction
// commits nothing, and once that index is dropped too the next COMMIT applies the whole
// transaction (the structure that was never made is not unmade).
TEST_F(DdlTest, DropIndexOfAClassWithAMethodCommitsWholeOrNothing) {
  ASSERT_TRUE(Run({"CREATE TABLE Item (n INTEGER NOT NULL, m INTEGER NOT NULL)", "CREATE INDEX item_n ON Item (n)",
                   "CREATE METHOD twice() RETURNS INTEGER FOR Item BEGIN RETURN SELF.n * 2; END", "COMMIT",
                   "INSERT INTO Item (n, m) VALUES (4, 5)", "INSERT INTO Item (n, m) VALUES (6, 5)", "COMMIT"}));
  const auto index_exists = [](KvContext* on, const char* name) {
    KvOid found = 0;
    return KvCtxGetIndex(on, &found, name) == STS_KORVANE_SUCCESS;
  };
  ASSERT_TRUE(Run({"DROP INDEX item_n", "SELECT n FROM Item WHERE n = 4"}));
  EXPECT_EQ(Info(4), "1");
  ASSERT_TRUE(Run({"CREATE UNIQUE INDEX item_m ON Item (m)"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << KvError();
  ASSERT_TRUE(Run({"SELECT n FROM Item WHERE n = 4"}));
  EXPECT_EQ(Info(4), "1");
  // Nothing of the failed COMMIT is committed: another connection finds the dropped index
  // whole, under its name.
  KvContext* other = NewConnectedContext();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KvCtxStartVersionAccess(other, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(index_exists(other, "item_n"));
  EXPECT_FALSE(index_exists(other, "item_m"));
  ASSERT_EQ(KvCtxEndVersionAccess(other), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_TRUE(Run({"DROP INDEX item_m", "COMMIT", "SELECT n FROM Item WHERE n = 6"}));
  EXPECT_EQ(Info(4), "1");
  ASSERT_TRUE(Run({"ROLLBACK"}));  // ends the SELECT's version access
  Reading([&] {
    EXPECT_FALSE(index_exists(ctx_, "item_n"));
    EXPECT_FALSE(index_exists(ctx_, "item_m"));
  });
  // Both names are free again, and a unique index over distinct keys commits.
  ASSERT_TRUE(Run({"CREATE INDEX item_n ON Item (n)", "CREATE UNIQUE INDEX item_m ON Item (n)", "COMMIT"}));
  Reading([&] { EXPECT_TRUE(index_exists(ctx_, "item_m")); });
}

TEST_F(DdlTest, AlterAClassWithInstances) {
  ASSERT_TRUE(Run({"CREATE TABLE base ()", "CREATE TABLE p (n INTEGER)", "COMMIT"}));
  KvOid instance = 0;
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCreateObject(ctx_, &instance, "p"), STS_KORVANE_SUCCESS) << KvError();
  int32_t seven = 7;
  ASSERT_EQ(KvCtxSetValue(ctx_, instance, "n", KV_INTEGER, &seven, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  const struct {
    const char* text;
    SqlStatementType type;
    std::vector<std::pair<int32_t, std::string>> texts;
  } steps[] = {
      {"ALTER TABLE p ADD ATTRIBUTE extra VARCHAR(10) DEFAULT 'x'", 11, {{14, "p"}, {16, "extra"}}},
      {"ALTER TABLE p ADD RELATIONSHIP friends RELATIONSHIP SET (p)", 11, {{17, "friends"}, {11, "false"}}},
      {"ALTER TABLE p ADD REFERENCES seen READONLY (p)", 11, {{17, "seen"}, {11, "true"}}},
      {"ALTER TABLE p ADD UNDER base", 11, {{15, "base"}}},
      {"ALTER TABLE p ALTER ATTRIBUTE extra VARCHAR(40) NOT NULL", 13, {{16, "extra"}}},
      {"ALTER TABLE p ALTER RELATIONSHIP friends RELATIONSHIP LIST (p, base) CARDINALITY (0, 3) INVERSE "
       "p.friends",
       13,
       {{17, "friends"}}},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(Run({step.text}));
    EXPECT_EQ(Type(), step.type) << step.text;
    for (const auto& [number, text] : step.texts) EXPECT_EQ(Info(number), text) << step.text << " " << number;
  }
  ASSERT_TRUE(Run({"COMMIT"}));
  Reading([&] {
    const KvOid p = Class("p");
    EXPECT_EQ(SuccessorNames(p, "KvAttributes"), (std::vector<std::string>{"n", "extra"}));
    EXPECT_EQ(SuccessorNames(p, "KvRelationships"), (std::vector<std::string>{"friends"}));
    EXPECT_EQ(SuccessorNames(p, "KvSuperclasses"), (std::vector<std::string>{"base"}));
    const KvOid extra = Attribute("p", "extra");
    EXPECT_EQ(Int(TypeObject(extra), "KvMaxSize"), 40);
    EXPECT_EQ(Int(extra, "KvNullable"), 0);
    const KvOid friends = Relationship("p", "friends");
    EXPECT_EQ(SuccessorNames(friends, "KvSuccessors"), (std::vector<std::string>{"p", "base"}));
    EXPECT_EQ(IntList(friends, "KvCardinality"), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(Successors(friends, "KvInverseRelationship"), std::vector<KvOid>{friends});
    // The automatic inverse it had belongs to no class and went with the change.
    KvOid former = 0;
    EXPECT_NE(KvCtxGetRelationship(ctx_, &former, "Inverse_of_friends_from_p"), STS_KORVANE_SUCCESS);
    EXPECT_EQ(Int(instance, "n"), 7);
  });

  ASSERT_TRUE(Run({"ALTER TABLE p DROP RELATIONSHIP friends"}));
  EXPECT_EQ(Type(), 12);
  ASSERT_TRUE(Run({"ALTER TABLE p DROP UNDER base"}));
  EXPECT_EQ(Info(15), "base");
  ASSERT_TRUE(Run({"ALTER TABLE p DROP ATTRIBUTE extra", "COMMIT"}));
  Reading([&] {
    const KvOid p = Class("p");
    EXPECT_EQ(SuccessorNames(p, "KvAttributes"), (std::vector<std::string>{"n"}));
    EXPECT_TRUE(Successors(p, "KvRelationships").empty());
    // Without a superclass of its own the class is under the root class again.
    EXPECT_EQ(SuccessorNames(p, "KvSuperclasses"), (std::vector<std::string>{"KvObject"}));
    EXPECT_EQ(Int(instance, "n"), 7);
  });
}

TEST_F(DdlTest, FailuresKeepTheClientInterfacesCodeAndText) {
  ASSERT_TRUE(Run({"CREATE TABLE p (n INTEGER)", "COMMIT"}));
  const struct {
    const char* text;
    KvStatus code;
    const char* message;
  } cases[] = {
      {"ALTER TABLE nosuch ADD ATTRIBUTE x INTEGER", STS_KORVANE_NOSUCHCLASS,
       "Class \"nosuch\" is undefined"},
      {"ALTER TABLE p DROP ATTRIBUTE zz", STS_KORVANE_NOSUCHATT, "Attribute \"zz\" is undefined"},
      {"ALTER TABLE p ALTER ATTRIBUTE zz INTEGER", STS_KORVANE_NOSUCHATT, "Attribute \"zz\" is undefined"},
      {"CREATE INDEX i ON p (zz)", STS_KORVANE_NOSUCHATT, "Attribute \"zz\" is undefined"},
      {"CREATE INDEX i ON nosuch (n)", STS_KORVANE_NOSUCHCLASS, "Class \"nosuch\" is undefined"},
      {"CREATE ENTRY_POINT DICTIONARY d ON p (zz)", STS_KORVANE_NOSUCHATT, "Attribute \"zz\" is undefined"},
      {"DROP TABLE nosuch", STS_KORVANE_NOSUCHCLASS, "Class \"nosuch\" is undefined"},
      {"DROP INDEX nosuch", STS_KORVANE_NOSUCHINDEX, "Index \"nosuch\" is undefined"},
      {"CREATE METHOD m () RETURNS INTEGER FOR nosuch BEGIN RETURN 1; END", STS_KORVANE_NOSUCHCLASS,
       "Class \"nosuch\" is undefined"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(FailsWith(Exec(c.text), c.code, c.message)) << c.text;
    EXPECT_EQ(Type(), 20) << c.text;
    ASSERT_TRUE(Run({"ROLLBACK"}));
  }
}

TEST_F(DdlTest, AStatementFailingPartWayLeavesItsChangesToRollBack) {
  EXPECT_TRUE(FailsWith(Exec("CREATE TABLE q (a INTEGER NOT NULL, PRIMARY KEY (zz))"), STS_KORVANE_NOSUCHATT,
                        "Attribute \"zz\" is undefined"));
  // Still in the statement's transaction: the class it made before failing is there.
  EXPECT_TRUE(ClassExists("q"));
  ASSERT_TRUE(Run({"ROLLBACK"}));
  Reading([&] { EXPECT_FALSE(ClassExists("q")); });
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
