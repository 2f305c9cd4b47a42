// The rules of schema changes through the client interface against the development server:
// each rule refuses its change with its code and text, the changes it allows pass, and a
// refusal by a daemon aborts the transaction. Also the schema-building helpers that the
// other live schema tests of this binary share.

#include <functional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

namespace schemalive {

// Number of the connection option that Begin sets before it starts a transaction. The values used
// here are 2 for transactions that change the schema and 0 for those that only touch instances.
constexpr int32_t kAccessModeOption = 2;

// Returns a connected context that the caller must hand to Disconnect, or null. A refused
// connection is recorded as a non-fatal failure with the server's log, and the context is freed
// here because the caller gets no pointer to it.
KvContext* Connect(kvtest::LiveServer* server) {
  KvContext* ctx = nullptr;
  // Nothing is recorded on this path, so the caller's own check for null is what reports it.
  if (KvCtxAllocateContext(&ctx) != STS_KORVANE_SUCCESS) return nullptr;
  if (KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr) != STS_KORVANE_SUCCESS) {
    ADD_FAILURE() << "connect: " << KvError() << "\n" << server->Log();
    KvCtxFreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

// Undoes whatever the context has reached, judged by its connection state. Null is accepted
// because a fixture whose SetUp skipped or failed early still runs TearDown.
void Disconnect(KvContext* ctx) {
  if (ctx == nullptr) return;
  // Starting from INITED means that a state query which writes nothing leads to just freeing the
  // context.
  KvConnectionState state = INITED;
  KvCtxGetConnectionState(ctx, &state);
  if (state == TRANSACTION) KvCtxAbortTransaction(ctx);
  if (state == VERSIONMODE) KvCtxEndVersionAccess(ctx);
  // The state was read once, before the abort, so a context that was in a transaction passes both
  // its own branch and this one: abort, then disconnect, then free.
  if (state != INITED) KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
}

// Turns a status into a bool so that steps can be chained with && or ||, which stop at the first
// failure. The failure is recorded here with the step's name and the message current at that
// moment, before a later call can replace it.
bool Ok(KvStatus status, const std::string& step) {
  if (status == STS_KORVANE_SUCCESS) return true;
  ADD_FAILURE() << step << ": " << KvError();
  return false;
}

// Sets the access mode first and starts the transaction only if that worked. The mode is given on
// each call because transactions of both modes alternate on one connection: BuildSchema uses 2 and
// then 0, and the next case may need 2 again.
bool Begin(KvContext* ctx, int32_t mode) {
  return Ok(KvCtxSetConnectionOption(ctx, kAccessModeOption, mode), "access mode") &&
         Ok(KvCtxStartTransaction(ctx, 0), "start transaction");
}

// A failed commit is reported but not aborted here; a transaction that is still open then falls to
// Disconnect.
bool Commit(KvContext* ctx) { return Ok(KvCtxCommitTransaction(ctx, nullptr, nullptr), "commit"); }

// Creates the object and then names it, inside the transaction that the caller has open. Returns 0
// on failure, the value that the callers and the Schema fields use for "not made".
KvOid NewClass(KvContext* ctx, const std::string& name) {
  KvOid made = 0;
  if (!Ok(KvCtxCreateObject(ctx, &made, "KvClass"), "class " + name)) return 0;
  if (!Ok(KvCtxSetValue(ctx, made, "KvName", kKvString, const_cast<char*>(name.c_str()), 0), "naming " + name)) {
    return 0;
  }
  return made;
}

// A max_size of 0 leaves KvMaxSize unset: NewType(ctx, kKvString, 32) writes the size,
// NewType(ctx, kKvInteger, 0) does not.
KvOid NewType(KvContext* ctx, int32_t basic_type, int32_t max_size) {
  KvOid type = 0;
  if (!Ok(KvCtxCreateObject(ctx, &type, "KvType"), "type")) return 0;
  if (!Ok(KvCtxSetValue(ctx, type, "KvBasicType", kKvInteger, &basic_type, 0), "basic type")) return 0;
  if (max_size > 0 && !Ok(KvCtxSetValue(ctx, type, "KvMaxSize", kKvInteger, &max_size, 0), "max size")) return 0;
  return type;
}

// Builds on NewType and adds the pair as a two-element integer list, so 9 and 2 are stored as {9,
// 2}. Lists are passed with a 1 and their element count, where scalar values pass 0 and no count.
KvOid NewNumericType(KvContext* ctx, int32_t precision, int32_t scale) {
  const KvOid type = NewType(ctx, kKvNumeric, 0);
  int32_t precision_scale[2] = {precision, scale};
  // The test for 0 comes first so that a type which could not be made is not written to.
  if (type == 0 ||
      !Ok(KvCtxSetValue(ctx, type, "KvPrecisionScale", kKvIntegerList, precision_scale, 1, KvSize{2}),
          "precision and scale")) {
    return 0;
  }
  return type;
}

// An index criterion must not be nullable.
KvOid NewAttribute(KvContext* ctx, KvOid owner, const std::string& name, KvOid type, bool nullable_value) {
  KvOid attribute = 0;
  // Boolean values are handed over as a 32-bit integer, 1 or 0.
  int32_t nullable = nullable_value ? 1 : 0;
  // The attribute gets its name, nullability and type before it is attached to the class. The
  // chain stops at the first step that fails, and the object made so far stays in the caller's
  // transaction.
  if (!Ok(KvCtxCreateObject(ctx, &attribute, "KvAttribute"), "attribute " + name) ||
      !Ok(KvCtxSetValue(ctx, attribute, "KvName", kKvString, const_cast<char*>(name.c_str()), 0), name) ||
      !Ok(KvCtxSetValue(ctx, attribute, "KvNullable", kKvBoolean, &nullable, 0), "nullable") ||
      !Ok(KvCtxAddSuccessor(ctx, attribute, "KvAttributeType", type, KVAPPEND), "type of " + name) ||
      !Ok(KvCtxAddSuccessor(ctx, owner, "KvAttributes", attribute, KVAPPEND), "attributes of the class")) {
    return 0;
  }
  return attribute;
}

// Gives the relationship its target and then attaches it to the owner. The inverse is left to
// PairInverse, since both relationships must exist before they can be linked.
KvOid NewRelationship(KvContext* ctx, KvOid owner, const std::string& name, KvOid target) {
  KvOid relationship = 0;
  if (!Ok(KvCtxCreateObject(ctx, &relationship, "KvRelationship"), "relationship " + name) ||
      !Ok(KvCtxSetValue(ctx, relationship, "KvName", kKvString, const_cast<char*>(name.c_str()), 0), name) ||
      !Ok(KvCtxAddSuccessor(ctx, relationship, "KvSuccessors", target, KVAPPEND), "successors of " + name) ||
      !Ok(KvCtxAddSuccessor(ctx, owner, "KvRelationships", relationship, KVAPPEND), "relationships")) {
    return 0;
  }
  return relationship;
}

// Links one direction only, from relationship to inverse; BuildSchema calls it once for the pair.
bool PairInverse(KvContext* ctx, KvOid relationship, KvOid inverse) {
  return Ok(KvCtxAddSuccessor(ctx, relationship, "KvInverseRelationship", inverse, KVAPPEND), "inverse");
}

// Creates the index with its sort order first, then the criteria, then the class. The criteria are
// appended in the order of the vector, so the position in the vector decides which order entry
// belongs to which criterion.
KvOid NewIndex(KvContext* ctx, const std::string& name, KvOid owner, const std::vector<KvOid>& criteria) {
  KvOid index = 0;
  // One entry of 1 per criterion: {age} gives {1}, and two criteria would give {1, 1}.
  std::vector<int32_t> ascending(criteria.size(), 1);
  if (!Ok(KvCtxCreateObject(ctx, &index, "KvIndex"), "index " + name) ||
      !Ok(KvCtxSetValue(ctx, index, "KvName", kKvString, const_cast<char*>(name.c_str()), 0), name) ||
      !Ok(KvCtxSetValue(ctx, index, "KvCriteriaOrder", kKvIntegerList, ascending.data(), 1,
                        static_cast<KvSize>(ascending.size())),
          "criteria order")) {
    return 0;
  }
  // A criterion that fails ends the build with 0, even though the index object already exists in
  // the transaction.
  for (KvOid criterion : criteria) {
    if (!Ok(KvCtxAddSuccessor(ctx, index, "KvCriteria", criterion, KVAPPEND), "criterion")) return 0;
  }
  if (!Ok(KvCtxAddSuccessor(ctx, index, "KvClasses", owner, KVAPPEND), "indexed class")) return 0;
  return index;
}

// Ties the dictionary to the one attribute whose values it keys. BuildSchema makes it last and
// takes a non-zero result as its go-ahead to commit.
KvOid NewDictionary(KvContext* ctx, const std::string& name, KvOid attribute) {
  KvOid dictionary = 0;
  if (!Ok(KvCtxCreateObject(ctx, &dictionary, "KvEntryPointDictionary"), "dictionary " + name) ||
      !Ok(KvCtxSetValue(ctx, dictionary, "KvName", kKvString, const_cast<char*>(name.c_str()), 0), name) ||
      !Ok(KvCtxAddSuccessor(ctx, dictionary, "KvEntryPointOf", attribute, KVAPPEND), "dictionary attribute")) {
    return 0;
  }
  return dictionary;
}

}  // namespace schemalive

namespace schema_rules_test {

#ifdef KVS_PROGRAM_PATH

using namespace schemalive;

// One schema per case, named apart by the case's prefix: a class with two strings, an
// integer, a numeric and an integer-list attribute, an index on the integer and on the list,
// a dictionary on the first string, and a relationship with its inverse to a second class;
// committed, then optionally one instance of each class in a transaction of its own.
struct Schema {
  // Put in front of the class, attribute, relationship, index and dictionary names, so that the
  // cases can share one database.
  std::string prefix;
  KvOid person = 0, team = 0;
  KvOid name = 0, age = 0, salary = 0, scores = 0;
  // The two string types are kept apart on purpose: name_type belongs to the attribute that the
  // dictionary keys, nick_type to one that no dictionary or index uses. The size rules for the two
  // differ, and the cases test each by itself.
  KvOid name_type = 0, nick_type = 0, salary_type = 0;
  KvOid teams = 0, members = 0;
  KvOid by_age = 0, by_scores = 0, names = 0;
  // Stays 0 unless BuildSchema was asked for instances, so a case that uses it must set
  // with_instances.
  KvOid person_instance = 0;

