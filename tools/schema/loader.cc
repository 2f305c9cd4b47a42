// The schema loader: the load's two transactions, and the writing of elements, their
// values and successors, with the removal of what the file no longer says and the check
// that no schema object of a class outside the file changes.
#include "loader.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "connection_setup.h"
#include "diagnostics.h"
#include "kvbase/status.h"
#include "loader_internal.h"
#include "method_loader.h"
#include "schema_writers.h"
#include "sdl_context.h"

namespace sdl_loader {
namespace {


bool Check(KvStatus status) { return sdl_check_status(status); }

bool Contains(const std::vector<KvOid>& list, KvOid object) {
  return std::find(list.begin(), list.end(), object) != list.end();
}

// Whether `object` is no longer in the database.
bool IsGone(KvOid object, bool* gone) {
  KvOid cls = 0;
  const KvStatus status = KvGetObjectClass(&cls, object);
  *gone = status == STS_KORVANE_OBJECTDELETED || status == STS_KORVANE_OBJECTNOTFOUND;
  return *gone || Check(status);
}

// A successor is shared when, through the inverse of `relationship`, it is linked to more
// than one object.
bool IsShared(KvOid successor, KvOid relationship, bool* shared) {
  *shared = false;
  std::vector<KvOid> inverse;
  if (!Successors(relationship, "KvInverseRelationship", &inverse)) return false;
  if (inverse.empty()) return true;
  std::vector<KvOid> linked;
  if (!SuccessorsById(successor, inverse[0], &linked)) return false;
  *shared = linked.size() > 1;
  return true;
}

// Whether a successor that leaves a value may be deleted: not a class, not shared, and
// (for an attribute or relationship) owned by no class but `owner`. A class or a property
// that something else still holds is only unlinked.
bool MayDelete(KvOid successor, KvOid relationship, KvOid owner, bool* deletable) {
  *deletable = false;
  bool is_class = false;
  bool shared = false;
  if (!IsInstance(successor, "KvClass", &is_class)) return false;
  if (is_class) return true;
  if (!IsShared(successor, relationship, &shared)) return false;
  if (shared) return true;
  bool is_attribute = false;
  bool is_relationship = false;
  if (!IsInstance(successor, "KvAttribute", &is_attribute)) return false;
  if (!IsInstance(successor, "KvRelationship", &is_relationship)) return false;
  if (is_attribute || is_relationship) {
    std::vector<KvOid> owners;
    if (!Successors(successor, is_attribute ? "KvAttributeOf" : "KvRelationshipOf", &owners)) return false;
    for (KvOid cls : owners) {
      if (cls != owner) return true;
    }
  }
  *deletable = true;
  return true;
}

// Deletes a schema object: a relationship with its inverse (when no class holds that
// inverse), an attribute with the indexes and dictionaries built on it.
bool DeleteSchemaObject(KvOid object) {
  bool is_relationship = false;
  bool is_attribute = false;
  if (!IsInstance(object, "KvRelationship", &is_relationship)) return false;
  if (!IsInstance(object, "KvAttribute", &is_attribute)) return false;
  std::vector<KvOid> dependants;
  if (is_relationship) {
    std::vector<KvOid> inverse;
    if (!Successors(object, "KvInverseRelationship", &inverse)) return false;
    for (KvOid other : inverse) {
      if (other == object) continue;
      std::vector<KvOid> owners;
      if (!Successors(other, "KvRelationshipOf", &owners)) return false;
      if (owners.empty()) dependants.push_back(other);
    }
  }
  if (is_attribute) {
    for (const char* through : {"KvCriterionOf", "KvEntryPoint"}) {
      std::vector<KvOid> built;
      if (!Successors(object, through, &built)) return false;
      dependants.insert(dependants.end(), built.begin(), built.end());
    }
  }
  for (KvOid dependant : dependants) {
    const KvStatus status = KvRemoveObject(dependant);
    if (status != STS_KORVANE_OBJECTDELETED && !Check(status)) return false;
  }
  return Check(KvRemoveObject(object));
}

// Sets an attribute of the object to the model's value.
bool SetValue(KvOid object, const std::string& name, const SdlTypedValue& value) {
  const uint32_t* dims = value.dims();
  return Check(KvSetValue(object, name.c_str(), value.type(), const_cast<void*>(value.data()), value.rank(), dims[0],
                          dims[1], dims[2], dims[3], dims[4], dims[5], dims[6], dims[7]));
}

// Removes the attributes and relationships of the object that the element no longer gives.
bool RemoveWhatFileDropped(SchemaElement* element) {
  SdlContext& ctx = sdl_context();
  KvOid cls = 0;
  if (!Check(KvGetObjectClass(&cls, element->object))) return false;
  std::vector<KvOid> attributes;
  if (!AllOfClass(Kv_MGetAllAttributes, cls, &attributes)) return false;
  for (KvOid attribute : attributes) {
    std::string name;
    if (!NameOf(attribute, &name)) return false;
    if (element->AttributeValue(name) != nullptr) continue;
    int is_default = 1;
    if (!Check(Kv_MGetValue(element->object, attribute, nullptr, nullptr, nullptr, &is_default))) return false;
    if (is_default) continue;
    if (!Check(Kv_RemoveValue(element->object, attribute))) return false;
    element->changed = 1;
  }
  std::vector<KvOid> relationships;
  if (!AllOfClass(Kv_MGetAllRelationships, cls, &relationships)) return false;
  for (KvOid relationship : relationships) {
    std::string name;
    if (!NameOf(relationship, &name)) return false;
    if (element->RelationshipValue(name) != nullptr || name == "KvAttributeType") continue;
    std::vector<KvOid> successors;
    if (!SuccessorsById(element->object, relationship, &successors)) return false;
    if (successors.empty()) continue;
    for (KvOid successor : successors) {
      bool deletable = false;
      if (!MayDelete(successor, relationship, element->object, &deletable)) return false;
      if (!deletable) continue;
      if (!DeleteSchemaObject(successor)) return false;
      element->changed = 1;
    }
    if (successors.size() == 1 && successors[0] == State().object_class) continue;
    const KvStatus status = Kv_RemoveAllSuccessors(element->object, relationship);
    if (status != STS_KORVANE_NOSUCCESSORS && !Check(status)) return false;
    element->changed = 1;
  }
  if (element->kind != kSdlClass) return true;
  std::vector<KvOid> indexes;
  if (!Successors(element->object, "KvIndexes", &indexes)) return false;
  for (KvOid index : indexes) {
    std::string name;
    if (!NameOf(index, &name)) return false;
    if (ctx.indexes.FindByName(name) != nullptr) continue;
    if (!Check(KvRemoveObject(index))) return false;
    element->changed = 1;
  }
  return true;
}

bool WriteAttributeValues(SchemaElement* element) {
  for (const auto& value : element->attribute_values) {
    if (value->written || value->name == "KvBasicType" || value->value == nullptr) continue;
    std::unique_ptr<SdlTypedValue> current;
    if (!sdl_read_stored_value(element->object, value->name.c_str(), &current)) return false;
    if (current == nullptr || !current->Equals(value->value.get(), true)) {
      if (!SetValue(element->object, value->name, *value->value)) return false;
      element->changed = 1;
    }
    value->written = true;
  }
  return true;
}

// One type detail: absent (`remove`) or equal to `wanted`.
bool WriteTypeDetail(SchemaElement* attribute, KvOid type, const char* name, bool remove,
                     std::unique_ptr<SdlTypedValue> wanted) {
  std::unique_ptr<SdlTypedValue> current;
  if (!sdl_read_stored_value(type, name, &current)) return false;
  const bool set = current != nullptr && current->type() != KV_NULL;
  if (remove) {
    if (!set) return true;
    if (!Check(KvRemoveValue(type, name))) return false;
  } else {
    if (set && current->Equals(wanted.get(), true)) return true;
    if (!SetValue(type, name, *wanted)) return false;
  }
  attribute->changed = 1;
  return true;
}

// The basic type of an attribute the database had before this load becomes the file's, on
// the attribute's own type object; details of the old type that the file does not give for
// the new one go with it. The rules of schema changes then decide, at the latest when the
// load commits: an attribute of a class with instances keeps the type its values were
// stored with (only Any, which takes every value, may replace it).
bool WriteBasicType(SchemaElement* attribute) {
  SchemaAttributeValue* basic = attribute->AttributeValue("KvBasicType");
  if (basic == nullptr || basic->written || basic->value == nullptr) return true;
  basic->written = true;
  int32_t wanted = KV_NULL;
  for (int32_t code : basic->value->Integers()) {
    if (code != KV_NULL) {
      wanted = code;
      break;
    }
  }
  if (wanted == KV_NULL) return true;
  std::vector<KvOid> types;
  if (!Successors(attribute->object, "KvAttributeType", &types)) return false;
  if (types.empty()) return true;  // an attribute without a type object takes values of any type
  std::unique_ptr<SdlTypedValue> current;
  if (!sdl_read_stored_value(types[0], "KvBasicType", &current)) return false;
  const std::vector<int32_t> stored = current != nullptr ? current->Integers() : std::vector<int32_t>();
  if (!stored.empty() && stored[0] == wanted) return true;
  // A type object that other attributes share is not theirs to change.
  std::vector<KvOid> typed;
  if (!Successors(types[0], "KvAttributeTypeOf", &typed)) return false;
  if (typed.size() > 1) {
    const SdlContext& ctx = sdl_context();
    ReportLoaderError("\"%s\": Error: on database %s@%s, the type of attribute %s cannot change: its type object is "
                      "shared with other attributes",
                      ctx.odl_file.c_str(), ctx.database.c_str(), ctx.host.c_str(), attribute->name.c_str());
    return false;
  }
  if (!Check(KvSetValue(types[0], "KvBasicType", KV_INTEGER, &wanted, 0))) return false;
  attribute->changed = 1;
  const struct {
    const char* name;
    bool given;
  } details[] = {
      {"KvMaxSize", attribute->max_size_given != 0 || attribute->max_elements_given != 0},
      {"KvMaxElements", attribute->max_elements_given != 0},
      {"KvPrecisionScale", attribute->precision_scale_given != 0},
      {"KvCharacterEncoding", attribute->character_encoding != 0},
  };
  for (const auto& detail : details) {
    if (!detail.given && !WriteTypeDetail(attribute, types[0], detail.name, true, nullptr)) return false;
  }
  return true;
}

// The type of an attribute as the database holds it, in KVODL ("String<10> Nullable");
// empty without a type object.
bool HeldType(KvOid attribute, std::string* text) {
  text->clear();
  std::vector<KvOid> types;
  if (!Successors(attribute, "KvAttributeType", &types)) return false;
  SdlSchemaReader reader;
  int32_t nullable = 0;
  if (!types.empty() && !odl_stored_type_text(reader, types[0], text)) return false;
  if (!reader.Int(attribute, "KvNullable", &nullable)) return false;
  if (nullable == 1) *text += " Nullable";
  return true;
}

// Notes the type change of an attribute the database had (`before`, as HeldType gave it
// before the attribute was written), for the report of a load it cannot be made in.
bool NoteTypeChange(SchemaElement* attribute, const std::string& before) {
  std::string after;
  if (!HeldType(attribute->object, &after)) return false;
  if (after == before) return true;
  const auto* property = static_cast<const SchemaProperty*>(attribute);
  const std::string name = (property->has_owner ? property->owner_class + "::" : "") + attribute->name;
  sdl_context().type_changes.push_back({name, before, after});
  return true;
}

bool ModificationError(const char* what, const SchemaElement* element) {
  const SdlContext& ctx = sdl_context();
  ReportLoaderError("\"%s\": Error: on database %s@%s, attempt to modify %s (%s)%s", ctx.odl_file.c_str(),
                    ctx.database.c_str(), ctx.host.c_str(),
                    element->kind == kSdlAttribute ? "an attribute" : "a relationship", element->name.c_str(), what);
  return false;
}

// Every class in `classes` but KvObject is one the file defines.
bool AllFileClasses(const std::vector<KvOid>& classes, bool* all) {
  *all = true;
  for (KvOid cls : classes) {
    if (cls == State().object_class) continue;
    std::string name;
    if (!NameOf(cls, &name)) return false;
    if (!IsFileClass(name)) *all = false;
  }
  return true;
}

// A changed attribute or relationship that was there before the load must belong to
// classes of this file only.
bool CheckModification(SchemaElement* element) {
  if (!element->changed || CreatedInThisRun(element->object)) return true;
  if (element->kind != kSdlAttribute && element->kind != kSdlRelationship) return true;
  bool predefined = false;
  if (!IsPredefinedObject(element->object, &predefined)) return false;
  if (predefined) return true;
  const bool attribute = element->kind == kSdlAttribute;
  std::vector<KvOid> owners;
  bool all = true;
  if (!Successors(element->object, attribute ? "KvAttributeOf" : "KvRelationshipOf", &owners)) return false;
  if (!AllFileClasses(owners, &all)) return false;
  if (!all) return ModificationError(" belonging to a class which is not defined in this file", element);
  if (attribute) return true;
  std::vector<KvOid> inverse;
  if (!Successors(element->object, "KvInverseRelationship", &inverse)) return false;
  if (inverse.empty()) return true;
  std::vector<KvOid> targets;
  if (!Successors(inverse[0], "KvSuccessors", &targets)) return false;
  if (targets.empty()) return ModificationError(" which inverse is universal", element);
  if (!AllFileClasses(targets, &all)) return false;
  if (!all) return ModificationError(" which inverse has a successor which is not defined in this file", element);
  return true;
}

bool Reread(SchemaElement* owner, const SchemaRelationshipValue* value, std::vector<KvOid>* current) {
  return Successors(owner->object, value->name.c_str(), current);
}

// Puts the wanted objects first and in order, moving those already there.
bool Reorder(SchemaElement* owner, const SchemaRelationshipValue* value, const std::vector<KvOid>& wanted,
             std::vector<KvOid>* current) {
  const char* name = value->name.c_str();
  const KvOid object_class = State().object_class;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (i < current->size() && (*current)[i] == wanted[i]) continue;
    if (Contains(*current, wanted[i])) {
      if (wanted[i] == object_class) continue;
      if (!Check(KvRemoveSuccessors(owner->object, name, 1, wanted[i]))) return false;
    }
    const KvStatus status = i == 0 ? KvAddSuccessor(owner->object, name, wanted[i], KVFIRST)
                                   : KvAddSuccessor(owner->object, name, wanted[i], KVAFTER, wanted[i - 1]);
    if (!Check(status)) return false;
    owner->changed = 1;
    if (!Reread(owner, value, current)) return false;
  }
  return true;
}

}  // namespace

