// Keys the server makes from stored attribute values: index key bytes and
// entry-point key texts of every keyable type, in both byte orders, and
// damaged blocks refused.
#include "attribute_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kvs {
namespace {

constexpr uint32_t kAttribute = 77;

// An attribute block holding one value: tag, count, attribute, type, header,
// body; words in the stored order.
class Block {
 public:
  explicit Block(bool foreign) : foreign_(foreign) {}
  Block& Word(uint32_t v) {
    if (foreign_) v = __builtin_bswap32(v);
    data_.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Block& Raw(const std::string& bytes) {
    data_ += bytes;
    return *this;
  }
  std::string Value(uint8_t type, uint32_t header, const std::string& body) {
    std::string out;
    Block b(foreign_);
    b.Word(0x41545400).Word(1).Word(kAttribute);
    b.data_.push_back(static_cast<char>(type));
    b.Word(header).Raw(body);
    return b.data_;
  }
  const std::string& str() const { return data_; }

 private:
  bool foreign_;
  std::string data_;
};

std::string Le(uint64_t v, size_t n) { return std::string(reinterpret_cast<const char*>(&v), n); }
// Bytes of an n-byte number in the stored order.
std::string Stored(uint64_t v, size_t n, bool foreign) {
  std::string s = Le(v, n);
  if (foreign) std::reverse(s.begin(), s.end());
  return s;
}

kvs_key_dsc Descriptor(std::vector<int> types, std::vector<int> sizes) {
  kvs_key_dsc dsc;
  std::vector<int> ascending(types.size(), 1);
  EXPECT_EQ(kvs_index_key_dsc_init_v(&dsc, static_cast<int>(types.size()), types.data(), nullptr,
                                     sizes.data(), ascending.data()),
            1u);
  return dsc;
}

struct KeyCase {
  const char* what;
  uint8_t type;
  std::vector<std::pair<uint64_t, size_t>> words;  // body pieces in the stored order
  int key_type;
  int size;
  std::string index_key;                // host order
  std::vector<std::string> entry_keys;  // make-entry texts
};

class AttributeKeysTest : public ::testing::TestWithParam<bool> {};

TEST_P(AttributeKeysTest, EachKeyableTypeGivesTheClientsKeyBytesAndTexts) {
  const bool foreign = GetParam();
  const uint32_t minus_one = 0xFFFFFFFFu;
  const std::vector<KeyCase> cases = {
      {"byte", 38, {{0xFE, 1}}, KVS_KEY_UINT8, 1, "\xFE", {"254"}},
      {"boolean", 10, {{1, 1}}, KVS_KEY_UINT8, 1, std::string(1, '\1'), {"true"}},
      {"short", 42, {{0xCFC7, 2}}, KVS_KEY_INT16, 2, Le(0xCFC7, 2), {"-12345"}},
      {"integer", 46, {{minus_one, 4}}, KVS_KEY_INT32, 4, Le(minus_one, 4), {"-1"}},
      {"long", 50, {{1ull << 40, 8}}, KVS_KEY_INT64, 8, Le(1ull << 40, 8), {"1099511627776"}},
      {"date", 26, {{0, 4}}, KVS_KEY_UINT32, 4, Le(0, 4), {"0001-01-01"}},
      {"timestamp",
       30,
       {{60, 4}, {5, 4}},
       KVS_KEY_TIME,
       8,
       Le(60, 4) + Le(5, 4),
       {"0001-01-01 01:00:00.000005"}},
      // Interval words compare unsigned, so their sign bits are flipped.
      {"interval",
       34,
       {{1, 4}, {minus_one, 4}},
       KVS_KEY_TIME,
       8,
       Le(0x80000001u, 4) + Le(0x7FFFFFFFu, 4),
       {"+0 00:00:59.999999"}},
      // -0.0 keys as 0.0; floats have no entry-point key.
      {"float", 22, {{0x80000000u, 4}}, KVS_KEY_FLOAT, 4, Le(0, 4), {}},
      // An integer list: one key per distinct element, each once.
      {"integer list", 47, {{3, 4}, {7, 4}, {7, 4}, {2, 4}}, KVS_KEY_INT32, 4, Le(7, 4), {"2", "7"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    for (const auto& [v, n] : c.words) body += Stored(v, n, foreign);
    AttributeValues values;
    ASSERT_TRUE(DecodeAttributeBlock(Block(foreign).Value(c.type, static_cast<uint32_t>(body.size()), body),
                                     foreign, &values));
    const kvs_key_dsc dsc = Descriptor({c.key_type}, {c.size});
    const std::vector<std::string> keys = IndexKeysOf(values, {kAttribute}, dsc, foreign, nullptr);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), c.index_key);
    std::vector<std::string> texts = EntryPointKeysOf(values.at(kAttribute), 0, 0, false, foreign, nullptr);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, c.entry_keys);
  }
}

TEST_P(AttributeKeysTest, StringsListsAndSegmentsFillTheirPlaces) {
  const bool foreign = GetParam();
  Block block(foreign);
  // Two criteria: a string list of two distinct names (one repeated, one
  // null element) and an integer.
  Block strings(foreign);
  strings.Word(4).Word(4).Raw("Anna").Word(0xFFFFFFFFu).Raw(std::string(1, '\0')).Word(2).Raw("Bo");
  strings.Word(4).Raw("Anna");
  Block all(foreign);
  all.Word(0x41545400).Word(2);
  all.Word(1)
      .Raw(std::string(1, '\x0F'))
      .Word(static_cast<uint32_t>(strings.str().size()))
      .Raw(strings.str());
  all.Word(2).Raw(std::string(1, '\x2E')).Word(4).Raw(Stored(9, 4, foreign));
  AttributeValues values;
  ASSERT_TRUE(DecodeAttributeBlock(all.str(), foreign, &values));
  const kvs_key_dsc dsc = Descriptor({KVS_KEY_STRING, KVS_KEY_INT32}, {6, 4});
  const std::vector<std::string> keys = IndexKeysOf(values, {1, 2}, dsc, foreign, nullptr);
  // Anna, the null element (zeros ending in 1) and Bo, each with 9 after it.
  const std::vector<std::string> expected = {std::string("Anna\0\0", 6) + Le(9, 4),
                                             std::string("\0\0\0\0\0\1", 6) + Le(9, 4),
                                             std::string("Bo\0\0\0\0", 6) + Le(9, 4)};
  EXPECT_EQ(keys, expected);
  // Entry-point keys of the list: lower-cased unless case-sensitive, null
  // elements make none.
  std::vector<std::string> texts = EntryPointKeysOf(values.at(1), 0, 0, false, foreign, nullptr);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"anna", "bo"}));
  texts = EntryPointKeysOf(values.at(1), 0, 0, true, foreign, nullptr);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Anna", "Bo"}));

  // A single string criterion keys only the text's bytes, cut at its size.
  AttributeValues one;
  ASSERT_TRUE(DecodeAttributeBlock(block.Value(14, 7, "Korvane"), foreign, &one));
  EXPECT_EQ(IndexKeysOf(one, {kAttribute}, Descriptor({KVS_KEY_STRING}, {5}), foreign, nullptr),
            std::vector<std::string>{"Korva"});
  // Words of a text, each once.
  AttributeValues text;
  ASSERT_TRUE(DecodeAttributeBlock(block.Value(8, 16, "to be, or not TO"), foreign, &text));
  std::vector<std::string> words = EntryPointKeysOf(text.at(kAttribute), 1, 0, false, foreign, nullptr);
  EXPECT_EQ(words, (std::vector<std::string>{"to", "be,", "or", "not"}));
}

