// Walking the markup of one top-level element.
#include "markupwalk.h"

#include "kvxml/format.h"

namespace kvxml {

std::vector<XMLTagAttribute> ReadTagAttributes(const XMLMarkupList& markup, size_t* pos) {
  std::vector<XMLTagAttribute> attributes;
  while (*pos < markup.size()) {
    const XMLMarkup& record = markup[*pos];
    if (record.kind == kMarkupKeyAttr) {
      attributes.push_back({kAttrPrimaryKey, "yes"});
      ++*pos;
      continue;
    }
    if (record.kind != kMarkupAttrName && record.kind != kMarkupRelationship) break;
    // A name record that is last in the list, or is followed by anything but a value, gets an
    // empty value and moves *pos by one instead of two.
    const bool has_value = *pos + 1 < markup.size() && markup[*pos + 1].kind == kMarkupAttrValue;
    attributes.push_back({record.text, has_value ? markup[*pos + 1].text : std::string()});
    *pos += has_value ? 2 : 1;
  }
  return attributes;
}

size_t SkipElement(const XMLMarkupList& markup, size_t pos) {
  // The element's own start is already behind `pos`, so one end is owed from the outset. With the
  // records text, start, end, end the depth goes 1, 2, 1, 0 and the result is `pos` + 4.
  int depth = 1;
  for (; pos < markup.size(); ++pos) {
    if (IsStartKind(markup[pos].kind)) ++depth;
    if (markup[pos].kind == kMarkupEnd && --depth == 0) return pos + 1;
  }
  // Without a matching end tag the result is the size of the list, which also ends the callers'
  // loops.
  return pos;
}

std::string TextBetween(const XMLMarkupList& markup, size_t begin, size_t end, bool* has_text) {
  std::string text;
  *has_text = false;
  for (size_t i = begin; i < end; ++i) {
    if (markup[i].kind != kMarkupText) continue;
    *has_text = true;
    text += markup[i].text;
  }
  return text;
}

}  // namespace kvxml
