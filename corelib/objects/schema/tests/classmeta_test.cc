// Tests of the class meta-object on schemas built in a cache without a server: flattened
// inherited lists, name maps, derived lists cached or recomputed by data access mode,
// lookups by name, instances, and the rules on changes of a class with instances.
//
// The schema-building helpers here are shared with the attribute and propagation tests
// (declared again there).
#include "kvobjects/classmeta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "valuetype_testbuffer.h"

namespace schematest {

// Builds types, attributes, relationships and classes in a cache without a server, then calls the
// methods of KvClassObj and compares lists, lookups and refusals. The helpers create an object,
// link it with the objects it refers to and load it last, so those objects must already be in the
// cache. classes_with_instances holds the stored extents that ProbeInstances reports. Factories,
// probe and hook are shared by the whole process and are put back after each test. The rule tests
// save the lists of a class before changing it, because its check judges the difference.
constexpr KvOid kPdBase = 0x100;
// Predefined object i has oid 0x100 + i, so index 3 is 0x103. The tests take their own oids from
// 0x900 upwards, and the predefined range has to stay below that.
KvOid Pd(int index) { return kPdBase + static_cast<KvOid>(index); }

// Classes whose stored extent is not empty (the instance probe's answer).
std::set<KvOid> classes_with_instances;
// The built-in before-update hook that new caches give their attribute objects.
KvAttributeHook builtin_hook = nullptr;

// A cache in data access mode 2 holding the predefined meta-schema; every object not in
// it is unknown to the (absent) server.
class SchemaCache : public KvObjCache {
 public:
  // Order matters here. The factories are installed before the predefined handles are made, and
  // the oids are assigned before that too. The hook is read from builtin_hook at this moment, so a
  // test that wants one must set it before it creates the cache.
  SchemaCache() {
    KvBuildDaemonAttachmentIndex();
    KvInstallClassFactory();
    KvInstallAttributeFactory(builtin_hook);
    SetDataAccessMode(2);
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, Pd(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
    // As read from a database that holds the meta-schema.
    for (int i = 0; i < kKvPredefinedCount; ++i) {
      KvObjHandle* object = Lookup(Pd(i));
      object->ClearStateBits(kKvStNew);
      object->SetStateBits(kKvStPredefined);
    }
    // Predefined classes flatten their lists as a load does, KvObject first.
    loading_ = true;
    // The other predefined classes inherit from KvObject and take over its flattened lists, so it
    // has to be loaded before them; the loop below then leaves it out.
    EXPECT_EQ(Predefined(kKvPdObject)->OnLoad(this), STS_KORVANE_SUCCESS) << KvError();
    for (int i = 0; i < kKvSchemaKinds; ++i) {
      if (i != kKvPdObject) EXPECT_EQ(Predefined(i)->OnLoad(this), STS_KORVANE_SUCCESS) << KvError();
    }
    loading_ = false;
    // A separate loop, so that each predefined class has been loaded before the first one is
    // prepared, and with loading_ already off.
    for (int i = 0; i < kKvSchemaKinds; ++i) EXPECT_EQ(Predefined(i)->AsClass()->PrepareClass(this), STS_KORVANE_SUCCESS);
  }
  KvValueBuffer* ObjectStream() override { return &stream_; }
  bool LoadingPredefinedSchema() const override { return loading_; }
  // Passes values to the library's own slot check, so a value that does not fit its attribute is
  // judged by the same rule as outside the tests.
  KvStatus CheckAttributeValue(KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner) override {
    return KvCheckAttributeSlot(this, attribute, slot, owner);
  }

 protected:
  KvStatus BeginObjectRead(KvOid oid, KvReadPart, KvOid*, uint64_t*) override {
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
  }
  KvStatus ReadObjectClass(KvOid oid, KvOid*) override { return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid); }
  // Reading a set of objects succeeds and NextObject then ends it at once, so the server seems to
  // hold no further objects. Reading one object by oid is an error instead.
  KvStatus BeginObjectsRead(KvOid*, uint32_t, uint32_t) override { return STS_KORVANE_SUCCESS; }
  KvStatus NextObject(KvOid*, KvOid*, int* more) override {
    *more = 0;
    return STS_KORVANE_SUCCESS;
  }

