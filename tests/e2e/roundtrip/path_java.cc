// The Java bridge: the natives of com.korvane.KvNative called in the process's Java virtual
// machine as a Java program calls them, with the values in their Java forms (wrappers,
// primitive arrays, String and String[], short[7] per date, milliseconds per interval).
// setValue writes, getType and getValue read.
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "jvm_host.h"
#include "paths.h"

namespace roundtrip {
namespace {

using kvtest::JavaClass;
using kvtest::LocalFrame;

// Year, month, day, hour, minute, second and millisecond, in this order. An array of dates is one
// short[] with the dates end to end, so date i starts at index 7 * i.
constexpr int kShortsPerDate = 7;

// What a Java value cannot hold, for the writer's refusal; empty when it can.
std::string JavaCannotHold(const Value& value) {
  // Scalars and empty lists have no dims and a plain list has one, so only true multi-dimensional
  // arrays are turned away here. Missing elements are passed over by the loop below.
  if (value.dims.size() > 1) return "a Java array has no dimensions: arrays of more than one are refused";
  for (const auto& item : value.items) {
    if (item && !JavaHolds(ElementType(value.type), *item)) return "a Java date or interval holds milliseconds";
  }
  return "";
}

// The JNI calls of one path's work, on the calling thread's environment.
class Jni {
 public:
  explicit Jni(JNIEnv* env) : env_(env) {}

  // ---- Java values of the table's element texts -------------------------------------

  jobject Box(const char* cls, const char* signature, jvalue v) {
    // The member of v that is filled must match the constructor's signature, .i for (I)V or .s for
    // (S)V, because JNI reads the union by the signature alone. NewObjectA expects an array of
    // arguments; &v serves as an array of one.
    jclass c = env_->FindClass(cls);
    jmethodID init = env_->GetMethodID(c, "<init>", signature);
    return env_->NewObjectA(c, init, &v);
  }

  // The text goes through UTF-16 because NewStringUTF expects Java's modified UTF-8, which encodes
  // NUL and characters beyond U+FFFF differently. The explicit length also keeps a NUL inside the
  // text.
  jstring String(const std::string& utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    return env_->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
  }

  // Fills seven shorts at out, which must have room for them. Microseconds are divided down to
  // milliseconds, 123456 becoming 123, so Write first asks JavaCannotHold about the value.
  static void DateShorts(const std::string& item, jshort* out) {
    KvTimestamp t{};
    ParseTimestamp(item, &t);
    const jshort shorts[kShortsPerDate] = {static_cast<jshort>(t.year),   static_cast<jshort>(t.month),
                                           static_cast<jshort>(t.day),    static_cast<jshort>(t.hour),
                                           static_cast<jshort>(t.minute), static_cast<jshort>(t.second),
                                           static_cast<jshort>(t.microsecond / 1000)};
    std::memcpy(out, shorts, sizeof shorts);
  }

  static jlong Millis(const std::string& item) {
    KvInterval i{};
    ParseInterval(item, &i);
    // For 1 day, 2:03:04 and 500000 microseconds this gives 93784 seconds, then 93784500
    // milliseconds. The cast on days makes the whole sum 64 bits wide; 25 days are already
    // 2160000000 milliseconds, more than 32 signed bits hold.
    const jlong magnitude =
        (((static_cast<jlong>(i.days) * 24 + i.hours) * 60 + i.minutes) * 60 + i.seconds) * 1000 + i.microseconds / 1000;
    return i.sign == -1 ? -magnitude : magnitude;
  }

