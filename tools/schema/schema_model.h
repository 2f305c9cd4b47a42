// The schema model: one element object per class, attribute, relationship, index,
// entry-point dictionary, operation, argument and stored method of a KVODL file, each
// carrying the values that become attribute values and successors of its meta-schema
// object. The rule actions build it, the post-parse checks validate it, the loader writes
// it into a database and the stub generators read it.
//
// Every element belongs to the one SdlContext that made it (SdlContext::Make) and lives
// until the context's next reset; the lists below only point at elements. One thread.
#ifndef KVSCHEMA_SCHEMA_MODEL_H
#define KVSCHEMA_SCHEMA_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvane.h"
#include "typed_value.h"

class SdlContext;
class SchemaElement;
class SchemaClass;
class SchemaProperty;

// Element kinds; their words in messages come from SchemaElement::KindName.
enum SdlElementKind : int32_t {
  kSdlAttribute = 0,
  kSdlRelationship = 1,
  kSdlClass = 2,
  kSdlIndex = 3,
  kSdlEntryPointDictionary = 4,
  kSdlOperation = 5,
  kSdlKvMethod = 6,
  kSdlUniversalMethod = 7,
  kSdlCollection = 8,
  kSdlArgument = 9,
};

// Collection kinds of type records and relationships.
enum SdlCollectionKind : int32_t {
  kSdlSet = 0,
  kSdlArray = 1,
  kSdlList = 2,
  kSdlBag = 3,
  kSdlSequence = 4,
  kSdlSingle = 5,          // no collection (type records and relationships)
  kSdlNamedCollection = 6, // a relationship kept in a named collection class
};

// Type kinds of type records (and literal kinds of values, which share the numbers).
enum SdlTypeKind : int32_t {
  kSdlFloat = 0,
  kSdlDouble = 1,
  kSdlInteger = 2,
  kSdlShort = 3,
  kSdlChar = 4,
  kSdlString = 5,
  kSdlBoolean = 6,
  kSdlOctet = 7,
  kSdlNull = 8,
  kSdlTimestamp = 9,
  kSdlLocalTimestamp = 10,
  kSdlDate = 11,
  kSdlInterval = 12,
  kSdlNumeric = 13,
  kSdlLong = 14,
  kSdlText = 15,
  kSdlAudio = 16,
  kSdlImage = 17,
  kSdlVideo = 18,
  kSdlAny = 19,
  kSdlNamedClass = 20,
};

// One type of an attribute, an operation result or an argument.
struct SdlTypeSpec {
  int32_t kind = kSdlNull;          // SdlTypeKind
  int32_t collection = kSdlSingle;  // SdlCollectionKind (0 to 5)
  std::string class_name;           // kind kSdlNamedClass only
  int32_t sized = 0;
  int32_t encoding = 1;  // 1 default, 2 UTF8, 3 UTF16
};