bool WriteSuccessorValue(SchemaElement* owner, SchemaRelationshipValue* value) {
  if (value->written) return true;
  const bool property_list = value->name == "KvRelationships" || value->name == "KvAttributes";
  std::vector<KvOid> wanted;
  for (SchemaElement* element : value->elements) {
    if (!Resolve(element)) return false;
    if (property_list && element->IsReadOnly()) continue;
    if (element->object != 0 && !Contains(wanted, element->object)) wanted.push_back(element->object);
  }
  if (value->written) return true;  // written while its elements were resolved
  const char* name = value->name.c_str();
  std::vector<KvOid> current;
  if (!Reread(owner, value, &current)) return false;
  KvOid relationship = 0;
  if (!Check(KvGetRelationship(&relationship, name))) return false;
  bool owner_predefined = false;
  bool relationship_predefined = false;
  if (!IsPredefinedObject(owner->object, &owner_predefined)) return false;
  if (!IsPredefinedObject(relationship, &relationship_predefined)) return false;
  if (!current.empty() && !(owner_predefined && relationship_predefined)) {
    for (KvOid successor : current) {
      const SchemaElement* element = value->elements.FindByOid(successor);
      bool gone = false;
      if (element == nullptr && !IsGone(successor, &gone)) return false;
      if (element != nullptr || gone) {
        if (property_list && element != nullptr && element->IsReadOnly()) {
          if (!Check(KvRemoveSuccessors(owner->object, name, 1, successor))) return false;
          owner->changed = 1;
        }
        continue;
      }
      bool deletable = false;
      if (value->owning && !MayDelete(successor, relationship, owner->object, &deletable)) return false;
      if (deletable) {
        if (!DeleteSchemaObject(successor)) return false;
        owner->changed = 1;
      } else if (successor != State().object_class) {
        if (!Check(KvRemoveSuccessors(owner->object, name, 1, successor))) return false;
        owner->changed = 1;
      }
    }
    if (!Reread(owner, value, &current)) return false;
  }
  if (current.empty()) {
    if (!wanted.empty()) {
      if (!Check(KvAddNumSuccessors(owner->object, name, static_cast<KvSize>(wanted.size()), wanted.data()))) {
        return false;
      }
      owner->changed = 1;
    }
  } else if (value->ordered) {
    if (!Reorder(owner, value, wanted, &current)) return false;
  } else {
    for (KvOid object : wanted) {
      if (Contains(current, object)) continue;
      if (!Check(KvAddSuccessor(owner->object, name, object, KVAPPEND))) return false;
      owner->changed = 1;
    }
  }
  value->written = true;
  return true;
}

