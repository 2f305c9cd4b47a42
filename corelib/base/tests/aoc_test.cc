// Tests of the ASCII and 16-bit string functions.
#include "kvbase/aoc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvbase/utf16.h"

namespace aoc_test {

// Checks the byte string functions and their 16-bit counterparts, mostly by running tables of
// inputs through them. Comparison results are reduced to -1, 0 or 1 here, so a table fixes the
// order of two strings and not the size of the difference. The copy tests fill the target with 'X'
// first, which makes a missing terminator or a byte written too far visible. The 16-bit tests get
// their input from Utf16Text, which lays the units out byte by byte. No test depends on another.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(AocCompare, CaseInsensitiveSignedComparison) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "ABD", -1},
      {"ab", "ABC", -1},
      {"ABC", "abc", 0},
      {"Zebra", "apple", 1},
      {"", "", 0},
      {"a", "", 1},
      // Bytes above 127 are negative and never folded.
      {"\xe9", "a", -1},
      {"\xc9", "\xe9", -1},
      {"[", "a", -1},  // '[' sits between 'Z' and 'a'; folding must not shift it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(aoccasecmp(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must turn the sign round; a comparison that treats its two sides
    // differently fails here.
    EXPECT_EQ(Sign(aoccasecmp(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
  // The result is the difference of the folded characters.
  EXPECT_EQ(aoccasecmp("abc", "ABD"), 'c' - 'd');
  // As a signed char 0xE9 is -23 and 'a' is 97, so the result is -120.
  EXPECT_EQ(aoccasecmp("\xe9", "a"), static_cast<signed char>('\xe9') - 'a');
}

TEST(AocCompare, BoundedComparison) {
  EXPECT_EQ(aocncasecmp("ab", "abc", 2), 0);
  // The third position compares the terminator of "ab" with 'c', so the shorter string comes
  // first.
  EXPECT_LT(aocncasecmp("ab", "abc", 3), 0);
  EXPECT_EQ(aocncasecmp("ABX", "aby", 2), 0);
  EXPECT_LT(aocncasecmp("ABX", "aby", 3), 0);
  // A bound of 0 compares nothing, so even different strings are equal.
  EXPECT_EQ(aocncasecmp("x", "y", 0), 0);
  // A bound beyond both strings is harmless because the comparison ends at the terminator.
  EXPECT_EQ(aocncasecmp("Same", "sAME", 100), 0);
}

TEST(AocCopy, FoldingCopiesAndTerminators) {
  char dst[16];
  std::memset(dst, 'X', sizeof dst);
  aocntolower(dst, "ABC", 3);
  // Four bytes are taken explicitly since the result has no terminator; the 'X' shows that the
  // fourth was not touched.
  EXPECT_EQ(std::string(dst, 4), "abcX") << "n equal to the length leaves no terminator";

  std::memset(dst, 'X', sizeof dst);
  // The source ends before the bound does, so here the terminator is copied too.
  aocntolower(dst, "AB", 5);
  EXPECT_STREQ(dst, "ab");

  std::memset(dst, 'X', sizeof dst);
  // This form terminates even when n equals the length, so the target needs n + 1 bytes.
  aocntolowern(dst, "ABC", 3);
  EXPECT_STREQ(dst, "abc");

  std::memset(dst, 'X', sizeof dst);
  aocntoupn(dst, "abcdef", 4);
  EXPECT_STREQ(dst, "ABCD");

  std::memset(dst, 'X', sizeof dst);
  aocntoup(dst, "a\xe9z", 3);
  // The byte above 127 passes unfolded between two letters that are raised.
  EXPECT_EQ(std::string(dst, 4), "A\xe9ZX");

  // '[' follows 'Z' directly in ASCII, so a range check that is one too wide would change it.
  EXPECT_STREQ(aoctolower(dst, "Mixed[1]"), "mixed[1]");
  EXPECT_STREQ(aoctoup(dst, "mixed_\x80z"), "MIXED_\x80Z");
}

TEST(AocCopy, BoundedCopyZeroFillsAndTerminates) {
  char dst[6];
  std::memset(dst, 'X', sizeof dst);
  aocncpyn_f(dst, "ab", 5);
  // With n = 5 the zeros reach index 5, so all six bytes of the target are written.
  EXPECT_EQ(std::memcmp(dst, "ab\0\0\0\0", 6), 0);

  std::memset(dst, 'X', sizeof dst);
  // Five characters and the terminator exactly fill the six bytes.
  aocncpyn_f(dst, "abcdefgh", 5);
  EXPECT_STREQ(dst, "abcde");

  char* copy = aocdup("copy me");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "copy me");
  // The duplicate comes from the C heap and belongs to the caller.
  std::free(copy);
}

TEST(AocNumbers, DecimalAndHexadecimal) {
  // Each text is read by both functions. Parsing stops at the first character that is no digit of
  // the base, so "0x1F" is 0 in decimal and 31 in hexadecimal. The hexadecimal result is held
  // within 32 bits although it is returned as 64: "80000000" is 2^31 and becomes INT32_MAX, while
  // "-80000000" is exactly INT32_MIN.
  struct Case {
    const char* text;
    int64_t dec;
    int64_t hex;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"  42", 42, 0x42},
      {"-17x", -17, -0x17},
      {"+9", 9, 9},
      {"ff", 0, 255},
      {"0x1F", 0, 31},
      {"9223372036854775807", INT64_MAX, INT32_MAX},
      {"7fffffff", 7, INT32_MAX},
      {"80000000", 80000000, INT32_MAX},
      {"-80000000", -80000000, INT32_MIN},
      {"-80000001", -80000001, INT32_MIN},
      {"FFFFFFFFFF", 0, INT32_MAX},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aocatoint64(c.text), c.dec) << c.text;
    EXPECT_EQ(aochextoint64(c.text), c.hex) << c.text;
  }
}

