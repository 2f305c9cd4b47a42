// Primary keys of a document: the `KvPrimaryKey` declarations of its instruction
// resolved against the schema, and the lookup of an existing object by its key.
//
// Both run on the calling thread's current connection.
#ifndef KVXML_KEYS_H
#define KVXML_KEYS_H

#include <string>
#include <vector>

#include "kvxml/format.h"
#include "kvxml/importer.h"

namespace kvxml {

// Resolves `keys` into document->keys. A declaration naming no attribute of its class,
// no index or no dictionary fails with KORVANE_ERROR (the client's status kept), one
// with neither KvIndex nor KvEntryPointDictionary with ERROR; the text is the
// declaration's message. Outside a transaction or version access each lookup runs in a
// version access of its own.
KvStatus ResolveKeyDeclarations(const std::vector<KeyDeclarationWords>& keys, XMLDocument* document);

// The object of class `class_oid` whose key equals `text`, through the declaration's
// dictionary or index; *found is 0 when there is none. ERROR when a dictionary finds
// several objects or the declaration has neither.
KvStatus FindByKey(const XMLKeyDeclaration& key, KvOid class_oid, const std::string& text, KvOid* found);

}  // namespace kvxml

#endif  // KVXML_KEYS_H
