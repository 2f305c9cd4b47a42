// Conversion of SQL value cells to the value types of the client interface, for
// attribute writes, index keys, default values and result columns.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "korvane.h"
#include "kvobjects/errstate.h"
#include "kvsqlvalue/sqlvalue.h"

namespace {

// Turns the value held by a SqlValue cell into a pointer to the form the client interface uses for
// a requested type. toApiValue branches on the cell's working type and hands numbers and lists to
// helpers, which report success with a null result when the target type does not suit. Results
// point into the cell itself, its inline buffer or its conversion buffer, so a caller must use
// them before the cell is converted again, changed or destroyed. Doubles and numerics bound for
// integer types are first reduced to a 64-bit integer and then range-checked in LongTo.
// apiTypeOfValue names the interface type that fits a cell.
constexpr const char* kDefaultSelection = "__DefaultSelection__";

// The cell's type codes are the interface's own: checked here, where both are seen.
struct CodePair {
  int32_t cell;
  int32_t api;
};
// A type code has to be the same number on both sides because cells and the interface exchange
// codes without a translation: apiTypeOfValue, for one, returns the cell's code as it is. A type
// added to both sides needs a pair here to be covered by the check.
constexpr CodePair kSameCodes[] = {
    {sqltype::kOid, KV_OID},
    {sqltype::kNull, KV_NULL},
    {sqltype::kAudio, KV_AUDIO},
    {sqltype::kImage, KV_IMAGE},
    {sqltype::kVideo, KV_VIDEO},
    {sqltype::kText, KV_TEXT},
    {sqltype::kChar, KV_CHAR},
    {sqltype::kBoolean, KV_BOOLEAN},
    {sqltype::kBooleanList, KV_BOOLEAN_LIST},
    {sqltype::kString, KV_STRING},
    {sqltype::kStringList, KV_STRING_LIST},
    {sqltype::kDouble, KV_DOUBLE},
    {sqltype::kDoubleList, KV_DOUBLE_LIST},
    {sqltype::kFloat, KV_FLOAT},
    {sqltype::kFloatList, KV_FLOAT_LIST},
    {sqltype::kDate, KV_DATE},
    {sqltype::kDateList, KV_DATE_LIST},
    {sqltype::kTimestamp, KV_TIMESTAMP},
    {sqltype::kTimestampList, KV_TIMESTAMP_LIST},
    {sqltype::kInterval, KV_INTERVAL},
    {sqltype::kIntervalList, KV_INTERVAL_LIST},
    {sqltype::kByte, KV_BYTE},
    {sqltype::kBytes, KV_BYTES},
    {sqltype::kShort, KV_SHORT},
    {sqltype::kShortList, KV_SHORT_LIST},
    {sqltype::kInteger, KV_INTEGER},
    {sqltype::kIntegerList, KV_INTEGER_LIST},
    {sqltype::kLong, KV_LONG},
    {sqltype::kLongList, KV_LONG_LIST},
    {sqltype::kNumeric, KV_NUMERIC},
    {sqltype::kNumericList, KV_NUMERIC_LIST},
};
// Being consteval, it can run only in the compiler, so a mismatch stops the build and costs
// nothing at run time.
consteval bool CodesAgree() {
  for (const CodePair& pair : kSameCodes) {
    if (pair.cell != pair.api) return false;
  }
  return true;
}
static_assert(CodesAgree(), "SQL value type codes differ from the client interface's");

KvStatus Overflow() { return KvSetError(STS_KORVANE_NUMERICOVERFLOW); }

// Copies the value's bytes into the buffer, which must have room for sizeof(T) bytes, and returns
// the buffer so that a caller can store the value and set its result in one step.
template <typename T>
const void* Put(uint8_t* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
  return buffer;
}

// An integer in the requested type, written to `buffer`; NUMERICOVERFLOW when it does
// not fit; *out null when the type takes no integer (or, for a boolean, a value beyond
// 32 bits).
KvStatus LongTo(int64_t v, int32_t type, uint8_t* buffer, const void** out) {
  // The range check comes before the switch, so the narrowing casts below see only values that
  // passed it. For example, 300 asked as KV_BYTE ends here with the overflow status; the cast
  // alone would store 44, its low eight bits.
  if (!sqltype::FitsIntegerType(v, type)) return Overflow();
  switch (type) {
    case KV_CHAR:
    case KV_BYTE:
      *out = Put(buffer, static_cast<uint8_t>(v));
      return STS_KORVANE_SUCCESS;
    case KV_BOOLEAN:  // a value beyond 32 bits has no boolean form: no value, no failure
      // Both bounds matter: a negative value would otherwise wrap to a large unsigned one.
      // 4294967295 is the largest value accepted, and 4294967296 leaves *out untouched, which is
      // null when the call comes from toApiValue.
      if (v >= 0 && v <= 4294967295LL) *out = Put(buffer, static_cast<uint32_t>(v));
      return STS_KORVANE_SUCCESS;
    case KV_SHORT:
      *out = Put(buffer, static_cast<int16_t>(v));
      return STS_KORVANE_SUCCESS;
    case KV_INTEGER:
      *out = Put(buffer, static_cast<int32_t>(v));
      return STS_KORVANE_SUCCESS;
    case KV_LONG:
      *out = Put(buffer, v);
      return STS_KORVANE_SUCCESS;
    case KV_DOUBLE:
      *out = Put(buffer, static_cast<double>(v));
      return STS_KORVANE_SUCCESS;
    case KV_FLOAT:
      *out = Put(buffer, static_cast<float>(v));
      return STS_KORVANE_SUCCESS;
    case KV_NUMERIC: {
      KvNumeric n;
      if (kvs_kv64_to_numeric(v, &n) != KVS_NUM_OK) return Overflow();
      *out = Put(buffer, n);
      return STS_KORVANE_SUCCESS;
    }
    // A type without an integer form, such as a string, is no error, so callers have to test the
    // pointer as well as the status.
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// KV_DOUBLE hands back the pointer it was given, so that result lives in the cell's payload; the
// other forms are written to `buffer`. Integer targets go through a 64-bit integer and drop the
// fraction.
KvStatus DoubleTo(const double* value, int32_t type, uint8_t* buffer, const void** out) {
  const double d = *value;
  int64_t whole = 0;
  switch (type) {
    case KV_DOUBLE:
      if (!sqltype::FitsRealType(d, type)) return Overflow();
      *out = value;
      return STS_KORVANE_SUCCESS;
    case KV_FLOAT:
      // A float takes no value beyond its range: it would become an infinity.
      if (!sqltype::FitsRealType(d, type)) return Overflow();
      *out = Put(buffer, static_cast<float>(d));
      return STS_KORVANE_SUCCESS;
    case KV_NUMERIC: {
      KvNumeric n;
      // A double too large for a numeric, such as 1e300, is refused by the library call and
      // reported as an overflow.
      if (kvs_double_to_numeric(&n, d) != KVS_NUM_OK) return Overflow();
      *out = Put(buffer, n);
      return STS_KORVANE_SUCCESS;
    }
    case KV_CHAR:
    case KV_BYTE:
    case KV_BOOLEAN:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_LONG:
      // Truncation to 64 bits comes first and LongTo then applies the target's own range: 300.75
      // becomes 300, which fits KV_SHORT but fails for KV_BYTE. A NaN has no whole part and fails
      // at this step.
      if (!sqltype::TruncateToLong(d, &whole)) return Overflow();
      return LongTo(whole, type, buffer, out);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// KV_NUMERIC is returned as a pointer to the cell's own value. The integer targets are fewer than
// in DoubleTo: KV_CHAR and KV_BOOLEAN fall to the default and give no value.
KvStatus NumericTo(const KvNumeric* value, int32_t type, uint8_t* buffer, const void** out) {
  double d = 0;
  int64_t whole = 0;
  switch (type) {
    case KV_NUMERIC:
      *out = value;
      return STS_KORVANE_SUCCESS;
    case KV_DOUBLE:
      // A numeric that cannot become a double gives no value and no failure, unlike the integer
      // targets below, which report an overflow.
      if (kvs_numeric_to_double(value, &d) == KVS_NUM_OK) *out = Put(buffer, d);
      return STS_KORVANE_SUCCESS;
    case KV_FLOAT:
      // Two outcomes are kept apart here: no double form means success without a value, while a
      // double outside the float range is an overflow.
      if (kvs_numeric_to_double(value, &d) != KVS_NUM_OK) return STS_KORVANE_SUCCESS;
      if (!sqltype::FitsRealType(d, type)) return Overflow();
      *out = Put(buffer, static_cast<float>(d));
      return STS_KORVANE_SUCCESS;
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_LONG:
      // Only integer targets need the value inside the 64-bit range.
      if (kvs_numeric_to_long(&whole, value) != KVS_NUM_OK) return Overflow();
      // LongTo narrows the whole part: 1234567.89 arrives as 1234567, which fits KV_INTEGER but
      // not KV_SHORT.
      return LongTo(whole, type, buffer, out);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// A new conversion buffer of `count` elements of `size` bytes in *converted.
void* NewConversion(void** converted, uint32_t count, size_t size) {
  // The previous conversion is released first, which ends the life of a list pointer handed out
  // from this buffer earlier. An empty list still gets one byte, so that a null return can only
  // mean that memory ran out.
  std::free(*converted);
  *converted = std::malloc(count != 0 ? size_t{count} * size : 1);
  return *converted;
}

// Reads element i by memcpy, so the block needs no alignment for T. The index must be below the
// element count.
template <typename T>
T At(const void* data, uint32_t i) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(data) + size_t{i} * sizeof(T), sizeof v);
  return v;
}

// The scalar type of the elements of a list type; bytes are bytes.
int32_t ElementOf(int32_t type) { return type == KV_BYTES ? KV_BYTE : sqltype::ListElement(type); }

// Elements of a double or integer list (`fromDoubles`) into a list of `type`. Integer
// and float targets are range-checked: an element that does not fit fails the whole list
// with NUMERICOVERFLOW rather than keep its low bits or become an infinity.
KvStatus ListTo(SqlValue* v, bool fromDoubles, int32_t type, const void** out) {
  size_t size = 0;
  switch (type) {
    case KV_DOUBLE_LIST:
    case KV_LONG_LIST:
      // A list already held in the requested form is returned without a copy: doubles for
      // KV_DOUBLE_LIST, 64-bit integers for KV_LONG_LIST. The two crossed cases go on with 8-byte
      // elements.
      if ((type == KV_DOUBLE_LIST) == fromDoubles) {
        *out = v->data;
        return STS_KORVANE_SUCCESS;
      }
      size = 8;
      break;
    case KV_FLOAT_LIST:
    case KV_INTEGER_LIST:
      size = 4;
      break;
    case KV_BYTES:
      size = 1;
      break;
    case KV_SHORT_LIST:
      size = 2;
      break;
    case KV_NUMERIC_LIST:
      size = sizeof(KvNumeric);
      break;
    default:
      return STS_KORVANE_SUCCESS;
  }
  // The buffer belongs to the cell through v->converted, so it is not freed on success; the next
  // list conversion replaces it.
  auto* buffer = static_cast<uint8_t*>(NewConversion(&v->converted, v->count, size));
  if (buffer == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  for (uint32_t i = 0; i < v->count; ++i) {
    uint8_t* element = buffer + size_t{i} * size;
    // Just the variable of the source's own element type is read from the data, and the other
    // stays 0. `whole` also receives a double's whole part further down.
    const double d = fromDoubles ? At<double>(v->data, i) : 0;
    int64_t whole = fromDoubles ? 0 : At<int64_t>(v->data, i);
    bool fits = true;
    if (type == KV_NUMERIC_LIST) {
      KvNumeric n;
      // The two library calls take their arguments in opposite order: the result comes first for a
      // double and second for a 64-bit integer.
      fits = (fromDoubles ? kvs_double_to_numeric(&n, d) : kvs_kv64_to_numeric(whole, &n)) == KVS_NUM_OK;
      Put(element, n);
    } else if (type == KV_FLOAT_LIST) {
      const double real = fromDoubles ? d : static_cast<double>(whole);
      fits = sqltype::FitsRealType(real, KV_FLOAT);
      Put(element, static_cast<float>(real));
    } else if (type == KV_DOUBLE_LIST) {
      // Only integers reach this branch, since doubles asked as KV_DOUBLE_LIST have already
      // returned from the switch.
      Put(element, static_cast<double>(whole));
    } else {
      // Doubles lose their fraction before the range check: 300.5 becomes 300, which fits a short
      // but not a byte. When truncation fails, the && below keeps `whole` from being checked.
      if (fromDoubles) fits = sqltype::TruncateToLong(d, &whole);
      fits = fits && sqltype::FitsIntegerType(whole, ElementOf(type));
      // For -2 and a size of 2 this copies the bytes FE FF, which are -2 as a short.
      std::memcpy(element, &whole, size);  // the low bytes of a little-endian value that fits
    }
    // Elements are stored before this test, so a misfit has to discard the whole buffer.
    // v->converted must be cleared with it, because NewConversion frees that pointer on the next
    // call.
    if (!fits) {
      std::free(v->converted);
      v->converted = nullptr;
      return Overflow();
    }
  }
  *out = buffer;
  return STS_KORVANE_SUCCESS;
}

// Timestamp and interval lists as split records: those read from attributes are split
// already; 8-byte values are split into a conversion buffer.
KvStatus SplitList(SqlValue* v, const void** out) {
  // An empty list gives null with success whichever form its records have; split records are
  // returned in place, without a copy.
  if (v->splitRecords || v->count == 0) {
    *out = v->count != 0 ? v->data : nullptr;
    return STS_KORVANE_SUCCESS;
  }
  const bool timestamps = v->workingType == sqltype::kTimestampList;
  const size_t size = timestamps ? sizeof(KvTimestamp) : sizeof(KvInterval);
  auto* buffer = static_cast<uint8_t*>(NewConversion(&v->converted, v->count, size));
  if (buffer == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  for (uint32_t i = 0; i < v->count; ++i) {
    if (timestamps) {
      KvTimestamp fields{};
      kvs_time_split(At<kvs_timestamp>(v->data, i), &fields);
      Put(buffer + i * size, fields);
    } else {
      KvInterval fields{};
      kvs_interval_split(At<kvs_interval>(v->data, i), &fields);
      Put(buffer + i * size, fields);
    }
  }
  *out = buffer;
  return STS_KORVANE_SUCCESS;
}

// The object-id list as the connection's selection "__DefaultSelection__", made once
// per cell; a selection of that name made before is freed first.
KvStatus MakeDefaultSelection(KvContext* ctx, SqlValue* v) {
  // A cell that already made its selection keeps the handle, so repeated conversions return the
  // same one and add no object twice.
  if (v->selection != 0) return STS_KORVANE_SUCCESS;
  KvStmt existing = 0;
  // A missing selection is the usual answer here, not a failure: its text must not stay
  // behind as the thread's error text.
  const KvErrorState before = *KvErrorStateGet();
  KvStatus st = KvCtxSelectionGet(ctx, &existing, kDefaultSelection);
  // An old selection has to go before one of the same name is created. If it cannot be freed,
  // nothing new has been made yet and the status is passed on.
  if (KV_STS_SUCCESS(st)) {
    st = KvCtxSelectionFree(ctx, existing);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (st == STS_KORVANE_NOSUCHSELECTION) {
    *KvErrorStateGet() = before;
  } else {
    // A lookup that failed for another reason is a real failure, so its error text is not replaced
    // by the saved one.
    return st;
  }
  KvStmt made = 0;
  // v->object serves as the class of the selection, so it must be set on the cell before the
  // conversion.
  st = KvCtxSelectionCreate(ctx, &made, kDefaultSelection, v->object);
  if (!KV_STS_SUCCESS(st)) return st;
  for (uint32_t i = 0; i < v->wireCount; ++i) {
    st = KvCtxSelectionAddObject(ctx, made, At<KvOid>(v->data, i));
    if (!KV_STS_SUCCESS(st)) {
      // A partly filled selection is freed and v->selection stays 0, so a later call starts again
      // from the lookup.
      KvCtxSelectionFree(ctx, made);
      return st;
    }
  }
  // Stored only after the last object was added, so a handle set here stands for the complete
  // list.
  v->selection = made;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Dispatches on how the value is held, not on its declared type. Both results are reset first, so
// the helpers write *out only when there is a value. Success with a null *out means that the value
// is empty, NULL or has no form in the requested type. `ctx` is used only for object-id lists.
KvStatus SqlValue::toApiValue(KvContext* ctx, int32_t type, const void** out, int* isList) {
  *out = nullptr;
  *isList = 0;
  switch (workingType) {
    case sqltype::kOid:
      *out = &payload.oid;
      return STS_KORVANE_SUCCESS;
    case sqltype::kOidList: {
      // The result is a pointer to the selection's handle, not to the ids.
      if (type != sqltype::kOidList) return STS_KORVANE_SUCCESS;
      const KvStatus st = MakeDefaultSelection(ctx, this);
      if (KV_STS_SUCCESS(st)) *out = &selection;
      return st;
    }
    case sqltype::kAudio:
    case sqltype::kImage:
    case sqltype::kVideo:
    // Bytes count as a list and are returned whatever type is asked; their length is in
    // byteLength.
    case sqltype::kBytes:
      *isList = 1;
      if (byteLength != 0) *out = data;
      return STS_KORVANE_SUCCESS;
    case sqltype::kText:
    case sqltype::kString:
      // No text is parsed here: a string asked as a number gives no value.
      if (type == KV_TEXT || type == KV_CHAR || type == KV_STRING) *out = data;
      return STS_KORVANE_SUCCESS;
    // Written as 32 bits whatever type is asked, the same width that LongTo uses for KV_BOOLEAN.
    case sqltype::kBoolean:
      *out = Put(inlineBuffer, static_cast<uint32_t>(payload.i64));
      return STS_KORVANE_SUCCESS;
    case sqltype::kBooleanList:
    case sqltype::kNumericList:
      *isList = 1;
      if (count != 0) *out = data;
      return STS_KORVANE_SUCCESS;
    case sqltype::kStringList:
      *isList = 1;
      if (count != 0) *out = strings;
      return STS_KORVANE_SUCCESS;
    case sqltype::kDouble:
      return DoubleTo(&payload.f64, type, inlineBuffer, out);
    case sqltype::kDoubleList:
      *isList = 1;
      return ListTo(this, true, type, out);
    case sqltype::kDate:
    case sqltype::kTimestamp: {
      KvTimestamp fields{};
      // `type` is not looked at, so dates and timestamps both come back as a KvTimestamp record.
      kvs_time_split(payload.timestamp, &fields);
      *out = Put(inlineBuffer, fields);
      return STS_KORVANE_SUCCESS;
    }
    case sqltype::kDateList:
    case sqltype::kTimestampList:
    case sqltype::kIntervalList:
      *isList = 1;
      return SplitList(this, out);
    case sqltype::kInterval: {
      KvInterval fields{};
      kvs_interval_split(payload.interval, &fields);
      *out = Put(inlineBuffer, fields);
      return STS_KORVANE_SUCCESS;
    }
    case sqltype::kLong:
      // A long asked as a long needs no copy. Other targets are built in inlineBuffer, which the
      // next scalar conversion may overwrite.
      if (type == KV_LONG) {
        *out = &payload.i64;
        return STS_KORVANE_SUCCESS;
      }
      return LongTo(payload.i64, type, inlineBuffer, out);
    case sqltype::kLongList:
      *isList = 1;
      return ListTo(this, false, type, out);
    case sqltype::kNumeric:
      return NumericTo(&payload.numeric, type, inlineBuffer, out);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// The declared type wins because it keeps what widening loses: an attribute read as KV_SHORT is
// held as kLong but still reports kShort. The working type decides only when the declared type is
// not in the first list.
int32_t SqlValue::apiTypeOfValue() const {
  switch (declaredType) {
    case sqltype::kAudio:
    case sqltype::kImage:
    case sqltype::kVideo:
    case sqltype::kText:
    case sqltype::kChar:
    case sqltype::kBoolean:
    case sqltype::kBooleanList:
    case sqltype::kString:
    case sqltype::kStringList:
    case sqltype::kDouble:
    case sqltype::kDoubleList:
    case sqltype::kFloat:
    case sqltype::kFloatList:
    case sqltype::kDate:
    case sqltype::kDateList:
    case sqltype::kTimestamp:
    case sqltype::kTimestampList:
    case sqltype::kInterval:
    case sqltype::kIntervalList:
    case sqltype::kByte:
    case sqltype::kBytes:
    case sqltype::kShort:
    case sqltype::kShortList:
    case sqltype::kInteger:
    case sqltype::kIntegerList:
    case sqltype::kLong:
    case sqltype::kLongList:
    case sqltype::kNumeric:
    case sqltype::kNumericList:
      return declaredType;
    default:
      break;
  }
  // This list is shorter than the first; a working type outside it, such as an object id, gives
  // kNull.
  switch (workingType) {
    case sqltype::kBoolean:
    case sqltype::kBooleanList:
    case sqltype::kString:
    case sqltype::kStringList:
    case sqltype::kDouble:
    case sqltype::kDoubleList:
    case sqltype::kTimestamp:
    case sqltype::kTimestampList:
    case sqltype::kInterval:
    case sqltype::kIntervalList:
    case sqltype::kBytes:
    case sqltype::kLong:
    case sqltype::kLongList:
    case sqltype::kNumeric:
    case sqltype::kNumericList:
      return workingType;
    default:
      return sqltype::kNull;
  }
}
