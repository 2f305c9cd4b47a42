// Typed values: copies, what a value without data is, and equality by type.
#include "typed_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks SdlTypedValue through its factory functions: values are built from plain C data, compared
// with Equals and read back. The factories return owning pointers while Equals takes a raw one, so
// the temporaries inside a comparison live just to the end of that statement. Time supplies
// timestamps for the equality test; a text that does not build is reported without stopping the
// test, and the value is returned all the same.
KvTimestamp Time(const char* text) {
  KvTimestamp value{};
  EXPECT_EQ(KvTimestampBuild(&value, text, 1), STS_KORVANE_SUCCESS) << text;
  return value;
}

TEST(SdlTypedValueTest, IntegerListsCompareInOrderOrAsSets) {
  const int32_t a[] = {1, 2};
  const int32_t b[] = {2, 1};
  // Holds no member that a lacks, yet lacks 1: a set comparison that looked one way would call the
  // lists equal.
  const int32_t c[] = {2, 2};
  auto first = SdlTypedValue::List(KV_INTEGER_LIST, 2, a);
  auto second = SdlTypedValue::List(KV_INTEGER_LIST, 2, b);
  // The second argument asks for the same order: without it {1, 2} equals {2, 1}, with it not.
  EXPECT_TRUE(first->Equals(second.get(), false));
  EXPECT_FALSE(first->Equals(second.get(), true));
  EXPECT_FALSE(first->Equals(SdlTypedValue::List(KV_INTEGER_LIST, 2, c).get(), false));
  // The shorter list is a prefix of the longer one, so the counts must be compared too.
  EXPECT_FALSE(first->Equals(SdlTypedValue::List(KV_INTEGER_LIST, 1, a).get(), false));
  EXPECT_FALSE(first->Equals(nullptr, true));
}

TEST(SdlTypedValueTest, EqualityByType) {
  const KvTimestamp times_a[] = {Time("2001-01-01 00:00:00"), Time("2002-02-02 00:00:00")};
  // Differs by one second in the first element, while the last elements agree.
  const KvTimestamp times_b[] = {Time("2001-01-01 00:00:01"), Time("2002-02-02 00:00:00")};
  EXPECT_FALSE(SdlTypedValue::List(KV_TIMESTAMP_LIST, 2, times_a)
                   ->Equals(SdlTypedValue::List(KV_TIMESTAMP_LIST, 2, times_b).get(), true));
  EXPECT_TRUE(SdlTypedValue::List(KV_TIMESTAMP_LIST, 2, times_a)
                  ->Equals(SdlTypedValue::List(KV_TIMESTAMP_LIST, 2, times_a).get(), true));
  // Texts: both absent, or equal.
  EXPECT_TRUE(SdlTypedValue::Text(nullptr, 5)->Equals(SdlTypedValue::Text(nullptr, 5).get(), true));
  EXPECT_FALSE(SdlTypedValue::Text("a", 5)->Equals(SdlTypedValue::Text(nullptr, 5).get(), true));
  EXPECT_FALSE(SdlTypedValue::Text("a", 5)->Equals(SdlTypedValue::Text("a", 15).get(), true));  // KV_TEXT
  const char* strings_a[] = {"x", nullptr};
  const char* strings_b[] = {"x", ""};
  EXPECT_FALSE(SdlTypedValue::List(KV_STRING_LIST, 2, strings_a)
                   ->Equals(SdlTypedValue::List(KV_STRING_LIST, 2, strings_b).get(), true));
  // Numerics by value, whatever their scale; floats numerically.
  KvNumeric one{};
  KvNumeric one_again{};
  KvNumericBuild(&one, "1.5", 10, 1);
  // Built with scale 2 against scale 1 above, so equality has to come from the value 1.5.
  KvNumericBuild(&one_again, "1.50", 10, 2);
  EXPECT_TRUE(SdlTypedValue::Numeric(one)->Equals(SdlTypedValue::Numeric(one_again).get(), true));
  // The two zeros differ in their sign bit, so a comparison of bytes would fail here.
  EXPECT_TRUE(SdlTypedValue::Double(0.0)->Equals(SdlTypedValue::Double(-0.0).get(), true));
  EXPECT_FALSE(SdlTypedValue::Integer(1)->Equals(SdlTypedValue::Short(1).get(), true));
  EXPECT_TRUE(std::make_unique<SdlTypedValue>()->Equals(std::make_unique<SdlTypedValue>().get(), true));
  // Byte strings by their bytes and length.
  EXPECT_FALSE(SdlTypedValue::Bytes(2, "ab", 0)->Equals(SdlTypedValue::Bytes(3, "abc", 0).get(), true));
}

TEST(SdlTypedValueTest, CopiesAreDeepAndUnknownTypesAreRefused) {
  std::string text = "before";
  auto copy = SdlTypedValue::Text(text.c_str(), 5);
  // Changes the source after the copy was made; a value that kept the pointer would now read
  // "Xefore".
  text[0] = 'X';
  EXPECT_STREQ(copy->TextValue(), "before");
  const char* strings[] = {"one", "two"};
  const uint32_t dims[] = {2};
  auto list = SdlTypedValue::Copy(KV_STRING_LIST, strings, 1, dims);
  ASSERT_NE(list, nullptr);
  // Compares addresses, not texts: copying just the array of pointers would still pass the text
  // check below.
  EXPECT_NE(static_cast<char* const*>(list->data())[0], strings[0]);
  EXPECT_STREQ(static_cast<char* const*>(list->data())[1], "two");
  // A value without data has rank 0.
  EXPECT_EQ(SdlTypedValue::List(KV_LONG_LIST, 0, nullptr)->rank(), 0u);
  EXPECT_EQ(SdlTypedValue::Copy(KV_ANY, "x", 0, nullptr), nullptr);
  EXPECT_EQ(SdlTypedValue::Copy(777, "x", 0, nullptr), nullptr);
  // Nine dimensions of 1 describe a single element, which the data does hold, so the refusal comes
  // from the rank.
  const uint32_t nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int32_t one = 1;
  EXPECT_EQ(SdlTypedValue::Copy(KV_INTEGER_ARRAY, &one, 9, nine), nullptr);
}

}  // namespace