 private:
  TestValueBuffer stream_{0};
  // True just while the constructor loads the predefined classes; LoadingPredefinedSchema()
  // reports it to the loading code.
  bool loading_ = false;
};

// Says 1 when the class or a loaded class below it is in classes_with_instances. With Car 0x2002
// under Vehicle 0x2001 and Car alone in the set, Vehicle starts at 0 and becomes 1 through its
// subclass. An oid that is no class in the cache is answered from the set alone.
KvStatus ProbeInstances(KvObjCache* cache, KvOid class_oid, int* has) {
  *has = classes_with_instances.count(class_oid) ? 1 : 0;
  auto* cls = dynamic_cast<KvClassObj*>(cache->Lookup(class_oid));
  const KvPtrArray* below = nullptr;
  if (cls != nullptr && KV_STS_SUCCESS(cls->AllSubclasses(cache, &below))) {
    // count() of a set is 0 or 1, so the bitwise or keeps the answer at 0 or 1 however many
    // subclasses have instances.
    for (int32_t i = 0; i < below->Count(); ++i) *has |= classes_with_instances.count(static_cast<KvOid>(below->At(i)));
  }
  return STS_KORVANE_SUCCESS;
}

// Empties the extents first, because the tests use the same class oids again and an entry left
// from an earlier one would change the rules. A test may call this repeatedly to start over with a
// clean schema.
std::unique_ptr<KvObjCache> NewSchemaCache() {
  classes_with_instances.clear();
  KvSetInstanceProbe(ProbeInstances);
  return std::make_unique<SchemaCache>();
}

// Replaces the value, or adds it when there is none. With changed set to 0 it counts as stored;
// otherwise the slot is marked as a change of the transaction.
void SetString(KvObjCache* cache, KvObjHandle* object, int property, const char* text, int changed) {
  KvValueSlot* slot = object->MutableValueSlot(Pd(property));
  if (slot == nullptr) slot = object->AddValueSlot(Pd(property), kKvString, kKvSlotFromServer);
  slot->Release();
  slot->type = KvValueTypeOf(kKvString);
  ASSERT_EQ(slot->type->Assign(&slot->value, text, 0, nullptr, cache->ObjectStream(), 0), STS_KORVANE_SUCCESS);
  if (changed) slot->SetChangeState(kKvChangeSet);
}

// The caller names the type because booleans and other scalars can be kept in a 32-bit integer
// too; the slot is given that type even when it held another one before.
void SetInt(KvObjCache* cache, KvObjHandle* object, int property, KvType type, int32_t value, int changed) {
  KvValueSlot* slot = object->MutableValueSlot(Pd(property));
  if (slot == nullptr) slot = object->AddValueSlot(Pd(property), type, kKvSlotFromServer);
  slot->Release();
  slot->type = KvValueTypeOf(type);
  ASSERT_EQ(slot->type->Assign(&slot->value, &value, 0, nullptr, cache->ObjectStream(), 0), STS_KORVANE_SUCCESS);
  if (changed) slot->SetChangeState(kKvChangeSet);
}

// Stores a list of two integers, rank 1 and length 2, as a cardinality needs it: 0 and -1 become
// the list {0,-1}.
void SetPair(KvObjCache* cache, KvObjHandle* object, int property, int32_t a, int32_t b, int changed) {
  KvValueSlot* slot = object->MutableValueSlot(Pd(property));
  if (slot == nullptr) slot = object->AddValueSlot(Pd(property), kKvIntegerList, kKvSlotFromServer);
  slot->Release();
  slot->type = KvValueTypeOf(kKvIntegerList);
  const int32_t pair[2] = {a, b};
  const uint32_t dims[1] = {2};
  ASSERT_EQ(slot->type->Assign(&slot->value, pair, 1, dims, cache->ObjectStream(), 0), STS_KORVANE_SUCCESS);
  if (changed) slot->SetChangeState(kKvChangeSet);
}

// The object's value of relationship `property` (made complete and empty when absent).
KvRelValue* Rel(KvObjHandle* object, int property) {
  KvRelValue* value = object->RelValue(Pd(property));
  if (value == nullptr) {
    value = object->AddRelValue(Pd(property), kKvRelComplete);
    // Marked complete so that the empty list counts as known, and reading it does not lead to a
    // request for the missing successors.
    value->SetComplete();
  }
  return value;
}

// Adds successors as stored values, not as changes of the transaction.
void Link(KvObjHandle* object, int property, std::initializer_list<KvOid> successors) {
  // A successor that is already there is not added again, so linking the same pair twice does no
  // harm. The change state is left alone.
  for (KvOid s : successors) Rel(object, property)->MutableSuccessors().AddUnique(s);
}

// The meta-class makes the object and puts it into the cache, so it must have been loaded and
// prepared by the cache's constructor. The new object is not loaded here: callers add its values
// and links first and run OnLoad afterwards.
KvObjHandle* MakeObject(KvObjCache* cache, int meta_class, KvOid oid, const char* name) {
  KvObjHandle* object = cache->Predefined(meta_class)->AsClass()->MakeClientObject(cache, oid);
  object->SetLoadState(kKvLoadComplete);
  if (name != nullptr) SetString(cache, object, kKvPdName, name, 0);
  return object;
}

KvObjHandle* MakeType(KvObjCache* cache, KvOid oid, KvType basic, int32_t max_size, int32_t encoding) {
  KvObjHandle* type = MakeObject(cache, kKvPdType, oid, nullptr);
  SetInt(cache, type, kKvPdBasicType, kKvInteger, basic, 0);
  // A negative size leaves out KvMaxSize altogether. The integer type of the fixture passes -1 and
  // has no such value; the string type gets 10.
  if (max_size >= 0) SetInt(cache, type, kKvPdMaxSize, kKvInteger, max_size, 0);
  SetInt(cache, type, kKvPdCharacterEncoding, kKvInteger, encoding, 0);
  return type;
}

// Makes an attribute and links it with its type in both directions. The type is looked up and
// written to, so it has to exist already; type 0 leaves the attribute without one. Loading comes
// last, when the values it reads are in place.
KvAttributeObj* MakeAttribute(KvObjCache* cache, KvOid oid, const char* name, KvOid type) {
  KvObjHandle* object = MakeObject(cache, kKvPdAttribute, oid, name);
  if (type != 0) {
    Link(object, kKvPdAttributeType, {type});
    Link(cache->Lookup(type), kKvPdAttributeTypeOf, {oid});
  }
  EXPECT_EQ(object->OnLoad(cache), STS_KORVANE_SUCCESS) << KvError();
  return dynamic_cast<KvAttributeObj*>(object);
}

// Both ends of the link to the successor classes are written, so these classes must already exist.
// An empty list gives a relationship with no successor class, which the rule tests use as a
// universal one. The inverse is added later by SetInverse.
KvRelationshipObj* MakeRelationship(KvObjCache* cache, KvOid oid, const char* name,
                                    std::initializer_list<KvOid> successor_classes, int32_t min, int32_t max) {
  KvObjHandle* object = MakeObject(cache, kKvPdRelationship, oid, name);
  Link(object, kKvPdSuccessors, successor_classes);
  for (KvOid c : successor_classes) Link(cache->Lookup(c), kKvPdSuccessorOf, {oid});
  SetPair(cache, object, kKvPdCardinality, min, max, 0);
  EXPECT_EQ(object->OnLoad(cache), STS_KORVANE_SUCCESS) << KvError();
  return dynamic_cast<KvRelationshipObj*>(object);
}

// Each relationship becomes the inverse of the other. This happens after both were loaded, so
// lists derived from inverses have to be computed after this call.
void SetInverse(KvObjCache*, KvObjHandle* a, KvObjHandle* b) {
  Link(a, kKvPdInverseRelationship, {b->Oid()});
  Link(b, kKvPdInverseRelationship, {a->Oid()});
}

// A class with direct superclasses (KvObject when none), own attributes and relationships,
// linked both ways and loaded.
KvClassObj* MakeClass(KvObjCache* cache, KvOid oid, const char* name, std::initializer_list<KvOid> supers,
                      std::initializer_list<KvOid> attributes, std::initializer_list<KvOid> relationships) {
  KvObjHandle* object = MakeObject(cache, kKvPdClass, oid, name);
  std::vector<KvOid> direct(supers);
  // Without a named superclass the class goes directly below KvObject, so it still has a parent
  // from which to inherit.
  if (direct.empty()) direct.push_back(Pd(kKvPdObject));
  // Superclasses are linked in the order given, which also decides the order of the inherited
  // lists. Each must already be in the cache and loaded, since this class takes over its lists.
  for (KvOid s : direct) {
    Link(object, kKvPdSuperclasses, {s});
    Link(cache->Lookup(s), kKvPdSubclasses, {oid});
  }
  for (KvOid a : attributes) {
    Link(object, kKvPdAttributes, {a});
    Link(cache->Lookup(a), kKvPdAttributeOf, {oid});
  }
  for (KvOid r : relationships) {
    Link(object, kKvPdRelationships, {r});
    Link(cache->Lookup(r), kKvPdRelationshipOf, {oid});
  }
  // Loading flattens the inherited lists and therefore waits until superclasses, attributes and
  // relationships are linked. A property linked afterwards is not in these lists until the
  // matching rebuild method runs.
  EXPECT_EQ(object->OnLoad(cache), STS_KORVANE_SUCCESS) << KvError();
  return dynamic_cast<KvClassObj*>(object);
}

// Copies a pointer array of oids into a vector, in order, so that the matchers can compare it and
// print it.
std::vector<KvOid> Items(const KvPtrArray& list) {
  std::vector<KvOid> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(static_cast<KvOid>(list.At(i)));
  return out;
}

// Kind factories, probe and hook would otherwise stay as the last test left them, including the
// refusing instances below. Objects of these kinds are made from the plain base classes again.
void RestoreFactories() {
  KvSetInstanceProbe(nullptr);
  builtin_hook = nullptr;
  KvSetKindFactory(kKvKindInstance, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    return new (std::nothrow) KvInstanceObj();
  });
  KvSetKindFactory(kKvKindClass, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    return new (std::nothrow) KvClassBase();
  });
  KvSetKindFactory(kKvKindAttribute, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    return new (std::nothrow) KvPropertyObj();
  });
}

}  // namespace schematest

