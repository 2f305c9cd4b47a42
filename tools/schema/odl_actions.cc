// Element actions of the KVODL grammar: classes, attributes, relationships, indexes,
// entry-point dictionaries, operations, methods and the meta-schema values given to them.
#include "odl_actions.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "odl_state.h"
#include "sdl_context.h"

// Builds the schema elements of an ODL file in the shared SdlContext as grammar rules complete.
// Names and markers wait on the context's value stack and are popped last pushed first, so an
// action has to take off exactly what its rule put there, even when it reports an error. Type
// details, collection kind, index criteria and listed elements wait in a single OdlActionState
// until a defining action consumes them. Classes and properties may be named before their
// definition: a placeholder with defined unset is made, and the later definition completes it.
// Actions that refine an element rely on current_element or current_class, so they must follow the
// action that began it.
OdlActionState& odl_state() {
  static OdlActionState state;
  return state;
}

// Assigns over the one static object instead of replacing it, so references obtained from
// odl_state stay valid while pending types, criteria and flags return to their initial values.
void odl_reset_actions() { odl_state() = OdlActionState(); }

namespace {

SdlContext& Ctx() { return sdl_context(); }

std::string PopText() { return Ctx().PopValue().text; }

// The class of that name in the class list, or a new class the file only refers to.
SchemaClass* ClassNamed(const std::string& name) {
  // The lookup comes first so that several references to one name share one element. A class made
  // here has defined unset until odl_begin_class meets its body, which is how a forward reference
  // is told from a definition.
  if (SchemaClass* cls = Ctx().classes.FindByName(name)) return cls;
  return Ctx().Make<SchemaClass>(name, false);
}

const char* CurrentClassName() {
  return Ctx().current_class != nullptr ? Ctx().current_class->name.c_str() : "";
}

// The kind is tested before the cast because current_element may be another kind of element or
// null. Callers treat null as nothing to do.
SchemaRelationship* CurrentRelationship() {
  SchemaElement* current = Ctx().current_element;
  return current != nullptr && current->kind == kSdlRelationship ? static_cast<SchemaRelationship*>(current)
                                                                   : nullptr;
}

// The attribute element of that name that a class declares or inherits; null when none.
SchemaElement* ClassAttributeElement(SchemaClass* cls, const std::string& name) {
  // ClassAttribute yields the class that holds the attribute, which may be an ancestor, so the
  // element is then looked up in that holder's KvAttributes and not in cls.
  SchemaClass* holder = cls->ClassAttribute(name);
  if (holder == nullptr) return nullptr;
  const SchemaRelationshipValue* attributes = holder->RelationshipValue("KvAttributes");
  return attributes != nullptr ? attributes->elements.FindByName(name) : nullptr;
}

// Replaces a value the actions set earlier (KvPreserveOrder after a cardinality).
void ReplaceAttributeValue(SchemaElement* element, const char* name, std::unique_ptr<SdlTypedValue> value) {
  if (SchemaAttributeValue* existing = element->AttributeValue(name)) {
    existing->value = std::move(value);
  } else {
    element->AddAttributeValue(name, std::move(value));
  }
}

void DefineAttribute(const std::string& name, const std::string* owner, bool sharable) {
  SdlContext& ctx = Ctx();
  OdlActionState& state = odl_state();
  SchemaElement* element = nullptr;
  // Only an attribute without an owner can match an existing shared one. An owned attribute is
  // always a new element, so equal names in different classes stay separate.
  SchemaProperty* shared = owner == nullptr ? SdlFindProperty(ctx, name, nullptr) : nullptr;
  if (owner != nullptr || shared == nullptr) {
    element = ctx.Make<SchemaAttribute>(name, true, owner);
  } else {
    if (shared->defined) sdl_error("attribute %s defined twice", name.c_str());
    // A placeholder left by an earlier reference is completed in place, so elements that already
    // point to it see the definition. A second definition is reported but still processed, which
    // lets the parse go on and find further errors.
    shared->defined = 1;
    if (shared->name.empty()) shared->name = name;
    shared->JoinCurrentClass("KvAttributes", false, true);
    ctx.BeginElement(shared);
    element = shared;
  }
  OdlTypeDescription& type = state.type;
  // Each type detail is cleared once it is copied. Otherwise the precision, size, encoding or
  // bound of this attribute would carry over to the next one that gives none.
  if (type.numeric) {
    element->precision_scale_given = 1;
    element->precision = type.precision;
    element->scale = type.scale;
    type.numeric = 0;
  }
  if (type.max_given) {
    element->max_size_given = 1;
    element->max_size = type.max_size;
    type.max_given = 0;
  }
  // The range test guards the table index. State value 2, for example, stores 5 and then resets
  // the state to 0, which the test treats as not given.
  if (type.encoding >= 1 && type.encoding <= 3) {
    static const int32_t kEncodings[] = {0, 1, 5, 9};
    element->character_encoding = kEncodings[type.encoding];
    type.encoding = 0;
  }
  if (type.bound_given) {
    element->max_elements_given = 1;
    element->max_elements = type.bound;
    type.bound_given = 0;
  }
  if (sharable) element->AddAttributeValue("KvSharable", SdlTypedValue::Boolean(1));
  // An existing shared element may turn out to be a relationship, so this test has to come before
  // the cast to SchemaAttribute below.
  if (element->kind == kSdlRelationship) {
    sdl_error("both attribute and relationship with the same name %s", name.c_str());
    return;
  }
  auto* attribute = static_cast<SchemaAttribute*>(element);
  std::vector<int32_t> codes;
  // Drains the pending types until none is left. A null type makes the attribute nullable, and a
  // type whose code was seen before is dropped: codes 7, 9, 7 would leave 7, 9 in first-seen
  // order, with attribute->types matching KvBasicType entry by entry.
  while (std::unique_ptr<SdlTypeSpec> record = odl_take_pending_type()) {
    if (record->kind == kSdlNull) state.nullable = 1;
    const int32_t code = odl_value_type_code(record->kind, record->collection);
    bool kept = false;
    for (int32_t c : codes) kept = kept || c == code;
    if (kept) continue;
    codes.push_back(code);
    attribute->types.push_back(std::move(record));
  }
  attribute->AddAttributeValue("KvBasicType",
                               SdlTypedValue::List(KV_INTEGER_LIST, static_cast<uint32_t>(codes.size()), codes.data()));
  attribute->AddAttributeValue("KvNullable", SdlTypedValue::Boolean(state.nullable));
}

void DefineRelationship(const std::string& name, const std::string* owner, bool sharable) {
  SdlContext& ctx = Ctx();
  OdlActionState& state = odl_state();
  // Unlike DefineAttribute, the lookup is made with an owner too, because an inverse clause of
  // another class may already have created this relationship as a placeholder.
  SchemaElement* element = SdlFindProperty(ctx, name, owner);
  if (element != nullptr) {
    auto* property = static_cast<SchemaProperty*>(element);
    if (property->defined) sdl_error("relationship %s defined twice", name.c_str());
    // A placeholder may not yet be listed among the relationships of the class. The membership
    // test keeps one that is already listed from being joined a second time.
    if (ctx.current_class != nullptr && !ctx.current_class->HasMember("KvRelationships", name)) {
      property->JoinCurrentClass("KvRelationships", false, true);
    }
    property->defined = 1;
    ctx.BeginElement(property);
  } else {
    element = ctx.Make<SchemaRelationship>(name, true, owner);
  }
  if (element->kind != kSdlRelationship) {
    sdl_error("both attribute and relationship with the same name %s", name.c_str());
    return;
  }
  auto* relationship = static_cast<SchemaRelationship*>(element);
  // With the any-successor flag set, no KvSuccessors value is written and nothing is popped here.
  // Otherwise the names down to the marker become successors, and classes not yet seen are made as
  // placeholders.
  if (state.any_successor) {
    state.any_successor = 0;
  } else {
    for (const OdlValue& successor : ctx.PopUntilMarker()) {
      relationship->AddSuccessor("KvSuccessors", ClassNamed(successor.text), false, true, false);
    }
  }
  relationship->collection = state.rel_collection;
  if (state.rel_collection == kSdlNamedCollection) relationship->collection_class = state.named_collection;
  // Back to single, so that a following relationship without a collection does not inherit this
  // one's.
  state.rel_collection = kSdlSingle;
  // Only a plain set starts without a preserved order. odl_set_cardinality can still change this
  // when the upper bound turns out to be 1.
  relationship->AddAttributeValue("KvPreserveOrder", SdlTypedValue::Boolean(relationship->collection != kSdlSet));
  if (sharable) relationship->AddAttributeValue("KvSharable", SdlTypedValue::Boolean(1));
}

// Brings a shared property into the current class. If the name is unknown, an undefined
// placeholder is made, to be completed when the shared definition follows. Either way the property
// ends up as the current element, so that later actions refine it.
void UseSharedProperty(bool attribute) {
  SdlContext& ctx = Ctx();
  const std::string name = PopText();
  const char* value_name = attribute ? "KvAttributes" : "KvRelationships";
  SchemaElement* element = SdlFindProperty(ctx, name, nullptr);
  if (element != nullptr) {
    static_cast<SchemaProperty*>(element)->JoinCurrentClass(value_name, false, true);
  } else if (attribute) {
    element = ctx.Make<SchemaAttribute>(name, false, nullptr);
  } else {
    element = ctx.Make<SchemaRelationship>(name, false, nullptr);
  }
  ctx.BeginElement(element);
}

// Adds the property named on the stack (after its class for class::name) to the pending
// elements; `kind` -1 takes any property, else the kind the list wants, made when missing.
void AddPropertyElement(bool qualified, int32_t kind) {
  SdlContext& ctx = Ctx();
  // The property name was pushed after its class, so it comes off first. Both are taken before any
  // error return, which keeps the stack in step with the grammar.
  const std::string name = PopText();
  std::string owner;
  if (qualified) owner = PopText();
  const std::string* owner_ptr = qualified ? &owner : nullptr;
  SchemaElement* current = ctx.current_element;
  const char* current_kind = current != nullptr ? current->KindName() : "";
  const char* current_name = current != nullptr ? current->name.c_str() : "";
  SchemaElement* found = SdlFindProperty(ctx, name, owner_ptr);
  // A list that takes any property cannot create a missing one, because nothing says whether it
  // would be an attribute or a relationship. Lists of a fixed kind can, so they accept forward
  // references.
  if (kind < 0) {
    if (found == nullptr) {
      sdl_error("Property %s not found while defining %s %s", name.c_str(), current_kind, current_name);
      return;
    }
  } else if (found == nullptr) {
    if (kind == kSdlAttribute) {
      found = ctx.Make<SchemaAttribute>(name, false, owner_ptr, false);
    } else {
      found = ctx.Make<SchemaRelationship>(name, false, owner_ptr, false);
    }
  } else if (found->kind != kind) {
    sdl_error("%s %s not found while defining %s %s", kind == kSdlAttribute ? "Attribute" : "Relationship",
              name.c_str(), current_kind, current_name);
  }
  odl_state().pending_elements.Append(found);
}

// Adds every pending element, or the given classes, under the value named below the marker.
void SetSuccessorList(const std::string& value_name, const std::vector<SchemaElement*>& elements) {
  SchemaElement* current = Ctx().current_element;
  if (current == nullptr) return;
  // The first list given under a name wins. A second one is reported and dropped whole, not
  // merged.
  if (current->RelationshipValue(value_name) != nullptr) {
    sdl_error("Relationship %s defined twice in %s %s", value_name.c_str(), current->KindName(),
              current->name.c_str());
    return;
  }
  for (SchemaElement* element : elements) current->AddSuccessor(value_name, element, true, true, false);
}

}  // namespace

