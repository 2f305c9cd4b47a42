// The shapes every native is built from. A native converts its arguments, makes its client
// call on the context its Java number names, and then answers, maps a status to an answer
// (0, null or false), or throws the failure as its class's exception.
//
// Most natives are rows of a table of one shape, the call taking the Java arguments as they
// are:
//   #define KVJ_OBJECT_ANSWERS(X) X(getObjectClass, KvCtxGetObjectClass, (jint obj), (obj)) ...
//   KVJ_OBJECT_ANSWERS(KVJ_CLIENT_OUT)
// the others are their export and one shape with the call in a lambda:
//   KVJ_NATIVE(KvNative, jint, getDimension, jint c, jint obj, jint att, jint rank_index) {
//     return Out<KvSize>(env, c, [&](KvContext* ctx, KvSize* size) { return KvCtx_GetDimension(...); });
//   }
//   KVJ_END(jint)
//
// The shapes take the exception class (Raises) of their native, so that the statement
// natives of KvSQLNative are rows of the same shapes with Raises::kSql.
//
// A Java context is its connection number. Every native that takes one resolves it
// first; a number that names no context (freed, or never allocated) throws
// INVALCONNECTION, so that no pointer ever crosses into Java.
#ifndef KORVANEJAVA_NATIVES_H
#define KORVANEJAVA_NATIVES_H

#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "conversions.h"
#include "failures.h"
#include "javatext.h"
#include "korvane.h"
#include "typecodes.h"

// The export of one native of com.korvane.<Class>, whose body is a function-try-block
// closed by KVJ_END(result type): no C++ exception leaves a native.
#define KVJ_NATIVE(Class, ret, name, ...) \
  extern "C" JNIEXPORT ret JNICALL Java_com_korvane_##Class##_##name(JNIEnv* env, jclass __VA_OPT__(, ) __VA_ARGS__) try
#define KVJ_END(ret) \
  catch (...) {      \
    return kvj::Abandon<ret>(env); \
  }

