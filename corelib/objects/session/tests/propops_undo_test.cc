// Tests that a successor addition, removal or emptying failing part way leaves both sides of the
// relationship, and the modification marks, as they were before the call.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/propops.h"
#include "kvobjects/valuetype.h"

namespace propops_undo_test {

// World's constructor registers these two oids as the predefined relationship list and the
// predefined inverse. Relationship() then uses the same oids as keys on the class and on each
// relationship object.
constexpr KvOid kRelationshipsList = 0x39;
constexpr KvOid kInverseList = 0x43;
constexpr KvOid kForward = 0x601;
constexpr KvOid kInverse = 0x602;
// World creates its instances in this order, so objects_[0] to objects_[3] are A, B, C and D.
constexpr KvOid kA = 0x500, kB = 0x501, kC = 0x502, kD = 0x503;

class PlainClass : public KvClassBase {};

// The daemon double: fails for one object, passes for the others.
KvOid g_fail_on = 0;
// Set to zero just before the operation under test and expected above zero after it, so a case
// whose daemon was not reached cannot pass.
int32_t g_calls = 0;
// The third argument is compared with g_fail_on. For a daemon on the forward relationship the
// cases name the owner A there, for one on the inverse the successor whose inverse side is being
// changed.
KvStatus FailFor(KvObjCache*, int32_t, KvOid object, KvOid) {
  ++g_calls;
  return object == g_fail_on ? KvSetError(STS_KORVANE_INVALOP) : STS_KORVANE_SUCCESS;
}
// The daemon words of a relationship are plain intptr_t, so the function's address is stored as a
// number. World puts -1 in a word that has no daemon.
const intptr_t kFailFor = reinterpret_cast<intptr_t>(FailFor);

// Keeps the list's order, which makes a successor put back in the wrong place show up as a
// difference.
std::vector<KvOid> Oids(const KvPtrArray& list) {
  std::vector<KvOid> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(static_cast<KvOid>(list.At(i)));
  return out;
}

// Successors, additions, removals and change state of one relationship value.
std::string Describe(KvObjHandle* owner, KvOid relationship) {
  const KvRelValue* value = owner->RelValue(relationship);
  // A missing value reads differently from an empty one, so a value made by the failed call and
  // left behind empty is noticed.
  if (value == nullptr) return "none";
  // With B and C (0x501 and 0x502) as successors and nothing pending, the text is the state number
  // followed by " successors 1281 1282 added removed".
  std::string text = "state " + std::to_string(value->ChangeState());
  for (const auto& [label, list] : {std::pair<const char*, const KvPtrArray*>{" successors", &value->Successors()},
                                    {" added", &value->Added()},
                                    {" removed", &value->Removed()}}) {
    text += label;
    for (KvOid oid : Oids(*list)) text += " " + std::to_string(oid);
  }
  return text;
}

// Four instances of one class and a pair of inverse relationships with no daemons.
struct World {
  // The class has to exist before Relationship() runs, because each relationship enters itself in
  // the class's list, and before Instance(), which sets it as the object's class.
  World() {
    ctx_.SetPredefinedOid(kKvPdRelationships, kRelationshipsList);
    ctx_.SetPredefinedOid(kKvPdInverseRelationship, kInverseList);
    cls_ = new PlainClass();
    cls_->SetOid(0x100);
    cls_->SetLoadState(kKvLoadComplete);
    ctx_.Insert(cls_, kKvKindClass);
    // The options attributes, so that relationship options are found without a server.
    for (auto [index, oid] : {std::pair<int, KvOid>{kKvPdDefaultValue, 0x30B}, {kKvPdCardinality, 0x313},
                              {kKvPdPreserveOrder, 0x314}}) {
      ctx_.SetPredefinedOid(index, oid);
      auto* att = new KvAttributeObj(oid, nullptr, nullptr);
      att->SetOid(oid);
      att->SetPredefinedIndex(kKvNotPredefined);
      att->SetLoadState(kKvLoadComplete);
      ctx_.Insert(att, kKvKindAttribute);
    }
    // The pair refer to each other by oid alone, so the first can name the second before that one
    // exists.
    forward_ = Relationship(kForward, kInverse);
    inverse_ = Relationship(kInverse, kForward);
    for (KvOid oid : {kA, kB, kC, kD}) objects_.push_back(Instance(oid));
  }

  KvObjHandle* Instance(KvOid oid) {
    auto* object = new KvInstanceObj();
    object->SetOid(oid);
    object->SetClass(cls_);
    object->SetLoadState(kKvLoadComplete);
    ctx_.Insert(object, kKvKindInstance);
    return object;
  }