// ---- Classes -------------------------------------------------------------------------------

void odl_begin_class() {
  SdlContext& ctx = Ctx();
  const std::string name = PopText();
  // The class may already be in the list because a superclass or successor clause named it. That
  // element is reused, so references made earlier lead to the full definition. On a second
  // definition the error is reported and the body is still read into the same element.
  if (SchemaClass* cls = ctx.classes.FindByName(name)) {
    if (cls->defined) {
      sdl_error("class \"%s\" is defined twice", name.c_str());
    } else {
      cls->defined = 1;
    }
    ctx.BeginElement(cls);
    return;
  }
  ctx.Make<SchemaClass>(name, true);
}

void odl_set_superclasses() {
  SdlContext& ctx = Ctx();
  // The names are popped even when there is no current class, so that the marker and its list do
  // not stay on the stack for the next rule.
  for (const OdlValue& name : ctx.PopUntilMarker()) {
    SchemaClass* super = ClassNamed(name.text);
    if (ctx.current_class != nullptr) ctx.current_class->AddSuccessor("KvSuperclasses", super, true, true, false);
  }
}

void odl_set_extent() {
  // The extent name itself is not kept. Only the fact that one was given matters, for the warning
  // in odl_check_persistent_class.
  Ctx().PopValue();
  if (Ctx().current_class != nullptr) Ctx().current_class->extent_given = 1;
}

