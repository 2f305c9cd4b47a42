// Methods' stored plans and dependency lists over the wire, in both byte
// orders: pieces, erasing, aborted transactions, a restart, and the
// dependants of a class answered in batches as the client asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

// Plays a client that stores plans for methods in pieces, erases them, records what the methods
// depend on, and asks back who depends on a class and which methods lack a plan. The fixture gives
// a test one server and one connection, and its small helpers wrap the library calls and hand back
// their status. Those calls take no connection argument, so they go to the connection made last.
// Transaction 0 reads the committed state, while the tests write under a number from Begin.
constexpr KvStatus kOk = 1;
constexpr uint32_t kClass = 5000;
constexpr uint32_t kMethod = 6000;

class MethodPlansTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    installation_.WriteConfig("plans", false);
    Start("initialize");
  }
  // Serves the first start and the restart alike. The old server is destroyed before StartServer
  // opens the same database again, and handle_ is cleared first, so that TearDown finds no stale
  // connection if the new start fails.
  void Start(const char* action) {
    handle_ = nullptr;
    server_.reset();
    ServerOptions options;
    options.action = action;
    options.foreign_byte_order = GetParam();
    server_ = StartServer("plans", options);
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
    ASSERT_EQ(kvs_connect(&handle_, "127.0.0.1", "plans", nullptr, nullptr, "kvsoos", 0, 0), kOk);
  }
  void TearDown() override {
    if (handle_ != nullptr) kvs_disconnect(handle_);
  }
  uint32_t Begin() {
    int32_t txn = 0;
    EXPECT_EQ(kvs_tran_start(0, &txn, 0), kOk);
    return static_cast<uint32_t>(txn);
  }
  KvStatus Commit(uint32_t txn) {
    int32_t time = 0;
    return kvs_oos_commit(txn, nullptr, 0, 0, 0, &time);
  }
  // The size of the whole plan goes with the first piece, and a later piece passes 0. The 1 before
  // the data marks a write; Erase passes 0 there.
  KvStatus Write(uint32_t txn, uint32_t method, const std::string& piece, uint32_t total) {
    return kvs_mob_write_sqlplan(txn, method, 0, 1, piece.data(), static_cast<uint32_t>(piece.size()), total, 0);
  }
  KvStatus Erase(uint32_t txn, uint32_t method) {
    return kvs_mob_write_sqlplan(txn, method, 0, 0, nullptr, 0, 0, 0);
  }
  // An empty list clears the method's dependencies. The ids come by value because the call takes a
  // pointer it could write through.
  KvStatus Depends(uint32_t txn, uint32_t method, std::vector<uint32_t> ids) {
    return kvs_mob_set_depends(txn, method, ids.data(), static_cast<uint32_t>(ids.size()), 0);
  }
  // The dependants of `object`, asked ten at a time the way the client asks,
  // handing the continuation words back; the batch sizes go to `sizes`.
  std::vector<uint32_t> Dependants(uint32_t txn, uint32_t object, std::vector<int32_t>* sizes) {
    std::vector<uint32_t> all;
    int32_t state[7] = {};
    for (int guard = 0; guard < 20; ++guard) {
      uint32_t batch[10] = {};
      int32_t count = 10;
      EXPECT_EQ(kvs_mob_get_depends(txn, 0, object, batch, &count, &state[0], &state[1], &state[2], &state[3],
                                    &state[4], &state[5], &state[6], 0, 0),
                kOk);
      sizes->push_back(count);
      // The count is the server's word, so it is clamped to 0..10 before it is used to copy from
      // the batch; sizes keeps it unclamped for the tests to compare.
      all.insert(all.end(), batch, batch + std::max(0, std::min(count, 10)));
      if (count < 10 || state[0] == 0) break;
    }
    return all;
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  kvs_rpc_connection* handle_ = nullptr;
};

