// Decimal numerics: value layout, text form and conversions to and from
// 64-bit integers and doubles.
#include "kvbase/numeric.h"
#include "kvbase/numerictext.h"

#include <cinttypes>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numeric_internal.h"

namespace kv::numeric {

namespace {

// Converts packed decimal numerics, two digits to a byte, to and from text, 64-bit integers and
// doubles. Unpack validates a packed value and spreads it into a Work without its outer zeros;
// Pack makes the return trip. Conversions from integers and doubles first write decimal text and
// hand it to Parse, and the conversion to double prints the value and reads the text back.
// Conversions to integers add up the Work digits directly. A numeric result is stored only as the
// last step, so a failed conversion leaves it untouched.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The high half of a byte holds the even index. Index 0 is the most significant digit of the full
// precision, leading zeros included.
int DigitAt(const KvNumeric& num, int index) {
  const uint8_t byte = num.digits[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Replaces one half of the byte and keeps the other: digit 7 at index 3 turns a second byte of
// 0x40 into 0x47. The digit is not masked, so it must be 0 to 9.
void SetDigitAt(KvNumeric* num, int index, int digit) {
  uint8_t& byte = num->digits[index / 2];
  byte = static_cast<uint8_t>(index % 2 == 0 ? (byte & 0x0F) | (digit << 4) : (byte & 0xF0) | digit);
}

// Precision 0 selects the defaults; anything else must be in range.
bool ResolvePrecisionScale(int* precision, int* scale) {
  if (*precision == 0) {
    *precision = KVS_NUM_DEFAULT_PRECISION;
    // With precision 0, a scale of 0 also means the default, while a non-zero scale is kept.
    if (*scale == 0) *scale = KVS_NUM_DEFAULT_SCALE;
  }
  // Scale may equal precision, which leaves no room for integer digits.
  return *precision >= 1 && *precision <= KVS_NUM_MAX_PRECISION && *scale >= 0 &&
         *scale <= KVS_NUM_MAX_SCALE && *scale <= *precision;
}

}  // namespace

bool IsNumberChar(char c) { return IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// The caller must rule out null first. The ranges are tested before the digits because precision
// bounds the digit loop.
int Check(const KvNumeric* num) {
  if (num->precision < 1 || num->precision > KVS_NUM_MAX_PRECISION ||
      num->scale > KVS_NUM_MAX_SCALE || num->scale > num->precision ||
      num->state > KVS_NUM_STATE_NEGATIVE_INT) {
    return KVS_NUM_INVALID;
  }
  // Half a byte can hold 10 to 15, which no decimal digit is. Positions past the precision are not
  // looked at.
  for (int i = 0; i < num->precision; ++i) {
    if (DigitAt(*num, i) > 9) return KVS_NUM_INVALID;
  }
  return KVS_NUM_OK;
}

int Unpack(const KvNumeric* num, Work* work) {
  if (num == nullptr) return KVS_NUM_NULLARG;
  if (Check(num) != KVS_NUM_OK || num->state == KVS_NUM_STATE_INVALID) return KVS_NUM_INVALID;
  work->precision = num->precision;
  work->scale = num->scale;
  work->state = num->state;
  const bool whole_only =
      num->state == KVS_NUM_STATE_POSITIVE_INT || num->state == KVS_NUM_STATE_NEGATIVE_INT;
  // The whole-number states leave their fraction digits unread, but work->scale keeps the declared
  // scale. Digits 12345 with precision 5 and scale 2 in such a state therefore print as "123.00".
  const int frac_count = whole_only ? 0 : num->scale;
  const int total = num->precision - num->scale + frac_count;
  uint8_t digits[KVS_NUM_MAX_PRECISION];
  for (int i = 0; i < total; ++i) digits[i] = static_cast<uint8_t>(DigitAt(*num, i));
  SetDigits(work, digits, total, frac_count);
  return KVS_NUM_OK;
}

void SetDigits(Work* work, const uint8_t* digits, int total, int frac_count) {
  int first = 0;
  const int int_count = total - frac_count;
  while (first < int_count && digits[first] == 0) ++first;
  int end = total;
  while (end > int_count && digits[end - 1] == 0) --end;
  work->int_len = int_count - first;
  work->frac_len = end - int_count;
  std::memmove(work->d, digits + first, static_cast<size_t>(end - first));
}

void Pack(const Work& work, int precision, int scale, KvNumeric* out) {
  KvNumeric packed{};
  packed.precision = static_cast<uint8_t>(precision);
  packed.scale = static_cast<uint8_t>(scale);
  packed.state = static_cast<uint8_t>(work.IsZero() ? KVS_NUM_STATE_POSITIVE : work.state);
  // Integer digits are set right against the point: 12.5 with precision 6 and scale 2 starts at
  // index 2 and is stored as 001250. Positions not written stay zero from the initialisation of
  // packed.
  const int int_start = precision - scale - work.int_len;  // leading zeros before it
  for (int i = 0; i < work.int_len; ++i) SetDigitAt(&packed, int_start + i, work.d[i]);
  // Digits past the scale are cut, not rounded; callers that want rounding do it beforehand.
  const int frac_kept = work.frac_len < scale ? work.frac_len : scale;
  for (int i = 0; i < frac_kept; ++i) {
    SetDigitAt(&packed, precision - scale + i, work.d[work.int_len + i]);
  }
  *out = packed;
}

// Accepts surrounding spaces, one sign and digits with at most one point or comma. Extra fraction
// digits are cut, so "1.239" with scale 2 reads as 1.23. Text without digits reads as zero, which
// internal_to_numeric relies on and ReadNumericText rules out before calling.
int Parse(const char* text, int precision, int scale, KvNumeric* out) {
  if (text == nullptr || out == nullptr) return KVS_NUM_NULLARG;
  if (!ResolvePrecisionScale(&precision, &scale)) return KVS_NUM_OVERFLOW;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  Work work;
  if (*p == '+' || *p == '-') {
    work.state = *p == '-' ? KVS_NUM_STATE_NEGATIVE : KVS_NUM_STATE_POSITIVE;
    ++p;
  }
  while (*p == '0') ++p;
  // Integer digits beyond the precision only need counting, fraction digits
  // beyond the scale are dropped.
  uint8_t digits[2 * KVS_NUM_MAX_PRECISION];
  // Leading zeros are already skipped, so they do not count against the precision.
  int int_count = 0;
  int frac_count = 0;
  bool seen_separator = false;
  for (; IsDigit(*p) || *p == '.' || *p == ','; ++p) {
    if (*p == '.' || *p == ',') {
      if (seen_separator) return KVS_NUM_INVALID;
      seen_separator = true;
    } else if (!seen_separator) {
      // Integer digits fill the first half of the buffer and fraction digits the second, since the
      // integer count is not known until the scan ends.
      if (int_count < KVS_NUM_MAX_PRECISION) digits[int_count] = static_cast<uint8_t>(*p - '0');
      ++int_count;
    } else if (frac_count < scale) {
      digits[KVS_NUM_MAX_PRECISION + frac_count++] = static_cast<uint8_t>(*p - '0');
    }
  }
  while (IsSpace(*p)) ++p;
  // Malformed text is reported before a value that is too large.
  if (*p != '\0') return KVS_NUM_INVALID;
  // This also meets Pack's requirement and ensures that no counted but unstored integer digit is
  // used below.
  if (int_count > precision - scale) return KVS_NUM_OVERFLOW;
  // Closes the gap between the halves: for "12.5" the 5 moves from index KVS_NUM_MAX_PRECISION to
  // index 2.
  std::memmove(digits + int_count, digits + KVS_NUM_MAX_PRECISION, static_cast<size_t>(frac_count));
  SetDigits(&work, digits, int_count + frac_count, frac_count);
  Pack(work, precision, scale, out);
  return KVS_NUM_OK;
}

int Print(const Work& work, char* buf, size_t size) {
  if (buf == nullptr) return KVS_NUM_NULLARG;
  // Clearing first means a buffer of non-zero size holds an empty string when the text does not
  // fit.
  std::memset(buf, 0, size);
  char text[KVS_NUM_MAX_PRECISION + 8];
  size_t len = 0;
  if (work.Negative() && !work.IsZero()) text[len++] = '-';
  // A value below one gets a 0 before the point, which is not part of its stored digits.
  if (work.int_len == 0) text[len++] = '0';
  for (int i = 0; i < work.int_len; ++i) text[len++] = static_cast<char>('0' + work.d[i]);
  if (work.scale != 0) {
    text[len++] = '.';
    for (int i = 0; i < work.scale; ++i) {
      // Work has no trailing zeros, so they are put back up to the scale: 7.5 with scale 3 prints
      // "7.500".
      text[len++] = static_cast<char>(i < work.frac_len ? '0' + work.d[work.int_len + i] : '0');
    }
  }
  if (len + 1 > size) return KVS_NUM_NOSPACE;
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  return KVS_NUM_OK;
}

}  // namespace kv::numeric

using kv::numeric::Work;

int kvs_numeric_build(const char* text, int precision, int scale, KvNumeric* out) {
  return kv::numeric::Parse(text, precision, scale, out);
}

int kvs_print_numeric(const KvNumeric* num, char* buf, size_t size) {
  Work work;
  const int rc = kv::numeric::Unpack(num, &work);
  if (rc != KVS_NUM_OK) return rc;
  return kv::numeric::Print(work, buf, size);
}

// The precision is the number's own digit count and the scale 0, so -120 gets precision 3. Zero
// prints as one digit, so the precision is never 0, which Parse would take as a request for the
// defaults.
int kvs_kv64_to_numeric(int64_t value, KvNumeric* out) {
  if (out == nullptr) return KVS_NUM_NULLARG;
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%" PRId64, value);
  const int digit_count = value < 0 ? len - 1 : len;
  return kv::numeric::Parse(text, digit_count, 0, out);
}

// Counts what follows the first point, trailing zeros included: "12.340" gives 3. Spaces and the
// comma, which Parse accepts, are refused here.
int kvs_get_scale(const char* text, int* out) {
  if (text == nullptr || out == nullptr) return KVS_NUM_NULLARG;
  const char* point = nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!kv::numeric::IsNumberChar(*p)) return KVS_NUM_INVALID;
    if (*p == '.' && point == nullptr) point = p;
  }
  *out = point == nullptr ? 0 : static_cast<int>(std::strlen(point + 1));
  return KVS_NUM_OK;
}

// Leading and trailing zeros count too: "007.50" gives 5.
int kvs_get_precision(const char* text, int* out) {
  if (text == nullptr || out == nullptr) return KVS_NUM_NULLARG;
  size_t count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '+' && *p != '-' && *p != '.') ++count;
  }
  if (count > KVS_NUM_MAX_PRECISION) return KVS_NUM_INVALID;
  *out = static_cast<int>(count);
  return KVS_NUM_OK;
}

