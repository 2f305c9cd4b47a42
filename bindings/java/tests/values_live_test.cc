// Values through the natives: every value type written by setValue and the typed setters and
// read back by getValue, the typed getters and getListElements, each compared with what the
// C interface reads on the same context; values written in C and read in Java; and the
// arguments the bridge refuses.
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "java_fixture.h"

namespace kvjtest {
namespace {

// ---- The C interface's reading of a value, as text -----------------------------------------

std::string Timestamp(const KvTimestamp& t) {
  // The fixed-width, zero-padded form lets tests compare whole strings. Microseconds take six
  // digits, so a Java value of 123 ms appears here as .123000.
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.microsecond);
  return text;
}

// A sign field of 1 prints as plus and other values as minus, with the remaining fields printed as
// magnitudes. One millisecond below zero therefore reads "-0 00:00:00.001000": the sign shows even
// when the days are 0, which a signed day count alone could not express.
std::string Interval(const KvInterval& i) {
  char text[64];
  std::snprintf(text, sizeof text, "%c%d %02u:%02u:%02u.%06d", i.sign == 1 ? '+' : '-', i.days, i.hours, i.minutes,
                i.seconds, i.microseconds);
  return text;
}

// Reads element i of an untyped buffer, stepping by sizeof(T), so T must be the exact C type
// stored there. With a wrong T, the elements after the first would be taken from the wrong
// offsets.
template <typename T>
T At(const void* values, size_t i) {
  T out;
  // Copying the bytes out avoids casting the buffer pointer to T*, so the read depends neither on
  // the buffer's alignment nor on aliasing rules.
  std::memcpy(&out, static_cast<const unsigned char*>(values) + i * sizeof(T), sizeof out);
  return out;
}

// One element of a value of element type `element`.
std::string Element(KvType element, const void* values, size_t i) {
  // Each case names the C storage type of its code, which can differ from the Java one: a Java
  // boolean is one byte, but a KV_BOOLEAN is read here as an int32_t.
  switch (element) {
    case KV_INTEGER: return std::to_string(At<int32_t>(values, i));
    case KV_SHORT: return std::to_string(At<int16_t>(values, i));
    // Both codes are read as a signed byte and printed as a number. A character 0xFF thus reads as
    // -1 and 'A' as 65, which is why expected texts for characters hold numbers.
    case KV_BYTE: case KV_CHAR: return std::to_string(At<int8_t>(values, i));
    case KV_BOOLEAN: return std::to_string(At<int32_t>(values, i));
    // std::to_string prints floating values with six decimals, so 2.5 becomes "2.500000". Expected
    // C texts need that form, unlike the Java texts, which are "2.5".
    case KV_FLOAT: return std::to_string(At<float>(values, i));
    case KV_DOUBLE: return std::to_string(At<double>(values, i));
    case KV_LONG: return std::to_string(At<int64_t>(values, i));
    case KV_DATE: case KV_TIMESTAMP: return Timestamp(At<KvTimestamp>(values, i));
    case KV_INTERVAL: return Interval(At<KvInterval>(values, i));
    case KV_NUMERIC: {
      char text[48] = {};
      const auto n = At<KvNumeric>(values, i);
      KvNumericPrint(text, sizeof text, &n);
      return text;
    }
    // Here the buffer is an array of char pointers, as in a string list, and a null pointer is a
    // null element. A single string is laid out differently, so CReading handles it before it can
    // get here.
    case KV_STRING: case KV_TEXT: {
      const char* s = At<const char*>(values, i);
      return s != nullptr ? s : "<null>";
    }
    // A type with no case gives a text that matches no expected value, so a comparison fails
    // visibly instead of reading memory under a guessed type.
    default: return "?";
  }
}

// Maps a list code to the code of its elements and returns other codes unchanged. The tests also
// use it to recognise lists: ElementOf(t) != t means a list, and KV_BYTES counts as one with
// elements of KV_BYTE. A new list code has to be added here, or it would be treated as a single
// value.
KvType ElementOf(KvType code) {
  switch (code) {
    case KV_INTEGER_LIST: case KV_INTEGER_ARRAY: return KV_INTEGER;
    case KV_SHORT_LIST: return KV_SHORT;
    case KV_FLOAT_LIST: return KV_FLOAT;
    case KV_DOUBLE_LIST: return KV_DOUBLE;
    case KV_LONG_LIST: return KV_LONG;
    case KV_BOOLEAN_LIST: return KV_BOOLEAN;
    case KV_STRING_LIST: return KV_STRING;
    case KV_DATE_LIST: return KV_DATE;
    case KV_TIMESTAMP_LIST: return KV_TIMESTAMP;
    case KV_INTERVAL_LIST: return KV_INTERVAL;
    case KV_NUMERIC_LIST: return KV_NUMERIC;
    case KV_BYTES: return KV_BYTE;
    default: return code;
  }
}

// "type:text" of the stored value; a list as "type:[a,b]".
std::string CReading(KvContext* ctx, KvOid obj, KvOid att) {
  // The reading starts with the stored type's number, so a value saved under the wrong type fails
  // the comparison even when its text is right. An integer -42 reads "46:-42", and an attribute
  // without a value reads "4:null".
  KvType type = KV_NULL;
  void* value = nullptr;
  KvSize rank = 0;
  // A failed read returns the client's error text in place of a reading, so the comparison that
  // follows fails and shows the reason.
  if (KvCtx_MGetValue(ctx, obj, att, &type, &value, &rank, nullptr) != kSuccess) return KvError();
  std::string out = std::to_string(type) + ":";
  if (type == KV_NULL) {
    out += "null";
  } else if (rank == 0 && (type == KV_STRING || type == KV_TEXT)) {
    // For a single string the returned buffer is the text itself, not a pointer to it. Passing it
    // to Element would interpret its first characters as an address.
    out += static_cast<const char*>(value);
  } else if (rank == 0) {
    out += Element(type, value, 0);
  } else {
    KvSize n = 0;
    // The element count comes from the attribute's first dimension, since the buffer carries no
    // length. Three integers 1, -2 and 3 then give "47:[1,-2,3]".
    KvCtx_GetDimension(ctx, obj, att, 0, &n);
    out += "[";
    for (KvSize i = 0; i < n; ++i) out += (i > 0 ? "," : "") + Element(ElementOf(type), value, i);
    out += "]";
  }
  // KvCtx_MGetValue hands over memory that is released here. This comes last because the elements,
  // string texts included, must have been copied into the result before.
  KvMFree(value);
  return out;
}

// ---- Java values ---------------------------------------------------------------------------

class ValuesTest : public JavaTest {
 public:
  using JavaTest::env;
  using JavaTest::S;

  // A wrapper object made by its constructor of signature `signature`.
  jobject Box(const char* cls, const char* signature, jvalue value) {
    // Box works for constructors with exactly one parameter. NewObjectA expects an array of
    // jvalue, and the address of the single value serves as an array of one. The signature must
    // match the union member the caller filled: "(S)V" goes with .s, "(J)V" with .j.
    jclass c = kv().Checked(env()->FindClass(cls));
    jmethodID ctor = kv().Checked(env()->GetMethodID(c, "<init>", signature));
    return kv().Checked(env()->NewObjectA(c, ctor, &value));
  }
  jobject Int(jint v) { return Box("java/lang/Integer", "(I)V", jvalue{.i = v}); }
  jobject Long(jlong v) { return Box("java/lang/Long", "(J)V", jvalue{.j = v}); }
  jobject Double(jdouble v) { return Box("java/lang/Double", "(D)V", jvalue{.d = v}); }

  // Common maker of primitive arrays. The two JNIEnv member functions passed in, one that
  // allocates and one that copies a region, must belong to the same element type as E.
  template <typename E, typename New, typename Set>
  jarray Array(std::span<const E> values, New make, Set set) {
    auto array = kv().Checked((env()->*make)(static_cast<jsize>(values.size())));
    (env()->*set)(array, 0, static_cast<jsize>(values.size()), values.data());
    // The array goes through Checked a second time because the region copy returns nothing itself,
    // so a Java exception raised by it has to be looked for afterwards.
    return kv().Checked(array);
  }
  template <typename E, typename New, typename Set>
  jarray Array(std::initializer_list<E> values, New make, Set set) {
    // Viewing the list as a span without copying is sound because the list's storage lives until
    // the end of the caller's expression, and the elements are in the Java array by then.
    return Array(std::span<const E>(values.begin(), values.size()), make, set);
  }
  jarray Ints(std::initializer_list<jint> v) { return Array(v, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion); }
  // This overload exists for values kept in a std::vector, as in the table of edge values, since
  // an initializer list cannot be built from a vector at run time.
  jarray Shorts(std::span<const jshort> v) { return Array(v, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion); }
  jarray Shorts(std::initializer_list<jshort> v) { return Shorts(std::span<const jshort>(v.begin(), v.size())); }
  jarray Longs(std::initializer_list<jlong> v) { return Array(v, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion); }
  jarray Floats(std::initializer_list<jfloat> v) {
    return Array(v, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion);
  }
  jarray Doubles(std::initializer_list<jdouble> v) {
    return Array(v, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion);
  }
  jarray Booleans(std::initializer_list<jboolean> v) {
    return Array(v, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion);
  }
  jarray Bytes(std::initializer_list<jbyte> v) { return Array(v, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion); }
  // The elements start as null. With the default class the array takes objects of different kinds,
  // which a String[] would refuse with an ArrayStoreException.
  jobjectArray Objects(jsize n, const char* cls = "java/lang/Object") {
    return kv().Checked(env()->NewObjectArray(n, kv().Checked(env()->FindClass(cls)), nullptr));
  }
  jobjectArray Strings(std::initializer_list<const char16_t*> v) {
    jobjectArray array = Objects(static_cast<jsize>(v.size()), "java/lang/String");
    jsize i = 0;
    // SetObjectArrayElement returns void, so the comma expression supplies a 0 for Checked to
    // take. A nullptr in the list becomes a null element of the Java array, not an empty string.
    for (const char16_t* s : v) kv().Checked((env()->SetObjectArrayElement(array, i++, s != nullptr ? S(s) : nullptr), 0));
    return array;
  }
  // A fresh Java array for n elements of a list code.
  jobject Fresh(KvType type, jsize n) {
    // n counts Java elements, not list entries. Dates and timestamps take seven shorts each, so
    // the caller asks for 14 to hold two dates. Intervals go into a long[] as milliseconds, and
    // the codes left to the default, such as numerics, into a String[].
    switch (type) {
      case KV_INTEGER_LIST: return kv().Checked(env()->NewIntArray(n));
      case KV_SHORT_LIST: case KV_DATE_LIST: case KV_TIMESTAMP_LIST: return kv().Checked(env()->NewShortArray(n));
      case KV_FLOAT_LIST: return kv().Checked(env()->NewFloatArray(n));
      case KV_DOUBLE_LIST: return kv().Checked(env()->NewDoubleArray(n));
      case KV_LONG_LIST: case KV_INTERVAL_LIST: return kv().Checked(env()->NewLongArray(n));
      case KV_BOOLEAN_LIST: return kv().Checked(env()->NewBooleanArray(n));
      case KV_BYTES: return kv().Checked(env()->NewByteArray(n));
      default: return Objects(n, "java/lang/String");
    }
  }