  // Makes a relationship whose inverse is already marked complete, and enters it in the list of
  // cls_. All four daemon words are set to -1; a test later overwrites the one it wants to fail.
  KvRelationshipObj* Relationship(KvOid oid, KvOid inverse) {
    auto* rel = new KvRelationshipObj();
    rel->SetOid(oid);
    rel->SetLoadState(kKvLoadComplete);
    ctx_.Insert(rel, kKvKindRelationship);
    rel->AddRelValue(kInverseList, kKvRelComplete)->InitPredefined(1, &inverse);
    KvRelValue* list = cls_->RelValue(kRelationshipsList);
    // The first call creates the class's list and the second finds it, so both relationships end
    // up in one value.
    if (list == nullptr) list = cls_->AddRelValue(kRelationshipsList, kKvRelComplete);
    list->AddSuccessor(oid);
    rel->daemon_before_add_ = rel->daemon_after_add_ = -1;
    rel->daemon_before_remove_ = rel->daemon_after_remove_ = -1;
    return rel;
  }

  // Both sides of every object, and whether commit would pick the object up.
  std::vector<std::string> Snapshot() {
    // Gives three strings for each object, twelve in all, in a fixed order, so two snapshots can
    // be compared directly as vectors.
    std::vector<std::string> out;
    for (KvObjHandle* object : objects_) {
      out.push_back(Describe(object, kForward));
      out.push_back(Describe(object, kInverse));
      // Counts entries across both lists instead of stopping at the first match, so an object
      // entered twice differs from one entered once.
      size_t listed = 0;
      for (KvObjHandle* entry : ctx_.UpdateList()) listed += entry == object ? 1 : 0;
      for (KvObjHandle* entry : ctx_.ChangedObjects()) listed += entry == object ? 1 : 0;
      out.push_back(std::string(object->Has(kKvStRelationshipsChanged) ? "marked" : "unmarked") + " listed " +
                    std::to_string(listed));
    }
    return out;
  }

  KvContext ctx_{kKvModeNormal, 65064};
  PlainClass* cls_ = nullptr;
  KvRelationshipObj* forward_ = nullptr;
  KvRelationshipObj* inverse_ = nullptr;
  std::vector<KvObjHandle*> objects_;
};

TEST(PropOpsUndo, AFailedChangeOfSuccessorsLeavesBothSidesAsTheyWere) {
  ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
  enum Op { kAdd, kRemove, kRemoveAll };
  struct Case {
    const char* name;
    Op op;
    // A pointer to member lets one table choose both the daemon word and, through on_inverse, the
    // relationship it is set on.
    intptr_t KvRelationshipObj::*daemon;  // the daemon word given the failing double
    bool on_inverse;
    KvOid fail_on;
  };
  using R = KvRelationshipObj;
  const Case cases[] = {
      {"add: inverse before-add fails on the second successor", kAdd, &R::daemon_before_add_, true, kC},
      {"add: inverse after-add fails on the second successor", kAdd, &R::daemon_after_add_, true, kC},
      {"add: forward after-add fails once every link is made", kAdd, &R::daemon_after_add_, false, kA},
      {"remove: inverse before-remove fails on the second successor", kRemove, &R::daemon_before_remove_, true, kC},
      {"remove: inverse after-remove fails on the second successor", kRemove, &R::daemon_after_remove_, true, kC},
      {"remove: forward after-remove fails once every link is undone", kRemove, &R::daemon_after_remove_, false,
       kA},
      {"remove all: inverse before-remove fails on the third successor", kRemoveAll, &R::daemon_before_remove_,
       true, kC},
      {"remove all: inverse after-remove fails on the second successor", kRemoveAll, &R::daemon_after_remove_,
       true, kB},
      {"remove all: forward after-remove fails once every link is undone", kRemoveAll, &R::daemon_after_remove_,
       false, kA},
  };
  const KvOid both[2] = {kB, kC};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new World for each case keeps the daemon and the links of one case out of the next.
    World world;
    KvObjHandle* a = world.objects_[0];
    // Earlier changes of the transaction that must survive the failed one.
    const KvOid earlier[3] = {kD, kB, kC};
    // For an addition only D is linked beforehand, leaving B and C as the new successors. For the
    // removals the list starts as D, B, C, so when all are removed B is the second to go and C the
    // third, as the case names say.
    ASSERT_EQ(KvPropOps::AddSuccessors(&world.ctx_, a, world.forward_, test.op == kAdd ? 1 : 3, earlier),
              STS_KORVANE_SUCCESS)
        << KvError();
    // Taken before the failing daemon is installed, so the setup runs without it and the snapshot
    // includes the marks the setup left.
    const std::vector<std::string> before = world.Snapshot();

    (test.on_inverse ? world.inverse_ : world.forward_)->*test.daemon = kFailFor;
    g_fail_on = test.fail_on;
    g_calls = 0;
    KvStatus st = STS_KORVANE_SUCCESS;
    switch (test.op) {
      case kAdd: st = KvPropOps::AddSuccessors(&world.ctx_, a, world.forward_, 2, both); break;
      case kRemove: st = KvPropOps::RemoveSuccessors(&world.ctx_, a, world.forward_, 2, both); break;
      case kRemoveAll: st = KvPropOps::RemoveAllSuccessors(&world.ctx_, a, world.forward_); break;
    }
    EXPECT_EQ(st, STS_KORVANE_INVALOP) << KvError();
    // The daemon's own failure reaches the caller, not one from putting things back.
    EXPECT_NE(std::string(KvError()).find("INVALOP"), std::string::npos) << KvError();
    EXPECT_EQ(KvCheckErrorPending(), 1);
    EXPECT_GT(g_calls, 0);
    EXPECT_EQ(world.Snapshot(), before);
    // The error state is not part of World, so the pending error has to be cleared by hand before
    // the next case starts.
    KvErrorStateGet()->check_error = 0;
  }
}

