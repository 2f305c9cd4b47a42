// Tests of the attribute meta-object on schemas built in a cache without a server: the
// value check, the type description kept until invalidated, the check function's
// calling form, the rules on changes of an attribute's definition, and what a list value
// changed in place must not disturb.
#include "kvobjects/attrmeta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvobjects/classmeta.h"
#include "kvobjects/epchangemap.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/serviceregistry.h"

// Schema-building helpers defined in classmeta_test.cc.
namespace schematest {
// Turns one of the kKvPd... indexes into the oid under which Lookup finds the meta-schema's own
// object, so Pd(kKvPdName) leads to the attribute KvName itself and not to a name held by some
// object.
KvOid Pd(int index);
// Shared by all tests of the process and outside any cache. Inserting kPerson makes Check treat
// Person as a class that has instances, without creating any object.
extern std::set<KvOid> classes_with_instances;
extern KvAttributeHook builtin_hook;
std::unique_ptr<KvObjCache> NewSchemaCache();
void SetString(KvObjCache* cache, KvObjHandle* object, int property, const char* text, int changed);
// The last argument tells a starting state from a modification: the tests pass 0 while they build
// what is taken as already stored, and 1 for the change that Check has to judge.
void SetInt(KvObjCache* cache, KvObjHandle* object, int property, KvType type, int32_t value, int changed);
void SetPair(KvObjCache* cache, KvObjHandle* object, int property, int32_t a, int32_t b, int changed);
KvRelValue* Rel(KvObjHandle* object, int property);
void Link(KvObjHandle* object, int property, std::initializer_list<KvOid> successors);
KvObjHandle* MakeObject(KvObjCache* cache, int meta_class, KvOid oid, const char* name);
KvObjHandle* MakeType(KvObjCache* cache, KvOid oid, KvType basic, int32_t max_size, int32_t encoding);
KvAttributeObj* MakeAttribute(KvObjCache* cache, KvOid oid, const char* name, KvOid type);
KvClassObj* MakeClass(KvObjCache* cache, KvOid oid, const char* name, std::initializer_list<KvOid> supers,
                      std::initializer_list<KvOid> attributes, std::initializer_list<KvOid> relationships);
void RestoreFactories();
}  // namespace schematest

namespace attrmeta_test {

using namespace schematest;
using testing::HasSubstr;

constexpr KvOid kString10 = 0x900;
constexpr KvOid kWide10 = 0x901;
constexpr KvOid kAnyType = 0x902;
constexpr KvOid kIntType = 0x903;
constexpr KvOid kNumeric = 0x904;
constexpr KvOid kPerson = 0x2001;

// The check attached to KvName, as the tests register it: names of "bad" fail with a
// client code, names of "foreign" with a code of another facility.
struct CheckCall {
  int32_t count;
  int32_t type;
  std::string value;
  KvOid attribute;
  KvOid object;
} last_call;

// Notes its arguments before it decides on a status, so last_call can be inspected for refused
// values as well as for accepted ones. The text is copied into a std::string, which keeps it
// usable after the call returns.
KvStatus NameCheck(KvObjCache*, int32_t count, int32_t type, void* value, int32_t, uint32_t*, KvOid attribute,
                   KvOid object) {
  // A null value is noted as an empty string because a std::string must not be built from a null
  // pointer.
  last_call = {count, type, value != nullptr ? static_cast<const char*>(value) : "", attribute, object};
  // The 3 counts the message arguments that follow it: "n", "o" and 256.
  if (last_call.value == "bad") return KvSetErrorArgs(STS_KORVANE_INVALNAMESIZE, 3, "n", "o", 256);
  if (last_call.value == "foreign") return STS_SS_NORMAL;
  return STS_KORVANE_SUCCESS;
}

KvServiceFunction registered_name_check = nullptr;

// Replaces the registered check for the test; RestoreNameCheck puts the original back.
void RegisterNameCheck() {
  KvServiceFunction current = KvServiceRegistry::Find("string-from-1-to-256", 0);
  // Registration can happen twice before a restore, since the table tests call SetUp themselves on
  // top of the framework's call. Without this test the second pass would save NameCheck as the
  // original, and RestoreNameCheck would then put the test's own function back.
  if (current != reinterpret_cast<KvServiceFunction>(NameCheck)) registered_name_check = current;
  ASSERT_EQ(KvServiceRegistry::Register("string-from-1-to-256", reinterpret_cast<KvServiceFunction>(NameCheck), 0, 1,
                                        KvServiceKind::kCheck),
            STS_KORVANE_SUCCESS);
}

void RestoreNameCheck() {
  if (registered_name_check != nullptr) {
    KvServiceRegistry::Register("string-from-1-to-256", registered_name_check, 0, 1, KvServiceKind::kCheck);
  }
}

// A value slot outside any object, released at the end of the scope.
struct LooseSlot {
  KvValueSlot slot;
  // A null value pointer skips the assignment and leaves the slot as Init made it, which is how
  // the kKvNull cases get a null value. Init has to come first because Assign is reached through
  // the slot's type.
  LooseSlot(KvObjCache* cache, KvType type, const void* value, int32_t encoding = 0) {
    slot.Init(0, type, 0);
    if (value != nullptr) slot.type->Assign(&slot.value, value, 0, nullptr, cache->ObjectStream(), encoding);
  }
  ~LooseSlot() { slot.Release(); }
};

// Gives each test a fresh schema: class Person with a nullable string nick of at most 10
// characters and an integer age that refuses nulls. The raw pointers belong to objects found
// through c_, are not deleted here and are valid only while cache_ holds the same cache. The
// factories and the name check live outside the cache, so TearDown has to put them back or later
// tests would see them.
class AttrMetaTest : public testing::Test {
 protected:
  void SetUp() override {
    cache_ = NewSchemaCache();
    c_ = cache_.get();
    MakeType(c_, kString10, kKvString, 10, 1);
    MakeType(c_, kWide10, kKvString, 10, kKvEncodingUtf16);
    MakeType(c_, kAnyType, kKvAny, -1, 1);
    MakeType(c_, kIntType, kKvInteger, -1, 1);
    KvObjHandle* numeric = MakeType(c_, kNumeric, kKvNumeric, -1, 1);
    SetPair(c_, numeric, kKvPdPrecisionScale, 10, 2, 0);
    nick_ = MakeAttribute(c_, 0x1001, "nick", kString10);
    age_ = MakeAttribute(c_, 0x1002, "age", kIntType);
    // nick is left as MakeAttribute made it, nullable, so the two attributes cover both sides of
    // the null rules.
    SetInt(c_, age_, kKvPdNullable, kKvBoolean, 0, 0);
    person_ = MakeClass(c_, kPerson, "Person", {}, {0x1001, 0x1002}, {});
    RegisterNameCheck();
  }
  void TearDown() override {
    cache_.reset();
    RestoreFactories();
    RestoreNameCheck();
  }

