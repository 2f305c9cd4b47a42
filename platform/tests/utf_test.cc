// The replacing conversions and the UTF-16 cut; the checking forms are exercised through
// the component layer's texts.
#include <gtest/gtest.h>

#include <string>

#include "kvplatform/utf.h"

namespace {

using kv::platform::CutUtf16;
using kv::platform::Utf16ToUtf8Replacing;
using kv::platform::Utf8ToUtf16Replacing;

TEST(UtfReplacing, IllFormedPiecesBecomeTheReplacementCharacter) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\xC3\xA9z", u"a\u00E9z"},                 // well formed
      {"\xF0\x9F\x98\x80", u"\U0001F600"},         // a pair
      {"a\xFF" "b", u"a\uFFFDb"},                  // a stray byte
      {"\xC3", u"\uFFFD"},                         // truncated at the end
      {"\xE0\x80\x80x", u"\uFFFD\uFFFD\uFFFDx"},   // overlong: each byte replaced
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.utf16) << c.utf8;

  EXPECT_EQ(Utf16ToUtf8Replacing(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8Replacing(std::u16string(u"x\xD800y")), "x\xEF\xBF\xBDy");  // lone high half
  EXPECT_EQ(Utf16ToUtf8Replacing(std::u16string(u"\xDC00")), "\xEF\xBF\xBD");      // lone low half
}

TEST(UtfCut, KeepsSurrogatePairsWhole) {
  const std::u16string text = u"ab\U0001F600c";  // units: a b D83D DE00 c
  EXPECT_EQ(CutUtf16(text, 10), 5u);
  EXPECT_EQ(CutUtf16(text, 4), 4u);
  EXPECT_EQ(CutUtf16(text, 3), 2u);  // would split the pair
  EXPECT_EQ(CutUtf16(text, 2), 2u);
  EXPECT_EQ(CutUtf16(text, 0), 0u);
}

}  // namespace
