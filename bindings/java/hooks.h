// The references every native shares: the Java classes the bridge converts to and from,
// their constructors and accessors, and the two exception classes. The load hook fills the
// table once, before any native can run; natives of every thread only read it afterwards.
#ifndef KORVANEJAVA_HOOKS_H
#define KORVANEJAVA_HOOKS_H

#include <jni.h>

namespace kvj {

// A cached class with its constructor and, for the wrappers, its accessor.
struct CachedClass {
  jclass cls = nullptr;            // global reference
  jmethodID constructor = nullptr;
  jmethodID accessor = nullptr;    // null where the class has none
};

// Rows of the table, in the order the load hook fills them.
enum ClassSlot {
  kBoolean,
  kByte,
  kCharacter,
  kShort,
  kInteger,
  kLong,
  kFloat,
  kDouble,
  kString,
  kKvException,
  kKvSQLException,
  kClassSlots
};

// Array classes that arguments are checked against before their elements are read.
enum ArraySlot {
  kBooleanArray,
  kByteArray,
  kShortArray,
  kIntArray,
  kLongArray,
  kFloatArray,
  kDoubleArray,
  kObjectArray,
  kArraySlots
};

// The cached table. REQUIRES: the load hook has succeeded.
const CachedClass& Cached(ClassSlot slot);
jclass CachedArray(ArraySlot slot);

}  // namespace kvj

#endif  // KORVANEJAVA_HOOKS_H
