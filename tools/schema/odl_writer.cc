// The KVODL writer: a database's schema as one KVODL file (header, meta-schema extension,
// shared attributes and relationships, interfaces, global indexes).
#include <cctype>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "schema_reader.h"
#include "schema_writers.h"
#include "sdl_context.h"

namespace {

// Wraps a C string so that + can join it to a literal. Two char pointers can't be added, so the
// clauses built from line_break below need one std::string operand.
std::string Text(const char* text) { return text; }

// One row per value type code, with each group of three texts chosen by encoding. A UTF-8
// KV_STRING_LIST, for example, opens with List<String UTF8>{, wraps each element in UTF8( and ),
// and closes with a brace. Scalar rows leave the element columns as {} since they have no
// elements. The opening words must stay spellings that the KVODL grammar reads as literals, or a
// written file could not be loaded again.
const SdlValueForm kOdlForms[] = {
    // code, list, open, element open, element close, close, empty (plain, UTF-8, UTF-16)
    {KV_ANY, false, {"", "", ""}, {}, {}, {"", "", ""}, {"NULL", "NULL", "NULL"}},
    {KV_NULL, false, {"", "", ""}, {}, {}, {"", "", ""}, {"NULL", "NULL", "NULL"}},
    {KV_AUDIO, false, {"Audio(", "Audio(", "Audio("}, {}, {}, {")", ")", ")"}, {"Audio()", "Audio()", "Audio()"}},
    {KV_IMAGE, false, {"Image(", "Image(", "Image("}, {}, {}, {")", ")", ")"}, {"Image()", "Image()", "Image()"}},
    {KV_VIDEO, false, {"Video(", "Video(", "Video("}, {}, {}, {")", ")", ")"}, {"Video()", "Video()", "Video()"}},
    {KV_TEXT, false, {"Text(", "Text UTF8(", "Text UTF16("}, {}, {}, {")", ")", ")"},
     {"Text(NULL)", "Text UTF8(NULL)", "Text UTF16(NULL)"}},
    {KV_CHAR, false, {"", "", ""}, {}, {}, {"", "", ""}, {"", "", ""}},
    {KV_BOOLEAN, false, {"", "", ""}, {}, {}, {"", "", ""}, {"", "", ""}},
    {KV_BOOLEAN_LIST, true, {"List<Boolean>{ ", "List<Boolean>{ ", "List<Boolean>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"List<Boolean>{} ", "List<Boolean>{} ", "List<Boolean>{} "}},
    {KV_STRING, false, {"", "UTF8(", "UTF16("}, {}, {}, {"", ")", ")"}, {"String(NULL)", "UTF8(NULL)", "UTF16(NULL)"}},
    {KV_STRING_LIST, true, {"List<String>{ ", "List<String UTF8>{ ", "List<String UTF16>{ "}, {"", "UTF8(", "UTF16("},
     {"", ")", ")"}, {" }", " }", " }"}, {"List<String>{}", "List<String UTF8>{}", "List<String UTF16>{}"}},
    {KV_STRING_ARRAY, true, {"Array<String>{ ", "Array<String>{ ", "Array<String>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"Array<String>{} ", "Array<String>{} ", "Array<String>{} "}},
    {KV_DOUBLE, false, {"Double(", "Double(", "Double("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_DOUBLE_LIST, true, {"List<Double>{ ", "List<Double>{ ", "List<Double>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"List<Double>{} ", "List<Double>{} ", "List<Double>{} "}},
    {KV_DOUBLE_ARRAY, true, {"Array<Double>{ ", "Array<Double>{ ", "Array<Double>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"Array<Double>{} ", "Array<Double>{} ", "Array<Double>{} "}},
    {KV_FLOAT, false, {"Float(", "Float(", "Float("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_FLOAT_LIST, true, {"List<Float>{ ", "List<Float>{ ", "List<Float>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"List<Float>{} ", "List<Float>{} ", "List<Float>{} "}},
    {KV_FLOAT_ARRAY, true, {"Array<Float>{ ", "Array<Float>{ ", "Array<Float>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"Array<Float>{} ", "Array<Float>{} ", "Array<Float>{} "}},
    {KV_DATE, false, {"Date(", "Date(", "Date("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_DATE_LIST, true, {"List<Date>{ ", "List<Date>{ ", "List<Date>{ "}, {"Date(", "Date(", "Date("},
     {")", ")", ")"}, {" }", " }", " }"}, {"List<Date>{} ", "List<Date>{} ", "List<Date>{} "}},
    {KV_TIMESTAMP, false, {"Timestamp(", "Timestamp(", "Timestamp("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_TIMESTAMP_LIST, true, {"List<Timestamp>{ ", "List<Timestamp>{ ", "List<Timestamp>{ "},
     {"Timestamp(", "Timestamp(", "Timestamp("}, {")", ")", ")"}, {" }", " }", " }"},
     {"List<Timestamp>{} ", "List<Timestamp>{} ", "List<Timestamp>{} "}},
    {KV_INTERVAL, false, {"Interval(", "Interval(", "Interval("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_INTERVAL_LIST, true, {"List<Interval>{ ", "List<Interval>{ ", "List<Interval>{ "},
     {"Interval(", "Interval(", "Interval("}, {")", ")", ")"}, {" }", " }", " }"},
     {"List<Interval>{} ", "List<Interval>{} ", "List<Interval>{} "}},
    {KV_BYTE, false, {"Byte(", "Byte(", "Byte("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_BYTES, true, {"List<Byte>{ ", "List<Byte>{ ", "List<Byte>{ "}, {"", "", ""}, {"", "", ""}, {" }", " }", " }"},
     {"List<Byte>{} ", "List<Byte>{} ", "List<Byte>{} "}},
    {KV_BYTE_ARRAY, true, {"Array<Byte>{ ", "Array<Byte>{ ", "Array<Byte>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"Array<Byte>{} ", "Array<Byte>{} ", "Array<Byte>{} "}},
    {KV_SHORT, false, {"Short(", "Short(", "Short("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_SHORT_LIST, true, {"List<Short>{ ", "List<Short>{ ", "List<Short>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"List<Short>{} ", "List<Short>{} ", "List<Short>{} "}},
    {KV_SHORT_ARRAY, true, {"Array<Short>{ ", "Array<Short>{ ", "Array<Short>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"Array<Short>{} ", "Array<Short>{} ", "Array<Short>{} "}},
    {KV_INTEGER, false, {"", "", ""}, {}, {}, {"", "", ""}, {"", "", ""}},
    {KV_INTEGER_LIST, true, {"List<Integer>{ ", "List<Integer>{ ", "List<Integer>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"List<Integer>{} ", "List<Integer>{} ", "List<Integer>{} "}},
    {KV_INTEGER_ARRAY, true, {"Array<Integer>{ ", "Array<Integer>{ ", "Array<Integer>{ "}, {"", "", ""},
     {"", "", ""}, {" }", " }", " }"}, {"Array<Integer>{} ", "Array<Integer>{} ", "Array<Integer>{} "}},
    {KV_LONG, false, {"Long(", "Long(", "Long("}, {}, {}, {")", ")", ")"}, {"", "", ""}},
    {KV_LONG_LIST, true, {"List<Long>{ ", "List<Long>{ ", "List<Long>{ "}, {"", "", ""}, {"", "", ""},
     {" }", " }", " }"}, {"List<Long>{} ", "List<Long>{} ", "List<Long>{} "}},
    {KV_NUMERIC, false, {"Numeric(", "Numeric(", "Numeric("}, {}, {}, {")", ")", ")"},
     {"Numeric(NULL)", "Numeric(NULL)", "Numeric(NULL)"}},
    {KV_NUMERIC_LIST, true, {"List<Numeric>{ ", "List<Numeric>{ ", "List<Numeric>{ "},
     {"Numeric(", "Numeric(", "Numeric("}, {")", ")", ")"}, {"}", "}", "}"},
     {"List<Numeric>{}", "List<Numeric>{}", "List<Numeric>{}"}},
};

}  // namespace

// Appends a quoted character literal to what `out` already holds. Bytes 7 to 13 index kLetters
// after subtracting 7, so a newline (10) picks entry 3 and prints as '\n'. Space has its own
// branch because isgraph is false for it, and it would otherwise end up as hex.
void odl_print_char_literal(std::string* out, char value) {
  static const char kLetters[] = "abtnvfr";  // bytes 7 to 13
  // Goes through unsigned char because isgraph is undefined for negative values and a signed char
  // would sign-extend in the hex branch. Byte 0xE9 must print as \xE9, not as \xFFFFFFE9.
  const unsigned char c = static_cast<unsigned char>(value);
  *out += '\'';
  if (c >= 7 && c <= 13) {
    *out += '\\';
    *out += kLetters[c - 7];
  } else if (c == ' ') {
    *out += ' ';
  } else if (c == '"' || c == '\'' || c == '\\') {
    *out += '\\';
    *out += static_cast<char>(c);
  } else if (std::isgraph(c)) {
    *out += static_cast<char>(c);
  } else {
    // The longest text is a backslash, an x and two hex digits, five bytes with the terminator, so
    // eight are enough as long as `c` is a single byte.
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%X", static_cast<unsigned>(c));
    *out += hex;
  }
  *out += '\'';
}

namespace {

// A floating-point literal of KVODL: the shortest text that reads back, with a point when
// it has neither point nor exponent (a bare integer is no floating-point literal).
bool PrintOdlReal(std::string* out, double value, bool as_float) {
  std::string text;
  // The text is built in a local string, so when the conversion fails the caller's `out` is left
  // as it was.
  if (!sdl_shortest_real(value, as_float, 'g', &text)) return false;
  // The text 3 becomes 3.0, while 0.5 and 1e+20 stay as they are because they already have a point
  // or an exponent.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  *out += text;
  return true;
}

}  // namespace

// Joins ready-made pieces into a type name. Each piece is either empty or carries its own
// punctuation, so nothing is inserted here: size <20>, enc " UTF8" and elements ", 5" give
// List<String<20> UTF8, 5> for KV_STRING_LIST. A piece that a type does not use is dropped
// silently, and an unknown code gives an empty text, not an error.
std::string odl_type_text(int32_t code, const std::string& size, const std::string& elements,
                          const std::string& precision, const std::string& enc) {
  std::string text;
  switch (code) {
    case KV_ANY: text = "Any"; break;
    case KV_NULL: text = "NULL"; break;
    case KV_AUDIO: text = "Audio" + size; break;
    case KV_IMAGE: text = "Image" + size; break;
    case KV_VIDEO: text = "Video" + size; break;
    case KV_TEXT: text = "Text" + size + enc; break;
    case KV_CHAR: text = "Char"; break;
    case KV_BOOLEAN: text = "Boolean"; break;
    case KV_BOOLEAN_LIST: text = "List<Boolean" + elements + ">"; break;
    case KV_STRING: text = "String" + size + enc; break;
    case KV_STRING_LIST: text = "List<String" + size + enc + elements + ">"; break;
    // The encoding piece is left out for string arrays, in line with their row in kOdlForms, which
    // has the same texts for all three encodings.
    case KV_STRING_ARRAY: text = "Array<String" + size + elements + ">"; break;
    case KV_DOUBLE: text = "Double"; break;
    case KV_DOUBLE_LIST: text = "List<Double" + elements + ">"; break;
    case KV_DOUBLE_ARRAY: text = "Array<Double" + elements + ">"; break;
    case KV_FLOAT: text = "Float"; break;
    case KV_FLOAT_LIST: text = "List<Float" + elements + ">"; break;
    case KV_FLOAT_ARRAY: text = "Array<Float" + elements + ">"; break;
    case KV_DATE: text = "Date"; break;
    case KV_DATE_LIST: text = "List<Date" + elements + ">"; break;
    case KV_TIMESTAMP: text = "Timestamp"; break;
    case KV_TIMESTAMP_LIST: text = "List<Timestamp" + elements + ">"; break;
    case KV_INTERVAL: text = "Interval"; break;
    case KV_INTERVAL_LIST: text = "List<Interval" + elements + ">"; break;
    case KV_BYTE: text = "Byte"; break;
    // As a type this is spelled Bytes with a size, although a value of the same code is written as
    // List<Byte>{ ... } by kOdlForms.
    case KV_BYTES: text = "Bytes" + size; break;
    case KV_BYTE_ARRAY: text = "Array<Byte" + elements + ">"; break;
    case KV_SHORT: text = "Short"; break;
    case KV_SHORT_LIST: text = "List<Short" + elements + ">"; break;
    case KV_SHORT_ARRAY: text = "Array<Short" + elements + ">"; break;
    case KV_INTEGER: text = "Integer"; break;
    case KV_INTEGER_LIST: text = "List<Integer" + elements + ">"; break;
    case KV_INTEGER_ARRAY: text = "Array<Integer" + elements + ">"; break;
    case KV_LONG: text = "Long"; break;
    case KV_LONG_LIST: text = "List<Long" + elements + ">"; break;
    case KV_NUMERIC: text = "Numeric" + precision; break;
    case KV_NUMERIC_LIST: text = "List<Numeric" + precision + elements + ">"; break;
    default: break;
  }
  return text;
}

// Reads the stored type's code, encoding and limits and turns them into the pieces odl_type_text
// expects. Encoding 5 adds UTF8, 9 adds UTF16, and other values add nothing. When a read fails it
// returns false and leaves `text` unchanged.
bool odl_stored_type_text(SdlSchemaReader& reader, KvOid type, std::string* text) {
  int32_t code = 0;
  int32_t encoding = 0;
  SdlTypeDetails details;
  if (!reader.Int(type, "KvBasicType", &code) || !reader.Int(type, "KvCharacterEncoding", &encoding) ||
      !sdl_read_type_details(reader, type, &details)) {
    return false;
  }
  // A maximum of zero or less means that no limit is written, so the brackets disappear along with
  // the number.
  const std::string size = details.max_size > 0 ? "<" + std::to_string(details.max_size) + ">" : "";
  // The leading comma belongs to the piece, because it follows the element type inside the angle
  // brackets: 5 gives ", 5", as in List<Integer, 5>.
  const std::string elements = details.max_elements > 0 ? ", " + std::to_string(details.max_elements) : "";
  // Precision and scale are written together, the scale even when it is 0: precision 10 and scale
  // 2 give (10,2).
  const std::string precision =
      details.has_precision ? "(" + std::to_string(details.precision) + "," + std::to_string(details.scale) + ")" : "";
  *text = odl_type_text(code, size, elements, precision, encoding == 5 ? " UTF8" : encoding == 9 ? " UTF16" : "");
  return true;
}

// Bundles the form table with the literal printers for the shared value formatter. The row count
// is computed from the array, so a new row in kOdlForms needs no change here.
const SdlValueDialect kOdlDialect = {kOdlForms, sizeof kOdlForms / sizeof kOdlForms[0], odl_print_string_literal,
                                     odl_print_char_literal, nullptr, PrintOdlReal};

namespace {

// The writer of one KVODL file.
class OdlWriter {
 public:
  // Keeps references only, so the reader and the output must outlive the writer. The marks that
  // stop classes and relationships from being declared twice are held by the reader, not by this
  // object.
  OdlWriter(SdlSchemaReader& reader, SdlOutput& out) : r_(reader), out_(out) {}

  // Runs the sections in file order and stops at the first that fails; text put before the failure
  // is not taken back here. The order matters because each section leaves marks for later ones:
  // the meta-schema pass marks the meta-classes and writes their subclasses, and the shared
  // section marks relationships that interfaces must not repeat as readonly.
  bool WriteSchema(const std::string& host, const std::string& database) {
    WriteHeader(host, database);
    return WriteMetaExtension() && WriteSharedProperties() && WriteInterfaces() && WriteGlobalIndexes();
  }

 private:
  // The counters live in the global context, not in the writer, and this class only adds to them.
  SdlJobCounts& Counts() { return sdl_context().counts; }

  void WriteHeader(const std::string& host, const std::string& database) {
    out_.Put("//                         -*-c++-*-\n");
    out_.Put("//\n");
    out_.Put("// Application Schema Description\n");
    out_.Printf("// Generated with Korvane Schema Definition Language %d.%d.%d \n", 7, 0, 9);
    out_.Put("//\n");
    // The format has no line end, so the date text has to bring its own. Without one, the database
    // line would join this comment line.
    out_.Printf("// Generation date: %s", sdl_generation_date().c_str());
    out_.Printf("// Generated from database '%s@%s'\n", database.c_str(), host.c_str());
    out_.Put("//\n");
    out_.Put("\n\n");
  }

  // Gives the name as it stands when the grammar can read it as an identifier, and as a string
  // literal otherwise. A name with a space in it, or one that is a KVODL keyword, would break the
  // syntax if written bare. Names of schema objects have to pass through here before they are put
  // out.
  std::string Identifier(const std::string& name) {
    if (sdl_is_identifier_shaped(name) && !sdl_is_odl_reserved_word(name)) return name;
    std::string literal;
    odl_print_string_literal(&literal, name.c_str());
    return literal;
  }

  // Nothing is put out when the name can't be read.
  bool WriteName(KvOid object) {
    std::string name;
    if (!r_.Name(object, &name)) return false;
    out_.Put(Identifier(name));
    return true;
  }

  // Ownership of a property: whether it is not shared, and its owning class (0: none).
  bool Ownership(KvOid property, bool* not_shared, KvOid* owner) {
    // The answer comes from KvSharable first, then from the class that holds the property, and for
    // a relationship in no class from the target of its inverse. A true result with owner 0 is
    // normal and means that no single owning class was found; false means that a read failed.
    int32_t sharable = 0;
    if (!r_.Int(property, "KvSharable", &sharable)) return false;
    *not_shared = sharable == 0;
    *owner = 0;
    // A sharable property gets no owner, so its name is written without a class prefix.
    if (sharable != 0) return true;
    bool attribute = false;
    if (!r_.InstanceOf(property, "KvAttribute", &attribute)) return false;
    if (attribute) {
      // The count goes in as the room in `first`, which is one oid. A status other than success is
      // not treated as an error: the attribute simply keeps owner 0.
      KvSize count = 1;
      KvOid first = 0;
      if (KvGetSuccessors(&count, &first, property, "KvAttributeOf") == STS_KORVANE_SUCCESS && count > 0) {
        *owner = first;
      }
      return true;
    }
    KvSize count = 1;
    KvOid first = 0;
    const KvStatus status = KvGetSuccessors(&count, &first, property, "KvRelationshipOf");
    // This includes the case of more classes than the single slot can take. The relationship then
    // counts as not shared but has no owner.
    if (status != STS_KORVANE_SUCCESS) return true;
    if (count > 0) {
      *owner = first;
      return true;
    }
    // The relationship is in no class's own list, so its place is worked out from the other side:
    // the class the inverse points to is the class this relationship starts from.
    KvOid inverse = 0;
    if (!r_.First(property, "KvInverseRelationship", &inverse)) return false;
    if (inverse == 0) return true;
    count = 1;
    first = 0;
    const KvStatus other = KvGetSuccessors(&count, &first, inverse, "KvSuccessors");
    // With several targets, or only the root object class, the inverse names no class that could
    // hold this relationship, so it is reported as shared despite KvSharable being 0. With exactly
    // one other target, that class becomes the owner.
    if (other == STS_KORVANE_ARRAYTOOSMALL || (other == STS_KORVANE_SUCCESS && count == 1 && first == r_.ObjectClass())) {
      *not_shared = false;
      return true;
    }
    if (other == STS_KORVANE_SUCCESS && count == 1) *owner = first;
    return true;
  }

  // Builds Class::property, or just the property name when Ownership finds no owner. The two parts
  // go through Identifier separately, so either can be quoted without the other and the :: stays
  // outside the quotes.
  bool QualifiedName(KvOid property, std::string* text) {
    bool not_shared = false;
    KvOid owner = 0;
    std::string name;
    if (!Ownership(property, &not_shared, &owner) || !r_.Name(property, &name)) return false;
    text->clear();
    if (owner != 0) {
      if (!r_.Name(owner, text)) return false;
      *text = Identifier(*text) + "::";
    }
    *text += Identifier(name);
    return true;
  }

  bool WriteQualifiedName(KvOid property) {
    // The text is completed before it is put out, so a failed read leaves no half-written name
    // behind.
    std::string text;
    if (!QualifiedName(property, &text)) return false;
    out_.Put(text);
    return true;
  }

  // --- meta-schema extension

  bool MetaClassExtended(KvOid meta, bool* extended) {
    std::vector<KvOid> attributes;
    std::vector<KvOid> relationships;
    // User-defined attributes or relationships on a meta-class are enough to count it as extended.
    // Only when there are none are its extension values looked at.
    if (!r_.NonPredefined(meta, "KvAttributes", &attributes) || !r_.NonPredefined(meta, "KvRelationships", &relationships)) {
      return false;
    }
    if (!attributes.empty() || !relationships.empty()) {
      *extended = true;
      return true;
    }
    return r_.HasExtensionValues(meta, extended);
  }

  // Works in two passes. The first finds the four meta-classes and decides whether the banner is
  // needed, and the second writes them, because the banner must come before whichever of them has
  // something to show.
  bool WriteMetaExtension() {
    static const char* const kMetaClasses[] = {"KvClass", "KvAttribute", "KvRelationship", "KvIndex"};
    KvOid metas[4] = {};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      if (!CheckStatus(KvGetClass(&metas[i], kMetaClasses[i]))) return false;
      bool extended = false;
      size_t subclasses = 0;
      // Once one meta-class has given a reason for the banner the checks are skipped, but the loop
      // goes on because the second pass needs all four oids.
      if (!any && (!MetaClassExtended(metas[i], &extended) || !r_.SuccessorCount(metas[i], "KvSubclasses", &subclasses))) {
        return false;
      }
      any = any || extended || subclasses > 0;
    }
    if (any) {
      out_.Put("// Meta-Schema Extension\n");
      out_.Put("//----------------------\n");
    }
    // Runs even when no banner was written, since WriteMetaClass also marks each meta-class and
    // looks for user relationships that lead to it.
    for (KvOid meta : metas) {
      if (!WriteMetaClass(meta)) return false;
    }
    return true;
  }

  bool WriteMetaClass(KvOid meta) {
    bool extended = false;
    if (!MetaClassExtended(meta, &extended)) return false;
    // Records whether an interface block has been opened. A meta-class without extensions opens
    // one only when the loop over pointing relationships finds something to write, and the closing
    // brace depends on this flag.
    bool header = false;
    if (extended) {
      if (!WriteInterfaceHeader(meta)) return false;
      header = true;
      std::vector<KvOid> attributes;
      std::vector<KvOid> relationships;
      if (!r_.NonPredefined(meta, "KvAttributes", &attributes) || !r_.NonPredefined(meta, "KvRelationships", &relationships)) {
        return false;
      }
      for (KvOid a : attributes) {
        if (!WriteClassAttribute(a, meta)) return false;
      }
      for (KvOid rel : relationships) {
        if (!WriteClassRelationship(rel, meta)) return false;
      }
      if (!WriteExtensionValues(meta, 0)) return false;
    }
    std::vector<KvOid> pointing;
    // These relationships have the meta-class as a target. What gets written is their inverse,
    // seen from the meta-class, as a readonly relationship.
    if (!r_.Successors(meta, "KvSuccessorOf", &pointing)) return false;
    for (KvOid rel : pointing) {
      size_t targets = 0;
      if (!r_.SuccessorCount(rel, "KvSuccessors", &targets)) return false;
      // Only a relationship that leads to this class alone gives an inverse that belongs to it.
      if (targets != 1) continue;
      KvOid inverse = 0;
      if (!r_.First(rel, "KvInverseRelationship", &inverse)) return false;
      if (inverse == 0) continue;
      bool predefined = true;
      bool not_shared = false;
      KvOid owner = 0;
      if (!r_.Predefined(inverse, &predefined) || !Ownership(rel, &not_shared, &owner)) return false;
      // Skips inverses that are built in, those whose other side is shared, and those that already
      // have a declaration in the file.
      if (predefined || !not_shared || r_.IsMarked(inverse)) continue;
      if (!header && !WriteInterfaceHeader(meta)) return false;
      header = true;
      out_.Put("  readonly relationship ");
      if (!WriteRelationshipBody(inverse, meta)) return false;
    }
    if (header) out_.Put("};\n");
    // The mark has to be set before the subclasses are written. WriteInterface first writes the
    // superclasses of a class, and without the mark it would write this meta-class a second time
    // as an ordinary interface.
    if (!r_.Mark(meta)) return false;
    std::vector<KvOid> subclasses;
    if (!r_.Successors(meta, "KvSubclasses", &subclasses)) return false;
    for (KvOid cls : subclasses) {
      if (!WriteInterface(cls)) return false;
    }
    return true;
  }

  // --- shared properties

  bool WriteSharedProperties() {
    return WriteShared("KvAttribute", "KvAttributeOf", "// Shared Attributes\n", "//------------------\n", false) &&
           WriteShared("KvRelationship", "KvRelationshipOf", "// Shared Relationships\n",
                       "//---------------------\n", true);
  }

  // Writes one shared section, and no title when the list is empty. Properties are written with
  // owner 0, which drops the indent and the class from warnings.
  bool WriteShared(const char* meta, const char* of, const char* title, const char* dashes, bool relationships) {
    std::vector<KvOid> shared;
    // The not_shared result of Ownership is handed over as the skip flag. A relationship whose
    // inverse has several targets therefore belongs in this section even though its KvSharable is
    // 0.
    auto owned = [this](KvOid p, bool* skip) {
      KvOid owner = 0;
      return Ownership(p, skip, &owner);
    };
    if (!sdl_shared_properties(r_, meta, of, owned, &shared)) return false;
    if (!shared.empty()) {
      out_.Put("\n\n");
      out_.Put(title);
      out_.Put(dashes);
    }
    for (KvOid p : shared) {
      if (!(relationships ? WriteRelationship(p, 0) : WriteAttribute(p, 0))) return false;
      ++Counts().shared_properties;
    }
    return true;
  }

  // --- interfaces

  bool WriteInterfaces() {
    std::vector<KvOid> classes;
    // The list can contain classes that were already written as subclasses of a meta-class or as
    // superclasses of an earlier class. WriteInterface returns at once for those, so the loop
    // needs no check of its own.
    if (!r_.Instances("KvClass", &classes)) return false;
    bool banner = false;
    for (KvOid c : classes) {
      bool predefined = true;
      if (!r_.Predefined(c, &predefined)) return false;
      if (predefined) continue;
      if (!banner) {
        out_.Put("\n\n");
        out_.Put("// Interface Definitions\n");
        out_.Put("//----------------------\n");
        banner = true;
      }
      if (!WriteInterface(c)) return false;
    }
    return true;
  }

  // Writes a class after its superclasses, so that a name is declared before another interface
  // inherits from it. The mark is set only at the end, which means the recursion relies on the
  // superclass graph having no cycles. The class is counted once, together with its mark.
  bool WriteInterface(KvOid c) {
    if (r_.IsMarked(c)) return true;
    std::vector<KvOid> supers;
    if (!r_.Successors(c, "KvSuperclasses", &supers)) return false;
    for (KvOid s : supers) {
      // The root object class is not written; WriteInterfaceHeader expresses it through the word
      // persistent.
      if (s != r_.ObjectClass() && !WriteInterface(s)) return false;
    }
    if (!WriteInterfaceHeader(c) || !WriteInstanceOf(c, 0)) return false;
    // One vector serves all four reads below, which relies on Successors replacing the old
    // content. Leftover attributes would otherwise be written as relationships.
    std::vector<KvOid> members;
    if (!r_.Successors(c, "KvAttributes", &members)) return false;
    for (KvOid a : members) {
      if (!WriteClassAttribute(a, c)) return false;
    }
    if (!r_.Successors(c, "KvRelationships", &members)) return false;
    for (KvOid rel : members) {
      if (!WriteClassRelationship(rel, c)) return false;
    }
    // This comes after the class's own relationships because writing those marks them. If a class
    // has both parent and children as inverses of each other, both are already marked here and
    // neither is repeated as readonly.
    if (!r_.Successors(c, "KvSuccessorOf", &members)) return false;
    for (KvOid rel : members) {
      if (!WriteReadonlyRelationship(rel, c)) return false;
    }
    if (!r_.Successors(c, "KvMethods", &members)) return false;
    for (KvOid m : members) {
      if (!WriteMethod(m)) return false;
    }
    if (!WriteClassIndexes(c) || !WriteExtensionValues(c, 0)) return false;
    out_.Put("};\n");
    if (!r_.Mark(c)) return false;
    ++Counts().classes;
    return true;
  }

  // Writes up to and including the opening brace; the caller adds the members and the closing
  // brace. No superclass and the root class alone give the same header, a single superclass stays
  // on one line, and several are put one to a line.
  bool WriteInterfaceHeader(KvOid c) {
    std::string name;
    std::vector<KvOid> supers;
    if (!r_.Name(c, &name) || !r_.Successors(c, "KvSuperclasses", &supers)) return false;
    out_.Put("\ninterface ");
    out_.Put(Identifier(name));
    if (supers.empty()) {
      out_.Put(" : persistent {\n");
      return true;
    }
    if (supers.size() == 1) {
      std::string super;
      if (!r_.Name(supers[0], &super)) return false;
      if (super == "KvObject") {
        out_.Put(" : persistent {\n");
      } else {
        out_.Put(" : " + Identifier(super) + " : persistent {\n");
      }
      return true;
    }
    // The column of the colon: "interface " takes 10 characters, then comes the name and one
    // space. For Part that is 4 + 11 = 15, and the further superclasses start two columns later,
    // under the first one.
    const size_t indent = name.size() + 11;
    out_.Put(" : ");
    for (size_t i = 0; i < supers.size(); ++i) {
      if (i > 0) {
        out_.Put(",\n");
        out_.Blanks(indent + 2);
      }
      if (!WriteName(supers[i])) return false;
    }
    out_.Put("\n");
    out_.Blanks(indent);
    out_.Put(": persistent\n{\n");
    return true;
  }

  // With indent 0 the object is a class and the clause is a statement of its own, ending in a
  // semicolon. With indent 1 it is a clause inside a property declaration, starts on a new line
  // and leaves the semicolon to the caller. Objects without a user-defined class get nothing.
  bool WriteInstanceOf(KvOid object, int indent) {
    KvOid cls = 0;
    if (!r_.UserClassOf(object, &cls)) return false;
    if (cls == 0) return true;
    out_.Put(indent == 0 ? "  kv_instance_of " : "\n    kv_instance_of ");
    if (!WriteName(cls)) return false;
    if (indent == 0) out_.Put(";\n");
    return true;
  }

  // --- attributes

  bool WriteClassAttribute(KvOid a, KvOid c) {
    // An attribute that belongs to this class alone is declared in full here. One used by several
    // classes is only named, since repeating its type and default in each interface would declare
    // it more than once.
    size_t classes = 0;
    if (!r_.SuccessorCount(a, "KvAttributeOf", &classes)) return false;
    if (classes == 1) return WriteAttribute(a, c);
    out_.Put("  kv_attribute ");
    if (!WriteName(a)) return false;
    out_.Put(";\n");
    return true;
  }

  // Owner 0 means the shared section, and a class oid means inside that class's interface. The
  // clauses have a fixed order: keyword, type, Nullable, name, default, kv_instance_of, extension
  // values. They all belong to one statement, so the semicolon comes after the last of them.
  bool WriteAttribute(KvOid a, KvOid owner) {
    bool not_shared = false;
    KvOid owning = 0;
    if (!Ownership(a, &not_shared, &owning)) return false;
    if (owner != 0) out_.Put("  ");
    out_.Put(not_shared ? "attribute " : "kv_attribute ");
    KvOid type = 0;
    if (!r_.First(a, "KvAttributeType", &type)) return false;
    if (type != 0 && !WriteType(type)) return false;
    int32_t nullable = 0;
    if (!r_.Int(a, "KvNullable", &nullable)) return false;
    if (nullable == 1) out_.Put(" Nullable");
    out_.Put(" ");
    if (!WriteName(a) || !WriteDefaultValue(a, owner) || !WriteInstanceOf(a, 1) ||
        !WriteExtensionValues(a, owner != 0 ? 1 : 0)) {
      return false;
    }
    out_.Put(";\n");
    // The dictionary is a separate statement that refers to the attribute by name, so it can only
    // follow the finished declaration.
    return WriteEntryPointDictionary(a, owner != 0);
  }

  bool WriteType(KvOid t) {
    std::string text;
    if (!odl_stored_type_text(r_, t, &text)) return false;
    out_.Put(text);
    return true;
  }

  bool WriteDefaultValue(KvOid a, KvOid owner) {
    SdlValueWarnings warnings = {
        "Unsupported number of dimensions for the default value in attribute '%s' in class '%s'. Skipped.",
        "Unsupported number of dimensions for the default value in attribute '%s'. Skipped.",
        "Unsupported type of value (%d) for attribute '%s' in class '%s'. Skipped.",
        "Unsupported type of value (%d) for attribute '%s'. Skipped."};
    std::string text;
    bool written = false;
    // The oid pair here is the attribute itself with 0 as the property, whereas an extension value
    // passes the object and the property. `written` stays false when there is nothing to print,
    // and then no equals sign may appear.
    if (!sdl_format_attribute_value(r_, kOdlDialect, {a, 0, owner, false}, warnings, &text, &written)) return false;
    if (written) out_.Put(" = " + text);
    return true;
  }

  // Writes the attribute's entry-point dictionary, if it has one, as a statement after the
  // attribute. Clauses are given only for settings the dictionary holds itself, so a setting left
  // alone does not turn into an explicit one when the file is loaded.
  bool WriteEntryPointDictionary(KvOid a, bool indented) {
    KvOid d = 0;
    if (!r_.First(a, "KvEntryPoint", &d)) return false;
    if (d == 0) return true;
    if (indented) out_.Put("  ");
    out_.Put("kv_entry_point_dictionary ");
    if (!WriteName(d)) return false;
    out_.Put(" entry_point_of ");
    if (!WriteName(a)) return false;
    const char* line_break = indented ? "\n  " : "\n";
    int32_t flag = 0;
    bool own = false;
    if (!r_.Int(d, "KvUniqueKey", &flag, &own)) return false;
    // The test is on `own`, not on the value, so an explicit FALSE is written as well.
    if (own) out_.Put(Text(line_break) + "  unique_key " + (flag != 0 ? "TRUE" : "FALSE"));
    if (!r_.Int(d, "KvCaseSensitive", &flag, &own)) return false;
    if (own) out_.Put(Text(line_break) + "  case_sensitive " + (flag != 0 ? "TRUE" : "FALSE"));
    SdlReadValue function;
    if (!r_.Value(d, "KvMakeEntryFunction", &function)) return false;
    if (!function.is_default) {
      std::string literal;
      // A null text becomes an empty literal, so the printer is not handed a null pointer.
      odl_print_string_literal(&literal, function.Text() != nullptr ? function.Text() : "");
      out_.Put(Text(line_break) + "  make_entry_function " + literal);
    }
    out_.Put(";\n");
    ++Counts().entry_point_dictionaries;
    return true;
  }

  // --- relationships

  bool WriteClassRelationship(KvOid rel, KvOid c) {
    // As with attributes, the full declaration appears only in the one class that has the
    // relationship; when several share it, each just names it.
    size_t classes = 0;
    if (!r_.SuccessorCount(rel, "KvRelationshipOf", &classes)) return false;
    if (classes == 1) return WriteRelationship(rel, c);
    out_.Put("  kv_relationship ");
    if (!WriteName(rel)) return false;
    out_.Put(";\n");
    return true;
  }

  bool WriteRelationship(KvOid rel, KvOid owner) {
    bool not_shared = false;
    KvOid owning = 0;
    if (!Ownership(rel, &not_shared, &owning)) return false;
    if (owner != 0) out_.Put("  ");
    // The plain keyword needs an owner as well. A relationship that is not shared but has no
    // single owning class is still written as kv_relationship.
    out_.Put(not_shared && owning != 0 ? "relationship " : "kv_relationship ");
    return WriteRelationshipBody(rel, owner);
  }

  // Writes all that follows the keyword, for owned, shared and readonly relationships alike. The
  // mark at the end is what keeps WriteReadonlyRelationship and WriteMetaClass from declaring the
  // same relationship again from the other side.
  bool WriteRelationshipBody(KvOid rel, KvOid owner) {
    if (!WriteRelationshipType(rel) || !WriteInverse(rel, owner) || !WriteInstanceOf(rel, 1) ||
        !WriteExtensionValues(rel, owner != 0 ? 1 : 0)) {
      return false;
    }
    out_.Put(";\n");
    return r_.Mark(rel);
  }

  bool WriteRelationshipType(KvOid rel) {
    int32_t ordered = 0;
    SdlReadValue cardinality;
    if (!r_.Int(rel, "KvPreserveOrder", &ordered) || !r_.Value(rel, "KvCardinality", &cardinality)) return false;
    // Without stored cardinality data the range is taken as 0 to -1. Since the maximum is then not
    // 1, the relationship is written as a collection.
    const long minimum = cardinality.data != nullptr ? cardinality.Int(0) : 0;
    const long maximum = cardinality.data != nullptr ? cardinality.Int(1) : -1;
    const bool single = maximum == 1;
    // A range is left out when the reader of the file would assume it anyway. For a single target,
    // 1 to 1 is omitted but 0 to 1 prints [0, 1]. For a collection only the default is omitted, so
    // 3 to 3 prints [3] and 2 to 5 prints [2, 5].
    const bool omit = single ? minimum == 1 : cardinality.is_default != 0;
    if (!single) out_.Put(ordered != 0 ? "List<" : "Set<");
    std::vector<KvOid> targets;
    if (!r_.Successors(rel, "KvSuccessors", &targets)) return false;
    // No target means that the relationship accepts any class, one target is written bare, and
    // several go in braces.
    if (targets.empty()) {
      out_.Put("Any");
    } else if (targets.size() == 1) {
      if (!WriteName(targets[0])) return false;
    } else {
      out_.Put("{");
      for (size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) out_.Put(", ");
        if (!WriteName(targets[i])) return false;
      }
      out_.Put("}");
    }
    // A single relationship opened no angle bracket above, so only the space is needed.
    out_.Put(single ? " " : "> ");
    if (!WriteName(rel)) return false;
    if (!omit) {
      if (minimum == maximum) {
        out_.Printf("[%ld]", minimum);
      } else {
        out_.Printf("[%ld, %ld]", minimum, maximum);
      }
    }
    return true;
  }

  bool WriteInverse(KvOid rel, KvOid owner) {
    KvOid inverse = 0;
    if (!r_.First(rel, "KvInverseRelationship", &inverse)) return false;
    if (inverse == 0) return true;
    int32_t automatic = 0;
    if (!r_.Int(inverse, "KvAutomatic", &automatic)) return false;
    // An automatic inverse was not declared by the user, so naming it would refer to something
    // that the file does not define.
    if (automatic != 0) return true;
    out_.Put(owner != 0 ? "\n  " : "\n");
    out_.Put("  inverse ");
    // The inverse usually belongs to another class, so the bare name would not tell which property
    // is meant.
    return WriteQualifiedName(inverse);
  }

  // `rel` leads to class `c`, and what is declared is its inverse, the direction that starts at
  // `c`. Nothing is written when there is no inverse, when it already has a declaration, or when
  // it is automatic.
  bool WriteReadonlyRelationship(KvOid rel, KvOid c) {
    KvOid inverse = 0;
    if (!r_.First(rel, "KvInverseRelationship", &inverse)) return false;
    if (inverse == 0 || r_.IsMarked(inverse)) return true;
    int32_t automatic = 0;
    if (!r_.Int(inverse, "KvAutomatic", &automatic)) return false;
    if (automatic != 0) return true;
    out_.Put("  readonly relationship ");
    return WriteRelationshipBody(inverse, c);
  }

  // --- methods and indexes

  bool WriteMethod(KvOid m) {
    SdlReadValue source;
    if (!r_.Value(m, "KvSource", &source)) return false;
    std::string literal;
    odl_print_string_literal(&literal, source.Text() != nullptr ? source.Text() : "");
    out_.Put("  kv_method " + literal + ";\n\n");
    ++Counts().methods;
    return true;
  }

  bool WriteClassIndexes(KvOid c) {
    // An index over several classes shows up in the list of each of them. It is passed over here
    // and written once by WriteGlobalIndexes.
    std::vector<KvOid> indexes;
    if (!r_.Successors(c, "KvIndexes", &indexes)) return false;
    for (KvOid x : indexes) {
      size_t classes = 0;
      if (!IsPlainIndex(x) || !r_.SuccessorCount(x, "KvClasses", &classes)) return false;
      if (classes == 1 && !WriteIndex(x, c)) return false;
    }
    return true;
  }

  bool WriteGlobalIndexes() {
    std::vector<KvOid> indexes;
    if (!r_.Instances("KvIndex", &indexes)) return false;
    bool banner = false;
    for (KvOid x : indexes) {
      size_t classes = 0;
      if (!r_.SuccessorCount(x, "KvClasses", &classes)) return false;
      // Indexes on a single class were written inside its interface, so only those that span two
      // or more classes are left for this section.
      if (classes <= 1 || !IsPlainIndex(x)) continue;
      if (!banner) {
        out_.Put("\n\n");
        out_.Put("// Global Indexes\n");
        out_.Put("//---------------\n");
        banner = true;
      }
      if (!WriteIndex(x, 0)) return false;
    }
    return true;
  }

  // Entry-point dictionaries are written with their attribute, not as indexes.
  bool IsPlainIndex(KvOid x) {
    bool dictionary = false;
    r_.InstanceOf(x, "KvEntryPointDictionary", &dictionary);
    return !dictionary;
  }

  // Owner 0 writes a global index, which has to list its classes. Inside an interface the class is
  // already known, so that clause is left out and the remaining ones are indented further.
  bool WriteIndex(KvOid x, KvOid owner) {
    out_.Put(owner != 0 ? "  kv_index " : "kv_index ");
    if (!WriteName(x)) return false;
    int32_t unique = 0;
    bool own = false;
    if (!r_.Int(x, "KvUniqueKey", &unique, &own)) return false;
    if (own) out_.Printf("\n  %sunique_key %s", owner != 0 ? "  " : "", unique != 0 ? "TRUE" : "FALSE");
    if (owner == 0) {
      std::vector<KvOid> classes;
      if (!r_.Successors(x, "KvClasses", &classes)) return false;
      out_.Put("\n  kv_classes { ");
      for (size_t i = 0; i < classes.size(); ++i) {
        if (i > 0) out_.Put(", ");
        if (!WriteName(classes[i])) return false;
      }
      out_.Put(" }");
    }
    SdlReadValue order;
    std::vector<KvOid> criteria;
    if (!r_.Value(x, "KvCriteriaOrder", &order) || !r_.Successors(x, "KvCriteria", &criteria)) return false;
    // At most the first four criteria are written. The first opens the criteria clause, and later
    // ones start on a new line with their braces lined up under the first.
    for (size_t k = 0; k < criteria.size() && k < 4; ++k) {
      if (k == 0) {
        out_.Put(owner != 0 ? "\n    criteria {" : "\n  criteria {");
      } else {
        out_.Put(owner != 0 ? ",\n             {" : ",\n           {");
      }
      if (!WriteQualifiedName(criteria[k])) return false;
      // Without stored order data each criterion is ascending. Otherwise entry k belongs to
      // criterion k, and a value other than 1 is written as KV_DESCEND.
      const int32_t direction = order.data != nullptr ? order.Int(k) : 1;
      out_.Printf(" %s", direction == 1 ? "KV_ASCEND" : "KV_DESCEND");
      out_.Put("}");
    }
    out_.Put(";\n");
    ++Counts().indexes;
    return true;
  }

  // --- extension values

  bool WriteExtensionValues(KvOid o, int indent) {
    bool is_class = false;
    if (!r_.InstanceOf(o, "KvClass", &is_class)) return false;
    std::vector<KvOid> properties;
    if (!r_.ExtensionProperties(o, false, &properties)) return false;
    for (KvOid p : properties) {
      if (!WriteExtensionAttribute(o, p, indent, is_class)) return false;
    }
    if (!r_.ExtensionProperties(o, true, &properties)) return false;
    for (KvOid p : properties) {
      if (!WriteExtensionRelationship(o, p, indent, is_class)) return false;
    }
    return true;
  }

  // Builds the text before a property value and hands back the name through `name`. On a class the
  // value is a statement on its own line; on an attribute or relationship it is a further clause,
  // so it begins with a line break to continue the open declaration.
  std::string LeadIn(KvOid p, int indent, bool is_class, std::string* name) {
    r_.Name(p, name);
    std::string lead = is_class ? "" : "\n";
    if (indent == 1) lead += "  ";
    return lead + "  kv_property " + Identifier(*name);
  }

  bool WriteExtensionAttribute(KvOid o, KvOid p, int indent, bool is_class) {
    SdlValueWarnings warnings = {
        "Unsupported number of dimensions of an array for attribute '%s' in class '%s'. Skipped.",
        "Unsupported number of dimensions of an array for attribute '%s'. Skipped.",
        "Unsupported type of value (%d) for attribute '%s' in class '%s'. Skipped.",
        "Unsupported type of value (%d) for attribute '%s'. Skipped."};
    std::string text;
    bool written = false;
    // The class goes along only when the object is one, which selects between the warning texts
    // with and without a class name.
    if (!sdl_format_attribute_value(r_, kOdlDialect, {o, p, is_class ? o : 0, false}, warnings, &text, &written)) {
      return false;
    }
    if (!written) return true;
    std::string name;
    out_.Put(LeadIn(p, indent, is_class, &name) + " = " + text);
    // On a property the value is part of a larger declaration, and the semicolon comes from
    // WriteAttribute or WriteRelationshipBody.
    if (is_class) out_.Put(";\n");
    return true;
  }

  bool WriteExtensionRelationship(KvOid o, KvOid p, int indent, bool is_class) {
    std::string name;
    const std::string lead_in = LeadIn(p, indent, is_class, &name);
    // The formatter is handed the naming rules of this dialect, so object and property names in
    // its text are quoted and qualified just like those written directly here. The callbacks hold
    // `this` and are used only during the call below.
    SdlNaming naming = {[this](KvOid object, std::string* text) {
                          if (!r_.Name(object, text)) return false;
                          *text = Identifier(*text);
                          return true;
                        },
                        [this](KvOid property, std::string* text) { return QualifiedName(property, text); }};
    std::string text;
    if (!sdl_format_extension_relationship(r_, naming, {o, p, indent, is_class}, lead_in, &text)) return false;
    out_.Put(text);
    return true;
  }

  bool CheckStatus(KvStatus status) { return sdl_check_status_quiet(status); }

  SdlSchemaReader& r_;
  SdlOutput& out_;
};

}  // namespace

// Supplies only the KVODL content; the file itself, the reader and the output come from
// sdl_write_schema_file. A new writer is made for each call of the lambda, which captures host and
// database by reference.
bool odl_write_file(const char* path, const std::string& host, const std::string& database,
                    const SdlWrittenCheck& check) {
  return sdl_write_schema_file(
      path, [&](SdlSchemaReader& reader, SdlOutput& out) { return OdlWriter(reader, out).WriteSchema(host, database); },
      check);
}

int sdl_export_odl(const char* path, const SdlWrittenCheck& check) {
  // `ctx` is a reference and its host and database are read only when the lambda runs, so it sees
  // the values the context holds at that moment, not those at the time of this call.
  const SdlContext& ctx = sdl_context();
  return sdl_export_schema([&] { return odl_write_file(path, ctx.host, ctx.database, check); });
}
