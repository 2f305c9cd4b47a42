// The XML data document format shared by the reader and the writer: the fixed names
// of its XML attributes and words, entity escaping, the hexadecimal codec of byte and
// UTF-16 values, value-type names and the words of the `kv_xml` processing
// instruction.
//
// Threading: pure functions over their arguments.
#ifndef KVXML_FORMAT_H
#define KVXML_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvxml {

// Names of the format, fixed.
inline constexpr char kInstructionTarget[] = "kv_xml";
inline constexpr char kAttrOid[] = "oid";
inline constexpr char kAttrBasicType[] = "KvBasicType";
inline constexpr char kAttrCharEncoding[] = "CharEncoding";
inline constexpr char kAttrNullpointer[] = "Nullpointer";
inline constexpr char kAttrEmptylist[] = "Emptylist";
inline constexpr char kAttrSegment[] = "segment";
inline constexpr char kAttrSegTotal[] = "seg_total";
inline constexpr char kAttrPrimaryKey[] = "KvPrimaryKey";
inline constexpr char kAttrRelationship[] = "KvRelationship";
inline constexpr char kAttrAction[] = "KvAction";
inline constexpr char kNullTypeName[] = "KV_NULL";
inline constexpr char kUtf16Encoding[] = "UTF16";
// CharEncoding of a text given as the hexadecimal of its bytes: the form of a text that XML
// cannot carry (see XmlCarries).
inline constexpr char kBytesEncoding[] = "BYTES";
// Bytes of one piece of a byte value.
inline constexpr size_t kBytePieceSize = 0x1EC00;
// Size of the document-oid table when the instruction gives no number.
inline constexpr int32_t kDefaultPrealloc = 1000;
// Most primary-key declarations of one document.
inline constexpr int kMaxKeyDeclarations = 10;

// True when the texts are equal ignoring the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// `text` with &, <, >, " and ' written as their five entities, and a carriage return as
// the character reference &#13; (a reader would take a raw one for a line end).
std::string EscapeText(std::string_view text);

// True when an XML 1.0 document carries `text` as element text: it is UTF-8 and each of its
// characters is one XML allows (no control character but tab, line feed and carriage
// return, no U+FFFE or U+FFFF). A text it does not carry is written in the BYTES form.
bool XmlCarries(std::string_view text);

// The XML 1.0 characters: what a character reference may name, and what XmlCarries allows.
bool IsXmlCharacter(uint32_t code);

// The words of `text`: the runs of characters between separators (`is_separator`), in
// order. The views point into `text`.
std::vector<std::string_view> SplitWords(std::string_view text, bool (*is_separator)(char));

// Two upper-case hexadecimal digits per byte, appended to *out.
void AppendHex(const void* bytes, size_t size, std::string* out);

// Decodes pairs of hexadecimal digits (either case) into bytes appended to *out.
// Returns false, leaving *out unchanged, when `text` holds an odd number of characters
// or any character that is no hexadecimal digit.
bool DecodeHex(std::string_view text, std::vector<uint8_t>* out);

// The code of a value-type name compared ignoring case ("kv_integer" gives KV_INTEGER),
// or 0 for a text that names no type.
int32_t TypeFromNameNoCase(std::string_view name);

// One `KvPrimaryKey` declaration as the instruction words give it.
struct KeyDeclarationWords {
  enum class Access { kNone, kIndex, kDictionary };
  std::string class_name;  // before the "::"
  std::string attribute;   // after the "::" (the whole text when there is none)
  Access access = Access::kNone;
  std::string access_name;  // the index's or dictionary's name
};

// What the words of one `kv_xml` instruction say.
struct InstructionWords {
  bool container = false;
  bool oid = false;
  bool has_prealloc = false;
  int32_t prealloc = 0;  // kDefaultPrealloc when the word stands without a number
  std::vector<KeyDeclarationWords> keys;
};

// Reads the data of a `kv_xml` instruction: words separated by blanks, tabs, newlines,
// carriage returns or '='. Words other than container, oid, prealloc and KvPrimaryKey
// (matched with their case) are ignored. Returns false when the data declares more than
// kMaxKeyDeclarations primary keys.
bool ReadInstructionWords(std::string_view data, InstructionWords* out);

}  // namespace kvxml

#endif  // KVXML_FORMAT_H
