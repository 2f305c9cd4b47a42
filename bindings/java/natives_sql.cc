// Natives of KvSQLNative: SQL statements, their result columns, rows and parameters, and
// named selections. Failures throw KvSQLException unless a native says otherwise; a failed
// statement itself is no exception: execDirect and sqlParse answer its status.
#include <algorithm>
#include <memory>

#include "natives.h"

using namespace kvj;

namespace {

constexpr Raises kSql = Raises::kSql;

// Buffers the natives read texts into.
constexpr KvSize kColumnNameSize = 264;
constexpr KvSize kStmtInfoSize = 68;
// A statement's values are scalars or lists; no value has more dimensions than this.
constexpr int32_t kMaxRank = 8;

// The name a statement's selection or object parameter leaves its selection under.
constexpr char kDefaultSelection[] = "DefaultSelection";

struct MFree {
  void operator()(void* p) const { KvMFree(p); }
};

// A value an M form allocates with its type and character encoding, freed with KvMFree.
struct Allocated {
  KvType type = KV_NULL;
  int32_t encoding = 0;
  KvSize size = 0;
  std::unique_ptr<void, MFree> value;
};

// The value of number (a parameter or a column) of a statement or row stream, read by an
// M form with its encoding into *out, on the context of Java number c; that context, or
// null with the failure thrown.
template <typename Handle>
KvContext* ReadAllocated(JNIEnv* env, jint c,
                         KvStatus (*read)(KvContext*, Handle, int32_t, KvType*, int32_t*, void**, KvSize*),
                         Handle handle, int32_t number, Allocated* out) {
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return nullptr;
  void* value = nullptr;
  const KvStatus st = read(ctx, handle, number, &out->type, &out->encoding, &value, &out->size);
  out->value.reset(value);
  return Succeeded(env, st, kSql) ? ctx : nullptr;
}

// The statement's text, run or parsed; the statement's status is answered, not thrown.
template <typename Run>
jint RunText(JNIEnv* env, jint c, jstring sql, Run run) {
  if (sql == nullptr) {
    ThrowOwn(env, kSql, STS_KORVANE_NULLPOINTER, kNullQuery);
    return 0;
  }
  Texts t(env);
  const char* text = t(sql, kWholeString);
  if (!t.ok()) return 0;
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return 0;
  return static_cast<jint>(run(ctx, text));
}

// The type of a parameter or column, read(ctx, handle, number, &type, no buffer, &size)
// asked for the type only; a value that would need room is no failure here.
template <typename Handle>
jint TypeOnly(JNIEnv* env, jint c, KvStatus (*read)(KvContext*, Handle, int32_t, KvType*, void*, KvSize*),
              Handle handle, int32_t number) {
  return Out<KvType>(env, c, [&](KvContext* ctx, KvType* type) {
    KvSize size = 0;
    const KvStatus st = read(ctx, handle, number, type, nullptr, &size);
    return st == STS_KORVANE_NOTENOUGHSPACE ? STS_KORVANE_SUCCESS : st;
  }, {}, kSql);
}

// The reading of one column of the current row into a typed getter's buffer.
auto RowReader(jint stream, jint col) {
  return [=](KvContext* ctx, KvType* type, void* buffer, KvSize* size) {
    return KvCtxSQLGetRowValue(ctx, stream, col, type, buffer, size);
  };
}

// A column's type and name, the name read into its buffer.
bool ColumnInfo(JNIEnv* env, jint c, jint stmt, jint col, KvType* type, char (&name)[kColumnNameSize]) {
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return false;
  KvSize size = kColumnNameSize;
  return Succeeded(env, KvCtxSQLGetColumnInfo(ctx, stmt, col, type, name, &size), kSql);
}

// Replaces the connection's "DefaultSelection" by `selection`: an earlier selection of
// that name is freed first (unless it is this one).
void NameDefaultSelection(KvContext* ctx, KvStmt selection) {
  KvStmt earlier = 0;
  if (KV_STS_SUCCESS(KvCtxSelectionGet(ctx, &earlier, kDefaultSelection)) && earlier != selection) {
    KvCtxSelectionFree(ctx, earlier);
  }
  KvCtxSelectionSetName(ctx, selection, kDefaultSelection);
}

// Makes "DefaultSelection" a selection of the object's class holding the object.
void SelectObject(KvContext* ctx, KvOid object) {
  KvStmt earlier = 0;
  if (KV_STS_SUCCESS(KvCtxSelectionGet(ctx, &earlier, kDefaultSelection))) KvCtxSelectionFree(ctx, earlier);
  KvOid cls = 0;
  KvStmt selection = 0;
  if (KV_STS_SUCCESS(KvCtxGetObjectClass(ctx, &cls, object)) &&
      KV_STS_SUCCESS(KvCtxSelectionCreate(ctx, &selection, kDefaultSelection, cls))) {
    KvCtxSelectionAddObject(ctx, selection, object);
  }
}

}  // namespace

