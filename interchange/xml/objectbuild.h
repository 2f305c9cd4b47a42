// Parsed objects built from the markup of one top-level element against the schema, on
// the calling thread's current connection.
#ifndef KVXML_OBJECTBUILD_H
#define KVXML_OBJECTBUILD_H

#include <memory>

#include "kvxml/importer.h"
#include "kvxml/markup.h"

namespace kvxml {

// Builds the object of `markup`: the top-level start tag names its class; a nested
// element naming an attribute of the enclosing object's class is a value (the value of
// a declared key becomes the object's key value); one naming a relationship of it (by its
// KvRelationship attribute, by the second attribute after a leading `oid`, or by its own
// name) is a link whose target object is read from the element's content; any other
// element is skipped with its content. Object elements are counted in
// stats->elements_read. KORVANE_ERROR when a class cannot be found or a schema lookup
// fails otherwise.
KvStatus BuildObject(const XMLMarkupList& markup, const XMLDocument& document, XMLImportStats* stats,
                     std::unique_ptr<XMLObject>* object);

}  // namespace kvxml

#endif  // KVXML_OBJECTBUILD_H
