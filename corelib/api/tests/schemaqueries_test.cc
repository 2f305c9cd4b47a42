// Schema queries against a development server: one schema made once for the suite
// (classes with attributes, a subclass, a relationship and its inverse, an index, an
// entry-point dictionary and a method), then lookups by name and identifier, class
// lists in all four forms, the index description, and the failures with their texts.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "live_server.h"
#include "kvobjects/metaschema.h"

namespace schemaqueries_test {

#ifdef KVS_PROGRAM_PATH

// Number of the connection option that selects the access mode. It is set only while no
// transaction is open: MakeSchema does so before its first one, and the tests that change the
// schema abort the running one first.
constexpr int32_t kOptionAccessMode = 2;
constexpr int32_t kModeSchema = 2;
constexpr int32_t kModeNormal = 0;

// Identifiers of the schema that the suite makes.
struct Schema {
  // Written once by MakeSchema and then only read: the tests compare what the lookups return with
  // these identifiers.
  KvOid employee = 0, manager = 0, director = 0, department = 0;
  KvOid name = 0, age = 0, budget = 0, title = 0;
  KvOid staff = 0, works_in = 0;
  KvOid by_age = 0, names = 0, raise = 0;
};

// Copies the identifiers into a vector, so that a whole list can be compared at once, order
// included.
std::vector<KvOid> Oids(const KvOid* oids, KvSize count) { return std::vector<KvOid>(oids, oids + count); }

// The server and the schema are shared by the suite, while each test has its own context and
// transaction. Instances that a test commits stay in the database for the tests after it, so
// checks on instance or entry counts must be relative.
class SchemaQueriesTest : public ::testing::Test {
 protected:
  // Makes the schema on a context of its own and then drops it. On any early return schema_made_
  // stays false; SetUp then skips if the server is not built and fails the test otherwise.
  static void SetUpTestSuite() {
    kvtest::UseTemporaryRegistry();
    // Held by a static pointer because it must outlive the fixture object, of which there is a new
    // one for each test.
    server_ = new kvtest::LiveServer(KVS_PROGRAM_PATH);
    if (!server_->Available()) return;
    if (!server_->Start()) {
      ADD_FAILURE() << "the development server did not start: " << server_->Log();
      return;
    }
    KvContext* ctx = nullptr;
    ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << server_->Log();
    schema_made_ = MakeSchema(ctx);
    KvCtxDisconnectDatabase(ctx);
    KvCtxFreeContext(ctx);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Leaves the test connected and inside a transaction, which the lookups need. Tests that want
  // another state abort this transaction themselves.
  void SetUp() override {
    if (!server_->Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(schema_made_) << "the schema of the suite could not be made";
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  // Works from the state in which the test left the context, so a test may end in an open
  // transaction, just connected, or with a failed SetUp.
  void TearDown() override {
    // A skipped or failed SetUp can leave no context at all.
    if (ctx_ == nullptr) return;
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    // The abort also discards what a test created but did not commit, such as "untyped" and
    // "freshIndex", and so keeps the shared schema as MakeSchema left it.
    if (state != INITED && state != CONNECTED) KvCtxAbortTransaction(ctx_);
    if (state != INITED) KvCtxDisconnectDatabase(ctx_);
    KvCtxFreeContext(ctx_);
  }

  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
  // failure is recorded and the work goes on; MakeSchema looks for recorded failures at its end.
  static KvOid Named(KvContext* ctx, const char* meta_class, const char* name) {
    KvOid made = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx, &made, meta_class), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx, made, "KvName", KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS)
        << name << ": " << KvError();
    return made;
  }
  // Sets the basic type alone, so strings made through it have no maximum size.
  static KvOid Type(KvContext* ctx, int32_t basic_type) {
    KvOid type = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx, &type, "KvType"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx, type, "KvBasicType", KV_INTEGER, &basic_type, 0), STS_KORVANE_SUCCESS) << KvError();
    return type;
  }
  // Makes a fresh type for each attribute, links it, and then appends the attribute to its owner.
  // The order of the calls is the order of the attributes in the class.
  static KvOid Attribute(KvContext* ctx, KvOid owner, const char* name, int32_t basic_type) {
    const KvOid attribute = Named(ctx, "KvAttribute", name);
    EXPECT_EQ(KvCtxAddSuccessor(ctx, attribute, "KvAttributeType", Type(ctx, basic_type), KVAPPEND),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx, owner, "KvAttributes", attribute, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    return attribute;
  }
  // Appends, so repeated calls with the same relationship keep their order.
  static void Link(KvContext* ctx, KvOid from, const char* relationship, KvOid to) {
    EXPECT_EQ(KvCtxAddSuccessor(ctx, from, relationship, to, KVAPPEND), STS_KORVANE_SUCCESS)
        << relationship << ": " << KvError();
  }

  // Employee (name, age), its subclass Manager (budget) and Manager's subclass Director, Department (title) whose staff
  // lead to Employee; worksIn is the inverse of staff and belongs to no class, so it is
  // an inverse relationship of Employee. The index byAge orders Employee by age, the
  // dictionary names is on name, and Employee has the method raiseSalary.
  static bool MakeSchema(KvContext* ctx) {
    // A reference to the static member, so the identifiers are there for the tests once this
    // returns.
    Schema& s = schema_;
    EXPECT_EQ(KvCtxSetConnectionOption(ctx, kOptionAccessMode, kModeSchema), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    s.employee = Named(ctx, "KvClass", "Employee");
    s.manager = Named(ctx, "KvClass", "Manager");
    s.director = Named(ctx, "KvClass", "Director");
    s.department = Named(ctx, "KvClass", "Department");
    // Two links make the chain Director, Manager, Employee. The tests of inherited attributes,
    // methods and inverse relationships rely on it, as do the superclass and subclass lists.
    Link(ctx, s.manager, "KvSuperclasses", s.employee);
    Link(ctx, s.director, "KvSuperclasses", s.manager);
    // Name comes before age here, and the list of all attributes is expected to show them in that
    // order, followed by Manager's budget.
    s.name = Attribute(ctx, s.employee, "name", KV_STRING);
    s.age = Attribute(ctx, s.employee, "age", KV_INTEGER);
    int32_t nullable = 0;  // a criterion of an index must always have a value
    EXPECT_EQ(KvCtxSetValue(ctx, s.age, "KvNullable", KV_BOOLEAN, &nullable, 0), STS_KORVANE_SUCCESS) << KvError();
    s.budget = Attribute(ctx, s.manager, "budget", KV_INTEGER);
    s.title = Attribute(ctx, s.department, "title", KV_STRING);
    s.staff = Named(ctx, "KvRelationship", "staff");
    s.works_in = Named(ctx, "KvRelationship", "worksIn");
    // Staff leads from Department to Employee and worksIn leads back. Only staff is attached to a
    // class through KvRelationships; worksIn is reached through the inverse link.
    Link(ctx, s.staff, "KvSuccessors", s.employee);
    Link(ctx, s.works_in, "KvSuccessors", s.department);
    Link(ctx, s.department, "KvRelationships", s.staff);
    Link(ctx, s.staff, "KvInverseRelationship", s.works_in);

    s.by_age = Named(ctx, "KvIndex", "byAge");
    // One entry for the single criterion; 1 is read back later as the ascending field of the index
    // description.
    int32_t ascending[1] = {1};
    EXPECT_EQ(KvCtxSetValue(ctx, s.by_age, "KvCriteriaOrder", KV_INTEGER_LIST, ascending, 1, KvSize{1}),
              STS_KORVANE_SUCCESS)
        << KvError();
    Link(ctx, s.by_age, "KvCriteria", s.age);
    Link(ctx, s.by_age, "KvClasses", s.employee);
    s.names = Named(ctx, "KvEntryPointDictionary", "names");
    Link(ctx, s.names, "KvEntryPointOf", s.name);

    s.raise = Named(ctx, "KvMethod", "raiseSalary");
    EXPECT_EQ(KvCtxSetValue(ctx, s.raise, "KvSource", KV_TEXT, const_cast<char*>("salary += 1"), 0),
              STS_KORVANE_SUCCESS)
        << KvError();
    unsigned char signature[2] = {1, 2};
    EXPECT_EQ(KvCtxSetValue(ctx, s.raise, "KvSignature", KV_BYTES, signature, 1, KvSize{2}), STS_KORVANE_SUCCESS)
        << KvError();
    // The link runs from the method to its class, the other way round from attributes, which are
    // appended to the class.
    Link(ctx, s.raise, "KvMethodOf", s.employee);
    // The status is kept because it decides both the abort and the result.
    const KvStatus committed = KvCtxCommitTransaction(ctx, nullptr, nullptr);
    EXPECT_EQ(committed, STS_KORVANE_SUCCESS) << KvError();
    // Ends the transaction before the mode is changed back and the caller disconnects.
    if (committed != STS_KORVANE_SUCCESS) KvCtxAbortTransaction(ctx);
    EXPECT_EQ(KvCtxSetConnectionOption(ctx, kOptionAccessMode, kModeNormal), STS_KORVANE_SUCCESS) << KvError();
    // The helpers return no status, so a step that failed on the way shows only in HasFailure. A
    // commit that worked is therefore not enough.
    return committed == STS_KORVANE_SUCCESS && !::testing::Test::HasFailure();
  }

  static kvtest::LiveServer* server_;
  static Schema schema_;
  // Stays false until MakeSchema has succeeded, which makes it the signal that the tests may run.
  static bool schema_made_;
  KvContext* ctx_ = nullptr;
};

kvtest::LiveServer* SchemaQueriesTest::server_ = nullptr;
Schema SchemaQueriesTest::schema_;
bool SchemaQueriesTest::schema_made_ = false;

TEST_F(SchemaQueriesTest, SchemaObjectsByNameIgnoringCase) {
  const Schema& s = schema_;
  using Lookup = KvStatus (*)(KvContext*, KvOid*, const char*);
  // Pairs a lookup function with a name whose case mostly differs from the stored one, such as
  // "AGE" for age, and the identifier it must still find.
  struct Case {
    Lookup lookup;
    const char* name;
    KvOid expected;
  } cases[] = {
      {KvCtxGetClass, "Employee", s.employee},
      {KvCtxGetClass, "eMPLOYEE", s.employee},
      {KvCtxGetAttribute, "AGE", s.age},
      {KvCtxGetRelationship, "worksin", s.works_in},
      {KvCtxGetIndex, "BYAGE", s.by_age},
      {KvCtxGetEntryPointDictionary, "Names", s.names},
  };
  for (const Case& c : cases) {
    KvOid found = 0;
    EXPECT_EQ(c.lookup(ctx_, &found, c.name), STS_KORVANE_SUCCESS) << c.name << ": " << KvError();
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST_F(SchemaQueriesTest, UnknownNamesFailWithTheKindsText) {
  using Lookup = KvStatus (*)(KvContext*, KvOid*, const char*);
  // The same unknown name goes to each kind of lookup, so the code and the text must come from the
  // kind and not from the name.
  struct Case {
    Lookup lookup;
    KvStatus code;
    const char* text;
  } cases[] = {
      {KvCtxGetClass, STS_KORVANE_NOSUCHCLASS, "Class \"Nobody\" is undefined"},
      {KvCtxGetAttribute, STS_KORVANE_NOSUCHATT, "Attribute \"Nobody\" is undefined"},
      {KvCtxGetRelationship, STS_KORVANE_NOSUCHREL, "Relationship \"Nobody\" is undefined"},
      {KvCtxGetIndex, STS_KORVANE_NOSUCHINDEX, "Index \"Nobody\" is undefined"},
      {KvCtxGetEntryPointDictionary, STS_KORVANE_NOSUCHEPDICT, "Entry Point Dictionary \"Nobody\" is undefined"},
  };
  for (const Case& c : cases) {
    // Starts at a value that is not expected, so that the 0 checked below must have been written
    // by the failing call.
    KvOid found = 99;
    EXPECT_TRUE(kvtest::FailsWith(c.lookup(ctx_, &found, "Nobody"), c.code, c.text));
    EXPECT_EQ(found, 0u) << c.text;
    found = 99;
    // A null name gives the same error for each kind and clears the output as well.
    EXPECT_TRUE(kvtest::FailsWith(c.lookup(ctx_, &found, nullptr), STS_KORVANE_NULLPOINTER, "Null pointer"));
    EXPECT_EQ(found, 0u);
  }
  // None of these failures may end the transaction that SetUp started.
  EXPECT_EQ(ctx_->State(), TRANSACTION);
}

TEST_F(SchemaQueriesTest, ContextOutputAndReadRuleAreTestedInThatOrder) {
  KvOid found = 99;
  // With no context there is nothing to read a state from, so this error is expected even though
  // the output and the name are valid.
  EXPECT_EQ(KvCtxGetClass(nullptr, &found, "Employee"), STS_KORVANE_NOCURRENTCONNECTION);
  EXPECT_EQ(KvCtxGetClass(ctx_, nullptr, "Employee"), STS_KORVANE_NULLPOINTER);
  // The context stays connected but has no transaction, which leaves the read rule as the only
  // thing wrong in the calls that follow.
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClass(ctx_, &found, "Employee"), STS_KORVANE_NOTRANORVERSION,
                                "Attempted to access objects without a transaction or version access"));
  EXPECT_EQ(found, 0u);
  // Preset to a value other than 0, like entries below, to show that the list and index calls
  // clear their counts when they refuse.
  KvSize count = 5;
  KvOid oids[5];
  EXPECT_EQ(KvCtx_GetAllAttributes(ctx_, &count, oids, schema_.employee), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(count, 0u);
  KvSize entries = 7;
  EXPECT_EQ(KvCtxMGetIndexInfo(ctx_, "byAge", &entries, nullptr, nullptr, nullptr), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(entries, 0u);
  // Version access reads too.
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxGetClass(ctx_, &found, "Employee"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, schema_.employee);
  // Ended here so that TearDown finds the context merely connected and has nothing to abort.
  EXPECT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS);
}

TEST_F(SchemaQueriesTest, ClassOfObjectsFromTheCacheAndTheServer) {
  const Schema& s = schema_;
  KvOid class_oid = 0;
  // The object asked about is itself an attribute, so its class is the predefined attribute class
  // and not Employee.
  ASSERT_EQ(KvCtxGetObjectClass(ctx_, &class_oid, s.age), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(class_oid, ctx_->PredefinedOid(kKvPdAttribute));

  // A count of 0 is answered before the state is looked at.
  KvContext* idle = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&idle), STS_KORVANE_SUCCESS);
  KvOid none[1] = {s.age};
  // This context was never connected, yet a count of 0 succeeds; the same call with a count of 1
  // gets as far as the state and fails.
  EXPECT_EQ(KvCtxGetObjectsClasses(idle, none, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxGetObjectsClasses(idle, none, 1), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(KvCtxFreeContext(idle), STS_KORVANE_SUCCESS);
  // A missing context or a null array is still refused with a count of 0, so those two tests come
  // before the shortcut for an empty list.
  EXPECT_EQ(KvCtxGetObjectsClasses(nullptr, none, 0), STS_KORVANE_NOCURRENTCONNECTION);
  EXPECT_EQ(KvCtxGetObjectsClasses(ctx_, nullptr, 0), STS_KORVANE_NULLPOINTER);

  // Instances made in an earlier transaction are not cached on a new connection; a cached
  // schema object comes first, then the rest goes to the server in place.
  KvOid people[3] = {};
  // Two Employees and one Manager, so that the answers can tell a class from its subclass.
  ASSERT_EQ(KvCtxCreateNumObjects(ctx_, 2, people, "Employee"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCreateObject(ctx_, &people[2], "Manager"), STS_KORVANE_SUCCESS) << KvError();
  for (const KvOid person : people) {
    // Age is not nullable, as it is the criterion of byAge, so each new person needs a value
    // before the commit.
    int32_t age = 40;
    ASSERT_EQ(KvCtxSetValue(ctx_, person, "age", KV_INTEGER, &age, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // A new connection starts without the instances in its cache, which forces the next call to ask
  // the server for them.
  ASSERT_EQ(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  // Schema objects and instances alternate, and each answer replaces the identifier at its own
  // position. The employee class turns into the predefined class of classes, people[0] into
  // Employee, people[2] into Manager, age into the predefined attribute class, and people[1] into
  // Employee.
  KvOid mixed[] = {s.employee, people[0], people[2], s.age, people[1]};
  ASSERT_EQ(KvCtxGetObjectsClasses(ctx_, mixed, 5), STS_KORVANE_SUCCESS) << KvError();
  const KvOid class_class = ctx_->PredefinedOid(kKvPdClass);
  const KvOid attribute_class = ctx_->PredefinedOid(kKvPdAttribute);
  EXPECT_EQ(Oids(mixed, 5), (std::vector<KvOid>{class_class, s.employee, s.manager, attribute_class, s.employee}));
  ASSERT_EQ(KvCtxGetObjectClass(ctx_, &class_oid, people[2]), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(class_oid, s.manager);

  // More identifiers than one exchange carries go to the server in several batches.
  std::vector<KvOid> many(40000, people[1]);
  many[0] = people[2];
  many.back() = people[2];
  ASSERT_EQ(KvCtxGetObjectsClasses(ctx_, many.data(), static_cast<KvSize>(many.size())), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(many.front(), s.manager);
  EXPECT_EQ(many.back(), s.manager);
  EXPECT_EQ(static_cast<size_t>(std::count(many.begin(), many.end(), s.employee)), many.size() - 2);
}

TEST_F(SchemaQueriesTest, ClassAttributesInBothForms) {
  const Schema& s = schema_;
  KvOid found = 0;
  // Age is defined on Employee, so finding it through Manager covers inheritance, and the upper
  // case covers the name comparison.
  ASSERT_EQ(KvCtxGetClassAttribute(ctx_, &found, "Manager", "AGE"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, s.age);
  ASSERT_EQ(KvCtx_GetClassAttribute(ctx_, &found, s.manager, "budget"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, s.budget);
  // Budget belongs to Manager, and a superclass does not see the attributes of its subclass. The
  // failure must also clear the preset 99.
  found = 99;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClassAttribute(ctx_, &found, "Employee", "budget"),
                                STS_KORVANE_NOSUCHCLASSATT, "Invalid attribute budget for class Employee"));
  EXPECT_EQ(found, 0u);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClassAttribute(ctx_, &found, "Nobody", "age"), STS_KORVANE_NOSUCHCLASS,
                                "Class \"Nobody\" is undefined"));
  EXPECT_EQ(KvCtxGetClassAttribute(ctx_, &found, nullptr, "age"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_GetClassAttribute(ctx_, &found, s.employee, nullptr), STS_KORVANE_NULLPOINTER);
  // The identifier is valid but names an attribute, which is a different error from an unknown
  // class.
  EXPECT_EQ(KvCtx_GetClassAttribute(ctx_, &found, s.age, "age"), STS_KORVANE_CLASSEXPECTED);

  KvOid type = 0;
  ASSERT_EQ(KvCtx_GetAttributeType(ctx_, &type, s.age), STS_KORVANE_SUCCESS) << KvError();
  KvType basic = 0;
  int32_t value = 0;
  // Size goes in as the room in value, here the 4 bytes of an int32_t.
  KvSize rank = 0, size = sizeof value;
  int is_default = 0;
  // Types are objects too, so the attribute KvBasicType is looked up on their predefined class
  // like any other class attribute. Its value for the type of age must be the KV_INTEGER that
  // MakeSchema stored.
  ASSERT_EQ(KvCtx_GetClassAttribute(ctx_, &found, ctx_->PredefinedOid(kKvPdType), "KvBasicType"),
            STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtx_GetValue(ctx_, type, found, &basic, &value, &rank, &size, &is_default), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(value, KV_INTEGER);
  EXPECT_EQ(KvCtx_GetAttributeType(ctx_, nullptr, s.age), STS_KORVANE_NULLPOINTER);
}

TEST_F(SchemaQueriesTest, AnAttributeWithoutTypeIsNotFoundWithoutAMessage) {
  // Creating an attribute needs the schema mode, and the mode is changed between transactions.
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, kModeSchema), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvOid untyped = Named(ctx_, "KvAttribute", "untyped");
  KvOid class_oid = 0;
  // This failure is provoked to leave a known message behind. The lookup that follows must not
  // replace it, and the last check finds it unchanged.
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClass(ctx_, &class_oid, "Nobody"), STS_KORVANE_NOSUCHCLASS, "Nobody"));
  KvOid type = 99;
  EXPECT_EQ(KvCtx_GetAttributeType(ctx_, &type, untyped), STS_KORVANE_OBJECTNOTFOUND);
  EXPECT_EQ(type, 0u);
  EXPECT_NE(std::string(KvError()).find("Class \"Nobody\" is undefined"), std::string::npos) << KvError();
}

TEST_F(SchemaQueriesTest, RelationshipsAndInverseRelationshipsOfAClass) {
  const Schema& s = schema_;
  KvOid found = 0;
  ASSERT_EQ(KvCtxGetClassRelationship(ctx_, &found, "department", "STAFF"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, s.staff);
  ASSERT_EQ(KvCtxGetClassInverseRelationship(ctx_, &found, "Employee", "worksIn"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, s.works_in);
  // Works_in leads away from Employee and is asked for through Manager, so inverse relationships
  // are inherited like attributes.
  ASSERT_EQ(KvCtx_GetClassInverseRelationship(ctx_, &found, s.manager, "worksIn"), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(found, s.works_in);

  // The other kind fails, naming the class as the caller named it or by its display name,
  // and leaves the relationship found in the output.
  found = 0;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClassRelationship(ctx_, &found, "employee", "worksIn"),
                                STS_KORVANE_NOSUCHCLASSREL, "Invalid relationship worksIn for class employee"));
  EXPECT_EQ(found, s.works_in);
  found = 0;
  EXPECT_TRUE(kvtest::FailsWith(KvCtx_GetClassRelationship(ctx_, &found, s.employee, "worksIn"),
                                STS_KORVANE_NOSUCHCLASSREL, "Invalid relationship worksIn for class <KvClass \"Employee\">"));
  EXPECT_EQ(found, s.works_in);
  // Staff starts at Department, which makes it an ordinary relationship of that class and not an
  // inverse one.
  found = 0;
  EXPECT_TRUE(kvtest::FailsWith(KvCtx_GetClassInverseRelationship(ctx_, &found, s.department, "staff"),
                                STS_KORVANE_NOSUCHCLASSREL, "Invalid relationship staff for class"));
  EXPECT_EQ(found, s.staff);
  found = 99;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClassRelationship(ctx_, &found, "Employee", "nothing"),
                                STS_KORVANE_NOSUCHREL, "Relationship \"nothing\" is undefined"));
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(KvCtxGetClassRelationship(ctx_, &found, "Employee", nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_GetClassInverseRelationship(ctx_, &found, s.employee, nullptr), STS_KORVANE_NULLPOINTER);
}

TEST_F(SchemaQueriesTest, MethodsAreFoundIgnoringCase) {
  const Schema& s = schema_;
  KvOid method = 0;
  ASSERT_EQ(KvCtx_GetClassMethod(ctx_, &method, s.employee, "RAISESALARY"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(method, s.raise);
  method = 0;
  // The method is linked to Employee alone, so Manager gets it by inheritance.
  ASSERT_EQ(KvCtxGetClassMethod(ctx_, &method, "Manager", "raisesalary"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(method, s.raise);
  // Department lies outside the Employee hierarchy, so the existing method is not valid for it and
  // the output is cleared.
  method = 99;
  EXPECT_TRUE(kvtest::FailsWith(KvCtx_GetClassMethod(ctx_, &method, s.department, "raiseSalary"),
                                STS_KORVANE_NOSUCHCLASSMETH, "Invalid method raiseSalary for class"));
  EXPECT_EQ(method, 0u);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetClassMethod(ctx_, &method, "Nobody", "raiseSalary"), STS_KORVANE_NOSUCHCLASS,
                                "Class \"Nobody\" is undefined"));
  EXPECT_EQ(KvCtxGetClassMethod(ctx_, &method, nullptr, "raiseSalary"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_GetClassMethod(ctx_, &method, s.employee, nullptr), STS_KORVANE_NULLPOINTER);
}

// One list of a class in its four forms.
using MByName = KvStatus (*)(KvContext*, KvSize*, KvOid**, const char*);
using MById = KvStatus (*)(KvContext*, KvSize*, KvOid**, KvOid);
using ArrayByName = KvStatus (*)(KvContext*, KvSize*, KvOid*, const char*);
using ArrayById = KvStatus (*)(KvContext*, KvSize*, KvOid*, KvOid);
// The m_ forms return the list in memory that the caller frees with KvMFree; the array forms fill
// a buffer of the caller, whose capacity goes in through the count.
struct ListForms {
  const char* what;
  MByName m_name;
  MById m_id;
  ArrayByName array_name;
  ArrayById array_id;
};
// Builds the initializer from one operation name: GetAllIndexes gives the text "GetAllIndexes",
// then KvCtxMGetAllIndexes, KvCtx_MGetAllIndexes, KvCtxGetAllIndexes and KvCtx_GetAllIndexes. The
// order must match the fields of ListForms.
#define KV_LIST_FORMS(Op) {#Op, KvCtxM##Op, KvCtx_M##Op, KvCtx##Op, KvCtx_##Op}

TEST_F(SchemaQueriesTest, ClassListsInAllFourForms) {
  const Schema& s = schema_;
  // Director's superclasses: Manager, Employee, then whatever Employee derives from (the
  // meta-schema decides whether that is KvObject), read from Employee's own successors.
  std::vector<KvOid> director_supers{s.manager, s.employee};
  KvSize above_count = 0;
  KvOid* above = nullptr;
  ASSERT_EQ(KvCtxMGetSuccessors(ctx_, &above_count, &above, s.employee, "KvSuperclasses"), STS_KORVANE_SUCCESS)
      << KvError();
  // Copies the identifiers before the library's memory is freed.
  director_supers.insert(director_supers.end(), above, above + above_count);
  KvMFree(above);
  // The same class is given by name and by identifier, since the forms differ in which one they
  // take. The expected list is ordered, inherited attributes before the class's own.
  struct Case {
    ListForms forms;
    const char* class_name;
    KvOid class_oid;
    std::vector<KvOid> expected;
  } cases[] = {
      {KV_LIST_FORMS(GetAllAttributes), "Manager", s.manager, {s.name, s.age, s.budget}},
      {KV_LIST_FORMS(GetAllRelationships), "Department", s.department, {s.staff}},
      {KV_LIST_FORMS(GetAllSuperclasses), "Director", s.director, director_supers},
      {KV_LIST_FORMS(GetAllSubclasses), "Employee", s.employee, {s.manager, s.director}},
      {KV_LIST_FORMS(GetAllSubclasses), "Director", s.director, {}},
      {KV_LIST_FORMS(GetAllInverseRelationships), "Manager", s.manager, {s.works_in}},
      {KV_LIST_FORMS(GetAllIndexes), "Employee", s.employee, {s.by_age}},
      {KV_LIST_FORMS(GetAllIndexes), "Department", s.department, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.forms.what) + " of " + c.class_name);
    const KvSize n = static_cast<KvSize>(c.expected.size());
    KvSize count = 99;
    KvOid* oids = nullptr;
    ASSERT_EQ(c.forms.m_name(ctx_, &count, &oids, c.class_name), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(count, n);
    // For an empty list the pointer is not used; only the count is relied on.
    EXPECT_EQ(n == 0 ? std::vector<KvOid>{} : Oids(oids, count), c.expected);
    EXPECT_EQ(KvMFree(oids), STS_KORVANE_SUCCESS);
    count = 99;
    // A null list pointer asks for the count alone.
    ASSERT_EQ(c.forms.m_id(ctx_, &count, nullptr, c.class_oid), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(count, n);

    // One element more than needed, so there is a buffer even for an empty list and the count must
    // come back lowered from n + 1 to n.
    std::vector<KvOid> room(n + 1, 0);
    count = n + 1;
    ASSERT_EQ(c.forms.array_name(ctx_, &count, room.data(), c.class_name), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(count, n);
    EXPECT_EQ(Oids(room.data(), n), c.expected);
    // Exactly enough room must be accepted as well.
    count = n;
    ASSERT_EQ(c.forms.array_id(ctx_, &count, room.data(), c.class_oid), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(Oids(room.data(), count), c.expected);
    if (n > 0) {
      // One element too few. For Manager's three attributes the call is offered 2, fails with "3
      // elements needed" and sets the count to 3, so a caller can size its buffer and try again.
      count = n - 1;
      EXPECT_TRUE(kvtest::FailsWith(c.forms.array_id(ctx_, &count, room.data(), c.class_oid),
                                    STS_KORVANE_ARRAYTOOSMALL, std::to_string(n) + " elements needed"));
      EXPECT_EQ(count, n);
    }
  }
}

TEST_F(SchemaQueriesTest, ListFailuresAndTheirCounts) {
  const Schema& s = schema_;
  // Two subclasses (Manager and Director) with no room.
  KvSize count = 0;
  // With a capacity of 0 the array may be null; the answer is the size needed and not a null
  // pointer error.
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetAllSubclasses(ctx_, &count, nullptr, "Employee"),
                                STS_KORVANE_ARRAYTOOSMALL, "Array too small - 2 elements needed"));
  EXPECT_EQ(count, 2u);
  count = 5;
  KvOid room[5];
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetAllAttributes(ctx_, &count, room, "Nobody"), STS_KORVANE_NOSUCHCLASS,
                                "Class \"Nobody\" is undefined"));
  EXPECT_EQ(count, 0u);
  count = 5;
  EXPECT_EQ(KvCtx_GetAllAttributes(ctx_, &count, room, s.age), STS_KORVANE_CLASSEXPECTED);
  EXPECT_EQ(count, 0u);
  // Points at real memory beforehand, so the null checked below shows that the failing call reset
  // it.
  KvOid* oids = room;
  count = 5;
  EXPECT_EQ(KvCtxMGetAllAttributes(ctx_, &count, &oids, "Nobody"), STS_KORVANE_NOSUCHCLASS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(oids, nullptr);
  EXPECT_EQ(KvCtxMGetAllAttributes(ctx_, nullptr, &oids, "Employee"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtx_GetAllIndexes(nullptr, &count, room, s.employee), STS_KORVANE_NOCURRENTCONNECTION);

}

TEST_F(SchemaQueriesTest, IndexDescriptionIntoLibraryMemoryAndCallerBuffers) {
  const Schema& s = schema_;
  KvSize entries = 99, class_count = 99;
  KvIndexDescription* description = nullptr;
  KvOid* classes = nullptr;
  ASSERT_EQ(KvCtxMGetIndexInfo(ctx_, "byAge", &entries, &description, &class_count, &classes), STS_KORVANE_SUCCESS)
      << KvError();
  // The starting count is not assumed to be 0, because other tests of the suite commit Employees
  // and Managers with an age, and the index may hold those.
  const KvSize entries_before = entries;
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(static_cast<KvOid>(description->index), s.by_age);
  ASSERT_EQ(description->criterion_count, 1);
  EXPECT_EQ(static_cast<KvOid>(description->criteria[0].attribute), s.age);
  EXPECT_EQ(description->criteria[0].basic_type, KV_INTEGER);
  // The size of the 32-bit integer that age holds.
  EXPECT_EQ(description->criteria[0].value_size, 4);
  EXPECT_EQ(description->criteria[0].ascending, 1);
  ASSERT_EQ(class_count, 1u);
  ASSERT_NE(classes, nullptr);
  EXPECT_EQ(classes[0], s.employee);
  // The description and the class list are separate blocks, and each must be freed.
  KvMFree(description);
  KvMFree(classes);

  // Entries committed by another transaction are counted by the server.
  KvOid people[2] = {};
  ASSERT_EQ(KvCtxCreateNumObjects(ctx_, 2, people, "Employee"), STS_KORVANE_SUCCESS) << KvError();
  for (int32_t i = 0; i < 2; ++i) {
    int32_t age = 30 + i;
    ASSERT_EQ(KvCtxSetValue(ctx_, people[i], "age", KV_INTEGER, &age, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // Reconnects after the commit so that the next count is asked on a fresh connection and in a new
  // transaction.
  ASSERT_EQ(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();

  KvIndexDescription buffer;
  // Filled with 0xff so that a field the call leaves unwritten cannot match the small values
  // expected below.
  std::memset(&buffer, 0xff, sizeof buffer);
  KvOid class_room[1] = {};
  // Goes in as the capacity of class_room and comes back as the number of classes, 1 in both cases
  // here.
  class_count = 1;
  ASSERT_EQ(KvCtx_GetIndexInfo(ctx_, s.by_age, &entries, &buffer, &class_count, class_room), STS_KORVANE_SUCCESS)
      << KvError();
  // The two people committed above add one entry each.
  EXPECT_EQ(entries, entries_before + 2);
  EXPECT_EQ(static_cast<KvOid>(buffer.index), s.by_age);
  EXPECT_EQ(buffer.criterion_count, 1);
  EXPECT_EQ(class_count, 1u);
  EXPECT_EQ(class_room[0], s.employee);

  // No room for the one class.
  class_count = 0;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetIndexInfo(ctx_, "byAge", nullptr, nullptr, &class_count, class_room),
                                STS_KORVANE_ARRAYTOOSMALL, "1 elements needed"));
  EXPECT_EQ(class_count, 1u);
}

TEST_F(SchemaQueriesTest, IndexDescriptionFailures) {
  const Schema& s = schema_;
  KvOid* classes = nullptr;
  KvSize entries = 9;
  // A class list is requested without a place for its count, which is refused because the caller
  // could not tell its length.
  EXPECT_EQ(KvCtxMGetIndexInfo(ctx_, "byAge", &entries, nullptr, nullptr, &classes), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxMGetIndexInfo(ctx_, nullptr, &entries, nullptr, nullptr, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxMGetIndexInfo(ctx_, "noIndex", &entries, nullptr, nullptr, nullptr),
                                STS_KORVANE_NOSUCHINDEX, "Index \"noIndex\" is undefined"));
  EXPECT_EQ(entries, 0u);
  // Age is an existing object but not an index, so the error differs from the one for an unknown
  // name.
  EXPECT_EQ(KvCtx_GetIndexInfo(ctx_, s.age, &entries, nullptr, nullptr, nullptr), STS_KORVANE_INDEXEXPECTED);

  // An index made in this very transaction has nothing to describe yet.
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, kOptionAccessMode, kModeSchema), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  // Not committed, so TearDown's abort removes it again.
  const KvOid fresh = Named(ctx_, "KvIndex", "freshIndex");
  KvIndexDescription* description = nullptr;
  EXPECT_TRUE(kvtest::FailsWith(KvCtx_MGetIndexInfo(ctx_, fresh, &entries, &description, nullptr, nullptr),
                                STS_KORVANE_INDEXINCREATION, "Index \"freshIndex\" is being created"));
  EXPECT_EQ(description, nullptr);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace schemaqueries_test
