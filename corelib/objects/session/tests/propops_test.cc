// Tests of the property operations: the order of a change and its daemons, the checks
// that refuse a change, and successor changes with their inverse side.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/indexentrylist.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/propops.h"
#include "kvobjects/serviceregistry.h"
#include "kvobjects/valuetype.h"

namespace propops_test {

// Type code the tests pass with their int32_t values, both through KvPropOps and in the type
// attribute that IndexKeysTest sets up.
constexpr KvType kInteger = 46;
constexpr KvType kIntegerArray = 48;
constexpr KvOid kRelationshipsList = 0x39;  // KvRelationships of classes
constexpr KvOid kInverseList = 0x43;        // KvInverseRelationship of relationships

// A class that accepts every attribute and lists its relationships in KvRelationships.
class PlainClass : public KvClassBase {};

// What the daemons saw, in call order.
std::vector<std::string> g_events;
// The object and attribute whose slot SlotState reads. Daemons are handed only OIDs, so a test
// sets both before a change that runs one of the recording daemons; SlotState uses them without a
// null check.
KvObjHandle* g_object = nullptr;
KvOid g_attribute = 0;
// What BeforeDaemon answers. Any value other than success makes it refuse the change.
KvStatus g_before_result = STS_KORVANE_SUCCESS;
// The context in which BeforeDaemon makes its nested change. PropOpsTest points it at its own ctx_
// for each test.
KvContext* g_context = nullptr;
bool g_recurse = false;

// Renders the watched slot as one comparable string, such as "nibble 4 value 7 changed". A slot
// without a valid value reads as -1, so tests must not use -1 as a real value. The " changed"
// suffix comes from the object's state bit, not from the slot.
std::string SlotState() {
  const KvValueSlot* slot = g_object->ValueSlot(g_attribute);
  int32_t value = -1;
  if (slot->IsValid()) std::memcpy(&value, slot->value.bytes, sizeof value);
  return "nibble " + std::to_string(slot->ChangeState()) + " value " + std::to_string(value) +
         (g_object->Has(kKvStAttributesChanged) ? " changed" : "");
}

// Records the state before the change, then optionally tries to set the same slot again. The event
// is pushed first, so in a recursing test g_events[0] is this call and g_events[1] the outcome of
// the nested one.
KvStatus BeforeDaemon(KvObjCache*, int32_t count, KvOid object, KvOid property) {
  g_events.push_back("before " + std::to_string(count) + " " + SlotState());
  EXPECT_EQ(object, g_object->Oid());
  EXPECT_EQ(property, g_attribute);
  if (g_recurse) {
    const int32_t other = 99;
    auto* att = static_cast<KvAttributeObj*>(g_context->Lookup(g_attribute));
    // The nested change targets the slot whose change is in progress. It has to be refused before
    // any daemon runs; otherwise this daemon would call itself without end.
    const KvStatus st = KvPropOps::SetValue(g_context, g_object, att, kInteger, &other, 0, nullptr, 0);
    // The error text is copied at once, before another call can replace it.
    g_events.push_back(std::string("recursive ") + KvError());
    EXPECT_EQ(st, STS_KORVANE_RECURSIVESETVALUE);
  }
  // A refusal is raised through KvSetError, not merely returned, while success leaves the error
  // state untouched.
  return g_before_result == STS_KORVANE_SUCCESS ? g_before_result : KvSetError(g_before_result);
}

// Records the state and lets the change pass. Some tests register it as the before daemon as well;
// its events then still begin with "after", and only their position tells the two calls apart.
KvStatus AfterDaemon(KvObjCache*, int32_t, KvOid, KvOid) {
  g_events.push_back("after " + SlotState());
  return STS_KORVANE_SUCCESS;
}

// Writes the object's OID in decimal, so 0x500 appears in g_events as 1280.
KvStatus RelationshipDaemon(KvObjCache*, int32_t, KvOid object, KvOid) {
  g_events.push_back("rel daemon on " + std::to_string(object));
  return STS_KORVANE_SUCCESS;
}

// Runs the property operations on a context filled by hand. Everything is inserted as completely
// loaded, and the class accepts any attribute, so a test only has to create the objects it
// changes.
class PropOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
    // The recording globals outlive a test, so events and daemon settings left by an earlier one
    // are cleared here.
    g_events.clear();
    g_before_result = STS_KORVANE_SUCCESS;
    g_recurse = false;
    g_context = &ctx_;
    // These two OIDs are the ones under which Relationship() files its lists, so the context must
    // know them before a relationship operation looks up a class's relationships or an inverse.
    ctx_.SetPredefinedOid(kKvPdRelationships, kRelationshipsList);
    ctx_.SetPredefinedOid(kKvPdInverseRelationship, kInverseList);
    cls_ = new PlainClass();
    cls_->SetOid(0x100);
    cls_->SetLoadState(kKvLoadComplete);
    ctx_.Insert(cls_, kKvKindClass);
    // KvDefaultValue itself, so that defaults are found without a server.
    ctx_.SetPredefinedOid(kKvPdDefaultValue, 0x30B);
    // Created without a predefined index, so this attribute gets no daemons from the attachment
    // table, unlike the attributes that tests create with kKvPdDefaultValue.
    Attribute(0x30B, kKvNotPredefined);
    // Cardinality and order preservation are set up the same way. No object in this fixture is
    // given a value for them.
    ctx_.SetPredefinedOid(kKvPdCardinality, 0x313);
    Attribute(0x313, kKvNotPredefined);
    ctx_.SetPredefinedOid(kKvPdPreserveOrder, 0x314);
    Attribute(0x314, kKvNotPredefined);
  }
  // The check-error flag lives in the error state outside the fixture. A failing daemon sets it,
  // and it would still be pending in the next test if it were not cleared.
  void TearDown() override { KvErrorStateGet()->check_error = 0; }

  // Makes an instance of cls_. The context holds objects by OID, so each call within a test needs
  // an OID of its own.
  KvObjHandle* Instance(KvOid oid) {
    auto* object = new KvInstanceObj();
    object->SetOid(oid);
    object->SetClass(cls_);
    object->SetLoadState(kKvLoadComplete);
    ctx_.Insert(object, kKvKindInstance);
    return object;
  }

  // Makes an attribute without functions of its own. Daemons can then come only through
  // predefined_index: kKvPdDefaultValue brings the "upd-defvalue" pair, kKvNotPredefined brings
  // none.
  KvAttributeObj* Attribute(KvOid oid, int32_t predefined_index) {
    auto* att = new KvAttributeObj(oid, nullptr, nullptr);
    att->SetOid(oid);
    att->SetPredefinedIndex(predefined_index);
    att->SetLoadState(kKvLoadComplete);
    ctx_.Insert(att, kKvKindAttribute);
    return att;
  }

  // A relationship of the class with the given inverse (itself when inverse is 0).
  KvRelationshipObj* Relationship(KvOid oid, KvOid inverse) {
    auto* rel = new KvRelationshipObj();
    rel->SetOid(oid);
    rel->SetLoadState(kKvLoadComplete);
    ctx_.Insert(rel, kKvKindRelationship);
    // An inverse of 0 stands for the relationship itself. Only the OID is stored, so of a pair
    // such as 0x601 and 0x602 the first may name the second before it exists.
    const KvOid target = inverse == 0 ? oid : inverse;
    rel->AddRelValue(kInverseList, kKvRelComplete)->InitPredefined(1, &target);
    KvRelValue* list = cls_->RelValue(kRelationshipsList);
    // The class's relationship list is created with the first relationship and extended by later
    // ones. A relationship missing from this list would not belong to the class.
    if (list == nullptr) list = cls_->AddRelValue(kRelationshipsList, kKvRelComplete);
    list->AddSuccessor(oid);
    return rel;
  }

  // Registers a daemon under a service name, taking the place of the function registered there
  // before. The registry is not part of the fixture, so a registration outlasts the test; tests
  // that depend on a daemon register it themselves. A failed ASSERT here ends only this helper,
  // not the calling test.
  static void Replace(const char* name, KvAttributeHook function) {
    ASSERT_EQ(KvServiceRegistry::Register(name, reinterpret_cast<KvServiceFunction>(function), 0, 1,
                                          KvServiceKind::kDaemon),
              STS_KORVANE_SUCCESS);
  }

  // Copies the list in its own order, so comparing the result checks the order of the successors
  // as well as their presence.
  static std::vector<KvOid> Oids(const KvPtrArray& list) {
    std::vector<KvOid> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(static_cast<KvOid>(list.At(i)));
    return out;
  }

  KvContext ctx_{kKvModeNormal, 65064};
  PlainClass* cls_ = nullptr;
};