// Going through text leaves a single rounding, done by from_chars, instead of one for each digit
// accumulated in floating point.
int kvs_numeric_to_double(const KvNumeric* num, double* out) {
  if (num == nullptr || out == nullptr) return KVS_NUM_NULLARG;
  char text[44];
  const int rc = kvs_print_numeric(num, text, sizeof text);
  if (rc != KVS_NUM_OK) return rc;
  // from_chars reads the C locale's form whatever the process locale is.
  double value = 0;
  const std::from_chars_result parsed = std::from_chars(text, text + std::strlen(text), value);
  if (parsed.ec != std::errc()) return KVS_NUM_INVALID;
  *out = value;
  return KVS_NUM_OK;
}

int kvs_double_to_numeric(KvNumeric* out, double value) {
  if (out == nullptr) return KVS_NUM_NULLARG;
  // Infinities and NaN have no digits for the steps below to work on.
  if (!std::isfinite(value)) return KVS_NUM_INVALID;
  // The value's 16 significant digits (as "%.16g" gives them), written out without an
  // exponent and rounded half up to the 16 decimals a numeric holds: 0.07, whose 16
  // digits reach the 17th decimal, is 0.07, 7e-05 is 0.00007 and 1e-20 is 0.
  char printed[32];
  // One digit before the point and 15 after it make the 16 significant digits. One byte is held
  // back for the terminator that strchr and strtol need.
  const std::to_chars_result r =
      std::to_chars(printed, printed + sizeof printed - 1, value, std::chars_format::scientific, 15);
  if (r.ec != std::errc()) return KVS_NUM_INVALID;
  *r.ptr = '\0';
  const bool negative = printed[0] == '-';
  const char* mantissa = printed + (negative ? 1 : 0);
  const char* e = std::strchr(mantissa, 'e');
  if (e == nullptr) return KVS_NUM_INVALID;
  // 1234.5 prints as 1.234500000000000e+03, giving exponent 3 and so four integer digits.
  const int exponent = static_cast<int>(std::strtol(e + 1, nullptr, 10));
  char significant[16];
  int count = 0;
  for (const char* p = mantissa; p < e; ++p) {
    if (*p >= '0' && *p <= '9') significant[count++] = *p;
  }
  // Significant digit k stands for 10^(exponent - k). A value that needs more
  // integer digits than a numeric holds is too large.
  const int integer_digits = exponent >= 0 ? exponent + 1 : 0;
  if (integer_digits > KVS_NUM_MAX_PRECISION) return KVS_NUM_OVERFLOW;
  // Place i of the digits written out stands for 10^(integer_digits - 1 - i): integer
  // digits, then KVS_NUM_MAX_SCALE + 1 fraction digits (the last one rounds).
  char digits[KVS_NUM_MAX_PRECISION + KVS_NUM_MAX_SCALE + 2];
  const int total = integer_digits + KVS_NUM_MAX_SCALE + 1;
  for (int i = 0; i < total; ++i) {
    // For 1234.5, k equals i. For 0.07 the exponent is -2 and k is i - 1, so the tenths place gets
    // '0' and the hundredths place gets the 7. Places past the 16 known digits are zeros as well.
    const int k = exponent - integer_digits + 1 + i;
    digits[i] = k >= 0 && k < count ? significant[k] : '0';
  }
  // Only values below 0.1 can have a non-zero digit here, as larger ones use up their 16 digits
  // sooner. 5e-17 rounds to 0.0000000000000001 and 4e-17 to 0.
  const bool round_up = digits[total - 1] >= '5';
  int kept = total - 1;
  if (round_up) {
    int i = kept - 1;
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {  // 9.99... carried into a new leading digit
      if (integer_digits + 1 > KVS_NUM_MAX_PRECISION) return KVS_NUM_OVERFLOW;
      std::memmove(digits + 1, digits, static_cast<size_t>(kept));
      digits[0] = '1';
      ++kept;
    }
  }
  // Taken from kept, not integer_digits, because a carry may have added a digit.
  const int whole = kept - KVS_NUM_MAX_SCALE;
  int scale = KVS_NUM_MAX_SCALE;
  while (scale > 0 && digits[whole + scale - 1] == '0') --scale;
  char text[KVS_NUM_MAX_PRECISION + KVS_NUM_MAX_SCALE + 4];
  size_t len = 0;
  if (negative) text[len++] = '-';
  if (whole == 0) text[len++] = '0';
  for (int i = 0; i < whole; ++i) text[len++] = digits[i];
  if (scale > 0) {
    text[len++] = '.';
    for (int i = 0; i < scale; ++i) text[len++] = digits[whole + i];
  }
  text[len] = '\0';
  // Every digit of the text counts, a lone integer 0 too.
  const int precision = (whole == 0 ? 1 : whole) + scale;
  if (precision > KVS_NUM_MAX_PRECISION) return KVS_NUM_OVERFLOW;
  return kv::numeric::Parse(text, precision, scale, out);
}

