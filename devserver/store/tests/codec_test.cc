// Stored forms of key descriptors and the journal checksum.
#include "kvstore/codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// One bit at a time, straight from the polynomial.
uint32_t BitwiseCrc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

TEST(CodecTest, Crc32OfAnyLengthAndAlignmentAgreesWithTheBitwiseDefinition) {
  std::mt19937 random(7);
  std::string buffer(5000, '\0');
  for (char& c : buffer) c = static_cast<char>(random());
  // Every length around the 16- and 64-byte steps of the wide path, at every offset
  // within a 16-byte line, and a few long ones.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 1000, 1023, 1024, 4096, 4999 - 15}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const std::string bytes = buffer.substr(offset, n);
      ASSERT_EQ(Crc32(buffer.data() + offset, n), BitwiseCrc32(bytes)) << "length " << n << " offset " << offset;
    }
  }
  // Continued in pieces, split anywhere.
  const std::string bytes = buffer.substr(3, 777);
  for (size_t cut : {0, 1, 63, 64, 65, 300, 776, 777}) {
    const uint32_t head = Crc32(bytes.data(), cut);
    EXPECT_EQ(Crc32Update(head, bytes.data() + cut, bytes.size() - cut), BitwiseCrc32(bytes)) << "cut " << cut;
  }
  // All ones and all zeros (no lane stays zero by accident).
  for (char fill : {'\0', '\xFF'}) {
    const std::string same(300, fill);
    EXPECT_EQ(Crc32(same.data(), same.size()), BitwiseCrc32(same));
  }
}

}  // namespace codec_test
}  // namespace kvstore