  // Returns a temporary string. Its c_str() may be used within the same call expression, but must
  // not be stored.
  std::string Name(const char* what) const { return prefix + what; }
};

// Fills in the identifiers as it goes and returns false when it stops early. On success no
// transaction is open, and the caller begins its own for the change under test.
bool BuildSchema(KvContext* ctx, Schema* s, bool with_instances) {
  if (!Begin(ctx, 2)) return false;
  s->person = NewClass(ctx, s->Name("Person"));
  s->team = NewClass(ctx, s->Name("Team"));
  s->name_type = NewType(ctx, kKvString, 32);
  s->salary_type = NewNumericType(ctx, 9, 2);
  s->name = NewAttribute(ctx, s->person, s->Name("name"), s->name_type, true);
  // Age is not nullable because it becomes the criterion of ByAge; the same holds for scores and
  // ByScores below.
  s->age = NewAttribute(ctx, s->person, s->Name("age"), NewType(ctx, kKvInteger, 0), false);
  s->salary = NewAttribute(ctx, s->person, s->Name("salary"), s->salary_type, true);
  s->nick_type = NewType(ctx, kKvString, 32);
  NewAttribute(ctx, s->person, s->Name("nick"), s->nick_type, true);
  s->scores = NewAttribute(ctx, s->person, s->Name("scores"), NewType(ctx, kKvIntegerList, 0), false);
  s->teams = NewRelationship(ctx, s->person, s->Name("teams"), s->team);
  s->members = NewRelationship(ctx, s->team, s->Name("members"), s->person);
  // Both relationships must have been made before they are paired, and the order of the tests
  // ensures it.
  if (s->teams == 0 || s->members == 0 || !PairInverse(ctx, s->teams, s->members)) return false;
  s->by_age = NewIndex(ctx, s->Name("ByAge"), s->person, {s->age});
  s->by_scores = NewIndex(ctx, s->Name("ByScores"), s->person, {s->scores});
  s->names = NewDictionary(ctx, s->Name("Names"), s->name);
  // The commit puts the index and the dictionary into an earlier transaction than the case's
  // change. The rules about objects "created during a previous transaction" depend on that.
  if (s->names == 0 || !Commit(ctx)) return false;
  if (!with_instances) return true;
  // Instances come in a second transaction, in mode 0, once their classes are committed.
  if (!Begin(ctx, 0)) return false;
  KvOid team = 0;
  const std::string person_class = s->Name("Person");
  const std::string team_class = s->Name("Team");
  int32_t age = 30;
  int32_t scores[2] = {1, 2};
  // Age and scores must be set because neither is nullable. The person is added to the team's
  // members, so both classes have an instance and the cases can try changes on either of them.
  return Ok(KvCtxCreateObject(ctx, &s->person_instance, person_class.c_str()), "person") &&
         Ok(KvCtxSetValue(ctx, s->person_instance, s->Name("age").c_str(), kKvInteger, &age, 0), "age") &&
         Ok(KvCtxSetValue(ctx, s->person_instance, s->Name("scores").c_str(), kKvIntegerList, scores, 1, KvSize{2}),
            "scores") &&
         Ok(KvCtxCreateObject(ctx, &team, team_class.c_str()), "team") &&
         Ok(KvCtxAddSuccessor(ctx, team, s->Name("members").c_str(), s->person_instance, KVAPPEND), "member") &&
         Commit(ctx);
}

// Like the two setters below, returns the raw status instead of going through Ok, because a
// refusal is the expected result of many cases and must not be recorded as a failure.
KvStatus SetInt(KvContext* ctx, KvOid object, const char* attribute, int32_t value) {
  return KvCtxSetValue(ctx, object, attribute, kKvInteger, &value, 0);
}
// The vector is taken by value because the call needs a non-const pointer to the elements; callers
// can then pass a braced list such as {0, 1}.
KvStatus SetIntList(KvContext* ctx, KvOid object, const char* attribute, std::vector<int32_t> values) {
  return KvCtxSetValue(ctx, object, attribute, kKvIntegerList, values.data(), 1, static_cast<KvSize>(values.size()));
}
KvStatus SetName(KvContext* ctx, KvOid object, const std::string& name) {
  return KvCtxSetValue(ctx, object, "KvName", kKvString, const_cast<char*>(name.c_str()), 0);
}

// Starts one server for the test and connects one context, which all the cases in the table share.
class SchemaRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseTemporaryRegistry();
    // The skip leaves SetUp at once, with ctx_ still null, which Disconnect accepts.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ctx_ = Connect(&server_);
    ASSERT_NE(ctx_, nullptr);
  }
  // Runs before the members are destroyed, so the context is disconnected while server_ still
  // exists.
  void TearDown() override { Disconnect(ctx_); }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
};

