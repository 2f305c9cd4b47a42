// Objects and values: loading and dropping objects, reading and writing attribute
// values, creating, preallocating, deleting and locking objects, and the small object
// queries. The name and identifier forms of a call share one template over the way the
// attribute or class is given.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "callarrays.h"
#include "callforms.h"
#include "kvobjects/errstate.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/propops.h"
#include "kvobjects/valuefuncs.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

// Turns each object or value call into a state-checked operation on resolved handles. A call
// checks its context and required pointers, takes a KvStateGuard for the kind of access it makes,
// resolves the object, class or attribute, and hands the work to KvPropOps, KvSchemaLookup, the
// class or the context. The resulting status mostly leaves through rule.Exit, whereas the lock
// calls go through LockImpl and KvCtxErrorExit. The extern "C" functions at the end are mostly
// thin: the name or identifier type they pass selects the template instance. State shared between
// calls lives in the context, including the kind of modification that CreateObjectsOfClass records
// in schema mode.
constexpr int32_t kSchemaModified = 1;
constexpr int32_t kDataModified = 2;
// Most elements a value may have (the object refuses more).
constexpr uint64_t kMaxCheckedElements = 0x7fffffffu;

// Accepts 1 up to and including KvPerCallLimit; with a limit of 100, a count of 100 passes and 101
// gives EXCEEDSLIMIT naming both numbers. Callers run it before they reserve arrays or narrow the
// count to int32_t, so neither step sees a zero or an over-limit count. The free calls do not use
// it and refuse only zero.
KvStatus CheckCount(KvContext* ctx, KvSize count) {
  if (count == 0) return KvSetErrorArgs(STS_KORVANE_INVALNB, 1, count);
  const KvSize limit = KvPerCallLimit(ctx);
  if (count > limit) return KvSetErrorArgs(STS_KORVANE_EXCEEDSLIMIT, 2, count, limit);
  return STS_KORVANE_SUCCESS;
}

// Attribute names are required by the name forms of the writing calls.
using kv::api::MissingName;

// Expects the identifiers already in ascending order, which both load calls arrange in their own
// way. LoadObjects takes the count by address, so a local holds it and whatever is left there
// afterwards is dropped.
KvStatus LoadSorted(KvContext* ctx, std::vector<KvOid>* oids) {
  int32_t n = static_cast<int32_t>(oids->size());
  return ctx->LoadObjects(oids->data(), &n);
}

// The types of one number, whose value has no elements.
bool ScalarNumber(KvType type) { return type == KV_NUMERIC || type == KV_FLOAT || type == KV_DOUBLE; }

// What the object keeps of a number must be the number given (the attribute's rule).
// `elements` is the element count of a list or array value (the element count is 1 for
// a scalar, whatever is given); a null value has none.
KvStatus PrepareNumbers(KvType type, void* value, uint64_t elements, const KvAttributeObj* owner) {
  // A count the object would refuse as too large is left to it, unread.
  if (value == nullptr || elements > kMaxCheckedElements) return STS_KORVANE_SUCCESS;
  // A scalar set with rank 0 arrives with an element count of 0, so the count is replaced by 1
  // here; otherwise its single number would be presented as no elements at all. Other types keep
  // the count they were given.
  return owner->PrepareNumbers(type, value, ScalarNumber(type) ? 1 : elements);
}

// Elements a list or array value of that rank and those dimension sizes holds.
uint64_t ElementCount(KvSize rank, const std::vector<uint32_t>& dims) {
  // Without this case the empty product below would give 1, and a list or array value of rank 0
  // would be read as if it held one element.
  if (rank == 0) return 0;
  // Sizes {3, 4} give 12, and {5, 0} gives 0. The product is 64 bits wide and at most 0x7fffffff
  // before each multiplication by a 32-bit size, so it cannot wrap. Sizes {65536, 65536, 2} stop
  // after the second one with 4294967296; PrepareNumbers sees a count above its limit and does not
  // read the elements.
  uint64_t count = 1;
  for (const uint32_t size : dims) {
    count *= size;
    if (count > kMaxCheckedElements) break;  // no further product can overflow
  }
  return count;
}

