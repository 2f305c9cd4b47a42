// The process-wide table of document handles, as the importer reaches it.
#ifndef KVXML_HANDLES_INTERNAL_H
#define KVXML_HANDLES_INTERNAL_H

#include <memory>

#include "kvxml/importer.h"
#include "parsecontext.h"

namespace kvxml {

// An open handle: its parse context and the document record it owns.
struct OpenDocument {
  std::unique_ptr<ParseContext> context;
  std::unique_ptr<XMLDocument> document;
};

// The open document of `handle`, or null when the handle is not open. The entry stays
// valid until the handle is closed.
OpenDocument* FindOpenDocument(int handle);

// The importer's current document (the one XMLOpenDocument opened last), or null.
XMLDocument* CurrentDocument();

}  // namespace kvxml

#endif  // KVXML_HANDLES_INTERNAL_H
