// The handler of a document's `kv_xml` instruction: its words set the document record
// (container mode, oid form, `prealloc`, primary keys) and the parse state's form.
#ifndef KVXML_INSTRUCTION_H
#define KVXML_INSTRUCTION_H

#include "kvxml/importer.h"
#include "parsestate.h"

namespace kvxml {

// A handler that fills `document` and tells `state` whether the body is a container.
// The oid form always has a document-oid table (sized by `prealloc`, else the default).
// More primary keys than a document may hold make the instruction a syntax error;
// a declaration that cannot be resolved fails with its status.
ParseState::InstructionHandler InstructionHandlerFor(XMLDocument* document, ParseState* state);

}  // namespace kvxml

#endif  // KVXML_INSTRUCTION_H
