// One attribute value of one object written as attribute elements, in the text form of
// its type: the writing side of the value table of the document format.
#ifndef KVXML_VALUEWRITER_H
#define KVXML_VALUEWRITER_H

#include <string>
#include <string_view>

#include "exportschema.h"
#include "exportsink.h"

namespace kvxml {

// How a document is written.
enum class ExportForm {
  kPlain,     // no identifiers; relationships name their targets by an entry-point value
  kOid,       // identifiers on objects and references, KvBasicType on every value
  kIndented,  // plain, indented by depth, relationship targets written in full
};

class ValueWriter {
 public:
  ValueWriter(ExportSink& sink, ExportForm form) : sink_(sink), form_(form) {}

  // Writes the value of `attribute` of `object` (loaded in the client cache), indented by
  // `depth` in the indented form. A default value writes nothing, except a byte value in
  // the file forms; a null value writes its KV_NULL element; an array of rank 2 or more
  // is announced on standard output and written without its value (refused with
  // TYPENOTSUPPORTED in the indented form, like every array there).
  // `even_default` writes a default value too (a key that finds the object).
  KvStatus Write(KvOid object, const ExportAttribute& attribute, int depth, bool even_default = false);
  // True in *usable when the value is a string that its element carries as plain text, as
  // a key looked up by that text must be.
  KvStatus PlainString(KvOid object, const ExportAttribute& attribute, bool* usable);

 private:
  std::string Indent(int depth) const;
  // "<name" with, in the oid form, the value's KvBasicType.
  std::string Open(const ExportAttribute& attribute, int32_t type, int depth) const;
  KvStatus Element(const std::string& open, const std::string& extra, const std::string& text,
                   const ExportAttribute& attribute);
  KvStatus WritePieces(KvOid object, const ExportAttribute& attribute, int32_t type, int depth);
  KvStatus WriteStringList(const ExportAttribute& attribute, int32_t type, const void* value, KvSize count,
                           int depth);
  // A text in 8-bit characters: escaped, or in the BYTES form when XML cannot carry it.
  KvStatus TextElement(const std::string& open, std::string_view text, const ExportAttribute& attribute);

  ExportSink& sink_;
  ExportForm form_;
};

// The text of one scalar of `type` held in the caller's form at `value`, as the document
// format writes it (escaped where it is text). `value_type` names the value in a printer
// failure's SYSTEMERROR text.
KvStatus ScalarText(int32_t type, const void* value, int32_t value_type, std::string* out);

}  // namespace kvxml

#endif  // KVXML_VALUEWRITER_H