  jint Att(const char* name) { return static_cast<jint>(schema().att(name)); }

  // Ends a reading context of CommitAndRead.
  struct EndReader {
    // The steps undo those of CommitAndRead in reverse: the version access, then the connection,
    // then the context that carried both.
    void operator()(KvContext* reader) const {
      KvCtxEndVersionAccess(reader);
      KvCtxDisconnectDatabase(reader);
      KvCtxFreeContext(reader);
    }
  };
  // Commits the open transaction through the natives; then a context of its own reads
  // what the server holds, in a version access. Null (with a failure) when a step fails.
  std::unique_ptr<KvContext, EndReader> CommitAndRead() {
    // The commit has to come first, because a separate context can see the new values only once
    // they are committed. It ends the transaction, so a test that goes on to read through the
    // natives must start an access of its own.
    kv().Call<jobject>("commitTransaction", c_, nullptr);
    EXPECT_FALSE(kv().thrown()) << ThrownMessage();
    KvContext* reader = nullptr;
    // The thrown state is tested again because EXPECT_FALSE records a failure but does not leave
    // the function. Without this, a failed commit would go on to compare old data.
    if (kv().thrown() || KvCtxAllocateContext(&reader) != kSuccess) return nullptr;
    std::unique_ptr<KvContext, EndReader> owned(reader);  // the end of what was not begun does nothing
    if (KvCtxConnectDatabase(reader, "localhost", database().c_str(), nullptr, nullptr) != kSuccess ||
        KvCtxStartVersionAccess(reader, nullptr) != kSuccess) {
      // ADD_FAILURE with an explicit return is used because the ASSERT macros return void, which a
      // function with a result cannot do. The context is already owned, so it is freed on this
      // path too.
      ADD_FAILURE() << KvError();
      return nullptr;
    }
    return owned;
  }

  // Sets the value in C (for values Java cannot write).
  void SetInC(KvOid obj, const char* att, KvType type, void* value, KvSize rank, KvSize n = 0, KvSize m = 0) {
    // The rank tells how to read the counts: 0 is a single value and ignores them, 1 is a list of
    // n elements, and 2 is a matrix of n by m. A failed ASSERT leaves this helper only; the
    // calling test keeps running.
    ASSERT_EQ(KvCtx_SetValue(ctx_, obj, schema().att(att), type, value, rank, n, m), kSuccess) << KvError();
  }