bool WriteTypeDetails(SchemaElement* attribute) {
  std::vector<KvOid> types;
  if (!Successors(attribute->object, "KvAttributeType", &types)) return false;
  if (types.empty()) return true;
  const KvOid type = types[0];
  if (attribute->precision_scale_given) {
    const int32_t pair[2] = {attribute->precision, attribute->scale};
    if (!WriteTypeDetail(attribute, type, "KvPrecisionScale", false, SdlTypedValue::List(KV_INTEGER_LIST, 2, pair))) {
      return false;
    }
  }
  if (attribute->max_size_given) {
    if (!WriteTypeDetail(attribute, type, "KvMaxSize", attribute->max_size == 0,
                         SdlTypedValue::Integer(attribute->max_size))) {
      return false;
    }
  }
  if (attribute->character_encoding != 0) {
    if (!WriteTypeDetail(attribute, type, "KvCharacterEncoding", attribute->character_encoding == 1,
                         SdlTypedValue::Integer(attribute->character_encoding))) {
      return false;
    }
  }
  if (attribute->max_elements_given) {
    std::unique_ptr<SdlTypedValue> basic;
    if (!sdl_read_stored_value(type, "KvBasicType", &basic)) return false;
    const std::vector<int32_t> code = basic != nullptr ? basic->Integers() : std::vector<int32_t>();
    const int32_t bound = attribute->max_elements;
    // A byte string's bound is its size.
    const bool bytes = !code.empty() && code[0] == KV_BYTES;
    if (!WriteTypeDetail(attribute, type, bytes ? "KvMaxSize" : "KvMaxElements", bound == 0,
                         bytes ? SdlTypedValue::Integer(bound) : SdlTypedValue::List(KV_INTEGER_LIST, 1, &bound))) {
      return false;
    }
  }
  return true;
}