// A list of elements that it does not own. Names compare without regard to case.
template <class T>
class ElementList {
 public:
  void Append(T* element) { items_.push_back(element); }
  // Removes and returns the last element; null when empty.
  T* TakeLast() {
    if (items_.empty()) return nullptr;
    T* last = items_.back();
    items_.pop_back();
    return last;
  }
  // Later elements move down; an index at or past the count changes nothing.
  void RemoveAt(size_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  bool Remove(const SchemaElement* element);
  bool RemoveByName(std::string_view name);
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  T* At(size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
  // The first element of that name; with shared_only, elements whose IsShared() is false
  // are skipped.
  T* FindByName(std::string_view name, bool shared_only = false) const;
  T* FindByOid(KvOid oid) const;
  bool Contains(const SchemaElement* element) const;
  typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<T*>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<T*> items_;
};

using ModelArray = ElementList<SchemaElement>;
using ClassArray = ElementList<SchemaClass>;

// A meta-schema attribute value of an element (KvName, KvDefaultValue, KvCardinality...).
struct SchemaAttributeValue {
  bool written = false;
  std::string name;
  std::unique_ptr<SdlTypedValue> value;
};

// A meta-schema relationship value of an element: the elements that become the object's
// successors through that relationship.
struct SchemaRelationshipValue {
  bool written = false;  // set: the loader never writes it
  std::string name;
  ModelArray elements;
  bool ordered = false;  // the successors keep the order of the file
  bool owning = false;   // a successor that leaves the list is deleted from the database
};

class SchemaElement {
 public:
  SchemaElement(SdlContext& ctx, std::string_view name, int32_t kind, bool defined);
  virtual ~SchemaElement();
  SchemaElement(const SchemaElement&) = delete;
  SchemaElement& operator=(const SchemaElement&) = delete;

  virtual bool IsShared() const { return true; }
  // Takes the value; a second value of the same name is an error and is dropped.
  virtual void AddAttributeValue(std::string_view value_name, std::unique_ptr<SdlTypedValue> value);
  virtual bool IsReadOnly() const { return false; }
  virtual void PostParseCheck();

  const char* KindName() const;
  // The text of the KvName value; empty when none.
  std::string KvNameValue() const;
  SchemaAttributeValue* AttributeValue(std::string_view value_name) const;
  SchemaRelationshipValue* RelationshipValue(std::string_view value_name) const;
  // Adds `element` to the successor value `value_name` (made with these flags when new); an
  // element of the same name already in the value is an error and is not added again.
  void AddSuccessor(std::string_view value_name, SchemaElement* element, bool ordered, bool owning, bool written);
  // The element's first successor in `value_name`, or null.
  SchemaElement* FirstSuccessor(std::string_view value_name) const;
  // Names of the predefined meta-schema begin with "Kv".
  bool IsPredefined() const;

  SdlContext& ctx;
  std::string name;
  int32_t kind;
  int32_t defined;  // 1: the file defines the element; 0: it only refers to it
  int32_t written = 0;
  int32_t changed = 0;
  int32_t precision_scale_given = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  int32_t max_size_given = 0;
  int32_t max_size = 0;
  int32_t character_encoding = 0;  // 0 none, 1 default, 5 UTF8, 9 UTF16
  int32_t max_elements_given = 0;
  int32_t max_elements = 0;
  std::string meta_class_name;  // from kv_instance_of; empty: none
  KvOid object = 0;             // the database object, 0 until found or created
  std::string source_file;      // where the file first names the element, for diagnostics
  int32_t source_line = 0;
  std::vector<std::unique_ptr<SchemaAttributeValue>> attribute_values;
  std::vector<std::unique_ptr<SchemaRelationshipValue>> relationship_values;

 protected:
  // Reports a name longer than the observable limit of 256 characters.
  void CheckNameLength(const char* what) const;
};

class SchemaOperation;

class SchemaClass : public SchemaElement {
 public:
  SchemaClass(SdlContext& ctx, std::string_view name, bool defined);
  void PostParseCheck() override;

  // The class itself or its nearest superclass (depth first through KvSuperclasses, in
  // order) whose KvAttributes holds the name; null when none.
  SchemaClass* ClassAttribute(std::string_view attribute) const;
  // The superclass (searched as above, from the direct superclasses) whose KvAttributes,
  // respectively KvRelationships, holds the name.
  SchemaClass* InheritedAttribute(std::string_view attribute) const;
  SchemaClass* InheritedRelationship(std::string_view relationship) const;
  bool InheritsFromPredefined() const;
  // For each direct superclass in order, its ancestors then itself, each once; a class
  // without superclasses contributes KvObject (made as a referenced class when missing).
  void AllAncestors(ClassArray* out);
  // The direct superclasses (the KvSuperclasses value).
  std::vector<SchemaClass*> Superclasses() const;
  // Whether the successor value holds an element of that name.
  bool HasMember(std::string_view value_name, std::string_view member) const;

  ElementList<SchemaOperation> operations;
  int32_t extent_given = 0;
  int32_t keys_given = 0;
  int32_t persistent = 1;
  std::vector<std::string> imports;  // read by the stub generators; no KVODL construct fills it
  int32_t visit_mark = 0;            // used by the Eiffel stub generator only

 private:
  // The post-parse checks of the members of one of the two property values.
  void CheckMembers(const char* own_value, const char* other_value, const char* word, const char* own_kind,
                    const char* other_kind);
  SchemaClass* SearchUp(std::string_view value_name, std::string_view member, bool include_self,
                        int depth) const;
};

class SchemaProperty : public SchemaElement {
 public:
  SchemaProperty(SdlContext& ctx, std::string_view name, int32_t kind, bool defined, const std::string* owner);
  bool IsShared() const override { return !has_owner; }
  // Adds the element to the current class's `value_name` value and the class to the users.
  void JoinCurrentClass(const char* value_name, bool ordered, bool owning);

  bool has_owner = false;
  std::string owner_class;  // owning class name when has_owner
  ClassArray users;         // classes using the property
};

class SchemaAttribute : public SchemaProperty {
 public:
  // join_class: a class being defined gets the attribute in its KvAttributes.
  SchemaAttribute(SdlContext& ctx, std::string_view name, bool defined, const std::string* owner,
                  bool join_class = true);
  std::vector<std::unique_ptr<SdlTypeSpec>> types;
};

class SchemaRelationship : public SchemaProperty {
 public:
  SchemaRelationship(SdlContext& ctx, std::string_view name, bool defined, const std::string* owner,
                     bool join_class = true);
  bool IsReadOnly() const override { return read_only != 0; }
  void PostParseCheck() override;
  // The first element of the KvInverseRelationship value, or null.
  SchemaElement* Inverse() const { return FirstSuccessor("KvInverseRelationship"); }

  int32_t read_only = 0;
  int32_t collection = kSdlSingle;  // SdlCollectionKind: 0, 1, 2, 3, 5 or 6
  std::string collection_class;     // kSdlNamedCollection only
  std::vector<std::string> container_parameters;
};

class SchemaEntryPointDictionary : public SchemaElement {
 public:
  SchemaEntryPointDictionary(SdlContext& ctx, std::string_view name);
};

class SchemaIndex : public SchemaElement {
 public:
  SchemaIndex(SdlContext& ctx, std::string_view name);
};

class SchemaMethod : public SchemaElement {
 public:
  SchemaMethod(SdlContext& ctx, const std::string& source);
};

class SchemaArgument;

class SchemaOperation : public SchemaElement {
 public:
  SchemaOperation(SdlContext& ctx, std::string_view name, bool one_way, std::unique_ptr<SdlTypeSpec> result);
  ElementList<SchemaArgument> arguments;
  int32_t one_way = 0;
  std::unique_ptr<SdlTypeSpec> result;
};

class SchemaArgument : public SchemaElement {
 public:
  SchemaArgument(SdlContext& ctx, std::string_view name, int32_t direction, std::unique_ptr<SdlTypeSpec> type);
  int32_t direction = 0;  // 0 in, 1 out, 2 inout
  std::unique_ptr<SdlTypeSpec> type;
};

// The first property of that name that is shared (owner null) or owned by a class of that
// name; null when none.
SchemaProperty* SdlFindProperty(const SdlContext& ctx, std::string_view name, const std::string* owner);

// Case-insensitive comparison of names (ASCII).
bool SdlSameName(std::string_view a, std::string_view b);

#endif  // KVSCHEMA_SCHEMA_MODEL_H
