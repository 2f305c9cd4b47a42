// Bounds of a client-side index scan as key values of their criteria, rounded outward.
#include "index_bound_keys.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kvbase/numeric.h"
#include "kvsql/sqltypes.h"
#include "kvsqlvalue/sqltypes.h"

namespace {

// Past this magnitude a double no longer holds every integer.
constexpr double kExactDoubleLimit = 9007199254740992.0;

template <typename T>
void PutBytes(std::vector<uint8_t>* out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out->assign(p, p + sizeof v);
}

// A text's key is its bytes up to the first zero byte, cut to the key segment, as a
// stored text's is; a cut text bounds only inclusively. The bound on the lowest values
// loses its trailing blanks: a lower bound there is only wider.
bool TextKey(const SqlValue* v, const SqlBoundCriterion& c, bool lowest, SqlBoundKey* key) {
  if (v->workingType != sqltype::kString || v->textBytes() == nullptr) return false;
  const uint8_t* text = v->textBytes();
  size_t n = v->byteLength;
  if (lowest) {
    while (n > 0 && text[n - 1] == ' ') --n;
  }
  const void* zero = std::memchr(text, 0, n);
  size_t kept = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : n;
  if (c.size > 0 && kept > static_cast<size_t>(c.size)) kept = static_cast<size_t>(c.size);
  key->exact = kept == n;
  key->bytes.assign(text, text + kept);
  key->bytes.push_back(0);
  return true;
}

// Stored numerics have the criterion's scale and integers no fraction: a bound between
// two of them holds inclusively from the nearer one inside the range, which passes the
// same keys (where the lookup would round half up, and could pass one key too few).
// A numeric read from a double is that double's 16 digits, not the double: it is rounded
// outward instead. The key must reach the stored scaled form.
bool NumericKey(const SqlValue* v, const SqlBoundCriterion& c, bool lowest, SqlBoundKey* key) {
  KvNumeric n{};
  bool inward = true;
  switch (v->kind()) {
    case sqltype::kNumeric:
      n = v->getNumeric();
      break;
    case sqltype::kLong:
      if (kvs_kv64_to_numeric(v->getLong(), &n) != KVS_NUM_OK) return false;
      break;
    case sqltype::kDouble:
      if (kvs_double_to_numeric(&n, v->getDouble()) != KVS_NUM_OK) return false;
      key->exact = false;
      inward = false;
      break;
    default:
      return false;
  }
  const bool unset = c.precision == 0 && c.scale == 0;
  const int precision = unset ? KVS_NUM_DEFAULT_PRECISION : c.precision;
  const int scale = unset ? KVS_NUM_DEFAULT_SCALE : c.scale;
  KvNumeric rounded{};
  const bool up = lowest == inward;
  if ((up ? numeric_round_ceiling : numeric_round_floor)(&rounded, &n, scale) != KVS_NUM_OK) return false;
  int order = 0;
  if (kvs_compare_numeric(&rounded, &n, &order) != KVS_NUM_OK) return false;
  if (order != 0) key->exact = false;
  int64_t stored = 0;
  if (numeric_rescale(nullptr, &rounded, precision, scale) != KVS_NUM_OK ||
      numeric_to_internal(&stored, &rounded) != KVS_NUM_OK) {
    return false;
  }
  PutBytes(&key->bytes, rounded);
  return true;
}

// An integer criterion: a fraction bounds from the next whole number inside the range.
bool IntegerKey(const SqlValue* v, const SqlBoundCriterion& c, bool lowest, SqlBoundKey* key) {
  int64_t whole = 0;
  switch (v->kind()) {
    case sqltype::kLong:
      whole = v->getLong();
      break;
    case sqltype::kDouble: {
      const double d = v->getDouble();
      const double w = lowest ? std::ceil(d) : std::floor(d);
      if (!std::isfinite(w) || std::fabs(w) >= 9.2e18) return false;
      whole = static_cast<int64_t>(w);
      key->exact = w == d;
      break;
    }
    case sqltype::kNumeric: {
      KvNumeric rounded{};
      int order = 0;
      if ((lowest ? numeric_round_ceiling : numeric_round_floor)(&rounded, &v->getNumeric(), 0) != KVS_NUM_OK ||
          kvs_numeric_to_long(&whole, &rounded) != KVS_NUM_OK ||
          kvs_compare_numeric(&rounded, &v->getNumeric(), &order) != KVS_NUM_OK) {
        return false;
      }
      key->exact = order == 0;
      break;
    }
    default:
      return false;
  }
  if (!sqltype::FitsIntegerType(whole, c.basic_type)) return false;
  switch (c.basic_type) {
    case KV_BYTE:
      PutBytes(&key->bytes, static_cast<uint8_t>(whole));
      return true;
    case KV_SHORT:
      PutBytes(&key->bytes, static_cast<int16_t>(whole));
      return true;
    case KV_INTEGER:
      PutBytes(&key->bytes, static_cast<int32_t>(whole));
      return true;
    default:
      PutBytes(&key->bytes, whole);
      return true;
  }
}

// A float or double criterion: a value with no exact real of the criterion's width takes
// the next one outward.
bool RealKey(const SqlValue* v, const SqlBoundCriterion& c, bool lowest, SqlBoundKey* key) {
  double d = 0;
  switch (v->kind()) {
    case sqltype::kDouble:
      d = v->getDouble();
      break;
    case sqltype::kLong:
      d = static_cast<double>(v->getLong());
      key->exact = std::fabs(d) < kExactDoubleLimit;
      break;
    case sqltype::kNumeric:
      if (kvs_numeric_to_double(&v->getNumeric(), &d) != KVS_NUM_OK) return false;
      key->exact = false;
      break;
    default:
      return false;
  }
  if (!std::isfinite(d)) return false;
  const double outward = lowest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (!key->exact) d = std::nextafter(d, outward);
  if (c.basic_type == KV_DOUBLE) {
    PutBytes(&key->bytes, d);
    return true;
  }
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  float f = static_cast<float>(d);
  if (static_cast<double>(f) != d) {
    key->exact = false;
    if (lowest ? static_cast<double>(f) > d : static_cast<double>(f) < d) f = std::nextafter(f, static_cast<float>(outward));
  }
  PutBytes(&key->bytes, f);
  return true;
}

// Any other criterion (dates, times, intervals, booleans, chars) takes the value in its
// type. A date keeps its day only and a char one character: the key of a time with a time
// of day, or of a longer text, is another value's.
bool ConvertedKey(KvContext* connection, const SqlValue* v, const SqlBoundCriterion& c, SqlBoundKey* key) {
  const void* data = nullptr;
  int is_list = 0;
  SqlValue* cell = const_cast<SqlValue*>(v);
  if (!KV_STS_SUCCESS(cell->toApiValue(connection, c.basic_type, &data, &is_list)) || data == nullptr) return false;
  const int32_t size = sqlTypeValueSize(c.basic_type);
  if (size <= 0) return false;
  if (c.basic_type == KV_CHAR && v->workingType == sqltype::kString) key->exact = v->byteLength == 1;
  if (c.basic_type == KV_DATE) {
    KvTimestamp day{};
    std::memcpy(&day, data, sizeof day);
    key->exact = day.hour == 0 && day.minute == 0 && day.second == 0 && day.microsecond == 0;
  }
  key->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return true;
}

}  // namespace

bool sqlBoundKey(KvContext* connection, const SqlValue* value, const SqlBoundCriterion& criterion, bool low,
                 SqlBoundKey* key) {
  key->bytes.clear();
  key->exact = true;
  if (value == nullptr) return false;
  // The start of a descending criterion is its highest value.
  const bool lowest = low == criterion.ascending;
  switch (criterion.basic_type) {
    case KV_STRING:
      return TextKey(value, criterion, lowest, key);
    case KV_NUMERIC:
      return NumericKey(value, criterion, lowest, key);
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_LONG:
      return IntegerKey(value, criterion, lowest, key);
    case KV_FLOAT:
    case KV_DOUBLE:
      return RealKey(value, criterion, lowest, key);
    default:
      return ConvertedKey(connection, value, criterion, key);
  }
}
