// Client values to and from automation values.
#include "conversions.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "kvcom/api.h"
#include "kvcom/text.h"

namespace kv::korvanecom {
namespace {

// Converts client values to automation VARIANTs and back, one value or one list at a time.
// Outward, ResultToVariant sends a scalar to ValueToVariant and a list to ListToVariant, which
// calls ValueToVariant for each element. Inward, VariantToValue coerces a VARIANT to a type it can
// read and stores the result in a ScalarValue; VariantToList and VariantToKey check the array
// through ReadArrayArgument and then convert element by element, except where a list can use the
// array's memory as it lies. A failing step records its reason in the caller's Failure and returns
// a failing HRESULT, which callers pass on.
constexpr double kMicrosecondsPerDay = 86400.0 * 1000000.0;
// Room for the text of any numeric: 38 digits, a sign, a point and the terminator.
constexpr size_t kNumericTextSize = 42;

// KV_LONG is not among these: it travels as a BSTR on the automation side, but the client's value
// is an 8-byte number, not a pointer to text.
bool IsText(KvType element) { return element == KV_TEXT || element == KV_STRING; }

// Keeps an array's data accessed for the life of the guard.
class ArrayAccess {
 public:
  // Callers check result() before using data(), which stays null when the access fails.
  explicit ArrayAccess(SAFEARRAY* array) : array_(array) { hr_ = SafeArrayAccessData(array, &data_); }
  ~ArrayAccess() {
    // Each successful access raises the array's lock count, so it is undone exactly once and not
    // at all after a failure.
    if (SUCCEEDED(hr_)) SafeArrayUnaccessData(array_);
  }
  ArrayAccess(const ArrayAccess&) = delete;
  ArrayAccess& operator=(const ArrayAccess&) = delete;
  HRESULT result() const { return hr_; }
  void* data() const { return data_; }
  // Ends the access now; its result.
  HRESULT End() {
    // A failed access, or one already ended, reports its stored result here and leaves the lock
    // count alone.
    if (FAILED(hr_)) return hr_;
    hr_ = E_UNEXPECTED;  // no second end in the destructor
    return SafeArrayUnaccessData(array_);
  }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
  HRESULT hr_;
};

// Gives the call text that a Failure keeps by pointer, so these must be string literals. A new
// target type for Coerce needs its own case, or its failures are reported as VT_BSTR.
const char* ChangeTypeCall(VARTYPE vt) {
  switch (vt) {
    case VT_I4: return "VariantChangeType(&var, &var, 0, VT_I4)";
    case VT_I2: return "VariantChangeType(&var, &var, 0, VT_I2)";
    case VT_I8: return "VariantChangeType(&var, &var, 0, VT_I8)";
    case VT_UI1: return "VariantChangeType(&var, &var, 0, VT_UI1)";
    case VT_R4: return "VariantChangeType(&var, &var, 0, VT_R4)";
    case VT_R8: return "VariantChangeType(&var, &var, 0, VT_R8)";
    case VT_DATE: return "VariantChangeType(&var, &var, 0, VT_DATE)";
    case VT_BOOL: return "VariantChangeType(&var, &var, 0, VT_BOOL)";
    default: return "VariantChangeType(&var, &var, 0, VT_BSTR)";
  }
}

// A VARIANT that clears itself.
struct OwnedVariant : VARIANT {
  // VariantChangeType clears its destination before writing, so the VARIANT must be initialised
  // before it is passed as one.
  OwnedVariant() { VariantInit(this); }
  ~OwnedVariant() { VariantClear(this); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
};

// Leaves the input as it is and puts the converted copy in out, which frees it. The caller gets
// E_FAIL on failure; the result of VariantChangeType itself is kept in why->hr.
HRESULT Coerce(const VARIANT& in, VARTYPE vt, OwnedVariant* out, Failure* why) {
  HRESULT hr = VariantChangeType(out, &in, 0, vt);
  return FAILED(hr) ? Failure::Service(why, ChangeTypeCall(vt), hr) : S_OK;
}

// One array element as a VARIANT that borrows what the element holds.
VARIANT ElementAt(const void* data, VARTYPE vt, ULONG size, size_t i) {
  // The result shares strings and other resources with the array: it must not be cleared, and it
  // is good only while the array's data stays accessed.
  const auto* at = static_cast<const unsigned char*>(data) + i * size;
  VARIANT v;
  VariantInit(&v);
  if (vt == VT_VARIANT) {
    std::memcpy(&v, at, sizeof v);
    // Follows one level of reference, so that later steps see the value itself and not a reference
    // to it.
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr) v = *v.pvarVal;
  } else if (vt == VT_DECIMAL) {
    std::memcpy(&v.decVal, at, sizeof(DECIMAL));
    // A DECIMAL covers the whole VARIANT, including the bytes of vt, so the type has to be set
    // after the copy.
    v.vt = VT_DECIMAL;
  } else {
    // The members of the union start at the same address, so copying size bytes here fills
    // whichever one vt names: 2 bytes of a VT_I2 element are then read as iVal.
    std::memcpy(&v.llVal, at, size);
    v.vt = vt;
  }
  return v;
}

}  // namespace

// ---- Type tables --------------------------------------------------------------------------

VARTYPE ExpectedVartype(KvType element) {
  // VariantToList compares this with the array's own element type. Single values may take another
  // form: ValueToVariant gives a numeric as a BSTR, while a typed array of numerics must hold
  // VT_DECIMAL.
  switch (element) {
    case KV_OID: case KV_INTEGER: return VT_I4;
    case KV_NULL: return VT_NULL;
    case KV_TEXT: case KV_STRING: case KV_LONG: return VT_BSTR;
    case KV_CHAR: case KV_BYTE: return VT_UI1;
    case KV_BOOLEAN: return VT_BOOL;
    case KV_DOUBLE: case KV_INTERVAL: return VT_R8;
    case KV_FLOAT: return VT_R4;
    case KV_DATE: case KV_TIMESTAMP: return VT_DATE;
    case KV_SHORT: return VT_I2;
    case KV_NUMERIC: return VT_DECIMAL;
    default: return VT_EMPTY;
  }
}

// A type belongs here only if its array element and its client value have the same bytes.
// KV_BOOLEAN does not: VARIANT_BOOL is 2 bytes with -1 for true, the client value 4 bytes with 1
// for true. Dates do not either, a DATE being a double and a KvTimestamp separate fields.
bool IsDirect(KvType element) {
  switch (element) {
    case KV_OID: case KV_CHAR: case KV_DOUBLE: case KV_FLOAT: case KV_BYTE: case KV_SHORT: case KV_INTEGER:
      return true;
    default:
      return false;
  }
}

// ---- Scalar conversions ---------------------------------------------------------------------

double IntervalToDays(const KvInterval& interval) {
  // Adds the smaller fields up as hours, then divides by 24: 1 day and 6 hours give 1 + 6 / 24 =
  // 1.25. A sign other than -1 counts as positive.
  const double days = interval.days + (interval.hours + interval.minutes / 60.0 + interval.seconds / 3600.0 +
                                       interval.microseconds / 3600000000.0) /
                                          24.0;
  return interval.sign == -1 ? -days : days;
}

KvInterval DaysToInterval(double days) {
  KvInterval out{};
  // Zero, negative zero included, gets sign 1. ValueToVariant allows for this when it compares a
  // zero interval with its way back.
  out.sign = days >= 0 ? 1 : -1;
  double magnitude = std::fabs(days);
  // Infinity and NaN become the largest double, so that the arithmetic below stays defined; the
  // day count then ends at INT32_MAX.
  if (!std::isfinite(magnitude)) magnitude = std::numeric_limits<double>::max();
  double whole = std::floor(magnitude);
  // The fraction of a day is rounded once, to the microsecond; flooring each field in
  // turn would lose a microsecond on whole seconds.
  int64_t microseconds = std::llround((magnitude - whole) * kMicrosecondsPerDay);
  // Rounding can fill up the day: a fraction within half a microsecond of 1 gives 86400000000,
  // which becomes one more whole day and 0 microseconds instead of hour 24.
  if (microseconds >= static_cast<int64_t>(kMicrosecondsPerDay)) {
    microseconds -= static_cast<int64_t>(kMicrosecondsPerDay);
    whole += 1;
  }
  // Days beyond 32 bits are out of any interval's range: the largest count makes the
  // client refuse the value.
  out.days = whole > static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(whole);
  // Each field is divided out of the same total: 3661000005 microseconds give hour 1, minute 61 %
  // 60 = 1, second 3661 % 60 = 1 and 5 microseconds.
  out.hours = static_cast<uint16_t>(microseconds / 3600000000LL);
  out.minutes = static_cast<uint16_t>(microseconds / 60000000LL % 60);
  out.seconds = static_cast<uint16_t>(microseconds / 1000000LL % 60);
  out.microseconds = static_cast<int32_t>(microseconds % 1000000LL);
  return out;
}

bool TimestampToDate(const KvTimestamp& timestamp, DATE* date) {
  SYSTEMTIME t{};
  t.wYear = timestamp.year;
  t.wMonth = timestamp.month;
  t.wDay = timestamp.day;
  t.wHour = timestamp.hour;
  t.wMinute = timestamp.minute;
  t.wSecond = timestamp.second;
  // Digits below the millisecond are dropped without an error here; ValueToVariant finds such a
  // loss by converting back.
  t.wMilliseconds = static_cast<WORD>(timestamp.microsecond / 1000);
  return SystemTimeToVariantTime(&t, date) != 0;
}

bool DateToTimestamp(DATE date, KvTimestamp* timestamp) {
  SYSTEMTIME t{};
  if (!VariantTimeToSystemTime(date, &t)) return false;
  *timestamp = KvTimestamp{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                           static_cast<uint32_t>(t.wMilliseconds) * 1000u};
  return true;
}

// For "-12.50" the length 6 less the point and the sign gives precision 4, and the two characters
// after the point give scale 2. The characters are not checked here: the build call judges the
// text.
HRESULT TextToNumeric(const std::string& text, KvNumeric* numeric, Failure* why) {
  const size_t point = text.find('.');
  int precision = static_cast<int>(text.size());
  if (point != std::string::npos) --precision;
  if (text.find_first_of("+-") != std::string::npos) --precision;
  const int scale = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  const KvStatus st = KvNumericBuild(numeric, text.c_str(), precision, scale);
  if (KV_STS_SUCCESS(st)) return S_OK;
  KvPrintErrorMessage_(st, 0);  // the build leaves the thread's text alone
  return Failure::Client(why, "KvNumericBuild(n, str, precision, scale)", st);
}

HRESULT BstrToText(BSTR text, size_t max_bytes, std::string* out, Failure* why) {
  if (kv::com::Utf8FromBstr(text, out) != S_OK) return Failure::Own(why, "invalid string");
  // The cut comes before the search for U+0000, so a NUL beyond max_bytes does not refuse the
  // text. Callers that want the whole text pass SIZE_MAX.
  out->resize(kv::com::CutUtf8(*out, max_bytes).size());
  if (out->find('\0') != std::string::npos) return Failure::Own(why, "invalid string");
  return S_OK;
}

HRESULT TextToBstr(const char* text, BSTR* out, Failure* why) {
  const HRESULT hr = kv::com::BstrFromUtf8(text != nullptr ? text : "", out);
  // Text that cannot be converted is reported as the object's own message; other failures are
  // treated as lack of memory.
  if (hr == E_INVALIDARG) return Failure::Own(why, "invalid string");
  return FAILED(hr) ? Failure::Memory(why) : S_OK;
}

// ---- Client values to VARIANTs ----------------------------------------------------------------

HRESULT ValueToVariant(KvType code, const void* value, VARIANT* out, Failure* why) {
  // Leaves out as the caller initialised it, so a null value reads as VT_EMPTY, while an absent
  // text below becomes VT_NULL.
  if (code == KV_NULL) return S_OK;
  if (IsText(code) && value == nullptr) {  // an absent string of a list stays absent
    out->vt = VT_NULL;
    return S_OK;
  }
  if (IsText(code)) {
    HRESULT hr = TextToBstr(static_cast<const char*>(value), &out->bstrVal, why);
    // The type is set only once the string exists. After a failure out keeps its earlier type, and
    // clearing it does not free a string that was not made.
    if (SUCCEEDED(hr)) out->vt = VT_BSTR;
    return hr;
  }
  if (value == nullptr) return Failure::Own(why, "invalid type");
  switch (code) {
    case KV_OID: case KV_INTEGER:
      // Copying the bytes works whatever the alignment of value, which may point into a packed
      // list.
      std::memcpy(&out->lVal, value, 4);
      out->vt = VT_I4;
      return S_OK;
    case KV_CHAR: case KV_BYTE:
      out->bVal = *static_cast<const uint8_t*>(value);
      out->vt = VT_UI1;
      return S_OK;
    case KV_BOOLEAN: {
      int32_t flag = 0;
      std::memcpy(&flag, value, 4);
      out->boolVal = flag == 1 ? VARIANT_TRUE : VARIANT_FALSE;  // only 1 is true
      out->vt = VT_BOOL;
      return S_OK;
    }
    case KV_DOUBLE:
      std::memcpy(&out->dblVal, value, 8);
      out->vt = VT_R8;
      return S_OK;
    case KV_FLOAT:
      std::memcpy(&out->fltVal, value, 4);
      out->vt = VT_R4;
      return S_OK;
    case KV_DATE: case KV_TIMESTAMP: {
      // An automation DATE holds milliseconds: a value it would change (microseconds, a
      // year before its range) is refused rather than handed over rounded.
      KvTimestamp timestamp;
      std::memcpy(&timestamp, value, sizeof timestamp);
      KvTimestamp back{};
      // Converting back and comparing catches what the DATE lost: 1500 microseconds become 1
      // millisecond and return as 1000, so the value is refused.
      if (!TimestampToDate(timestamp, &out->date) || !DateToTimestamp(out->date, &back) ||
          std::memcmp(&back, &timestamp, sizeof back) != 0) {
        return Failure::Own(why, "KvTimestamp->DATE conversion failed");
      }
      out->vt = VT_DATE;
      return S_OK;
    }
    case KV_INTERVAL: {
      // A number of days in a double: an interval it cannot hold to the microsecond is
      // refused rather than handed over rounded.
      KvInterval interval;
      std::memcpy(&interval, value, sizeof interval);
      out->dblVal = IntervalToDays(interval);
      const KvInterval back = DaysToInterval(out->dblVal);
      // The sign of a zero interval is left out of the comparison, because DaysToInterval gives
      // every zero the sign 1.
      const bool zero = interval.days == 0 && interval.hours == 0 && interval.minutes == 0 && interval.seconds == 0 &&
                        interval.microseconds == 0;
      // Fields outside their normal range fail as well: 25 hours come back as 1 day and 1 hour,
      // which is not the same interval field by field.
      if (back.days != interval.days || back.hours != interval.hours || back.minutes != interval.minutes ||
          back.seconds != interval.seconds || back.microseconds != interval.microseconds ||
          (!zero && back.sign != interval.sign)) {
        return Failure::Own(why, "KvInterval->days conversion failed");
      }
      out->vt = VT_R8;
      return S_OK;
    }
    case KV_SHORT:
      std::memcpy(&out->iVal, value, 2);
      out->vt = VT_I2;
      return S_OK;
    case KV_LONG: {
      int64_t number = 0;
      std::memcpy(&number, value, 8);
      // The longest 64-bit number, -9223372036854775808, takes 20 characters and the terminator.
      char text[24];
      std::snprintf(text, sizeof text, "%" PRId64, number);
      HRESULT hr = TextToBstr(text, &out->bstrVal, why);
      if (SUCCEEDED(hr)) out->vt = VT_BSTR;
      return hr;
    }
    case KV_NUMERIC: {
      char text[kNumericTextSize];
      const KvStatus st = KvNumericPrint(text, sizeof text, static_cast<const KvNumeric*>(value));
      if (!KV_STS_SUCCESS(st)) {
        // Sets the thread's error text, which a kClient failure counts on being there. The buffer
        // size in the call text below is written out and must follow kNumericTextSize.
        KvPrintErrorMessage_(st, static_cast<intptr_t>(sizeof text));
        return Failure::Client(why, "KvNumericPrint(buf, 42, n)", st);
      }
      HRESULT hr = TextToBstr(text, &out->bstrVal, why);
      if (SUCCEEDED(hr)) out->vt = VT_BSTR;
      return hr;
    }
    default:
      return Failure::Own(why, "invalid type");
  }
}

HRESULT ListToVariant(KvType element, const void* values, uint32_t count, VARIANT* out, Failure* why) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
  if (array == nullptr) return Failure::Memory(why);
  HRESULT hr = S_OK;
  {
    // The guard sits in its own block so that the access has ended before SafeArrayDestroy runs
    // below; a locked array cannot be destroyed.
    ArrayAccess access(array);
    if (FAILED(access.result())) {
      hr = Failure::Service(why, "SafeArrayAccessData(var->parray, (void**)&vars)", access.result());
    }
    auto* vars = static_cast<VARIANT*>(access.data());
    // The test of hr also keeps the loop from touching vars when the access failed and the pointer
    // is null.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
      // A list of texts is a table of pointers, so the entry itself is the value. Other lists are
      // packed: element 3 of an 8-byte type starts at byte 24.
      const void* value = IsText(element) ? static_cast<const void*>(static_cast<const char* const*>(values)[i])
                                          : static_cast<const unsigned char*>(values) + i * ValueSize(element);
      hr = ValueToVariant(element, value, &vars[i], why);
    }
    if (SUCCEEDED(hr)) {
      // Ended by hand on success, because the destructor would drop a failing result.
      const HRESULT ended = access.End();
      if (FAILED(ended)) hr = Failure::Service(why, "SafeArrayUnaccessData(var->parray)", ended);
    }
  }
  if (FAILED(hr)) {
    // Also clears the elements converted before the failure, including their strings.
    SafeArrayDestroy(array);
    return hr;
  }
  // From here the caller's VARIANT owns the array. Until this point out has not been touched, so a
  // failed list leaves it as it was.
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

