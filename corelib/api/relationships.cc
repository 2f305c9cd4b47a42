// Relationships: reading successors and predecessors (into a caller array or library
// memory), the successors added and removed in the current transaction, and adding,
// removing and building successors. Name and identifier forms share one template.
#include <cstdarg>
#include <vector>

#include "callarrays.h"
#include "callforms.h"
#include "kvobjects/errstate.h"
#include "kvobjects/lookups.h"
#include "kvobjects/propops.h"
#include "schemaresolve.h"
#include "staterules.h"

namespace {

// Exposes reads and changes of an object's relationship lists as C entry points that forward to
// shared templates. A typical call checks its pointers, opens a KvStateGuard, fetches the object,
// resolves the relationship, runs a KvPropOps operation and returns what the guard's Exit makes of
// the status. The fetch must come before the resolve, because resolving takes the fetched handle.
// Reads pick their operation from a small table keyed by the list, while adds and removes share
// one tail selected by a flag. The build calls fetch no object: they look the relationship up in
// the schema and let it do the work.
enum class RelList { kSuccessors, kPredecessors, kAdded, kRemoved };

using MReader = KvStatus (*)(KvContext*, KvObjHandle*, KvRelationshipObj*, int32_t*, KvOid**);
using ArrayReader = KvStatus (*)(KvContext*, KvObjHandle*, KvRelationshipObj*, int32_t*, KvOid*, int32_t*);

// One row of the table behind the read templates, so that four lists can share two function
// bodies. The added and removed rows must keep the same signatures as the other two.
struct RelListOps {
  // Sets the caller's array pointer, and so takes a KvOid**.
  MReader m_read;
  // Fills an array the caller supplies. The last argument goes in as the capacity and, when the
  // array is too small, comes back as the number needed.
  ArrayReader array_read;
  KvRelScope name_scope;  // where a relationship name is looked up
  bool needs_blocks;      // added and removed lists need no block of the object
};

// Maps a list to its readers and its fetch and lookup settings. Predecessors are the one list
// whose names are looked up in kSchema instead of kObjectClass. The default label shares the
// kRemoved row, so a new enumerator without its own case would silently read removed successors.
RelListOps OpsFor(RelList list) {
  switch (list) {
    case RelList::kSuccessors:
      return {KvPropOps::MGetSuccessors, KvPropOps::GetSuccessors, KvRelScope::kObjectClass, true};
    case RelList::kPredecessors:
      return {KvPropOps::MGetPredecessors, KvPropOps::GetPredecessors, KvRelScope::kSchema, true};
    case RelList::kAdded:
      return {KvPropOps::MGetAddedSuccessors, KvPropOps::GetAddedSuccessors, KvRelScope::kObjectClass, false};
    case RelList::kRemoved:
    default:
      return {KvPropOps::MGetRemovedSuccessors, KvPropOps::GetRemovedSuccessors, KvRelScope::kObjectClass,
              false};
  }
}

// The identifier forms ignore the scope: the relationship is loaded by identifier.
template <typename Rel>
KvStatus FetchAndResolve(KvContext* ctx, KvOid object, Rel relationship, KvRelScope scope, bool blocks,
                         KvObjHandle** handle, KvRelationshipObj** rel) {
  // Successors, predecessors and changes go through FetchWithRelationships; the added and removed
  // lists pass blocks as false and get by with FetchUnloaded.
  KvStatus st =
      blocks ? ctx->FetchWithRelationships(object, handle, 0) : ctx->FetchUnloaded(object, handle, 0);
  // Runs only after a good fetch, since it reads *handle. After a failed fetch *rel is left as the
  // caller set it, which is why callers start it at nullptr and test the status before using it.
  if (KV_STS_SUCCESS(st)) st = KvResolveRelationship(ctx, *handle, relationship, scope, rel);
  return st;
}

// Reads a list into memory the library provides. Both outputs are cleared before the guard is
// opened, so a refused state or a failed fetch leaves a count of 0 and, where oids was given, a
// null array pointer.
template <typename Rel>
KvStatus MReadImpl(RelList list, KvContext* ctx, KvSize* count, KvOid** oids, KvOid object,
                   Rel relationship) {
  // Read calls report a null context as a missing connection, while the update and build calls
  // report it as a null pointer.
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *count = 0;
  // A null oids is not rejected here; it is handed on to the reader as it is.
  if (oids != nullptr) *oids = nullptr;
  // The guard is opened before any object is touched. If it refuses, its own status goes back and
  // nothing is fetched.
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvMGetSuccessors");
  if (!rule.ok()) return rule.status();
  const RelListOps ops = OpsFor(list);
  KvObjHandle* handle = nullptr;
  KvRelationshipObj* rel = nullptr;
  KvStatus st = FetchAndResolve(ctx, object, relationship, ops.name_scope, ops.needs_blocks, &handle, &rel);
  if (KV_STS_SUCCESS(st)) {
    int32_t n = 0;
    st = ops.m_read(ctx, handle, rel, &n, oids);
    // The readers count in int32_t, so the result arrives in a local and is widened only on
    // success. After a failure *count keeps its 0.
    if (KV_STS_SUCCESS(st)) *count = static_cast<KvSize>(n);
  }
  return rule.Exit(st);
}

// Reads a list into the caller's array. On entry *count is the array's capacity; on return it is
// the number of identifiers, the number needed if the array was too small, or 0 after any other
// failure.
template <typename Rel>
KvStatus ArrayReadImpl(RelList list, KvContext* ctx, KvSize* count, KvOid* oids, KvOid object,
                       Rel relationship) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Must be saved before the next line clears *count; the clearing makes early failures report 0
  // and not the capacity.
  const KvSize capacity = *count;
  *count = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetSuccessors");
  if (!rule.ok()) return rule.status();
  const RelListOps ops = OpsFor(list);
  KvObjHandle* handle = nullptr;
  KvRelationshipObj* rel = nullptr;
  KvStatus st = FetchAndResolve(ctx, object, relationship, ops.name_scope, ops.needs_blocks, &handle, &rel);
  if (KV_STS_SUCCESS(st)) {
    *count = capacity;
    // Serves as both input and output. With a capacity of 2 and 5 successors, room goes in as 2,
    // the read answers STS_KORVANE_ARRAYTOOSMALL with room at 5, and the caller gets that status
    // with *count at 5, enough to size a second call.
    int32_t room = static_cast<int32_t>(capacity);
    int32_t n = 0;
    st = ops.array_read(ctx, handle, rel, &n, oids, &room);
    if (KV_STS_SUCCESS(st)) {
      *count = static_cast<KvSize>(n);
    } else if (st == STS_KORVANE_ARRAYTOOSMALL) {
      *count = static_cast<KvSize>(room);  // the number needed
    } else {
      *count = 0;
    }
  }
  return rule.Exit(st);
}

