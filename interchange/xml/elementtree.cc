// The generic element tree and its builder from the markup of one top-level element.
#include <cstdlib>
#include <cstring>

#include "elementtree_internal.h"
#include "kvxml/document.h"
#include "kvxml/format.h"
#include "markupwalk.h"

namespace {

char* CopyText(const char* text) { return strdup(text != nullptr ? text : ""); }

// Empty text is blank too; a carriage return is not, so it counts as content.
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n") == std::string::npos;
}

// A child whose content starts at `pos` holds a value when its own end tag, or
// non-blank text, comes before any start tag.
bool HoldsValue(const XMLMarkupList& markup, size_t pos) {
  for (; pos < markup.size(); ++pos) {
    const XMLMarkup& record = markup[pos];
    if (record.kind == kMarkupEnd) return true;
    if (kvxml::IsStartKind(record.kind)) return false;
    if (record.kind == kMarkupText && !IsBlank(record.text)) return true;
  }
  // Markup that runs out before a start tag, an end tag or text decides also counts as a value.
  return true;
}

void AddAttributes(const std::vector<XMLTagAttribute>& attributes, XMLNode* node) {
  for (const XMLTagAttribute& attribute : attributes) node->AddAttribute(attribute.name, attribute.value);
}

bool HasKeyAttribute(const std::vector<XMLTagAttribute>& attributes) {
  for (const XMLTagAttribute& attribute : attributes) {
    if (attribute.name == kvxml::kAttrPrimaryKey && kvxml::EqualsNoCase(attribute.value, "yes")) return true;
  }
  return false;
}

void ReadChildren(const XMLMarkupList& markup, size_t* pos, XMLElement* element);

// Reads the child whose start tag is at *pos into `parent`.
void ReadChild(const XMLMarkupList& markup, size_t* pos, XMLElement* parent) {
  const XMLMarkup& start = markup[*pos];
  size_t content = *pos + 1;
  const std::vector<XMLTagAttribute> attributes = kvxml::ReadTagAttributes(markup, &content);
  const bool relationship_first =
      !attributes.empty() && kvxml::EqualsNoCase(attributes[0].name, kvxml::kAttrRelationship);
  // For <a><b>x</b></a>, the first record inside a is a start tag, so a becomes a reference and b
  // a value. For <a>x<b>y</b></a>, the text x comes first, so a is a value and no node is made for
  // b.
  if (!relationship_first && HoldsValue(markup, content)) {
    XMLValueNode& value = parent->AddValue(start.text);
    AddAttributes(attributes, &value);
    value.set_key(start.kind == kMarkupKeyStart || HasKeyAttribute(attributes));
    // `end` has to lie past this child's own end tag: ReadChildren goes on from there and would
    // take that tag for the parent's.
    const size_t end = kvxml::SkipElement(markup, content);
    bool has_text = false;
    const std::string text = kvxml::TextBetween(markup, content, end, &has_text);
    // Without any text the value keeps its has-text flag unset, which tells it from one whose text
    // was read.
    if (has_text) value.AppendText(text);
    *pos = end;
    return;
  }
  XMLRefNode& reference = parent->AddReference(start.text);
  AddAttributes(attributes, &reference);
  AddAttributes(attributes, &reference.child());
  // Replaces the label the constructor set, which is the element's name.
  if (relationship_first) reference.set_label(attributes[0].value);
  *pos = content;
  // Recurses once per nesting level and consumes the child's end tag, so *pos is then at the
  // parent's next record.
  ReadChildren(markup, pos, &reference.child());
}

// Reads children up to and past the end tag of `element`; text between them is skipped.
void ReadChildren(const XMLMarkupList& markup, size_t* pos, XMLElement* element) {
  while (*pos < markup.size()) {
    const XMLMarkupKind kind = markup[*pos].kind;
    if (kind == kMarkupEnd) {
      ++*pos;
      return;
    }
    if (kvxml::IsStartKind(kind)) {
      ReadChild(markup, pos, element);
    } else {
      ++*pos;
    }
  }
}

}  // namespace

// Case matters, and the first of several attributes with the same name wins. The pointer is the
// attribute's own text, not a copy to free.
const char* XMLNode::FindAttribute(const char* name) const {
  for (const XMLAttribute& attribute : attributes_) {
    if (strcmp(attribute.name(), name) == 0) return attribute.value();
  }
  return nullptr;
}

void XMLValueNode::AppendText(const std::string& text) {
  has_text_ = true;
  text_ += text;
}

// A match gives a copy from strdup that the caller frees; null means that the name differs.
char* XMLValueNode::FindText(const char* name) const {
  return strcmp(this->name(), name) == 0 ? CopyText(text()) : nullptr;
}

XMLRefNode::XMLRefNode(std::string name) : XMLNode(name), label_(name), child_(new XMLElement(name)) {}

XMLRefNode::~XMLRefNode() { delete child_; }

char* XMLRefNode::FindText(const char* name) const { return child_->FindText(name); }

XMLElement::~XMLElement() { Clear(); }

// Deleting a reference deletes its child element, whose destructor clears in turn, so the whole
// subtree goes. The element's name and attributes stay.
void XMLElement::Clear() {
  for (XMLValueNode* value : values_) delete value;
  for (XMLRefNode* reference : references_) delete reference;
  values_.clear();
  references_.clear();
}

// Values directly in this element are tried before any reference, whatever their order in the
// document; references are then searched depth first. The copy found passes to the caller.
char* XMLElement::FindText(const char* name) const {
  for (const XMLValueNode* value : values_) {
    if (char* found = value->FindText(name)) return found;
  }
  for (const XMLRefNode* reference : references_) {
    if (char* found = reference->FindText(name)) return found;
  }
  return nullptr;
}

// Null both when no value is a key and when two or more are, so KeyName and KeyValue give null for
// a composite key.
const XMLValueNode* XMLElement::OnlyKey() const {
  const XMLValueNode* key = nullptr;
  for (const XMLValueNode* value : values_) {
    if (!value->key()) continue;
    if (key != nullptr) return nullptr;
    key = value;
  }
  return key;
}

char* XMLElement::KeyName() const {
  const XMLValueNode* key = OnlyKey();
  return key != nullptr ? CopyText(key->name()) : nullptr;
}

char* XMLElement::KeyValue() const {
  const XMLValueNode* key = OnlyKey();
  return key != nullptr ? CopyText(key->text()) : nullptr;
}

// Each child is allocated on its own, so the reference returned stays valid while more are added,
// until Clear or the destructor.
XMLValueNode& XMLElement::AddValue(std::string name) {
  values_.push_back(new XMLValueNode(std::move(name)));
  return *values_.back();
}

XMLRefNode& XMLElement::AddReference(std::string name) {
  references_.push_back(new XMLRefNode(std::move(name)));
  return *references_.back();
}

// Without a top-level start tag in front, `element` is left untouched. Children are added to those
// it already holds, as nothing is cleared here.
void kvxml::BuildElementTree(const XMLMarkupList& markup, XMLElement* element) {
  if (markup.empty() || markup[0].kind != kMarkupTopStart) return;
  element->set_name(markup[0].text);
  size_t pos = 1;
  AddAttributes(ReadTagAttributes(markup, &pos), element);
  ReadChildren(markup, &pos, element);
}
