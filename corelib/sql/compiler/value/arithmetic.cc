// Arithmetic on SQL values: numbers of three kinds (double, 64-bit integer, numeric),
// dates and intervals, and lists element by element.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kvbase/localstatus.h"
#include "kvsqlvalue/sqlvalue.h"
#include "value_internal.h"

using sqlvalue::Load;

namespace {

// Computes SQL arithmetic on single values and on lists. A caller fetches the primitives for an
// operator from sqlArithmeticPrimitives and passes them with the same operator to
// SqlValue::arithmetic, which sends lists to listArithmetic and dates and intervals to
// dateArithmetic, and otherwise works in double, 64-bit integer or numeric. Operand types that do
// not combine give SQL NULL with a success status, while overflow and division by zero come back
// as failures. Double primitives end in this finite check, so an infinity or NaN becomes an
// overflow.
KvStatus Finite(double value, double* out) {
  if (!std::isfinite(value)) return STS_KORVANE_NUMERICOVERFLOW;
  *out = value;
  return STS_KORVANE_SUCCESS;
}

KvStatus AddDoubles(double a, double b, double* out) { return Finite(a + b, out); }
KvStatus SubtractDoubles(double a, double b, double* out) { return Finite(a - b, out); }
KvStatus MultiplyDoubles(double a, double b, double* out) { return Finite(a * b, out); }
KvStatus DivideDoubles(double a, double b, double* out) {
  // Tested before dividing so that 0 / 0, which would give NaN, is reported as a division by zero
  // and not as an overflow. Negative zero compares equal to 0 and is caught as well.
  if (b == 0) return STS_KORVANE_DIVISION_BY_ZERO;
  return Finite(a / b, out);
}

// On overflow the built-ins leave a wrapped value in v; it is dropped here and *out stays
// untouched. For example, 9223372036854775807 + 1 wraps to the smallest value and is reported as
// an overflow.
KvStatus Checked(bool overflow, int64_t value, int64_t* out) {
  if (overflow) return STS_KORVANE_NUMERICOVERFLOW;
  *out = value;
  return STS_KORVANE_SUCCESS;
}

KvStatus AddLongs(int64_t a, int64_t b, int64_t* out) {
  int64_t v;
  const bool overflow = __builtin_add_overflow(a, b, &v);
  return Checked(overflow, v, out);
}
KvStatus SubtractLongs(int64_t a, int64_t b, int64_t* out) {
  int64_t v;
  const bool overflow = __builtin_sub_overflow(a, b, &v);
  return Checked(overflow, v, out);
}
KvStatus MultiplyLongs(int64_t a, int64_t b, int64_t* out) {
  int64_t v;
  const bool overflow = __builtin_mul_overflow(a, b, &v);
  return Checked(overflow, v, out);
}
// The quotient is cut towards zero, so -7 / 2 gives -3. Both special cases must be caught before
// the division, which is undefined for them in C++.
KvStatus DivideLongs(int64_t a, int64_t b, int64_t* out) {
  if (b == 0) return STS_KORVANE_DIVISION_BY_ZERO;
  // The one quotient that does not fit: the smallest value divided by -1.
  if (a == std::numeric_limits<int64_t>::min() && b == -1) return STS_KORVANE_NUMERICOVERFLOW;
  *out = a / b;
  return STS_KORVANE_SUCCESS;
}

// Indexed directly by operator code, so the rows must stay in the order of those codes. The empty
// row keeps multiplication and division in their places.
constexpr SqlArithmeticPrimitives kPrimitives[] = {
    {AddDoubles, AddLongs, kvs_add_numeric},
    {SubtractDoubles, SubtractLongs, kvs_subtract_numeric},
    {nullptr, nullptr, nullptr},  // negation: SqlValue::negate
    {MultiplyDoubles, MultiplyLongs, kvs_multiply_numeric},
    {DivideDoubles, DivideLongs, kvs_divide_numeric},
};

// A failing numeric routine: a zero divisor keeps its own code, every other failure
// is an overflow.
KvStatus NumericFailure(int local) {
  return local == KVS_NUM_DIVZERO ? STS_KORVANE_DIVISION_BY_ZERO : STS_KORVANE_NUMERICOVERFLOW;
}

// The operand as a double for the double primitive (a numeric converted).
KvStatus DoubleOperand(const SqlValue& v, double* out) {
  return sqlvalue::NumberAsDouble(v, out) ? STS_KORVANE_SUCCESS : STS_KORVANE_NUMERICOVERFLOW;
}

// Any kind but numeric is read as a 64-bit integer without a check, so the caller must already
// have ruled out doubles and values that are not numbers.
KvStatus NumberAsNumeric(const SqlValue& v, KvNumeric* out) {
  if (v.kind() == sqltype::kNumeric) {
    *out = v.payload.numeric;
    return STS_KORVANE_SUCCESS;
  }
  return kvs_kv64_to_numeric(v.payload.i64, out) == KVS_NUM_OK ? STS_KORVANE_SUCCESS
                                                               : STS_KORVANE_NUMERICOVERFLOW;
}

int32_t ElementTypeOf(const SqlValue& v) { return sqltype::ListElement(v.declaredType); }

// Whether t plus (or minus) the interval lies before the first moment timestamps hold.
bool BeforeFirstDay(kvs_timestamp t, kvs_interval iv, int op) {
  constexpr int64_t kMicrosPerMinute = 60'000'000;
  const int64_t at = static_cast<int64_t>(t.minutes) * kMicrosPerMinute + t.microseconds;
  const int64_t span = static_cast<int64_t>(iv.minutes) * kMicrosPerMinute + iv.microseconds;
  return (op == kSqlAdd ? at + span : at - span) < 0;
}

// --- Lists -------------------------------------------------------------------------------

enum class ElementKind { kOther, kDouble, kLong };

// What the elements of a list operand (or the scalar operand) are.
ElementKind KindOfElements(const SqlValue& v) {
  // A count other than 0 marks a list, whose element kind follows from its working type. A scalar
  // numeric is kOther, so combining it with a list gives NULL.
  if (v.count != 0) {
    switch (v.workingType) {
      case sqltype::kDoubleList:
        return ElementKind::kDouble;
      case sqltype::kLongList:
        return ElementKind::kLong;
      default:
        return ElementKind::kOther;
    }
  }
  switch (v.kind()) {
    case sqltype::kDouble:
      return ElementKind::kDouble;
    case sqltype::kLong:
      return ElementKind::kLong;
    default:
      return ElementKind::kOther;
  }
}

// A scalar has count 0 and returns the same value for every index, which is how it pairs with each
// element of a list. Integers beyond 2^53 may lose their low digits in the conversion.
double DoubleAt(const SqlValue& v, ElementKind kind, uint32_t i) {
  if (v.count == 0) return kind == ElementKind::kDouble ? v.payload.f64 : static_cast<double>(v.payload.i64);
  return kind == ElementKind::kDouble ? Load<double>(v.data, i)
                                      : static_cast<double>(Load<int64_t>(v.data, i));
}

int64_t LongAt(const SqlValue& v, uint32_t i) {
  return v.count == 0 ? v.payload.i64 : Load<int64_t>(v.data, i);
}

}  // namespace

