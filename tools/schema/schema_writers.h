// The two schema writers (KVODL and SQL DDL) and what they share beyond the reader: type
// details of a type object and the walk over an attribute value that decides what can be
// written and warns about what cannot.
#ifndef KVSCHEMA_SCHEMA_WRITERS_H
#define KVSCHEMA_SCHEMA_WRITERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "schema_reader.h"

// What an export checks in the file it wrote before the file takes its name: true to
// accept; false with the message set. Receives the path of the written text.
using SdlWrittenCheck = std::function<bool(const std::string&)>;

// KVODL writer. The file at `path` from the current connection's schema: true on success,
// else false with the message set; the file at `path` changes only on success.
bool odl_write_file(const char* path, const std::string& host, const std::string& database,
                    const SdlWrittenCheck& check = nullptr);
// The export of the context's database as KVODL into `path`: 1 or 0 (message set).
int sdl_export_odl(const char* path, const SdlWrittenCheck& check = nullptr);
// SQL DDL writer: the same for an SQL DDL script (no check).
bool ddl_write_file(const char* path, const std::string& host, const std::string& database);
int sdl_export_ddl(const char* path);

extern const SdlValueDialect kOdlDialect;
extern const SdlValueDialect kDdlDialect;
// A name as the SQL lexer reads it back: plain, or in double quotes (inner quotes doubled)
// when it is not plain, a KVODL reserved word or an SQL keyword.
std::string ddl_identifier(const std::string& name);
void odl_print_char_literal(std::string* out, char value);

// The KVODL text of a type: the name of value type `code` with its size ("<10>"), element
// bound (",5"), precision and scale ("<12,2>") and encoding (" UTF8") suffixes as given
// (each may be empty); empty for a code KVODL has no name for.
std::string odl_type_text(int32_t code, const std::string& size, const std::string& elements,
                          const std::string& precision, const std::string& enc);

// The KVODL text of the type object `type` as the database holds it, read through
// `reader`. False after a failed read.
bool odl_stored_type_text(SdlSchemaReader& reader, KvOid type, std::string* text);

// Details of a type object, each only when it has a value of its own.
struct SdlTypeDetails {
  int32_t max_size = 0;      // KvMaxSize above 0, else 0
  int32_t max_elements = 0;  // first entry of KvMaxElements above 0, else 0
  bool has_precision = false;
  int32_t precision = 0;
  int32_t scale = 0;
};
// False (message "Invalid precision scale") for a KvPrecisionScale that is not a list of two
// integers, or after a failed call.
bool sdl_read_type_details(SdlSchemaReader& reader, KvOid type, SdlTypeDetails* details);

// The warnings of a value that cannot be written: an array of more than one dimension and a
// type without a form, each with and without the class part.
struct SdlValueWarnings {
  const char* dimensions_in_class;
  const char* dimensions;
  const char* type_in_class;
  const char* type;
};

// Which value to format and how.
struct SdlValueRequest {
  KvOid object;      // the object holding the value
  KvOid property;    // the extension attribute; 0 for the object's KvDefaultValue
  KvOid warn_class;  // the class named in warnings; 0 for none
  bool text_needs_data;  // texts and strings without data are left out
};

// Whether `code` is one of the array types (KV_*_ARRAY).
bool sdl_is_array_code(KvType code);

// Formats the value in the dialect's spelling into *text; *written false when there is no
// own value or when it cannot be written (after the warning). False after a failed call,
// and for a value with no text that reads back (an infinite or NaN real; message set).
bool sdl_format_attribute_value(SdlSchemaReader& reader, const SdlValueDialect& dialect, const SdlValueRequest& request,
                                const SdlValueWarnings& warnings, std::string* text, bool* written);

// The instances of `meta` (KvAttribute or KvRelationship) that a writer lists among the
// shared properties: not owned (`owned` sets its flag for a property that belongs to a
// class), no automatic inverse (made again by the load of its partner), and either a
// predefined property carrying extension values or one with other than one class in `of`.
bool sdl_shared_properties(SdlSchemaReader& reader, const char* meta, const char* of,
                           const std::function<bool(KvOid, bool*)>& owned, std::vector<KvOid>* out);

// How a writer names schema objects: an object's name as its language writes it, and a
// property's name qualified by its owning class.
struct SdlNaming {
  std::function<bool(KvOid, std::string*)> name;
  std::function<bool(KvOid, std::string*)> qualified;
};

// An extension relationship's value on an object.
struct SdlExtensionRef {
  KvOid object;
  KvOid property;
  int indent;     // 1 inside a class
  bool is_class;  // the object is a class
};

// Appends `lead_in`, " = { " and the successors of the object through the property as
// "interface(C)", "attribute(q)" or "relationship(q)" (continuation lines aligned under the
// first), " }" and for a class ";\n"; successors of other kinds are warned about and left
// out, and nothing is appended when none is left. False after a failed call.
bool sdl_format_extension_relationship(SdlSchemaReader& reader, const SdlNaming& naming, const SdlExtensionRef& ref,
                                       const std::string& lead_in, std::string* text);

#endif  // KVSCHEMA_SCHEMA_WRITERS_H