void odl_set_keys() {
  if (Ctx().current_class != nullptr) Ctx().current_class->keys_given = 1;
  // Clears the whole stack, not just the key names, so a rule must not have values waiting below
  // the keys when this runs.
  Ctx().ClearValues();
}

// Runs after the superclass, extent and key actions, since it reads what they recorded. A
// superclass has to be defined earlier in the file or be predefined; one that is only a
// placeholder at this point is an error, even if its definition follows later.
void odl_check_persistent_class() {
  SchemaClass* cls = Ctx().current_class;
  if (cls == nullptr) return;
  cls->persistent = 1;
  if (cls->extent_given) sdl_warning("extent has been specified for persistent class %s", cls->name.c_str());
  if (cls->keys_given) sdl_warning("key[s] has been specified for persistent class %s", cls->name.c_str());
  for (const SchemaClass* super : cls->Superclasses()) {
    if (!super->defined && !super->IsPredefined()) {
      sdl_error("Persistent class \"%s\" inherits from class \"%s\" which is transient or undefined",
                cls->name.c_str(), super->name.c_str());
    }
  }
}

// Drops a transient class from the schema. Its undefined superclasses go with it, since they would
// otherwise stay in the class list as mere references, while a defined superclass is an error. If
// a persistent class later names the dropped class, ClassNamed makes a fresh undefined one, and
// odl_check_persistent_class reports it.
void odl_end_transient_class() {
  SdlContext& ctx = Ctx();
  SchemaClass* cls = ctx.current_class;
  if (cls == nullptr) return;
  const std::vector<SchemaClass*> supers = cls->Superclasses();
  for (auto it = supers.rbegin(); it != supers.rend(); ++it) {
    SchemaClass* super = *it;
    if (super->defined) {
      sdl_error("transient class \"%s\" inherits from persistent class \"%s\"", cls->name.c_str(),
                super->name.c_str());
    } else {
      super->persistent = 0;
      ctx.classes.Remove(super);
    }
  }
  // The element is closed while the class is still marked defined and listed; the flags are
  // cleared and the class removed only afterwards.
  ctx.EndElement();
  cls->persistent = 0;
  cls->defined = 0;
  ctx.classes.Remove(cls);
}

