// Parsed objects from markup.
#include "objectbuild.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "kvxml/format.h"
#include "kvxml/status.h"
#include "markupwalk.h"

namespace kvxml {

namespace {

// A class that is not found is a failure here, unlike a missing attribute or relationship below,
// because no object can be built without its class.
KvStatus LookUpClass(const std::string& name, KvOid* class_oid) {
  const KvStatus status = KvGetClass(class_oid, name.c_str());
  return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status);
}

// The attribute `name` of the class, or 0 when the class has none.
KvStatus LookUpAttribute(KvOid class_oid, const std::string& name, KvOid* attribute) {
  *attribute = 0;
  const KvStatus status = Kv_GetClassAttribute(attribute, class_oid, name.c_str());
  if (ClientOk(status)) return STS_KVXML_SUCCESS;
  *attribute = 0;
  // The two "no such attribute" statuses are an answer, not a failure: the 0 they leave lets
  // NestedElement go on to try the element as a relationship.
  return status == STS_KORVANE_NOSUCHCLASSATT || status == STS_KORVANE_NOSUCHATT ? STS_KVXML_SUCCESS : ReportClient(status);
}

// The relationship `name` of the class, or 0 when the class has none.
KvStatus LookUpRelationship(KvOid class_oid, const std::string& name, KvOid* relationship) {
  *relationship = 0;
  const KvStatus status = Kv_GetClassRelationship(relationship, class_oid, name.c_str());
  if (ClientOk(status)) return STS_KVXML_SUCCESS;
  *relationship = 0;
  return status == STS_KORVANE_NOSUCHCLASSREL || status == STS_KORVANE_NOSUCHREL ? STS_KVXML_SUCCESS
                                                                            : ReportClient(status);
}

// The relationship an element names: a leading KvRelationship attribute, or the second
// attribute after a leading `oid` (as the oid form writes it), else the element's name.
std::string RelationshipName(const std::string& element, const std::vector<XMLTagAttribute>& attributes) {
  // With the attributes oid="5" KvRelationship="owner" the result is "owner", taken by position;
  // with oid="5" alone it is the element's own name. KvRelationship in first place is matched in
  // any case, `oid` only as kAttrOid spells it.
  if (attributes.empty()) return element;
  if (EqualsNoCase(attributes[0].name, kAttrRelationship)) return attributes[0].value;
  if (attributes[0].name == kAttrOid && attributes.size() >= 2) return attributes[1].value;
  return element;
}

// The first action attribute with a value known here decides. One with another value is passed
// over, and kNone is the result when none matches.
XMLLink::Action ActionOf(const std::vector<XMLTagAttribute>& attributes) {
  for (const XMLTagAttribute& attribute : attributes) {
    if (!EqualsNoCase(attribute.name, kAttrAction)) continue;
    if (EqualsNoCase(attribute.value, "append")) return XMLLink::kAppend;
    if (EqualsNoCase(attribute.value, "remove")) return XMLLink::kRemove;
  }
  return XMLLink::kNone;
}

// A value that does not start with a number reads as 0, the same as having no `oid` at all.
int64_t DocumentOidOf(const std::vector<XMLTagAttribute>& attributes) {
  for (const XMLTagAttribute& attribute : attributes) {
    if (attribute.name == kAttrOid) return strtoll(attribute.value.c_str(), nullptr, 10);
  }
  return 0;
}

// Builds the object tree in one pass over the markup, without recursion. `stack_` holds the
// objects whose end tag is still to come, innermost last, and `pos_` is the next record to read. A
// link's target is pushed when its start tag is met and popped at its end tag; values and unknown
// elements are consumed whole and never reach the stack.
class ObjectBuilder {
 public:
  ObjectBuilder(const XMLMarkupList& markup, const XMLDocument& document, XMLImportStats* stats)
      : markup_(markup), document_(document), stats_(stats) {}

  KvStatus Build(XMLObject* root) {
    if (markup_.empty() || markup_[0].kind != kMarkupTopStart) return Report(STS_KVXML_INVALXML, "0");
    ++stats_->elements_read;
    root->class_name = markup_[0].text;
    KvStatus status = LookUpClass(root->class_name, &root->class_oid);
    if (!KV_STS_SUCCESS(status)) return status;
    pos_ = 1;
    root->tag_attributes = ReadTagAttributes(markup_, &pos_);
    stack_.push_back(root);
    // The root's end tag empties the stack and ends the loop, so records after it are not looked
    // at.
    while (pos_ < markup_.size() && !stack_.empty()) {
      const XMLMarkup& record = markup_[pos_];
      if (IsStartKind(record.kind)) {
        status = NestedElement(record);
        if (!KV_STS_SUCCESS(status)) return status;
      } else {
        // Only end tags matter here: text standing directly inside an object, between its
        // elements, is stepped over and not kept.
        if (record.kind == kMarkupEnd) stack_.pop_back();
        ++pos_;
      }
    }
    return STS_KVXML_SUCCESS;
  }