  // The text of a typed getter's result, as Java prints it.
  std::string TypedGet(const char* getter, jint obj, jint att, jint expected) {
    // The getter's name selects the return type of the JNI call, which must be the native's own.
    // An expected type of 0 means that the caller names none. If the native throws, the returned
    // text means nothing and the caller looks at the exception.
    const std::string name = getter;
    if (name == "getIntegerValue") return std::to_string(kv().Call<jint>(getter, c_, obj, att, expected));
    if (name == "getShortValue") return std::to_string(kv().Call<jshort>(getter, c_, obj, att, expected));
    if (name == "getByteValue") return std::to_string(kv().Call<jbyte>(getter, c_, obj, att, expected));
    if (name == "getLongValue") return std::to_string(kv().Call<jlong>(getter, c_, obj, att, expected));
    if (name == "getBooleanValue") return kv().Call<jboolean>(getter, c_, obj, att, expected) ? "true" : "false";
    // The cast keeps one byte, enough for the ASCII characters compared through this helper. Tests
    // of 0xE9 and 0xFF call getCharValue directly.
    if (name == "getCharValue") return std::string(1, static_cast<char>(kv().Call<jchar>(getter, c_, obj, att, expected)));
    // std::to_chars writes no terminating zero, so the zeroed buffer provides it.
    char text[32] = {};
    if (name == "getFloatValue") {
      // The shortest form that reads back equal agrees with Java for values with a fraction, such
      // as 2.5 and -0.125. A whole number would differ: Java prints 1.0 where to_chars gives 1.
      std::to_chars(text, text + sizeof text, kv().Call<jfloat>(getter, c_, obj, att, expected));
    } else {
      // Any name not matched above is read as a double, so a getter with another return type needs
      // its own branch before this one.
      std::to_chars(text, text + sizeof text, kv().Call<jdouble>(getter, c_, obj, att, expected));
    }
    return text;
  }
};

// One value type: its Java form and typed natives, and what Java and C read of it.
struct ValueCase {
  const char* att;
  KvType type;
  // A function instead of a finished object, so that the Java value is made inside the loop,
  // within the local frame of its own case.
  std::function<jobject(ValuesTest&)> java;
  const char* setter;  // the typed setter, or null
  int64_t integral;    // its argument (a float or double setter takes `real`)
  double real;
  const char* getter;  // the typed getter, or null
  // This may differ from the text that was given, because the attribute fixes the number of
  // decimals: "-12.5" is read back as "-12.50" from price, and "1.5" as "1.500" from prices.
  const char* java_text;
  // In the form CReading builds: the type's number, a colon, then the value.
  const char* c_text;
};

// Each value is written with setValue and read by C, then by getValue. Where typed natives are
// given, the value is removed, written again by the typed setter and read by the typed getter.
// Comparing with C as well as Java catches a pair of conversions that are wrong in opposite ways
// and would cancel out.
TEST_F(ValuesTest, EveryTypeReadsBackInJavaAndInC) {
  // The interval 90061001 is chosen to fill every field: 86400000 + 3600000 + 60000 + 1000 + 1
  // milliseconds is one day, one hour, one minute, one second and one millisecond, hence "+1
  // 01:01:01.001000".
  const ValueCase cases[] = {
      {"i", KV_INTEGER, [](ValuesTest& t) { return t.Int(-42); }, "setIntegerValue", -42, 0, "getIntegerValue", "-42",
       "46:-42"},
      {"s", KV_SHORT, [](ValuesTest& t) { return t.Box("java/lang/Short", "(S)V", jvalue{.s = -7}); }, "setShortValue",
       -7, 0, "getShortValue", "-7", "42:-7"},
      {"b", KV_BYTE, [](ValuesTest& t) { return t.Box("java/lang/Byte", "(B)V", jvalue{.b = -100}); }, "setByteValue",
       -100, 0, "getByteValue", "-100", "38:-100"},
      {"ch", KV_CHAR, [](ValuesTest& t) { return t.Box("java/lang/Character", "(C)V", jvalue{.c = u'A'}); },
       "setCharValue", 'A', 0, "getCharValue", "A", "9:65"},
      {"flag", KV_BOOLEAN, [](ValuesTest& t) { return t.Box("java/lang/Boolean", "(Z)V", jvalue{.z = JNI_TRUE}); },
       "setBooleanValue", 1, 0, "getBooleanValue", "true", "10:1"},
      {"f", KV_FLOAT, [](ValuesTest& t) { return t.Box("java/lang/Float", "(F)V", jvalue{.f = 2.5f}); },
       "setFloatValue", 0, 2.5, "getFloatValue", "2.5", "22:2.500000"},
      {"d", KV_DOUBLE, [](ValuesTest& t) { return t.Double(-0.125); }, "setDoubleValue", 0, -0.125, "getDoubleValue",
       "-0.125", "18:-0.125000"},
      {"l", KV_LONG, [](ValuesTest& t) { return t.Long(-1234567890123); }, "setLongValue", -1234567890123, 0,
       "getLongValue", "-1234567890123", "50:-1234567890123"},
      // Intervals are milliseconds: -1 ms is sign -1 and 1000 microseconds.
      {"span", KV_INTERVAL, [](ValuesTest& t) { return t.Long(-1); }, "setLongValue", -1, 0, nullptr, "-1",
       "34:-0 00:00:00.001000"},
      {"span", KV_INTERVAL, [](ValuesTest& t) { return t.Long(90061001); }, "setLongValue", 90061001, 0, nullptr,
       "90061001", "34:+1 01:01:01.001000"},
      {"name", KV_STRING, [](ValuesTest& t) { return t.S(u"h\u00E9llo"); }, nullptr, 0, 0, nullptr, "h\u00E9llo",
       "14:h\u00E9llo"},
      {"txt", KV_TEXT, [](ValuesTest& t) { return t.S(u"x\U0001F600"); }, nullptr, 0, 0, nullptr, "x\U0001F600",
       "8:x\U0001F600"},
      {"seen", KV_TIMESTAMP, [](ValuesTest& t) { return t.Shorts({2024, 2, 29, 13, 45, 7, 123}); }, nullptr, 0, 0,
       nullptr, "[2024, 2, 29, 13, 45, 7, 123]", "30:2024-02-29 13:45:07.123000"},
      {"born", KV_DATE, [](ValuesTest& t) { return t.Shorts({1999, 12, 31, 0, 0, 0, 0}); }, nullptr, 0, 0, nullptr,
       "[1999, 12, 31, 0, 0, 0, 0]", "26:1999-12-31 00:00:00.000000"},
      {"price", KV_NUMERIC, [](ValuesTest& t) { return t.S("-12.5"); }, nullptr, 0, 0, nullptr, "-12.50",
       "54:-12.50"},
      // Nineteen digits cross whole.
      {"price", KV_NUMERIC, [](ValuesTest& t) { return t.S("12345678901234567.89"); }, nullptr, 0, 0, nullptr,
       "12345678901234567.89", "54:12345678901234567.89"},
      {"ints", KV_INTEGER_LIST, [](ValuesTest& t) { return t.Ints({1, -2, 3}); }, nullptr, 0, 0, nullptr, "[1, -2, 3]",
       "47:[1,-2,3]"},
      {"shorts", KV_SHORT_LIST, [](ValuesTest& t) { return t.Shorts({-1, 2}); }, nullptr, 0, 0, nullptr, "[-1, 2]",
       "43:[-1,2]"},
      {"floats", KV_FLOAT_LIST, [](ValuesTest& t) { return t.Floats({0.5f}); }, nullptr, 0, 0, nullptr, "[0.5]",
       "23:[0.500000]"},
      {"doubles", KV_DOUBLE_LIST, [](ValuesTest& t) { return t.Doubles({1.25, -3}); }, nullptr, 0, 0, nullptr,
       "[1.25, -3.0]", "19:[1.250000,-3.000000]"},
      {"longs", KV_LONG_LIST, [](ValuesTest& t) { return t.Longs({-9000000000}); }, nullptr, 0, 0, nullptr,
       "[-9000000000]", "51:[-9000000000]"},
      {"flags", KV_BOOLEAN_LIST, [](ValuesTest& t) { return t.Booleans({JNI_TRUE, JNI_FALSE, JNI_TRUE}); }, nullptr, 0,
       0, nullptr, "[true, false, true]", "11:[1,0,1]"},
      {"names", KV_STRING_LIST, [](ValuesTest& t) { return t.Strings({u"a", nullptr, u"\u00FC"}); }, nullptr, 0, 0,
       nullptr, "[a, null, \u00FC]", "15:[a,<null>,\u00FC]"},
      {"dates", KV_DATE_LIST, [](ValuesTest& t) { return t.Shorts({2024, 1, 2, 0, 0, 0, 0, 1999, 12, 31, 0, 0, 0, 0}); },
       nullptr, 0, 0, nullptr, "[2024, 1, 2, 0, 0, 0, 0, 1999, 12, 31, 0, 0, 0, 0]",
       "27:[2024-01-02 00:00:00.000000,1999-12-31 00:00:00.000000]"},
      {"stamps", KV_TIMESTAMP_LIST,
       [](ValuesTest& t) { return t.Shorts({2001, 2, 3, 4, 5, 6, 7, 2002, 3, 4, 5, 6, 7, 8}); }, nullptr, 0, 0,
       nullptr, "[2001, 2, 3, 4, 5, 6, 7, 2002, 3, 4, 5, 6, 7, 8]",
       "31:[2001-02-03 04:05:06.007000,2002-03-04 05:06:07.008000]"},
      {"spans", KV_INTERVAL_LIST, [](ValuesTest& t) { return t.Longs({-1, 90061001}); }, nullptr, 0, 0, nullptr,
       "[-1, 90061001]", "35:[-0 00:00:00.001000,+1 01:01:01.001000]"},
      {"prices", KV_NUMERIC_LIST, [](ValuesTest& t) { return t.Strings({u"1.5", u"-0.001"}); }, nullptr, 0, 0, nullptr,
       "[1.500, -0.001]", "55:[1.500,-0.001]"},
      {"bytes", KV_BYTES, [](ValuesTest& t) { return t.Bytes({0, -1, 65}); }, nullptr, 0, 0, nullptr, "[0, -1, 65]",
       "39:[0,-1,65]"},
  };
  Begin();
  for (const ValueCase& v : cases) {
    SCOPED_TRACE(std::string(v.att) + " " + v.java_text);
    // Native code that does not return to Java keeps its local references, so each round has a
    // frame of its own for the objects it makes.
    kvtest::LocalFrame frame(env());
    // A new object for each case: span and price occur twice in the table, and the second case
    // must not find the first one's value.
    const jint obj = NewItem();
    const jint att = Att(v.att);
    jobject given = v.java(*this);
    kv().Call<void>("setValue", c_, obj, att, v.type, given);
    ASSERT_FALSE(kv().thrown()) << ThrownMessage();
    EXPECT_EQ(CReading(ctx_, obj, att), v.c_text);
    EXPECT_EQ(JavaText(kv().Call<jobject>("getValue", c_, obj, att, 0)), v.java_text);
    // The same read twice, first with 0 for no expected type and then with the stored type named.
    // Both must give the same result.
    EXPECT_EQ(JavaText(kv().Call<jobject>("getValue", c_, obj, att, v.type)), v.java_text);
    EXPECT_EQ(kv().Call<jint>("getType", c_, obj, att), v.type);

    if (v.setter != nullptr) {
      // The value from setValue is removed first and its absence confirmed. Otherwise a typed
      // setter that wrote nothing would pass, as the earlier value would still be there.
      kv().Call<void>("removeValue", c_, obj, att);
      EXPECT_EQ(CReading(ctx_, obj, att), "4:null");
      // The two floating setters take their argument from `real`; the others, the boolean and
      // character setters included, take `integral`, so 'A' is passed as 65 and true as 1.
      if (std::string(v.setter) == "setFloatValue" || std::string(v.setter) == "setDoubleValue") {
        kv().Call<void>(v.setter, c_, obj, att, v.type, v.real);
      } else {
        kv().Call<void>(v.setter, c_, obj, att, v.type, v.integral);
      }
      EXPECT_FALSE(kv().thrown()) << ThrownMessage();
      EXPECT_EQ(CReading(ctx_, obj, att), v.c_text);
    }
    if (v.getter != nullptr) {
      EXPECT_EQ(TypedGet(v.getter, obj, att, v.type), v.java_text);
    }
    // The interval rows leave the getter column empty and are read here instead: getLongValue
    // accepts an interval when KV_INTERVAL is named as the expected type, and gives milliseconds.
    if (v.type == KV_INTERVAL) {
      EXPECT_EQ(std::to_string(kv().Call<jlong>("getLongValue", c_, obj, att, KV_INTERVAL)), v.java_text);
    }

    // Lists also read element by element into an array of their Java form.
    if (ElementOf(v.type) != v.type && v.type != KV_STRING_LIST) {
      KvSize count = 0;
      ASSERT_EQ(KvCtx_GetDimension(ctx_, obj, att, 0, &count), kSuccess);
      const bool dates = v.type == KV_DATE_LIST || v.type == KV_TIMESTAMP_LIST;
      // The Java array is sized in its own elements: a date list with a count of 2 needs 7 * 2 =
      // 14 shorts, while two intervals need two longs.
      jobject into = Fresh(v.type, static_cast<jsize>(dates ? 7 * count : count));
      // The count passed in is in list entries, but the number returned is in Java elements. Two
      // dates are asked for as 2 and answered as 14.
      const jint read = kv().Call<jint>("getListElements", c_, obj, att, v.type, into, jlong(count), jlong(0));
      ASSERT_FALSE(kv().thrown()) << ThrownMessage();
      EXPECT_EQ(read, static_cast<jint>(dates ? 7 * count : count));
      EXPECT_EQ(JavaText(into), v.java_text);
    }
  }
}

// The ends of each range and one past them, and values no type holds: each value is either
// stored and read back equal from the server after the commit, or refused with nothing
// stored, by the rule of the C interface where it has one: a date or timestamp (alone or
// in a list) the C interface refuses with the same status when given in C.
TEST_F(ValuesTest, EdgesComeBackFromTheServerOrAreRefusedAsCRefusesThem) {
  using Make = std::function<jobject(ValuesTest&)>;
  // The values are copied: an initializer list's array ends with the row's expression.
  auto shorts = [](std::initializer_list<jshort> v) -> Make {
    return [kept = std::vector<jshort>(v)](ValuesTest& t) { return t.Shorts(std::span<const jshort>(kept)); };
  };
  // Builds a table entry for a boxed value. The lambda copies the pointers and the jvalue, which
  // is enough because the class names and signatures are string literals.
  auto box = [](const char* cls, const char* signature, jvalue v) -> Make {
    return [=](ValuesTest& t) { return t.Box(cls, signature, v); };
  };
  const Make kChar00FF = box("java/lang/Character", "(C)V", jvalue{.c = 0xFF});
  // A row with a `stored` text must succeed and one with null must fail with `status`. In the
  // interval rows, 86400000 * 999999 ms is exactly 999999 days, while INT64_MAX ms is over 106
  // billion days, more than the int that holds the days can count.
  const struct {
    const char* what;
    const char* att;
    KvType type;
    Make java;
    const char* stored;  // what C reads from the server; null when refused with `status`
    KvStatus status;
  } rows[] = {
      {"the smallest integer", "i", KV_INTEGER, [](ValuesTest& t) { return t.Int(INT32_MIN); }, "46:-2147483648", 0},
      {"the largest integer", "i", KV_INTEGER, [](ValuesTest& t) { return t.Int(INT32_MAX); }, "46:2147483647", 0},
      {"the smallest short", "s", KV_SHORT, box("java/lang/Short", "(S)V", jvalue{.s = INT16_MIN}), "42:-32768", 0},
      {"the largest short", "s", KV_SHORT, box("java/lang/Short", "(S)V", jvalue{.s = INT16_MAX}), "42:32767", 0},
      {"the smallest byte", "b", KV_BYTE, box("java/lang/Byte", "(B)V", jvalue{.b = INT8_MIN}), "38:-128", 0},
      {"the largest long", "l", KV_LONG, [](ValuesTest& t) { return t.Long(INT64_MAX); }, "50:9223372036854775807", 0},
      {"the smallest long", "l", KV_LONG, [](ValuesTest& t) { return t.Long(INT64_MIN); }, "50:-9223372036854775808",
       0},
      {"the last character", "ch", KV_CHAR, kChar00FF, "9:-1", 0},
      {"one past the last character", "ch", KV_CHAR, box("java/lang/Character", "(C)V", jvalue{.c = 0x100}), nullptr,
       STS_KORVANE_OUTOFRANGE},
      {"the euro sign", "ch", KV_CHAR, box("java/lang/Character", "(C)V", jvalue{.c = 0x20AC}), nullptr,
       STS_KORVANE_OUTOFRANGE},
      {"the first date", "born", KV_DATE, shorts({1, 1, 1, 0, 0, 0, 0}), "26:0001-01-01 00:00:00.000000", 0},
      {"the last date, with a time of day", "born", KV_DATE, shorts({8163, 12, 31, 23, 59, 59, 999}),
       "26:8163-12-31 00:00:00.000000", 0},
      {"one day past the last", "born", KV_DATE, shorts({8164, 1, 1, 0, 0, 0, 0}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"day zero of month zero of year zero", "born", KV_DATE, shorts({0, 0, 0, 0, 0, 0, 0}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"a date of 8 shorts", "born", KV_DATE, shorts({2024, 1, 2, 0, 0, 0, 0, 5}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"the last millisecond", "seen", KV_TIMESTAMP, shorts({8163, 12, 31, 23, 59, 59, 999}),
       "30:8163-12-31 23:59:59.999000", 0},
      {"February 30, 25:61:61 and 1000 ms", "seen", KV_TIMESTAMP, shorts({2024, 2, 30, 25, 61, 61, 1000}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"a negative millisecond", "seen", KV_TIMESTAMP, shorts({2024, 1, 1, 0, 0, 0, -1}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"dates at both ends, with times of day", "dates", KV_DATE_LIST,
       shorts({1, 1, 1, 0, 0, 0, 0, 8163, 12, 31, 12, 0, 0, 0}),
       "27:[0001-01-01 00:00:00.000000,8163-12-31 00:00:00.000000]", 0},
      {"a date list of year 9999", "dates", KV_DATE_LIST, shorts({9999, 12, 31, 0, 0, 0, 0}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"a date list with month 13, day 45", "dates", KV_DATE_LIST,
       shorts({2024, 1, 1, 0, 0, 0, 0, 2024, 13, 45, 0, 0, 0, 0}), nullptr, STS_KORVANE_INVALTIMESTAMP},
      {"a date list with 0000-00-00", "dates", KV_DATE_LIST, shorts({0, 0, 0, 0, 0, 0, 0}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"a date list of 8 shorts", "dates", KV_DATE_LIST, shorts({2024, 1, 2, 0, 0, 0, 0, 5}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"a date list of 6 shorts", "dates", KV_DATE_LIST, shorts({2024, 1, 2, 0, 0, 0}), nullptr,
       STS_KORVANE_INVALTIMESTAMP},
      {"timestamps at both ends", "stamps", KV_TIMESTAMP_LIST,
       shorts({1, 1, 1, 0, 0, 0, 0, 8163, 12, 31, 23, 59, 59, 999}),
       "31:[0001-01-01 00:00:00.000000,8163-12-31 23:59:59.999000]", 0},
      {"a timestamp list with 25:61:61 and 1000 ms", "stamps", KV_TIMESTAMP_LIST,
       shorts({2024, 2, 29, 0, 0, 0, 0, 2024, 2, 30, 25, 61, 61, 1000}), nullptr, STS_KORVANE_INVALTIMESTAMP},
      {"a long interval", "span", KV_INTERVAL, [](ValuesTest& t) { return t.Long(86400000LL * 999999); },
       "34:+999999 00:00:00.000000", 0},
      {"the longest Java interval", "span", KV_INTERVAL, [](ValuesTest& t) { return t.Long(INT64_MAX); }, nullptr,
       STS_KORVANE_INVALTIMEINTERVAL},
      {"an interval list with the longest", "spans", KV_INTERVAL_LIST,
       [](ValuesTest& t) { return t.Longs({1, INT64_MIN}); }, nullptr, STS_KORVANE_INVALTIMEINTERVAL},
  };
  Begin();
  // Holds one object per row in table order, so that objects[i] belongs to rows[i] in the second
  // loop after the commit.
  std::vector<jint> objects;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    kvtest::LocalFrame frame(env());
    const jint obj = NewItem();
    // Recorded before the value is written and before the `continue` below, so refused rows keep
    // their place in the list too.
    objects.push_back(obj);
    jobject value = row.java(*this);
    kv().Call<void>("setValue", c_, obj, Att(row.att), row.type, value);
    if (row.stored != nullptr) {
      EXPECT_FALSE(kv().thrown()) << ThrownMessage();
      // An accepted value is not compared yet. It is read after the commit, from a context that
      // did not write it.
      continue;
    }
    EXPECT_EQ(ThrownClass(), kClientException);
    EXPECT_EQ(ThrownStatus(), row.status) << ThrownMessage();
    EXPECT_EQ(CReading(ctx_, obj, schema().att(row.att)), "4:null");
    // The same date given in C meets the same refusal.
    const jsize length = row.type == KV_DATE || row.type == KV_TIMESTAMP || ElementOf(row.type) != row.type
                             ? env()->GetArrayLength(static_cast<jarray>(value))
                             : 0;
    // Rows of 6 or 8 shorts are left out here: they do not divide into records of seven, so there
    // is no C value to compare them with.
    if ((ElementOf(row.type) == KV_DATE || ElementOf(row.type) == KV_TIMESTAMP) && length % 7 == 0) {
      std::vector<jshort> given(static_cast<size_t>(length));
      env()->GetShortArrayRegion(static_cast<jshortArray>(value), 0, length, given.data());
      std::vector<KvTimestamp> c(given.size() / 7);
      // Record i starts at short 7 * i, with year, month, day, hour, minute, second and
      // millisecond in that order.
      for (size_t i = 0; i < c.size(); ++i) {
        const jshort* f = &given[7 * i];
        // The casts keep bad fields bad. A millisecond of -1 becomes -1000 and then 4294966296 as
        // an unsigned number, and 1000 ms becomes 1000000 microseconds, both outside a second, so
        // C has the same kind of fault to refuse.
        c[i] = KvTimestamp{static_cast<uint16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[2]),
                           static_cast<uint16_t>(f[3]), static_cast<uint16_t>(f[4]), static_cast<uint16_t>(f[5]),
                           static_cast<uint32_t>(f[6] * 1000)};
      }
      const KvType scalar = ElementOf(row.type);
      // An unchanged code means a single value and rank 0; otherwise the records go in as a list
      // of rank 1. This call uses the same object as the Java attempt, so the later check for
      // "4:null" covers both refusals.
      const KvStatus in_c = scalar == row.type
                                ? KvCtx_SetValue(ctx_, obj, schema().att(row.att), row.type, c.data(), 0)
                                : KvCtx_SetValue(ctx_, obj, schema().att(row.att), row.type, c.data(), 1,
                                                 static_cast<KvSize>(c.size()));
      EXPECT_EQ(in_c, row.status) << KvError();
    }
  }
  std::unique_ptr<KvContext, EndReader> owned_reader = CommitAndRead();
  KvContext* reader = owned_reader.get();
  ASSERT_NE(reader, nullptr);
  // The commit ended the transaction of the natives' context, so it needs a version access of its
  // own before getValue can read again.
  kv().Call<void>("startVersionAccess", c_, nullptr);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    kvtest::LocalFrame frame(env());
    const KvOid att = schema().att(rows[i].att);
    // Refused rows are checked on the server as well, which shows that a refused value did not
    // reach it with the commit.
    EXPECT_EQ(CReading(reader, static_cast<KvOid>(objects[i]), att), rows[i].stored ? rows[i].stored : "4:null");
    if (rows[i].stored == nullptr) continue;
    // And Java reads back what it gave, a date as its day.
    std::string given = JavaText(rows[i].java(*this));
    // A date attribute drops the time of day, so the text Java gave is adjusted before the
    // comparison: hours, minutes, seconds and milliseconds become 0.
    if (ElementOf(rows[i].type) == KV_DATE) {
      // The number after the k-th comma has index k, and index % 7 gives its place in the record;
      // places 3 to 6 are the time of day. "[8163, 12, 31, 23, 59, 59, 999]" becomes "[8163, 12,
      // 31, 0, 0, 0, 0]", and in a list index 7 is the next year, with place 0, and is kept.
      for (size_t at = 0, field = 0; (at = given.find(", ", at)) != std::string::npos; at += 2) {
        if (++field % 7 >= 3) given.replace(at + 2, given.find_first_of(",]", at + 2) - at - 2, "0");
      }
    }
    EXPECT_EQ(JavaText(kv().Call<jobject>("getValue", c_, objects[i], static_cast<jint>(att), 0)), given);
    // C showed this byte as -1, but Java must get back 0xFF: the byte is widened without its sign.
    if (rows[i].type == KV_CHAR) {
      EXPECT_EQ(kv().Call<jchar>("getCharValue", c_, objects[i], Att("ch"), 0), 0xFF);
    }
  }
}

// Writing a Java null is the way to remove a value through setValue, and it works alike for boxed
// values, strings, arrays and lists.
TEST_F(ValuesTest, NullValuesClearTheAttribute) {
  Begin();
  const jint obj = NewItem();
  const struct {
    const char* att;
    KvType type;
    std::function<jobject(ValuesTest&)> value;
  } cases[] = {
      {"i", KV_INTEGER, [](ValuesTest& t) { return t.Int(1); }},
      {"name", KV_STRING, [](ValuesTest& t) { return t.S("x"); }},
      {"seen", KV_TIMESTAMP, [](ValuesTest& t) { return t.Shorts({2000, 1, 1, 0, 0, 0, 0}); }},
      {"ints", KV_INTEGER_LIST, [](ValuesTest& t) { return t.Ints({1}); }},
      {"names", KV_STRING_LIST, [](ValuesTest& t) { return t.Strings({u"a"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.att);
    kv().Call<void>("setValue", c_, obj, Att(c.att), c.type, c.value(*this));
    // Makes sure there is a value to clear. Without it, a first write that did nothing would let
    // the checks below pass.
    ASSERT_NE(CReading(ctx_, obj, schema().att(c.att)), "4:null");
    kv().Call<void>("setValue", c_, obj, Att(c.att), c.type, nullptr);
    EXPECT_FALSE(kv().thrown()) << ThrownMessage();
    EXPECT_EQ(CReading(ctx_, obj, schema().att(c.att)), "4:null");
    // Reading a missing value as an object gives null without an exception, even with a type
    // named. The typed getters differ: they cannot return null and throw "null value".
    EXPECT_EQ(kv().Call<jobject>("getValue", c_, obj, Att(c.att), c.type), nullptr);
    EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  }
}

// Whatever getValue reads, setValue writes back as it was: every attribute of an object
// without values and of one at the ends of each type (set in C), read with getValue and
// written with setValue into a new object, is stored as in the first (the matrix is left
// out: two dimensions have no Java form). A string holding U+0000 is refused, alone or in
// a list, with nothing stored: no attribute holds it whole.
TEST_F(ValuesTest, EveryValueReadWritesBackAsItWas) {
  // The type is listed beside each attribute because setValue needs it, and a null read from the
  // empty object carries no type of its own.
  const struct {
    const char* att;
    KvType type;
  } kAttributes[] = {
      {"i", KV_INTEGER},         {"s", KV_SHORT},           {"b", KV_BYTE},          {"ch", KV_CHAR},
      {"flag", KV_BOOLEAN},      {"f", KV_FLOAT},           {"d", KV_DOUBLE},        {"l", KV_LONG},
      {"name", KV_STRING},       {"txt", KV_TEXT},          {"born", KV_DATE},       {"seen", KV_TIMESTAMP},
      {"span", KV_INTERVAL},     {"price", KV_NUMERIC},     {"ints", KV_INTEGER_LIST}, {"shorts", KV_SHORT_LIST},
      {"floats", KV_FLOAT_LIST}, {"doubles", KV_DOUBLE_LIST}, {"longs", KV_LONG_LIST}, {"flags", KV_BOOLEAN_LIST},
      {"names", KV_STRING_LIST}, {"dates", KV_DATE_LIST},   {"stamps", KV_TIMESTAMP_LIST},
      {"spans", KV_INTERVAL_LIST}, {"prices", KV_NUMERIC_LIST}, {"bytes", KV_BYTES},
  };
  Begin();
  // Two sources: one without values, to show that null travels as null, and one with values at the
  // limits of their types.
  const jint empty = NewItem();
  const jint edges = NewItem();
  int32_t i = INT32_MIN;
  int16_t s = INT16_MIN;
  int8_t b = INT8_MIN;
  uint8_t ch = 0xFF;
  int32_t flag = 1;
  float f = -FLT_MAX;
  double d = DBL_MAX;
  int64_t l = INT64_MIN;
  SetInC(edges, "i", KV_INTEGER, &i, 0);
  SetInC(edges, "s", KV_SHORT, &s, 0);
  SetInC(edges, "b", KV_BYTE, &b, 0);
  SetInC(edges, "ch", KV_CHAR, &ch, 0);
  SetInC(edges, "flag", KV_BOOLEAN, &flag, 0);
  SetInC(edges, "f", KV_FLOAT, &f, 0);
  SetInC(edges, "d", KV_DOUBLE, &d, 0);
  SetInC(edges, "l", KV_LONG, &l, 0);
  // An empty string is a value, not an absence: it reads "14:" and not "4:null". The check after
  // the commit relies on this difference.
  SetInC(edges, "name", KV_STRING, const_cast<char*>(""), 0);
  // The text mixes UTF-8 sequences of one, two and four bytes. The last character, U+1F600, is a
  // surrogate pair in Java, so a conversion that handles the halves separately would change the
  // bytes.
  SetInC(edges, "txt", KV_TEXT, const_cast<char*>("x\xC3\xA9\xF0\x9F\x98\x80"), 0);
  KvTimestamp first_day = Date(1, 1, 1);
  // 999000 microseconds is the last whole millisecond of a second. A value such as 999999 would be
  // refused by getValue and could not make the round trip.
  KvTimestamp last_ms{8163, 12, 31, 23, 59, 59, 999000};
  SetInC(edges, "born", KV_DATE, &first_day, 0);
  SetInC(edges, "seen", KV_TIMESTAMP, &last_ms, 0);
  KvInterval span{-1, 999999, 23, 59, 59, 999000};
  SetInC(edges, "span", KV_INTERVAL, &span, 0);
  KvNumeric prices[2] = {};
  // The most a numeric of 19 digits stores: its digits are kept in 64 bits.
  ASSERT_EQ(KvNumericBuild(&prices[0], "-92233720368547758.07", 19, 2), kSuccess);
  SetInC(edges, "price", KV_NUMERIC, &prices[0], 0);
  // Twelve digits with three decimals, all nines: the largest value of that precision. The second
  // entry, -0.001, is the smallest step below zero.
  ASSERT_EQ(KvNumericBuild(&prices[0], "999999999.999", 12, 3), kSuccess);
  ASSERT_EQ(KvNumericBuild(&prices[1], "-0.001", 12, 3), kSuccess);
  SetInC(edges, "prices", KV_NUMERIC_LIST, prices, 1, 2);
  int32_t ints[] = {INT32_MIN, INT32_MAX};
  int16_t shorts[] = {INT16_MIN, INT16_MAX};
  float floats[] = {FLT_MAX, -2.5f};
  double doubles[] = {-DBL_MAX, 0.125};
  int64_t longs[] = {INT64_MIN, 0, INT64_MAX};
  int32_t flags[] = {1, 0};
  // An empty string, a null element and a non-ASCII text side by side, so that a conversion that
  // confuses empty with null changes the reading.
  const char* names[] = {"", nullptr, "\xC3\xBC"};
  KvTimestamp dates[] = {first_day, Date(8163, 12, 31)};
  KvTimestamp stamps[] = {last_ms, KvTimestamp{1, 1, 1, 0, 0, 0, 1000}};
  KvInterval spans[] = {span, KvInterval{1, 0, 0, 0, 0, 1000}};
  // The zero byte shows that the length comes from the count and not from a terminator.
  int8_t bytes[] = {INT8_MIN, INT8_MAX, 0};
  SetInC(edges, "ints", KV_INTEGER_LIST, ints, 1, 2);
  SetInC(edges, "shorts", KV_SHORT_LIST, shorts, 1, 2);
  SetInC(edges, "floats", KV_FLOAT_LIST, floats, 1, 2);
  SetInC(edges, "doubles", KV_DOUBLE_LIST, doubles, 1, 2);
  SetInC(edges, "longs", KV_LONG_LIST, longs, 1, 3);
  SetInC(edges, "flags", KV_BOOLEAN_LIST, flags, 1, 2);
  SetInC(edges, "names", KV_STRING_LIST, names, 1, 3);
  SetInC(edges, "dates", KV_DATE_LIST, dates, 1, 2);
  SetInC(edges, "stamps", KV_TIMESTAMP_LIST, stamps, 1, 2);
  SetInC(edges, "spans", KV_INTERVAL_LIST, spans, 1, 2);
  SetInC(edges, "bytes", KV_BYTES, bytes, 1, 3);

  // The copies are collected in this same order, so index k names a source and its copy in the
  // comparison after the commit.
  const jint sources[] = {empty, edges};
  std::vector<jint> copies;
  for (const jint source : sources) {
    const jint copy = NewItem();
    copies.push_back(copy);
    for (const auto& a : kAttributes) {
      SCOPED_TRACE(std::string(a.att) + " of object " + std::to_string(source));
      kvtest::LocalFrame frame(env());
      jobject read = kv().Call<jobject>("getValue", c_, source, Att(a.att), 0);
      ASSERT_FALSE(kv().thrown()) << ThrownMessage();
      // A null is right only for the object without values. The edge object must give a Java
      // object for every attribute in the table, the empty string included.
      EXPECT_EQ(read == nullptr, source == empty);
      kv().Call<void>("setValue", c_, copy, Att(a.att), a.type, read);
      EXPECT_FALSE(kv().thrown()) << ThrownMessage();
    }
  }

  // A string holding U+0000, alone or as a list element.
  const std::u16string nul_text(u"a\0b", 3);
  // The string lengths are given explicitly, since a literal would otherwise end at its first
  // zero. The numeric's literal is split as u"1\0" u"5" because "\05" would be read as one octal
  // escape instead of a zero followed by the digit 5.
  const struct {
    const char* att;
    KvType type;
    std::function<jobject(ValuesTest&)> java;
  } kRefused[] = {
      {"name", KV_STRING, [&](ValuesTest& t) { return t.S(nul_text); }},
      {"txt", KV_TEXT, [&](ValuesTest& t) { return t.S(nul_text); }},
      {"names", KV_STRING_LIST,
       [&](ValuesTest& t) {
         jobjectArray array = t.Strings({u"x", u"y"});
         // The faulty text is the second element, after a good one, so the test also shows that
         // the list is refused as a whole and not stored up to the fault.
         t.kv().Checked((t.env()->SetObjectArrayElement(array, 1, t.S(nul_text)), 0));
         return array;
       }},
      {"price", KV_NUMERIC, [](ValuesTest& t) { return t.S(std::u16string(u"1\0" u"5", 3)); }},
  };
  std::vector<jint> refused;
  for (const auto& r : kRefused) {
    SCOPED_TRACE(r.att);
    kvtest::LocalFrame frame(env());
    const jint obj = NewItem();
    refused.push_back(obj);
    kv().Call<void>("setValue", c_, obj, Att(r.att), r.type, r.java(*this));
    EXPECT_EQ(ThrownClass(), kClientException);
    EXPECT_EQ(ThrownStatus(), STS_KORVANE_OUTOFRANGE);
    EXPECT_EQ(ThrownMessage(), "invalid string");
  }
  std::unique_ptr<KvContext, EndReader> owned_reader = CommitAndRead();
  KvContext* reader = owned_reader.get();
  ASSERT_NE(reader, nullptr);
  for (size_t k = 0; k < std::size(sources); ++k) {
    for (const auto& a : kAttributes) {
      SCOPED_TRACE(std::string(a.att) + " of object " + std::to_string(sources[k]));
      const std::string original = CReading(reader, static_cast<KvOid>(sources[k]), schema().att(a.att));
      // Source and copy are both read from the server by the same C code, so a difference can come
      // only from the trip through getValue and setValue.
      EXPECT_EQ(CReading(reader, static_cast<KvOid>(copies[k]), schema().att(a.att)), original);
      // Equality alone would also hold if both values were lost. This check requires the edge
      // object to have a value for each attribute and the empty one to have none.
      EXPECT_EQ(original == "4:null", sources[k] == empty);
    }
  }
  // Two fixed texts tie the comparison to known values: the limits of a long written out, and a
  // list whose first entry is empty and whose second is null.
  EXPECT_EQ(CReading(reader, static_cast<KvOid>(edges), schema().att("longs")),
            "51:[-9223372036854775808,0,9223372036854775807]");
  EXPECT_EQ(CReading(reader, static_cast<KvOid>(edges), schema().att("names")), "15:[,<null>,\xC3\xBC]");
  for (size_t k = 0; k < std::size(kRefused); ++k) {
    EXPECT_EQ(CReading(reader, static_cast<KvOid>(refused[k]), schema().att(kRefused[k].att)), "4:null");
  }
}

// Values only C writes, read through Java.
TEST_F(ValuesTest, CValuesReadInJava) {
  Begin();
  const jint obj = NewItem();
  // A character byte 0xE9 is U+00E9: the byte is not widened with its sign.
  char e9 = static_cast<char>(0xE9);
  SetInC(obj, "ch", KV_CHAR, &e9, 0);
  EXPECT_EQ(JavaText(kv().Call<jobject>("getValue", c_, obj, Att("ch"), 0)), "\u00E9");
  // Widening the byte with its sign would give 0xFFE9 instead of 0xE9. The value is tested as a
  // number here because a text comparison could hide the upper byte.
  EXPECT_EQ(kv().Call<jchar>("getCharValue", c_, obj, Att("ch"), 0), 0xE9);

  // A null text in a string list is a null element.
  const char* names[3] = {"x", nullptr, "z"};
  SetInC(obj, "names", KV_STRING_LIST, names, 1, 3);
  EXPECT_EQ(JavaText(kv().Call<jobject>("getValue", c_, obj, Att("names"), 0)), "[x, null, z]");

  // Two dimensions have no Java form.
  int32_t matrix[6] = {1, 2, 3, 4, 5, 6};
  // Rank 2 with dimensions 2 and 3 uses all six integers.
  SetInC(obj, "matrix", KV_INTEGER_ARRAY, matrix, 2, 2, 3);
  EXPECT_EQ(kv().Call<jobject>("getValue", c_, obj, Att("matrix"), 0), nullptr);
  EXPECT_EQ(ThrownClass(), "com.korvane.KvException");
  EXPECT_EQ(ThrownStatus(), 0x085A80AAu);
  EXPECT_EQ(ThrownMessage(), "mutlidimensional arrays not supported");
  // The bridge's own refusal also becomes the context's error text, so a caller who asks for the
  // error finds the message of the exception. The spelling is part of what is compared.
  EXPECT_EQ(kv().Text(kv().Call<jobject>("error", c_)), "mutlidimensional arrays not supported");
}

// Java's dates and intervals hold milliseconds: every reader of the bridge refuses a value
// with a part of one rather than cutting it, and reads a whole millisecond.
TEST_F(ValuesTest, PartsOfAMillisecondAreRefusedByEveryReader) {
  Begin();
  const jint obj = NewItem();
  // 1999 microseconds is one millisecond and a part of 999, which must be refused; 2000 is exactly
  // two milliseconds and must be read. The same attributes are overwritten in the second round.
  for (const uint32_t micros : {1999u, 2000u}) {
    SCOPED_TRACE(micros);
    KvTimestamp seen = Date(2024, 2, 29);
    seen.microsecond = micros;
    SetInC(obj, "seen", KV_TIMESTAMP, &seen, 0);
    // The address of the one record serves as a list of one element, so the single value and the
    // list hold the same time.
    SetInC(obj, "stamps", KV_TIMESTAMP_LIST, &seen, 1, 1);
    // One second plus the microseconds: with 2000 the interval is 1000 + 2 = 1002 milliseconds,
    // the text expected below.
    KvInterval span{1, 0, 0, 0, 1, static_cast<int32_t>(micros)};
    SetInC(obj, "span", KV_INTERVAL, &span, 0);
    SetInC(obj, "spans", KV_INTERVAL_LIST, &span, 1, 1);
    const bool whole = micros % 1000 == 0;
    struct Refusal {
      KvStatus status;
      const char* text;
      const char* whole;  // what Java holds of the 2 milliseconds
    };
    const Refusal kStamp{STS_KORVANE_INVALTIMESTAMP, "KvTimestamp->short[] conversion failed", "2024, 2, 29, 0, 0, 0, 2"};
    const Refusal kSpan{STS_KORVANE_INVALTIMEINTERVAL, "KvInterval->milliseconds conversion failed", "1002"};
    const struct {
      const char* how;
      std::function<std::string()> read;  // what Java holds after the read
      Refusal refusal;
    } reads[] = {
        {"getValue of a timestamp", [&] { return JavaText(kv().Call<jobject>("getValue", c_, obj, Att("seen"), 0)); },
         kStamp},
        {"getValue of a timestamp list",
         [&] { return JavaText(kv().Call<jobject>("getValue", c_, obj, Att("stamps"), 0)); }, kStamp},
        {"getListElements of a timestamp list",
         [&] {
           // The array starts with zeros and its text is taken after the call, so the result shows
           // what the native wrote and not merely what it returned.
           jobject shorts = Shorts({0, 0, 0, 0, 0, 0, 0});
           kv().Call<jint>("getListElements", c_, obj, Att("stamps"), KV_TIMESTAMP_LIST, shorts, jlong(1), jlong(0));
           return JavaText(shorts);
         },
         kStamp},
        {"getValue of an interval", [&] { return JavaText(kv().Call<jobject>("getValue", c_, obj, Att("span"), 0)); },
         kSpan},
        {"getLongValue of an interval",
         [&] { return std::to_string(kv().Call<jlong>("getLongValue", c_, obj, Att("span"), KV_INTERVAL)); },
         kSpan},
        {"getListElements of an interval list",
         [&] {
           jobject millis = Longs({0});
           kv().Call<jint>("getListElements", c_, obj, Att("spans"), KV_INTERVAL_LIST, millis, jlong(1), jlong(0));
           return JavaText(millis);
         },
         kSpan},
    };
    for (const auto& r : reads) {
      SCOPED_TRACE(r.how);
      // The read has to run before the thrown state is looked at, because that state belongs to
      // the last native called.
      const std::string held = r.read();
      if (whole) {
        EXPECT_FALSE(kv().thrown()) << ThrownMessage();
        // A search instead of an equality, because the same expected text serves readers that
        // print a bare number and readers that print an array in brackets.
        EXPECT_NE(held.find(r.refusal.whole), std::string::npos) << held;
        continue;
      }
      EXPECT_EQ(ThrownClass(), kClientException);
      EXPECT_EQ(ThrownStatus(), r.refusal.status);
      EXPECT_EQ(ThrownMessage(), r.refusal.text);
    }
  }
}

// Arguments the bridge refuses before the client sees them: the attribute keeps its value.
TEST_F(ValuesTest, WrongJavaFormsAreRefused) {
  Begin();
  const jint obj = NewItem();
  int32_t seven = 7;
  // Gives the integer attribute a value, so that its refusal can be seen to leave 7 in place. The
  // attributes of the other cases start empty and must stay so.
  SetInC(obj, "i", KV_INTEGER, &seven, 0);
  const struct {
    const char* what;
    const char* att;
    KvType type;
    std::function<jobject(ValuesTest&)> value;
    KvStatus status;
  } cases[] = {
      {"a Double for an integer", "i", KV_INTEGER, [](ValuesTest& t) { return t.Double(1.0); }, 0x085A80EAu},
      {"an Integer for a text", "name", KV_STRING, [](ValuesTest& t) { return t.Int(1); }, 0x085A80EAu},
      {"an int[] for a double list", "doubles", KV_DOUBLE_LIST, [](ValuesTest& t) { return t.Ints({1}); }, 0x085A80EAu},
      {"a String[] element that is no String", "names", KV_STRING_LIST,
       [](ValuesTest& t) {
         // The array is an Object[], since Java itself would not let an Integer into a String[].
         // The wrong element therefore reaches the native, which has to check the elements one by
         // one.
         jobjectArray a = t.Objects(1);
         t.env()->SetObjectArrayElement(a, 0, t.Int(1));
         t.kv().Checked(0);
         return static_cast<jobject>(a);
       },
       0x085A80EAu},
      {"a short[] of 6 for a timestamp", "seen", KV_TIMESTAMP, [](ValuesTest& t) { return t.Shorts({1, 2, 3, 4, 5, 6}); },
       0x085A802Au},
      {"non-ASCII digits for a numeric", "price", KV_NUMERIC, [](ValuesTest& t) { return t.S(u"\uFF11\uFF12"); },
       STS_KORVANE_INVALNUMFORMAT},
      {"41 characters for a numeric", "price", KV_NUMERIC,
       [](ValuesTest& t) { return t.S(std::string(41, '1').c_str()); }, STS_KORVANE_INVALNUMFORMAT},
      {"a numeric text that is none", "price", KV_NUMERIC, [](ValuesTest& t) { return t.S("1.2.3"); }, STS_KORVANE_INVALNUMFORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::LocalFrame frame(env());
    // The state before the call is the expected state after it, whether that is a value or none.
    const std::string before = CReading(ctx_, obj, schema().att(c.att));
    kv().Call<void>("setValue", c_, obj, Att(c.att), c.type, c.value(*this));
    EXPECT_EQ(ThrownClass(), "com.korvane.KvException");
    EXPECT_EQ(ThrownStatus(), c.status) << ThrownMessage();
    EXPECT_EQ(CReading(ctx_, obj, schema().att(c.att)), before);
  }
  // The typed setters refuse the codes they do not write.
  kv().Call<void>("setIntegerValue", c_, obj, Att("i"), KV_SHORT, 3);
  EXPECT_EQ(ThrownStatus(), 0x085A80EAu);
  EXPECT_EQ(ThrownMessage(), "Incompatible type");
  // KV_SHORT was named for the integer setter. The 3 was not stored under either type, and the old
  // 7 is still there.
  EXPECT_EQ(CReading(ctx_, obj, schema().att("i")), "46:7");
  // A wrong array for a reading is refused before anything is written into it.
  kv().Call<jint>("getListElements", c_, obj, Att("ints"), KV_INTEGER_LIST, Doubles({0}), jlong(1), jlong(0));
  EXPECT_EQ(ThrownStatus(), 0x085A80EAu);
}

// Counts the caller gives are checked against the array before anything is written.
TEST_F(ValuesTest, ListReadsAreBoundedByTheArray) {
  Begin();
  const jint obj = NewItem();
  // Each date has a different year, month and day, so records that are swapped or shifted show in
  // the text.
  KvTimestamp dates[3] = {{2020, 1, 1, 0, 0, 0, 0}, {2021, 2, 2, 0, 0, 0, 0}, {2022, 3, 3, 0, 0, 0, 0}};
  SetInC(obj, "dates", KV_DATE_LIST, dates, 1, 3);
  int32_t ints[4] = {1, 2, 3, 4};
  SetInC(obj, "ints", KV_INTEGER_LIST, ints, 1, 4);

  // Three dates fill 21 shorts.
  jobject shorts = Fresh(KV_SHORT_LIST, 21);
  EXPECT_EQ(kv().Call<jint>("getListElements", c_, obj, Att("dates"), KV_DATE_LIST, shorts, jlong(3), jlong(0)), 21);
  EXPECT_EQ(JavaText(shorts), "[2020, 1, 1, 0, 0, 0, 0, 2021, 2, 2, 0, 0, 0, 0, 2022, 3, 3, 0, 0, 0, 0]");

  // The first two rows separate the two ways of counting: 3 dates need 21 shorts, so 20 is one too
  // few, and an array of 3 must not pass just because its length equals the count.
  const struct {
    const char* what;
    const char* att;
    KvType type;
    jobject array;
    jlong n;
    KvStatus status;
  } refused[] = {
      {"3 dates into 20 shorts", "dates", KV_DATE_LIST, Fresh(KV_SHORT_LIST, 20), 3, 0x085A802Au},
      {"3 dates into a short[3]", "dates", KV_DATE_LIST, Fresh(KV_SHORT_LIST, 3), 3, 0x085A802Au},
      {"5 integers into 4", "ints", KV_INTEGER_LIST, Fresh(KV_INTEGER_LIST, 4), 5, 0x085A802Au},
      {"a negative count", "ints", KV_INTEGER_LIST, Fresh(KV_INTEGER_LIST, 4), -1, STS_KORVANE_INVALNB},
      {"a negative date count", "dates", KV_DATE_LIST, Fresh(KV_SHORT_LIST, 7), -1, STS_KORVANE_INVALNB},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(kv().Call<jint>("getListElements", c_, obj, Att(r.att), r.type, r.array, r.n, jlong(0)), 0);
    EXPECT_EQ(ThrownStatus(), r.status) << ThrownMessage();
    // The argument is a set of characters. A text made only of brackets, zeros, commas and spaces
    // means that the elements still have their initial 0.
    EXPECT_EQ(JavaText(r.array).find_first_not_of("[0, ]"), std::string::npos) << "nothing written";
  }
  kv().Call<jint>("getListElements", c_, obj, Att("ints"), KV_INTEGER_LIST, Fresh(KV_INTEGER_LIST, 4), jlong(5), jlong(0));
  // The message is compared letter by letter; the SQL natives word the same refusal as "array to
  // small".
  EXPECT_EQ(ThrownMessage(), "array too small");

  // Part of a list from an offset; the count says how many were read.
  jobject two = Fresh(KV_INTEGER_LIST, 2);
  // Two elements from offset 2 of [1, 2, 3, 4] are the third and fourth, since offsets start at 0.
  EXPECT_EQ(kv().Call<jint>("getListElements", c_, obj, Att("ints"), KV_INTEGER_LIST, two, jlong(2), jlong(2)), 2);
  EXPECT_EQ(JavaText(two), "[3, 4]");
}

// These three lists have different element layouts in C and Java: int32_t against one-byte
// booleans, interval records against longs, and numerics against strings. The bridge must convert
// each element and put the result into the caller's array.
TEST_F(ValuesTest, ConvertedListsReadBackIntoTheJavaArray) {
  Begin();
  const jint obj = NewItem();
  int32_t flags[2] = {0, 1};
  SetInC(obj, "flags", KV_BOOLEAN_LIST, flags, 1, 2);
  KvInterval spans[1] = {{-1, 0, 0, 0, 0, 1000}};
  SetInC(obj, "spans", KV_INTERVAL_LIST, spans, 1, 1);
  KvNumeric prices[2] = {};
  KvNumericBuild(&prices[0], "2.25", 12, 3);
  KvNumericBuild(&prices[1], "-7", 12, 3);
  SetInC(obj, "prices", KV_NUMERIC_LIST, prices, 1, 2);

  // Three elements for a count of two, all true beforehand: the first must turn false, and the
  // third shows whether the native writes past the count.
  jobject booleans = Booleans({JNI_TRUE, JNI_TRUE, JNI_TRUE});
  EXPECT_EQ(kv().Call<jint>("getListElements", c_, obj, Att("flags"), KV_BOOLEAN_LIST, booleans, jlong(2), jlong(0)), 2);
  EXPECT_EQ(JavaText(booleans), "[false, true, true]") << "the element after the count keeps its value";
  // Starts at 5, so a call that reports success without writing would be noticed.
  jobject millis = Longs({5});
  EXPECT_EQ(kv().Call<jint>("getListElements", c_, obj, Att("spans"), KV_INTERVAL_LIST, millis, jlong(1), jlong(0)), 1);
  EXPECT_EQ(JavaText(millis), "[-1]");
  // A fresh String[] (all null) receives the numerics.
  jobject texts = Strings({nullptr, nullptr});
  EXPECT_EQ(kv().Call<jint>("getListElements", c_, obj, Att("prices"), KV_NUMERIC_LIST, texts, jlong(2), jlong(0)), 2);
  // Numerics are written with all three decimals of their scale, so "2.25" comes back as "2.250"
  // and "-7" as "-7.000".
  EXPECT_EQ(JavaText(texts), "[2.250, -7.000]");
}

TEST_F(ValuesTest, ListElementsWrittenFromAnOffset) {
  Begin();
  const jint obj = NewItem();
  int32_t ints[3] = {1, 2, 3};
  SetInC(obj, "ints", KV_INTEGER_LIST, ints, 1, 3);
  // The first n of the array.
  kv().Call<void>("setListElements", c_, obj, Att("ints"), KV_INTEGER_LIST, Ints({8, 9, 10}), 2, jlong(1), false);
  // Count 2 at offset 1 takes 8 and 9 from the array, ignores the 10, and replaces the 2 and 3 of
  // [1, 2, 3]. The final false keeps the elements outside the range.
  EXPECT_EQ(CReading(ctx_, obj, schema().att("ints")), "47:[1,8,9]");
  kv().Call<void>("setListElements", c_, obj, Att("ints"), KV_INTEGER_LIST, Ints({7}), 1, jlong(0), true);
  EXPECT_EQ(CReading(ctx_, obj, schema().att("ints")), "47:[7]") << "discarded after the range";
  // Dates count in records: 2 appended (offset -1).
  KvTimestamp one[1] = {{2020, 1, 1, 0, 0, 0, 0}};
  SetInC(obj, "dates", KV_DATE_LIST, one, 1, 1);
  kv().Call<void>("setListElements", c_, obj, Att("dates"), KV_DATE_LIST,
                  Shorts({2030, 6, 7, 0, 0, 0, 0, 2031, 1, 2, 0, 0, 0, 0}), 2, jlong(-1), false);
  EXPECT_FALSE(kv().thrown()) << ThrownMessage();
  const std::string dates = "27:[2020-01-01 00:00:00.000000,2030-06-07 00:00:00.000000,2031-01-02 00:00:00.000000]";
  // The count of 2 stands for 14 shorts, and the date stored before keeps the first place.
  EXPECT_EQ(CReading(ctx_, obj, schema().att("dates")), dates);

  // What the array does not hold is refused, never written in part; so is an element the
  // C interface refuses.
  const struct {
    const char* what;
    const char* att;
    KvType type;
    std::function<jobject(ValuesTest&)> array;
    jint n;
    KvStatus status;
  } refused[] = {
      {"5 integers from an int[2]", "ints", KV_INTEGER_LIST, [](ValuesTest& t) { return t.Ints({5, 6}); }, 5,
       0x085A802Au},
      {"a negative count", "ints", KV_INTEGER_LIST, [](ValuesTest& t) { return t.Ints({1}); }, -1,
       STS_KORVANE_INVALNB},
      {"2 dates from 8 shorts", "dates", KV_DATE_LIST,
       [](ValuesTest& t) { return t.Shorts({2030, 6, 7, 0, 0, 0, 0, 2031}); }, 2, STS_KORVANE_INVALTIMESTAMP},
      {"1 date from 8 shorts", "dates", KV_DATE_LIST,
       [](ValuesTest& t) { return t.Shorts({2030, 6, 7, 0, 0, 0, 0, 2031}); }, 1, STS_KORVANE_INVALTIMESTAMP},
      {"2 dates from a short[7]", "dates", KV_DATE_LIST,
       [](ValuesTest& t) { return t.Shorts({2030, 6, 7, 0, 0, 0, 0}); }, 2, 0x085A802Au},
      {"a date past the last", "dates", KV_DATE_LIST,
       [](ValuesTest& t) { return t.Shorts({9999, 12, 31, 0, 0, 0, 0}); }, 1, STS_KORVANE_INVALTIMESTAMP},
  };
  // Two rules meet in the date rows. The array's length must be a multiple of 7, so 8 shorts are
  // refused even for one date, which would fit. It must also hold n records, so 7 shorts are
  // refused for two.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    // Offset 0 with discard set is the most destructive call: had any part of it been carried out,
    // the list would have been overwritten or cut, and the two readings after the loop would show
    // it.
    kv().Call<void>("setListElements", c_, obj, Att(r.att), r.type, r.array(*this), r.n, jlong(0), true);
    EXPECT_EQ(ThrownStatus(), r.status) << ThrownMessage();
  }
  EXPECT_EQ(CReading(ctx_, obj, schema().att("ints")), "47:[7]");
  EXPECT_EQ(CReading(ctx_, obj, schema().att("dates")), dates);
  kv().Call<void>("setListElements", c_, obj, Att("ints"), KV_INTEGER_LIST, Ints({5, 6}), 5, jlong(0), true);
  EXPECT_EQ(ThrownMessage(), "array too small");
}

// Typed getters: no value, and a type other than the one expected.
TEST_F(ValuesTest, TypedGettersRefuseNullAndOtherTypes) {
  Begin();
  const jint obj = NewItem();
  kv().Call<jint>("getIntegerValue", c_, obj, Att("i"), 0);
  // A primitive result has no way to say "no value", so the getter throws instead of returning a 0
  // that could be mistaken for data.
  EXPECT_EQ(ThrownStatus(), 0x085A8562u);
  EXPECT_EQ(ThrownMessage(), "null value");
  int32_t five = 5;
  SetInC(obj, "i", KV_INTEGER, &five, 0);
  EXPECT_EQ(kv().Call<jint>("getIntegerValue", c_, obj, Att("i"), 0), 5);
  // The attribute holds an integer but the caller names KV_SHORT, so the call is refused although
  // the getter itself could read the stored type.
  kv().Call<jint>("getIntegerValue", c_, obj, Att("i"), KV_SHORT);
  EXPECT_EQ(ThrownStatus(), 0x085A80EAu);
  EXPECT_EQ(ThrownMessage(), "Incompatible type");
  EXPECT_EQ(kv().Text(kv().Call<jobject>("error", c_)), "Incompatible type");
  // Wider than the getter: still a type the caller did not expect.
  kv().Call<jshort>("getShortValue", c_, obj, Att("i"), KV_SHORT);
  EXPECT_EQ(ThrownStatus(), 0x085A80EAu);
  kv().Call<jlong>("getLongValue", c_, obj, Att("i"), KV_INTEGER);
  // The named type is the stored one here, and the refusal comes from the getter: getLongValue
  // does not widen an integer for the caller.
  EXPECT_EQ(ThrownMessage(), "Incompatible type");
  // getValue also holds the caller to the type named, although as an object it could have returned
  // what is stored.
  EXPECT_EQ(kv().Call<jobject>("getValue", c_, obj, Att("i"), KV_STRING), nullptr);
  EXPECT_EQ(ThrownStatus(), 0x085A80EAu);

  // With no type expected a getter still reads only the types of its Java form: a string
  // is no integer, whatever room its text would need, nor a short an int.
  kv().Call<void>("setValue", c_, obj, Att("name"), KV_STRING, S(std::string(200, 'x').c_str()));
  int16_t minus_one = -1;
  SetInC(obj, "s", KV_SHORT, &minus_one, 0);
  float half = 0.5f;
  SetInC(obj, "f", KV_FLOAT, &half, 0);
  // Each pair has a stored value and 0 as the expected type, so neither a missing value nor a
  // mismatch with the caller's type can cause the refusal. It can come only from the getter's own
  // Java form, even where widening would lose nothing, such as short to int or float to double.
  const struct {
    const char* getter;
    const char* att;
  } others[] = {{"getIntegerValue", "name"}, {"getIntegerValue", "s"}, {"getIntegerValue", "f"},
                {"getLongValue", "i"},       {"getShortValue", "i"},  {"getCharValue", "i"},
                {"getBooleanValue", "i"},    {"getDoubleValue", "f"}, {"getByteValue", "name"}};
  for (const auto& o : others) {
    SCOPED_TRACE(std::string(o.getter) + " of " + o.att);
    // The returned text is dropped, since only the exception matters here.
    TypedGet(o.getter, obj, Att(o.att), 0);
    EXPECT_EQ(ThrownStatus(), 0x085A80EAu) << ThrownMessage();
    EXPECT_EQ(ThrownMessage(), "Incompatible type");
  }
  // The matching getters read the same attributes, so the refusals above were not caused by the
  // values. The short keeps its sign, and 0.5 is exact in binary, so plain equality is enough for
  // the float.
  EXPECT_EQ(kv().Call<jshort>("getShortValue", c_, obj, Att("s"), 0), -1);
  EXPECT_EQ(kv().Call<jfloat>("getFloatValue", c_, obj, Att("f"), 0), 0.5f);
}

}  // namespace
}  // namespace kvjtest
