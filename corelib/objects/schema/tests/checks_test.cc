// Tests of the checks and daemons of the meta-schema on a cache that holds the predefined
// meta-schema and schema objects built in memory, and of their one-time registration.
#include "kvobjects/checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/makeentry.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "offline_schema_cache.h"
#include "kvobjects/serviceregistry.h"
#include "kvobjects/smallroutines.h"
#include "kvobjects/valuetype.h"

namespace checks_test {

using kvtest::Pd;
using SchemaCache = kvtest::OfflineSchemaCache;

// Calls the checks and daemons on schema objects built in memory and compares the returned status
// and the text that KvError() gives. Checks are called through CheckFn with an argument count of
// 6; daemons are found in KvDaemonFunctionTable and mostly run through KvCallDaemon with an object
// and a property. Make, SetInt and Link put the objects a rule looks at into cache_ before the
// call. The last error, the pending successors and the instance probe live outside the cache, so
// the order of calls matters. Tests that fill the process-wide service registry do so in a child
// process.
class ChecksTest : public testing::Test {
 protected:
  // The pending successors are set by a free function and outlive cache_. Clearing them here,
  // which gtest does even after a fatal assertion, keeps a list announced in one test from
  // reaching a daemon called in the next.
  void TearDown() override { KvClearDaemonPending(); }

