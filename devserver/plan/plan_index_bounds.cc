#include "plan_index_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kvs {

namespace {

// Past this magnitude a double no longer holds every integer.
constexpr double kExactDoubleLimit = 9007199254740992.0;

bool IntegerSegment(uint8_t type) { return type >= KVS_KEY_UINT8 && type <= KVS_KEY_INT64; }

// Criterion types whose keys are numbers (dates, times and booleans are not bounded);
// a node that does not name its criterion's type (0) leaves it to the value's.
bool NumberCriterion(uint8_t value_type) {
  switch (value_type) {
    case 0:
    case sqltype::kByte:
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong:
    case sqltype::kNumeric:
    case sqltype::kDouble:
    case sqltype::kFloat:
      return true;
    default:
      return false;
  }
}

// The value as a double; false when it is no number.
bool AsDouble(const SqlValue& v, double* d) {
  const int32_t kind = v.kind();
  if (kind != sqltype::kLong && kind != sqltype::kDouble && kind != sqltype::kNumeric) return false;
  SqlValue as_double;
  if (!KV_STS_SUCCESS(sqlCast(&v, sqltype::kDouble, 0, 0, &as_double))) return false;
  *d = as_double.getDouble();
  return true;
}

template <typename T>
std::string HostBytes(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// The key of n as an integer of type T; false when n lies outside its range.
template <typename T>
bool FittingKey(int64_t n, std::string* key) {
  if (n < 0 ? n < static_cast<int64_t>(std::numeric_limits<T>::min())
            : static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  *key = HostBytes(static_cast<T>(n));
  return true;
}

// An integer key of the segment's type; false when n lies outside its range.
bool IntegerKey(uint8_t type, int64_t n, std::string* key) {
  switch (type) {
    case KVS_KEY_UINT8:
      return FittingKey<uint8_t>(n, key);
    case KVS_KEY_INT8:
      return FittingKey<int8_t>(n, key);
    case KVS_KEY_UINT16:
      return FittingKey<uint16_t>(n, key);
    case KVS_KEY_INT16:
      return FittingKey<int16_t>(n, key);
    case KVS_KEY_UINT32:
      return FittingKey<uint32_t>(n, key);
    case KVS_KEY_INT32:
      return FittingKey<int32_t>(n, key);
    case KVS_KEY_UINT64:
      return FittingKey<uint64_t>(n, key);
    default:
      return FittingKey<int64_t>(n, key);
  }
}

// The integer key of a number (scaled numerics: the number times ten to the scale); a
// numeric, whose double may be off, widens by one key.
bool IntegerBound(const kvs_key_segment& seg, const CriterionBounds& c, const SqlValue& v, bool low,
                  std::string* key, bool* exact) {
  int64_t n = 0;
  if (v.kind() == sqltype::kLong && c.scale == 0) {
    n = v.getLong();
    *exact = true;
  } else {
    double d = 0;
    if (!AsDouble(v, &d)) return false;
    d *= std::pow(10.0, c.scale);
    if (!std::isfinite(d) || std::fabs(d) >= kExactDoubleLimit) return false;
    // Keys are whole numbers: a fraction bounds them at the next one inward.
    const double whole = low ? std::ceil(d) : std::floor(d);
    *exact = whole == d && v.kind() == sqltype::kDouble;
    // A numeric's double may be a unit off its exact value: one more key each way.
    const int64_t slack = v.kind() == sqltype::kNumeric ? 1 : 0;
    n = static_cast<int64_t>(whole) + (low ? -slack : slack);
  }
  return IntegerKey(seg.type, n, key);
}

// The key of a float or double segment, rounded outward when the number has none.
bool FloatingBound(const kvs_key_segment& seg, const SqlValue& v, bool low, std::string* key, bool* exact) {
  double d = 0;
  if (!AsDouble(v, &d) || std::isnan(d)) return false;
  *exact = v.kind() == sqltype::kDouble ||
           (v.kind() == sqltype::kLong && std::fabs(static_cast<double>(v.getLong())) < kExactDoubleLimit);
  const double outward = low ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // A numeric's double may be some units of its last place off.
  if (!*exact) d += (low ? -1 : 1) * (std::fabs(d) * 1e-9 + std::numeric_limits<double>::min());
  if (d == 0) d = 0;  // one key for both zeros
  if (seg.type == KVS_KEY_DOUBLE) {
    *key = HostBytes(d);
    return true;
  }
  float f = static_cast<float>(d);
  if (static_cast<double>(f) != d) {
    *exact = false;
    if (low ? static_cast<double>(f) > d : static_cast<double>(f) < d) {
      f = std::nextafter(f, static_cast<float>(outward));
    }
  }
  if (f == 0) f = 0;
  *key = HostBytes(f);
  return true;
}

// A text's key: its bytes, cut to the segment. Stored texts are cut the same way, so a
// text that fills the segment only bounds inclusively.
bool TextBound(const kvs_key_segment& seg, const SqlValue& v, std::string* key, bool* exact) {
  if (v.kind() != sqltype::kString || v.textBytes() == nullptr) return false;
  key->assign(reinterpret_cast<const char*>(v.textBytes()), v.byteLength);
  *exact = key->size() < seg.size;
  if (key->size() > seg.size) key->resize(seg.size);
  return true;
}

// The key bytes of one bound, unpadded; false when the value cannot bound the segment.
bool SegmentBound(const kvs_key_segment& seg, const CriterionBounds& c, const SqlValue& v, bool low,
                  std::string* key, bool* exact) {
  if (seg.type == KVS_KEY_STRING) {
    return (c.value_type == 0 || c.value_type == sqltype::kString) && TextBound(seg, v, key, exact);
  }
  if (!NumberCriterion(c.value_type)) return false;
  if (IntegerSegment(seg.type)) {
    // 64-bit keys hold longs and scaled numerics alike: without the criterion's type the
    // scale is unknown, and the bound stays open.
    const bool wide = seg.type == KVS_KEY_INT64 || seg.type == KVS_KEY_UINT64;
    return (!wide || c.value_type != 0) && IntegerBound(seg, c, v, low, key, exact);
  }
  if (seg.type == KVS_KEY_FLOAT || seg.type == KVS_KEY_DOUBLE) return FloatingBound(seg, v, low, key, exact);
  return false;
}

}  // namespace

kvstore::IndexRange IndexBoundsOf(const kvs_key_dsc& dsc, const CriterionBounds* criteria, int count) {
  kvstore::IndexRange range;
  for (int i = 0; i < KVS_MAX_KEY_SEGMENTS; ++i) range.start_kinds[i] = range.end_kinds[i] = kvstore::kBoundNone;
  const int segments = std::min<int>({count, dsc.count, KVS_MAX_KEY_SEGMENTS});
  // A key of one text segment is as long as its text; other keys fill every segment.
  const bool variable = dsc.count == 1 && dsc.max == 1 && dsc.seg[0].type == KVS_KEY_STRING;
  std::string keys[2] = {std::string(variable ? 0 : dsc.key_length, '\0'),
                         std::string(variable ? 0 : dsc.key_length, '\0')};
  bool used[2] = {false, false};
  for (int i = 0; i < segments; ++i) {
    const kvs_key_segment& seg = dsc.seg[i];
    const size_t offset = seg.offset >= KVS_KEY_DSC_SIZE ? seg.offset - KVS_KEY_DSC_SIZE : dsc.key_length;
    if (!variable && offset + seg.size > dsc.key_length) continue;
    const CriterionBounds& c = criteria[i];
    for (int side = 0; side < 2; ++side) {
      const bool low = side == 0;
      const SqlValue* v = low ? c.low : c.high;
      std::string bytes;
      bool exact = false;
      // Bounds come in key order: the start of a descending criterion is its highest value,
      // so a key made from an inexact value rounds the other way.
      const bool lowest_value = low == (seg.ascending != 0);
      if (v == nullptr || !SegmentBound(seg, c, *v, lowest_value, &bytes, &exact)) continue;
      if (variable) {
        keys[side] = bytes;
      } else {
        keys[side].replace(offset, bytes.size(), bytes);
      }
      used[side] = true;
      // A strict bound holds only for an exact key; an inclusive one is never narrower.
      if (low) {
        range.start_kinds[i] = exact && c.low_mode == kvstore::kBoundGt ? kvstore::kBoundGt : kvstore::kBoundGe;
      } else {
        range.end_kinds[i] = exact && c.high_mode == kvstore::kBoundLt ? kvstore::kBoundLt : kvstore::kBoundLe;
      }
    }
  }
  if (used[0]) range.start = keys[0];
  if (used[1]) range.end = keys[1];
  return range;
}

}  // namespace kvs
