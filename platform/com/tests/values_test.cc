// Texts, BSTRs, VARIANT conversions, safe arrays and DATE values of the component layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kvcom/com.h"

namespace {

using kv::com::BstrFromUtf8;
using kv::com::Utf8FromBstr;

// A VARIANT that clears itself.
struct Var : VARIANT {
  // Initialised at once because the destructor clears whatever the value holds, and clearing reads
  // vt.
  Var() { VariantInit(this); }
  ~Var() { VariantClear(this); }
  // A member-wise copy would leave two values owning the same text or array, and both destructors
  // would release it.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// The caller owns the result: tests free it, or store it in a Var or an array that will.
BSTR Bstr(const char* text) {
  BSTR out = nullptr;
  EXPECT_EQ(BstrFromUtf8(text, &out), S_OK) << text;
  return out;
}

std::string Text(BSTR b) {
  std::string out;
  EXPECT_EQ(Utf8FromBstr(b, &out), S_OK);
  return out;
}

TEST(Bstr, CarriesItsByteLengthBeforeTheUnitsAndAZeroAfter) {
  const char16_t units[] = {u'a', 0, u'b'};  // a zero unit inside is part of the text
  BSTR b = SysAllocStringLen(units, 3);
  ASSERT_NE(b, nullptr);
  uint32_t prefix = 0;
  // The four bytes before the pointer hold the length in bytes without the terminator: 3 units of
  // 2 bytes give 6. The length functions read this rather than searching for a zero, so the zero
  // in the middle does not shorten the text.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);
  SysFreeString(b);

  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  BSTR copy = SysAllocString(u"xyz");
  EXPECT_EQ(SysStringLen(copy), 3u);
  SysFreeString(copy);
}

TEST(Text, Utf8AndUtf16RoundTripAndRefuseBrokenInput) {
  // Covers characters of one, two, three and four UTF-8 bytes, and the empty text.
  for (const char* text : {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80 smile"}) {
    BSTR b = Bstr(text);
    EXPECT_EQ(Text(b), text);
    SysFreeString(b);
  }
  BSTR smile = Bstr("\xF0\x9F\x98\x80");
  EXPECT_EQ(SysStringLen(smile), 2u) << "one supplementary character is a surrogate pair";
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D, which added to 0xD800 give the
  // first unit 0xD83D.
  EXPECT_EQ(smile[0], 0xD83D);
  SysFreeString(smile);

  // A cut-off sequence, an overlong zero, an encoded surrogate, a code point above U+10FFFF and a
  // stray continuation byte.
  for (const char* broken : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    // Starts as a non-null pointer so that the test can see a failed conversion reset it to null.
    BSTR out = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(BstrFromUtf8(broken, &out), E_INVALIDARG) << broken;
    EXPECT_EQ(out, nullptr);
  }
  // The first half of a surrogate pair followed by an ordinary letter has no UTF-8 form.
  BSTR lone = SysAllocStringLen(u"\xD800x", 2);
  std::string out;
  EXPECT_EQ(Utf8FromBstr(lone, &out), E_INVALIDARG);
  SysFreeString(lone);
}

TEST(Text, CutsOnlyOnCharacterBoundaries) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  // The two-byte character fills bytes 2 and 3 and the three-byte one bytes 4 to 6. A limit of 3
  // therefore falls back to 2, limits 5 and 6 fall back to 4, and a limit beyond the end keeps all
  // 7 bytes.
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {99, 7}};
  for (auto [limit, kept] : cases) {
    EXPECT_EQ(kv::com::CutUtf8(text, limit).size(), kept) << limit;
  }
}

TEST(Guid, TextRoundTrip) {
  const GUID g = {0xC47E9B02, 0x6D31, 0x4A88, {0xB5, 0xF3, 0x19, 0xE2, 0xA0, 0x7C, 0x64, 0xD9}};
  EXPECT_EQ(kv::com::GuidToText(g), "{C47E9B02-6D31-4A88-B5F3-19E2A07C64D9}");
  GUID back{};
  // Lower-case digits are read as well, although GuidToText writes upper case.
  ASSERT_TRUE(kv::com::GuidFromText("{c47e9b02-6d31-4a88-b5f3-19e2a07c64d9}", &back));
  EXPECT_EQ(back, g);
  // Missing braces, a digit that is not hexadecimal, a missing dash, a character after the closing
  // brace, and no text.
  for (const char* bad : {"C47E9B02-6D31-4A88-B5F3-19E2A07C64D9", "{C47E9B02-6D31-4A88-B5F3-19E2A07C64DZ}",
                          "{C47E9B026D31-4A88-B5F3-19E2A07C64D9}", "{C47E9B02-6D31-4A88-B5F3-19E2A07C64D9}x", ""}) {
    EXPECT_FALSE(kv::com::GuidFromText(bad, &back)) << bad;
  }
}

struct ChangeCase {
  const char* from;  // text of a BSTR source
  VARTYPE to;
  HRESULT result;
  double value;  // expected number (for numeric targets)
};

TEST(VariantChangeType, ReadsTextAsNumbersWithRangeChecks) {
  const ChangeCase cases[] = {
      {"12", VT_I4, S_OK, 12},
      {" -7 ", VT_I4, S_OK, -7},
      {"2.5", VT_I4, S_OK, 2},  // halves go to the even neighbour
      {"3.5", VT_I4, S_OK, 4},
      {"x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"12x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"inf", VT_R8, DISP_E_TYPEMISMATCH, 0},
      {"70000", VT_I2, DISP_E_OVERFLOW, 0},
      {"255", VT_UI1, S_OK, 255},
      {"256", VT_UI1, DISP_E_OVERFLOW, 0},
      {"-1", VT_UI1, DISP_E_OVERFLOW, 0},
      {"1e3", VT_R8, S_OK, 1000},
      {"0.25", VT_R4, S_OK, 0.25},
      {"1e39", VT_R4, DISP_E_OVERFLOW, 0},
      {"9223372036854775807", VT_I8, S_OK, 9223372036854775807.0},
      {"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
  };
  for (const ChangeCase& c : cases) {
    Var v;
    v.vt = VT_BSTR;
    // The Var owns this text and frees it at the end of the round.
    v.bstrVal = Bstr(c.from);
    Var out;
    EXPECT_EQ(VariantChangeType(&out, &v, 0, c.to), c.result) << c.from << " to " << c.to;
    if (c.result != S_OK) {
      EXPECT_EQ(out.vt, VT_EMPTY) << "a failed change leaves the destination alone";
      continue;
    }
    ASSERT_EQ(out.vt, c.to);
    double got = 0;
    // VT_I2 has no case because its one row in the table expects a failure; a VT_I2 row that
    // succeeds would need one, or got would stay 0.
    switch (c.to) {
      case VT_I4: got = out.lVal; break;
      case VT_UI1: got = out.bVal; break;
      case VT_R4: got = out.fltVal; break;
      case VT_R8: got = out.dblVal; break;
      // As a double, the largest 64-bit integer rounds to 2 to the power 63, and so does the
      // expected value. This comparison cannot see an error of one, which is why the second table
      // compares int64_t values.
      case VT_I8: got = static_cast<double>(out.llVal); break;
    }
    EXPECT_EQ(got, c.value) << c.from;
  }

  // 64-bit integers from text are read exactly at both ends: one past either is out of
  // range, never rounded into it through a binary real.
  const struct {
    const char* from;
    HRESULT result;
    int64_t value;
  } longs[] = {
      {"-9223372036854775808", S_OK, INT64_MIN},
      {"-9223372036854775809", DISP_E_OVERFLOW, 0},
      {"9223372036854775808", DISP_E_OVERFLOW, 0},
      {"9223372036854775807.4", S_OK, INT64_MAX},
      {"9223372036854775806.5", S_OK, 9223372036854775806},
      {"9223372036854775807.5", DISP_E_OVERFLOW, 0},
      {"-9223372036854775808.5", S_OK, INT64_MIN},
      {"-9223372036854775808.51", DISP_E_OVERFLOW, 0},
      {"-9.223372036854775809e18", DISP_E_OVERFLOW, 0},
      {"-9.223372036854775808e18", S_OK, INT64_MIN},
      {"18446744073709551616", DISP_E_OVERFLOW, 0},
  };
  // A half past ...806 stays there because 806 is even, while a half past ...807 goes up to 2 to
  // the power 63 and is out of range. On the negative side the limit itself is even, so a further
  // .5 still fits and .51 does not.
  for (const auto& c : longs) {
    Var v;
    v.vt = VT_BSTR;
    v.bstrVal = Bstr(c.from);
    Var out;
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I8), c.result) << c.from;
    if (c.result == S_OK) {
      EXPECT_EQ(out.llVal, c.value) << c.from;
    }
  }