  jobject Scalar(KvType type, const std::string& item) {
    switch (type) {
      case KV_INTEGER:
        return Box("java/lang/Integer", "(I)V", jvalue{.i = static_cast<jint>(std::stol(item))});
      case KV_SHORT:
        return Box("java/lang/Short", "(S)V", jvalue{.s = static_cast<jshort>(std::stoi(item))});
      case KV_BYTE:
        // A Java byte is signed, so 200 is handed over as -56; ScalarItem casts it back to
        // unsigned.
        return Box("java/lang/Byte", "(B)V", jvalue{.b = static_cast<jbyte>(std::stoi(item))});
      case KV_CHAR:
        return Box("java/lang/Character", "(C)V", jvalue{.c = static_cast<jchar>(std::stoi(item))});
      case KV_BOOLEAN:
        return Box("java/lang/Boolean", "(Z)V", jvalue{.z = static_cast<jboolean>(item == "1")});
      case KV_LONG:
        return Box("java/lang/Long", "(J)V", jvalue{.j = static_cast<jlong>(std::stoll(item))});
      case KV_FLOAT:
        return Box("java/lang/Float", "(F)V", jvalue{.f = static_cast<jfloat>(DoubleOf(item))});
      case KV_DOUBLE:
        return Box("java/lang/Double", "(D)V", jvalue{.d = DoubleOf(item)});
      case KV_INTERVAL:
        // An interval has the same Java form as a KV_LONG. The type code given to setValue is what
        // tells them apart.
        return Box("java/lang/Long", "(J)V", jvalue{.j = Millis(item)});
      case KV_DATE:
      case KV_TIMESTAMP: {
        jshort shorts[kShortsPerDate];
        DateShorts(item, shorts);
        jshortArray array = env_->NewShortArray(kShortsPerDate);
        env_->SetShortArrayRegion(array, 0, kShortsPerDate, shorts);
        return array;
      }
      default:  // texts and numerics
        return String(item);
    }
  }

  // E is named by the caller, while the array type follows from make, so NewIntArray yields a
  // jintArray that SetIntArrayRegion accepts. No element may be missing, since a primitive array
  // has no place for a null.
  template <typename E, typename New, typename Set, typename Of>
  jobject Primitives(const Value& value, New make, Set set, Of of) {
    // E is the JNI type, so jboolean is a byte here and data() gives a plain buffer; a vector of
    // bool would not.
    std::vector<E> elements;
    for (const auto& item : value.items) elements.push_back(of(*item));
    auto array = (env_->*make)(static_cast<jsize>(elements.size()));
    (env_->*set)(array, 0, static_cast<jsize>(elements.size()), elements.data());
    return array;
  }

  jobject Strings(const Value& value) {
    jobjectArray array =
        env_->NewObjectArray(static_cast<jsize>(value.items.size()), env_->FindClass("java/lang/String"), nullptr);
    for (size_t i = 0; i < value.items.size(); ++i) {
      // The array is created filled with null, so a missing element is simply left unset.
      if (value.items[i]) env_->SetObjectArrayElement(array, static_cast<jsize>(i), String(*value.items[i]));
    }
    return array;
  }

  // The Java form of a stored value (null for no value).
  jobject Of(const Value& value) {
    if (value.IsNull()) return nullptr;
    // Byte lists keep all their bytes in one hex item, so they are handled before the general
    // branch, which takes one item per element.
    if (IsByteListType(value.type)) {
      const std::string bytes = Unhex(*value.items[0]);
      jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
      env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
      return array;
    }
    if (!IsListType(value.type) && !IsArrayType(value.type)) return Scalar(value.type, *value.items[0]);
    switch (ElementType(value.type)) {
      case KV_INTEGER:
        return Primitives<jint>(value, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion,
                                [](const std::string& s) { return static_cast<jint>(std::stol(s)); });
      case KV_SHORT:
        return Primitives<jshort>(value, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion,
                                  [](const std::string& s) { return static_cast<jshort>(std::stoi(s)); });
      case KV_BYTE:
        return Primitives<jbyte>(value, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion,
                                 [](const std::string& s) { return static_cast<jbyte>(std::stoi(s)); });
      case KV_BOOLEAN:
        return Primitives<jboolean>(value, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion,
                                    [](const std::string& s) { return static_cast<jboolean>(s == "1"); });
      case KV_LONG:
        return Primitives<jlong>(value, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion,
                                 [](const std::string& s) { return static_cast<jlong>(std::stoll(s)); });
      case KV_FLOAT:
        return Primitives<jfloat>(value, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion,
                                  [](const std::string& s) { return static_cast<jfloat>(DoubleOf(s)); });
      case KV_DOUBLE:
        return Primitives<jdouble>(value, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion, DoubleOf);
      case KV_INTERVAL:
        // Intervals travel as a long[] of milliseconds, the same class of array as KV_LONG
        // elements.
        return Primitives<jlong>(value, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion, Millis);
      case KV_DATE:
      case KV_TIMESTAMP: {
        // Two dates make fourteen shorts, the second written from index 7 on.
        std::vector<jshort> shorts(value.items.size() * kShortsPerDate);
        for (size_t i = 0; i < value.items.size(); ++i) DateShorts(*value.items[i], &shorts[i * kShortsPerDate]);
        jshortArray array = env_->NewShortArray(static_cast<jsize>(shorts.size()));
        env_->SetShortArrayRegion(array, 0, static_cast<jsize>(shorts.size()), shorts.data());
        return array;
      }
      default:  // strings and numerics
        return Strings(value);
    }
  }