TEST_F(PropOpsTest, SetValueRunsDaemonsAroundTheChangeThenMarksTheSlot) {
  Replace("before-upd-defvalue", BeforeDaemon);
  Replace("after-upd-defvalue", AfterDaemon);
  // The OID 0x300 is the test's own, but the predefined index is that of the default value. The
  // index is what attaches the two daemons registered above.
  KvAttributeObj* att = Attribute(0x300, kKvPdDefaultValue);
  g_object = Instance(0x500);
  g_attribute = att->Oid();

  const int32_t first = 7;
  ASSERT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &first, 0, nullptr, 0), STS_KORVANE_SUCCESS)
      << KvError();
  // The second change starts from a valid value and an object already marked, so its before event
  // reads "value 7 changed" where the first one read "value -1".
  const int32_t second = 8;
  ASSERT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &second, 0, nullptr, 0), STS_KORVANE_SUCCESS);

  // The before daemon sees the old value under the update guard; the after daemon sees
  // the new value with the object already marked; the slot is set only afterwards.
  const std::vector<std::string> expected = {
      "before 2 nibble 4 value -1",       "after nibble 4 value 7 changed",
      "before 2 nibble 4 value 7 changed", "after nibble 4 value 8 changed"};
  EXPECT_EQ(g_events, expected);
  EXPECT_EQ(g_object->ValueSlot(att->Oid())->ChangeState(), kKvChangeSet);
  // Two changes of the same object enter it in the update list once.
  EXPECT_EQ(ctx_.UpdateList().size(), 1u);

  int32_t read = 0;
  // The size goes in as the buffer's capacity. The -1 in is_default below makes sure that the 0
  // expected later was really written by the call.
  uint32_t size = sizeof read;
  int is_default = -1;
  KvType type = 0;
  ASSERT_EQ(KvPropOps::GetValue(&ctx_, g_object, att, &type, &read, nullptr, &size, &is_default, nullptr),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(read, 8);
  EXPECT_EQ(type, kInteger);
  EXPECT_EQ(is_default, 0);
}

TEST_F(PropOpsTest, DaemonsComeFromTheAttachmentTableOrTheAttributesOwnFunctions) {
  Replace("before-upd-defvalue", BeforeDaemon);
  Replace("after-upd-defvalue", AfterDaemon);
  // Each row gives one source of daemons: the attachment table, the attribute's own functions, or
  // neither. The last row shows that an ordinary attribute does not pick up the registered
  // "upd-defvalue" daemons.
  const struct {
    const char* what;
    int32_t predefined_index;
    bool own_functions;
    size_t events;  // per value set
  } cases[] = {
      {"attached to a predefined attribute", kKvPdDefaultValue, false, 2},
      {"an ordinary attribute's own functions", kKvNotPredefined, true, 2},
      {"an ordinary attribute without functions", kKvNotPredefined, false, 0},
  };
  // Attribute and instance take OIDs in turn: 0x340 and 0x341 for the first row, 0x342 and 0x343
  // for the second, 0x344 and 0x345 for the third.
  KvOid next = 0x340;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_events.clear();
    auto* att = c.own_functions ? new KvAttributeObj(next, BeforeDaemon, AfterDaemon)
                                : new KvAttributeObj(next, nullptr, nullptr);
    att->SetOid(next++);
    att->SetPredefinedIndex(c.predefined_index);
    att->SetLoadState(kKvLoadComplete);
    ctx_.Insert(att, kKvKindAttribute);
    g_object = Instance(next++);
    g_attribute = att->Oid();
    for (int32_t value : {1, 2}) {
      ASSERT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &value, 0, nullptr, 0),
                STS_KORVANE_SUCCESS)
          << KvError();
    }
    // Two values are set per row, so a row with both daemons gives 2 * 2 = 4 events and the row
    // without gives none.
    EXPECT_EQ(g_events.size(), 2 * c.events);
    if (c.events > 0) EXPECT_EQ(g_events.back(), "after nibble 4 value 2 changed");
  }
}

