// The `kv_xml` instruction applied to a document record.
#include "instruction.h"

#include "keys.h"
#include "kvxml/format.h"
#include "kvxml/status.h"

namespace kvxml {

// The returned handler keeps both raw pointers, so the document and the state must outlive it.
// Container mode and oid form are only switched on here, so a repeated instruction cannot turn
// them off again.
ParseState::InstructionHandler InstructionHandlerFor(XMLDocument* document, ParseState* state) {
  return [document, state](const std::string& data) -> KvStatus {
    InstructionWords words;
    if (!ReadInstructionWords(data, &words)) return STS_KVXML_INVALXML;
    if (words.container) document->container = true;
    if (words.oid) document->oid_form = true;
    if (words.has_prealloc) document->prealloc = words.prealloc;
    state->SetContainer(document->container);
    // A repeated instruction keeps the table that exists, whatever its new prealloc.
    if (document->oid_form && !document->run.oid_table) {
      document->run.oid_table =
          std::make_unique<XMLOidTable>(document->prealloc > 0 ? document->prealloc : kDefaultPrealloc);
    }
    return ResolveKeyDeclarations(words.keys, document);
  };
}

}  // namespace kvxml