TEST_P(MethodPlansTest, PlansAndDependenciesCommitAbortAndOutliveARestart) {
  uint32_t txn = Begin();
  EXPECT_EQ(Erase(txn, kMethod), STS_KVS_KEYNOTFOUND);
  EXPECT_EQ(Depends(txn, kMethod, {}), STS_KVS_KEYNOTFOUND) << "nothing to clear";
  ASSERT_EQ(Write(txn, kMethod, "abcd", 10), kOk);
  // Six bytes are missing and eight arrive; the two beyond the announced ten do not make the write
  // fail.
  ASSERT_EQ(Write(txn, kMethod, "efghijXY", 0), kOk);
  std::vector<uint32_t> expected;
  // Twelve methods overflow a batch of ten, so the listing has to continue once: 10, then 2.
  for (uint32_t method = kMethod; method < kMethod + 12; ++method) {
    ASSERT_EQ(Depends(txn, method, {kClass, kClass + 1}), kOk);
    expected.push_back(method);
  }
  std::vector<int32_t> sizes;
  EXPECT_EQ(Dependants(txn, kClass, &sizes), expected) << "the transaction sees its own lists";
  ASSERT_EQ(Commit(txn), kOk);

  sizes.clear();
  EXPECT_EQ(Dependants(0, kClass + 1, &sizes), expected);
  EXPECT_EQ(sizes, (std::vector<int32_t>{10, 2}));

  // Erasing and clearing inside a transaction that is aborted change nothing.
  txn = Begin();
  ASSERT_EQ(Erase(txn, kMethod), kOk);
  ASSERT_EQ(Depends(txn, kMethod, {}), kOk);
  ASSERT_EQ(kvs_tran_abort(txn), kOk);

  Start("start");
  sizes.clear();
  EXPECT_EQ(Dependants(0, kClass, &sizes), expected);
  txn = Begin();
  EXPECT_EQ(Erase(txn, kMethod), kOk) << "the plan outlived the restart";
  EXPECT_EQ(Erase(txn, kMethod), STS_KVS_KEYNOTFOUND);
  EXPECT_EQ(Depends(txn, kMethod, {kClass + 1}), kOk);
  ASSERT_EQ(Commit(txn), kOk);
  sizes.clear();
  // The first method now depends on kClass + 1 alone, so kClass keeps the other eleven, 6001 to
  // 6011.
  expected.erase(expected.begin());
  EXPECT_EQ(Dependants(0, kClass, &sizes), expected) << "a new list replaces the old one";
}

// The methods to recompile are those with a dependency list and no whole plan: never
// written, erased by a schema change, or still missing pieces; asked four at a time.
TEST_P(MethodPlansTest, MethodsWithoutAWholePlanAreToBeRecompiled) {
  const uint32_t txn = Begin();
  std::vector<uint32_t> expected;
  // Of 6000 to 6006 the even ones get a whole plan. Then 6002 is begun anew with 4 of 9 bytes and
  // 6004 is erased, which leaves 6001 to 6005 to recompile: one batch of four and one of one.
  for (uint32_t method = kMethod; method < kMethod + 7; ++method) {
    ASSERT_EQ(Depends(txn, method, {kClass}), kOk);
    if (method % 2 == 0) ASSERT_EQ(Write(txn, method, "whole", 5), kOk);
    else expected.push_back(method);
  }
  ASSERT_EQ(Write(txn, kMethod + 2, "part", 9), kOk);  // pieces missing
  ASSERT_EQ(Erase(txn, kMethod + 4), kOk);
  expected.push_back(kMethod + 2);
  expected.push_back(kMethod + 4);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(Write(txn, kMethod + 9, "no dependencies", 15), kOk);

  std::vector<uint32_t> all;
  std::vector<int32_t> sizes;
  int32_t state = 0;
  for (int guard = 0; guard < 10; ++guard) {
    uint32_t batch[4] = {};
    int32_t count = 4;
    ASSERT_EQ(kvs_mob_get_recompile(txn, 0, batch, &count, &state, 0), kOk);
    sizes.push_back(count);
    all.insert(all.end(), batch, batch + std::max(0, std::min(count, 4)));
    if (state == 0) break;
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(sizes, (std::vector<int32_t>{4, 1}));
  ASSERT_EQ(kvs_tran_abort(txn), kOk);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MethodPlansTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace kvs::testing