TEST_F(PropOpsTest, FailingBeforeDaemonKeepsTheValueAndFlagsTheCheckError) {
  Replace("before-upd-defvalue", BeforeDaemon);
  Replace("after-upd-defvalue", AfterDaemon);
  KvAttributeObj* att = Attribute(0x300, kKvPdDefaultValue);
  g_object = Instance(0x500);
  g_attribute = att->Oid();
  // Makes BeforeDaemon refuse the change. The caller must get this very code back, not a general
  // one.
  g_before_result = STS_KORVANE_INVALATTMODIF1;

  const int32_t value = 7;
  EXPECT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &value, 0, nullptr, 0), STS_KORVANE_INVALATTMODIF1);
  EXPECT_EQ(KvCheckErrorPending(), 1);
  EXPECT_EQ(g_events.size(), 1u);  // no after daemon
  EXPECT_FALSE(g_object->ValueSlot(att->Oid())->IsValid());
  // The slot is no longer guarded: the next change is not taken for a recursive one.
  EXPECT_EQ(g_object->ValueSlot(att->Oid())->ChangeState(), kKvUnchanged);
  EXPECT_FALSE(g_object->Has(kKvStAttributesChanged));
  // With the refusal lifted, the same call on the same slot passes, which shows that the failed
  // change left nothing behind that blocks it.
  g_before_result = STS_KORVANE_SUCCESS;
  EXPECT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &value, 0, nullptr, 0), STS_KORVANE_SUCCESS)
      << KvError();
}

// Records what it sees before failing, so a test can show that the new value was in place when the
// daemon refused it.
KvStatus FailingAfterDaemon(KvObjCache*, int32_t, KvOid, KvOid) {
  g_events.push_back("after " + SlotState());
  return KvSetError(STS_KORVANE_INVALATTMODIF2);
}

// A change whose after daemon fails is taken back: the old value, the slot's state and the
// object's marks return, and the caller sees the daemon's own failure.
TEST_F(PropOpsTest, FailingAfterDaemonPutsTheValueAndTheMarksBack) {
  // AfterDaemon serves here as the before daemon, so a change gives two events of the same form:
  // g_events[0] shows the old state and g_events[1] the new one.
  Replace("before-upd-defvalue", AfterDaemon);
  KvAttributeObj* att = Attribute(0x300, kKvPdDefaultValue);
  struct Case {
    const char* what;
    bool earlier_value;  // a value set (and the object marked) before the failing change
    bool remove;         // the failing change is a RemoveValue
  } cases[] = {
      {"first change of the object", false, false},
      {"second change of the object", true, false},
      {"removal of a value set earlier", true, true},
  };
  KvOid oid = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous round left the failing daemon registered. The passing one must be back before
    // the earlier value is set, or that preparation would itself be refused.
    Replace("after-upd-defvalue", AfterDaemon);
    g_object = Instance(oid++);
    g_attribute = att->Oid();
    const int32_t seven = 7;
    if (c.earlier_value) {
      ASSERT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &seven, 0, nullptr, 0), STS_KORVANE_SUCCESS);
    }
    // The baseline is taken after the optional earlier change. In the first row the object must
    // lose its mark again; in the other two it must keep the mark and the value 7 that it already
    // had.
    const std::string state_before = SlotState();
    // All rounds share one context, whose lists still hold objects from earlier rounds, so sizes
    // are compared with the baseline and not with fixed numbers.
    const size_t updates_before = ctx_.UpdateList().size();
    const size_t changed_before = ctx_.ChangedObjects().size();

    Replace("after-upd-defvalue", FailingAfterDaemon);
    g_events.clear();
    const int32_t eight = 8;
    const KvStatus st = c.remove ? KvPropOps::RemoveValue(&ctx_, g_object, att)
                                 : KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &eight, 0, nullptr, 0);
    EXPECT_EQ(st, STS_KORVANE_INVALATTMODIF2);
    EXPECT_NE(std::string(KvError()).find("INVALATTMODIF2"), std::string::npos) << KvError();
    EXPECT_EQ(KvCheckErrorPending(), 1);
    ASSERT_EQ(g_events.size(), 2u);  // the daemon saw the new value
    // In the second row the slot goes from 7 to 8, the daemon sees 8, and the state afterwards is
    // that of 7 again. In the removal row the daemon sees no valid value, which SlotState shows as
    // -1.
    EXPECT_EQ(g_events[1], c.remove ? "after nibble 4 value -1 changed" : "after nibble 4 value 8 changed");
    EXPECT_EQ(SlotState(), state_before);
    EXPECT_EQ(ctx_.UpdateList().size(), updates_before);
    EXPECT_EQ(ctx_.ChangedObjects().size(), changed_before);
    // Cleared for each round; otherwise the pending flag checked above could be the one raised in
    // the round before.
    KvErrorStateGet()->check_error = 0;
  }
}

TEST_F(PropOpsTest, DaemonSettingTheSlotItGuardsIsRefused) {
  Replace("before-upd-defvalue", BeforeDaemon);
  Replace("after-upd-defvalue", AfterDaemon);
  KvAttributeObj* att = Attribute(0x300, kKvPdDefaultValue);
  g_object = Instance(0x500);
  g_attribute = att->Oid();
  g_recurse = true;

  const int32_t value = 7;
  // Only the nested change is refused. BeforeDaemon still returns success, so the outer change
  // goes through.
  ASSERT_EQ(KvPropOps::SetValue(&ctx_, g_object, att, kInteger, &value, 0, nullptr, 0), STS_KORVANE_SUCCESS);
  // Stops the test before g_events[1] is read if the nested change left no event.
  ASSERT_GE(g_events.size(), 2u);
  EXPECT_EQ(g_events[1], "recursive KORVANE-E-RECURSIVESETVALUE, Recursive KvSetValue in daemons is not allowed");
}

TEST_F(PropOpsTest, SetValueRefusalsComeInOrderAndChangeNothing) {
  KvAttributeObj* att = Attribute(0x300, kKvNotPredefined);
  KvObjHandle* object = Instance(0x500);
  const int32_t value = 1;
  // Used with an array type and rank 1, so that the single dimension is actually examined.
  const uint32_t zero_dim[1] = {0};
  const uint32_t dims[1] = {1};
  struct Case {
    const char* what;
    KvType type;
    int32_t rank;
    const uint32_t* dims;
    bool frozen;
    KvStatus code;
    const char* text;
  } cases[] = {
      {"unknown type", 2, 0, nullptr, false, STS_KORVANE_INVALTYPE, "2 is not a valid KORVANE type"},
      {"rank 9", kInteger, 9, dims, false, STS_KORVANE_INVALRANK, "9 should be between 0 and 8"},
      {"zero dimension", kIntegerArray, 1, zero_dim, false, STS_KORVANE_INVALDIM, "should have a dimension between 1 and 2147483647"},
      {"frozen before rank", kInteger, 0, nullptr, true, STS_KORVANE_FROZENOBJECT, "is frozen and cannot be modified"},
  };
  for (const Case& c : cases) {
    // The same object serves every row, so the freeze is set or lifted each time.
    object->SetFreeze(c.frozen ? 1 : 0);
    EXPECT_EQ(KvPropOps::SetValue(&ctx_, object, att, c.type, &value, c.rank, c.dims, 0), c.code) << c.what;
    EXPECT_NE(std::string(KvError()).find(c.text), std::string::npos) << c.what << ": " << KvError();
    // A refused change must not mark the object either, or it would count as changed without
    // having a new value.
    EXPECT_FALSE(object->Has(kKvStAttributesChanged)) << c.what;
  }
}

