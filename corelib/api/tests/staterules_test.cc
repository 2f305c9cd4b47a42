// The state rules of the interface, one representative call per rule, in every state.
#include <cstring>
#include <string>

#include "api_test_support.h"

namespace staterules_test {

using kvtest::FailsWith;
using kvtest::InvalOpText;

constexpr const char* kStateNames[] = {
    "INITED",      "CONNECTED",  "TRANSACTION",       "SRVNOCHECK",  "SRVCHECK",           "COMMIT",
    "VERSIONMODE", "STREAMREAD", "STREAMVERSIONMODE", "STREAMMODIF", "STREAMMODIFCONTEXT", "TRANNOMODIF"};

enum Expect { kRuns, kNoTranOrVersion, kNoTrans, kInvalOp };

struct Family {
  const char* rule;
  const char* function;  // the name INVALOP reports
  KvStatus (*call)(KvContext* ctx);
  bool probe_runs;  // whether the call may be made in the states where it runs
  Expect by_state[12];
};

// Each representative fails on its count right after its state rule, so a call that
// passes the rule stops there without reaching the server.
KvStatus ReadCall(KvContext* ctx) { return KvCtxLoadNumObjects(ctx, 0, nullptr); }
KvStatus FreeCall(KvContext* ctx) { return KvCtxFreeNumObjects(ctx, 0, nullptr); }
KvStatus UpdateCall(KvContext* ctx) { return KvCtxAddNumSuccessors(ctx, 0x1234, "rel", 0, nullptr); }
KvStatus UpdateIdCall(KvContext* ctx) { return KvCtx_RemoveNumSuccessors(ctx, 0x1234, 0x99, 0, nullptr); }
KvStatus VariadicUpdateCall(KvContext* ctx) { return KvCtxAddSuccessors(ctx, 0x1234, "rel", 0); }
KvStatus VariadicIdUpdateCall(KvContext* ctx) { return KvCtx_RemoveSuccessors(ctx, 0x1234, 0x99, 0); }
KvStatus LockCall(KvContext* ctx) { return KvCtxLockNumObjects(ctx, 0, nullptr, nullptr); }
KvStatus VariadicLockCall(KvContext* ctx) { return KvCtxLockObjects(ctx, 0, 0x1234, KVREAD); }
// These reach the object model once their rule passes; only their refusals are probed.
KvStatus UpdateNoSwitchCall(KvContext* ctx) {
  KvSize count = 3;
  return KvCtxPreallocateObjects(ctx, &count);
}
KvStatus SetValueCall(KvContext* ctx) {
  int32_t value = 1;
  return KvCtxSetValue(ctx, 0x1234, "name", 9, &value, 0);
}
KvStatus CommitCall(KvContext* ctx) { return KvCtxCommitTransaction(ctx, nullptr, nullptr); }
KvStatus AbortCall(KvContext* ctx) { return KvCtxAbortTransaction(ctx); }

constexpr Expect R = kRuns, V = kNoTranOrVersion, T = kNoTrans, I = kInvalOp;

// Columns follow KvConnectionState: INITED, CONNECTED, TRANSACTION, SRVNOCHECK, SRVCHECK,
// COMMIT, VERSIONMODE, STREAMREAD, STREAMVERSIONMODE, STREAMMODIF, STREAMMODIFCONTEXT,
// TRANNOMODIF.
const Family kFamilies[] = {
    {"read", "KvLoadNumObjects", ReadCall, true, {V, V, R, R, R, R, R, R, R, R, R, R}},
    {"read (free)", "KvFreeNumObjects", FreeCall, true, {V, V, R, R, R, R, R, R, R, R, R, R}},
    {"update", "KvAddNumSuccessors", UpdateCall, true, {T, T, R, R, I, I, T, I, I, R, R, I}},
    {"update by identifier", "Kv_RmNumSuccessors", UpdateIdCall, true, {T, T, R, R, I, I, T, I, I, R, R, I}},
    {"variadic update", "KvAddSuccessors", VariadicUpdateCall, true, {T, T, R, R, I, I, T, I, I, R, R, I}},
    {"variadic update by identifier",
     "Kv_RemoveSuccessors",
     VariadicIdUpdateCall,
     true,
     {T, T, R, R, I, I, T, I, I, R, R, I}},
    {"set value", "KvSetValue", SetValueCall, false, {T, T, R, R, I, I, T, I, I, R, R, I}},
    {"update, no switch",
     "KvPreallocateObjects",
     UpdateNoSwitchCall,
     false,
     {T, T, R, R, I, I, T, I, I, R, R, I}},
    {"lock", "KvLockNumObjects", LockCall, true, {T, T, R, R, R, R, T, R, T, R, R, R}},
    {"variadic lock", "KvLockObjects", VariadicLockCall, true, {T, T, R, R, R, R, T, R, T, R, R, R}},
    {"commit", "KvCommitTransaction", CommitCall, false, {T, T, R, I, I, I, T, R, T, R, R, R}},
    {"abort", "KvAbortTransaction", AbortCall, false, {T, T, R, I, I, I, T, R, T, R, R, R}},
};

class StateRulesTest : public kvtest::ContextTest {};

TEST_F(StateRulesTest, EveryFamilyInEveryState) {
  for (const Family& family : kFamilies) {
    for (int s = 0; s < 12; ++s) {
      SCOPED_TRACE(std::string(family.rule) + " in " + kStateNames[s]);
      const auto state = static_cast<KvConnectionState>(s);
      ctx_->SetState(state);
      if (family.by_state[s] == kRuns && !family.probe_runs) continue;
      const KvStatus st = family.call(ctx_);
      switch (family.by_state[s]) {
        case kRuns:
          if (!family.probe_runs) break;
          EXPECT_EQ(st, STS_KORVANE_INVALNB) << KvError();
          EXPECT_EQ(ctx_->State(), state);
          break;
        case kNoTranOrVersion:
          EXPECT_TRUE(FailsWith(st, STS_KORVANE_NOTRANORVERSION,
                                "Attempted to access objects without a transaction or version access"));
          EXPECT_EQ(ctx_->State(), state);
          break;
        case kNoTrans:
          EXPECT_TRUE(FailsWith(st, STS_KORVANE_NOTRANS, "No transaction opened"));
          EXPECT_EQ(ctx_->State(), state);
          break;
        case kInvalOp:
          EXPECT_TRUE(FailsWith(st, STS_KORVANE_INVALOP, InvalOpText(family.function, kStateNames[s])));
          EXPECT_EQ(ctx_->State(), state);
          break;
      }
    }
  }
}

// An update call switches TRANSACTION to SRVNOCHECK for its length only: the caller's
// state is back afterwards, whether the call failed on its arguments or further on.
TEST_F(StateRulesTest, UpdateCallsRestoreTransactionOnEveryPath) {
  KvOid successors[1] = {0x55};
  struct Case {
    const char* what;
    KvStatus (*call)(KvContext*, KvOid*);
  } cases[] = {
      {"count 0", [](KvContext* c, KvOid* s) { return KvCtxAddNumSuccessors(c, 0x1234, "rel", 0, s); }},
      {"null array",
       [](KvContext* c, KvOid*) { return KvCtxAddNumSuccessors(c, 0x1234, "rel", 2, nullptr); }},
      {"variadic count 0", [](KvContext* c, KvOid*) { return KvCtx_AddSuccessors(c, 0x1234, 0x99, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_->SetState(TRANSACTION);
    EXPECT_NE(c.call(ctx_, successors), STS_KORVANE_SUCCESS);
    EXPECT_EQ(ctx_->State(), TRANSACTION);
  }
  ctx_->SetState(TRANSACTION);
  EXPECT_TRUE(FailsWith(KvCtxAddNumSuccessors(ctx_, 0x1234, "rel", 0, successors), STS_KORVANE_INVALNB, "0"));
}

// Outputs are cleared before the state test, so a refused call leaves them cleared.
TEST_F(StateRulesTest, RefusedReadsLeaveOutputsCleared) {
  ctx_->SetState(CONNECTED);
  KvType type = 77;
  KvSize rank = 5;
  int is_default = 1;
  EXPECT_EQ(KvCtxGetValue(ctx_, 1, "a", &type, nullptr, &rank, nullptr, &is_default),
            STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(type, KV_NULL);
  EXPECT_EQ(rank, 0u);
  EXPECT_EQ(is_default, 0);

  KvSize count = 9;
  KvOid oids[9];
  EXPECT_EQ(KvCtxGetSuccessors(ctx_, &count, oids, 1, "rel"), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(count, 0u);
  KvOid* list = reinterpret_cast<KvOid*>(oids);
  count = 9;
  EXPECT_EQ(KvCtxMGetPredecessors(ctx_, &count, &list, 1, "rel"), STS_KORVANE_NOTRANORVERSION);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

// The order of checks before the state: counts before the state for creations.
TEST_F(StateRulesTest, CountChecksComeWhereEachCallPutsThem) {
  KvOid out[2];
  ctx_->SetState(INITED);
  EXPECT_TRUE(FailsWith(KvCtxCreateNumObjects(ctx_, 0, out, "C"), STS_KORVANE_INVALNB, "0"));
  ctx_->SetState(VERSIONMODE);
  EXPECT_EQ(KvCtxCreateNumObjects(ctx_, 1, out, "C"), STS_KORVANE_NOTRANS);
  ctx_->SetState(TRANSACTION);
  EXPECT_EQ(KvCtxFreeNumObjects(ctx_, 0, nullptr), STS_KORVANE_INVALNB);
  EXPECT_EQ(KvCtxFreeNumObjects(ctx_, 2, nullptr), STS_KORVANE_NULLPOINTER);

  const KvSize limit = KvCtxGetConfigurationInfo(ctx_, 0);
  ASSERT_GT(limit, 0u);
  EXPECT_TRUE(FailsWith(KvCtxLoadNumObjects(ctx_, limit + 1, nullptr), STS_KORVANE_EXCEEDSLIMIT,
                        std::to_string(limit)));
  KvOid one = 1;
  KvLock bad = 3;
  EXPECT_EQ(KvCtxLockNumObjects(ctx_, 1, &one, &bad), STS_KORVANE_INVALLOCK);
  EXPECT_EQ(ctx_->State(), TRANSACTION);
}

}  // namespace staterules_test
