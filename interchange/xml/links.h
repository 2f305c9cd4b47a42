// What the links of an import need besides adding and removing successors: the facts of
// a relationship, the order of ordered relationships, and the bounds of the inverse side.
//
// Adding a successor appends the object to the successor's inverse relationship, so the
// side of a link that a document reads second finds the link made and in the order of
// the first side. The objects' elements say the order each side holds, and it is put
// right once every element of the document (or batch) is applied. The bounds of an
// object's own relationships are checked with the object; those of the inverse side
// that a link changed are checked here, as the client checks them at a commit.
//
// Runs on the calling thread's current connection; a failed client call is reported as
// KORVANE_ERROR with the client's text.
#ifndef KVXML_LINKS_H
#define KVXML_LINKS_H

#include <functional>
#include <vector>

#include "kvxml/importer.h"

namespace kvxml {

// The facts of `relationship`, read once per context.
KvStatus RelationshipFactsOf(XMLApplyContext& context, KvOid relationship, XMLRelationshipFacts* facts);

// Notes that `object`'s element named `successors` for `relationship`, in that order;
// nothing for a relationship that keeps no order.
KvStatus NoteLinkOrder(XMLApplyContext& context, KvOid object, KvOid relationship, std::vector<KvOid> successors);

// Notes that adding `successor` to `relationship` (or removing it) changed the
// successor's side of the link, the inverse relationship.
KvStatus NoteInverseSide(XMLApplyContext& context, KvOid relationship, KvOid successor);

// Puts every noted ordered relationship in its noted order and forgets the notes. When
// the inverse keeps an order too, the links of both sides are made again so that each
// side gets its own order (an object whose element was not read keeps the order it had).
KvStatus OrderLinks(XMLApplyContext& context);

// Checks the bounds and successor classes of the noted inverse sides, but of the objects
// `skip` names, and forgets the notes.
KvStatus CheckInverseSides(XMLApplyContext& context, const std::function<bool(KvOid)>& skip);

}  // namespace kvxml

#endif  // KVXML_LINKS_H
