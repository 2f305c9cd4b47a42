// The flat markup of one top-level element, in document order, as the parser records
// it. The element tree (document.h) and the importer (importer.h) are built from it.
#ifndef KVXML_MARKUP_H
#define KVXML_MARKUP_H

#include <string>
#include <vector>

// Kinds of markup records, fixed.
enum XMLMarkupKind {
  kMarkupTopStart = 1,      // start tag of a top-level element; text: its name
  kMarkupStart = 2,         // start tag of a nested element; text: its name
  kMarkupKeyStart = 3,      // start tag of a nested element carrying the key mark PK
  kMarkupText = 4,          // character data, a decoded entity or a newline in content
  kMarkupEnd = 5,           // end tag, or the end of an empty-element tag; text: the name
  kMarkupAttrName = 6,      // name of an XML attribute; its value record follows
  kMarkupAttrValue = 7,     // value of an XML attribute, without its quotes
  kMarkupKeyAttr = 8,       // KvPrimaryKey with the value yes in a start tag; text empty
  kMarkupRelationship = 9,  // name of the XML attribute KvRelationship (any case)
};

struct XMLMarkup {
  XMLMarkupKind kind;
  std::string text;
};

using XMLMarkupList = std::vector<XMLMarkup>;

// An XML attribute of a start tag.
struct XMLTagAttribute {
  std::string name;
  std::string value;
};

#endif  // KVXML_MARKUP_H