  std::unique_ptr<KvObjCache> cache_;
  KvObjCache* c_ = nullptr;
  KvAttributeObj* nick_ = nullptr;
  KvAttributeObj* age_ = nullptr;
  KvClassObj* person_ = nullptr;
};

// Runs one value per row against an attribute, with Person as the owner named in the messages.
// Sizes count characters, not bytes: ten u'w' take 20 bytes and still fit the limit of 10, while
// eleven are reported as size 11.
TEST_F(AttrMetaTest, ValueCheckTypeNullabilityAndSize) {
  KvAttributeObj* wide = MakeAttribute(c_, 0x1003, "wide", kWide10);
  KvAttributeObj* any = MakeAttribute(c_, 0x1004, "any", kAnyType);
  // The type accepts values of any kind, so with nulls forbidden a refusal of the null row can
  // come only from the nullability rule.
  SetInt(c_, any, kKvPdNullable, kKvBoolean, 0, 0);
  KvAttributeObj* untyped = MakeAttribute(c_, 0x1005, "untyped", 0);
  KvAttributeObj* twice = MakeAttribute(c_, 0x1006, "twice", kIntType);
  // Adds a second type to the kIntType given at creation. The row for this attribute passes an
  // integer, which kIntType alone would take, so its refusal comes from there being two types.
  Link(twice, kKvPdAttributeType, {kString10});
  const std::u16string wide10(10, u'w');
  const std::u16string wide11(11, u'w');
  const int32_t number = 7;
  struct Case {
    const char* what;
    KvAttributeObj* attribute;
    KvType type;
    const void* value;
    int32_t encoding;
    KvStatus expected;
    const char* text;
  } cases[] = {
      {"10 characters", nick_, kKvString, "abcdefghij", 0, STS_KORVANE_SUCCESS, ""},
      {"11 characters", nick_, kKvString, "abcdefghijk", 0, STS_KORVANE_INVALATTSIZE,
       "Invalid size 11 for attribute <KvAttribute \"nick\"> in <KvClass \"Person\">"},
      {"10 wide characters", wide, kKvString, wide10.c_str(), 9, STS_KORVANE_SUCCESS, ""},
      {"11 wide characters", wide, kKvString, wide11.c_str(), 9, STS_KORVANE_INVALATTSIZE, "Invalid size 11 "},
      {"integer for a string", nick_, kKvInteger, &number, 0, STS_KORVANE_INVALATTTYPE,
       "<KvAttribute \"nick\">'s value of object <KvClass \"Person\"> has an invalid type"},
      {"any type takes an integer", any, kKvInteger, &number, 0, STS_KORVANE_SUCCESS, ""},
      {"any type takes a string", any, kKvString, "x", 0, STS_KORVANE_SUCCESS, ""},
      {"null for a non-nullable", any, kKvNull, nullptr, 0, STS_KORVANE_NONULLVALUE,
       "<KvAttribute \"any\"> for object <KvClass \"Person\"> requires a non null value"},
      {"null for a nullable", nick_, kKvNull, nullptr, 0, STS_KORVANE_SUCCESS, ""},
      {"no type", untyped, kKvInteger, &number, 0, STS_KORVANE_INVALATTTYPE, "has an invalid type"},
      {"two types", twice, kKvInteger, &number, 0, STS_KORVANE_INVALATTTYPE, "has an invalid type"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LooseSlot v(c_, k.type, k.value, k.encoding);
    // The error text is streamed into the message only if the expectation fails, so KvError is not
    // read for rows that pass.
    EXPECT_EQ(k.attribute->CheckValue(c_, &v.slot, person_), k.expected) << KvError();
    if (k.expected != STS_KORVANE_SUCCESS) EXPECT_THAT(KvError(), HasSubstr(k.text));
  }
}

// A null slot pointer means that the value was never set, which differs from a slot of type
// kKvNull. CheckValue then judges the attribute's default in its place: with none, age fails its
// null rule, and with 18 it passes.
TEST_F(AttrMetaTest, UnsetValueStandsForTheDefault) {
  // age is not nullable and has no default: an unset value is refused ...
  EXPECT_EQ(age_->CheckValue(c_, nullptr, person_), STS_KORVANE_NONULLVALUE);
  // ... until a default of its type is given.
  SetInt(c_, age_, kKvPdDefaultValue, kKvInteger, 18, 0);
  // No InvalidateType is needed in between: the default is looked up anew and is not part of the
  // kept type description.
  EXPECT_EQ(age_->CheckValue(c_, nullptr, person_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(AttrMetaTest, TypeDescriptionIsKeptUntilInvalidated) {
  const char* eight = "abcdefgh";
  LooseSlot v(c_, kKvString, eight);
  // This first check also builds the description of the type, with a maximum of 10, that the
  // following steps rely on.
  ASSERT_EQ(nick_->CheckValue(c_, &v.slot, person_), STS_KORVANE_SUCCESS);
  // Changes the type object behind the attribute's back. The 8 characters of the value exceed the
  // new limit of 5 but not the kept limit of 10, so the check goes on passing until InvalidateType
  // drops the description.
  SetInt(c_, c_->Lookup(kString10), kKvPdMaxSize, kKvInteger, 5, 0);
  EXPECT_EQ(nick_->CheckValue(c_, &v.slot, person_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(nick_->MaxSize(), 10);
  nick_->InvalidateType();
  EXPECT_EQ(nick_->CheckValue(c_, &v.slot, person_), STS_KORVANE_INVALATTSIZE);
  EXPECT_THAT(KvError(), HasSubstr("Invalid size 8 "));

  KvAttributeObj* price = MakeAttribute(c_, 0x1007, "price", kNumeric);
  // max_size and nullable start at -1, a value not expected back, so the later comparisons with 0
  // and 1 show that the call really wrote them.
  int32_t precision = 0, scale = 0, max_size = -1, nullable = -1;
  ASSERT_EQ(KvAttributeTypeInfo(c_, price->Oid(), &precision, &scale, &max_size, &nullable), STS_KORVANE_SUCCESS);
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(max_size, 0);
  EXPECT_EQ(nullable, 1);
  // The oid of a class is refused with a status of its own instead of being read as an attribute.
  EXPECT_EQ(KvAttributeTypeInfo(c_, kPerson, &precision, &scale, nullptr, nullptr), STS_KORVANE_ATTEXPECTED);
}

TEST_F(AttrMetaTest, CheckFunctionReceivesACopyAndOnlyClientCodesPassThrough) {
  auto* name = dynamic_cast<KvAttributeObj*>(c_->Lookup(Pd(kKvPdName)));
  ASSERT_NE(name, nullptr);
  struct Case {
    const char* value;
    KvStatus expected;
    const char* text;
  } cases[] = {
      {"fine", STS_KORVANE_SUCCESS, ""},
      {"bad", STS_KORVANE_INVALNAMESIZE, "INVALNAMESIZE"},
      {"foreign", STS_KORVANE_INVALSTATUS, "Invalid status returned by service function \"\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    LooseSlot v(c_, kKvString, k.value);
    // The outcome depends on the status NameCheck returns: a Korvane code such as INVALNAMESIZE
    // reaches the caller unchanged, while STS_SS_NORMAL is replaced by INVALSTATUS although it is
    // a success code in its own facility.
    EXPECT_EQ(name->CheckValue(c_, &v.slot, person_), k.expected);
    if (k.expected != STS_KORVANE_SUCCESS) EXPECT_THAT(KvError(), HasSubstr(k.text));
    // Six is the number of arguments after the count itself: type, value, an integer, a pointer,
    // attribute and object. A change of the calling form has to change this number and NameCheck's
    // parameter list together.
    EXPECT_EQ(last_call.count, 6);
    EXPECT_EQ(last_call.type, kKvString);
    EXPECT_EQ(last_call.value, k.value);
    EXPECT_EQ(last_call.attribute, Pd(kKvPdName));
    EXPECT_EQ(last_call.object, kPerson);
  }
}

KvStatus TestBeforeHook(KvObjCache*, int32_t, KvOid, KvOid) { return STS_KORVANE_SUCCESS; }

TEST_F(AttrMetaTest, SchemaModeGivesNameCardinalityAndOrderTheirBuiltInHook) {
  // Has to be set before the cache is built, because the attributes receive their hook while the
  // schema is set up. That is why the cache made by SetUp is replaced here.
  builtin_hook = TestBeforeHook;
  // The new cache is built before the old one is destroyed by the assignment. From here on nick_,
  // age_ and person_ point into the destroyed cache and must not be used in this test.
  cache_ = NewSchemaCache();  // data access mode 2
  c_ = cache_.get();
  const intptr_t hook = reinterpret_cast<intptr_t>(TestBeforeHook);
  for (int index : {kKvPdName, kKvPdCardinality, kKvPdPreserveOrder}) {
    auto* attribute = dynamic_cast<KvAttributeObj*>(c_->Lookup(Pd(index)));
    ASSERT_NE(attribute, nullptr);
    // UpdateHookWord returns the address of a word that holds the function pointer as an integer,
    // where 0 means that no hook is set. The built-in hook goes into the word for before an update
    // only.
    EXPECT_EQ(*attribute->UpdateHookWord(kKvEventBeforeUpdate), hook) << index;
    EXPECT_EQ(*attribute->UpdateHookWord(kKvEventAfterUpdate), 0) << index;
  }
  auto* nullable = dynamic_cast<KvAttributeObj*>(c_->Lookup(Pd(kKvPdNullable)));
  EXPECT_EQ(*nullable->UpdateHookWord(kKvEventBeforeUpdate), 0);
}

// ---- The rules on changes of an attribute's definition -------------------------------

// Changes of one attribute of Person, checked without and then with instances of Person.
class AttrRulesTest : public AttrMetaTest {
 protected:
  // Checks the same change twice, first with no instances and then with Person marked as having
  // some. As the first check must succeed, the refusal can be due only to the instances. The set
  // is emptied at the end so that the mark does not reach later checks.
  void ExpectRefusedWithInstances(KvAttributeObj* attribute, KvStatus expected, const char* text) {
    EXPECT_EQ(attribute->Check(c_), STS_KORVANE_SUCCESS) << KvError();
    classes_with_instances.insert(kPerson);
    EXPECT_EQ(attribute->Check(c_), expected) << KvError();
    EXPECT_THAT(KvError(), HasSubstr(text));
    classes_with_instances.clear();
  }

  // Changes nick's type object as the type daemons do: old description saved first.
  void ChangeType(int property, KvType type, int32_t value) {
    // The order matters: the old description is saved while the type object still holds the old
    // value, and the kept one is dropped after the change so that Check builds the new one. Saved
    // any later, old and new would be equal and Check would find nothing to refuse.
    ASSERT_EQ(nick_->SaveTypeInfo(c_), STS_KORVANE_SUCCESS);
    SetInt(c_, c_->Lookup(kString10), property, type, value, 1);
    nick_->InvalidateType();
  }

  // The oid is fixed at 0x4001, so this serves for one dictionary per cache. Tests that need more
  // create them by hand under other oids, and the table test gets a new cache for each row.
  KvObjHandle* Dictionary(const char* function, int unique, int case_sensitive) {
    KvObjHandle* d = MakeObject(c_, kKvPdEntryPointDictionary, 0x4001, "dict");
    SetString(c_, d, kKvPdMakeEntryFunction, function, 0);
    SetInt(c_, d, kKvPdUniqueKey, kKvBoolean, unique, 0);
    SetInt(c_, d, kKvPdCaseSensitive, kKvBoolean, case_sensitive, 0);
    return d;
  }
  void AttachDictionary(KvAttributeObj* attribute) {
    KvRelValue* value = Rel(attribute, kKvPdEntryPoint);
    value->AddSuccessor(0x4001);
    // Marks the relationship as changed in this transaction, so that Check judges the dictionary
    // as newly given and not as one the attribute already had.
    value->SetChangeState(kKvChangeSet);
  }
};

// nick starts as a string of at most 10 characters. With instances present a change passes if
// every stored value still fits: a limit of 20, no limit (0) or the type any. A limit of 5,
// another basic type or another encoding could leave stored values invalid and is refused.
TEST_F(AttrRulesTest, TypeChangesThatInvalidateStoredValuesAreRefused) {
  struct Case {
    const char* what;
    int property;
    int32_t value;
    KvStatus expected;
    const char* text;
  } cases[] = {
      {"string to any", kKvPdBasicType, kKvAny, STS_KORVANE_SUCCESS, ""},
      {"string to integer", kKvPdBasicType, kKvInteger, STS_KORVANE_INVALATTMODIF1,
       "You cannot modify KvBasicType's value of <KvAttribute \"nick\">, which is attribute of a class that has "
       "instances"},
      {"longer strings", kKvPdMaxSize, 20, STS_KORVANE_SUCCESS, ""},
      {"unlimited strings", kKvPdMaxSize, 0, STS_KORVANE_SUCCESS, ""},
      {"shorter strings", kKvPdMaxSize, 5, STS_KORVANE_INVALSIZEMODIF,
       "You cannot restrict the value of KvMaxSize for <KvAttribute \"nick\"> which has instances"},
      {"another encoding", kKvPdCharacterEncoding, kKvEncodingUtf16, STS_KORVANE_INVALATTMODIF1,
       "You cannot modify KvCharacterEncoding's value"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each row needs an unchanged schema, so the fixture is rebuilt by hand. The framework calls
    // SetUp and TearDown once more around the whole test, so both have to bear being repeated,
    // including a TearDown when the cache is already gone.
    SetUp();
    // The value goes in as an integer for all three properties, since basic types and encodings
    // are stored as their numeric constants.
    ChangeType(k.property, kKvInteger, k.value);
    if (k.expected == STS_KORVANE_SUCCESS) {
      classes_with_instances.insert(kPerson);
      // A permitted change is checked in the stricter situation only, with instances present.
      EXPECT_EQ(nick_->Check(c_), STS_KORVANE_SUCCESS) << KvError();
    } else {
      ExpectRefusedWithInstances(nick_, k.expected, k.text);
    }
    TearDown();
  }
}

TEST_F(AttrRulesTest, LimitingAnUnlimitedStringOrChangingPrecisionIsRefused) {
  SetInt(c_, c_->Lookup(kString10), kKvPdMaxSize, kKvInteger, 0, 0);
  // Drops the description with the limit of 10, so that the SaveTypeInfo inside ChangeType records
  // 0 as the old maximum.
  nick_->InvalidateType();
  // A maximum of 0 means no limit, so going from 0 to 50 is a restriction although the number
  // grows. A plain comparison of old and new would let it through.
  ChangeType(kKvPdMaxSize, kKvInteger, 50);
  ExpectRefusedWithInstances(nick_, STS_KORVANE_INVALSIZEMODIF, "KvMaxSize");

  KvAttributeObj* price = MakeAttribute(c_, 0x1007, "price", kNumeric);
  // nick and age were tied to Person by SetUp. price needs its own link, or the instances of
  // Person would not concern it.
  Link(price, kKvPdAttributeOf, {kPerson});
  ASSERT_EQ(price->SaveTypeInfo(c_), STS_KORVANE_SUCCESS);
  // Precision grows from 10 to 12 and the scale stays at 2. Even this widening is refused, unlike
  // a longer string.
  SetPair(c_, c_->Lookup(kNumeric), kKvPdPrecisionScale, 12, 2, 1);
  price->InvalidateType();
  ExpectRefusedWithInstances(price, STS_KORVANE_INVALATTMODIF1, "You cannot modify KvPrecisionScale's value");
}

TEST_F(AttrRulesTest, OwnValuesOfTheAttribute) {
  // A default its own type refuses.
  SetString(c_, age_, kKvPdDefaultValue, "eighteen", 1);
  EXPECT_EQ(age_->Check(c_), STS_KORVANE_INVALATTMODIF5);
  EXPECT_THAT(KvError(), HasSubstr("You cannot set <KvAttribute \"KvDefaultValue\"> in <KvAttribute \"age\"> with an "
                                   "invalid value"));
  SetInt(c_, age_, kKvPdDefaultValue, kKvInteger, 18, 1);
  EXPECT_EQ(age_->Check(c_), STS_KORVANE_SUCCESS) << KvError();

  // A nullable attribute stays nullable while instances may hold nulls.
  nick_->SaveNullable(1);
  SetInt(c_, nick_, kKvPdNullable, kKvBoolean, 0, 1);
  ExpectRefusedWithInstances(nick_, STS_KORVANE_INVALATTMODIF1,
                             "You cannot modify <KvAttribute \"KvNullable\">'s value of <KvAttribute \"nick\">");
  // The other way round is allowed.
  age_->SaveNullable(0);
  // Going from 0 to 1 only widens what is allowed: values stored under the stricter setting remain
  // valid, so instances do not matter.
  SetInt(c_, age_, kKvPdNullable, kKvBoolean, 1, 1);
  classes_with_instances.insert(kPerson);
  EXPECT_EQ(age_->Check(c_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(AttrRulesTest, SharingNamesAndClasses) {
  MakeClass(c_, 0x2002, "Car", {}, {}, {});
  KvRelValue* classes = Rel(nick_, kKvPdAttributeOf);
  // nick already belongs to Person, so Car is its second class and the sharable flag comes into
  // play.
  classes->AddSuccessor(0x2002);
  classes->SetChangeState(kKvChangeSet);
  EXPECT_EQ(nick_->Check(c_), STS_KORVANE_INVALATTMODIF8);
  EXPECT_THAT(KvError(), HasSubstr("You cannot set multiple classes for non-sharable attribute <KvAttribute \"nick\">"));
  SetInt(c_, nick_, kKvPdSharable, kKvBoolean, 1, 0);
  EXPECT_EQ(nick_->Check(c_), STS_KORVANE_SUCCESS) << KvError();

  // A new name must be free among the properties of the attribute's classes.
  SetString(c_, nick_, kKvPdName, "AGE", 1);
  EXPECT_EQ(nick_->Check(c_), STS_KORVANE_MULTIPLYDEFINEDPROP);
  EXPECT_THAT(KvError(), HasSubstr("Multiple definitions exist for property AGE"));
  SetString(c_, nick_, kKvPdName, "nickname", 1);
  EXPECT_EQ(nick_->Check(c_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(AttrRulesTest, DictionaryMustSuitTheAttribute) {
  struct Case {
    const char* what;
    KvOid type;
    int nullable;
    const char* function;
    int unique;
    int case_sensitive;
    bool only_with_instances;
    KvStatus expected;
    const char* text;
  } cases[] = {
      {"plain", kString10, 0, "make-entry", 1, 0, false, STS_KORVANE_SUCCESS, ""},
      {"wide full text", kWide10, 0, "make-full-text-entry", 0, 1, false, STS_KORVANE_INCOMPATDICTFN,
       "Entry-Point Dictionary for <KvAttribute \"a\"> make-entry function imcompatible with data type"},
      {"wide ignoring case", kWide10, 0, "MAKE-ENTRY", 0, 0, false, STS_KORVANE_INCOMPATDICTCS,
       "case sensitivity imcompatible with data type"},
      {"nullable unique", kString10, 1, "make-entry", 1, 1, false, STS_KORVANE_DICTFNNOTNULL,
       "make-entry function does not support nullable attribute"},
      {"own function", kString10, 0, "my-entry", 0, 1, true, STS_KORVANE_INVALATTMODIF4,
       "You cannot modify <KvRelationship \"KvEntryPoint\"> of <KvAttribute \"a\">, which is attribute of one class"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    KvAttributeObj* a = MakeAttribute(c_, 0x1008, "a", k.type);
    // New attributes are nullable, which a unique make-entry dictionary does not support. The
    // first row passes because nulls are turned off here, and the "nullable unique" row turns them
    // on to meet that refusal.
    SetInt(c_, a, kKvPdNullable, kKvBoolean, k.nullable, 0);
    Link(a, kKvPdAttributeOf, {kPerson});
    Dictionary(k.function, k.unique, k.case_sensitive);
    AttachDictionary(a);
    // A dictionary with a function of one's own is acceptable until the class has instances, so
    // that row takes the two-step check. The other refused rows fail with no instances at all.
    if (k.only_with_instances) {
      ExpectRefusedWithInstances(a, k.expected, k.text);
    } else {
      EXPECT_EQ(a->Check(c_), k.expected) << KvError();
      if (k.expected != STS_KORVANE_SUCCESS) EXPECT_THAT(KvError(), HasSubstr(k.text));
    }
    TearDown();
  }
}

TEST_F(AttrRulesTest, DictionaryNameIsTakenAtLoadUnlessCreatedInTheTransaction) {
  Dictionary("make-entry", 0, 1);
  auto* a = dynamic_cast<KvAttributeObj*>(MakeObject(c_, kKvPdAttribute, 0x1008, "a"));
  // The link must be in place before OnLoad is called, because loading is the moment at which the
  // attribute follows it and takes over the function's name.
  Link(a, kKvPdEntryPoint, {0x4001});
  ASSERT_EQ(a->OnLoad(c_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(a->HasDictionaries(), 1);
  EXPECT_STREQ(a->MakeEntryName(), "make-entry");

  // The same dictionary now counts as created in the current transaction. Loading b therefore
  // leaves it out: the count is 0 and the name is a null pointer, not an empty string, which
  // callers have to allow for.
  c_->Lookup(0x4001)->SetStateBits(kKvStNew);
  KvAttributeObj* b = dynamic_cast<KvAttributeObj*>(MakeObject(c_, kKvPdAttribute, 0x1009, "b"));
  Link(b, kKvPdEntryPoint, {0x4001});
  ASSERT_EQ(b->OnLoad(c_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(b->HasDictionaries(), 0);
  EXPECT_EQ(b->MakeEntryName(), nullptr);
}

// Goes through the grounds for refusing an in-place change of a list value: the attribute is a
// criterion of an index of the class concerned, it has an entry-point dictionary, or it is a
// meta-schema attribute with daemons.
TEST_F(AttrRulesTest, ListValuesChangedInPlaceMustNotFeedKeysOrDaemons) {
  // A criterion of an index of one class.
  KvObjHandle* index = MakeObject(c_, kKvPdIndex, 0x4100, "by_age");
  Link(index, kKvPdCriteria, {0x1002});
  Link(age_, kKvPdCriterionOf, {0x4100});
  KvClassObj* indexed = MakeClass(c_, 0x2003, "Indexed", {}, {0x1002}, {});
  Link(indexed, kKvPdIndexes, {0x4100});
  ASSERT_EQ(indexed->OnLoad(c_), STS_KORVANE_SUCCESS);  // flattens the index list as a load does
  // Has age as well but not the index. The same attribute is thus allowed for this class and
  // refused for Indexed, which shows that the answer depends on the class passed in.
  KvClassObj* plain_class = MakeClass(c_, 0x2004, "Plain", {}, {0x1002}, {});
  EXPECT_EQ(age_->AllowsSliceUpdate(c_, plain_class), STS_KORVANE_SUCCESS) << KvError();
  // An empty list, not a null pointer: age is a criterion of some index, only of none of this
  // class. The last line of the test shows the other result, null for an attribute that is a
  // criterion of no index whatever.
  EXPECT_EQ(age_->IndexesForClass(c_, plain_class)->Count(), 0);
  EXPECT_EQ(age_->AllowsSliceUpdate(c_, indexed), STS_KORVANE_INDEXEDATT);
  EXPECT_EQ(age_->IndexesForClass(c_, indexed)->Count(), 1);

  Dictionary("make-entry", 0, 1);
  Link(nick_, kKvPdEntryPoint, {0x4001});
  // This class has no index, so the refusal comes from the dictionary alone and does not depend on
  // the class.
  EXPECT_EQ(nick_->AllowsSliceUpdate(c_, plain_class), STS_KORVANE_INDEXEDATT);
  EXPECT_THAT(KvError(), HasSubstr("Attribute <KvAttribute \"nick\"> is an index criterion or has a make entry function"));

  // A meta-schema attribute with update daemons attached.
  auto* nullable = dynamic_cast<KvAttributeObj*>(c_->Lookup(Pd(kKvPdNullable)));
  EXPECT_EQ(nullable->AllowsSliceUpdate(c_, plain_class), STS_KORVANE_SCHEMAWITHDAEMONS);
  EXPECT_THAT(KvError(), HasSubstr("has before or/and after modification daemon(s)"));

  // An attribute that is a criterion of no index is remembered as such.
  EXPECT_EQ(nick_->IndexesForClass(c_, plain_class), nullptr);
}

// ---- Entry-point keys ------------------------------------------------------------------

// A make-entry function yielding one key per blank-separated word; "long<n>" yields a key
// of n characters.
KvStatus WordKeys(KvObjCache*, int32_t, int* more, char* key, int* key_length, void** cursor, int, int,
                  const void* value, int, int, const int*, int* empty) {
  const char* text = static_cast<const char*>(value);
  // The cursor carries the offset itself in place of an address. A null cursor therefore means the
  // start of the text, and there is no memory to release when the caller stops early.
  size_t at = reinterpret_cast<size_t>(*cursor);
  while (text[at] == ' ') ++at;
  size_t end = at;
  while (text[end] != '\0' && text[end] != ' ') ++end;
  if (std::strncmp(text + at, "long", 4) == 0) {
    *key_length = std::atoi(text + at + 4);
    std::memset(key, 'k', static_cast<size_t>(*key_length));
  } else {
    *key_length = static_cast<int>(end - at);
    // No terminating zero is written, so the caller has to go by key_length.
    std::memcpy(key, text + at, end - at);
  }
  *empty = 0;
  *cursor = reinterpret_cast<void*>(end);
  *more = text[end] != '\0' ? 1 : 0;
  return STS_KORVANE_SUCCESS;
}

// Adds the key-making function and the attribute words, still without a dictionary, so each test
// can choose how its keys are compared.
class EntryKeysTest : public AttrRulesTest {
 protected:
  void SetUp() override {
    AttrRulesTest::SetUp();
    // Runs before each test of this fixture and demands success each time, so registering the same
    // name again has to be accepted.
    ASSERT_EQ(KvServiceRegistry::Register("test-word-keys", reinterpret_cast<KvServiceFunction>(WordKeys), 0, 1,
                                          KvServiceKind::kMakeEntry),
              STS_KORVANE_SUCCESS);
    // A maximum of 0 leaves the strings unlimited. The texts used here, such as the 16 characters
    // of "Alpha alpha beta", would not fit the 10 of kString10.
    MakeType(c_, 0x905, kKvString, 0, 1);
    words_ = MakeAttribute(c_, 0x1010, "words", 0x905);
    Link(words_, kKvPdAttributeOf, {kPerson});
  }
  std::vector<std::string> Keys(KvAttributeObj* attribute, const char* text, KvStatus expected = STS_KORVANE_SUCCESS) {
    LooseSlot v(c_, kKvString, text);
    std::vector<std::string> keys;
    EXPECT_EQ(attribute->MakeEntryKeys(c_, &v.slot, 0, &keys), expected) << KvError();
    return keys;
  }
  KvAttributeObj* words_ = nullptr;
};

TEST_F(EntryKeysTest, KeysAreDistinctAsTheDictionaryComparesThem) {
  Dictionary("test-word-keys", 0, 0);
  Link(words_, kKvPdEntryPoint, {0x4001});
  // With case ignored, "alpha" equals the key already taken and is dropped. The spelling met first
  // is the one kept.
  EXPECT_EQ(Keys(words_, "Alpha alpha beta"), (std::vector<std::string>{"Alpha", "beta"}));
  // 256 characters is the longest key accepted; one more fails the whole call and leaves no keys.
  EXPECT_EQ(Keys(words_, "long256").size(), 1u);
  EXPECT_TRUE(Keys(words_, "long257", STS_KORVANE_INVALSTRINGSIZE).empty());
  EXPECT_THAT(KvError(), HasSubstr("String kkkk"));

  KvAttributeObj* exact = MakeAttribute(c_, 0x1011, "exact", 0x905);
  KvObjHandle* d = MakeObject(c_, kKvPdEntryPointDictionary, 0x4002, "dict2");
  SetString(c_, d, kKvPdMakeEntryFunction, "test-word-keys", 0);
  SetInt(c_, d, kKvPdCaseSensitive, kKvBoolean, 1, 0);
  Link(exact, kKvPdEntryPoint, {0x4002});
  EXPECT_EQ(Keys(exact, "Alpha alpha beta"), (std::vector<std::string>{"Alpha", "alpha", "beta"}));

  // No dictionary, no keys; a dictionary naming no registered function is a check error.
  EXPECT_TRUE(Keys(nick_, "Alpha").empty());
  KvAttributeObj* unknown = MakeAttribute(c_, 0x1012, "unknown", 0x905);
  KvObjHandle* d3 = MakeObject(c_, kKvPdEntryPointDictionary, 0x4003, "dict3");
  SetString(c_, d3, kKvPdMakeEntryFunction, "no-such-maker", 0);
  Link(unknown, kKvPdEntryPoint, {0x4003});
  Keys(unknown, "x", STS_KORVANE_NOSUCHFUNC);
  EXPECT_THAT(KvError(), HasSubstr("No function assigned to \"no-such-maker\""));
  EXPECT_EQ(KvCheckErrorPending(), 1);
}

TEST_F(EntryKeysTest, ChangingAValueTwiceKeepsTheFirstOldKeysAndTheLastNewOnes) {
  Dictionary("test-word-keys", 0, 0);
  Link(words_, kKvPdEntryPoint, {0x4001});
  KvObjHandle* someone = person_->MakeClientObject(c_, 0x5001);
  // There is no server to load the object from, so it is declared fully loaded by hand before its
  // values are changed.
  someone->SetLoadState(kKvLoadComplete);
  LooseSlot first(c_, kKvString, "Alpha");
  LooseSlot second(c_, kKvString, "beta");
  LooseSlot third(c_, kKvString, "gamma");
  // BeforeValueUpdate receives the old and the new value and works out the keys of both;
  // AfterValueChange then enters them in the cache's pending changes. The two calls belong
  // together, and each pair has to be finished before the next change of the value begins.
  ASSERT_EQ(words_->BeforeValueUpdate(c_, someone, &first.slot, &second.slot), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(words_->AfterValueChange(c_, someone), STS_KORVANE_SUCCESS);
  // The old value is now the one set by the first change. Its key beta was only added in this
  // transaction, so removing it cancels that addition and leaves Alpha removed and gamma added as
  // the net result.
  ASSERT_EQ(words_->BeforeValueUpdate(c_, someone, &second.slot, &third.slot), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(words_->AfterValueChange(c_, someone), STS_KORVANE_SUCCESS);

  // A reference to the cache's own list, so the removal made further down shows in it without
  // fetching it again.
  KvEpChangeList& changes = c_->PendingEntryPoints();
  const KvEpKeyChanges* alpha = changes.Find("alpha", 5, 0x4001);  // the dictionary ignores case
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(alpha->IsRemoved(0x5001, nullptr, 0));
  const KvEpKeyChanges* beta = changes.Find("beta", 4, 0x4001);
  // Both forms of "no change" are accepted: no entry for the key, or an entry whose additions and
  // removals have cancelled out.
  EXPECT_TRUE(beta == nullptr || (beta->AddedCount(nullptr, 0) == 0 && beta->RemovedCount(nullptr, 0) == 0));
  const KvEpKeyChanges* gamma = changes.Find("gamma", 5, 0x4001);
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(gamma->AddedCount(nullptr, 0), 1);

  // Removing the value afterwards takes the last keys away.
  ASSERT_EQ(words_->BeforeValueRemove(c_, someone, &third.slot), STS_KORVANE_SUCCESS);
  ASSERT_EQ(words_->AfterValueChange(c_, someone), STS_KORVANE_SUCCESS);
  // The cancelled entry stays in the list at the same address with a count of 0, so the pointer
  // obtained earlier can still be read on the next line.
  EXPECT_EQ(changes.Find("gamma", 5, 0x4001), gamma);
  EXPECT_EQ(gamma->AddedCount(nullptr, 0), 0);
}

}  // namespace attrmeta_test