// Shared by the name and identifier forms; function is the name each of them gives to the guard.
// It takes the whole list at once, so there is no count to check.
template <typename Rel>
KvStatus RemoveAllImpl(KvContext* ctx, const char* function, KvOid object, Rel relationship) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, function);
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvRelationshipObj* rel = nullptr;
  KvStatus st = FetchAndResolve(ctx, object, relationship, KvRelScope::kObjectClass, true, &handle, &rel);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::RemoveAllSuccessors(ctx, handle, rel);
  return rule.Exit(st);
}

// Adds one successor at the place given by where. The va_list matters only for KVAFTER, when the
// caller must have passed one more KvOid; for other values it is not read and 0 is passed as the
// position object.
template <typename Rel>
KvStatus AddOneImpl(KvContext* ctx, KvOid object, Rel relationship, KvOid successor, KvWhere where,
                    va_list ap) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, "KvAddSuccessors");
  if (!rule.ok()) return rule.status();
  // The position object is an argument only when inserting after it.
  const KvOid after = where == KVAFTER ? va_arg(ap, KvOid) : 0;
  KvObjHandle* handle = nullptr;
  KvRelationshipObj* rel = nullptr;
  KvStatus st = FetchAndResolve(ctx, object, relationship, KvRelScope::kObjectClass, true, &handle, &rel);
  if (KV_STS_SUCCESS(st)) st = KvPropOps::AddSuccessor(ctx, handle, rel, successor, where, after);
  return rule.Exit(st);
}

