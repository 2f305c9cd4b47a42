// Reading bulk-write sections: words and sized blocks in either byte order, and
// reads that run past the data refused and told apart from bytes that can never
// be right; and the relationship editor that applies their changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "wire_sections.h"

namespace kvs {
namespace {

std::string Word(uint32_t v, bool foreign) {
  std::string out;
  AppendWord(&out, v, foreign);
  return out;
}

// A sized block: its size word, then `tag` and `body`.
std::string Block(uint32_t tag, const std::string& body, bool foreign) {
  return Word(static_cast<uint32_t>(4 + body.size()), foreign) + Word(tag, foreign) + body;
}

TEST(WireReaderTest, WordsAndBlocksReadAlikeInEitherOrder) {
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "foreign order" : "own order");
    const std::string body = Word(0xA1B2C3D4u, foreign) + "xyz!";
    const std::string data = Word(3, foreign) + Word(7, foreign) + Word(0x01020304u, foreign) +
                             Word(0xFFFFFFFEu, foreign) + Block(kAttributeTag, body, foreign) + Word(99, foreign);
    WireReader in(data, foreign);
    uint32_t count = 0;
    ASSERT_TRUE(in.Word(&count));
    uint32_t words[3] = {};
    ASSERT_TRUE(in.Words(count, words));
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[1], 0x01020304u);
    EXPECT_EQ(words[2], 0xFFFFFFFEu);
    std::string_view block;
    ASSERT_TRUE(in.SizedBlock(kAttributeTag, &block));
    EXPECT_EQ(block, Word(kAttributeTag, foreign) + body);
    uint32_t last = 0;
    ASSERT_TRUE(in.Word(&last));
    EXPECT_EQ(last, 99u);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_FALSE(in.RanOut());
  }
}

TEST(WireReaderTest, ShortOrWrongReadsAreRefusedAndOnlyShortOnesRanOut) {
  const bool foreign = false;
  const std::string block = Block(kRelationshipTag, "12345678", foreign);
  struct Case {
    const char* what;
    std::string data;
    bool ran_out;  // more data could complete the read
  } cases[] = {
      {"block cut inside its bytes", block.substr(0, block.size() - 1), true},
      {"block cut inside its size word", block.substr(0, 3), true},
      {"block with another tag", Block(kAttributeTag, "12345678", foreign), false},
      {"block too small for its tag", Word(4, foreign) + Word(kRelationshipTag, foreign), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader in(c.data, foreign);
    std::string_view out;
    EXPECT_FALSE(in.SizedBlock(kRelationshipTag, &out));
    EXPECT_EQ(in.RanOut(), c.ran_out);
  }
  // Words: a count beyond the data is refused whole, nothing read.
  const std::string two = Word(1, foreign) + Word(2, foreign);
  WireReader in(two, foreign);
  uint32_t words[3] = {};
  EXPECT_FALSE(in.Words(3, words));
  EXPECT_TRUE(in.RanOut());
  EXPECT_EQ(in.Position(), 0u);
  EXPECT_TRUE(in.Words(0, static_cast<uint32_t*>(nullptr)));
  std::vector<uint32_t> read;
  ASSERT_TRUE(in.Words(2, &read));
  EXPECT_EQ(read, (std::vector<uint32_t>{1, 2}));
}

// The editor against the plain meaning of each operation, over random runs that mix
// appends, removes of one or many (of successors present, repeated and absent), removes
// of all and replacements, on a few lists at once: the lists end the same.
TEST(RelationshipEditorTest, EveryRunEndsAsThePlainOperationsWould) {
  std::mt19937 random(64);
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE(run);
    Relationships edited;
    std::map<uint32_t, std::vector<uint32_t>> plain;
    RelationshipEditor editor(&edited);
    for (int step = 0; step < 300; ++step) {
      const uint32_t relationship = random() % 3;
      const uint8_t op = static_cast<uint8_t>(kOpAppendOrdered + random() % 5);
      std::vector<uint32_t> oids(random() % 4 == 0 ? 0 : 1 + random() % 6);
      for (uint32_t& oid : oids) oid = random() % 12;  // few values: many repeats
      ASSERT_TRUE(editor.Apply(op, relationship, oids));
      std::vector<uint32_t>& list = plain[relationship];
      if (op == kOpAppendOrdered || op == kOpAdd) {
        list.insert(list.end(), oids.begin(), oids.end());
      } else if (op == kOpReplaceOrdered) {
        list = oids;
      } else if (oids.empty()) {
        list.clear();
      } else {
        for (uint32_t oid : oids) {
          const auto first = std::find(list.begin(), list.end(), oid);
          if (first != list.end()) list.erase(first);
        }
      }
    }
    EXPECT_FALSE(editor.Apply(9, 0, {}));
    editor.Finish();
    for (const auto& [relationship, list] : plain) EXPECT_EQ(edited.Of(relationship), list) << relationship;
  }
}

}  // namespace
}  // namespace kvs
