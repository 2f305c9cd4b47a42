// The predefined meta-schema: its fixed tables, the daemon index, and the making of the
// predefined client objects with their bootstrap values.
#include "kvobjects/metaschema.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "kvobjects/metaobject.h"
#include "kvobjects/objcache.h"
#include "kvobjects/smallroutines.h"

// Shorthands of the bootstrap rows below; each expands to one KvBootstrapRow.
#define KV_STR(o, p, text) \
  { o, p, 14, text, 0, {0, 0}, 0 }
// Type 10 is the same number that KvTypeBoolean carries as its KvBasicType below. The value
// travels in the number field as 0 or 1, and text stays null because AddBootstrapValue reads only
// the field that fits the type.
#define KV_BOOL(o, p, v) \
  { o, p, 10, nullptr, v, {0, 0}, 0 }
// Type 46 is the number of KvTypeInteger. It fills the same number field as KV_BOOL, so both share
// one branch in AddBootstrapValue and differ only in the type of the slot that is made.
#define KV_INT(o, p, v) \
  { o, p, 46, nullptr, v, {0, 0}, 0 }
// Type 47 is the number of KvTypeIntegerList. The number field holds the element count here, not a
// value: KV_PAIR(o, p, 1, -1) gives number 2 and list {1, -1}, and AddBootstrapValue passes the 2
// on as the array dimension.
#define KV_PAIR(o, p, a, b) \
  { o, p, 47, nullptr, 2, {a, b}, 0 }
// A slot that exists but gets nothing assigned. This differs from having no row, which leaves the
// object without any slot for the property.
#define KV_NUL(o, p) \
  { o, p, 4, nullptr, 0, {0, 0}, 0 }
// One link from object o to successor s in relationship p. The successor is a predefined index,
// not an identifier, and is turned into one when the row is applied. Neighbouring links with the
// same o and p become a single relationship value with several successors.
#define KV_LINK(o, p, s) \
  { o, p, kKvBootstrapLink, nullptr, 0, {0, 0}, s }

// Columns are name, kind and predefined index. The kind is also the index of the object's class:
// KvName has kind 2, and index 2 is KvAttribute. The classes 0 to 9 must come first, because
// making an instance looks its class up in the cache. Row number and index agree only up to 55:
// row 56 holds index 57, and KvNameDictionary, index 56, stands in the last row before the end
// mark. Search by the index column, not by position. The type objects have no name.
const KvPredefinedObjectRow KvPredefinedObjects[kKvPredefinedCount + 1] = {
    {"KvClass", 0, 0},
    {"KvObject", 0, 1},
    {"KvAttribute", 0, 2},
    {"KvRelationship", 0, 3},
    {"KvType", 0, 4},
    {"KvDomain", 0, 5},
    {"KvIndex", 0, 6},
    {"KvEntryPointDictionary", 0, 7},
    {"KvMethod", 0, 8},
    {"KvTrigger", 0, 9},
    {"KvName", 2, 10},
    {"KvDefaultValue", 2, 11},
    {"KvNullable", 2, 12},
    {"KvPrecisionScale", 2, 13},
    {"KvEnumeration", 2, 14},
    {"KvMaxSize", 2, 15},
    {"KvMaxElements", 2, 16},
    {"KvDeferred", 2, 17},
    {"KvConstraints", 2, 18},
    {"KvCardinality", 2, 19},
    {"KvPreserveOrder", 2, 20},
    {"KvBasicType", 2, 21},
    {"KvCharacterEncoding", 2, 22},
    {"KvCriteriaOrder", 2, 23},
    {"KvUniqueKey", 2, 24},
    {"KvCaseSensitive", 2, 25},
    {"KvMakeEntryFunction", 2, 26},
    {"KvDocumentation", 2, 27},
    {"KvSource", 2, 28},
    {"KvSignature", 2, 29},
    {"KvStatic", 2, 30},
    {"KvActivation", 2, 31},
    {"KvScope", 2, 32},
    {"KvAutomatic", 2, 33},
    {"KvSharable", 2, 34},
    {"KvSuperclasses", 3, 35},
    {"KvSubclasses", 3, 36},
    {"KvAttributes", 3, 37},
    {"KvAttributeOf", 3, 38},
    {"KvRelationships", 3, 39},
    {"KvRelationshipOf", 3, 40},
    {"KvAttributeType", 3, 41},
    {"KvAttributeTypeOf", 3, 42},
    {"KvInverseRelationship", 3, 43},
    {"KvSuccessors", 3, 44},
    {"KvSuccessorOf", 3, 45},
    {"KvClasses", 3, 46},
    {"KvIndexes", 3, 47},
    {"KvCriteria", 3, 48},
    {"KvCriterionOf", 3, 49},
    {"KvEntryPoint", 3, 50},
    {"KvEntryPointOf", 3, 51},
    {"KvMethods", 3, 52},
    {"KvMethodOf", 3, 53},
    {"KvTriggers", 3, 54},
    {"KvTriggerOf", 3, 55},
    {nullptr, 4, 57},
    {nullptr, 4, 58},
    {nullptr, 4, 59},
    {nullptr, 4, 60},
    {nullptr, 4, 61},
    {nullptr, 4, 62},
    {nullptr, 4, 63},
    {nullptr, 4, 64},
    {"KvNameDictionary", 7, 56},
    {nullptr, kKvNotPredefined, kKvNotPredefined},
};