HRESULT ResultToVariant(KvType code, const void* value, uint32_t rank, uint32_t first_dimension, VARIANT* out,
                        Failure* why) {
  if (rank >= 2) return Failure::Own(why, "multidimentional array not supported");
  if (IsScalar(code)) return ValueToVariant(code, value, out, why);
  // A list of rank 0 has no elements and becomes an empty array, whatever first_dimension says.
  return ListToVariant(ElementType(code), value, rank == 0 ? 0 : first_dimension, out, why);
}

// ---- VARIANTs to client values ------------------------------------------------------------------

bool HoldsNoValue(const VARIANT& in) {
  // A reference to a VARIANT is judged by what it refers to; a null reference is not taken for an
  // absent value.
  const VARIANT& v = in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal != nullptr ? *in.pvarVal : in;
  return v.vt == VT_EMPTY || v.vt == VT_NULL;
}

// The pointer leads into this object, so it holds only while the object lives and is not converted
// into again. KV_OID, KV_INTEGER and KV_BOOLEAN share the 4-byte slot of the default case.
const void* ScalarValue::data() const {
  switch (code_) {
    case KV_NULL: return nullptr;
    case KV_TEXT: case KV_STRING: return text_.c_str();
    case KV_CHAR: case KV_BYTE: return &value_.u1;
    case KV_SHORT: return &value_.i2;
    case KV_FLOAT: return &value_.r4;
    case KV_DOUBLE: return &value_.r8;
    case KV_LONG: return &value_.i8;
    case KV_DATE: case KV_TIMESTAMP: return &value_.timestamp;
    case KV_INTERVAL: return &value_.interval;
    case KV_NUMERIC: return &value_.numeric;
    default: return &value_.i4;
  }
}