  // The range check applies to a numeric source as well as to text.
  Var big;
  big.vt = VT_I4;
  big.lVal = 70000;
  Var small;
  EXPECT_EQ(VariantChangeType(&small, &big, 0, VT_I2), DISP_E_OVERFLOW);
}

TEST(VariantChangeType, WorksInPlaceThroughReferencesAndToText) {
  Var v;
  v.vt = VT_BSTR;
  v.bstrVal = Bstr("42");
  // Source and destination are the same value, so the conversion must finish reading the text
  // before the old BSTR is released.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 42);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(v.bstrVal), "42");

  LONG target = 9;
  Var ref;
  // The value is the address of target, and the conversion must read through it. Nothing is owned,
  // so clearing ref leaves target alone.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  Var text;
  ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(text.bstrVal), "9");

  struct {
    VARTYPE vt;
    double number;
    const char* text;
  } const to_text[] = {{VT_R8, 1.5, "1.5"}, {VT_BOOL, -1, "True"}, {VT_DATE, 2.5, "1900-01-01 12:00:00"},
                       {VT_DATE, 0, "1899-12-30"}};
  // The VT_BOOL row sets boolVal directly and ignores its number. Date 0 is a midnight, so its
  // text has no time part, while 2.5 prints noon.
  for (const auto& c : to_text) {
    Var in;
    in.vt = c.vt;
    if (c.vt == VT_BOOL) in.boolVal = VARIANT_TRUE;
    else in.dblVal = c.number;
    Var out;
    ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_BSTR), S_OK) << c.text;
    EXPECT_EQ(Text(out.bstrVal), c.text);
  }

  Var date_text;
  date_text.vt = VT_BSTR;
  date_text.bstrVal = Bstr("1900-01-01 12:00:00");
  Var date;
  ASSERT_EQ(VariantChangeType(&date, &date_text, 0, VT_DATE), S_OK);
  EXPECT_DOUBLE_EQ(date.date, 2.5);

  DECIMAL d{};
  // 12345 with three decimal places and the negative sign is -12.345.
  d.scale = 3, d.sign = DECIMAL_NEG, d.Lo64 = 12345;
  Var dec;
  dec.decVal = d;
  // The type is set after the number because decVal overlaps vt in the VARIANT, and the assignment
  // above overwrites it.
  dec.vt = VT_DECIMAL;
  Var dec_text;
  ASSERT_EQ(VariantChangeType(&dec_text, &dec, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(dec_text.bstrVal), "-12.345");

  Var null_value;
  null_value.vt = VT_NULL;
  Var from_null;
  EXPECT_EQ(VariantChangeType(&from_null, &null_value, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(SafeArray, BoundsLocksAndOwnedElements) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(sa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(sa), sizeof(BSTR));
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(sa, 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &bound), S_OK);
  EXPECT_EQ(bound, 3);
  // Dimensions count from 1, so in a vector both 2 and 0 are outside.
  EXPECT_EQ(SafeArrayGetLBound(sa, 2, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(sa, 0, &bound), DISP_E_BADINDEX);

  BSTR* texts = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, reinterpret_cast<void**>(&texts)), S_OK);
  texts[0] = Bstr("one");  // owned by the array from now on
  texts[2] = Bstr("three");
  // SafeArrayAccessData took a lock, so the destroy is refused and the texts stay usable.
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  Var holder;
  holder.vt = VT_ARRAY | VT_BSTR;
  // From here holder owns the array, and its destructor destroys it. The array must be unlocked by
  // then, or the clear would be refused again and the memory would leak.
  holder.parray = sa;
  EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR) << "a refused clear leaves the value";
  ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
  // The single lock is already gone, so one unlock too many is reported instead of taking the
  // count below zero.
  EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);

  Var copy;
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  ASSERT_NE(copy.parray, sa);
  BSTR* copied = static_cast<BSTR*>(copy.parray->pvData);
  // A different pointer shows a deep copy: sharing the BSTR would make both arrays free it. The
  // slot never filled stays null in the copy.
  EXPECT_NE(copied[0], texts[0]);
  EXPECT_EQ(Text(copied[2]), "three");
  EXPECT_EQ(copied[1], nullptr);
  // Both arrays free their own texts when cleared (the leak checker watches).

  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 5}};
  SAFEARRAY* two = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(two), sizeof(VARIANT));
  // Bounds are given first dimension first, so dimension 1 has 2 elements from 0 and ends at 1,
  // and dimension 2 starts at 5.
  EXPECT_EQ(SafeArrayGetUBound(two, 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayGetLBound(two, 2, &bound), S_OK);
  EXPECT_EQ(bound, 5);
  EXPECT_EQ(SafeArrayDestroy(two), S_OK);

  EXPECT_EQ(SafeArrayCreateVector(VT_DISPATCH, 0, 1), nullptr) << "element types outside the layer's set";
  // The element count alone still fits 64 bits; it is the size in bytes that overflows.
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr) << "a size beyond memory is refused";
}

