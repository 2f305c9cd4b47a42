// The load and unload hooks of libkorvaneJAVA.so and the table they fill.
#include "hooks.h"

#include <cstdio>

namespace kvj {
namespace {

// What the load hook looks up for one class. A row's index is its ClassSlot, so a new class needs
// its row and its enumerator at the same position: kString is 8, and the ninth row is
// java/lang/String.
struct ClassRow {
  const char* name;
  const char* constructor_signature;
  const char* accessor;            // null: none
  const char* accessor_signature;
  const char* constructor_missing;  // the text printed when the constructor is missing, or null
};

// In the order the hook fills them (and reports the first that is missing).
constexpr ClassRow kClassRows[kClassSlots] = {
    {"java/lang/Boolean", "(Z)V", "booleanValue", "()Z", nullptr},
    {"java/lang/Byte", "(B)V", "byteValue", "()B", nullptr},
    {"java/lang/Character", "(C)V", "charValue", "()C", nullptr},
    {"java/lang/Short", "(S)V", "shortValue", "()S", nullptr},
    {"java/lang/Integer", "(I)V", "intValue", "()I", nullptr},
    {"java/lang/Long", "(J)V", "longValue", "()J", nullptr},
    {"java/lang/Float", "(F)V", "floatValue", "()F", nullptr},
    {"java/lang/Double", "(D)V", "doubleValue", "()D", nullptr},
    {"java/lang/String", "([C)V", "toCharArray", "()[C", nullptr},
    {"com/korvane/KvException", "(ILjava/lang/String;)V", nullptr, nullptr,
     "Error:Constructor not found:KvException(int,String)\n"},
    {"com/korvane/sql/KvSQLException", "(ILjava/lang/String;)V", nullptr, nullptr,
     "Error:Constructor not found:KvSQLException(int,String)\n"},
};

// Indexed by ArraySlot, so the order must match that enum. The names are JNI descriptors, the form
// FindClass takes for arrays: "[I" is int[].
constexpr const char* kArrayRows[kArraySlots] = {"[Z", "[B", "[S", "[I", "[J", "[F", "[D", "[Ljava/lang/Object;"};

// The number of value classes whose references the unload hook drops (the exception
// classes stay referenced).
constexpr int kValueClasses = kString + 1;

// Written by the load hook through FillClass and read through Cached. The classes are kept as
// global references because a local one ends when the hook returns and is valid in its own thread
// only.
CachedClass g_classes[kClassSlots];
jclass g_arrays[kArraySlots];

// Gives a global reference, or null when the class is not found or the reference cannot be made.
// Unlike FillClass it prints nothing.
jclass GlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) return nullptr;
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// Looks up the class, then its constructor, then its accessor if the row names one, and stops at
// the first that fails. Fields already set stay set on failure, so a false result can leave a
// partly filled slot.
bool FillClass(JNIEnv* env, const ClassRow& row, CachedClass* out) {
  jclass local = env->FindClass(row.name);
  if (local == nullptr) {
    std::fprintf(stderr, "Error:Class not found:%s\n", row.name);
    return false;
  }
  out->cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (out->cls == nullptr) return false;
  // "<init>" is JNI's name for a constructor. The method IDs stay valid while the class is loaded,
  // which the global reference in out->cls ensures.
  out->constructor = env->GetMethodID(out->cls, "<init>", row.constructor_signature);
  if (out->constructor == nullptr) {
    if (row.constructor_missing != nullptr) {
      std::fputs(row.constructor_missing, stderr);
    } else {
      std::fprintf(stderr, "Error:Constructor not found:%s:%s\n", row.name, row.constructor_signature);
    }
    return false;
  }
  if (row.accessor != nullptr) {
    out->accessor = env->GetMethodID(out->cls, row.accessor, row.accessor_signature);
    if (out->accessor == nullptr) {
      std::fprintf(stderr, "Error:Method not found:%s:%s\n", row.name, row.accessor_signature);
      return false;
    }
  }
  return true;
}

}  // namespace

// The slot is not checked, so it must be a real row, below kClassSlots.
const CachedClass& Cached(ClassSlot slot) { return g_classes[slot]; }

jclass CachedArray(ArraySlot slot) { return g_arrays[slot]; }

}  // namespace kvj

// Fills the classes first, then the arrays. Returning -1, which is no JNI version, makes the
// virtual machine refuse the library, so no native runs with a half-filled table.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) return -1;
  for (int i = 0; i < kvj::kClassSlots; ++i) {
    if (!kvj::FillClass(env, kvj::kClassRows[i], &kvj::g_classes[i])) return -1;
  }
  for (int i = 0; i < kvj::kArraySlots; ++i) {
    kvj::g_arrays[i] = kvj::GlobalClass(env, kvj::kArrayRows[i]);
    if (kvj::g_arrays[i] == nullptr) return -1;
  }
  return JNI_VERSION_1_2;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) return;
  for (int i = 0; i < kvj::kValueClasses; ++i) {
    if (kvj::g_classes[i].cls != nullptr) env->DeleteGlobalRef(kvj::g_classes[i].cls);
    // Clearing the pointer keeps a dropped reference from being used or deleted again.
    kvj::g_classes[i].cls = nullptr;
  }
}