void odl_end_element() { Ctx().EndElement(); }

// ---- Attributes and relationships ----------------------------------------------------------------

void odl_use_shared_attribute() { UseSharedProperty(true); }

void odl_use_shared_relationship() { UseSharedProperty(false); }

void odl_define_attribute() {
  const std::string name = PopText();
  SchemaClass* cls = Ctx().current_class;
  // The owner is a copy of the class name, and its address is passed only when there is a current
  // class. A null owner makes DefineAttribute search the shared properties instead.
  const std::string owner = cls != nullptr ? cls->name : std::string();
  DefineAttribute(name, cls != nullptr ? &owner : nullptr, false);
}

void odl_define_shared_attribute() { DefineAttribute(PopText(), nullptr, true); }

void odl_define_relationship() {
  const std::string name = PopText();
  SchemaClass* cls = Ctx().current_class;
  const std::string owner = cls != nullptr ? cls->name : std::string();
  DefineRelationship(name, cls != nullptr ? &owner : nullptr, false);
}

void odl_define_shared_relationship() { DefineRelationship(PopText(), nullptr, true); }

void odl_set_readonly() {
  if (SchemaRelationship* relationship = CurrentRelationship()) relationship->read_only = 1;
}

void odl_set_container_parameters() {
  // Popped before the null check, so the parameters leave the stack even when the current element
  // is not a relationship.
  std::vector<OdlValue> parameters = Ctx().PopUntilMarker();
  SchemaRelationship* relationship = CurrentRelationship();
  if (relationship == nullptr) return;
  // Stored in the reverse of the order in which PopUntilMarker returns them.
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) relationship->container_parameters.push_back(it->text);
  relationship->collection = kSdlNamedCollection;
}

