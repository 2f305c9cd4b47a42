// Conversions between client values and automation values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conversions.h"
#include "kvcom/com.h"
#include "test_variants.h"

namespace kv::korvanecom {
namespace {

using kvtest::Text;
using kvtest::Var;

using kvtest::Bstr;

// A one-dimensional array of vt holding the given values (VARIANT elements are given
// as VARIANTs and moved in).
SAFEARRAY* Vector(VARTYPE vt, const void* values, ULONG count) {
  // Element width comes from the array, not from the caller, so the C type behind values must
  // match vt: LONG for VT_I4, SHORT for VT_I2, double for VT_R8. A mismatch would make the copy
  // below read the wrong number of bytes.
  SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, count);
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  // The copy is bitwise and duplicates no strings. VARIANTs passed in hand their BSTRs to the
  // array, so the caller must not clear them afterwards or each string would be freed twice.
  std::memcpy(data, values, static_cast<size_t>(count) * sa->cbElements);
  SafeArrayUnaccessData(sa);
  return sa;
}

// The fields of an interval (its padding bytes are no part of it).
std::vector<int64_t> Fields(const KvInterval& i) {
  // Widening every field to int64_t gives one vector type that gtest can both compare and print
  // when a case fails.
  return {i.sign, i.days, i.hours, i.minutes, i.seconds, i.microseconds};
}

TEST(Intervals, DaysSplitIntoFieldsAndWholeSecondsRoundTrip) {
  struct {
    double days;
    KvInterval fields;  // sign, days, hours, minutes, seconds, microseconds
  } const cases[] = {
      {1.5, {1, 1, 12, 0, 0, 0}},
      {-0.25, {-1, 0, 6, 0, 0, 0}},
      {3.0 / 86400, {1, 0, 0, 0, 3, 0}},
      {0.999999999999, {1, 1, 0, 0, 0, 0}},  // rounds up into the next day
      {2 + 1e-6 / 86400, {1, 2, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fields(DaysToInterval(c.days)), Fields(c.fields)) << c.days;
  }
  // Every whole second of a day comes back as itself after the trip through days.
  int off = 0;
  // Most seconds have no exact binary fraction of a day, so a conversion that truncated instead of
  // rounding would lose one here and there. Second 3661, for example, goes in as 1 hour, 1 minute,
  // 1 second and must come back the same.
  for (int second = 0; second < 86400; ++second) {
    KvInterval in{1, 0, static_cast<uint16_t>(second / 3600), static_cast<uint16_t>(second / 60 % 60),
                  static_cast<uint16_t>(second % 60), 0};
    const KvInterval back = DaysToInterval(IntervalToDays(in));
    // Mismatches are counted rather than expected one by one, so a systematic error reports a
    // single number instead of thousands of failures.
    if (Fields(in) != Fields(back)) ++off;
  }
  EXPECT_EQ(off, 0);
  // The sign applies to the whole sum: -(2 + 6/24) = -2.25.
  EXPECT_DOUBLE_EQ(IntervalToDays(KvInterval{-1, 2, 6, 0, 0, 0}), -2.25);
}

TEST(Numerics, TextGivesPrecisionAndScaleAndFailuresAreClientFailures) {
  KvNumeric n{};
  Failure why;
  // Precision counts digits only: 12.345 has five, three of them after the point. The minus sign
  // and the point add nothing, and the sign ends up in state.
  ASSERT_EQ(TextToNumeric("-12.345", &n, &why), S_OK);
  EXPECT_EQ(n.precision, 5);
  EXPECT_EQ(n.scale, 3);
  EXPECT_EQ(n.state, KVS_NUM_STATE_NEGATIVE);

  // A client failure is reported in two places: why.text holds the source text of the client call
  // that failed, and KvError() holds the client's own message.
  EXPECT_EQ(TextToNumeric("12x", &n, &why), E_FAIL);
  EXPECT_EQ(why.kind, Failure::kClient);
  EXPECT_STREQ(why.text, "KvNumericBuild(n, str, precision, scale)");
  EXPECT_NE(std::string(KvError()).find("Invalid numeric format"), std::string::npos) << KvError();

  // The longest numerics print whole (a 21-byte buffer would cut them).
  const char* longest = "-12345678901234567890.1234567890123456";
  // Twenty digits before the point and sixteen after it, with the sign and the point, make 38
  // characters, or 39 with a terminator.
  ASSERT_EQ(TextToNumeric(longest, &n, &why), S_OK);
  Var v;
  ASSERT_EQ(ValueToVariant(KV_NUMERIC, &n, &v, &why), S_OK);
  EXPECT_EQ(Text(v.bstrVal), longest);
}

TEST(ValueToVariant, EachCodeGivesItsAutomationType) {
  Failure why;
  const int32_t two = 2, one = 1, oid = 77;
  const int64_t negative_long = -42;
  const uint8_t byte = 200;
  const int16_t small = -5;
  const double real = 2.5;
  const float single = 0.5f;
  const KvTimestamp noon{1900, 1, 1, 12, 0, 0, 0};
  const KvInterval day_and_half{1, 1, 12, 0, 0, 0};
  struct {
    KvType code;
    const void* value;
    VARTYPE vt;
    const char* shown;  // the value as text
  } const cases[] = {
      {KV_BOOLEAN, &two, VT_BOOL, "False"},  // only 1 is true
      {KV_BOOLEAN, &one, VT_BOOL, "True"},
      {KV_OID, &oid, VT_I4, "77"},
      {KV_LONG, &negative_long, VT_BSTR, "-42"},
      {KV_BYTE, &byte, VT_UI1, "200"},
      {KV_SHORT, &small, VT_I2, "-5"},
      {KV_DOUBLE, &real, VT_R8, "2.5"},
      {KV_FLOAT, &single, VT_R4, "0.5"},
      {KV_TIMESTAMP, &noon, VT_DATE, "1900-01-01 12:00:00"},
      {KV_INTERVAL, &day_and_half, VT_R8, "1.5"},
      {KV_STRING, "caf\xC3\xA9", VT_BSTR, "caf\xC3\xA9"},
  };
  // Each value is checked twice: first the variant type itself, then its content through a
  // conversion to text, which lets one table cover every type. The conversion writes to a second
  // variant so that v keeps its own type.
  for (const auto& c : cases) {
    Var v;
    ASSERT_EQ(ValueToVariant(c.code, c.value, &v, &why), S_OK) << c.code;
    EXPECT_EQ(v.vt, c.vt) << c.code;
    Var shown;
    ASSERT_EQ(VariantChangeType(&shown, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(shown.bstrVal), c.shown) << c.code;
  }
  // KV_NULL needs no value pointer and leaves the variant VT_EMPTY.
  Var none;
  EXPECT_EQ(ValueToVariant(KV_NULL, nullptr, &none, &why), S_OK);
  EXPECT_EQ(none.vt, VT_EMPTY);
  EXPECT_EQ(ValueToVariant(99, &one, &none, &why), E_FAIL);
  EXPECT_STREQ(why.text, "invalid type");
  // An automation DATE cannot go back before the year 100, so a timestamp in the year 50 has no
  // counterpart.
  const KvTimestamp too_early{50, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(ValueToVariant(KV_DATE, &too_early, &none, &why), E_FAIL);
  EXPECT_STREQ(why.text, "KvTimestamp->DATE conversion failed");
  // Client strings are read as UTF-8, where the byte FF can never occur; the string is refused
  // rather than patched with a replacement character.
  EXPECT_EQ(ValueToVariant(KV_STRING, "\xFF", &none, &why), E_FAIL);
  EXPECT_STREQ(why.text, "invalid string");
}

TEST(ResultToVariant, ListsBecomeArraysOfVariantsAndRanksAboveOneFail) {
  Failure why;
  const char* texts[] = {"alpha", "b\xC3\xA9ta"};  // a string list is read by its pointers
  Var list;
  // The third argument is the rank and the fourth the number of elements.
  ASSERT_EQ(ResultToVariant(KV_STRING_LIST, texts, 1, 2, &list, &why), S_OK);
  ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
  // Both bounds start at -1, which neither check accepts, so a bound call that fails cannot pass
  // unnoticed. The upper bound is inclusive: two elements counted from 0 end at 1.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(list.parray, 1, &lower);
  SafeArrayGetUBound(list.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 1);
  const auto* elements = static_cast<const VARIANT*>(list.parray->pvData);
  EXPECT_EQ(Text(elements[1].bstrVal), "b\xC3\xA9ta");

  Var empty;
  // An empty list comes with rank 0 and a null value pointer, and still has to give a real array
  // with zero elements, so that a caller can loop over it without a special case.
  ASSERT_EQ(ResultToVariant(KV_INTEGER_LIST, nullptr, 0, 0, &empty, &why), S_OK);
  EXPECT_EQ(empty.parray->rgsabound[0].cElements, 0u);

  Var refused;
  // The rank of 2 is what gets refused here; texts merely supplies a pointer. The expected message
  // is compared letter for letter, spelling included.
  EXPECT_EQ(ResultToVariant(KV_INTEGER_ARRAY, texts, 2, 2, &refused, &why), E_FAIL);
  EXPECT_STREQ(why.text, "multidimentional array not supported");
}

TEST(VariantToValue, CoercesBeforeReading) {
  Failure why;
  ScalarValue value;
  Var number;
  number.vt = VT_I4;
  number.lVal = 12;
  ASSERT_EQ(VariantToValue(KV_STRING, number, &value, &why), S_OK);
  // What data() points to depends on the code just converted: characters for a string, int64_t for
  // a long, int32_t for a boolean, a KvTimestamp for a timestamp. The same ScalarValue is reused,
  // so each result is read before the next conversion.
  EXPECT_STREQ(static_cast<const char*>(value.data()), "12") << "a number given for a string is its text";
  ASSERT_EQ(VariantToValue(KV_LONG, number, &value, &why), S_OK);
  EXPECT_EQ(*static_cast<const int64_t*>(value.data()), 12);

  Var text;
  text.vt = VT_BSTR;
  text.bstrVal = Bstr("0");
  ASSERT_EQ(VariantToValue(KV_BOOLEAN, text, &value, &why), S_OK);
  EXPECT_EQ(*static_cast<const int32_t*>(value.data()), 0) << "a text is read as a boolean, not as its pointer";

  Var word;
  word.vt = VT_BSTR;
  word.bstrVal = Bstr("x");
  // The function itself returns only E_FAIL. The precise result of the automation call travels in
  // why.hr, and why.text names that call.
  EXPECT_EQ(VariantToValue(KV_INTEGER, word, &value, &why), E_FAIL);
  EXPECT_EQ(why.kind, Failure::kService);
  EXPECT_EQ(why.hr, DISP_E_TYPEMISMATCH);
  EXPECT_STREQ(why.text, "VariantChangeType(&var, &var, 0, VT_I4)");

  Var date;
  date.vt = VT_DATE;
  // Day 0 of an automation date is 30 December 1899, so 2.5 is two days later at noon: 1 January
  // 1900, 12:00.
  date.date = 2.5;
  ASSERT_EQ(VariantToValue(KV_TIMESTAMP, date, &value, &why), S_OK);
  const auto* t = static_cast<const KvTimestamp*>(value.data());
  EXPECT_EQ(t->year, 1900);
  EXPECT_EQ(t->hour, 12);
  EXPECT_EQ(VariantToValue(77, date, &value, &why), E_FAIL);
  EXPECT_STREQ(why.text, "Invalid type");
}

// A long is read as the other integers are: the whole text, or a number, within 64 bits;
// nothing is read up to where the text stops making sense.
TEST(VariantToValue, LongsFollowTheIntegersRule) {
  // Value counts only where hr is S_OK. Doubles near 2^63 lie at least 1024 apart, so text must
  // not pass through one: -9223372036854775809 would become exactly -2^63 and look valid. A
  // fraction is rounded before the range check, which is why 9223372036854775807.4 still fits. As
  // a double, -2^63 is the smallest long, while +2^63 is one too large.
  const struct {
    const char* text;  // a VT_BSTR, or null for the double
    double number;
    HRESULT hr;
    int64_t value;
  } kCases[] = {
      {"9223372036854775807", 0, S_OK, INT64_MAX},
      {"-9223372036854775808", 0, S_OK, INT64_MIN},
      {" 42 ", 0, S_OK, 42},
      {"9223372036854775808", 0, DISP_E_OVERFLOW, 0},
      {"-9223372036854775809", 0, DISP_E_OVERFLOW, 0},  // not rounded into range through a double
      {"-9223372036854775808.4", 0, S_OK, INT64_MIN},
      {"9223372036854775807.4", 0, S_OK, INT64_MAX},
      {"-9.223372036854775809e18", 0, DISP_E_OVERFLOW, 0},
      {"99999999999999999999", 0, DISP_E_OVERFLOW, 0},
      {"abc", 0, DISP_E_TYPEMISMATCH, 0},
      {"12abc", 0, DISP_E_TYPEMISMATCH, 0},
      {"", 0, DISP_E_TYPEMISMATCH, 0},
      {nullptr, 1e20, DISP_E_OVERFLOW, 0},
      {nullptr, 9223372036854775808.0, DISP_E_OVERFLOW, 0},
      {nullptr, -9223372036854775808.0, S_OK, INT64_MIN},
      {nullptr, -12.0, S_OK, -12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : std::to_string(c.number));
    Var given;
    if (c.text != nullptr) {
      given.vt = VT_BSTR;
      given.bstrVal = Bstr(c.text);
    } else {
      given.vt = VT_R8;
      given.dblVal = c.number;
    }
    // A fresh Failure for each case keeps the details of an earlier refusal from satisfying the
    // checks below.
    Failure why;
    ScalarValue value;
    EXPECT_EQ(VariantToValue(KV_LONG, given, &value, &why), c.hr == S_OK ? S_OK : E_FAIL);
    if (c.hr == S_OK) {
      EXPECT_EQ(*static_cast<const int64_t*>(value.data()), c.value);
      continue;
    }
    EXPECT_EQ(why.kind, Failure::kService);
    EXPECT_EQ(why.hr, c.hr);
    EXPECT_STREQ(why.text, "VariantChangeType(&var, &var, 0, VT_I8)");
    // An integer refuses the same text for the same reason.
    if (c.hr == DISP_E_TYPEMISMATCH) {
      // Only the mismatches are repeated with KV_INTEGER: "abc", "12abc" and the empty text.
      EXPECT_EQ(VariantToValue(KV_INTEGER, given, &value, &why), E_FAIL);
      EXPECT_EQ(why.hr, DISP_E_TYPEMISMATCH);
    }
  }
}

// No client text holds U+0000: a BSTR with one is refused whole, never cut at it.
TEST(VariantToValue, TextsWithUPlus0000AreRefused) {
  Failure why;
  ScalarValue value;
  for (KvType code : {KV_STRING, KV_TEXT, KV_NUMERIC}) {
    Var given;
    given.vt = VT_BSTR;
    // The literal is split because \0 followed directly by 2 would be read as one octal escape.
    // The explicit length 3 carries the U+0000 along; cut at it, the text would be "1", which is
    // valid even as a numeric.
    given.bstrVal = Bstr(std::string_view("1\0" "2", 3));
    EXPECT_EQ(VariantToValue(code, given, &value, &why), E_FAIL) << code;
    EXPECT_STREQ(why.text, "invalid string") << code;
  }
  std::string text;
  BSTR tail = Bstr(std::string_view("ab\0", 3));
  EXPECT_EQ(BstrToText(tail, 2, &text, &why), S_OK) << "a U+0000 past the bound is cut off with the rest";
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(BstrToText(tail, 3, &text, &why), E_FAIL);
  // This BSTR is held by no Var, so it is freed by hand.
  SysFreeString(tail);
}

TEST(VariantToList, TakesExactTypesDirectlyAndConvertsVariantsOneByOne) {
  Failure why;
  const LONG oids[] = {5, 6, 7};
  Var direct;
  direct.vt = VT_ARRAY | VT_I4;
  direct.parray = Vector(VT_I4, oids, 3);
  {
    // The inner scope ends the list's life before the lock count is checked: destroying the
    // ListValue is what releases the array.
    ListValue list;
    ASSERT_EQ(VariantToList(KV_OID, direct, &list, &why), S_OK);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(list.data(), direct.parray->pvData) << "identifiers reach the client without a copy";
    // SafeArrayDestroy refuses a locked array and leaves it intact, so this probe does no harm and
    // direct can still be used afterwards.
    EXPECT_EQ(SafeArrayDestroy(direct.parray), DISP_E_ARRAYISLOCKED) << "the data is held while in use";
  }
  EXPECT_EQ(direct.parray->cLocks, 0u);

  // Plain VARIANTs, not Vars: the array takes over their strings, and a Var cleaning up here as
  // well would free them a second time.
  VARIANT texts[2];
  VariantInit(&texts[0]);
  VariantInit(&texts[1]);
  texts[0].vt = texts[1].vt = VT_BSTR;
  texts[0].bstrVal = Bstr("one");
  texts[1].bstrVal = Bstr("two");
  Var strings;
  strings.vt = VT_ARRAY | VT_VARIANT;
  strings.parray = Vector(VT_VARIANT, texts, 2);  // the array owns the texts now
  ListValue string_list;
  // Strings cannot be handed over in place, since the array holds BSTRs while the client reads an
  // array of char pointers.
  ASSERT_EQ(VariantToList(KV_STRING, strings, &string_list, &why), S_OK);
  auto* const* pointers = static_cast<char* const*>(string_list.data());
  EXPECT_STREQ(pointers[0], "one");
  EXPECT_STREQ(pointers[1], "two");

  const double days[] = {1.5, -0.25};
  Var intervals;
  intervals.vt = VT_ARRAY | VT_R8;
  intervals.parray = Vector(VT_R8, days, 2);
  ListValue interval_list;
  ASSERT_EQ(VariantToList(KV_INTERVAL, intervals, &interval_list, &why), S_OK);
  const auto* fields = static_cast<const KvInterval*>(interval_list.data());
  EXPECT_EQ(fields[0].hours, 12);
  EXPECT_EQ(fields[1].sign, -1);

  Var by_reference;
  // The reference only points at strings and owns nothing; the list has to be found through it.
  by_reference.vt = VT_BYREF | VT_VARIANT;
  by_reference.pvarVal = &strings;
  ListValue through_reference;
  EXPECT_EQ(VariantToList(KV_STRING, by_reference, &through_reference, &why), S_OK);
  EXPECT_EQ(through_reference.count(), 2u);

  const SHORT shorts[] = {1, 2};
  Var wrong_width;
  wrong_width.vt = VT_ARRAY | VT_I2;
  wrong_width.parray = Vector(VT_I2, shorts, 2);
  // Each bound is an element count followed by a lower bound, so this is a 2 by 2 array starting
  // at 0.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  Var two_dimensions;
  two_dimensions.vt = VT_ARRAY | VT_VARIANT;
  two_dimensions.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
  Var scalar;
  scalar.vt = VT_I4;
  Var lying;  // claims BSTR elements but holds doubles
  lying.vt = VT_ARRAY | VT_BSTR;
  // The array was created as VT_R8. On a 64-bit platform a double is as wide as a BSTR, so
  // comparing element sizes alone would let it through and the bits of 1.5 would be followed as a
  // pointer.
  lying.parray = Vector(VT_R8, days, 2);
  struct {
    const VARIANT* argument;
    KvType element;
    const char* refusal;
  } const refused[] = {
      {&wrong_width, KV_OID, "invalid array element type"},
      {&two_dimensions, KV_STRING, "multidimentional not supported"},
      {&scalar, KV_OID, "not an array"},
      {&lying, KV_STRING, "invalid array element type"},
      {&intervals, KV_STRING, "invalid array element type"},
  };
  // Typed arrays are taken only when their element type fits the requested one; conversion is
  // offered to VARIANT elements alone. That is why doubles serve for intervals above but are
  // refused for strings here.
  for (const auto& r : refused) {
    ListValue list;
    EXPECT_EQ(VariantToList(r.element, *r.argument, &list, &why), E_FAIL) << r.refusal;
    EXPECT_STREQ(why.text, r.refusal);
  }
  Var bad_element;
  VARIANT word;
  VariantInit(&word);
  word.vt = VT_BSTR;
  word.bstrVal = Bstr("x");
  bad_element.vt = VT_ARRAY | VT_VARIANT;
  bad_element.parray = Vector(VT_VARIANT, &word, 1);
  ListValue none;
  EXPECT_EQ(VariantToList(KV_INTEGER, bad_element, &none, &why), E_FAIL);
  EXPECT_EQ(why.hr, DISP_E_TYPEMISMATCH);
  // A failed conversion leaves the list empty, not partly filled.
  EXPECT_EQ(none.count(), 0u);
}

// An element with no value (VT_EMPTY, as a NULL reads, or VT_NULL) is a null string in a
// list of texts; no other list has a null element, and none is taken for a zero.
TEST(VariantToList, ElementsWithoutAValueAreNullTextsOrRefused) {
  VARIANT items[3];
  for (VARIANT& item : items) VariantInit(&item);
  items[0].vt = VT_I4;
  items[0].lVal = 5;
  items[1].vt = VT_EMPTY;
  items[2].vt = VT_NULL;
  Var list;
  list.vt = VT_ARRAY | VT_VARIANT;
  list.parray = Vector(VT_VARIANT, items, 3);
  Failure why;
  ListValue texts;
  // One list mixes all three cases: the number 5 is converted to text, while both valueless
  // elements keep their places as null pointers, so positions still match the array.
  ASSERT_EQ(VariantToList(KV_STRING, list, &texts, &why), S_OK);
  auto* const* pointers = static_cast<char* const*>(texts.data());
  EXPECT_STREQ(pointers[0], "5");
  EXPECT_EQ(pointers[1], nullptr);
  EXPECT_EQ(pointers[2], nullptr);
  const struct {
    KvType element;
    const char* call;
  } kRefusing[] = {
      {KV_INTEGER, "VariantChangeType(&var, &var, 0, VT_I4)"},
      {KV_LONG, "VariantChangeType(&var, &var, 0, VT_I8)"},
      {KV_BOOLEAN, "VariantChangeType(&var, &var, 0, VT_BOOL)"},
      {KV_DATE, "VariantChangeType(&var, &var, 0, VT_DATE)"},
      {KV_INTERVAL, "VariantChangeType(&var, &var, 0, VT_R8)"},
      {KV_NUMERIC, "VariantChangeType(&var, &var, 0, VT_BSTR)"},
  };
  // The leading 5 converts to each of these types, so it is the VT_EMPTY after it that causes the
  // refusal. VariantChangeType would turn VT_EMPTY into a zero or an empty string, so the mismatch
  // has to be raised for it explicitly.
  for (const auto& r : kRefusing) {
    ListValue values;
    EXPECT_EQ(VariantToList(r.element, list, &values, &why), E_FAIL) << r.element;
    EXPECT_EQ(why.hr, DISP_E_TYPEMISMATCH) << r.element;
    EXPECT_STREQ(why.text, r.call);
  }
  Var empty;
  Var null;
  null.vt = VT_NULL;
  // HoldsNoValue looks through a reference to the variant behind it, whereas a VT_I4 holding 0
  // counts as a value.
  Var reference;
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &null;
  Var zero;
  zero.vt = VT_I4;
  EXPECT_TRUE(HoldsNoValue(empty));
  EXPECT_TRUE(HoldsNoValue(null));
  EXPECT_TRUE(HoldsNoValue(reference));
  EXPECT_FALSE(HoldsNoValue(zero));
}

}  // namespace
}  // namespace kv::korvanecom