// ---- Statements ------------------------------------------------------------------------------

#define KVJ_SQL_OUT(...) KVJ_OUT_ROW(KvSQLNative, __VA_ARGS__)
#define KVJ_SQL_RUN(...) KVJ_RUN_ROW(KvSQLNative, __VA_ARGS__)

// Calls whose out value comes first.
#define KVJ_SQL_ANSWERS(X)                                                                      \
  X(allocStmt, KvCtxSQLAllocStmt, (), ())                                                       \
  X(openStream, KvCtxSQLOpenStream, (jint stmt), (stmt))                                        \
  X(selectionOpenStream, KvCtxSelectionOpenStream, (jint stmt), (stmt))                         \
  X(selectionGetNumObjs, KvCtxSelectionGetNumberObjects, (jint stmt), (stmt))
KVJ_SQL_ANSWERS(KVJ_SQL_OUT)
// Low 32 bits of the position.
#define KVJ_SQL_CALLS(X)                                                                        \
  X(freeStmt, KvCtxSQLFreeStmt, (jint stmt), (stmt))                                            \
  X(setCurrent, KvCtxSQLSetCurrent, (jint stream, jlong position), (stream, position))
KVJ_SQL_CALLS(KVJ_SQL_RUN)

KVJ_NATIVE(KvSQLNative, jint, execDirect, jint c, jint stmt, jstring sql) {
  return RunText(env, c, sql, [&](KvContext* ctx, const char* text) { return KvCtxSQLExecDirect(ctx, stmt, text); });
}
KVJ_END(jint)

KVJ_NATIVE(KvSQLNative, jint, sqlParse, jint c, jint stmt, jstring sql) {
  return RunText(env, c, sql, [&](KvContext* ctx, const char* text) { return KvCtxSQLParse(ctx, stmt, text); });
}
KVJ_END(jint)

KVJ_NATIVE(KvSQLNative, jint, getStmtType, jint c, jint stmt) {
  return Out<SqlStatementType>(env, c, [&](KvContext* ctx, SqlStatementType* type) {
    return KvCtxSQLGetStmtType(ctx, stmt, type);
  }, {}, kSql);
}
KVJ_END(jint)

// Null for a number the statement has no text for; other failures throw KvException.
KVJ_NATIVE(KvSQLNative, jstring, getStmtInfo, jint c, jint stmt, jint which) {
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return nullptr;
  char text[kStmtInfoSize] = {};
  KvSize size = sizeof text;
  const KvStatus st = KvCtxSQLGetStmtInfo(ctx, stmt, which, text, &size);
  if (st == STS_KORVANE_INVALIDSTMTATT || !Succeeded(env, st, Raises::kClient)) return nullptr;
  text[kStmtInfoSize - 1] = '\0';
  return NewJavaString(env, text);
}
KVJ_END(jstring)

// ---- Result columns ----------------------------------------------------------------------------

KVJ_NATIVE(KvSQLNative, jint, numResultCols, jint c, jint stmt) {
  return Out<int32_t>(env, c, [&](KvContext* ctx, int32_t* count) { return KvCtxSQLNumResultCols(ctx, stmt, count); },
                      {}, kSql);
}
KVJ_END(jint)