// Each case changes the schema of its own prefix in one transaction of data access mode 2
// (mode 0 where it says so) and commits. The change's first failure, or the commit's, is
// compared with the expected code and text; a refusal that comes from a daemon must leave
// the connection CONNECTED with the transaction aborted.
TEST_F(SchemaRulesTest, EachRuleRefusesItsChangeAndAllowedChangesPass) {
  using Change = std::function<KvStatus(KvContext*, const Schema&)>;
  // One row of the table. The change returns its first failing status and leaves the commit to the
  // loop, so a rule may refuse either at the call or at the commit.
  struct Case {
    const char* what;
    bool with_instances;
    int32_t mode;
    Change change;
    // Compared when the refusal leaves the transaction alone. When aborted is set, the loop
    // expects STS_KORVANE_CHECKERRORABORT instead, and text is what tells the rules apart.
    KvStatus code;
    std::string text;  // part of the message; empty for a success
    bool aborted;      // the error exit ended the transaction
  };
  // One character over the longest name accepted; longest_name below sits exactly on the limit of
  // 256. Both must be declared before the table, whose lambdas hold references to them.
  const std::string long_name(257, 'n');
  const std::string longest_name(256, 'm');
  const Case cases[] = {
      // Names.
      {"a class name of 257 characters", false, 2,
       [&](KvContext* ctx, const Schema&) {
         KvOid made = 0;
         // Created with the plain call rather than NewClass, so that the oversized name is the
         // first one the class is given and a refusal comes back as a status.
         const KvStatus st = KvCtxCreateObject(ctx, &made, "KvClass");
         return st != STS_KORVANE_SUCCESS ? st : SetName(ctx, made, long_name);
       },
       STS_KORVANE_INVALATTSIZE, "Invalid size 257 for attribute <KvAttribute \"KvName\">", true},
      {"a class name of 256 characters", false, 2,
       [&](KvContext* ctx, const Schema&) { return SetName(ctx, NewClass(ctx, "tmp"), longest_name); },
       STS_KORVANE_SUCCESS, "", false},
      {"a class name taken by another class, in another case", false, 2,
       [](KvContext* ctx, const Schema& s) {
         // This is the third case, so its prefix is "s2_": the new name "s2_PERSON" differs from
         // the existing "s2_Person" only by case.
         std::string upper = s.Name("PERSON");
         return SetName(ctx, NewClass(ctx, s.Name("fresh")), upper);
       },
       STS_KORVANE_CLASSEXISTS, "is already the name of the class", true},
      {"two attributes of one name in a class", false, 2,
       [](KvContext* ctx, const Schema& s) {
         // The new attribute repeats the name of age but has a string type, so the clash lies in
         // the name alone. It arises only when the attribute joins the Person class in the last
         // step.
         KvOid made = 0;
         KvStatus st = KvCtxCreateObject(ctx, &made, "KvAttribute");
         if (st == STS_KORVANE_SUCCESS) st = SetName(ctx, made, s.Name("age"));
         if (st == STS_KORVANE_SUCCESS) st = KvCtxAddSuccessor(ctx, made, "KvAttributeType", s.name_type, KVAPPEND);
         return st != STS_KORVANE_SUCCESS ? st : KvCtxAddSuccessor(ctx, s.person, "KvAttributes", made, KVAPPEND);
       },
       STS_KORVANE_MULTIPLYDEFINEDPROP, "Multiple definitions exist for property", true},
      {"a renamed attribute keeps the class's names unique", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetName(ctx, s.age, s.Name("years")); }, STS_KORVANE_SUCCESS,
       "", false},
      // Inheritance.
      {"a superclass that would close a cycle", false, 2,
       [](KvContext* ctx, const Schema& s) {
         // The first link alone is allowed, as the next case shows. The second makes Person a
         // subclass of its own subclass and closes the cycle.
         const KvStatus st = KvCtxAddSuccessor(ctx, s.team, "KvSuperclasses", s.person, KVAPPEND);
         return st != STS_KORVANE_SUCCESS ? st : KvCtxAddSuccessor(ctx, s.person, "KvSuperclasses", s.team, KVAPPEND);
       },
       STS_KORVANE_INVALSUPCLASS, "otherwise a cycle in the inheritance would be created", true},
      {"a superclass without a cycle", false, 2,
       [](KvContext* ctx, const Schema& s) {
         return KvCtxAddSuccessor(ctx, s.team, "KvSuperclasses", s.person, KVAPPEND);
       },
       STS_KORVANE_SUCCESS, "", false},
      // Cardinalities.
      {"a cardinality restricted with instances", true, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.teams, "KvCardinality", {0, 1}); },
       STS_KORVANE_INVALCARDMODIF, "You cannot restrict the value of", false},
      {"a cardinality restricted without instances", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.teams, "KvCardinality", {0, 1}); },
       STS_KORVANE_SUCCESS, "", false},
      {"a cardinality whose maximum is below its minimum", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.teams, "KvCardinality", {3, 1}); },
       STS_KORVANE_INVALCARDINALITY, "<KvAttribute \"KvCardinality\">'s value of", true},
      // Numeric precision and scale.
      {"precision changed with instances", true, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.salary_type, "KvPrecisionScale", {12, 2}); },
       STS_KORVANE_INVALATTMODIF1, "You cannot modify KvPrecisionScale's value of", false},
      {"precision changed without instances", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.salary_type, "KvPrecisionScale", {12, 2}); },
       STS_KORVANE_SUCCESS, "", false},
      {"a scale above the precision", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.salary_type, "KvPrecisionScale", {4, 6}); },
       STS_KORVANE_INVALNUMFORMAT, "Invalid numeric format", false},
      // String sizes.
      {"a string size restricted with instances", true, 2,
       [](KvContext* ctx, const Schema& s) { return SetInt(ctx, s.nick_type, "KvMaxSize", 16); },
       STS_KORVANE_INVALSIZEMODIF, "You cannot restrict the value of", false},
      {"the size of a string keyed by an earlier dictionary", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetInt(ctx, s.name_type, "KvMaxSize", 64); },
       STS_KORVANE_INVALATTMODIF7, "has an entry_point dictionary created in a previous transaction", true},
      {"a string size enlarged with instances", true, 2,
       [](KvContext* ctx, const Schema& s) { return SetInt(ctx, s.nick_type, "KvMaxSize", 64); },
       STS_KORVANE_SUCCESS, "", false},
      // Indexes and dictionaries made in an earlier transaction keep their definition.
      {"a criterion added to an earlier index", false, 2,
       [](KvContext* ctx, const Schema& s) {
         return KvCtxAddSuccessor(ctx, s.by_age, "KvCriteria", s.salary, KVAPPEND);
       },
       STS_KORVANE_INVALINDEXMODIF4, "You cannot add a criterion to", true},
      {"the order of an earlier index", false, 2,
       [](KvContext* ctx, const Schema& s) { return SetIntList(ctx, s.by_age, "KvCriteriaOrder", {0}); },
       STS_KORVANE_INVALINDEXMODIF1, "that has been created during a previous transaction", true},
      {"an attribute keyed by an earlier index", false, 2,
       [](KvContext* ctx, const Schema& s) { return KvCtxRemoveObject(ctx, s.age); },
       STS_KORVANE_INVALINDEXMODIF5, "You cannot remove a criterion from", true},
      {"a criterion added to an index of this transaction", false, 2,
       [](KvContext* ctx, const Schema& s) {
         // This index is new in the current transaction, so unlike by_age it may still change.
         // NewIndex gives it the order {1} for age; the list grows to {1, 0} before scores is
         // added, so that two criteria meet two order entries.
         const KvOid index = NewIndex(ctx, s.Name("ByAgeScores"), s.person, {s.age});
         const KvStatus st = SetIntList(ctx, index, "KvCriteriaOrder", {1, 0});
         return st != STS_KORVANE_SUCCESS ? st : KvCtxAddSuccessor(ctx, index, "KvCriteria", s.scores, KVAPPEND);
       },
       STS_KORVANE_SUCCESS, "", false},
      {"the case sensitivity of an earlier dictionary", false, 2,
       [](KvContext* ctx, const Schema& s) {
         int32_t sensitive = 1;
         return KvCtxSetValue(ctx, s.names, "KvCaseSensitive", kKvBoolean, &sensitive, 0);
       },
       STS_KORVANE_INVALEPDICTMODIF, "that has been created during a previous transaction", true},
      // Slices of indexed values.
      {"a slice of an indexed list value", true, 0,
       [](KvContext* ctx, const Schema& s) {
         // Scores is the criterion of ByScores, which is why writing only part of the list is
         // refused. The case needs the instance and runs in mode 0, as it changes data and not the
         // schema.
         int32_t values[2] = {4, 5};
         return KvCtxSetListElements(ctx, s.person_instance, s.Name("scores").c_str(), kKvIntegerList, values,
                                     KvSize{2}, 0, 1);
       },
       STS_KORVANE_INDEXEDATT, "is an index criterion or has a make entry function", false},
      // Classes with instances.
      {"an attribute removed from a class with instances", true, 2,
       [](KvContext* ctx, const Schema& s) {
         // A local copy, because the call takes the address of a non-const identifier and the
         // schema is const here.
         KvOid attribute = s.salary;
         return KvCtxRemoveNumSuccessors(ctx, s.person, "KvAttributes", KvSize{1}, &attribute);
       },
       STS_KORVANE_INVALCLASSMODIF4, "which has instances", false},
      {"a class with instances removed", true, 2,
       [](KvContext* ctx, const Schema& s) { return KvCtxRemoveObject(ctx, s.team); },
       // Named by the name it had, which the removal has taken away.
       STS_KORVANE_CLASSWITHINSTANCES, "Team\">, which has instances", true},
      {"a class without instances removed", false, 2,
       [](KvContext* ctx, const Schema& s) { return KvCtxRemoveObject(ctx, NewClass(ctx, s.Name("Gone"))); },
       STS_KORVANE_SUCCESS, "", false},
  };
  // Numbers the prefixes "s0_", "s1_" and so on. Accepted changes stay committed in the shared
  // database, so without distinct names a later schema would collide with an earlier one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Schema schema;
    schema.prefix = "s" + std::to_string(n++) + "_";
    // A schema that cannot be built ends the whole test, since the shared connection may be left
    // inside a transaction.
    ASSERT_TRUE(BuildSchema(ctx_, &schema, c.with_instances)) << server_.Log();
    ASSERT_TRUE(Begin(ctx_, c.mode));
    KvStatus st = c.change(ctx_, schema);
    // The commit is tried only if the change itself passed; its status then takes the place of the
    // change's, so the checks below see one result for both.
    if (st == STS_KORVANE_SUCCESS) st = KvCtxCommitTransaction(ctx_, nullptr, nullptr);
    // Read before the checks, because the state tells a refusal that ended the transaction from
    // one that left it open.
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    if (c.code == STS_KORVANE_SUCCESS) {
      EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
    } else if (c.aborted) {
      EXPECT_TRUE(kvtest::FailsWith(st, STS_KORVANE_CHECKERRORABORT, c.text));
      EXPECT_EQ(state, CONNECTED);
    } else {
      // A refusal without an abort is checked by code and text only; the transaction may still be
      // open afterwards.
      EXPECT_TRUE(kvtest::FailsWith(st, c.code, c.text));
    }
    // Ends a transaction that a refusal left open, so that the next case can set its access mode
    // and start afresh.
    if (state == TRANSACTION) KvCtxAbortTransaction(ctx_);
  }
}

#endif  // KVS_PROGRAM_PATH

}  // namespace schema_rules_test