TEST_F(PropOpsTest, AttributeOutsideTheClassIsRefusedNotDefaulted) {
  // A real KvClassObj, unlike PlainClass, accepts only the attributes it lists, so with an empty
  // list every attribute is foreign to it.
  auto* strict = new KvClassObj();  // lists no attribute
  strict->SetOid(0x101);
  strict->SetLoadState(kKvLoadComplete);
  ctx_.Insert(strict, kKvKindClass);
  KvAttributeObj* att = Attribute(0x300, kKvNotPredefined);
  KvObjHandle* object = Instance(0x500);
  // Replaces the permissive class that Instance() gave the object.
  object->SetClass(strict);

  int32_t out = 0;
  uint32_t size = sizeof out;
  // An attribute outside the class is an error. Falling back to a default value would hide the
  // mistake from the caller.
  EXPECT_EQ(KvPropOps::GetValue(&ctx_, object, att, nullptr, &out, nullptr, &size, nullptr, nullptr),
            STS_KORVANE_NOSUCHCLASSATT);
  const int32_t value = 3;
  EXPECT_EQ(KvPropOps::SetValue(&ctx_, object, att, kInteger, &value, 0, nullptr, 0), STS_KORVANE_NOSUCHCLASSATT);
  uint32_t dimension = 0;
  // Dimension indexes run from 0 to 7, matching the highest rank of 8. The attribute is not in the
  // class here either, yet the index error is reported, so the index is checked first.
  EXPECT_EQ(KvPropOps::GetDimension(&ctx_, object, att, 8, &dimension), STS_KORVANE_INVALRANKINDEX);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALRANKINDEX, 8 should be between 0 and 7");
  EXPECT_EQ(KvPropOps::GetDimension(&ctx_, object, att, -1, &dimension), STS_KORVANE_INVALRANKINDEX);
}

