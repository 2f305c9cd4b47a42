// Failures thrown as KvException or KvSQLException.
#include "failures.h"

#include <cstdio>

#include "hooks.h"
#include "javatext.h"

namespace kvj {
namespace {

// The calling thread's error record: the client hands out its text buffer, which holds
// KV_ERROR_TEXT_SIZE bytes, and the bridge writes its own texts there.
void SetErrorText(const char* text) {
  char* record = const_cast<char*>(KvError());
  // A longer text is cut to KV_ERROR_TEXT_SIZE - 1 bytes plus its NUL. Passing text through "%s"
  // keeps a percent sign in it from being read as a conversion.
  std::snprintf(record, KV_ERROR_TEXT_SIZE, "%s", text);
}

void Throw(JNIEnv* env, ClassSlot slot, KvStatus status, const char* text) {
  // This must come before any other step: JNI does not allow strings or objects to be made while
  // an exception is pending.
  if (env->ExceptionCheck()) return;
  jstring message = NewJavaString(env, text);
  if (message == nullptr) return;
  const CachedClass& cached = Cached(slot);
  auto exception =
      static_cast<jthrowable>(env->NewObject(cached.cls, cached.constructor, static_cast<jint>(status), message));
  env->DeleteLocalRef(message);
  if (exception == nullptr) return;
  // The pending exception is held by the virtual machine itself, so the local reference can go
  // right after.
  env->Throw(exception);
  env->DeleteLocalRef(exception);
}

ClassSlot SlotOf(Raises raises) { return raises == Raises::kSql ? kKvSQLException : kKvException; }

}  // namespace

void ThrowStatus(JNIEnv* env, Raises raises, KvStatus status) { Throw(env, SlotOf(raises), status, KvError()); }

void ThrowOwn(JNIEnv* env, Raises raises, KvStatus status, const char* text) {
  SetErrorText(text);
  // The message is read back from the record, not taken from text, so a text that was cut reads
  // the same in the exception and in the error record.
  Throw(env, SlotOf(raises), status, KvError());
}

void ThrowOwnf(JNIEnv* env, Raises raises, KvStatus status, const char* format, unsigned argument) {
  char text[KV_ERROR_TEXT_SIZE];
  std::snprintf(text, sizeof text, format, argument);
  ThrowOwn(env, raises, status, text);
}

void ThrowMessage(JNIEnv* env, Raises raises, KvStatus status, intptr_t argument) {
  KvPrintErrorMessage_(status, argument);
  ThrowStatus(env, raises, status);
}

void ThrowConversion(JNIEnv* env, KvStatus status, const char* text) { ThrowOwn(env, Raises::kClient, status, text); }

}  // namespace kvj
