// Stored forms of key descriptors and the journal checksum.
#include "kvstore/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace kvstore {
namespace codec_test {

TEST(CodecTest, KeyDescriptorHasItsFixedLittleEndianForm) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_STRING, 300 - 260, 0), 1u);
  const std::string bytes = EncodeKeyDsc(dsc);
  const std::string expected_head(
      "\x02\x02\x52\x00\x2C\x00"           // counts, entry length 82, key length 44
      "\x04\x00\x26\x00\x06\x00\x01\x00"   // int32 at 38, ascending
      "\x28\x00\x2A\x00\x0B\x00\x00\x00",  // 40-byte text at 42, descending
      22);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(KVS_KEY_DSC_SIZE));
  EXPECT_EQ(bytes.substr(0, 22), expected_head);
  EXPECT_EQ(bytes.substr(22), std::string(16, '\0'));
  kvs_key_dsc back{};
  ASSERT_TRUE(DecodeKeyDsc(bytes, &back));
  EXPECT_EQ(EncodeKeyDsc(back), bytes);
  EXPECT_EQ(back.seg[1].size, 40);
  EXPECT_FALSE(DecodeKeyDsc(bytes.substr(1), &back));
  EXPECT_FALSE(DecodeKeyDsc(bytes + "x", &back));
}

TEST(CodecTest, Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
}

}  // namespace codec_test
}  // namespace kvstore
