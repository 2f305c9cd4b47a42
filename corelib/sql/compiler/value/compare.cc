// Three-valued comparisons of SQL values: 1 true, 2 false, 0 not comparable.
#include <algorithm>
#include <cstring>

#include "kvsqlvalue/sqlvalue.h"
#include "value_internal.h"

using sqlvalue::NumberAsDouble;

namespace {

constexpr int kTrue = 1;
constexpr int kFalse = 2;
constexpr int kNotComparable = 0;

bool DeclaredFloat(const SqlValue& v) {
  return v.declaredType == sqltype::kFloat || v.declaredType == sqltype::kFloatList;
}

// Equality of doubles. A value kept as a float is equal to a double that rounds to the
// same float; without a float side the doubles must be equal themselves, so that
// equality stays transitive.
int EqualDoubles(double a, double b, bool floatSide) {
  if (a == b) return kTrue;
  if (floatSide && static_cast<float>(a) == static_cast<float>(b)) return kTrue;
  return kFalse;
}

int Verdict(bool holds) { return holds ? kTrue : kFalse; }

// The rank of a UTF-16 unit in the order of the code points: the surrogates (U+D800 to
// U+DFFF) stand for points past U+FFFF, so they rank after U+E000 to U+FFFF.
uint32_t CodePointRank(uint16_t unit) {
  if (unit >= 0xE000) return unit - 0x800u;
  if (unit >= 0xD800) return unit + 0x2000u;
  return unit;
}

// Two UTF-16 texts (units in the host's order) in the order of their characters' code
// points, a prefix first: -1, 0 or 1.
int CompareUtf16(const void* a, uint32_t length_a, const void* b, uint32_t length_b) {
  const uint32_t n = std::min(length_a, length_b) / 2;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t x;
    uint16_t y;
    std::memcpy(&x, static_cast<const uint8_t*>(a) + 2 * i, 2);
    std::memcpy(&y, static_cast<const uint8_t*>(b) + 2 * i, 2);
    if (x != y) return CodePointRank(x) < CodePointRank(y) ? -1 : 1;
  }
  if (length_a / 2 == length_b / 2) return 0;
  return length_a < length_b ? -1 : 1;
}

// Texts order as their characters do: an 8-bit text (UTF-8) by its bytes, a UTF-16 text
// by its code points, either of them being enough to say the pair is UTF-16 (the
// compiler gives both operands one encoding, a constant's image says none).
int CompareTexts(const SqlValue& l, const SqlValue& r) {
  if (l.encoding == sqltype::kEncodingUtf16 || r.encoding == sqltype::kEncodingUtf16) {
    return CompareUtf16(l.data, l.byteLength, r.data, r.byteLength);
  }
  return sqlCompareBytes(l.data, l.byteLength, r.data, r.byteLength);
}

// Comparison of a numeric with an integer (-1, 0, 1); false when the routine fails.
bool NumericAgainstLong(const KvNumeric& n, int64_t v, int* order) {
  return kvs_numeric_kv64_compare(&n, v, order) == KVS_NUM_OK;
}

bool IsNullTestOrUnknown(int32_t kind) { return kind == sqltype::kNullTest || kind == sqltype::kUnknown; }

int EqualsNumber(const SqlValue& l, const SqlValue& r) {
  const bool floatSide = DeclaredFloat(l) || DeclaredFloat(r);
  const int32_t lk = l.kind();
  int order = 0;
  double a = 0;
  double b = 0;
  switch (r.kind()) {
    case sqltype::kDouble:
      if (!NumberAsDouble(l, &a)) return kNotComparable;
      return EqualDoubles(a, r.payload.f64, floatSide);
    case sqltype::kLong:
      if (lk == sqltype::kDouble)
        return EqualDoubles(l.payload.f64, static_cast<double>(r.payload.i64), floatSide);
      if (lk == sqltype::kLong) return Verdict(l.payload.i64 == r.payload.i64);
      if (!NumericAgainstLong(l.payload.numeric, r.payload.i64, &order)) return kNotComparable;
      return Verdict(order == 0);
    default:  // numeric
      if (lk == sqltype::kDouble) {
        if (!NumberAsDouble(r, &b)) return kNotComparable;
        return EqualDoubles(l.payload.f64, b, floatSide);
      }
      if (lk == sqltype::kLong) {
        if (!NumericAgainstLong(r.payload.numeric, l.payload.i64, &order)) return kNotComparable;
        return Verdict(order == 0);
      }
      if (kvs_compare_numeric(&l.payload.numeric, &r.payload.numeric, &order) != KVS_NUM_OK)
        return kNotComparable;
      return Verdict(order == 0);
  }
}

}  // namespace

int sqlCompareBytes(const void* a, uint32_t lengthA, const void* b, uint32_t lengthB) {
  const uint32_t common = std::min(lengthA, lengthB);
  const int order = common != 0 ? std::memcmp(a, b, common) : 0;
  if (order != 0 || lengthA == lengthB) return order;
  return lengthA < lengthB ? -1 : 1;
}

