// Resolution of model elements to database objects: finding the object of a class,
// property, index or entry-point dictionary, or creating it with its type and automatic
// inverse. Also the client helpers the loader shares.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "kvobjects/schemaname.h"
#include "loader_internal.h"
#include "sdl_context.h"

namespace sdl_loader {

LoadState& State() {
  static LoadState state;
  return state;
}

namespace {

bool Check(KvStatus status) { return sdl_check_status(status); }

bool IsCode(KvStatus status, KvStatus code) { return status == code; }

// The statuses of a property search that mean "not there".
bool IsNotFound(KvStatus status) {
  return IsCode(status, STS_KORVANE_NOSUCHATT) || IsCode(status, STS_KORVANE_NOSUCHCLASSATT) ||
         IsCode(status, STS_KORVANE_NOSUCHREL) || IsCode(status, STS_KORVANE_NOSUCHCLASSREL) ||
         IsCode(status, STS_KORVANE_NOSUCHCLASS);
}

void TakeArray(KvSize count, KvOid* oids, std::vector<KvOid>* out) {
  out->assign(oids, oids + (oids != nullptr ? count : 0));
  KvMFree(oids);
}

const char* DefaultMetaClass(int32_t kind) {
  switch (kind) {
    case kSdlAttribute:
      return "KvAttribute";
    case kSdlRelationship:
      return "KvRelationship";
    case kSdlClass:
      return "KvClass";
    case kSdlIndex:
      return "KvIndex";
    case kSdlEntryPointDictionary:
      return "KvEntryPointDictionary";
    default:
      return nullptr;
  }
}

std::string MetaClassOf(const SchemaElement* element) {
  if (!element->meta_class_name.empty()) return element->meta_class_name;
  const char* name = DefaultMetaClass(element->kind);
  return name != nullptr ? name : std::string();
}

// The objects named `name` in KvNameDictionary among the instances of `meta_class`.
bool ObjectsNamed(const std::string& name, const std::string& meta_class, std::vector<KvOid>* out) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  std::string key = name;
  const KvStatus status = KvMGetObjectsFromEntryPoint(&count, &oids, key.data(), "KvNameDictionary",
                                                      meta_class.c_str());
  if (!Check(status)) return false;
  TakeArray(count, oids, out);
  return true;
}

// A newly created object of `meta_class`; the first object of the run is remembered.
bool CreateObject(const std::string& meta_class, KvOid* object) {
  SdlContext& ctx = sdl_context();
  KvStatus status = KvCreateObject(object, meta_class.c_str());
  if (IsCode(status, STS_KORVANE_NOSUCHCLASS)) {
    // A meta-class that the file itself defines is made first.
    if (SchemaClass* cls = ctx.classes.FindByName(meta_class)) {
      if (!Resolve(cls)) return false;
      status = KvCreateObject(object, meta_class.c_str());
    }
  }
  if (!Check(status)) return false;
  if (ctx.first_created_object == 0) ctx.first_created_object = *object;
  return true;
}

bool SetInteger(KvOid object, const char* attribute, int32_t value) {
  return Check(KvSetValue(object, attribute, KV_INTEGER, &value, 0));
}

bool SetBoolean(KvOid object, const char* attribute, int32_t value) {
  return Check(KvSetValue(object, attribute, KV_BOOLEAN, &value, 0));
}

// Whether a found property may be reused (false: it is treated as not found).
bool ReuseFoundProperty(SchemaElement* element, KvOid object, bool* reuse) {
  *reuse = true;
  if (element->IsPredefined()) return true;
  if (CreatedInThisRun(object)) {
    *reuse = false;
    return true;
  }
  auto* property = static_cast<SchemaProperty*>(element);
  if (property->has_owner) return true;
  std::vector<KvOid> owners;
  if (!Successors(object, element->kind == kSdlAttribute ? "KvAttributeOf" : "KvRelationshipOf", &owners)) return false;
  if (owners.size() == 1) {
    std::string owner;
    if (!NameOf(owners[0], &owner)) return false;
    SchemaClass* cls = sdl_context().classes.FindByName(owner);
    // A property of another class of this file is not this shared one.
    if (cls != nullptr && cls->defined && !property->users.Contains(cls)) *reuse = false;
    return true;
  }
  if (!owners.empty() || element->kind != kSdlRelationship) return true;
  SchemaElement* model_inverse = static_cast<SchemaRelationship*>(element)->Inverse();
  std::vector<KvOid> database_inverse;
  if (!Successors(object, "KvInverseRelationship", &database_inverse)) return false;
  // Without an inverse in the model the object is taken as it is, so that a reload
  // finds what the first load made.
  if (model_inverse == nullptr || database_inverse.empty()) return true;
  if (!Resolve(model_inverse)) return false;
  *reuse = database_inverse[0] == model_inverse->object;
  return true;
}

// Keeps `*object` only when its class is the element's meta-class.
bool KeepIfOfMetaClass(SchemaElement* element, KvOid* object) {
  if (*object == 0) return true;
  std::string class_name;
  if (!ClassNameOf(*object, &class_name)) return false;
  if (!SdlSameName(class_name, MetaClassOf(element))) *object = 0;
  return true;
}

// A search for a property through a class given by name (KvGetClassAttribute and kin).
using ClassSearch = KvStatus (*)(KvOid*, const char*, const char*);

// How the properties of one kind are searched.
struct PropertySearch {
  const ClassSearch* by_class;  // tried in turn for each class
  int by_class_count;
  KvStatus (*by_name)(KvOid*, const char*);  // a predefined property
  // Whether an object of the property's name that no class uses is this shared property.
  bool (*unowned_match)(KvOid candidate, bool* match);
  bool named_among_meta_class;  // else among KvRelationship
};

// Whether a search status is a find (true), a miss (true, *object 0) or a failure (false).
bool SearchOutcome(KvStatus status, KvOid* object) {
  if (status == STS_KORVANE_SUCCESS) return true;
  *object = 0;
  return IsNotFound(status) || Check(status);
}

bool SearchByClass(const PropertySearch& how, const std::string& class_name, const std::string& name,
                   KvOid* object) {
  for (int i = 0; i < how.by_class_count; ++i) {
    const KvStatus status = how.by_class[i](object, class_name.c_str(), name.c_str());
    if (!SearchOutcome(status, object)) return false;
    if (*object != 0) return true;
  }
  return true;
}

bool AttributeWithoutOwner(KvOid candidate, bool* match) {
  std::vector<KvOid> owners;
  if (!Successors(candidate, "KvAttributeOf", &owners)) return false;
  *match = owners.empty();
  return true;
}

bool SharableRelationship(KvOid candidate, bool* match) {
  KvType type = KV_NULL;
  void* value = nullptr;
  KvSize rank = 0;
  int is_default = 0;
  if (!Check(KvMGetValue(candidate, "KvSharable", &type, &value, &rank, &is_default))) return false;
  *match = value != nullptr && type == KV_BOOLEAN && *static_cast<int32_t*>(value) != 0;
  KvMFree(value);
  return true;
}

const ClassSearch kAttributeSearches[] = {KvGetClassAttribute};
const ClassSearch kRelationshipSearches[] = {KvGetClassRelationship, KvGetClassInverseRelationship};
const PropertySearch kAttributeSearch = {kAttributeSearches, 1, KvGetAttribute, AttributeWithoutOwner, true};
const PropertySearch kRelationshipSearch = {kRelationshipSearches, 2, KvGetRelationship, SharableRelationship, false};

// The search of a property by owner, among the shared objects of its name, as a predefined
// property, or through the classes that use it; then whether a found object may be reused.
bool SearchProperty(SchemaElement* element, const PropertySearch& how, KvOid* object) {
  auto* property = static_cast<SchemaProperty*>(element);
  *object = 0;
  if (property->has_owner) {
    if (!SearchByClass(how, property->owner_class, element->name, object)) return false;
  } else if (property->users.Empty()) {
    std::vector<KvOid> named;
    if (!ObjectsNamed(element->name, how.named_among_meta_class ? MetaClassOf(element) : "KvRelationship", &named)) {
      return false;
    }
    for (KvOid candidate : named) {
      bool match = false;
      if (!how.unowned_match(candidate, &match)) return false;
      if (match) {
        *object = candidate;
        break;
      }
    }
  } else if (element->IsPredefined()) {
    if (!SearchOutcome(how.by_name(object, element->name.c_str()), object)) return false;
  } else {
    for (SchemaClass* cls : property->users) {
      if (!Resolve(cls)) return false;
      if (!SearchByClass(how, cls->KvNameValue(), element->name, object)) return false;
      if (*object != 0) break;
    }
  }
  if (*object == 0) return true;
  bool reuse = true;
  if (!ReuseFoundProperty(element, *object, &reuse)) return false;
  if (!reuse) *object = 0;
  return true;
}

bool FindAttribute(SchemaElement* element, KvOid* object) {
  return SearchProperty(element, kAttributeSearch, object) && KeepIfOfMetaClass(element, object);
}

bool SearchRelationship(SchemaElement* element, KvOid* object) {
  return SearchProperty(element, kRelationshipSearch, object);
}

// Finds or makes the automatic inverse of a relationship that has none in the model, and
// records it in the model so that it is not written again.
bool AutomaticInverse(SchemaRelationship* relationship) {
  SdlContext& ctx = sdl_context();
  // Named as the SQL engine names an automatic inverse, fitted to the schema's names.
  const std::string name = KvFitSchemaName(
      relationship->has_owner ? "Inverse_of_" + relationship->name + "_from_" + relationship->owner_class
                              : "Inverse_of_" + relationship->name);
  KvOid inverse = 0;
  const KvStatus status = KvGetRelationship(&inverse, name.c_str());
  if (IsCode(status, STS_KORVANE_NOSUCHREL)) {
    if (!CreateObject("KvRelationship", &inverse)) return false;
    if (!Check(KvSetValue(inverse, "KvName", KV_STRING, const_cast<char*>(name.c_str()), 0))) return false;
    if (!SetBoolean(inverse, "KvAutomatic", 1)) return false;
    if (relationship->has_owner) {
      KvOid owner = 0;
      SchemaClass* cls = ctx.classes.FindByName(relationship->owner_class);
      if (cls != nullptr) {
        if (!Resolve(cls)) return false;
        owner = cls->object;
      } else if (!Check(KvGetClass(&owner, relationship->owner_class.c_str()))) {
        return false;
      }
      if (!Check(KvAddSuccessor(inverse, "KvSuccessors", owner, KVAPPEND))) return false;
    }
    if (!Check(KvAddSuccessor(inverse, "KvInverseRelationship", relationship->object, KVAPPEND))) return false;
  } else if (!Check(status)) {
    return false;
  }
  const std::string* owner = relationship->has_owner ? &relationship->owner_class : nullptr;
  SchemaRelationship* element = ctx.Make<SchemaRelationship>(name, false, owner, false);
  element->object = inverse;
  relationship->AddSuccessor("KvInverseRelationship", element, false, true, true);
  return true;
}

bool FindRelationship(SchemaElement* element, KvOid* object) {
  auto* relationship = static_cast<SchemaRelationship*>(element);
  if (!SearchRelationship(element, object)) return false;
  SchemaElement* model_inverse = relationship->Inverse();
  if (*object == 0 && model_inverse != nullptr && model_inverse->kind == kSdlRelationship) {
    // Reached through its inverse: the inverse's own inverse in the database.
    KvOid inverse = 0;
    if (!SearchRelationship(model_inverse, &inverse)) return false;
    if (inverse != 0) {
      std::vector<KvOid> back;
      if (!Successors(inverse, "KvInverseRelationship", &back)) return false;
      if (!back.empty()) *object = back[0];
    }
  }
  if (!KeepIfOfMetaClass(element, object)) return false;
  if (*object != 0 && model_inverse == nullptr) {
    relationship->object = *object;
    return AutomaticInverse(relationship);
  }
  return true;
}

bool FindClass(SchemaElement* element, KvOid* object) {
  const std::string name = element->KvNameValue();
  const KvStatus status = KvGetClass(object, name.c_str());
  if (IsCode(status, STS_KORVANE_NOSUCHCLASS)) {
    *object = 0;
    return true;
  }
  return Check(status);
}

bool FindNamed(SchemaElement* element, KvOid* object) {
  std::vector<KvOid> named;
  if (!ObjectsNamed(element->KvNameValue(), MetaClassOf(element), &named)) return false;
  *object = named.empty() ? 0 : named[0];
  return true;
}

// Type object and type details of a new attribute, from its KvBasicType codes.
bool CreateAttributeType(SchemaElement* attribute) {
  SchemaAttributeValue* basic = attribute->AttributeValue("KvBasicType");
  const std::vector<int32_t> codes = basic != nullptr && basic->value != nullptr ? basic->value->Integers()
                                                                                 : std::vector<int32_t>();
  for (int32_t code : codes) {
    if (code == KV_NULL) {
      if (!SetBoolean(attribute->object, "KvNullable", 1)) return false;
      break;
    }
  }
  for (int32_t code : codes) {
    if (code == KV_NULL) continue;
    KvOid type = 0;
    if (!CreateObject("KvType", &type)) return false;
    if (!Check(KvAddSuccessor(attribute->object, "KvAttributeType", type, KVAPPEND))) return false;
    if (!SetInteger(type, "KvBasicType", code)) return false;
    break;
  }
  if (basic != nullptr) basic->written = true;
  return WriteTypeDetails(attribute);
}

bool Create(SchemaElement* element) {
  const std::string meta_class = MetaClassOf(element);
  if (meta_class.empty()) return true;
  if (!CreateObject(meta_class, &element->object)) return false;
  if (element->kind == kSdlAttribute && !CreateAttributeType(element)) return false;
  if (element->kind == kSdlRelationship) {
    auto* relationship = static_cast<SchemaRelationship*>(element);
    if (relationship->Inverse() == nullptr && !AutomaticInverse(relationship)) return false;
  }
  if (SchemaAttributeValue* name = element->AttributeValue("KvName")) {
    const char* text = name->value != nullptr ? name->value->TextValue() : nullptr;
    if (!Check(KvSetValue(element->object, "KvName", KV_STRING, const_cast<char*>(text != nullptr ? text : ""), 0))) {
      return false;
    }
    name->written = true;
  }
  return true;
}

}  // namespace