bool Write(SchemaElement* element) {
  if (!element->defined || element->written) return true;
  SdlContext& ctx = sdl_context();
  if (!element->meta_class_name.empty()) {
    if (SchemaClass* meta = ctx.classes.FindByName(element->meta_class_name)) {
      if (!Write(meta)) return false;
    }
  }
  if (element->object == 0 && !Resolve(element)) return false;
  if (element->object == 0) return true;  // nothing of its own in the database (methods, operations)
  bool predefined = false;
  if (!IsPredefinedObject(element->object, &predefined)) return false;
  const bool attribute = element->kind == kSdlAttribute;
  const bool had = attribute && !CreatedInThisRun(element->object);
  std::string held;  // the type an attribute the database had holds before the load
  if (had && !HeldType(element->object, &held)) return false;
  if (!predefined && !RemoveWhatFileDropped(element)) return false;
  if (!WriteAttributeValues(element)) return false;
  if (attribute && (!WriteBasicType(element) || !WriteTypeDetails(element))) return false;
  if (had && !NoteTypeChange(element, held)) return false;
  for (const auto& value : element->relationship_values) {
    if (!WriteSuccessorValue(element, value.get())) return false;
  }
  if (!CheckModification(element)) return false;
  element->written = 1;
  return true;
}

}  // namespace sdl_loader