// Must follow the definition of the relationship, because it adjusts the collection and
// KvPreserveOrder set there. With two bounds the upper one is on top of the stack; with one bound
// it serves as both, so a single 3 gives {3, 3}.
void odl_set_cardinality(int32_t bounds) {
  SdlContext& ctx = Ctx();
  const int32_t upper = static_cast<int32_t>(std::strtol(PopText().c_str(), nullptr, 10));
  const int32_t lower = bounds == 2 ? static_cast<int32_t>(std::strtol(PopText().c_str(), nullptr, 10)) : upper;
  SchemaRelationship* relationship = CurrentRelationship();
  if (relationship == nullptr) return;
  // An upper bound other than 1 needs a collection. The relationship is reported and turned into
  // an array, so that its collection agrees with the cardinality stored below.
  if (upper != 1 && relationship->collection == kSdlSingle) {
    sdl_error("Array is not supported by relationships of persistent classes (while defining relationship on line %d)",
              ctx.DiagnosticLine());
    relationship->collection = kSdlArray;
  }
  // At most one successor makes a collection pointless. A set with bounds 0 and 1 becomes single,
  // its KvPreserveOrder changes from 0 to 1, and KvCardinality is {0, 1}.
  if (upper == 1) {
    if (relationship->collection == kSdlSet) {
      ReplaceAttributeValue(relationship, "KvPreserveOrder", SdlTypedValue::Boolean(1));
    }
    relationship->collection = kSdlSingle;
  }
  const int32_t cardinality[2] = {lower, upper};
  relationship->AddAttributeValue("KvCardinality", SdlTypedValue::List(KV_INTEGER_LIST, 2, cardinality));
}

// Only a single relationship gets the default {1, 1}; a collection is left without a KvCardinality
// value.
void odl_default_cardinality() {
  SchemaRelationship* relationship = CurrentRelationship();
  if (relationship == nullptr || relationship->collection != kSdlSingle) return;
  const int32_t cardinality[2] = {1, 1};
  relationship->AddAttributeValue("KvCardinality", SdlTypedValue::List(KV_INTEGER_LIST, 2, cardinality));
}

void odl_rel_collection(int32_t collection) {
  OdlActionState& state = odl_state();
  if (collection == kSdlArray || collection == kSdlBag) {
    sdl_error("%s is not supported by relationships of persistent classes (while defining relationship on line %d)",
              collection == kSdlArray ? "Array" : "Bag", Ctx().DiagnosticLine());
  }
  // Only a named collection has a name on the stack, so popping for the other kinds would take a
  // value that belongs to another rule.
  if (collection == kSdlNamedCollection) state.named_collection = PopText();
  state.rel_collection = collection;
}

void odl_rel_any_successor() { odl_state().any_successor = 1; }

