// Type details and attribute values as the schema writers read them.
#include <vector>

#include "diagnostics.h"
#include "schema_writers.h"

namespace {

// Codes printed as one value: sdl_format_attribute_value reads no dimension for them and passes
// the printer a count of 0. A code must be here, in one of the two other lists, or be KV_TEXT or
// KV_STRING, or the dialect is never asked about it.
bool IsScalarCode(KvType code) {
  switch (code) {
    case KV_ANY: case KV_NULL: case KV_AUDIO: case KV_IMAGE: case KV_VIDEO: case KV_CHAR: case KV_BOOLEAN:
    case KV_DOUBLE: case KV_FLOAT: case KV_DATE: case KV_TIMESTAMP: case KV_INTERVAL: case KV_BYTE: case KV_SHORT:
    case KV_INTEGER: case KV_LONG: case KV_NUMERIC:
      return true;
    default:
      return false;
  }
}

// Codes whose element count is read before printing. KV_BYTES belongs here because a byte string
// also needs its length, although it is printed as one value.
bool IsListCode(KvType code) {
  switch (code) {
    case KV_BOOLEAN_LIST: case KV_DOUBLE_LIST: case KV_FLOAT_LIST: case KV_DATE_LIST: case KV_TIMESTAMP_LIST:
    case KV_INTERVAL_LIST: case KV_BYTES: case KV_SHORT_LIST: case KV_INTEGER_LIST: case KV_LONG_LIST:
    case KV_NUMERIC_LIST: case KV_STRING_LIST:
      return true;
    default:
      return false;
  }
}

// The character encoding of an attribute's first type object.
bool EncodingOf(SdlSchemaReader& reader, KvOid attribute, int32_t* encoding) {
  *encoding = 0;
  // Stays 0 for an attribute without a type object, which then succeeds with the plain encoding.
  KvOid type = 0;
  if (!reader.First(attribute, "KvAttributeType", &type)) return false;
  return type == 0 || reader.Int(type, "KvCharacterEncoding", encoding);
}

}  // namespace

bool sdl_is_array_code(KvType code) {
  switch (code) {
    case KV_STRING_ARRAY: case KV_DOUBLE_ARRAY: case KV_FLOAT_ARRAY: case KV_BYTE_ARRAY: case KV_SHORT_ARRAY:
    case KV_INTEGER_ARRAY:
      return true;
    default:
      return false;
  }
}

// Starts from empty details, so a caller may reuse the struct. After a false return it can be
// partly filled.
bool sdl_read_type_details(SdlSchemaReader& reader, KvOid type, SdlTypeDetails* details) {
  *details = SdlTypeDetails();
  int32_t size = 0;
  bool own = false;
  if (!reader.Int(type, "KvMaxSize", &size, &own)) return false;
  // An own size of 0 or less is treated like no size at all.
  if (own && size > 0) details->max_size = size;
  SdlReadValue elements;
  if (!reader.Value(type, "KvMaxElements", &elements)) return false;
  if (!elements.is_default && elements.data != nullptr && elements.Int() > 0) details->max_elements = elements.Int();
  SdlReadValue precision;
  if (!reader.Value(type, "KvPrecisionScale", &precision)) return false;
  // No precision of its own is normal, so this return comes before the shape check, which would
  // reject it.
  if (precision.is_default) return true;
  KvSize count = 0;
  // The order matters: the dimension is asked for only once the value is known to be an integer
  // list of rank 1. Exactly two elements make the reads of Int(0) and Int(1) below stay inside the
  // data; a list of 12 and 2 gives precision 12 and scale 2.
  if (precision.type != KV_INTEGER_LIST || precision.rank != 1 || !reader.Dimension(type, "KvPrecisionScale", &count) ||
      count != 2) {
    sdl_set_message("Invalid precision scale");
    return false;
  }
  details->has_precision = true;
  details->precision = precision.Int(0);
  details->scale = precision.Int(1);
  return true;
}

