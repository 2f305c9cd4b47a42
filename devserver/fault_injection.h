// Faults for tests: inert unless the server is started with the environment variable
//   KVS_TEST_FAULTS=<operation>:<n>:<status>[:<count>][,<operation>:...]
// Then the n-th call (counting from 1 since the server started) of the named operation
// answers <status> (decimal, or hexadecimal with 0x; a code of the server's own facility)
// without running, and so do the count - 1 calls after it (count 1 by default; 0: every
// later call). When the status is one the server answers for a transaction it ended (a
// deadlock, an abort), the transaction the call names is aborted too, as it would be.
//
// Threading: calls of every session are counted under one mutex.
#ifndef KVS_FAULT_INJECTION_H
#define KVS_FAULT_INJECTION_H

#include "kvbase/status.h"
#include "server_call.h"

namespace kvs {

// True when a fault answers `call`; its status is then in *result.
bool InjectedFault(ServerCall& call, KvStatus* result);

}  // namespace kvs

#endif  // KVS_FAULT_INJECTION_H