KVJ_NATIVE(KvSQLNative, jint, getColumnType, jint c, jint stmt, jint col) {
  KvType type = 0;
  char name[kColumnNameSize] = {};
  return ColumnInfo(env, c, stmt, col, &type, name) ? type : 0;
}
KVJ_END(jint)

KVJ_NATIVE(KvSQLNative, jstring, getColumnName, jint c, jint stmt, jint col) {
  KvType type = 0;
  char name[kColumnNameSize] = {};
  if (!ColumnInfo(env, c, stmt, col, &type, name)) return nullptr;
  name[kColumnNameSize - 1] = '\0';
  return NewJavaString(env, name);
}
KVJ_END(jstring)

// The types of parameters and of the current row's columns.
#define KVJ_TYPE_READS(X)                                   \
  X(getParamType, KvCtxSQLGetParamValue, KvStmt)            \
  X(getRowType, KvCtxSQLGetRowValue, KvStream)
#define KVJ_DEFINE_TYPE_READ(native, read, Handle)                               \
  KVJ_NATIVE(KvSQLNative, jint, native, jint c, jint handle, jint number) {      \
    return TypeOnly<Handle>(env, c, read, handle, number);                       \
  }                                                                              \
  KVJ_END(jint)
KVJ_TYPE_READS(KVJ_DEFINE_TYPE_READ)

// ---- Parameters --------------------------------------------------------------------------------

// The value as its Java object. A selection parameter leaves its selection named
// "DefaultSelection", an object parameter a selection of that name holding the object.
KVJ_NATIVE(KvSQLNative, jobject, getParamValue, jint c, jint stmt, jint param) {
  Allocated a;
  KvContext* ctx = ReadAllocated<KvStmt>(env, c, KvCtxSQLMGetParamTypeValue, stmt, param, &a);
  if (ctx == nullptr) return nullptr;
  int32_t rank = 0;
  KvSize dimensions[kMaxRank] = {};
  if (!Succeeded(env, KvCtxSQLGetParamDimensions(ctx, stmt, param, &rank, dimensions), kSql)) return nullptr;
  jobject object = kvj_value_to_object(env, a.type, a.encoding, a.value.get(),
                                       static_cast<uint32_t>(std::max(rank, 0)), dimensions[0], a.size);
  if (env->ExceptionCheck() || a.value == nullptr) return object;
  int32_t handle = 0;
  if (a.type == kSelectionType || a.type == KV_OID) std::memcpy(&handle, a.value.get(), sizeof handle);
  if (a.type == kSelectionType) NameDefaultSelection(ctx, handle);
  if (a.type == KV_OID) SelectObject(ctx, static_cast<KvOid>(handle));
  return object;
}
KVJ_END(jobject)

// Elements read into the Java array as they are; the call's own failure throws KvException.
KVJ_NATIVE(KvSQLNative, jint, getParamListElements, jint c, jint stmt, jint param, jint type, jobject array, jint n,
           jint offset) {
  return ReadListInto(env, c, type, array, n, kArrayToSmall, kSql, Raises::kClient,
                      [&](KvContext* ctx, void* buffer, KvSize* count) {
                        return KvCtxSQLGetParamListElements(ctx, stmt, param, type, buffer, count,
                                                            static_cast<KvSize>(offset));
                      });
}
KVJ_END(jint)

KVJ_NATIVE(KvSQLNative, jintArray, getParamDimensions, jint c, jint stmt, jint param) {
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return nullptr;
  int32_t rank = 0;
  KvSize dimensions[kMaxRank] = {};
  if (!Succeeded(env, KvCtxSQLGetParamDimensions(ctx, stmt, param, &rank, dimensions), kSql)) return nullptr;
  return NewIntArray(env, dimensions, static_cast<KvSize>(std::clamp(rank, 0, kMaxRank)));
}
KVJ_END(jintArray)

// ---- Rows --------------------------------------------------------------------------------------

// True for another row, false at the end of the rows.
KVJ_NATIVE(KvSQLNative, jboolean, next, jint c, jint stream) {
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return JNI_FALSE;
  const KvStatus st = KvCtxSQLNext(ctx, stream);
  if (st == STS_KORVANE_ENDOFSTREAM) return JNI_FALSE;
  return Succeeded(env, st, kSql) ? JNI_TRUE : JNI_FALSE;
}
KVJ_END(jboolean)

