// CREATE TABLE, CREATE INDEX and CREATE ENTRY_POINT DICTIONARY, and the definition of
// attributes and relationships that ALTER TABLE shares.
#include <strings.h>

#include <cstring>
#include <memory>

#include "ddl_exec.h"
#include "kvobjects/valuetype.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"
#include "kvsql/valuenode.h"

namespace {

// ---- Attribute types and defaults -------------------------------------------------------

bool HasMaxSize(int32_t type) {
  // DefineType writes or clears KvMaxSize for these types alone; for other types it does not touch
  // that value.
  switch (type) {
    case KV_TEXT:
    case KV_STRING:
    case KV_STRING_LIST:
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
    case KV_BYTES:
      return true;
    default:
      return false;
  }
}

// The attribute's type object: its own, or a new one attached to it.
KvStatus TypeObject(const SqlDdlRun& run, KvOid attribute, KvOid* type) {
  // An attribute being altered normally has a type object already, and reusing it keeps a second
  // one from being attached. A newly created attribute has none and gets one here.
  std::vector<KvOid> found;
  SQL_DDL_TRY(run.Successors(attribute, "KvAttributeType", &found));
  if (!found.empty()) {
    *type = found.front();
    return STS_KORVANE_SUCCESS;
  }
  SQL_DDL_TRY(run.Create("KvType", type));
  return run.Append(attribute, "KvAttributeType", *type);
}

// Writes the type's settings on the attribute's type object. The settings depend on the type, so a
// numeric gets precision and scale and a list gets an element limit.
KvStatus DefineType(const SqlDdlRun& run, KvOid attribute, const SqlDdlAttribute* item) {
  KvOid type = 0;
  SQL_DDL_TRY(TypeObject(run, attribute, &type));
  SQL_DDL_TRY(run.SetInteger(type, "KvBasicType", item->type));
  if (item->type == KV_NUMERIC || item->type == KV_NUMERIC_LIST) {
    SQL_DDL_TRY(run.SetIntegerList(type, "KvPrecisionScale", {item->precision, item->scale}));
  }
  if (HasMaxSize(item->type)) {
    // A size of 0 or less means no limit, and a limit stored earlier has to be removed: redefining
    // a string with size 40 as one without a size must not leave the 40 behind.
    SQL_DDL_TRY(item->max_size > 0 ? run.SetInteger(type, "KvMaxSize", item->max_size)
                                   : run.RemoveValue(type, "KvMaxSize"));
  }
  if (sqlTypeIsList(item->type)) {
    // The same rule for the number of elements, which is stored as a list of one integer.
    SQL_DDL_TRY(item->max_elements > 0 ? run.SetIntegerList(type, "KvMaxElements", {item->max_elements})
                                       : run.RemoveValue(type, "KvMaxElements"));
  }
  // Values outside 2 to 12 write nothing and leave the stored encoding as it is: 12 is stored, 13
  // is not.
  if (item->encoding >= 2 && item->encoding <= 12) {
    SQL_DDL_TRY(run.SetInteger(type, "KvCharacterEncoding", item->encoding));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus InvalidDefault(const SqlDdlRun& run, const SqlDdlAttribute* item) {
  // Reports the column's name with the error, so the user can tell which default was refused.
  return sqlReportError(STS_KORVANE_INVALID_DEFAULTVALUE, run.statement(), 1, item->name);
}

// A list without a value (LIST()) is stored as the list type with rank 0 and no value.
KvStatus SetDefault(const SqlDdlRun& run, KvOid attribute, KvType type, void* value, KvSize rank,
                    KvSize count) {
  KvContext* connection = run.connection();
  // Scalars arrive here with rank 0, NULL and empty lists without a value as well. This call ends
  // at the rank, while the one below adds the element count that rank 1 needs.
  if (rank == 0 || value == nullptr)
    return run.Check(KvCtxSetValue(connection, attribute, "KvDefaultValue", type, value, 0));
  return run.Check(KvCtxSetValue(connection, attribute, "KvDefaultValue", type, value, rank, count));
}

KvStatus StoreConstantDefault(const SqlDdlRun& run, KvOid attribute, const SqlDdlAttribute* item) {
  const SqlNode* node = item->default_value;
  // An explicit DEFAULT NULL is stored under the type KV_NULL, not under the column's type, and
  // needs no conversion.
  if (node->constant.type == KV_NULL) return SetDefault(run, attribute, KV_NULL, nullptr, 0, 0);
  // The cell lives until the function returns, past the SetDefault calls that read the converted
  // value.
  std::unique_ptr<SqlValue> cell(sqlValueFromNode(node));
  if (cell == nullptr) return InvalidDefault(run, item);
  const void* value = nullptr;
  int is_list = 0;
  // Converts to the column's type, not the literal's, so a literal that does not fit the column is
  // refused as an invalid default.
  if (!KV_STS_SUCCESS(cell->toApiValue(run.connection(), item->type, &value, &is_list))) {
    return InvalidDefault(run, item);
  }
  if (!is_list) {
    if (value == nullptr) return InvalidDefault(run, item);
    return SetDefault(run, attribute, item->type, const_cast<void*>(value), 0, 0);
  }
  // Rank 1 also covers binary values, which come back as a list although the column type is no
  // list. Their count is in bytes: a 5-byte value gets count 5, while a list of 3 elements gets
  // count 3.
  const bool binary = !sqlTypeIsList(item->type);
  const KvSize count = binary ? cell->byteLength : cell->count;
  return SetDefault(run, attribute, item->type, const_cast<void*>(value), 1, count);
}

// The elements of a LIST(...) default in their written order (the node keeps them last
// first).
std::vector<const SqlNode*> ListElements(const SqlNode* list) {
  std::vector<const SqlNode*> elements;
  for (const SqlValueItem* cell = list->function.arguments; cell != nullptr; cell = cell->next) {
    // Inserting at the front turns the chain round: for LIST(1, 2, 3) the node holds 3, 2, 1, and
    // the result is 1, 2, 3.
    elements.insert(elements.begin(), static_cast<const SqlNode*>(cell->item));
  }
  return elements;
}

// String elements: the pointers to the texts, then the texts with their terminators.
bool PackStrings(const std::vector<const SqlNode*>& elements, std::vector<char>* buffer) {
  // With 8-byte pointers, the elements 'ab' and 'c' need 16 bytes of pointers plus 3 and 2 bytes
  // of text, 21 in all.
  size_t size = elements.size() * sizeof(char*);
  for (const SqlNode* element : elements) {
    // One element that is not a string constant, a NULL among them, makes the whole default
    // invalid.
    if (element->kind != kSqlNodeConstant || element->constant.type != KV_STRING) return false;
    size += static_cast<size_t>(element->constant.length) + 1;
  }
  // Sized once and zero-filled: the zeros become the terminators, and the pointers stored below
  // point into this buffer, so it must not be resized afterwards.
  buffer->assign(size, '\0');
  char* texts = buffer->data() + elements.size() * sizeof(char*);
  for (size_t i = 0; i < elements.size(); ++i) {
    const SqlConstantPayload& c = elements[i]->constant;
    memcpy(texts, c.value.bytes, static_cast<size_t>(c.length));
    // Stores the address of the text just copied in slot i. Copying it bytewise lets a char buffer
    // hold pointers without a cast.
    memcpy(buffer->data() + i * sizeof(char*), &texts, sizeof(char*));
    // Steps over the text and its terminator to where the next text starts.
    texts += c.length + 1;
  }
  return true;
}

// Other elements: each converted to the element type, at the size of the interface's form
// (a numeric is held in 8 bytes but handed over as a whole KvNumeric).
bool PackValues(const SqlDdlRun& run, int32_t element_type, const std::vector<const SqlNode*>& elements,
                std::vector<char>* buffer) {
  const size_t size = element_type == KV_NUMERIC ? sizeof(KvNumeric)
                                                 : KvValueTypeOf(static_cast<KvType>(element_type))->value_size();
  buffer->assign(size * elements.size(), '\0');
  for (size_t i = 0; i < elements.size(); ++i) {
    std::unique_ptr<SqlValue> cell(sqlValueFromNode(elements[i]));
    const void* value = nullptr;
    int is_list = 0;
    // An element that cannot be converted, has no value or is itself a list fails the whole
    // default; nothing is stored from a partly filled buffer, since the caller reports an error.
    if (cell == nullptr ||
        !KV_STS_SUCCESS(cell->toApiValue(run.connection(), element_type, &value, &is_list)) ||
        value == nullptr || is_list) {
      return false;
    }
    // Copied at once, because the cell ends with this pass of the loop. Elements lie side by side:
    // with a size of 4, the third one starts at byte 8.
    memcpy(buffer->data() + i * size, value, size);
  }
  return true;
}

// Packs the elements into one buffer in the form the interface takes. The buffer stays alive until
// SetDefault returns, which matters for strings, whose pointers lead into it.
KvStatus StoreListDefault(const SqlDdlRun& run, KvOid attribute, const SqlDdlAttribute* item) {
  const std::vector<const SqlNode*> elements = ListElements(item->default_value);
  const auto type = static_cast<KvType>(item->type);
  // An empty list keeps the column's list type, which sets it apart from DEFAULT NULL, stored as
  // KV_NULL.
  if (elements.empty()) return SetDefault(run, attribute, type, nullptr, 0, 0);
  const int32_t element_type = sqlListElementType(item->type);
  std::vector<char> buffer;
  const bool packed = element_type == KV_STRING ? PackStrings(elements, &buffer)
                                                : PackValues(run, element_type, elements, &buffer);
  if (!packed) return InvalidDefault(run, item);
  return SetDefault(run, attribute, type, buffer.data(), 1, static_cast<KvSize>(elements.size()));
}

// ---- Relationships ----------------------------------------------------------------------

bool IsMissing(KvStatus st) {
  // A missing class counts as well as a missing relationship: an INVERSE clause may name a table
  // that is yet to be created.
  return sqlSameCode(st, STS_KORVANE_NOSUCHREL) || sqlSameCode(st, STS_KORVANE_NOSUCHCLASSREL) ||
         sqlSameCode(st, STS_KORVANE_NOSUCHCLASS);
}

// The relationship an INVERSE clause names: the class's relationship, else its inverse
// relationship of that name. *found stays 0 when there is none.
KvStatus FindNamedInverse(const SqlDdlRun& run, const SqlDdlRelationship* item, KvOid* found) {
  *found = 0;
  // Looks the class up by name, since the clause gives a name and the class may not exist.
  KvStatus st = KvCtxGetClassRelationship(run.connection(), found, item->inverse_class, item->inverse_name);
  if (KV_STS_SUCCESS(st)) return st;
  // Other failures skip the second lookup and are reported at the end.
  if (IsMissing(st)) {
    st = KvCtxGetClassInverseRelationship(run.connection(), found, item->inverse_class, item->inverse_name);
    if (KV_STS_SUCCESS(st)) return st;
  }
  *found = 0;
  // A missing relationship is a normal result, told to the caller by *found being 0 and not by the
  // status.
  return IsMissing(st) ? STS_KORVANE_SUCCESS : run.Check(st);
}

// A new relationship standing for an inverse not defined yet.
KvStatus CreateInverse(const SqlDdlRun& run, KvOid owner, const SqlDdlRelationship* item, KvOid* made) {
  SQL_DDL_TRY(run.Create("KvRelationship", made));
  // An inverse from an INVERSE clause gets a placeholder name made of its class and its own name,
  // and is not attached to a class here.
  if (!item->from_foreign_key) {
    return run.SetName(*made, sqlPlaceholderName(item->inverse_class, item->inverse_name).c_str());
  }
  // For a foreign key the inverse is finished on the spot under its real name. If Orders refers to
  // Customer, it joins Customer's KvRelationships and has Orders as its successor; the referenced
  // class must exist already.
  SQL_DDL_TRY(run.SetName(*made, item->inverse_name));
  KvOid referenced = 0;
  SQL_DDL_TRY(run.FindClass(item->inverse_class, &referenced));
  SQL_DDL_TRY(run.Append(referenced, "KvRelationships", *made));
  return run.Append(*made, "KvSuccessors", owner);
}

KvStatus DefineInverse(const SqlDdlRun& run, KvOid owner, const char* owner_name, KvOid relationship,
                       const SqlDdlRelationship* item) {
  // The inverse linked before the change is remembered, so that it can be cleaned up at the end
  // once a new one has taken its place.
  std::vector<KvOid> former;
  SQL_DDL_TRY(run.Successors(relationship, "KvInverseRelationship", &former));
  KvOid inverse = 0;
  SQL_DDL_TRY(FindNamedInverse(run, item, &inverse));
  if (inverse != 0) {
    // When the relationship already has just the inverse named, the links are left alone;
    // otherwise the old ones are cleared before the new one is added.
    if (former.size() != 1 || former.front() != inverse) {
      SQL_DDL_TRY(
          run.Check(KvCtxRemoveAllSuccessors(run.connection(), relationship, "KvInverseRelationship")));
      SQL_DDL_TRY(run.Append(relationship, "KvInverseRelationship", inverse));
    }
  } else {
    // A relationship may name itself, such as Spouse of Person with the inverse Spouse of Person.
    // In CREATE TABLE it is not yet attached to its class at this point, so the lookup by name can
    // miss it, and without this test a second object would be made for it.
    const bool itself =
        strcasecmp(item->inverse_class, owner_name) == 0 && strcasecmp(item->inverse_name, item->name) == 0;
    if (itself) {
      inverse = relationship;
    } else {
      SQL_DDL_TRY(CreateInverse(run, owner, item, &inverse));
    }
    SQL_DDL_TRY(run.Append(relationship, "KvInverseRelationship", inverse));
  }
  // Cleanup applies when there was exactly one former inverse and it has been replaced.
  if (former.size() != 1 || former.front() == inverse) return STS_KORVANE_SUCCESS;
  // A former inverse that no class holds any more goes with the change.
  std::vector<KvOid> owners;
  SQL_DDL_TRY(run.Successors(former.front(), "KvRelationshipOf", &owners));
  // One made by DefineAutomaticInverse is an example: it is never put in a class's KvRelationships
  // there.
  return owners.empty() ? run.RemoveObject(former.front()) : STS_KORVANE_SUCCESS;
}

KvStatus DefineAutomaticInverse(const SqlDdlRun& run, KvOid owner, const char* owner_name, KvOid relationship,
                                const SqlDdlRelationship* item) {
  // For the relationship Wrote of the class Author this builds Inverse_of_Wrote_from_Author, which
  // KvFitSchemaName then turns into the name used.
  const std::string name = KvFitSchemaName(std::string("Inverse_of_") + item->name + "_from_" + owner_name);
  KvOid inverse = 0;
  SQL_DDL_TRY(run.Create("KvRelationship", &inverse));
  SQL_DDL_TRY(run.SetName(inverse, name.c_str()));
  // Marks the inverse as generated, as opposed to one named in the statement. Its successor is the
  // class that owns the relationship, so it leads back there.
  SQL_DDL_TRY(run.SetBoolean(inverse, "KvAutomatic", true));
  SQL_DDL_TRY(run.Append(inverse, "KvSuccessors", owner));
  return run.Append(relationship, "KvInverseRelationship", inverse);
}

// ---- Indexes -------------------------------------------------------------------------------

KvStatus CreateIndex(const SqlDdlRun& run, const SqlDdlIndex* definition) {
  KvOid index = 0;
  SQL_DDL_TRY(run.Create("KvIndex", &index));
  SQL_DDL_TRY(run.SetName(index, definition->name));
  std::vector<int32_t> orders;
  for (int32_t i = 0; i < definition->criteria_count; ++i) {
    KvOid attribute = 0;
    // Criteria are looked up by class name and column name, so the class must already carry its
    // final name and hold its attributes. CREATE TABLE therefore builds its indexes last.
    SQL_DDL_TRY(run.Check(KvCtxGetClassAttribute(run.connection(), &attribute, definition->class_name,
                                                 definition->criteria[i])));
    SQL_DDL_TRY(run.Append(index, "KvCriteria", attribute));
    orders.push_back(definition->orders[i]);
  }
  // Written once after the loop, with one entry per criterion in the same order: the second number
  // belongs to the second attribute appended.
  SQL_DDL_TRY(run.SetIntegerList(index, "KvCriteriaOrder", orders));
  KvOid owner = 0;
  SQL_DDL_TRY(run.FindClass(definition->class_name, &owner));
  SQL_DDL_TRY(run.Append(index, "KvClasses", owner));
  return run.SetBoolean(index, "KvUniqueKey", definition->unique != 0);
}

// Whether the PRIMARY KEY of a CREATE TABLE names the column `name`: a key holds no NULL,
// so its columns are made NOT NULL (an index takes no nullable criterion).
bool PrimaryKeyColumn(const SqlDdlClass* definition, const char* name) {
  for (const SqlDdlItemList* cell = definition->indexes; cell != nullptr; cell = cell->next) {
    const auto* index = static_cast<const SqlDdlIndex*>(cell->item);
    // Other indexes, unique ones included, do not make their columns NOT NULL.
    if (!index->primary_key) continue;
    for (int32_t i = 0; i < index->criteria_count; ++i) {
      if (strcmp(index->criteria[i], name) == 0) return true;
    }
  }
  return false;
}

// The class a CREATE TABLE defines: its placeholder adopted, or a new class.
KvStatus NewClass(const SqlDdlRun& run, const char* name, KvOid* made) {
  // A placeholder exists when an earlier statement referred to this class before it was defined.
  // Adopting that object keeps the links already made to it, which would miss a newly created
  // class.
  const std::string placeholder = sqlPlaceholderName(name);
  const KvStatus st = KvCtxGetClass(run.connection(), made, placeholder.c_str());
  if (!KV_STS_SUCCESS(st)) {
    // Just the missing placeholder leads to a new class; other errors end the statement.
    if (!sqlSameCode(st, STS_KORVANE_NOSUCHCLASS)) return run.Check(st);
    SQL_DDL_TRY(run.Create("KvClass", made));
  }
  // Gives an adopted placeholder its real name, and names a new class in the same step.
  return run.SetName(*made, name);
}

}  // namespace

// Used on new attributes and on existing ones, so each setting is written over whatever the object
// holds.
KvStatus sqlDefineAttribute(const SqlDdlRun& run, KvOid attribute, const SqlDdlAttribute* item) {
  SQL_DDL_TRY(run.SetName(attribute, item->name));
  SQL_DDL_TRY(run.SetBoolean(attribute, "KvNullable", !item->not_null));
  SQL_DDL_TRY(DefineType(run, attribute, item));
  const SqlNode* node = item->default_value;
  // Without a DEFAULT clause the stored default is not touched, so altering a column this way
  // keeps the one it has.
  if (node == nullptr) return STS_KORVANE_SUCCESS;
  if (node->kind == kSqlNodeConstant) return StoreConstantDefault(run, attribute, item);
  if (node->kind == kSqlNodeFunction && node->function.function == kSqlListConstructor) {
    return StoreListDefault(run, attribute, item);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDefineRelationship(const SqlDdlRun& run, KvOid owner, const char* owner_name, KvOid relationship,
                               const SqlDdlRelationship* item) {
  SQL_DDL_TRY(run.SetName(relationship, item->name));
  // Cardinality and ordering are written when the statement gives them; otherwise the object keeps
  // what it has.
  if (item->cardinality_given) {
    SQL_DDL_TRY(run.SetIntegerList(relationship, "KvCardinality", {item->minimum, item->maximum}));
  }
  if (item->collection_given)
    SQL_DDL_TRY(run.SetBoolean(relationship, "KvPreserveOrder", item->ordered != 0));
  // The successor list is replaced, not extended, so altering a relationship drops the classes
  // named before. A new relationship has none to remove, and the status for that is accepted.
  const KvStatus st = KvCtxRemoveAllSuccessors(run.connection(), relationship, "KvSuccessors");
  if (!sqlSameCode(st, STS_KORVANE_NOSUCCESSORS)) SQL_DDL_TRY(run.Check(st));
  for (int32_t i = 0; i < item->successor_count; ++i) {
    KvOid successor = 0;
    // A successor may be a class that is not defined yet; a placeholder then stands for it, which
    // NewClass adopts later.
    SQL_DDL_TRY(run.FindOrPlaceClass(item->successors[i], &successor));
    SQL_DDL_TRY(run.Append(relationship, "KvSuccessors", successor));
  }
  // Both the class and the relationship name are needed to find an inverse; without them one is
  // generated.
  if (item->inverse_class != nullptr && item->inverse_name != nullptr) {
    return DefineInverse(run, owner, owner_name, relationship, item);
  }
  return DefineAutomaticInverse(run, owner, owner_name, relationship, item);
}

// Builds the class in order of dependence: the class object, its superclasses, attributes,
// relationships and finally the indexes that refer to the attributes. The names are checked before
// the first object is made.
KvStatus sqlExecCreateClass(const SqlDdlRun& run, const SqlDdlClass* definition) {
  SQL_DDL_TRY(sqlCheckDefinitionNames(run, definition));
  KvOid owner = 0;
  SQL_DDL_TRY(NewClass(run, definition->name, &owner));
  for (int32_t i = 0; i < definition->superclass_count; ++i) {
    KvOid superclass = 0;
    SQL_DDL_TRY(run.FindOrPlaceClass(definition->superclasses[i], &superclass));
    SQL_DDL_TRY(run.Append(owner, "KvSuperclasses", superclass));
  }
  for (const SqlDdlItemList* cell = definition->attributes; cell != nullptr; cell = cell->next) {
    KvOid attribute = 0;
    SQL_DDL_TRY(run.Create("KvAttribute", &attribute));
    const auto* item = static_cast<const SqlDdlAttribute*>(cell->item);
    SQL_DDL_TRY(sqlDefineAttribute(run, attribute, item));
    // Must follow sqlDefineAttribute, which sets KvNullable from the column's own NOT NULL. For a
    // column ID without NOT NULL but named in PRIMARY KEY (ID), it is first set to true and then
    // to false here.
    if (PrimaryKeyColumn(definition, item->name)) SQL_DDL_TRY(run.SetBoolean(attribute, "KvNullable", false));
    SQL_DDL_TRY(run.Append(owner, "KvAttributes", attribute));
  }
  for (const SqlDdlItemList* cell = definition->relationships; cell != nullptr; cell = cell->next) {
    const auto* item = static_cast<const SqlDdlRelationship*>(cell->item);
    KvOid relationship = 0;
    // The relationship may exist already as the inverse another class asked for, and that object
    // is then completed instead of duplicated.
    SQL_DDL_TRY(sqlFindOrCreateRelationship(run, definition->name, item->name, &relationship));
    SQL_DDL_TRY(sqlDefineRelationship(run, owner, definition->name, relationship, item));
    if (!item->readonly) SQL_DDL_TRY(run.Append(owner, "KvRelationships", relationship));
  }
  for (const SqlDdlItemList* cell = definition->indexes; cell != nullptr; cell = cell->next) {
    SQL_DDL_TRY(CreateIndex(run, static_cast<const SqlDdlIndex*>(cell->item)));
  }
  run.SetType(kSqlTypeCreate);
  run.SetText(kSqlTextClass, definition->name);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExecCreateIndex(const SqlDdlRun& run, const SqlDdlIndex* definition) {
  SQL_DDL_TRY(CreateIndex(run, definition));
  run.SetType(kSqlTypeCreate);
  run.SetText(kSqlTextIndex, definition->name);
  return STS_KORVANE_SUCCESS;
}

// Creates the dictionary and links it to its attribute, which the definition already holds as an
// object id; the class and attribute names serve just for the statement's texts.
KvStatus sqlExecCreateDictionary(const SqlDdlRun& run, const SqlDdlDictionary* definition) {
  KvOid dictionary = 0;
  SQL_DDL_TRY(run.Create("KvEntryPointDictionary", &dictionary));
  SQL_DDL_TRY(run.SetName(dictionary, definition->name));
  if (definition->make_entry != nullptr) {
    SQL_DDL_TRY(run.SetString(dictionary, "KvMakeEntryFunction", definition->make_entry));
  }
  SQL_DDL_TRY(run.SetBoolean(dictionary, "KvUniqueKey", definition->unique != 0));
  // Without a case clause KvCaseSensitive is not set at all, which differs from setting it to
  // false.
  if (definition->case_given) {
    SQL_DDL_TRY(run.SetBoolean(dictionary, "KvCaseSensitive", definition->case_sensitive != 0));
  }
  SQL_DDL_TRY(run.Append(dictionary, "KvEntryPointOf", definition->attribute));
  run.SetType(kSqlTypeCreate);
  run.SetText(kSqlTextDictionary, definition->name);
  run.SetText(kSqlTextClass, definition->class_name);
  run.SetText(kSqlTextAttribute, definition->attribute_name);
  return STS_KORVANE_SUCCESS;
}
