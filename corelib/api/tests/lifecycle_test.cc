// Lifecycle calls that need no server: their state tests, argument checks and results.
#include <string>

#include "api_test_support.h"

namespace lifecycle_test {

using kvtest::FailsWith;
using kvtest::InvalOpText;

// Runs the lifecycle calls on a context that has no server behind it. A test forces the connection
// state with SetState, makes a call that should be refused or answered locally, and compares the
// status, in places also the error text and the state afterwards. The context ctx_ comes from the
// base fixture; the last test allocates its own, because it checks what remains after the context
// is freed.
class LifecycleTest : public kvtest::ContextTest {};

// Priorities 10 and -1 sit just outside the accepted range 0 to 9. The remaining rows use the
// valid priority 0, so their refusal comes from the state alone.
TEST_F(LifecycleTest, TransactionStartRefusals) {
  struct Case {
    KvConnectionState state;
    KvTranPriority priority;
    KvStatus code;
    std::string text;
  } cases[] = {
      {CONNECTED, 10, STS_KORVANE_INVALPRIO, "10 should be between 0 and 9"},
      {CONNECTED, -1, STS_KORVANE_INVALPRIO, "-1 should be between 0 and 9"},
      {TRANSACTION, 0, STS_KORVANE_NESTEDTRANS, ""},
      {STREAMREAD, 0, STS_KORVANE_NESTEDTRANS, ""},
      {TRANNOMODIF, 0, STS_KORVANE_NESTEDTRANS, ""},
      {VERSIONMODE, 0, STS_KORVANE_VERSIONMODE, ""},
      {STREAMVERSIONMODE, 0, STS_KORVANE_VERSIONMODE, ""},
      {INITED, 0, STS_KORVANE_INVALOP, InvalOpText("KvStartTransaction", "INITED")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ctx_->SetState(c.state);
    EXPECT_TRUE(FailsWith(KvCtxStartTransaction(ctx_, c.priority), c.code, c.text));
    // A refused start must leave the state as it was; the caller may still have a transaction or
    // version access to end.
    EXPECT_EQ(ctx_->State(), c.state);
  }
  // Priority 9 is the top of the valid range, so the refusal here comes from option 2 and not from
  // the priority.
  ctx_->SetState(CONNECTED);
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxStartTransaction(ctx_, 9), STS_KORVANE_TRANSNOTALLOWED);
  EXPECT_EQ(KvCtxStartTransaction(nullptr, 1), STS_KORVANE_NOCURRENTCONNECTION);
}

TEST_F(LifecycleTest, VersionAccessRefusals) {
  struct Case {
    KvConnectionState state;
    KvStatus code;
  } cases[] = {{TRANSACTION, STS_KORVANE_TRANSOPENED},
               {SRVCHECK, STS_KORVANE_TRANSOPENED},
               {VERSIONMODE, STS_KORVANE_NESTEDVERSION},
               {STREAMVERSIONMODE, STS_KORVANE_NESTEDVERSION},
               {INITED, STS_KORVANE_INVALOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ctx_->SetState(c.state);
    EXPECT_EQ(KvCtxStartVersionAccess(ctx_, "v"), c.code);
  }
  // The null version name is not what is refused here: the answer is the same INVALOP that the
  // name "v" got in this state.
  ctx_->SetState(INITED);
  EXPECT_TRUE(FailsWith(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_INVALOP,
                        InvalOpText("KvStartVersionAccess", "INITED")));
  // Ending a version access that was never started has its own code, even in INITED, where
  // starting one gives INVALOP.
  for (KvConnectionState s : {INITED, CONNECTED, TRANSACTION}) {
    ctx_->SetState(s);
    EXPECT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_NOVERSIONACCESS);
  }
}

TEST_F(LifecycleTest, CommitChecksItsPrefix) {
  ctx_->SetState(TRANSACTION);
  char* name = nullptr;
  // 21 characters is one more than the limit. The out pointer passed with it is valid, so the
  // length is the one fault.
  const std::string prefix21(21, 'p');
  EXPECT_TRUE(FailsWith(KvCtxCommitTransaction(ctx_, prefix21.c_str(), &name), STS_KORVANE_INVALSTRINGSIZE,
                        prefix21 + " should be between 0 and 20"));
  // A prefix asks for a version name, so it needs somewhere to return it.
  EXPECT_EQ(KvCtxCommitTransaction(ctx_, "v", nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  // Both arguments null is a valid plain commit, which leaves the state as the reason for this
  // refusal.
  ctx_->SetState(SRVNOCHECK);
  EXPECT_TRUE(FailsWith(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_INVALOP,
                        InvalOpText("KvCommitTransaction", "SRVNOCHECK")));
  EXPECT_EQ(ctx_->State(), SRVNOCHECK);
}

TEST_F(LifecycleTest, DisconnectNamesTheConnectionInHexadecimal) {
  KvConnection number = 0;
  ASSERT_EQ(KvCtxGetContextOffset(ctx_, &number), STS_KORVANE_SUCCESS);
  char hex[16];
  // The message prints the connection number in lower-case hexadecimal without a prefix: 26 would
  // appear as 1a.
  std::snprintf(hex, sizeof hex, "%x", number);
  // Disconnecting does not end an open transaction for the caller; it is refused and the
  // transaction state stays.
  ctx_->SetState(TRANSACTION);
  EXPECT_TRUE(FailsWith(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_INVALCONNECTIONSTATE,
                        std::string(hex) + " has invalid state for operation KvDisconnectDatabase"));
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  EXPECT_EQ(KvCtxDisconnectDatabase(nullptr), STS_KORVANE_NOCURRENTCONNECTION);
}

TEST_F(LifecycleTest, ConnectRefusals) {
  ctx_->SetState(CONNECTED);
  EXPECT_TRUE(FailsWith(KvCtxConnectDatabase(ctx_, "h", "db", "u", "p"), STS_KORVANE_INVALOP,
                        InvalOpText("KvConnectDatabase", "CONNECTED")));
  ctx_->SetState(INITED);
  EXPECT_EQ(KvCtxConnectDatabase(ctx_, "h", nullptr, "u", "p"), STS_KORVANE_NULLPOINTER);
  // Connect answers a null context with NULLPOINTER, while the password call below answers
  // NOCURRENTCONNECTION.
  EXPECT_EQ(KvCtxConnectDatabase(nullptr, "h", "db", "u", "p"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxSetOwnPassword(ctx_, "a", "b"), STS_KORVANE_INVALOP);
  EXPECT_EQ(KvCtxSetOwnPassword(nullptr, "a", "b"), STS_KORVANE_NOCURRENTCONNECTION);
}

TEST_F(LifecycleTest, SmallQueries) {
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx_, 1), 4u);
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx_, 2), 256u);
  EXPECT_EQ(KvCtxGetConfigurationInfo(ctx_, 3), 0xFFFFFFFFu);
  // This call returns the value itself, not a status, so a null context shows up as 0.
  for (int item : {0, 1, 2, 3}) EXPECT_EQ(KvCtxGetConfigurationInfo(nullptr, item), 0u);

