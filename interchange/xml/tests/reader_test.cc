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

// Keeps the records in document order and turns each into a plain pair, so that a test can compare
// a whole sequence in one EXPECT_EQ. The kind becomes an int, which is also how a failed
// comparison prints it.
Records Flatten(const XMLMarkupList& markup) {
  Records out;
  for (const XMLMarkup& record : markup) out.emplace_back(record.kind, record.text);
  return out;
}

// Reads the prolog and the first element of a document given as text.
struct Read {
  // The status of ReadProlog if that failed, otherwise that of ReadElement.
  KvStatus status;
  // Empty when the prolog failed, since no element is read then.
  Records records;
  std::string text;  // the thread's text after a failure
};

// Runs the two reading steps in their order, prolog first, then one element. The caller keeps the
// context, so the same steps serve documents from text and from files.
Read ReadFirstOf(ParseContext& context) {
  Read read{context.ReadProlog(), {}, {}};
  if (KV_STS_SUCCESS(read.status)) {
    XMLMarkupList markup;
    read.status = context.ReadElement(&markup);
    // Taken over whatever the status is: after a failed ReadElement these are the records it left
    // in the list, so a test must check the status before it trusts them.
    read.records = Flatten(markup);
  }
  // XMLErrorText takes no context, so its text is copied here, directly after the read, and the
  // result no longer depends on what is read next.
  read.text = XMLErrorText();
  return read;
}

// The temporary context lives until the end of the full expression, thus through the whole of
// ReadFirstOf, and the result holds its own copies. The document goes in as a C string without a
// length, so a document with a NUL byte has to go through ReadFirstFromFile instead.
Read ReadFirst(const std::string& document) { return ReadFirstOf(*ParseContext::ForText(document.c_str())); }

TEST(ReaderTest, MarkupRecordsOfTagsAttributesKeyMarksEntitiesAndEmptyTags) {
  // The document covers the markup kinds in one read. The line ends after the declaration and
  // after </Employee> lie outside the element and give no record, while those between child
  // elements do.
  const Read read = ReadFirst(
      "<?xml version=\"1.0\"?>\n<Employee oid=\"7\">\n<login PK>a&amp;b&lt;&gt;&apos;&quot;</login>\n"
      "<note KvPrimaryKey='YES' CharEncoding=\"UTF16\"/>\n"
      "<Department KVRELATIONSHIP=\"dept\"><name>R</name></Department>\n</Employee>\n");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  // Each entity reference is a text record of its own, so the login text arrives as seven records:
  // a, &, b, <, >, ' and ". The empty tag <note/> still gives an end record, and
  // KvPrimaryKey='YES' gives one key record with empty text in place of a name and a value.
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
  // The comment gives no record but parts the text around it, and the <b> inside it is not taken
  // for a tag. The two leading newlines are one record each.
  const Read read = ReadFirst("<a>\n\nx\xC3\xA9<!-- skipped <b> -->y</a>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "a"}, {kMarkupText, "\n"}, {kMarkupText, "\n"},
                            {kMarkupText, "x\xC3\xA9"}, {kMarkupText, "y"}, {kMarkupEnd, "a"}};
  EXPECT_EQ(read.records, expected);
}

// A character reference, decimal or hexadecimal, stands for its character in UTF-8: the
// writer's form of a carriage return, which a reader would otherwise take for a line end.
TEST(ReaderTest, CharacterReferencesGiveTheirCharacters) {
  // The references cover UTF-8 lengths of one to four bytes. For example &#xe9; is 233: 233 >> 6
  // is 3, giving 0xC0 | 3 = 0xC3, and the low six bits are 0x29, giving 0x80 | 0x29 = 0xA9. The
  // last \r stands in the document as a raw byte and is expected unchanged.
  const Read read = ReadFirst("<a>x&#13;&#x41;&#xe9;&#65533;&#x1F600;\r</a>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "a"},   {kMarkupText, "x"},        {kMarkupText, "\r"},
                            {kMarkupText, "A"},       {kMarkupText, "\xC3\xA9"}, {kMarkupText, "\xEF\xBF\xBD"},
                            {kMarkupText, "\xF0\x9F\x98\x80"}, {kMarkupText, "\r"}, {kMarkupEnd, "a"}};
  EXPECT_EQ(read.records, expected);
}

TEST(ReaderTest, PkidAsFirstAttributeIsTheKeyMarkAndAttributeId) {
  // The attribute sits on a child because the top element has a start kind of its own,
  // kMarkupTopStart. The one attribute gives two effects: the start record becomes
  // kMarkupKeyStart, and the name is recorded as "id" instead of "pkid".
  const Read read = ReadFirst("<r><a pkid=\"1\"/></r>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "r"}, {kMarkupKeyStart, "a"}, {kMarkupAttrName, "id"},
                            {kMarkupAttrValue, "1"}, {kMarkupEnd, "a"}, {kMarkupEnd, "r"}};
  EXPECT_EQ(read.records, expected);
}