using namespace sdl_loader;

namespace {

// Resolves each element of a list from its last to its first.
bool ResolveBackwards(const ModelArray& list) {
  const std::vector<SchemaElement*> elements(list.begin(), list.end());
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (!Resolve(*it)) return false;
  }
  return true;
}

bool ResolveBackwards(const ClassArray& list) {
  const std::vector<SchemaElement*> elements(list.begin(), list.end());
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (!Resolve(*it)) return false;
  }
  return true;
}

}  // namespace

bool sdl_write_schema() {
  SdlContext& ctx = sdl_context();
  SchemaClass* meta_class = ctx.classes.FindByName("KvClass");
  if (meta_class != nullptr && !Resolve(meta_class)) return false;
  if (!ResolveBackwards(ctx.classes) || !ResolveBackwards(ctx.properties) || !ResolveBackwards(ctx.dictionaries)) {
    return false;
  }
  if (meta_class != nullptr && !Write(meta_class)) return false;
  const std::vector<SchemaClass*> classes(ctx.classes.begin(), ctx.classes.end());
  for (SchemaClass* cls : classes) {
    bool predefined = false;
    if (cls->object != 0 && !IsPredefinedObject(cls->object, &predefined)) return false;
    if (predefined && !Write(cls)) return false;
  }
  for (SchemaClass* cls : classes) {
    if (!Write(cls)) return false;
    ++ctx.counts.classes;
  }
  const std::vector<SchemaElement*> properties(ctx.properties.begin(), ctx.properties.end());
  for (SchemaElement* property : properties) {
    if (!Write(property)) return false;
  }
  const std::vector<SchemaElement*> dictionaries(ctx.dictionaries.begin(), ctx.dictionaries.end());
  for (SchemaElement* dictionary : dictionaries) {
    if (!Write(dictionary)) return false;
    ++ctx.counts.entry_point_dictionaries;
  }
  return sdl_load_methods();
}