TEST(VariantTime, ConvertsBothWaysInTheAcceptedYears) {
  struct {
    DATE date;
    SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, ms
  } const cases[] = {
      {2.5, {1900, 1, 1, 1, 12, 0, 0, 0}},
      {0, {1899, 12, 6, 30, 0, 0, 0, 0}},
      {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
      {36526.000011574074, {2000, 1, 6, 1, 0, 0, 1, 0}},
      {45000.5 + 0.123 / 86400, {2023, 3, 3, 15, 12, 0, 0, 123}},
      {-657434, {100, 1, 5, 1, 0, 0, 0, 0}},
      {2958465.9999999884, {9999, 12, 5, 31, 23, 59, 59, 999}},
  };
  // Day 0 is 30 December 1899. For negative dates the fraction still counts forward within the
  // day, so -1.25 is 06:00 on the 29th. The last two rows are the first day of year 100 and the
  // last millisecond of year 9999.
  for (const auto& c : cases) {
    SYSTEMTIME t{};
    ASSERT_EQ(VariantTimeToSystemTime(c.date, &t), 1) << c.date;
    // SYSTEMTIME is eight 16-bit fields without padding, so comparing bytes compares all fields,
    // the day of the week included.
    EXPECT_EQ(std::memcmp(&t, &c.time, sizeof t), 0)
        << c.date << ": " << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":" << t.wMinute
        << ":" << t.wSecond << "." << t.wMilliseconds << " dow " << t.wDayOfWeek;
    DATE back = 0;
    ASSERT_EQ(SystemTimeToVariantTime(&c.time, &back), 1);
    // The tolerance of 1e-9 days is about 0.09 milliseconds, finer than the one-millisecond step
    // of SYSTEMTIME.
    EXPECT_NEAR(back, c.date, 1e-9);
  }
  SYSTEMTIME out{};
  // One day before the first accepted day, the day after the last one, and two values that are no
  // dates.
  for (DATE refused : {-657435.0, 2958466.0, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    EXPECT_EQ(VariantTimeToSystemTime(refused, &out), 0) << refused;
  }
  // Year 99, 29 February outside a leap year, month 13, hour 24 and 1000 milliseconds.
  const SYSTEMTIME bad[] = {{99, 12, 0, 31, 0, 0, 0, 0},  {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0},
                            {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& t : bad) {
    DATE d = 0;
    EXPECT_EQ(SystemTimeToVariantTime(&t, &d), 0) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
  }
  SYSTEMTIME leap{2024, 2, 0, 29, 0, 0, 0, 0};
  DATE d = 0;
  // The day of the week is left at 0 although this date is a Thursday, so the conversion does not
  // check that field.
  EXPECT_EQ(SystemTimeToVariantTime(&leap, &d), 1);
}

}  // namespace