bool sdl_format_attribute_value(SdlSchemaReader& reader, const SdlValueDialect& dialect, const SdlValueRequest& request,
                                const SdlValueWarnings& warnings, std::string* text, bool* written) {
  *written = false;
  text->clear();
  // With a property, the value sits on the object and the property is the attribute. Without one,
  // the object is itself the attribute and its default value is read.
  const bool extension = request.property != 0;
  SdlReadValue value;
  if (!(extension ? reader.ValueById(request.object, request.property, &value)
                  : reader.Value(request.object, "KvDefaultValue", &value))) {
    return false;
  }
  if (value.is_default) return true;
  const KvOid attribute = extension ? request.property : request.object;
  std::string name;
  std::string class_name;
  // The names serve only messages, but they are read up front, so a failed name read stops even a
  // value that would print without a warning.
  if (!reader.Name(attribute, &name)) return false;
  if (request.warn_class != 0 && !reader.Name(request.warn_class, &class_name)) return false;
  const bool in_class = request.warn_class != 0;
  const KvType code = value.type;
  SdlValueRef ref = {value.data, 0, 0};
  // Only character data needs the encoding. A string list held through an extension attribute
  // keeps encoding 0 and is printed as plain.
  if (code == KV_TEXT || code == KV_STRING || (code == KV_STRING_LIST && !extension)) {
    if (!EncodingOf(reader, attribute, &ref.encoding)) return false;
    // Left out silently: success with *written still false, and no warning. String lists are
    // exempt from this test.
    if (request.text_needs_data && code != KV_STRING_LIST && value.data == nullptr) return true;
  }
  if (sdl_is_array_code(code) || IsListCode(code)) {
    // Only arrays are tested for more dimensions. The value is skipped with a warning and the
    // export goes on.
    if (sdl_is_array_code(code) && value.rank > 1) {
      if (in_class) {
        sdl_set_warning_message(warnings.dimensions_in_class, name.c_str(), class_name.c_str());
      } else {
        sdl_set_warning_message(warnings.dimensions, name.c_str());
      }
      return true;
    }
    // Read for rank 1 only; any other rank that gets here passes the printer a count of 0.
    KvSize count = 0;
    if (value.rank == 1 && !(extension ? reader.DimensionById(request.object, request.property, &count)
                                       : reader.Dimension(request.object, "KvDefaultValue", &count))) {
      return false;
    }
    ref.count = static_cast<uint32_t>(count);
  }
  // A code in none of the lists takes the same path as one the dialect has no form for: a warning,
  // then success without a value.
  const bool known =
      IsScalarCode(code) || code == KV_TEXT || code == KV_STRING || sdl_is_array_code(code) || IsListCode(code);
  const SdlPrinted printed = known ? sdl_print_value(dialect, code, ref, text) : SdlPrinted::kNoForm;
  if (printed == SdlPrinted::kNoText) {
    // Left out, the value would read back as another: the export stops instead.
    if (in_class) {
      sdl_set_message("The value of attribute '%s' in class '%s' is not a finite number: it has no text", name.c_str(),
                      class_name.c_str());
    } else {
      sdl_set_message("The value of attribute '%s' is not a finite number: it has no text", name.c_str());
    }
    // The printer may have appended some elements before it met the one without text, so the
    // partial text is dropped.
    text->clear();
    return false;
  }
  if (printed == SdlPrinted::kNoForm) {
    if (in_class) {
      sdl_set_warning_message(warnings.type_in_class, static_cast<int>(code), name.c_str(), class_name.c_str());
    } else {
      sdl_set_warning_message(warnings.type, static_cast<int>(code), name.c_str());
    }
    text->clear();
    return true;
  }
  *written = true;
  return true;
}

namespace {

// "interface(C)", "attribute(q)" or "relationship(q)"; empty for other objects.
bool SuccessorEntry(SdlSchemaReader& reader, const SdlNaming& naming, KvOid successor, std::string* entry) {
  // Tried in order, and the first match decides. Classes are written with their own name,
  // attributes and relationships with the name qualified by the owning class.
  static const struct {
    const char* meta;
    const char* word;
    bool qualified;
  } kKinds[] = {{"KvClass", "interface(", false}, {"KvAttribute", "attribute(", true},
                {"KvRelationship", "relationship(", true}};
  entry->clear();
  for (const auto& kind : kKinds) {
    bool instance = false;
    if (!reader.InstanceOf(successor, kind.meta, &instance)) return false;
    if (!instance) continue;
    std::string name;
    if (!(kind.qualified ? naming.qualified(successor, &name) : naming.name(successor, &name))) return false;
    *entry = std::string(kind.word) + name + ")";
    return true;
  }
  // No kind matched: the entry stays empty and the call still succeeds, which the caller reads as
  // an unsupported successor.
  return true;
}

}  // namespace

