// Tests of the large-block source: alignment and sizes, reuse of the blocks given back
// up to the limit, and blocks handed out once while threads share the source.
#include "kvbase/largeblocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace largeblocks_test {

constexpr size_t kUnit = KvLargeBlocks::kUnit;

TEST(LargeBlocks, BlocksAreWholeUnitsOnAUnitBoundary) {
  KvLargeBlocks source(0);
  EXPECT_EQ(source.Allocate(0), nullptr);
  for (const size_t bytes : {size_t{1}, kUnit - 1, kUnit, kUnit + 1, 3 * kUnit}) {
    const size_t size = KvLargeBlocks::BlockSize(bytes);
    EXPECT_EQ(size % kUnit, 0u) << bytes;
    EXPECT_GE(size, bytes);
    EXPECT_LT(size - bytes, kUnit) << bytes;
    auto* block = static_cast<unsigned char*>(source.Allocate(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kUnit, 0u) << bytes;
    block[0] = 1;
    block[size - 1] = 2;  // the whole rounded size is the caller's
    source.Free(block, bytes);
  }
  EXPECT_EQ(source.KeptBytes(), 0u);  // nothing is kept with no room for it
}

TEST(LargeBlocks, BlocksGivenBackAreReusedUpToTheLimit) {
  KvLargeBlocks source(3 * kUnit);
  std::vector<void*> units;
  for (int i = 0; i < 3; ++i) units.push_back(source.Allocate(kUnit));
  void* pair = source.Allocate(2 * kUnit);
  ASSERT_NE(pair, nullptr);
  source.Free(pair, 2 * kUnit);
  EXPECT_EQ(source.KeptBytes(), 2 * kUnit);
  source.Free(units[0], kUnit);
  EXPECT_EQ(source.KeptBytes(), 3 * kUnit);
  source.Free(units[1], kUnit);  // beyond the limit: unmapped
  source.Free(units[2], kUnit);
  EXPECT_EQ(source.KeptBytes(), 3 * kUnit);

  // A block comes back only for its own size; its bytes are usable again.
  void* one = source.Allocate(kUnit);
  EXPECT_EQ(one, units[0]);
  EXPECT_EQ(source.KeptBytes(), 2 * kUnit);
  void* other = source.Allocate(kUnit);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(source.KeptBytes(), 2 * kUnit);
  void* two = source.Allocate(2 * kUnit - 100);
  EXPECT_EQ(two, pair);
  EXPECT_EQ(source.KeptBytes(), 0u);
  std::memset(two, 0x5A, 2 * kUnit);
  source.Free(one, kUnit);
  source.Free(other, kUnit);
  source.Free(two, 2 * kUnit);
  EXPECT_EQ(source.KeptBytes(), 2 * kUnit);  // the last one did not fit
}

TEST(LargeBlocks, ThreadsSharingTheSourceEachGetTheirOwnBlocks) {
  KvLargeBlocks source(4 * kUnit);
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<int> clashes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&source, &clashes, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto* block = static_cast<volatile unsigned char*>(source.Allocate(kUnit));
        if (block == nullptr) {
          ++clashes[t];
          continue;
        }
        for (size_t at = sizeof(void*) * 2; at < kUnit; at += 4096) block[at] = static_cast<unsigned char>(t);
        std::this_thread::yield();
        for (size_t at = sizeof(void*) * 2; at < kUnit; at += 4096) clashes[t] += block[at] != t ? 1 : 0;
        source.Free(const_cast<unsigned char*>(block), kUnit);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(clashes[t], 0) << t;
  EXPECT_LE(source.KeptBytes(), 4 * kUnit);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(LargeBlocksDeathTest, AKeptBlockCannotBeTouched) {
  KvLargeBlocks source(kUnit);
  auto* block = static_cast<volatile char*>(source.Allocate(kUnit));
  source.Free(const_cast<char*>(block), kUnit);
  EXPECT_DEATH(block[kUnit / 2] = 1, "use-after-poison");
}
#endif

}  // namespace largeblocks_test