  // ---- The table's element texts of Java values ---------------------------------------

  std::string Text(jobject s) {
    // The length counts UTF-16 units, not characters. GetStringRegion copies into our own buffer,
    // so there is nothing to release afterwards.
    std::u16string units(static_cast<size_t>(env_->GetStringLength(static_cast<jstring>(s))), u'\0');
    env_->GetStringRegion(static_cast<jstring>(s), 0, static_cast<jsize>(units.size()),
                          reinterpret_cast<jchar*>(units.data()));
    return Utf16ToUtf8(units);
  }

  // The primitive value of a wrapper, through its accessor.
  template <typename R>
  R Unbox(jobject box, const char* accessor, const char* signature) {
    // The accessor is looked up on the object's own class, so a wrapper of another kind yields a
    // null method id and a pending Java exception. The box must not be null; ValueOf returns
    // before this for a null.
    jmethodID get = env_->GetMethodID(env_->GetObjectClass(box), accessor, signature);
    const R value = get != nullptr ? Call<R>(box, get) : R{};
    // A pending exception has to be cleared before other JNI calls may be made. The mismatch is
    // recorded as a test failure and reading goes on with the value at hand, zero when the
    // accessor was not found.
    if (env_->ExceptionCheck() || get == nullptr) {  // not the wrapper the type code names
      env_->ExceptionClear();
      ADD_FAILURE() << "no " << accessor << " on the Java value";
    }
    return value;
  }

  // JNI has a separate function for each return type; the branch is chosen at compile time from R,
  // and a type outside the list stops the build at the assertion.
  template <typename R>
  R Call(jobject box, jmethodID get) {
    if constexpr (std::is_same_v<R, jint>) {
      return env_->CallIntMethod(box, get);
    } else if constexpr (std::is_same_v<R, jshort>) {
      return env_->CallShortMethod(box, get);
    } else if constexpr (std::is_same_v<R, jbyte>) {
      return env_->CallByteMethod(box, get);
    } else if constexpr (std::is_same_v<R, jchar>) {
      return env_->CallCharMethod(box, get);
    } else if constexpr (std::is_same_v<R, jboolean>) {
      return env_->CallBooleanMethod(box, get);
    } else if constexpr (std::is_same_v<R, jlong>) {
      return env_->CallLongMethod(box, get);
    } else if constexpr (std::is_same_v<R, jfloat>) {
      return env_->CallFloatMethod(box, get);
    } else {
      static_assert(std::is_same_v<R, jdouble>, "a Java primitive");
      return env_->CallDoubleMethod(box, get);
    }
  }

  // Undoes DateShorts, with the last short scaled from milliseconds back to microseconds: 123
  // becomes 123000.
  static std::string DateItem(const jshort* shorts, bool date_only) {
    const KvTimestamp t{static_cast<uint16_t>(shorts[0]), static_cast<uint16_t>(shorts[1]),
                        static_cast<uint16_t>(shorts[2]), static_cast<uint16_t>(shorts[3]),
                        static_cast<uint16_t>(shorts[4]), static_cast<uint16_t>(shorts[5]),
                        static_cast<uint32_t>(shorts[6]) * 1000u};
    return TimestampText(t, date_only);
  }

  static std::string IntervalItem(jlong millis) {
    const bool negative = millis < 0;
    // Subtracting from zero in unsigned arithmetic also works for the smallest jlong, whose
    // magnitude does not fit in a signed one.
    uint64_t m = negative ? 0 - static_cast<uint64_t>(millis) : static_cast<uint64_t>(millis);
    // Splits the magnitude into fields: -93784500 gives sign -1, 1 day, 2 hours, 3 minutes, 4
    // seconds and 500000 microseconds. Zero gets the sign 1.
    const KvInterval i{static_cast<int16_t>(negative ? -1 : 1), static_cast<int32_t>(m / 86400000),
                       static_cast<uint16_t>(m / 3600000 % 24),  static_cast<uint16_t>(m / 60000 % 60),
                       static_cast<uint16_t>(m / 1000 % 60),     static_cast<int32_t>(m % 1000 * 1000)};
    return IntervalText(i);
  }

