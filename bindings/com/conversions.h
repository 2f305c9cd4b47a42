// Conversions between the client's values (by value type code) and automation values:
// one value to a VARIANT, lists to one-dimensional arrays of VARIANTs, VARIANTs and
// arrays back to client values, days to intervals, DATE to timestamps, text to 64-bit
// integers and numerics.
//
// A conversion that fails says why in a Failure, which the object turns into its log
// line and error report; the conversions themselves report nothing.
#ifndef KORVANECOM_CONVERSIONS_H
#define KORVANECOM_CONVERSIONS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvbindings/valuetypes.h"
#include "kvcom/types.h"

namespace kv::korvanecom {

struct Failure {
  enum Kind {
    kNone,
    kOwn,      // text is the object's own message
    kService,  // text is the failed automation call, hr its result
    kClient,   // text is the failed client call, status its result (the thread's error text is set)
    kMemory,   // out of memory: no report
  };
  Kind kind = kNone;
  const char* text = nullptr;
  HRESULT hr = S_OK;
  KvStatus status = 0;

  static HRESULT Own(Failure* f, const char* text) {
    *f = {kOwn, text, E_FAIL, 0};
    return E_FAIL;
  }
  static HRESULT Service(Failure* f, const char* call, HRESULT hr) {
    *f = {kService, call, hr, 0};
    return E_FAIL;
  }
  static HRESULT Client(Failure* f, const char* call, KvStatus status) {
    *f = {kClient, call, E_FAIL, status};
    return E_FAIL;
  }
  static HRESULT Memory(Failure* f) {
    *f = {kMemory, nullptr, E_OUTOFMEMORY, 0};
    return E_OUTOFMEMORY;
  }
};

// ---- Type tables --------------------------------------------------------------------
// The element type of a list or array code; a scalar code is its own element type.
using kv::bindings::ElementType;
inline bool IsScalar(KvType code) { return ElementType(code) == code; }
// Bytes of one client value of the element type (a text is a pointer).
using kv::bindings::ValueSize;
// The VARTYPE of array elements that matches the element type (VT_EMPTY for none).
VARTYPE ExpectedVartype(KvType element);
// Element types whose array data the client takes as it lies, given that exact VARTYPE.
bool IsDirect(KvType element);

// ---- Scalar conversions -----------------------------------------------------------------
double IntervalToDays(const KvInterval& interval);
// Rounds to the nearest microsecond once, then splits.
KvInterval DaysToInterval(double days);
// False when the system time is out of the accepted range.
bool TimestampToDate(const KvTimestamp& timestamp, DATE* date);
bool DateToTimestamp(DATE date, KvTimestamp* timestamp);
// precision = length less the point and the sign, scale = digits after the point.
HRESULT TextToNumeric(const std::string& text, KvNumeric* numeric, Failure* why);

// UTF-8 text of a BSTR, cut to max_bytes on a character boundary; "invalid string" for
// a text that is not UTF-16 or holds U+0000 (the client's texts end at their first NUL:
// the rest would be lost without a word).
HRESULT BstrToText(BSTR text, size_t max_bytes, std::string* out, Failure* why);
// A new BSTR of the UTF-8 text (null text gives an empty BSTR); "invalid string".
HRESULT TextToBstr(const char* text, BSTR* out, Failure* why);

// ---- Client values to VARIANTs ---------------------------------------------------------
// One value of a scalar code into out (which the caller has initialised).
HRESULT ValueToVariant(KvType code, const void* value, VARIANT* out, Failure* why);
// count values of the element type as VT_ARRAY | VT_VARIANT with lower bound 0. Texts are
// given as a table of text pointers.
HRESULT ListToVariant(KvType element, const void* values, uint32_t count, VARIANT* out, Failure* why);
// A value read with its rank: a scalar, or a list of first_dimension elements.
HRESULT ResultToVariant(KvType code, const void* value, uint32_t rank, uint32_t first_dimension, VARIANT* out,
                        Failure* why);

// ---- VARIANTs to client values ----------------------------------------------------------
// True for VT_EMPTY, what a NULL value reads as, and VT_NULL: both write NULL, never a
// zero, an empty text or day 0 that a conversion would make of them.
bool HoldsNoValue(const VARIANT& in);
// One client value converted from a VARIANT; data() is what the client call takes (the
// text itself for texts, null for KV_NULL, else a pointer to the value).
class ScalarValue {
 public:
  const void* data() const;
  KvType code() const { return code_; }

 private:
  friend HRESULT VariantToValue(KvType element, const VARIANT& in, ScalarValue* out, Failure* why);
  KvType code_ = KV_NULL;
  kv::bindings::ScalarSlot value_{};
  std::string text_;
};

// The element type's conversion of a VARIANT, coerced first to the type that the
// conversion reads; "Invalid type" for an element type without one.
HRESULT VariantToValue(KvType element, const VARIANT& in, ScalarValue* out, Failure* why);

// A list converted from a one-dimensional array: either the array's own data (kept
// locked until the list goes) or a buffer of converted values.
class ListValue {
 public:
  ListValue() = default;
  ~ListValue();
  ListValue(const ListValue&) = delete;
  ListValue& operator=(const ListValue&) = delete;

  uint32_t count() const { return count_; }
  void* data() { return locked_ != nullptr ? locked_data_ : bytes_.data(); }

 private:
  friend HRESULT VariantToList(KvType element, const VARIANT& in, ListValue* out, Failure* why);
  uint32_t count_ = 0;
  SAFEARRAY* locked_ = nullptr;
  void* locked_data_ = nullptr;
  std::vector<unsigned char> bytes_;
  std::vector<std::unique_ptr<char[]>> texts_;  // what the text pointers in bytes_ point at
};

// An array argument (or a reference to a VARIANT holding one) converted to a list of the
// element type. The array's elements must be of the element type's VARTYPE or
// VARIANTs, which are converted one by one. An element that holds no value
// (HoldsNoValue) is a null string in a list of texts; a list of any other type has no
// null element, and refuses it as a type mismatch.
HRESULT VariantToList(KvType element, const VARIANT& in, ListValue* out, Failure* why);

// The key values of an index range: one value per criterion, each of its criterion's
// type, as the index stream takes them (a pointer per criterion).
class KeyValues {
 public:
  void** pointers() { return pointers_; }

 private:
  friend HRESULT VariantToKey(const VARIANT& in, const KvIndexDescription& index, uint32_t criteria, KeyValues* out,
                              Failure* why);
  ScalarValue values_[KV_MAX_CRITERIA];
  void* pointers_[KV_MAX_CRITERIA] = {};
};

// An array of exactly `criteria` values (1 up to the index's criterion count), each
// converted to its criterion's type; "invalid criteria values" otherwise.
HRESULT VariantToKey(const VARIANT& in, const KvIndexDescription& index, uint32_t criteria, KeyValues* out,
                     Failure* why);

}  // namespace kv::korvanecom

#endif  // KORVANECOM_CONVERSIONS_H
