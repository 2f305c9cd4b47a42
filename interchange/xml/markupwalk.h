// Walking the markup of one top-level element: what the element tree and the importer
// both read from it.
#ifndef KVXML_MARKUPWALK_H
#define KVXML_MARKUPWALK_H

#include <string>
#include <vector>

#include "kvxml/markup.h"

namespace kvxml {

inline bool IsStartKind(XMLMarkupKind kind) {
  return kind == kMarkupTopStart || kind == kMarkupStart || kind == kMarkupKeyStart;
}

// The attribute records at *pos (each name followed by its value), moving *pos past
// them; the key mark counts as the attribute KvPrimaryKey with the value yes.
std::vector<XMLTagAttribute> ReadTagAttributes(const XMLMarkupList& markup, size_t* pos);

// The position just past the end tag of the element whose content starts at `pos`.
size_t SkipElement(const XMLMarkupList& markup, size_t pos);

// Every text record in [begin, end), nested elements included; *has_text tells whether
// there was any.
std::string TextBetween(const XMLMarkupList& markup, size_t begin, size_t end, bool* has_text);

}  // namespace kvxml

#endif  // KVXML_MARKUPWALK_H