// The object with its attributes loaded and the attribute of its class; with `owner`,
// also the attribute whose type facts describe the value (the one that owns it).
template <typename Att>
KvStatus ResolveValueTarget(KvContext* ctx, KvOid object, Att attribute, KvObjHandle** handle,
                            KvAttributeObj** att, KvAttributeObj** owner) {
  // The object comes first because the attribute is resolved against its handle, and the owner is
  // found from both. Each step runs only if the one before succeeded, so the caller's pointers may
  // be used only when the returned status is a success.
  KvStatus st = ctx->FetchWithAttributes(object, handle, 0);
  if (KV_STS_SUCCESS(st)) st = KvResolveAttribute(ctx, *handle, attribute, att);
  // Callers that need no type facts, such as the dimension query and the removal, pass a null
  // owner and skip this lookup along with its possible failure.
  if (KV_STS_SUCCESS(st) && owner != nullptr) st = KvValueOwner(ctx, *handle, *att, owner);
  return st;
}

// Reads a value into the caller's buffer. The type, rank and default flag may each be null here,
// and those given are cleared before the state check, so a refused call still leaves KV_NULL, 0
// and 0. The size is not cleared: its incoming value is passed on to KvPropOps::GetValue.
template <typename Att>
KvStatus GetValueImpl(KvContext* ctx, KvOid object, Att attribute, KvType* type, void* buffer, KvSize* rank,
                      KvSize* size, int* is_default) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (is_default != nullptr) *is_default = 0;
  if (type != nullptr) *type = KV_NULL;
  if (rank != nullptr) *rank = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetValue");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvAttributeObj* owner = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, &owner);
  if (KV_STS_SUCCESS(st)) {
    // The type facts come from the owner rather than from the attribute that was asked for, since
    // the owner is the one whose facts describe the value. The record is a local passed by
    // address, so it is valid only for the duration of the call below.
    const KvValueTypeInfo info = KvOwnerTypeInfo(owner);
    // The rank pointer is reinterpreted, not converted, so this relies on KvSize having the same
    // width as int32_t. A wider KvSize would be only partly written.
    st = KvPropOps::GetValue(ctx, handle, att, type, buffer, reinterpret_cast<int32_t*>(rank), size,
                             is_default, &info);
  }
  return rule.Exit(st);
}

// Works like GetValueImpl but returns the value through a pointer, so it takes no buffer size. The
// pointer is set to null before the state check; a caller whose call fails in the guard or while
// resolving finds null there and not a stale address.
template <typename Att>
KvStatus MGetValueImpl(KvContext* ctx, KvOid object, Att attribute, KvType* type, void** value, KvSize* rank,
                       int* is_default) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (value != nullptr) *value = nullptr;
  if (type != nullptr) *type = KV_NULL;
  if (rank != nullptr) *rank = 0;
  if (is_default != nullptr) *is_default = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvMGetValue");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvAttributeObj* owner = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, &owner);
  if (KV_STS_SUCCESS(st)) {
    const KvValueTypeInfo info = KvOwnerTypeInfo(owner);
    st = KvPropOps::MGetValue(ctx, handle, att, type, value, reinterpret_cast<int32_t*>(rank), is_default,
                              &info);
  }
  return rule.Exit(st);
}

// Here the caller states the element type instead of receiving it. The count is required and
// deliberately not cleared, because its incoming value goes on to KvPropOps::GetListElements
// together with the offset.
template <typename Att>
KvStatus GetListElementsImpl(KvContext* ctx, KvOid object, Att attribute, KvType type, void* elements,
                             KvSize* count, KvSize offset) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (elements == nullptr || count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetListElements");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvAttributeObj* owner = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, &owner);
  if (KV_STS_SUCCESS(st)) {
    const KvValueTypeInfo info = KvOwnerTypeInfo(owner);
    st = KvPropOps::GetListElements(ctx, handle, att, type, count, elements, static_cast<int32_t>(offset),
                                    &info);
  }
  return rule.Exit(st);
}

// Needs only the object and the attribute, because a dimension does not depend on the value's type
// facts; hence the null owner. The size is 0 on any failure that comes before
// KvPropOps::GetDimension.
template <typename Att>
KvStatus GetDimensionImpl(KvContext* ctx, KvOid object, Att attribute, KvSize rank_index, KvSize* size) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (size == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *size = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetDimension");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, nullptr);
  if (KV_STS_SUCCESS(st))
    st = KvPropOps::GetDimension(ctx, handle, att, static_cast<int32_t>(rank_index), size);
  return rule.Exit(st);
}