namespace classmeta_test {

using namespace schematest;
using testing::ElementsAre;
using testing::HasSubstr;

// A string type with maximum size 10, made for each test in SetUp.
constexpr KvOid kString10 = 0x900;
constexpr KvOid kIntType = 0x901;

class ClassMetaTest : public testing::Test {
 protected:
  // The types come first because MakeAttribute writes the inverse link into the type object and
  // needs to find it in the cache.
  void SetUp() override {
    cache_ = NewSchemaCache();
    c_ = cache_.get();
    MakeType(c_, kString10, kKvString, 10, 1);
    MakeType(c_, kIntType, kKvInteger, -1, 1);
  }
  // The cache goes first, so its objects are destroyed while the factories and the probe they were
  // made with are still installed.
  void TearDown() override {
    cache_.reset();
    RestoreFactories();
  }
  std::unique_ptr<KvObjCache> cache_;
  // A plain pointer to what cache_ owns. A test that replaces cache_ must set it again, or it
  // would point to the destroyed cache.
  KvObjCache* c_ = nullptr;
};

// C lies below B, and B below A. The superclass list starts with the nearest class, B, A,
// KvObject, while the attribute list starts with the farthest: those of A, then B's, then C's own.
TEST_F(ClassMetaTest, InheritedListsComeFirstInSuperclassOrder) {
  MakeAttribute(c_, 0x1001, "a", kIntType);
  MakeAttribute(c_, 0x1002, "b", kIntType);
  MakeAttribute(c_, 0x1003, "c", kIntType);
  MakeAttribute(c_, 0x1004, "shared", kIntType);  // in A
  MakeAttribute(c_, 0x1005, "SHARED", kIntType);  // in C, same name ignoring case
  KvClassObj* a = MakeClass(c_, 0x2001, "A", {}, {0x1001, 0x1004}, {});
  KvClassObj* b = MakeClass(c_, 0x2002, "B", {0x2001}, {0x1002}, {});
  KvClassObj* c = MakeClass(c_, 0x2003, "C", {0x2002}, {0x1003, 0x1005}, {});
  EXPECT_THAT(Items(c->AllSuperclassList()), ElementsAre(0x2002, 0x2001, Pd(kKvPdObject)));
  EXPECT_THAT(Items(c->AllAttributes()), ElementsAre(0x1001, 0x1004, 0x1002, 0x1003, 0x1005));
  // The later attribute of a name wins in the class's map.
  KvOid found = 0;
  // Names are compared without case, so "shared" and "SHARED" meet under one key in C, and its own
  // 0x1005 replaces the inherited 0x1004. A has just the first and keeps it. The flattened list
  // above still holds both.
  ASSERT_EQ(c->GetClassAttribute(c_, "shared", &found), STS_KORVANE_SUCCESS);
  EXPECT_EQ(found, 0x1005u);
  ASSERT_EQ(a->GetClassAttribute(c_, "Shared", &found), STS_KORVANE_SUCCESS);
  EXPECT_EQ(found, 0x1004u);
  // Each class knows the loaded classes below it.
  EXPECT_THAT(Items(a->KnownSubclasses()), ElementsAre(0x2003, 0x2002));
  const KvPtrArray* below = nullptr;
  ASSERT_EQ(a->AllSubclasses(c_, &below), STS_KORVANE_SUCCESS);
  EXPECT_THAT(Items(*below), ElementsAre(0x2002, 0x2003));
  int32_t n = 0;
  KvOid* with_self = nullptr;
  // The result contains the class itself, here after its subclass: C 0x2003, then B 0x2002. The
  // array belongs to the caller, who has to free it.
  ASSERT_EQ(b->ClassAndSubclasses(c_, &n, &with_self), STS_KORVANE_SUCCESS);
  EXPECT_EQ(std::vector<KvOid>(with_self, with_self + n), (std::vector<KvOid>{0x2003, 0x2002}));
  std::free(with_self);
}

// A failed search has two statuses. "colour" belongs to Car, so for Person it is an attribute of
// another class; "height" exists nowhere. A null name is answered like an unknown one.
TEST_F(ClassMetaTest, AttributeLookupsTellAForeignAttributeFromAnUnknownName) {
  MakeAttribute(c_, 0x1001, "age", kIntType);
  MakeAttribute(c_, 0x1002, "colour", kIntType);
  KvClassObj* person = MakeClass(c_, 0x2001, "Person", {}, {0x1001}, {});
  MakeClass(c_, 0x2002, "Car", {}, {0x1002}, {});
  KvObjHandle* attribute = nullptr;
  ASSERT_EQ(person->FindAttribute(c_, "AGE", &attribute), STS_KORVANE_SUCCESS);
  EXPECT_EQ(attribute->Oid(), 0x1001u);
  EXPECT_EQ(person->FindAttribute(c_, "colour", &attribute), STS_KORVANE_NOSUCHCLASSATT);
  EXPECT_THAT(KvError(), HasSubstr("Invalid attribute colour for class Person"));
  EXPECT_EQ(person->FindAttribute(c_, "height", &attribute), STS_KORVANE_NOSUCHATT);
  EXPECT_THAT(KvError(), HasSubstr("Attribute \"height\" is undefined"));
  EXPECT_EQ(person->FindAttribute(c_, nullptr, &attribute), STS_KORVANE_NOSUCHATT);
}

TEST_F(ClassMetaTest, ARememberedAttributeFollowsItsDeletionAndItsDestruction) {
  MakeAttribute(c_, 0x1001, "age", kIntType);
  KvClassObj* person = MakeClass(c_, 0x2001, "Person", {}, {0x1001}, {});
  KvObjHandle* attribute = nullptr;
  // The second pass finds the attribute that the first one left remembered, and has to give the
  // same object.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(person->FindAttribute(c_, "age", &attribute), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(attribute, c_->Lookup(0x1001));
  }
  // The name still leads to the attribute, but its state is looked at again on each search, so a
  // remembered entry does not hide the deletion.
  attribute->SetStateBits(kKvStDeleted);
  EXPECT_EQ(person->FindAttribute(c_, "age", &attribute), STS_KORVANE_OBJECTDELETED);
  // Takes the object from the cache instead of relying on what the failed search left in
  // attribute.
  c_->Lookup(0x1001)->ClearStateBits(kKvStDeleted);
  ASSERT_EQ(person->FindAttribute(c_, "age", &attribute), STS_KORVANE_SUCCESS) << KvError();
  // Gone from the cache, the attribute is asked of the (absent) server again.
  c_->Remove(0x1001);
  // The class still knows the name and its oid, so the error is about the missing object and not
  // about an unknown attribute name.
  EXPECT_EQ(person->FindAttribute(c_, "age", &attribute), STS_KORVANE_OBJECTNOTFOUND);
}