// The fraction is ignored, which truncates toward zero: -7.9 gives -7.
int kvs_numeric_to_long(int64_t* out, const KvNumeric* num) {
  if (out == nullptr) return KVS_NUM_NULLARG;
  Work work;
  const int rc = kv::numeric::Unpack(num, &work);
  if (rc != KVS_NUM_OK) return rc;
  // Without this bound the accumulation could wrap around and pass the range test below.
  if (work.int_len > 19) return KVS_NUM_OVERFLOW;
  uint64_t magnitude = 0;
  for (int i = 0; i < work.int_len; ++i) {
    // 19 digits can reach 9,999,999,999,999,999,999, which still fits 64
    // unsigned bits, so the range test can follow the accumulation.
    magnitude = magnitude * 10 + work.d[i];
  }
  // The negative range reaches one further, to 9223372036854775808. Negating in unsigned
  // arithmetic below makes that value come out right without signed overflow.
  const uint64_t limit = work.Negative() ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return KVS_NUM_OVERFLOW;
  *out = work.Negative() ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return KVS_NUM_OK;
}

// Reads value as a count of units of the last decimal place: 12345 with scale 2 is 123.45.
// numeric_to_internal is the inverse.
int internal_to_numeric(KvNumeric* out, int64_t value, int precision, int scale) {
  if (out == nullptr) return KVS_NUM_NULLARG;
  // Only when both are 0; precision 0 with a non-zero scale is resolved in Parse.
  if (precision == 0 && scale == 0) {
    precision = KVS_NUM_DEFAULT_PRECISION;
    scale = KVS_NUM_DEFAULT_SCALE;
  }
  // Must come before the formatting, as scale sets both the digit count and the offsets into text.
  if (scale < 0 || scale > KVS_NUM_MAX_SCALE) return KVS_NUM_OVERFLOW;
  // At least `scale` digits, then the point before the last `scale` of them:
  // -5 with scale 2 reads "-.05".
  char text[48];
  // One byte is held back for the point. Zero with scale 0 formats as an empty string, which Parse
  // reads as zero.
  const int len = std::snprintf(text, sizeof text - 1, "%.*" PRId64, scale, value);
  if (scale > 0) {
    // Shifts the last digits and the terminator one place right, hence the extra byte in the
    // length.
    std::memmove(text + len - scale + 1, text + len - scale, static_cast<size_t>(scale) + 1);
    text[len - scale] = '.';
  }
  return kv::numeric::Parse(text, precision, scale, out);
}