KVJ_NATIVE(KvSQLNative, jobject, getRowValue, jint c, jint stream, jint col) {
  Allocated a;
  if (ReadAllocated<KvStream>(env, c, KvCtxSQLMGetRowTypeValue, stream, col, &a) == nullptr) return nullptr;
  return kvj_value_to_object(env, a.type, a.encoding, a.value.get(), 0, 0, a.size);
}
KVJ_END(jobject)

// The typed row getters: Java type, the name between get and RowValue, the codes it reads.
#define KVJ_ROW_GETTERS(X)                            \
  X(jboolean, Boolean, KV_BOOLEAN)                    \
  X(jbyte, Byte, KV_BYTE)                             \
  X(jchar, Char, KV_CHAR)                             \
  X(jshort, Short, KV_SHORT)                          \
  X(jint, Integer, KV_INTEGER, KV_OID, kSelectionType, 58) \
  X(jfloat, Float, KV_FLOAT)                          \
  X(jdouble, Double, KV_DOUBLE)
#define KVJ_DEFINE_ROW_GETTER(J, Name, ...)                                                \
  KVJ_NATIVE(KvSQLNative, J, get##Name##RowValue, jint c, jint stream, jint col) {         \
    return GetTyped<J>(env, c, RowReader(stream, col), OneOf<__VA_ARGS__>, kSql);          \
  }                                                                                        \
  KVJ_END(J)
KVJ_ROW_GETTERS(KVJ_DEFINE_ROW_GETTER)

// A 64-bit integer, or an interval's milliseconds.
KVJ_NATIVE(KvSQLNative, jlong, getLongRowValue, jint c, jint stream, jint col) {
  ScalarSlot slot{};
  KvType type = KV_NULL;
  if (!ReadTyped(env, c, RowReader(stream, col), std::max<uint32_t>(8, sizeof(KvInterval)), OneOf<KV_LONG, KV_INTERVAL>,
                 &type, &slot, kSql)) {
    return 0;
  }
  if (type != KV_INTERVAL) return TypedValue<jlong>::From(&slot);
  return kvj_holds_millis(env, slot.interval) ? kvj_interval_to_millis(&slot.interval) : 0;
}
KVJ_END(jlong)

// A value of up to 16 bytes in the Java form of the type read: a short[7] for a date or a
// timestamp.
KVJ_NATIVE(KvSQLNative, jobject, getTimestampRowValue, jint c, jint stream, jint col) {
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return nullptr;
  constexpr KvSize kRoom = 16;
  alignas(8) unsigned char buffer[kRoom + 1] = {};  // a text read here stays terminated
  KvType type = KV_NULL;
  KvSize size = kRoom;
  if (!Succeeded(env, KvCtxSQLGetRowValue(ctx, stream, col, &type, buffer, &size), kSql)) return nullptr;
  return kvj_value_to_object(env, type, 0, buffer, 0, 0, std::min(size, kRoom));
}
KVJ_END(jobject)

// Up to n elements from the offset, as a new Java array of the type.
KVJ_NATIVE(KvSQLNative, jobject, getRowListElements, jint c, jint stream, jint col, jint type, jint n, jint offset) {
  if (!CheckCount(env, n, kSql)) return nullptr;
  KvContext* ctx = ContextOf(env, c, kSql);
  if (ctx == nullptr) return nullptr;
  const size_t width = kvj_element_size(kvj_element_type(type));
  auto buffer = Zeroed<unsigned char>(static_cast<size_t>(n) * std::max<size_t>(width, 1));
  if (buffer == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  KvSize count = static_cast<KvSize>(n);
  const KvStatus st =
      KvCtxSQLGetRowListElements(ctx, stream, col, type, buffer.get(), &count, static_cast<KvSize>(offset));
  if (!Succeeded(env, st, kSql)) return nullptr;
  count = std::min(count, static_cast<KvSize>(n));
  // Byte strings are sized by their bytes, which are their elements.
  return kvj_value_to_object(env, type, 0, buffer.get(), 1, count, count);
}
KVJ_END(jobject)