// Links two relationships that may appear in either order. If A::x names B::y before B::y exists,
// an undefined B::y is made and linked both ways. When B::y is defined, DefineRelationship finds
// that element, and its own inverse clause naming A::x then matches the link already there.
void odl_set_inverse(bool qualified) {
  SdlContext& ctx = Ctx();
  const std::string name = PopText();
  std::string owner;
  if (qualified) owner = PopText();
  SchemaRelationship* relationship = CurrentRelationship();
  if (relationship == nullptr) return;
  if (SchemaElement* inverse = relationship->Inverse()) {
    const auto* property = static_cast<const SchemaProperty*>(inverse);
    // The owner is compared only when the clause gives one; an unqualified name that matches is
    // accepted. Repeating the same inverse is harmless, while a different one is reported and the
    // first link stays.
    const bool other_owner = qualified && (!property->has_owner || !SdlSameName(property->owner_class, owner));
    if (!SdlSameName(inverse->name, name) || other_owner) {
      sdl_error("the inverse of relationship %s, %s, can only have one inverse", relationship->name.c_str(),
                name.c_str());
    }
    return;
  }
  const std::string* owner_ptr = qualified ? &owner : nullptr;
  SchemaElement* found = SdlFindProperty(ctx, name, owner_ptr);
  if (found != nullptr) {
    if (found->kind != kSdlRelationship) {
      sdl_error("both attribute and relationship with the same name %s", name.c_str());
      return;
    }
    relationship->AddSuccessor("KvInverseRelationship", found, false, true, false);
    return;
  }
  SchemaRelationship* made = ctx.Make<SchemaRelationship>(name, false, owner_ptr, false);
  relationship->AddSuccessor("KvInverseRelationship", made, false, true, false);
  made->AddSuccessor("KvInverseRelationship", relationship, false, true, false);
}

// ---- Entry-point dictionaries and indexes ----------------------------------------------------

void odl_begin_entry_point_dictionary() { Ctx().Make<SchemaEntryPointDictionary>(PopText()); }

void odl_set_entry_point_attribute() {
  SdlContext& ctx = Ctx();
  const std::string name = PopText();
  SchemaElement* dictionary = ctx.current_element;
  // Inside a class the attribute may be declared or inherited. Outside one, the name is looked up
  // among the properties without an owner.
  SchemaElement* attribute = ctx.current_class != nullptr ? ClassAttributeElement(ctx.current_class, name)
                                                          : SdlFindProperty(ctx, name, nullptr);
  if (attribute == nullptr) {
    sdl_error("the attribute %s is not defined", name.c_str());
    return;
  }
  // An attribute has at most one entry-point dictionary, so this is checked before either side is
  // linked. Both links are then written together, one from the dictionary and one from the
  // attribute.
  if (attribute->FirstSuccessor("KvEntryPoint") != nullptr) {
    sdl_error("the entry point dictionary of %s is already specified", name.c_str());
    return;
  }
  if (dictionary == nullptr) return;
  dictionary->AddSuccessor("KvEntryPointOf", attribute, false, true, false);
  attribute->AddSuccessor("KvEntryPoint", dictionary, false, false, true);
}

void odl_set_make_entry_function() {
  const std::string text = PopText();
  if (SchemaElement* current = Ctx().current_element) {
    current->AddAttributeValue("KvMakeEntryFunction", SdlTypedValue::Text(text.c_str(), kSdlString));
  }
}

void odl_begin_index() {
  Ctx().Make<SchemaIndex>(PopText());
  // The criteria array is reused from index to index. Resetting the count is enough, because
  // entries past it are not read.
  odl_state().criteria_count = 0;
}

void odl_set_indexed_classes() {
  SdlContext& ctx = Ctx();
  SchemaElement* index = ctx.current_element;
  for (const OdlValue& name : ctx.PopUntilMarker()) {
    // Searches without creating: an index on a name the class list does not hold is an error, not
    // a forward reference. The remaining names are still processed.
    SchemaClass* cls = ctx.classes.FindByName(name.text);
    if (cls == nullptr) {
      sdl_error("class %s not defined while defining index %s", name.text.c_str(),
                index != nullptr ? index->name.c_str() : "");
      continue;
    }
    if (index == nullptr) continue;
    index->AddSuccessor("KvClasses", cls, false, true, false);
    cls->AddSuccessor("KvIndexes", index, false, false, true);
  }
}

