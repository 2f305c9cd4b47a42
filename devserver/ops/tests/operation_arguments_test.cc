// The operations that make access structures, scan entry points and build
// relationships, called in-process with argument blocks a well-behaved client
// would never send: counts beyond the bytes held, short descriptors, unknown
// handles, transactions and objects. Each gets the status the client maps,
// and nothing is read past a block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "handler_args.h"
#include "kvbase/status.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

// Starts one server for the test and runs a table of calls against it. Each row pairs an operation
// with a function that fills its argument block by parameter index and with the exact status
// expected. The loop builds a block, lets the row fill it, passes it to the handler and compares
// the answer. The rows run in order on one server and share one open transaction, so a refused
// call has to leave that transaction usable for the rows after it.
constexpr KvStatus kOk = 1;

class OperationArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installation_.WriteConfig("args", false);
    ServerOptions options;
    options.action = "initialize";
    server_ = StartServer("args", options);
    // Call dereferences server_, so a failed start has to end here; a fatal failure in SetUp keeps
    // the test body from running.
    ASSERT_NE(server_, nullptr);
    session_.privilege = 2;
    session_.surface = "kvsoos";
  }

  // The same session_ goes with every call because TranStart records the new transaction in that
  // session's state, where later operations look for it.
  KvStatus Call(kvrpc::OpId id, Args& args) { return CallHandler(*server_, session_, id, args); }

  // TranStart writes the new identifier into parameter 1, so the block must offer an output word
  // there. The check for exactly kOk also rules out a replication master, which answers a
  // successful start with STS_KVS_REPLICATED.
  uint32_t Begin() {
    Args args(kvrpc::kOp_kvs_tran_start);
    args.Words(1, {0}, RPC_ARG_OUT);
    EXPECT_EQ(Call(kvrpc::kOp_kvs_tran_start, args), kOk);
    return args.Out(1);
  }

  // Declared before server_ so that it is destroyed after it: the installation outlives the server
  // started in it.
  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  SessionIdentity session_;
};

std::string Descriptor() {
  kvs_key_dsc dsc;
  const int types[] = {KVS_KEY_INT32};
  const int sizes[] = {4};
  const int ascending[] = {1};
  EXPECT_EQ(kvs_index_key_dsc_init_v(&dsc, 1, types, nullptr, sizes, ascending), kOk);
  // The explicit length keeps the zero bytes inside the structure, which a conversion from a C
  // string would cut off.
  return std::string(reinterpret_cast<const char*>(&dsc), sizeof dsc);
}

std::string VariableDescriptor() {
  kvs_key_dsc dsc;
  const int types[] = {KVS_KEY_STRING};
  const int sizes[] = {-1};
  const int ascending[] = {1};
  EXPECT_EQ(kvs_index_key_dsc_init_v(&dsc, 1, types, nullptr, sizes, ascending), kOk);
  return std::string(reinterpret_cast<const char*>(&dsc), sizeof dsc);
}

