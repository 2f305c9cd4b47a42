// A transaction's row writes agree with an ordered map of the same order through
// rows that come in order (the appended run), out of order (the tree), inside the
// run, and erasures at its end and in its middle; the memory their arenas draw on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "kvstore/row_writes.h"
#include "kvstore/write_arena.h"

namespace kvstore {
namespace {

using RowModel = std::map<std::string, std::optional<std::string>, KeyLess>;

// Entry-point shaped keys: a short text, then eight suffix bytes.
std::string EntryKeyOf(uint32_t n) {
  std::string key = "k" + std::to_string(n % 97);
  for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>(n >> (i % 4 * 8)));
  return key;
}

void ExpectRowsLikeModel(const RowWrites& rows, const RowModel& model, const std::vector<std::string>& probes) {
  ASSERT_EQ(rows.size(), model.size());
  auto it = rows.begin();
  for (const auto& [key, value] : model) {
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second, value);
    ++it;
  }
  EXPECT_EQ(it, rows.end());
  for (const std::string& probe : probes) {
    const auto found = rows.find(probe);
    const auto expected = model.find(probe);
    ASSERT_EQ(found == rows.end(), expected == model.end()) << probe;
    if (found != rows.end()) {
      EXPECT_EQ(found->second, expected->second);
    }
    const auto from = rows.lower_bound(probe);
    const auto expected_from = model.lower_bound(probe);
    ASSERT_EQ(from == rows.end(), expected_from == model.end()) << probe;
    if (from != rows.end()) {
      EXPECT_EQ(from->first, expected_from->first);
    }
  }
}

TEST(RowWritesTest, AgreesWithAnOrderedMapWhateverOrderRowsComeIn) {
  for (const auto& order : {KeyOrder::Bytes(), KeyOrder::Suffixed(8)}) {
    std::pmr::monotonic_buffer_resource arena;
    RowWrites rows(KeyLess{order.get()}, &arena);
    RowModel model(KeyLess{order.get()});
    std::mt19937 random(11);
    uint32_t next = 1000;  // ascending keys, as a bulk part brings them
    std::vector<std::string> probes{"", "k", "k5", "zzzz"};
    for (int step = 0; step < 6000; ++step) {
      const uint32_t pick = random() % 10;
      std::string key = pick < 6 ? EntryKeyOf(next += random() % 3) : EntryKeyOf(random() % 3000);
      if (step % 50 == 0) probes.push_back(key);
      if (pick == 9) {
        // Mostly the newest row (undoing the last write), else any.
        const std::string victim = random() % 2 == 0 && !model.empty() ? model.rbegin()->first : key;
        EXPECT_EQ(rows.erase(victim), model.erase(victim)) << step;
      } else if (pick == 8) {
        EXPECT_EQ(rows.emplace(key, "e" + std::to_string(step)), model.emplace(key, "e" + std::to_string(step)).second);
      } else {
        std::optional<std::string> value;
        if (step % 7 != 0) value = "v" + std::to_string(step);  // some erasures
        rows.Slot(std::string(key)) = value;
        model[key] = value;
      }
      if (step % 500 == 0) ExpectRowsLikeModel(rows, model, probes);
    }
    ExpectRowsLikeModel(rows, model, probes);
    // Values can be changed through the iteration, as a commit takes them.
    for (auto& [key, value] : rows) value = key;
    for (auto& [key, value] : model) value = key;
    ExpectRowsLikeModel(rows, model, probes);
  }
}

TEST(RowWritesTest, RowsBeforeTheRunGoToTheTreeAndARowInsideItKeepsTheOrder) {
  const auto order = KeyOrder::Bytes();
  std::pmr::monotonic_buffer_resource arena;
  RowWrites rows(KeyLess{order.get()}, &arena);
  for (const char* key : {"b", "d", "f"}) rows.Slot(key) = std::string(key);
  rows.Slot("a") = std::string("a");  // before the run
  rows.Slot("d") = std::string("D");  // a row of the run changed in place
  rows.Slot("e") = std::string("e");  // inside the run
  rows.Slot("g") = std::string("g");  // after everything again
  std::string seen;
  for (const auto& [key, value] : rows) seen += key + "=" + value.value_or("-") + " ";
  EXPECT_EQ(seen, "a=a b=b d=D e=e f=f g=g ");
  EXPECT_EQ(rows.lower_bound("c")->first, "d");
  EXPECT_EQ(rows.find("c"), rows.end());
  EXPECT_EQ(rows.erase("e"), 1u);
  EXPECT_EQ(rows.erase("g"), 1u);
  EXPECT_EQ(rows.erase("g"), 0u);
  EXPECT_EQ(rows.lower_bound("g"), rows.end());
  EXPECT_EQ(rows.size(), 4u);
}

}  // namespace
}  // namespace kvstore

namespace kvstore {
namespace {

TEST(WriteArenaMemoryTest, LargeBlocksAreAlignedWritableAndReusedOnceGivenBack) {
  // A memory of its own: the shared one may keep blocks that other tests gave back.
  WriteArenaMemory own;
  WriteArenaMemory* memory = &own;
  const size_t kept_before = memory->kept_bytes();
  const size_t large = WriteArenaMemory::kLargeBlock + 100;  // served by a block of twice the size
  void* first = memory->allocate(large, alignof(std::max_align_t));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % WriteArenaMemory::kLargeBlock, 0u);
  std::memset(first, 0x5a, large);
  memory->deallocate(first, large, alignof(std::max_align_t));
  EXPECT_EQ(memory->kept_bytes(), kept_before + 2 * WriteArenaMemory::kLargeBlock);
  // A request of the same size class takes the block back; a small one comes from the heap.
  void* again = memory->allocate(large + 1000, alignof(std::max_align_t));
  EXPECT_EQ(again, first);
  EXPECT_EQ(memory->kept_bytes(), kept_before);
  void* small = memory->allocate(64, 8);
  std::memset(small, 1, 64);
  memory->deallocate(small, 64, 8);
  EXPECT_EQ(memory->kept_bytes(), kept_before);
  memory->deallocate(again, large + 1000, alignof(std::max_align_t));

  // An arena's rows live in it whatever their number, and its release gives its blocks back.
  {
    std::pmr::monotonic_buffer_resource arena(memory);
    RowWrites rows(KeyLess{KeyOrder::Bytes().get()}, &arena);
    for (uint32_t n = 0; n < 100000; ++n) rows.Slot("e" + std::to_string(1000000 + n)) = std::string();
    EXPECT_EQ(rows.size(), 100000u);
    EXPECT_EQ(rows.begin()->first, "e1000000");
  }
  EXPECT_GE(memory->kept_bytes(), kept_before + 2 * WriteArenaMemory::kLargeBlock);
}

}  // namespace
}  // namespace kvstore
