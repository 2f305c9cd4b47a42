// VariantChangeType: the conversions between the scalar automation types that the
// suite's automation object needs. Each source value is first reduced to a plain
// integer, real or text; each target is then made from that form.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "kvcom/api.h"
#include "kvcom/text.h"
#include "vartime_internal.h"

namespace {

// The common form between Reduce, which fills it from a source value, and the To functions, which
// make a target from it. The kind says which member holds the value; the flags matter to ToText,
// which prints booleans, dates and single reals differently from plain numbers.
struct Plain {
  enum Kind { kInteger, kReal, kText } kind = kInteger;
  int64_t integer = 0;
  double real = 0;
  // The real with the 64 bits of precision an integer target needs: a whole number of
  // text just past 64 bits must not round into the range on its way through a double.
  long double wide = 0;
  std::string text;  // UTF-8
  bool is_bool = false;
  bool is_date = false;
  bool is_single = false;  // from VT_R4: printed with a float's digits
};

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A decimal number: sign, digits with an optional fraction, optional exponent. Whole
// numbers that fit 64 bits stay integers.
bool ParseNumber(std::string_view text, Plain* out) {
  // Blanks at both ends are allowed, so " -7 " is read as -7, but blanks inside a number are not.
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Requires a digit, or a point followed by a digit, which keeps out words such as "inf" and
  // "nan" that from_chars would accept as reals. A second sign is refused here too.
  if (s.empty() || !(IsDigit(s.front()) || (s.front() == '.' && s.size() > 1 && IsDigit(s[1])))) return false;
  // from_chars accepts a leading minus but no plus, so the text is rebuilt with a minus where
  // needed.
  const std::string signed_text = (negative ? "-" : "") + std::string(s);
  const char* begin = signed_text.data();
  const char* end = begin + signed_text.size();
  int64_t integer = 0;
  auto [int_end, int_error] = std::from_chars(begin, end, integer);
  // The whole text must be used up. "12.5" stops at the point and goes on to be read as a real;
  // "12x" fails there too, since the real also ends before the x.
  if (int_error == std::errc() && int_end == end) {
    out->kind = Plain::kInteger;
    out->integer = integer;
    return true;
  }
  double real = 0;
  auto [real_end, real_error] = std::from_chars(begin, end, real, std::chars_format::general);
  if (real_end != end || (real_error != std::errc() && real_error != std::errc::result_out_of_range)) return false;
  out->kind = Plain::kReal;
  // A text too large for a double, such as "1e400", is still a number; it becomes infinity so that
  // ToReal reports an overflow and not a type mismatch.
  out->real = real_error == std::errc() ? real : (negative ? -HUGE_VAL : HUGE_VAL);
  long double wide = 0;
  auto [wide_end, wide_error] = std::from_chars(begin, end, wide, std::chars_format::general);
  out->wide = wide_end == end && wide_error == std::errc() ? wide : static_cast<long double>(out->real);
  return true;
}

// A decimal text without an exponent ([sign] digits [. digits]) rounded to a whole
// number exactly, halves to the even neighbour: false for a text of another form.
// *overflow when the whole number is beyond 64 bits.
bool RoundDecimalText(std::string_view text, int64_t* out, bool* overflow) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  const auto all_digits = [](std::string_view digits) {
    for (char c : digits) {
      if (!IsDigit(c)) return false;
    }
    return true;
  };
  // An exponent is not a digit, so "1e3" returns false here and ToInteger falls back to
  // ParseNumber. The whole part or the fraction may be missing, but not both.
  if ((whole.empty() && fraction.empty()) || !all_digits(whole) || !all_digits(fraction)) return false;
  uint64_t magnitude = 0;
  *overflow = false;
  if (!whole.empty()) {
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), magnitude);
    // Returns true with *overflow set: the form was recognised, but *out is not written, so
    // callers must look at *overflow first.
    if (error == std::errc::result_out_of_range) return *overflow = true;
  }
  if (!fraction.empty()) {
    // More than half means a first digit above 5, or a 5 followed by some non-zero digit. 0.50 is
    // exactly half and 0.51 is past it.
    const bool past_half = fraction[0] > '5' ||
                           (fraction[0] == '5' && fraction.find_first_not_of('0', 1) != std::string_view::npos);
    const bool half = fraction[0] == '5' && !past_half;
    // An exact half moves up only from an odd number: 2.5 stays 2 and 3.5 becomes 4. Rounding
    // works on the magnitude, so -2.5 becomes -2 in the same way.
    if (past_half || (half && magnitude % 2 == 1)) {
      // Adding one to the largest magnitude would wrap to 0 and pass the range check below.
      if (magnitude == UINT64_MAX) return *overflow = true;
      ++magnitude;
    }
  }
  // The negative side reaches one further than the positive: 2 to the power 63 against one less.
  // Negating below is done in unsigned arithmetic, where that extreme magnitude yields INT64_MIN
  // without signed overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  if (magnitude > limit) return *overflow = true;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Reads up to `count` digits at s[*i] into *value; false when there is none.
