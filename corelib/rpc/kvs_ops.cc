// The operation functions, one per row of optable.def, each handing its
// parameters to the call engine.
#include "kvrpc/kvs_ops.h"

#include "kvrpc/bulkparts.h"
#include "opcall.h"

// Turns the parameter numbered n into an engine word, so KV_OP_WORD(3, tok) gives
// kvrpc::ToWord(p3). The words must stay in the row's order, because the engine pairs word i with
// argument i of the row.
#define KV_OP_WORD(n, tok) kvrpc::ToWord(p##n)
#define KV_OP_WORDS(args) KV_PP_FOREACH(KV_OP_WORD, KV_PP_COMMA, KV_PP_UNPAREN args)

KV_BEGIN_C

#define KV_OP(name, vis, flags, args, roles)               \
  KvStatus name(KV_OP_PARAMS(args)) {                      \
    const kvrpc::ParamWord words[] = {KV_OP_WORDS(args)};  \
    return kvrpc::CallOperation(kvrpc::kOp_##name, words); \
  }
#define KV_OP0(name, vis, flags, roles) \
  KvStatus name(void) { return kvrpc::CallOperation(kvrpc::kOp_##name, nullptr); }
#define KV_OPC(name, vis, flags, args, roles)
#include "kvrpc/optable.def"
#undef KV_OP
#undef KV_OP0
#undef KV_OPC

KvStatus kvs_mob_index_enum_many(uint32_t handle, const kvs_key_dsc* dsc, void* keys, int32_t* key_bytes,
                                 uint32_t* objects, int32_t* count) {
  // The byte capacity sizes the key buffer, so it cannot be left out.
  if (key_bytes == nullptr) return STS_KVS_NULLPTR;
  // The order matters: after the exchange ConvertReturnedKeys takes the keys from index 1 and the
  // object count from index 4.
  const kvrpc::ParamWord words[] = {kvrpc::ToWord(handle), kvrpc::ToWord(keys), kvrpc::ToWord(key_bytes),
                                    kvrpc::ToWord(objects), kvrpc::ToWord(count)};
  // The descriptor is no argument of the request. It goes beside the words as the layout for
  // converting returned keys when the byte orders differ; with null they are left unconverted.
  return kvrpc::CallOperation(kvrpc::kOp_kvs_mob_index_enum_many, words, dsc);
}

// The function pointer only selects the operation: it is compared with four known addresses and
// never called.
KvStatus kvs_bulk_part_send(kvs_bulk_part_op operation, uint32_t handle, const void* data, uint32_t length,
                            uint32_t last_part) {
  kvrpc::OpId id;
  if (operation == &kvs_mob_update_many) {
    id = kvrpc::kOp_kvs_mob_update_many;
  } else if (operation == &kvs_mob_create_many) {
    id = kvrpc::kOp_kvs_mob_create_many;
  } else if (operation == &kvs_ep_write_many) {
    id = kvrpc::kOp_kvs_ep_write_many;
  } else if (operation == &kvs_mob_class_write_many) {
    id = kvrpc::kOp_kvs_mob_class_write_many;
  } else {
    // Any other operation, null included, ends here before anything is sent.
    return STS_KVS_INVOOSOPE;
  }
  const kvrpc::ParamWord words[] = {kvrpc::ToWord(handle), kvrpc::ToWord(data), kvrpc::ToWord(length),
                                    kvrpc::ToWord(last_part)};
  // This status covers only the sending. The operation's own result comes from
  // kvs_bulk_part_claim, unless the claiming itself fails.
  return kvrpc::SendOperation(id, words);
}

KvStatus kvs_bulk_part_claim(void) { return kvrpc::ClaimOperation(); }

KV_END_C
