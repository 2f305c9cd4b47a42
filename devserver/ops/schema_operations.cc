// Operations that describe the database's schema to the client: schema
// objects found by name.
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// Position of KvName among the predefined objects; its entry point is the
// name dictionary every schema object is bound in.
constexpr size_t kNameAttributeIndex = 10;

// (predefined class, kind, flags, classes, class count, name, name length,
//  -> schema object found, option): the committed schema object of one of
// the classes whose name is the given one (the client sends names as the
// dictionary keeps them). KEYNOTFOUND when there is none, MULTDEFINEDPROP
// when the name is bound to more than one.
KvStatus GetSchemaObject(ServerCall& call) {
  call.SetInt(7, 0);
  std::vector<uint32_t> classes;
  if (!InWords(call, 3, call.Value(4), &classes)) return STS_KVS_INVNUMIDS;
  const std::string name = InBytes(call, 5, call.Value(6));
  if (name.empty()) return STS_KVS_KEYNOTFOUND;
  const kvstore::ReadView view = kvstore::ReadView::AtTime(0);
  std::vector<kvstore::Oid> meta;
  KvStatus status = StoreOf(call).MetaSchemaIds(view, &meta);
  if (!KV_STS_SUCCESS(status)) return status;
  if (meta.size() <= kNameAttributeIndex) return STS_KVS_KEYNOTFOUND;
  std::vector<kvstore::Oid> found;
  status = StoreOf(call).EntryPointLookup(view, meta[kNameAttributeIndex], name,
                                          std::vector<kvstore::Oid>(classes.begin(), classes.end()), &found);
  if (!KV_STS_SUCCESS(status)) return status;
  if (found.empty()) return STS_KVS_KEYNOTFOUND;
  if (found.size() > 1) return STS_KVS_MULTDEFINEDPROP;
  call.SetInt(7, found[0]);
  return kSuccess;
}

}  // namespace

void RegisterSchemaOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_get_schema_obj, &GetSchemaObject);
}

}  // namespace kvs