HRESULT VariantToValue(KvType element, const VARIANT& in, ScalarValue* out, Failure* why) {
  // Set first, since data() picks the member to return by this code.
  out->code_ = element;
  // Holds the coerced copy, including any BSTR, until return; what the caller needs is copied into
  // out before that.
  OwnedVariant v;
  HRESULT hr = S_OK;
  switch (element) {
    case KV_OID: case KV_INTEGER:
      if (FAILED(hr = Coerce(in, VT_I4, &v, why))) return hr;
      out->value_.i4 = v.lVal;
      return S_OK;
    case KV_NULL:
      return S_OK;
    case KV_TEXT: case KV_STRING:
      if (FAILED(hr = Coerce(in, VT_BSTR, &v, why))) return hr;
      return BstrToText(v.bstrVal, SIZE_MAX, &out->text_, why);
    case KV_CHAR: case KV_BYTE:
      if (FAILED(hr = Coerce(in, VT_UI1, &v, why))) return hr;
      out->value_.u1 = v.bVal;
      return S_OK;
    case KV_BOOLEAN:
      if (FAILED(hr = Coerce(in, VT_BOOL, &v, why))) return hr;
      // Turns VARIANT_TRUE, which is -1, into 1, the one value that ValueToVariant reads back as
      // true.
      out->value_.i4 = v.boolVal != 0 ? 1 : 0;
      return S_OK;
    case KV_DOUBLE:
      if (FAILED(hr = Coerce(in, VT_R8, &v, why))) return hr;
      out->value_.r8 = v.dblVal;
      return S_OK;
    case KV_FLOAT:
      if (FAILED(hr = Coerce(in, VT_R4, &v, why))) return hr;
      out->value_.r4 = v.fltVal;
      return S_OK;
    case KV_DATE: case KV_TIMESTAMP:
      if (FAILED(hr = Coerce(in, VT_DATE, &v, why))) return hr;
      if (!DateToTimestamp(v.date, &out->value_.timestamp)) {
        return Failure::Own(why, "DATE->KvTimestamp conversion failed");
      }
      return S_OK;
    case KV_INTERVAL:
      if (FAILED(hr = Coerce(in, VT_R8, &v, why))) return hr;
      out->value_.interval = DaysToInterval(v.dblVal);
      return S_OK;
    case KV_SHORT:
      if (FAILED(hr = Coerce(in, VT_I2, &v, why))) return hr;
      out->value_.i2 = v.iVal;
      return S_OK;
    case KV_LONG:
      // As the other integers: a text that is no number, or a number out of range, is
      // refused rather than read up to where it stops making sense.
      if (FAILED(hr = Coerce(in, VT_I8, &v, why))) return hr;
      out->value_.i8 = v.llVal;
      return S_OK;
    case KV_NUMERIC: {
      // Numerics go through text, VT_DECIMAL elements included, because TextToNumeric takes
      // precision and scale from the characters.
      if (FAILED(hr = Coerce(in, VT_BSTR, &v, why))) return hr;
      std::string text;
      if (FAILED(hr = BstrToText(v.bstrVal, SIZE_MAX, &text, why))) return hr;
      return TextToNumeric(text, &out->value_.numeric, why);
    }
    default:
      return Failure::Own(why, "Invalid type");
  }
}

