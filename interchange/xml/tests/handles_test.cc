// Document handles and element trees read without a database: documents whose
// instruction declares no primary key need none.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kvxml/document.h"
#include "kvxml/status.h"

namespace {

// A C library file holding `text`, closed when the test ends.
class TextFile {
 public:
  // Writes the text and rewinds, so that whoever gets the stream from get() reads it from its
  // first byte. fputs works on a C string, so a NUL inside the text would cut the file short
  // there. The file from tmpfile has no name to clean up and vanishes when it is closed.
  explicit TextFile(const std::string& text) : file_(tmpfile()) {
    fputs(text.c_str(), file_);
    rewind(file_);
  }
  ~TextFile() { fclose(file_); }
  FILE* get() const { return file_; }

 private:
  // Owned by this object and only lent out by get(). A test must not close the stream itself, and
  // must close or finish with the document handle before the TextFile goes out of scope.
  FILE* file_;
};

// A string with the text of a malloc'd copy, which it frees; "(null)" for null.
std::string Take(char* text) {
  // Building a std::string from a null pointer is undefined, so null gets a text of its own. This
  // also lets a test tell a missing element, "(null)", from an empty one, "".
  if (text == nullptr) return "(null)";
  std::string copy = text;
  free(text);
  return copy;
}

// The comment, the kv_xml instruction, the DOCTYPE and the blank lines must not be counted as
// objects. A reader is expected to give three elements, all named a: one with a value, one with a
// nested element and one that is empty.
constexpr char kContainer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<!-- three objects -->\n"
    "<?kv_xml container=\"yes\"?>\n"
    "<!DOCTYPE KvContainer>\n"
    "<KvContainer>\n\n"
    "<a><b>1</b></a>\n"
    "<a><b><c>2</c></b></a>\n"
    "<a/>\n"
    "</KvContainer>\n";

TEST(HandlesTest, ContainerDocumentYieldsEachChildThenEndOfStreamOnEveryRead) {
  TextFile file(kContainer);
  int handle = -1;
  ASSERT_EQ(XMLOpenDocument(&handle, file.get()), STS_KVXML_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    XMLElement element;
    ASSERT_EQ(XMLNextElement(handle, &element), STS_KVXML_SUCCESS) << i << ": " << XMLErrorText();
    EXPECT_STREQ(element.name(), "a");
  }
  // Two further reads, because the end of the stream must be a lasting state: a caller that asks
  // again gets the same status and neither an error nor the first element.
  for (int i = 0; i < 2; ++i) {
    XMLElement element;
    EXPECT_EQ(XMLNextElement(handle, &element), STS_KVXML_ENDOFSTREAM);
  }
  EXPECT_EQ(XMLCloseDocument(handle), STS_KVXML_SUCCESS);
}

// With no container="yes" instruction the root is itself the object. The read therefore gives one
// whole, and the element two after it is never delivered: the second read already reports the end
// of the stream.
TEST(HandlesTest, DocumentWithoutContainerYieldsOnlyItsFirstElement) {
  int handle = -1;
  ASSERT_EQ(XMLOpenDocumentString(&handle, "<one><v>1</v></one>\n<two/>\n"), STS_KVXML_SUCCESS);
  XMLElement first;
  ASSERT_EQ(XMLNextElement(handle, &first), STS_KVXML_SUCCESS);
  EXPECT_STREQ(first.name(), "one");
  XMLElement second;
  EXPECT_EQ(XMLNextElement(handle, &second), STS_KVXML_ENDOFSTREAM);
  EXPECT_EQ(XMLCloseDocument(handle), STS_KVXML_SUCCESS);
}

TEST(HandlesTest, SyntaxErrorSticksAndClosedHandlesAreInvalid) {
  int handle = -1;
  ASSERT_EQ(XMLOpenDocumentString(&handle,
                                  "<?xml version=\"1.0\"?><?kv_xml container=\"yes\"?>\n<r>\n<a>1</a>\n<a>R&D</a>\n"
                                  "<a>3</a></r>"),
            STS_KVXML_SUCCESS);
  XMLElement first;
  ASSERT_EQ(XMLNextElement(handle, &first), STS_KVXML_SUCCESS);
  // The second round must fail with the same status and the same text. If the reader resumed after
  // the fault, it would deliver the third element, 3, and an importer would silently lose the one
  // in between.
  for (int i = 0; i < 2; ++i) {
    XMLElement element;
    EXPECT_EQ(XMLNextElement(handle, &element), STS_KVXML_INVALXML);
    EXPECT_STREQ(XMLErrorText(), "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 4: unexpected '&'");
  }
  // A document that failed to parse still has to be closed, and closing it succeeds. After that
  // the same handle number is refused by reading and by a second close.
  EXPECT_EQ(XMLCloseDocument(handle), STS_KVXML_SUCCESS);
  XMLElement element;
  EXPECT_EQ(XMLNextElement(handle, &element), STS_KVXML_INVALSTREAM);
  EXPECT_EQ(XMLCloseDocument(handle), STS_KVXML_INVALSTREAM);
  EXPECT_EQ(XMLCloseDocument(-1), STS_KVXML_INVALSTREAM);
  // The handle is already closed here, yet the status is the one for a null pointer: the element
  // pointer is checked before the handle.
  EXPECT_EQ(XMLNextElement(handle, nullptr), STS_KVXML_NULLPOINTER);
  EXPECT_EQ(XMLOpenDocument(&handle, nullptr), STS_KVXML_NULLPOINTER);
}

// Each handle owns its document: closing one leaves the other readable, in either order.
TEST(HandlesTest, TwoHandlesCloseInEitherOrder) {
  for (const bool first_closes_first : {true, false}) {
    TextFile a(kContainer);
    TextFile b(kContainer);
    int ha = -1;
    int hb = -1;
    ASSERT_EQ(XMLOpenDocument(&ha, a.get()), STS_KVXML_SUCCESS);
    ASSERT_EQ(XMLOpenDocument(&hb, b.get()), STS_KVXML_SUCCESS);
    EXPECT_NE(ha, hb);
    // In the first round ha is closed and hb read, in the second the reverse, so that neither the
    // older nor the newer handle depends on the other.
    const int closed = first_closes_first ? ha : hb;
    const int open = first_closes_first ? hb : ha;
    ASSERT_EQ(XMLCloseDocument(closed), STS_KVXML_SUCCESS);
    int count = 0;
    // Stops at the first status that is not success, so a parse error ends the loop as well. The
    // check inside tells that apart from a proper end, and the count of 3 afterwards shows that
    // nothing was lost when the other handle closed.
    for (;;) {
      XMLElement element;
      const KvStatus status = XMLNextElement(open, &element);
      if (status != STS_KVXML_SUCCESS) {
        EXPECT_EQ(status, STS_KVXML_ENDOFSTREAM);
        break;
      }
      ++count;
    }
    EXPECT_EQ(count, 3);
    // The slot closed first is given out again.
    int reused = -1;
    ASSERT_EQ(XMLOpenDocumentString(&reused, "<x/>"), STS_KVXML_SUCCESS);
    EXPECT_EQ(reused, closed);
    EXPECT_EQ(XMLCloseDocument(reused), STS_KVXML_SUCCESS);
    EXPECT_EQ(XMLCloseDocument(open), STS_KVXML_SUCCESS);
  }
}

// Gives the first element of the text on the heap; the caller hands it to XMLReleaseElement. The
// handle is closed before the tree is returned, so the tree must stand without its document. The
// checks are EXPECT and not ASSERT because gtest's fatal assertions need a function that returns
// void.
XMLElement* ReadTree(const char* text) {
  int handle = -1;
  EXPECT_EQ(XMLOpenDocumentString(&handle, text), STS_KVXML_SUCCESS);
  auto* element = new XMLElement();
  EXPECT_EQ(XMLNextElement(handle, element), STS_KVXML_SUCCESS) << XMLErrorText();
  XMLCloseDocument(handle);
  return element;
}

// A plain-form document as the importer meets it: comments in content, empty elements
// with attributes, text over several lines, an element nested in an unknown one.
TEST(HandlesTest, APlainFormDataDocumentReadsAsTrees) {
  TextFile file(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<!-- staff.xml: plain form -->\n"
      "<?kv_xml container=\"yes\" prealloc=\"64\"?>\n"
      "<!DOCTYPE KvContainer>\n"
      "<KvContainer>\n\n"
      "<Department>\n<name>R&amp;D</name>\n<founded>1998-04-01\n</founded>\n</Department>\n\n"
      "<Employee>\n<login>ann</login>\n<fullName>Ann &lt;&quot;Annie&quot;&gt; O&apos;Hara</fullName>\n"
      "<nickname Nullpointer=\"1\"/>\n<scores>90 85\n  77</scores>\n"
      "<photo KvBasicType=\"KV_BYTES\" segment=\"2\" seg_total=\"2\">0a0b</photo>\n"
      "<!-- unknown element: skipped with its children -->\n"
      "<shoeSize><eu>44</eu></shoeSize>\n"
      "<Department KvRelationship=\"dept\"><name>R&amp;D</name></Department>\n</Employee>\n\n"
      "<Employee>\n<login>bob</login>\n<note KvBasicType=\"KV_NULL\"/>\n</Employee>\n\n"
      "</KvContainer>\n");
  int handle = -1;
  ASSERT_EQ(XMLOpenDocument(&handle, file.get()), STS_KVXML_SUCCESS);
  XMLElement department;
  XMLElement ann;
  XMLElement bob;
  XMLElement none;
  ASSERT_EQ(XMLNextElement(handle, &department), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(XMLNextElement(handle, &ann), STS_KVXML_SUCCESS) << XMLErrorText();
  ASSERT_EQ(XMLNextElement(handle, &bob), STS_KVXML_SUCCESS) << XMLErrorText();
  EXPECT_EQ(XMLNextElement(handle, &none), STS_KVXML_ENDOFSTREAM);
  XMLCloseDocument(handle);

  // From here the trees are read with the handle already closed. Character references are decoded,
  // while line breaks inside a value are kept: founded ends in its newline, and scores keeps both
  // the break and the indentation.
  EXPECT_EQ(Take(department.FindText("name")), "R&D");
  EXPECT_EQ(Take(department.FindText("founded")), "1998-04-01\n");
  EXPECT_EQ(Take(ann.FindText("fullName")), "Ann <\"Annie\"> O'Hara");
  EXPECT_EQ(Take(ann.FindText("scores")), "90 85\n  77");
  // The five values are login, fullName, nickname, scores and photo, at indexes 0 to 4. The empty
  // nickname counts as a value, whereas shoeSize and the nested Department are counted as
  // references below.
  ASSERT_EQ(ann.value_count(), 5);
  EXPECT_STREQ(ann.value(2).FindAttribute("Nullpointer"), "1");
  EXPECT_STREQ(ann.value(4).FindAttribute("seg_total"), "2");
  ASSERT_EQ(ann.reference_count(), 2);
  // shoeSize has no KvRelationship, so its label is its own element name. Department does have
  // one, and its label is dept.
  EXPECT_STREQ(ann.reference(0).label(), "shoeSize");
  EXPECT_STREQ(ann.reference(1).label(), "dept");
  EXPECT_EQ(Take(bob.FindText("note")), "");
  EXPECT_STREQ(bob.value(1).FindAttribute("KvBasicType"), "KV_NULL");
}

TEST(HandlesTest, ValueAndReferenceChildren) {
  XMLElement* a = ReadTree("<a><b>1</b></a>");
  ASSERT_EQ(a->value_count(), 1);
  EXPECT_EQ(a->reference_count(), 0);
  EXPECT_STREQ(a->value(0).name(), "b");
  EXPECT_STREQ(a->value(0).text(), "1");
  XMLReleaseElement(a);

  // The line breaks and blanks around c are not text that makes b a value. Because b holds an
  // element, it becomes a reference with c as the value inside it.
  XMLElement* nested = ReadTree("<a><b>\n  <c>2</c>\n</b></a>");
  ASSERT_EQ(nested->value_count(), 0);
  ASSERT_EQ(nested->reference_count(), 1);
  const XMLRefNode& b = nested->reference(0);
  EXPECT_STREQ(b.label(), "b");
  EXPECT_STREQ(b.child().name(), "b");
  ASSERT_EQ(b.child().value_count(), 1);
  EXPECT_STREQ(b.child().value(0).name(), "c");
  // FindText also searches inside references: c is a child of b and not of a, yet it is found from
  // the top. A name found nowhere gives null, which Take shows as "(null)".
  EXPECT_EQ(Take(nested->FindText("c")), "2");
  EXPECT_EQ(Take(nested->FindText("d")), "(null)");
  XMLReleaseElement(nested);
  EXPECT_EQ(XMLReleaseElement(nullptr), STS_KVXML_SUCCESS);
}

TEST(HandlesTest, ChildKindsAttributesAndTexts) {
  XMLElement* root = ReadTree(
      "<r id=\"9\">"
      "<empty/>"
      "<mixed>x<i>y</i>z</mixed>"
      "<link KvRelationship=\"owner\"><n>1</n></link>"
      "<link2 kvrelationship=\"other\"/>"
      "</r>");
  EXPECT_STREQ(root->FindAttribute("id"), "9");
  ASSERT_EQ(root->value_count(), 2);
  // An empty element has a null text(), but FindText gives an empty string for it. Only FindText's
  // null therefore means that the element is not there.
  EXPECT_EQ(root->value(0).text(), nullptr);
  EXPECT_EQ(Take(root->FindText("empty")), "");
  EXPECT_STREQ(root->value(1).text(), "xyz");  // non-blank text first: a value, nested text included
  ASSERT_EQ(root->reference_count(), 2);
  // The relationship label takes the place of the element's name, link. The second reference shows
  // that kvrelationship in lower case works too, and that an element without content becomes a
  // reference through that attribute alone.
  EXPECT_STREQ(root->reference(0).label(), "owner");
  EXPECT_EQ(Take(root->FindText("n")), "1");
  EXPECT_STREQ(root->reference(1).label(), "other");
  EXPECT_STREQ(root->reference(1).child().FindAttribute("kvrelationship"), "other");
  XMLReleaseElement(root);
}

TEST(HandlesTest, KeyNameAndValueNeedExactlyOneKeyedValue) {
  // PK needs no value to mark a key, and KvPrimaryKey="no" does not mark one. That leaves b as the
  // single key, so its name and text are given.
  XMLElement* one = ReadTree("<r><a>1</a><b PK>2</b><c KvPrimaryKey=\"no\">3</c></r>");
  EXPECT_EQ(Take(one->KeyName()), "b");
  EXPECT_EQ(Take(one->KeyValue()), "2");
  XMLReleaseElement(one);
  // The attribute name and its Yes are accepted in other letter cases and in single quotes, so
  // both a and b are keys. With two candidates neither is picked: name and value are null, just as
  // with no key at all.
  XMLElement* two = ReadTree("<r><a kvprimarykey='Yes'>1</a><b PK>2</b></r>");
  EXPECT_EQ(Take(two->KeyName()), "(null)");
  EXPECT_EQ(Take(two->KeyValue()), "(null)");
  XMLReleaseElement(two);
  XMLElement* none = ReadTree("<r><a>1</a></r>");
  EXPECT_EQ(Take(none->KeyName()), "(null)");
  XMLReleaseElement(none);
}

TEST(HandlesTest, CheckDocumentAcceptsADeclarationAndRefusesFaultyOnes) {
  const std::string good =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE staff [\n"
      "<!ELEMENT staff (person*, #PCDATA | note)+>\n"
      "<!ELEMENT person EMPTY>\n"
      "<!ATTLIST person name CDATA #REQUIRED kind (a|b) 'a' id ID #IMPLIED code NMTOKEN #FIXED \"x\">\n"
      "]>\n this text is never read &#;";
  TextFile good_file(good);
  EXPECT_EQ(XMLCheckDocument(good_file.get()), STS_KVXML_SUCCESS) << XMLErrorText();

  // Only s is declared as an element, so an attribute list for ghost is well formed but refers to
  // nothing. It is reported as STS_KVXML_ERROR with its own text and not as invalid XML.
  TextFile undeclared("<!DOCTYPE s [\n<!ELEMENT s ANY>\n<!ATTLIST ghost a CDATA #IMPLIED>\n]>");
  EXPECT_EQ(XMLCheckDocument(undeclared.get()), STS_KVXML_ERROR);
  EXPECT_STREQ(XMLErrorText(),
               "KVXML-E-ERROR, \nError: in declaration of attribute list. \n       The name of the attribute list, "
               "ghost, is not declared as an element\n");

  // Builds one attribute list with 513 attributes, a0 to a512. A list that wide must be refused
  // with a status.
  std::string wide = "<!DOCTYPE s [<!ELEMENT s EMPTY><!ATTLIST s";
  for (int i = 0; i < 513; ++i) wide += " a" + std::to_string(i) + " CDATA #IMPLIED";
  wide += ">]>";
  TextFile too_wide(wide);
  EXPECT_EQ(XMLCheckDocument(too_wide.get()), STS_KVXML_INVALXML);

  TextFile missing("<?xml version=\"1.0\"?>\n<s/>");
  EXPECT_EQ(XMLCheckDocument(missing.get()), STS_KVXML_INVALXML);
  EXPECT_STREQ(XMLErrorText(), "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 2: unexpected '<'");
  EXPECT_EQ(XMLCheckDocument(nullptr), STS_KVXML_NULLPOINTER);
}

// Runs of a thousand characters and more where the parser takes no token at all: the
// document is invalid, through the handle and through the declaration check alike.
TEST(HandlesTest, TokensLongerThanTheErrorTextGiveAParseError) {
  const std::string run(1 << 20, 'A');
  // The runs are 1000 and 1048576 characters long, and the third sits inside an element
  // declaration, so that the long token is met in the prologue as well as in the DOCTYPE.
  for (const std::string& document :
       {run.substr(0, 1000), run, "<!DOCTYPE s [<!ELEMENT s " + run.substr(0, 1000) + ">]>\n<s/>"}) {
    TextFile read(document);
    int handle = -1;
    ASSERT_EQ(XMLOpenDocument(&handle, read.get()), STS_KVXML_SUCCESS);
    XMLElement element;
    EXPECT_EQ(XMLNextElement(handle, &element), STS_KVXML_INVALXML) << document.size();
    // The message quotes the first 40 characters followed by three dots, whatever the length of
    // the run, so its size does not grow with the document.
    EXPECT_EQ(XMLErrorText(), "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 1: unexpected '" +
                                  std::string(40, 'A') + "...'");
    EXPECT_EQ(XMLCloseDocument(handle), STS_KVXML_SUCCESS);

    // A second file with the same content, because the handle has already read from the first one
    // and moved its position.
    TextFile checked(document);
    EXPECT_EQ(XMLCheckDocument(checked.get()), STS_KVXML_INVALXML) << document.size();
  }
}

}  // namespace
