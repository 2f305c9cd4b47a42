// Natives of KvNative: objects and their values.
#include <algorithm>
#include <memory>
#include <vector>

#include "hooks.h"
#include "kvbindings/texts.h"
#include "natives.h"

using namespace kvj;
using kvbindings::ConvertedTexts;

namespace {

// Client memory of an M form, freed with KvMFree.
struct MFree {
  // A unique_ptr with this deleter skips the call for a null pointer, so a value that came back as
  // null needs no check before it is owned.
  void operator()(void* p) const { KvMFree(p); }
};
// The reading of one attribute value into a typed getter's buffer.
auto AttributeReader(jint obj, jint att) {
  // Captures obj and att by copy, because the reader is called after this function has returned
  // and references to its parameters would dangle.
  return [=](KvContext* ctx, KvType* type, void* buffer, KvSize* size) {
    return KvCtx_GetValue(ctx, obj, att, type, buffer, nullptr, size, nullptr);
  };
}

// A typed getter reads the types whose C form is its Java type's (reads), and of those
// the one expected, if any: a value of another type is refused as incompatible rather
// than handed over as bytes of another form.
template <typename J, typename Reads>
J GetAttribute(JNIEnv* env, jint c, jint obj, jint att, jint expected, Reads reads) {
  // The reader fetches and the predicate decides which types are accepted. An expected of 0
  // accepts whatever reads accepts: getIntegerValue then takes KV_INTEGER and KV_OID, while an
  // expected of KV_OID narrows it to KV_OID. An expected outside reads accepts nothing, since both
  // conditions must hold.
  return GetTyped<J>(env, c, AttributeReader(obj, att),
                     [=](KvType t) { return reads(t) && (expected == 0 || t == expected); });
}

// Shared body of the typed setters. The value is first encoded into a local slot for the attribute
// type the caller names, and a J that cannot be written as that type is refused before the client
// is called.
template <typename J>
void SetAttribute(JNIEnv* env, jint c, jint obj, jint att, jint type, J v) {
  ScalarSlot slot{};
  if (!TypedSetter<J>::Encode(type, v, &slot)) {
    ThrowOwn(env, Raises::kClient, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
    return;
  }
  // A Java char has 16 bits and the slot's u1 takes one byte, so the conversion gets its own step.
  // It comes after Encode so that the converted byte is the one sent, and a char it refuses leaves
  // the attribute unwritten.
  if constexpr (std::is_same_v<J, jchar>) {
    if (!kvj_char_to_byte(env, v, &slot.u1)) return;
  }
  Run(env, c, [&](KvContext* ctx) { return KvCtx_SetValue(ctx, obj, att, type, &slot, 0); });
}

// setValue of a scalar: texts as themselves, the rest through their Java wrapper; a
// null value clears the attribute.
void SetScalar(JNIEnv* env, jint c, jint obj, jint att, KvType type, jobject value) {
  // The slot and the text own the memory that data points to, so both are declared here, where
  // they outlive the Run call that hands data to the client.
  ScalarSlot slot{};
  JavaText text;
  const void* data = nullptr;
  if (value == nullptr) {
    // With the type switched to KV_NULL, data stays null and no conversion takes place, whatever
    // type the caller named.
    type = KV_NULL;
  } else if (IsText(type)) {
    // The check must come before the cast to jstring below: handing an object of another class to
    // JNI string functions is undefined behaviour.
    if (env->IsInstanceOf(value, Cached(kString).cls) != JNI_TRUE) {
      ThrowConversion(env, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
      return;
    }
    data = kvj_string(env, static_cast<jstring>(value), &text, kWholeString);
    if (data == nullptr) return;
  } else {
    if (!kvj_object_to_value(env, value, type, &slot)) return;
    data = &slot;
  }
  Run(env, c, [&](KvContext* ctx) {
    // An attribute held in UTF-16 takes its text in UTF-16.
    ConvertedTexts widened(ConvertedTexts::Widened);
    // Whether the attribute holds UTF-16 can only be asked with a context, so the widening waits
    // until Run supplies one. The widened copy belongs to a local of this lambda and lasts until
    // KvCtx_SetValue has returned.
    if (IsText(type) && kvbindings::AttributeHoldsUtf16(ctx, att)) data = widened.Text(data);
    return KvCtx_SetValue(ctx, obj, att, type, const_cast<void*>(data), 0);
  });
}

// setValue of a string list: a table of the texts (a null element is a null pointer).
void SetStringList(JNIEnv* env, jint c, jint obj, jint att, KvType type, jobject value) {
  if (value == nullptr) {
    // A null list is written as KV_NULL, which differs from an empty list: that one keeps its list
    // type in the call below.
    Run(env, c, [&](KvContext* ctx) { return KvCtx_SetValue(ctx, obj, att, KV_NULL, nullptr, 0); });
    return;
  }
  if (!CheckArrayClass(env, value, type)) return;
  auto array = static_cast<jobjectArray>(value);
  const jsize n = env->GetArrayLength(array);
  // The texts own the converted characters and the table points into them. The vector gets its
  // full size at once, so no element moves after its pointer has been stored.
  std::vector<JavaText> texts(static_cast<size_t>(n));
  // One entry more than the list has, all null at first; the loop fills n of them and the last
  // stays null.
  std::vector<char*> table(static_cast<size_t>(n) + 1, nullptr);
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (env->ExceptionCheck()) return;
    if (element != nullptr && env->IsInstanceOf(element, Cached(kString).cls) != JNI_TRUE) {
      env->DeleteLocalRef(element);
      ThrowConversion(env, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
      return;
    }
    // A null result cannot tell a null element from a failed conversion, so the return value is
    // ignored and the pending exception is tested instead.
    kvj_string(env, static_cast<jstring>(element), &texts[i], kWholeString);
    // Each element takes a local reference that would otherwise last until the native returns, so
    // a long list could fill the reference table. DeleteLocalRef is one of the JNI calls allowed
    // while an exception is pending, so it can precede the check.
    if (element != nullptr) env->DeleteLocalRef(element);
    if (env->ExceptionCheck()) return;
    table[i] = texts[i].data();
  }
  Run(env, c, [&](KvContext* ctx) {
    ConvertedTexts widened(ConvertedTexts::Widened);
    char** texts = table.data();
    if (n > 0 && kvbindings::AttributeHoldsUtf16(ctx, att)) texts = widened.Table(texts, static_cast<uint32_t>(n));
    // Three texts go out as the table with rank 1 and size 3; an empty list goes out as a null
    // pointer with rank 0 and size 0, still under its list type.
    return KvCtx_SetValue(ctx, obj, att, type, n > 0 ? texts : nullptr, n > 0 ? 1 : 0, static_cast<KvSize>(n));
  });
}

// setValue of any other list: the array's C form.
void SetList(JNIEnv* env, jint c, jint obj, jint att, KvType type, jobject value) {
  CArray list(env);
  // Converts before looking up the context, so an array that does not fit the type is refused
  // without any client call.
  if (!kvj_array_to_c(env, value, type, &list)) return;
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return;
  // A null array is sent as KV_NULL, while an empty one keeps its type and is told apart by that
  // alone: both have no data and rank 0.
  const KvType given = value == nullptr ? KV_NULL : type;
  const uint32_t n = list.count();
  const KvStatus st = KvCtx_SetValue(ctx, obj, att, given, n > 0 ? list.data() : nullptr, n > 0 ? 1 : 0,
                                     static_cast<KvSize>(n));
  // The elements were only read, hence JNI_ABORT, which copies nothing back. The release comes
  // before the status is examined, so it also happens when the write failed.
  kvj_release_array(env, type, value, &list, JNI_ABORT);
  Succeeded(env, st);
}

// getListElements of dates and timestamps: the Java short[] receives seven shorts a record.
jint GetDateList(JNIEnv* env, jint c, jint obj, jint att, jint type, jobject array, jlong n, jlong offset) {
  // Checked against KV_SHORT_LIST and not against type, because every date list travels as a
  // short[]. The cast to jshortArray at the end relies on this.
  if (!CheckArrayClass(env, array, KV_SHORT_LIST)) return 0;
  const jsize length = array != nullptr ? env->GetArrayLength(static_cast<jarray>(array)) : 0;
  // Integer division drops an incomplete record: an array of 20 shorts has room for 20 / 7 = 2
  // records, so n = 3 is refused. A null array counts as length 0.
  if (n > length / kShortsPerDate) {
    ThrowOwn(env, Raises::kClient, STS_KORVANE_ARRAYTOOSMALL, kArrayTooSmall);
    return 0;
  }
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return 0;
  // The caller has already passed n through CheckCount, which this allocation relies on. The extra
  // record keeps the buffer from being empty when n is 0.
  std::vector<KvTimestamp> records(static_cast<size_t>(n) + 1);
  KvSize count = static_cast<KvSize>(n);
  const KvStatus st = KvCtx_GetListElements(ctx, obj, att, type, records.data(), &count, static_cast<KvSize>(offset));
  if (!Succeeded(env, st)) return 0;
  // The count is both input and output. Capping it at n keeps the loop within the records and the
  // result within the room checked above.
  count = std::min<KvSize>(count, static_cast<KvSize>(n));
  std::vector<jshort> shorts(static_cast<size_t>(count) * kShortsPerDate);
  for (KvSize i = 0; i < count; ++i) {
    // The shorts are gathered in a local vector first, so a record refused here ends the call with
    // the Java array untouched.
    if (!kvj_holds_millis(env, records[i])) return 0;
    kvj_timestamp_to_java(records[i], &shorts[size_t{i} * kShortsPerDate]);
  }
  env->SetShortArrayRegion(static_cast<jshortArray>(array), 0, static_cast<jsize>(shorts.size()), shorts.data());
  // Returns shorts, not records: two records read give 14.
  return env->ExceptionCheck() ? 0 : static_cast<jint>(shorts.size());
}

}  // namespace

// ---- Loading and freeing ----------------------------------------------------------------------

// In slices of the most identifiers one server call takes.
KVJ_NATIVE(KvNative, void, loadObjects, jint c, jintArray oids) {
  WithIntArray(env, c, oids, [](KvContext* ctx, KvSize count, KvOid* all) {
    KvSize per_call = KvCtxGetConfigurationInfo(ctx, KV_CONFIG_MAX_OIDS_PER_CALL);
    // A limit of 0 would leave done at 0 and the loop would never end, so everything then goes in
    // a single slice.
    if (per_call == 0) per_call = count;
    KvStatus st = STS_KORVANE_SUCCESS;
    // With 2500 identifiers and a limit of 1000 the slices are 1000, 1000 and 500. The first
    // failing slice ends the loop and its status is the one reported; later slices are not
    // requested.
    for (KvSize done = 0; done < count && KV_STS_SUCCESS(st); done += per_call) {
      st = KvCtxLoadNumObjects(ctx, std::min(per_call, count - done), all + done);
    }
    return st;
  }, /*skip_empty=*/true);
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, freeObjects, jint c, jintArray oids) { WithIntArray(env, c, oids, KvCtxFreeNumObjects); }
KVJ_END(void)

// ---- Reading values -----------------------------------------------------------------------------

KVJ_NATIVE(KvNative, jboolean, isDefaultValue, jint c, jint obj, jint att) {
  return Flag(env, c, [&](KvContext* ctx, int* flag) {
    // Asks for the default flag alone: the type, buffer, rank and size places are all passed as
    // null, so no value is fetched into Java.
    return KvCtx_GetValue(ctx, obj, att, nullptr, nullptr, nullptr, nullptr, flag);
  });
}
KVJ_END(jboolean)

KVJ_NATIVE(KvNative, jint, getType, jint c, jint obj, jint att) {
  return Out<KvType>(env, c, [&](KvContext* ctx, KvType* type) {
    return KvCtx_GetValue(ctx, obj, att, type, nullptr, nullptr, nullptr, nullptr);
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, getDimension, jint c, jint obj, jint att, jint rank_index) {
  return Out<KvSize>(env, c, [&](KvContext* ctx, KvSize* size) {
    return KvCtx_GetDimension(ctx, obj, att, static_cast<KvSize>(rank_index), size);
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jobject, getValue, jint c, jint obj, jint att, jint expected) {
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return nullptr;
  KvType type = KV_NULL;
  void* value = nullptr;
  KvSize rank = 0;
  if (!Succeeded(env, KvCtx_MGetValue(ctx, obj, att, &type, &value, &rank, nullptr))) return nullptr;
  // Takes ownership before the next step that can fail, so every return from here on frees the
  // value.
  std::unique_ptr<void, MFree> owned(value);
  KvSize count = 0;
  // A scalar has rank 0 and keeps a count of 0; for a list, dimension 0 gives the number of
  // elements.
  if (rank != 0 && !Succeeded(env, KvCtx_GetDimension(ctx, obj, att, 0, &count))) return nullptr;
  // A null value passes whatever type was expected, so the caller gets it as a null and not as a
  // type mismatch.
  if (expected != 0 && expected != type && type != KV_NULL) {
    ThrowOwn(env, Raises::kClient, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
    return nullptr;
  }
  // Texts of an attribute held in UTF-16 reach Java as every other text does.
  ConvertedTexts narrowed(ConvertedTexts::Narrowed);
  // Points either at the client's value or at a narrowed copy. Both owners are locals of this
  // function, so the memory lasts until the Java object has been built.
  const void* shown = value;
  if (value != nullptr && (IsText(type) || IsStringList(type)) && kvbindings::AttributeHoldsUtf16(ctx, att)) {
    shown = IsText(type) ? static_cast<const void*>(narrowed.Text(value)) : narrowed.Table(value, count);
  }
  // The values are bytes in a byte string: its size is its count.
  return kvj_value_to_object(env, type, 0, shown, rank, count, count);
}
KVJ_END(jobject)

// The typed getters and setters: Java type, the name between get/set and Value, and the
// types the getter reads. The getter of a long also reads intervals (below); its setter is
// a row like the others.
#define KVJ_TYPED_GETTERS(X)           \
  X(jbyte, Byte, KV_BYTE, KV_CHAR)     \
  X(jshort, Short, KV_SHORT)           \
  X(jint, Integer, KV_INTEGER, KV_OID) \
  X(jfloat, Float, KV_FLOAT)           \
  X(jdouble, Double, KV_DOUBLE)        \
  X(jboolean, Boolean, KV_BOOLEAN)     \
  X(jchar, Char, KV_CHAR)
#define KVJ_TYPED_SETTERS(X) KVJ_TYPED_GETTERS(X) X(jlong, Long)

#define KVJ_DEFINE_GETTER(J, Name, ...)                                                        \
  KVJ_NATIVE(KvNative, J, get##Name##Value, jint c, jint obj, jint att, jint expected) {        \
    return GetAttribute<J>(env, c, obj, att, expected, OneOf<__VA_ARGS__>);                    \
  }                                                                                            \
  KVJ_END(J)
KVJ_TYPED_GETTERS(KVJ_DEFINE_GETTER)

#define KVJ_DEFINE_SETTER(J, Name, ...)                                                        \
  KVJ_NATIVE(KvNative, void, set##Name##Value, jint c, jint obj, jint att, jint type, J v) {   \
    SetAttribute(env, c, obj, att, type, v);                                                   \
  }                                                                                            \
  KVJ_END(void)
KVJ_TYPED_SETTERS(KVJ_DEFINE_SETTER)

// A 64-bit integer, or (expected KV_INTERVAL) an interval's milliseconds.
KVJ_NATIVE(KvNative, jlong, getLongValue, jint c, jint obj, jint att, jint expected) {
  // An expected of 0 means KV_LONG here, not either of the two types: an interval is read only
  // when the caller asks for KV_INTERVAL.
  if (expected == 0 || expected == KV_LONG) return GetAttribute<jlong>(env, c, obj, att, expected, OneOf<KV_LONG>);
  if (expected != KV_INTERVAL) {
    ThrowOwn(env, Raises::kClient, STS_KORVANE_INCOMPTYPE, kIncompatibleType);
    return 0;
  }
  ScalarSlot slot{};
  KvType type = KV_NULL;
  // An interval is a struct and not a jlong, so it is read into a slot with sizeof(KvInterval) as
  // the room, and turned into milliseconds afterwards.
  if (!ReadTyped(env, c, AttributeReader(obj, att), sizeof(KvInterval), [](KvType t) { return t == KV_INTERVAL; },
                 &type, &slot, Raises::kClient)) {
    return 0;
  }
  return kvj_holds_millis(env, slot.interval) ? kvj_interval_to_millis(&slot.interval) : 0;
}
KVJ_END(jlong)

KVJ_NATIVE(KvNative, jint, getListElements, jint c, jint obj, jint att, jint type, jobject array, jlong n,
           jlong offset) {
  // Dates take their own path because one record becomes seven shorts, so the client's buffer
  // cannot be the Java array itself. CheckCount runs first because GetDateList sizes its buffers
  // by n.
  if (IsDateList(type)) {
    return CheckCount(env, n) ? GetDateList(env, c, obj, att, type, array, n, offset) : 0;
  }
  return ReadListInto(env, c, type, array, n, kArrayTooSmall, Raises::kClient, Raises::kClient,
                      [&](KvContext* ctx, void* buffer, KvSize* count) {
                        return KvCtx_GetListElements(ctx, obj, att, type, buffer, count, static_cast<KvSize>(offset));
                      });
}
KVJ_END(jint)

// ---- Creating, writing and removing ----------------------------------------------------------------

KVJ_NATIVE(KvNative, jint, preallocateObjects, jint c, jint n) {
  if (!CheckCount(env, n)) return 0;
  // The count goes in as the number wanted, and the same variable carries back the number this
  // native returns.
  return Out<KvSize>(env, c, [&](KvContext* ctx, KvSize* count) {
    *count = static_cast<KvSize>(n);
    return KvCtxPreallocateObjects(ctx, count);
  });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, numPreallocatedObjects, jint c) {
  return Out<KvSize>(env, c, KvCtxNumPreallocatedObjects);
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jint, createObject, jint c, jint cls) {
  return Out<KvOid>(env, c, [&](KvContext* ctx, KvOid* out) { return KvCtx_CreateObject(ctx, out, cls); });
}
KVJ_END(jint)

KVJ_NATIVE(KvNative, jintArray, createObjects, jint c, jint n, jint cls) {
  return NewOidArray(env, c, n, [&](KvContext* ctx, KvOid* room, KvSize* count) {
    // Passes the count by value and leaves it unchanged, unlike nextObjects, where the stream may
    // lower it.
    return KvCtx_CreateNumObjects(ctx, *count, room, cls);
  });
}
KVJ_END(jintArray)

KVJ_NATIVE(KvNative, void, removeObject, jint c, jint obj) {
  Run(env, c, [&](KvContext* ctx) { return KvCtxRemoveObject(ctx, obj); });
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, removeValue, jint c, jint obj, jint att) {
  Run(env, c, [&](KvContext* ctx) { return KvCtx_RemoveValue(ctx, obj, att); }, {STS_KORVANE_NOVALUE});
}
KVJ_END(void)

KVJ_NATIVE(KvNative, void, setValue, jint c, jint obj, jint att, jint type, jobject value) {
  // The order matters: texts are scalars for SetScalar, string lists need a table of pointers, and
  // what remains has a plain C array form. Each of the three turns a null value into KV_NULL, so
  // type then only selects the path.
  if (kvj_is_scalar_type(type)) {
    SetScalar(env, c, obj, att, type, value);
  } else if (IsStringList(type)) {
    SetStringList(env, c, obj, att, type, value);
  } else {
    SetList(env, c, obj, att, type, value);
  }
}
KVJ_END(void)

// The first n elements of the array (records, for dates); an n beyond the array is
// refused rather than cut.
KVJ_NATIVE(KvNative, void, setListElements, jint c, jint obj, jint att, jint type, jobject array, jint n,
           jlong offset, jboolean discard_after) {
  // Nothing to write returns quietly, before the context is looked up, so even an invalid context
  // raises nothing in this case.
  if (array == nullptr || n == 0 || !CheckCount(env, n)) return;
  CArray list(env);
  if (!kvj_array_to_c(env, array, type, &list)) return;
  // An array of 5 accepts n = 3 and writes its first three elements; n = 6 is refused before the
  // client could read past the converted list. The cast is sound because CheckCount has already
  // passed n.
  if (static_cast<KvSize>(n) > list.count()) {
    ThrowOwn(env, Raises::kClient, STS_KORVANE_ARRAYTOOSMALL, kArrayTooSmall);
    return;
  }
  KvContext* ctx = ContextOf(env, c, Raises::kClient);
  if (ctx == nullptr) return;
  const KvSize count = static_cast<KvSize>(n);
  const KvStatus st = KvCtx_SetListElements(ctx, obj, att, type, list.data(), count, static_cast<KvSize>(offset),
                                            discard_after == 1 ? 1 : 0);
  // Released before the status is turned into an exception, and with JNI_ABORT because the
  // elements were only read.
  kvj_release_array(env, type, array, &list, JNI_ABORT);
  Succeeded(env, st);
}
KVJ_END(void)