ListValue::~ListValue() {
  // Ends the access that VariantToList left open for a direct list. The array still belongs to the
  // caller and must outlive the list.
  if (locked_ != nullptr) SafeArrayUnaccessData(locked_);
}

namespace {

// A one-dimensional array argument: its descriptor, element type and count.
struct ArrayArgument {
  // Borrowed from the argument; neither user of this struct destroys it.
  SAFEARRAY* array = nullptr;
  VARTYPE element_vt = VT_EMPTY;
  uint32_t count = 0;
};

// Accepts an array held directly or by reference, also behind one reference to a VARIANT. It does
// not lock the data: that is left to the callers.
HRESULT ReadArrayArgument(const VARIANT& in, ArrayArgument* out, Failure* why) {
  const VARIANT* v = &in;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (v->pvarVal == nullptr) return Failure::Own(why, "not valid variant type");
    v = v->pvarVal;
  }
  if (!(v->vt & VT_ARRAY)) return Failure::Own(why, (v->vt & VT_BYREF) ? "not valid variant type" : "not an array");
  SAFEARRAY* sa = (v->vt & VT_BYREF) ? (v->pparray != nullptr ? *v->pparray : nullptr) : v->parray;
  if (sa == nullptr || sa->cDims == 0) return Failure::Own(why, "not an array");
  if (sa->cDims > 1) return Failure::Own(why, "multidimentional not supported");
  // The array itself says what it holds; a VARIANT that claims otherwise is refused.
  const VARTYPE declared = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
  VARTYPE actual = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(sa, &actual)) || actual != declared) {
    return Failure::Own(why, "invalid array element type");
  }
  LONG lower = 0;
  LONG upper = 0;
  HRESULT hr = SafeArrayGetLBound(sa, 1, &lower);
  if (FAILED(hr)) return Failure::Service(why, "SafeArrayGetLBound(sa, 1, &lBound)", hr);
  hr = SafeArrayGetUBound(sa, 1, &upper);
  if (FAILED(hr)) return Failure::Service(why, "SafeArrayGetUBound(sa, 1, &uBound)", hr);
  // Counted in 64 bits, since bounds 0 to 2147483647 already give one more than a LONG holds.
  // Bounds 1 to 5 give 5, and an empty array with bounds 0 to -1 gives 0.
  const int64_t span = static_cast<int64_t>(upper) - lower + 1;
  *out = {sa, declared, span > 0 ? static_cast<uint32_t>(span) : 0};
  return S_OK;
}

}  // namespace

