// Elements of the schema model: construction with its registrations, values, queries and
// the post-parse checks.
#include "schema_model.h"

#include <strings.h>

#include <algorithm>

#include "diagnostics.h"
#include "sdl_context.h"

namespace {

// Longest name the database keeps.
constexpr size_t kMaxNameLength = 256;

// The position is the SdlElementKind value, so the order has to follow that enum: kind 5 reads
// "operation". A kind added after kSdlArgument needs its word here and a higher bound in KindName.
const char* const kKindNames[] = {"attribute",  "relationship", "class",             "index",      "entry point dictionary",
                                  "operation",  "kvmethod",     "universal method", "collection", "argument"};

// Upper bound of superclass chains walked, so that a file whose classes inherit from each
// other in a circle cannot make a query loop.
constexpr int kMaxInheritanceDepth = 256;

}  // namespace

// Sizes are compared first, so a mere prefix does not match ("KvName" against "KvNames"). It also
// keeps strncasecmp inside both views, neither of which has to end in a null byte.
bool SdlSameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// ---- Lists -------------------------------------------------------------------------------

template <class T>
bool ElementList<T>::Remove(const SchemaElement* element) {
  // Compares addresses, so another element of the same name stays in the list. The erase drops
  // only the pointer; the element itself lives on in its context.
  auto it = std::find(items_.begin(), items_.end(), element);
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

template <class T>
bool ElementList<T>::RemoveByName(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (SdlSameName((*it)->name, name)) {
      // The erase invalidates the iterator, so the loop has to end here. A later element of the
      // same name therefore stays in the list.
      items_.erase(it);
      return true;
    }
  }
  return false;
}

// When a name was appended twice, as happens after a reported duplicate, the earlier element is
// the one that lookups return.
template <class T>
T* ElementList<T>::FindByName(std::string_view name, bool shared_only) const {
  for (T* item : items_) {
    if (shared_only && !item->IsShared()) continue;
    if (SdlSameName(item->name, name)) return item;
  }
  return nullptr;
}

// An element not yet found or created in the database has object 0, so a search for oid 0 returns
// the first such element instead of null.
template <class T>
T* ElementList<T>::FindByOid(KvOid oid) const {
  for (T* item : items_) {
    if (item->object == oid) return item;
  }
  return nullptr;
}

template <class T>
bool ElementList<T>::Contains(const SchemaElement* element) const {
  return std::find(items_.begin(), items_.end(), element) != items_.end();
}

// The larger member templates are defined in this file, so other files link against these
// instantiations. A list of a further element type that uses those members needs its own line
// here.
template class ElementList<SchemaElement>;
template class ElementList<SchemaClass>;
template class ElementList<SchemaOperation>;
template class ElementList<SchemaArgument>;

// ---- Elements ------------------------------------------------------------------------------

SchemaElement::SchemaElement(SdlContext& context, std::string_view element_name, int32_t element_kind,
                             bool is_defined)
    : ctx(context),
      name(element_name),
      kind(element_kind),
      defined(is_defined ? 1 : 0),
      source_file(context.DiagnosticFile()),
      source_line(context.DiagnosticLine()) {}

// Frees the attribute and relationship value records. The successors they point at are left alone,
// since an ElementList owns nothing.
SchemaElement::~SchemaElement() = default;

// A kind outside 0 to 9 gives the word "element" instead of reading beyond kKindNames.
const char* SchemaElement::KindName() const {
  return kind >= 0 && kind <= kSdlArgument ? kKindNames[kind] : "element";
}

