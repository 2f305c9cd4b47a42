// Tests that a refused entry-point key is named in the error text (which, as every
// message, is cut at the message size).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvobjects/context.h"

namespace entrypoint_key_message_test {

constexpr uint32_t kTransfer = 65064;

std::string Cut(const std::string& text) { return text.substr(0, KV_STS_MSG_SIZE - 1); }

TEST(EntryPointKeyMessageTest, RefusedKeyIsQuoted) {
  KvContext context(0, kTransfer);
  int has = -1;

  const std::string long_key(257, 'k');
  EXPECT_EQ(context.CheckEntryPointArgs(long_key.c_str(), 257, 7, 0, &has), STS_KORVANE_INVALSTRINGSIZE);
  EXPECT_EQ(std::string(KvError()), Cut("KORVANE-E-INVALSTRINGSIZE, String " + long_key));

  // A key given with its length only is read no further than that length.
  std::vector<char> unterminated(300, 'x');
  EXPECT_EQ(context.CheckEntryPointArgs(unterminated.data(), 257, 7, 0, &has), STS_KORVANE_INVALSTRINGSIZE);
  EXPECT_EQ(std::string(KvError()), Cut("KORVANE-E-INVALSTRINGSIZE, String " + std::string(257, 'x')));

  EXPECT_EQ(context.CheckEntryPointArgs("abc", 0, 7, 0, &has), STS_KORVANE_INVALSTRINGSIZE);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALSTRINGSIZE, String  should be between 1 and 256 characters long");
}

}  // namespace entrypoint_key_message_test