// Returns null for negation and for codes outside the table, so the result has to be tested before
// it is dereferenced.
const SqlArithmeticPrimitives* sqlArithmeticPrimitives(int op) {
  if (op < 0 || op > kSqlDivide || op == kSqlNegate) return nullptr;
  return &kPrimitives[op];
}

// The operator itself is used only for dates and intervals; everything else follows the
// primitives, so the two must belong to the same operation.
KvStatus SqlValue::arithmetic(SqlValue* result, const SqlValue* left, const SqlValue* right,
                              const SqlArithmeticPrimitives& primitives, int op) {
  // Must come before the count test, which an empty list would pass as if it were a scalar.
  if (left->isEmptyList() || right->isEmptyList()) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  if (left->count != 0 || right->count != 0) return listArithmetic(result, left, right, primitives);
  const int32_t ln = left->getNumber();
  const int32_t rn = right->getNumber();
  if (ln == 0 || rn == 0) {
    // The left operand alone decides whether this is date arithmetic. An interval times an integer
    // is therefore computed, while an integer times an interval gives NULL.
    const int32_t lw = left->workingType;
    if (lw == sqltype::kDate || lw == sqltype::kTimestamp || lw == sqltype::kInterval) {
      return dateArithmetic(result, left, right, op);
    }
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  // One double operand is enough to make the whole operation a double one, even beside a numeric.
  if (ln == sqltype::kDouble || rn == sqltype::kDouble) {
    double a = 0;
    double b = 0;
    double out = 0;
    KvStatus st = DoubleOperand(*left, &a);
    if (KV_STS_SUCCESS(st)) st = DoubleOperand(*right, &b);
    if (KV_STS_SUCCESS(st)) st = primitives.onDoubles(a, b, &out);
    if (!KV_STS_SUCCESS(st)) return st;
    result->setDouble(out);
    return STS_KORVANE_SUCCESS;
  }
  if (ln == sqltype::kLong && rn == sqltype::kLong) {
    int64_t out = 0;
    const KvStatus st = primitives.onLongs(left->payload.i64, right->payload.i64, &out);
    if (!KV_STS_SUCCESS(st)) return st;
    // Taken from the operands before the result is written, so the types are still right if result
    // is one of them.
    const int32_t declared = sqltype::ArithmeticResult(ElementTypeOf(*left), ElementTypeOf(*right));
    if (declared == sqltype::kNull) {
      result->setNull();
      return STS_KORVANE_SUCCESS;
    }
    result->setLong(out);
    result->declaredType = declared;
    return STS_KORVANE_SUCCESS;
  }
  // At least one operand is numeric here and the other is numeric or an integer, which is what
  // NumberAsNumeric requires.
  KvNumeric a;
  KvNumeric b;
  KvNumeric out;
  KvStatus st = NumberAsNumeric(*left, &a);
  if (KV_STS_SUCCESS(st)) st = NumberAsNumeric(*right, &b);
  if (!KV_STS_SUCCESS(st)) return st;
  const int local = primitives.onNumerics(&a, &b, &out);
  if (local != KVS_NUM_OK) return NumericFailure(local);
  result->setNumeric(out);
  return STS_KORVANE_SUCCESS;
}

KvStatus SqlValue::negate(SqlValue* result, const SqlValue* value) {
  switch (value->kind()) {
    case sqltype::kDouble:
      result->setDouble(-value->payload.f64);
      return STS_KORVANE_SUCCESS;
    case sqltype::kLong: {
      const int64_t v = value->payload.i64;
      // The smallest 64-bit value has no positive counterpart, and negating it is undefined in
      // C++, so it is refused before -v is formed.
      if (v == std::numeric_limits<int64_t>::min()) {
        result->setNull();
        return STS_KORVANE_NUMERICOVERFLOW;
      }
      // The type rule is told whether the negated value is below zero, since the declared type may
      // depend on the sign.
      const int32_t declared = sqlNegatedIntegerType(ElementTypeOf(*value), -v < 0);
      if (declared == sqltype::kNull) {
        result->setNull();
        return STS_KORVANE_SUCCESS;
      }
      // The negation keeps its operand's type: -(-32768) is no SMALLINT, as the smallest
      // LONG's negation is no LONG.
      if (!sqltype::FitsIntegerType(-v, declared)) {
        result->setNull();
        return STS_KORVANE_NUMERICOVERFLOW;
      }
      result->setLong(-v);
      result->declaredType = declared;
      return STS_KORVANE_SUCCESS;
    }
    case sqltype::kNumeric: {
      KvNumeric out;
      const int local = kvs_multiply_numeric_kv64(&value->payload.numeric, -1, &out);
      // Read before result is written, so that the operand's type survives when both are the same
      // object.
      const int32_t declared = ElementTypeOf(*value);
      if (local != KVS_NUM_OK) {
        result->setNull();
        return NumericFailure(local);
      }
      result->setNumeric(out);
      result->declaredType = declared;
      return STS_KORVANE_SUCCESS;
    }
    default:
      result->setNull();
      return STS_KORVANE_SUCCESS;
  }
}

// Handles a date or timestamp on the left first, then an interval on the left. A combination with
// no meaning, such as a timestamp times anything, gives NULL, while a result the time routines
// reject gives their status.
KvStatus SqlValue::dateArithmetic(SqlValue* result, const SqlValue* left, const SqlValue* right, int op) {
  const int32_t rk = right->kind();
  int local = KVS_TIME_OK;
  if (left->workingType == sqltype::kDate || left->workingType == sqltype::kTimestamp) {
    const kvs_timestamp t = left->payload.timestamp;
    if (op == kSqlSubtract && rk == sqltype::kTimestamp) {
      kvs_interval iv;
      local = kvs_time_diff(t, right->payload.timestamp, &iv);
      if (local != KVS_TIME_OK) return KvTimeStatus(local);
      result->setInterval(iv);
      return STS_KORVANE_SUCCESS;
    }
    if ((op != kSqlAdd && op != kSqlSubtract) || rk != sqltype::kInterval) {
      result->setNull();
      return STS_KORVANE_SUCCESS;
    }
    kvs_timestamp out;
    local = op == kSqlAdd ? kvs_time_add(t, right->payload.interval, &out)
                          : kvs_time_sub(t, right->payload.interval, &out);
    // The time routines stop a result before 0001-01-01 at that day; a value leaves the
    // range at either end alike.
    if (local == KVS_TIME_OK && BeforeFirstDay(t, right->payload.interval, op)) local = KVS_TIME_BADTIME;
    if (local != KVS_TIME_OK) return KvTimeStatus(local);
    // Saved because setTimestamp works on the result's own types; putting both back lets a date
    // plus an interval remain a date.
    const int32_t declared = left->declaredType;
    const int32_t working = left->workingType;
    result->setTimestamp(out);
    result->declaredType = declared;
    result->workingType = working;
    return STS_KORVANE_SUCCESS;
  }
  if (left->workingType != sqltype::kInterval) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  const kvs_interval iv = left->payload.interval;
  kvs_interval out;
  if (op == kSqlAdd || op == kSqlSubtract) {
    if (rk != sqltype::kInterval) {
      result->setNull();
      return STS_KORVANE_SUCCESS;
    }
    local = op == kSqlAdd ? kvs_interval_add(iv, right->payload.interval, &out)
                          : kvs_interval_sub(iv, right->payload.interval, &out);
  } else if (op == kSqlMultiply || op == kSqlDivide) {
    // An interval is scaled by integers only; a double or numeric factor gives NULL.
    if (rk != sqltype::kLong) {
      result->setNull();
      return STS_KORVANE_SUCCESS;
    }
    const int64_t factor = right->payload.i64;
    if (op == kSqlDivide && factor == 0) return STS_KORVANE_DIVISION_BY_ZERO;
    // The interval routines take a 32-bit factor. Without this test the cast would change a larger
    // one silently: 3000000000 is above 2147483647 and is reported as an overflow.
    if (factor < std::numeric_limits<int32_t>::min() || factor > std::numeric_limits<int32_t>::max()) {
      return STS_KORVANE_NUMERICOVERFLOW;
    }
    local = op == kSqlMultiply ? kvs_interval_multiply(iv, static_cast<int32_t>(factor), &out)
                               : kvs_interval_divide(iv, static_cast<int32_t>(factor), &out);
  } else {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  if (local != KVS_TIME_OK) return KvTimeStatus(local);
  result->setInterval(out);
  return STS_KORVANE_SUCCESS;
}

// Works element by element, in doubles if either side holds doubles and in 64-bit integers
// otherwise. The result is written only after the last element has succeeded, so a failure leaves
// it as it was.
KvStatus SqlValue::listArithmetic(SqlValue* result, const SqlValue* left, const SqlValue* right,
                                  const SqlArithmeticPrimitives& primitives) {
  const ElementKind lk = KindOfElements(*left);
  const ElementKind rk = KindOfElements(*right);
  if (lk == ElementKind::kOther || rk == ElementKind::kOther) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  // Two lists pair up to the end of the shorter one: 5 and 3 elements give 3. With a scalar, whose
  // count is 0, the maximum picks the list's length, so 4 elements and a scalar give 4.
  const uint32_t n = left->count != 0 && right->count != 0 ? std::min(left->count, right->count)
                                                           : std::max(left->count, right->count);
  const bool doubles = lk == ElementKind::kDouble || rk == ElementKind::kDouble;
  // Eight bytes per element suit both cases, a double and a 64-bit integer.
  void* elements = sqlvalue::Allocate(size_t{8} * n);
  if (elements == nullptr) return STS_KORVANE_MEMORYFAULT;
  for (uint32_t i = 0; i < n; ++i) {
    KvStatus st;
    if (doubles) {
      double out = 0;
      st = primitives.onDoubles(DoubleAt(*left, lk, i), DoubleAt(*right, rk, i), &out);
      sqlvalue::Store(elements, i, out);
    } else {
      int64_t out = 0;
      st = primitives.onLongs(LongAt(*left, i), LongAt(*right, i), &out);
      sqlvalue::Store(elements, i, out);
    }
    if (!KV_STS_SUCCESS(st)) {
      // The buffer still belongs to this function, so it is released before the first element's
      // failure is returned.
      std::free(elements);
      return st;
    }
  }
  const int32_t working = doubles ? sqltype::kDoubleList : sqltype::kLongList;
  int32_t declared = sqltype::ListOf(sqltype::ArithmeticResult(ElementTypeOf(*left), ElementTypeOf(*right)));
  // Where the type rules name no list type for the pair, the working type stands in as the
  // declared one.
  if (declared == sqltype::kNone) declared = working;
  // Clears the old value only now that both operands have been read, as result may be one of them.
  // The buffer then passes to result, and owned marks it as the result's to release.
  result->setNull();
  result->data = elements;
  result->owned = true;
  result->count = n;
  result->byteLength = 8 * n;
  result->declaredType = declared;
  result->workingType = working;
  return STS_KORVANE_SUCCESS;
}