// The values that the predefined objects start with, as a flat list that
// KvApplyMetaSchemaBootstrap walks once. Links with the same object and relationship must stand
// next to each other, since each unbroken run becomes one relationship value; a split run would
// make two. The row order within a run is the order of the successors. The walk derives no inverse
// links, so the other end needs its own row: KvClass has KvObject in KvSuperclasses, and KvObject
// has KvClass in KvSubclasses. The last row stops the walk by its object index.
const KvBootstrapRow KvMetaSchemaBootstrap[kKvBootstrapRowCount + 1] = {
    // KvClass
    KV_STR(kKvPdClass, kKvPdName, "KvClass"),
    KV_LINK(kKvPdClass, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdClass, kKvPdRelationships, kKvPdAttributes),
    KV_LINK(kKvPdClass, kKvPdRelationships, kKvPdRelationships),
    KV_LINK(kKvPdClass, kKvPdRelationships, kKvPdSuperclasses),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdSuccessors),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdSuperclasses),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdSubclasses),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdAttributeOf),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdRelationshipOf),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdMethodOf),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdTriggerOf),
    KV_LINK(kKvPdClass, kKvPdSuccessorOf, kKvPdClasses),
    KV_LINK(kKvPdClass, kKvPdSuperclasses, kKvPdObject),
    // KvObject
    KV_STR(kKvPdObject, kKvPdName, "KvObject"),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdClass),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdAttribute),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdRelationship),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdType),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdIndex),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdEntryPointDictionary),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdMethod),
    KV_LINK(kKvPdObject, kKvPdSubclasses, kKvPdTrigger),
    // KvAttribute
    KV_STR(kKvPdAttribute, kKvPdName, "KvAttribute"),
    KV_LINK(kKvPdAttribute, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdAttribute, kKvPdAttributes, kKvPdDefaultValue),
    KV_LINK(kKvPdAttribute, kKvPdAttributes, kKvPdNullable),
    KV_LINK(kKvPdAttribute, kKvPdAttributes, kKvPdSharable),
    KV_LINK(kKvPdAttribute, kKvPdRelationships, kKvPdAttributeType),
    KV_LINK(kKvPdAttribute, kKvPdSuccessorOf, kKvPdAttributes),
    KV_LINK(kKvPdAttribute, kKvPdSuccessorOf, kKvPdCriteria),
    KV_LINK(kKvPdAttribute, kKvPdSuccessorOf, kKvPdEntryPointOf),
    KV_LINK(kKvPdAttribute, kKvPdSuccessorOf, kKvPdAttributeTypeOf),
    KV_LINK(kKvPdAttribute, kKvPdSuccessorOf, kKvPdTriggerOf),
    KV_LINK(kKvPdAttribute, kKvPdSuperclasses, kKvPdObject),
    // KvRelationship
    KV_STR(kKvPdRelationship, kKvPdName, "KvRelationship"),
    KV_LINK(kKvPdRelationship, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdRelationship, kKvPdAttributes, kKvPdCardinality),
    KV_LINK(kKvPdRelationship, kKvPdAttributes, kKvPdPreserveOrder),
    KV_LINK(kKvPdRelationship, kKvPdAttributes, kKvPdSharable),
    KV_LINK(kKvPdRelationship, kKvPdAttributes, kKvPdAutomatic),
    KV_LINK(kKvPdRelationship, kKvPdRelationships, kKvPdSuccessors),
    KV_LINK(kKvPdRelationship, kKvPdRelationships, kKvPdInverseRelationship),
    KV_LINK(kKvPdRelationship, kKvPdSuccessorOf, kKvPdRelationships),
    KV_LINK(kKvPdRelationship, kKvPdSuccessorOf, kKvPdInverseRelationship),
    KV_LINK(kKvPdRelationship, kKvPdSuccessorOf, kKvPdSuccessorOf),
    KV_LINK(kKvPdRelationship, kKvPdSuccessorOf, kKvPdTriggerOf),
    KV_LINK(kKvPdRelationship, kKvPdSuperclasses, kKvPdObject),
    // KvType
    KV_STR(kKvPdType, kKvPdName, "KvType"),
    KV_LINK(kKvPdType, kKvPdAttributes, kKvPdBasicType),
    KV_LINK(kKvPdType, kKvPdAttributes, kKvPdCharacterEncoding),
    KV_LINK(kKvPdType, kKvPdAttributes, kKvPdPrecisionScale),
    KV_LINK(kKvPdType, kKvPdAttributes, kKvPdEnumeration),
    KV_LINK(kKvPdType, kKvPdAttributes, kKvPdMaxSize),
    KV_LINK(kKvPdType, kKvPdAttributes, kKvPdMaxElements),
    KV_LINK(kKvPdType, kKvPdSuccessorOf, kKvPdAttributeType),
    KV_LINK(kKvPdType, kKvPdSubclasses, kKvPdDomain),
    KV_LINK(kKvPdType, kKvPdSuperclasses, kKvPdObject),
    // KvDomain
    KV_STR(kKvPdDomain, kKvPdName, "KvDomain"),
    KV_LINK(kKvPdDomain, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdDomain, kKvPdAttributes, kKvPdConstraints),
    KV_LINK(kKvPdDomain, kKvPdAttributes, kKvPdDeferred),
    KV_LINK(kKvPdDomain, kKvPdSuperclasses, kKvPdType),
    // KvIndex
    KV_STR(kKvPdIndex, kKvPdName, "KvIndex"),
    KV_LINK(kKvPdIndex, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdIndex, kKvPdAttributes, kKvPdUniqueKey),
    KV_LINK(kKvPdIndex, kKvPdAttributes, kKvPdCriteriaOrder),
    KV_LINK(kKvPdIndex, kKvPdRelationships, kKvPdClasses),
    KV_LINK(kKvPdIndex, kKvPdRelationships, kKvPdCriteria),
    KV_LINK(kKvPdIndex, kKvPdSuccessorOf, kKvPdIndexes),
    KV_LINK(kKvPdIndex, kKvPdSuccessorOf, kKvPdCriterionOf),
    KV_LINK(kKvPdIndex, kKvPdSuperclasses, kKvPdObject),
    // KvEntryPointDictionary
    KV_STR(kKvPdEntryPointDictionary, kKvPdName, "KvEntryPointDictionary"),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdAttributes, kKvPdUniqueKey),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdAttributes, kKvPdCaseSensitive),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdAttributes, kKvPdMakeEntryFunction),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdRelationships, kKvPdEntryPointOf),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdSuccessorOf, kKvPdEntryPoint),
    KV_LINK(kKvPdEntryPointDictionary, kKvPdSuperclasses, kKvPdObject),
    // KvMethod
    KV_STR(kKvPdMethod, kKvPdName, "KvMethod"),
    KV_LINK(kKvPdMethod, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdMethod, kKvPdAttributes, kKvPdStatic),
    KV_LINK(kKvPdMethod, kKvPdAttributes, kKvPdSource),
    KV_LINK(kKvPdMethod, kKvPdAttributes, kKvPdSignature),
    KV_LINK(kKvPdMethod, kKvPdAttributes, kKvPdDocumentation),
    KV_LINK(kKvPdMethod, kKvPdRelationships, kKvPdMethodOf),
    KV_LINK(kKvPdMethod, kKvPdSuccessorOf, kKvPdMethods),
    KV_LINK(kKvPdMethod, kKvPdSuperclasses, kKvPdObject),
    // KvTrigger
    KV_STR(kKvPdTrigger, kKvPdName, "KvTrigger"),
    KV_LINK(kKvPdTrigger, kKvPdAttributes, kKvPdName),
    KV_LINK(kKvPdTrigger, kKvPdAttributes, kKvPdSource),
    KV_LINK(kKvPdTrigger, kKvPdAttributes, kKvPdDocumentation),
    KV_LINK(kKvPdTrigger, kKvPdAttributes, kKvPdActivation),
    KV_LINK(kKvPdTrigger, kKvPdAttributes, kKvPdScope),
    KV_LINK(kKvPdTrigger, kKvPdRelationships, kKvPdTriggerOf),
    KV_LINK(kKvPdTrigger, kKvPdSuccessorOf, kKvPdTriggers),
    KV_LINK(kKvPdTrigger, kKvPdSuperclasses, kKvPdObject),
    // KvBasicType
    KV_STR(kKvPdBasicType, kKvPdName, "KvBasicType"),
    KV_BOOL(kKvPdBasicType, kKvPdNullable, 0),
    KV_BOOL(kKvPdBasicType, kKvPdSharable, 1),
    KV_LINK(kKvPdBasicType, kKvPdAttributeOf, kKvPdType),
    KV_LINK(kKvPdBasicType, kKvPdAttributeType, kKvPdTypeInteger),
    // KvCharacterEncoding
    KV_STR(kKvPdCharacterEncoding, kKvPdName, "KvCharacterEncoding"),
    KV_BOOL(kKvPdCharacterEncoding, kKvPdNullable, 0),
    KV_BOOL(kKvPdCharacterEncoding, kKvPdSharable, 1),
    KV_INT(kKvPdCharacterEncoding, kKvPdDefaultValue, 1),
    KV_LINK(kKvPdCharacterEncoding, kKvPdAttributeOf, kKvPdType),
    KV_LINK(kKvPdCharacterEncoding, kKvPdAttributeType, kKvPdTypeInteger),
    // KvName
    KV_STR(kKvPdName, kKvPdName, "KvName"),
    KV_BOOL(kKvPdName, kKvPdNullable, 0),
    KV_BOOL(kKvPdName, kKvPdSharable, 1),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdClass),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdIndex),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdAttribute),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdRelationship),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdEntryPointDictionary),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdDomain),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdMethod),
    KV_LINK(kKvPdName, kKvPdAttributeOf, kKvPdTrigger),
    KV_LINK(kKvPdName, kKvPdEntryPoint, kKvPdNameDictionary),
    KV_LINK(kKvPdName, kKvPdAttributeType, kKvPdTypeString),
    // KvDefaultValue
    KV_STR(kKvPdDefaultValue, kKvPdName, "KvDefaultValue"),
    KV_NUL(kKvPdDefaultValue, kKvPdDefaultValue),
    KV_BOOL(kKvPdDefaultValue, kKvPdSharable, 1),
    KV_LINK(kKvPdDefaultValue, kKvPdAttributeOf, kKvPdAttribute),
    KV_LINK(kKvPdDefaultValue, kKvPdAttributeType, kKvPdTypeAny),
    // KvNullable
    KV_STR(kKvPdNullable, kKvPdName, "KvNullable"),
    KV_BOOL(kKvPdNullable, kKvPdNullable, 0),
    KV_BOOL(kKvPdNullable, kKvPdSharable, 1),
    KV_BOOL(kKvPdNullable, kKvPdDefaultValue, 1),
    KV_LINK(kKvPdNullable, kKvPdAttributeOf, kKvPdAttribute),
    KV_LINK(kKvPdNullable, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvDeferred
    KV_STR(kKvPdDeferred, kKvPdName, "KvDeferred"),
    KV_BOOL(kKvPdDeferred, kKvPdNullable, 0),
    KV_BOOL(kKvPdDeferred, kKvPdSharable, 1),
    KV_BOOL(kKvPdDeferred, kKvPdDefaultValue, 1),
    KV_LINK(kKvPdDeferred, kKvPdAttributeOf, kKvPdDomain),
    KV_LINK(kKvPdDeferred, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvPrecisionScale
    KV_STR(kKvPdPrecisionScale, kKvPdName, "KvPrecisionScale"),
    KV_BOOL(kKvPdPrecisionScale, kKvPdSharable, 1),
    KV_LINK(kKvPdPrecisionScale, kKvPdAttributeOf, kKvPdType),
    KV_LINK(kKvPdPrecisionScale, kKvPdAttributeType, kKvPdTypeIntegerList),
    // KvEnumeration
    KV_STR(kKvPdEnumeration, kKvPdName, "KvEnumeration"),
    KV_BOOL(kKvPdEnumeration, kKvPdSharable, 1),
    KV_LINK(kKvPdEnumeration, kKvPdAttributeOf, kKvPdType),
    KV_LINK(kKvPdEnumeration, kKvPdAttributeType, kKvPdTypeStringList),
    // KvMaxSize
    KV_STR(kKvPdMaxSize, kKvPdName, "KvMaxSize"),
    KV_BOOL(kKvPdMaxSize, kKvPdSharable, 1),
    KV_LINK(kKvPdMaxSize, kKvPdAttributeOf, kKvPdType),
    KV_LINK(kKvPdMaxSize, kKvPdAttributeType, kKvPdTypeInteger),
    // KvMaxElements
    KV_STR(kKvPdMaxElements, kKvPdName, "KvMaxElements"),
    KV_BOOL(kKvPdMaxElements, kKvPdSharable, 1),
    KV_LINK(kKvPdMaxElements, kKvPdAttributeOf, kKvPdType),
    KV_LINK(kKvPdMaxElements, kKvPdAttributeType, kKvPdTypeIntegerList),
    // KvConstraints
    KV_STR(kKvPdConstraints, kKvPdName, "KvConstraints"),
    KV_BOOL(kKvPdConstraints, kKvPdSharable, 1),
    KV_LINK(kKvPdConstraints, kKvPdAttributeOf, kKvPdDomain),
    KV_LINK(kKvPdConstraints, kKvPdAttributeType, kKvPdTypeString),
    // KvCardinality
    KV_STR(kKvPdCardinality, kKvPdName, "KvCardinality"),
    KV_PAIR(kKvPdCardinality, kKvPdDefaultValue, 0, -1),
    KV_BOOL(kKvPdCardinality, kKvPdNullable, 0),
    KV_BOOL(kKvPdCardinality, kKvPdSharable, 1),
    KV_LINK(kKvPdCardinality, kKvPdAttributeOf, kKvPdRelationship),
    KV_LINK(kKvPdCardinality, kKvPdAttributeType, kKvPdTypeIntegerList),
    // KvPreserveOrder
    KV_STR(kKvPdPreserveOrder, kKvPdName, "KvPreserveOrder"),
    KV_BOOL(kKvPdPreserveOrder, kKvPdNullable, 0),
    KV_BOOL(kKvPdPreserveOrder, kKvPdSharable, 1),
    KV_BOOL(kKvPdPreserveOrder, kKvPdDefaultValue, 0),
    KV_LINK(kKvPdPreserveOrder, kKvPdAttributeOf, kKvPdRelationship),
    KV_LINK(kKvPdPreserveOrder, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvDocumentation
    KV_STR(kKvPdDocumentation, kKvPdName, "KvDocumentation"),
    KV_BOOL(kKvPdDocumentation, kKvPdSharable, 1),
    KV_LINK(kKvPdDocumentation, kKvPdAttributeOf, kKvPdMethod),
    KV_LINK(kKvPdDocumentation, kKvPdAttributeOf, kKvPdTrigger),
    KV_LINK(kKvPdDocumentation, kKvPdAttributeType, kKvPdTypeText),
    // KvSource
    KV_STR(kKvPdSource, kKvPdName, "KvSource"),
    KV_BOOL(kKvPdSource, kKvPdNullable, 0),
    KV_BOOL(kKvPdSource, kKvPdSharable, 1),
    KV_LINK(kKvPdSource, kKvPdAttributeOf, kKvPdMethod),
    KV_LINK(kKvPdSource, kKvPdAttributeOf, kKvPdTrigger),
    KV_LINK(kKvPdSource, kKvPdAttributeType, kKvPdTypeText),
    // KvSignature
    KV_STR(kKvPdSignature, kKvPdName, "KvSignature"),
    KV_BOOL(kKvPdSignature, kKvPdNullable, 0),
    KV_BOOL(kKvPdSignature, kKvPdSharable, 1),
    KV_LINK(kKvPdSignature, kKvPdAttributeOf, kKvPdMethod),
    KV_LINK(kKvPdSignature, kKvPdAttributeType, kKvPdTypeBytes),
    // KvStatic
    KV_STR(kKvPdStatic, kKvPdName, "KvStatic"),
    KV_BOOL(kKvPdStatic, kKvPdNullable, 0),
    KV_BOOL(kKvPdStatic, kKvPdSharable, 1),
    KV_BOOL(kKvPdStatic, kKvPdDefaultValue, 0),
    KV_LINK(kKvPdStatic, kKvPdAttributeOf, kKvPdMethod),
    KV_LINK(kKvPdStatic, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvActivation
    KV_STR(kKvPdActivation, kKvPdName, "KvActivation"),
    KV_BOOL(kKvPdActivation, kKvPdNullable, 0),
    KV_BOOL(kKvPdActivation, kKvPdSharable, 1),
    KV_LINK(kKvPdActivation, kKvPdAttributeOf, kKvPdTrigger),
    KV_LINK(kKvPdActivation, kKvPdAttributeType, kKvPdTypeInteger),
    // KvAutomatic
    KV_STR(kKvPdAutomatic, kKvPdName, "KvAutomatic"),
    KV_BOOL(kKvPdAutomatic, kKvPdNullable, 0),
    KV_BOOL(kKvPdAutomatic, kKvPdSharable, 1),
    KV_BOOL(kKvPdAutomatic, kKvPdDefaultValue, 0),
    KV_LINK(kKvPdAutomatic, kKvPdAttributeOf, kKvPdRelationship),
    KV_LINK(kKvPdAutomatic, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvSharable
    KV_STR(kKvPdSharable, kKvPdName, "KvSharable"),
    KV_BOOL(kKvPdSharable, kKvPdNullable, 0),
    KV_BOOL(kKvPdSharable, kKvPdSharable, 1),
    KV_BOOL(kKvPdSharable, kKvPdDefaultValue, 0),
    KV_LINK(kKvPdSharable, kKvPdAttributeOf, kKvPdAttribute),
    KV_LINK(kKvPdSharable, kKvPdAttributeOf, kKvPdRelationship),
    KV_LINK(kKvPdSharable, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvScope
    KV_STR(kKvPdScope, kKvPdName, "KvScope"),
    KV_BOOL(kKvPdScope, kKvPdNullable, 0),
    KV_BOOL(kKvPdScope, kKvPdSharable, 1),
    KV_LINK(kKvPdScope, kKvPdAttributeOf, kKvPdTrigger),
    KV_LINK(kKvPdScope, kKvPdAttributeType, kKvPdTypeInteger),
    // KvCriteriaOrder
    KV_STR(kKvPdCriteriaOrder, kKvPdName, "KvCriteriaOrder"),
    KV_BOOL(kKvPdCriteriaOrder, kKvPdNullable, 0),
    KV_BOOL(kKvPdCriteriaOrder, kKvPdSharable, 1),
    KV_LINK(kKvPdCriteriaOrder, kKvPdAttributeOf, kKvPdIndex),
    KV_LINK(kKvPdCriteriaOrder, kKvPdAttributeType, kKvPdTypeIntegerList),
    // KvUniqueKey
    KV_STR(kKvPdUniqueKey, kKvPdName, "KvUniqueKey"),
    KV_BOOL(kKvPdUniqueKey, kKvPdNullable, 0),
    KV_BOOL(kKvPdUniqueKey, kKvPdSharable, 1),
    KV_BOOL(kKvPdUniqueKey, kKvPdDefaultValue, 0),
    KV_LINK(kKvPdUniqueKey, kKvPdAttributeOf, kKvPdEntryPointDictionary),
    KV_LINK(kKvPdUniqueKey, kKvPdAttributeOf, kKvPdIndex),
    KV_LINK(kKvPdUniqueKey, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvCaseSensitive
    KV_STR(kKvPdCaseSensitive, kKvPdName, "KvCaseSensitive"),
    KV_BOOL(kKvPdCaseSensitive, kKvPdNullable, 0),
    KV_BOOL(kKvPdCaseSensitive, kKvPdSharable, 1),
    KV_BOOL(kKvPdCaseSensitive, kKvPdDefaultValue, 0),
    KV_LINK(kKvPdCaseSensitive, kKvPdAttributeOf, kKvPdEntryPointDictionary),
    KV_LINK(kKvPdCaseSensitive, kKvPdAttributeType, kKvPdTypeBoolean),
    // KvMakeEntryFunction
    KV_STR(kKvPdMakeEntryFunction, kKvPdName, "KvMakeEntryFunction"),
    KV_BOOL(kKvPdMakeEntryFunction, kKvPdNullable, 0),
    KV_BOOL(kKvPdMakeEntryFunction, kKvPdSharable, 1),
    KV_STR(kKvPdMakeEntryFunction, kKvPdDefaultValue, "make-entry"),
    KV_LINK(kKvPdMakeEntryFunction, kKvPdAttributeOf, kKvPdEntryPointDictionary),
    KV_LINK(kKvPdMakeEntryFunction, kKvPdAttributeType, kKvPdTypeString),
    // KvSuperclasses
    KV_STR(kKvPdSuperclasses, kKvPdName, "KvSuperclasses"),
    KV_BOOL(kKvPdSuperclasses, kKvPdPreserveOrder, 1),
    KV_PAIR(kKvPdSuperclasses, kKvPdCardinality, 1, -1),
    KV_BOOL(kKvPdSuperclasses, kKvPdSharable, 1),
    KV_LINK(kKvPdSuperclasses, kKvPdInverseRelationship, kKvPdSubclasses),
    KV_LINK(kKvPdSuperclasses, kKvPdSuccessors, kKvPdClass),
    KV_LINK(kKvPdSuperclasses, kKvPdRelationshipOf, kKvPdClass),
    // KvSubclasses
    KV_STR(kKvPdSubclasses, kKvPdName, "KvSubclasses"),
    KV_BOOL(kKvPdSubclasses, kKvPdSharable, 1),
    KV_LINK(kKvPdSubclasses, kKvPdInverseRelationship, kKvPdSuperclasses),
    KV_LINK(kKvPdSubclasses, kKvPdSuccessors, kKvPdClass),
    // KvAttributes
    KV_STR(kKvPdAttributes, kKvPdName, "KvAttributes"),
    KV_BOOL(kKvPdAttributes, kKvPdPreserveOrder, 1),
    KV_BOOL(kKvPdAttributes, kKvPdSharable, 1),
    KV_LINK(kKvPdAttributes, kKvPdInverseRelationship, kKvPdAttributeOf),
    KV_LINK(kKvPdAttributes, kKvPdSuccessors, kKvPdAttribute),
    KV_LINK(kKvPdAttributes, kKvPdRelationshipOf, kKvPdClass),
    // KvAttributeOf
    KV_STR(kKvPdAttributeOf, kKvPdName, "KvAttributeOf"),
    KV_BOOL(kKvPdAttributeOf, kKvPdSharable, 1),
    KV_LINK(kKvPdAttributeOf, kKvPdInverseRelationship, kKvPdAttributes),
    KV_LINK(kKvPdAttributeOf, kKvPdSuccessors, kKvPdClass),
    // KvRelationships
    KV_STR(kKvPdRelationships, kKvPdName, "KvRelationships"),
    KV_BOOL(kKvPdRelationships, kKvPdPreserveOrder, 1),
    KV_BOOL(kKvPdRelationships, kKvPdSharable, 1),
    KV_LINK(kKvPdRelationships, kKvPdInverseRelationship, kKvPdRelationshipOf),
    KV_LINK(kKvPdRelationships, kKvPdSuccessors, kKvPdRelationship),
    KV_LINK(kKvPdRelationships, kKvPdRelationshipOf, kKvPdClass),
    // KvRelationshipOf
    KV_STR(kKvPdRelationshipOf, kKvPdName, "KvRelationshipOf"),
    KV_BOOL(kKvPdRelationshipOf, kKvPdSharable, 1),
    KV_LINK(kKvPdRelationshipOf, kKvPdInverseRelationship, kKvPdRelationships),
    KV_LINK(kKvPdRelationshipOf, kKvPdSuccessors, kKvPdClass),
    // KvAttributeType
    KV_STR(kKvPdAttributeType, kKvPdName, "KvAttributeType"),
    KV_PAIR(kKvPdAttributeType, kKvPdCardinality, 1, 1),
    KV_BOOL(kKvPdAttributeType, kKvPdSharable, 1),
    KV_LINK(kKvPdAttributeType, kKvPdInverseRelationship, kKvPdAttributeTypeOf),
    KV_LINK(kKvPdAttributeType, kKvPdSuccessors, kKvPdType),
    KV_LINK(kKvPdAttributeType, kKvPdRelationshipOf, kKvPdAttribute),
    // KvAttributeTypeOf
    KV_STR(kKvPdAttributeTypeOf, kKvPdName, "KvAttributeTypeOf"),
    KV_BOOL(kKvPdAttributeTypeOf, kKvPdSharable, 1),
    KV_LINK(kKvPdAttributeTypeOf, kKvPdInverseRelationship, kKvPdAttributeType),
    KV_LINK(kKvPdAttributeTypeOf, kKvPdSuccessors, kKvPdAttribute),
    // KvInverseRelationship
    KV_STR(kKvPdInverseRelationship, kKvPdName, "KvInverseRelationship"),
    KV_PAIR(kKvPdInverseRelationship, kKvPdCardinality, 1, 1),
    KV_BOOL(kKvPdInverseRelationship, kKvPdSharable, 1),
    KV_LINK(kKvPdInverseRelationship, kKvPdInverseRelationship, kKvPdInverseRelationship),
    KV_LINK(kKvPdInverseRelationship, kKvPdSuccessors, kKvPdRelationship),
    KV_LINK(kKvPdInverseRelationship, kKvPdRelationshipOf, kKvPdRelationship),
    // KvSuccessors
    KV_STR(kKvPdSuccessors, kKvPdName, "KvSuccessors"),
    KV_BOOL(kKvPdSuccessors, kKvPdPreserveOrder, 1),
    KV_BOOL(kKvPdSuccessors, kKvPdSharable, 1),
    KV_LINK(kKvPdSuccessors, kKvPdInverseRelationship, kKvPdSuccessorOf),
    KV_LINK(kKvPdSuccessors, kKvPdSuccessors, kKvPdClass),
    KV_LINK(kKvPdSuccessors, kKvPdRelationshipOf, kKvPdRelationship),
    // KvSuccessorOf
    KV_STR(kKvPdSuccessorOf, kKvPdName, "KvSuccessorOf"),
    KV_BOOL(kKvPdSuccessorOf, kKvPdSharable, 1),
    KV_LINK(kKvPdSuccessorOf, kKvPdInverseRelationship, kKvPdSuccessors),
    KV_LINK(kKvPdSuccessorOf, kKvPdSuccessors, kKvPdRelationship),
    // KvClasses
    KV_STR(kKvPdClasses, kKvPdName, "KvClasses"),
    KV_PAIR(kKvPdClasses, kKvPdCardinality, 1, -1),
    KV_BOOL(kKvPdClasses, kKvPdSharable, 1),
    KV_LINK(kKvPdClasses, kKvPdInverseRelationship, kKvPdIndexes),
    KV_LINK(kKvPdClasses, kKvPdSuccessors, kKvPdClass),
    KV_LINK(kKvPdClasses, kKvPdRelationshipOf, kKvPdIndex),
    // KvIndexes
    KV_STR(kKvPdIndexes, kKvPdName, "KvIndexes"),
    KV_BOOL(kKvPdIndexes, kKvPdSharable, 1),
    KV_LINK(kKvPdIndexes, kKvPdInverseRelationship, kKvPdClasses),
    KV_LINK(kKvPdIndexes, kKvPdSuccessors, kKvPdIndex),
    // KvCriteria
    KV_STR(kKvPdCriteria, kKvPdName, "KvCriteria"),
    KV_PAIR(kKvPdCriteria, kKvPdCardinality, 1, 4),
    KV_BOOL(kKvPdCriteria, kKvPdPreserveOrder, 1),
    KV_BOOL(kKvPdCriteria, kKvPdSharable, 1),
    KV_LINK(kKvPdCriteria, kKvPdInverseRelationship, kKvPdCriterionOf),
    KV_LINK(kKvPdCriteria, kKvPdSuccessors, kKvPdAttribute),
    KV_LINK(kKvPdCriteria, kKvPdRelationshipOf, kKvPdIndex),
    // KvCriterionOf
    KV_STR(kKvPdCriterionOf, kKvPdName, "KvCriterionOf"),
    KV_BOOL(kKvPdCriterionOf, kKvPdSharable, 1),
    KV_LINK(kKvPdCriterionOf, kKvPdInverseRelationship, kKvPdCriteria),
    KV_LINK(kKvPdCriterionOf, kKvPdSuccessors, kKvPdIndex),
    // KvEntryPoint
    KV_STR(kKvPdEntryPoint, kKvPdName, "KvEntryPoint"),
    KV_PAIR(kKvPdEntryPoint, kKvPdCardinality, 0, 1),
    KV_BOOL(kKvPdEntryPoint, kKvPdSharable, 1),
    KV_LINK(kKvPdEntryPoint, kKvPdInverseRelationship, kKvPdEntryPointOf),
    KV_LINK(kKvPdEntryPoint, kKvPdSuccessors, kKvPdEntryPointDictionary),
    // KvEntryPointOf
    KV_STR(kKvPdEntryPointOf, kKvPdName, "KvEntryPointOf"),
    KV_PAIR(kKvPdEntryPointOf, kKvPdCardinality, 1, 1),
    KV_BOOL(kKvPdEntryPointOf, kKvPdSharable, 1),
    KV_LINK(kKvPdEntryPointOf, kKvPdInverseRelationship, kKvPdEntryPoint),
    KV_LINK(kKvPdEntryPointOf, kKvPdSuccessors, kKvPdAttribute),
    KV_LINK(kKvPdEntryPointOf, kKvPdRelationshipOf, kKvPdEntryPointDictionary),
    // KvMethods
    KV_STR(kKvPdMethods, kKvPdName, "KvMethods"),
    KV_BOOL(kKvPdMethods, kKvPdPreserveOrder, 1),
    KV_BOOL(kKvPdMethods, kKvPdSharable, 1),
    KV_LINK(kKvPdMethods, kKvPdInverseRelationship, kKvPdMethodOf),
    KV_LINK(kKvPdMethods, kKvPdSuccessors, kKvPdMethod),
    KV_LINK(kKvPdMethods, kKvPdRelationshipOf, kKvPdClass),
    // KvMethodOf
    KV_STR(kKvPdMethodOf, kKvPdName, "KvMethodOf"),
    KV_PAIR(kKvPdMethodOf, kKvPdCardinality, 1, 1),
    KV_BOOL(kKvPdMethodOf, kKvPdSharable, 1),
    KV_LINK(kKvPdMethodOf, kKvPdInverseRelationship, kKvPdMethods),
    KV_LINK(kKvPdMethodOf, kKvPdSuccessors, kKvPdClass),
    // KvTriggers
    KV_STR(kKvPdTriggers, kKvPdName, "KvTriggers"),
    KV_BOOL(kKvPdTriggers, kKvPdPreserveOrder, 1),
    KV_BOOL(kKvPdTriggers, kKvPdSharable, 1),
    KV_LINK(kKvPdTriggers, kKvPdInverseRelationship, kKvPdTriggerOf),
    KV_LINK(kKvPdTriggers, kKvPdSuccessors, kKvPdTrigger),
    KV_LINK(kKvPdTriggers, kKvPdRelationshipOf, kKvPdClass),
    KV_LINK(kKvPdTriggers, kKvPdRelationshipOf, kKvPdAttribute),
    KV_LINK(kKvPdTriggers, kKvPdRelationshipOf, kKvPdRelationship),
    // KvTriggerOf
    KV_STR(kKvPdTriggerOf, kKvPdName, "KvTriggerOf"),
    KV_PAIR(kKvPdTriggerOf, kKvPdCardinality, 1, 1),
    KV_BOOL(kKvPdTriggerOf, kKvPdSharable, 1),
    KV_LINK(kKvPdTriggerOf, kKvPdInverseRelationship, kKvPdTriggers),
    KV_LINK(kKvPdTriggerOf, kKvPdSuccessors, kKvPdClass),
    KV_LINK(kKvPdTriggerOf, kKvPdSuccessors, kKvPdAttribute),
    KV_LINK(kKvPdTriggerOf, kKvPdSuccessors, kKvPdRelationship),
    KV_LINK(kKvPdTriggerOf, kKvPdRelationshipOf, kKvPdTrigger),
    // The type objects.
    KV_INT(kKvPdTypeAny, kKvPdBasicType, 3),
    KV_LINK(kKvPdTypeAny, kKvPdAttributeTypeOf, kKvPdDefaultValue),
    KV_INT(kKvPdTypeInteger, kKvPdBasicType, 46),
    KV_LINK(kKvPdTypeInteger, kKvPdAttributeTypeOf, kKvPdBasicType),
    KV_LINK(kKvPdTypeInteger, kKvPdAttributeTypeOf, kKvPdCharacterEncoding),
    KV_LINK(kKvPdTypeInteger, kKvPdAttributeTypeOf, kKvPdMaxSize),
    KV_LINK(kKvPdTypeInteger, kKvPdAttributeTypeOf, kKvPdActivation),
    KV_LINK(kKvPdTypeInteger, kKvPdAttributeTypeOf, kKvPdScope),
    KV_INT(kKvPdTypeIntegerList, kKvPdBasicType, 47),
    KV_LINK(kKvPdTypeIntegerList, kKvPdAttributeTypeOf, kKvPdPrecisionScale),
    KV_LINK(kKvPdTypeIntegerList, kKvPdAttributeTypeOf, kKvPdMaxElements),
    KV_LINK(kKvPdTypeIntegerList, kKvPdAttributeTypeOf, kKvPdCardinality),
    KV_LINK(kKvPdTypeIntegerList, kKvPdAttributeTypeOf, kKvPdCriteriaOrder),
    KV_INT(kKvPdTypeString, kKvPdBasicType, 14),
    KV_INT(kKvPdTypeString, kKvPdMaxSize, 256),
    KV_LINK(kKvPdTypeString, kKvPdAttributeTypeOf, kKvPdName),
    KV_LINK(kKvPdTypeString, kKvPdAttributeTypeOf, kKvPdConstraints),
    KV_LINK(kKvPdTypeString, kKvPdAttributeTypeOf, kKvPdMakeEntryFunction),
    KV_INT(kKvPdTypeStringList, kKvPdBasicType, 15),
    KV_LINK(kKvPdTypeStringList, kKvPdAttributeTypeOf, kKvPdEnumeration),
    KV_INT(kKvPdTypeBoolean, kKvPdBasicType, 10),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdNullable),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdDeferred),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdPreserveOrder),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdStatic),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdUniqueKey),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdCaseSensitive),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdSharable),
    KV_LINK(kKvPdTypeBoolean, kKvPdAttributeTypeOf, kKvPdAutomatic),
    KV_INT(kKvPdTypeBytes, kKvPdBasicType, 39),
    KV_LINK(kKvPdTypeBytes, kKvPdAttributeTypeOf, kKvPdSignature),
    KV_INT(kKvPdTypeText, kKvPdBasicType, 8),
    KV_LINK(kKvPdTypeText, kKvPdAttributeTypeOf, kKvPdDocumentation),
    KV_LINK(kKvPdTypeText, kKvPdAttributeTypeOf, kKvPdSource),
    // KvNameDictionary
    KV_STR(kKvPdNameDictionary, kKvPdName, "KvNameDictionary"),
    KV_LINK(kKvPdNameDictionary, kKvPdEntryPointOf, kKvPdName),
    // End.
    {kKvNotPredefined, 0, 0, nullptr, 0, {0, 0}, 0},
};