  std::string ScalarItem(KvType type, jobject got, const Column& column) {
    switch (type) {
      case KV_INTEGER:
        return std::to_string(Unbox<jint>(got, "intValue", "()I"));
      case KV_SHORT:
        return std::to_string(Unbox<jshort>(got, "shortValue", "()S"));
      case KV_BYTE:
        return std::to_string(static_cast<uint8_t>(Unbox<jbyte>(got, "byteValue", "()B")));
      case KV_CHAR:  // the byte as the character, unsigned
        return std::to_string(Unbox<jchar>(got, "charValue", "()C"));
      case KV_BOOLEAN:
        return Unbox<jboolean>(got, "booleanValue", "()Z") ? "1" : "0";
      case KV_LONG:
        return std::to_string(Unbox<jlong>(got, "longValue", "()J"));
      case KV_FLOAT:
        return FloatText(Unbox<jfloat>(got, "floatValue", "()F"));
      case KV_DOUBLE:
        return DoubleText(Unbox<jdouble>(got, "doubleValue", "()D"));
      case KV_INTERVAL:
        return IntervalItem(Unbox<jlong>(got, "longValue", "()J"));
      case KV_DATE:
      case KV_TIMESTAMP: {
        jshort shorts[kShortsPerDate] = {};
        env_->GetShortArrayRegion(static_cast<jshortArray>(got), 0, kShortsPerDate, shorts);
        return DateItem(shorts, type == KV_DATE);
      }
      case KV_NUMERIC:
        // A numeric arrives as a Java String; NumericCanon brings it to the column's precision and
        // scale so that differing spellings of one number compare equal.
        return NumericCanon(Text(got), column.precision, column.scale);
      default:
        return Text(got);
    }
  }

  // The elements of a primitive array, each as the table's text; the array class comes
  // with the JNI call that reads it.
  template <typename A, typename E, typename Item>
  void PrimitiveItems(jobject got, void (JNIEnv::*get)(A, jsize, jsize, E*), Item item, Value* value) {
    std::vector<E> elements(static_cast<size_t>(env_->GetArrayLength(static_cast<jarray>(got))));
    (env_->*get)(static_cast<A>(got), 0, static_cast<jsize>(elements.size()), elements.data());
    for (const E& e : elements) value->items.emplace_back(item(e));
  }

