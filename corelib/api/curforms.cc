// The current-connection forms of the interface: for every row of the call table that
// names one, a function that takes the calling thread's current connection and hands its
// own arguments to the explicit-context form (to the variadic worker for a variadic call).
// The thread already holds the connection's mutex since it made the connection current,
// so the forms take no lock.
#include <cstdarg>
#include <string_view>

#include "callforms.h"
#include "korvane.h"
#include "kvobjects/errstate.h"

namespace {

constexpr bool ReturnsStatus(std::string_view type) { return type == "KvStatus"; }

// What a form returns when the thread has no current connection: a status form records
// NOCURRENTCONNECTION; a form returning a plain value returns 0 and leaves the thread's
// error record alone.
template <typename Ret>
Ret NoCurrentConnection(bool is_status) {
  if (is_status) return static_cast<Ret>(KvSetError(STS_KORVANE_NOCURRENTCONNECTION));
  return Ret{};
}

}  // namespace

#define KV_CUR_CALL_(fn, ctx, ...) fn(ctx __VA_OPT__(, ) __VA_ARGS__)
#define KV_CUR_CALL(fn, ctx, args) KV_CUR_CALL_(fn, ctx, KV_ROW_UNPACK args)

#define KV_CUR_DEF_0(ret, cur, ctx_name, params, args)
#define KV_CUR_DEF_1(ret, cur, ctx_name, params, args)                          \
  ret cur KV_CUR_PARAMS params {                                                \
    KvContext* ctx = KvCurrentContext();                                        \
    if (ctx == nullptr) return NoCurrentConnection<ret>(ReturnsStatus(#ret));   \
    return KV_CUR_CALL(ctx_name, ctx, args);                                   \
  }
#define KV_CUR_DEF_VA_0(ret, cur, worker, params, args)
#define KV_CUR_DEF_VA_1(ret, cur, worker, params, args)                         \
  ret cur KV_CUR_PARAMS_VA params {                                             \
    KvContext* ctx = KvCurrentContext();                                        \
    if (ctx == nullptr) return NoCurrentConnection<ret>(ReturnsStatus(#ret));   \
    KV_ROW_FORWARD_VA(ret, worker, ctx, args)                                   \
  }

#define KV_CALL(flag, ret, ctx_name, cur_name, params, args) \
  KV_CUR_CAT(KV_CUR_DEF_, KV_CUR_HAS(cur_name))(ret, cur_name, ctx_name, params, args)
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) \
  KV_CUR_CAT(KV_CUR_DEF_VA_, KV_CUR_HAS(cur_name))(ret, cur_name, worker, params, args)

extern "C" {
#include "korvane_calls.def"
}

#undef KV_CALL
#undef KV_CALL_VA
