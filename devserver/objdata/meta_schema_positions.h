// Positions in the predefined meta-schema id list (frozen: the meta-schema is shared with
// clients) of the relationships the server follows itself.
#ifndef KVS_META_SCHEMA_POSITIONS_H
#define KVS_META_SCHEMA_POSITIONS_H

#include <cstddef>

namespace kvs {

// The name of a class (and of every other schema object).
constexpr size_t kMetaName = 10;
// An attribute's default value and whether it may be null.
constexpr size_t kMetaDefaultValue = 11;
constexpr size_t kMetaNullable = 12;
// A type's character encoding (9: UTF-16 texts).
constexpr size_t kMetaCharacterEncoding = 22;
// A relationship's least and most successors (an integer list of two; a most of 0 or
// less is no bound).
constexpr size_t kMetaCardinality = 19;
// From a class to its superclasses and to its subclasses.
constexpr size_t kMetaSuperclasses = 35;
constexpr size_t kMetaSubclasses = 36;
// From a class to the attributes it declares.
constexpr size_t kMetaAttributes = 37;
// From a relationship to the class declaring it.
constexpr size_t kMetaRelationshipOf = 40;
// From an attribute to its type.
constexpr size_t kMetaAttributeType = 41;

}  // namespace kvs

#endif
