// Object descriptions, displayed objects and relationship lists against a development
// server.
#include <gtest/gtest.h>

#include <regex>

#include "editor_test_support.h"

namespace kveditor::testing {
namespace {

// Well above the limit of 100 successors that the tests work with, so that a cut list can be told
// from a full one.
constexpr int kManySuccessors = 250;
// Also above 100, to show that a schema object's successors are not cut.
constexpr int kWideAttributes = 250;

std::string HexOid(KvOid oid) {
  char text[16];
  // Upper case without leading zeros, as in the labels. A 32-bit number takes at most 8 digits, so
  // the buffer is large enough.
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(oid));
  return text;
}

// The objects are created once for the suite, and the test with locked and deleted objects removes
// people_[2] for good. Later tests must not rely on that object.
class DescriptionsTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      const KvOid person = build.Class("Person");
      // The ids of the schema objects are kept in static members, since the tests need them to ask
      // for descriptions and successors.
      age_ = build.Attribute(person, "age", KV_INTEGER);
      build.Dictionary("personNames", build.Attribute(person, "name", KV_STRING));
      const KvOid plain = build.Class("Plain");
      build.Attribute(plain, "x", KV_INTEGER);
      const KvOid owner = build.Class("Owner");
      many_ = build.Relationship(owner, "many", plain, "manyOf");
      build.Relationship(person, "friends", person, "friendOf");
      const KvOid wide = build.Class("Wide");
      for (int i = 0; i < kWideAttributes; ++i) build.Attribute(wide, "a" + std::to_string(i), KV_INTEGER);
      return true;
    });
    // The first person gets a short name, the others one of 33 characters, too long to be shown
    // whole. No age is set, which leaves an attribute without a value for the display test.
    const auto named = [](KvContext* ctx, KvOid object, int i) {
      const std::string name = i == 0 ? "Ann" : std::string(33, 'n');
      EXPECT_EQ(KvCtxSetValue(ctx, object, "name", KV_STRING, const_cast<char*>(name.c_str()), 0),
                STS_KORVANE_SUCCESS);
    };
    people_ = CreateObjects("Person", 3, named);
    plains_ = CreateObjects("Plain", kManySuccessors);
    owner_ = CreateObjects("Owner", 1)[0];
    OtherClient client;
    ASSERT_EQ(KvCtxStartTransaction(client.ctx(), 0), STS_KORVANE_SUCCESS);
    // Links all the plain objects in the order of plains_, so successor i of the owner is
    // plains_[i], cut list or not.
    ASSERT_EQ(KvCtx_AddNumSuccessors(client.ctx(), owner_, many_, kManySuccessors, plains_.data()),
              STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(client.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }
  static void TearDownTestSuite() { StopServer(); }

  // Every test starts connected and reading a version; those that change data or meet locks open a
  // transaction themselves.
  void SetUp() override {
    EditorTest::SetUp();
    ConnectEditor();
  }

  static KvOid ClassOid(const char* name) {
    KvOid oid = 0;
    EXPECT_EQ(KvGetClass(&oid, name), STS_KORVANE_SUCCESS);
    return oid;
  }

  static KvOid age_;
  static KvOid many_;
  static KvOid owner_;
  static std::vector<KvOid> people_;
  static std::vector<KvOid> plains_;
};

KvOid DescriptionsTest::age_ = 0;
KvOid DescriptionsTest::many_ = 0;
KvOid DescriptionsTest::owner_ = 0;
std::vector<KvOid> DescriptionsTest::people_;
std::vector<KvOid> DescriptionsTest::plains_;