void odl_add_criterion(bool qualified, int32_t order) {
  SdlContext& ctx = Ctx();
  OdlActionState& state = odl_state();
  const char* index_name = ctx.current_element != nullptr ? ctx.current_element->name.c_str() : "";
  // Checked before the array is written, since the count is the next free slot. The values of a
  // rejected criterion are still popped, two when it is qualified, or the following rule would
  // read them as its own.
  if (state.criteria_count >= kOdlMaxCriteria) {
    sdl_error("More than %d criteria defined for index %s", kOdlMaxCriteria, index_name);
    ctx.PopValue();
    if (qualified) ctx.PopValue();
    return;
  }
  const std::string name = PopText();
  std::string owner;
  if (qualified) owner = PopText();
  SchemaElement* attribute = ctx.current_class != nullptr
                                 ? ClassAttributeElement(ctx.current_class, name)
                                 : SdlFindProperty(ctx, name, qualified ? &owner : nullptr);
  if (attribute == nullptr) sdl_error("attribute %s not defined while defining index %s", name.c_str(), index_name);
  state.criteria[state.criteria_count++] = OdlCriterion{attribute, order};
}

// Moves the collected criteria onto the index. Attributes and orders are added in the same loop,
// so entry i of KvCriteriaOrder belongs to criterion i when all attributes were found; one that
// was not found has been reported by odl_add_criterion.
void odl_end_criteria() {
  OdlActionState& state = odl_state();
  SchemaElement* index = Ctx().current_element;
  if (index == nullptr) return;
  std::vector<int32_t> orders;
  for (int32_t i = 0; i < state.criteria_count; ++i) {
    if (state.criteria[i].attribute != nullptr) index->AddSuccessor("KvCriteria", state.criteria[i].attribute, true, true, false);
    orders.push_back(state.criteria[i].order);
  }
  index->AddAttributeValue("KvCriteriaOrder",
                           SdlTypedValue::List(KV_INTEGER_LIST, static_cast<uint32_t>(orders.size()), orders.data()));
}

// ---- Methods and operations ----------------------------------------------------------------------

void odl_define_method() { Ctx().Make<SchemaMethod>(PopText()); }

void odl_begin_operation(bool one_way) {
  const std::string name = PopText();
  // The pending type is handed over to the operation, which empties its slot, so the type must be
  // queued before this runs and cannot leak into the first argument.
  Ctx().Make<SchemaOperation>(name, one_way, odl_take_pending_type());
}

void odl_add_argument(int32_t direction) {
  const std::string name = PopText();
  Ctx().Make<SchemaArgument>(name, direction, odl_take_pending_type());
}

void odl_set_instance_of() {
  const std::string name = PopText();
  SchemaElement* current = Ctx().current_element;
  if (current == nullptr) return;
  // An empty meta_class_name means none was given yet. The first name is kept and a later one is
  // only reported.
  if (!current->meta_class_name.empty()) {
    sdl_error("'kv_instance_of' specified twice for %s %s", current->KindName(), current->name.c_str());
    return;
  }
  current->meta_class_name = name;
}

// ---- Meta-schema values ----------------------------------------------------------------------------

void odl_set_class_list_value() {
  SdlContext& ctx = Ctx();
  // The stack holds the value name, then the marker, then the class names, so the list has to come
  // off before the name under it can be read.
  const std::vector<OdlValue> names = ctx.PopUntilMarker();
  const std::string value_name = PopText();
  std::vector<SchemaElement*> classes;
  for (const OdlValue& name : names) classes.push_back(ClassNamed(name.text));
  SetSuccessorList(value_name, classes);
}

void odl_add_class_element() { odl_state().pending_elements.Append(ClassNamed(PopText())); }

void odl_add_property_element(bool qualified) { AddPropertyElement(qualified, -1); }

