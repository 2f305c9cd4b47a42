// Index batch key entries: whole batches decode, anything that does not fit
// the descriptor or the bytes is refused without a partial result.
#include "kvstore/key_entries.h"

#include <gtest/gtest.h>

#include <string>

namespace kvstore {
namespace key_entries_test {

// Encodes one batch entry: the key length in two bytes, low byte first, then the key. "efgh2"
// becomes 5, 0 and its five characters.
std::string Entry(const std::string& key) {
  std::string out;
  out.push_back(static_cast<char>(key.size() & 0xFF));
  out.push_back(static_cast<char>(key.size() >> 8));
  return out + key;
}

TEST(KeyEntriesTest, FixedAndVariableLayoutsDecode) {
  kvs_key_dsc fixed;
  // Two segments of 4 and 1 bytes make a fixed key of 5 bytes, which is the length of "abcd1" and
  // "efgh2". The init call returns 1 on success.
  ASSERT_EQ(kvs_index_key_dsc_init(&fixed, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_UINT8, 1, 1), 1u);
  const std::string batch = Entry("abcd1") + Entry("efgh2");
  std::vector<IndexEntry> entries;
  ASSERT_EQ(
      DecodeIndexKeyEntries(fixed, batch.data(), batch.data() + batch.size(), 2, {7, 8}, {70, 80}, &entries),
      STS_SS_NORMAL);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].key, "efgh2");
  EXPECT_EQ(entries[1].oid, 8u);
  EXPECT_EQ(entries[1].class_id, 80u);

  kvs_key_dsc text;
  ASSERT_EQ(kvs_index_key_dsc_init(&text, 1, KVS_KEY_STRING, 10, 1), 1u);
  // The second key has exactly the 10 bytes that the descriptor allows, the longest that may pass.
  const std::string words = Entry("a") + Entry("longer one");
  entries.clear();
  // With no class list given, the entries must get class 0.
  ASSERT_EQ(DecodeIndexKeyEntries(text, words.data(), words.data() + words.size(), 2, {1, 2}, {}, &entries),
            STS_SS_NORMAL);
  EXPECT_EQ(entries[1].key, "longer one");
  EXPECT_EQ(entries[1].class_id, 0u);
}

TEST(KeyEntriesTest, MalformedBatchesAreRefusedWhole) {
  kvs_key_dsc fixed;
  ASSERT_EQ(kvs_index_key_dsc_init(&fixed, 1, KVS_KEY_INT32, 4, 1), 1u);
  kvs_key_dsc text;
  ASSERT_EQ(kvs_index_key_dsc_init(&text, 1, KVS_KEY_STRING, 8, 1), 1u);
  // Starts as a valid descriptor and loses only its segments, so the refusal can come from nothing
  // else.
  kvs_key_dsc broken = fixed;
  broken.count = 0;
  // Lengths are wrong in several ways: "abcde" is 5 bytes where the fixed key takes 4, "123456789"
  // is 9 where the text key allows 8, and the entry cut to 4 bytes announces 3 key bytes but holds
  // 2. Too few object identifiers gives a different status from too few bytes.
  struct Case {
    const char* what;
    const kvs_key_dsc* dsc;
    std::string bytes;
    uint32_t count;
    std::vector<Oid> oids;
    KvStatus expect;
  } cases[] = {
      {"count beyond the data", &fixed, Entry("abcd"), 2, {1, 2}, STS_KVS_INVKEYLEN},
      {"count beyond the objects", &fixed, Entry("abcd") + Entry("efgh"), 2, {1}, STS_KVS_INVNUMIDS},
      {"no entries", &fixed, "", 0, {}, STS_KVS_INVNUMIDS},
      {"wrong fixed length", &fixed, Entry("abcde") + "x", 1, {1}, STS_KVS_INVKEYLEN},
      {"length beyond the bytes", &text, Entry("abc").substr(0, 4), 1, {1}, STS_KVS_INVKEYLEN},
      {"length above the key length", &text, Entry("123456789"), 1, {1}, STS_KVS_INVKEYLEN},
      {"empty text key", &text, Entry(""), 1, {1}, STS_KVS_INVKEYLEN},
      {"trailing bytes", &text, Entry("abc") + "zz", 1, {1}, STS_KVS_INVKEYLEN},
      {"cut length field", &text, Entry("abc") + "\x01", 2, {1, 2}, STS_KVS_INVKEYLEN},
      {"invalid descriptor", &broken, Entry("abcd"), 1, {1}, STS_KVS_INVNUMSEG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new vector for each case, so that the emptiness check catches entries decoded before the
    // fault was met, such as the valid first one in "cut length field".
    std::vector<IndexEntry> entries;
    EXPECT_EQ(DecodeIndexKeyEntries(*c.dsc, c.bytes.data(), c.bytes.data() + c.bytes.size(), c.count, c.oids,
                                    {}, &entries),
              c.expect);
    EXPECT_TRUE(entries.empty());
  }
}

}  // namespace key_entries_test
}  // namespace kvstore
