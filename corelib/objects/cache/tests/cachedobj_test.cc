// Tests of value slots and relationship values: null and gone slots, the cancelling
// change lists, insertion places, emptying and merging a block read later.
#include "kvobjects/cachedobj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvbase/largeblocks.h"

namespace cachedobj_test {

std::vector<KvOid> Items(const KvPtrArray& array) {
  std::vector<KvOid> out;
  for (int32_t i = 0; i < array.Count(); ++i) out.push_back(static_cast<KvOid>(array.At(i)));
  return out;
}

using Oids = std::vector<KvOid>;

TEST(ValueSlot, NullAndGoneSlotsAreNotValid) {
  KvValueSlot slot;
  slot.Init(0x10, kKvInteger, kKvSlotFromServer);
  const int32_t v = 5;
  ASSERT_EQ(slot.type->Assign(&slot.value, &v, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(slot.IsValid());
  slot.MarkGone();
  EXPECT_FALSE(slot.IsValid());
  EXPECT_EQ(slot.ChangeState(), kKvChangeGone);
  EXPECT_EQ(slot.state & 0xFu, kKvSlotFromServer);

  KvValueSlot text;
  text.Init(0x11, kKvString, 0);
  ASSERT_EQ(text.type->Assign(&text.value, "abc", 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  text.SetNull(nullptr);
  EXPECT_TRUE(text.IsNull());
  EXPECT_FALSE(text.IsValid());
  EXPECT_EQ(text.WireSize(), 0u);
  // A KV_NULL value read from the server (value word 0) is a value, not an unset slot.
  KvValueSlot stored_null;
  stored_null.Init(0x12, kKvNull, kKvSlotFromServer);
  EXPECT_FALSE(stored_null.IsNull());
  EXPECT_TRUE(KvSharedEmptySlot()->IsNull());
}

TEST(ValueSlot, EmptyObjectEncodesInTwentyBytes) {
  KvInstanceObj object;
  EXPECT_EQ(object.EncodedSize(), 20u);
  KvValueSlot* slot = object.AddValueSlot(0x10, kKvString, 0);
  ASSERT_EQ(slot->type->Assign(&slot->value, "abcd", 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  object.AddValueSlot(0x11, kKvInteger, 0)->SetNull(nullptr);
  const KvOid three[] = {1, 2, 3};
  object.AddRelValue(0x20, kKvRelComplete)->InitPredefined(3, three);
  EXPECT_EQ(object.EncodedSize(), 20u + (4 + 9) + (8 + 12));
  EXPECT_EQ(object.ValueSlot(0x99), KvSharedEmptySlot());
}

TEST(RelValue, ChangesCancelEachOther) {
  KvRelValue value(0x20, kKvRelComplete);
  const KvOid initial[] = {1, 2};
  ASSERT_TRUE(value.InitPredefined(2, initial));
  value.AddSuccessor(3);
  value.RemoveSuccessor(3);
  EXPECT_EQ(Items(value.Added()), Oids{});
  EXPECT_EQ(Items(value.Removed()), Oids{});
  value.RemoveSuccessor(1);
  value.AddSuccessor(1);
  EXPECT_EQ(Items(value.Added()), Oids{});
  EXPECT_EQ(Items(value.Removed()), Oids{});
  EXPECT_EQ(Items(value.Successors()), (Oids{2, 1}));
}

TEST(RelValue, InsertionPlaces) {
  const struct {
    int32_t where;
    KvOid other;
    Oids result;
  } cases[] = {
      {1, 0, {9, 1, 2, 3}},
      {2, 2, {1, 2, 9, 3}},
      {2, 7, {1, 2, 3, 9}},  // after a successor that is not there: last
      {3, 0, {1, 2, 3, 9}},
  };
  for (const auto& c : cases) {
    KvRelValue value(0x20, kKvRelComplete);
    const KvOid initial[] = {1, 2, 3};
    value.InitPredefined(3, initial);
    ASSERT_TRUE(value.InsertSuccessor(9, c.where, c.other));
    EXPECT_EQ(Items(value.Successors()), c.result) << c.where << "/" << c.other;
    EXPECT_EQ(Items(value.Added()), Oids{9});
  }
}

TEST(RelValue, EmptyingKeepsACopyAndRecordsEachRemoval) {
  KvRelValue value(0x20, kKvRelComplete);
  const KvOid initial[] = {1, 2, 3};
  value.InitPredefined(3, initial);
  value.SetRemovalStart(1);
  ASSERT_TRUE(value.RemoveSuccessorsFrom());
  EXPECT_TRUE(value.IsEmptied());
  EXPECT_EQ(Items(value.Successors()), Oids{1});
  EXPECT_EQ(Items(value.Removed()), (Oids{2, 3}));
  ASSERT_EQ(value.CopyCount(), 3);
  EXPECT_EQ(value.Copy()[2], 3u);
  value.AfterWrite();
  EXPECT_EQ(value.ClearedOnServer(), 1);
  EXPECT_EQ(value.Successors().Count(), 0);
  EXPECT_EQ(value.Removed().Count(), 0);
}

// Emptying from a removal start gives what removing each successor from there on, one at
// a time, gives: the same lists, the same steps (each taken back exactly) and the same
// membership answers, also when a later successor occurs again before the start or was
// added in the transaction, and for a list long enough to be indexed.
TEST(RelValue, EmptyingFromAStartEqualsRemovingOneAtATime) {
  Oids long_list;
  for (KvOid oid = 1; oid <= 3000; ++oid) long_list.push_back(oid);
  Oids twice = long_list;
  twice.insert(twice.end(), long_list.begin(), long_list.end());
  Oids shuffled;  // every successor of the long list twice, in another order
  for (KvOid oid = 1; oid <= 3000; ++oid) shuffled.push_back(oid * 7 % 3001);
  shuffled.insert(shuffled.end(), long_list.rbegin(), long_list.rend());
  const struct {
    const char* name;
    Oids loaded;
    Oids added;  // added in the transaction before the emptying
    int32_t start;
  } cases[] = {
      {"whole list", {1, 2, 3, 4}, {}, 0},
      {"from the middle", {1, 2, 3, 4, 5}, {}, 2},
      {"start past the end", {1, 2}, {}, 5},
      {"a later successor also before the start", {1, 2, 3, 2, 4}, {}, 2},
      {"repeats after the start", {1, 2, 3, 2, 3}, {}, 1},
      {"added successors cancelled", {1, 2}, {7, 8}, 1},
      {"long indexed list", long_list, {3001}, 0},
      {"long list from the middle", long_list, {}, 1500},
      {"long list, each successor also before the start", twice, {}, 3000},
      {"long list of repeats in another order", shuffled, {}, 1000},
      {"long list all added in the transaction", {}, long_list, 0},
      {"long list added in the transaction, from the middle", {5}, long_list, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KvRelValue block(0x20, kKvRelComplete);
    KvRelValue single(0x20, kKvRelComplete);
    for (KvRelValue* value : {&block, &single}) {
      ASSERT_TRUE(value->InitPredefined(static_cast<int32_t>(c.loaded.size()), c.loaded.data()));
      for (KvOid oid : c.added) ASSERT_TRUE(value->AddSuccessor(oid));
      value->Contains(1);  // builds the index of a long list
      value->SetRemovalStart(c.start);
    }
    const Oids before = Items(block.Successors());
    const Oids added_before = Items(block.Added());
    std::vector<KvRelStep> block_steps;
    ASSERT_TRUE(block.RemoveSuccessorsFrom(&block_steps));
    std::vector<KvRelStep> single_steps;
    for (size_t i = static_cast<size_t>(std::min<int32_t>(c.start, static_cast<int32_t>(before.size())));
         i < before.size(); ++i) {
      KvRelStep step;
      ASSERT_TRUE(single.RemoveSuccessor(before[i], &step));
      single_steps.push_back(step);
    }
    EXPECT_EQ(Items(block.Successors()), Items(single.Successors()));
    EXPECT_EQ(Items(block.Added()), Items(single.Added()));
    EXPECT_EQ(Items(block.Removed()), Items(single.Removed()));
    ASSERT_EQ(block_steps.size(), single_steps.size());
    for (size_t i = 0; i < block_steps.size(); ++i) {
      EXPECT_EQ(block_steps[i].successor, single_steps[i].successor) << i;
      EXPECT_EQ(block_steps[i].added, single_steps[i].added) << i;
      EXPECT_EQ(block_steps[i].list_at, single_steps[i].list_at) << i;
      EXPECT_EQ(block_steps[i].noted, single_steps[i].noted) << i;
      EXPECT_EQ(block_steps[i].cancelled_at, single_steps[i].cancelled_at) << i;
    }
    for (KvOid oid : {KvOid{1}, KvOid{2}, KvOid{3}, KvOid{8}, KvOid{1500}, KvOid{2999}, KvOid{3001}}) {
      EXPECT_EQ(block.Contains(oid), single.Contains(oid)) << oid;
    }
    for (auto it = block_steps.rbegin(); it != block_steps.rend(); ++it) ASSERT_TRUE(block.TakeBack(*it));
    EXPECT_EQ(Items(block.Successors()), before);
    EXPECT_EQ(Items(block.Added()), added_before);
    EXPECT_EQ(block.Removed().Count(), 0);
    EXPECT_EQ(block.Contains(2), std::find(before.begin(), before.end(), 2) != before.end());
  }
}

// Every step taken back, latest first, returns the successor list and both change lists to
// what they were before it, items in their places; a list not yet read keeps only changes.
TEST(RelValue, StepsTakenBackRestoreEachListInItsOrder) {
  for (const uint32_t flags : {kKvRelComplete, kKvRelChangesOnly}) {
    SCOPED_TRACE(flags == kKvRelComplete ? "complete list" : "changes only");
    KvRelValue value(0x20, flags);
    if (flags == kKvRelComplete) {
      const KvOid initial[] = {1, 2, 3, 4, 5};
      ASSERT_TRUE(value.InitPredefined(5, initial));
    }
    // Earlier changes: removals of 2 and 4, additions of 8 and 9.
    value.RemoveSuccessor(2);
    value.AddSuccessor(8);
    value.RemoveSuccessor(4);
    value.InsertSuccessor(9, 1, 0);
    struct State {
      Oids successors, added, removed;
      bool operator==(const State& o) const {
        return successors == o.successors && added == o.added && removed == o.removed;
      }
    };
    const auto state = [&] { return State{Items(value.Successors()), Items(value.Added()), Items(value.Removed())}; };
    std::vector<State> states{state()};
    std::vector<KvRelStep> steps;
    const auto step = [&](bool ok, const KvRelStep& done) {
      ASSERT_TRUE(ok);
      steps.push_back(done);
      states.push_back(state());
    };
    KvRelStep done;
    step(value.InsertSuccessor(4, 2, 3, &done), done);  // cancels the later removal, in the middle
    step(value.RemoveSuccessor(3, &done), done);        // a loaded successor from the middle
    step(value.RemoveSuccessor(8, &done), done);        // cancels an addition
    step(value.InsertSuccessor(2, 1, 0, &done), done);  // cancels the first removal, first
    step(value.AddSuccessor(6, &done), done);
    std::vector<KvRelStep> emptied;
    ASSERT_TRUE(value.RemoveSuccessorsFrom(&emptied));
    EXPECT_EQ(value.Successors().Count(), 0);
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) ASSERT_TRUE(value.TakeBack(*it));
    EXPECT_TRUE(state() == states.back());
    for (size_t i = steps.size(); i-- > 0;) {
      ASSERT_TRUE(value.TakeBack(steps[i]));
      EXPECT_TRUE(state() == states[i]) << "after taking back step " << i << ": successors "
                                        << ::testing::PrintToString(state().successors) << " added "
                                        << ::testing::PrintToString(state().added) << " removed "
                                        << ::testing::PrintToString(state().removed);
    }
  }
}

// A long list answers membership from its index; every way the list changes keeps the
// answers those of the list itself.
TEST(RelValue, MembershipOfALongListFollowsEveryChange) {
  KvRelValue value(0x20, kKvRelComplete);
  Oids initial;
  for (KvOid oid = 1; oid <= 200; ++oid) initial.push_back(oid);
  ASSERT_TRUE(value.InitPredefined(200, initial.data()));
  const auto agrees = [&](const char* after) {
    for (KvOid oid = 0; oid <= 205; ++oid) {
      const Oids list = Items(value.Successors());
      const bool present = std::find(list.begin(), list.end(), oid) != list.end();
      ASSERT_EQ(value.Contains(oid), present) << oid << " after " << after;
    }
  };
  agrees("loading");
  ASSERT_TRUE(value.AddSuccessor(201));
  KvRelStep inserted;
  ASSERT_TRUE(value.InsertSuccessor(202, 2, 50, &inserted));
  ASSERT_TRUE(value.RemoveSuccessor(7));
  agrees("additions and a removal");
  ASSERT_TRUE(value.TakeBack(inserted));
  KvRelStep removed;
  ASSERT_TRUE(value.RemoveSuccessor(9, &removed));
  ASSERT_TRUE(value.TakeBack(removed));
  agrees("steps taken back");
  const KvOid read[] = {3, 4, 5};
  ASSERT_TRUE(value.MergeLoaded(3, read));
  agrees("a block read");
  for (KvOid oid = 300; oid < 400; ++oid) ASSERT_TRUE(value.AddSuccessor(oid));
  agrees("growing again");
  ASSERT_TRUE(value.RemoveSuccessorsFrom());
  agrees("emptying");
  value.AfterWrite();
  agrees("the write");
}

TEST(RelValue, BlockReadAfterChangesKeepsThem) {
  // Changes made before the relationship block was loaded.
  KvRelValue value(0x20, kKvRelChangesOnly);
  value.AddSuccessor(4);
  value.AddSuccessor(2);
  value.RemoveSuccessor(3);
  const KvOid read[] = {1, 2, 3};
  ASSERT_TRUE(value.MergeLoaded(3, read));
  EXPECT_TRUE(value.IsComplete());
  EXPECT_EQ(Items(value.Successors()), (Oids{1, 4, 2}));
  EXPECT_FALSE(value.IsEmptied());

  KvRelValue gone(0x21, kKvRelChangesOnly);
  gone.RemoveSuccessor(5);
  const KvOid only[] = {5};
  ASSERT_TRUE(gone.MergeLoaded(1, only));
  EXPECT_TRUE(gone.IsEmptied());

  KvRelValue unread(0x22, kKvRelChangesOnly);
  unread.AddSuccessor(7);
  EXPECT_EQ(unread.Successors().Count(), 0);
  ASSERT_TRUE(unread.CompleteWithAdded());
  EXPECT_EQ(Items(unread.Successors()), Oids{7});
}

TEST(RelValue, SuccessorMembershipQueries) {
  KvInstanceObj object;
  const KvOid initial[] = {1, 2, 3};
  object.AddRelValue(0x20, kKvRelComplete)->InitPredefined(3, initial);
  KvOid offender = 0;
  const KvOid fresh[] = {7, 8};
  const KvOid mixed[] = {7, 2};
  EXPECT_TRUE(object.NoneIsSuccessor(0x20, 2, fresh, &offender));
  EXPECT_FALSE(object.NoneIsSuccessor(0x20, 2, mixed, &offender));
  EXPECT_EQ(offender, 2u);
  EXPECT_FALSE(object.AllAreSuccessors(0x20, 2, mixed, &offender));
  EXPECT_EQ(offender, 7u);
  EXPECT_TRUE(object.AllAreSuccessors(0x20, 3, initial, &offender));
  // Without a value for the relationship both answer true.
  EXPECT_TRUE(object.NoneIsSuccessor(0x21, 2, mixed, &offender));
  EXPECT_TRUE(object.AllAreSuccessors(0x21, 2, mixed, &offender));
}

TEST(ObjHandle, RootOperationsWithoutAMeaningFail) {
  KvInstanceObj object;
  EXPECT_EQ(object.UpdateMehotdTable(nullptr), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, Invalid call to UpdateMehotdTable");
  EXPECT_EQ(object.GetInternalFunction(nullptr), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, Invalid call to GetInternalFunction");
  EXPECT_EQ(object.AcceptsSuccessorClass(nullptr, nullptr), 0);
  EXPECT_EQ(object.ReservedQueryA(1), 0);
  EXPECT_EQ(object.ReservedQueryB(1), 0);
}

// ---- The block pool and the instances made from it --------------------------------------

TEST(BlockPool, BlocksStayApartAcrossChunksAndOutliveThePool) {
  constexpr size_t kSize = 200;
  constexpr int kBlocks = 1000;  // a few chunks' worth
  auto pool = std::make_unique<KvBlockPool>(kSize);
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    auto* block = static_cast<unsigned char*>(pool->Allocate());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << i;
    std::memset(block, i & 0xFF, kSize);
    blocks.push_back(block);
  }
  int overwritten = 0;
  for (int i = 0; i < kBlocks; ++i) {
    overwritten += blocks[i][0] != (i & 0xFF) || blocks[i][kSize - 1] != (i & 0xFF) ? 1 : 0;
  }
  EXPECT_EQ(overwritten, 0);
  // Every other block first, so that each chunk empties only later; the newest ones go
  // after the pool, with the chunk they are in.
  for (int i = 0; i < kBlocks; i += 2) KvBlockPool::Free(blocks[i]);
  for (int i = 1; i < kBlocks / 2; i += 2) KvBlockPool::Free(blocks[i]);
  pool.reset();
  for (int i = kBlocks / 2 + 1; i < kBlocks; i += 2) KvBlockPool::Free(blocks[i]);
}

TEST(BlockPool, AnEmptiedChunkIsCutAgainFromItsStart) {
  KvBlockPool pool(64);
  void* first = pool.Allocate();
  void* second = pool.Allocate();
  KvBlockPool::Free(first);
  void* third = pool.Allocate();
  EXPECT_NE(third, first);  // not while blocks of the chunk live
  KvBlockPool::Free(second);
  KvBlockPool::Free(third);
  void* again = pool.Allocate();
  EXPECT_EQ(again, first);
  KvBlockPool::Free(again);
}

TEST(BlockPool, APoolThatGoesOnFillingChunksTurnsToLargeBlocksAndGivesThemBack) {
  // 256-byte strides: 255 blocks in a heap chunk, 8191 in a large one.
  constexpr size_t kSize = 240;
  constexpr int kHeapBlocks = 80 * 255;  // the chunks from the heap in a row
  constexpr int kLargeBlocks = 8191;
  constexpr size_t kUnit = KvLargeBlocks::kUnit;
  KvLargeBlocks& shared = KvLargeBlocks::Shared();
  const size_t kept_before = shared.KeptBytes();
  KvBlockPool pool(kSize);
  std::vector<char*> blocks;
  for (int i = 0; i < kHeapBlocks + kLargeBlocks + 1; ++i) {
    blocks.push_back(static_cast<char*>(pool.Allocate()));
    ASSERT_NE(blocks.back(), nullptr);
  }
  // The first block of each large chunk sits right after the chunk's head at a unit's start.
  const auto unit_start = [](const char* block) {
    return reinterpret_cast<uintptr_t>(block - 48) % kUnit == 0;
  };
  EXPECT_TRUE(unit_start(blocks[kHeapBlocks]));
  EXPECT_TRUE(unit_start(blocks[kHeapBlocks + kLargeBlocks]));
  EXPECT_EQ(blocks[kHeapBlocks + 1] - blocks[kHeapBlocks], 256);
  for (char* block : blocks) KvBlockPool::Free(block);
  EXPECT_EQ(shared.KeptBytes(), kept_before + 2 * kUnit);

  // The next row starts on the heap again and then reuses a kept block.
  blocks.clear();
  for (int i = 0; i < kHeapBlocks; ++i) blocks.push_back(static_cast<char*>(pool.Allocate()));
  EXPECT_EQ(shared.KeptBytes(), kept_before + 2 * kUnit);
  blocks.push_back(static_cast<char*>(pool.Allocate()));
  EXPECT_TRUE(unit_start(blocks.back()));
  EXPECT_EQ(shared.KeptBytes(), kept_before + kUnit);
  for (char* block : blocks) KvBlockPool::Free(block);
  EXPECT_EQ(shared.KeptBytes(), kept_before + 2 * kUnit);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BlockPoolDeathTest, AFreedBlockCannotBeTouched) {
  KvBlockPool pool(64);
  auto* kept = static_cast<volatile char*>(pool.Allocate());  // the chunk stays
  auto* block = static_cast<volatile char*>(pool.Allocate());
  KvBlockPool::Free(const_cast<char*>(block));
  EXPECT_DEATH(block[8] = 1, "use-after-poison");
  KvBlockPool::Free(const_cast<char*>(kept));
}
#endif

TEST(CreatedInstance, ValuesLiveInsideTheObjectUntilAnotherTableReplacesThem) {
  KvBlockPool pool(sizeof(KvCreatedInstanceObj));
  KvObjHandle* object = new (&pool) KvCreatedInstanceObj();
  ASSERT_NE(object, nullptr);
  KvValueSlot* slot = object->AddValueSlot(0x10, kKvString, 0);
  ASSERT_EQ(slot->type->Assign(&slot->value, "abc", 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  const auto* begin = reinterpret_cast<const char*>(object);
  const auto* inside = reinterpret_cast<const char*>(object->Values());
  EXPECT_TRUE(inside > begin && inside < begin + sizeof(KvCreatedInstanceObj));
  // While in use it is not handed out again.
  KvValueTable* other = object->NewValueTable();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(reinterpret_cast<const char*>(other), inside);
  object->DiscardValueTable(other);

  auto* loaded = new KvValueTable();
  const int32_t seven = 7;
  KvValueSlot* number = loaded->Add(0x11, kKvInteger, kKvSlotFromServer);
  ASSERT_EQ(number->type->Assign(&number->value, &seven, 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  object->ReplaceValues(loaded);
  EXPECT_EQ(object->Values(), loaded);
  EXPECT_EQ(object->ValueSlot(0x10), KvSharedEmptySlot());
  EXPECT_EQ(*static_cast<const int32_t*>(object->ValueSlot(0x11)->ValueData()), 7);

  // Given up, the inside table comes back empty and serves again.
  KvValueTable* again = object->NewValueTable();
  EXPECT_EQ(reinterpret_cast<const char*>(again), inside);
  EXPECT_EQ(again->Count(), 0);
  KvValueSlot* text = again->Add(0x12, kKvString, 0);
  ASSERT_EQ(text->type->Assign(&text->value, "de", 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
  object->ReplaceValues(again);
  EXPECT_STREQ(static_cast<const char*>(object->ValueSlot(0x12)->ValueData()), "de");
  delete object;  // back to the pool, the inside table with it
}

TEST(CreatedInstance, ADecodedTableMovesItsValuesInside) {
  // Few values sit in the decoded table itself, more in its own block: both move in,
  // over values the object held before, and the object alone then owns them.
  for (const int32_t count : {1, 4, 9}) {
    KvBlockPool pool(sizeof(KvCreatedInstanceObj));
    KvObjHandle* object = new (&pool) KvCreatedInstanceObj();
    KvValueSlot* old = object->AddValueSlot(0x10, kKvString, 0);
    ASSERT_EQ(old->type->Assign(&old->value, "old", 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
    const KvValueTable* inside = object->Values();
    auto* decoded = new KvValueTable();
    for (int32_t i = 0; i < count; ++i) {
      const std::string text = "v" + std::to_string(i);
      KvValueSlot* slot = decoded->Add(0x20 + i, kKvString, kKvSlotFromServer);
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(slot->type->Assign(&slot->value, text.c_str(), 0, nullptr, nullptr, 0), STS_KORVANE_SUCCESS);
    }
    object->AdoptValues(decoded);
    EXPECT_EQ(object->Values(), inside) << count;
    ASSERT_EQ(object->Values()->Count(), count);
    EXPECT_EQ(object->ValueSlot(0x10), KvSharedEmptySlot());
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::string(static_cast<const char*>(object->ValueSlot(0x20 + i)->ValueData())),
                "v" + std::to_string(i));
    }
    EXPECT_NE(object->AddValueSlot(0x40, kKvInteger, 0), nullptr);  // and it grows on
    delete object;
  }
}

}  // namespace cachedobj_test
