// Java values to and from client values.
#include "conversions.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "failures.h"
#include "hooks.h"
#include "javatext.h"
#include "typecodes.h"

namespace kvj {
namespace {

// The longest decimal text of a numeric: 38 digits, a sign and a point.
constexpr size_t kNumericTextMax = 40;
// Room for printing one: the text and its NUL, rounded up.
constexpr size_t kNumericPrintSize = 42;

// Thrown in two places: by kvj_array_to_c for a code that has no array form, and by
// kvj_release_array for a form that holds neither element buffer nor converted values.
constexpr KvStatus kUnsupported = STS_KORVANE_INVALATTTYPE;

// ---- The Java primitive arrays, one row each --------------------------------------------

#define KVJ_PRIMITIVES(X)                   \
  X(jboolean, Boolean, kBooleanArray)       \
  X(jbyte, Byte, kByteArray)                \
  X(jshort, Short, kShortArray)             \
  X(jint, Int, kIntArray)                   \
  X(jlong, Long, kLongArray)                \
  X(jfloat, Float, kFloatArray)             \
  X(jdouble, Double, kDoubleArray)

// Declared without a body, so that using it for a type without a row in KVJ_PRIMITIVES fails to
// compile instead of picking a wrong JNI call.
template <typename E>
struct Primitive;

// Pastes the row's names into the JNI calls: the jint row gives jintArray, GetIntArrayElements,
// NewIntArray and so on. The array comes in as a plain jobject and is cast without a check, so the
// caller must have tested its class first. Release takes a void pointer because CArray keeps its
// elements untyped.
#define KVJ_PRIMITIVE(E, Name, Slot)                                                                          \
  template <>                                                                                                 \
  struct Primitive<E> {                                                                                       \
    using Array = E##Array;                                                                                   \
    static constexpr ArraySlot kSlot = Slot;                                                                  \
    static E* Get(JNIEnv* env, jobject a) { return env->Get##Name##ArrayElements(static_cast<Array>(a), nullptr); } \
    static void Release(JNIEnv* env, jobject a, void* p, jint mode) {                                         \
      env->Release##Name##ArrayElements(static_cast<Array>(a), static_cast<E*>(p), mode);                     \
    }                                                                                                         \
    static Array New(JNIEnv* env, jsize n) { return env->New##Name##Array(n); }                               \
    static void Set(JNIEnv* env, jobject a, jsize from, jsize n, const E* values) {                           \
      env->Set##Name##ArrayRegion(static_cast<Array>(a), from, n, values);                                    \
    }                                                                                                         \
    static void Read(JNIEnv* env, jobject a, jsize from, jsize n, E* values) {                                \
      env->Get##Name##ArrayRegion(static_cast<Array>(a), from, n, values);                                    \
    }                                                                                                         \
  };
KVJ_PRIMITIVES(KVJ_PRIMITIVE)
#undef KVJ_PRIMITIVE

// Calls f with a value of the Java element type of a list code whose C form is the Java
// one; false for every other code.
template <typename F>
bool WithDirectElement(KvType code, F f) {
  // The value handed to f is zero and counts only for its type, which the callers take back with
  // decltype. The boolean list 11 must stay out of this switch: its C values are 4 bytes wide and
  // a jboolean is one, so it has to be converted element by element.
  switch (code) {
    case 5: case 6: case 7: case 39: case 40: f(jbyte{}); return true;
    case 19: case 20: f(jdouble{}); return true;
    case 23: case 24: f(jfloat{}); return true;
    case 43: case 44: f(jshort{}); return true;
    case 47: case 48: f(jint{}); return true;
    case 51: f(jlong{}); return true;
    default: return false;
  }
}

// The Java array class of a list code's array form; false for codes without one.
bool ArraySlotOf(KvType code, ArraySlot* slot) {
  // The codes that need no conversion get their class from the primitive row; the switch below
  // adds the ones whose C form differs from the Java one.
  bool direct = WithDirectElement(code, [&](auto e) { *slot = Primitive<decltype(e)>::kSlot; });
  if (direct) return true;
  switch (code) {
    case 11: *slot = kBooleanArray; return true;
    // The scalar codes 26 and 30 stand beside their lists because a single date is already a short
    // array in Java.
    case 26: case 27: case 30: case 31: *slot = kShortArray; return true;
    case 35: *slot = kLongArray; return true;
    // For numerics this class says nothing about the elements, so NumericElement tests each one as
    // it is read.
    case 15: case 16: case 55: *slot = kObjectArray; return true;
    default: return false;
  }
}

bool IsInstance(JNIEnv* env, jobject object, jclass cls) { return env->IsInstanceOf(object, cls) == JNI_TRUE; }

// The records of a Java date or timestamp (one) or of a list of them (list) in a short[]
// of `length` values: whole records of 7 only, so that no short is dropped unseen.
bool DateRecords(JNIEnv* env, uint32_t length, bool list, uint32_t* records) {
  // A single date must have exactly 7 shorts: 5 are too small, and 14 fall through to the
  // timestamp failure below. A list of 14 makes 2 records, one of 10 is refused for its 3 spare
  // shorts, and an empty list is fine with 0 records.
  if (!list && length < kShortsPerDate) {
    ThrowConversion(env, STS_KORVANE_ARRAYTOOSMALL, kArrayTooSmall);
    return false;
  }
  if (length % kShortsPerDate != 0 || (!list && length != kShortsPerDate)) {
    ThrowMessage(env, Raises::kClient, STS_KORVANE_INVALTIMESTAMP);
    return false;
  }
  *records = length / kShortsPerDate;
  return true;
}

// Answers false in every case, so that a caller can throw and fail in one return statement.
bool RefuseClass(JNIEnv* env) {
  ThrowConversion(env, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
  return false;
}

// Allocates n zeroed values of `size` bytes into *out; "Out of memory" on failure.
bool Allocate(JNIEnv* env, std::vector<unsigned char>* out, size_t n, size_t size) {
  try {
    // The extra byte has a second use: kvj_release_array takes an empty vector to mean that
    // nothing was converted, so even an array of 0 elements must leave one byte here.
    out->assign(n * size + 1, 0);  // never empty, so that data() is a usable buffer
    return true;
  } catch (const std::bad_alloc&) {
    // The C++ exception ends here and becomes a Java one, because it must not unwind through the
    // virtual machine's native call frames.
    ThrowOutOfMemory(env);
    return false;
  }
}

// The elements of a numeric list, each a String (or null); INCOMPTYPE for another object.
jstring NumericElement(JNIEnv* env, jobject array, jsize i, bool* ok) {
  // A null result is ambiguous, as a null element is allowed, so failure is told through ok and
  // not through the returned reference.
  jobject element = env->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
  *ok = !env->ExceptionCheck();
  if (*ok && element != nullptr && !IsInstance(env, element, Cached(kString).cls)) {
    env->DeleteLocalRef(element);
    *ok = RefuseClass(env);
    return nullptr;
  }
  return static_cast<jstring>(element);
}

template <typename E>
jobject NewPrimitiveArray(JNIEnv* env, const void* values, uint32_t n) {
  // A null array means the virtual machine could not allocate it and has an exception pending; it
  // is passed on as it is. With n of 0 the values are not touched.
  auto array = Primitive<E>::New(env, static_cast<jsize>(n));
  if (array != nullptr && n > 0) Primitive<E>::Set(env, array, 0, static_cast<jsize>(n), static_cast<const E*>(values));
  return array;
}

// A String[] of n elements made by make(i) (a null element stays null).
template <typename Make>
jobject NewStringArray(JNIEnv* env, uint32_t n, Make make) {
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(n), Cached(kString).cls, nullptr);
  for (uint32_t i = 0; array != nullptr && i < n; ++i) {
    bool made = true;
    jstring element = make(i, &made);
    // A failure of make ends the whole array, either by its flag or by a pending exception.
    // DeleteLocalRef is one of the few JNI calls permitted while an exception is pending, so the
    // half-filled array can still be dropped.
    if (!made || env->ExceptionCheck()) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
    // The array was created with null in each place, so a null element needs no store.
    if (element == nullptr) continue;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
    // Without this, each element would hold a local reference until the native returns, and a long
    // list could exhaust the table.
    env->DeleteLocalRef(element);
  }
  return array;
}

jobject NewWrapper(JNIEnv* env, ClassSlot slot, jvalue value) {
  const CachedClass& c = Cached(slot);
  // NewObjectA reads its arguments from an array of jvalue; the address of the one value serves as
  // an array of length one, which suits constructors with a single parameter.
  return env->NewObjectA(c.cls, c.constructor, &value);
}

template <typename T>
T Read(const void* value) {
  // Copied byte by byte because the client's buffer is untyped and need not be aligned for T. T
  // must be a trivially copyable type, and its size decides how many bytes are read.
  T out;
  std::memcpy(&out, value, sizeof out);
  return out;
}

// A new wrapper of class `slot` holding the C value read as T.
template <typename T, typename M>
jobject Wrap(JNIEnv* env, ClassSlot slot, M jvalue::*member, const void* value) {
  // T is the C type that is read and is named by the caller; the jvalue member selects the Java
  // type it is cast to. The two must agree with the constructor cached for the slot, since JNI
  // does not check the union's field.
  jvalue v{};
  v.*member = static_cast<M>(Read<T>(value));
  return NewWrapper(env, slot, v);
}

jobject ScalarToObject(JNIEnv* env, KvType code, int32_t encoding, const void* value, uint32_t size) {
  switch (code) {
    case KV_OID: case kSelectionType: case KV_INTEGER: return Wrap<int32_t>(env, kInteger, &jvalue::i, value);
    case KV_BOOLEAN:
      // Only the exact value 1 is true; 0 and any other number become false. The list and release
      // paths use the same test.
      return NewWrapper(env, kBoolean, jvalue{.z = static_cast<jboolean>(Read<int32_t>(value) == 1 ? JNI_TRUE : JNI_FALSE)});
    case KV_DOUBLE: return Wrap<double>(env, kDouble, &jvalue::d, value);
    case KV_FLOAT: return Wrap<float>(env, kFloat, &jvalue::f, value);
    case KV_BYTE: return Wrap<int8_t>(env, kByte, &jvalue::b, value);
    case KV_SHORT: return Wrap<int16_t>(env, kShort, &jvalue::s, value);
    case KV_LONG: return Wrap<int64_t>(env, kLong, &jvalue::j, value);
    case KV_CHAR: return NewWrapper(env, kCharacter, jvalue{.c = kvj_byte_to_char(Read<uint8_t>(value))});
    case KV_INTERVAL: {
      const auto interval = Read<KvInterval>(value);
      // Must come before the conversion, which divides the microseconds by 1000 and would silently
      // lose the rest: 1500 microseconds are refused here rather than returned as 1 millisecond.
      if (!kvj_holds_millis(env, interval)) return nullptr;
      return NewWrapper(env, kLong, jvalue{.j = kvj_interval_to_millis(&interval)});
    }
    case KV_NUMERIC: {
      const auto numeric = Read<KvNumeric>(value);
      return kvj_numeric_to_string(env, &numeric);
    }
    case KV_DATE: case KV_TIMESTAMP: {
      jshort shorts[kShortsPerDate];
      if (!kvj_holds_millis(env, Read<KvTimestamp>(value))) return nullptr;
      kvj_timestamp_to_java(Read<KvTimestamp>(value), shorts);
      return NewPrimitiveArray<jshort>(env, shorts, kShortsPerDate);
    }
    case KV_TEXT: case KV_STRING:
      if (encoding == kUtf16Encoding) {
        // The size is in bytes and its last two-byte unit is left off as the terminator: 12 bytes
        // give 12 / 2 - 1 = 5 units. The test for 2 keeps a size of 0 or 1 from wrapping around to
        // a huge unsigned count.
        const uint32_t units = size >= 2 ? size / 2 - 1 : 0;
        return NewJavaStringUtf16(env, static_cast<const char16_t*>(value), units);
      }
      // In other encodings the size is not passed on, so the text has to end with a NUL.
      return NewJavaString(env, static_cast<const char*>(value));
    default:
      return nullptr;
  }
}

jobject ListToObject(JNIEnv* env, KvType code, const void* value, uint32_t n, uint32_t size) {
  if (IsStringList(code)) {
    const auto* texts = static_cast<char* const*>(value);
    // The made flag is ignored here, so a null from NewJavaString without an exception becomes a
    // null element; with one pending, NewStringArray gives up.
    return NewStringArray(env, n, [&](uint32_t i, bool*) { return NewJavaString(env, texts[i]); });
  }
  jobject array = nullptr;
  // True means that the code was a direct one, not that the array was made. A failed allocation
  // therefore still returns from here, as null with its exception, and does not fall into the
  // switch.
  if (WithDirectElement(code, [&](auto e) {
        using E = decltype(e);
        // A byte string's array holds its byte size (not its element count).
        const uint32_t elements = sizeof(E) == 1 ? size : n;
        array = NewPrimitiveArray<E>(env, value, elements);
      })) {
    return array;
  }
  const auto* bytes = static_cast<const unsigned char*>(value);
  switch (code) {
    case KV_BOOLEAN_LIST: {
      // A jboolean is an unsigned char and not bool, so this is an ordinary vector whose data()
      // can be handed to JNI.
      std::vector<jboolean> flags(n);
      for (uint32_t i = 0; i < n; ++i) flags[i] = Read<int32_t>(bytes + 4 * i) == 1 ? JNI_TRUE : JNI_FALSE;
      return NewPrimitiveArray<jboolean>(env, flags.data(), n);
    }
    case KV_DATE_LIST: case KV_TIMESTAMP_LIST: {
      std::vector<jshort> shorts(static_cast<size_t>(n) * kShortsPerDate);
      for (uint32_t i = 0; i < n; ++i) {
        const auto timestamp = Read<KvTimestamp>(bytes + sizeof(KvTimestamp) * i);
        // One value with a part of a millisecond refuses the whole list. All records are converted
        // before the Java array is created, so nothing has to be undone.
        if (!kvj_holds_millis(env, timestamp)) return nullptr;
        kvj_timestamp_to_java(timestamp, &shorts[size_t{i} * kShortsPerDate]);
      }
      return NewPrimitiveArray<jshort>(env, shorts.data(), n * kShortsPerDate);
    }
    case KV_INTERVAL_LIST: {
      std::vector<jlong> millis(n);
      for (uint32_t i = 0; i < n; ++i) {
        const auto interval = Read<KvInterval>(bytes + sizeof(KvInterval) * i);
        if (!kvj_holds_millis(env, interval)) return nullptr;
        millis[i] = kvj_interval_to_millis(&interval);
      }
      return NewPrimitiveArray<jlong>(env, millis.data(), n);
    }
    case KV_NUMERIC_LIST:
      return NewStringArray(env, n, [&](uint32_t i, bool* made) {
        const auto numeric = Read<KvNumeric>(bytes + sizeof(KvNumeric) * i);
        // The record passed is never null, so a null text here can only be a failure and must stop
        // the list instead of leaving a null element.
        jstring text = kvj_numeric_to_string(env, &numeric);
        *made = text != nullptr;
        return text;
      });
    default:
      return nullptr;
  }
}

}  // namespace

// ---- Dates, intervals and numerics ------------------------------------------------------

void kvj_timestamp_from_java(KvTimestamp* out, const jshort* shorts) {
  // The fields are cast, not checked: a negative short wraps to a large unsigned value, -1
  // becoming 65535. Judging the ranges is left to the client.
  out->year = static_cast<uint16_t>(shorts[0]);
  out->month = static_cast<uint16_t>(shorts[1]);
  out->day = static_cast<uint16_t>(shorts[2]);
  out->hour = static_cast<uint16_t>(shorts[3]);
  out->minute = static_cast<uint16_t>(shorts[4]);
  out->second = static_cast<uint16_t>(shorts[5]);
  // Taken with its sign: a negative count makes a microsecond field the client refuses.
  out->microsecond = static_cast<uint32_t>(static_cast<int32_t>(shorts[6]) * 1000);
}

void kvj_timestamp_to_java(const KvTimestamp& in, jshort* shorts) {
  shorts[0] = static_cast<jshort>(in.year);
  shorts[1] = static_cast<jshort>(in.month);
  shorts[2] = static_cast<jshort>(in.day);
  shorts[3] = static_cast<jshort>(in.hour);
  shorts[4] = static_cast<jshort>(in.minute);
  shorts[5] = static_cast<jshort>(in.second);
  // Drops whatever is below a millisecond: 123000 becomes 123, and 123456 would too. Callers ask
  // kvj_holds_millis first and do not hand over the shorts when it says no.
  shorts[6] = static_cast<jshort>(in.microsecond / 1000);
}

void kvj_interval_from_millis(KvInterval* out, jlong millis) {
  // Zero counts as positive. Traced for -90061001: the sign is -1 and m is 90061001, which leaves
  // 1000 microseconds and 90061 seconds; these split into 1 second, 1 minute, 1 hour and 1 day.
  out->sign = millis < 0 ? -1 : 1;
  // The magnitude is unsigned, so that the most negative count has one too.
  uint64_t m = millis < 0 ? 0 - static_cast<uint64_t>(millis) : static_cast<uint64_t>(millis);
  out->microseconds = static_cast<int32_t>(m % 1000 * 1000);
  uint64_t t = m / 1000;
  out->seconds = static_cast<uint16_t>(t % 60);
  t /= 60;
  out->minutes = static_cast<uint16_t>(t % 60);
  t /= 60;
  out->hours = static_cast<uint16_t>(t % 24);
  t /= 24;
  // A jlong of milliseconds can reach about 107 billion days, far past 32 bits, and a plain cast
  // would wrap to some believable smaller number.
  out->days = t > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                             : static_cast<int32_t>(t);
}

// The days are widened before the first multiplication, so that even the largest 32-bit count of
// days fits. The inverse of kvj_interval_from_millis: one day, hour, minute and second with 1000
// microseconds and sign -1 give -90061001. Any sign other than 1 is taken as negative.
jlong kvj_interval_to_millis(const KvInterval* in) {
  if (in == nullptr) return 0;
  const int64_t magnitude =
      ((((static_cast<int64_t>(in->days) * 24 + in->hours) * 60 + in->minutes) * 60 + in->seconds) * 1000) +
      in->microseconds / 1000;
  return in->sign == 1 ? magnitude : -magnitude;
}

bool kvj_holds_millis(JNIEnv* env, const KvTimestamp& timestamp) {
  // Tests only for a remainder: 5000 passes, 5001 does not. It does not judge whether the other
  // fields make a real date.
  if (timestamp.microsecond % 1000 == 0) return true;
  ThrowConversion(env, STS_KORVANE_INVALTIMESTAMP, "KvTimestamp->short[] conversion failed");
  return false;
}

bool kvj_holds_millis(JNIEnv* env, const KvInterval& interval) {
  if (interval.microseconds % 1000 == 0) return true;
  ThrowConversion(env, STS_KORVANE_INVALTIMEINTERVAL, "KvInterval->milliseconds conversion failed");
  return false;
}

bool kvj_numeric_from_string(JNIEnv* env, KvNumeric* out, jstring s) {
  // Done before anything can fail, so the digits are zero on each early return.
  std::memset(out->digits, 0, sizeof out->digits);
  JavaText text;
  // A null result alone is not a failure: a null string has no text either, and goes on as the
  // empty text. Only a pending exception ends the conversion here.
  if (kvj_string(env, s, &text, kNumericTextMax + 1) == nullptr && env->ExceptionCheck()) return false;
  const char* chars = text.c_str() != nullptr ? text.c_str() : "";
  const size_t length = std::strlen(chars);
  bool ascii = true;
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and
  // pass as less than 0x80.
  for (size_t i = 0; i < length; ++i) ascii = ascii && static_cast<unsigned char>(chars[i]) < 0x80;
  if (!ascii || length > kNumericTextMax) {
    ThrowMessage(env, Raises::kClient, STS_KORVANE_INVALNUMFORMAT);
    return false;
  }
  // The text's own precision and scale, so that every numeric the client holds (up to 38
  // digits) crosses whole.
  int precision = 0;
  int scale = 0;
  // Each step runs only if the one before succeeded, so st keeps the first failure and that is the
  // status thrown below.
  KvStatus st = KvNumericGetPrecision(&precision, chars);
  if (KV_STS_SUCCESS(st)) st = KvNumericGetScale(&scale, chars);
  if (KV_STS_SUCCESS(st)) st = KvNumericBuild(out, chars, precision, scale);
  if (KV_STS_SUCCESS(st)) return true;
  // The numeric functions set no text of their own.
  ThrowMessage(env, Raises::kClient, st);
  return false;
}

jstring kvj_numeric_to_string(JNIEnv* env, const KvNumeric* in) {
  if (in == nullptr) return nullptr;
  char text[kNumericPrintSize];
  const KvStatus st = KvNumericPrint(text, sizeof text, in);
  if (!KV_STS_SUCCESS(st)) {
    // The buffer size goes along as an argument for the message text, widened to the pointer-sized
    // integer that is passed there.
    ThrowMessage(env, Raises::kClient, st, static_cast<intptr_t>(sizeof text));
    return nullptr;
  }
  return NewJavaString(env, text);
}

// ---- Scalars ----------------------------------------------------------------------------

bool kvj_char_to_byte(JNIEnv* env, jchar c, uint8_t* out) {
  // Refused rather than cut to its low byte: the euro sign U+20AC would otherwise arrive as 0xAC,
  // a different character.
  if (c > 0xFF) {
    ThrowMessage(env, Raises::kClient, STS_KORVANE_OUTOFRANGE);
    return false;
  }
  *out = static_cast<uint8_t>(c);
  return true;
}

bool kvj_object_to_value(JNIEnv* env, jobject object, KvType code, ScalarSlot* out) {
  *out = ScalarSlot{};
  // Succeeds with the zeroed slot, whatever the object is; it is not looked at.
  if (code == KV_NULL) return true;
  // The wrapper (or array) class each code reads, and how.
  ClassSlot wrapper = kClassSlots;
  // Settles the class before the object is touched. A code without a row here, the texts and lists
  // among them, is an internal error even when the object is null.
  switch (code) {
    case KV_OID: case KV_INTEGER: wrapper = kInteger; break;
    case KV_CHAR: wrapper = kCharacter; break;
    case KV_BOOLEAN: wrapper = kBoolean; break;
    case KV_DOUBLE: wrapper = kDouble; break;
    case KV_FLOAT: wrapper = kFloat; break;
    case KV_BYTE: wrapper = kByte; break;
    case KV_SHORT: wrapper = kShort; break;
    case KV_LONG: case KV_INTERVAL: wrapper = kLong; break;
    case KV_NUMERIC: wrapper = kString; break;
    // A date has no wrapper class. The slot keeps its kClassSlots marker, which must not be looked
    // up; the date branch below returns before that happens.
    case KV_DATE: case KV_TIMESTAMP: break;
    default:
      ThrowConversion(env, STS_KORVANE_INTERNALERROR, "Internal Error");
      return false;
  }
  if (object == nullptr) {
    ThrowMessage(env, Raises::kClient, STS_KORVANE_NULLPOINTER);
    return false;
  }
  if (IsDateOrTimestamp(code)) {
    uint32_t records = 0;
    // The order is essential: GetArrayLength and the region read are only defined on an array of
    // the right type, and the length must be exactly 7 before 7 shorts are copied.
    if (!CheckArrayClass(env, object, code) ||
        !DateRecords(env, static_cast<uint32_t>(env->GetArrayLength(static_cast<jarray>(object))), false, &records)) {
      return false;
    }
    jshort shorts[kShortsPerDate];
    // Copies the shorts into the local array, so there is no element buffer to give back on the
    // failure path.
    Primitive<jshort>::Read(env, object, 0, kShortsPerDate, shorts);
    if (env->ExceptionCheck()) return false;
    kvj_timestamp_from_java(&out->timestamp, shorts);
    return true;
  }
  const CachedClass& c = Cached(wrapper);
  // The accessor calls below use a method id of this class, which is undefined on an object of
  // another one, so the test cannot be moved or left out.
  if (!IsInstance(env, object, c.cls)) return RefuseClass(env);
  switch (code) {
    case KV_OID: case KV_INTEGER: out->i4 = env->CallNonvirtualIntMethod(object, c.cls, c.accessor); break;
    case KV_CHAR: {
      const jchar ch = env->CallNonvirtualCharMethod(object, c.cls, c.accessor);
      // With an exception pending the character is meaningless, so this is checked at once and not
      // only at the end as for the other codes.
      if (env->ExceptionCheck() || !kvj_char_to_byte(env, ch, &out->u1)) return false;
      break;
    }
    case KV_BOOLEAN: out->i4 = env->CallNonvirtualBooleanMethod(object, c.cls, c.accessor) ? 1 : 0; break;
    case KV_DOUBLE: out->r8 = env->CallNonvirtualDoubleMethod(object, c.cls, c.accessor); break;
    case KV_FLOAT: out->r4 = env->CallNonvirtualFloatMethod(object, c.cls, c.accessor); break;
    case KV_BYTE: out->i1 = env->CallNonvirtualByteMethod(object, c.cls, c.accessor); break;
    case KV_SHORT: out->i2 = env->CallNonvirtualShortMethod(object, c.cls, c.accessor); break;
    case KV_LONG: out->i8 = env->CallNonvirtualLongMethod(object, c.cls, c.accessor); break;
    case KV_INTERVAL:
      // The conversion is plain arithmetic and makes no JNI call, so it may run before the
      // exception test at the end of the method.
      kvj_interval_from_millis(&out->interval, env->CallNonvirtualLongMethod(object, c.cls, c.accessor));
      break;
    case KV_NUMERIC:
      // The object was tested against String above, which makes the cast valid. The parse reports
      // its own failures, hence the direct return.
      return kvj_numeric_from_string(env, &out->numeric, static_cast<jstring>(object));
  }
  return !env->ExceptionCheck();
}

jobject kvj_value_to_object(JNIEnv* env, KvType code, int32_t encoding, const void* value, uint32_t rank,
                            uint32_t count, uint32_t size) {
  if (rank >= 2) {
    ThrowConversion(env, STS_KORVANE_ERROR, "mutlidimensional arrays not supported");
    return nullptr;
  }
  if (code < 1 || code > 55) return nullptr;
  // The selection handle is named separately because the scalar test alone does not let it in. A
  // null value gives null without an exception.
  if (kvj_is_scalar_type(code) || code == kSelectionType) return value == nullptr ? nullptr : ScalarToObject(env, code, encoding, value, size);
  // A list without elements may come without a buffer.
  if (value == nullptr && (count > 0 || size > 0)) return nullptr;
  // Stands in for the missing buffer, so that an empty list becomes an empty Java array and not
  // null: code 47 without value, count and size gives an int[0].
  static const unsigned char kNone[1] = {};
  return ListToObject(env, code, value != nullptr ? value : kNone, value != nullptr ? count : 0,
                      value != nullptr ? size : 0);
}

// ---- Lists and arrays -------------------------------------------------------------------

bool CheckArrayClass(JNIEnv* env, jobject object, KvType code) {
  ArraySlot slot = kObjectArray;
  // Null objects and codes without an array form pass here. A caller that cannot take them must
  // test for both itself, as kvj_array_to_c does.
  if (object == nullptr || !ArraySlotOf(code, &slot) || IsInstance(env, object, CachedArray(slot))) return true;
  return RefuseClass(env);
}

CArray::~CArray() {
  // Needed only for the virtual machine's elements; the converted buffer is a vector and frees
  // itself. This covers the paths that leave early on an error, where nothing may be written back.
  if (elements_ != nullptr) GiveBack(JNI_ABORT);
}

void CArray::GiveBack(jint mode) {
  // Uses the code stored when the elements were taken, so the release call always matches the get
  // call. Clearing elements_ afterwards keeps the destructor from releasing them a second time.
  WithDirectElement(code_, [&](auto e) { Primitive<decltype(e)>::Release(env_, array_, elements_, mode); });
  elements_ = nullptr;
}

bool kvj_array_to_c(JNIEnv* env, jobject array, KvType code, CArray* out, bool for_output) {
  out->array_ = array;
  out->code_ = code;
  out->data_ = nullptr;
  out->count_ = out->length_ = 0;
  // Success, with no data and a count of 0; kvj_release_array accepts this state and does nothing.
  if (array == nullptr) return true;
  if (IsStringList(code)) {
    ThrowConversion(env, STS_KORVANE_INTERNALERROR, "Internal Error");
    return false;
  }
  ArraySlot slot = kObjectArray;
  if (!ArraySlotOf(code, &slot)) {
    ThrowConversion(env, kUnsupported, "Unsupported Type");
    return false;
  }
  if (!CheckArrayClass(env, array, code)) return false;
  const auto length = static_cast<uint32_t>(env->GetArrayLength(static_cast<jarray>(array)));
  out->length_ = out->count_ = length;

  // Direct codes ignore for_output: the elements hold the Java array's present values in either
  // case. A null buffer is a failure with the virtual machine's exception pending.
  bool direct = WithDirectElement(code, [&](auto e) { out->elements_ = Primitive<decltype(e)>::Get(env, array); });
  if (direct) {
    out->data_ = out->elements_;
    return out->elements_ != nullptr;
  }
  // Converted: the record count, then the bridge's buffer filled from the Java values
  // (left zero when the call only writes into it).
  const KvType element = kvj_element_type(code);
  // An output list may have a ragged end: 10 shorts take 1 record, and the last 3 are never
  // written. A single date still goes through DateRecords and needs exactly 7 shorts, even for
  // output.
  if (IsDateList(code) && for_output) {
    out->count_ = length / kShortsPerDate;
  } else if ((IsDateOrTimestamp(code) || IsDateList(code)) &&
             !DateRecords(env, length, IsDateList(code), &out->count_)) {
    return false;
  }
  // The size is in C values, not Java elements: a list of 14 shorts needs room for 2 records of 16
  // bytes.
  if (!Allocate(env, &out->converted_, out->count_, kvj_element_size(element))) return false;
  out->data_ = out->converted_.data();
  if (for_output) return true;

  unsigned char* buffer = out->converted_.data();
  switch (element) {
    case KV_BOOLEAN: {
      std::vector<jboolean> flags(length);
      Primitive<jboolean>::Read(env, array, 0, static_cast<jsize>(length), flags.data());
      for (uint32_t i = 0; i < length; ++i) {
        const int32_t v = flags[i] ? 1 : 0;
        std::memcpy(buffer + 4 * i, &v, 4);
      }
      break;
    }
    case KV_DATE: case KV_TIMESTAMP: {
      std::vector<jshort> shorts(static_cast<size_t>(out->count_) * kShortsPerDate);
      // Reads the entire array, since DateRecords has made sure that its length is a multiple of
      // 7.
      Primitive<jshort>::Read(env, array, 0, static_cast<jsize>(shorts.size()), shorts.data());
      for (uint32_t i = 0; i < out->count_; ++i) {
        KvTimestamp t;
        kvj_timestamp_from_java(&t, &shorts[size_t{i} * kShortsPerDate]);
        std::memcpy(buffer + sizeof t * i, &t, sizeof t);
      }
      break;
    }
    case KV_INTERVAL: {
      std::vector<jlong> millis(length);
      Primitive<jlong>::Read(env, array, 0, static_cast<jsize>(length), millis.data());
      for (uint32_t i = 0; i < length; ++i) {
        KvInterval interval;
        kvj_interval_from_millis(&interval, millis[i]);
        std::memcpy(buffer + sizeof interval * i, &interval, sizeof interval);
      }
      break;
    }
    case KV_NUMERIC:
      for (uint32_t i = 0; i < length; ++i) {
        bool ok = true;
        jstring text = NumericElement(env, array, static_cast<jsize>(i), &ok);
        KvNumeric numeric{};
        // A null element is parsed as the empty text, like a null string. If NumericElement
        // failed, ok is false and the parse is skipped, as an exception is already pending.
        ok = ok && kvj_numeric_from_string(env, &numeric, text);
        // Deleted before the result is tested, so that the reference is dropped on the failing
        // path too.
        if (text != nullptr) env->DeleteLocalRef(text);
        if (!ok) return false;
        std::memcpy(buffer + sizeof numeric * i, &numeric, sizeof numeric);
      }
      break;
  }
  // Catches an exception left by the region reads above, whose own results are not tested.
  return !env->ExceptionCheck();
}

bool kvj_release_array(JNIEnv* env, KvType code, jobject array, CArray* in, jint mode) {
  // Nothing was taken, so there is nothing to give back; this is also the state after a converted
  // form was released.
  if (array == nullptr || in->data_ == nullptr) return true;
  if (IsStringList(code)) {
    ThrowConversion(env, STS_KORVANE_INTERNALERROR, "Internal Error");
    return false;
  }
  if (in->elements_ != nullptr) {
    // The mode goes straight to the virtual machine, which does the copying itself, so Keep has no
    // influence on direct arrays.
    in->GiveBack(mode);
    return true;
  }
  if (in->converted_.empty()) {
    ThrowConversion(env, kUnsupported, "Unknown Type");
    return false;
  }
  const KvType element = kvj_element_type(code);
  const unsigned char* buffer = in->converted_.data();
  // The count may have been lowered by Keep after the client call; the elements past it keep their
  // old Java values.
  const uint32_t n = in->count_;
  if (mode != JNI_ABORT) {
    // The values the client wrote, converted back into the Java array.
    switch (element) {
      case KV_BOOLEAN: {
        std::vector<jboolean> flags(n);
        for (uint32_t i = 0; i < n; ++i) flags[i] = Read<int32_t>(buffer + 4 * i) == 1 ? JNI_TRUE : JNI_FALSE;
        Primitive<jboolean>::Set(env, array, 0, static_cast<jsize>(n), flags.data());
        break;
      }
      case KV_DATE: case KV_TIMESTAMP: {
        std::vector<jshort> shorts(static_cast<size_t>(n) * kShortsPerDate);
        // All or nothing: the first record that Java cannot hold ends the loop with an exception,
        // and the Java array is then not written at all.
        bool held = true;
        for (uint32_t i = 0; i < n && held; ++i) {
          const auto timestamp = Read<KvTimestamp>(buffer + sizeof(KvTimestamp) * i);
          held = kvj_holds_millis(env, timestamp);
          kvj_timestamp_to_java(timestamp, &shorts[size_t{i} * kShortsPerDate]);
        }
        if (held) Primitive<jshort>::Set(env, array, 0, static_cast<jsize>(shorts.size()), shorts.data());
        break;
      }
      case KV_INTERVAL: {
        std::vector<jlong> millis(n);
        bool held = true;
        for (uint32_t i = 0; i < n && held; ++i) {
          const auto interval = Read<KvInterval>(buffer + sizeof(KvInterval) * i);
          held = kvj_holds_millis(env, interval);
          millis[i] = kvj_interval_to_millis(&interval);
        }
        if (held) Primitive<jlong>::Set(env, array, 0, static_cast<jsize>(n), millis.data());
        break;
      }
      case KV_NUMERIC:
        // Unlike dates and intervals, numerics are stored one at a time, so when one fails the
        // elements before it have already been replaced. The test in the loop also stops after a
        // failed store, since JNI calls must not go on with an exception pending.
        for (uint32_t i = 0; i < n && !env->ExceptionCheck(); ++i) {
          const auto numeric = Read<KvNumeric>(buffer + sizeof(KvNumeric) * i);
          jstring text = kvj_numeric_to_string(env, &numeric);
          if (text == nullptr) break;
          env->SetObjectArrayElement(static_cast<jobjectArray>(array), static_cast<jsize>(i), text);
          env->DeleteLocalRef(text);
        }
        break;
    }
  }
  // Reached after a failed conversion as well, so the form is given up either way and a second
  // release finds no data and does nothing.
  in->converted_.clear();
  in->data_ = nullptr;
  return !env->ExceptionCheck();
}

}  // namespace kvj
