// What the files of the client interface share besides the public header: the calls of
// the call table that stay inside the library, the variadic workers that every form of a
// variadic call uses, the current-context handling, and the option dispatcher.
#ifndef KORVANE_API_CALLFORMS_H
#define KORVANE_API_CALLFORMS_H

#include <cstdarg>

#include "korvane.h"

#define KV_CTX_WORKER_PARAMS(...) (KvContext * ctx, __VA_ARGS__, va_list ap)
#define KV_PROTO_X(ret, name, params)
#define KV_PROTO_H(ret, name, params) ret name params;
#define KV_CALL(flag, ret, ctx_name, cur_name, params, args) \
  KV_PROTO_##flag(ret, ctx_name, KV_CTX_PARAMS params)
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) \
  ret worker KV_CTX_WORKER_PARAMS params;

extern "C" {
#include "korvane_calls.def"
}

#undef KV_CALL
#undef KV_CALL_VA
#undef KV_PROTO_X
#undef KV_PROTO_H

// The calling thread's current context; null when it has none.
KvContext* KvCurrentContext();
// Releases the mutex of the thread's current context (if any), then takes the mutex of
// `next` (if not null, waiting while another thread holds it) and makes it current.
void KvSwitchCurrentContext(KvContext* next);
// Whether some thread has the context as its current context.
bool KvContextIsCurrentSomewhere(KvContext* ctx);

enum class KvOptionMode { kSet, kGet };
// The one dispatcher behind the four option calls. `ap` holds one 32-bit value (set) or
// one pointer to a 32-bit value (get).
KvStatus KvCtxConnectionOption(KvContext* ctx, KvConnectionOption option, va_list ap, KvOptionMode mode);

#endif  // KORVANE_API_CALLFORMS_H
