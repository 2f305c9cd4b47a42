// Lists of a class (attributes, relationships, superclasses, subclasses, inverse and
// incoming relationships, indexes), handed out in library memory or copied into a caller
// array. Every list call of every form goes through one worker.
#include <cstdlib>
#include <cstring>

#include "callforms.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/errstate.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

// Selects the class object's call in CopyClassList. A new list needs a value here, a case there
// and a public form below.
enum class ClassList {
  kAttributes,
  kRelationships,
  kSuperclasses,
  kSubclasses,
  kInverseRelationships,
  kIndexes,
  kIncomingRelationships,
};

// The list as a malloc'ed copy (null when empty).
KvStatus CopyClassList(KvContext* ctx, KvClassObj* class_object, ClassList list, int32_t* count, KvOid** oids) {
  // Some of these calls take the context and others work from the class object alone. In each one
  // the array comes before the count, the reverse of this function's own order.
  switch (list) {
    case ClassList::kAttributes:
      return class_object->MGetAllAttributes(oids, count);
    case ClassList::kRelationships:
      return class_object->MGetAllRelationships(oids, count);
    case ClassList::kSuperclasses:
      return class_object->MGetAllSuperclasses(oids, count);
    case ClassList::kSubclasses:
      return class_object->MGetAllSubclasses(ctx, oids, count);
    case ClassList::kInverseRelationships:
      return class_object->MGetAllInverseRelationships(ctx, oids, count);
    case ClassList::kIndexes:
      return class_object->MGetAllIndexes(oids, count);
    case ClassList::kIncomingRelationships:
    // Shares its branch with the default, so every path through the switch returns a status.
    default:
      return class_object->MGetRelationshipsTo(ctx, oids, count);
  }
}

// Library memory: the count, and the array when the caller asks for it.
struct LibraryMemory {
  KvOid** oids;  // may be null

  // There is no capacity to read, as the library sizes the array itself. The 0 returned is a
  // filler that Deliver leaves unnamed and unused.
  KvSize Clear(KvSize* count) const {
    *count = 0;
    if (oids != nullptr) *oids = nullptr;
    return 0;
  }
  // Takes ownership of `list`. With `oids` set, the array passes to the caller uncopied; without
  // it nobody else could free the array, so it is released here.
  KvStatus Deliver(KvSize* count, KvSize, int32_t n, KvOid* list) const {
    *count = static_cast<KvSize>(n);
    if (oids != nullptr) {
      *oids = list;
    } else {
      std::free(list);
    }
    return STS_KORVANE_SUCCESS;
  }
};

// A caller array whose capacity comes in through the count; with no array only the
// count is given back.
struct CallerArray {
  KvOid* oids;  // may be null

  KvSize Clear(KvSize* count) const {
    // The incoming count is the capacity and has to be read before it is overwritten with 0. The
    // caller must therefore set it before the call, even to ask for the count alone.
    const KvSize capacity = *count;
    *count = 0;
    return capacity;
  }
  // Takes ownership of `list` as well, and releases it on both ways out because the caller gets a
  // copy.
  KvStatus Deliver(KvSize* count, KvSize capacity, int32_t n, KvOid* list) const {
    const KvSize needed = static_cast<KvSize>(n);
    *count = needed;
    // The needed count is already stored at this point. With room for 3 and a list of 5, the
    // caller gets a count of 5 and ARRAYTOOSMALL, and nothing is copied, not even the first 3.
    if (needed > capacity) {
      std::free(list);
      return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
    }
    // An empty list is null, and memcpy must not be given a null pointer even for 0 bytes, hence
    // the test on `needed`.
    if (oids != nullptr && needed > 0) std::memcpy(oids, list, needed * sizeof(KvOid));
    std::free(list);
    return STS_KORVANE_SUCCESS;
  }
};

// The output type decides how the result is handed over and the class type how the class is found;
// the order of steps is common to all forms. An output type has to provide Clear and Deliver.
template <typename Output, typename Class>
KvStatus ClassListImpl(ClassList list, const char* function, KvContext* ctx, KvSize* count, Output output,
                       Class class_ref) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Clearing comes before the state rule, so a refused call or an unknown class leaves a count of
  // 0.
  const KvSize capacity = output.Clear(count);
  KvStateGuard rule(ctx, KvStateRule::kRead, function);
  if (!rule.ok()) return rule.status();
  KvClassObj* class_object = nullptr;
  KvStatus st = KvResolveClass(ctx, class_ref, &class_object);
  int32_t n = 0;
  KvOid* copy = nullptr;
  if (KV_STS_SUCCESS(st)) st = CopyClassList(ctx, class_object, list, &n, &copy);
  if (KV_STS_SUCCESS(st)) {
    // Ownership of `copy` moves to Deliver, so it must not be freed again here. Deliver's own
    // failure becomes the status of the call.
    st = output.Deliver(count, capacity, n, copy);
  } else {
    // `copy` is still null if the class was not resolved, and freeing null does nothing.
    std::free(copy);
  }
  return rule.Exit(st);
}

}  // namespace

extern "C" {

// Makes four functions from one operation: library memory or caller array, each by name or by
// identifier. For GetAllIndexes these are KvCtxMGetAllIndexes, KvCtx_MGetAllIndexes,
// KvCtxGetAllIndexes and KvCtx_GetAllIndexes; the first gives the guard the name
// "KvMGetAllIndexes".
#define KV_CLASS_LIST_FORMS(Op, list)                                                                           \
  KvStatus KvCtxM##Op(KvContext* ctx, KvSize* count, KvOid** oids, const char* class_name) {                    \
    return ClassListImpl(list, "KvM" #Op, ctx, count, LibraryMemory{oids}, class_name);                         \
  }                                                                                                             \
  KvStatus KvCtx_M##Op(KvContext* ctx, KvSize* count, KvOid** oids, KvOid class_oid) {                          \
    return ClassListImpl(list, "Kv_M" #Op, ctx, count, LibraryMemory{oids}, class_oid);                         \
  }                                                                                                             \
  KvStatus KvCtx##Op(KvContext* ctx, KvSize* count, KvOid* oids, const char* class_name) {                      \
    return ClassListImpl(list, "Kv" #Op, ctx, count, CallerArray{oids}, class_name);                            \
  }                                                                                                             \
  KvStatus KvCtx_##Op(KvContext* ctx, KvSize* count, KvOid* oids, KvOid class_oid) {                            \
    return ClassListImpl(list, "Kv_" #Op, ctx, count, CallerArray{oids}, class_oid);                            \
  }

KV_CLASS_LIST_FORMS(GetAllAttributes, ClassList::kAttributes)
KV_CLASS_LIST_FORMS(GetAllRelationships, ClassList::kRelationships)
KV_CLASS_LIST_FORMS(GetAllSuperclasses, ClassList::kSuperclasses)
KV_CLASS_LIST_FORMS(GetAllSubclasses, ClassList::kSubclasses)
KV_CLASS_LIST_FORMS(GetAllInverseRelationships, ClassList::kInverseRelationships)
KV_CLASS_LIST_FORMS(GetAllIndexes, ClassList::kIndexes)
#undef KV_CLASS_LIST_FORMS

KvStatus KvCtx_MGetAllIncomingRelationships(KvContext* ctx, KvSize* count, KvOid** oids, KvOid class_oid) {
  // Written out by hand because this list has one form here, library memory by identifier, where
  // the macro would make four.
  return ClassListImpl(ClassList::kIncomingRelationships, "Kv_MGetAllIncomingRelationships", ctx, count,
                       LibraryMemory{oids}, class_oid);
}

}  // extern "C"
