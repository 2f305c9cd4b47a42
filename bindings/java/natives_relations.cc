// Natives of KvNative: relationships, entry-point and index lookups, and locks.
#include <vector>

#include "indexkeys.h"
#include "natives.h"

using namespace kvj;

namespace {

// Room for two identifiers: enough to tell one from more than one.
constexpr KvSize kAtMostOne = 2;

// The one object call(ctx, &count, room) finds: 0 for none; more than one (or more than
// the room holds) throws TOO_MANY_VALUES with `text` formatted with `what`.
template <typename Call>
jint SingleObject(JNIEnv* env, jint c, Call call, const char* text, unsigned what) {
  // No context ends the lookup with 0, the same answer as for no object found.
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return 0;
  KvOid room[kAtMostOne] = {};
  // The count goes in as the room's capacity, here 2, and is read back as the number of objects
  // found.
  KvSize count = kAtMostOne;
  const KvStatus st = call(ctx, &count, room);
  // Two objects fit the room, so the call succeeds with count 2 and the second test catches them;
  // more than that comes back as the too-small status. Both must be tested before Succeeded, which
  // would otherwise report the too-small status as an ordinary failure.
  if (st == STS_KORVANE_ARRAYTOOSMALL || (KV_STS_SUCCESS(st) && count > 1)) {
    ThrowOwnf(env, Raises::kClient, STS_KORVANE_TOO_MANY_VALUES, text, what);
    return 0;
  }
  if (!Succeeded(env, st)) return 0;
  // The count is 0 or 1 by now. The room is not consulted for 0.
  return count == 0 ? 0 : static_cast<jint>(room[0]);
}

// An object's list through a relationship, from its M form.
template <typename List>
jintArray RelationshipList(JNIEnv* env, jint c, jint obj, jint rel, List list) {
  // The lambda puts obj and rel behind the count and array, the argument order the M forms take,
  // so OidList needs to know nothing of relationships.
  return OidList(env, c, [&](KvContext* ctx, KvSize* count, KvOid** oids) { return list(ctx, count, oids, obj, rel); });
}

// Having no successors to remove counts as success, so that removeAllSuccessors raises nothing for
// an empty relationship and setSuccessor and setSuccessors go on to their adding step. Other
// statuses pass through unchanged.
KvStatus RemoveAll(KvContext* ctx, jint obj, jint rel) {
  const KvStatus st = KvCtx_RemoveAllSuccessors(ctx, obj, rel);
  return st == STS_KORVANE_NOSUCCESSORS ? STS_KORVANE_SUCCESS : st;
}

// An index lookup: the index's description, then call(ctx, keys) with the converted keys.
template <typename R, typename Call>
R WithIndexKeys(JNIEnv* env, jint c, jint idx, jobjectArray keys, Call call) {
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return R{};
  KvIndexDescription index{};
  IndexKeys converted;
  // The description must be read first, since Convert works from it. If either step fails, the
  // client lookup is not made and the answer is R{}: 0 for a jint, null for an array.
  if (!IndexDescription(env, ctx, idx, &index) || !converted.Convert(env, index, keys)) return R{};
  // The converted keys live in this frame, so call must finish with them before it returns and
  // must not keep the reference.
  return call(ctx, converted);
}

}  // namespace

// ---- Successors and predecessors -----------------------------------------------------------

// An object's lists through a relationship, from their M forms.
#define KVJ_RELATIONSHIP_LISTS(X)                         \
  X(getSuccessors, KvCtx_MGetSuccessors)                  \
  X(getPredecessors, KvCtx_MGetPredecessors)              \
  X(getAddedSuccessors, KvCtx_MGetAddedSuccessors)        \
  X(getRemovedSuccessors, KvCtx_MGetRemovedSuccessors)
// The list function is handed on as it stands, so a new row needs one taking (ctx, count, oids,
// obj, rel) in that order.
#define KVJ_DEFINE_RELATIONSHIP_LIST(native, list)                     \
  KVJ_NATIVE(KvNative, jintArray, native, jint c, jint obj, jint rel) { \
    return RelationshipList(env, c, obj, rel, list);                   \
  }                                                                    \
  KVJ_END(jintArray)
KVJ_RELATIONSHIP_LISTS(KVJ_DEFINE_RELATIONSHIP_LIST)

// Successors added or removed from an int[] (nothing for a null array).
#define KVJ_SUCCESSOR_ARRAYS(X)                     \
  X(addSuccessors, KvCtx_AddNumSuccessors)          \
  X(removeSuccessors, KvCtx_RemoveNumSuccessors)
#define KVJ_DEFINE_SUCCESSOR_ARRAY(native, call)                                                 \
  KVJ_NATIVE(KvNative, void, native, jint c, jint obj, jint rel, jintArray successors) {         \
    WithIntArray(env, c, successors, [&](KvContext* ctx, KvSize n, KvOid* oids) { return call(ctx, obj, rel, n, oids); }); \
  }                                                                                              \
  KVJ_END(void)
KVJ_SUCCESSOR_ARRAYS(KVJ_DEFINE_SUCCESSOR_ARRAY)

