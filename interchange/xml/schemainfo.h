// What the importer reads of an attribute's definition through the client interface on
// the current connection. Each returns the client's status unreported.
#ifndef KVXML_SCHEMAINFO_H
#define KVXML_SCHEMAINFO_H

#include <string>

#include "korvane.h"

namespace kvxml {

// The basic type code of the attribute's type object.
KvStatus AttributeBasicType(KvOid attribute, int32_t* type);

// The precision and scale of the attribute's type (19 and 2 when the type has none).
KvStatus AttributePrecisionScale(KvOid attribute, int* precision, int* scale);

// The attribute's name (KvName), or "" when it cannot be read.
std::string AttributeName(KvOid attribute);

// The name (KvName) of a schema object: a class, attribute or relationship.
KvStatus SchemaName(KvOid object, std::string* name);

// The boolean `attribute` (KvUniqueKey, KvPreserveOrder ...) of a schema object: true in
// *flag only when it is read and set.
KvStatus SchemaFlag(KvOid object, const char* attribute, bool* flag);

// True in *utf16 when the attribute's type holds its characters in UTF-16.
KvStatus AttributeIsUtf16(KvOid attribute, bool* utf16);

}  // namespace kvxml

#endif  // KVXML_SCHEMAINFO_H