// The record, its value or the value's text may be absent. All three cases end in an empty string,
// which MemberName takes as the sign to use the element's own name.
std::string SchemaElement::KvNameValue() const {
  const SchemaAttributeValue* value = AttributeValue("KvName");
  const char* text = value != nullptr && value->value != nullptr ? value->value->TextValue() : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

// The record is held by a unique_ptr, so the returned pointer stays good when more values are
// added and the vector grows.
SchemaAttributeValue* SchemaElement::AttributeValue(std::string_view value_name) const {
  for (const auto& value : attribute_values) {
    if (SdlSameName(value->name, value_name)) return value.get();
  }
  return nullptr;
}

// AddSuccessor creates a record together with its first successor, so null means that nothing was
// added under that name.
SchemaRelationshipValue* SchemaElement::RelationshipValue(std::string_view value_name) const {
  for (const auto& value : relationship_values) {
    if (SdlSameName(value->name, value_name)) return value.get();
  }
  return nullptr;
}

// At(0) also gives null for a record whose list has been emptied, so callers see that case and a
// missing record alike.
SchemaElement* SchemaElement::FirstSuccessor(std::string_view value_name) const {
  const SchemaRelationshipValue* value = RelationshipValue(value_name);
  return value != nullptr ? value->elements.At(0) : nullptr;
}

// Names match without regard to case. On a repeat the first value stays, and the rejected one is
// freed when the parameter goes out of scope.
void SchemaElement::AddAttributeValue(std::string_view value_name, std::unique_ptr<SdlTypedValue> value) {
  if (AttributeValue(value_name) != nullptr) {
    // A string_view need not be null-terminated, hence the explicit length with %.*s.
    sdl_error("Attribute %.*s in %s %s is specified twice", static_cast<int>(value_name.size()), value_name.data(),
              KindName(), name.c_str());
    return;
  }
  auto record = std::make_unique<SchemaAttributeValue>();
  record->name = std::string(value_name);
  record->value = std::move(value);
  attribute_values.push_back(std::move(record));
}

namespace {
// The name an element is known by in a successor value: its KvName, else its own name.
std::string MemberName(const SchemaElement* element) {
  std::string kv_name = element->KvNameValue();
  return kv_name.empty() ? element->name : kv_name;
}
}  // namespace

void SchemaElement::AddSuccessor(std::string_view value_name, SchemaElement* element, bool ordered, bool owning,
                                 bool is_written) {
  SchemaRelationshipValue* value = RelationshipValue(value_name);
  // The flags count only here, where the record is made. Later calls for the same value leave them
  // as they are, even when they pass different ones.
  if (value == nullptr) {
    auto record = std::make_unique<SchemaRelationshipValue>();
    record->name = std::string(value_name);
    record->ordered = ordered;
    record->owning = owning;
    record->written = is_written;
    record->elements.Append(element);
    relationship_values.push_back(std::move(record));
    return;
  }
  // Compares names, not addresses, so two distinct elements with equal KvName values collide. A
  // property or index that joins its class from its constructor has no KvName value yet and is
  // compared by its plain name.
  const std::string member = MemberName(element);
  for (const SchemaElement* held : value->elements) {
    if (SdlSameName(MemberName(held), member)) {
      sdl_error("%s %s is specified twice in value of %.*s in %s %s", element->KindName(), element->name.c_str(),
                static_cast<int>(value_name.size()), value_name.data(), KindName(), name.c_str());
      return;
    }
  }
  value->elements.Append(element);
}

// Unlike SdlSameName this test minds case: "KvObject" passes and "kvObject" does not. compare
// stops at the end of the name, so an empty or one-letter name is simply not predefined.
bool SchemaElement::IsPredefined() const { return name.compare(0, 2, "Kv") == 0; }

// Reports only; the name is not shortened. Exactly 256 characters pass, 257 are reported. `what`
// is the word for the element in the message.
void SchemaElement::CheckNameLength(const char* what) const {
  if (name.size() > kMaxNameLength) {
    sdl_error("name of %s \"%s\" too long (%d chars, %d allowed)", what, name.c_str(), static_cast<int>(name.size()),
              static_cast<int>(kMaxNameLength));
  }
}

// An element may be referred to before it is defined, so `defined` can be judged only once parsing
// is over. Predefined names are exempt and may be used without a definition.
void SchemaElement::PostParseCheck() {
  if (!defined && !IsPredefined()) sdl_error("%s '%s' is not defined", KindName(), name.c_str());
}

// ---- Classes -------------------------------------------------------------------------------

SchemaClass::SchemaClass(SdlContext& context, std::string_view class_name, bool is_defined)
    : SchemaElement(context, class_name, kSdlClass, is_defined) {
  // The lookup has to come before Append, or the class would find itself. A repeated class is
  // reported but still appended.
  if (ctx.classes.FindByName(name) != nullptr) sdl_error("Class %s specified twice", name.c_str());
  ctx.classes.Append(this);
  // A class's name uses the attribute's wording of this message.
  CheckNameLength("attribute");
  AddAttributeValue("KvName", SdlTypedValue::Text(name.c_str(), kSdlString));
}

std::vector<SchemaClass*> SchemaClass::Superclasses() const {
  std::vector<SchemaClass*> out;
  if (const SchemaRelationshipValue* value = RelationshipValue("KvSuperclasses")) {
    for (SchemaElement* element : value->elements) {
      // KvSuperclasses holds plain SchemaElement pointers, so the kind test is what makes the
      // downcast valid. Elements of other kinds are skipped.
      if (element->kind == kSdlClass) out.push_back(static_cast<SchemaClass*>(element));
    }
  }
  return out;
}

// Compares the element's own name, not its KvName value as AddSuccessor does. A missing value
// counts as having no members.
bool SchemaClass::HasMember(std::string_view value_name, std::string_view member) const {
  const SchemaRelationshipValue* value = RelationshipValue(value_name);
  if (value == nullptr) return false;
  for (const SchemaElement* element : value->elements) {
    if (SdlSameName(element->name, member)) return true;
  }
  return false;
}

// Everything above the first superclass is searched before the second. With C inheriting from A
// and B, and A from R, a name held by both R and B yields R. include_self matters only for the
// starting class, since the recursion passes true.
SchemaClass* SchemaClass::SearchUp(std::string_view value_name, std::string_view member, bool include_self,
                                   int depth) const {
  // With A and B inheriting from each other, a name that neither holds climbs until depth 257 and
  // then gives null.
  if (depth > kMaxInheritanceDepth) return nullptr;
  if (include_self && HasMember(value_name, member)) return const_cast<SchemaClass*>(this);
  for (SchemaClass* super : Superclasses()) {
    if (SchemaClass* found = super->SearchUp(value_name, member, true, depth + 1)) return found;
  }
  return nullptr;
}

SchemaClass* SchemaClass::ClassAttribute(std::string_view attribute) const {
  return SearchUp("KvAttributes", attribute, true, 0);
}

// Skips the class itself only as the starting point. If classes inherit in a circle, the search
// can come back to it and return it as its own ancestor.
SchemaClass* SchemaClass::InheritedAttribute(std::string_view attribute) const {
  return SearchUp("KvAttributes", attribute, false, 0);
}

SchemaClass* SchemaClass::InheritedRelationship(std::string_view relationship) const {
  return SearchUp("KvRelationships", relationship, false, 0);
}

namespace {
// The class itself counts, so a predefined class gives true at once. The test is by name, so a
// superclass that is merely referred to counts too.
bool InheritsFromPredefinedAt(const SchemaClass* cls, int depth) {
  if (cls->IsPredefined()) return true;
  if (depth > kMaxInheritanceDepth) return false;
  for (const SchemaClass* super : cls->Superclasses()) {
    if (InheritsFromPredefinedAt(super, depth + 1)) return true;
  }
  return false;
}

// Ancestors are appended before the class they belong to. For C inheriting from B, B from A, and A
// without superclasses, a call on C yields KvObject, A, B; C itself is not added.
void AncestorsAt(SchemaClass* cls, ClassArray* out, int depth) {
  if (depth > kMaxInheritanceDepth) return;
  const std::vector<SchemaClass*> supers = cls->Superclasses();
  if (supers.empty()) {
    SchemaClass* object = cls->ctx.classes.FindByName("KvObject");
    // The constructor registers the new class in ctx.classes, so the next branch that ends here
    // finds it instead of making another.
    if (object == nullptr) object = cls->ctx.Make<SchemaClass>("KvObject", false);
    // Keeps KvObject from becoming its own ancestor when the query starts there, and keeps it to
    // one entry when several branches end in it.
    if (object != cls && !out->Contains(object)) out->Append(object);
    return;
  }
  for (SchemaClass* super : supers) {
    AncestorsAt(super, out, depth + 1);
    if (!out->Contains(super)) out->Append(super);
  }
}
}  // namespace

bool SchemaClass::InheritsFromPredefined() const { return InheritsFromPredefinedAt(this, 0); }

// Appends to `out` without clearing it, and classes already in the list are not added again. Pass
// an empty list to get just this class's ancestors.
void SchemaClass::AllAncestors(ClassArray* out) { AncestorsAt(this, out, 0); }

// PostParseCheck calls this twice with the two values swapped. The words for the messages come in
// as parameters, so that one body serves attributes and relationships.
void SchemaClass::CheckMembers(const char* own_value, const char* other_value, const char* word,
                               const char* own_kind, const char* other_kind) {
  const SchemaRelationshipValue* members = RelationshipValue(own_value);
  if (members == nullptr) return;
  for (const SchemaElement* member : members->elements) {
    const char* member_name = member->name.c_str();
    if (HasMember(other_value, member_name)) {
      sdl_error("both relationsship and attribute with name \"%s\" are defined in class \"%s\"", member_name,
                name.c_str());
    }
    // include_self has to be false here, or each member would be found in its own class and
    // reported as redefining itself.
    if (const SchemaClass* super = SearchUp(own_value, member_name, false, 0)) {
      sdl_error("%s %s in class %s is redefining the %s inherited from class %s", word, member_name, name.c_str(),
                own_kind, super->name.c_str());
    }
    if (const SchemaClass* super = SearchUp(other_value, member_name, false, 0)) {
      sdl_error("%s %s in class %s is redefining the %s inherited from class %s", word, member_name, name.c_str(),
                other_kind, super->name.c_str());
    }
  }
}

void SchemaClass::PostParseCheck() {
  SchemaElement::PostParseCheck();
  CheckMembers("KvAttributes", "KvRelationships", "Attribute", "attribute", "relationship");
  CheckMembers("KvRelationships", "KvAttributes", "Relationship", "relationship", "attribute");
}

// ---- Properties ----------------------------------------------------------------------------

SchemaProperty::SchemaProperty(SdlContext& context, std::string_view property_name, int32_t property_kind,
                               bool is_defined, const std::string* owner)
    : SchemaElement(context, property_name, property_kind, is_defined) {
  // A null owner makes the property shared, while an empty string still makes it owned. The name
  // is copied, so the caller's string may go away.
  if (owner != nullptr) {
    has_owner = true;
    owner_class = *owner;
  }
}

// Shared and owned properties never answer for each other: a null owner skips owned ones, and a
// given owner skips shared ones. The cast relies on ctx.properties holding only SchemaProperty
// objects.
SchemaProperty* SdlFindProperty(const SdlContext& ctx, std::string_view property_name, const std::string* owner) {
  for (SchemaElement* element : ctx.properties) {
    if (!SdlSameName(element->name, property_name)) continue;
    auto* property = static_cast<SchemaProperty*>(element);
    if (owner == nullptr ? property->IsShared() : (!property->IsShared() && SdlSameName(property->owner_class, *owner))) {
      return property;
    }
  }
  return nullptr;
}

void SchemaProperty::JoinCurrentClass(const char* value_name, bool ordered, bool owning) {
  SchemaClass* cls = ctx.current_class;
  // Outside a class definition the property joins nothing, but its constructor still registers it
  // in ctx.properties.
  if (cls == nullptr) return;
  cls->AddSuccessor(value_name, this, ordered, owning, false);
  if (!users.Contains(cls)) users.Append(cls);
}

SchemaAttribute::SchemaAttribute(SdlContext& context, std::string_view attribute_name, bool is_defined,
                                 const std::string* owner, bool join_class)
    : SchemaProperty(context, attribute_name, kSdlAttribute, is_defined, owner) {
  if (join_class) JoinCurrentClass("KvAttributes", false, true);
  ctx.properties.Append(this);
  CheckNameLength("attribute");
  AddAttributeValue("KvName", SdlTypedValue::Text(name.c_str(), kSdlString));
}

SchemaRelationship::SchemaRelationship(SdlContext& context, std::string_view relationship_name, bool is_defined,
                                       const std::string* owner, bool join_class)
    : SchemaProperty(context, relationship_name, kSdlRelationship, is_defined, owner) {
  if (join_class) JoinCurrentClass("KvRelationships", false, true);
  ctx.properties.Append(this);
  CheckNameLength("relationship");
  AddAttributeValue("KvName", SdlTypedValue::Text(name.c_str(), kSdlString));
}

// The base check covers the relationship itself. The loop then reports each successor that the
// file does not define, except predefined ones, with one message per class.
void SchemaRelationship::PostParseCheck() {
  SchemaElement::PostParseCheck();
  const SchemaRelationshipValue* successors = RelationshipValue("KvSuccessors");
  if (successors == nullptr) return;
  for (const SchemaElement* cls : successors->elements) {
    if (!cls->defined && !cls->IsPredefined()) {
      sdl_error("Class \"%s\", which is transient or undefined, is successor of the relationship \"%s\"",
                cls->name.c_str(), KvNameValue().c_str());
    }
  }
}

// ---- Indexes, dictionaries, methods, operations ----------------------------------------------

SchemaEntryPointDictionary::SchemaEntryPointDictionary(SdlContext& context, std::string_view dictionary_name)
    : SchemaElement(context, dictionary_name, kSdlEntryPointDictionary, true) {
  if (ctx.dictionaries.FindByName(name) != nullptr) sdl_error("Entry Point Dictionary %s defined twice", name.c_str());
  ctx.dictionaries.Append(this);
  AddAttributeValue("KvName", SdlTypedValue::Text(name.c_str(), kSdlString));
}

SchemaIndex::SchemaIndex(SdlContext& context, std::string_view index_name)
    : SchemaElement(context, index_name, kSdlIndex, true) {
  if (ctx.indexes.FindByName(name) != nullptr) sdl_error("Index %s defined twice", name.c_str());
  ctx.indexes.Append(this);
  if (SchemaClass* cls = ctx.current_class) {
    // The link is stored on both sides. The index's KvClasses value is left for the loader to
    // write, while the class's KvIndexes value is marked written, so the loader passes over it.
    AddSuccessor("KvClasses", cls, false, true, false);
    cls->AddSuccessor("KvIndexes", this, false, false, true);
  }
  AddAttributeValue("KvName", SdlTypedValue::Text(name.c_str(), kSdlString));
}

// Every stored method is named "METHOD" and gets no KvName value, so a lookup by name cannot tell
// two of them apart. The KvSource text is what distinguishes them.
SchemaMethod::SchemaMethod(SdlContext& context, const std::string& source)
    : SchemaElement(context, "METHOD", kSdlKvMethod, true) {
  ctx.methods.Append(this);
  if (SchemaClass* cls = ctx.current_class) AddSuccessor("KvMethodOf", cls, false, false, false);
  AddAttributeValue("KvSource", SdlTypedValue::Text(source.c_str(), kSdlString));
}

// Operations go into the class's own `operations` list, not into a successor value. Without a
// current class no list receives the operation.
SchemaOperation::SchemaOperation(SdlContext& context, std::string_view operation_name, bool is_one_way,
                                 std::unique_ptr<SdlTypeSpec> result_type)
    : SchemaElement(context, operation_name, kSdlOperation, true),
      one_way(is_one_way ? 1 : 0),
      result(std::move(result_type)) {
  if (ctx.current_class != nullptr) ctx.current_class->operations.Append(this);
}

SchemaArgument::SchemaArgument(SdlContext& context, std::string_view argument_name, int32_t argument_direction,
                               std::unique_ptr<SdlTypeSpec> argument_type)
    : SchemaElement(context, argument_name, kSdlArgument, false),
      direction(argument_direction),
      type(std::move(argument_type)) {
  SchemaElement* current = ctx.current_element;
  // The kind test makes the downcast below valid. When the current element is not an operation,
  // the argument is built but joins no list.
  if (current == nullptr || current->kind != kSdlOperation) return;
  auto* operation = static_cast<SchemaOperation*>(current);
  if (operation->arguments.FindByName(name) != nullptr) {
    sdl_error("Argument %s specified twice in operation %s", name.c_str(), operation->name.c_str());
  }
  // A repeated argument is appended even after the error, so the list keeps the position of every
  // argument in the file.
  operation->arguments.Append(this);
}