// Columns are property, event and function name. An event number has meaning only together with
// its property: 2 is "after-upd-type" for KvBasicType but "before-rm-superclasses" for
// KvSuperclasses. Rows of one property must stay together, because the index remembers just the
// first of them and a lookup stops at the first row of another property. A null function gives
// callers the same answer as a missing row. The end row closes both the index build and the scan
// of the last property.
const KvDaemonAttachmentRow KvDaemonAttachments[kKvDaemonAttachmentCount + 1] = {
    {kKvPdBasicType, 0, "type-check"},
    {kKvPdBasicType, 1, "before-upd-type"},
    {kKvPdBasicType, 2, "after-upd-type"},
    {kKvPdMaxSize, 1, "before-upd-type"},
    {kKvPdMaxSize, 2, "after-upd-type"},
    {kKvPdNullable, 0, nullptr},
    {kKvPdNullable, 1, "before-upd-nullbl"},
    {kKvPdName, 0, "string-from-1-to-256"},
    {kKvPdName, 1, "check-meta-schema"},
    {kKvPdName, 2, "after-upd-external-name"},
    {kKvPdDefaultValue, 0, nullptr},
    {kKvPdDefaultValue, 1, "before-upd-defvalue"},
    {kKvPdDefaultValue, 2, "after-upd-defvalue"},
    {kKvPdCardinality, 0, "cardinality-check"},
    {kKvPdCardinality, 1, "check-meta-schema"},
    {kKvPdCardinality, 2, "after-upd-cardinality"},
    {kKvPdPreserveOrder, 0, nullptr},
    {kKvPdPreserveOrder, 1, "check-meta-schema"},
    {kKvPdPreserveOrder, 2, "after-upd-prsvorder"},
    {kKvPdCriteriaOrder, 0, "criteria-order-check"},
    {kKvPdCriteriaOrder, 1, "before-upd-obj-att"},
    {kKvPdUniqueKey, 0, nullptr},
    {kKvPdUniqueKey, 1, "before-upd-obj-att"},
    {kKvPdCaseSensitive, 0, nullptr},
    {kKvPdCaseSensitive, 1, "before-upd-obj-att"},
    {kKvPdPrecisionScale, 0, "prec-scale-check"},
    {kKvPdPrecisionScale, 1, "before-upd-type"},
    {kKvPdMakeEntryFunction, 0, "not-empty-string"},
    {kKvPdMakeEntryFunction, 1, "before-upd-obj-att"},
    {kKvPdSource, 0, nullptr},
    {kKvPdSource, 1, nullptr},
    {kKvPdSource, 2, "after-upd-external-name"},
    {kKvPdSuperclasses, 0, nullptr},
    {kKvPdSuperclasses, 1, "before-add-superclasses"},
    {kKvPdSuperclasses, 2, "before-rm-superclasses"},
    {kKvPdSuperclasses, 3, "after-add-superclasses"},
    {kKvPdSuperclasses, 4, "after-rm-superclasses"},
    {kKvPdAttributes, 0, nullptr},
    {kKvPdAttributes, 1, "before-add-attributes"},
    {kKvPdAttributes, 2, "before-rm-attributes"},
    {kKvPdAttributes, 3, "after-add-attributes"},
    {kKvPdAttributes, 4, "after-rm-attributes"},
    {kKvPdRelationships, 0, nullptr},
    {kKvPdRelationships, 1, "before-add-relationships"},
    {kKvPdRelationships, 2, "before-rm-relationships"},
    {kKvPdRelationships, 3, "after-add-relationships"},
    {kKvPdRelationships, 4, "after-rm-relationships"},
    {kKvPdInverseRelationship, 0, nullptr},
    {kKvPdInverseRelationship, 1, nullptr},
    {kKvPdInverseRelationship, 2, nullptr},
    {kKvPdInverseRelationship, 3, "after-add-invrel"},
    {kKvPdInverseRelationship, 4, "after-rm-invrel"},
    {kKvPdSuccessors, 0, nullptr},
    {kKvPdSuccessors, 1, nullptr},
    {kKvPdSuccessors, 2, nullptr},
    {kKvPdSuccessors, 3, "after-add-successors"},
    {kKvPdSuccessors, 4, "after-rm-successors"},
    {kKvPdClasses, 0, nullptr},
    {kKvPdClasses, 1, "before-add-classes"},
    {kKvPdClasses, 2, "before-rm-classes"},
    {kKvPdCriteria, 0, nullptr},
    {kKvPdCriteria, 1, "before-add-criteria"},
    {kKvPdCriteria, 2, "before-rm-criteria"},
    {kKvPdEntryPoint, 0, nullptr},
    {kKvPdEntryPoint, 1, nullptr},
    {kKvPdEntryPoint, 2, nullptr},
    {kKvPdEntryPoint, 3, "after-add-dictionary"},
    {kKvPdEntryPoint, 4, "after-rm-dictionary"},
    {kKvNotPredefined, 0, nullptr},
};

