// Decimal numerics: the four operations with their precision and scale
// rules, comparison, rounding and rescaling.
#include <algorithm>
#include <cstring>

#include "kvbase/numeric.h"
#include "numeric_internal.h"

namespace {

using kv::numeric::kWorkDigits;
using kv::numeric::Work;

// Significant digits a product may have before the operation gives up.
constexpr int kMaxProductDigits = 44;
// Fraction digits the quotient is computed to before its scale is chosen.
constexpr int kQuotientFraction = KVS_NUM_MAX_SCALE;
// A quotient or a shrunken product keeps at least this many fraction digits.
constexpr int kMinResultScale = 8;

// Lays the magnitude out as int_width integer and frac_width fraction digits.
// REQUIRES: w.int_len <= int_width, w.frac_len <= frac_width.
void Align(const Work& w, int int_width, int frac_width, uint8_t* out) {
  // The clearing supplies the padding on both sides: 12.5 laid out with widths 3 and 2 becomes 0 1
  // 2 5 0. Two numbers laid out with the same widths can then be combined index by index.
  std::memset(out, 0, static_cast<size_t>(int_width + frac_width));
  std::memcpy(out + int_width - w.int_len, w.d, static_cast<size_t>(w.int_len));
  std::memcpy(out + int_width, w.d + w.int_len, static_cast<size_t>(w.frac_len));
}

int CompareMagnitudes(const Work& a, const Work& b) {
  // Integer parts carry no leading zeros, so the longer one is larger. With equal lengths, the
  // same index has the same place value in both numbers.
  if (a.int_len != b.int_len) return a.int_len < b.int_len ? -1 : 1;
  const int n = std::max(a.Significant(), b.Significant());
  for (int i = 0; i < n; ++i) {
    // A number whose digits have run out continues with zeros.
    const int da = i < a.Significant() ? a.d[i] : 0;
    const int db = i < b.Significant() ? b.d[i] : 0;
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

// Results of arithmetic take one of the two plain signed states, even when an operand was in a
// whole-number state.
int SignedState(bool negative) {
  return negative ? KVS_NUM_STATE_NEGATIVE : KVS_NUM_STATE_POSITIVE;
}

// All three pointers are tested before anything is unpacked. The untyped out lets the comparison,
// whose result is an int, share this helper. If both operands are bad, the error of a is returned.
int Unpack2(const KvNumeric* a, const KvNumeric* b, const void* out, Work* wa, Work* wb) {
  if (a == nullptr || b == nullptr || out == nullptr) return KVS_NUM_NULLARG;
  const int rc = kv::numeric::Unpack(a, wa);
  return rc != KVS_NUM_OK ? rc : kv::numeric::Unpack(b, wb);
}

// a + b, or a - b when negate_b is set.
int AddSigned(const KvNumeric* a, const KvNumeric* b, bool negate_b, KvNumeric* out) {
  Work wa, wb;
  int rc = Unpack2(a, b, out, &wa, &wb);
  if (rc != KVS_NUM_OK) return rc;
  const bool neg_a = wa.Negative();
  // Subtraction is addition with b's sign flipped.
  const bool neg_b = wb.Negative() != negate_b;
  const int scale = std::max(wa.scale, wb.scale);
  // int_room comes from the declared precisions and decides the result's precision; longer_int
  // counts digits really present and decides how wide the working arrays are.
  const int int_room = std::max(wa.precision - wa.scale, wb.precision - wb.scale);
  const int longer_int = std::max(wa.int_len, wb.int_len);
  const int int_width = longer_int + 1;  // room for a carry
  const int width = int_width + scale;
  uint8_t x[kWorkDigits], y[kWorkDigits], sum[kWorkDigits];
  Work result;
  int precision;
  // Equal signs add the magnitudes. Otherwise the smaller is subtracted from the larger, so the
  // borrow is always settled by the top digit.
  if (neg_a == neg_b) {
    Align(wa, int_width, scale, x);
    Align(wb, int_width, scale, y);
    int carry = 0;
    for (int i = width - 1; i >= 0; --i) {
      const int digit = x[i] + y[i] + carry;
      sum[i] = static_cast<uint8_t>(digit % 10);
      carry = digit / 10;
    }
    kv::numeric::SetDigits(&result, sum, width, scale);
    result.state = SignedState(neg_a);
    // Precision grows by one only if the carry made a new integer digit: 9.9 + 0.2, both with
    // precision 2 and scale 1, gives 10.1 with precision 3.
    precision = int_room + scale + (result.int_len > longer_int ? 1 : 0);
  } else {
    const int cmp = CompareMagnitudes(wa, wb);
    // Equal magnitudes cancel to zero, which has no larger side to take a sign from.
    if (cmp == 0) {
      kv::numeric::Pack(Work{}, std::max(wa.precision, wb.precision), scale, out);
      return KVS_NUM_OK;
    }
    const Work& larger = cmp > 0 ? wa : wb;
    const Work& smaller = cmp > 0 ? wb : wa;
    Align(larger, int_width, scale, x);
    Align(smaller, int_width, scale, y);
    int borrow = 0;
    for (int i = width - 1; i >= 0; --i) {
      int digit = x[i] - y[i] - borrow;
      borrow = digit < 0 ? 1 : 0;
      sum[i] = static_cast<uint8_t>(digit + 10 * borrow);
    }
    kv::numeric::SetDigits(&result, sum, width, scale);
    // The larger magnitude gives the sign: 3 - 5 becomes 3 + (-5), where b is larger, so the
    // result is -2.
    result.state = SignedState(cmp > 0 ? neg_a : neg_b);
    precision = int_room + scale;
  }
  // Tests the digits actually present, not the declared precision. That is why the precision can
  // be capped at the maximum below and still leave Pack enough integer places.
  if (result.int_len + scale > KVS_NUM_MAX_PRECISION) return KVS_NUM_OVERFLOW;
  kv::numeric::Pack(result, std::min(precision, KVS_NUM_MAX_PRECISION), scale, out);
  return KVS_NUM_OK;
}

// Digit strings without leading zeros, for the long division.
struct DigitString {
  // Not initialised; only the first len digits have meaning, the most significant first.
  uint8_t d[kWorkDigits];
  int len = 0;

  // Zero ends up with len 0.
  void StripLeadingZeros() {
    int first = 0;
    while (first < len && d[first] == 0) ++first;
    std::memmove(d, d + first, static_cast<size_t>(len - first));
    len -= first;
  }
  int Compare(const DigitString& other) const {
    // Valid only while neither side has leading zeros. With equal lengths, byte order is numeric
    // order, as each byte holds one digit.
    if (len != other.len) return len < other.len ? -1 : 1;
    return std::memcmp(d, other.d, static_cast<size_t>(len));
  }
  // REQUIRES: *this >= other.
  void Subtract(const DigitString& other) {
    int borrow = 0;
    // The strings are aligned at their last digits; once other runs out, j is negative and its
    // digits count as 0.
    for (int i = len - 1, j = other.len - 1; i >= 0; --i, --j) {
      int digit = d[i] - (j >= 0 ? other.d[j] : 0) - borrow;
      borrow = digit < 0 ? 1 : 0;
      d[i] = static_cast<uint8_t>(digit + 10 * borrow);
    }
    // Restores the form that Compare depends on.
    StripLeadingZeros();
  }
};

// The half modes and truncation work on the magnitude, so half up takes -2.5 to -3. Floor and
// ceiling depend on the sign.
enum class RoundMode { kHalfUp, kTruncate, kHalfEven, kFloor, kCeiling };

// Tells whether the magnitude must grow by one in its last kept digit, with keep fraction digits
// retained.
bool RoundsUp(RoundMode mode, const Work& w, int keep) {
  const int dropped = w.frac_len - keep;  // the last dropped digit is never 0
  // Nothing is lost, so no mode may change the value.
  if (dropped <= 0) return false;
  const int first_dropped = w.d[w.int_len + keep];
  const int kept = w.int_len + keep;
  // With no digit kept, as for 0.5 rounded to a whole number, the kept part is 0 and therefore
  // even.
  const int last_kept = kept > 0 ? w.d[kept - 1] : 0;
  switch (mode) {
    case RoundMode::kHalfUp: return first_dropped >= 5;
    case RoundMode::kTruncate: return false;
    // Above the half rounds up even when the first dropped digit is 5.
    case RoundMode::kHalfEven:
      // 2.5 goes to 2 and 3.5 to 4. 2.51 goes to 3: a second dropped digit means the rest is above
      // the half, because the last one is not 0.
      return first_dropped > 5 || (first_dropped == 5 && (dropped > 1 || last_kept % 2 == 1));
    // Floor enlarges the magnitude of negative values, so -1.2 becomes -2. The whole-number states
    // never get this far, since Unpack gives them no fraction.
    case RoundMode::kFloor: return w.state == KVS_NUM_STATE_NEGATIVE;
    case RoundMode::kCeiling: return w.state == KVS_NUM_STATE_POSITIVE;
  }
  return false;
}

int Round(KvNumeric* out, const KvNumeric* in, int decimals, RoundMode mode) {
  if (out == nullptr || in == nullptr) return KVS_NUM_NULLARG;
  Work w;
  const int rc = kv::numeric::Unpack(in, &w);
  if (rc != KVS_NUM_OK) return rc;
  // Negative decimals act as 0. Asking for more decimals than the value uses adds none: 1.50
  // rounded to 4 comes out with scale 1.
  const int keep = std::min(std::max(decimals, 0), w.frac_len);
  // One leading slot takes a carry out of the top digit.
  uint8_t digits[kWorkDigits];
  const int count = 1 + w.int_len + keep;
  digits[0] = 0;
  std::memcpy(digits + 1, w.d, static_cast<size_t>(w.int_len + keep));
  if (RoundsUp(mode, w, keep)) {
    // The zero in slot 0 stops the carry, so the loop needs no bound. 9.96 to one decimal starts
    // as 0 9 9 and becomes 1 0 0, that is 10.0.
    int i = count - 1;
    while (digits[i] == 9) digits[i--] = 0;
    ++digits[i];
  }
  Work result;
  kv::numeric::SetDigits(&result, digits, count, keep);
  result.state = w.state;
  // The precision stays while the scale shrinks. Rounding up implies a dropped digit, so there is
  // at least one more integer place for the carry.
  kv::numeric::Pack(result, w.precision, keep, out);
  return KVS_NUM_OK;
}

}  // namespace

int kvs_add_numeric(const KvNumeric* a, const KvNumeric* b, KvNumeric* out) {
  return AddSigned(a, b, false, out);
}

int kvs_subtract_numeric(const KvNumeric* a, const KvNumeric* b, KvNumeric* out) {
  return AddSigned(a, b, true, out);
}

int kvs_multiply_numeric(const KvNumeric* a, const KvNumeric* b, KvNumeric* out) {
  Work wa, wb;
  int rc = Unpack2(a, b, out, &wa, &wb);
  if (rc != KVS_NUM_OK) return rc;
  const int la = wa.Significant();
  const int lb = wb.Significant();
  // Counts trimmed digits, so 1.50 counts as two. The limit applies to the full product, even
  // where the result would lose its last digits anyway.
  if (la + lb + 1 > kMaxProductDigits) return KVS_NUM_OVERFLOW;
  // Each column collects its digit products first and carries are settled afterwards. For 12 * 34
  // the columns are 0 3 10 8, which the carry pass turns into 0 4 0 8. Column 0 receives nothing
  // but a carry.
  int columns[kWorkDigits] = {};
  for (int i = la - 1; i >= 0; --i) {
    for (int j = lb - 1; j >= 0; --j) columns[i + j + 1] += wa.d[i] * wb.d[j];
  }
  uint8_t product[kWorkDigits];
  int carry = 0;
  for (int k = la + lb - 1; k >= 0; --k) {
    const int digit = columns[k] + carry;
    product[k] = static_cast<uint8_t>(digit % 10);
    carry = digit / 10;
  }
  Work result;
  // The fraction lengths of the factors add up to that of the product.
  kv::numeric::SetDigits(&result, product, la + lb, wa.frac_len + wb.frac_len);
  result.state = SignedState(wa.Negative() != wb.Negative());
  // Product digits beyond this scale are cut by Pack, not rounded.
  int scale = std::min(wa.scale + wb.scale, KVS_NUM_MAX_SCALE);
  const int precision = std::min(
      scale + (wa.precision - wa.scale) + (wb.precision - wb.scale) + 1, KVS_NUM_MAX_PRECISION);
  if (result.int_len + scale > KVS_NUM_MAX_PRECISION) {
    // Gives up fraction places to save integer digits: 25 integer digits leave scale 13, but 31
    // would leave 7, which is refused. The precision was computed from the earlier scale, yet
    // whenever this branch runs it is already at the maximum, so Pack's requirement holds.
    scale = KVS_NUM_MAX_PRECISION - result.int_len;
    if (scale < kMinResultScale) return KVS_NUM_OVERFLOW;
  }
  kv::numeric::Pack(result, precision, scale, out);
  return KVS_NUM_OK;
}

int kvs_divide_numeric(const KvNumeric* a, const KvNumeric* b, KvNumeric* out) {
  Work wa, wb;
  int rc = Unpack2(a, b, out, &wa, &wb);
  if (rc != KVS_NUM_OK) return rc;
  // Here out is written although the call fails: it receives the invalid state, which Unpack
  // refuses if the value is used further.
  if (wb.IsZero()) {
    KvNumeric invalid{};
    invalid.precision = static_cast<uint8_t>(wa.precision);
    invalid.scale = static_cast<uint8_t>(wa.scale);
    invalid.state = KVS_NUM_STATE_INVALID;
    *out = invalid;
    return KVS_NUM_DIVZERO;
  }
  // A zero dividend keeps its own precision and scale and skips the scale rules below.
  if (wa.IsZero()) {
    kv::numeric::Pack(Work{}, wa.precision, wa.scale, out);
    return KVS_NUM_OK;
  }
  int scale = 0;
  // A dividend with precision 30 and scale 2 over a divisor with scale 1 gives 2 - 1 - 30 + 38 =
  // 9. If the dividend's integer places plus the divisor's scale exceed the maximum precision,
  // scale stays 0 until the minimum is applied further down.
  if (wa.precision + wb.scale - wa.scale <= KVS_NUM_MAX_PRECISION) {
    scale = std::min(wa.scale - wb.scale - wa.precision + KVS_NUM_MAX_PRECISION, KVS_NUM_MAX_SCALE);
  }
  // quotient = A * 10^(fb - fa + 16) / B over the digit strings, which gives
  // exactly 16 fraction digits.
  DigitString dividend;
  // For 7 / 0.2 this is 1 + 1 - 0 + 16 = 18 digits: 7 followed by 17 zeros, divided by 2. The
  // length always covers the digits copied in, because a numeric has at most 16 fraction digits.
  dividend.len = wa.Significant() + wb.frac_len - wa.frac_len + kQuotientFraction;
  std::memset(dividend.d, 0, static_cast<size_t>(dividend.len));
  std::memcpy(dividend.d, wa.d, static_cast<size_t>(wa.Significant()));
  DigitString divisor;
  divisor.len = wb.Significant();
  std::memcpy(divisor.d, wb.d, static_cast<size_t>(divisor.len));
  // A divisor such as 0.05 is stored as 0 5, and Compare would misjudge its length.
  divisor.StripLeadingZeros();

  uint8_t quotient[kWorkDigits];
  DigitString remainder;
  // Before each step the remainder is smaller than the divisor. Bringing down one digit keeps it
  // below ten times the divisor, so at most nine subtractions follow and q is a single digit.
  for (int k = 0; k < dividend.len; ++k) {
    remainder.d[remainder.len++] = dividend.d[k];
    remainder.StripLeadingZeros();
    uint8_t q = 0;
    while (remainder.Compare(divisor) >= 0) {
      remainder.Subtract(divisor);
      ++q;
    }
    quotient[k] = q;
  }
  Work result;
  kv::numeric::SetDigits(&result, quotient, dividend.len, kQuotientFraction);
  result.state = SignedState(wa.Negative() != wb.Negative());
  const int int_digits = result.int_len;
  // Tested with the scale from the rule above, before the minimum is applied, so the minimum alone
  // cannot cause an overflow.
  if (int_digits + scale > KVS_NUM_MAX_PRECISION) return KVS_NUM_OVERFLOW;
  // Raises a small scale only as far as the integer digits allow: 35 of them leave 3 places, not
  // 8.
  if (scale < kMinResultScale) scale = std::min(kMinResultScale, KVS_NUM_MAX_PRECISION - int_digits);
  // A quotient always has the maximum precision, and its digits past the scale are cut: 2 / 3 ends
  // in 6, not 7.
  kv::numeric::Pack(result, KVS_NUM_MAX_PRECISION, scale, out);
  return KVS_NUM_OK;
}

int kvs_compare_numeric(const KvNumeric* a, const KvNumeric* b, int* out) {
  Work wa, wb;
  int rc = Unpack2(a, b, out, &wa, &wb);
  if (rc != KVS_NUM_OK) return rc;
  // Different signs settle the order without looking at digits. For two negatives the larger
  // magnitude is the smaller value, so -3 against -2 gives -1.
  if (wa.Negative() != wb.Negative()) {
    *out = wa.Negative() ? -1 : 1;
  } else {
    const int magnitude = CompareMagnitudes(wa, wb);
    *out = wa.Negative() ? -magnitude : magnitude;
  }
  return KVS_NUM_OK;
}

// The integer becomes a numeric with its own digit count as precision and scale 0, and these enter
// the result's precision and scale rules. The other mixed calls work the same way.
int kvs_add_numeric_kv64(const KvNumeric* a, int64_t b, KvNumeric* out) {
  KvNumeric nb;
  const int rc = kvs_kv64_to_numeric(b, &nb);
  return rc != KVS_NUM_OK ? rc : kvs_add_numeric(a, &nb, out);
}

int kvs_subtract_numeric_kv64(const KvNumeric* a, int64_t b, KvNumeric* out) {
  KvNumeric nb;
  const int rc = kvs_kv64_to_numeric(b, &nb);
  return rc != KVS_NUM_OK ? rc : kvs_subtract_numeric(a, &nb, out);
}

int kvs_multiply_numeric_kv64(const KvNumeric* a, int64_t b, KvNumeric* out) {
  KvNumeric nb;
  const int rc = kvs_kv64_to_numeric(b, &nb);
  return rc != KVS_NUM_OK ? rc : kvs_multiply_numeric(a, &nb, out);
}

int kvs_divide_numeric_kv64(const KvNumeric* a, int64_t b, KvNumeric* out) {
  KvNumeric nb;
  const int rc = kvs_kv64_to_numeric(b, &nb);
  return rc != KVS_NUM_OK ? rc : kvs_divide_numeric(a, &nb, out);
}

// Kept apart from the call with the integer on the right because the order of the operands
// matters.
int kvs_subtract_kv64_numeric(int64_t a, const KvNumeric* b, KvNumeric* out) {
  KvNumeric na;
  const int rc = kvs_kv64_to_numeric(a, &na);
  return rc != KVS_NUM_OK ? rc : kvs_subtract_numeric(&na, b, out);
}

int kvs_divide_kv64_numeric(int64_t a, const KvNumeric* b, KvNumeric* out) {
  KvNumeric na;
  const int rc = kvs_kv64_to_numeric(a, &na);
  return rc != KVS_NUM_OK ? rc : kvs_divide_numeric(&na, b, out);
}

// The sign describes a relative to b: -1 when the numeric is the smaller.
int kvs_numeric_kv64_compare(const KvNumeric* a, int64_t b, int* out) {
  KvNumeric nb;
  const int rc = kvs_kv64_to_numeric(b, &nb);
  return rc != KVS_NUM_OK ? rc : kvs_compare_numeric(a, &nb, out);
}

int numeric_round_half_up(KvNumeric* out, const KvNumeric* in, int decimals) {
  return Round(out, in, decimals, RoundMode::kHalfUp);
}
int numeric_truncate(KvNumeric* out, const KvNumeric* in, int decimals) {
  return Round(out, in, decimals, RoundMode::kTruncate);
}
int numeric_round_half_even(KvNumeric* out, const KvNumeric* in, int decimals) {
  return Round(out, in, decimals, RoundMode::kHalfEven);
}
int numeric_round_floor(KvNumeric* out, const KvNumeric* in, int decimals) {
  return Round(out, in, decimals, RoundMode::kFloor);
}
int numeric_round_ceiling(KvNumeric* out, const KvNumeric* in, int decimals) {
  return Round(out, in, decimals, RoundMode::kCeiling);
}

// Works in place, and *num changes only after every step has succeeded. A value already in the
// requested shape is left exactly as it is.
int numeric_rescale(void* ignored, KvNumeric* num, int precision, int scale) {
  if (num == nullptr) return KVS_NUM_NULLARG;
  Work w;
  int rc = kv::numeric::Unpack(num, &w);
  if (rc != KVS_NUM_OK) return rc;
  if (num->precision == precision && num->scale == scale) return KVS_NUM_OK;
  KvNumeric rounded;
  // Rounding must come first, because Parse only cuts: 1.239 to scale 2 becomes 1.24 this way, not
  // 1.23.
  rc = numeric_round_half_up(&rounded, num, scale);
  if (rc != KVS_NUM_OK) return rc;
  // A value that fits a scaled 64-bit attribute prints in at most 21
  // characters.
  char text[22];
  // Longer text fails here with KVS_NUM_NOSPACE, even if the requested precision could hold the
  // value.
  rc = kvs_print_numeric(&rounded, text, sizeof text);
  if (rc != KVS_NUM_OK) return rc;
  KvNumeric rescaled;
  // Parse sets the final scale, adding zeros where rounding left fewer places, and refuses integer
  // digits that do not fit.
  rc = kv::numeric::Parse(text, precision, scale, &rescaled);
  if (rc != KVS_NUM_OK) return rc;
  *num = rescaled;
  return KVS_NUM_OK;
}
