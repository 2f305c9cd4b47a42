// Reading XML documents element by element: document handles, the generic element tree
// of one top-level element, and the syntax check of a document type declaration.
//
// A handle is a small integer naming a slot of a process-wide table of parse contexts;
// the table grows by 8 slots and reuses a closed handle's slot first. Each open handle
// owns its document record (the `kv_xml` instruction's settings, importer.h). The table
// is guarded by a mutex; one handle is read by one thread at a time.
//
// Every function returns a KVXML status (status.h); a failure also sets the calling
// thread's text.
#ifndef KVXML_DOCUMENT_H
#define KVXML_DOCUMENT_H

#include <cstdio>
#include <string>
#include <vector>

#include "kvbase/status.h"

// One XML attribute of a start tag.
class XMLAttribute {
 public:
  XMLAttribute(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  const char* name() const { return name_.c_str(); }
  const char* value() const { return value_.c_str(); }

 private:
  std::string name_;
  std::string value_;
};

// An element of the tree: its name and its XML attributes.
class XMLNode {
 public:
  explicit XMLNode(std::string name = std::string()) : name_(std::move(name)) {}
  virtual ~XMLNode() = default;
  XMLNode(const XMLNode&) = delete;
  XMLNode& operator=(const XMLNode&) = delete;

  // A copy (malloc, freed with free) of the text of the first value element named
  // `name` (case matters) in this node, or null when there is none.
  virtual char* FindText(const char* name) const = 0;

  const char* name() const { return name_.c_str(); }
  int attribute_count() const { return static_cast<int>(attributes_.size()); }
  const XMLAttribute& attribute(int index) const { return attributes_[index]; }
  // The value of the first XML attribute named `name` (case matters), or null.
  const char* FindAttribute(const char* name) const;

  void set_name(std::string name) { name_ = std::move(name); }
  void AddAttribute(std::string name, std::string value) { attributes_.emplace_back(std::move(name), std::move(value)); }

 private:
  std::string name_;
  std::vector<XMLAttribute> attributes_;
};

// An element that holds a value: text, and no element before it.
class XMLValueNode : public XMLNode {
 public:
  using XMLNode::XMLNode;
  // A copy of the text (of "" when the element had none) when `name` is this element's
  // name, else null.
  char* FindText(const char* name) const override;

  // The text, or null when the element had none.
  const char* text() const { return has_text_ ? text_.c_str() : nullptr; }
  // Set when the element carried the key mark PK or KvPrimaryKey with the value yes.
  bool key() const { return key_; }

  void AppendText(const std::string& text);
  void set_key(bool key) { key_ = key; }

 private:
  bool has_text_ = false;
  std::string text_;
  bool key_ = false;
};

class XMLElement;

// An element that holds elements (or names a relationship): its content is a child
// element of the same name.
class XMLRefNode : public XMLNode {
 public:
  explicit XMLRefNode(std::string name);
  ~XMLRefNode() override;
  // Asks the child element.
  char* FindText(const char* name) const override;

  // The value of its KvRelationship attribute, else its name.
  const char* label() const { return label_.c_str(); }
  XMLElement& child() { return *child_; }
  const XMLElement& child() const { return *child_; }

  void set_label(std::string label) { label_ = std::move(label); }

 private:
  std::string label_;
  XMLElement* child_;  // owned
};

// A top-level element, or the content of a reference child.
class XMLElement : public XMLNode {
 public:
  // An empty element, to be filled by XMLNextElement.
  XMLElement() = default;
  explicit XMLElement(std::string name) : XMLNode(std::move(name)) {}
  ~XMLElement() override;
  // Asks every value child in order, then every reference child; the first answer.
  char* FindText(const char* name) const override;

  int value_count() const { return static_cast<int>(values_.size()); }
  int reference_count() const { return static_cast<int>(references_.size()); }
  const XMLValueNode& value(int index) const { return *values_[index]; }
  const XMLRefNode& reference(int index) const { return *references_[index]; }

  // When exactly one value child carries the key flag: a copy (malloc) of its name or
  // of its text (of "" when it has none); else null.
  char* KeyName() const;
  char* KeyValue() const;

  XMLValueNode& AddValue(std::string name);
  XMLRefNode& AddReference(std::string name);
  // Drops every child.
  void Clear();

 private:
  const XMLValueNode* OnlyKey() const;
  std::vector<XMLValueNode*> values_;     // owned
  std::vector<XMLRefNode*> references_;   // owned
};

extern "C" {

// Opens a handle on `file`, which stays the caller's (it is read, never closed). Reads
// the prolog and, in container mode, the root's start tag; makes the handle's document
// record the importer's current document. SUCCESS (a syntax error of the prolog is
// reported by the next read), NULLPOINTER when either argument is null.
KvStatus XMLOpenDocument(int* handle, FILE* file);

// The same on a copy of `text`; the current document is not changed.
KvStatus XMLOpenDocumentString(int* handle, const char* text);

// Frees the handle's parse context and its own document record (which stops being the
// current document if it was). INVALSTREAM for a handle that is not open.
KvStatus XMLCloseDocument(int handle);

// Fills *element (made empty by the caller) with the next top-level element: the next
// child of the root in container mode, else the document's only element. SUCCESS,
// ENDOFSTREAM once the document has ended (on every later call too), INVALXML with the
// line when the document holds a syntax error (on every later call too), INVALSTREAM
// for a handle that is not open, NULLPOINTER for a null element.
KvStatus XMLNextElement(int handle, XMLElement* element);

// Deletes an element tree made with new; null is allowed. SUCCESS.
KvStatus XMLReleaseElement(XMLElement* element);

// Checks that `file` holds an optional XML declaration followed by a document type
// declaration whose attribute lists name declared elements; nothing after the
// declaration is read. SUCCESS, INVALXML with the line, ERROR naming an attribute list
// of an undeclared element, NULLPOINTER for a null file.
KvStatus XMLCheckDocument(FILE* file);

}  // extern "C"

#endif  // KVXML_DOCUMENT_H
