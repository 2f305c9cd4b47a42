// Natives of KvNative: contexts, connections, transactions, versions, errors and figures.
#include "natives.h"

using namespace kvj;

namespace {

// A new Java string of a text the client answers, or null for none.
jstring AnswerText(JNIEnv* env, const char* text) { return NewJavaString(env, text); }

}  // namespace

// ---- Natives that are a client call on the context -------------------------------------------

#define KVJ_CONTEXT_CALLS(X)                                          \
  X(freeContext, KvCtxFreeContext, (), ())                            \
  X(disconnectDatabase, KvCtxDisconnectDatabase, (), ())              \
  X(startTransaction, KvCtxStartTransaction, (jint priority), (priority)) \
  X(abortTransaction, KvCtxAbortTransaction, (), ())                  \
  X(endVersionAccess, KvCtxEndVersionAccess, (), ())
KVJ_CONTEXT_CALLS(KVJ_CLIENT_RUN)

#define KVJ_CONTEXT_ANSWERS(X)                                                    \
  X(getContextOffset, KvCtxGetContextOffset, (), ())                              \
  X(getNumDataBytesReceived, KvCtxGetNumDataBytesReceived, (), ())                \
  X(getNumDataBytesSent, KvCtxGetNumDataBytesSent, (), ())                        \
  X(getConnectionState, KvCtxGetConnectionState, (), ())                          \
  X(openVersionStream, KvCtxOpenVersionStream, (), ())                            \
  X(getCurrentVersion, KvCtxGetCurrentVersion, (), ())                            \
  X(versionCompare, KvCtxVersionCompare, (jint version1, jint version2), (version1, version2))
KVJ_CONTEXT_ANSWERS(KVJ_CLIENT_OUT)

// ---- Contexts and connections --------------------------------------------------------------

KVJ_NATIVE(KvNative, jint, allocateContext) {
  KvContext* ctx = nullptr;
  if (!Succeeded(env, KvCtxAllocateContext(&ctx))) return 0;
  KvConnection number = 0;
  KvCtxGetContextOffset(ctx, &number);
  return number;
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getContextFromOffset, jint offset) {
  return ContextOf(env, offset, Raises::kClient) != nullptr ? offset : 0;
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, void, connectDatabase, jint c, jstring host, jstring database, jstring user, jstring password) {
  Texts t(env);
  const char* h = t(host, kHostBound);
  const char* d = t(database, kNameBound);
  const char* u = t(user, kUserBound);
  const char* p = t(password, kUserBound);
  if (t.ok()) Run(env, c, [&](KvContext* ctx) { return KvCtxConnectDatabase(ctx, h, d, u, p); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, setConnectionOption, jint c, jint option, jint value) {
  Run(env, c, [&](KvContext* ctx) { return KvCtxSetConnectionOption(ctx, option, value); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, jint, getConnectionOption, jint c, jint option) {
  return Out<int32_t>(env, c, [&](KvContext* ctx, int32_t* out) { return KvCtxGetConnectionOption(ctx, option, out); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, void, setOwnPassword, jint c, jstring old_password, jstring new_password) {
  Texts t(env);
  const char* o = t(old_password, kUserBound);
  const char* n = t(new_password, kUserBound);
  if (t.ok()) Run(env, c, [&](KvContext* ctx) { return KvCtxSetOwnPassword(ctx, o, n); });
}
KVJ_END(void)

// The client's answer as it is; a context number that names none answers as no context does.
KVJ_NATIVE(KvNative, jint, getConfigurationInfo, jint c, jint which) {
  KvContext* ctx = nullptr;
  KvCtxGetContextFromOffset(&ctx, c);
  return static_cast<jint>(KvCtxGetConfigurationInfo(ctx, which));
}
KVJ_END(jint)

// ---- Transactions and versions ----------------------------------------------------------------

// The version name the commit made, when a prefix was given and a name came back.
KVJ_NATIVE(KvNative, jstring, commitTransaction, jint c, jstring prefix) {
  Texts t(env);
  const char* p = t(prefix, kPrefixBound);
  if (!t.ok()) return nullptr;
  char* name = nullptr;
  Run(env, c, [&](KvContext* ctx) { return KvCtxCommitTransaction(ctx, p, p != nullptr ? &name : nullptr); });
  jstring result = name != nullptr && !env->ExceptionCheck() ? AnswerText(env, name) : nullptr;
  KvMFree(name);
  return result;
}
KVJ_END(jstring)

KVJ_NATIVE(KvNative, void, startVersionAccess, jint c, jstring version) {
  Texts t(env);
  const char* v = t(version, kVersionBound);
  if (t.ok()) Run(env, c, [&](KvContext* ctx) { return KvCtxStartVersionAccess(ctx, v); });
}
KVJ_END(void)

// The next named version; null at the end. The buffer holds the longest name (a full
// prefix and eight hexadecimal digits) and its terminator.
KVJ_NATIVE(KvNative, jstring, nextVersion, jint c, jint stream) {
  char name[KV_VERSION_NAME_MAX_LEN + 1] = {};
  bool read = false;
  Run(env, c, [&](KvContext* ctx) {
    const KvStatus st = KvCtxNextVersion(ctx, stream, name, sizeof name);
    read = KV_STS_SUCCESS(st);
    return st;
  }, {STS_KORVANE_ENDOFSTREAM});
  return read ? AnswerText(env, name) : nullptr;
}
KVJ_END(jstring)

// ---- Errors, type names, version ----------------------------------------------------------------

// The thread's error state needs no context: these never throw.
KVJ_NATIVE(KvNative, void, pError, jint, jstring prefix) {
  Texts t(env);
  const char* p = t(prefix, kErrorPrefixBound);
  if (t.ok()) KvPError(p);
}
KVJ_END(void)

KVJ_NATIVE(KvNative, jstring, error, jint) { return AnswerText(env, KvError()); }
KVJ_END(jstring)

KVJ_NATIVE(KvNative, jint, getInvalidObject, jint) { return static_cast<jint>(KvGetInvalidObject()); }
KVJ_END(jint)

KVJ_NATIVE(KvNative, jboolean, checkErrorP, jint status) {
  return KvCheckErrorP(static_cast<KvStatus>(status)) == 1 ? JNI_TRUE : JNI_FALSE;
}
KVJ_END(jboolean)

KVJ_NATIVE(KvNative, jstring, typeToString, jint type) { return AnswerText(env, KvTypeToString(type)); }
KVJ_END(jstring)

KVJ_NATIVE(KvNative, jint, stringToType, jstring name) {
  Texts t(env);
  const char* n = t(name, kTypeNameBound);
  return t.ok() && n != nullptr ? KvStringToType(n) : 0;
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getMajorVersion) { return 7; }
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getMinorVersion) { return 0; }
KVJ_END(jint)