TEST_P(AttributeKeysTest, MissingNullOrMismatchedValuesHaveNoKeyAndDamagedBlocksAreRefused) {
  const bool foreign = GetParam();
  AttributeValues values;
  ASSERT_TRUE(DecodeAttributeBlock(Block(foreign).Value(46, 4, Stored(5, 4, foreign)), foreign, &values));
  EXPECT_TRUE(
      IndexKeysOf(values, {kAttribute + 1}, Descriptor({KVS_KEY_INT32}, {4}), foreign, nullptr).empty());
  EXPECT_TRUE(IndexKeysOf(values, {kAttribute}, Descriptor({KVS_KEY_INT64}, {8}), foreign, nullptr).empty());
  ASSERT_TRUE(DecodeAttributeBlock(Block(foreign).Value(4, 0, ""), foreign, &values));
  EXPECT_TRUE(IndexKeysOf(values, {kAttribute}, Descriptor({KVS_KEY_INT32}, {4}), foreign, nullptr).empty());
  EXPECT_EQ(EntryPointKeysOf(values.at(kAttribute), 0, 0, false, foreign, nullptr),
            std::vector<std::string>{"null"});
  // A list held by the server is read through the reader; one it cannot
  // read has no key.
  const std::string held = Stored(0xFFFFFFFEu, 4, foreign) + Stored(42, 4, foreign);
  ASSERT_TRUE(DecodeAttributeBlock(Block(foreign).Value(47, 8, held), foreign, &values));
  LargeValueReader reader = [&](uint32_t id, uint32_t bytes, std::string* data) {
    if (id != 42 || bytes != 8) return false;
    *data = Stored(3, 4, foreign) + Stored(1, 4, foreign);
    return true;
  };
  EXPECT_EQ(IndexKeysOf(values, {kAttribute}, Descriptor({KVS_KEY_INT32}, {4}), foreign, reader),
            (std::vector<std::string>{Le(3, 4), Le(1, 4)}));
  EXPECT_TRUE(IndexKeysOf(values, {kAttribute}, Descriptor({KVS_KEY_INT32}, {4}), foreign, nullptr).empty());

  // Counts and headers beyond the block, a wrong tag, bytes left over.
  const std::string good = Block(foreign).Value(46, 4, Stored(5, 4, foreign));
  const std::vector<std::string> damaged = {
      good.substr(0, good.size() - 1),
      Block(foreign).Value(46, 400, Stored(5, 4, foreign)),
      Block(foreign).Word(0x52454C00).Word(0).str(),
      good + "x",
      Block(foreign).Word(0x41545400).Word(0x7FFFFFFF).str(),
  };
  for (const std::string& block : damaged) EXPECT_FALSE(DecodeAttributeBlock(block, foreign, &values));
  // A damaged list inside a good block has no key rather than a wrong one.
  ASSERT_TRUE(DecodeAttributeBlock(Block(foreign).Value(47, 8, Stored(5, 4, foreign) + Stored(1, 4, foreign)),
                                   foreign, &values));
  EXPECT_TRUE(IndexKeysOf(values, {kAttribute}, Descriptor({KVS_KEY_INT32}, {4}), foreign, nullptr).empty());
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, AttributeKeysTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Foreign" : "Native";
                         });

}  // namespace
}  // namespace kvs