void ReportLoaderError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", line);
  sdl_set_message("%s", line);
}

namespace {
// The objects of an M-form call (none for NOSUCCESSORS); false after a failure.
bool TakeResult(KvStatus status, KvSize count, KvOid* oids, std::vector<KvOid>* out) {
  if (status == STS_KORVANE_NOSUCCESSORS) {
    status = STS_KORVANE_SUCCESS;
    count = 0;
  }
  if (!Check(status)) {
    KvMFree(oids);
    return false;
  }
  TakeArray(count, oids, out);
  return true;
}
}  // namespace

bool Successors(KvOid object, const char* relationship, std::vector<KvOid>* out) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus status = KvMGetSuccessors(&count, &oids, object, relationship);
  return TakeResult(status, count, oids, out);
}

bool SuccessorsById(KvOid object, KvOid relationship, std::vector<KvOid>* out) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus status = Kv_MGetSuccessors(&count, &oids, object, relationship);
  return TakeResult(status, count, oids, out);
}

bool AllOfClass(ClassListCall list, KvOid cls, std::vector<KvOid>* out) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus status = list(&count, &oids, cls);
  return TakeResult(status, count, oids, out);
}

bool NameOf(KvOid object, std::string* name) {
  KvType type = KV_NULL;
  void* value = nullptr;
  KvSize rank = 0;
  int is_default = 0;
  if (!Check(KvMGetValue(object, "KvName", &type, &value, &rank, &is_default))) return false;
  *name = value != nullptr && type == KV_STRING ? static_cast<const char*>(value) : "";
  KvMFree(value);
  return true;
}

