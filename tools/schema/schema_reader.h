// What the KVODL and SQL DDL writers share: the export frame (a read-only connection with
// a version access on the latest state, released in reverse order), the reading of schema
// objects through the current connection, the written mark, ownership of properties and
// the value printers. Every client call goes through the quiet status check: a failure
// puts the client's text in the message buffer and the caller stops.
#ifndef KVSCHEMA_SCHEMA_READER_H
#define KVSCHEMA_SCHEMA_READER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "korvane.h"

// A file being written: the text goes straight to the file, so a write that stops half-way
// leaves what was written so far.
class SdlOutput {
 public:
  explicit SdlOutput(FILE* file) : file_(file) {}
  void Put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }
  void Put(const char* text) { std::fputs(text, file_); }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Blanks(size_t count) { Put(std::string(count, ' ')); }

 private:
  FILE* file_;
};

// A value read with an M form, freed when it goes.
struct SdlReadValue {
  SdlReadValue() = default;
  ~SdlReadValue() { KvMFree(data); }
  SdlReadValue(const SdlReadValue&) = delete;
  SdlReadValue& operator=(const SdlReadValue&) = delete;
  int32_t Int(size_t index = 0) const { return data != nullptr ? static_cast<const int32_t*>(data)[index] : 0; }
  const char* Text() const { return static_cast<const char*>(data); }

  KvType type = KV_NULL;
  void* data = nullptr;
  KvSize rank = 0;
  int is_default = 1;
};

// Reading the schema through the current connection, with the written mark of one file.
class SdlSchemaReader {
 public:
  // Creates the written mark (a user field of the connection).
  bool Begin();

  bool Name(KvOid object, std::string* name);
  bool Successors(KvOid object, const char* relationship, std::vector<KvOid>* out);
  bool SuccessorCount(KvOid object, const char* relationship, size_t* count);
  // The first successor, read with room for one: more than one is a failure (ARRAYTOOSMALL).
  bool First(KvOid object, const char* relationship, KvOid* first);
  bool Value(KvOid object, const char* attribute, SdlReadValue* value);
  bool ValueById(KvOid object, KvOid attribute, SdlReadValue* value);
  bool Dimension(KvOid object, const char* attribute, KvSize* size);
  bool DimensionById(KvOid object, KvOid attribute, KvSize* size);
  // A 4-byte boolean or integer; 0 without a value.
  bool Int(KvOid object, const char* attribute, int32_t* value, bool* own = nullptr);
  bool Predefined(KvOid object, bool* predefined);
  bool InstanceOf(KvOid object, const char* class_name, bool* instance);
  // The class of an object when that class is not predefined; 0 otherwise.
  bool UserClassOf(KvOid object, KvOid* cls);
  // Every instance of a class (subclasses included), in stream order.
  bool Instances(const char* class_name, std::vector<KvOid>* out);
  // The properties of an object that are not predefined and have a value (attributes) or
  // successors (relationships), in stream order.
  bool ExtensionProperties(KvOid object, bool relationships, std::vector<KvOid>* out);
  bool HasExtensionValues(KvOid object, bool* has);
  bool Marked(KvOid object, bool* marked);
  bool IsMarked(KvOid object);
  // The successors through `relationship` that are not predefined objects.
  bool NonPredefined(KvOid object, const char* relationship, std::vector<KvOid>* out);
  bool Mark(KvOid object);
  KvOid ObjectClass() const { return object_class_; }

 private:
  KvField mark_ = 0;
  KvOid object_class_ = 0;  // KvObject
};

// A value handed to a printer: data (null without a value), element count (0 for a scalar)
// and character encoding (5 UTF-8, 9 UTF-16, other plain).
struct SdlValueRef {
  const void* data;
  uint32_t count;
  int32_t encoding;
};

// The spelling of values in one language: per type code, the text around a scalar or
// around the elements of a list, and around each element; one column per encoding (plain,
// UTF-8, UTF-16).
struct SdlValueForm {
  KvType code;
  bool list;
  const char* open[3];
  const char* element_open[3];
  const char* element_close[3];
  const char* close[3];
  const char* empty[3];
};

struct SdlValueDialect {
  const SdlValueForm* forms;
  size_t form_count;
  void (*string_literal)(std::string* out, const char* text);
  void (*char_literal)(std::string* out, char c);
  void (*bytes)(std::string* out, const void* data, uint32_t count);  // a byte string as one value
  // A float (`as_float`) or double as the language's reader takes it back to the same
  // value; false for a value that has no such text (an infinity or NaN).
  bool (*real)(std::string* out, double value, bool as_float);
};

// What printing a value gave.
enum class SdlPrinted {
  kPrinted,   // the value was appended
  kNoForm,    // the dialect has no form for the type code: nothing appended
  kNoText,    // an element has no text that reads back (see `real`): the text is incomplete
};
// Appends the value in the dialect's spelling.
SdlPrinted sdl_print_value(const SdlValueDialect& dialect, KvType code, const SdlValueRef& value, std::string* out);

// The shortest text that C's strtod reads back to `value` (to the same float, narrowed,
// when `as_float`), with `conversion` 'g' or 'e' at the smallest precision that does; the
// sign of a zero is kept. False for an infinity or NaN.
bool sdl_shortest_real(double value, bool as_float, char conversion, std::string* text);

// The KVODL reserved words, compared case-sensitively.
bool sdl_is_odl_reserved_word(const std::string& name);
// A letter first, then letters, digits and "_".
bool sdl_is_identifier_shaped(const std::string& name);

// The KVODL string literal: a double quote, the bytes 7 to 13, the double quote and the
// backslash escaped with a backslash, a double quote; "NULL" for a null text.
void odl_print_string_literal(std::string* out, const char* text);

// Runs `write` with the reader (mark created) on an output that replaces the file at `path`
// only when `write` succeeds, every byte is written and `check` (when given) accepts the
// written text, which it reads at the path it receives; otherwise that file is unchanged.
// The system's text for the error number when the output does not open or cannot be
// completed; `check` sets its own message.
bool sdl_write_schema_file(const char* path, const std::function<bool(SdlSchemaReader&, SdlOutput&)>& write,
                           const std::function<bool(const std::string&)>& check = nullptr);

// The frame of an export: connects read-only (priority 3) to the context's database,
// starts a version access on the latest state, runs `write_file`, then ends the access and
// releases the connection in reverse order. 1 on success, 0 on failure (message set).
int sdl_export_schema(const std::function<bool()>& write_file);

// The generation date as written in headers: the 24-character local time and a line end.
std::string sdl_generation_date();

#endif  // KVSCHEMA_SCHEMA_READER_H