bool sdl_format_extension_relationship(SdlSchemaReader& reader, const SdlNaming& naming, const SdlExtensionRef& ref,
                                       const std::string& lead_in, std::string* text) {
  std::string name;
  std::string object_name;
  if (!reader.Name(ref.property, &name) || !reader.Name(ref.object, &object_name)) return false;
  KvSize count = 0;
  KvOid* oids = nullptr;
  if (!sdl_check_status_quiet(Kv_MGetSuccessors(&count, &oids, ref.object, ref.property))) return false;
  // Copied and freed at once, so the early returns in the loop below have nothing to release. A
  // null array gives an empty vector whatever the count.
  const std::vector<KvOid> successors(oids, oids + (oids != nullptr ? count : 0));
  KvMFree(oids);
  // Entries are collected before anything is appended, so a failed read or a list with no
  // supported successor leaves *text untouched.
  std::vector<std::string> entries;
  for (KvOid successor : successors) {
    std::string entry;
    if (!SuccessorEntry(reader, naming, successor, &entry)) return false;
    if (!entry.empty()) {
      entries.push_back(entry);
    } else if (ref.is_class) {
      sdl_set_warning_message("Unsupported type of successor for relationship '%s' in class '%s'. Skipped.",
                              name.c_str(), object_name.c_str());
    } else {
      sdl_set_warning_message("Unsupported type of successor for relationship '%s'. Skipped.", name.c_str());
    }
  }
  if (entries.empty()) return true;
  *text += lead_in + " = { ";
  // The width comes from the property's name, not from lead_in. A name of 5 characters inside a
  // class gives 5 + 19 + 2 = 26 blanks. As " = { " takes 5 of them, the entries line up only if
  // lead_in fills the other 21, so a change to the lead-in's wording must change the 19 too.
  const size_t width = name.size() + 19 + (ref.indent == 1 ? 2 : 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) *text += ",\n" + std::string(width, ' ');
    *text += entries[i];
  }
  *text += " }";
  // For other objects the text stops at the brace, and ending the statement is left to the caller.
  if (ref.is_class) *text += ";\n";
  return true;
}

bool sdl_shared_properties(SdlSchemaReader& reader, const char* meta, const char* of,
                           const std::function<bool(KvOid, bool*)>& owned, std::vector<KvOid>* out) {
  std::vector<KvOid> instances;
  if (!reader.Instances(meta, &instances)) return false;
  out->clear();
  for (KvOid p : instances) {
    bool skip = false;
    int32_t automatic = 0;
    bool predefined = true;
    // Asked first, so owned properties cost no further reads.
    if (!owned(p, &skip)) return false;
    if (skip) continue;
    bool relationship = false;
    // KvAutomatic is read only from relationships; for an attribute the flag stays 0 and the test
    // below lets it through.
    if (!reader.InstanceOf(p, "KvRelationship", &relationship) ||
        (relationship && !reader.Int(p, "KvAutomatic", &automatic)) || !reader.Predefined(p, &predefined)) {
      return false;
    }
    if (automatic != 0) continue;
    bool write = false;
    // A predefined property is listed for its extension values alone, however many classes it has.
    if (predefined) {
      if (!reader.HasExtensionValues(p, &write)) return false;
    } else {
      size_t classes = 0;
      if (!reader.SuccessorCount(p, of, &classes)) return false;
      // No class or several classes make the property shared: 0 and 2 are listed, 1 is not, even
      // though the owned callback did not claim it.
      write = classes != 1;
    }
    if (write) out->push_back(p);
  }
  return true;
}