// Writes a whole value. The trailing arguments are the dimension sizes, one KvSize for each unit
// of rank: rank 0 reads none and rank 2 reads two. Numbers are prepared by the owner's rule before
// anything is stored, so a refused number never reaches KvPropOps::SetValue.
template <typename Att>
KvStatus SetValueImpl(KvContext* ctx, const char* function, KvOid object, Att attribute, KvType type,
                      void* value, KvSize rank, va_list ap) {
  if (ctx == nullptr || MissingName(attribute)) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, function);
  if (!rule.ok()) return rule.status();
  std::vector<uint32_t> dims;
  if (rank != 0) {
    // Room is obtained before the first argument is read, so a failure returns as a status with
    // the argument list untouched. The reservation must leave the vector empty, since the sizes
    // are appended to it and a nonempty start would shift every dimension.
    const KvStatus reserved = KvReserveCallArray(&dims, rank);
    if (!KV_STS_SUCCESS(reserved)) return reserved;
    // The argument list carries no count of its own, so rank must match what the caller passed;
    // reading past the last argument is undefined. After this loop the caller may only end its
    // va_list, not read on from it.
    for (KvSize i = 0; i < rank; ++i) dims.push_back(va_arg(ap, KvSize));
  }
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvAttributeObj* owner = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, &owner);
  // A KV_DOUBLE of rank 0 is prepared as one number, and a list of rank 1 with size 5 as five.
  // This has to follow the resolving step, which supplies the owner.
  if (KV_STS_SUCCESS(st)) st = PrepareNumbers(type, value, ElementCount(rank, dims), owner);
  if (KV_STS_SUCCESS(st)) {
    // Rank 0 passes an explicit null for the sizes, because data() of an empty vector need not be
    // null. The encoding is the owner's, in line with the type facts used when the value is read.
    st = KvPropOps::SetValue(ctx, handle, att, type, value, static_cast<int32_t>(rank),
                             dims.empty() ? nullptr : dims.data(), owner->Encoding());
  }
  return rule.Exit(st);
}

// Writes part of a list. A null elements pointer is accepted only when count and offset are both
// 0; for example, count 0 with offset 4 is refused. The element count is given directly, so no
// rank or dimension sizes are involved.
template <typename Att>
KvStatus SetListElementsImpl(KvContext* ctx, KvOid object, Att attribute, KvType type, void* elements,
                             KvSize count, KvSize offset, int discard_after) {
  if (ctx == nullptr || MissingName(attribute)) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (elements == nullptr && (count != 0 || offset != 0)) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, "KvSetListElements");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvAttributeObj* owner = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, &owner);
  // Only lists have elements to set.
  if (KV_STS_SUCCESS(st) && !ScalarNumber(type)) st = PrepareNumbers(type, elements, count, owner);
  if (KV_STS_SUCCESS(st)) {
    // A scalar number type arrives here without having been prepared, which leaves the judgement
    // on that type to KvPropOps::SetListElements. For list types, a failed preparation stops the
    // call before this point and the list is not touched.
    st = KvPropOps::SetListElements(ctx, handle, att, type, elements, count, static_cast<int32_t>(offset),
                                    discard_after);
  }
  return rule.Exit(st);
}

// Shares the resolving step with the other value calls but passes no owner, as there is no value
// to describe or prepare. The function name is a parameter, so the name and identifier forms give
// the state rule different names.
template <typename Att>
KvStatus RemoveValueImpl(KvContext* ctx, const char* function, KvOid object, Att attribute) {
  if (ctx == nullptr || MissingName(attribute)) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, function);
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvAttributeObj* att = nullptr;
  KvStatus st = ResolveValueTarget(ctx, object, attribute, &handle, &att, nullptr);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::RemoveValue(ctx, handle, att);
  return rule.Exit(st);
}

