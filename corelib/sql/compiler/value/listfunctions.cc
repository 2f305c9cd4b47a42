// List functions (ELEMENT, SUBLIST), the list aggregates MIN, MAX and SUM, and EXTRACT.
// Timestamp and interval lists are taken in either of their forms (split records or
// 8-byte values).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvbase/localstatus.h"
#include "kvsqlvalue/planfunctions.h"
#include "kvsqlvalue/sqlvalue.h"
#include "value_internal.h"

using sqlvalue::Load;

namespace {

// ListAggregate in planfunctions.cc hands its plan opcode straight through as `code`, so these
// three must stay equal to kOpListMin, kOpListMax and kOpListSum. A mismatch makes Aggregate fail,
// and the function then answers NULL.
constexpr int kMin = 63;
constexpr int kMax = 64;
constexpr int kSum = 65;

// The 1-based position of a start operand against n elements, as SUBSTRING counts it:
// 0 counts as 1, a negative start counts from the end and stops at the first element.
int64_t StartPosition(int64_t start, int64_t n) {
  if (start == 0) start = 1;
  // With n = 5, a start of -2 becomes -2 + 6 = 4, the second element from the end, while -9
  // becomes -3 and is raised to 1. A start beyond n comes back unchanged, so the caller has to
  // test for it.
  if (start < 0) start += n + 1;
  return start < 1 ? 1 : start;
}

// MIN, MAX or SUM over elements 0 .. count - 1. `less(a, b)` orders two elements, `add`
// sums two (a status). Ties keep the earlier element.
template <typename T, typename LoadFn, typename LessFn, typename AddFn>
KvStatus Aggregate(const SqlValue& list, int code, LoadFn load, LessFn less, AddFn add, T* out) {
  // An empty list has no element to start from. It is reported as a failure, which ListAggregate
  // turns into NULL.
  if (list.count == 0 || list.data == nullptr) return STS_KORVANE_FAILURE;
  // Checked before the loop because the selection below would treat an unknown code as MAX.
  if (code != kMin && code != kMax && code != kSum) return STS_KORVANE_FAILURE;
  T chosen = load(0);
  for (uint32_t i = 1; i < list.count; ++i) {
    const T element = load(i);
    if (code == kSum) {
      // The running sum is both the first operand and the output, so `add` must have finished
      // reading `a` before it writes. The first failing addition ends the fold with `*out`
      // untouched, even if later elements would have brought the sum back into range.
      const KvStatus st = add(chosen, element, &chosen);
      if (!KV_STS_SUCCESS(st)) return st;
    } else if (code == kMin ? less(element, chosen) : less(chosen, element)) {
      chosen = element;
    }
  }
  *out = chosen;
  return STS_KORVANE_SUCCESS;
}

bool HoldsList(const SqlValue& list, int32_t working) { return list.workingType == working; }

}  // namespace

// Reads one element by a 1-based index and declares it with the list's element type. Index 0
// counts as 1, but unlike SUBLIST a negative index does not count from the end: it gives NULL, as
// do an index past the end and one that is not a long (mapped to -1 here).
void SqlValue::elementAt(SqlValue* result, const SqlValue* list, const SqlValue* index) {
  int64_t n = index->kind() == sqltype::kLong ? index->payload.i64 : -1;
  if (n == 0) n = 1;
  // String lists keep their elements in `strings`, the other lists in `data`, so the test has to
  // look at the member that the switch below will read.
  const bool holdsElements =
      list->declaredType == sqltype::kStringList ? list->strings != nullptr : list->data != nullptr;
  if (n < 1 || n > list->count || !holdsElements) {
    result->setNull();
    return;
  }
  const uint32_t i = static_cast<uint32_t>(n - 1);
  const int32_t type = list->declaredType;
  const int32_t element = sqltype::ListElement(type);
  // The choice goes by the declared type, while each load uses the width held in memory: floats
  // are read as doubles, and shorts and integers as 64-bit values.
  switch (type) {
    case sqltype::kBooleanList:
      // In memory a boolean element takes 32 bits; one byte per element is only the wire form.
      result->setLong(Load<int32_t>(list->data, i));
      break;
    case sqltype::kStringList: {
      const char* text = list->strings != nullptr ? list->strings[i] : nullptr;
      const int32_t encoding = list->encoding;
      // A list may hold entries without text; such an element is NULL, not an empty string.
      if (text == nullptr) {
        result->setNull();
        return;
      }
      result->setString(text, sqlvalue::TerminatedLength(text, encoding));
      result->encoding = encoding;
      break;
    }
    case sqltype::kDoubleList:
    case sqltype::kFloatList:
      result->setDouble(Load<double>(list->data, i));
      break;
    case sqltype::kDateList:
    case sqltype::kTimestampList:
      result->setTimestamp(sqlvalue::TimestampAt(*list, i));
      break;
    case sqltype::kIntervalList:
      result->setInterval(sqlvalue::IntervalAt(*list, i));
      break;
    case sqltype::kShortList:
    case sqltype::kIntegerList:
    case sqltype::kLongList:
      result->setLong(Load<int64_t>(list->data, i));
      break;
    case sqltype::kNumericList:
      result->setNumeric(Load<KvNumeric>(list->data, i));
      break;
    default:
      result->setNull();
      return;
  }
  // Done after the setters, so that an element of a short list carries its list's element type
  // although its value is held as a long. A result that ended up NULL is left alone.
  if (result->workingType != sqltype::kNull) result->declaredType = element;
}

