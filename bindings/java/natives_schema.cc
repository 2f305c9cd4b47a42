// Natives of KvNative: the schema (lookups by name, class lists) and object facts.
#include "natives.h"

using namespace kvj;

namespace {

// A schema object looked up by name with lookup(ctx, &oid, name); the "no such" statuses
// answer 0.
template <typename Lookup>
jint ByName(JNIEnv* env, jint c, jstring name, std::initializer_list<KvStatus> no_such, Lookup lookup) {
  Texts t(env);
  const char* n = t(name, kNameBound);
  if (!t.ok()) return 0;
  return Out<KvOid>(env, c, [&](KvContext* ctx, KvOid* out) { return lookup(ctx, out, n); }, no_such);
}

// A member of a class looked up by name.
template <typename Lookup>
jint MemberByName(JNIEnv* env, jint c, jint cls, jstring name, std::initializer_list<KvStatus> no_such,
                  Lookup lookup) {
  return ByName(env, c, name, no_such, [&](KvContext* ctx, KvOid* out, const char* n) {
    return lookup(ctx, out, static_cast<KvOid>(cls), n);
  });
}

// A list of a class, from its M form.
template <typename List>
jintArray ClassList(JNIEnv* env, jint c, jint cls, List list) {
  return OidList(env, c, [&](KvContext* ctx, KvSize* count, KvOid** oids) {
    return list(ctx, count, oids, static_cast<KvOid>(cls));
  });
}

}  // namespace

KVJ_NATIVE(KvNative, jint, getObjectClass, jint c, jint obj) {
  return Out<KvOid>(env, c, [&](KvContext* ctx, KvOid* out) { return KvCtxGetObjectClass(ctx, out, obj); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getClass, jint c, jstring name) {
  return ByName(env, c, name, {STS_KORVANE_NOSUCHCLASS}, KvCtxGetClass);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getAttribute, jint c, jstring name) {
  return ByName(env, c, name, {STS_KORVANE_NOSUCHATT}, KvCtxGetAttribute);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getRelationship, jint c, jstring name) {
  return ByName(env, c, name, {STS_KORVANE_NOSUCHREL}, KvCtxGetRelationship);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getEntryPointDictionary, jint c, jstring name) {
  return ByName(env, c, name, {STS_KORVANE_NOSUCHEPDICT}, KvCtxGetEntryPointDictionary);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getIndex, jint c, jstring name) {
  return ByName(env, c, name, {STS_KORVANE_NOSUCHINDEX}, KvCtxGetIndex);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getClassAttribute, jint c, jint cls, jstring name) {
  return MemberByName(env, c, cls, name, {STS_KORVANE_NOSUCHCLASSATT, STS_KORVANE_NOSUCHATT}, KvCtx_GetClassAttribute);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getClassMethod, jint c, jint cls, jstring name) {
  return MemberByName(env, c, cls, name, {STS_KORVANE_NOSUCHCLASSMETH, STS_KORVANE_NOSUCHMETHOD}, KvCtx_GetClassMethod);
}
KVJ_END(jint)

// A relationship of the class, else one of its inverse relationships.
KVJ_NATIVE(KvNative, jint, getClassRelationship, jint c, jint cls, jstring name) {
  return MemberByName(env, c, cls, name, {STS_KORVANE_NOSUCHCLASSREL, STS_KORVANE_NOSUCHREL},
                      [](KvContext* ctx, KvOid* out, KvOid k, const char* n) {
                        const KvStatus st = KvCtx_GetClassRelationship(ctx, out, k, n);
                        if (st != STS_KORVANE_NOSUCHCLASSREL && st != STS_KORVANE_NOSUCHREL) return st;
                        return KvCtx_GetClassInverseRelationship(ctx, out, k, n);
                      });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jintArray, getAllAttributes, jint c, jint cls) {
  return ClassList(env, c, cls, KvCtx_MGetAllAttributes);
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, jintArray, getAllRelationships, jint c, jint cls) {
  return ClassList(env, c, cls, KvCtx_MGetAllRelationships);
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, jintArray, getAllInverseRelationships, jint c, jint cls) {
  return ClassList(env, c, cls, KvCtx_MGetAllInverseRelationships);
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, jintArray, getAllSuperclasses, jint c, jint cls) {
  return ClassList(env, c, cls, KvCtx_MGetAllSuperclasses);
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, jintArray, getAllSubclasses, jint c, jint cls) {
  return ClassList(env, c, cls, KvCtx_MGetAllSubclasses);
}
KVJ_END(jintArray)

// The 32-bit count, widened without its sign.
KVJ_NATIVE(KvNative, jlong, getInstancesNumber, jint c, jint cls) {
  return Out<KvSize, jlong>(env, c, [&](KvContext* ctx, KvSize* out) { return KvCtx_GetInstancesNumber(ctx, out, cls); });
}
KVJ_END(jlong)

KVJ_NATIVE(KvNative, jboolean, isInstanceOf, jint c, jint obj, jint cls) {
  return Flag(env, c, [&](KvContext* ctx, int* flag) { return KvCtx_IsInstanceOf(ctx, flag, obj, cls); });
}
KVJ_END(jboolean)

KVJ_NATIVE(KvNative, jboolean, isPredefinedObject, jint c, jint obj) {
  return Flag(env, c, [&](KvContext* ctx, int* flag) { return KvCtxIsPredefinedObject(ctx, flag, obj); });
}
KVJ_END(jboolean)

KVJ_NATIVE(KvNative, jint, objectSize, jint c, jint obj) {
  return Out<KvSize>(env, c, [&](KvContext* ctx, KvSize* out) { return KvCtxObjectSize(ctx, out, obj); });
}
KVJ_END(jint)

// ---- Checks -------------------------------------------------------------------------------------

KVJ_NATIVE(KvNative, void, checkObject, jint c, jint obj) {
  Run(env, c, [&](KvContext* ctx) { return KvCtxCheckObject(ctx, obj); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, checkProperty, jint c, jint property, jint obj) {
  Run(env, c, [&](KvContext* ctx) { return KvCtx_CheckProperty(ctx, property, obj); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, checkAttribute, jint c, jint att, jint obj) {
  Run(env, c, [&](KvContext* ctx) { return KvCtx_CheckAttribute(ctx, att, obj); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, checkRelationship, jint c, jint rel, jint obj) {
  Run(env, c, [&](KvContext* ctx) { return KvCtx_CheckRelationship(ctx, rel, obj); });
}
KVJ_END(void)