TEST_F(PropOpsTest, RemoveValueNeedsAValueAndResetsToTheDefault) {
  KvAttributeObj* att = Attribute(0x300, kKvNotPredefined);
  KvObjHandle* object = Instance(0x500);
  // Nothing has been set yet, so there is nothing to remove. That is reported as an error, not
  // taken as a successful no-op.
  EXPECT_EQ(KvPropOps::RemoveValue(&ctx_, object, att), STS_KORVANE_NOVALUE);
  const int32_t value = 5;
  ASSERT_EQ(KvPropOps::SetValue(&ctx_, object, att, kInteger, &value, 0, nullptr, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvPropOps::RemoveValue(&ctx_, object, att), STS_KORVANE_SUCCESS);
  EXPECT_FALSE(object->ValueSlot(att->Oid())->IsValid());
  // Setting and then removing a value does not bring the slot back to unchanged: it stays marked
  // as modified although it holds no value.
  EXPECT_EQ(object->ValueSlot(att->Oid())->ChangeState(), kKvChangeModified);
}

TEST_F(PropOpsTest, SchemaAndInstanceChangesAreSeparatedOnlyInModeTwo) {
  const int32_t value = 1;
  for (int32_t mode : {kKvModeNormal, kKvModeSchema}) {
    // The context remembers which kind of change came first, so each mode gets a new one.
    KvContext ctx(mode, 65064);
    auto* meta = new PlainClass();
    meta->SetOid(0x100);
    ctx.Insert(meta, kKvKindClass);
    // A class object counts as schema, and the KvInstanceObj below as an instance. Both have the
    // same permissive class, so the difference in outcome comes from their kind alone.
    auto* schema_object = new KvClassObj();
    schema_object->SetOid(0x200);
    schema_object->SetClass(meta);
    ctx.Insert(schema_object, kKvKindClass);
    auto* instance = new KvInstanceObj();
    instance->SetOid(0x500);
    instance->SetClass(meta);
    ctx.Insert(instance, kKvKindInstance);
    auto* local_att = new KvAttributeObj(0x300, nullptr, nullptr);
    local_att->SetOid(0x300);
    ctx.Insert(local_att, kKvKindAttribute);

    ASSERT_EQ(KvPropOps::SetValue(&ctx, schema_object, local_att, kInteger, &value, 0, nullptr, 0),
              STS_KORVANE_SUCCESS)
        << KvError();
    // The schema change has already passed in both modes. In kKvModeSchema it fixes the
    // modification kind at 1 and this instance change is refused; in normal mode the kind stays 0
    // and both pass.
    const KvStatus st = KvPropOps::SetValue(&ctx, instance, local_att, kInteger, &value, 0, nullptr, 0);
    if (mode == kKvModeSchema) {
      EXPECT_EQ(st, STS_KORVANE_INVALMODIF);
      EXPECT_EQ(ctx.ModificationKind(), 1);
    } else {
      EXPECT_EQ(st, STS_KORVANE_SUCCESS);
      EXPECT_EQ(ctx.ModificationKind(), 0);
    }
  }
}

TEST_F(PropOpsTest, SelfInverseAddsOnceOtherInverseGetsItsOwnEntry) {
  KvRelationshipObj* self = Relationship(0x600, 0);
  KvRelationshipObj* forward = Relationship(0x601, 0x602);
  Relationship(0x602, 0x601);
  // The object becomes its own successor in this test, the case where the forward and the inverse
  // entry fall on the same object.
  KvObjHandle* a = Instance(0x500);

  // With a self-inverse relationship both sides are the same list of the same object, so a second
  // entry for the inverse would be a duplicate. The OID must appear once.
  ASSERT_EQ(KvPropOps::AddSuccessor(&ctx_, a, self, a->Oid(), kKvAppend, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Oids(a->RelValue(0x600)->Successors()), std::vector<KvOid>{0x500});
  EXPECT_EQ(Oids(a->RelValue(0x600)->Added()), std::vector<KvOid>{0x500});

  // The inverse here is another relationship, so the same object gets two entries: one in list
  // 0x601 and one in list 0x602.
  ASSERT_EQ(KvPropOps::AddSuccessor(&ctx_, a, forward, a->Oid(), kKvAppend, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Oids(a->RelValue(0x601)->Successors()), std::vector<KvOid>{0x500});
  // The inverse list did not exist before the change. This stops the test before a null pointer is
  // used if the change did not create it.
  ASSERT_NE(a->RelValue(0x602), nullptr);
  EXPECT_EQ(Oids(a->RelValue(0x602)->Added()), std::vector<KvOid>{0x500});
  EXPECT_TRUE(a->Has(kKvStRelationshipsChanged));

  EXPECT_EQ(KvPropOps::AddSuccessor(&ctx_, a, self, a->Oid(), kKvAppend, 0), STS_KORVANE_ALREADYSUCC);
  // The object is already a successor, yet the invalid position is what is reported, so the
  // position is checked before duplicates.
  EXPECT_EQ(KvPropOps::AddSuccessor(&ctx_, a, self, a->Oid(), 4, 0), STS_KORVANE_INVALWHERE);
}

TEST_F(PropOpsTest, AddThenRemoveLeavesNoChangeOnEitherSide) {
  KvRelationshipObj* forward = Relationship(0x601, 0x602);
  Relationship(0x602, 0x601);
  KvObjHandle* a = Instance(0x500);
  KvObjHandle* b = Instance(0x501);
  KvObjHandle* c = Instance(0x502);
  const KvOid both[2] = {b->Oid(), c->Oid()};
  ASSERT_EQ(KvPropOps::AddSuccessors(&ctx_, a, forward, 2, both), STS_KORVANE_SUCCESS) << KvError();
  // Removes only the first of the two, b. In list 0x601 of a, successors and additions go from
  // {0x501, 0x502} to {0x502}, and nothing is noted as removed because b's addition was made in
  // the same transaction.
  ASSERT_EQ(KvPropOps::RemoveSuccessors(&ctx_, a, forward, 1, both), STS_KORVANE_SUCCESS) << KvError();

  EXPECT_EQ(Oids(a->RelValue(0x601)->Successors()), std::vector<KvOid>{0x502});
  EXPECT_EQ(Oids(a->RelValue(0x601)->Added()), std::vector<KvOid>{0x502});
  EXPECT_TRUE(Oids(a->RelValue(0x601)->Removed()).empty());
  EXPECT_TRUE(Oids(b->RelValue(0x602)->Added()).empty());
  EXPECT_TRUE(Oids(b->RelValue(0x602)->Removed()).empty());
  EXPECT_EQ(Oids(c->RelValue(0x602)->Added()), std::vector<KvOid>{0x500});

  // c is already a successor and also occurs twice in the array; the repetition within the array
  // is the error reported.
  const KvOid twice[2] = {c->Oid(), c->Oid()};
  EXPECT_EQ(KvPropOps::AddSuccessors(&ctx_, a, forward, 2, twice), STS_KORVANE_UNEXPECTEDDUPLICATES);
  // b was taken out above, so a second removal fails and the message names the missing successor
  // in hexadecimal.
  EXPECT_EQ(KvPropOps::RemoveSuccessors(&ctx_, a, forward, 1, both), STS_KORVANE_NOSUCHSUCC);
  EXPECT_NE(std::string(KvError()).find("0x501"), std::string::npos) << KvError();
}

TEST_F(PropOpsTest, SuccessorReadsAndEmptying) {
  for (const char* name : {"before-add-superclasses", "after-add-superclasses", "before-rm-superclasses",
                           "after-rm-superclasses"}) {
    Replace(name, RelationshipDaemon);
  }
  KvRelationshipObj* forward = Relationship(0x601, 0x602);
  Relationship(0x602, 0x601);
  forward->SetPredefinedIndex(kKvPdSuperclasses);  // borrows that property's daemons
  KvObjHandle* a = Instance(0x500);
  EXPECT_EQ(KvPropOps::RemoveAllSuccessors(&ctx_, a, forward), STS_KORVANE_NOSUCCESSORS);

  // A braced list is evaluated from left to right, so the instances are created, and later added,
  // in the order 0x501, 0x502, 0x503.
  const KvOid three[3] = {Instance(0x501)->Oid(), Instance(0x502)->Oid(), Instance(0x503)->Oid()};
  ASSERT_EQ(KvPropOps::AddSuccessors(&ctx_, a, forward, 3, three), STS_KORVANE_SUCCESS) << KvError();

  KvOid at = 0;
  // Positions count from 0: with three successors, 2 gives the last one and 3 is already out of
  // range.
  EXPECT_EQ(KvPropOps::SuccessorAt(&ctx_, a, forward->Oid(), &at, 2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(at, 0x503u);
  EXPECT_EQ(KvPropOps::SuccessorAt(&ctx_, a, forward->Oid(), &at, 3), STS_KORVANE_OUTOFRANGE);

  KvOid small[2] = {};
  int32_t capacity = 2;
  int32_t count = 0;
  // The capacity goes in as 2 and comes back as 3, the number needed, so a caller can allocate
  // that many and call again.
  EXPECT_EQ(KvPropOps::GetSuccessors(&ctx_, a, forward, &count, small, &capacity), STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_EQ(capacity, 3);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 3 elements needed");

  // Drops the events of the addition, so that only those of the removal are compared.
  g_events.clear();
  ASSERT_EQ(KvPropOps::RemoveAllSuccessors(&ctx_, a, forward), STS_KORVANE_SUCCESS) << KvError();
  // Emptying runs the before and the after daemon once each for the whole list, not once per
  // successor: two events for three successors. Both name 1280, which is 0x500, the object being
  // emptied.
  EXPECT_EQ(g_events, (std::vector<std::string>{"rel daemon on 1280", "rel daemon on 1280"}));
  EXPECT_EQ(a->RelValue(0x601)->Successors().Count(), 0);
  // Besides having no successors left, the list carries a mark that it was emptied as a whole.
  EXPECT_TRUE(a->RelValue(0x601)->IsEmptied());
  // The inverse side follows: the addition noted on the successor is cancelled by the removal.
  EXPECT_EQ(Oids(ctx_.Lookup(0x502)->RelValue(0x602)->Added()).size(), 0u);
  EXPECT_EQ(KvPropOps::RemoveAllSuccessors(&ctx_, a, forward), STS_KORVANE_NOSUCCESSORS);
}

TEST_F(PropOpsTest, RemovedObjectResetsValuesAndEmptiesRelationships) {
  KvRelationshipObj* forward = Relationship(0x601, 0x602);
  Relationship(0x602, 0x601);
  KvAttributeObj* att = Attribute(0x300, kKvNotPredefined);
  KvObjHandle* a = Instance(0x500);
  KvObjHandle* b = Instance(0x501);
  const int32_t value = 4;
  ASSERT_EQ(KvPropOps::SetValue(&ctx_, a, att, kInteger, &value, 0, nullptr, 0), STS_KORVANE_SUCCESS);
  const KvOid successor = b->Oid();
  ASSERT_EQ(KvPropOps::AddSuccessors(&ctx_, a, forward, 1, &successor), STS_KORVANE_SUCCESS);

  // Removal goes through the object's own properties: it resets its values and empties its
  // relationships, including the inverse entries on the successors. The being-deleted state lasts
  // only while that work is under way.
  ASSERT_EQ(KvPropOps::Remove(&ctx_, a), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(a->Has(kKvStDeleted));
  EXPECT_FALSE(a->Has(kKvStBeingDeleted));
  EXPECT_FALSE(a->ValueSlot(att->Oid())->IsValid());
  EXPECT_EQ(a->RelValue(0x601)->Successors().Count(), 0);
  // The addition and removal cancel out on the successor's side.
  EXPECT_TRUE(Oids(b->RelValue(0x602)->Added()).empty());
  EXPECT_TRUE(Oids(b->RelValue(0x602)->Removed()).empty());

  a->SetFreeze(1);
  // The object is already deleted at this point, but the freeze is what is reported.
  EXPECT_EQ(KvPropOps::Remove(&ctx_, a), STS_KORVANE_FROZENOBJECT);
}

// ---- Index keys -------------------------------------------------------------------------

// A connection context holding the predefined meta-schema and a small schema, without a
// server.
class SchemaCache : public KvContext {
 public:
  static constexpr KvOid kPdBase = 0x100;
  // The order matters. The factories must be installed before any object is made, and the
  // predefined OIDs must be known before the handles for them are created, which the bootstrap
  // then fills. Checks here are EXPECT because gtest's ASSERT macros cannot be used in a
  // constructor.
  SchemaCache() : KvContext(kKvModeNormal, 65064) {
    KvInstallClassFactory();
    KvInstallAttributeFactory(nullptr);
    KvInstallIndexFactories();
    KvBuildDaemonAttachmentIndex();
    for (int i = 0; i < kKvPredefinedCount; ++i) SetPredefinedOid(i, kPdBase + static_cast<KvOid>(i));
    EXPECT_EQ(KvMakePredefinedHandles(this), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvApplyMetaSchemaBootstrap(this), STS_KORVANE_SUCCESS) << KvError();
  }

 protected:
  // Answers every read with "object not found", so an object that a test did not insert shows up
  // as an error and no connection is attempted.
  KvStatus BeginObjectRead(KvOid oid, KvReadPart, KvOid*, uint64_t*) override {
    return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid);
  }
  KvStatus ReadObjectClass(KvOid oid, KvOid*) override { return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oid); }
};

// Provides the class Person with one attribute, age, and the index ByAge over it. The tests watch
// which keys a change puts into the index's added and removed lists.
class IndexKeysTest : public ::testing::Test {
 protected:
  static constexpr KvOid kPerson = 0x1000;
  static constexpr KvOid kAge = 0x1100;
  static constexpr KvOid kIndex = 0x3000;

  static KvOid Pd(int index) { return SchemaCache::kPdBase + static_cast<KvOid>(index); }

  // Builds an object of the given kind through the installed factories and gives it the predefined
  // class at class_index. The caller may cast the result to the kind's own type, as SetUp does for
  // the index.
  KvObjHandle* Make(int32_t kind, KvOid oid, int class_index) {
    KvObjHandle* object = KvMakeKindObject(kind, &cache_, nullptr, oid);
    object->SetOid(oid);
    object->SetClass(cache_.Predefined(class_index));
    cache_.Insert(object, kind);
    object->SetLoadState(kKvLoadComplete);
    return object;
  }
  // Writes a value straight into the slot, past KvPropOps: no daemons, no change marks and no
  // index keys. A new slot is flagged as coming from the server, so the value stands for what the
  // server holds.
  void Set(KvObjHandle* object, KvOid attribute, KvType type, const void* value, int32_t rank = 0,
           const uint32_t* dims = nullptr) {
    KvValueSlot* slot = object->MutableValueSlot(attribute);
    if (slot == nullptr) slot = object->AddValueSlot(attribute, type, kKvSlotFromServer);
    // The old value is released while the slot still has its old type; only then is the type
    // replaced and the new value assigned.
    slot->Release();
    slot->type = KvValueTypeOf(type);
    ASSERT_EQ(slot->type->Assign(&slot->value, value, rank, dims, cache_.ObjectStream(), 0), STS_KORVANE_SUCCESS);
  }
  // Stores one side of a relationship only. Where both directions matter, the caller links each,
  // as SetUp does for age and Person.
  static void Link(KvObjHandle* object, KvOid relationship, KvOid successor) {
    ASSERT_TRUE(object->AddRelValue(relationship, kKvRelComplete)->InitPredefined(1, &successor));
  }

  void SetUp() override {
    ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
    KvObjHandle* type = Make(kKvKindType, kAge + 0x800, kKvPdType);
    const int32_t integer = kInteger;
    Set(type, Pd(kKvPdBasicType), kInteger, &integer);
    KvObjHandle* age = Make(kKvKindAttribute, kAge, kKvPdAttribute);
    Set(age, Pd(kKvPdName), 14, "age");
    Link(age, Pd(kKvPdAttributeType), type->Oid());
    Link(age, Pd(kKvPdAttributeOf), kPerson);
    person_ = Make(kKvKindClass, kPerson, kKvPdClass);
    Set(person_, Pd(kKvPdName), 14, "Person");
    Link(person_, Pd(kKvPdAttributes), kAge);
    index_ = static_cast<KvIndexObj*>(Make(kKvKindIndex, kIndex, kKvPdIndex));
    Set(index_, Pd(kKvPdName), 14, "ByAge");
    Link(index_, Pd(kKvPdCriteria), kAge);
    // One direction entry per criterion; the index has a single criterion, hence an array of one
    // element.
    const int32_t ascending[1] = {1};
    const uint32_t one[1] = {1};
    Set(index_, Pd(kKvPdCriteriaOrder), 47, ascending, 1, one);
    Link(index_, Pd(kKvPdClasses), kPerson);
    // Loading works from the criteria, their order and the classes, so it comes after all of them
    // have been set.
    ASSERT_EQ(index_->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
    // The index list that the tests hand to RecordIndexKeys and ReplaceIndexKeys directly.
    indexes_.Push(kIndex);
  }

  // An object for which no keys were recorded has no record at all, which counts as 0.
  static int32_t RecordedSets(const KvObjHandle* object) {
    return object->IndexKeys() != nullptr ? object->IndexKeys()->Count() : 0;
  }
  // The age in the one key of an entry list.
  static int32_t OnlyAge(KvIndexEntryList& keys) {
    int32_t age = -1;
    EXPECT_EQ(keys.LiveCount(), 1);
    // The condition repeats the check above because EXPECT does not stop the function, and at(0)
    // on an empty result would throw.
    if (keys.LiveCount() == 1) std::memcpy(&age, keys.KeyAt(keys.SortedPositions(1).at(0))->bytes, sizeof age);
    return age;
  }

  SchemaCache cache_;
  KvObjHandle* person_ = nullptr;
  KvIndexObj* index_ = nullptr;
  KvPtrArray indexes_;
};

TEST_F(IndexKeysTest, ValueChangesMoveTheObjectsKeyAndChangingBackCancelsOut) {
  auto* object = new KvInstanceObj();
  object->SetOid(0x5000);
  object->SetClass(person_);
  object->SetLoadState(kKvLoadComplete);
  cache_.Insert(object, kKvKindInstance);
  const int32_t five = 5;
  const int32_t nine = 9;
  Set(object, kAge, kInteger, &five);

  // Must run while the old value is still in the slot, because the key recorded here is the one
  // that a later replacement removes from the index.
  ASSERT_EQ(KvPropOps::RecordIndexKeys(&cache_, object, &indexes_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(RecordedSets(object), 1);
  Set(object, kAge, kInteger, &nine);
  // Compares the recorded key with the one the current values give: 5 goes to the removed keys and
  // 9 to the added ones.
  ASSERT_EQ(KvPropOps::ReplaceIndexKeys(&cache_, object, &indexes_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(index_->RemovedKeys().LiveCount(), 1);
  EXPECT_EQ(index_->AddedKeys().LiveCount(), 1);
  ASSERT_EQ(cache_.IndexEntryObjects().size(), 1u);
  EXPECT_EQ(cache_.IndexEntryObjects()[0], index_);

  // A second change records nothing new: the keys of the value as first seen stay.
  ASSERT_EQ(KvPropOps::RecordIndexKeys(&cache_, object, &indexes_), STS_KORVANE_SUCCESS);
  // Back at the recorded value 5, the removal of 5 and the addition of 9 both disappear, so
  // nothing is left to send for the index.
  Set(object, kAge, kInteger, &five);
  ASSERT_EQ(KvPropOps::ReplaceIndexKeys(&cache_, object, &indexes_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(index_->RemovedKeys().LiveCount(), 0);
  EXPECT_EQ(index_->AddedKeys().LiveCount(), 0);
  EXPECT_EQ(RecordedSets(object), 1);

  // An index created in the transaction is left alone.
  index_->SetStateBits(kKvStNew);
  Set(object, kAge, kInteger, &nine);
  ASSERT_EQ(KvPropOps::ReplaceIndexKeys(&cache_, object, &indexes_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(index_->AddedKeys().LiveCount(), 0);
}

KvStatus FailingAfterUpdate(KvObjCache*, int32_t, KvOid, KvOid) { return KvSetError(STS_KORVANE_INVALATTMODIF2); }

// A change whose after daemon fails leaves the index as if it had never been made: the
// object's old key is neither removed nor its new key added, and a later change still
// moves the key from the value the server holds.
TEST_F(IndexKeysTest, AValueChangeTakenBackTakesItsIndexKeysBack) {
  auto* object = new KvInstanceObj();
  object->SetOid(0x5000);
  object->SetClass(person_);
  object->SetLoadState(kKvLoadComplete);
  cache_.Insert(object, kKvKindInstance);
  const int32_t five = 5;
  Set(object, kAge, kInteger, &five);
  auto* age = static_cast<KvAttributeObj*>(cache_.Lookup(kAge));
  // These two links let SetValue find the index by itself; this test does not pass in an index
  // list.
  Link(age, Pd(kKvPdCriterionOf), kIndex);
  Link(person_, Pd(kKvPdIndexes), kIndex);
  ASSERT_EQ(person_->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();  // its attribute and index lists
  age->SetPredefinedIndex(kKvPdDefaultValue);  // gives it the default value's daemons
  ASSERT_EQ(KvServiceRegistry::Register("before-upd-defvalue", reinterpret_cast<KvServiceFunction>(AfterDaemon),
                                        0, 1, KvServiceKind::kDaemon),
            STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvServiceRegistry::Register("after-upd-defvalue",
                                        reinterpret_cast<KvServiceFunction>(FailingAfterUpdate), 0, 1,
                                        KvServiceKind::kDaemon),
            STS_KORVANE_SUCCESS);
  g_object = object;
  g_attribute = kAge;

  const int32_t nine = 9;
  // The change to 9 is made and then taken back when the after daemon fails, so both key lists
  // must be empty again, the slot must read 5 and the object must carry no mark.
  EXPECT_EQ(KvPropOps::SetValue(&cache_, object, age, kInteger, &nine, 0, nullptr, 0), STS_KORVANE_INVALATTMODIF2);
  KvErrorStateGet()->check_error = 0;
  EXPECT_EQ(index_->AddedKeys().LiveCount(), 0);
  EXPECT_EQ(index_->RemovedKeys().LiveCount(), 0);
  EXPECT_EQ(SlotState(), "nibble 0 value 5");

  // The next change that passes moves the key from 5, not from the value taken back.
  ASSERT_EQ(KvServiceRegistry::Register("after-upd-defvalue", reinterpret_cast<KvServiceFunction>(AfterDaemon), 0,
                                        1, KvServiceKind::kDaemon),
            STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvPropOps::SetValue(&cache_, object, age, kInteger, &nine, 0, nullptr, 0), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(OnlyAge(index_->RemovedKeys()), 5);
  EXPECT_EQ(OnlyAge(index_->AddedKeys()), 9);
}

// An instance made in storage of the test's own: the cache's delete runs its destructor
// and leaves the storage, so that the next one made there has the freed one's address, as
// memory handed out again would give it.
class ReusedStorageInstance : public KvInstanceObj {
 public:
  // Constructs in the storage given by the caller. The matching delete below does nothing, so
  // destroying the object through the cache does not hand static memory to the heap.
  static void* operator new(size_t, void* where) { return where; }
  static void operator delete(void*) {}
};
// Holds one instance at a time; the previous one must be destroyed before the next is made here.
alignas(ReusedStorageInstance) unsigned char g_instance_storage[sizeof(ReusedStorageInstance)];

// The keys recorded for an object go with it. Freed and read again (here at the address
// the freed object had), it starts from the key its values give then, and its next change
// moves the index entry from that key, not from the one the freed object recorded.
TEST_F(IndexKeysTest, RecordedKeysGoWithTheirObject) {
  auto make = [this](int32_t age) -> KvObjHandle* {
    auto* object = new (g_instance_storage) ReusedStorageInstance();
    object->SetOid(0x5000);
    object->SetClass(person_);
    object->SetLoadState(kKvLoadComplete);
    cache_.Insert(object, kKvKindInstance);
    Set(object, kAge, kInteger, &age);
    return object;
  };
  KvObjHandle* freed = make(5);
  ASSERT_EQ(KvPropOps::RecordIndexKeys(&cache_, freed, &indexes_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(RecordedSets(freed), 1);
  // Destroys the object. From here on the old pointer is used only to compare addresses.
  cache_.Remove(0x5000);
  // Meanwhile the server's value became 7 (a stored method changed it).
  KvObjHandle* again = make(7);
  // Makes sure that the address really is the same; without that, the check for leftover keys
  // would prove nothing.
  ASSERT_EQ(static_cast<void*>(again), static_cast<void*>(freed));
  EXPECT_EQ(RecordedSets(again), 0);
  ASSERT_EQ(KvPropOps::RecordIndexKeys(&cache_, again, &indexes_), STS_KORVANE_SUCCESS) << KvError();
  const int32_t nine = 9;
  // The key moves from 7, recorded for the new object, to 9. A record kept by address would have
  // given 5 as the key to remove.
  Set(again, kAge, kInteger, &nine);
  ASSERT_EQ(KvPropOps::ReplaceIndexKeys(&cache_, again, &indexes_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(OnlyAge(index_->RemovedKeys()), 7);
  EXPECT_EQ(OnlyAge(index_->AddedKeys()), 9);
}

// The dictionary side of a change, as the attribute's key hooks see it.
std::vector<std::string> g_key_calls;
// Like SlotState but for a slot handed to a hook, which may be null. Null and invalid slots both
// read as -1.
std::string SlotText(const KvValueSlot* slot) {
  int32_t value = -1;
  if (slot != nullptr && slot->IsValid()) std::memcpy(&value, slot->value.bytes, sizeof value);
  return std::to_string(value);
}

// A change taken back re-keys the dictionary from the value taken back to the value put back,
// so the keys the transaction sends match the value it keeps.
TEST_F(IndexKeysTest, AValueChangeTakenBackReKeysItsDictionary) {
  KvEntryPointKeyHooks recording{};
  // The hooks are lambdas without captures, so they convert to plain function pointers; that is
  // why the calls are collected in a global.
  recording.before_remove = [](KvObjCache*, KvAttributeObj*, KvObjHandle*, const KvValueSlot* old_value) -> KvStatus {
    g_key_calls.push_back("before remove " + SlotText(old_value));
    return STS_KORVANE_SUCCESS;
  };
  recording.before_update = [](KvObjCache*, KvAttributeObj*, KvObjHandle*, const KvValueSlot* old_value,
                               const KvValueSlot* new_value) -> KvStatus {
    g_key_calls.push_back("before update " + SlotText(old_value) + " -> " + SlotText(new_value));
    return STS_KORVANE_SUCCESS;
  };
  recording.after_change = [](KvObjCache*, KvAttributeObj*, KvObjHandle*) -> KvStatus {
    g_key_calls.push_back("after change");
    return STS_KORVANE_SUCCESS;
  };
  KvSetEntryPointKeyHooks(recording);
  auto* object = new KvInstanceObj();
  object->SetOid(0x5000);
  object->SetClass(person_);
  object->SetLoadState(kKvLoadComplete);
  cache_.Insert(object, kKvKindInstance);
  const int32_t five = 5;
  Set(object, kAge, kInteger, &five);
  ASSERT_EQ(person_->OnLoad(&cache_), STS_KORVANE_SUCCESS) << KvError();
  auto* age = static_cast<KvAttributeObj*>(cache_.Lookup(kAge));
  age->SetPredefinedIndex(kKvPdDefaultValue);
  ASSERT_EQ(KvServiceRegistry::Register("before-upd-defvalue", reinterpret_cast<KvServiceFunction>(AfterDaemon),
                                        0, 1, KvServiceKind::kDaemon),
            STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvServiceRegistry::Register("after-upd-defvalue",
                                        reinterpret_cast<KvServiceFunction>(FailingAfterUpdate), 0, 1,
                                        KvServiceKind::kDaemon),
            STS_KORVANE_SUCCESS);
  g_object = object;
  g_attribute = kAge;
  // Leaves only the calls caused by the two changes below.
  g_key_calls.clear();

  const int32_t nine = 9;
  EXPECT_EQ(KvPropOps::SetValue(&cache_, object, age, kInteger, &nine, 0, nullptr, 0), STS_KORVANE_INVALATTMODIF2);
  // Starts from 5 again because the failed change above was taken back. Its own reversal appears
  // as an update from -1 to 5, since the removed slot has no valid value at that point.
  EXPECT_EQ(KvPropOps::RemoveValue(&cache_, object, age), STS_KORVANE_INVALATTMODIF2);
  KvErrorStateGet()->check_error = 0;
  // Puts the regular hooks back, because the recording ones were installed outside the fixture and
  // would stay active for later tests.
  KvInstallAttributeKeyHooks();
  const std::vector<std::string> expected = {
      "before update 5 -> 9", "after change", "before update 9 -> 5", "after change",  // the failed change
      "before remove 5",      "after change", "before update -1 -> 5", "after change",  // the failed removal
  };
  EXPECT_EQ(g_key_calls, expected);
  EXPECT_EQ(SlotState(), "nibble 0 value 5");
}

TEST_F(IndexKeysTest, EntryPointKeysAreMeasuredByTheAttributesEncoding) {
  KvObjHandle* type = Make(kKvKindType, 0x1900, kKvPdType);
  const int32_t string_type = 14;
  const int32_t utf16 = 9;
  Set(type, Pd(kKvPdBasicType), kInteger, &string_type);
  Set(type, Pd(kKvPdCharacterEncoding), kInteger, &utf16);
  auto* name = static_cast<KvAttributeObj*>(Make(kKvKindAttribute, 0x1101, kKvPdAttribute));
  Link(name, Pd(kKvPdAttributeType), type->Oid());

  const std::string ascii(300, 'k');
  // Without an attribute the key is measured as single bytes, 300 of them, and a length above 256
  // is reported as it is and not cut off.
  EXPECT_EQ(KvCtxEntryPointKeyLength(&cache_, ascii.c_str(), nullptr), 300u);
  // Ten characters and a terminator. The length counts bytes without the terminator: 10 * 2 = 20.
  std::vector<char16_t> ten(11, u'x');
  ten[10] = 0;
  EXPECT_EQ(KvCtxEntryPointKeyLength(&cache_, reinterpret_cast<const char*>(ten.data()), name), 20u);
  // Too long a UTF-16 key measures above 256, so that the calls refuse it.
  std::vector<char16_t> long_key(201, u'y');
  long_key[200] = 0;
  EXPECT_GT(KvCtxEntryPointKeyLength(&cache_, reinterpret_cast<const char*>(long_key.data()), name), 256u);
}

}  // namespace propops_test
