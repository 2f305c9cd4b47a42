// The operation table, expanded from optable.def into constant rows.
#include "kvrpc/optable.h"

#include "optable_rows.h"

namespace kvrpc {
namespace {

// Turns optable.def into constant tables by including it twice under different macro definitions.
// The first pass makes one ArgSpec array per operation that has arguments; the second makes the
// rows, which point at those arrays and so must come later. Static assertions then check the
// finished table against the operation count and the argument limit, and the lookups read it by id
// or by name.
#define KV_OP(name, vis, flags, args, roles) \
  constexpr ArgSpec kArgs_##name[] = {KV_PP_FOREACH(KV_ARGSPEC, KV_PP_COMMA, KV_PP_UNPAREN args)};
#define KV_OPC KV_OP
// Expands to nothing here, because C++ has no zero-length arrays; the row carries a null pointer
// instead.
#define KV_OP0(name, vis, flags, roles)
#include "kvrpc/optable.def"
#undef KV_OP
#undef KV_OPC
#undef KV_OP0

#define KV_OP(name, vis, flags, args, roles)                                                            \
  {#name, KV_PP_FOREACH(KV_NOTATION, KV_PP_DOT, KV_PP_UNPAREN args),          roles,       KV_IS_##vis, \
   flags, static_cast<uint8_t>(sizeof kArgs_##name / sizeof kArgs_##name[0]), kArgs_##name},
#define KV_OPC KV_OP
#define KV_OP0(name, vis, flags, roles) {#name, "", roles, KV_IS_##vis, flags, 0, nullptr},
constexpr OpSpec kOps[] = {
#include "kvrpc/optable.def"
};
#undef KV_OP
#undef KV_OPC
#undef KV_OP0

static_assert(sizeof kOps / sizeof kOps[0] == kOpCount, "one row per operation");

constexpr bool ArgsWithinLimit() {
  for (const OpSpec& op : kOps) {
    if (op.arg_count > RPC_MAX_ARGS) return false;
  }
  return true;
}
static_assert(ArgsWithinLimit(), "no operation exceeds the argument limit");

}  // namespace

// Indexes without a check, so id must be below kOpCount.
const OpSpec& Op(OpId id) { return kOps[id]; }

const OpSpec* FindOp(std::string_view name) {
  for (const OpSpec& op : kOps) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

}  // namespace kvrpc
