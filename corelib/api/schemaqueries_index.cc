// Description of an index: its number of entries, its criteria and the classes it covers,
// into library memory or into the caller's buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "callforms.h"
#include "kvobjects/errstate.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/lookups.h"
#include "staterules.h"

// The public record and the index object's own are the same 72 bytes.
static_assert(sizeof(KvIndexDescription) == sizeof(KvIndexInfo), "index description size");
// The record's criteria are reached through the public type after the cast or copy below, so this
// member must sit at the same offset in both records.
static_assert(offsetof(KvIndexDescription, criteria) == offsetof(KvIndexInfo, criteria), "criteria place");
// Equal sizes make a step from one criterion to the next the same distance in either type.
static_assert(sizeof(KvIndexCriterionDescription) == sizeof(KvIndexCriterionInfo), "criterion size");
// Equal sizes alone would not notice two members that had changed places, so the offsets of single
// members are pinned as well.
static_assert(offsetof(KvIndexCriterionDescription, value_size) == offsetof(KvIndexCriterionInfo, value_size),
              "criterion layout");
static_assert(offsetof(KvIndexCriterionDescription, ascending) == offsetof(KvIndexCriterionInfo, ascending),
              "criterion layout");

namespace {

using kv::api::MissingName;

// The two overloads let ResolveIndex take a name or an identifier; the argument's type decides
// which lookup runs.
KvStatus IndexByRef(KvContext* ctx, const char* name, KvObjHandle** out) {
  return KvSchemaLookup::FindIndexByName(*ctx, name, out);
}
KvStatus IndexByRef(KvContext* ctx, KvOid oid, KvObjHandle** out) { return KvSchemaLookup::GetIndex(*ctx, oid, out); }

// Looks the object up and then checks its actual type. `index` is written after a successful
// lookup, so callers test the status before they use it.
KvStatus ResolveIndex(KvContext* ctx, auto index_ref, KvIndexObj** index) {
  KvObjHandle* found = nullptr;
  const KvStatus st = IndexByRef(ctx, index_ref, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  *index = dynamic_cast<KvIndexObj*>(found);
  // The cast gives null for an object that is not an index. That is reported as INDEXEXPECTED with
  // the object's display name, apart from the lookup's own failures.
  if (*index == nullptr) return KvSetErrorArgs(STS_KORVANE_INDEXEXPECTED, 1, found->DisplayName(ctx, nullptr));
  return STS_KORVANE_SUCCESS;
}

// The entry count is read once from the server and then kept on the index object.
constexpr int kUseCachedCount = 1;

// The form that hands out library memory. Every output is optional, and a null one is passed on as
// null so that the index object is asked just for the parts wanted.
template <typename Index>
KvStatus MIndexInfoImpl(KvContext* ctx, const char* function, Index index_ref, KvSize* entry_count,
                        KvIndexDescription** description, KvSize* class_count, KvOid** classes) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  // An array of classes without a count would have no known length, so that pair is refused. A
  // count without an array is allowed.
  if (MissingName(index_ref) || (classes != nullptr && class_count == nullptr)) {
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  // The outputs are cleared before the state rule and the lookup, so a failure from here on leaves
  // zeros and null pointers, which a caller can free without harm.
  if (entry_count != nullptr) *entry_count = 0;
  if (description != nullptr) *description = nullptr;
  if (class_count != nullptr) *class_count = 0;
  if (classes != nullptr) *classes = nullptr;
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();
  KvIndexObj* index = nullptr;
  KvStatus st = ResolveIndex(ctx, index_ref, &index);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  int32_t entries = 0;
  KvIndexInfo* record = nullptr;
  int32_t n_classes = 0;
  KvOid* class_array = nullptr;
  // Results go into locals first and reach the caller after the status has been tested, so a
  // failing call does not hand out half an answer.
  st = index->MGetIndexInfo(ctx, entry_count != nullptr ? &entries : nullptr, kUseCachedCount,
                            description != nullptr ? &record : nullptr, class_count != nullptr ? &n_classes : nullptr,
                            classes != nullptr ? &class_array : nullptr);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  if (entry_count != nullptr) *entry_count = static_cast<KvSize>(entries);
  // The record was allocated with the C allocator as the index's own type; its layout is
  // the public one (asserted above), so the caller frees it with KvMFree.
  if (description != nullptr) *description = reinterpret_cast<KvIndexDescription*>(record);
  if (class_count != nullptr) *class_count = static_cast<KvSize>(n_classes);
  if (classes != nullptr) *classes = class_array;
  return STS_KORVANE_SUCCESS;
}

// The form that fills the caller's own buffers. `class_count` works both ways: room in `classes`
// on entry, number of classes on return.
template <typename Index>
KvStatus IndexInfoImpl(KvContext* ctx, const char* function, Index index_ref, KvSize* entry_count,
                       KvIndexDescription* description, KvSize* class_count, KvOid* classes) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (MissingName(index_ref) || (classes != nullptr && class_count == nullptr)) {
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  if (entry_count != nullptr) *entry_count = 0;
  if (description != nullptr) std::memset(description, 0, sizeof *description);
  // The capacity must be saved before the next line sets the count to 0. Without a count the
  // capacity is 0, and `classes` is then null too, by the test above.
  const KvSize capacity = class_count != nullptr ? *class_count : 0;
  if (class_count != nullptr) *class_count = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();
  KvIndexObj* index = nullptr;
  KvStatus st = ResolveIndex(ctx, index_ref, &index);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  int32_t entries = 0;
  KvIndexInfo record{};
  // The index object counts in int32_t. A capacity of 10 goes through as 10, while one above
  // 2147483647 is cut to that value, since a plain cast could make it negative.
  int32_t n_classes = static_cast<int32_t>(std::min<KvSize>(capacity, INT32_MAX));
  // `classes` is the caller's array itself, unlike the entry count and the record, which pass
  // through locals.
  st = index->GetIndexInfo(ctx, entry_count != nullptr ? &entries : nullptr, kUseCachedCount,
                           description != nullptr ? &record : nullptr, class_count != nullptr ? &n_classes : nullptr,
                           classes);
  // The count is also handed back when the array was too small, so the caller gets the index
  // object's figure along with the error. After other failures it stays 0.
  if (class_count != nullptr && (KV_STS_SUCCESS(st) || st == STS_KORVANE_ARRAYTOOSMALL)) {
    *class_count = static_cast<KvSize>(n_classes);
  }
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  if (entry_count != nullptr) *entry_count = static_cast<KvSize>(entries);
  // A byte copy is enough because the asserts at the top hold the two records to one layout. On
  // failure the caller's record stays zeroed.
  if (description != nullptr) std::memcpy(description, &record, sizeof record);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

extern "C" {

// The name and identifier forms differ in the type of the index argument, from which the template
// is instantiated, and in the function name given to the state guard.
KvStatus KvCtxMGetIndexInfo(KvContext* ctx, const char* index_name, KvSize* entry_count,
                            KvIndexDescription** description, KvSize* class_count, KvOid** classes) {
  return MIndexInfoImpl(ctx, "KvMGetIndexInfo", index_name, entry_count, description, class_count, classes);
}

KvStatus KvCtx_MGetIndexInfo(KvContext* ctx, KvOid index, KvSize* entry_count, KvIndexDescription** description,
                             KvSize* class_count, KvOid** classes) {
  return MIndexInfoImpl(ctx, "Kv_MGetIndexInfo", index, entry_count, description, class_count, classes);
}

KvStatus KvCtxGetIndexInfo(KvContext* ctx, const char* index_name, KvSize* entry_count,
                           KvIndexDescription* description, KvSize* class_count, KvOid* classes) {
  return IndexInfoImpl(ctx, "KvGetIndexInfo", index_name, entry_count, description, class_count, classes);
}

KvStatus KvCtx_GetIndexInfo(KvContext* ctx, KvOid index, KvSize* entry_count, KvIndexDescription* description,
                            KvSize* class_count, KvOid* classes) {
  return IndexInfoImpl(ctx, "Kv_GetIndexInfo", index, entry_count, description, class_count, classes);
}

}  // extern "C"