namespace {

// First attachment row of each property index 0 .. 66; -1 for a property without rows.
int32_t attachment_first[kKvNotPredefined + 1];
// Guards the one filling of attachment_first. After that the array is only read, so lookups need
// no lock.
std::once_flag attachment_index_once;

// Scans the attachment rows once and notes where each property's run begins, so that a lookup goes
// straight to its run. It runs under attachment_index_once and must not be called directly, since
// it first resets entries that other threads may be reading.
void FillAttachmentIndex() {
  // Static storage starts as zero, and 0 is a real row number, the first one of KvBasicType.
  // Without this step a property that has no rows would seem to start there.
  for (int32_t& first : attachment_first) first = -1;
  // The scan stops before the end row, so the entry for kKvNotPredefined itself keeps -1.
  for (int32_t row = 0; KvDaemonAttachments[row].property != kKvNotPredefined; ++row) {
    // The property is used directly as an array index, so each row needs a property from 0 to
    // below kKvNotPredefined.
    int32_t& first = attachment_first[KvDaemonAttachments[row].property];
    // Only the first row of a run is recorded. KvMaxSize has rows 3 and 4: row 3 finds -1 and
    // stores 3, then row 4 finds 3 and leaves it.
    if (first < 0) first = row;
  }
}

}  // namespace

