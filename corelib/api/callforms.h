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

// Helpers over a row's argument-name list (a parenthesised list of 1 to 6 names).
#define KV_ROW_LAST_1(a) a
#define KV_ROW_LAST_2(a, b) b
#define KV_ROW_LAST_3(a, b, c) c
#define KV_ROW_LAST_4(a, b, c, d) d
#define KV_ROW_LAST_5(a, b, c, d, e) e
#define KV_ROW_LAST_6(a, b, c, d, e, f) f
#define KV_ROW_COUNT_(_1, _2, _3, _4, _5, _6, n, ...) n
#define KV_ROW_COUNT(...) KV_ROW_COUNT_(__VA_ARGS__, 6, 5, 4, 3, 2, 1, ~)
#define KV_ROW_LAST(...) KV_CUR_CAT(KV_ROW_LAST_, KV_ROW_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define KV_ROW_UNPACK(...) __VA_ARGS__

// The body of every variadic form: gathers the arguments after the row's last named
// parameter and hands them to the call's worker, which all forms of the call share.
#define KV_ROW_FORWARD_VA(ret, worker, ctx, args)            \
  va_list ap;                                                \
  va_start(ap, KV_ROW_LAST args);                            \
  const ret result = worker(ctx, KV_ROW_UNPACK args, ap);    \
  va_end(ap);                                                \
  return result;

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

namespace kv::api {
// A schema object named by text is missing when the text is null; one given by its
// identifier never is (the identifier is checked where it is resolved).
inline bool MissingName(const char* name) { return name == nullptr; }
inline bool MissingName(KvOid) { return false; }
}  // namespace kv::api

#endif  // KORVANE_API_CALLFORMS_H
