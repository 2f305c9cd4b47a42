// Tests that writing the meta-schema into a new database reports a server whose
// transactions are disabled as a transaction start does.
#include <gtest/gtest.h>

#include "kvobjects/context.h"
#include "scripted_peer.h"

namespace bootstrap_tran_disabled_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;

constexpr uint32_t kTransfer = 65064;

TEST(BootstrapTranDisabledTest, DisabledTransactionsAreReportedAsSuch) {
  ScriptedPeer peer;
  PeerSettings settings(peer);
  peer.Handle("kvs_rpc_get_user_info", [](PeerCall& call) -> KvStatus {
    call.SetWord(2, 1);
    return KvStatus{1};
  });
  peer.Handle("kvs_install_process_handler", [](PeerCall&) -> KvStatus { return KvStatus{1}; });
  peer.Handle("kvs_mob_replicate_info", [](PeerCall& call) -> KvStatus {
    call.SetWord(2, 0);
    return KvStatus{1};
  });
  // Of the calls scripted here only the start is refused. Its server status must reach the caller
  // of InitializeDatabase translated to STS_KORVANE_TRANSDISABLED, with the matching error text.
  peer.Handle("kvs_tran_start", [](PeerCall&) -> KvStatus { return STS_KVS_TRANDISABLED; });

  KvContext bootstrap(kKvModeSchema, kTransfer);
  EXPECT_EQ(bootstrap.InitializeDatabase("127.0.0.1", "ShopDB", "user", "secret"), STS_KORVANE_TRANSDISABLED);
  EXPECT_STREQ(KvError(), "KORVANE-F-TRANSDISABLED, Transaction processing has been disabled");
  // The refusal has to end the bootstrap on the spot: the start is not tried again, kvs_oos_init
  // is not reached, and no abort goes out because no transaction was opened. The context is then
  // left disconnected with handle 0.
  EXPECT_EQ(peer.Calls("kvs_tran_start"), 1);
  EXPECT_EQ(peer.Calls("kvs_oos_init"), 0);
  EXPECT_EQ(peer.Calls("kvs_tran_abort"), 0);
  EXPECT_FALSE(bootstrap.Connected());
  EXPECT_EQ(bootstrap.TransactionHandle(), 0u);
}

}  // namespace bootstrap_tran_disabled_test
