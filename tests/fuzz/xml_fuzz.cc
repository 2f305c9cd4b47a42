// Fuzz target of the XML reader: each input read through a document handle element by
// element (the element trees and the `kv_xml` instruction), and through the check of a
// document type declaration. No database.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_fuzzer.h"
#include "kvxml/document.h"
#include "kvxml/status.h"

namespace {

// Walks a tree the way its readers do: names, attributes, texts and the key.
uint64_t Walk(const XMLElement& element, int depth) {
  uint64_t nodes = 1;
  for (int i = 0; i < element.attribute_count(); ++i) nodes += element.attribute(i).value()[0] != '\0';
  for (int i = 0; i < element.value_count(); ++i) {
    const XMLValueNode& value = element.value(i);
    free(element.FindText(value.name()));
    ++nodes;
  }
  free(element.KeyName());
  free(element.KeyValue());
  for (int i = 0; i < element.reference_count() && depth < 64; ++i) nodes += Walk(element.reference(i).child(), depth + 1);
  return nodes;
}

uint64_t Read(const std::string& input) {
  uint64_t outcome = 0;
  int handle = -1;
  if (XMLOpenDocumentString(&handle, input.c_str()) == STS_KVXML_SUCCESS) {
    KvStatus status = STS_KVXML_SUCCESS;
    uint64_t elements = 0;
    for (int i = 0; i < 10000; ++i) {
      XMLElement element;
      status = XMLNextElement(handle, &element);
      if (status != STS_KVXML_SUCCESS) break;
      elements += Walk(element, 0);
    }
    XMLCloseDocument(handle);
    outcome = (static_cast<uint64_t>(status & 0xffff) << 16) | (elements < 64 ? elements : 64);
  }
  // The file reader sees the bytes after a zero byte too.
  if (FILE* file = fmemopen(const_cast<char*>(input.data()), input.size(), "r")) {
    outcome ^= static_cast<uint64_t>(XMLCheckDocument(file) & 0xffff) << 40;
    fclose(file);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  kvfuzz::Target target{
      "xml",
      {{"examples", ".xml"}, {"interchange/xml/tests", ".cc", true}, {"interchange/csv/tests", ".cc", true},
       {"tests/e2e", "xml_tool_test.cc", true}, {"tests/fuzz/seeds/xml", ""}},
      [](const std::string& literal) { return literal.find('<') != std::string::npos; },
      {"<?xml version=\"1.0\"?>", "<?kv_xml container=\"yes\"?>", "<?kv_xml ", "?>", "<!DOCTYPE ", "<!ELEMENT ",
       "<!ATTLIST ", " #PCDATA", " CDATA", " #REQUIRED", " #IMPLIED", " #FIXED", " EMPTY", " ANY", " SYSTEM",
       "<!--", "-->", "</", "/>", " PK", " KvPrimaryKey=\"yes\"", " KvRelationship=\"r\"", " KvBasicType=\"KV_STRING\"",
       "&amp;", "&lt;", "&gt;", "&apos;", "&quot;", "&#65;", " oid=\"1\"", "encoding=\"UTF-8\"", "standalone=\"yes\"",
       "<KvContainer>", "</KvContainer>", "[", "]>", "(a|b)*", "(#PCDATA)"},
      Read};
  return kvfuzz::Main(argc, argv, target);
}