namespace {

// The database keeps no container class: a relationship loaded from a named container
// (KV_HASH_TABLE<C> r kv_container_parameters {...}) is kept as a List, and that is what a
// schema export writes. Said once per relationship, so that the loss is known.
void ReportUnkeptContainers() {
  for (SchemaElement* property : sdl_context().properties) {
    if (property->kind != kSdlRelationship || !property->defined) continue;
    const auto* relationship = static_cast<const SchemaRelationship*>(property);
    if (relationship->collection != kSdlNamedCollection) continue;
    // The model holds the parameters last first.
    std::string parameters;
    for (auto it = relationship->container_parameters.rbegin(); it != relationship->container_parameters.rend(); ++it) {
      parameters += (parameters.empty() ? "" : ", ") + *it;
    }
    sdl_set_warning_message(
        "relationship %s%s%s: the database keeps no container class, so %s {%s} is not stored; it is kept as a "
        "List, which is what a schema export writes (generate stubs from the schema file)",
        relationship->has_owner ? relationship->owner_class.c_str() : "", relationship->has_owner ? "::" : "",
        relationship->name.c_str(), relationship->collection_class.c_str(), parameters.c_str());
  }
}

// Commits one of the load's transactions and notes what is committed: `done` once it is,
// `unknown` when the connection is lost while it commits.
bool CommitStage(SdlCommitted done, SdlCommitted unknown) {
  const KvStatus status = KvCommitTransaction(nullptr, nullptr);
  SdlContext& ctx = sdl_context();
  if (status == STS_KORVANE_SUCCESS) ctx.committed = done;
  if (kv::ConnectionGone(status)) ctx.committed = unknown;
  return Check(status);
}

}  // namespace

bool sdl_load_schema() {
  SdlContext& ctx = sdl_context();
  if (!sdl_open_connection(kSdlSchemaChangeOptions, 2, Check)) return false;
  if (!Check(KvStartTransaction(kSdlSchemaChangePriority))) return false;
  State() = LoadState();
  if (!Check(KvGetClass(&State().object_class, "KvObject"))) return false;
  if (!sdl_write_schema()) return false;
  if (!CommitStage(SdlCommitted::kSchema, SdlCommitted::kSchemaUnknown)) return false;
  // A file without indexes (and so without a recompile after them) is whole once its
  // schema is committed.
  if (ctx.indexes.Empty()) ctx.committed = SdlCommitted::kAll;
  if (!Check(KvStartTransaction(kSdlSchemaChangePriority))) return false;
  if (!ResolveBackwards(ctx.indexes)) return false;
  const std::vector<SchemaElement*> indexes(ctx.indexes.begin(), ctx.indexes.end());
  for (SchemaElement* index : indexes) {
    if (!Write(index)) return false;
    ++ctx.counts.indexes;
  }
  if (ctx.counts.methods > 0 && !indexes.empty() && !sdl_compile_methods()) return false;
  if (!indexes.empty() && !CommitStage(SdlCommitted::kAll, SdlCommitted::kIndexesUnknown)) return false;
  if (indexes.empty() && !Check(KvCommitTransaction(nullptr, nullptr))) return false;
  if (!sdl_release_connection(Check)) return false;
  ReportUnkeptContainers();
  return true;
}