bool ReadDigits(std::string_view s, size_t* i, int count, int* value) {
  int read = 0;
  *value = 0;
  while (*i < s.size() && read < count && IsDigit(s[*i])) {
    *value = *value * 10 + (s[*i] - '0');
    ++*i;
    ++read;
  }
  return read > 0;
}

// "YYYY-MM-DD[( |T)hh:mm[:ss[.fff]]]" or "hh:mm[:ss[.fff]]".
bool ParseDateText(std::string_view text, DATE* date) {
  std::string_view s = TrimBlanks(text);
  SYSTEMTIME t{};
  // Day zero of DATE, so a text with a time alone becomes just a fraction of a day: "06:00" gives
  // 0.25.
  t.wYear = 1899, t.wMonth = 12, t.wDay = 30;
  size_t i = 0;
  const auto expect = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  // A dash in a text of five or more characters selects the date form. "-1.25" comes this way too,
  // fails to read a year and is refused, after which ToDate tries it as a number.
  const bool has_date = s.size() >= 5 && s.find('-') != std::string_view::npos;
  if (has_date) {
    int year = 0, month = 0, day = 0;
    if (!ReadDigits(s, &i, 4, &year) || !expect('-') || !ReadDigits(s, &i, 2, &month) || !expect('-') ||
        !ReadDigits(s, &i, 2, &day)) {
      return false;
    }
    t.wYear = static_cast<WORD>(year), t.wMonth = static_cast<WORD>(month), t.wDay = static_cast<WORD>(day);
    if (i < s.size() && !expect(' ') && !expect('T')) return false;
  }
  if (i < s.size()) {
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!ReadDigits(s, &i, 2, &hour) || !expect(':') || !ReadDigits(s, &i, 2, &minute)) return false;
    if (i < s.size()) {
      if (!expect(':') || !ReadDigits(s, &i, 2, &second)) return false;
      if (i < s.size()) {
        if (!expect('.')) return false;
        const size_t start = i;
        if (!ReadDigits(s, &i, 3, &ms)) return false;
        // Scales a short fraction to milliseconds: ".5" reads 5 from one digit and is multiplied
        // by ten twice to give 500.
        for (size_t k = i - start; k < 3; ++k) ms *= 10;
      }
    }
    // Leftover characters refuse the text, including a fourth digit of the fraction.
    if (i != s.size()) return false;
    t.wHour = static_cast<WORD>(hour), t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second), t.wMilliseconds = static_cast<WORD>(ms);
  } else if (!has_date) {
    return false;
  }
  // The fields are merely digits so far; month 13 or hour 24 is refused by this conversion.
  return SystemTimeToVariantTime(&t, date) != 0;
}