// Selects the operation in ChangeManyImpl, so adding and removing share their checks and fetch.
enum class Change { kAdd, kRemove };

// Common tail of the variadic and array forms. It relies on its callers for a non-null context, an
// accepted guard and a count other than 0, and returns a raw status that they pass through Exit.
template <typename Rel>
KvStatus ChangeManyImpl(KvContext* ctx, const char* function, Change change, KvRelScope scope, KvOid object,
                        Rel relationship, KvSize count, const KvOid* successors) {
  KvObjHandle* handle = nullptr;
  KvRelationshipObj* rel = nullptr;
  KvStatus st = FetchAndResolve(ctx, object, relationship, scope, true, &handle, &rel);
  if (KV_STS_SUCCESS(st)) {
    st = change == Change::kAdd
             ? KvPropOps::AddSuccessors(ctx, handle, rel, static_cast<int32_t>(count), successors)
             : KvPropOps::RemoveSuccessors(ctx, handle, rel, static_cast<int32_t>(count), successors);
  }
  return st;
}

// Gathers count identifiers from the argument list into a vector, then proceeds like the array
// form. Nothing can verify the arguments: each must really be a KvOid and there must be at least
// count of them, or va_arg has undefined behaviour. The caller still owns ap and must end it.
template <typename Rel>
KvStatus VariadicManyImpl(KvContext* ctx, const char* function, Change change, KvOid object, Rel relationship,
                          KvSize count, va_list ap) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, function);
  if (!rule.ok()) return rule.status();
  // A count of 0 is an error and not an empty change; the error carries 1 and the count as its
  // arguments.
  if (count == 0) return KvSetErrorArgs(STS_KORVANE_INVALNB, 1, count);
  std::vector<KvOid> successors;
  // Done before any argument is read, so a failure here returns with the object unfetched.
  const KvStatus reserved = KvReserveCallArray(&successors, count);
  if (!KV_STS_SUCCESS(reserved)) return reserved;
  for (KvSize i = 0; i < count; ++i) successors.push_back(va_arg(ap, KvOid));
  return rule.Exit(ChangeManyImpl(ctx, function, change, KvRelScope::kObjectClass, object, relationship,
                                  count, successors.data()));
}

// Takes the identifiers directly from the caller's array without copying them here. The scope is a
// parameter because the add entry points pass kSchema and the remove ones kObjectClass.
template <typename Rel>
KvStatus ArrayManyImpl(KvContext* ctx, const char* function, Change change, KvRelScope scope, KvOid object,
                       Rel relationship, KvSize count, const KvOid* successors) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, function);
  if (!rule.ok()) return rule.status();
  if (count == 0) return KvSetErrorArgs(STS_KORVANE_INVALNB, 1, count);
  if (successors == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return rule.Exit(ChangeManyImpl(ctx, function, change, scope, object, relationship, count, successors));
}

// First steps of both build calls. The guard belongs to the caller, since it must outlive this
// function to reach Exit. *rel stays untouched if the guard refused, and may be used only when the
// returned status is a success.
KvStatus BuildPrologue(KvContext* ctx, KvOid relationship, KvStateGuard& rule, KvRelationshipObj** rel) {
  if (!rule.ok()) return rule.status();
  KvObjHandle* found = nullptr;
  const KvStatus st = KvSchemaLookup::GetRelationship(*ctx, relationship, &found);
  *rel = static_cast<KvRelationshipObj*>(found);
  return st;
}

constexpr const char* kBuildName = "Kv_BuildRelationshipFromPkFk";

// The server answers a build with its own success code; callers get the client's.
KvStatus ClientSuccess(KvStatus status) { return KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : status; }

}  // namespace

