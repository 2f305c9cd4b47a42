// Faults for tests: inert unless the server is started with the environment variable
//   KVS_TEST_FAULTS=<operation>:<n>:<action>[:<count>][,<operation>:...]
// Then the n-th call (counting from 1) of the named operation meets the fault instead of
// running, and so do the count - 1 calls after it (count 1 by default; 0: every later
// call). The action is
//   - a status (decimal, or hexadecimal with 0x; a code of the server's own facility),
//     answered without running; when it is one the server answers for a transaction it
//     ended (a deadlock, an abort), the transaction the call names is aborted too;
//   - "exit": the server logs the fault and exits with status 75 at once, before the call
//     runs (a server that dies mid-call);
//   - "exitafter": the call runs, then the server logs the fault and exits with status 75
//     before answering (a call made whose answer is lost);
//   - "hold": the server logs the fault and never answers; when the client goes away the
//     call is dropped unrun and the session ends (a client killed while it waits).
// With KVS_TEST_FAULTS_AFTER=<path>, calls are counted only while that file exists, so
// that a test can prepare a database before it arms the faults.
//
// Threading: calls of every session are counted under one mutex.
#ifndef KVS_FAULT_INJECTION_H
#define KVS_FAULT_INJECTION_H

#include "kvbase/status.h"
#include "server_call.h"

namespace kvs {

enum class FaultOutcome {
  kNone,        // no fault: the call runs
  kAnswer,      // answer the status in *result without running the call
  kDropClient,  // the client left while its call was held: end the session, no reply
  kExitAfter,   // run the call, then ExitAfterCall instead of answering
};

// Whether a fault meets `call`, which arrived on `socket`.
FaultOutcome InjectedFault(ServerCall& call, int socket, KvStatus* result);
// Ends the server after a call that met an "exitafter" fault ran; never returns.
[[noreturn]] void ExitAfterCall(ServerCall& call);

}  // namespace kvs

#endif  // KVS_FAULT_INJECTION_H
