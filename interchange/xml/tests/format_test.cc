// The document format's helpers: escaping, the hexadecimal codec, type names, the words
// of the kv_xml instruction, and the KVXML codes and texts.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane.h"
#include "kvxml/format.h"
#include "kvxml/status.h"

namespace {

using kvxml::InstructionWords;
using kvxml::KeyDeclarationWords;

// A carriage return must be a reference because an XML parser turns a literal CR LF into a single
// LF, and the value would come back changed. Line feed and tab stay as they are, and the > of ]]>
// is escaped like any other.
TEST(FormatTest, EscapingWritesTheFiveEntitiesAndACarriageReturnAsAReference) {
  EXPECT_EQ(kvxml::EscapeText("Ann <\"Annie\"> O'Hara & co"), "Ann &lt;&quot;Annie&quot;&gt; O&apos;Hara &amp; co");
  EXPECT_EQ(kvxml::EscapeText("plain"), "plain");
  EXPECT_EQ(kvxml::EscapeText("a\r\nb\t]]>"), "a&#13;\nb\t]]&gt;");
}

// What XML 1.0 carries as element text: UTF-8 of its characters; anything else goes in the
// BYTES form.
TEST(FormatTest, XmlCarriesUtf8OfXmlCharactersOnly) {
  // The text is a std::string so that it can hold a zero byte: the row with an explicit length of
  // 4 keeps the zero after "nul", which a bare literal would lose. The rows also meet at a
  // boundary: EF BF BD (U+FFFD) is carried, EF BF BE (U+FFFE) is not.
  const struct {
    std::string text;
    bool carried;
  } cases[] = {
      {"", true},
      {"tab\tline\ncr\r <&>]]> \x7F", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", true},
      {std::string("nul\0", 4), false},
      {"\x01", false},
      {"\x1F", false},
      {"\x0B", false},
      {"\x0C", false},
      {"\xE9", false},                  // a Latin-1 byte: no UTF-8
      {"\xC3", false},                  // a cut sequence
      {"\xC0\xAF", false},              // an overlong form
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xEF\xBF\xBE", false},          // U+FFFE
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(kvxml::XmlCarries(c.text), c.carried) << kvxml::EscapeText(c.text);
}

TEST(FormatTest, HexCodecRoundTripsAndRefusesOddOrForeignDigits) {
  const uint8_t bytes[] = {0xDE, 0xAD, 0x00, 0x0A, 0xff};
  std::string hex;
  kvxml::AppendHex(bytes, sizeof bytes, &hex);
  // Encoding writes two upper-case digits per byte and keeps leading zeros (0x0A gives 0A);
  // decoding takes either case.
  EXPECT_EQ(hex, "DEAD000AFF");
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(kvxml::DecodeHex("deAD000aFf", &decoded));
  EXPECT_EQ(decoded, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  for (const char* bad : {"ABC", "0G", "0x12", " 12"}) {
    // A refused text leaves the output as it was, so the entry put in beforehand must survive. The
    // refused texts have an odd length, a foreign digit, a 0x prefix and a leading blank.
    std::vector<uint8_t> untouched = {1};
    EXPECT_FALSE(kvxml::DecodeHex(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, std::vector<uint8_t>{1}) << bad;
  }
}

TEST(FormatTest, TypeNamesMatchIgnoringCase) {
  EXPECT_EQ(kvxml::TypeFromNameNoCase("kv_interval"), KV_INTERVAL);
  EXPECT_EQ(kvxml::TypeFromNameNoCase("KV_BYTE_ARRAY"), KV_BYTE_ARRAY);
  // The whole name has to match: one extra letter after a valid name gives 0, the result for an
  // unknown type.
  EXPECT_EQ(kvxml::TypeFromNameNoCase("KV_INTERVALS"), 0);
}

// Expects the text to be accepted; a text that should be refused has to call ReadInstructionWords
// directly, as the eleven declarations below do.
InstructionWords Words(const char* data) {
  InstructionWords words;
  EXPECT_TRUE(kvxml::ReadInstructionWords(data, &words)) << data;
  return words;
}

TEST(FormatTest, InstructionWords) {
  struct Case {
    const char* data;
    bool container;
    bool oid;
    bool has_prealloc;
    int32_t prealloc;
  };
  // Blanks may surround the equals sign, and yes is matched ignoring case although the word before
  // it is not. prealloc without a value means 1000, and a value too large for 32 bits is held at
  // INT32_MAX instead of wrapping.
  const Case cases[] = {
      {"container=\"yes\"", true, false, false, 0},
      {"container=\"YES\"\toid = \"Yes\"", true, true, false, 0},
      {"Container=\"yes\"", false, false, false, 0},   // the word is matched with its case
      {"container='yes'", false, false, false, 0},     // the value needs double quotes
      {"container=\"no\" oid=yes", false, false, false, 0},
      {"prealloc", false, false, true, 1000},
      {"prealloc oid=\"yes\"", false, true, true, 1000},
      {"container=\"yes\"\n\toid=\"yes\"\n\tprealloc=\"2\"", true, true, true, 2},
      {"prealloc=\"99999999999\"", false, false, true, INT32_MAX},
  };
  for (const Case& c : cases) {
    const InstructionWords words = Words(c.data);
    EXPECT_EQ(words.container, c.container) << c.data;
    EXPECT_EQ(words.oid, c.oid) << c.data;
    EXPECT_EQ(words.has_prealloc, c.has_prealloc) << c.data;
    EXPECT_EQ(words.prealloc, c.prealloc) << c.data;
  }
}

TEST(FormatTest, PrimaryKeyDeclarations) {
  // A dictionary or index belongs to the KvPrimaryKey before it. Loose::key comes last with
  // nothing after it, so it must get kNone and not inherit ProjByCode from its neighbour.
  const InstructionWords words = Words(
      "container=\"yes\" prealloc=\"64\"\n    KvPrimaryKey=\"Department::name\" KvEntryPointDictionary=\"DeptByName\""
      "\n    KvPrimaryKey=\"Project::code\"  KvIndex=\"ProjByCode\" KvPrimaryKey=\"Loose::key\"");
  ASSERT_EQ(words.keys.size(), 3u);
  EXPECT_EQ(words.keys[0].class_name, "Department");
  EXPECT_EQ(words.keys[0].attribute, "name");
  EXPECT_EQ(words.keys[0].access, KeyDeclarationWords::Access::kDictionary);
  EXPECT_EQ(words.keys[0].access_name, "DeptByName");
  EXPECT_EQ(words.keys[1].access, KeyDeclarationWords::Access::kIndex);
  EXPECT_EQ(words.keys[1].access_name, "ProjByCode");
  EXPECT_EQ(words.keys[2].attribute, "key");
  EXPECT_EQ(words.keys[2].access, KeyDeclarationWords::Access::kNone);

  std::string eleven;
  // Identical declarations are not merged: the same key eleven times is still too many, and the
  // whole instruction is refused.
  for (int i = 0; i < 11; ++i) eleven += " KvPrimaryKey=\"C::a\" KvIndex=\"i\"";
  InstructionWords too_many;
  EXPECT_FALSE(kvxml::ReadInstructionWords(eleven, &too_many));
}

// The codes are fixed: they reach callers and other processes unchanged.
TEST(FormatTest, StatusCodesAndTheirTexts) {
  // The values are written out instead of computed, so that renumbering a code fails here. Their
  // low three bits are 1 for success and 2 for the other rows, and the part above rises in steps
  // of 8, as from 0x8668022 to 0x866802A.
  const struct {
    KvStatus code;
    uint32_t value;
  } codes[] = {
      {STS_KVXML_SUCCESS, 0x8668009},        {STS_KVXML_ENDOFSTREAM, 0x866801A},
      {STS_KVXML_ERROR, 0x8668022},          {STS_KVXML_EXPORTFILEERROR, 0x866802A},
      {STS_KVXML_INVALATTVALUE, 0x8668032},  {STS_KVXML_INVALSTREAM, 0x866803A},
      {STS_KVXML_INVALXML, 0x8668042},       {STS_KVXML_KORVANE_ERROR, 0x866804A},
      {STS_KVXML_NOATTTYPE, 0x8668052},      {STS_KVXML_NOTENOUGHSPACE, 0x866805A},
      {STS_KVXML_NOTEXPORTED, 0x8668062},    {STS_KVXML_NOTIMPORTED, 0x866806A},
      {STS_KVXML_NULLPOINTER, 0x8668072},    {STS_KVXML_SYSTEMERROR, 0x866807A},
      {STS_KVXML_TYPENOTSUPPORTED, 0x8668082},
  };
  for (const auto& c : codes) EXPECT_EQ(c.code, c.value);
  EXPECT_EQ(kvxml::Facility()->count, 17);

  // Report hands back the code it was given, so a caller can return its result directly, and
  // leaves the formatted text for XMLErrorText. The next report replaces that text.
  EXPECT_EQ(kvxml::Report(STS_KVXML_INVALATTVALUE, 42, "abc", "Short out of range"), STS_KVXML_INVALATTVALUE);
  EXPECT_STREQ(XMLErrorText(), "KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID=42; value=abc; "
                               "Short out of range");
  kvxml::Report(STS_KVXML_ENDOFSTREAM);
  EXPECT_STREQ(XMLErrorText(), "KVXML-E-ENDOFSTREAM, End of stream. All elements enumerated.");
}

TEST(FormatTest, UserValueIsPerThread) {
  XMLSetUserValue(5);
  // Starts at -1 so that the 0 expected below must come from the other thread, where no value was
  // set. The join makes sure it is written before it is compared.
  int other = -1;
  std::thread([&] { other = XMLGetUserValue(); }).join();
  EXPECT_EQ(XMLGetUserValue(), 5);
  EXPECT_EQ(other, 0);
}

}  // namespace