  // Starts with a value other than the expected one, so that the comparison proves the call wrote
  // it.
  KvConnectionState state = TRANNOMODIF;
  ctx_->SetState(STREAMREAD);
  ASSERT_EQ(KvCtxGetConnectionState(ctx_, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, STREAMREAD);
  EXPECT_EQ(KvCtxGetConnectionState(ctx_, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxGetConnectionState(nullptr, &state), STS_KORVANE_NOCURRENTCONNECTION);

  KvSize bytes = 99;
  EXPECT_EQ(KvCtxGetNumDataBytesSent(ctx_, &bytes), STS_KORVANE_SUCCESS);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(KvCtxGetNumDataBytesReceived(ctx_, nullptr), STS_KORVANE_NULLPOINTER);

  // The result is a flag, not a status: 0 for a null context and in CONNECTED, 1 in VERSIONMODE
  // and TRANSACTION.
  EXPECT_EQ(KvCtxNoClientModification(nullptr), 0);
  ctx_->SetState(CONNECTED);
  EXPECT_EQ(KvCtxNoClientModification(ctx_), 0);
  ctx_->SetState(VERSIONMODE);
  EXPECT_EQ(KvCtxNoClientModification(ctx_), 1);
  ctx_->SetState(TRANSACTION);
  EXPECT_EQ(KvCtxNoClientModification(ctx_), 1);

  EXPECT_EQ(KvMFree(nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvMFree(malloc(16)), STS_KORVANE_SUCCESS);
}

TEST(LifecycleFreeTest, AllocateAndFree) {
  kvtest::UseTemporaryRegistry();
  EXPECT_EQ(KvCtxAllocateContext(nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxFreeContext(nullptr), STS_KORVANE_NULLPOINTER);
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  // The number is read before the free because the pointer cannot be used afterwards; looking the
  // number up must then fail.
  KvConnection number = 0;
  ASSERT_EQ(KvCtxGetContextOffset(ctx, &number), STS_KORVANE_SUCCESS);
  EXPECT_GT(number, 0);
  KvConnectionState state = CONNECTED;
  ASSERT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, INITED);
  ASSERT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
  KvContext* gone = nullptr;
  EXPECT_EQ(KvCtxGetContextFromOffset(&gone, number), STS_KORVANE_INVALCONNECTION);
}

}  // namespace lifecycle_test
