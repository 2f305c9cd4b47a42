// State rules of the client interface: which connection states let a call run, which
// state it runs in, and the failure it meets elsewhere. One table decides them all; the
// guards below apply a rule and put the caller's state back on every return path.
//
// Threading: none; a context serves one thread at a time.
#ifndef KORVANE_API_STATERULES_H
#define KORVANE_API_STATERULES_H

#include "korvane.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"

enum class KvStateRule { kRead, kUpdate, kUpdateNoSwitch, kCheck, kLock, kCommit, kStreamOpen };

enum class KvStateVerdict {
  kRun,              // runs in the state found
  kRunIn,            // runs in the state given by the rule, then the caller's comes back
  kMoveTo,           // moves to the state given by the rule (stream open)
  kNoTranOrVersion,  // NOTRANORVERSION
  kNoTrans,          // NOTRANS
  kInvalOp,          // INVALOP naming the call and the state
};

struct KvStateOutcome {
  KvStateVerdict verdict;
  KvConnectionState state;  // for kRunIn and kMoveTo
};

constexpr int kKvStateCount = 12;

// What `rule` does in `state`; kInvalOp for a state outside the table.
KvStateOutcome KvStateRuleOutcome(KvStateRule rule, KvConnectionState state);

// "INITED" .. "TRANNOMODIF"; null for any other value.
const char* KvConnectionStateName(KvConnectionState state);

// Sets INVALOP naming `function` and the state's name, and returns it.
KvStatus KvInvalOp(const char* function, KvConnectionState state);

// Applies `rule` to the context and switches to the state the rule runs in. The caller's
// state is written back when the guard ends, whatever the call's result. Before the rule,
// a lost link to the server is reported (KvContext::CheckLink, already through the error
// exit); the guard marks the call under way for its life.
class KvStateGuard {
 public:
  KvStateGuard(KvContext* ctx, KvStateRule rule, const char* function);
  ~KvStateGuard() { Restore(); }
  KvStateGuard(const KvStateGuard&) = delete;
  KvStateGuard& operator=(const KvStateGuard&) = delete;

  bool ok() const { return KV_STS_SUCCESS(status_); }
  KvStatus status() const { return status_; }
  // Puts the caller's state back now, then hands a failure to the common error exit
  // (which may abort the transaction and leave CONNECTED); a failure that wrote no text
  // gets its own first. SUCCESS passes unchanged.
  KvStatus Exit(KvStatus status) {
    Restore();
    return KV_STS_SUCCESS(status) ? status : Fail(status);
  }
  void Restore() {
    if (restore_) ctx_->SetState(saved_);
    restore_ = false;
  }

 private:
  KvStatus Fail(KvStatus status);

  uint32_t texts_ = KvErrorTextCount();  // the thread's text count when the call began
  KvContext* ctx_;
  KvStatus status_;
  KvConnectionState saved_;
  KvContext::CallScope call_;
  bool restore_ = false;
};

#endif  // KORVANE_API_STATERULES_H