// Creation shared by every create call. In data access mode 2 a transaction changes
// either schema objects or plain instances, never both.
KvStatus CreateObjectsOfClass(KvContext* ctx, KvClassObj* class_object, KvSize count, KvOid* out) {
  bool schema_creation = false;
  // The kind of the class matters only in this mode; in the others the flag stays false and is not
  // used. ResolveKind runs before InstanceKind is read, and its failure ends the creation before
  // any instance is made.
  if (ctx->DataAccessMode() == kKvModeSchema) {
    const KvStatus st = class_object->ResolveKind(ctx);
    if (!KV_STS_SUCCESS(st)) return st;
    schema_creation = class_object->InstanceKind() != kKvKindInstance;
    // Any kind other than kKvKindInstance counts as schema creation. Creating a class after
    // instances were changed is refused, and so is creating an instance after schema objects were
    // changed, while repeating the same kind is allowed.
    if ((schema_creation && ctx->DataChanged()) || (!schema_creation && ctx->SchemaChanged())) {
      return KvSetError(STS_KORVANE_INVALMODIF);
    }
  }
  // The class makes the instances: identifiers, default values and its created-instance
  // list; bare identifiers would leave objects the transaction never sends.
  const KvStatus st = class_object->CreateInstances(ctx, static_cast<int32_t>(count), out);
  // Leaving here on failure keeps the modification kind as it was, so a creation that did not
  // succeed does not commit the transaction to schema or to data changes.
  if (!KV_STS_SUCCESS(st)) return st;
  if (ctx->DataAccessMode() == kKvModeSchema)
    ctx->SetModificationKind(schema_creation ? kSchemaModified : kDataModified);
  return st;
}

// Serves both the single and the counted forms. The single form always asks for one object, so it
// skips CheckCount and clears its one output. The counted form has its count checked before the
// state rule is taken and leaves the array as it is, so after an early failure the caller must not
// read identifiers from it.
template <typename Cls>
KvStatus CreateImpl(KvContext* ctx, const char* function, KvSize count, KvOid* out, Cls class_arg,
                    bool counted) {
  if (ctx == nullptr || out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (counted) {
    const KvStatus st = CheckCount(ctx, count);
    if (!KV_STS_SUCCESS(st)) return st;
  } else {
    *out = 0;
  }
  KvStateGuard rule(ctx, KvStateRule::kUpdate, function);
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_arg, &class_object);
  if (KV_STS_SUCCESS(st)) st = CreateObjectsOfClass(ctx, class_object, count, out);
  return rule.Exit(st);
}

// Counts instances of a class, with `own` choosing both the lookup and the function name given to
// the state rule. The class is resolved even when an identifier was passed, so an unresolvable
// class fails here rather than giving a count.
template <typename Cls>
KvStatus InstancesNumberImpl(KvContext* ctx, KvSize* count, Cls class_arg, bool own) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *count = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, own ? "KvGetOwnInstancesNumber" : "KvGetInstancesNumber");
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_arg, &class_object);
  if (KV_STS_SUCCESS(st)) {
    // The lookup fills a local, and the caller's count is written only on success. Whatever a
    // failing lookup leaves in the local is discarded and the caller sees 0.
    int32_t n = 0;
    const int caching = static_cast<int>(ctx->LookupOption());
    st = own ? KvSchemaLookup::OwnInstanceCount(*ctx, &n, class_object->Oid(), caching)
             : KvSchemaLookup::InstanceCount(*ctx, &n, class_object->Oid(), caching);
    if (KV_STS_SUCCESS(st)) *count = static_cast<KvSize>(n);
  }
  return rule.Exit(st);
}

// Only the class is resolved here; the object is passed on as a bare identifier for the class to
// test. The flag is 0 on every failure before that test, so a caller has to look at the status to
// tell "not an instance" from "could not be determined".
template <typename Cls>
KvStatus IsInstanceOfImpl(KvContext* ctx, int* flag, KvOid object, Cls class_arg) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (flag == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *flag = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvIsInstanceOf");
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_arg, &class_object);
  if (KV_STS_SUCCESS(st)) st = class_object->IsInstanceOf(ctx, object, flag);
  return rule.Exit(st);
}

// All modes are checked before any lock is requested, so one bad mode in a list of ten means none
// of the ten is asked for. Both callers already hold the kLock rule and have passed the count
// through CheckCount. Element i of one array belongs to element i of the other, so neither may be
// reordered alone.
KvStatus LockImpl(KvContext* ctx, KvSize count, const KvOid* oids, const KvLock* locks) {
  KvStatus st = KvCheckLockModes(static_cast<int32_t>(count), locks);
  if (!KV_STS_SUCCESS(st)) return st;
  st = KvSchemaLookup::LockObjects(*ctx, oids, locks, static_cast<int32_t>(count));
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

}  // namespace

