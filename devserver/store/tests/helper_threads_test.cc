#include "kvstore/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvstore {
namespace {

TEST(HelperThreadsTest, PartRunsOnAHelperAndPassesOnWhatItThrew) {
  HelperThreads helpers(1, 4);
  std::thread::id ran_on;
  helpers.Run([&ran_on] { ran_on = std::this_thread::get_id(); }).get();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  std::future<void> failed = helpers.Run([] { throw std::runtime_error("part failed"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  // A part whose waiter has woken left its helper idle: the parts after it, one at a
  // time, all go to that helper and start no other.
  std::atomic<int> runs{0};
  for (int i = 0; i < 50; ++i) {
    helpers.Run([&] {
      if (std::this_thread::get_id() == ran_on) ++runs;
    }).get();
  }
  EXPECT_EQ(runs.load(), 50);
  EXPECT_EQ(helpers.size(), 1u);
}

// Every helper busy and none more to start: a part runs on the caller's thread (or not
// at all, when the caller says so); it never waits behind the busy ones.
TEST(HelperThreadsTest, PartFindingNoHelperRunsHereOrNotAtAll) {
  HelperThreads helpers(0, 2);
  std::latch release(1);
  std::latch both_busy(2);
  std::vector<std::future<void>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(helpers.Run([&] {
      both_busy.count_down();
      release.wait();
    }));
  }
  both_busy.wait();
  EXPECT_EQ(helpers.size(), 2u);
  std::thread::id ran_on;
  std::future<void> here = helpers.Run([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(here.valid());
  bool ran = false;
  EXPECT_FALSE(helpers.Run([&ran] { ran = true; }, false).valid());
  EXPECT_FALSE(ran);
  release.count_down();
  for (std::future<void>& part : busy) part.get();
}

// A part that hands out parts of its own and waits for them ends even when they find
// no helper left.
TEST(HelperThreadsTest, NestedPartsNeverWaitForThemselves) {
  HelperThreads helpers(1, 2);
  std::atomic<int> leaves{0};
  auto outer = [&] {
    std::vector<std::future<void>> inner;
    for (int i = 0; i < 4; ++i) inner.push_back(helpers.Run([&leaves] { ++leaves; }));
    for (std::future<void>& part : inner) part.get();
  };
  std::future<void> a = helpers.Run(outer);
  std::future<void> b = helpers.Run(outer);
  a.get();
  b.get();
  EXPECT_EQ(leaves.load(), 8);
  EXPECT_LE(helpers.size(), 2u);
}

TEST(HelperThreadsTest, DetachedPartsEndBeforeTheHelpersStop) {
  std::atomic<int> done{0};
  {
    HelperThreads helpers(2, 2);
    for (int i = 0; i < 5; ++i) {
      helpers.Detach([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 5);
}

}  // namespace
}  // namespace kvstore