int numeric_to_internal(int64_t* out, const KvNumeric* num) {
  if (out == nullptr) return KVS_NUM_NULLARG;
  Work work;
  const int rc = kv::numeric::Unpack(num, &work);
  if (rc != KVS_NUM_OK) return rc;
  // Every digit up to the scale: at most 38 digits, which 128 bits hold.
  unsigned __int128 magnitude = 0;
  for (int i = 0; i < work.int_len + work.scale; ++i) {
    // Trimmed zeros still carry place value: 7.5 with scale 3 must give 7500, not 75.
    const int digit = i < work.Significant() ? work.d[i] : 0;
    magnitude = magnitude * 10 + static_cast<unsigned>(digit);
  }
  using Wide = unsigned __int128;
  // Compared in 128 bits, before the narrowing below could hide an overflow.
  const Wide limit = work.Negative() ? (Wide{1} << 63) : (Wide{1} << 63) - 1;
  if (magnitude > limit) return KVS_NUM_OVERFLOW;
  const uint64_t low = static_cast<uint64_t>(magnitude);
  *out = work.Negative() ? static_cast<int64_t>(0 - low) : static_cast<int64_t>(low);
  return KVS_NUM_OK;
}

namespace kv {

// Derives precision and scale from the text itself, then lets Parse do the reading. Unlike Parse
// it insists on at least one digit.
int ReadNumericText(const char* text, KvNumeric* out) {
  if (text == nullptr || out == nullptr) return KVS_NUM_NULLARG;
  const char* p = text;
  while (numeric::IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0') ++p;
  int integer_digits = 0;
  int fraction_digits = 0;
  // A skipped leading zero counts as a digit, so "0" is accepted while "+" and "." are not. The
  // first test avoids looking before the start of the text.
  bool digits = p > text && p[-1] == '0';
  for (; numeric::IsDigit(*p); ++p, digits = true) ++integer_digits;
  if (*p == '.' || *p == ',') {
    for (++p; numeric::IsDigit(*p); ++p, digits = true) ++fraction_digits;
  }
  while (numeric::IsSpace(*p)) ++p;
  if (*p != '\0' || !digits) return KVS_NUM_INVALID;
  if (integer_digits > KVS_NUM_MAX_PRECISION) return KVS_NUM_OVERFLOW;
  int scale = fraction_digits < KVS_NUM_MAX_SCALE ? fraction_digits : KVS_NUM_MAX_SCALE;
  // Integer digits take priority: 30 of them with 10 fraction digits leave scale 8, and Parse cuts
  // the rest.
  if (integer_digits + scale > KVS_NUM_MAX_PRECISION) scale = KVS_NUM_MAX_PRECISION - integer_digits;
  // "0" yields no counted digits, and precision 0 would make Parse apply the defaults.
  const int precision = integer_digits + scale > 0 ? integer_digits + scale : 1;
  return numeric::Parse(text, precision, scale, out);
}

}  // namespace kv
