// Loads through the library entry into a development server of the test's own, read back
// through the client interface: what the sample schema becomes, reloads, what a changed
// file removes, and the loads that must fail without committing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvschema/sdl.h"
#include "live_server.h"
#include "method_call.h"
#include "schema_test_support.h"

namespace kvschema_test {
namespace {

// Checks what the loader leaves in a database and what it reports, by comparing the text it
// returns and reading the stored schema back. Load and LoadText run the library entry against the
// server that the fixture starts. Afterwards Reader, on a connection of its own, turns names into
// object ids and follows them through the meta-schema, while Call runs stored methods on yet
// another connection. Being separate connections, they see what a load has committed. A Reader
// keeps its transaction open until it is destroyed, so tests close it before loading again.
const char kLibraryCounts[] =
    "4 classes imported\n2 methods imported\n3 indexes imported\n1 Entry-Point Dictionary imported\n";

// A connection of the test's own, reading in a version access.
class Reader {
 public:
  // A constructor cannot use the fatal ASSERT macros, so a failed step is recorded and the
  // following calls still run.
  Reader() {
    EXPECT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  // Undoes the constructor in reverse order. The transaction is aborted, not committed, so an
  // object that a test creates through ctx() is discarded.
  ~Reader() {
    KvCtxAbortTransaction(ctx_);
    KvCtxDisconnectDatabase(ctx_);
    KvCtxFreeContext(ctx_);
  }
  // For client calls that Reader does not wrap. The context stays owned by the Reader, so callers
  // must not free it.
  KvContext* ctx() { return ctx_; }

  // A failed lookup counts as a test failure, so a test that expects a class to be absent calls
  // KvCtxGetClass itself.
  KvOid Class(const char* name) {
    KvOid oid = 0;
    EXPECT_EQ(KvCtxGetClass(ctx_, &oid, name), STS_KORVANE_SUCCESS) << name << ": " << KvError();
    return oid;
  }
  // The lookup goes through a class, so a shared attribute can be fetched through two classes and
  // the ids compared.
  KvOid Attribute(const char* cls, const char* name) {
    KvOid oid = 0;
    EXPECT_EQ(KvCtxGetClassAttribute(ctx_, &oid, cls, name), STS_KORVANE_SUCCESS) << name << ": " << KvError();
    return oid;
  }
  KvOid Relationship(const char* cls, const char* name) {
    KvOid oid = 0;
    EXPECT_EQ(KvCtxGetClassRelationship(ctx_, &oid, cls, name), STS_KORVANE_SUCCESS) << name << ": " << KvError();
    return oid;
  }
  // A failed call gives an empty vector and records nothing; the caller's comparison with the
  // expected ids is what reports it.
  std::vector<KvOid> Successors(KvOid object, const char* relationship) {
    KvSize count = 0;
    KvOid* oids = nullptr;
    const KvStatus status = KvCtxMGetSuccessors(ctx_, &count, &oids, object, relationship);
    // The count is used only after a success with a non-null array. Otherwise 0 is added, which
    // makes an empty range even from a null pointer.
    std::vector<KvOid> out(oids, oids + (status == STS_KORVANE_SUCCESS && oids != nullptr ? count : 0));
    KvMFree(oids);
    return out;
  }
  std::string Name(KvOid object) {
    KvType type = 0;
    void* value = nullptr;
    KvSize rank = 0;
    int is_default = 0;
    KvCtxMGetValue(ctx_, object, "KvName", &type, &value, &rank, &is_default);
    // A std::string must not be built from null, so a missing value becomes an empty name. The
    // text is copied before its buffer is freed.
    std::string name = value != nullptr ? static_cast<const char*>(value) : "";
    KvMFree(value);
    return name;
  }
  // Keeps the order in which the client returns the successors; tests compare that order too, as
  // with {"Person", "Organisation"} for the owners of Document.
  std::vector<std::string> Names(KvOid object, const char* relationship) {
    std::vector<std::string> names;
    for (KvOid oid : Successors(object, relationship)) names.push_back(Name(oid));
    return names;
  }
  // The 32-bit integers of a value (one for a scalar); empty when it is the default.
  std::vector<int32_t> Ints(KvOid object, const char* attribute) {
    KvType type = 0;
    void* value = nullptr;
    KvSize rank = 0;
    int is_default = 0;
    std::vector<int32_t> out;
    // A failed read gives the same empty result as a default value.
    if (KvCtxMGetValue(ctx_, object, attribute, &type, &value, &rank, &is_default) == STS_KORVANE_SUCCESS &&
        !is_default && value != nullptr) {
      // A scalar keeps the count of 1. For rank 1 the size of dimension 0 replaces it, so
      // KvPrecisionScale of budget gives two numbers, 12 and 2.
      KvSize count = 1;
      if (rank == 1) KvCtxGetDimension(ctx_, object, attribute, 0, &count);
      // The type is not checked: the buffer is taken as 32-bit integers, so this method suits only
      // attributes that hold them.
      out.assign(static_cast<int32_t*>(value), static_cast<int32_t*>(value) + count);
    }
    KvMFree(value);
    return out;
  }
  // The first type object of an attribute.
  KvOid Type(KvOid attribute) {
    std::vector<KvOid> types = Successors(attribute, "KvAttributeType");
    return types.empty() ? 0 : types[0];
  }
  // Called with meta-schema classes such as KvAttribute, so it counts schema objects and not
  // instances of the loaded classes.
  KvSize Instances(const char* cls) {
    KvSize count = 0;
    EXPECT_EQ(KvCtxGetInstancesNumber(ctx_, &count, cls), STS_KORVANE_SUCCESS) << KvError();
    return count;
  }

 private:
  // Owned by this Reader and freed in its destructor, so a Reader must not be copied.
  KvContext* ctx_ = nullptr;
};

// gtest builds a new fixture object for each test, so each test that gets past the availability
// check starts its own server.
class LoaderTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    // Skipping in SetUp also keeps the test body from running, so the tests need not ask whether a
    // server exists.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start("initialize")) << server_.Log();
    // TMPDIR is pointed at the directory made here, which lets Load treat anything found in it as
    // a leftover.
    std::filesystem::create_directory(Path("tmp"));
    server_.SetEnv("TMPDIR", Path("tmp"));
  }

