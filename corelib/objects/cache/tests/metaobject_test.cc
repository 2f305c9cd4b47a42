// Tests of the meta-object base and the relationship meta-object on a cache holding the
// predefined meta-schema and a small user schema: successor classes, successor counts,
// the rules of a relationship's own definition, kinds and shared names.
#include "kvobjects/metaobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "valuetype_testbuffer.h"

namespace metaobject_test {

// Predefined object ids run on from 0x100 by index, so index 3 is 0x103. The cache below assigns
// its ids through Pd() too, which keeps lookups and expected values in step. The ids the tests
// choose start at 0x1000 and must stay clear of this range.
constexpr KvOid kPdBase = 0x100;
KvOid Pd(int index) { return kPdBase + static_cast<KvOid>(index); }

constexpr KvOid kPerson = 0x1000;
constexpr KvOid kStudent = 0x1001;
constexpr KvOid kCar = 0x1002;
constexpr KvOid kOwns = 0x3000;
// The instance ids are printed in expected messages, such as "<Student 0x2001>", so changing one
// means changing those texts as well.
constexpr KvOid kAlice = 0x2000;
constexpr KvOid kStan = 0x2001;
constexpr KvOid kBeetle = 0x2100;

// A class whose instance count the test decides.
class TestClass : public KvClassBase {
 public:
  // Answers from the flag instead of looking for instances, so a test can switch on the rules for
  // relationships in use without making an object for it.
  KvStatus HasInstance(KvObjCache*, int* has) override {
    *has = has_instances ? 1 : 0;
    return STS_KORVANE_SUCCESS;
  }
  // Logs the call as "kind:old>new" with "-" for a null name, so dropping "next" reads "3:next>-".
  // The last argument is not recorded.
  void RenameProperty(KvObjCache*, int32_t kind, const char* old_name, const char* new_name, KvOid) override {
    renames.push_back(std::to_string(kind) + ":" + (old_name ? old_name : "-") + ">" +
                      (new_name ? new_name : "-"));
  }
  bool has_instances = false;
  std::vector<std::string> renames;
};

// A cache without a server: everything the tests use is made in it.
class SchemaCache : public KvObjCache {
 public:
  // Ids are set before the handles are made and the bootstrap runs, so Pd(i) names the same object
  // throughout. The checks are EXPECT because ASSERT returns a value-less statement, which a
  // constructor does not allow; a failed setup is therefore reported but the test goes on.
  SchemaCache() {
    KvBuildDaemonAttachmentIndex();
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, Pd(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
  }
  KvValueBuffer* ObjectStream() override { return &stream_; }

 protected:
  // With no server behind the cache, a read fails at once. An id that was not put in the cache
  // thus shows up as an error instead of an object.
  KvStatus BeginObjectRead(KvOid oid, KvReadPart, KvOid*, uint64_t*) override {
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
  }

 private:
  TestValueBuffer stream_{0};
};

// ASSERT needs a void function, and on failure it leaves just this helper; the caller continues.
void SetText(KvObjHandle* object, KvOid attribute, const char* text) {
  KvValueSlot* slot = object->AddValueSlot(attribute, kKvString, 1);
  ASSERT_EQ(slot->type->Assign(&slot->value, text, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
}

// Sets a list of two integers, reusing the slot if the object has one. The change state is left
// alone: a test that wants the pair treated as modified sets it on the returned slot.
KvValueSlot* SetPair(KvObjHandle* object, KvOid attribute, int32_t a, int32_t b) {
  KvValueSlot* slot = object->MutableValueSlot(attribute);
  if (slot == nullptr) {
    slot = object->AddValueSlot(attribute, kKvIntegerList, 1);
  } else {
    // The old value is given up before the new one is assigned over it. The slot's type is reused,
    // so it must already be an integer list.
    slot->Release();
  }
  const int32_t pair[2] = {a, b};
  const uint32_t dims[1] = {2};
  EXPECT_EQ(slot->type->Assign(&slot->value, pair, 1, dims, nullptr, 0), STS_KORVANE_SUCCESS);
  return slot;
}

// Pushes straight onto the successor list instead of calling AddSuccessor, so the successors count
// as present from the start and not as additions made in the transaction.
KvRelValue* Link(KvObjHandle* object, KvOid relationship, std::initializer_list<KvOid> successors) {
  KvRelValue* value = object->AddRelValue(relationship, kKvRelComplete);
  for (KvOid s : successors) value->MutableSuccessors().Push(s);
  return value;
}

class RelationshipTest : public testing::Test {
 protected:
  // Classes come before instances, since MakeInstance looks its class up in the cache. Student is
  // a subclass of Person, while Car is unrelated to both; the acceptance tests depend on that.
  void SetUp() override {
    person_ = MakeClass(kPerson, "Person", Pd(kKvPdObject));
    MakeClass(kStudent, "Student", kPerson);
    MakeClass(kCar, "Car", Pd(kKvPdObject));
    owns_ = MakeRelationship(kOwns, "owns", kPerson, kCar);
    alice_ = MakeInstance(kAlice, kPerson);
    MakeInstance(kStan, kStudent);
    MakeInstance(kBeetle, kCar);
  }

  // Built with new rather than through the metaclass, so that the cached class is a TestClass with
  // its switch and its log. The id must be set before Insert, which is given no id of its own.
  TestClass* MakeClass(KvOid oid, const char* name, KvOid superclass) {
    auto* cls = new TestClass();
    cls->SetOid(oid);
    cls->SetClass(cache_.Predefined(kKvPdClass));
    cache_.Insert(cls, kKvKindClass);
    cls->SetLoadState(kKvLoadComplete);
    SetText(cls, Pd(kKvPdName), name);
    Link(cls, Pd(kKvPdSuperclasses), {superclass});
    return cls;
  }
  // Made by the predefined relationship class, which is what makes the cast at the end valid.
  // Cardinality, sharable flag and inverse stay unset, so a test that needs one adds it.
  KvRelationshipObj* MakeRelationship(KvOid oid, const char* name, KvOid owner_class, KvOid successor_class) {
    KvObjHandle* made = cache_.Predefined(kKvPdRelationship)->AsClass()->MakeClientObject(&cache_, oid);
    made->SetLoadState(kKvLoadComplete);
    SetText(made, Pd(kKvPdName), name);
    Link(made, Pd(kKvPdRelationshipOf), {owner_class});
    Link(made, Pd(kKvPdSuccessors), {successor_class});
    return static_cast<KvRelationshipObj*>(made);
  }
  // The class must already be in the cache, because the lookup result is used without a null test.
  KvObjHandle* MakeInstance(KvOid oid, KvOid class_oid) {
    KvObjHandle* made = cache_.Lookup(class_oid)->AsClass()->MakeClientObject(&cache_, oid);
    made->SetLoadState(kKvLoadComplete);
    return made;
  }

  // The pointers below refer to objects in this cache. The framework builds a new fixture for each
  // test, so changes to the schema do not carry over to the next one.
  SchemaCache cache_;
  TestClass* person_ = nullptr;
  KvRelationshipObj* owns_ = nullptr;
  KvObjHandle* alice_ = nullptr;
};

TEST(Cardinality, OnlyRestrictionsAreRefused) {
  // Pairs are minimum and maximum, with -1 for no upper bound. Going from (0,-1) to (0,5)
  // restricts because the maximum drops from unlimited to 5; (0,5) to (1,5) restricts because the
  // minimum rises. The reverse directions widen.
  const struct {
    int32_t old_value[2];
    int32_t new_value[2];
    bool restricts;
  } cases[] = {
      {{0, 5}, {0, -1}, false}, {{0, -1}, {0, 5}, true}, {{0, 5}, {1, 5}, true},
      {{1, 5}, {0, 5}, false},  {{0, 5}, {0, 3}, true},  {{0, 5}, {0, 9}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvCardinalityRestricts(c.old_value, c.new_value), c.restricts)
        << c.old_value[0] << "," << c.old_value[1] << " -> " << c.new_value[0] << "," << c.new_value[1];
  }
}

TEST_F(RelationshipTest, ObjectCheckValidatesSetAndUnsetValuesOnly) {
  // Refuses whatever it is given and counts the calls, so a skipped check and a performed one
  // differ in both the status and the counter.
  struct RefusingAttribute : KvPropertyObj {
    KvStatus CheckValue(KvObjCache*, const KvValueSlot*, KvObjHandle*) override {
      ++checks;
      return KvSetError(STS_KORVANE_NULLPOINTER);
    }
    int checks = 0;
  };
  auto* strict = new RefusingAttribute();
  strict->SetOid(0x1100);
  strict->SetClass(cache_.Predefined(kKvPdAttribute));
  cache_.Insert(strict, kKvKindAttribute);
  KvValueSlot* slot = alice_->AddValueSlot(0x1100, kKvInteger, 1);
  const int32_t v = 3;
  ASSERT_EQ(slot->type->Assign(&slot->value, &v, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(alice_->Check(&cache_), STS_KORVANE_SUCCESS);  // read from the server, unchanged
  slot->SetChangeState(kKvChangeSet);
  EXPECT_EQ(alice_->Check(&cache_), STS_KORVANE_NULLPOINTER);
  // Back to unchanged first, so that the refusal that follows can come only from the slot being
  // null.
  slot->SetChangeState(kKvUnchanged);
  slot->SetNull(nullptr);  // unset: the default must pass the check too
  EXPECT_EQ(alice_->Check(&cache_), STS_KORVANE_NULLPOINTER);
  // Three object checks but two calls: the first one passed over the unchanged value.
  EXPECT_EQ(strict->checks, 2);
}

TEST_F(RelationshipTest, ClassesAndTheirKinds) {
  EXPECT_EQ(person_->InstanceKind(), kKvKindInstance);
  EXPECT_EQ(alice_->Kind(), kKvKindInstance);
  EXPECT_EQ(owns_->Kind(), kKvKindRelationship);
  // A class derived from KvAttribute makes attribute objects.
  TestClass* derived = MakeClass(0x1003, "TaggedAttribute", Pd(kKvPdAttribute));
  // The kind comes from the superclass link to KvAttribute, as the test class states none itself.
  // MakeClientObject also enters the object in the cache, which is why the lookup below finds it
  // without an Insert.
  KvObjHandle* made = derived->MakeClientObject(&cache_, 0x2200);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(derived->InstanceKind(), kKvKindAttribute);
  EXPECT_EQ(cache_.LookupKind(0x2200, kKvKindAttribute), made);
}

TEST_F(RelationshipTest, SuccessorClassesIncludeSubclasses) {
  owns_->RelValue(Pd(kKvPdSuccessors))->MutableSuccessors().Release();
  EXPECT_EQ(owns_->AcceptsSuccessorClass(&cache_, cache_.Lookup(kCar)), 1);  // empty list: any class
  // The list now holds Person alone. Student is accepted through its superclass, whereas Car,
  // accepted a moment ago by the empty list, no longer is.
  owns_->RelValue(Pd(kKvPdSuccessors))->MutableSuccessors().Push(kPerson);
  EXPECT_EQ(owns_->AcceptsSuccessorClass(&cache_, cache_.Lookup(kPerson)), 1);
  EXPECT_EQ(owns_->AcceptsSuccessorClass(&cache_, cache_.Lookup(kStudent)), 1);
  EXPECT_EQ(owns_->AcceptsSuccessorClass(&cache_, cache_.Lookup(kCar)), 0);
}

TEST_F(RelationshipTest, AddedSuccessorOfAnotherClassIsRefused) {
  KvRelValue* value = alice_->AddRelValue(kOwns, kKvRelComplete);
  value->AddSuccessor(kBeetle);
  EXPECT_EQ(owns_->CheckValue(&cache_, value, alice_), STS_KORVANE_SUCCESS) << KvError();
  // Stan is a Student, which does not descend from Car. The beetle is still a valid addition, so
  // the message has to name the offending successor and not the first one.
  value->AddSuccessor(kStan);
  EXPECT_EQ(owns_->CheckValue(&cache_, value, alice_), STS_KORVANE_INVALSUCCESSOR);
  EXPECT_STREQ(KvError(),
               "KORVANE-E-INVALSUCCESSOR, <Student 0x2001>'class is not a valid successor of "
               "<KvRelationship \"owns\">");
}

TEST_F(RelationshipTest, SuccessorCountsFollowTheCardinality) {
  // (0, -1) sets no bound, so nothing is read: the owner need not be known at all.
  KvInstanceObj stranger;
  stranger.SetOid(0x9999);
  EXPECT_EQ(owns_->CheckValue(&cache_, KvSharedEmptyRelValue(), &stranger), STS_KORVANE_SUCCESS) << KvError();

  // (1, 0): at least one successor and no upper bound.
  SetPair(owns_, Pd(kKvPdCardinality), 1, 0);
  // The relationship has been checked before, and bounds it kept from then could still apply.
  // After changing the cardinality directly, forget them so the next check reads the new pair.
  owns_->ForgetOptions();
  EXPECT_EQ(owns_->CheckValue(&cache_, KvSharedEmptyRelValue(), alice_), STS_KORVANE_INVALSUCCSNB);
  EXPECT_STREQ(
      KvError(),
      "KORVANE-E-INVALSUCCSNB, Invalid number of successors 0 for relationship <KvRelationship \"owns\"> "
      "in <Person 0x2000>");
  // Three successors pass although the maximum is 0, which here means unbounded. 0x2101 and 0x2102
  // have no objects in the cache; linked directly, they matter just for the count.
  KvRelValue* value = Link(alice_, kOwns, {kBeetle, 0x2101, 0x2102});
  EXPECT_EQ(owns_->CheckValue(&cache_, value, alice_), STS_KORVANE_SUCCESS) << KvError();

  // The same three successors now exceed a maximum of 2.
  SetPair(owns_, Pd(kKvPdCardinality), 0, 2);
  owns_->ForgetOptions();
  EXPECT_EQ(owns_->CheckValue(&cache_, value, alice_), STS_KORVANE_INVALSUCCSNB);
}

TEST_F(RelationshipTest, CardinalityOfARelationshipWithInstancesMayOnlyWiden) {
  // The relationships below belong to Person, so its answer decides whether they count as having
  // instances.
  person_->has_instances = true;
  const struct {
    int32_t saved[2];
    int32_t now[2];
    KvStatus expected;
  } cases[] = {
      {{0, 5}, {0, -1}, STS_KORVANE_SUCCESS},
      {{0, -1}, {0, 5}, STS_KORVANE_INVALCARDMODIF},
      {{0, 5}, {1, 5}, STS_KORVANE_INVALCARDMODIF},
      {{1, 5}, {0, 5}, STS_KORVANE_SUCCESS},
  };
  for (const auto& c : cases) {
    auto* r = static_cast<KvRelationshipObj*>(MakeRelationship(0x3100, "drives", kPerson, kCar));
    // The saved pair is what the check compares the current one with; the change state set on the
    // next line marks the current pair as modified.
    r->SaveCardinality(c.saved[0], c.saved[1]);
    SetPair(r, Pd(kKvPdCardinality), c.now[0], c.now[1])->SetChangeState(kKvChangeSet);
    EXPECT_EQ(r->Check(&cache_), c.expected) << c.saved[1] << " -> " << c.now[1];
    if (c.expected == STS_KORVANE_INVALCARDMODIF) {
      EXPECT_STREQ(
          KvError(),
          "KORVANE-E-INVALCARDMODIF, You cannot restrict the value of <KvAttribute \"KvCardinality\"> for "
          "<KvRelationship \"drives\"> which has instances");
    }
    // Frees the id for the next round, which makes a new relationship under 0x3100.
    cache_.Remove(0x3100);
  }
  person_->has_instances = false;
  auto* r = static_cast<KvRelationshipObj*>(MakeRelationship(0x3100, "drives", kPerson, kCar));
  r->SaveCardinality(0, -1);
  // Narrowing from (0,-1) to (3,4) is accepted now that the owner class has no instances.
  SetPair(r, Pd(kKvPdCardinality), 3, 4)->SetChangeState(kKvChangeSet);
  EXPECT_EQ(r->Check(&cache_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(RelationshipTest, RemovingEverySuccessorClassMakesARelationshipUniversal) {
  KvRelValue* successors = owns_->RelValue(Pd(kKvPdSuccessors));
  // Without a removal start the whole list goes. The check then does more than validate: it puts
  // the root class in as the single successor.
  ASSERT_TRUE(successors->RemoveSuccessorsFrom());
  ASSERT_EQ(owns_->Check(&cache_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(successors->Successors().Count(), 1);
  EXPECT_EQ(successors->Successors().At(0), Pd(kKvPdObject));

  KvObjHandle* attributes = cache_.Predefined(kKvPdAttributes);
  ASSERT_TRUE(attributes->RelValue(Pd(kKvPdSuccessors))->RemoveSuccessorsFrom());
  EXPECT_EQ(attributes->Check(&cache_), STS_KORVANE_INVALSUCCREMOVE);
  EXPECT_STREQ(
      KvError(),
      "KORVANE-E-INVALSUCCREMOVE, <KvRelationship \"KvAttributes\"> cannot become a universal relationship, "
      "because it is a meta schema relationship");
}

TEST_F(RelationshipTest, AddingAClassToAUniversalRelationship) {
  KvRelValue* successors = owns_->RelValue(Pd(kKvPdSuccessors));
  successors->MutableSuccessors().Release();
  // The root class goes in directly, as if loaded, and Car as a recorded addition. The check
  // resolves the mix by dropping the root class, which would otherwise still admit everything.
  successors->MutableSuccessors().Push(Pd(kKvPdObject));
  successors->AddSuccessor(kCar);
  successors->SetChangeState(kKvChangeSet);
  ASSERT_EQ(owns_->Check(&cache_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_FALSE(successors->Contains(Pd(kKvPdObject)));
  EXPECT_TRUE(successors->Contains(kCar));

  // With instances present, the same addition would narrow a relationship already in use, so it is
  // refused.
  person_->has_instances = true;
  KvRelationshipObj* rides = MakeRelationship(0x3100, "rides", kPerson, Pd(kKvPdObject));
  KvRelValue* universal = rides->RelValue(Pd(kKvPdSuccessors));
  universal->AddSuccessor(kCar);
  universal->SetChangeState(kKvChangeSet);
  EXPECT_EQ(rides->Check(&cache_), STS_KORVANE_INVALRELMODIF5);
  EXPECT_STREQ(KvError(),
               "KORVANE-E-INVALRELMODIF5, You cannot add one class to <KvRelationship \"KvSuccessors\"> in "
               "<KvRelationship \"rides\">, which is a universal relationship");
}

// owns (Person -> Car) and its inverse ownedBy (Car -> Person).
class InverseTest : public RelationshipTest {
 protected:
  void SetUp() override {
    // The base setup must run first, as owns_ and person_ are used below.
    RelationshipTest::SetUp();
    owned_by_ = MakeRelationship(0x3001, "ownedBy", kCar, kPerson);
    Link(owns_, Pd(kKvPdInverseRelationship), {0x3001});
    Link(owned_by_, Pd(kKvPdInverseRelationship), {kOwns});
    // Person lists its relationship but Car does not list ownedBy, so a validity answer for a Car
    // has to come through the inverse.
    Link(person_, Pd(kKvPdRelationships), {kOwns});
  }
  KvRelationshipObj* owned_by_ = nullptr;
};

TEST_F(InverseTest, EachAddedOwnerClassMustLeadBackThroughTheInverse) {
  // Without the sharable flag a second owner class would already be refused with INVALRELMODIF6,
  // hiding the inverse rule tested here.
  KvValueSlot* sharable = owns_->AddValueSlot(Pd(kKvPdSharable), kKvBoolean, 1);
  const int32_t yes = 1;
  ASSERT_EQ(sharable->type->Assign(&sharable->value, &yes, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  KvRelValue* owners = owns_->RelValue(Pd(kKvPdRelationshipOf));
  // Student passes as a subclass of Person, which ownedBy accepts. Car, added later, is not among
  // the successors of ownedBy.
  owners->AddSuccessor(kStudent);
  owners->SetChangeState(kKvChangeSet);
  EXPECT_EQ(owns_->Check(&cache_), STS_KORVANE_SUCCESS) << KvError();
  owners->AddSuccessor(kCar);
  EXPECT_EQ(owns_->Check(&cache_), STS_KORVANE_INVALRELMODIF4);
  EXPECT_STREQ(
      KvError(),
      "KORVANE-E-INVALRELMODIF4, <KvRelationship \"owns\"> cannot be relationship of <KvClass \"Car\">, "
      "which is not a valid successor of its inverse relationship");
}

TEST_F(InverseTest, InverseOwnersMustStayValidSuccessors) {
  KvRelValue* successors = owns_->RelValue(Pd(kKvPdSuccessors));
  // Person keeps the list from ending up empty, which would make the relationship universal. Car
  // is still the owner of ownedBy, so taking it out breaks the pair.
  successors->AddSuccessor(kPerson);
  successors->RemoveSuccessor(kCar);
  successors->SetChangeState(kKvChangeSet);
  EXPECT_EQ(owns_->Check(&cache_), STS_KORVANE_INVALRELMODIF3);
  // Each of the four names is printed, the first not overwritten by a later one.
  EXPECT_STREQ(
      KvError(),
      "KORVANE-E-INVALRELMODIF3, <KvClass \"Car\"> has a relationship that is the inverse relationship of "
      "<KvRelationship \"owns\">, but <KvClass \"Car\"> is not a valid successor (directly or indirectly) "
      "of <KvRelationship \"owns\">");
}

TEST_F(InverseTest, RelationshipReadCheckAndFrozenSuccessors) {
  int valid = 0;
  ASSERT_EQ(alice_->IsRelationshipValidFor(&cache_, owns_, &valid), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(valid, 1);
  KvObjHandle* beetle = cache_.Lookup(kBeetle);
  ASSERT_EQ(beetle->IsRelationshipValidFor(&cache_, owned_by_, &valid), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(valid, 1);  // Car is the successor class of owned_by's inverse
  // A relationship that does not apply is an answer, not an error: the status is success and the
  // flag is 0.
  ASSERT_EQ(alice_->IsRelationshipValidFor(&cache_, owned_by_, &valid), STS_KORVANE_SUCCESS);
  EXPECT_EQ(valid, 0);

  KvRelationshipObj* inverse = nullptr;
  const KvOid successors[] = {kBeetle};
  ASSERT_EQ(owns_->InverseForAdd(&cache_, 1, successors, &inverse), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(inverse, owned_by_);
  // Removing the link would change the beetle too, through the inverse, so a frozen successor
  // blocks it.
  beetle->SetFreeze(1);
  EXPECT_EQ(owns_->InverseForRemove(&cache_, 1, successors, &inverse), STS_KORVANE_FROZENOBJECT);
  EXPECT_STREQ(KvError(), "KORVANE-E-FROZENOBJECT, <Car 0x2100> is frozen and cannot be modified or locked");
  // The pointer held ownedBy from the earlier call; a failure resets it to null.
  EXPECT_EQ(inverse, nullptr);

  KvRelationshipObj* lonely = MakeRelationship(0x3100, "lonely", kPerson, kCar);
  EXPECT_EQ(lonely->InverseForAdd(&cache_, 1, successors, &inverse), STS_KORVANE_INVALREL);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALREL, <KvRelationship \"lonely\"> is invalid");
}

TEST_F(RelationshipTest, NonSharableRelationshipHasOneClass) {
  // Two owner classes, Person and Car, are refused while the flag is unset. The same list passes
  // once it is 1.
  owns_->RelValue(Pd(kKvPdRelationshipOf))->MutableSuccessors().Push(kCar);
  EXPECT_EQ(owns_->Check(&cache_), STS_KORVANE_INVALRELMODIF6);
  KvValueSlot* sharable = owns_->AddValueSlot(Pd(kKvPdSharable), kKvBoolean, 1);
  const int32_t yes = 1;
  ASSERT_EQ(sharable->type->Assign(&sharable->value, &yes, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(owns_->Check(&cache_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(RelationshipTest, RenamingOneOfTwoBearersLeavesTheOtherAsOwner) {
  cache_.SetDataAccessMode(2);
  auto* first = static_cast<KvRelationshipObj*>(MakeRelationship(0x3200, "next", kPerson, kPerson));
  auto* second = static_cast<KvRelationshipObj*>(MakeRelationship(0x3201, "next", kCar, kCar));
  ASSERT_EQ(first->OnLoad(&cache_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(second->OnLoad(&cache_), STS_KORVANE_SUCCESS);
  CharPtrU32HashMap* names = cache_.SchemaNameMap(kKvKindRelationship);
  // Gives 0 for a name that has no entry, which differs from 0xFFFFFFFF, an entry saying that the
  // name does not exist.
  auto value_of = [names](const char* name) {
    Pix pos = names->Seek(name, static_cast<int16_t>(std::strlen(name)));
    return pos == nullptr ? 0u : *names->Contents(pos);
  };
  // With two bearers the entry holds this marker instead of an id. Once the first is renamed, one
  // bearer is left and its id 0x3201 takes the marker's place.
  EXPECT_EQ(value_of("next"), 0xFFFFFFFEu);
  ASSERT_EQ(first->Rename(&cache_, "next", "prior"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value_of("next"), 0x3201u);
  EXPECT_EQ(value_of("prior"), 0x3200u);
  ASSERT_EQ(second->Rename(&cache_, "next", nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value_of("next"), 0xFFFFFFFFu);  // known not to exist
  // The classes that have each relationship hear of its new name.
  EXPECT_EQ(person_->renames, std::vector<std::string>{"3:next>prior"});
  EXPECT_EQ(static_cast<TestClass*>(cache_.Lookup(kCar))->renames, std::vector<std::string>{"3:next>-"});
}

TEST_F(RelationshipTest, NewSchemaObjectsNeedSchemaMode) {
  KvRelationshipObj fresh;
  EXPECT_EQ(fresh.InitNew(&cache_, cache_.Predefined(kKvPdRelationship)), STS_KORVANE_INVALCREATION);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALCREATION, Invalid creation in runtime mode");
  // The refused attempt leaves the object usable: the same one initialises once the mode is
  // changed.
  cache_.SetDataAccessMode(2);
  ASSERT_EQ(fresh.InitNew(&cache_, cache_.Predefined(kKvPdRelationship)), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(fresh.Has(kKvStNew));
  EXPECT_EQ(fresh.LoadState(), kKvLoadComplete);
}

}  // namespace metaobject_test