// Can be called repeatedly and from several threads. The first call fills the index, calls made
// meanwhile wait for it, and later ones return at once.
KvStatus KvBuildDaemonAttachmentIndex() {
  std::call_once(attachment_index_once, FillAttachmentIndex);
  // Filling static arrays allocates nothing and has no failure path, so there is no other status
  // to return.
  return STS_KORVANE_SUCCESS;
}

// Gives the function name attached to a property for an event, by jumping to the first row of the
// property and scanning its run. For KvMaxSize and event 2 it starts at row 3, whose event is 1,
// moves to row 4 and returns "after-upd-type". Null comes back for numbers out of range, for a
// property without rows, for an event without a row and for a row with a null function. The string
// belongs to the static table and must not be freed.
const char* KvDaemonLookup(int32_t property, int32_t event) {
  // Normally built by the one-time start; a lookup before it builds the index itself.
  KvBuildDaemonAttachmentIndex();
  // The property must be checked before it indexes attachment_first. The upper limit also shuts
  // out the property of the end row. The event is merely compared with the rows later, so a number
  // within the limit that no row uses simply finds nothing.
  if (property < 0 || property >= kKvNotPredefined || event < 0 || event >= kKvNotPredefined) return nullptr;
  const int32_t first = attachment_first[property];
  // A -1 means that the property has no rows. Going on would read the table in front of its first
  // row.
  if (first < 0) return nullptr;
  // The run ends where the property changes. KvEntryPoint is the last property in the table, and
  // for it the end row makes the change, so the loop needs no row count.
  for (int32_t row = first; KvDaemonAttachments[row].property == property; ++row) {
    if (KvDaemonAttachments[row].event == event) return KvDaemonAttachments[row].function;
  }
  // The property has rows, but none for this event. For KvMaxSize and event 0, rows 3 and 4 do not
  // match, and row 5 already belongs to KvNullable.
  return nullptr;
}

