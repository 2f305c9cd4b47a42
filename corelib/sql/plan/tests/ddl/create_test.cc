// CREATE TABLE, INDEX and ENTRY_POINT DICTIONARY run against a development server, and
// the schema they leave read back through the client interface.
#include <strings.h>

#include "ddl_exec.h"
#include "ddl_test_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::DdlTest;
using kvtest::FailsWith;

TEST_F(DdlTest, CreateTableDefinesTypesNullabilityAndDefaults) {
  ASSERT_TRUE(Run(
      {"CREATE TABLE Person (name VARCHAR(80) NOT NULL, age SHORT DEFAULT 0, scores LIST(INTEGER, 10))"}));
  EXPECT_EQ(Type(), 15);
  EXPECT_EQ(Info(14), "Person");
  ASSERT_TRUE(Run({"COMMIT"}));

  Reading([&] {
    const KvOid person = Class("Person");
    EXPECT_EQ(SuccessorNames(person, "KvAttributes"), (std::vector<std::string>{"name", "age", "scores"}));
    const KvOid name = Attribute("Person", "name");
    EXPECT_EQ(Int(name, "KvNullable"), 0);
    EXPECT_EQ(Int(TypeObject(name), "KvBasicType"), KV_STRING);
    EXPECT_EQ(Int(TypeObject(name), "KvMaxSize"), 80);
    const KvOid age = Attribute("Person", "age");
    EXPECT_EQ(Int(age, "KvNullable"), 1);
    EXPECT_EQ(Int(TypeObject(age), "KvBasicType"), KV_SHORT);
    const KvOid scores = Attribute("Person", "scores");
    EXPECT_EQ(Int(TypeObject(scores), "KvBasicType"), KV_INTEGER_LIST);
    EXPECT_EQ(IntList(TypeObject(scores), "KvMaxElements"), (std::vector<int32_t>{10}));
  });

  // A new object reads the default.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid someone = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &someone, "Person"), STS_KORVANE_SUCCESS) << KvError();
  int16_t value = -1;
  KvSize size = sizeof value;
  int is_default = 0;
  ASSERT_EQ(KvCtxGetValue(ctx_, someone, "age", nullptr, &value, nullptr, &size, &is_default),
            STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(is_default);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
}

TEST_F(DdlTest, ForwardReferencesAreAdoptedAndLeaveNoPlaceholder) {
  ASSERT_TRUE(Run({"CREATE TABLE a (r REFERENCES (b) INVERSE b.s)"}));
  EXPECT_TRUE(ClassExists("__TempSch_b"));
  ASSERT_TRUE(Run({"CREATE TABLE b (s REFERENCES (a) INVERSE a.r)", "COMMIT"}));
  Reading([&] {
    EXPECT_FALSE(ClassExists("__TempSch_b"));
    KvOid placeholder = 0;
    EXPECT_NE(KvCtxGetRelationship(ctx_, &placeholder, "__TempSch_bs"), STS_KORVANE_SUCCESS);
    const KvOid r = Relationship("a", "r");
    const KvOid s = Relationship("b", "s");
    EXPECT_EQ(Successors(r, "KvInverseRelationship"), std::vector<KvOid>{s});
    EXPECT_EQ(Successors(s, "KvInverseRelationship"), std::vector<KvOid>{r});
    EXPECT_EQ(Successors(r, "KvSuccessors"), std::vector<KvOid>{Class("b")});
    EXPECT_EQ(Successors(s, "KvSuccessors"), std::vector<KvOid>{Class("a")});
  });
}

TEST_F(DdlTest, RelationshipInverses) {
  ASSERT_TRUE(
      Run({"CREATE TABLE c (r REFERENCES (c), me REFERENCES (c) INVERSE c.me, "
           "l RELATIONSHIP LIST (c) CARDINALITY (1, -1) INVERSE c.m, m RELATIONSHIP SET (c) INVERSE c.l, "
           "ro READONLY (c))",
           "COMMIT"}));
  Reading([&] {
    // Without INVERSE: an automatic inverse leading back to the class.
    const auto automatic = Successors(Relationship("c", "r"), "KvInverseRelationship");
    ASSERT_EQ(automatic.size(), 1u);
    EXPECT_EQ(Name(automatic[0]), "Inverse_of_r_from_c");
    EXPECT_EQ(Int(automatic[0], "KvAutomatic"), 1);
    EXPECT_EQ(Successors(automatic[0], "KvSuccessors"), std::vector<KvOid>{Class("c")});
    // Naming itself: its own inverse.
    const KvOid me = Relationship("c", "me");
    EXPECT_EQ(Successors(me, "KvInverseRelationship"), std::vector<KvOid>{me});
    const KvOid l = Relationship("c", "l");
    const KvOid m = Relationship("c", "m");
    EXPECT_EQ(Successors(l, "KvInverseRelationship"), std::vector<KvOid>{m});
    EXPECT_EQ(IntList(l, "KvCardinality"), (std::vector<int32_t>{1, -1}));
    EXPECT_EQ(Int(l, "KvPreserveOrder"), 1);
    EXPECT_EQ(Int(m, "KvPreserveOrder"), 0);
    // READONLY: defined, but not one of the class's relationships.
    EXPECT_EQ(SuccessorNames(Class("c"), "KvRelationships"), (std::vector<std::string>{"r", "me", "l", "m"}));
    KvOid readonly = 0;
    EXPECT_EQ(KvCtxGetRelationship(ctx_, &readonly, "ro"), STS_KORVANE_SUCCESS) << KvError();
  });
}

TEST_F(DdlTest, ForeignKeyMakesARelationshipAndItsInverseInTheReferencedClass) {
  ASSERT_TRUE(Run({"CREATE TABLE t (k INTEGER NOT NULL, PRIMARY KEY (k))",
                   "CREATE TABLE x (c INTEGER, FOREIGN KEY (c) REFERENCES t (k))", "COMMIT"}));
  Reading([&] {
    const KvOid t_k = Relationship("x", "t_k");
    EXPECT_EQ(Successors(t_k, "KvSuccessors"), std::vector<KvOid>{Class("t")});
    const KvOid to_x_c = Relationship("t", "to_x_c");
    EXPECT_EQ(Successors(to_x_c, "KvSuccessors"), std::vector<KvOid>{Class("x")});
    EXPECT_EQ(Successors(t_k, "KvInverseRelationship"), std::vector<KvOid>{to_x_c});
  });
}

// Every class name the schema takes (up to 256 bytes) can be created, also where the
// statement makes up a longer name for it: a placeholder for a class or relationship named
// before it exists, an automatic inverse. Those keep their start and end in a hash of the
// whole name, the same for the same name in any case, and are adopted as short ones are.
TEST_F(DdlTest, ClassNamesOfEveryLengthTheSchemaTakesAreCreated) {
  const std::string a(247, 'a');
  const std::string b = std::string(255, 'b') + "B";
  const std::string base(256, 'c');
  ASSERT_TRUE(Run({"CREATE TABLE " + a + " UNDER " + base + " (x INTEGER, r REFERENCES (" + b + ") INVERSE " + b +
                       ".s, t REFERENCES (" + a + "))",
                   "CREATE TABLE " + b + " (y INTEGER, s REFERENCES (" + a + ") INVERSE " + a + ".r)",
                   "CREATE TABLE " + base + " (z INTEGER)", "COMMIT"}));
  const std::string placeholder = sqlPlaceholderName(b.c_str());
  EXPECT_EQ(placeholder.size(), 256u);
  EXPECT_EQ(strcasecmp(placeholder.c_str(), sqlPlaceholderName(std::string(255, 'B').append("b").c_str()).c_str()), 0);
  EXPECT_NE(placeholder, sqlPlaceholderName(std::string(255, 'b').append("c").c_str()));
  Reading([&] {
    EXPECT_EQ(SuccessorNames(Class(a.c_str()), "KvSuperclasses"), std::vector<std::string>{base});
    for (const std::string& name : {placeholder, sqlPlaceholderName(base.c_str())}) EXPECT_FALSE(ClassExists(name));
    KvOid left = 0;
    EXPECT_NE(KvCtxGetRelationship(ctx_, &left, sqlPlaceholderName(a.c_str(), "r").c_str()), STS_KORVANE_SUCCESS);
    const KvOid r = Relationship(a.c_str(), "r");
    const KvOid s = Relationship(b.c_str(), "s");
    EXPECT_EQ(Successors(r, "KvInverseRelationship"), std::vector<KvOid>{s});
    EXPECT_EQ(Successors(s, "KvInverseRelationship"), std::vector<KvOid>{r});
    const auto automatic = Successors(Relationship(a.c_str(), "t"), "KvInverseRelationship");
    ASSERT_EQ(automatic.size(), 1u);
    EXPECT_EQ(Name(automatic[0]), KvFitSchemaName("Inverse_of_t_from_" + a));
    EXPECT_EQ(Name(automatic[0]).size(), 256u);
  });
  // Rows of the classes are stored and read as any others.
  ASSERT_TRUE(Run({"INSERT INTO " + a + " (x, z) VALUES (1, 2)", "COMMIT"}));
  KvStmt read = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &read), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, read, ("SELECT x + z FROM " + a).c_str()), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(FirstColumn(read), std::vector<int64_t>{3});
  KvCtxSQLFreeStmt(ctx_, read);
}

