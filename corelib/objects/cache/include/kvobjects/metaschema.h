// The predefined meta-schema that client and server share: the predefined objects in
// index order, the values the bootstrap writes into an empty database, and the table
// that ties meta-schema properties to their check and daemon functions.
//
// Every table here is fixed: the server holds the same objects under the same indexes,
// and a database created by one client must read back identically through another.
//
// Threading: the tables are read-only; the daemon index is built once by the one-time
// start of the object model and only read afterwards.
#ifndef KVOBJECTS_METASCHEMA_H
#define KVOBJECTS_METASCHEMA_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"

class KvObjCache;

// Indexes of the predefined objects (slots of the cache's predefined identifiers).
enum KvPredefinedIndex : int32_t {
  kKvPdClass = 0,
  kKvPdObject = 1,
  kKvPdAttribute = 2,
  kKvPdRelationship = 3,
  kKvPdType = 4,
  kKvPdDomain = 5,
  kKvPdIndex = 6,
  kKvPdEntryPointDictionary = 7,
  kKvPdMethod = 8,
  kKvPdTrigger = 9,
  // Attributes.
  kKvPdName = 10,
  kKvPdDefaultValue = 11,
  kKvPdNullable = 12,
  kKvPdPrecisionScale = 13,
  kKvPdEnumeration = 14,
  kKvPdMaxSize = 15,
  kKvPdMaxElements = 16,
  kKvPdDeferred = 17,
  kKvPdConstraints = 18,
  kKvPdCardinality = 19,
  kKvPdPreserveOrder = 20,
  kKvPdBasicType = 21,
  kKvPdCharacterEncoding = 22,
  kKvPdCriteriaOrder = 23,
  kKvPdUniqueKey = 24,
  kKvPdCaseSensitive = 25,
  kKvPdMakeEntryFunction = 26,
  kKvPdDocumentation = 27,
  kKvPdSource = 28,
  kKvPdSignature = 29,
  kKvPdStatic = 30,
  kKvPdActivation = 31,
  kKvPdScope = 32,
  kKvPdAutomatic = 33,
  kKvPdSharable = 34,
  // Relationships.
  kKvPdSuperclasses = 35,
  kKvPdSubclasses = 36,
  kKvPdAttributes = 37,
  kKvPdAttributeOf = 38,
  kKvPdRelationships = 39,
  kKvPdRelationshipOf = 40,
  kKvPdAttributeType = 41,
  kKvPdAttributeTypeOf = 42,
  kKvPdInverseRelationship = 43,
  kKvPdSuccessors = 44,
  kKvPdSuccessorOf = 45,
  kKvPdClasses = 46,
  kKvPdIndexes = 47,
  kKvPdCriteria = 48,
  kKvPdCriterionOf = 49,
  kKvPdEntryPoint = 50,
  kKvPdEntryPointOf = 51,
  kKvPdMethods = 52,
  kKvPdMethodOf = 53,
  kKvPdTriggers = 54,
  kKvPdTriggerOf = 55,
  // The name dictionary and the eight type objects.
  kKvPdNameDictionary = 56,
  kKvPdTypeAny = 57,
  kKvPdTypeInteger = 58,
  kKvPdTypeIntegerList = 59,
  kKvPdTypeString = 60,
  kKvPdTypeStringList = 61,
  kKvPdTypeBoolean = 62,
  kKvPdTypeBytes = 63,
  kKvPdTypeText = 64,
};

constexpr int32_t kKvPredefinedCount = 65;  // predefined objects, indexes 0 .. 64
constexpr int32_t kKvPredefinedSlots = 66;  // slots of the identifier array; 65 is reserved
constexpr int32_t kKvNotPredefined = 66;    // predefined index of every other object; end rows

// Kinds under which client objects are registered: 0 to 9 the index of the predefined
// meta-class, 10 an ordinary instance, 11 a class whose instance kind is not resolved yet.
enum KvObjKind : int32_t {
  kKvKindClass = 0,
  kKvKindObject = 1,
  kKvKindAttribute = 2,
  kKvKindRelationship = 3,
  kKvKindType = 4,
  kKvKindDomain = 5,
  kKvKindIndex = 6,
  kKvKindEntryPointDictionary = 7,
  kKvKindMethod = 8,
  kKvKindTrigger = 9,
  kKvKindInstance = 10,
  kKvKindUnresolved = 11,
};
constexpr int32_t kKvSchemaKinds = 10;  // kinds 0 .. 9 have a name map and the schema table