int SqlValue::equals(const SqlValue* left, const SqlValue* right) {
  const SqlValue& l = *left;
  const SqlValue& r = *right;
  if (l.declaredType != r.declaredType &&
      (l.declaredType == sqltype::kBoolean || r.declaredType == sqltype::kBoolean)) {
    return kNotComparable;
  }
  const int32_t lk = l.kind();
  int order = 0;
  switch (r.kind()) {
    case sqltype::kNull:
      if (lk == sqltype::kMismatch) return kNotComparable;
      return Verdict(lk == sqltype::kNullTest);
    case sqltype::kString:
      if (lk == sqltype::kString && l.data != nullptr) {
        return Verdict(sqlCompareBytes(l.data, l.byteLength, r.data, r.byteLength) == 0);
      }
      return IsNullTestOrUnknown(lk) ? kFalse : kNotComparable;
    case sqltype::kDouble:
    case sqltype::kLong:
    case sqltype::kNumeric:
      if (l.getNumber() != 0) return EqualsNumber(l, r);
      return IsNullTestOrUnknown(lk) ? kFalse : kNotComparable;
    case sqltype::kTimestamp:
      if (lk != sqltype::kTimestamp) return kFalse;
      kvs_time_compare(l.payload.timestamp, r.payload.timestamp, &order);
      return Verdict(order == 0);
    case sqltype::kInterval:
      if (lk != sqltype::kInterval) return kFalse;
      kvs_interval_compare(l.payload.interval, r.payload.interval, &order);
      return Verdict(order == 0);
    case sqltype::kNullTest:
      if (lk == sqltype::kMismatch) return kNotComparable;
      return Verdict(lk == sqltype::kNull);
    case sqltype::kMismatch:
      return lk == sqltype::kUnknown ? kTrue : kNotComparable;
    case sqltype::kUnknown:
      return Verdict(lk == sqltype::kMismatch);
    case sqltype::kBytes:
      if (lk == sqltype::kBytes) return Verdict(sqlCompareBytes(l.data, l.byteLength, r.data, r.byteLength) == 0);
      return IsNullTestOrUnknown(lk) ? kFalse : kNotComparable;
    default:  // object ids, lists
      return lk == sqltype::kNullTest ? kFalse : kNotComparable;
  }
}

int SqlValue::isLess(const SqlValue* left, const SqlValue* right) {
  const SqlValue& l = *left;
  const SqlValue& r = *right;
  if (l.declaredType == sqltype::kBoolean || r.declaredType == sqltype::kBoolean) return kNotComparable;
  const int32_t lk = l.kind();
  int order = 0;
  double a = 0;
  double b = 0;
  switch (r.kind()) {
    case sqltype::kString:
      if (lk != sqltype::kString || l.data == nullptr) return kNotComparable;
      return Verdict(CompareTexts(l, r) < 0);
    case sqltype::kBytes:
      // Byte strings order as their bytes do, a prefix first.
      if (lk != sqltype::kBytes) return kNotComparable;
      return Verdict(sqlCompareBytes(l.data, l.byteLength, r.data, r.byteLength) < 0);
    case sqltype::kDouble:
      if (!NumberAsDouble(l, &a)) return kNotComparable;
      return Verdict(a < r.payload.f64);
    case sqltype::kTimestamp:
      if (lk != sqltype::kTimestamp) return kNotComparable;
      kvs_time_compare(l.payload.timestamp, r.payload.timestamp, &order);
      return Verdict(order < 0);
    case sqltype::kLong:
      if (lk == sqltype::kDouble) return Verdict(l.payload.f64 < static_cast<double>(r.payload.i64));
      if (lk == sqltype::kLong) return Verdict(l.payload.i64 < r.payload.i64);
      if (lk != sqltype::kNumeric || !NumericAgainstLong(l.payload.numeric, r.payload.i64, &order)) {
        return kNotComparable;
      }
      return Verdict(order < 0);
    case sqltype::kNumeric:
      if (lk == sqltype::kDouble) {
        if (!NumberAsDouble(r, &b)) return kNotComparable;
        return Verdict(l.payload.f64 < b);
      }
      if (lk == sqltype::kLong) {
        if (!NumericAgainstLong(r.payload.numeric, l.payload.i64, &order)) return kNotComparable;
        return Verdict(order > 0);
      }
      if (lk != sqltype::kNumeric ||
          kvs_compare_numeric(&l.payload.numeric, &r.payload.numeric, &order) != KVS_NUM_OK) {
        return kNotComparable;
      }
      return Verdict(order < 0);
    case sqltype::kInterval:
      // Intervals are signed spans of one unit: they order as the spans do.
      if (lk != sqltype::kInterval) return kNotComparable;
      kvs_interval_compare(l.payload.interval, r.payload.interval, &order);
      return Verdict(order < 0);
    default:
      return kNotComparable;
  }
}

const SqlValue* SqlValue::lesserOf(const SqlValue* left, const SqlValue* right) {
  switch (isLess(left, right)) {
    case kTrue:
      return left;
    case kFalse:
      return right;
    default:
      return nullptr;
  }
}

int SqlValue::alwaysTrue(const SqlValue*, const SqlValue*) { return kTrue; }