namespace {

// Makes `result` hold elements [first, first + taken) of `list`, with the list's types,
// encoding and element form (register and link kept). false, `result` NULL, when the
// list holds no elements of a copyable form or memory runs out.
bool TakeElements(SqlValue* result, const SqlValue* list, uint32_t first, uint32_t taken) {
  const bool stringList = list->declaredType == sqltype::kStringList;
  const uint32_t size = list->elementSize();
  const uint32_t n = list->count;
  // An empty list may come without storage and still counts as copyable. An element size of 0
  // marks a list whose elements cannot be copied as plain bytes.
  const bool holdsElements =
      stringList ? n == 0 || list->strings != nullptr : size != 0 && (n == 0 || list->data != nullptr);
  // Testing `first` before subtracting keeps the unsigned `n - first` from wrapping, and comparing
  // with the difference avoids an overflow of `first + taken`.
  if (!holdsElements || first > n || taken > n - first) {
    result->setNull();
    return false;
  }
  void* elements = nullptr;
  char** texts = nullptr;
  if (stringList) {
    std::vector<uint32_t> lengths(taken);
    for (uint32_t i = 0; i < taken; ++i)
      lengths[i] = sqlvalue::TerminatedLength(list->strings[first + i], list->encoding);
    texts = sqlvalue::CopyStringArray(list->strings + first, lengths.data(), taken);
    if (texts == nullptr) {
      result->setNull();
      return false;
    }
  } else {
    elements = sqlvalue::Allocate(size_t{taken} * size);
    if (elements == nullptr) {
      result->setNull();
      return false;
    }
    // An empty list may have a null `data`, which memcpy must not be given even for zero bytes.
    if (taken != 0)
      std::memcpy(elements, static_cast<const uint8_t*>(list->data) + size_t{first} * size,
                  size_t{taken} * size);
  }
  // Everything still needed from the list is read before `result` is reset, and the elements are
  // already copied by then, so the list is not touched again below.
  const int32_t declared = list->declaredType;
  const int32_t working = list->workingType;
  const int32_t encoding = list->encoding;
  const bool split = list->splitRecords;
  result->setNull();
  result->declaredType = declared;
  result->workingType = working;
  result->count = taken;
  result->encoding = encoding;
  // The elements were copied byte for byte, so the flag telling split records from 8-byte values
  // has to travel with them.
  result->splitRecords = split;
  if (stringList) {
    result->strings = texts;
  } else {
    result->data = elements;
    result->owned = true;
    result->byteLength = taken * size;
  }
  return true;
}

}  // namespace

void SqlValue::sublist(SqlValue* result, const SqlValue* list, const SqlValue* start,
                       const SqlValue* length) {
  const int64_t n = list->count;
  const bool integers =
      start->kind() == sqltype::kLong && (length == nullptr || length->kind() == sqltype::kLong);
  if (!integers) {
    result->setNull();
    return;
  }
  // For five elements, start -2 and length 10: `from` is 4, two elements remain, so `taken` is cut
  // to 2 and copying begins at index 3. Without a length operand, `wanted` is n and the same cut
  // yields the rest of the list.
  const int64_t from = StartPosition(start->payload.i64, n);
  const int64_t wanted = length != nullptr ? length->payload.i64 : n;
  // An empty list always ends here, since `from` is at least 1. A length of 0 passes and gives an
  // empty list rather than NULL.
  if (from > n || wanted < 0) {
    result->setNull();
    return;
  }
  // The cut happens in 64 bits, before the narrowing, so a huge length cannot lose its upper bits.
  const uint32_t taken = static_cast<uint32_t>(wanted > n - from + 1 ? n - from + 1 : wanted);
  TakeElements(result, list, static_cast<uint32_t>(from - 1), taken);
}

// When the source is missing, no list or an object-id list, `to` stays as it was; when
// TakeElements fails, `to` is NULL. Both answer false.
bool sqlCopyList(SqlValue* to, const SqlValue* from) {
  if (from == nullptr || !sqltype::IsList(from->workingType) || from->workingType == sqltype::kOidList) {
    return false;
  }
  return TakeElements(to, from, 0, from->count);
}

KvStatus sqlListAggregateLong(const SqlValue* list, int code, int64_t* out) {
  if (!HoldsList(*list, sqltype::kLongList)) return STS_KORVANE_FAILURE;
  return Aggregate<int64_t>(
      *list, code, [&](uint32_t i) { return Load<int64_t>(list->data, i); },
      [](int64_t a, int64_t b) { return a < b; },
      [](int64_t a, int64_t b, int64_t* sum) {
        return __builtin_add_overflow(a, b, sum) ? STS_KORVANE_NUMERICOVERFLOW : STS_KORVANE_SUCCESS;
      },
      out);
}