std::string DateText(DATE date) {
  SYSTEMTIME t{};
  // An empty text marks a date out of range, which ToText turns into an overflow.
  if (!VariantTimeToSystemTime(date, &t)) return {};
  char text[40];
  int n = std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
  // The time is left out at midnight and the milliseconds when zero, so 2.5 gives "1900-01-01
  // 12:00:00" and 0 gives "1899-12-30". ParseDateText reads these forms back.
  if (t.wHour != 0 || t.wMinute != 0 || t.wSecond != 0 || t.wMilliseconds != 0) {
    n += std::snprintf(text + n, sizeof text - n, " %02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    if (t.wMilliseconds != 0) std::snprintf(text + n, sizeof text - n, ".%03u", t.wMilliseconds);
  }
  return text;
}

// The exact decimal text of a DECIMAL.
std::string DecimalText(const DECIMAL& d) {
  // A DECIMAL holds a 96-bit whole number in two parts and a count of decimal places; joining the
  // parts in 128 bits keeps all digits exact.
  unsigned __int128 magnitude = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
  std::string digits;
  // Runs at least once, so that zero gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  const size_t scale = d.scale;
  if (scale > 0) {
    // Pads with zeros until a digit stands before the point: 5 with scale 3 becomes "0005" and
    // then "0.005".
    if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, ".");
  }
  return (d.sign & DECIMAL_NEG) ? "-" + digits : digits;
}