extern "C" {

// Generates four entry points per list by token pasting. GetSuccessors gives KvCtxMGetSuccessors
// and KvCtx_MGetSuccessors, which return library memory, and KvCtxGetSuccessors and
// KvCtx_GetSuccessors, which fill the caller's array. The underscore marks the forms taking an
// identifier; the argument type then selects the template instance.
#define KV_REL_READ_FORMS(Op, list)                                                                          \
  KvStatus KvCtxM##Op(KvContext* ctx, KvSize* count, KvOid** oids, KvOid object, const char* relationship) { \
    return MReadImpl(list, ctx, count, oids, object, relationship);                                          \
  }                                                                                                          \
  KvStatus KvCtx_M##Op(KvContext* ctx, KvSize* count, KvOid** oids, KvOid object, KvOid relationship) {      \
    return MReadImpl(list, ctx, count, oids, object, relationship);                                          \
  }                                                                                                          \
  KvStatus KvCtx##Op(KvContext* ctx, KvSize* count, KvOid* oids, KvOid object, const char* relationship) {   \
    return ArrayReadImpl(list, ctx, count, oids, object, relationship);                                      \
  }                                                                                                          \
  KvStatus KvCtx_##Op(KvContext* ctx, KvSize* count, KvOid* oids, KvOid object, KvOid relationship) {        \
    return ArrayReadImpl(list, ctx, count, oids, object, relationship);                                      \
  }

KV_REL_READ_FORMS(GetSuccessors, RelList::kSuccessors)
KV_REL_READ_FORMS(GetPredecessors, RelList::kPredecessors)
KV_REL_READ_FORMS(GetAddedSuccessors, RelList::kAdded)
KV_REL_READ_FORMS(GetRemovedSuccessors, RelList::kRemoved)
#undef KV_REL_READ_FORMS

KvStatus KvCtx_GetNthSuccessor(KvContext* ctx, KvOid* successor, KvSize position, KvOid object,
                               KvOid relationship) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NOCURRENTCONNECTION);
  if (successor == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *successor = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "Kv_GetNthSuccessor");
  if (!rule.ok()) return rule.status();
  KvObjHandle* handle = nullptr;
  KvStatus st = ctx->FetchWithRelationships(object, &handle, 0);
  if (KV_STS_SUCCESS(st)) {
    // The relationship identifier goes straight to SuccessorAt, with no resolve step, so this call
    // has no name form here.
    st = KvPropOps::SuccessorAt(ctx, handle, relationship, successor, static_cast<int32_t>(position));
  }
  return rule.Exit(st);
}

KvStatus KvCtxRemoveAllSuccessors(KvContext* ctx, KvOid object, const char* relationship) {
  return RemoveAllImpl(ctx, "KvRemoveAllSuccessors", object, relationship);
}
KvStatus KvCtx_RemoveAllSuccessors(KvContext* ctx, KvOid object, KvOid relationship) {
  return RemoveAllImpl(ctx, "Kv_RemoveAllSuccessors", object, relationship);
}

KvStatus KvCtxVAddSuccessor(KvContext* ctx, KvOid object, const char* relationship, KvOid successor,
                            KvWhere where, va_list ap) {
  return AddOneImpl(ctx, object, relationship, successor, where, ap);
}
KvStatus KvCtx_VAddSuccessor(KvContext* ctx, KvOid object, KvOid relationship, KvOid successor, KvWhere where,
                             va_list ap) {
  return AddOneImpl(ctx, object, relationship, successor, where, ap);
}
KvStatus KvCtxVAddSuccessors(KvContext* ctx, KvOid object, const char* relationship, KvSize count,
                             va_list ap) {
  return VariadicManyImpl(ctx, "KvAddSuccessors", Change::kAdd, object, relationship, count, ap);
}
KvStatus KvCtx_VAddSuccessors(KvContext* ctx, KvOid object, KvOid relationship, KvSize count, va_list ap) {
  return VariadicManyImpl(ctx, "Kv_AddSuccessors", Change::kAdd, object, relationship, count, ap);
}
// Names are looked up in kSchema here, unlike in KvCtxVAddSuccessors, which uses kObjectClass.
KvStatus KvCtxAddNumSuccessors(KvContext* ctx, KvOid object, const char* relationship, KvSize count,
                               KvOid* successors) {
  return ArrayManyImpl(ctx, "KvAddNumSuccessors", Change::kAdd, KvRelScope::kSchema, object, relationship,
                       count, successors);
}
KvStatus KvCtx_AddNumSuccessors(KvContext* ctx, KvOid object, KvOid relationship, KvSize count,
                                KvOid* successors) {
  return ArrayManyImpl(ctx, "Kv_AddNumSuccessors", Change::kAdd, KvRelScope::kSchema, object, relationship,
                       count, successors);
}