  // Loads `file` through the library entry; the returned text.
  std::string Load(const std::string& file) {
    // The caller owns the returned text and releases it with free, which accepts null. A null
    // result becomes "<null>", so a comparison fails with a readable message.
    char* text = sdl_import_odl_file("localhost", "demo", nullptr, nullptr, file.c_str());
    std::string result = text != nullptr ? text : "<null>";
    free(text);
    // This and the next check run after failing loads as well: neither outcome may leave a current
    // connection or a temporary file.
    EXPECT_EQ(KvCurrentConnection(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(Path("tmp"))) << "a temporary file is left";
    return result;
  }
  // Tests reuse the default name to load a changed version of a schema. They pass a name where two
  // files matter, since the messages quote the path.
  std::string LoadText(const std::string& text, const std::string& name = "s.odl") {
    WriteFile(Path(name), text);
    return Load(Path(name));
  }
  // Builds the whole text of a successful load. The counts bring their own line ends, use the
  // singular for one ("1 class imported") and leave out kinds of which the file has none.
  static std::string Summary(const std::string& file, const std::string& counts) {
    return "ODL class definition loading completed.\n" + counts + "\"" + file + "\" has been loaded.\n";
  }

  // As a fixture member it outlives the locals of the test body, so a Reader there disconnects
  // before this object is destroyed.
  kvtest::LiveServer server_{kServerProgram};
};

// The expected values mirror the sample schema, so a change to that file has to be matched here
// and in kLibraryCounts.
TEST_F(LoaderTest, TheSampleSchemaLoadsAndReadsBack) {
  ASSERT_EQ(Load(Library()), Summary(Library(), kLibraryCounts));
  Reader db;
  const KvOid party = db.Class("Party");
  const KvOid person = db.Class("Person");
  const KvOid organisation = db.Class("Organisation");
  const KvOid document = db.Class("Document");
  EXPECT_EQ(db.Successors(person, "KvSuperclasses"), std::vector<KvOid>{party});
  EXPECT_EQ(db.Successors(organisation, "KvSuperclasses"), std::vector<KvOid>{party});

  // Types, nullability, sizes and defaults.
  const KvOid age = db.Attribute("Person", "age");
  EXPECT_EQ(db.Ints(db.Type(age), "KvBasicType"), std::vector<int32_t>{KV_SHORT});
  const KvOid email = db.Attribute("Party", "email");
  EXPECT_EQ(db.Ints(email, "KvNullable"), std::vector<int32_t>{1});
  EXPECT_EQ(db.Ints(db.Type(email), "KvMaxSize"), std::vector<int32_t>{120});
  const KvOid rank = db.Attribute("Person", "rank");
  EXPECT_EQ(db.Ints(rank, "KvNullable"), std::vector<int32_t>{1});
  EXPECT_EQ(db.Ints(db.Type(rank), "KvBasicType"), std::vector<int32_t>{KV_INTEGER});
  // Precision comes first, then scale: 12 digits in all, 2 of them after the point.
  EXPECT_EQ(db.Ints(db.Type(db.Attribute("Organisation", "budget")), "KvPrecisionScale"),
            (std::vector<int32_t>{12, 2}));
  EXPECT_EQ(db.Ints(db.Type(db.Attribute("Person", "nicknames")), "KvMaxElements"), std::vector<int32_t>{5});
  EXPECT_EQ(db.Ints(db.Type(db.Attribute("Person", "biography")), "KvCharacterEncoding"), std::vector<int32_t>{9});
  const KvOid pages = db.Attribute("Document", "pages");
  // A declared default of 0 is a stored value and reads as {0}; had none been stored, Ints would
  // give an empty vector.
  EXPECT_EQ(db.Ints(pages, "KvDefaultValue"), std::vector<int32_t>{0});
  EXPECT_EQ(db.Ints(db.Attribute("Person", "scores"), "KvDefaultValue"), (std::vector<int32_t>{1, 2, 3}));
  KvType type = 0;
  void* value = nullptr;
  KvSize value_rank = 0;
  int is_default = 0;
  // Read with a direct client call because this default is text, which Ints cannot return. ASSERT
  // keeps a failed read from reaching the string comparison.
  ASSERT_EQ(KvCtxMGetValue(db.ctx(), db.Attribute("Document", "title"), "KvDefaultValue", &type, &value, &value_rank,
                           &is_default),
            STS_KORVANE_SUCCESS);
  EXPECT_STREQ(static_cast<const char*>(value), "Untitled \"draft\"");
  KvMFree(value);

  // The shared attribute is one object of both classes.
  const KvOid label = db.Attribute("Organisation", "label");
  EXPECT_EQ(label, db.Attribute("Document", "label"));
  EXPECT_EQ(db.Ints(label, "KvSharable"), std::vector<int32_t>{1});
  EXPECT_EQ(db.Ints(db.Type(label), "KvCharacterEncoding"), std::vector<int32_t>{5});

  // Relationships: cardinality, declared inverses, the automatic inverse.
  const KvOid employer = db.Relationship("Person", "employer");
  // Minimum, then maximum: the employer is optional and there is at most one.
  EXPECT_EQ(db.Ints(employer, "KvCardinality"), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(db.Successors(employer, "KvInverseRelationship"),
            std::vector<KvOid>{db.Relationship("Organisation", "staff")});
  EXPECT_EQ(db.Successors(employer, "KvSuccessors"), std::vector<KvOid>{organisation});
  const KvOid authors = db.Relationship("Document", "authors");
  const std::vector<std::string> inverse = db.Names(authors, "KvInverseRelationship");
  // The name of an automatic inverse is built from the relationship and its class. ASSERT also
  // guards the [0] below, which needs a non-empty vector.
  ASSERT_EQ(inverse, std::vector<std::string>{"Inverse_of_authors_from_Document"});
  const KvOid automatic = db.Successors(authors, "KvInverseRelationship")[0];
  EXPECT_EQ(db.Ints(automatic, "KvAutomatic"), std::vector<int32_t>{1});
  // The inverse leads back to the class that declares authors.
  EXPECT_EQ(db.Successors(automatic, "KvSuccessors"), std::vector<KvOid>{document});
  EXPECT_EQ(db.Names(db.Relationship("Document", "owners"), "KvSuccessors"),
            (std::vector<std::string>{"Person", "Organisation"}));

  // Indexes and the entry-point dictionary.
  KvOid by_age = 0;
  ASSERT_EQ(KvCtxGetIndex(db.ctx(), &by_age, "PersonByAge"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(db.Names(by_age, "KvCriteria"), (std::vector<std::string>{"age", "name"}));
  // The entries run parallel to the criteria above: 1 goes with age, 0 with name.
  EXPECT_EQ(db.Ints(by_age, "KvCriteriaOrder"), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(db.Names(by_age, "KvClasses"), std::vector<std::string>{"Person"});
  KvOid by_label = 0;
  ASSERT_EQ(KvCtxGetIndex(db.ctx(), &by_label, "ByLabel"), STS_KORVANE_SUCCESS) << KvError();
  // One index covers both classes that share the label attribute.
  EXPECT_EQ(db.Names(by_label, "KvClasses"), (std::vector<std::string>{"Organisation", "Document"}));
  KvOid ada = 0;
  // The dictionary is tested by use: an object made in this transaction has to be found by its
  // name. The Reader's abort discards it afterwards.
  ASSERT_EQ(KvCtxCreateObject(db.ctx(), &ada, "Person"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetValue(db.ctx(), ada, "name", KV_STRING, const_cast<char*>("Ada"), 0), STS_KORVANE_SUCCESS)
      << KvError();
  // There is room for a single id in object, and found is set to match before the call.
  KvSize found = 1;
  KvOid object = 0;
  ASSERT_EQ(KvCtxGetObjectsFromEntryPoint(db.ctx(), &found, &object, const_cast<char*>("Ada"), "PartyByName", "Person"),
            STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(object, ada);
}

// The summary reports the same "imported" counts for a reload, so it cannot tell creation from
// reuse. Counting the instances of the meta classes before and after the second load can.
TEST_F(LoaderTest, ASecondLoadCreatesNoMetaObject) {
  const std::string summary = Summary(Library(), kLibraryCounts);
  ASSERT_EQ(Load(Library()), summary);
  const char* const kinds[] = {"KvClass", "KvAttribute", "KvRelationship", "KvIndex", "KvEntryPointDictionary",
                               "KvType"};
  std::vector<KvSize> before;
  {
    // The block ends this Reader's transaction before the second load starts.
    Reader db;
    for (const char* kind : kinds) before.push_back(db.Instances(kind));
  }
  ASSERT_EQ(Load(Library()), summary);
  Reader db;
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(db.Instances(kinds[i]), before[i]) << kinds[i];
}

// A first has code, x and y, and B has code; then A keeps only x. No class uses y any more, so it
// is deleted, while code is merely unlinked from A because B still has it.
TEST_F(LoaderTest, WhatTheFileDropsIsDeletedOrUnlinked) {
  ASSERT_EQ(LoadText("kv_attribute String<20> code;\n"
                     "interface A : persistent { kv_attribute code; attribute Long x; attribute Long y; };\n"
                     "interface B : persistent { kv_attribute code; };\n"),
            Summary(Path("s.odl"), "2 classes imported\n"));
  KvSize attributes = 0;
  {
    Reader db;
    // Taken after the first load, so the later difference is due to the second file alone.
    attributes = db.Instances("KvAttribute");
  }
  ASSERT_EQ(LoadText("kv_attribute String<20> code;\n"
                     "interface A : persistent { attribute Long x; };\n"
                     "interface B : persistent { kv_attribute code; };\n"),
            Summary(Path("s.odl"), "2 classes imported\n"));
  Reader db;
  EXPECT_EQ(db.Instances("KvAttribute"), attributes - 1);  // y is gone, code stays
  EXPECT_EQ(db.Names(db.Class("A"), "KvAttributes"), std::vector<std::string>{"x"});
  const KvOid code = db.Attribute("B", "code");
  // Checks the link from the attribute's side as well: A must be gone from its owners.
  EXPECT_EQ(db.Names(code, "KvAttributeOf"), std::vector<std::string>{"B"});
}

// The second file gives code a default but defines only B. Since code is one object shared with A,
// the change would alter a class the file does not mention, so the load is refused.
TEST_F(LoaderTest, ChangingASharedAttributeThatAnotherClassUsesIsRefused) {
  ASSERT_EQ(LoadText("kv_attribute String<20> code;\n"
                     "interface A : persistent { kv_attribute code; };\n"
                     "interface B : persistent { kv_attribute code; };\n"),
            Summary(Path("s.odl"), "2 classes imported\n"));
  testing::internal::CaptureStderr();
  const std::string result = LoadText("kv_attribute String<20> code = \"c\";\n"
                                      "interface B : persistent { kv_attribute code; };\n",
                                      "b.odl");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "\"" + Path("b.odl") +
                           "\": Error: on database demo@localhost, attempt to modify an attribute (code) belonging to "
                           "a class which is not defined in this file";
  EXPECT_EQ(err, line + "\n");
  // The returned text repeats the line sent to stderr, with the path and " : " in front, and ends
  // without a line end.
  EXPECT_EQ(result, "\"" + Path("b.odl") + "\" : " + line + "\nODL class definition loading failed.\n\"" +
                        Path("b.odl") + "\" has not been loaded.");
  Reader db;
  // Read through A, code still has no default value, so nothing of the refused load was kept.
  EXPECT_TRUE(db.Ints(db.Attribute("A", "code"), "KvDefaultValue").empty());
}

// C is valid and comes first, so its absence afterwards shows that a load commits as a whole or
// not at all. Unlike "Missing" in broken.odl, which parsing refuses, KvNoSuchClass gets as far as
// the loading step.
TEST_F(LoaderTest, AFileNamingAnUndefinedElementCommitsNothing) {
  testing::internal::CaptureStderr();
  const std::string result =
      LoadText("interface C : persistent { attribute Long z; };\ninterface D : KvNoSuchClass : persistent {};\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("class KvNoSuchClass, which is not defined, does not exist in database demo@localhost"),
            std::string::npos)
      << err;
  EXPECT_NE(result.find("ODL class definition loading failed."), std::string::npos) << result;
  Reader db;
  KvOid oid = 0;
  // Reader::Class would record a failure here, so the status is checked directly.
  EXPECT_EQ(KvCtxGetClass(db.ctx(), &oid, "C"), STS_KORVANE_NOSUCHCLASS);
}

// Goes through a parsing failure, then a connection failure, then a good load, all in one process,
// so state left behind by either failure would show in the last step.
TEST_F(LoaderTest, FailedEntriesReturnTheDiagnosticsAndReleaseTheConnection) {
  const std::string broken = std::string(KVODL_EXAMPLES_DIR) + "/broken.odl";
  const std::string parse_failure = Load(broken);
  EXPECT_EQ(parse_failure,
            "\"" + broken + "\", line 2: Error: Persistent class \"Broken\" inherits from class \"Missing\" which is "
            "transient or undefined\n\"" + broken + "\", line 2: Error: class 'Missing' is not defined\n\n"
            "2 Error(s) detected\nODL class definition parsing failed.\n\nODL class definition parsing failed.\n\"" +
            broken + "\" has not been loaded.");
  // A database nobody serves: the client's error is in the diagnostics, nothing stays open.
  char* text = sdl_import_odl_file("localhost", "nosuchdb", nullptr, nullptr, Library().c_str());
  // Load is tied to the demo database, so this call is made directly and has to repeat Load's null
  // and connection checks.
  ASSERT_NE(text, nullptr);
  const std::string result = text;
  free(text);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(result.rfind("\"" + Library() + "\": Korvane Error\n", 0), 0u) << result;
  EXPECT_NE(result.find("ODL class definition loading failed."), std::string::npos) << result;
  EXPECT_EQ(KvCurrentConnection(), 0);
  // The next load in the same process still works.
  EXPECT_EQ(Load(Library()),
            Summary(Library(), kLibraryCounts));
}

TEST_F(LoaderTest, TheSampleMethodsLoadAndRun) {
  ASSERT_EQ(Load(Library()), Summary(Library(), kLibraryCounts));
  {
    Reader db;
    EXPECT_EQ(db.Names(db.Class("Person"), "KvMethods"), (std::vector<std::string>{"loanLimit", "loansFor"}));
  }
  const MethodCall call = Call("CALL Person::loansFor(21)");
  ASSERT_EQ(call.status, STS_KORVANE_SUCCESS) << call.error;
  // Call turns an INTEGER result into decimal text, hence the string.
  EXPECT_EQ(call.value, "42");
}

// Methods of a class (P unless named): each load replaces what the previous one stored.
std::string MethodSchema(const std::vector<std::string>& methods, const std::string& cls = "P") {
  // The texts are placed between double quotes without escaping, so they must not contain a double
  // quote or a backslash.
  std::string text = "interface " + cls + " : persistent {\n  attribute Long a;\n";
  for (const std::string& m : methods) text += "  kv_method \"" + m + "\";\n";
  return text + "};\n";
}

// The steps build on each other: quota returns 5, then 7, survives a failed load, and is finally
// removed. Reordering them changes what the later calls should find.
TEST_F(LoaderTest, EachLoadReplacesTheStoredMethods) {
  ASSERT_EQ(LoadText(MethodSchema({"CREATE STATIC METHOD quota() RETURNS INTEGER FOR P BEGIN RETURN 5; END",
                                   "CREATE STATIC METHOD spare() RETURNS INTEGER FOR P BEGIN RETURN 1; END"})),
            Summary(Path("s.odl"), "1 class imported\n2 methods imported\n"));
  EXPECT_EQ(Call("CALL P::quota()").value, "5");
  EXPECT_EQ(Call("CALL P::spare()").value, "1");

  ASSERT_EQ(LoadText(MethodSchema({"CREATE STATIC METHOD quota() RETURNS INTEGER FOR P BEGIN RETURN 7; END"})),
            Summary(Path("s.odl"), "1 class imported\n1 method imported\n"));
  EXPECT_EQ(Call("CALL P::quota()").value, "7");
  EXPECT_EQ(Call("CALL P::spare()").status, STS_KORVANE_NOSUCHMETHOD);
  {
    Reader db;
    // The new quota took the place of the old one; had it been added beside it, or had spare
    // stayed, the count would be higher.
    EXPECT_EQ(db.Instances("KvMethod"), 1u);
  }

  // A method that does not compile ends the load; the stored methods stay as they were.
  testing::internal::CaptureStderr();
  // The semicolon after RETURN 9 is left out on purpose to cause the syntax error.
  const std::string failed =
      LoadText(MethodSchema({"CREATE STATIC METHOD quota() RETURNS INTEGER FOR P BEGIN RETURN 9 END"}));
  // Ends the capture and drops the text, since the returned diagnostics are what is checked.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.rfind("\"" + Path("s.odl") + "\": Korvane Error\nKORVANE-E-SYNTAX_ERROR, ", 0), 0u) << failed;
  EXPECT_NE(failed.find("ODL class definition loading failed.\n\"" + Path("s.odl") + "\" has not been loaded."),
            std::string::npos)
      << failed;
  // Still 7: the failed load neither removed nor replaced the stored method.
  EXPECT_EQ(Call("CALL P::quota()").value, "7");

  // A file without methods removes those of its classes.
  ASSERT_EQ(LoadText(MethodSchema({})), Summary(Path("s.odl"), "1 class imported\n"));
  EXPECT_EQ(Call("CALL P::quota()").status, STS_KORVANE_NOSUCHMETHOD);
}

// P and Q come from separate files, so loading either one, even without methods, must leave the
// other's methods callable.
TEST_F(LoaderTest, ALoadReplacesOnlyTheMethodsOfItsOwnClasses) {
  ASSERT_EQ(LoadText(MethodSchema({"CREATE STATIC METHOD quota() RETURNS INTEGER FOR P BEGIN RETURN 5; END"}), "p.odl"),
            Summary(Path("p.odl"), "1 class imported\n1 method imported\n"));
  ASSERT_EQ(LoadText(MethodSchema({"CREATE STATIC METHOD share() RETURNS INTEGER FOR Q BEGIN RETURN 3; END"}, "Q"),
                     "q.odl"),
            Summary(Path("q.odl"), "1 class imported\n1 method imported\n"));
  EXPECT_EQ(Call("CALL P::quota()").value, "5");
  EXPECT_EQ(Call("CALL Q::share()").value, "3");

  // Q's file without methods removes Q's, not P's.
  ASSERT_EQ(LoadText(MethodSchema({}, "Q"), "q.odl"), Summary(Path("q.odl"), "1 class imported\n"));
  EXPECT_EQ(Call("CALL Q::share()").status, STS_KORVANE_NOSUCHMETHOD);
  EXPECT_EQ(Call("CALL P::quota()").value, "5");
}

// When outer is created, inner does not exist yet. The load must accept that and still leave outer
// ready to run.
TEST_F(LoaderTest, AMethodCallingALaterOneIsCompiledAtTheEnd) {
  ASSERT_EQ(LoadText(MethodSchema({"CREATE STATIC METHOD outer(v INTEGER) RETURNS INTEGER FOR P "
                                   "BEGIN RETURN P::inner(v) * 10; END",
                                   "CREATE STATIC METHOD inner(v INTEGER) RETURNS INTEGER FOR P BEGIN RETURN v + 1; END"})),
            Summary(Path("s.odl"), "1 class imported\n2 methods imported\n"));
  const MethodCall call = Call("CALL P::outer(1)");
  ASSERT_EQ(call.status, STS_KORVANE_SUCCESS) << call.error;
  // inner(1) gives 1 + 1 = 2, and outer multiplies it by 10.
  EXPECT_EQ(call.value, "20");
}

}  // namespace
}  // namespace kvschema_test