// Finds the row by its index column. Direct indexing would fail near the end of the table, where
// index 56 is in row 64 and index 57 in row 56.
const char* KvPredefinedName(int32_t index) {
  // The count leaves out the end row, so asking for kKvNotPredefined also ends in null.
  for (int32_t row = 0; row < kKvPredefinedCount; ++row) {
    // The type objects are found but have a null name, so a null result does not prove that the
    // index is unknown.
    if (KvPredefinedObjects[row].index == index) return KvPredefinedObjects[row].name;
  }
  return nullptr;
}

namespace {

// Kinds whose objects are found by name (not KvObject, types or dictionaries).
bool KindHasNameMap(int32_t kind) {
  // The kind tested is that of the object, not its own index. The class KvObject has kind 0 and is
  // therefore entered among the classes. KvNameDictionary has a name but is left out, because its
  // kind is the dictionary kind.
  return kind != kKvKindObject && kind != kKvKindType && kind != kKvKindEntryPointDictionary;
}

}  // namespace

// Makes the client object for one table row, puts it into the cache and enters its name in the map
// of its kind. The object gets its identity, class and state here but no attribute or relationship
// values; KvApplyMetaSchemaBootstrap adds those later. The row of the object's class should have
// been processed before, as the class is taken from the cache.
KvStatus KvMakePredefinedHandle(KvObjCache* cache, const KvPredefinedObjectRow& row) {
  // The kinds are the indexes of the ten predefined classes, 0 to 9. The kind later selects both
  // the class object and the name map, so a wrong one is turned away before anything is allocated.
  if (row.kind > 9 || row.kind < 0) {
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1,
                          "unknown object type given to KvObjMan::ObjMakeHandle");
  }
  // The table holds only indexes, because the identifier belongs to the database of this cache.
  // The same row can therefore give different identifiers in two caches.
  const KvOid oid = cache->PredefinedOid(row.index);
  KvObjHandle* object = nullptr;
  switch (row.kind) {
    case kKvKindClass: {
      // KvMakeKindObject hands back a general object handle, and the cast gives access to
      // SetInstanceKind. A null pointer remains null through the cast and is dealt with below.
      KvClassBase* cls = static_cast<KvClassBase*>(KvMakeKindObject(kKvKindClass, cache, nullptr, oid));
      // The index of a class is the kind of its instances. KvAttribute has index 2, so it is told
      // that its instances have kind 2, the kind that the KvName row carries.
      if (cls != nullptr) cls->SetInstanceKind(row.index);
      object = cls;
      break;
    }
    case kKvKindAttribute:
    case kKvKindRelationship:
    case kKvKindIndex:
      object = KvMakeKindObject(row.kind, cache, nullptr, oid);
      break;
    // Dictionaries are plain instances here rather than objects from KvMakeKindObject. This
    // constructor takes neither cache nor identifier, so the common steps below have to supply
    // them.
    case kKvKindEntryPointDictionary:
      object = new (std::nothrow) KvInstanceObj();
      break;
    // Of the rows in the table, the unnamed type objects of kind 4 come here.
    default:
      object = new (std::nothrow) KvMetaObj();
      break;
  }
  // One check serves all branches: each leaves null in object when it could not make one. Nothing
  // has been registered by then, so there is nothing to undo.
  if (object == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  // Needed for the objects made directly with new, which have no identifier yet. It comes before
  // the insertion so that the cache never receives an object without one.
  object->SetOid(oid);
  cache->Insert(object, row.kind);
  // Marks the object as loaded, since its values come from the bootstrap table and not from a read
  // of the database.
  object->SetLoadState(kKvLoadComplete);
  object->SetStateBits(kKvStNew);
  // The predefined class of index `kind` may be made after this object (it is for
  // kind 0 only when this is KvClass itself); the walk links classes once all exist.
  object->SetClass(cache->Predefined(row.kind));
  // Records which predefined object this is. This is the row's index, not its kind: KvName gets 10
  // here, while its kind is 2.
  object->SetPredefinedIndex(row.index);
  // The null test must come first, because strlen below cannot take a null name.
  if (row.name != nullptr && KindHasNameMap(row.kind)) {
    // The buffer has a fixed size and the length is not compared with it, so a name added to the
    // table must fit kKvKeyBufferSize in the form KvCopyKey writes.
    char lowered[kKvKeyBufferSize];
    const int length = static_cast<int>(std::strlen(row.name));
    // The map key is the text that KvCopyKey produces with these arguments, not the spelling in
    // the table. A search has to form its key in the same way to find the entry.
    KvCopyKey(lowered, row.name, length, 0);
    // Each kind has its own map, so equal names of different kinds do not collide. The entry
    // receives the identifier itself, which replaces the "not looked up yet" state for this name.
    KvNameMapSet(cache->SchemaNameMap(row.kind), lowered, static_cast<int16_t>(length), oid);
  }
  return STS_KORVANE_SUCCESS;
}

