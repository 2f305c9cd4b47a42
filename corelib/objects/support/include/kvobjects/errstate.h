/* Per-thread error state of the client library: the last failure's message text, the
 * offending object and the application's own error code, the raisers through which the
 * library formats its messages, and the common exit of explicit-context calls. The C
 * functions that the client interface publishes are in kvobjects/errstate_c.h.
 *
 * Threading: each thread sees only its own record, so none of these functions locks.
 * The record is made on the thread's first use and freed when the thread ends (or by
 * KvErrorStateFree). The exit takes no lock on its target: the caller serialises use
 * of a connection.
 */
#ifndef KVOBJECTS_ERRSTATE_H
#define KVOBJECTS_ERRSTATE_H

#include "kvobjects/errstate_c.h"

#ifdef __cplusplus
#include "kvbase/status.h"

// One record per thread. Fields are written only through the functions below.
struct KvErrorState {
  char text[KV_ERROR_TEXT_SIZE];  // last formatted message, always terminated
  KvOid invalid_object;           // object of the last check or commit failure; 0 = none
  int check_error;                // 1 while a failed check or daemon is pending
  int user_error;                 // the application's own code (KvMakeUserError)
  uint32_t texts;                 // texts written so far (see KvOwnErrorText)
};

// The calling thread's record, made and zeroed on first use. Never null: when the
// record cannot be allocated the thread gets a record of its own in static storage.
KvErrorState* KvErrorStateGet();

// Frees the calling thread's record; the next use makes a fresh one.
void KvErrorStateFree();

// Formats code's message without arguments into the thread's text, clears the
// check-error flag and returns code.
KvStatus KvSetError(KvStatus code);

namespace kv {
KvStatus SetErrorFromArgs(KvStatus code, const MsgArg* args, int count);
}  // namespace kv

// Adds " (<detail>)" to the thread's text, cut to what the record holds, where a code's
// fixed message cannot tell which of its causes it was. The code and its message stay as
// they are; returns code.
KvStatus KvAddErrorDetail(KvStatus code, const char* detail);

// How many texts the calling thread's record has received: a call notes it when it
// starts, so that it can tell at its end whether its failure wrote a text of its own.
uint32_t KvErrorTextCount();

// A failing `code` of a call that wrote no text since the record's count was `since`
// receives its own message (arguments not filled), so that an earlier call's text never
// stands for it. Returns code; SUCCESS and codes with a text of their own pass as they are.
KvStatus KvOwnErrorText(KvStatus code, uint32_t since);

// Formats code's message with the first count of args (conversions beyond them print as
// nothing or 0, extra args are ignored), clears the check-error flag and returns code.
// A count of 0 behaves as KvSetError.
template <typename... Args>
KvStatus KvSetErrorArgs(KvStatus code, int count, const Args&... args) {
  const kv::MsgArg list[sizeof...(Args) + 1] = {kv::MsgArg(args)..., kv::MsgArg(0)};
  const int given = static_cast<int>(sizeof...(Args));
  return kv::SetErrorFromArgs(code, list, count < given ? count : given);
}

// Keeps the calling thread's error record as it is across work whose own texts must not
// stand for the caller's outcome: a lookup whose failure is an expected answer, or the
// taking back of a failed change. The record is put back when the keeper ends.
class KvErrorRecordKeeper {
 public:
  KvErrorRecordKeeper() : saved_(*KvErrorStateGet()) {}
  ~KvErrorRecordKeeper() { *KvErrorStateGet() = saved_; }
  KvErrorRecordKeeper(const KvErrorRecordKeeper&) = delete;
  KvErrorRecordKeeper& operator=(const KvErrorRecordKeeper&) = delete;

 private:
  KvErrorState saved_;
};

void KvSetInvalidObject(KvOid oid);
void KvSetCheckError();
int KvCheckErrorPending();
void KvSetUserError(int user_error);

// Prints "ASSERT: <condition>" and a newline on stdout and ends the process with
// status 1.
[[noreturn]] void KvAssertFail(const char* condition);

// What the common error exit needs of a connection. The connection context implements
// it; tests use a double.
class KvErrorExitTarget {
 public:
  virtual ~KvErrorExitTarget() = default;
  // Ends the current transaction on the client (streams, statements that are not
  // selections, the transaction's cached objects) and on the server when one is open.
  // May format messages of its own.
  virtual void AbortTransaction() = 0;
  // Puts the connection in state CONNECTED.
  virtual void SetStateConnected() = 0;
  // The connection to the server is lost, and with it the server's half of an open
  // transaction or version access: the client drops its half (streams, statements that
  // are not selections, cached objects of the transaction) and, when it had one, goes to
  // CONNECTED, from where the program can disconnect and connect again. May format
  // messages of its own.
  virtual void ConnectionLost() = 0;
  // CONNLOST with its text formatted when the connection's link to the server is known
  // to be lost; SUCCESS otherwise. Asks nothing of the network.
  virtual KvStatus KnownLinkLoss() = 0;
};

// The common exit of every explicit-context call that fails:
//  - SUCCESS is returned at once;
//  - on a connection whose link to the server is known to be lost, any failure becomes
//    CONNLOST with its text: whatever else went wrong followed from the loss;
//  - a code of another facility becomes SYSTEMERROR (text names the code), no abort;
//  - with a failed check pending, the code becomes CHECKERRORABORT with the check's text
//    quoted, and the transaction is aborted;
//  - DEADLOCKABORT, TRANABORTED, PSMABORT and SCHEMATRANABORTED abort the transaction
//    and keep their text;
//  - CONNLOST ends the transaction or version access on the client (ConnectionLost) and
//    keeps its text, so the next call that needs the server reports the loss too;
//  - anything else is returned unchanged.
// After an abort the target is CONNECTED and the thread's text is the one chosen before
// the abort. target may be null (nothing to abort).
KvStatus KvCtxErrorExit(KvErrorExitTarget* target, KvStatus code);

#endif  // __cplusplus

#endif  // KVOBJECTS_ERRSTATE_H
