// Server results: the KVS codes this server answers with, raised at severity
// E where the code has no fixed severity of its own.
#ifndef KVS_KVS_ERRORS_H
#define KVS_KVS_ERRORS_H

#include "kvbase/status.h"

namespace kvs {

// `code` at severity E; a code whose fixed severity is E stays as it is.
constexpr KvStatus Failure(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

// The success result of an operation.
constexpr KvStatus kSuccess = 1;

// What an operation answers until this server implements it.
constexpr KvStatus kUnsupported = Failure(STS_KVS_UNSUPPORTED);

}  // namespace kvs

#endif