extern "C" {

// Builds a sorted list without duplicates while reading the arguments. The count has to be checked
// after the state rule but before any argument is read, since it alone says how many there are.
KvStatus KvCtxVLoadObjects(KvContext* ctx, KvSize count, va_list ap) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvLoadObjects");
  if (!rule.ok()) return rule.status();
  KvStatus st = CheckCount(ctx, count);
  if (!KV_STS_SUCCESS(st)) return st;
  std::vector<KvOid> oids;
  st = KvReserveCallArray(&oids, count);
  if (!KV_STS_SUCCESS(st)) return st;
  for (KvSize i = 0; i < count; ++i) {
    const KvOid oid = va_arg(ap, KvOid);
    // lower_bound finds the place that keeps the vector ascending, and an identifier already there
    // is skipped. Arguments 7, 3, 7 give {7}, then {3, 7}, and the last one changes nothing.
    // LoadSorted then takes the vector's size, 2, and not the original count of 3.
    auto at = std::lower_bound(oids.begin(), oids.end(), oid);
    if (at == oids.end() || *at != oid) oids.insert(at, oid);
  }
  return rule.Exit(LoadSorted(ctx, &oids));
}

// Array form of the load. The count is examined before the pointer, so a count of 0 with a null
// array reports INVALNB and not NULLPOINTER.
KvStatus KvCtxLoadNumObjects(KvContext* ctx, KvSize count, KvOid* oids) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvLoadNumObjects");
  if (!rule.ok()) return rule.status();
  KvStatus st = CheckCount(ctx, count);
  if (!KV_STS_SUCCESS(st)) return st;
  if (oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  std::vector<KvOid> copy;
  st = KvReserveCallArray(&copy, count);
  if (!KV_STS_SUCCESS(st)) return st;
  // Sorting is done on a copy so that the caller's array keeps its order; callers may match it by
  // position with other data of their own.
  copy.assign(oids, oids + count);
  if (copy.size() > 1) std::sort(copy.begin(), copy.end());
  return rule.Exit(LoadSorted(ctx, &copy));
}

// Releases objects given as arguments. Only a count of 0 is refused, with no per-call limit, and
// the identifiers are passed on in the order given, duplicates included, because nothing here
// needs them sorted.
KvStatus KvCtxVFreeObjects(KvContext* ctx, KvSize count, va_list ap) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvFreeObjects");
  if (!rule.ok()) return rule.status();
  if (count == 0) return KvSetErrorArgs(STS_KORVANE_INVALNB, 1, count);
  std::vector<KvOid> oids;
  const KvStatus reserved = KvReserveCallArray(&oids, count);
  if (!KV_STS_SUCCESS(reserved)) return reserved;
  for (KvSize i = 0; i < count; ++i) oids.push_back(va_arg(ap, KvOid));
  return rule.Exit(ctx->FreeObjects(static_cast<int32_t>(count), oids.data()));
}

// Hands the caller's own array to FreeObjects without a copy, so the array has to stay valid until
// the call returns.
KvStatus KvCtxFreeNumObjects(KvContext* ctx, KvSize count, KvOid* oids) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvFreeNumObjects");
  if (!rule.ok()) return rule.status();
  if (count == 0) return KvSetErrorArgs(STS_KORVANE_INVALNB, 1, count);
  if (oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return rule.Exit(ctx->FreeObjects(static_cast<int32_t>(count), oids));
}

KvStatus KvCtxGetValue(KvContext* ctx, KvOid object, const char* attribute, KvType* type, void* buffer,
                       KvSize* rank, KvSize* size, int* is_default) {
  return GetValueImpl(ctx, object, attribute, type, buffer, rank, size, is_default);
}
KvStatus KvCtx_GetValue(KvContext* ctx, KvOid object, KvOid attribute, KvType* type, void* buffer,
                        KvSize* rank, KvSize* size, int* is_default) {
  return GetValueImpl(ctx, object, attribute, type, buffer, rank, size, is_default);
}
KvStatus KvCtxMGetValue(KvContext* ctx, KvOid object, const char* attribute, KvType* type, void** value,
                        KvSize* rank, int* is_default) {
  return MGetValueImpl(ctx, object, attribute, type, value, rank, is_default);
}
KvStatus KvCtx_MGetValue(KvContext* ctx, KvOid object, KvOid attribute, KvType* type, void** value,
                         KvSize* rank, int* is_default) {
  return MGetValueImpl(ctx, object, attribute, type, value, rank, is_default);
}
KvStatus KvCtxGetListElements(KvContext* ctx, KvOid object, const char* attribute, KvType type,
                              void* elements, KvSize* count, KvSize offset) {
  return GetListElementsImpl(ctx, object, attribute, type, elements, count, offset);
}
KvStatus KvCtx_GetListElements(KvContext* ctx, KvOid object, KvOid attribute, KvType type, void* elements,
                               KvSize* count, KvSize offset) {
  return GetListElementsImpl(ctx, object, attribute, type, elements, count, offset);
}
KvStatus KvCtxGetDimension(KvContext* ctx, KvOid object, const char* attribute, KvSize rank_index,
                           KvSize* size) {
  return GetDimensionImpl(ctx, object, attribute, rank_index, size);
}
KvStatus KvCtx_GetDimension(KvContext* ctx, KvOid object, KvOid attribute, KvSize rank_index, KvSize* size) {
  return GetDimensionImpl(ctx, object, attribute, rank_index, size);
}