  // Builds an object that looks loaded: oid first, then its meta-class, then the insertion, which
  // is given no oid of its own and so needs it set on the object. OnLoad is not run, so a test
  // that depends on what loading derives must call it itself, as RenameScenario does. With a null
  // name the object gets no KvName value.
  KvObjHandle* Make(int32_t kind, KvOid oid, int class_index, const char* name) {
    KvObjHandle* object = KvMakeKindObject(kind, &cache_, nullptr, oid);
    object->SetOid(oid);
    object->SetClass(cache_.Predefined(class_index));
    cache_.Insert(object, kind);
    object->SetLoadState(kKvLoadComplete);
    if (name != nullptr) {
      // The slot is marked as coming from the server, so the name counts as a stored value and not
      // as a change made in this transaction.
      KvValueSlot* slot = object->AddValueSlot(Pd(kKvPdName), kKvString, kKvSlotFromServer);
      EXPECT_EQ(slot->type->Assign(&slot->value, name, 0, nullptr, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
    }
    return object;
  }
  // Stores one scalar integer as a value from the server. ASSERT_EQ leaves just this helper when
  // the assignment fails; the test that called it goes on with the failure recorded.
  void SetInt(KvObjHandle* object, KvOid attribute, int32_t v) {
    KvValueSlot* slot = object->AddValueSlot(attribute, kKvInteger, kKvSlotFromServer);
    ASSERT_EQ(slot->type->Assign(&slot->value, &v, 0, nullptr, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  }
  // Writes one direction of a relationship. The successors get no inverse value, so a test has to
  // link the side from which the daemon starts: the criterion test links the attribute to its
  // index and leaves the index without criteria.
  static void Link(KvObjHandle* object, KvOid relationship, std::initializer_list<KvOid> successors) {
    KvRelValue* value = object->AddRelValue(relationship, kKvRelComplete);
    std::vector<KvOid> list(successors);
    ASSERT_TRUE(value->InitPredefined(static_cast<int32_t>(list.size()), list.data()));
  }
  // The registered function of a daemon name, in its calling form.
  static KvAttributeHook Daemon(const char* name) {
    for (const KvServiceRow& row : KvDaemonFunctionTable) {
      // Table rows hold the function in a general pointer type, so it has to be cast back to the
      // hook signature before a call. Names are compared exactly, with case.
      if (std::strcmp(row.name, name) == 0) return reinterpret_cast<KvAttributeHook>(row.function);
    }
    // An unknown name is recorded as a failure of the test without stopping it, and the caller
    // receives null.
    ADD_FAILURE() << "no daemon " << name;
    return nullptr;
  }

  // A member, so that the body run inside the child process can use Make, Daemon and cache_ of the
  // fixture. It is defined after the test that starts it.
  void RenameScenario();

  // gtest builds a new fixture for each test, so each starts with a fresh cache and may use the
  // same oids again, such as 0x1000 for Person.
  SchemaCache cache_;
};

// Does the same search as ChecksTest::Daemon for one fixed name, for the context test below, which
// does not use that fixture. A missing row gives null without recording a failure.
KvAttributeHook KvAfterUpdExternalNameForTest() {
  for (const KvServiceRow& row : KvDaemonFunctionTable) {
    if (std::strcmp(row.name, "after-upd-external-name") == 0) return reinterpret_cast<KvAttributeHook>(row.function);
  }
  return nullptr;
}

using CheckFn = KvStatus (*)(KvObjCache*, int32_t, int32_t, void*, int32_t, uint32_t*, KvOid, KvOid);

// Runs one row per input through its check. The count 6 stands for the arguments that follow it:
// type, value, rank, dimensions, attribute and object. Attribute and object are predefined, so the
// messages can show their known names, KvName and KvSuperclasses.
TEST_F(ChecksTest, ValueChecksWithTheirMessages) {
  // A numeric type object, whose precision and scale the last check examines.
  KvObjHandle* numeric = Make(kKvKindType, 0x1800, kKvPdType, nullptr);
  // The two type objects differ in their basic type alone. The pair {20,0} is refused for 0x1800
  // and accepted for 0x1801, which shows that the precision rule applies to numeric types and
  // reads the basic type from the object it is given.
  SetInt(numeric, Pd(kKvPdBasicType), kKvNumeric);
  KvObjHandle* integer = Make(kKvKindType, 0x1801, kKvPdType, nullptr);
  SetInt(integer, Pd(kKvPdBasicType), kKvInteger);

  // Lengths on both sides of the upper limit: 256 characters pass and 257 are refused. The empty
  // name covers the lower end.
  const std::string long_name(257, 'n');
  const std::string full_name(256, 'n');
  int32_t zero = 0, two = 2, any = kKvAny, unknown = 52, too_big = 62, integer_code = kKvInteger;
  // Pairs of minimum and maximum. A maximum of -1 is accepted with minimum 0, while -1 as minimum
  // is refused; {2,1} and {1,0} fail because the maximum lies below the minimum.
  int32_t card_ok[2] = {0, -1}, card_reversed[2] = {2, 1}, card_negative[2] = {-1, 5}, card_zero_max[2] = {1, 0};
  // The check looks at no more than the first four entries, which must be 0 or 1. With five
  // dimensions the trailing 7 is therefore not judged, while the 2 in second place of the other
  // list is refused.
  int32_t order_ok[5] = {1, 0, 1, 0, 7}, order_bad[2] = {1, 2};
  // Pairs of precision and scale. Precision 19 passes and 20 is refused even with scale 0; {5,6}
  // fails because the scale is larger than the precision.
  int32_t prec_ok[2] = {19, 16}, prec_wide[2] = {20, 0}, prec_scale[2] = {5, 6};
  // List lengths, passed with rank 1. The length a check sees comes from here and not from the
  // array: card_ok with one_dim is a list of one element and is refused, although the same array
  // passes with two_dims.
  uint32_t two_dims[1] = {2}, five_dims[1] = {5}, one_dim[1] = {1};
  const KvOid att = Pd(kKvPdName);
  const KvOid obj = Pd(kKvPdSuperclasses);
  const struct {
    const char* what;
    CheckFn check;
    int32_t type;
    void* value;
    int32_t rank;
    uint32_t* dims;
    // The object said to hold the value. For most rows it matters to the message alone, but
    // KvCheckPrecScale looks up its basic type, so those rows name 0x1800 or 0x1801.
    KvOid object;
    KvStatus expected;
    // Null means that the status alone is compared. Rows that expect success carry an empty text,
    // which is not compared either.
    const char* text;
  } cases[] = {
      {"non-empty", KvCheckNotEmptyString, kKvString, const_cast<char*>("x"), 0, nullptr, obj, STS_KORVANE_SUCCESS, ""},
      {"empty", KvCheckNotEmptyString, kKvString, const_cast<char*>(""), 0, nullptr, obj, STS_KORVANE_EMPTYSTRING,
       "KORVANE-E-EMPTYSTRING, <KvAttribute \"KvName\">'s value of object <KvRelationship \"KvSuperclasses\"> "
       "should be a non-empty string"},
      {"null string", KvCheckNotEmptyString, kKvString, nullptr, 0, nullptr, obj, STS_KORVANE_EMPTYSTRING, nullptr},
      {"other type passes", KvCheckNotEmptyString, kKvInteger, &zero, 0, nullptr, obj, STS_KORVANE_SUCCESS, ""},
      {"256 chars", KvCheckStringFrom1To256, kKvString, const_cast<char*>(full_name.c_str()), 0, nullptr, obj,
       STS_KORVANE_SUCCESS, ""},
      {"257 chars", KvCheckStringFrom1To256, kKvString, const_cast<char*>(long_name.c_str()), 0, nullptr, obj,
       STS_KORVANE_INVALNAMESIZE,
       "KORVANE-E-INVALNAMESIZE, <KvAttribute \"KvName\">'s value in <KvRelationship \"KvSuperclasses\"> must be a "
       "string between 1 and 256 chars"},
      {"empty name", KvCheckStringFrom1To256, kKvString, const_cast<char*>(""), 0, nullptr, obj,
       STS_KORVANE_INVALNAMESIZE, nullptr},
      {"zero", KvCheckZeroOrOne, kKvInteger, &zero, 0, nullptr, obj, STS_KORVANE_SUCCESS, ""},
      {"two", KvCheckZeroOrOne, kKvInteger, &two, 0, nullptr, obj, STS_KORVANE_INVALOVERRID,
       "KORVANE-E-INVALOVERRID, <KvAttribute \"KvName\">'s value in <KvRelationship \"KvSuperclasses\"> must be "
       "equal to 0 or 1"},
      {"{0,-1}", KvCheckCardinality, kKvIntegerList, card_ok, 1, two_dims, obj, STS_KORVANE_SUCCESS, ""},
      {"{2,1}", KvCheckCardinality, kKvIntegerList, card_reversed, 1, two_dims, obj, STS_KORVANE_INVALCARDINALITY,
       "KORVANE-E-INVALCARDINALITY, <KvAttribute \"KvName\">'s value of <KvRelationship \"KvSuperclasses\"> is "
       "invalid"},
      {"{-1,5}", KvCheckCardinality, kKvIntegerList, card_negative, 1, two_dims, obj, STS_KORVANE_INVALCARDINALITY,
       nullptr},
      {"{1,0}", KvCheckCardinality, kKvIntegerList, card_zero_max, 1, two_dims, obj, STS_KORVANE_INVALCARDINALITY,
       nullptr},
      {"one element", KvCheckCardinality, kKvIntegerList, card_ok, 1, one_dim, obj, STS_KORVANE_INVALCARDINALITY,
       nullptr},
      {"integer type", KvCheckType, kKvInteger, &integer_code, 0, nullptr, obj, STS_KORVANE_SUCCESS, ""},
      {"KV_ANY", KvCheckType, kKvInteger, &any, 0, nullptr, obj, STS_KORVANE_SUCCESS, ""},
      {"code without type", KvCheckType, kKvInteger, &unknown, 0, nullptr, obj, STS_KORVANE_INVALATTMODIF2,
       "KORVANE-E-INVALATTMODIF2, invalid type for attribute <KvAttribute \"KvName\"> in object <KvRelationship "
       "\"KvSuperclasses\">"},
      {"code past the table", KvCheckType, kKvInteger, &too_big, 0, nullptr, obj, STS_KORVANE_INVALATTMODIF2, nullptr},
      {"a list is no type", KvCheckType, kKvIntegerList, card_ok, 1, two_dims, obj, STS_KORVANE_INVALATTMODIF2,
       nullptr},
      {"order, fifth ignored", KvCheckCriteriaOrder, kKvIntegerList, order_ok, 1, five_dims, obj, STS_KORVANE_SUCCESS,
       ""},
      {"order of 2", KvCheckCriteriaOrder, kKvIntegerList, order_bad, 1, two_dims, obj, STS_KORVANE_INVALCRITERIAORDER,
       "KORVANE-E-INVALCRITERIAORDER, <KvAttribute \"KvName\">'s value of index <KvRelationship \"KvSuperclasses\"> "
       "is invalid"},
      {"{19,16}", KvCheckPrecScale, kKvIntegerList, prec_ok, 1, two_dims, 0x1800, STS_KORVANE_SUCCESS, ""},
      {"{20,0}", KvCheckPrecScale, kKvIntegerList, prec_wide, 1, two_dims, 0x1800, STS_KORVANE_INVALNUMFORMAT,
       "KORVANE-E-INVALNUMFORMAT, Invalid numeric format"},
      {"{5,6}", KvCheckPrecScale, kKvIntegerList, prec_scale, 1, two_dims, 0x1800, STS_KORVANE_INVALNUMFORMAT, nullptr},
      {"not numeric", KvCheckPrecScale, kKvIntegerList, prec_wide, 1, two_dims, 0x1801, STS_KORVANE_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.check(&cache_, 6, c.type, c.value, c.rank, c.dims, att, c.object), c.expected) << c.what;
    if (c.text != nullptr && c.expected != STS_KORVANE_SUCCESS) {
      EXPECT_STREQ(KvError(), c.text) << c.what;
    }
  }
  // A count of 5 must be refused whatever the value is. The zero passed here is accepted by
  // KvCheckZeroOrOne in the table above, so the refusal can come from the count alone. The skipped
  // row is not called in this six-argument form.
  for (const KvServiceRow& row : KvCheckFunctionTable) {
    if (std::strcmp(row.name, "check-meta-schema") == 0) continue;
    auto check = reinterpret_cast<CheckFn>(row.function);
    EXPECT_EQ(check(&cache_, 5, kKvInteger, &zero, 0, nullptr, att, obj), STS_KORVANE_INSUFARGS) << row.name;
    EXPECT_STREQ(KvError(), "KORVANE-E-INSUFARGS, 5 arguments passed instead of 6 expected");
  }
}

TEST_F(ChecksTest, DependenciesCheckPrintsItsArguments) {
  testing::internal::CaptureStdout();
  // This check takes its numbers from the places of type and value: 12 is printed as the class and
  // 34 as the property. The 34 travels as a pointer but is no address, so the function must read
  // it as a number and not follow it.
  EXPECT_EQ(KvCheckDependencies(&cache_, 6, 12, reinterpret_cast<void*>(34), 0, nullptr, 0, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CHECK DEPENDENCIES: class 12 prop 34\n");
}

// Shows the difference between calling a daemon through KvCallDaemon and calling it directly. A
// failure through KvCallDaemon leaves KvCheckErrorPending() at 1; the direct call that fails
// afterwards reports its own error and leaves the flag at 0.
TEST_F(ChecksTest, MetaSchemaObjectsCannotChangeAndAFailedDaemonFlagsTheThread) {
  Make(kKvKindClass, 0x1000, kKvPdClass, "Person");
  EXPECT_EQ(KvCallDaemon(KvCheckMetaSchema, &cache_, 0x1000, Pd(kKvPdName)), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCheckErrorPending(), 0);
  // The property is the same as in the accepted call for Person, so the refusal depends on the
  // object: KvClass belongs to the predefined meta-schema.
  EXPECT_EQ(KvCallDaemon(KvCheckMetaSchema, &cache_, Pd(kKvPdClass), Pd(kKvPdName)), STS_KORVANE_METASCHEMAOBJECT);
  EXPECT_STREQ(KvError(), "KORVANE-E-METASCHEMAOBJECT, You cannot modify <KvClass \"KvClass\">, which is a meta "
                          "schema object");
  EXPECT_EQ(KvCheckErrorPending(), 1);
  // The next error report clears the flag.
  EXPECT_EQ(KvCheckMetaSchema(&cache_, 1, 0x1000, 0), STS_KORVANE_INSUFARGS);
  EXPECT_STREQ(KvError(), "KORVANE-E-INSUFARGS, 1 arguments passed instead of 2 expected");
  EXPECT_EQ(KvCheckErrorPending(), 0);
  // Daemons expect two arguments after the count, object and property. Each row has to refuse a
  // count of 1, even for Person, which is an ordinary class.
  for (const KvServiceRow& row : KvDaemonFunctionTable) {
    EXPECT_EQ(reinterpret_cast<KvAttributeHook>(row.function)(&cache_, 1, 0x1000, 0), STS_KORVANE_INSUFARGS)
        << row.name;
  }
}

// An index counts as made in an earlier transaction when it carries neither the new nor the
// being-deleted bit, as 0x3000 does. Its criteria and attributes are then fixed. The class 0x1000
// passes before-rm-criteria because the rule is about indexes.
TEST_F(ChecksTest, IndexesAndDictionariesOfEarlierTransactionsKeepTheirShape) {
  Make(kKvKindIndex, 0x3000, kKvPdIndex, "Old");
  KvObjHandle* new_index = Make(kKvKindIndex, 0x3001, kKvPdIndex, "New");
  // This bit is what makes the index one of the current transaction; it is otherwise built like
  // Old, and its criteria may still be added, removed and changed.
  new_index->SetStateBits(kKvStNew);
  KvObjHandle* dying_index = Make(kKvKindIndex, 0x3002, kKvPdIndex, "Dying");
  // An index on its way out must let go of its criteria, so both their removal and an attribute
  // update pass although the index is not new.
  dying_index->SetStateBits(kKvStBeingDeleted);
  Make(kKvKindEntryPointDictionary, 0x4000, kKvPdEntryPointDictionary, "Dict");
  Make(kKvKindClass, 0x1000, kKvPdClass, "Person");
  const struct {
    const char* daemon;
    KvOid object;
    KvOid property;
    KvStatus expected;
    const char* text;
  } cases[] = {
      {"before-add-criteria", 0x3000, Pd(kKvPdCriteria), STS_KORVANE_INVALINDEXMODIF4,
       "KORVANE-E-INVALINDEXMODIF4, You cannot add a criterion to <KvIndex \"Old\"> that has been created during a "
       "previous transaction"},
      {"before-add-criteria", 0x3001, Pd(kKvPdCriteria), STS_KORVANE_SUCCESS, nullptr},
      {"before-rm-criteria", 0x3000, Pd(kKvPdCriteria), STS_KORVANE_INVALINDEXMODIF5,
       "KORVANE-E-INVALINDEXMODIF5, You cannot remove a criterion from <KvIndex \"Old\"> that has been created "
       "during a previous transaction"},
      {"before-rm-criteria", 0x3001, Pd(kKvPdCriteria), STS_KORVANE_SUCCESS, nullptr},
      {"before-rm-criteria", 0x3002, Pd(kKvPdCriteria), STS_KORVANE_SUCCESS, nullptr},
      {"before-rm-criteria", 0x1000, Pd(kKvPdCriteria), STS_KORVANE_SUCCESS, nullptr},
      {"before-upd-obj-att", 0x3000, Pd(kKvPdUniqueKey), STS_KORVANE_INVALINDEXMODIF1,
       "KORVANE-E-INVALINDEXMODIF1, You cannot modify <KvAttribute \"KvUniqueKey\"> in <KvIndex \"Old\"> that has "
       "been created during a previous transaction"},
      {"before-upd-obj-att", 0x4000, Pd(kKvPdMakeEntryFunction), STS_KORVANE_INVALEPDICTMODIF, nullptr},
      {"before-upd-obj-att", 0x3001, Pd(kKvPdUniqueKey), STS_KORVANE_SUCCESS, nullptr},
      {"before-upd-obj-att", 0x3002, Pd(kKvPdUniqueKey), STS_KORVANE_SUCCESS, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvCallDaemon(Daemon(c.daemon), &cache_, c.object, c.property), c.expected)
        << c.daemon << " " << std::hex << c.object;
    // The dictionary row has no text although it fails; its status alone tells it from the index
    // refusals.
    if (c.text != nullptr) {
      EXPECT_STREQ(KvError(), c.text);
    }
  }
}

TEST_F(ChecksTest, CriterionAttributesOfEarlierIndexesKeepTheirDefinition) {
  KvObjHandle* age = Make(kKvKindAttribute, 0x1100, kKvPdAttribute, "age");
  KvObjHandle* index = Make(kKvKindIndex, 0x3000, kKvPdIndex, "ByAge");
  // The daemon is called on the attribute and reaches the index through this value. Without it the
  // attribute would be no criterion and the update would not be refused.
  Link(age, Pd(kKvPdCriterionOf), {0x3000});
  EXPECT_EQ(KvCallDaemon(Daemon("before-upd-nullbl"), &cache_, 0x1100, Pd(kKvPdNullable)),
            STS_KORVANE_INVALATTMODIF6);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALATTMODIF6, You cannot modify <KvAttribute \"KvNullable\"> for "
                          "<KvAttribute \"age\">. <KvAttribute \"age\"> is a criterion of an index created in a "
                          "previous transaction");
  // An index of this transaction does not hold the attribute back.
  index->SetStateBits(kKvStNew);
  EXPECT_EQ(KvCallDaemon(Daemon("before-upd-nullbl"), &cache_, 0x1100, Pd(kKvPdNullable)), STS_KORVANE_SUCCESS)
      << KvError();
  // Dictionaries follow the attribute being keyed.
  auto* attribute = static_cast<KvAttributeObj*>(age);
  // No KvEntryPoint value is linked to the attribute, so the answer of HasDictionaries changes
  // from 0 to 1 and back through the daemon calls themselves.
  EXPECT_EQ(KvCallDaemon(Daemon("after-add-dictionary"), &cache_, 0x1100, Pd(kKvPdEntryPoint)), STS_KORVANE_SUCCESS);
  EXPECT_EQ(attribute->HasDictionaries(), 1);
  EXPECT_EQ(KvCallDaemon(Daemon("after-rm-dictionary"), &cache_, 0x1100, Pd(kKvPdEntryPoint)), STS_KORVANE_SUCCESS);
  EXPECT_EQ(attribute->HasDictionaries(), 0);
  EXPECT_EQ(KvCallDaemon(Daemon("after-add-dictionary"), &cache_, Pd(kKvPdName), Pd(kKvPdEntryPoint)),
            STS_KORVANE_METASCHEMAOBJECT);
}

// Goes through the refusals of a new superclass one by one: a cycle through a subclass, the class
// itself, an object that is no class, and a superclass with an older index while the class has
// instances.
TEST_F(ChecksTest, SuperclassesMustBeClassesAndMakeNoCycle) {
  KvObjHandle* person = Make(kKvKindClass, 0x1000, kKvPdClass, "Person");
  Make(kKvKindClass, 0x1001, kKvPdClass, "Student");
  // Student is already below Person, so adding Student above Person would close the loop Person,
  // Student, Person.
  Link(person, Pd(kKvPdSubclasses), {0x1001});
  Make(kKvKindAttribute, 0x1100, kKvPdAttribute, "age");
  const KvOid student[1] = {0x1001};
  // A daemon receives the object and the relationship but not which successors were added. These
  // are announced beforehand through the pending list, which is set again before each further
  // addition below.
  KvSetDaemonPending(1, student);
  EXPECT_EQ(KvCallDaemon(Daemon("after-add-superclasses"), &cache_, 0x1000, Pd(kKvPdSuperclasses)),
            STS_KORVANE_INVALSUPCLASS);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALSUPCLASS, Class <KvClass \"Student\"> cannot be a super class of class "
                          "<KvClass \"Person\">, otherwise a cycle in the inheritance would be created");
  const KvOid itself[1] = {0x1000};
  KvSetDaemonPending(1, itself);
  EXPECT_EQ(KvCallDaemon(Daemon("after-add-superclasses"), &cache_, 0x1000, Pd(kKvPdSuperclasses)),
            STS_KORVANE_INVALSUPCLASS);
  const KvOid attribute[1] = {0x1100};
  KvSetDaemonPending(1, attribute);
  EXPECT_EQ(KvCallDaemon(Daemon("after-add-superclasses"), &cache_, 0x1000, Pd(kKvPdSuperclasses)),
            STS_KORVANE_CLASSEXPECTED);
  EXPECT_STREQ(KvError(), "KORVANE-E-CLASSEXPECTED, <KvAttribute \"age\"> is not a class");
  // A class with instances cannot take a superclass that already has an index.
  KvObjHandle* base = Make(kKvKindClass, 0x1002, kKvPdClass, "Base");
  Make(kKvKindIndex, 0x3000, kKvPdIndex, "BaseIndex");
  Link(base, Pd(kKvPdIndexes), {0x3000});
  // Answers that any class has instances, which is the condition under which an index on the new
  // superclass matters. The probe is not tied to a cache, so it has to be reset before the test
  // ends or later tests would see instances too.
  KvSetInstanceProbe([](KvObjCache*, KvOid, int* has) -> KvStatus {
    *has = 1;
    return STS_KORVANE_SUCCESS;
  });
  const KvOid base_oid[1] = {0x1002};
  KvSetDaemonPending(1, base_oid);
  EXPECT_EQ(KvCallDaemon(Daemon("after-add-superclasses"), &cache_, 0x1000, Pd(kKvPdSuperclasses)),
            STS_KORVANE_INVALCLASSMODIF9);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALCLASSMODIF9, You cannot add the superclass <KvClass \"Base\"> to "
                          "<KvClass \"Person\">, because the superclass has an index that has been created during a "
                          "previous transaction");
  EXPECT_EQ(KvCallDaemon(Daemon("after-rm-superclasses"), &cache_, 0x1000, Pd(kKvPdSuperclasses)),
            STS_KORVANE_INVALCLASSMODIF10);
  KvSetInstanceProbe(nullptr);
  // KvObject keeps its own properties.
  EXPECT_EQ(KvCallDaemon(Daemon("before-add-attributes"), &cache_, Pd(kKvPdObject), Pd(kKvPdAttributes)),
            STS_KORVANE_METASCHEMAOBJECT);
}

// Renaming runs the name's own check, found in the process-wide registry: the scenario
// runs in a child process that registers the checks.
TEST_F(ChecksTest, RenamingAnIndexOrDictionaryNeedsAFreeName) {
  // The registry filled in the child dies with it, so the other tests keep theirs as it was.
  // Failures recorded in the child do not reach the parent either, which is why they are turned
  // into exit code 1 and the parent expects 0.
  EXPECT_EXIT(
      {
        EXPECT_EQ(KvServiceRegistry::RegisterTable(kKvCheckFunctionCount, KvCheckFunctionTable, 0, 1,
                                                   KvServiceKind::kCheck),
                  STS_KORVANE_SUCCESS);
        RenameScenario();
        std::_Exit(HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void ChecksTest::RenameScenario() {
  KvObjHandle* first = Make(kKvKindIndex, 0x3000, kKvPdIndex, "First");
  Make(kKvKindIndex, 0x3001, kKvPdIndex, "Second");
  // Make does not load the indexes, so both are loaded by hand. This comes before the renaming,
  // while each still has its first name.
  ASSERT_EQ(first->OnLoad(&cache_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(cache_.Lookup(0x3001)->OnLoad(&cache_), STS_KORVANE_SUCCESS);
  KvAttributeHook rename = Daemon("after-upd-external-name");
  // Renamed to the other index's name.
  KvValueSlot* name = first->MutableValueSlot(Pd(kKvPdName));
  // The old value is released before the slot is filled again, since Assign writes over it. The
  // new name must be in place before the call because the daemon runs after an update and reads it
  // from the object.
  name->Release();
  ASSERT_EQ(name->type->Assign(&name->value, "SECOND", 0, nullptr, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  // Names of indexes are compared without case, so "SECOND" meets the index called "Second". The
  // message quotes the refused name as written and the existing index by its own name.
  EXPECT_EQ(KvCallDaemon(rename, &cache_, 0x3000, Pd(kKvPdName)), STS_KORVANE_INDEXEXISTS);
  EXPECT_STREQ(KvError(), "KORVANE-E-INDEXEXISTS, \"SECOND\" is already the name of the index <KvIndex \"Second\">");
  // Its own name in another case is no conflict.
  name->Release();
  ASSERT_EQ(name->type->Assign(&name->value, "FIRST", 0, nullptr, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCallDaemon(rename, &cache_, 0x3000, Pd(kKvPdName)), STS_KORVANE_SUCCESS) << KvError();
  // A free name is taken.
  name->Release();
  ASSERT_EQ(name->type->Assign(&name->value, "Third", 0, nullptr, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCallDaemon(rename, &cache_, 0x3000, Pd(kKvPdName)), STS_KORVANE_SUCCESS) << KvError();
  CharPtrU32HashMap* map = cache_.SchemaNameMap(kKvKindIndex);
  // The name map is keyed by lower-case names with their length, so "Third" is sought as "third"
  // with 5 characters. A null position would mean that the name is absent; the entry holds the oid
  // of the index that now owns it.
  const Pix pos = map->Seek("third", 5);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(*map->Contents(pos), 0x3000u);

  Make(kKvKindEntryPointDictionary, 0x4000, kKvPdEntryPointDictionary, "Words");
  KvObjHandle* other = Make(kKvKindEntryPointDictionary, 0x4001, kKvPdEntryPointDictionary, "Other");
  ASSERT_EQ(cache_.Lookup(0x4000)->OnLoad(&cache_), STS_KORVANE_SUCCESS);
  KvValueSlot* dictionary_name = other->MutableValueSlot(Pd(kKvPdName));
  dictionary_name->Release();
  ASSERT_EQ(dictionary_name->type->Assign(&dictionary_name->value, "words", 0, nullptr, cache_.ObjectStream(), 0),
            STS_KORVANE_SUCCESS);
  // The same daemon serves dictionaries, with a status of their own. Dictionary 0x4000 was loaded
  // as "Words", so "words" for 0x4001 is a conflict despite the different case.
  EXPECT_EQ(KvCallDaemon(rename, &cache_, 0x4001, Pd(kKvPdName)), STS_KORVANE_EPDICTEXISTS);
  EXPECT_STREQ(KvError(), "KORVANE-E-EPDICTEXISTS, \"words\" is already the name of an existing entry point "
                          "dictionary");
}

// A connection context in schema mode holding the predefined meta-schema: the scratch
// words of the built-in before-update hook live on the context.
class SchemaContext : public KvContext {
 public:
  // The factories come first, so that the predefined objects are made by them, and the oids are
  // assigned before the handles that carry them are created. The bootstrap then works on these
  // handles, so it has to come last.
  SchemaContext() : KvContext(2, 65064) {
    KvInstallClassFactory();
    KvInstallAttributeFactory(KvBuiltInBeforeUpdate);
    KvInstallIndexFactories();
    KvBuildDaemonAttachmentIndex();
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, Pd(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
  }

  // Like the fixture's Make, but on the context and without a name; Set adds the values a test
  // needs.
  KvObjHandle* Make(int32_t kind, KvOid oid, int class_index) {
    KvObjHandle* object = KvMakeKindObject(kind, this, nullptr, oid);
    object->SetOid(oid);
    object->SetClass(Predefined(class_index));
    Insert(object, kind);
    object->SetLoadState(kKvLoadComplete);
    return object;
  }
  // Replaces a value or adds it when the object has none. The defaults describe a scalar; a list
  // needs rank 1 and its length, as the cardinality {1,5} is passed with dimensions {2}.
  void Set(KvObjHandle* object, int property, KvType type, const void* value, int32_t rank = 0,
           const uint32_t* dims = nullptr) {
    KvValueSlot* slot = object->MutableValueSlot(Pd(property));
    if (slot == nullptr) {
      slot = object->AddValueSlot(Pd(property), type, kKvSlotFromServer);
    } else {
      // The old value must be released while the slot still has the type it was stored with; the
      // slot may then take a different type.
      slot->Release();
      slot->type = KvValueTypeOf(type);
    }
    EXPECT_EQ(slot->type->Assign(&slot->value, value, rank, dims, ObjectStream(), 0), STS_KORVANE_SUCCESS);
  }

 protected:
  // Any object not already in the context is reported as not found, so a lookup that misses ends
  // in an error status instead of a server request.
  KvStatus BeginObjectRead(KvOid oid, KvReadPart, KvOid*, uint64_t*) override {
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
  }
  KvStatus ReadObjectClass(KvOid oid, KvOid*) override { return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid); }
};

// The hook runs before a change and puts the old value where the later daemon can find it: a name
// in saved_name_, a list in saved_value_, a single boolean in saved_word_. It is called directly
// here, with the count 2 for object and property.
TEST(BuiltInBeforeUpdate, KeepsTheOldValuesForTheAfterDaemons) {
  SchemaContext context;
  KvObjHandle* index = context.Make(kKvKindIndex, 0x3000, kKvPdIndex);
  context.Set(index, kKvPdName, kKvString, "Old");
  ASSERT_EQ(index->OnLoad(&context), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvBuiltInBeforeUpdate(&context, 2, 0x3000, Pd(kKvPdName)), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NE(context.saved_name_, nullptr);
  EXPECT_STREQ(context.saved_name_, "Old");
  // An ordinary instance's name is no schema name: the kept copy stays.
  KvObjHandle* instance = context.Make(kKvKindInstance, 0x5000, kKvPdObject);
  context.Set(instance, kKvPdName, kKvString, "someone");
  EXPECT_EQ(KvBuiltInBeforeUpdate(&context, 2, 0x5000, Pd(kKvPdName)), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(context.saved_name_, "Old");

  KvObjHandle* relationship = context.Make(kKvKindRelationship, 0x2000, kKvPdRelationship);
  const int32_t cardinality[2] = {1, 5};
  const uint32_t two[1] = {2};
  context.Set(relationship, kKvPdCardinality, kKvIntegerList, cardinality, 1, two);
  const int32_t ordered = 1;
  context.Set(relationship, kKvPdPreserveOrder, kKvBoolean, &ordered);
  EXPECT_EQ(KvBuiltInBeforeUpdate(&context, 2, 0x2000, Pd(kKvPdCardinality)), STS_KORVANE_SUCCESS);
  ASSERT_NE(context.saved_value_, nullptr);
  // The kept copy holds the bare integers in order, so 8 bytes are compared, the two 32-bit values
  // 1 and 5.
  EXPECT_EQ(std::memcmp(context.saved_value_, cardinality, sizeof cardinality), 0);
  EXPECT_EQ(KvBuiltInBeforeUpdate(&context, 2, 0x2000, Pd(kKvPdPreserveOrder)), STS_KORVANE_SUCCESS);
  EXPECT_EQ(context.saved_word_, 1);

  EXPECT_EQ(KvBuiltInBeforeUpdate(&context, 2, Pd(kKvPdClass), Pd(kKvPdName)), STS_KORVANE_METASCHEMAOBJECT);

  // The after-update daemon retires the kept old name once the new one is in place.
  EXPECT_EXIT(
      {
        EXPECT_EQ(KvServiceRegistry::RegisterTable(kKvCheckFunctionCount, KvCheckFunctionTable, 0, 1,
                                                   KvServiceKind::kCheck),
                  STS_KORVANE_SUCCESS);
        context.Set(index, kKvPdName, kKvString, "New");
        // Known to be free, so no server is asked.
        KvNameMapSet(context.SchemaNameMap(kKvKindIndex), "new", 3, 0xFFFFFFFFu);
        EXPECT_EQ(KvCallDaemon(KvAfterUpdExternalNameForTest(), &context, 0x3000, Pd(kKvPdName)),
                  STS_KORVANE_SUCCESS)
            << KvError();
        CharPtrU32HashMap* map = context.SchemaNameMap(kKvKindIndex);
        const Pix now = map->Seek("new", 3);
        const Pix before = map->Seek("old", 3);
        EXPECT_TRUE(now != nullptr && *map->Contents(now) == 0x3000u);
        EXPECT_TRUE(before != nullptr && *map->Contents(before) == 0xFFFFFFFFu);
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Registration happens once per process through the one-time start; run in a child.
TEST(ServiceFunctionRegistration, EveryAttachedNameIsRegisteredOnceByTheStart) {
  // Both KvEnsureValueTypes calls succeed in the child, while a further direct
  // KvRegisterServiceFunctions gives STS_KORVANE_SFUNCREDEFINED. The second start therefore cannot
  // have run the registration again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new copy of the program: nothing started yet
  EXPECT_EXIT(
      {
        KvStartSteps steps{};
        steps.register_services = KvRegisterServiceFunctions;
        steps.build_daemon_attachments = KvBuildDaemonAttachmentIndex;
        KvInstallStartSteps(steps);
        bool ok = KvEnsureValueTypes(nullptr, 0, 0) == STS_KORVANE_SUCCESS &&
                  KvEnsureValueTypes(nullptr, 0, 0) == STS_KORVANE_SUCCESS;
        // Every function the attachments name exists.
        for (int i = 0; ok && KvDaemonAttachments[i].property != kKvNotPredefined; ++i) {
          const char* name = KvDaemonAttachments[i].function;
          // An attachment without a function name passes. The others are sought with 0, which
          // finds checks and daemons alike; with 1 the daemon after-rm-dictionary is not found, as
          // tested below. The loop stops at the first name that is missing.
          ok = name == nullptr || KvServiceRegistry::Find(name, 0) != nullptr;
        }
        // Checks carry the mark 0, daemons 1.
        ok = ok && KvServiceRegistry::Find("type-check", 1) == KvCheckFunctionTable[5].function &&
             KvServiceRegistry::Find("zero-or-one", 0) != nullptr &&
             KvServiceRegistry::Find("after-rm-dictionary", 1) == nullptr &&
             KvServiceRegistry::Find("after-rm-dictionary", 0) == KvDaemonFunctionTable[32].function &&
             KvServiceRegistry::Find("make-entry", 1) != nullptr &&
             KvRegisterServiceFunctions() == STS_KORVANE_SFUNCREDEFINED;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace checks_test
