// The generic call engine behind every operation function: local checks, the
// current channel, the argument vector filled from the operation's row, byte
// order conversion per argument code, the exchange and the function-number
// cache.
#ifndef KVRPC_OPCALL_H
#define KVRPC_OPCALL_H

#include <cstdint>

#include "kvrpc/keydsc.h"
#include "kvrpc/optable.h"
#include "kvrpc/rpc.h"

namespace kvrpc {

// A parameter of an operation function as a machine word: a V as its 32-bit
// value, every other code as its pointer.
using ParamWord = uintptr_t;

inline ParamWord ToWord(uint32_t v) { return v; }
template <typename T>
inline ParamWord ToWord(T* p) {
  return reinterpret_cast<ParamWord>(p);
}

// Runs operation `id` with its parameters in table order (null for an
// operation without arguments) on the calling thread's current channel.
// `key_layout` is the descriptor of the keys that a KV_F_KEYS_OUT operation
// returns; null otherwise. Returns the server's result or the failure of a
// local check or of the exchange. Thread-safe; holds the channel's call mutex
// only for the exchange.
KvStatus CallOperation(OpId id, const ParamWord* params, const kvs_key_dsc* key_layout = nullptr);

// Sends operation `id` like CallOperation but returns once the request is
// on its way, with the channel free for other calls; ClaimOperation later
// gives the server's result (or the exchange's failure). Only for operations
// whose arguments are all in values. Returns the failure of a local check or
// of the send, or of an earlier unanswered call whose refusal was not claimed.
KvStatus SendOperation(OpId id, const ParamWord* params);
// The result of the operation the calling thread's current channel sent last
// through SendOperation, waiting for it when needed; 1 when there is none.
KvStatus ClaimOperation();

// The exchange itself, kvs_rpc_exec_call unless a test wraps it to play a
// server that the in-process peer cannot; null restores kvs_rpc_exec_call.
using ExecCallFn = KvStatus (*)(kvs_rpc_connection* handle, const char* function_name,
                                uint32_t* function_number, uint32_t arg_count, KvStatus* result);
void SetExecCallForTesting(ExecCallFn exec);

}  // namespace kvrpc

#endif