  // The stored value a Java value of `type` stands for.
  Value ValueOf(KvType type, jobject got, const Column& column) {
    Value value;
    if (type == KV_NULL || got == nullptr) return value;
    value.type = type;
    if (IsByteListType(type)) {
      std::string bytes(static_cast<size_t>(env_->GetArrayLength(static_cast<jarray>(got))), '\0');
      env_->GetByteArrayRegion(static_cast<jbyteArray>(got), 0, static_cast<jsize>(bytes.size()),
                               reinterpret_cast<jbyte*>(bytes.data()));
      value.items.emplace_back(Hex(bytes));
      return value;
    }
    if (!IsListType(type) && !IsArrayType(type)) {
      value.items.emplace_back(ScalarItem(type, got, column));
      return value;
    }
    const KvType element = ElementType(type);
    // Serves the signed integer types. Bytes have a lambda of their own below, because -56 must
    // come out as 200.
    const auto text = [](auto e) { return std::to_string(e); };
    switch (element) {
      case KV_INTEGER:
        PrimitiveItems(got, &JNIEnv::GetIntArrayRegion, text, &value);
        break;
      case KV_SHORT:
        PrimitiveItems(got, &JNIEnv::GetShortArrayRegion, text, &value);
        break;
      case KV_BYTE:
        PrimitiveItems(got, &JNIEnv::GetByteArrayRegion,
                              [](jbyte b) { return std::to_string(static_cast<uint8_t>(b)); }, &value);
        break;
      case KV_BOOLEAN:
        PrimitiveItems(got, &JNIEnv::GetBooleanArrayRegion,
                                 [](jboolean b) { return std::string(b ? "1" : "0"); }, &value);
        break;
      case KV_LONG:
        PrimitiveItems(got, &JNIEnv::GetLongArrayRegion, text, &value);
        break;
      case KV_FLOAT:
        PrimitiveItems(got, &JNIEnv::GetFloatArrayRegion, FloatText, &value);
        break;
      case KV_DOUBLE:
        PrimitiveItems(got, &JNIEnv::GetDoubleArrayRegion, DoubleText, &value);
        break;
      case KV_INTERVAL:
        PrimitiveItems(got, &JNIEnv::GetLongArrayRegion, IntervalItem, &value);
        break;
      case KV_DATE:
      case KV_TIMESTAMP: {
        std::vector<jshort> shorts(static_cast<size_t>(env_->GetArrayLength(static_cast<jarray>(got))));
        env_->GetShortArrayRegion(static_cast<jshortArray>(got), 0, static_cast<jsize>(shorts.size()), shorts.data());
        // The condition admits whole groups of seven shorts, so a shorter remainder is not read as
        // a date.
        for (size_t i = 0; i + kShortsPerDate <= shorts.size(); i += kShortsPerDate) {
          value.items.emplace_back(DateItem(&shorts[i], element == KV_DATE));
        }
        break;
      }
      default: {  // strings and numerics
        const jsize n = env_->GetArrayLength(static_cast<jarray>(got));
        for (jsize i = 0; i < n; ++i) {
          jobject s = env_->GetObjectArrayElement(static_cast<jobjectArray>(got), i);
          if (s == nullptr) {
            value.items.emplace_back(std::nullopt);
          } else {
            value.items.emplace_back(element == KV_NUMERIC ? NumericCanon(Text(s), column.precision, column.scale)
                                                           : Text(s));
            // The reference is dropped in each round; otherwise a long array would pile up local
            // references until the frame ends.
            env_->DeleteLocalRef(s);
          }
        }
      }
    }
    // A Java array has one dimension, its length. An empty one leaves dims empty, which is how an
    // empty list is represented.
    if (!value.items.empty()) value.dims = {static_cast<uint32_t>(value.items.size())};
    return value;
  }