KvStatus KvCtxVRemoveSuccessors(KvContext* ctx, KvOid object, const char* relationship, KvSize count,
                                va_list ap) {
  return VariadicManyImpl(ctx, "KvRemoveSuccessors", Change::kRemove, object, relationship, count, ap);
}
KvStatus KvCtx_VRemoveSuccessors(KvContext* ctx, KvOid object, KvOid relationship, KvSize count, va_list ap) {
  return VariadicManyImpl(ctx, "Kv_RemoveSuccessors", Change::kRemove, object, relationship, count, ap);
}
KvStatus KvCtxRemoveNumSuccessors(KvContext* ctx, KvOid object, const char* relationship, KvSize count,
                                  KvOid* successors) {
  return ArrayManyImpl(ctx, "KvRmNumSuccessors", Change::kRemove, KvRelScope::kObjectClass, object,
                       relationship, count, successors);
}
KvStatus KvCtx_RemoveNumSuccessors(KvContext* ctx, KvOid object, KvOid relationship, KvSize count,
                                   KvOid* successors) {
  return ArrayManyImpl(ctx, "Kv_RmNumSuccessors", Change::kRemove, KvRelScope::kObjectClass, object,
                       relationship, count, successors);
}

// One key_count covers both key arrays, so first_keys and second_keys must have the same length.
KvStatus KvCtx_BuildRelationshipFromPkFk(KvContext* ctx, KvOid relationship, KvOid first_class,
                                         KvOid* first_keys, KvOid second_class, KvOid* second_keys,
                                         KvSize key_count, KvSize extra) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdateNoSwitch, kBuildName);
  KvRelationshipObj* rel = nullptr;
  KvStatus st = BuildPrologue(ctx, relationship, rule, &rel);
  // Separates two failures that share st: a refused guard returns at once, while a failed lookup
  // goes on to Exit below.
  if (!rule.ok()) return st;
  if (KV_STS_SUCCESS(st)) {
    st = rel->BuildFromPkFk(ctx, first_class, first_keys, second_class, second_keys,
                            static_cast<int32_t>(key_count), extra);
  }
  // The status is converted first, so Exit already receives the client's success code; failures
  // pass through unchanged.
  return rule.Exit(ClientSuccess(st));
}

// Here each side has its own key count, because the two classes are joined through link_class and
// not to each other. The link key arrays come without counts of their own.
KvStatus KvCtx_BuildManyToManyRelationship(KvContext* ctx, KvOid relationship, KvOid first_class,
                                           KvOid* first_keys, KvSize first_count, KvOid second_class,
                                           KvOid* second_keys, KvSize second_count, KvOid link_class,
                                           KvOid* link_first_keys, KvOid* link_second_keys, KvSize extra) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdateNoSwitch, kBuildName);
  KvRelationshipObj* rel = nullptr;
  KvStatus st = BuildPrologue(ctx, relationship, rule, &rel);
  if (!rule.ok()) return st;
  if (KV_STS_SUCCESS(st)) {
    st = rel->BuildManyToMany(ctx, first_class, first_keys, static_cast<int32_t>(first_count), second_class,
                              second_keys, static_cast<int32_t>(second_count), link_class, link_first_keys,
                              link_second_keys, extra);
  }
  return rule.Exit(ClientSuccess(st));
}

}  // extern "C"
