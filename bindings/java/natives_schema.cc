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

// A relationship of the class, else one of its inverse relationships.
KvStatus ClassOrInverseRelationship(KvContext* ctx, KvOid* out, KvOid cls, const char* name) {
  const KvStatus st = KvCtx_GetClassRelationship(ctx, out, cls, name);
  if (st != STS_KORVANE_NOSUCHCLASSREL && st != STS_KORVANE_NOSUCHREL) return st;
  return KvCtx_GetClassInverseRelationship(ctx, out, cls, name);
}

}  // namespace

// Schema objects by name: the native, its lookup and the statuses that answer 0.
#define KVJ_NAME_LOOKUPS(X)                                                    \
  X(getClass, KvCtxGetClass, STS_KORVANE_NOSUCHCLASS)                          \
  X(getAttribute, KvCtxGetAttribute, STS_KORVANE_NOSUCHATT)                    \
  X(getRelationship, KvCtxGetRelationship, STS_KORVANE_NOSUCHREL)              \
  X(getEntryPointDictionary, KvCtxGetEntryPointDictionary, STS_KORVANE_NOSUCHEPDICT) \
  X(getIndex, KvCtxGetIndex, STS_KORVANE_NOSUCHINDEX)
#define KVJ_DEFINE_NAME_LOOKUP(native, lookup, ...)                         \
  KVJ_NATIVE(KvNative, jint, native, jint c, jstring name) {                \
    return ByName(env, c, name, {__VA_ARGS__}, lookup);                     \
  }                                                                         \
  KVJ_END(jint)
KVJ_NAME_LOOKUPS(KVJ_DEFINE_NAME_LOOKUP)

// Members of a class by name.
#define KVJ_MEMBER_LOOKUPS(X)                                                                         \
  X(getClassAttribute, KvCtx_GetClassAttribute, STS_KORVANE_NOSUCHCLASSATT, STS_KORVANE_NOSUCHATT)    \
  X(getClassMethod, KvCtx_GetClassMethod, STS_KORVANE_NOSUCHCLASSMETH, STS_KORVANE_NOSUCHMETHOD)      \
  X(getClassRelationship, ClassOrInverseRelationship, STS_KORVANE_NOSUCHCLASSREL, STS_KORVANE_NOSUCHREL)
#define KVJ_DEFINE_MEMBER_LOOKUP(native, lookup, ...)                               \
  KVJ_NATIVE(KvNative, jint, native, jint c, jint cls, jstring name) {              \
    return MemberByName(env, c, cls, name, {__VA_ARGS__}, lookup);                  \
  }                                                                                 \
  KVJ_END(jint)
KVJ_MEMBER_LOOKUPS(KVJ_DEFINE_MEMBER_LOOKUP)

// The lists of a class, from their M forms.
#define KVJ_CLASS_LISTS(X)                                           \
  X(getAllAttributes, KvCtx_MGetAllAttributes)                       \
  X(getAllRelationships, KvCtx_MGetAllRelationships)                 \
  X(getAllInverseRelationships, KvCtx_MGetAllInverseRelationships)   \
  X(getAllSuperclasses, KvCtx_MGetAllSuperclasses)                   \
  X(getAllSubclasses, KvCtx_MGetAllSubclasses)
#define KVJ_DEFINE_CLASS_LIST(native, list)                      \
  KVJ_NATIVE(KvNative, jintArray, native, jint c, jint cls) {    \
    return ClassList(env, c, cls, list);                         \
  }                                                              \
  KVJ_END(jintArray)
KVJ_CLASS_LISTS(KVJ_DEFINE_CLASS_LIST)

// Facts of objects, and the schema checks.
#define KVJ_OBJECT_ANSWERS(X)                                   \
  X(getObjectClass, KvCtxGetObjectClass, (jint obj), (obj))     \
  X(objectSize, KvCtxObjectSize, (jint obj), (obj))
#define KVJ_OBJECT_FLAGS(X)                                               \
  X(isInstanceOf, KvCtx_IsInstanceOf, (jint obj, jint cls), (obj, cls))   \
  X(isPredefinedObject, KvCtxIsPredefinedObject, (jint obj), (obj))
#define KVJ_CHECKS(X)                                                                \
  X(checkObject, KvCtxCheckObject, (jint obj), (obj))                                \
  X(checkProperty, KvCtx_CheckProperty, (jint property, jint obj), (property, obj))  \
  X(checkAttribute, KvCtx_CheckAttribute, (jint att, jint obj), (att, obj))          \
  X(checkRelationship, KvCtx_CheckRelationship, (jint rel, jint obj), (rel, obj))
KVJ_OBJECT_ANSWERS(KVJ_CLIENT_OUT)
KVJ_OBJECT_FLAGS(KVJ_CLIENT_FLAG)
KVJ_CHECKS(KVJ_CLIENT_RUN)

// The 32-bit count, widened without its sign.
KVJ_NATIVE(KvNative, jlong, getInstancesNumber, jint c, jint cls) {
  return Out<KvSize, jlong>(env, c, [&](KvContext* ctx, KvSize* out) { return KvCtx_GetInstancesNumber(ctx, out, cls); });
}
KVJ_END(jlong)



// ---- Parameters of stored methods --------------------------------------------------------------

namespace {

// Room for a parameter's name.
constexpr KvSize kParameterNameSize = 257;

// The description, mode and name of a method's parameter (0: its return type).
struct ParameterInfo {
  SqlParamInfo info{};
  int32_t mode = 0;
  char name[kParameterNameSize] = {};
};

bool ReadParameter(JNIEnv* env, jint c, jint method, jint position, ParameterInfo* out) {
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  return ctx != nullptr && Succeeded(env, KvCtxSQLGetMethodParamInfo(ctx, &out->info, &out->mode, out->name,
                                                                     sizeof out->name, method, position));
}

}  // namespace

// The number of parameters; -1 after a failure.
KVJ_NATIVE(KvNative, jint, getNumberOfParameters, jint c, jint method) {
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  int32_t count = -1;
  if (ctx == nullptr || !Succeeded(env, KvCtxSQLNumMethodParams(ctx, &count, method))) return -1;
  return count;
}
KVJ_END(jint)

// The parameter's seven-word type description.
KVJ_NATIVE(KvNative, jintArray, getParameterType, jint c, jint method, jint position) {
  ParameterInfo p;
  static_assert(sizeof p.info == 7 * sizeof(jint));
  return ReadParameter(env, c, method, position, &p) ? NewIntArray(env, &p.info, 7) : nullptr;
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, jstring, getParameterName, jint c, jint method, jint position) {
  ParameterInfo p;
  if (!ReadParameter(env, c, method, position, &p)) return nullptr;
  p.name[kParameterNameSize - 1] = '\0';
  return NewJavaString(env, p.name);
}
KVJ_END(jstring)

KVJ_NATIVE(KvNative, jint, getParameterMode, jint c, jint method, jint position) {
  ParameterInfo p;
  return ReadParameter(env, c, method, position, &p) ? p.mode : 0;
}
KVJ_END(jint)