 private:
  KvStatus NestedElement(const XMLMarkup& start) {
    XMLObject* current = stack_.back();
    // `content` runs ahead of `pos_` to the first record after the start tag and its attributes;
    // `pos_` itself moves only once it is known what the element is.
    size_t content = pos_ + 1;
    std::vector<XMLTagAttribute> attributes = ReadTagAttributes(markup_, &content);
    // In the oid form an element written as a relationship is never an attribute.
    const bool written_as_link =
        document_.oid_form && attributes.size() >= 2 && attributes[1].name == kAttrRelationship;
    KvOid attribute = 0;
    if (!written_as_link) {
      const KvStatus status = LookUpAttribute(current->class_oid, start.text, &attribute);
      if (!KV_STS_SUCCESS(status)) return status;
    }
    // Attributes are tried before relationships, so a name that the class has as both is read as a
    // value unless the oid form marks it as a link.
    if (attribute != 0) {
      AddValue(current, start, attribute, attributes, content);
      return STS_KVXML_SUCCESS;
    }
    const std::string name = RelationshipName(start.text, attributes);
    KvOid relationship = 0;
    KvStatus status = LookUpRelationship(current->class_oid, name, &relationship);
    if (!KV_STS_SUCCESS(status)) return status;
    if (relationship == 0) {
      // Skipped, and noted: a misspelt attribute name must not lose its value unseen.
      stats_->NoteSkipped(current->class_name + "." + start.text);
      pos_ = SkipElement(markup_, content);
      return STS_KVXML_SUCCESS;
    }
    ++stats_->elements_read;
    XMLLink link;
    link.relationship = relationship;
    link.name = name;
    link.action = ActionOf(attributes);
    link.document_oid = DocumentOidOf(attributes);
    link.target = std::make_unique<XMLObject>();
    link.target->class_name = start.text;
    // The element's own name is the class of the target, even when the relationship was named by
    // an attribute.
    status = LookUpClass(start.text, &link.target->class_oid);
    if (!KV_STS_SUCCESS(status)) return status;
    // Moved only now, since the name, the action and the oid above are read from the same list.
    link.tag_attributes = std::move(attributes);
    // The push must come before the link is moved away, which leaves `link.target` null. The
    // pointer stays good afterwards because the target lives on the heap and does not move when
    // `links` grows.
    stack_.push_back(link.target.get());
    current->links.push_back(std::move(link));
    // Only the start tag is consumed: the loop in Build reads the target's content as that of the
    // new top of the stack, until its end tag pops it.
    pos_ = content;
    return STS_KVXML_SUCCESS;
  }

  void AddValue(XMLObject* current, const XMLMarkup& start, KvOid attribute,
                const std::vector<XMLTagAttribute>& attributes, size_t content) {
    XMLValue value;
    value.attribute = attribute;
    value.name = start.text;
    value.key = start.kind == kMarkupKeyStart;
    // A key declared by the document counts even if the element carries no key mark; a mark alone
    // sets `value.key` but not the object's key value.
    if (document_.KeyFor(attribute) != nullptr) {
      value.key = true;
      value.AddTagAttribute(kAttrPrimaryKey, "yes");
      // The index this value is about to get, taken before the push_back: for the third value it
      // is 2. If several declared keys occur, the last one stands.
      current->key_value = static_cast<int>(current->values.size());
    }
    for (const XMLTagAttribute& attribute_pair : attributes) {
      value.AddTagAttribute(attribute_pair.name, attribute_pair.value);
    }
    const size_t end = SkipElement(markup_, content);
    // The range takes in the element's end tag, which adds nothing because only text records are
    // collected.
    value.text = TextBetween(markup_, content, end, &value.has_text);
    current->values.push_back(std::move(value));
    pos_ = end;
  }

  const XMLMarkupList& markup_;
  const XMLDocument& document_;
  XMLImportStats* stats_;
  size_t pos_ = 0;
  // Not owned: the root belongs to the caller of Build and each target to its link.
  std::vector<XMLObject*> stack_;
};

}  // namespace

KvStatus BuildObject(const XMLMarkupList& markup, const XMLDocument& document, XMLImportStats* stats,
                     std::unique_ptr<XMLObject>* object) {
  auto built = std::make_unique<XMLObject>();
  const KvStatus status = ObjectBuilder(markup, document, stats).Build(built.get());
  // On failure *object is left as it was and the partly built tree is freed, but what was already
  // counted in `stats` stays counted.
  if (KV_STS_SUCCESS(status)) *object = std::move(built);
  return status;
}

}  // namespace kvxml
