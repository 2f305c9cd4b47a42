// How a failure becomes a Java exception. Every failure is thrown as the native's exception
// class with the client status and a text; that text is always also the calling thread's
// error text (KvError), so that the Java side reads the same text through `error` later.
//
// Nothing is thrown while the virtual machine has an exception pending: its own exception
// (an array or string it could not make, say) stands.
#ifndef KORVANEJAVA_FAILURES_H
#define KORVANEJAVA_FAILURES_H

#include <jni.h>

#include "korvane.h"

namespace kvj {

// The exception class of a native's failures: KvException for the client natives,
// KvSQLException for the SQL natives.
enum class Raises { kClient, kSql };

// Throws status with the thread's error text, which the failed client call has set.
void ThrowStatus(JNIEnv* env, Raises raises, KvStatus status);
// Puts the bridge's own text in the thread's error record, then throws it with status.
void ThrowOwn(JNIEnv* env, Raises raises, KvStatus status, const char* text);
// The same with a text formatted from format and one unsigned argument.
void ThrowOwnf(JNIEnv* env, Raises raises, KvStatus status, const char* format, unsigned argument);
// Formats the client's own message of status (with one argument, see
// KvPrintErrorMessage_) into the thread's error record and throws it.
void ThrowMessage(JNIEnv* env, Raises raises, KvStatus status, intptr_t argument = 0);

// The bridge's conversion failures; thrown as KvException whatever the native's class.
void ThrowConversion(JNIEnv* env, KvStatus status, const char* text);
inline void ThrowOutOfMemory(JNIEnv* env) { ThrowConversion(env, STS_KORVANE_MEMORYFAULT, "Out of memory"); }

// Texts of the natives' own failures.
inline constexpr char kNullValue[] = "null value";
inline constexpr char kIncompatibleType[] = "Incompatible type";
inline constexpr char kArrayTooSmall[] = "array too small";
inline constexpr char kInvalidString[] = "invalid string";
// The SQL natives' own spelling.
inline constexpr char kArrayToSmall[] = "array to small";
inline constexpr char kNullQuery[] = "null query";

}  // namespace kvj

#endif  // KORVANEJAVA_FAILURES_H