// The va_list belongs to the caller, who started it and must end it. It has to stand at the first
// dimension size when this is called.
KvStatus KvCtxVSetValue(KvContext* ctx, KvOid object, const char* attribute, KvType type, void* value,
                        KvSize rank, va_list ap) {
  return SetValueImpl(ctx, "KvSetValue", object, attribute, type, value, rank, ap);
}
KvStatus KvCtx_VSetValue(KvContext* ctx, KvOid object, KvOid attribute, KvType type, void* value, KvSize rank,
                         va_list ap) {
  return SetValueImpl(ctx, "Kv_SetValue", object, attribute, type, value, rank, ap);
}
KvStatus KvCtxSetListElements(KvContext* ctx, KvOid object, const char* attribute, KvType type,
                              void* elements, KvSize count, KvSize offset, int discard_after) {
  return SetListElementsImpl(ctx, object, attribute, type, elements, count, offset, discard_after);
}
KvStatus KvCtx_SetListElements(KvContext* ctx, KvOid object, KvOid attribute, KvType type, void* elements,
                               KvSize count, KvSize offset, int discard_after) {
  return SetListElementsImpl(ctx, object, attribute, type, elements, count, offset, discard_after);
}
KvStatus KvCtxRemoveValue(KvContext* ctx, KvOid object, const char* attribute) {
  return RemoveValueImpl(ctx, "KvRemoveValue", object, attribute);
}
KvStatus KvCtx_RemoveValue(KvContext* ctx, KvOid object, KvOid attribute) {
  return RemoveValueImpl(ctx, "Kv_RemoveValue", object, attribute);
}

KvStatus KvCtxCreateObject(KvContext* ctx, KvOid* object, const char* class_name) {
  return CreateImpl(ctx, "KvCreateObject", 1, object, class_name, false);
}
KvStatus KvCtx_CreateObject(KvContext* ctx, KvOid* object, KvOid class_oid) {
  return CreateImpl(ctx, "Kv_CreateObject", 1, object, class_oid, false);
}
// Passing true for the last argument turns on the count check, so 0 and counts above the per-call
// limit are refused before the state rule is taken.
KvStatus KvCtxCreateNumObjects(KvContext* ctx, KvSize count, KvOid* objects, const char* class_name) {
  return CreateImpl(ctx, "KvCreateNumObjects", count, objects, class_name, true);
}
KvStatus KvCtx_CreateNumObjects(KvContext* ctx, KvSize count, KvOid* objects, KvOid class_oid) {
  return CreateImpl(ctx, "Kv_CreateNumObjects", count, objects, class_oid, true);
}

// Takes the kUpdateNoSwitch rule where the other modifying calls here take kUpdate. The count is
// neither checked nor cleared, because its incoming value is handed to the lookup through the
// pointer.
KvStatus KvCtxPreallocateObjects(KvContext* ctx, KvSize* count) {
  if (ctx == nullptr || count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdateNoSwitch, "KvPreallocateObjects");
  if (!rule.ok()) return rule.status();
  return rule.Exit(KvSchemaLookup::PreallocateObjects(*ctx, reinterpret_cast<int32_t*>(count)));
}