TEST_F(DescriptionsTest, EachKindOfObjectHasItsDescription) {
  // The type object is created along with the attribute and can be reached only through it here.
  KvOid age_type = 0;
  ASSERT_EQ(Kv_GetAttributeType(&age_type, age_), STS_KORVANE_SUCCESS);
  const KvOid person_class = ClassOid("Person");
  const struct {
    KvOid object;
    std::string description;
  } cases[] = {
      {ClassOid("KvClass"), "KvClass"},
      {person_class, "Person <KvClass 0x" + HexOid(person_class) + ">"},
      {age_, "age <KvAttribute 0x" + HexOid(age_) + " of Person>"},
      {many_, "many <KvRelationship 0x" + HexOid(many_) + " of Owner>"},
      {age_type, "INTEGER <KvType 0x" + HexOid(age_type) + " of age>"},
      {people_[0], "Ann <Person 0x" + HexOid(people_[0]) + ">"},
      {people_[1], std::string(31, 'n') + "... <Person 0x" + HexOid(people_[1]) + ">"},
      {plains_[0], "<Plain 0x" + HexOid(plains_[0]) + ">"},
  };
  // KvClass is shown by name alone, while a class made by the suite also gets its number. The name
  // of 33 characters is cut to 31 followed by three dots. A Plain object has no name to show, so
  // only its class and number remain.
  for (const auto& c : cases) EXPECT_EQ(describer_->DescribeObject(c.object), c.description);

  std::string class_name;
  EXPECT_EQ(describer_->ClassNameOf(people_[0], &class_name), STS_KORVANE_SUCCESS);
  EXPECT_EQ(class_name, "Person");
  // The label is built from the status of a read: a wait that ran out and a deadlock both show the
  // object as locked, with its class still named.
  EXPECT_EQ(describer_->ObjectLabel(STS_KORVANE_WAITTIME, people_[0]),
            "<Person 0x" + HexOid(people_[0]) + " locked>");
  EXPECT_EQ(describer_->ObjectLabel(STS_KORVANE_DEADLOCK, people_[0]),
            "<Person 0x" + HexOid(people_[0]) + " locked>");
  // The class of an object that isn't found can't be read, so the label says Object instead.
  EXPECT_EQ(describer_->ObjectLabel(STS_KORVANE_OBJECTNOTFOUND, 0xABCDEF), "<Object 0xABCDEF deleted>");
  ui_.ForgetVanishedObjectReads();
}

