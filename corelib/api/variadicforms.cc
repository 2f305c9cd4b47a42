// The explicit-context form of each variadic call of the call table: it gathers its
// variable arguments and hands them to the call's worker, which the current-connection
// form calls as well.
#include <cstdarg>

#include "callforms.h"
#include "korvane.h"

#define KV_CALL(flag, ret, ctx_name, cur_name, params, args)
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) \
  ret ctx_name KV_CTX_PARAMS_VA params { KV_ROW_FORWARD_VA(ret, worker, ctx, args) }

extern "C" {
#include "korvane_calls.def"
}

#undef KV_CALL
#undef KV_CALL_VA
