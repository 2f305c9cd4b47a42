// The state-rule table and the guard that applies it.
#include "staterules.h"

#include "kvobjects/errstate.h"

namespace {

// These helpers build the cells of the table below. Only kRunIn and kMoveTo use the state of an
// outcome, so INITED is a mere filler in the others.
constexpr KvStateOutcome Run() { return {KvStateVerdict::kRun, INITED}; }
constexpr KvStateOutcome RunIn(KvConnectionState s) { return {KvStateVerdict::kRunIn, s}; }
constexpr KvStateOutcome MoveTo(KvConnectionState s) { return {KvStateVerdict::kMoveTo, s}; }
constexpr KvStateOutcome NoTranOrVersion() { return {KvStateVerdict::kNoTranOrVersion, INITED}; }
constexpr KvStateOutcome NoTrans() { return {KvStateVerdict::kNoTrans, INITED}; }
constexpr KvStateOutcome InvalOp() { return {KvStateVerdict::kInvalOp, INITED}; }

// Must match the number of KvStateRule values. A row or cell left out of the table would be
// zero-filled, which reads as kRun and would let the call through.
constexpr int kRuleCount = 7;

// Rows: rules in KvStateRule order. Columns: INITED, CONNECTED, TRANSACTION, SRVNOCHECK,
// SRVCHECK, COMMIT, VERSIONMODE, STREAMREAD, STREAMVERSIONMODE, STREAMMODIF,
// STREAMMODIFCONTEXT, TRANNOMODIF.
constexpr KvStateOutcome kRules[kRuleCount][kKvStateCount] = {
    // read
    {NoTranOrVersion(), NoTranOrVersion(), Run(), Run(), Run(), Run(), Run(), Run(), Run(), Run(), Run(),
     Run()},
    // update
    {NoTrans(), NoTrans(), RunIn(SRVNOCHECK), Run(), InvalOp(), InvalOp(), NoTrans(), InvalOp(), InvalOp(),
     Run(), Run(), InvalOp()},
    // update, no switch
    {NoTrans(), NoTrans(), Run(), Run(), InvalOp(), InvalOp(), NoTrans(), InvalOp(), InvalOp(), Run(), Run(),
     InvalOp()},
    // check
    {NoTranOrVersion(), NoTranOrVersion(), RunIn(SRVCHECK), Run(), Run(), Run(), Run(), Run(), Run(), Run(),
     Run(), Run()},
    // lock
    {NoTrans(), NoTrans(), Run(), Run(), Run(), Run(), NoTrans(), Run(), NoTrans(), Run(), Run(), Run()},
    // commit
    {NoTrans(), NoTrans(), Run(), InvalOp(), InvalOp(), InvalOp(), NoTrans(), Run(), NoTrans(), Run(), Run(),
     Run()},
    // stream open
    {NoTranOrVersion(), NoTranOrVersion(), MoveTo(STREAMMODIFCONTEXT), MoveTo(STREAMMODIF),
     MoveTo(STREAMREAD), MoveTo(STREAMREAD), MoveTo(STREAMVERSIONMODE), Run(), Run(), Run(), Run(),
     MoveTo(STREAMREAD)},
};

// Indexed by the numeric value of the state, so the order must be that of the table's columns.
constexpr const char* kStateNames[kKvStateCount] = {
    "INITED",      "CONNECTED",  "TRANSACTION",       "SRVNOCHECK",  "SRVCHECK",           "COMMIT",
    "VERSIONMODE", "STREAMREAD", "STREAMVERSIONMODE", "STREAMMODIF", "STREAMMODIFCONTEXT", "TRANNOMODIF"};

}  // namespace

// Both indexes are range-checked before use. For example, kUpdate in TRANSACTION reads row 1,
// column 2, and gives RunIn(SRVNOCHECK).
KvStateOutcome KvStateRuleOutcome(KvStateRule rule, KvConnectionState state) {
  const int r = static_cast<int>(rule);
  const int s = static_cast<int>(state);
  if (r < 0 || r >= kRuleCount || s < 0 || s >= kKvStateCount) return InvalOp();
  return kRules[r][s];
}

const char* KvConnectionStateName(KvConnectionState state) {
  const int s = static_cast<int>(state);
  return s >= 0 && s < kKvStateCount ? kStateNames[s] : nullptr;
}

// A state outside the table has no name, and an empty text then takes its place in the message.
KvStatus KvInvalOp(const char* function, KvConnectionState state) {
  const char* name = KvConnectionStateName(state);
  return KvSetErrorArgs(STS_KORVANE_INVALOP, 2, function, name != nullptr ? name : "");
}

// Members are initialized in the order of their declaration: the text count is taken before
// CheckLink can write an error, and the state is read after it.
KvStateGuard::KvStateGuard(KvContext* ctx, KvStateRule rule, const char* function)
    : ctx_(ctx), status_(ctx->CheckLink()), saved_(ctx->State()), call_(ctx) {
  // With the link lost, no rule is applied and no state is touched.
  if (!ok()) return;
  const KvStateOutcome outcome = KvStateRuleOutcome(rule, saved_);
  switch (outcome.verdict) {
    case KvStateVerdict::kRun:
      break;
    case KvStateVerdict::kRunIn:
      ctx_->SetState(outcome.state);
      restore_ = true;
      break;
    // The state found is saved in the context and restore_ stays false, so the stream state
    // outlives the guard.
    case KvStateVerdict::kMoveTo:
      ctx_->SetSavedStreamState(saved_);
      ctx_->SetState(outcome.state);
      break;
    case KvStateVerdict::kNoTranOrVersion:
      status_ = KvSetError(STS_KORVANE_NOTRANORVERSION);
      break;
    case KvStateVerdict::kNoTrans:
      status_ = KvSetError(STS_KORVANE_NOTRANS);
      break;
    case KvStateVerdict::kInvalOp:
      status_ = KvInvalOp(function, saved_);
      break;
  }
}

// The text count from the start of the call tells whether the failure has written its own text; a
// missing one is added before the error exit runs.
KvStatus KvStateGuard::Fail(KvStatus status) { return KvCtxErrorExit(ctx_, KvOwnErrorText(status, texts_)); }
