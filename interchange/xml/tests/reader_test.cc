// The reader: the markup records the grammar's actions build for one top-level element,
// and how lexical and syntax errors, long text and the fixed tables surface.

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvxml/status.h"
#include "parsecontext.h"

namespace {

using kvxml::ParseContext;
using Records = std::vector<std::pair<int, std::string>>;

Records Flatten(const XMLMarkupList& markup) {
  Records out;
  for (const XMLMarkup& record : markup) out.emplace_back(record.kind, record.text);
  return out;
}

// Reads the prolog and the first element of a document given as text.
struct Read {
  KvStatus status;
  Records records;
  std::string text;  // the thread's text after a failure
};

Read ReadFirst(const std::string& document) {
  std::unique_ptr<ParseContext> context = ParseContext::ForText(document.c_str());
  Read read{context->ReadProlog(), {}, {}};
  if (KV_STS_SUCCESS(read.status)) {
    XMLMarkupList markup;
    read.status = context->ReadElement(&markup);
    read.records = Flatten(markup);
  }
  read.text = XMLErrorText();
  return read;
}

TEST(ReaderTest, MarkupRecordsOfTagsAttributesKeyMarksEntitiesAndEmptyTags) {
  const Read read = ReadFirst(
      "<?xml version=\"1.0\"?>\n<Employee oid=\"7\">\n<login PK>a&amp;b&lt;&gt;&apos;&quot;</login>\n"
      "<note KvPrimaryKey='YES' CharEncoding=\"UTF16\"/>\n"
      "<Department KVRELATIONSHIP=\"dept\"><name>R</name></Department>\n</Employee>\n");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {
      {kMarkupTopStart, "Employee"}, {kMarkupAttrName, "oid"},       {kMarkupAttrValue, "7"},
      {kMarkupText, "\n"},           {kMarkupKeyStart, "login"},     {kMarkupText, "a"},
      {kMarkupText, "&"},            {kMarkupText, "b"},             {kMarkupText, "<"},
      {kMarkupText, ">"},            {kMarkupText, "'"},             {kMarkupText, "\""},
      {kMarkupEnd, "login"},         {kMarkupText, "\n"},            {kMarkupStart, "note"},
      {kMarkupKeyAttr, ""},          {kMarkupAttrName, "CharEncoding"}, {kMarkupAttrValue, "UTF16"},
      {kMarkupEnd, "note"},          {kMarkupText, "\n"},            {kMarkupStart, "Department"},
      {kMarkupRelationship, "KVRELATIONSHIP"}, {kMarkupAttrValue, "dept"}, {kMarkupStart, "name"},
      {kMarkupText, "R"},            {kMarkupEnd, "name"},           {kMarkupEnd, "Department"},
      {kMarkupText, "\n"},           {kMarkupEnd, "Employee"},
  };
  EXPECT_EQ(read.records, expected);
}

TEST(ReaderTest, TextKeepsLeadingNewlinesBytesAbove127AndComments) {
  const Read read = ReadFirst("<a>\n\nx\xC3\xA9<!-- skipped <b> -->y</a>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "a"}, {kMarkupText, "\n"}, {kMarkupText, "\n"},
                            {kMarkupText, "x\xC3\xA9"}, {kMarkupText, "y"}, {kMarkupEnd, "a"}};
  EXPECT_EQ(read.records, expected);
}

// A character reference, decimal or hexadecimal, stands for its character in UTF-8: the
// writer's form of a carriage return, which a reader would otherwise take for a line end.
TEST(ReaderTest, CharacterReferencesGiveTheirCharacters) {
  const Read read = ReadFirst("<a>x&#13;&#x41;&#xe9;&#65533;&#x1F600;\r</a>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "a"},   {kMarkupText, "x"},        {kMarkupText, "\r"},
                            {kMarkupText, "A"},       {kMarkupText, "\xC3\xA9"}, {kMarkupText, "\xEF\xBF\xBD"},
                            {kMarkupText, "\xF0\x9F\x98\x80"}, {kMarkupText, "\r"}, {kMarkupEnd, "a"}};
  EXPECT_EQ(read.records, expected);
}

TEST(ReaderTest, PkidAsFirstAttributeIsTheKeyMarkAndAttributeId) {
  const Read read = ReadFirst("<r><a pkid=\"1\"/></r>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "r"}, {kMarkupKeyStart, "a"}, {kMarkupAttrName, "id"},
                            {kMarkupAttrValue, "1"}, {kMarkupEnd, "a"}, {kMarkupEnd, "r"}};
  EXPECT_EQ(read.records, expected);
}

TEST(ReaderTest, AProcessingInstructionInContentIsSkipped) {
  const Read read = ReadFirst("<r>x<?other data?>y</r>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "r"}, {kMarkupText, "x"}, {kMarkupText, "y"}, {kMarkupEnd, "r"}};
  EXPECT_EQ(read.records, expected);
}

// A text line much longer than the lexer's 0x40000-character buffer arrives whole.
TEST(ReaderTest, AVeryLongTextLineArrivesWhole) {
  std::string line(300000, 'x');
  for (size_t i = 0; i < line.size(); i += 1000) line[i] = static_cast<char>('a' + (i / 1000) % 26);
  const Read read = ReadFirst("<r><v>" + line + "</v></r>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  std::string text;
  for (const auto& record : read.records) {
    if (record.first == kMarkupText) text += record.second;
  }
  EXPECT_EQ(text, line);
}

// Documents the reader refuses, each with the line it reports and what was wrong there.
TEST(ReaderTest, FaultyDocumentsAreInvalidWithTheirLine) {
  struct Case {
    const char* what;
    std::string document;
    std::string where;
  };
  const std::string deep = [] {
    std::string open, close;
    for (int i = 0; i < 64; ++i) {
      open += "<e>";
      close += "</e>";
    }
    return open + close;
  }();
  const Case cases[] = {
      {"a bare ampersand", "<a>\nAT&T</a>", "2: unexpected '&'"},
      {"a character reference to a control character", "<a>\n&#1;</a>",
       "2: character reference &#1; names no XML 1.0 character"},
      {"a character reference past the last character", "<a>&#x110000;</a>",
       "1: character reference &#x110000; names no XML 1.0 character"},
      {"a character reference without digits", "<a>&#;</a>", "1: unexpected '&#'"},
      {"an xml-stylesheet instruction", "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"x\"?><a/>",
       "2: unexpected '<?xml'"},
      {"an external identifier", "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>", "2: unexpected '\"'"},
      {"an instruction before the declaration", "<?kv_xml container=\"yes\"?>\n<a/>", "1: unexpected '<?'"},
      {"the key mark before a later attribute", "<r>\n<a x=\"1\" pk=\"2\"/></r>", "2: unexpected ' pk'"},
      {"an unterminated element", "<a>\n<b>text</b>\n", "3: unexpected end of the document"},
      {"nesting deeper than 63 levels", "<r>" + deep + "</r>", "1: elements nested too deep"},
      {"an instruction longer than its buffer",
       "<?xml version=\"1.0\"?><?kv_xml " + std::string(1300, 'w') + "?><a/>", "1: processing instruction too long"},
      {"an unexpected token cut to its start", "<a>\n<b x " + std::string(5000, 'b') + "/></a>",
       "2: unexpected '" + std::string(40, 'b') + "...'"},
      // A token longer than the parser's error text where no alternative fits it.
      {"a document opening with a 999-letter run", std::string(999, 'A'), "1: unexpected '" + std::string(40, 'A') + "...'"},
      {"a document opening with a 1,000-letter run", std::string(1000, 'A'), "1: unexpected '" + std::string(40, 'A') + "...'"},
      {"a document opening with a 1 MB run", std::string(1 << 20, 'A'), "1: unexpected '" + std::string(40, 'A') + "...'"},
      {"a 1,000-letter name as an element's content model",
       "<!DOCTYPE s [<!ELEMENT s " + std::string(1000, 'A') + ">]>", "1: unexpected '" + std::string(40, 'A') + "...'"},
  };
  for (const Case& c : cases) {
    const Read read = ReadFirst(c.document);
    EXPECT_EQ(read.status, STS_KVXML_INVALXML) << c.what;
    EXPECT_EQ(read.text, "KVXML-E-INVALXML, Invalid XML document: Parsing error around line " + c.where) << c.what;
  }
}

// Content groups of a declaration nest as deep as a document needs, but a nesting that
// would exhaust the stack makes the document invalid.
TEST(ReaderTest, DeclarationsNestDeepButNotWithoutLimit) {
  for (const size_t depth : {size_t{500}, size_t{1} << 20}) {
    const std::string document =
        "<!DOCTYPE s [\n<!ELEMENT s " + std::string(depth, '(') + "a" + std::string(depth, ')') + ">\n]>";
    std::unique_ptr<ParseContext> context = ParseContext::ForText(document.c_str());
    kvxml::DeclarationTables tables;
    const KvStatus status = context->CheckDeclarations(&tables);
    if (depth == 500) {
      EXPECT_EQ(status, STS_KVXML_SUCCESS) << XMLErrorText();
    } else {
      EXPECT_EQ(status, STS_KVXML_INVALXML);
      EXPECT_STREQ(XMLErrorText(), "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 2: nested too deep");
    }
  }
}

TEST(ReaderTest, MismatchedEndTagIsReportedAndInvalid) {
  testing::internal::CaptureStderr();
  const Read read = ReadFirst("<r>\n<a>1</b></r>");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.status, STS_KVXML_INVALXML);
  EXPECT_EQ(printed, "start tag <a> and end tag </b> does not match.\n");
}

TEST(ReaderTest, AFailedReadIsReportedAgainOnEveryRead) {
  std::unique_ptr<ParseContext> context = ParseContext::ForText("<?kv_xml container=\"yes\"?><r><a>1</a><b>&x;</b>");
  ASSERT_EQ(context->ReadProlog(), STS_KVXML_INVALXML);  // no XML declaration before the instruction
  XMLMarkupList markup;
  EXPECT_EQ(context->ReadElement(&markup), STS_KVXML_INVALXML);
  EXPECT_EQ(context->ReadElement(&markup), STS_KVXML_INVALXML);
  EXPECT_EQ(context->error_line(), 1);
}

}  // namespace
