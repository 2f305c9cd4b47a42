// Tests of schema propagation on cached class hierarchies: properties and superclasses
// added to or removed from a class reach every class below it at once, name conflicts
// are refused, and every class keeps its link to KvObject.
#include "kvobjects/propagation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"

// Schema-building helpers defined in classmeta_test.cc.
namespace schematest {
// Checks that the lists and name lookups a class derives from its superclasses stay right when one
// class in a cached hierarchy changes. A test builds a few classes with the schematest helpers,
// edits the stored relationship values by hand, and then calls the matching Propagate method with
// the OIDs that changed. That order matters, because propagation works from the lists as already
// edited. Attribute and relationship changes are checked down the hierarchy; superclass changes
// are also checked upwards, in the subclass lists of the classes above.
KvOid Pd(int index);
// These declarations must be kept equal to the definitions by hand. A changed parameter list shows
// up as a link error, but a changed return type may go unnoticed.
std::unique_ptr<KvObjCache> NewSchemaCache();
KvRelValue* Rel(KvObjHandle* object, int property);
void Link(KvObjHandle* object, int property, std::initializer_list<KvOid> successors);
KvObjHandle* MakeType(KvObjCache* cache, KvOid oid, KvType basic, int32_t max_size, int32_t encoding);
KvAttributeObj* MakeAttribute(KvObjCache* cache, KvOid oid, const char* name, KvOid type);
KvRelationshipObj* MakeRelationship(KvObjCache* cache, KvOid oid, const char* name,
                                    std::initializer_list<KvOid> successor_classes, int32_t min, int32_t max);
KvClassObj* MakeClass(KvObjCache* cache, KvOid oid, const char* name, std::initializer_list<KvOid> supers,
                      std::initializer_list<KvOid> attributes, std::initializer_list<KvOid> relationships);
std::vector<KvOid> Items(const KvPtrArray& list);
void RestoreFactories();
}  // namespace schematest

namespace propagation_test {

using namespace schematest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// SetUp creates this type, and the attributes in these tests share it, so their differences lie in
// name and OID only.
constexpr KvOid kIntType = 0x900;

// Gives each test its own schema cache, so the same OIDs can be used again from test to test
// without clashing.
class PropagationTest : public testing::Test {
 protected:
  void SetUp() override {
    cache_ = NewSchemaCache();
    c_ = cache_.get();
    MakeType(c_, kIntType, kKvInteger, -1, 1);
  }
  // The cache is destroyed before the factories are put back; c_ dangles from here on.
  void TearDown() override {
    cache_.reset();
    RestoreFactories();
  }

  // The daemons have already changed the class's own list when propagation runs.
  void AddOwn(KvClassObj* cls, int list, int back, KvOid property) {
    Rel(cls, list)->AddSuccessor(property);
    // A relationship is stored at both ends, so the property must also name the class in its back
    // link.
    Link(c_->Lookup(property), back, {cls->Oid()});
  }
  // Edits the class's end only; the property's back link is left as it was.
  void RemoveOwn(KvClassObj* cls, int list, KvOid property) { Rel(cls, list)->RemoveSuccessor(property); }

  // Gives 0 for a failure of whatever kind, so a test expecting 0 shows that the name did not
  // resolve, not why.
  KvOid AttributeOf(KvClassObj* cls, const char* name) {
    KvOid found = 0;
    return KV_STS_SUCCESS(cls->GetClassAttribute(c_, name, &found)) ? found : 0;
  }