 private:
  JNIEnv* env_;
};

class JavaPath : public Path {
 public:
  explicit JavaPath(const Setting& setting) : setting_(setting) {}

  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    // One context serves all jobs. If it could not be set up, its error is copied to every
    // outcome.
    Session session(setting_);
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!session.ok()) {
        outcomes[i].error = session.error();
        continue;
      }
      const Row& row = *jobs[i].row;
      const std::string cannot = JavaCannotHold(row.value);
      // The refusal comes before startTransaction, so there is nothing to abort on this way out.
      if (!cannot.empty()) {
        outcomes[i].error = cannot;
        continue;
      }
      // Jni creates classes, strings and arrays as local references and mostly leaves them
      // undeleted, so each job gets a frame of its own.
      LocalFrame frame(session.env());
      JavaClass& kv = session.kv();
      Jni jni(session.env());
      const jint c = session.context();
      std::string error;
      // Keeps the text of the first exception and answers whether the job may go on. Once error is
      // set it stays, so the remaining calls are skipped and the outcome names the first failure,
      // not a consequence of it.
      const auto step = [&]() {
        if (error.empty() && kv.thrown()) error = kv.thrown()->class_name + ": " + kv.thrown()->message;
        return error.empty();
      };
      kv.Call<void>("startTransaction", c, 0);
      jint cls = 0, object = 0, tag = 0, v = 0;
      // This step also picks up an exception from startTransaction, as each step looks at the call
      // before it.
      if (step()) cls = kv.Call<jint>("getClass", c, jni.String(row.column->cls));
      if (step()) object = kv.Call<jint>("createObject", c, cls);
      if (step()) tag = kv.Call<jint>("getClassAttribute", c, cls, jni.String("tag"));
      if (step()) v = kv.Call<jint>("getClassAttribute", c, cls, jni.String("v"));
      if (step()) kv.Call<void>("setValue", c, object, tag, static_cast<jint>(KV_STRING), jni.String(jobs[i].tag));
      // The type code is the value's own, not the column's, which matters for KV_ANY. A null value
      // is passed as a Java null.
      if (step()) kv.Call<void>("setValue", c, object, v, static_cast<jint>(row.value.type), jni.Of(row.value));
      if (step()) kv.Call<jobject>("commitTransaction", c, nullptr);
      // One more step is needed here to notice an exception thrown by the commit itself.
      outcomes[i].ok = step();
      outcomes[i].error = error;
      // The abort comes after the outcome has its error, so nothing it does can change the
      // reported text.
      if (!outcomes[i].ok) kv.Call<void>("abortTransaction", c);
    }
    return outcomes;
  }

  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    Session session(setting_);
    if (session.ok()) session.kv().Call<void>("startVersionAccess", session.context(), nullptr);
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!session.ok()) {
        outcomes[i].error = session.error();
        continue;
      }
      LocalFrame frame(session.env());
      JavaClass& kv = session.kv();
      Jni jni(session.env());
      const jint c = session.context();
      const Column& column = *targets[i].row->column;
      const auto oid = static_cast<jint>(targets[i].oid);
      const jint cls = kv.Call<jint>("getClass", c, jni.String(column.cls));
      // After an exception the calls that follow are skipped, so thrown() still holds the first
      // failure when it is tested below.
      const jint v = kv.thrown() ? 0 : kv.Call<jint>("getClassAttribute", c, cls, jni.String("v"));
      // The stored value is asked for its type, because in a KV_ANY column the column's type does
      // not say which Java class getValue returns.
      const jint type = kv.thrown() ? 0 : kv.Call<jint>("getType", c, oid, v);
      jobject got = kv.thrown() ? nullptr : kv.Call<jobject>("getValue", c, oid, v, 0);
      if (kv.thrown()) {
        outcomes[i].error = kv.thrown()->class_name + ": " + kv.thrown()->message;
        continue;
      }
      outcomes[i].ok = true;
      outcomes[i].value = jni.ValueOf(type, got, column);
    }
    if (session.ok()) session.kv().Call<void>("endVersionAccess", session.context());
    return outcomes;
  }

 private:
  // A context allocated and connected through the natives, for the life of the object.
  class Session {
   public:
    explicit Session(const Setting& setting) {
      env_ = kvtest::JvmHost::Start(KORVANE_JAR, KORVANEJAVA_DIR);
      // Without a virtual machine kv_ stays null and context_ zero, the two things the destructor
      // tests.
      if (env_ == nullptr) {
        error_ = "no Java virtual machine";
        return;
      }
      // The frame is opened before kv_ is created in it, and the destructor lets them go in the
      // opposite order.
      frame_ = std::make_unique<LocalFrame>(env_);
      kv_ = std::make_unique<JavaClass>(env_, "com/korvane/KvNative");
      context_ = kv_->Call<jint>("allocateContext");
      // connectDatabase needs the context, so it is skipped when allocateContext threw.
      if (!kv_->thrown()) {
        kv_->Call<void>("connectDatabase", context_, kv_->String("localhost"),
                        kv_->String(setting.database.c_str()), nullptr, nullptr);
      }
      // The prefix keeps error_ from being empty when the exception has no message, since ok()
      // looks at nothing else.
      if (kv_->thrown()) error_ = "connectDatabase: " + kv_->thrown()->message;
    }
    ~Session() {
      if (kv_ != nullptr && context_ != 0) {
        // The context is disconnected before it is freed, and both calls need kv_, so they come
        // before the resets.
        kv_->Call<void>("disconnectDatabase", context_);
        kv_->Call<void>("freeContext", context_);
      }
      kv_.reset();
      frame_.reset();
    }
    // The destructor frees the context, so no second Session may hold the same number.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    JNIEnv* env() const { return env_; }
    // May be called only when ok() is true: without a virtual machine there is no object behind
    // the pointer.
    JavaClass& kv() { return *kv_; }
    jint context() const { return context_; }

   private:
    JNIEnv* env_ = nullptr;
    std::unique_ptr<LocalFrame> frame_;
    std::unique_ptr<JavaClass> kv_;
    jint context_ = 0;
    std::string error_;
  };

  // Kept because Write and Read each open a new Session from it.
  Setting setting_;
};

}  // namespace

std::unique_ptr<Path> MakeJavaPath(const Setting& setting) { return std::make_unique<JavaPath>(setting); }

}  // namespace roundtrip