// Natives as rows of a table, for the shapes below that take the call's own arguments:
//   X(native, client call, (Java parameters after the context), (their names))
// The client call's parameters after the context (and after its out value, for OUT and
// FLAG rows) receive the Java arguments converted to their types.
#define KVJ_LIST(...) __VA_OPT__(, ) __VA_ARGS__
#define KVJ_RUN_ROW(Class, native, call, params, args)                          \
  KVJ_NATIVE(Class, void, native, jint c KVJ_LIST params) {                     \
    kvj::RunCall(env, c, kvj::k##Class##Raises, call KVJ_LIST args);            \
  }                                                                             \
  KVJ_END(void)
#define KVJ_OUT_ROW(Class, native, call, params, args)                          \
  KVJ_NATIVE(Class, jint, native, jint c KVJ_LIST params) {                     \
    return kvj::OutCall(env, c, kvj::k##Class##Raises, call KVJ_LIST args);     \
  }                                                                             \
  KVJ_END(jint)
#define KVJ_FLAG_ROW(Class, native, call, params, args)                         \
  KVJ_NATIVE(Class, jboolean, native, jint c KVJ_LIST params) {                 \
    return kvj::OutCall<int>(env, c, kvj::k##Class##Raises, call KVJ_LIST args) == 1 ? JNI_TRUE : JNI_FALSE; \
  }                                                                             \
  KVJ_END(jboolean)
// The rows of KvNative.
#define KVJ_CLIENT_RUN(...) KVJ_RUN_ROW(KvNative, __VA_ARGS__)
#define KVJ_CLIENT_OUT(...) KVJ_OUT_ROW(KvNative, __VA_ARGS__)
#define KVJ_CLIENT_FLAG(...) KVJ_FLAG_ROW(KvNative, __VA_ARGS__)

namespace kvj {

// Throws what the native's unexpected C++ exception stands for ("Out of memory" for an
// allocation that failed) and gives the native's failure value.
void ThrowForCppException(JNIEnv* env);
template <typename R>
R Abandon(JNIEnv* env) {
  ThrowForCppException(env);
  if constexpr (!std::is_void_v<R>) return R{};
}

// The exception class of each Java class's natives.
inline constexpr Raises kKvNativeRaises = Raises::kClient;
inline constexpr Raises kKvSQLNativeRaises = Raises::kSql;

// The context of a Java context number, or null with INVALCONNECTION thrown.
KvContext* ContextOf(JNIEnv* env, jint number, Raises raises);

// True for a successful status; else throws it (with the thread's error text) and false.
inline bool Succeeded(JNIEnv* env, KvStatus status, Raises raises = Raises::kClient) {
  if (KV_STS_SUCCESS(status)) return true;
  ThrowStatus(env, raises, status);
  return false;
}

inline bool IsOneOf(KvStatus status, std::initializer_list<KvStatus> statuses) {
  for (KvStatus s : statuses) {
    if (status == s) return true;
  }
  return false;
}

// The C texts of a native's string arguments, each cut to its bound; they live as long as
// this record.
class Texts {
 public:
  explicit Texts(JNIEnv* env) : env_(env) {}
  // The text (null for a null string).
  const char* operator()(jstring s, size_t bound) {
    JavaText& text = texts_.emplace_back();
    const char* c = kvj_string(env_, s, &text, bound);
    if (c == nullptr && env_->ExceptionCheck()) ok_ = false;
    return c;
  }
  char* Mutable(jstring s, size_t bound) {
    (*this)(s, bound);
    return texts_.back().data();
  }
  // False when the virtual machine refused a string (its exception is pending).
  bool ok() const { return ok_; }

 private:
  JNIEnv* env_;
  std::deque<JavaText> texts_;
  bool ok_ = true;
};

// ---- Shapes -----------------------------------------------------------------------------

// call(ctx) and nothing to answer; the statuses in `answers` are no failure.
template <typename Call>
void Run(JNIEnv* env, jint c, Call call, std::initializer_list<KvStatus> answers = {},
         Raises raises = Raises::kClient) {
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return;
  const KvStatus st = call(ctx);
  if (!IsOneOf(st, answers)) Succeeded(env, st, raises);
}

// The value call(ctx, &out) gives, as the native's result R; the statuses in `answers`
// give 0 without an exception, and a failure gives 0.
template <typename T, typename R = jint, typename Call>
R Out(JNIEnv* env, jint c, Call call, std::initializer_list<KvStatus> answers = {},
      Raises raises = Raises::kClient) {
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return R{};
  T out{};
  const KvStatus st = call(ctx, &out);
  if (IsOneOf(st, answers) || !Succeeded(env, st, raises)) return R{};
  return static_cast<R>(out);
}

// Run and Out of a client call whose parameters after the context (and its out value)
// take the Java arguments, converted to their types.
template <typename... P, typename... J>
void RunCall(JNIEnv* env, jint c, Raises raises, KvStatus (*call)(KvContext*, P...), J... args) {
  Run(env, c, [&](KvContext* ctx) { return call(ctx, static_cast<P>(args)...); }, {}, raises);
}
template <typename R = jint, typename T, typename... P, typename... J>
R OutCall(JNIEnv* env, jint c, Raises raises, KvStatus (*call)(KvContext*, T*, P...), J... args) {
  return Out<T, R>(env, c, [&](KvContext* ctx, T* out) { return call(ctx, out, static_cast<P>(args)...); }, {},
                   raises);
}

// A flag call(ctx, &flag) gives: true when it is 1.
template <typename Call>
jboolean Flag(JNIEnv* env, jint c, Call call, Raises raises = Raises::kClient) {
  return Out<int, int>(env, c, call, {}, raises) == 1 ? JNI_TRUE : JNI_FALSE;
}

// A new int[] of n object identifiers (or other 32-bit values); null when the virtual
// machine cannot make it.
jintArray NewIntArray(JNIEnv* env, const void* values, KvSize n);

// The identifiers an M form allocates, call(ctx, &count, &oids), as a new int[]; the
// client's memory is freed in every case.
template <typename Call>
jintArray OidList(JNIEnv* env, jint c, Call call, Raises raises = Raises::kClient) {
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return nullptr;
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus st = call(ctx, &count, &oids);
  jintArray result = Succeeded(env, st, raises) ? NewIntArray(env, oids, count) : nullptr;
  KvMFree(oids);
  return result;
}

// The elements of an int[] argument for call(ctx, count, elements), given back unchanged; a
// null (or, with skip_empty, an empty) array makes no call.
template <typename Call>
void WithIntArray(JNIEnv* env, jint c, jintArray array, Call call, bool skip_empty = false,
                  Raises raises = Raises::kClient) {
  if (array == nullptr) return;
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return;
  CArray elements(env);
  if (!kvj_array_to_c(env, array, KV_INTEGER_LIST, &elements)) return;
  if (skip_empty && elements.count() == 0) return;
  const KvStatus st = call(ctx, static_cast<KvSize>(elements.count()), static_cast<KvOid*>(elements.data()));
  kvj_release_array(env, KV_INTEGER_LIST, array, &elements, JNI_ABORT);
  Succeeded(env, st, raises);
}

// The next object of a stream, call(ctx, &object); 0 at the end of the stream.
template <typename Call>
jint Next(JNIEnv* env, jint c, Call call, Raises raises = Raises::kClient) {
  return Out<KvOid>(env, c, call, {STS_KORVANE_ENDOFSTREAM}, raises);
}

// A buffer of n zeroed values sized by a caller's count, or null when the memory cannot be
// had. Pages never touched are never paid for, so a count the client then refuses is cheap.
struct CFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
std::unique_ptr<T[], CFree> Zeroed(size_t n) {
  return std::unique_ptr<T[], CFree>(static_cast<T*>(std::calloc(n + 1, sizeof(T))));
}

// A count that sizes a buffer: INVALNB for a negative one.
bool CheckCount(JNIEnv* env, jlong n, Raises raises = Raises::kClient);

// A new int[] of the identifiers fill(ctx, room, &count) writes into room for n of them
// (count in: n, out: how many it wrote); INVALNB for a negative n.
template <typename Fill>
jintArray NewOidArray(JNIEnv* env, jint c, jint n, Fill fill, Raises raises = Raises::kClient) {
  if (!CheckCount(env, n, raises)) return nullptr;
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return nullptr;
  auto room = Zeroed<KvOid>(static_cast<size_t>(n));
  if (room == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  KvSize count = static_cast<KvSize>(n);
  if (!Succeeded(env, fill(ctx, room.get(), &count), raises)) return nullptr;
  return NewIntArray(env, room.get(), count);
}

// Reads up to n elements of a list into a Java array with read(ctx, view, &count): the
// array's C view receives them and what was read goes back to the Java array, converted
// where its C form differs. A negative n throws INVALNB; an n beyond the array throws
// too_small (as the native's exception class); a failure of the read throws as
// read_raises once the array has what the call wrote. The count read, or 0.
template <typename Read>
jint ReadListInto(JNIEnv* env, jint c, KvType type, jobject array, jlong n, const char* too_small, Raises raises,
                  Raises read_raises, Read read) {
  if (!CheckCount(env, n, raises)) return 0;
  CArray view(env);
  if (!kvj_array_to_c(env, array, type, &view, /*for_output=*/true)) return 0;
  if (n > static_cast<jlong>(view.count())) {
    ThrowOwn(env, raises, STS_KORVANE_ARRAYTOOSMALL, too_small);
    return 0;
  }
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return 0;
  KvSize count = static_cast<KvSize>(n);
  const KvStatus st = read(ctx, view.data(), &count);
  if (count > static_cast<KvSize>(n)) count = static_cast<KvSize>(n);
  view.Keep(KV_STS_SUCCESS(st) ? count : 0);
  // The array gets what the call wrote before any failure is thrown.
  if (!kvj_release_array(env, type, array, &view, 0) || !Succeeded(env, st, read_raises)) return 0;
  return static_cast<jint>(count);
}

// ---- Typed getters and setters ----------------------------------------------------------

// How each Java scalar result is read from the C value of its width.
template <typename J>
struct TypedValue;
template <> struct TypedValue<jbyte> { static constexpr uint32_t kWidth = 1; static jbyte From(const void* v) { return *static_cast<const int8_t*>(v); } };
template <> struct TypedValue<jshort> { static constexpr uint32_t kWidth = 2; static jshort From(const void* v) { jshort x; std::memcpy(&x, v, 2); return x; } };
template <> struct TypedValue<jint> { static constexpr uint32_t kWidth = 4; static jint From(const void* v) { jint x; std::memcpy(&x, v, 4); return x; } };
template <> struct TypedValue<jfloat> { static constexpr uint32_t kWidth = 4; static jfloat From(const void* v) { jfloat x; std::memcpy(&x, v, 4); return x; } };
template <> struct TypedValue<jdouble> { static constexpr uint32_t kWidth = 8; static jdouble From(const void* v) { jdouble x; std::memcpy(&x, v, 8); return x; } };
template <> struct TypedValue<jlong> { static constexpr uint32_t kWidth = 8; static jlong From(const void* v) { jlong x; std::memcpy(&x, v, 8); return x; } };
// True only for 1.
template <> struct TypedValue<jboolean> { static constexpr uint32_t kWidth = 4; static jboolean From(const void* v) { return TypedValue<jint>::From(v) == 1 ? JNI_TRUE : JNI_FALSE; } };
// One byte, unsigned: 0xE9 is U+00E9.
template <> struct TypedValue<jchar> { static constexpr uint32_t kWidth = 1; static jchar From(const void* v) { return kvj_byte_to_char(*static_cast<const uint8_t*>(v)); } };

// Whether a type read is one of kCodes: the types a typed getter reads.
template <KvType... kCodes>
bool OneOf(KvType type) {
  return ((type == kCodes) || ...);
}

// Reads one value with read(ctx, &type, buffer, &size) into `width` bytes and checks its
// type: KV_NULL throws "null value", a type `accepts` refuses "Incompatible type". True
// with *type and buffer set when the value may be returned.
template <typename Read, typename Accepts>
bool ReadTyped(JNIEnv* env, jint c, Read read, uint32_t width, Accepts accepts, KvType* type, void* buffer,
               Raises raises) {
  KvContext* ctx = ContextOf(env, c, raises);
  if (ctx == nullptr) return false;
  KvSize size = width;
  *type = KV_NULL;
  const KvStatus st = read(ctx, type, buffer, &size);
  // A value too wide for the getter is first of all a value of the wrong type.
  const bool wrong_width = st == STS_KORVANE_NOTENOUGHSPACE && *type != KV_NULL && !accepts(*type);
  if (!wrong_width && !Succeeded(env, st, raises)) return false;
  if (*type == KV_NULL) {
    ThrowOwn(env, raises, STS_KORVANE_NOVALUE, kNullValue);
    return false;
  }
  if (!accepts(*type)) {
    ThrowOwn(env, raises, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
    return false;
  }
  return true;
}

// A typed getter's result J: the value read into J's width, checked by `accepts`.
template <typename J, typename Read, typename Accepts>
J GetTyped(JNIEnv* env, jint c, Read read, Accepts accepts, Raises raises = Raises::kClient) {
  alignas(8) unsigned char buffer[8] = {};
  KvType type = KV_NULL;
  if (!ReadTyped(env, c, read, TypedValue<J>::kWidth, accepts, &type, buffer, raises)) return J{};
  return TypedValue<J>::From(buffer);
}

// The codes a typed setter of Java type J accepts, and the C value it passes for each.
template <typename J>
struct TypedSetter;
template <> struct TypedSetter<jboolean> { static bool Encode(KvType t, jboolean v, ScalarSlot* s) { s->i4 = v ? 1 : 0; return t == KV_BOOLEAN; } };
template <> struct TypedSetter<jbyte> { static bool Encode(KvType t, jbyte v, ScalarSlot* s) { s->i1 = v; return t == KV_BYTE || t == KV_CHAR; } };
// The character's byte; one above U+00FF is refused before the call (kvj_char_to_byte).
template <> struct TypedSetter<jchar> { static bool Encode(KvType t, jchar v, ScalarSlot* s) { s->u1 = static_cast<uint8_t>(v); return t == KV_CHAR; } };
template <> struct TypedSetter<jshort> { static bool Encode(KvType t, jshort v, ScalarSlot* s) { s->i2 = v; return t == KV_SHORT; } };
template <> struct TypedSetter<jint> { static bool Encode(KvType t, jint v, ScalarSlot* s) { s->i4 = v; return t == KV_INTEGER; } };
template <> struct TypedSetter<jfloat> { static bool Encode(KvType t, jfloat v, ScalarSlot* s) { s->r4 = v; return t == KV_FLOAT; } };
template <> struct TypedSetter<jdouble> { static bool Encode(KvType t, jdouble v, ScalarSlot* s) { s->r8 = v; return t == KV_DOUBLE; } };
// A long is a 64-bit integer, or the milliseconds of an interval.
template <> struct TypedSetter<jlong> {
  static bool Encode(KvType t, jlong v, ScalarSlot* s) {
    if (t == KV_INTERVAL) {
      kvj_interval_from_millis(&s->interval, v);
      return true;
    }
    s->i8 = v;
    return t == KV_LONG;
  }
};

}  // namespace kvj

#endif  // KORVANEJAVA_NATIVES_H