TEST_F(DdlTest, SuperclassesMayComeLater) {
  ASSERT_TRUE(Run({"CREATE TABLE a (x INTEGER)", "CREATE TABLE c UNDER a, b (y INTEGER)",
                   "CREATE TABLE b (z INTEGER)", "COMMIT"}));
  Reading([&] {
    EXPECT_EQ(SuccessorNames(Class("c"), "KvSuperclasses"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(ClassExists("__TempSch_b"));
  });
}

// SQL reads a name that is the class's (or a subclass's) as the object itself, ignoring
// case, so a property of that name could never be set or read: the schema statement that
// would define one is refused before it changes anything, however the property comes to
// the class (its own, an INVERSE in another class, a superclass's, an ALTER). Other names
// stay free, and the classes' rows are inserted and read as usual.
TEST_F(DdlTest, APropertyNamedLikeItsClassIsRefusedWhenDefined) {
  ASSERT_TRUE(Run({"CREATE TABLE Base (z INTEGER)", "CREATE TABLE Sub UNDER Base (y INTEGER)",
                   "CREATE TABLE Other (sub INTEGER, kid INTEGER)", "COMMIT"}));
  const char* refused[] = {
      "CREATE TABLE Iv (iv INTEGER, x INTEGER)",
      "CREATE TABLE Iv (x INTEGER, IV REFERENCES (Base))",
      "CREATE TABLE T2 (r REFERENCES (Base) INVERSE Base.SUB)",
      "CREATE TABLE Kid UNDER Other (y INTEGER)",
      "ALTER TABLE Base ADD ATTRIBUTE Sub INTEGER",
      "ALTER TABLE Sub ADD RELATIONSHIP sub REFERENCES (Other)",
      "ALTER TABLE Base ADD UNDER Other",
  };
  for (const char* text : refused) {
    EXPECT_TRUE(FailsWith(Exec(text), STS_KORVANE_CLASS_NAME_USED, "class name already used")) << text;
    ASSERT_TRUE(Run({"ROLLBACK"}));
  }
  Reading([&] {
    EXPECT_FALSE(ClassExists("Iv"));
    EXPECT_EQ(SuccessorNames(Class("Base"), "KvAttributes"), std::vector<std::string>{"z"});
  });
  ASSERT_TRUE(Run({"CREATE TABLE Iv (ivy INTEGER, x INTEGER)", "ALTER TABLE Sub ADD ATTRIBUTE subs INTEGER", "COMMIT",
                   "INSERT INTO Iv (ivy, x) VALUES (1, 2)", "INSERT INTO Sub (y, subs, z) VALUES (3, 4, 5)",
                   "COMMIT"}));
}

// A LIST constructor in a data change stores its items in the order they were written.
TEST_F(DdlTest, ListValuesKeepTheirWrittenOrder) {
  ASSERT_TRUE(Run({"CREATE TABLE d (n LIST(INTEGER), s LIST(STRING))", "COMMIT"}));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid object = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &object, "d"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(Run({"UPDATE d SET n = LIST(INTEGER)(3, -1, 2), s = LIST(STRING)('x', 'yz')"}));
  EXPECT_EQ(IntList(object, "n"), (std::vector<int32_t>{3, -1, 2}));
  void* value = nullptr;
  KvSize rank = 0;
  KvType type = KV_NULL;
  ASSERT_EQ(KvCtxMGetValue(ctx_, object, "s", &type, &value, &rank, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(static_cast<char**>(value)[0], "x");
  EXPECT_STREQ(static_cast<char**>(value)[1], "yz");
  KvMFree(value);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
}

TEST_F(DdlTest, ListDefaults) {
  ASSERT_TRUE(
      Run({"CREATE TABLE d (e LIST(INTEGER) DEFAULT LIST(INTEGER)(), "
           "n LIST(INTEGER) DEFAULT LIST(INTEGER)(3, -1, 2), "
           "s LIST(STRING) DEFAULT LIST(STRING)('x', 'yz'), v VARCHAR(8) DEFAULT NULL, "
           "m LIST(NUMERIC(12,2)) DEFAULT LIST(NUMERIC)(1.50, 2.25, 3), t TEXT(5000))",
           "COMMIT"}));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid object = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &object, "d"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(IntList(object, "n"), (std::vector<int32_t>{3, -1, 2}));
  EXPECT_TRUE(IntList(object, "e").empty());
  void* value = nullptr;
  KvSize rank = 0;
  KvType type = KV_NULL;
  ASSERT_EQ(KvCtxMGetValue(ctx_, object, "s", &type, &value, &rank, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_NE(value, nullptr);
  char** texts = static_cast<char**>(value);
  EXPECT_STREQ(texts[0], "x");
  EXPECT_STREQ(texts[1], "yz");
  KvMFree(value);
  // Numeric elements keep the attribute's scale (a numeric is handed over whole).
  ASSERT_EQ(KvCtxMGetValue(ctx_, object, "m", &type, &value, &rank, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NE(value, nullptr);
  std::vector<std::string> numbers;
  for (int i = 0; i < 3; ++i) {
    char text[64];
    ASSERT_EQ(KvNumericPrint(text, sizeof text, &static_cast<const KvNumeric*>(value)[i]), STS_KORVANE_SUCCESS);
    numbers.push_back(text);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"1.50", "2.25", "3.00"}));
  KvMFree(value);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  Reading([&] {
    // A text's size is its maximum size, as a string's is.
    EXPECT_EQ(Int(TypeObject(Attribute("d", "t")), "KvMaxSize"), 5000);
    // LIST() stores a default without a value.
    KvType found = KV_NULL;
    KvSize size = 0;
    const KvOid e = Attribute("d", "e");
    EXPECT_EQ(KvCtxGetValue(ctx_, e, "KvDefaultValue", &found, nullptr, nullptr, &size, nullptr),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(size, 0u);
  });
}

TEST_F(DdlTest, IndexesAndDictionariesServeExistingInstances) {
  ASSERT_TRUE(Run({"CREATE TABLE p (id INTEGER NOT NULL, name VARCHAR(20) NOT NULL)", "COMMIT"}));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  for (int32_t id : {1, 2}) {
    KvOid object = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &object, "p"), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, object, "id", KV_INTEGER, &id, 0), STS_KORVANE_SUCCESS) << KvError();
    char name[8];
    snprintf(name, sizeof name, "n%d", id);
    ASSERT_EQ(KvCtxSetValue(ctx_, object, "name", KV_STRING, name, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_TRUE(Run({"CREATE UNIQUE INDEX by_id ON p (id DESC)"}));
  EXPECT_EQ(Type(), 15);
  EXPECT_EQ(Info(19), "by_id");
  ASSERT_TRUE(Run({"CREATE UNIQUE ENTRY_POINT DICTIONARY names ON p (name) CASE SENSITIVE"}));
  EXPECT_EQ(Info(20), "names");
  EXPECT_EQ(Info(14), "p");
  EXPECT_EQ(Info(16), "name");
  ASSERT_TRUE(Run({"COMMIT"}));

  Reading([&] {
    KvOid index = 0;
    ASSERT_EQ(KvCtxGetIndex(ctx_, &index, "by_id"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(IntList(index, "KvCriteriaOrder"), std::vector<int32_t>{0});
    EXPECT_EQ(Int(index, "KvUniqueKey"), 1);
    KvOid dictionary = 0;
    ASSERT_EQ(KvCtxGetEntryPointDictionary(ctx_, &dictionary, "names"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(Int(dictionary, "KvCaseSensitive"), 1);
    KvSize count = 0;
    KvOid* found = nullptr;
    char key[] = "n2";
    ASSERT_EQ(KvCtxMGetObjectsFromEntryPoint(ctx_, &count, &found, key, "names", "p"), STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Int(found[0], "id"), 2);
    KvMFree(found);
    int32_t two = 2;
    void* keys[] = {&two};
    ASSERT_EQ(KvCtxMGetObjectsFromIndex(ctx_, &count, &found, keys, 1, "by_id", "p"), STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Int(found[0], "id"), 2);
    KvMFree(found);
  });

  // The unique index refuses a second object with a key it holds.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid twin = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &twin, "p"), STS_KORVANE_SUCCESS) << KvError();
  int32_t one = 1;
  ASSERT_EQ(KvCtxSetValue(ctx_, twin, "id", KV_INTEGER, &one, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_NE(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS);
}

TEST_F(DdlTest, PrimaryKeyColumnsBecomeNotNullAndCommitWithTheirIndex) {
  ASSERT_TRUE(Run({"CREATE TABLE B (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))", "COMMIT"}));
  Reading([&] {
    EXPECT_EQ(Int(Attribute("B", "id"), "KvNullable"), 0);
    EXPECT_EQ(Int(Attribute("B", "name"), "KvNullable"), 1);
    const std::vector<KvOid> indexes = Successors(Class("B"), "KvIndexes");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(Int(indexes[0], "KvUniqueKey"), 1);
  });
  ASSERT_TRUE(Run({"INSERT INTO B (id) VALUES (5)", "INSERT INTO B (id) VALUES (6)", "COMMIT"}));
  ASSERT_TRUE(Run({"SELECT id FROM B WHERE id > 5"}));
  EXPECT_EQ(FirstColumn(statement_), std::vector<int64_t>{6});
  // The key refuses a second object with its value.
  ASSERT_TRUE(Run({"INSERT INTO B (id) VALUES (5)"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << KvError();
  ASSERT_TRUE(Run({"ROLLBACK"}));
}

// The empty text is a value like any other: an index made over it, or given it later,
// finds it.
TEST_F(DdlTest, AnIndexHoldsTheEmptyText) {
  ASSERT_TRUE(Run({"CREATE TABLE p (k INTEGER NOT NULL, s VARCHAR(10) NOT NULL)", "COMMIT",
                   "INSERT INTO p (k, s) VALUES (1, 'a')", "INSERT INTO p (k, s) VALUES (2, '')", "COMMIT",
                   "CREATE INDEX by_s ON p (s)", "COMMIT", "INSERT INTO p (k, s) VALUES (3, '')", "COMMIT"}));
  ASSERT_TRUE(Run({"SELECT k FROM p WHERE s = ''"}));
  EXPECT_EQ(FirstColumn(statement_), (std::vector<int64_t>{2, 3}));
  ASSERT_TRUE(Run({"SELECT k FROM p WHERE s < 'a'"}));
  EXPECT_EQ(FirstColumn(statement_), (std::vector<int64_t>{2, 3}));
}

// A commit that fails while it makes an index leaves nothing of it: a second commit fails
// the same way rather than commit the index without its entries, and after a rollback
// the data is as it was.
TEST_F(DdlTest, ACommitFailingOnAnIndexKeepsNoPartOfIt) {
  ASSERT_TRUE(Run({"CREATE TABLE p (k INTEGER NOT NULL)", "COMMIT", "INSERT INTO p (k) VALUES (1)",
                   "INSERT INTO p (k) VALUES (2)", "INSERT INTO p (k) VALUES (1)", "COMMIT",
                   "CREATE UNIQUE INDEX by_k ON p (k)"}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << attempt << ": " << KvError();
  }
  ASSERT_TRUE(Run({"ROLLBACK"}));
  Reading([&] { EXPECT_TRUE(Successors(Class("p"), "KvIndexes").empty()); });
  ASSERT_TRUE(Run({"SELECT k FROM p WHERE k = 1"}));
  EXPECT_EQ(FirstColumn(statement_), (std::vector<int64_t>{1, 1}));
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