TEST_F(ClassMetaTest, RelationshipLookupsBoundTheNameAndFindRelationshipsThroughTheirInverse) {
  KvClassObj* person = MakeClass(c_, 0x2001, "Person", {}, {}, {});
  KvClassObj* car = MakeClass(c_, 0x2002, "Car", {}, {}, {});
  KvRelationshipObj* owns = MakeRelationship(c_, 0x3001, "owns", {0x2002}, 0, -1);
  KvRelationshipObj* owner = MakeRelationship(c_, 0x3002, "owner", {0x2001}, 0, 1);
  SetInverse(c_, owns, owner);
  // The classes had to exist before relationships could lead to them, so Person gets "owns" after
  // it was loaded. Its derived list does not contain the new link until it is rebuilt.
  Link(person, kKvPdRelationships, {0x3001});
  ASSERT_EQ(person->RebuildRelationships(c_), STS_KORVANE_SUCCESS);

  KvOid found = 0;
  // Set to 0 when the class has the relationship itself and to 1 when it is reached through the
  // inverse; -1 shows that the call wrote it.
  int inverse = -1;
  ASSERT_EQ(person->GetClassRelationship(c_, "owns", &found, &inverse), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, 0x3001u);
  EXPECT_EQ(inverse, 0);
  // Car has no relationship of its own named "owns"; "owner" reaches it as the inverse
  // of a relationship that leads to cars.
  EXPECT_EQ(car->GetClassRelationship(c_, "owns", &found, &inverse), STS_KORVANE_NOSUCHCLASSREL);
  EXPECT_THAT(KvError(), HasSubstr("Invalid relationship owns for class Car"));
  // "owns" leads to cars and "owner" is its inverse, so Car finds 0x3002 although it was not
  // linked to the class.
  ASSERT_EQ(car->GetClassRelationship(c_, "owner", &found, &inverse), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, 0x3002u);
  EXPECT_EQ(inverse, 1);
  EXPECT_EQ(person->GetClassRelationship(c_, "wheels", &found, &inverse), STS_KORVANE_NOSUCHREL);
  EXPECT_THAT(KvError(), HasSubstr("Relationship \"wheels\" is undefined"));

  KvObjHandle* r = nullptr;
  // Null, empty and overlong names are refused before the search: null with a status of its own,
  // "" and 257 characters as wrong sizes.
  EXPECT_EQ(person->FindRelationship(c_, nullptr, &r), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(person->FindRelationship(c_, "", &r), STS_KORVANE_INVALSTRINGSIZE);
  EXPECT_EQ(person->FindRelationship(c_, std::string(257, 'x').c_str(), &r), STS_KORVANE_INVALSTRINGSIZE);
  EXPECT_THAT(KvError(), HasSubstr("KORVANE-E-INVALSTRINGSIZE, String xxx"));
  // 256 characters pass the length rule and reach the search.
  EXPECT_EQ(person->FindRelationship(c_, std::string(256, 'x').c_str(), &r), STS_KORVANE_NOSUCHREL);
}

// Both modes compute the same first list. A second relationship to Car is then added: mode 0 gives
// back the list it kept, while mode 2 computes it again and also finds 0x3004.
TEST_F(ClassMetaTest, InverseRelationshipsAreKeptOutsideSchemaModeAndRecomputedInIt) {
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    // A new schema for each mode, so that no list kept in the first round is seen in the second.
    // The fixture's types are gone with the old cache, but no attribute is made here.
    cache_ = NewSchemaCache();
    c_ = cache_.get();
    c_->SetDataAccessMode(mode);
    KvClassObj* car = MakeClass(c_, 0x2002, "Car", {}, {}, {});
    KvRelationshipObj* owns = MakeRelationship(c_, 0x3001, "owns", {0x2002}, 0, -1);
    KvRelationshipObj* owner = MakeRelationship(c_, 0x3002, "owner", {}, 1, 1);
    SetInverse(c_, owns, owner);
    ASSERT_EQ(car->ComputeInverseRelationships(c_), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_THAT(Items(car->InverseRelationships()), ElementsAre(0x3002));

    KvRelationshipObj* drives = MakeRelationship(c_, 0x3003, "drives", {0x2002}, 0, -1);
    KvRelationshipObj* driver = MakeRelationship(c_, 0x3004, "driver", {}, 0, -1);
    SetInverse(c_, drives, driver);
    ASSERT_EQ(car->ComputeInverseRelationships(c_), STS_KORVANE_SUCCESS);
    if (mode == 2) {
      EXPECT_THAT(Items(car->InverseRelationships()), ElementsAre(0x3002, 0x3004));
    } else {
      EXPECT_THAT(Items(car->InverseRelationships()), ElementsAre(0x3002));
    }
  }
}

// "owner" needs at least one successor and applies to cars as the inverse of "owns". The car made
// here has none, so its check counts 0 where 1 is the minimum.
TEST_F(ClassMetaTest, MandatoryInverseRelationshipMakesAnUnreferencedInstanceFail) {
  KvClassObj* car = MakeClass(c_, 0x2002, "Car", {}, {}, {});
  KvRelationshipObj* owns = MakeRelationship(c_, 0x3001, "owns", {0x2002}, 0, -1);
  KvRelationshipObj* owner = MakeRelationship(c_, 0x3002, "owner", {}, 1, 1);
  SetInverse(c_, owns, owner);
  // Brings the inverse relationships into what the class knows; they were linked after Car had
  // been loaded.
  ASSERT_EQ(car->BuildNameMaps(c_), STS_KORVANE_SUCCESS) << KvError();
  KvObjHandle* a_car = car->MakeClientObject(c_, 0x5001);
  a_car->SetLoadState(kKvLoadComplete);
  EXPECT_EQ(a_car->Check(c_), STS_KORVANE_INVALSUCCSNB);
  EXPECT_THAT(KvError(), HasSubstr("Invalid number of successors 0 for relationship"));
}

TEST_F(ClassMetaTest, IsInstanceOfAcceptsInstancesOfTheClassAndItsSubclasses) {
  KvClassObj* vehicle = MakeClass(c_, 0x2001, "Vehicle", {}, {}, {});
  KvClassObj* car = MakeClass(c_, 0x2002, "Car", {0x2001}, {}, {});
  KvClassObj* house = MakeClass(c_, 0x2003, "House", {}, {}, {});
  vehicle->MakeClientObject(c_, 0x5001)->SetLoadState(kKvLoadComplete);
  car->MakeClientObject(c_, 0x5002)->SetLoadState(kKvLoadComplete);
  struct Case {
    KvClassObj* cls;
    KvOid object;
    int expected;
  } cases[] = {{vehicle, 0x5001, 1}, {vehicle, 0x5002, 1}, {car, 0x5001, 0}, {house, 0x5002, 0}};
  // Instances of Car count for Vehicle above it, but not the other way round, and House is
  // unrelated to both.
  for (const Case& k : cases) {
    int is = -1;
    ASSERT_EQ(k.cls->IsInstanceOf(c_, k.object, &is), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(is, k.expected) << std::hex << k.object;
  }
  int is = -1;
  // An unknown oid is an error and not simply the answer 0.
  EXPECT_EQ(vehicle->IsInstanceOf(c_, 0x5999, &is), STS_KORVANE_OBJECTNOTFOUND);
}

TEST_F(ClassMetaTest, DeletingInstancesCreatedInTheTransactionReachesTheServerOnlyOnceWritten) {
  KvClassObj* car = MakeClass(c_, 0x2002, "Car", {}, {}, {});
  for (KvOid oid : {0x5001u, 0x5002u, 0x5003u}) {
    car->MakeClientObject(c_, oid)->SetLoadState(kKvLoadComplete);
    // The creation is recorded by hand, as a new instance of this transaction would be, so that
    // the deletion below has something to take back.
    car->CreatedInstances().Push(oid);
  }
  c_->NoteClassWithChanges(car);
  // The creation of 0x5002 has already gone to the server, so its deletion must go there too.
  // 0x5001 was not sent, so dropping it from the created list is enough: {5001, 5002, 5003}
  // becomes {5003}, and the deleted list holds 5002 alone.
  c_->Lookup(0x5002)->SetStateBits(kKvStCreationWritten);
  const KvOid gone[] = {0x5001, 0x5002};
  car->NoteDeletedInstances(c_, 2, gone);
  EXPECT_THAT(Items(car->CreatedInstances()), ElementsAre(0x5003));
  EXPECT_THAT(Items(car->DeletedInstances()), ElementsAre(0x5002));
  // A stored instance is recorded as deleted as it is.
  const KvOid stored[] = {0x5999};
  car->NoteDeletedInstances(c_, 1, stored);
  EXPECT_THAT(Items(car->DeletedInstances()), ElementsAre(0x5002, 0x5999));
  // The last unsent creation deleted: nothing is left for the server.
  KvClassObj* bike = MakeClass(c_, 0x2004, "Bike", {}, {}, {});
  bike->MakeClientObject(c_, 0x6001)->SetLoadState(kKvLoadComplete);
  bike->CreatedInstances().Push(0x6001);
  c_->NoteClassWithChanges(bike);
  const KvOid bike_gone[] = {0x6001};
  bike->NoteDeletedInstances(c_, 1, bike_gone);
  EXPECT_EQ(bike->DeletedInstances().Count(), 0);
  // Both lists of Bike are empty again, so the class must have left the set of classes with
  // changes, or it would still be visited when changes are written.
  for (KvClassBase* cls : c_->ClassesWithChanges()) EXPECT_NE(cls, bike);
}

// An instance whose initialisation fails for one identifier.
class RefusingInstance : public KvInstanceObj {
 public:
  KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object) override {
    // 0x5002 is the second of three oids in the failing call, so one instance has been initialised
    // before it and one has not been reached.
    if (Oid() == 0x5002) return KvSetError(STS_KORVANE_MEMORYFAULT);
    return KvInstanceObj::InitNew(cache, class_object);
  }
};

TEST_F(ClassMetaTest, NewInstancesStartUnsetAndAFailedOneLeavesNone) {
  MakeAttribute(c_, 0x1001, "age", kIntType);
  MakeAttribute(c_, 0x1002, "nick", kString10);
  MakeRelationship(c_, 0x3001, "friends", {}, 0, -1);
  KvClassObj* person = MakeClass(c_, 0x2001, "Person", {}, {0x1001, 0x1002}, {0x3001});
  // Installed after the cache, whose constructor sets factories of its own. RestoreFactories puts
  // the plain instance factory back after the test.
  KvSetKindFactory(kKvKindInstance, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    return new (std::nothrow) RefusingInstance();
  });
  const KvOid made[] = {0x5001, 0x5003, 0x5004};
  for (KvOid oid : made) person->MakeClientObject(c_, oid);
  ASSERT_EQ(person->InitNewInstances(c_, 3, made), STS_KORVANE_SUCCESS) << KvError();
  for (KvOid oid : made) {
    KvObjHandle* object = c_->Lookup(oid);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->Has(kKvStNew));
    // One null slot per attribute of Person and nothing more. A new instance thus has its values
    // present but unset, and reading them needs no server.
    ASSERT_EQ(object->Values()->Count(), 2);
    EXPECT_TRUE(object->ValueSlot(0x1001)->IsNull());
    EXPECT_TRUE(object->ValueSlot(0x1002)->IsNull());
    KvRelValue* friends = object->RelValue(0x3001);
    ASSERT_NE(friends, nullptr);
    // A new instance can have no stored successors, so the relationship is known to be empty from
    // the start.
    EXPECT_TRUE(friends->IsComplete());
    EXPECT_EQ(friends->Successors().Count(), 0);
  }
  EXPECT_THAT(Items(person->CreatedInstances()), ElementsAre(0x5001, 0x5003, 0x5004));

  const KvOid failing[] = {0x6001, 0x5002, 0x6003};
  for (KvOid oid : failing) person->MakeClientObject(c_, oid);
  EXPECT_EQ(person->InitNewInstances(c_, 3, failing), STS_KORVANE_MEMORYFAULT);
  // All three are taken out of the cache, including 0x6001, which had been initialised, and
  // 0x6003, which was not reached. The created list keeps the three of the first call.
  for (KvOid oid : failing) EXPECT_EQ(c_->Lookup(oid), nullptr) << std::hex << oid;
  EXPECT_EQ(person->CreatedInstances().Count(), 3);
}

