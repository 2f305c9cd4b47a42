// Java values to and from the values of the client interface, chosen by value type code.
//
//   client codes                      Java scalar            Java list or array
//   1 OID, 46 INTEGER (47, 48)        Integer                int[]
//   4 NULL                            null                   -
//   5-7, 39, 40 byte strings          -                      byte[]
//   8 TEXT, 14 STRING (15, 16)        String                 String[]
//   9 CHAR                            Character (one byte)   -
//   10 BOOLEAN (11)                   Boolean (C: 1 or 0)    boolean[]
//   18 DOUBLE (19, 20)                Double                 double[]
//   22 FLOAT (23, 24)                 Float                  float[]
//   26 DATE, 30 TIMESTAMP (27, 31)    short[7]               short[7 * n]
//   34 INTERVAL (35)                  Long (milliseconds)    long[] of milliseconds
//   38 BYTE                           Byte                   byte[]
//   42 SHORT (43, 44)                 Short                  short[]
//   50 LONG (51)                      Long                   long[]
//   54 NUMERIC (55)                   String (decimal text)  String[]
//
// A date or timestamp in Java is year, month, day, hour, minute, second, milliseconds.
// Java's dates and intervals hold milliseconds: a client value with a part of a
// millisecond is refused (INVALTIMESTAMP, INVALTIMEINTERVAL) rather than handed over cut.
//
// Every function that can fail answers false (or null) with a Java exception thrown or
// pending. A Java argument of the wrong class is refused with INCOMPTYPE before any of its
// contents is read.
#ifndef KORVANEJAVA_CONVERSIONS_H
#define KORVANEJAVA_CONVERSIONS_H

#include <jni.h>

#include <cstdint>
#include <vector>

#include "korvane.h"
#include "kvbindings/valuetypes.h"

namespace kvj {

// ---- Dates, intervals and numerics ------------------------------------------------------

void kvj_timestamp_from_java(KvTimestamp* out, const jshort* shorts);
void kvj_timestamp_to_java(const KvTimestamp& in, jshort* shorts);
// Days beyond 32 bits saturate, so that the client refuses the interval.
void kvj_interval_from_millis(KvInterval* out, jlong millis);
// 0 for a null record.
jlong kvj_interval_to_millis(const KvInterval* in);
// Whether Java's form holds the value to the microsecond (its dates and intervals hold
// milliseconds); when not, INVALTIMESTAMP or INVALTIMEINTERVAL is thrown.
bool kvj_holds_millis(JNIEnv* env, const KvTimestamp& timestamp);
bool kvj_holds_millis(JNIEnv* env, const KvInterval& interval);
// The decimal text of s (a null string is the empty text); INVALNUMFORMAT for a text that
// is not ASCII or longer than any numeric, else the client's parse failure.
bool kvj_numeric_from_string(JNIEnv* env, KvNumeric* out, jstring s);
// The decimal text of a numeric; null for a null record (nothing thrown), or on a failure.
jstring kvj_numeric_to_string(JNIEnv* env, const KvNumeric* in);

// ---- Scalars ----------------------------------------------------------------------------

// A KV_CHAR value is one byte, which a Java character holds unsigned (byte 0xE9 is
// U+00E9). A character above U+00FF has no byte: OUTOFRANGE is thrown.
bool kvj_char_to_byte(JNIEnv* env, jchar c, uint8_t* out);
constexpr jchar kvj_byte_to_char(uint8_t b) { return b; }

// Room for one C value of any scalar code.
using ScalarSlot = kv::bindings::ScalarSlot;

// The C form of a Java scalar by the code's table row (texts are not converted here).
bool kvj_object_to_value(JNIEnv* env, jobject object, KvType code, ScalarSlot* out);

// A new Java object for a client value: the scalar form for a scalar code (and for code
// 2, a selection handle), the array form of `count` elements for a list code. `size` is
// the byte size of byte strings and of UTF-16 texts (character encoding 9). Null for
// KV_NULL, a null value or a code without a Java form; null with an exception for rank 2
// or more, or when the virtual machine refuses.
jobject kvj_value_to_object(JNIEnv* env, KvType code, int32_t encoding, const void* value, uint32_t rank,
                            uint32_t count, uint32_t size);

// ---- Lists and arrays -------------------------------------------------------------------

// The C form of one Java list or array, valid between kvj_array_to_c and
// kvj_release_array. Primitive arrays whose C form is the Java one are used in the
// virtual machine's own element buffer; the others are converted into the bridge's.
class CArray {
 public:
  explicit CArray(JNIEnv* env) : env_(env) {}
  ~CArray();  // gives the elements back unchanged if kvj_release_array was not called
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;

  void* data() const { return data_; }
  uint32_t count() const { return count_; }
  // The Java array's length (elements, not records).
  uint32_t length() const { return length_; }
  // Only the first n values (of a converted buffer) go back to Java.
  void Keep(uint32_t n) {
    if (n < count_) count_ = n;
  }

 private:
  friend bool kvj_array_to_c(JNIEnv*, jobject, KvType, CArray*, bool);
  friend bool kvj_release_array(JNIEnv*, KvType, jobject, CArray*, jint);
  void GiveBack(jint mode);

  JNIEnv* env_;
  jobject array_ = nullptr;
  KvType code_ = 0;
  void* data_ = nullptr;       // what the client call takes
  void* elements_ = nullptr;   // the virtual machine's element buffer, when taken
  uint32_t count_ = 0;         // C values
  uint32_t length_ = 0;        // Java elements
  std::vector<unsigned char> converted_;  // the bridge's own buffer
};

// Takes the C form of `array` for `code` into *out; a null array gives count 0 and no
// data. String lists are refused ("Internal Error"; their natives convert them), codes
// without an array form too ("Unsupported Type"). A date or timestamp takes a short[] of
// exactly 7 values, a list of them 7 a record: a short[] too short for a date is refused
// with ARRAYTOOSMALL, one with shorts left over with INVALTIMESTAMP. With for_output the
// bridge's own buffer is left zero rather than filled from the Java values, for a call
// that only writes it (the shorts after the last whole record are then left alone).
bool kvj_array_to_c(JNIEnv* env, jobject array, KvType code, CArray* out, bool for_output = false);
// Gives the array back. With mode 0 what the client wrote reaches the Java array
// (converted back for the codes the bridge converts); with JNI_ABORT the Java array stays
// as it was.
bool kvj_release_array(JNIEnv* env, KvType code, jobject array, CArray* in, jint mode);

// True when `object` is a (non-null or null) instance of the array class; else INCOMPTYPE
// is thrown.
bool CheckArrayClass(JNIEnv* env, jobject object, KvType code);

}  // namespace kvj

#endif  // KORVANEJAVA_CONVERSIONS_H