KVJ_NATIVE(KvNative, jint, getSuccessorNumber, jint c, jint obj, jint rel) {
  return Out<KvSize>(env, c, [&](KvContext* ctx, KvSize* count) {
    // With null in place of the array, the call is asked for the count alone and there is no list
    // to free.
    return KvCtx_MGetSuccessors(ctx, count, nullptr, obj, rel);
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getSuccessor, jint c, jint obj, jint rel) {
  // The message has no placeholder, so the 0 given as `what` does not show in it.
  return SingleObject(env, c, [&](KvContext* ctx, KvSize* count, KvOid* room) {
    return KvCtx_GetSuccessors(ctx, count, room, obj, rel);
  }, "More than one successor", 0);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, void, removeAllSuccessors, jint c, jint obj, jint rel) {
  Run(env, c, [&](KvContext* ctx) { return RemoveAll(ctx, obj, rel); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, addSuccessor, jint c, jint obj, jint rel, jint successor, jint where, jint position) {
  Run(env, c, [&](KvContext* ctx) {
    return KvCtx_AddSuccessor(ctx, obj, rel, successor, where, static_cast<KvOid>(position));
  });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, setSuccessor, jint c, jint obj, jint rel, jint successor) {
  Run(env, c, [&](KvContext* ctx) {
    // Removal has to come first, or it would take the new successor away as well. Both steps share
    // one Run, which gets a single status: that of the removal if it fails, else that of the
    // addition.
    const KvStatus st = RemoveAll(ctx, obj, rel);
    return KV_STS_SUCCESS(st) ? KvCtx_AddSuccessor(ctx, obj, rel, successor, KVAPPEND) : st;
  });
}
KVJ_END(void)

// All successors replaced by the array's; an empty array leaves none.
KVJ_NATIVE(KvNative, void, setSuccessors, jint c, jint obj, jint rel, jintArray successors) {
  // A null array is handled here because WithIntArray does nothing for one, which would leave the
  // old successors in place.
  if (successors == nullptr) {
    Run(env, c, [&](KvContext* ctx) { return RemoveAll(ctx, obj, rel); });
    return;
  }
  WithIntArray(env, c, successors, [&](KvContext* ctx, KvSize n, KvOid* oids) {
    const KvStatus st = RemoveAll(ctx, obj, rel);
    // For {5, 9}, n is 2 and both are added in one call. For an empty array the addition is
    // skipped and the removal's own status is answered.
    return KV_STS_SUCCESS(st) && n > 0 ? KvCtx_AddNumSuccessors(ctx, obj, rel, n, oids) : st;
  });
}
KVJ_END(void)

// ---- Locks ------------------------------------------------------------------------------------

KVJ_NATIVE(KvNative, void, lockObjects, jint c, jintArray oids, jint lock) {
  WithIntArray(env, c, oids, [&](KvContext* ctx, KvSize n, KvOid* objects) {
    // The client takes a lock per object, in step with the identifiers, so three objects with one
    // lock mode need three copies of it. An empty array skips the call altogether, unlike in
    // setSuccessors, where it must still reach the removal.
    std::vector<KvLock> locks(n, lock);
    return KvCtxLockNumObjects(ctx, n, objects, locks.data());
  }, /*skip_empty=*/true);
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, lockObjectsFromEntryPoint, jint c, jint lock, jstring key, jint dict, jint cls) {
  Texts t(env);
  char* k = t.Mutable(key, kNameBound);
  // The key's text is held by t, which therefore has to stay in scope until Run returns.
  if (t.ok()) Run(env, c, [&](KvContext* ctx) { return KvCtx_LockObjectsFromEntryPoint(ctx, lock, k, dict, cls); });
}
KVJ_END(void)

// ---- Entry points -------------------------------------------------------------------------------

KVJ_NATIVE(KvNative, jintArray, getObjectsFromEntryPoint, jint c, jstring key, jint dict, jint cls) {
  Texts t(env);
  char* k = t.Mutable(key, kNameBound);
  // A key that could not be converted ends the native before the client is called.
  if (!t.ok()) return nullptr;
  return OidList(env, c, [&](KvContext* ctx, KvSize* count, KvOid** oids) {
    return KvCtx_MGetObjectsFromEntryPoint(ctx, count, oids, k, dict, cls);
  });
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, jint, getObjectFromEntryPoint, jint c, jstring key, jint dict, jint cls) {
  Texts t(env);
  char* k = t.Mutable(key, kNameBound);
  if (!t.ok()) return 0;
  // The dictionary goes into the message in hexadecimal: 26 appears as 0x1a. It is cast because %x
  // expects an unsigned value.
  return SingleObject(env, c, [&](KvContext* ctx, KvSize* count, KvOid* room) {
    return KvCtx_GetObjectsFromEntryPoint(ctx, count, room, k, dict, cls);
  }, "Korvane Java binding error: More than one object found with entry point dict 0x%x", static_cast<unsigned>(dict));
}
KVJ_END(jint)

// ---- Indexes ------------------------------------------------------------------------------------

KVJ_NATIVE(KvNative, jint, getObjectFromIndex, jint c, jobjectArray keys, jint idx, jint cls) {
  // The context passed in goes unnamed because SingleObject finds it again from c. The keys are
  // captured by reference and stay valid, as the whole lookup runs inside WithIndexKeys.
  return WithIndexKeys<jint>(env, c, idx, keys, [&](KvContext*, IndexKeys& k) {
    return SingleObject(env, c, [&](KvContext* ctx, KvSize* count, KvOid* room) {
      return KvCtx_GetObjectsFromIndex(ctx, count, room, k.values(), k.count(), idx, cls);
    }, "Korvane Java binding error: More than one object found with index 0x%x", static_cast<unsigned>(idx));
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jintArray, getObjectsFromIndex, jint c, jobjectArray keys, jint idx, jint cls) {
  // The result type is given explicitly, so a failed description or key conversion answers null
  // here, where getObjectFromIndex answers 0.
  return WithIndexKeys<jintArray>(env, c, idx, keys, [&](KvContext*, IndexKeys& k) {
    return OidList(env, c, [&](KvContext* ctx, KvSize* count, KvOid** oids) {
      return KvCtx_MGetObjectsFromIndex(ctx, count, oids, k.values(), k.count(), idx, cls);
    });
  });
}
KVJ_END(jintArray)