// Makes all predefined objects of a cache in table order. It has to run before
// KvApplyMetaSchemaBootstrap, which gives an internal error for an object it cannot find.
KvStatus KvMakePredefinedHandles(KvObjCache* cache) {
  // The end row is recognised by its index and is never passed on; its kind would be refused as
  // unknown.
  for (int32_t row = 0; KvPredefinedObjects[row].index != kKvNotPredefined; ++row) {
    const KvStatus st = KvMakePredefinedHandle(cache, KvPredefinedObjects[row]);
    // The first failure ends the run. Objects from earlier rows are not taken back out of the
    // cache, so after an error the set is incomplete.
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // Rows run in index order, so classes (0 .. 9) exist before their instances; KvClass
  // alone was made before its class, itself.
  KvObjHandle* class_class = cache->Predefined(kKvPdClass);
  // KvClass has both index 0 and kind 0, so it is an instance of itself. Setting the class again
  // now that the object is surely in the cache closes that circle.
  if (class_class != nullptr) class_class->SetClass(class_class);
  return STS_KORVANE_SUCCESS;
}

namespace {

// Adds one attribute value to a predefined object: first a slot of the row's type, then the value
// from whichever field of the row that type uses. Link rows must not come here, as they hold a
// relationship and not a value. The caller marks the object as changed.
KvStatus AddBootstrapValue(KvObjCache* cache, KvObjHandle* object, const KvBootstrapRow& row) {
  // The slot is flagged as coming from the server although its content is taken from the static
  // table. The type number of the row also decides which Assign is called below.
  KvValueSlot* slot = object->AddValueSlot(cache->PredefinedOid(row.property), row.type, kKvSlotFromServer);
  if (slot == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  KvStatus st = STS_KORVANE_SUCCESS;
  switch (row.type) {
    // Strings pass zero dimensions and no length, so the text in the table has to end with a null
    // byte.
    case 14:
      st = slot->type->Assign(&slot->value, row.text, 0, nullptr, cache->ObjectStream(), 0);
      break;
    // Booleans and integers are both handed over through the address of a 32-bit integer; the type
    // object of the slot decides how the value is stored.
    case 10:
    case 46: {
      const int32_t number = row.number;
      st = slot->type->Assign(&slot->value, &number, 0, nullptr, cache->ObjectStream(), 0);
      break;
    }
    case 47: {
      // A list is passed as an array with one dimension. For the KvCardinality row of KvCriteria,
      // number is 2 and list is {1, 4}, so dims is {2} and both elements are taken.
      const uint32_t dims[1] = {static_cast<uint32_t>(row.number)};
      st = slot->type->Assign(&slot->value, row.list, 1, dims, cache->ObjectStream(), 0);
      break;
    }
    // The default value of KvDefaultValue takes this path. So would any type number without a case
    // above, and it would report success with nothing assigned; a new value type in the table
    // therefore needs its own case here.
    default:  // KV_NULL: the slot as made
      break;
  }
  return st;
}

}  // namespace

// Gives the predefined objects their values in one pass over the bootstrap table. A value row adds
// one attribute slot, while a run of link rows is gathered into one relationship value. The
// objects must all exist, so KvMakePredefinedHandles goes first. An error stops the pass at once,
// and what earlier rows added stays in place.
KvStatus KvApplyMetaSchemaBootstrap(KvObjCache* cache) {
  const KvBootstrapRow* rows = KvMetaSchemaBootstrap;
  // The loop header does not advance i, because a value row uses up one row and a run of links
  // uses up several. Each branch moves i on itself.
  for (int32_t i = 0; rows[i].object != kKvNotPredefined;) {
    // This reference stays on the first row of a run while i moves ahead, so it can serve as the
    // pattern that the following rows are compared with.
    const KvBootstrapRow& row = rows[i];
    KvObjHandle* object = cache->Predefined(row.object);
    // Seen when the handles were not made beforehand, or not all of them. Stopping here keeps the
    // null pointer out of both branches.
    if (object == nullptr) return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "predefined object missing");
    if (row.type != kKvBootstrapLink) {
      const KvStatus st = AddBootstrapValue(cache, object, row);
      if (!KV_STS_SUCCESS(st)) return st;
      // Reached only when the slot was made and filled, so a failed row does not mark the object
      // as changed.
      cache->MarkAttributesChanged(object);
      ++i;
      continue;
    }
    // Holds the successors of one run. The loop below does not compare count with the size, so no
    // run in the table may be longer than kKvPredefinedSlots. The longest ones have 8 rows, such
    // as the KvSubclasses links of KvObject.
    KvOid successors[kKvPredefinedSlots];
    int32_t count = 0;
    // Collects links as long as object, relationship and row type stay the same. The
    // KvRelationships run of KvClass starts at row 2 and takes KvAttributes, KvRelationships and
    // KvSuperclasses, which leaves count at 3 and i at 5. The first pass always matches, since row
    // is rows[i], so i moves on and count is at least 1. The end row has another object index and
    // stops a run that reaches the end of the table.
    for (;
         rows[i].object == row.object && rows[i].property == row.property && rows[i].type == kKvBootstrapLink;
         ++i) {
      // Storing in row order keeps the sequence of the table, which matters for relationships with
      // KvPreserveOrder set, such as KvAttributes.
      successors[count++] = cache->PredefinedOid(rows[i].successor);
    }
    // From here the value belongs to this function until the object has adopted it.
    KvRelValue* value = new (std::nothrow) KvRelValue(cache->PredefinedOid(row.property), 0);
    // The order of the tests counts. The null test protects the call after it, and adoption comes
    // last so that the object never takes a value whose successors were not set. After a
    // successful adoption the object holds the value and it must not be deleted here.
    if (value == nullptr || !value->InitPredefined(count, successors) || !object->AdoptRelValue(value)) {
      // Reached only when the object did not adopt the value, so it is still owned here. Deleting
      // null is harmless, which covers the failed allocation.
      delete value;
      // The three failures are not told apart; each one is reported as lack of memory.
      return KvSetError(STS_KORVANE_MEMORYFAULT);
    }
    // Done once for each run, after the whole relationship value is in place, and not once for
    // each link.
    cache->MarkRelationshipsChanged(object);
  }
  return STS_KORVANE_SUCCESS;
}