// The value of a reference, as a VARIANT that borrows what it points at.
HRESULT Dereference(const VARIANT& v, VARIANT* value) {
  if (!(v.vt & VT_BYREF)) {
    *value = v;
    return S_OK;
  }
  if (v.byref == nullptr) return E_INVALIDARG;
  const VARTYPE vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  // The VARIANT pointed at may itself be a reference, so this goes on until a value is reached.
  if (vt == VT_VARIANT) return Dereference(*v.pvarVal, value);
  // From here on the value is borrowed: a text or array still belongs to whatever is pointed at,
  // so the result must never be cleared.
  VariantInit(value);
  value->vt = vt;
  if (vt & VT_ARRAY) {
    value->parray = *v.pparray;
    return S_OK;
  }
  // Types of equal size share a case, which copies the bits through one member without converting
  // them; a double and a date travel through llVal unchanged.
  switch (vt) {
    case VT_UI1: case VT_I1: value->bVal = *v.pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: value->iVal = *v.piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: value->lVal = *v.plVal; break;
    case VT_R4: value->fltVal = *v.pfltVal; break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: value->llVal = *v.pllVal; break;
    case VT_BSTR: value->bstrVal = *v.pbstrVal; break;
    // decVal covers the bytes of vt, so the type has to be set again after the copy.
    case VT_DECIMAL: value->decVal = *v.pdecVal; value->vt = VT_DECIMAL; break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Expects a fresh Plain, because the integer cases rely on kInteger being the default kind.
// References must already be resolved; arrays and objects end as a type mismatch.
HRESULT Reduce(const VARIANT& v, Plain* out) {
  switch (v.vt) {
    case VT_EMPTY: out->kind = Plain::kInteger; out->integer = 0; return S_OK;
    case VT_UI1: out->integer = v.bVal; return S_OK;
    case VT_I1: out->integer = v.cVal; return S_OK;
    case VT_I2: out->integer = v.iVal; return S_OK;
    case VT_UI2: out->integer = v.uiVal; return S_OK;
    case VT_I4: case VT_INT: out->integer = v.lVal; return S_OK;
    case VT_UI4: case VT_UINT: out->integer = v.ulVal; return S_OK;
    case VT_I8: out->integer = v.llVal; return S_OK;
    case VT_UI8:
      // Plain holds a signed 64-bit integer, so a larger unsigned value is an overflow whatever
      // the target type.
      if (v.ullVal > static_cast<uint64_t>(INT64_MAX)) return DISP_E_OVERFLOW;
      out->integer = static_cast<int64_t>(v.ullVal);
      return S_OK;
    // True is -1, as in VARIANT_TRUE, so it converts to -1 in signed integer targets and is out of
    // range for VT_UI1.
    case VT_BOOL: out->integer = v.boolVal != 0 ? -1 : 0; out->is_bool = true; return S_OK;
    case VT_R4:
      out->kind = Plain::kReal;
      out->wide = out->real = v.fltVal;
      out->is_single = true;
      return S_OK;
    case VT_R8: out->kind = Plain::kReal; out->wide = out->real = v.dblVal; return S_OK;
    case VT_DATE: out->kind = Plain::kReal; out->wide = out->real = v.date; out->is_date = true; return S_OK;
    // Goes through text rather than a double so that ToInteger can round all 96 bits exactly.
    case VT_DECIMAL: out->kind = Plain::kText; out->text = DecimalText(v.decVal); return S_OK;
    case VT_BSTR:
      out->kind = Plain::kText;
      return kv::com::Utf8FromBstr(v.bstrVal, &out->text) == S_OK ? S_OK : DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// A text source read as a number (integer or real).
HRESULT Numeric(const Plain& in, Plain* out) {
  if (in.kind != Plain::kText) {
    *out = in;
    return S_OK;
  }
  return ParseNumber(in.text, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT ToInteger(const Plain& in, int64_t min, int64_t max, int64_t* out) {
  // A decimal text is read exactly: one past either end of 64 bits must not round into
  // the range on its way through a binary real.
  int64_t whole = 0;
  // Both limits are included. The exact path handles plain decimal texts; numeric sources and
  // texts with an exponent go through Numeric below.
  bool overflow = false;
  if (in.kind == Plain::kText && RoundDecimalText(in.text, &whole, &overflow)) {
    if (overflow || whole < min || whole > max) return DISP_E_OVERFLOW;
    *out = whole;
    return S_OK;
  }
  Plain n;
  HRESULT hr = Numeric(in, &n);
  if (FAILED(hr)) return hr;
  if (n.kind == Plain::kInteger) {
    if (n.integer < min || n.integer > max) return DISP_E_OVERFLOW;
    *out = n.integer;
    return S_OK;
  }
  // Halves go to the even neighbour, as the default rounding mode does. Both ends of 64
  // bits are exact in a long double, so one past either end (a text with an exponent) is
  // out of range.
  const long double rounded = std::nearbyintl(n.wide);
  // Written as a negated test so that a NaN, for which both comparisons are false, is refused too.
  if (!(rounded >= static_cast<long double>(min) && rounded <= static_cast<long double>(max))) {
    return DISP_E_OVERFLOW;
  }
  *out = static_cast<int64_t>(rounded);
  return S_OK;
}

HRESULT ToReal(const Plain& in, double* out) {
  Plain n;
  HRESULT hr = Numeric(in, &n);
  if (FAILED(hr)) return hr;
  *out = n.kind == Plain::kInteger ? static_cast<double>(n.integer) : n.real;
  // Infinities and NaN count as overflow, whether they came from a text or from a real source.
  return std::isfinite(*out) ? S_OK : DISP_E_OVERFLOW;
}

HRESULT ToBool(const Plain& in, VARIANT_BOOL* out) {
  if (in.kind == Plain::kText) {
    // The two words are accepted in any case and with blanks around them; other text must be a
    // number, and a number other than zero is true.
    const std::string_view s = TrimBlanks(in.text);
    if (EqualsIgnoringCase(s, "true")) return *out = VARIANT_TRUE, S_OK;
    if (EqualsIgnoringCase(s, "false")) return *out = VARIANT_FALSE, S_OK;
  }
  double value = 0;
  HRESULT hr = ToReal(in, &value);
  if (FAILED(hr)) return hr;
  *out = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToDate(const Plain& in, DATE* out) {
  if (in.kind == Plain::kText) {
    // Date forms are tried first, then a plain number of days, so "45000.5" is accepted as a date.
    // Text that is neither is a type mismatch.
    if (ParseDateText(in.text, out)) return S_OK;
    Plain n;
    if (!ParseNumber(in.text, &n)) return DISP_E_TYPEMISMATCH;
  }
  double value = 0;
  HRESULT hr = ToReal(in, &value);
  if (FAILED(hr)) return hr;
  SYSTEMTIME t{};
  // Used as a range check; the broken-down time is thrown away and the number itself is kept.
  if (!VariantTimeToSystemTime(value, &t)) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

HRESULT ToText(const Plain& in, BSTR* out) {
  std::string text;
  char buffer[64];
  if (in.kind == Plain::kText) {
    text = in.text;
  } else if (in.is_bool) {
    text = in.integer != 0 ? "True" : "False";
  } else if (in.kind == Plain::kInteger) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(in.integer));
    text = buffer;
  } else if (in.is_date) {
    text = DateText(in.real);
    if (text.empty()) return DISP_E_OVERFLOW;
  } else {
    // Seven digits suit a float: 0.1 held in a VT_R4 prints as "0.1", where fifteen digits would
    // show 0.100000001490116.
    std::snprintf(buffer, sizeof buffer, in.is_single ? "%.7G" : "%.15G", in.real);
    text = buffer;
  }
  return kv::com::BstrFromUtf8(text, out) == S_OK ? S_OK : E_OUTOFMEMORY;
}

HRESULT Convert(const VARIANT& from, VARTYPE to, VARIANT* out) {
  VariantInit(out);
  // Copies deeply because the source is borrowed while the result must own what it holds.
  // VariantCopy clears its destination first, which is why out is initialised above.
  if (from.vt == to || to == VT_VARIANT) return VariantCopy(out, &from);
  if (to == VT_EMPTY) return S_OK;
  // An array has no scalar form; one asked for as its own type was already copied above.
  if ((from.vt & VT_ARRAY) || (to & (VT_ARRAY | VT_BYREF))) return DISP_E_TYPEMISMATCH;
  Plain plain;
  HRESULT hr = Reduce(from, &plain);
  if (FAILED(hr)) return hr;
  int64_t integer = 0;
  switch (to) {
    case VT_UI1: hr = ToInteger(plain, 0, UINT8_MAX, &integer); out->bVal = static_cast<BYTE>(integer); break;
    case VT_I2: hr = ToInteger(plain, INT16_MIN, INT16_MAX, &integer); out->iVal = static_cast<SHORT>(integer); break;
    case VT_I4: hr = ToInteger(plain, INT32_MIN, INT32_MAX, &integer); out->lVal = static_cast<LONG>(integer); break;
    case VT_I8: hr = ToInteger(plain, INT64_MIN, INT64_MAX, &integer); out->llVal = integer; break;
    case VT_R4: {
      double value = 0;
      hr = ToReal(plain, &value);
      // A double can hold values a float cannot, such as 1e39, so the limit is checked on the
      // double.
      if (SUCCEEDED(hr) && std::fabs(value) > FLT_MAX) hr = DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(value);
      break;
    }
    case VT_R8: hr = ToReal(plain, &out->dblVal); break;
    case VT_BOOL: hr = ToBool(plain, &out->boolVal); break;
    case VT_DATE: hr = ToDate(plain, &out->date); break;
    case VT_BSTR: hr = ToText(plain, &out->bstrVal); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // The type is set last: after a failure out stays VT_EMPTY and owns nothing, so the caller has
  // nothing to release.
  if (SUCCEEDED(hr)) out->vt = to;
  return hr;
}

}  // namespace

extern "C" HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  VARIANT value;
  HRESULT hr = Dereference(*src, &value);
  if (FAILED(hr)) return hr;
  // A null or an error code has no value to convert, so it can be asked for only as the type it
  // already is.
  if (value.vt == VT_NULL || value.vt == VT_ERROR) {
    if (vt != value.vt) return DISP_E_TYPEMISMATCH;
  }
  VARIANT converted;
  // The result is built apart from dest, so a failed conversion leaves dest as it was and dest may
  // be the same VARIANT as src. Clearing dest first would free a text that value still borrows.
  hr = Convert(value, vt, &converted);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // A destination that cannot be cleared, such as one with a locked array, keeps its value, and
    // the finished result must be released here.
    VariantClear(&converted);
    return hr;
  }
  *dest = converted;
  return S_OK;
}