// Expects a newly made list, because the fields are filled in without releasing what an earlier
// conversion left there.
HRESULT VariantToList(KvType element, const VARIANT& in, ListValue* out, Failure* why) {
  ArrayArgument arg;
  HRESULT hr = ReadArrayArgument(in, &arg, why);
  if (FAILED(hr)) return hr;
  SAFEARRAY* sa = arg.array;
  const VARTYPE declared = arg.element_vt;
  const uint32_t count = arg.count;
  // The element types must match exactly (or be VARIANTs converted one by one): data of
  // another type would be read as something it is not.
  const bool of_variants = declared == VT_VARIANT;
  const VARTYPE expected = ExpectedVartype(element);
  if (!of_variants && (declared != expected || expected == VT_EMPTY)) {
    return Failure::Own(why, "invalid array element type");
  }

  if (!of_variants && IsDirect(element)) {
    void* data = nullptr;
    hr = SafeArrayAccessData(sa, &data);
    if (FAILED(hr)) return Failure::Service(why, "SafeArrayAccessData(sa, (void**)value)", hr);
    // Recorded only after the access succeeded, as the destructor takes a non-null locked_ to mean
    // that there is an access to end.
    out->locked_ = sa;
    out->locked_data_ = data;
    out->count_ = count;
    return S_OK;
  }

  ArrayAccess access(sa);
  if (FAILED(access.result())) {
    return Failure::Service(
        why, of_variants ? "SafeArrayAccessData(sa, (void**)&vElements)" : "SafeArrayAccessData(sa, (void **)&elements)",
        access.result());
  }
  const size_t size = ValueSize(element);
  try {
    // The zeros make each slot a null pointer or zero value until it is filled. The extra byte
    // keeps the buffer from being empty, so a list without elements still has a non-null data(): 3
    // elements of 8 bytes take 25.
    out->bytes_.assign(static_cast<size_t>(count) * size + 1, 0);
    // With the room reserved, adding a text in the loop does not have to allocate, so a fresh copy
    // passes to its owner without a chance to throw.
    if (IsText(element)) out->texts_.reserve(count);
  } catch (const std::bad_alloc&) {
    return Failure::Memory(why);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const VARIANT item = ElementAt(access.data(), declared, sa->cbElements, i);
    unsigned char* slot = out->bytes_.data() + static_cast<size_t>(i) * size;
    if (HoldsNoValue(item) && IsText(element)) continue;  // an absent string: null
    // A list of any other type has no null element: VT_EMPTY is refused as VT_NULL is,
    // never taken for a zero.
    VARIANT null_item;
    VariantInit(&null_item);
    null_item.vt = VT_NULL;
    ScalarValue value;
    hr = VariantToValue(element, HoldsNoValue(item) ? null_item : item, &value, why);
    if (FAILED(hr)) {
      out->bytes_.clear();
      out->texts_.clear();
      return hr;
    }
    if (IsText(element)) {
      const char* text = static_cast<const char*>(value.data());
      const size_t length = std::strlen(text) + 1;
      // The converted text dies with value at the end of this pass, so the list needs a copy of
      // its own. Its address stays the same when texts_ changes, which the pointer stored in the
      // slot depends on.
      char* copy = new (std::nothrow) char[length];
      if (copy == nullptr) return Failure::Memory(why);
      std::memcpy(copy, text, length);
      out->texts_.emplace_back(copy);
      std::memcpy(slot, &copy, sizeof copy);
    } else if (const void* data = value.data(); data != nullptr) {
      std::memcpy(slot, data, size);
    }
  }
  // Set last, so a list whose conversion failed reports no elements.
  out->count_ = count;
  return S_OK;
}

