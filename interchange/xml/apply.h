// Writing parsed objects into the database through the client interface on the current
// connection: by primary keys, or by the document-oid table in the oid form.
#ifndef KVXML_APPLY_H
#define KVXML_APPLY_H

#include "kvxml/importer.h"

namespace kvxml {

// What an object is applied against: the document's declarations and form, and the run
// objects of the import.
struct ApplyTarget {
  const XMLDocument* document;
  XMLRunObjects* run;
};

// The target of `context` for `document`: the context's own run objects when it has
// them, else the document's.
ApplyTarget TargetFor(XMLApplyContext& context, XMLDocument* document);

// Applies `object` as a top-level object. The caller has counted it as read and created;
// finding it already in the database takes the created count back, unless the object was
// made earlier in the run for a reference and this is its own element. The identifiers
// go to the context's parsed and created lists. The first failure stops the object (what
// was written stays in the transaction).
KvStatus ApplyTopLevel(XMLApplyContext& context, const ApplyTarget& target, const XMLObject& object);

// Puts the ordered relationships the applied elements named in their order (links.h),
// checks the bounds of the inverse sides their links changed, then runs the client's object
// checks (a value for every attribute that takes no null ...) on each object whose values
// were written since the list was last emptied, and empties the lists.
// The import turns the checks at commit off, for the objects made for a reference that
// wait for their own element; those are left out here until it comes. The first failure
// is returned with the client's text.
KvStatus CheckWrittenObjects(XMLApplyContext& context, const ApplyTarget& target);

}  // namespace kvxml

#endif  // KVXML_APPLY_H