TEST(ReaderTest, AProcessingInstructionInContentIsSkipped) {
  // Like a comment, the instruction leaves no record of its own but splits the text into "x" and
  // "y".
  const Read read = ReadFirst("<r>x<?other data?>y</r>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  const Records expected = {{kMarkupTopStart, "r"}, {kMarkupText, "x"}, {kMarkupText, "y"}, {kMarkupEnd, "r"}};
  EXPECT_EQ(read.records, expected);
}

// A text line much longer than the lexer's 0x40000-character buffer arrives whole.
TEST(ReaderTest, AVeryLongTextLineArrivesWhole) {
  // The buffer of 0x40000 characters is 262,144 long, so 300,000 characters cannot fit in it at
  // once.
  std::string line(300000, 'x');
  // Every thousandth character is set to a letter that moves through the alphabet, so a lost,
  // repeated or swapped piece changes the text and not just its length.
  for (size_t i = 0; i < line.size(); i += 1000) line[i] = static_cast<char>('a' + (i / 1000) % 26);
  const Read read = ReadFirst("<r><v>" + line + "</v></r>");
  ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
  std::string text;
  // The pieces are joined before the comparison, because the test asks only that the text is
  // whole, not in how many records it comes.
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
  // Sixty-four nested elements, one more than the 63 levels the case allows, so the limit is
  // passed whether or not the enclosing <r> counts.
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
       "2: character reference &#1; names no XML 1.0 character in element <a>"},
      {"a character reference past the last character", "<a>&#x110000;</a>",
       "1: character reference &#x110000; names no XML 1.0 character in element <a>"},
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
    // Each case gets a new context, since a context that has failed goes on reporting its failure.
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

// Reads the prolog and the first element of a document given as the bytes of a file.
Read ReadFirstFromFile(const std::string& bytes) {
  // The size is passed explicitly, so NUL bytes inside the document are read as content. The
  // stream reads from the string's own memory without copying it; the cast is needed only for the
  // parameter type, as mode "r" does not write.
  FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  const Read read = ReadFirstOf(*ParseContext::ForFile(file));
  // By now the temporary context has been destroyed, so nothing still reads from the stream when
  // it closes.
  fclose(file);
  return read;
}

// Documents as people write them, from files: byte-order marks, declared encodings, NUL
// bytes and bytes the declared encoding does not allow. Each is read into UTF-8 (the
// element's text and attribute value below), or refused by name and place.
TEST(ReaderTest, EncodingsByteOrderMarksAndNulBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;   // the text of element a, when the document is read
    std::string value;  // its attribute x
    std::string refusal;  // else: the failure's text after "Parsing error around line "
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"";
  // Builds a UTF-16 document from ASCII text: the byte-order mark, then two bytes for each
  // character. '<' becomes 3C 00 in little-endian and 00 3C in big-endian. '@' stands for U+00E9,
  // so the text cannot contain a real '@'.
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
      if (c == '@') {  // U+00E9, written as its unit
        // The length of 2 is required: without it the string would end at the zero byte, leaving
        // one byte or none.
        out += little ? std::string("\xE9\x00", 2) : std::string("\x00\xE9", 2);
        continue;
      }
      out += little ? std::string(1, c) + std::string(1, '\0') : std::string(1, '\0') + std::string(1, c);
    }
    return out;
  };
  const std::string e_acute = "\xC3\xA9";
  // An empty refusal marks a document that must be read. Without a mark or declaration the byte E9
  // stays as it is, whereas declared as ISO-8859-1 it becomes C3 A9; in windows-1252 the byte 80
  // is U+20AC, which is E2 82 AC. Strings holding a NUL are built with a length, because
  // conversion from a plain literal would stop there.
  const Case cases[] = {
      {"no declaration: bytes as they stand", "<a x=\"\xE9\">\xE9</a>", "\xE9", "\xE9", ""},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF<a x=\"\xC3\xA9\">\xC3\xA9</a>", e_acute, e_acute, ""},
      {"a UTF-8 mark and declaration", "\xEF\xBB\xBF" + decl + "utf-8\"?>\n<a x=\"y\">\xC3\xA9</a>", e_acute, "y", ""},
      {"ISO-8859-1", decl + "ISO-8859-1\"?>\n<a x=\"\xE9\">\xE9</a>", e_acute, e_acute, ""},
      {"ISO-8859-1 in single quotes, after a standalone", "<?xml version='1.0' encoding='iso-8859-1' standalone='yes'?>"
       "<a x=\"\xE9\">caf\xE9</a>", "caf" + e_acute, e_acute, ""},
      {"windows-1252", decl + "windows-1252\"?>\n<a x=\"\x80\">\x80</a>", "\xE2\x82\xAC", "\xE2\x82\xAC", ""},
      {"UTF-16 little-endian", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a x=\"@\">@</a>", true), e_acute,
       e_acute, ""},
      {"UTF-16 big-endian without declaration", utf16("<a x=\"@\">@</a>", false), e_acute, e_acute, ""},
      {"declared UTF-8, a Latin-1 byte", decl + "UTF-8\"?>\n<a>caf\xE9</a>", "", "",
       "2: byte 0xE9 is not UTF-8, which the document declares, in element <a>"},
      {"declared UTF-8, a Latin-1 byte right after a start tag", decl + "UTF-8\"?>\n<r><a>\xE9</a></r>", "", "",
       "2: byte 0xE9 is not UTF-8, which the document declares, in element <a>"},
      {"declared US-ASCII, a byte above 127", decl + "US-ASCII\"?>\n<a x=\"\xC3\xA9\"/>", "", "",
       "2: byte 0xC3 is not US-ASCII, which the document declares, in element <a>"},
      {"declared UTF-8, cut inside a character", decl + "UTF-8\"?><a>\xC3", "", "",
       "1: the document ends inside a character of UTF-8, which it declares, in element <a>"},
      {"an encoding the reader does not know", decl + "X-NOSUCH\"?>\n<a/>", "", "",
       "1: the document declares the encoding \"X-NOSUCH\", which the reader does not know"},
      {"an encoding that does not keep ASCII", decl + "IBM037\"?>\n<a/>", "", "",
       "1: the document declares the encoding \"IBM037\", which does not keep ASCII characters as they are"},
      {"UTF-16 declared without its mark", decl + "UTF-16\"?>\n<a/>", "", "",
       "1: the document declares the encoding \"UTF-16\" but does not begin with its byte-order mark"},
      {"a UTF-8 mark that contradicts the declaration", "\xEF\xBB\xBF" + decl + "ISO-8859-1\"?>\n<a/>", "", "",
       "1: the document begins with a UTF-8 byte-order mark but declares the encoding \"ISO-8859-1\""},
      {"a NUL byte in text", std::string("<a>\na\0b</a>", 10), "", "",
       "2: a NUL character, which XML 1.0 does not allow, in element <a>"},
      {"a NUL byte in an attribute value", std::string("<a x=\"1\0\"/>", 11), "", "",
       "1: a NUL character, which XML 1.0 does not allow, in element <a>"},
      {"a NUL byte in Latin-1", decl + "ISO-8859-1\"?>\n<r><a>" + std::string("\0", 1) + "</a></r>", "", "",
       "2: a NUL character, which XML 1.0 does not allow, in element <a>"},
      {"a NUL character by reference", "<r>\n<a>a&#0;b</a></r>", "", "",
       "2: character reference &#0; names no XML 1.0 character in element <a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = ReadFirstFromFile(c.bytes);
    // For a refused document the status and the full message are checked, and the records are left
    // alone.
    if (!c.refusal.empty()) {
      EXPECT_EQ(read.status, STS_KVXML_INVALXML);
      EXPECT_EQ(read.text, "KVXML-E-INVALXML, Invalid XML document: Parsing error around line " + c.refusal);
      continue;
    }
    // Unlike the EXPECT checks, this ends the whole test, so later cases do not run after a
    // document that should have been read is refused.
    ASSERT_EQ(read.status, STS_KVXML_SUCCESS) << read.text;
    std::string text;
    std::string value;
    for (size_t i = 0; i < read.records.size(); ++i) {
      if (read.records[i].first == kMarkupText) text += read.records[i].second;
      // Assigned rather than appended, so the last attribute value wins; the documents that are
      // read have only the one attribute x.
      if (read.records[i].first == kMarkupAttrValue) value = read.records[i].second;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ReaderTest, MismatchedEndTagIsReportedAndInvalid) {
  // The mismatch is printed to standard error as well as returned in the status, so the capture
  // has to start before the read and end before the checks.
  testing::internal::CaptureStderr();
  const Read read = ReadFirst("<r>\n<a>1</b></r>");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.status, STS_KVXML_INVALXML);
  EXPECT_EQ(printed, "start tag <a> and end tag </b> does not match.\n");
}

TEST(ReaderTest, AFailedReadIsReportedAgainOnEveryRead) {
  // One context is kept for all the calls, unlike in ReadFirst, because the test is about what it
  // remembers. The prolog already fails, so the undefined &x; and the missing </r> must not
  // replace that first error.
  std::unique_ptr<ParseContext> context = ParseContext::ForText("<?kv_xml container=\"yes\"?><r><a>1</a><b>&x;</b>");
  ASSERT_EQ(context->ReadProlog(), STS_KVXML_INVALXML);  // no XML declaration before the instruction
  XMLMarkupList markup;
  EXPECT_EQ(context->ReadElement(&markup), STS_KVXML_INVALXML);
  EXPECT_EQ(context->ReadElement(&markup), STS_KVXML_INVALXML);
  // The line of the first failure is still held after two further reads.
  EXPECT_EQ(context->error_line(), 1);
}

}  // namespace