TEST_F(ClassMetaTest, HasInstanceIgnoresClassesOfTheTransactionAndNeedsAProbe) {
  KvClassObj* car = MakeClass(c_, 0x2002, "Car", {}, {}, {});
  classes_with_instances.insert(0x2002);
  int has = 0;
  ASSERT_EQ(car->HasInstance(c_, &has), STS_KORVANE_SUCCESS);
  EXPECT_EQ(has, 1);
  // The class is still listed as having instances, yet a class made in this transaction can have
  // none stored, so the answer is 0.
  car->SetStateBits(kKvStNew);
  ASSERT_EQ(car->HasInstance(c_, &has), STS_KORVANE_SUCCESS);
  EXPECT_EQ(has, 0);
  car->ClearStateBits(kKvStNew);
  // Clearing the new bit first matters, because a new class was just answered with 0 whatever the
  // probe says. Without a probe the question cannot be answered and is an error, not a 0.
  KvSetInstanceProbe(nullptr);
  EXPECT_EQ(car->HasInstance(c_, &has), STS_KORVANE_NOTIMPLEMENTED);
}

// ---- The rules on changes of a class with instances ------------------------------------

class ClassRulesTest : public ClassMetaTest {
 protected:
  void SetUp() override {
    ClassMetaTest::SetUp();
    MakeAttribute(c_, 0x1001, "age", kIntType);
    MakeAttribute(c_, 0x1002, "nick", kIntType);
    // A default the attribute's own type refuses.
    KvAttributeObj* bad = MakeAttribute(c_, 0x1003, "code", kIntType);
    // Text as default for an attribute of integer type. Adding it to a class with instances would
    // give them a value that does not fit.
    SetString(c_, bad, kKvPdDefaultValue, "not a number", 0);
    MakeAttribute(c_, 0x1004, "plain", kIntType);
    person_ = MakeClass(c_, 0x2001, "Person", {}, {0x1001, 0x1002}, {});
    car_ = MakeClass(c_, 0x2002, "Car", {}, {}, {});
    MakeRelationship(c_, 0x3001, "owns", {0x2002}, 0, -1);
    MakeRelationship(c_, 0x3002, "spouse", {0x2001}, 1, -1);
    MakeRelationship(c_, 0x3003, "anything", {}, 0, -1);
    MakeRelationship(c_, 0x3004, "pets", {0x2002}, 0, -1);
    // Added after the class was loaded, so the derived list is rebuilt. "spouse" is left out
    // because a case below adds it.
    Link(person_, kKvPdRelationships, {0x3001, 0x3003, 0x3004});
    ASSERT_EQ(person_->RebuildRelationships(c_), STS_KORVANE_SUCCESS);
    // Check compares the present lists with these copies. They are taken after the rebuild; taken
    // earlier, the three relationships would look like additions of the transaction.
    person_->SaveAttributes(c_);
    person_->SaveRelationships(c_);
  }