void odl_add_attribute_element(bool qualified) { AddPropertyElement(qualified, kSdlAttribute); }

void odl_add_relationship_element(bool qualified) { AddPropertyElement(qualified, kSdlRelationship); }

void odl_set_element_list_value() {
  SdlContext& ctx = Ctx();
  // The element names were popped one by one as they were added to the pending elements, so here
  // the marker is on top with the value name right below it.
  ctx.PopValue();  // the marker
  const std::string value_name = PopText();
  OdlActionState& state = odl_state();
  // Copied before the list is cleared, because SetSuccessorList may refuse the value and the next
  // list must start empty in that case too.
  std::vector<SchemaElement*> elements(state.pending_elements.begin(), state.pending_elements.end());
  state.pending_elements.Clear();
  SetSuccessorList(value_name, elements);
}

// ---- Warnings ---------------------------------------------------------------------------------------

void odl_warn_order_by() {
  // The clause has no effect on the schema. Its values are dropped down to the marker and only the
  // warning remains.
  Ctx().PopUntilMarker();
  const SchemaElement* current = Ctx().current_element;
  sdl_warning("Order by clause specified in definition of persistent relationship %s",
              current != nullptr ? current->name.c_str() : "");
}

void odl_warn_raises() {
  Ctx().PopUntilMarker();
  const SchemaElement* current = Ctx().current_element;
  sdl_warning("raise clause specified while defining operation %s of class %s",
              current != nullptr ? current->name.c_str() : "", CurrentClassName());
}

void odl_warn_context() {
  Ctx().PopUntilMarker();
  const SchemaElement* current = Ctx().current_element;
  sdl_warning("context clause specified while defining operation %s of class %s",
              current != nullptr ? current->name.c_str() : "", CurrentClassName());
}

void odl_warn_type_in_class() { sdl_warning("Type defined inside body of persistent class %s", CurrentClassName()); }

void odl_warn_const_in_class() { sdl_warning("Const defined inside body of persistent class %s", CurrentClassName()); }

void odl_warn_exception_in_class() {
  sdl_warning("Exception defined inside body of persistent class %s", CurrentClassName());
}

// ---- Header lines and the value stack ---------------------------------------------------------------

void odl_set_class_separator() { Ctx().class_separator = PopText(); }

void odl_add_include(int32_t form) {
  SdlContext& ctx = Ctx();
  std::string text;
  if (form == kOdlIncludeDottedName) {
    // The extension was pushed last and is popped in a statement of its own, so the order does not
    // depend on how the expression below is evaluated. Pushing "defs" and then "h" gives <defs.h>.
    const std::string extension = PopText();
    text = "<" + PopText() + "." + extension + ">";
  } else if (form == kOdlIncludeName) {
    text = "<" + PopText() + ">";
  } else {
    text = "\"" + PopText() + "\"";
  }
  ctx.PopValue();  // the marker
  ctx.includes.push_back(text);
}

// Records a preprocessor line marker so that diagnostics can refer to the original source. The
// texts 12 and a.odl set marker_line to 12 and marker_file to a.odl. Without a file name the
// previous marker file stays, or the ODL file if there was none.
void odl_cpp_line() {
  SdlContext& ctx = Ctx();
  const std::vector<OdlValue> texts = ctx.PopUntilMarker();
  if (texts.size() >= 2) ctx.marker_file = texts[1].text;
  if (ctx.marker_file.empty()) ctx.marker_file = ctx.odl_file;
  ctx.marker_line = texts.empty() ? 0 : static_cast<int32_t>(std::strtol(texts[0].text.c_str(), nullptr, 10));
  // Kept next to marker_line so that a physical line can be related to the line number the marker
  // announced.
  ctx.marker_physical_line = ctx.cpp_line_physical;
  ctx.has_marker = true;
}

void odl_pop_ident() { Ctx().PopValue(); }

void odl_discard_values() { Ctx().ClearValues(); }

// The null entry is the marker at which PopUntilMarker stops, so it has to be pushed before the
// first value of a list.
void odl_push_marker() { Ctx().PushValue(nullptr); }