// One predefined object: its name (null for the type objects), the index of its
// predefined class, and its own index.
struct KvPredefinedObjectRow {
  const char* name;
  int32_t kind;
  int32_t index;
};
// 65 rows and the end row {null, 66, 66}. Index order, except that the name dictionary
// (56) comes after the eight type objects.
extern const KvPredefinedObjectRow KvPredefinedObjects[kKvPredefinedCount + 1];

// The name of predefined object `index` (null for the type objects and out of range).
const char* KvPredefinedName(int32_t index);

// Value-type code of a bootstrap row that links two predefined objects.
constexpr int32_t kKvBootstrapLink = 1;

// One value written by the bootstrap. A link row adds `successor` to the object's value
// of relationship `property`; consecutive link rows of one object and property form one
// successor list. Any other row is an attribute value of type `type`.
struct KvBootstrapRow {
  int32_t object;     // predefined index; 66 ends the table
  int32_t property;   // predefined index of the attribute or relationship
  int32_t type;       // 1 link, 4 KV_NULL, 10 KV_BOOLEAN, 14 KV_STRING, 46 KV_INTEGER, 47 KV_INTEGER_LIST
  const char* text;   // KV_STRING
  int32_t number;     // KV_BOOLEAN and KV_INTEGER; element count of a KV_INTEGER_LIST
  int32_t list[2];    // elements of a KV_INTEGER_LIST
  int32_t successor;  // link rows: predefined index of the successor
};
constexpr int32_t kKvBootstrapRowCount = 392;
extern const KvBootstrapRow KvMetaSchemaBootstrap[kKvBootstrapRowCount + 1];

// Events of the daemon attachments. For an attribute 1 and 2 are before and after an
// update; for a relationship 1 to 4 are before add, before remove, after add, after remove.
enum KvDaemonEvent : int32_t {
  kKvEventCheck = 0,
  kKvEventBeforeUpdate = 1,
  kKvEventAfterUpdate = 2,
  kKvEventBeforeAdd = 1,
  kKvEventBeforeRemove = 2,
  kKvEventAfterAdd = 3,
  kKvEventAfterRemove = 4,
};

// One attachment: the service function (null: the row exists without a function) run
// for `event` on property `property`.
struct KvDaemonAttachmentRow {
  int32_t property;  // predefined index; 66 ends the table
  int32_t event;
  const char* function;
};
constexpr int32_t kKvDaemonAttachmentCount = 68;
extern const KvDaemonAttachmentRow KvDaemonAttachments[kKvDaemonAttachmentCount + 1];

// Builds the index of the attachments (first row of each property) once per process.
// Part of the one-time start; SUCCESS always. Later calls do nothing.
KvStatus KvBuildDaemonAttachmentIndex();

// The function name attached to `property` for `event`; null when the property has no
// row for that event, the row has no function, or either index is out of range.
const char* KvDaemonLookup(int32_t property, int32_t event);

// Makes the client object of one predefined object (identifier taken from the cache's
// predefined identifiers), enters it in the cache with load state 4 and the new bit, sets
// its class to the predefined class `row.kind` and records its index; schema kinds that
// have a name map get the lower-cased name entered. INTERNALERROR for a kind above 9,
// MEMORYFAULT when the object cannot be made.
KvStatus KvMakePredefinedHandle(KvObjCache* cache, const KvPredefinedObjectRow& row);

// KvMakePredefinedHandle for every row up to the end row; the first failure is returned.
KvStatus KvMakePredefinedHandles(KvObjCache* cache);

// Writes the bootstrap values into the cached predefined objects (made by
// KvMakePredefinedHandles): link rows become complete relationship values, other rows
// value slots; each object is marked changed. MEMORYFAULT when a value cannot be made.
KvStatus KvApplyMetaSchemaBootstrap(KvObjCache* cache);

#endif  // KVOBJECTS_METASCHEMA_H