KvStatus sqlListAggregateDouble(const SqlValue* list, int code, double* out) {
  if (!HoldsList(*list, sqltype::kDoubleList)) return STS_KORVANE_FAILURE;
  // The sum uses the same addition primitive as the row aggregates in planfunctions.cc, so both
  // report its status alike.
  const SqlArithmeticPrimitives* add = sqlArithmeticPrimitives(kSqlAdd);
  return Aggregate<double>(
      *list, code, [&](uint32_t i) { return Load<double>(list->data, i); },
      [](double a, double b) { return a < b; },
      [&](double a, double b, double* sum) { return add->onDoubles(a, b, sum); }, out);
}

KvStatus sqlListAggregateTimestamp(const SqlValue* list, int code, kvs_timestamp* out) {
  // Timestamps have an order but no sum. SUM is refused here, and the failing `add` below merely
  // fills the template's parameter.
  if (!HoldsList(*list, sqltype::kTimestampList) || code == kSum) return STS_KORVANE_FAILURE;
  return Aggregate<kvs_timestamp>(
      *list, code, [&](uint32_t i) { return sqlvalue::TimestampAt(*list, i); },
      [](kvs_timestamp a, kvs_timestamp b) {
        int order = 0;
        kvs_time_compare(a, b, &order);
        return order < 0;
      },
      [](kvs_timestamp, kvs_timestamp, kvs_timestamp*) { return STS_KORVANE_FAILURE; }, out);
}

KvStatus sqlListAggregateInterval(const SqlValue* list, int code, kvs_interval* out) {
  if (!HoldsList(*list, sqltype::kIntervalList)) return STS_KORVANE_FAILURE;
  return Aggregate<kvs_interval>(
      *list, code, [&](uint32_t i) { return sqlvalue::IntervalAt(*list, i); },
      [](kvs_interval a, kvs_interval b) {
        int order = 0;
        kvs_interval_compare(a, b, &order);
        return order < 0;
      },
      [](kvs_interval a, kvs_interval b, kvs_interval* sum) {
        return KvTimeStatus(kvs_interval_add(a, b, sum));
      },
      out);
}

KvStatus sqlListAggregateNumeric(const SqlValue* list, int code, KvNumeric* out) {
  if (!HoldsList(*list, sqltype::kNumericList)) return STS_KORVANE_FAILURE;
  // `less` can only answer true or false, so the first failed comparison is remembered here and
  // reported after the fold. In that case `*out` may already have been written, and only the
  // status tells that it does not count.
  KvStatus failure = STS_KORVANE_SUCCESS;
  const KvStatus st = Aggregate<KvNumeric>(
      *list, code, [&](uint32_t i) { return Load<KvNumeric>(list->data, i); },
      [&](const KvNumeric& a, const KvNumeric& b) {
        int order = 0;
        const int local = kvs_compare_numeric(&a, &b, &order);
        if (local != KVS_NUM_OK && KV_STS_SUCCESS(failure)) failure = KvNumericStatus(local);
        return order < 0;
      },
      [](const KvNumeric& a, const KvNumeric& b, KvNumeric* sum) {
        // `a` and `sum` refer to the same object, the running sum, so the addition goes to a local
        // and is copied only on success.
        KvNumeric total;
        const int local = kvs_add_numeric(&a, &b, &total);
        if (local == KVS_NUM_OK) *sum = total;
        return KvNumericStatus(local);
      },
      out);
  return KV_STS_SUCCESS(st) ? failure : st;
}

// `field` runs from 1 (year) to 7 (microsecond); sqlEvaluateFunction passes the call's precision
// for it. Any other number gives 0, not NULL, which is kept for values that are neither timestamp
// nor interval.
void SqlValue::extract(const SqlValue* value, int field, SqlValue* result) {
  int64_t v = 0;
  if (value->kind() == sqltype::kTimestamp) {
    KvTimestamp t{};
    kvs_time_split(value->payload.timestamp, &t);
    const int64_t fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond};
    if (field >= 1 && field <= 7) v = fields[field - 1];
  } else if (value->kind() == sqltype::kInterval) {
    KvInterval iv{};
    kvs_interval_split(value->payload.interval, &iv);
    // Intervals have no years or months, and the two zeros keep the numbering the same as for
    // timestamps.
    const int64_t fields[] = {0, 0, iv.days, iv.hours, iv.minutes, iv.seconds, iv.microseconds};
    // The split parts carry their sign separately: with a sign of -1 and 2 hours, field 4 gives
    // -2.
    if (field >= 1 && field <= 7) v = fields[field - 1] * iv.sign;
  } else {
    result->setNull();
    return;
  }
  result->setLong(v);
  result->declaredType = sqltype::kInteger;
}