KvStatus KvCtxNumPreallocatedObjects(KvContext* ctx, KvSize* count) {
  if (ctx == nullptr || count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *count = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvNumPreallocatedObjects");
  if (!rule.ok()) return rule.status();
  *count = static_cast<KvSize>(KvSchemaLookup::NumPreallocatedObjects(*ctx));
  // The lookup returns a plain number and not a status, so once the rule has passed there is no
  // failure to hand to rule.Exit.
  return STS_KORVANE_SUCCESS;
}

// The removal works on a handle, so the object is fetched first, and an identifier that cannot be
// fetched fails before anything is removed. No attribute is resolved, so the plain fetch is used
// instead of the one that loads attributes.
KvStatus KvCtxRemoveObject(KvContext* ctx, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, "KvRemoveObject");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvStatus st = ctx->FetchObject(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::Remove(ctx, handle);
  return rule.Exit(st);
}

// The first object and its lock are named parameters and the rest follow as pairs. CheckCount must
// come before the first push: with a count of 0 the named pair would still be stored.
KvStatus KvCtxVLockObjects(KvContext* ctx, KvSize count, KvOid object, KvLock lock, va_list ap) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kLock, "KvLockObjects");
  if (!rule.ok()) return rule.status();
  const KvStatus st = CheckCount(ctx, count);
  if (!KV_STS_SUCCESS(st)) return st;
  std::vector<KvOid> oids;
  std::vector<KvLock> locks;
  KvStatus reserved = KvReserveCallArray(&oids, count);
  if (KV_STS_SUCCESS(reserved)) reserved = KvReserveCallArray(&locks, count);
  if (!KV_STS_SUCCESS(reserved)) return reserved;
  oids.push_back(object);
  locks.push_back(lock);
  // Starts at 1 because the first pair is already stored; a count of 3 reads two more pairs, four
  // arguments in all. Each identifier must be read before its lock, in two separate statements,
  // since the list can only be read in the order it was passed.
  for (KvSize i = 1; i < count; ++i) {
    oids.push_back(va_arg(ap, KvOid));
    locks.push_back(va_arg(ap, KvLock));
  }
  return LockImpl(ctx, count, oids.data(), locks.data());
}

// Both arrays are used in place, without a copy, and each must hold `count` elements. The count is
// checked before the pointers, as in the array form of the load.
KvStatus KvCtxLockNumObjects(KvContext* ctx, KvSize count, KvOid* objects, KvLock* locks) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kLock, "KvLockNumObjects");
  if (!rule.ok()) return rule.status();
  const KvStatus st = CheckCount(ctx, count);
  if (!KV_STS_SUCCESS(st)) return st;
  if (objects == nullptr || locks == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return LockImpl(ctx, count, objects, locks);
}

KvStatus KvCtxObjectSize(KvContext* ctx, KvSize* size, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (size == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *size = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvObjectSize");
  if (!rule.ok()) return rule.status();
  return rule.Exit(ctx->ObjectSize(object, size));
}

// Asks only for the object's header, as the test needs nothing but the handle. The flag is cleared
// first, so 0 together with a failed status means the question was not answered.
KvStatus KvCtxIsPredefinedObject(KvContext* ctx, int* flag, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (flag == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *flag = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvIsPredefinedObject");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvStatus st = ctx->FetchHeader(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::IsPredefined(handle, flag);
  return rule.Exit(st);
}

KvStatus KvCtxGetInstancesNumber(KvContext* ctx, KvSize* count, const char* class_name) {
  return InstancesNumberImpl(ctx, count, class_name, false);
}
KvStatus KvCtx_GetInstancesNumber(KvContext* ctx, KvSize* count, KvOid class_oid) {
  return InstancesNumberImpl(ctx, count, class_oid, false);
}
// The final true selects the count of the class's own instances; KvCtxGetInstancesNumber passes
// false to the same template.
KvStatus KvCtxGetOwnInstancesNumber(KvContext* ctx, KvSize* count, const char* class_name) {
  return InstancesNumberImpl(ctx, count, class_name, true);
}
KvStatus KvCtx_GetOwnInstancesNumber(KvContext* ctx, KvSize* count, KvOid class_oid) {
  return InstancesNumberImpl(ctx, count, class_oid, true);
}
KvStatus KvCtxIsInstanceOf(KvContext* ctx, int* flag, KvOid object, const char* class_name) {
  return IsInstanceOfImpl(ctx, flag, object, class_name);
}
KvStatus KvCtx_IsInstanceOf(KvContext* ctx, int* flag, KvOid object, KvOid class_oid) {
  return IsInstanceOfImpl(ctx, flag, object, class_oid);
}

}  // extern "C"