HRESULT VariantToKey(const VARIANT& in, const KvIndexDescription& index, uint32_t criteria, KeyValues* out,
                     Failure* why) {
  ArrayArgument arg;
  HRESULT hr = ReadArrayArgument(in, &arg, why);
  if (FAILED(hr)) return hr;
  // These limits keep the loop within index.criteria and within the fixed arrays of KeyValues, so
  // they come before any element is read.
  if (criteria == 0 || criteria > static_cast<uint32_t>(index.criterion_count) || criteria > KV_MAX_CRITERIA ||
      arg.count != criteria) {
    return Failure::Own(why, "invalid criteria values");
  }
  ArrayAccess access(arg.array);
  if (FAILED(access.result())) {
    return Failure::Service(why, "SafeArrayAccessData(sa, (void **)&elements)", access.result());
  }
  for (uint32_t i = 0; i < criteria; ++i) {
    const VARIANT item = ElementAt(access.data(), arg.element_vt, arg.array->cbElements, i);
    // Criteria may differ in type, so elements are coerced one by one and the array's type need
    // not match: a VT_I4 array can serve a KV_DOUBLE criterion.
    hr = VariantToValue(index.criteria[i].basic_type, item, &out->values_[i], why);
    if (FAILED(hr)) return hr;
    // Points into out itself, so out must stay in place while the pointers are in use.
    out->pointers_[i] = const_cast<void*>(out->values_[i].data());
  }
  return S_OK;
}

}  // namespace kv::korvanecom
