// Field scanner: empty fields, the last field, and fields cut to the destination.
#include "kvbase/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scan_test {

std::vector<std::string> SplitFields(const char* text, char separator, size_t size) {
  scan_state state;
  scan_init(&state, separator, text);
  std::vector<std::string> fields;
  std::vector<char> destination(size + 1, 'X');
  while (scan_get(&state, destination.data(), size) != nullptr) {
    EXPECT_EQ(destination[size], 'X') << "wrote past the destination";
    fields.emplace_back(destination.data());
  }
  return fields;
}

TEST(ScanTest, SplitsAtTheSeparator) {
  const struct {
    const char* text;
    char separator;
    size_t size;
    std::vector<std::string> fields;
  } cases[] = {
      {"a::b", ':', 16, {"a", "", "b"}},
      {"a:", ':', 16, {"a", ""}},
      {":", ':', 16, {"", ""}},
      {"", ':', 16, {""}},
      {"host:1234:tcp", ':', 16, {"host", "1234", "tcp"}},
      {"a b", ' ', 16, {"a", "b"}},
      // A field as long as the destination is cut and still terminated, and
      // the scan carries on after the whole field.
      {"abcdef:gh", ':', 4, {"abc", "gh"}},
      {"abcd", ':', 4, {"abc"}},
      {"abc:d", ':', 4, {"abc", "d"}},
      {"x:y", ':', 1, {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitFields(c.text, c.separator, c.size), c.fields) << '"' << c.text << "\" size " << c.size;
  }
}

TEST(ScanTest, NothingToScan) {
  scan_state state;
  char destination[8];
  scan_init(&state, ':', nullptr);
  EXPECT_EQ(scan_get(&state, destination, sizeof destination), nullptr);

  scan_init(&state, ':', "a:b");
  EXPECT_EQ(scan_get(&state, destination, 0), nullptr);
  EXPECT_EQ(scan_get(&state, nullptr, 8), nullptr);
  // Refused calls leave the position where it was.
  ASSERT_NE(scan_get(&state, destination, sizeof destination), nullptr);
  EXPECT_STREQ(destination, "a");
}

}  // namespace scan_test
