// The text form of each value type in a data document: how the reader splits an
// attribute element's text and how the writer joins a value's elements. One table serves
// both sides.
#ifndef KVXML_VALUEFORMS_H
#define KVXML_VALUEFORMS_H

#include <cstdint>

namespace kvxml {

enum class TextForm {
  kString,        // the text itself (strings and texts)
  kScalar,        // one scalar
  kBlankList,     // scalars separated by blanks (read: blanks, tabs and newlines)
  kDateList,      // dates or timestamps separated by ", " (read: commas)
  kIntervalList,  // intervals, likewise
  kNumericList,   // numerics, likewise
  kStringList,    // one element per entry
  kBytes,         // hexadecimal digits, two to a byte
  kLeave,         // KV_NULL: no text
  kAny,           // KV_ANY: by the KvBasicType name in force
};

struct ValueForm {
  int32_t type;
  TextForm form;
  int32_t element;  // the scalar type of one element (of the value itself for scalars)
  bool array;       // an array type (rank 1 is written; higher ranks are not)
};

// The form of `type`, or null for a type the format has no text for.
const ValueForm* FormOf(int32_t type);

// True for the byte values written in pieces: KV_BYTES, KV_AUDIO, KV_IMAGE, KV_VIDEO.
bool IsPiecedBytes(int32_t type);

}  // namespace kvxml

#endif  // KVXML_VALUEFORMS_H