TEST_F(DescriptionsTest, ObjectsLockedOrDeletedByOthersAreLabelledSo) {
  OtherClient other;
  ASSERT_EQ(KvCtxStartTransaction(other.ctx(), 0), STS_KORVANE_SUCCESS);
  KvOid locked = people_[0];
  KvLock write = KVWRITE;
  ASSERT_EQ(KvCtxLockNumObjects(other.ctx(), 1, &locked, &write), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxRemoveObject(other.ctx(), people_[2]), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(other.ctx(), nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // The commit released the lock, so it is taken again in a second transaction that stays open
  // while the editor reads.
  ASSERT_EQ(KvCtxStartTransaction(other.ctx(), 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxLockNumObjects(other.ctx(), 1, &locked, &write), STS_KORVANE_SUCCESS) << KvError();

  // The editor connected before the removal was committed. In a transaction it reads the current
  // state, where the removal shows and the other client's lock stands in the way.
  ASSERT_TRUE(state_->OpenTransaction());
  EXPECT_EQ(describer_->DescribeObject(people_[0]), "<Person 0x" + HexOid(people_[0]) + " locked>");
  EXPECT_EQ(describer_->DescribeObject(people_[2]), "<Object 0x" + HexOid(people_[2]) + " deleted>");
  ui_.ForgetVanishedObjectReads();
}

TEST_F(DescriptionsTest, SuccessorsAreCutToThePreferenceExceptForSchemaObjects) {
  SuccessorSet successors;
  // The owner has 250 successors; the limit of 100 keeps the first 100, and the answer is the
  // number kept.
  EXPECT_EQ(describer_->DescribedSuccessors(owner_, many_, &successors, 100), 100);
  ASSERT_EQ(successors.descriptions.size(), 100u);
  EXPECT_EQ(successors.ids.front(), plains_.front());
  EXPECT_EQ(successors.descriptions.front(), "<Plain 0x" + HexOid(plains_.front()) + ">");
  // A limit of 0 means no limit.
  EXPECT_EQ(describer_->DescribedSuccessors(owner_, many_, &successors, 0), kManySuccessors);

  KvOid attributes = 0;
  ASSERT_EQ(KvGetRelationship(&attributes, "KvAttributes"), STS_KORVANE_SUCCESS);
  // The object is a class, so the limit of 100 is passed over and all 250 attributes come back,
  // ending with a249.
  EXPECT_EQ(describer_->DescribedSuccessors(ClassOid("Wide"), attributes, &successors, 100), kWideAttributes);
  EXPECT_TRUE(
      std::regex_match(successors.descriptions.back(), std::regex("a249 <KvAttribute 0x[0-9A-F]+ of Wide>")))
      << successors.descriptions.back();
  // A Plain object doesn't have this relationship. The answer is 0 and the set, still full from
  // the call above, is emptied.
  EXPECT_EQ(describer_->DescribedSuccessors(plains_[0], many_, &successors, 100), 0);
  EXPECT_TRUE(successors.ids.empty());
}

TEST_F(DescriptionsTest, ADisplayedObjectHoldsValuesAndRelationships) {
  const std::unique_ptr<DisplayedObject> owner = describer_->LoadDisplayedObject(owner_);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->object(), owner_);
  EXPECT_EQ(owner->label(), "<Owner 0x" + HexOid(owner_) + ">");
  ASSERT_EQ(owner->entry_count(), 1);
  EXPECT_EQ(owner->entry_name(0), "many");
  EXPECT_TRUE(owner->is_relationship(0));
  EXPECT_EQ(owner->entry_handler(0), nullptr);
  // No limit is passed to LoadDisplayedObject, so the cut to 100 comes from the preferences.
  EXPECT_EQ(owner->successor_count(0), 100);
  EXPECT_EQ(owner->successor(0, 1), plains_[1]);
  EXPECT_EQ(owner->entry_value_text(0, 1), "<Plain 0x" + HexOid(plains_[1]) + ">");

  // A direct relationship without successors is shown; an inverse one only with some.
  const std::unique_ptr<DisplayedObject> person = describer_->LoadDisplayedObject(people_[0]);
  ASSERT_NE(person, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < person->entry_count(); ++i) names.push_back(person->entry_name(i));
  // Attributes come first, then relationships. Nobody has this person as a friend, so the inverse
  // friendOf is left out, while the empty friends stays.
  EXPECT_EQ(names, (std::vector<std::string>{"age", "name", "friends"}));  // not friendOf
  EXPECT_EQ(person->entry_value_text(0), "[UNSPECIFIED VALUE]");
  EXPECT_TRUE(values_->IsDefaultValueHandler(person->entry_handler(0)));
  EXPECT_EQ(person->entry_value_text(1), "Ann");
  EXPECT_EQ(person->successor_count(1), 0);
  // An attribute has no successors, so asking for one answers 0 instead of reading past a list.
  EXPECT_EQ(person->successor(1, 0), 0u);
  EXPECT_EQ(person->successor_count(2), 0);

  const std::unique_ptr<DisplayedObject> plain = describer_->LoadDisplayedObject(plains_[0]);
  ASSERT_NE(plain, nullptr);
  // The attribute x and the inverse relationship, which is shown because the owner links to this
  // object.
  ASSERT_EQ(plain->entry_count(), 2);
  EXPECT_EQ(plain->entry_name(1), "manyOf");
  EXPECT_EQ(plain->successor(1, 0), owner_);

  EXPECT_EQ(describer_->LoadDisplayedObject(0xFFFFFF), nullptr);
  ui_.ForgetVanishedObjectReads();
}

TEST_F(DescriptionsTest, RelationshipListsHoldOnlyRelationshipsWithSuccessors) {
  RelationshipList direct;
  RelationshipList inverse;
  describer_->LoadRelationshipLists(owner_, &direct, &inverse);
  ASSERT_EQ(direct.count(), 1);
  EXPECT_EQ(direct.name(0), "many");
  EXPECT_EQ(direct.relationship(0), many_);
  EXPECT_EQ(direct.successor_count(0), 100);
  // Index 99 is the last one left after the cut to 100.
  EXPECT_EQ(direct.successor(0, 99), plains_[99]);
  EXPECT_EQ(inverse.count(), 0);

  RelationshipList none;
  RelationshipList back;
  // Seen from a successor the roles are swapped: the link appears only in the inverse list, under
  // the inverse name manyOf.
  describer_->LoadRelationshipLists(plains_[3], &none, &back);
  EXPECT_EQ(none.count(), 0);
  ASSERT_EQ(back.count(), 1);
  EXPECT_EQ(back.name(0), "manyOf");
  EXPECT_EQ(back.description(0, 0), "<Owner 0x" + HexOid(owner_) + ">");
}

TEST_F(DescriptionsTest, ObjectsAreCreatedAndRemoved) {
  // Objects can be created and removed only inside a transaction.
  ASSERT_TRUE(state_->OpenTransaction());
  KvOid made = 0;
  ASSERT_TRUE(describer_->CreateObject(&made, "Plain"));
  EXPECT_NE(made, 0u);
  EXPECT_FALSE(describer_->IsPredefined(made));
  EXPECT_TRUE(describer_->IsPredefined(ClassOid("KvClass")));
  ASSERT_TRUE(describer_->RemoveObject(made));
  EXPECT_TRUE(ui_.reports.empty());
  KvOid none = 0;
  // A class that doesn't exist makes the creation fail with a single report, while the successful
  // calls before it left none.
  EXPECT_FALSE(describer_->CreateObject(&none, "NoSuchClass"));
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].status, STS_KORVANE_NOSUCHCLASS);
  EXPECT_EQ(ui_.reports[0].prefix, "");
}

}  // namespace
}  // namespace kveditor::testing
