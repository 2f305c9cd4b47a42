// What the shapes of the natives share.
#include "natives.h"

#include <new>

namespace kvj {

// Call this only from inside a catch block: the bare throw rethrows the exception being handled,
// and with none it would end the process.
void ThrowForCppException(JNIEnv* env) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(env);
  } catch (...) {
    ThrowConversion(env, STS_KORVANE_INTERNALERROR, "Internal Error");
  }
}

KvContext* ContextOf(JNIEnv* env, jint number, Raises raises) {
  KvContext* ctx = nullptr;
  if (!Succeeded(env, KvCtxGetContextFromOffset(&ctx, number), raises)) return nullptr;
  return ctx;
}

jintArray NewIntArray(JNIEnv* env, const void* values, KvSize n) {
  jintArray array = env->NewIntArray(static_cast<jsize>(n));
  // The elements are copied, so the caller may free values afterwards. An empty list skips the
  // copy, and values may then be null.
  if (array != nullptr && n > 0) env->SetIntArrayRegion(array, 0, static_cast<jsize>(n), static_cast<const jint*>(values));
  return array;
}

bool CheckCount(JNIEnv* env, jlong n, Raises raises) {
  if (n >= 0) return true;
  ThrowMessage(env, raises, STS_KORVANE_INVALNB, static_cast<intptr_t>(n));
  return false;
}

}  // namespace kvj
