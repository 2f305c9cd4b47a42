// The text of one attribute element read as a value of the attribute's type, in the form
// the client's set call takes. Reading is apart from setting (convert.h), so that every
// text form and refusal can be checked without a server.
//
// Threading: pure functions; a refusal is reported into the calling thread's text.
#ifndef KVXML_VALUETEXT_H
#define KVXML_VALUETEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "kvxml/importer.h"

namespace kvxml {

// What reading needs to know of the attribute an element sets.
struct AttributeFacts {
  KvOid attribute = 0;
  int32_t type = 0;    // the basic type of the attribute's type object
  int precision = 19;  // numerics
  int scale = 2;
  bool utf16 = false;  // strings: the attribute's type holds its characters in UTF-16
  KvOid object = 0;    // the object the value is for, which a size refusal names
};

// One element's value, ready for the set call.
struct ElementValue {
  enum class Action {
    kLeave,    // the attribute is left as it is
    kSetNull,  // the value becomes null
    kSet,      // the value below is set
    kPiece,    // a piece of a byte value: `data` written at the start (segment 1) or appended
  };
  Action action = Action::kLeave;
  int32_t type = 0;           // the type the value is set with
  bool list = false;          // a list or array value: rank 1 with `count` elements
  bool accumulates = false;   // repeated elements of one object add to the list
  bool first_segment = false; // kPiece: segment "1"
  uint32_t count = 0;         // elements of a list
  // A scalar's or the elements' bytes in the caller's form; strings with two zero bytes.
  std::vector<uint8_t> data;
  // String lists and arrays: each entry's characters with two zero bytes, or null.
  std::vector<std::vector<uint8_t>> entries;
  std::vector<bool> null_entries;

  // Appends the elements of `more` (of the same type) to this list value.
  void Append(ElementValue&& more);
  // The pointer the set call takes: the scalar or the first element; null for an empty
  // list. String lists: `pointers` is filled with one pointer per entry.
  void* Pointer(std::vector<const char*>* pointers);
};

// Reads the element `value` for the attribute described by `facts`. `any_type_name` is the
// KvBasicType name in force for KV_ANY attributes. SUCCESS with *out filled (kLeave when
// the element changes nothing); INVALATTVALUE with the attribute, the element's text and
// the refusal; TYPENOTSUPPORTED for a type the format has no text form for; KORVANE_ERROR
// with the client's text for a numeric list element the client cannot read.
KvStatus ReadElementValue(const XMLValue& value, const AttributeFacts& facts, const std::string& any_type_name,
                          ElementValue* out);

// An element's text in the BYTES form (CharEncoding="BYTES": the hexadecimal of the bytes of
// a text XML cannot carry): kDecoded with those bytes in *text, kBad when its text is no
// hexadecimal, kPlain for an element not in that form (*text untouched).
enum class BytesForm { kPlain, kDecoded, kBad };
BytesForm DecodeBytesForm(const XMLValue& value, std::string* text);

// INVALATTVALUE for an element of `attribute` (named `name` in the document): the
// attribute's number, `text` as the value, and `reason` followed by the attribute's name.
KvStatus RefuseElement(KvOid attribute, const std::string& name, const std::string& reason, const std::string& text);

// True for the types whose values are texts (strings, texts and their lists and arrays).
bool HoldsText(int32_t type);

// Bytes of one value of scalar `type` in the caller's form (0 for strings and non-scalars).
size_t CallerSize(int32_t type);

}  // namespace kvxml

#endif  // KVXML_VALUETEXT_H