// Lists that were read from the server and then changed earlier in the transaction, so that
// the failed change meets loaded successors, pending additions and pending removals on both
// sides; A and D share successors (many to many).
void LoadAndChange(World* world) {
  // The loaded lists mirror each other: A leads to B, C, D and D leads to B, C, while the inverse
  // of B and of C holds A, D and that of D holds A. A gets no loaded inverse list. Every link
  // needs its entry on both sides, or the changes below would start from an inconsistent
  // relationship.
  KvObjHandle* a = world->objects_[0];
  KvObjHandle* b = world->objects_[1];
  KvObjHandle* c = world->objects_[2];
  KvObjHandle* d = world->objects_[3];
  const auto load = [](KvObjHandle* owner, KvOid rel, std::vector<KvOid> oids) {
    ASSERT_TRUE(owner->AddRelValue(rel, kKvRelComplete)->InitPredefined(static_cast<int32_t>(oids.size()), oids.data()));
  };
  load(a, kForward, {kB, kC, kD});
  load(d, kForward, {kB, kC});
  load(b, kInverse, {kA, kD});
  load(c, kInverse, {kA, kD});
  load(d, kInverse, {kA});
  // After these two calls D has B loaded, C pending removal and A pending addition. The inverse
  // sides of C and A change with them, so they too carry pending changes into the snapshot.
  ASSERT_EQ(KvPropOps::RemoveSuccessors(&world->ctx_, d, world->forward_, 1, &kC), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvPropOps::AddSuccessor(&world->ctx_, d, world->forward_, kA, kKvAppend, 0), STS_KORVANE_SUCCESS)
      << KvError();
}

TEST(PropOpsUndo, AFailedChangePutsEveryListBackInItsOrder) {
  ASSERT_EQ(KvEnsureValueTypes(nullptr, 0, 0), STS_KORVANE_SUCCESS);
  using R = KvRelationshipObj;
  struct Case {
    const char* name;
    std::function<KvStatus(World&)> op;
    intptr_t KvRelationshipObj::*daemon;
    bool on_inverse;
    KvOid fail_on;
  };
  // Two of the lambdas capture these arrays by reference, so they are declared ahead of the table
  // and outlive it. When B and D are to leave A's list B, C, D and D fails, B has to return in
  // front of C; appending it would give C, D, B and fail the comparison.
  const KvOid b_and_d[2] = {kB, kD};
  const KvOid c_and_d[2] = {kC, kD};
  const Case cases[] = {
      {"A inserted after B in its own list: its inverse fails after the link",
       [](World& w) { return KvPropOps::AddSuccessor(&w.ctx_, w.objects_[0], w.forward_, kA, kKvAfter, kB); },
       &R::daemon_after_add_, true, kA},
      {"A inserted first: the forward after-add fails",
       [](World& w) { return KvPropOps::AddSuccessor(&w.ctx_, w.objects_[0], w.forward_, kA, kKvFirst, 0); },
       &R::daemon_after_add_, false, kA},
      {"C, removed before, added back to D with D itself: D's inverse fails after the link",
       [&](World& w) { return KvPropOps::AddSuccessors(&w.ctx_, w.objects_[3], w.forward_, 2, c_and_d); },
       &R::daemon_after_add_, true, kD},
      {"C removed from the middle of A: the forward after-remove fails",
       [](World& w) { return KvPropOps::RemoveSuccessors(&w.ctx_, w.objects_[0], w.forward_, 1, &kC); },
       &R::daemon_after_remove_, false, kA},
      {"B and D removed from A: D's inverse fails before the unlink",
       [&](World& w) { return KvPropOps::RemoveSuccessors(&w.ctx_, w.objects_[0], w.forward_, 2, b_and_d); },
       &R::daemon_before_remove_, true, kD},
      {"D emptied (B loaded, A added): A's inverse fails after the unlink",
       [](World& w) { return KvPropOps::RemoveAllSuccessors(&w.ctx_, w.objects_[3], w.forward_); },
       &R::daemon_after_remove_, true, kA},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    World world;
    LoadAndChange(&world);
    // Taken after LoadAndChange, so the pending additions and removals count as state to restore.
    // Undoing the addition of C to D, for instance, must bring back its pending removal, not just
    // drop the link.
    const std::vector<std::string> before = world.Snapshot();
    (test.on_inverse ? world.inverse_ : world.forward_)->*test.daemon = kFailFor;
    g_fail_on = test.fail_on;
    g_calls = 0;
    EXPECT_EQ(test.op(world), STS_KORVANE_INVALOP) << KvError();
    EXPECT_GT(g_calls, 0);
    EXPECT_EQ(world.Snapshot(), before);
    KvErrorStateGet()->check_error = 0;
  }
}

}  // namespace propops_undo_test
