// What the natives of the administration tool's classes share: the lock every native
// holds, the bound Java classes, failures thrown as KvDBAException, Java texts both ways,
// database arguments, and administration connections around one operation.
#ifndef ADMINJAVA_NATIVE_SUPPORT_H
#define ADMINJAVA_NATIVE_SUPPORT_H

#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

#include "kvrpc/rpc.h"
#include "kvsadm/kvsadm.h"

// The exported name of a native of com.korvane.dba.jkvsadm.KvDBAJkvsadm; `name` is the
// method name with every '_' written "_1".
#define KVADM_NATIVE(type, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_korvane_dba_jkvsadm_KvDBAJkvsadm_##name

namespace adminjava {

// The bound classes, in binding order.
enum BoundClass {
  kInteger,
  kString,
  kDate,
  kException,
  kVersion,
  kServerInfo,
  kConfigInfo,
  kSiloInfo,
  kDbInfo,
  kPortmonInfo,
  kTransactionInfo,
  kSaveTimeInfo,
  kUserInfo,
  kConnectionInfo,
  kBackupSliceInfo,
  kReplicationInfo,
  kSystemInfo,
  kBoundClasses
};

// Binds every class of the table in order; false (with the message on the standard
// error stream) at the first that cannot be bound.
bool BindClasses(JNIEnv* env);

// The class, its constructor, and KvDBASiloInfo's field "mpath".
jclass ClassOf(BoundClass which);
jmethodID ConstructorOf(BoundClass which);
jfieldID SiloMirrorField();

// Every native holds this scope: one native runs at a time (the routines and buffers
// underneath are process-wide), and the classes are bound on first use. When they cannot
// be bound, ready() is false and an exception is pending.
class NativeScope {
 public:
  explicit NativeScope(JNIEnv* env);
  bool ready() const { return ready_; }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  bool ready_;
};
std::recursive_mutex& NativeLock();

// Throws KvDBAException(status, its message cut to 255 characters).
void Throw(JNIEnv* env, KvStatus status);
// Throws KvDBAException(status, message).
void Throw(JNIEnv* env, KvStatus status, const char* message);
// Throws when status is a failure; true when it is a success.
bool Check(JNIEnv* env, KvStatus status);

// The text of a Java string ("" for null with has() false). A string holding U+0000 is
// refused: the C texts underneath end at their first NUL, so the text would reach the
// server or a file cut there. The refusal is thrown (KvDBAException OUTOFRANGE, "invalid
// string") and ok() is false with the text empty; made while an exception is pending,
// the text is refused too, without a second throw. The natives' frames (ForDatabase)
// stop on the pending exception; a native without one tests ok().
class JavaText {
 public:
  JavaText(JNIEnv* env, jstring text);
  bool ok() const { return !refused_; }
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  bool has() const { return present_; }
  // The text, or null for a null string.
  const char* or_null() const { return present_ ? text_.c_str() : nullptr; }
  // The text, or null when null or empty.
  const char* or_none() const { return present_ && !text_.empty() ? text_.c_str() : nullptr; }

 private:
  std::string text_;
  bool present_ = false;
  bool refused_ = false;
};

// A Java string of UTF-8 text (bytes that are not UTF-8 are taken as Latin-1); null for null.
jstring NewText(JNIEnv* env, const char* text);

// A database argument: checked (1 to 12 letters and digits); a bad name is thrown.
class DbName {
 public:
  DbName(JNIEnv* env, jstring name, bool current = false);
  bool ok() const { return ok_; }
  // The name holds U+0000 (refused as every such text is, whatever the native's BadName).
  bool refused() const { return !name_.ok(); }
  const char* c_str() const { return name_.c_str(); }

 private:
  JavaText name_;
  bool ok_;
};

// What a native does with a database name that fails its check.
enum class BadName { kThrow, kQuiet };

// The frame of a native on a database: the lock, the checked name (copied into the
// current-database buffer when `current`), then body(name). `failure` when the classes
// cannot be bound or the name is bad (thrown, or not with kQuiet).
template <typename Result, typename Body>
Result ForDatabase(JNIEnv* env, jstring db, Result failure, Body body, bool current = false,
                   BadName bad = BadName::kThrow) {
  // An argument refused already (a text holding U+0000) has its exception pending.
  if (env->ExceptionCheck()) return failure;
  NativeScope scope(env);
  if (!scope.ready()) return failure;
  DbName name(env, db, current);
  if (!name.ok()) {
    if (bad == BadName::kQuiet && !name.refused()) env->ExceptionClear();
    return failure;
  }
  return body(name.c_str());
}

// Runs `operation` on an administration connection to `db` (kvsoper, or kvsoos), then
// closes the connection unless it was lost. The status of the connection or of the
// operation.
template <typename Operation>
KvStatus OnServer(const char* db, Operation operation, bool oos = false) {
  kvs_rpc_connection* handle = nullptr;
  const KvStatus connected = oos ? kvsadm_connect_oos(&handle, db) : kvsadm_connect_oper(&handle, db);
  if (!KV_STS_SUCCESS(connected)) return connected;
  const KvStatus status = operation();
  kvsadm_disconnect(handle, status);
  return status;
}

// An array of `count` objects of a bound class, element i made by make(i) in a local
// frame of its own; null with the exception pending when one cannot be made.
template <typename Make>
jobjectArray FillArray(JNIEnv* env, BoundClass element, size_t count, Make make) {
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), ClassOf(element), nullptr);
  for (size_t i = 0; array != nullptr && i < count; ++i) {
    if (env->PushLocalFrame(16) != 0) return nullptr;
    jobject item = make(i);
    if (item != nullptr) env->SetObjectArrayElement(array, static_cast<jsize>(i), item);
    env->PopLocalFrame(nullptr);
    if (item == nullptr || env->ExceptionCheck()) return nullptr;
  }
  return array;
}

// An object of a bound class (local reference).
template <typename... A>
jobject New(JNIEnv* env, BoundClass which, A... arguments) {
  return env->NewObject(ClassOf(which), ConstructorOf(which), arguments...);
}

}  // namespace adminjava

#endif
