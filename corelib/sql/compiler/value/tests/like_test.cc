// LIKE patterns: their translated form and the matcher, which must answer as trying every
// occurrence of a run would, without its backtracking.
#include "kvsqlvalue/like.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Translated(const char* pattern, char escape) {
  char* text = sqlTranslateLikePattern(pattern, escape);
  std::string out = text != nullptr ? text : "";
  free(text);
  return out;
}

bool Matches(const std::string& text, const char* pattern, char escape = 0) {
  return sqlLikeMatches(text.c_str(), Translated(pattern, escape).c_str());
}

TEST(LikePatterns, TranslationRemovesTheEscapeAndOrdersWildcards) {
  EXPECT_EQ(Translated("a%%b", 0), "a\x02" "b");
  EXPECT_EQ(Translated("%_", 0), "\x01\x02");
  EXPECT_EQ(Translated("a!%b", '!'), "a%b");
  EXPECT_EQ(Translated("a!!", '!'), "a!");
  EXPECT_EQ(Translated("a!%", 0), "a!\x02");
}

TEST(LikePatterns, MatchingAnswersForEachWildcard) {
  const struct {
    const char* text;
    const char* pattern;
    char escape;
    bool match;
  } cases[] = {
      {"a", "a%", 0, true},    {"abc", "a%", 0, true},  {"a", "a_", 0, false},  {"ab", "a_", 0, true},
      {"", "", 0, true},       {"a", "", 0, false},     {"", "%", 0, true},     {"", "_%", 0, false},
      {"50%", "50!%", '!', true}, {"500", "50!%", '!', false}, {"abcbd", "a%b_", 0, true},
      {"xyz", "%_", 0, true},  {"xyz", "_%", 0, true},  {"abab", "%ab", 0, true}, {"abac", "%ab", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.text, c.pattern, c.escape), c.match) << c.text << " LIKE " << c.pattern;
  }
}

// The wildcards' own bytes typed in a pattern (or escaped) are characters like any other:
// only '%', '_' and the escape are special.
TEST(LikePatterns, TheWildcardBytesThemselvesAreLiterals) {
  EXPECT_EQ(Translated("a\x01" "b", 0), "a\x02\x01\x01" "b");
  EXPECT_EQ(Translated("\x02%_", 0), "\x02\x01\x02\x01\x02");
  EXPECT_EQ(Translated("%\x02", 0), "\x02\x02\x01\x02");
  EXPECT_EQ(Translated("!\x01", '!'), "\x02\x01\x01");
  const struct {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a\x01" "b", "a\x01" "b", true}, {"axb", "a\x01" "b", false},  {"axyb", "a\x02" "b", false},
      {"ab", "a\x02" "b", false},        {"a\x02" "b", "a\x02" "b", true}, {"\x02x", "\x02_", true},
      {"\x02", "\x02_", false},         {"zz\x02", "%\x02", true},     {"zz\x01", "%\x02", false},
      {"\x01\x02", "_\x02", true},      {"\x02\x02yz", "\x02%z", true}, {"\x01", "%", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.text, c.pattern), c.match) << c.text << " LIKE " << c.pattern;
}

TEST(LikePatterns, ManyRunsOverALongTextDoNotBacktrackExponentially) {
  // Each run restarts only from its own last start; a recursive matcher tries every
  // split of the text among the runs.
  const std::string text(4000, 'a');
  EXPECT_FALSE(Matches(text, "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
  EXPECT_TRUE(Matches(text + "b", "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
}

}  // namespace