// Builds a little-endian 16-bit string with its zero unit in a byte buffer,
// at an odd offset so that unaligned access is exercised.
class Utf16Text {
 public:
  // The single leading byte provides the offset that get() skips. Units are stored low byte first,
  // so 0x4E00 becomes 00 4E.
  explicit Utf16Text(std::initializer_list<uint16_t> units) : bytes_(1) {
    for (uint16_t u : units) {
      bytes_.push_back(static_cast<unsigned char>(u & 0xFF));
      bytes_.push_back(static_cast<unsigned char>(u >> 8));
    }
    bytes_.push_back(0);
    bytes_.push_back(0);
  }
  // Points into the vector, so it is valid only as long as this object lives.
  const utf16* get() const { return reinterpret_cast<const utf16*>(bytes_.data() + 1); }

 private:
  std::vector<unsigned char> bytes_;
};

TEST(Utf16, LengthInBytes) {
  Utf16Text ab({'A', 'B'});
  EXPECT_EQ(utf16strlen(ab.get(), 100), 4u);
  // The limit counts bytes, and three bytes hold only one whole unit, hence 2.
  EXPECT_EQ(utf16strlen(ab.get(), 3), 2u);
  EXPECT_EQ(utf16strlen(ab.get(), 4), 4u);
  EXPECT_EQ(utf16strlen(ab.get(), 0), 0u);
  // A unit with a zero low byte is not the end.
  Utf16Text wide({0x0100, 0x4E00, 'x'});
  // Three units of two bytes. A search for a single zero byte would stop at once, since 0x0100
  // begins with 00.
  EXPECT_EQ(utf16strlen(wide.get(), 100), 6u);
}

TEST(Utf16, CompareWholeUnits) {
  // sign is the expected order of the exact comparison, case_sign that of the folded one. "aB"
  // against "Ab" gives 1 exactly, as 97 is above 65, but 0 when folded.
  struct Case {
    Utf16Text a;
    Utf16Text b;
    int sign;
    int case_sign;
  };
  const Case cases[] = {
      {Utf16Text({'A', 'B'}), Utf16Text({'A', 'B'}), 0, 0},
      {Utf16Text({'A', 'B'}), Utf16Text({'A', 'C'}), -1, -1},
      {Utf16Text({'a', 'B'}), Utf16Text({'A', 'b'}), 1, 0},
      {Utf16Text({'A'}), Utf16Text({'A', 'B'}), -1, -1},
      // Units whose low byte is zero still take part in the comparison.
      {Utf16Text({'A', 0x0100}), Utf16Text({'A', 0x0200}), -1, -1},
      {Utf16Text({'A', 0x0100}), Utf16Text({'A'}), 1, 1},
      {Utf16Text({0x4E00, 'x'}), Utf16Text({0x4E00, 'y'}), -1, -1},
      {Utf16Text({0x00C9}), Utf16Text({0x00E9}), -1, -1},  // only ASCII folds
  };
  // The loop runs by index so that a failure can name the case; the units themselves do not print
  // as text.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Sign(utf16strcmp(c.a.get(), c.b.get())), c.sign) << "case " << i;
    EXPECT_EQ(Sign(utf16strcmp(c.b.get(), c.a.get())), -c.sign) << "case " << i;
    EXPECT_EQ(Sign(utf16casecmp(c.a.get(), c.b.get())), c.case_sign) << "case " << i;
  }
}

TEST(Utf16, DuplicateKeepsZeroUnit) {
  Utf16Text text({'h', 0x0100, 'i'});
  utf16* copy = utf16dup(text.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(utf16strlen(copy, 100), 6u);
  EXPECT_EQ(utf16strcmp(copy, text.get()), 0);
  // Index 3 is the unit after the three copied ones, so the terminator must have been duplicated
  // as well.
  EXPECT_EQ(copy[3], 0);
  std::free(copy);
}

}  // namespace aoc_test
