// Positions in the predefined meta-schema id list (frozen: the meta-schema is shared with
// clients) of the relationships the server follows itself.
#ifndef KVS_META_SCHEMA_POSITIONS_H
#define KVS_META_SCHEMA_POSITIONS_H

#include <cstddef>

namespace kvs {

// From a class to its subclasses.
constexpr size_t kMetaSubclasses = 36;
// From a relationship to the class declaring it.
constexpr size_t kMetaRelationshipOf = 40;

}  // namespace kvs

#endif
