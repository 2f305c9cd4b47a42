// Building the generic element tree from the markup of one top-level element.
#ifndef KVXML_ELEMENTTREE_INTERNAL_H
#define KVXML_ELEMENTTREE_INTERNAL_H

#include "kvxml/document.h"
#include "kvxml/markup.h"

namespace kvxml {

// Fills `element` from `markup`: the top-level start tag names it and its XML
// attributes become the element's; each nested element is a value child when its own
// end tag, or non-blank text, comes before any start tag and its first attribute is not
// KvRelationship, else a reference child whose content is read by the same rules. A
// value child's text is every text inside it, nested elements included. Text between
// children is skipped.
void BuildElementTree(const XMLMarkupList& markup, XMLElement* element);

}  // namespace kvxml

#endif  // KVXML_ELEMENTTREE_INTERNAL_H