TEST_F(OperationArgumentsTest, CountsBeyondTheDataAndUnknownNamesGetStatuses) {
  const uint32_t txn = Begin();
  // One row is 24 bytes, so row + row is a correct block for a count of 2, and a single row with
  // that count falls 24 bytes short.
  const std::string row(24, '\0');
  struct Case {
    const char* what;
    kvrpc::OpId op;
    // Filling is deferred until the loop has made the block. The lambdas hold txn and row by
    // reference, so both must outlive the table.
    std::function<void(Args&)> fill;
    KvStatus expected;
  };
  const std::vector<Case> cases = {
      {"index: no transaction", kvrpc::kOp_kvs_mob_index_struct_make,
       [&](Args& a) { a.V(0, 999).V(1, 50).Ref(2, Descriptor()).Words(4, {7}).V(5, 1).Ref(6, row).V(7, 1); },
       STS_KVS_INVTRANID},
      {"index: short descriptor", kvrpc::kOp_kvs_mob_index_struct_make,
       [&](Args& a) { a.V(0, txn).V(1, 50).Ref(2, Descriptor().substr(0, 20)).Ref(6, row).V(7, 1); },
       STS_KVS_NULLPTR},
      {"index: more classes than sent", kvrpc::kOp_kvs_mob_index_struct_make,
       [&](Args& a) {
         a.V(0, txn).V(1, 50).Ref(2, Descriptor()).Words(4, {7}).V(5, 1000).Ref(6, row).V(7, 1);
       },
       STS_KVS_INVNUMIDS},
      {"index: more rows than sent", kvrpc::kOp_kvs_mob_index_struct_make,
       [&](Args& a) { a.V(0, txn).V(1, 50).Ref(2, Descriptor()).Words(4, {7}).V(5, 1).Ref(6, row).V(7, 3); },
       STS_KVS_INVNUMIDS},
      {"index: no row for the criterion", kvrpc::kOp_kvs_mob_index_struct_make,
       [&](Args& a) { a.V(0, txn).V(1, 50).Ref(2, Descriptor()).Words(4, {7}).V(5, 1).V(7, 0); },
       STS_KVS_INVNUMIDS},
      {"dictionary: more classes than sent", kvrpc::kOp_kvs_att_eps_struct_make,
       [&](Args& a) {
         a.V(0, 60).V(2, txn).Words(3, {7, 8}).V(4, 3);
       },
       STS_KVS_INVNUMIDS},
      {"entry-point scan: unknown dictionary", kvrpc::kOp_kvs_ep_enum_start,
       [&](Args& a) { a.Words(2, {0}, RPC_ARG_OUT).V(3, 61); },
       KV_STS_WITH_SEV(STS_KVS_EPNOTFOUND, KV_SEV_ERROR)},
      {"entry-point scan: key longer than sent", kvrpc::kOp_kvs_ep_enum_start,
       [&](Args& a) { a.Words(2, {0}, RPC_ARG_OUT).V(3, 61).Ref(4, "abc").V(5, 300).V(6, 1); },
       STS_KVS_INVKEYLEN},
      {"entry-point scan: more classes than sent", kvrpc::kOp_kvs_ep_enum_start,
       [&](Args& a) { a.Words(2, {0}, RPC_ARG_OUT).V(3, 61).Words(12, {7}).V(13, 2); }, STS_KVS_INVNUMIDS},
      {"entry-point batch: unknown handle", kvrpc::kOp_kvs_mob_ep_enum_many_sl,
       [&](Args& a) {
         a.V(0, 12345).Words(3, {0, 0}, RPC_ARG_OUT).Words(4, {2}, RPC_ARG_INOUT);
       },
       STS_KVS_INVSTREAM},
      {"entry-point batch: the empty scan's handle", kvrpc::kOp_kvs_mob_ep_enum_many_sl,
       [&](Args& a) { a.V(0, 0xFFFFFFFFu); }, STS_KVS_ENDOFSTREAM},
      {"build: more first classes than sent", kvrpc::kOp_kvs_mob_build_rels,
       [&](Args& a) {
         // Only the first class count is wrong, 5 against one word sent; the two rows match their
         // count of 2.
         a.V(0, txn).Words(1, {7}).V(2, 5).Words(3, {8}).V(4, 1).V(5, 9).Ref(7, row + row).V(8, 2);
       },
       STS_KVS_INVNUMIDS},
      {"build: more rows than sent", kvrpc::kOp_kvs_mob_build_rels,
       [&](Args& a) { a.V(0, txn).Words(1, {7}).V(2, 1).Words(3, {8}).V(4, 1).V(5, 9).Ref(7, row).V(8, 2); },
       STS_KVS_INVNUMIDS},
      {"build: no relationship", kvrpc::kOp_kvs_mob_build_rels,
       [&](Args& a) { a.V(0, txn).Words(1, {7}).V(2, 1).Words(3, {8}).V(4, 1).Ref(7, row + row).V(8, 2); },
       STS_KVS_NULLOBJID},
      {"build: before the meta-schema exists", kvrpc::kOp_kvs_mob_build_rels,
       [&](Args& a) {
         // The counts all match the data here, so the call gets past them and fails on the store's
         // state: nothing in this test has run OosInit.
         a.V(0, txn).Words(1, {7}).V(2, 1).Words(3, {8}).V(4, 1).V(5, 9).Ref(7, row + row).V(8, 2);
       },
       STS_KVS_KEYNOTFOUND},
      // Variable-length keys skip the fixed length check, so the count alone must
      // not size anything: two bytes of entries and a count of 0xFFFFFFFF.
      {"index entries: a count far beyond the entries sent", kvrpc::kOp_kvs_mob_index_insert_many,
       [&](Args& a) {
         a.V(0, txn).V(1, 50).Ref(2, VariableDescriptor()).Ref(3, std::string(2, '\0')).V(4, 2);
         a.V(6, 0xFFFFFFFFu).V(8, 0xFFFFFFFFu);
       },
       STS_KVS_INVKEYLEN},
      {"index entries to delete: the same", kvrpc::kOp_kvs_mob_index_delete_many,
       [&](Args& a) {
         a.V(0, txn).V(1, 50).Ref(2, VariableDescriptor()).Ref(3, std::string(2, '\0')).V(4, 2);
         a.V(6, 30000000);
       },
       STS_KVS_INVKEYLEN},
      {"identifiers: not the caller's transaction", kvrpc::kOp_kvs_mob_allocate,
       [&](Args& a) { a.V(0, 999).Words(1, {0}, RPC_ARG_OUT).V(2, 1); }, STS_KVS_INVTRANID},
      {"many to many: rows and counts disagree", kvrpc::kOp_kvs_mob_build_m2m_rels,
       [&](Args& a) {
         a.V(0, txn).Words(1, {7}).V(2, 1).Words(3, {8}).V(4, 1).V(5, 10).V(6, 9);
         // Four rows agree with the count of 4 in parameter 9, while the 1 and 2 that follow
         // neither add up nor multiply to 4.
         a.Ref(8, row + row + row + row).V(9, 4).V(10, 1).V(11, 2);
       },
       STS_KVS_INVNUMIDS},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the one expectation below.
    SCOPED_TRACE(c.what);
    Args args(c.op);
    c.fill(args);
    // Compares the whole status, severity included, which is why the unknown dictionary row spells
    // out its error severity. A mismatch does not stop the remaining rows.
    EXPECT_EQ(Call(c.op, args), c.expected);
  }
}

}  // namespace
}  // namespace kvs::testing
