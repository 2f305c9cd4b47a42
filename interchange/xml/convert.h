// The one entry through which the importer writes a value: the element's text and tag
// attributes are converted by the attribute's type and the value is set on the object
// through the client interface on the current connection.
#ifndef KVXML_CONVERT_H
#define KVXML_CONVERT_H

#include "kvxml/importer.h"

namespace kvxml {

// Sets `value` on `object`. An element whose KvBasicType is exactly "KV_NULL" sets the
// value null whatever the attribute's type; a string (or text) with Nullpointer is null,
// with CharEncoding "UTF16" its hexadecimal text is the UTF-16 value, else it is the
// text ("" without one); an attribute of type KV_NULL is left untouched. NOATTTYPE when
// the attribute's type cannot be read, INVALATTVALUE with the refusal text when the text
// is no value of the type, TYPENOTSUPPORTED for a type this reader does not convert,
// KORVANE_ERROR when setting fails.
KvStatus SetValueFromText(XMLApplyContext& context, KvOid object, const XMLValue& value);

}  // namespace kvxml

#endif  // KVXML_CONVERT_H