bool ClassNameOf(KvOid object, std::string* name) {
  KvOid cls = 0;
  return Check(KvGetObjectClass(&cls, object)) && NameOf(cls, name);
}

bool IsPredefinedObject(KvOid object, bool* predefined) {
  int flag = 0;
  if (!Check(KvIsPredefinedObject(&flag, object))) return false;
  *predefined = flag != 0;
  return true;
}

bool IsInstance(KvOid object, const char* class_name, bool* instance) {
  int flag = 0;
  if (!Check(KvIsInstanceOf(&flag, object, class_name))) return false;
  *instance = flag != 0;
  return true;
}

bool CreatedInThisRun(KvOid object) {
  const KvOid first = sdl_context().first_created_object;
  return first != 0 && object >= first;
}

bool IsFileClass(const std::string& name) {
  const SchemaClass* cls = sdl_context().classes.FindByName(name);
  return cls != nullptr && cls->defined;
}

bool Resolve(SchemaElement* element) {
  if (element->object != 0) return true;
  SdlContext& ctx = sdl_context();
  KvOid found = 0;
  bool ok = true;
  switch (element->kind) {
    case kSdlClass:
      ok = FindClass(element, &found);
      break;
    case kSdlIndex:
    case kSdlEntryPointDictionary:
      ok = FindNamed(element, &found);
      break;
    case kSdlAttribute:
      ok = FindAttribute(element, &found);
      break;
    case kSdlRelationship:
      ok = FindRelationship(element, &found);
      break;
    default:
      return true;  // operations, arguments and methods have no object of their own here
  }
  if (!ok) return false;
  if (element->object == 0) {
    if (found != 0) {
      element->object = found;
    } else if (!element->defined) {
      ReportLoaderError("\"%s\": %s %s, which is not defined, does not exist in database %s@%s",
                        ctx.odl_file.c_str(), element->KindName(), element->name.c_str(), ctx.database.c_str(),
                        ctx.host.c_str());
      return false;
    } else if (!Create(element)) {
      return false;
    }
  }
  for (const char* value_name : {"KvSuperclasses", "KvInverseRelationship"}) {
    if (SchemaRelationshipValue* value = element->RelationshipValue(value_name)) {
      if (!WriteSuccessorValue(element, value)) return false;
    }
  }
  return true;
}

}  // namespace sdl_loader