  // Adds (or removes) a property of Person as a change of the transaction.
  void Change(int property, KvOid oid, bool add) {
    KvRelValue* value = Rel(person_, property);
    if (add) {
      value->AddSuccessor(oid);
    } else {
      value->RemoveSuccessor(oid);
    }
    // Unlike Link, this marks the value as changed, so Check treats it as a change of the
    // transaction.
    value->SetChangeState(kKvChangeSet);
    // The derived list has to follow the changed value, since the comparison with the saved list
    // would otherwise find no difference.
    ASSERT_EQ(property == kKvPdAttributes ? person_->RebuildAttributes(c_) : person_->RebuildRelationships(c_),
              STS_KORVANE_SUCCESS);
  }

  KvClassObj* person_ = nullptr;
  KvClassObj* car_ = nullptr;
};

TEST_F(ClassRulesTest, ChangesRefusedOnlyWhileTheClassHasInstances) {
  struct Case {
    const char* what;
    int property;
    KvOid oid;
    bool add;
    // Decides the removal of relationships that lead to Car: without instances of Car the removal
    // of "owns" passes, with them that of "pets" is refused. The relationship without successor
    // classes is refused even when Car has none.
    bool car_has_instances;
    KvStatus expected;
    const char* text;
  } cases[] = {
      {"attribute whose default fits", kKvPdAttributes, 0x1004, true, false, STS_KORVANE_SUCCESS, ""},
      {"attribute whose default does not fit", kKvPdAttributes, 0x1003, true, false, STS_KORVANE_INVALCLASSMODIF2,
       "You cannot add <KvAttribute \"code\"> (whose default value does not match check function or type) to  "
       "<KvClass \"Person\">, which has instances"},
      {"meta-schema attribute", kKvPdAttributes, Pd(kKvPdName), true, false, STS_KORVANE_INVALCLASSMODIF11,
       "You cannot add the meta schema object <KvAttribute \"KvName\"> to the definition of a class"},
      {"attribute removed but not deleted", kKvPdAttributes, 0x1002, false, false, STS_KORVANE_INVALCLASSMODIF4,
       "You cannot remove <KvAttribute \"nick\"> from <KvClass \"Person\">, which has instances"},
      {"mandatory relationship", kKvPdRelationships, 0x3002, true, false, STS_KORVANE_INVALCLASSMODIF5,
       "You cannot add <KvRelationship \"spouse\"> (whose minimal cardinality is 1) to <KvClass \"Person\">, which "
       "has instances"},
      {"relationship to classes without instances", kKvPdRelationships, 0x3001, false, false, STS_KORVANE_SUCCESS,
       ""},
      {"relationship to classes with instances", kKvPdRelationships, 0x3004, false, true,
       STS_KORVANE_INVALCLASSMODIF4, "You cannot remove <KvRelationship \"pets\"> from <KvClass \"Person\">"},
      {"universal relationship", kKvPdRelationships, 0x3003, false, false, STS_KORVANE_INVALCLASSMODIF4,
       "You cannot remove <KvRelationship \"anything\">"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each row starts from a new schema, so a change from the previous row cannot mix with this
    // one. The TearDown at the end of the loop belongs to this call.
    SetUp();
    if (k.car_has_instances) classes_with_instances.insert(0x2002);
    Change(k.add ? (k.property) : k.property, k.oid, k.add);
    // Without instances every change passes.
    EXPECT_EQ(person_->Check(c_), STS_KORVANE_SUCCESS) << KvError();
    // The same change is checked a second time with stored instances of Person, so a different
    // result comes from the instances alone. The first check must therefore leave the pending
    // change as it is.
    classes_with_instances.insert(0x2001);
    EXPECT_EQ(person_->Check(c_), k.expected) << KvError();
    // An empty text is contained in any message, so rows that expect success test the status
    // alone.
    EXPECT_THAT(KvError(), HasSubstr(k.text));
    TearDown();
  }
}

TEST_F(ClassRulesTest, AnAttributeDeletedWithItsRemovalPasses) {
  Change(kKvPdAttributes, 0x1002, false);
  // The table above refuses the same removal of "nick" with STS_KORVANE_INVALCLASSMODIF4. It
  // passes here because the attribute itself is deleted in the same transaction.
  c_->Lookup(0x1002)->SetStateBits(kKvStDeleted);
  classes_with_instances.insert(0x2001);
  EXPECT_EQ(person_->Check(c_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(ClassRulesTest, SuperclassesAreJudgedByWhatTheClassWouldInheritOrLose) {
  KvClassObj* coded = MakeClass(c_, 0x2005, "Coded", {}, {0x1003}, {});
  KvClassObj* named = MakeClass(c_, 0x2006, "Named", {}, {0x1004}, {});
  KvClassObj* pet = MakeClass(c_, 0x2007, "Pet", {0x2006}, {}, {});
  classes_with_instances.insert(0x2007);
  // Saved before the new superclass is added, so Check can tell the attributes Pet already had
  // from those it would gain.
  pet->SaveAttributes(c_);

  // Gaining a superclass brings its attributes to the stored instances.
  KvRelValue* supers = Rel(pet, kKvPdSuperclasses);
  supers->AddSuccessor(coded->Oid());
  supers->SetChangeState(kKvChangeSet);
  // "code" comes from Coded, and its default does not fit its type. It is refused as if it had
  // been added to Pet directly, although the attribute list was not rebuilt after the change.
  EXPECT_EQ(pet->Check(c_), STS_KORVANE_INVALCLASSMODIF2);
  EXPECT_THAT(KvError(), HasSubstr("<KvAttribute \"code\">"));

  // Losing one takes its attributes from them.
  pet = MakeClass(c_, 0x2008, "Pet2", {0x2006, 0x2001}, {}, {});
  classes_with_instances.insert(0x2008);
  supers = Rel(pet, kKvPdSuperclasses);
  supers->RemoveSuccessor(named->Oid());
  supers->SetChangeState(kKvChangeSet);
  // Superclasses are rebuilt first, because the attribute list is put together from them. In the
  // other order Pet2 would still inherit from Named.
  ASSERT_EQ(pet->RebuildSuperclasses(c_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(pet->RebuildAttributes(c_), STS_KORVANE_SUCCESS);
  // "plain" came to Pet2 from Named alone, so losing that superclass takes it from the stored
  // instances, which is judged like removing the attribute itself.
  EXPECT_EQ(pet->Check(c_), STS_KORVANE_INVALCLASSMODIF4);
  EXPECT_THAT(KvError(), HasSubstr("You cannot remove <KvAttribute \"plain\"> from <KvClass \"Pet2\">, which has instances"));
}

}  // namespace classmeta_test