  std::unique_ptr<KvObjCache> cache_;
  // Borrowed from cache_, to pass to calls that take a plain pointer.
  KvObjCache* c_ = nullptr;
};

TEST_F(PropagationTest, AddedPropertiesReachEveryClassBelow) {
  KvClassObj* a = MakeClass(c_, 0x2001, "A", {}, {}, {});
  KvClassObj* b = MakeClass(c_, 0x2002, "B", {0x2001}, {}, {});
  KvClassObj* c = MakeClass(c_, 0x2003, "C", {0x2002}, {}, {});
  MakeAttribute(c_, 0x1001, "weight", kIntType);
  AddOwn(a, kKvPdAttributes, kKvPdAttributeOf, 0x1001);
  // Only the changed OIDs are passed, and only A is called; B and C have to be reached from there.
  const KvOid added[] = {0x1001};
  ASSERT_EQ(a->PropagateAddedAttributes(c_, 1, added), STS_KORVANE_SUCCESS) << KvError();
  for (KvClassObj* cls : {a, b, c}) {
    EXPECT_THAT(Items(cls->AllAttributes()), ElementsAre(0x1001));
    // The attribute was made as "weight", so this also shows that lookups ignore case.
    EXPECT_EQ(AttributeOf(cls, "WEIGHT"), 0x1001u);
  }

  // Relationships likewise; the class's inverse relationships are computed again.
  ASSERT_EQ(a->ComputeInverseRelationships(c_), STS_KORVANE_SUCCESS);
  // Confirms the flag is set first; otherwise the check for 0 after propagation would prove
  // nothing.
  EXPECT_EQ(a->InverseRelationshipsComputed(), 1);
  MakeRelationship(c_, 0x3001, "parts", {}, 0, -1);
  AddOwn(a, kKvPdRelationships, kKvPdRelationshipOf, 0x3001);
  const KvOid rel[] = {0x3001};
  ASSERT_EQ(a->PropagateAddedRelationships(c_, 1, rel), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(a->InverseRelationshipsComputed(), 0);
  for (KvClassObj* cls : {a, b, c}) EXPECT_THAT(Items(cls->AllRelationships()), ElementsAre(0x3001));
  KvOid found = 0;
  int inverse = -1;
  // Asked of C, two levels below the change, to show that the name map was updated there and not
  // just the list.
  ASSERT_EQ(c->GetClassRelationship(c_, "parts", &found, &inverse), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, 0x3001u);
}

TEST_F(PropagationTest, AddedNameTakenBelowIsRefusedAndLeftOutOfTheMap) {
  MakeAttribute(c_, 0x1001, "colour", kIntType);
  // Differs from 0x1001 only in case, which is enough to make the two names collide in B.
  MakeAttribute(c_, 0x1002, "Colour", kIntType);
  KvClassObj* a = MakeClass(c_, 0x2001, "A", {}, {}, {});
  KvClassObj* b = MakeClass(c_, 0x2002, "B", {0x2001}, {0x1001}, {});
  AddOwn(a, kKvPdAttributes, kKvPdAttributeOf, 0x1002);
  const KvOid added[] = {0x1002};
  EXPECT_EQ(a->PropagateAddedAttributes(c_, 1, added), STS_KORVANE_MULTIPLYDEFINEDPROP);
  EXPECT_THAT(KvError(), HasSubstr("Multiple definitions exist for property Colour"));
  // The refusal does not undo the list: 0x1002 is in B's attributes although the call failed. Only
  // the name map holds on to the earlier owner, 0x1001.
  EXPECT_THAT(Items(b->AllAttributes()), Contains(0x1002));
  EXPECT_EQ(AttributeOf(b, "colour"), 0x1001u);
}

// A class remembers the attribute names it resolved; a schema change that moves a name
// to another attribute or takes it away is seen by the next lookup.
TEST_F(PropagationTest, AttributeLookupsFollowSchemaChanges) {
  MakeAttribute(c_, 0x1001, "size", kIntType);
  MakeAttribute(c_, 0x1002, "Size", kIntType);
  KvClassObj* a = MakeClass(c_, 0x2001, "A", {}, {}, {});
  KvClassObj* b = MakeClass(c_, 0x2002, "B", {0x2001}, {0x1001}, {});
  // Goes through FindAttribute, which hands back a handle, where AttributeOf asks
  // GetClassAttribute for an OID. A failure is 0 here too.
  const auto found = [this](KvClassObj* cls, const char* name) {
    KvObjHandle* attribute = nullptr;
    return KV_STS_SUCCESS(cls->FindAttribute(c_, name, &attribute)) ? attribute->Oid() : 0u;
  };
  for (int i = 0; i < 2; ++i) EXPECT_EQ(found(b, "size"), 0x1001u);  // the second one remembered
  EXPECT_EQ(found(b, "SIZE"), 0x1001u);
  // Inheritance runs downwards only, so A does not see the attribute of its subclass B.
  EXPECT_EQ(found(a, "size"), 0u);

  RemoveOwn(b, kKvPdAttributes, 0x1001);
  const KvOid removed[] = {0x1001};
  ASSERT_EQ(b->PropagateRemovedAttributes(c_, 1, removed), STS_KORVANE_SUCCESS) << KvError();
  // The name was resolved several times above, so a remembered answer that outlived the removal
  // would still give 0x1001 here.
  EXPECT_EQ(found(b, "size"), 0u);

  // "Size" can now come in from A without a conflict, because B no longer holds "size".
  AddOwn(a, kKvPdAttributes, kKvPdAttributeOf, 0x1002);
  const KvOid added[] = {0x1002};
  ASSERT_EQ(a->PropagateAddedAttributes(c_, 1, added), STS_KORVANE_SUCCESS) << KvError();
  for (KvClassObj* cls : {a, b}) {
    // Asked twice on purpose: the first lookup may have to resolve the name, the second may use
    // what was remembered, and both must give 0x1002.
    EXPECT_EQ(found(cls, "size"), 0x1002u);
    EXPECT_EQ(found(cls, "size"), 0x1002u);
  }
  // Names too long to remember still resolve through the map.
  const std::string long_name(40, 'x');
  MakeAttribute(c_, 0x1003, long_name.c_str(), kIntType);
  AddOwn(a, kKvPdAttributes, kKvPdAttributeOf, 0x1003);
  const KvOid longer[] = {0x1003};
  ASSERT_EQ(a->PropagateAddedAttributes(c_, 1, longer), STS_KORVANE_SUCCESS) << KvError();
  // Added to A but looked up from B, so the long name has to be inherited as well as resolved
  // twice.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(found(b, long_name.c_str()), 0x1003u);
}

TEST_F(PropagationTest, RemovedPropertyStillInheritedLeavesSubclassesAlone) {
  MakeAttribute(c_, 0x1001, "shared", kIntType);
  MakeAttribute(c_, 0x1002, "own", kIntType);
  MakeAttribute(c_, 0x1003, "below", kIntType);
  MakeClass(c_, 0x2001, "P", {}, {0x1001}, {});
  // X lists 0x1001 itself and also inherits it from P, so the attribute reaches X by two routes.
  KvClassObj* x = MakeClass(c_, 0x2002, "X", {0x2001}, {0x1001, 0x1002}, {});
  KvClassObj* y = MakeClass(c_, 0x2003, "Y", {0x2002}, {0x1003}, {});
  // Taken before the change, so that the later comparison covers the order of the list as well as
  // its contents.
  const std::vector<KvOid> before = Items(y->AllAttributes());

  RemoveOwn(x, kKvPdAttributes, 0x1001);
  const KvOid removed[] = {0x1001};
  ASSERT_EQ(x->PropagateRemovedAttributes(c_, 1, removed), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_THAT(Items(x->AllAttributes()), ElementsAre(0x1002, 0x1001));  // rebuilt: own first
  EXPECT_EQ(Items(y->AllAttributes()), before);

  // Unlike 0x1001, this attribute has no second route into X, so its removal must reach Y. Y is
  // then left with its own 0x1003 followed by 0x1001 from P.
  RemoveOwn(x, kKvPdAttributes, 0x1002);
  const KvOid gone[] = {0x1002};
  ASSERT_EQ(x->PropagateRemovedAttributes(c_, 1, gone), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_THAT(Items(y->AllAttributes()), ElementsAre(0x1003, 0x1001));
  EXPECT_EQ(AttributeOf(y, "own"), 0u);
}

TEST_F(PropagationTest, RemovalReachesTheLowestClassWhateverTheLoadOrder) {
  // D is loaded after E, so X knows D before E; D's lists are rebuilt from E's.
  MakeAttribute(c_, 0x1001, "a", kIntType);
  KvClassObj* x = MakeClass(c_, 0x2001, "X", {}, {0x1001}, {});
  KvClassObj* e = MakeClass(c_, 0x2002, "E", {0x2001}, {}, {});
  KvClassObj* d = MakeClass(c_, 0x2003, "D", {0x2002}, {}, {});
  // Guards the setup. If D no longer came before E in this list, the test could pass without
  // trying the awkward order.
  ASSERT_THAT(Items(x->KnownSubclasses()), ElementsAre(0x2003, 0x2002));
  RemoveOwn(x, kKvPdAttributes, 0x1001);
  const KvOid removed[] = {0x1001};
  ASSERT_EQ(x->PropagateRemovedAttributes(c_, 1, removed), STS_KORVANE_SUCCESS) << KvError();
  for (KvClassObj* cls : {x, e, d}) {
    // If D were rebuilt before E, it would copy 0x1001 back from E's old list and the count would
    // be 1.
    EXPECT_EQ(cls->AllAttributes().Count(), 0) << std::hex << cls->Oid();
    EXPECT_EQ(AttributeOf(cls, "a"), 0u);
  }
}

TEST_F(PropagationTest, SuperclassesAddedAndRemoved) {
  MakeAttribute(c_, 0x1001, "t_att", kIntType);
  MakeAttribute(c_, 0x1002, "s_att", kIntType);
  // Two separate chains to begin with, S below T and Y below X. Putting X below S joins them into
  // T, S, X, Y from top to bottom.
  KvClassObj* t = MakeClass(c_, 0x2001, "T", {}, {0x1001}, {});
  KvClassObj* s = MakeClass(c_, 0x2002, "S", {0x2001}, {0x1002}, {});
  KvClassObj* x = MakeClass(c_, 0x2003, "X", {}, {}, {});
  KvClassObj* y = MakeClass(c_, 0x2004, "Y", {0x2003}, {}, {});
  const KvPtrArray* below = nullptr;
  // Has T's list computed before the change and keeps the pointer. The later checks read through
  // that same pointer, so the list must be brought up to date where it stands.
  ASSERT_EQ(t->AllSubclasses(c_, &below), STS_KORVANE_SUCCESS);

  Rel(x, kKvPdSuperclasses)->AddSuccessor(0x2002);
  // Propagation is told only about X's new superclass, so S's end of the link is set by hand
  // first.
  Link(s, kKvPdSubclasses, {0x2003});
  const KvOid added[] = {0x2002};
  ASSERT_EQ(x->PropagateAddedSuperclasses(c_, 1, added), STS_KORVANE_SUCCESS) << KvError();
  for (KvClassObj* cls : {x, y}) {
    EXPECT_THAT(Items(cls->AllSuperclassList()), Contains(0x2002));
    // T was never named in the call; it arrives because it is a superclass of S.
    EXPECT_THAT(Items(cls->AllSuperclassList()), Contains(0x2001));
    EXPECT_EQ(AttributeOf(cls, "s_att"), 0x1002u);
    EXPECT_EQ(AttributeOf(cls, "t_att"), 0x1001u);
  }
  // The change must also travel upwards: S and T both gain X, and Y along with it.
  for (KvClassObj* above : {s, t}) {
    EXPECT_THAT(Items(above->KnownSubclasses()), Contains(0x2003));
    EXPECT_THAT(Items(above->KnownSubclasses()), Contains(0x2004));
  }
  EXPECT_THAT(Items(*below), Contains(0x2003));  // T's computed list follows

  Rel(x, kKvPdSuperclasses)->RemoveSuccessor(0x2002);
  const KvOid removed[] = {0x2002};
  ASSERT_EQ(x->PropagateRemovedSuperclasses(c_, 1, removed), STS_KORVANE_SUCCESS) << KvError();
  for (KvClassObj* cls : {x, y}) {
    EXPECT_THAT(Items(cls->AllSuperclassList()), Not(Contains(0x2002)));
    EXPECT_EQ(AttributeOf(cls, "s_att"), 0u);
    // S was the only route from X to T, so T's attribute goes together with S's.
    EXPECT_EQ(AttributeOf(cls, "t_att"), 0u);
  }
  EXPECT_THAT(Items(s->KnownSubclasses()), Not(Contains(0x2003)));
  EXPECT_THAT(Items(t->KnownSubclasses()), Not(Contains(0x2003)));
  EXPECT_THAT(Items(*below), Not(Contains(0x2003)));
}

TEST_F(PropagationTest, EveryClassKeepsItsLinkToKvObject) {
  const KvOid object_class = Pd(kKvPdObject);
  KvClassObj* s = MakeClass(c_, 0x2001, "S", {}, {}, {});
  KvClassObj* x = MakeClass(c_, 0x2002, "X", {0x2001}, {}, {});

  // X loses its only superclass: it derives from KvObject again.
  Rel(x, kKvPdSuperclasses)->RemoveSuccessor(0x2001);
  const KvOid removed[] = {0x2001};
  ASSERT_EQ(x->PropagateRemovedSuperclasses(c_, 1, removed), STS_KORVANE_SUCCESS) << KvError();
  // Called after propagation, when X's superclass list is empty. It fills the gap by adding
  // KvObject, and the next two checks look at both ends of that link.
  ASSERT_EQ(x->UpdateObjectLink(c_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_THAT(Items(x->RelValue(Pd(kKvPdSuperclasses))->Successors()), ElementsAre(object_class));
  EXPECT_TRUE(c_->Lookup(object_class)->RelValue(Pd(kKvPdSubclasses))->Contains(0x2002));

  // Given a second superclass, KvObject goes.
  ASSERT_EQ(x->RebuildSuperclasses(c_), STS_KORVANE_SUCCESS);
  // X now lists KvObject and S together, which is the state that the second UpdateObjectLink has
  // to reduce.
  Rel(x, kKvPdSuperclasses)->AddSuccessor(0x2001);
  Link(s, kKvPdSubclasses, {0x2002});
  const KvOid added[] = {0x2001};
  ASSERT_EQ(x->PropagateAddedSuperclasses(c_, 1, added), STS_KORVANE_SUCCESS) << KvError();
  // With S present the KvObject link is no longer needed, so it goes from X's superclasses and X
  // goes from KvObject's subclasses.
  ASSERT_EQ(x->UpdateObjectLink(c_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_THAT(Items(x->RelValue(Pd(kKvPdSuperclasses))->Successors()), ElementsAre(0x2001));
  EXPECT_FALSE(c_->Lookup(object_class)->RelValue(Pd(kKvPdSubclasses))->Contains(0x2002));

  // A predefined class is left alone.
  auto* predefined = dynamic_cast<KvClassObj*>(c_->Predefined(kKvPdAttribute));
  // Copied before the call, so that an added, dropped or reordered superclass would show in the
  // comparison.
  const std::vector<KvOid> supers = Items(predefined->RelValue(Pd(kKvPdSuperclasses))->Successors());
  ASSERT_EQ(predefined->UpdateObjectLink(c_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Items(predefined->RelValue(Pd(kKvPdSuperclasses))->Successors()), supers);
}

}  // namespace propagation_test
