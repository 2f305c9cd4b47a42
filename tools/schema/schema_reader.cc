// The export frame, schema reading and value printers shared by the two schema writers.
#include "schema_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "connection_setup.h"
#include "kvplatform/replacing_file.h"
#include "diagnostics.h"
#include "sdl_context.h"

namespace {

// Reads schema objects from a Korvane database and turns their values into text for an output
// file. sdl_export_schema opens a read-only connection and a version access, runs the caller's
// writer inside them and closes both. sdl_write_schema_file opens a replacing file, starts an
// SdlSchemaReader with Begin and hands reader and output to a callback. Apart from the two mark
// queries, the reader's methods answer false when a database call fails. sdl_print_value turns a
// value into text, with an SdlValueDialect supplying the forms and the literal syntax.
bool Check(KvStatus status) { return sdl_check_status_quiet(status); }

// Takes over the library's array: the ids are copied before it is freed, and the caller must not
// use `oids` afterwards. A null array gives an empty list whatever the count says.
void TakeArray(KvSize count, KvOid* oids, std::vector<KvOid>* out) {
  out->assign(oids, oids + (oids != nullptr ? count : 0));
  KvMFree(oids);
}

// Connection options of an export: server priority 3, read-only data.
constexpr KvConnectionOption kOptionPriority = 0;
constexpr KvConnectionOption kOptionDataAccessMode = 2;
constexpr int32_t kReadOnlyData = 1;
constexpr int32_t kExportPriority = 3;

// sdl_is_odl_reserved_word compares with regard to case, so each spelling needs its own entry:
// "Long" and "KvLong" are reserved here, "long" is not.
const char* const kReservedWords[] = {
    "interface", "persistent", "transient", "kv_property", "kv_classes", "kv_index", "criteria", "KV_ASCEND",
    "KV_DESCEND", "unique_key", "readonly", "case_sensitive", "make_entry_function", "kv_attribute",
    "kv_entry_point_dictionary", "kv_check", "kv_relationship", "kv_method", "inverse", "class", "attribute",
    "relationship", "kv_instance_of", "property_list", "interface_list", "attribute_list", "relationship_list",
    "Unsigned", "Array", "Bag", "List", "Set", "Any", "KvAny", "Long", "KvLong", "KvInteger", "Integer", "Short",
    "KvShort", "Octet", "Byte", "KvByte", "Float", "KvFloat", "Double", "KvDouble", "Char", "KvChar", "String",
    "KvString", "Boolean", "KvBoolean", "KV_NULL", "NULL", "KvNull", "KvInterval", "Interval", "KvTimestamp",
    "Timestamp", "KvDate", "Date", "KvNumeric", "Numeric", "KvText", "Text", "KvImage", "Image", "KvVideo", "Video",
    "KvAudio", "Audio", "KvNullable", "Nullable", "module", "extent", "key", "keys", "const", "TRUE", "KV_TRUE",
    "FALSE", "KV_FALSE", "typedef", "Struct", "union", "switch", "case", "default", "Enum", "Sequence", "exception",
    "order_by", "oneway", "void", "in", "out", "inout", "raises", "context", "CXX_INCLUDE", "KV_CLASS", "KV_OBJECT",
    "KV_ATTRIBUTE", "KV_RELATIONSHIP", "KV_INDEX", "KV_NAME", "KV_BASIC_TYPE", "KV_DEFAULT_VALUE", "KV_CARDINALITY",
    "KV_SELECTOR", "KV_DOCUMENTATION", "KV_OVERRIDABLE", "KV_CRITERIA_ORDER", "KV_UNIQUE_KEY", "KV_CASE_SENSITIVE",
    "KV_MAKE_ENTRY_FUNCTION", "KV_ATTRIBUTES", "KV_RELATIONSHIPS", "KV_SUCCESSOR_OF", "KV_SUPERCLASSES",
    "KV_SUBCLASSES", "KV_ATTRIBUTE_OF", "KV_RELATIONSHIP_OF", "KV_INVERSE_RELATIONSHIP", "KV_SUCCESSORS",
    "KV_CLASSES", "KV_INDEXES", "KV_CRITERIA", "KV_CRITERION_OF", "KV_ENTRY_POINT", "KV_ENTRY_POINT_OF",
};

// The attribute lets the compiler check the arguments of each call against its format string.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 127 characters is cut. PrintElement formats one integer per call, at most 20
// characters for the lowest int64_t, so it stays well below that.
std::string Formatted(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Dates, timestamps and intervals in the shortest of their three forms, as UTC.
std::string DateText(const KvTimestamp& value) {
  // Starts as an empty string, so the result is empty text if the print call writes nothing.
  char buffer[32] = "";
  KvTimestampPrint(buffer, sizeof buffer, "%Y-%m-%D", &value, 1);
  return buffer;
}

std::string TimestampText(const KvTimestamp& value) {
  // The finest part that is not zero picks the form. 08:30:00 prints with its seconds, midnight
  // prints the date alone, and midnight plus 5 microseconds needs the longest form.
  const char* format = value.microsecond != 0                                ? "%Y-%m-%D %H:%M:%S.%U"
                       : (value.hour != 0 || value.minute != 0 || value.second != 0) ? "%Y-%m-%D %H:%M:%S"
                                                                               : "%Y-%m-%D";
  char buffer[64] = "";
  KvTimestampPrint(buffer, sizeof buffer, format, &value, 1);
  return buffer;
}

std::string IntervalText(const KvInterval& value) {
  // The same choice as in TimestampText, so an interval of whole days prints without a time.
  const char* format = value.microseconds != 0                                    ? "%s%D %H:%M:%S.%U"
                       : (value.hours != 0 || value.minutes != 0 || value.seconds != 0) ? "%s%D %H:%M:%S"
                                                                                  : "%s%D";
  char buffer[64] = "";
  KvIntervalPrint(buffer, sizeof buffer, format, &value);
  return buffer;
}

std::string NumericText(const KvNumeric& value) {
  char buffer[64] = "";
  KvNumericPrint(buffer, sizeof buffer, &value);
  return buffer;
}

// Picks the column in the text arrays of an SdlValueForm. The numbers are those of
// SchemaElement::character_encoding, where 5 is UTF8 and 9 is UTF16; SdlTypeSpec::encoding counts
// differently. Any other number uses column 0.
int EncodingColumn(int32_t encoding) { return encoding == 5 ? 1 : encoding == 9 ? 2 : 0; }

// One element (or the scalar) of a value; false when it has no text (see the dialect's
// `real`).
bool PrintElement(const SdlValueDialect& dialect, KvType code, const void* data, uint32_t i, std::string* out) {
  // The code alone decides how `data` is cast, so it has to match what the pointer really holds. A
  // scalar is printed with i = 0 and can therefore share the branch of its list type.
  switch (code) {
    case KV_ANY:
    case KV_NULL:
      *out += "NULL";
      return true;
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
      return true;  // the data is not written
    case KV_TEXT:
    case KV_STRING:
      // Here `data` is the character string itself, so `i` plays no part. In the list types below
      // it is an array of string pointers.
      dialect.string_literal(out, static_cast<const char*>(data));
      return true;
    case KV_STRING_LIST:
    case KV_STRING_ARRAY:
      dialect.string_literal(out, static_cast<const char* const*>(data)[i]);
      return true;
    case KV_CHAR:
      dialect.char_literal(out, static_cast<const char*>(data)[i]);
      return true;
    case KV_BOOLEAN:
    case KV_BOOLEAN_LIST:
      *out += static_cast<const int32_t*>(data)[i] != 0 ? "TRUE" : "FALSE";
      return true;
    case KV_DOUBLE:
    case KV_DOUBLE_LIST:
    case KV_DOUBLE_ARRAY:
      return dialect.real(out, static_cast<const double*>(data)[i], false);
    case KV_FLOAT:
    case KV_FLOAT_LIST:
    case KV_FLOAT_ARRAY:
      // The value is widened to double for the call, and `true` tells the dialect that it began as
      // a float.
      return dialect.real(out, static_cast<double>(static_cast<const float*>(data)[i]), true);
    case KV_DATE:
    case KV_DATE_LIST:
      dialect.string_literal(out, DateText(static_cast<const KvTimestamp*>(data)[i]).c_str());
      return true;
    case KV_TIMESTAMP:
    case KV_TIMESTAMP_LIST:
      dialect.string_literal(out, TimestampText(static_cast<const KvTimestamp*>(data)[i]).c_str());
      return true;
    case KV_INTERVAL:
    case KV_INTERVAL_LIST:
      dialect.string_literal(out, IntervalText(static_cast<const KvInterval*>(data)[i]).c_str());
      return true;
    case KV_BYTE:
    case KV_BYTES:
    case KV_BYTE_ARRAY:
      *out += Formatted("%lu", static_cast<unsigned long>(static_cast<const uint8_t*>(data)[i]));
      return true;
    case KV_SHORT:
    case KV_SHORT_LIST:
    case KV_SHORT_ARRAY:
      *out += Formatted("%ld", static_cast<long>(static_cast<const int16_t*>(data)[i]));
      return true;
    case KV_INTEGER:
    case KV_INTEGER_LIST:
    case KV_INTEGER_ARRAY:
      *out += Formatted("%ld", static_cast<long>(static_cast<const int32_t*>(data)[i]));
      return true;
    case KV_LONG:
    case KV_LONG_LIST:
      *out += Formatted("%lld", static_cast<long long>(static_cast<const int64_t*>(data)[i]));
      return true;
    case KV_NUMERIC:
    case KV_NUMERIC_LIST:
      *out += NumericText(static_cast<const KvNumeric*>(data)[i]);
      return true;
    // A code not listed above adds no text yet counts as printed, so only the texts of its form
    // appear.
    default:
      return true;
  }
}

// The value `text` reads back to, as the schema readers read it: strtod, narrowed to a
// float for a float.
bool ReadsBackTo(const char* text, double value, bool as_float) {
  const double read = std::strtod(text, nullptr);
  if (as_float) {
    const float narrowed = static_cast<float>(read);
    const float expected = static_cast<float>(value);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal, so a text that loses the
    // sign is not accepted.
    return std::memcmp(&narrowed, &expected, sizeof narrowed) == 0;
  }
  return std::memcmp(&read, &value, sizeof read) == 0;
}

}  // namespace

void SdlOutput::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
}

// A form is either a scalar or a list, and each has its own rule for being empty. After kNoText,
// `out` still holds what was appended before the failure, such as the opening text and earlier
// elements, so the caller has to discard it.
SdlPrinted sdl_print_value(const SdlValueDialect& dialect, KvType code, const SdlValueRef& value, std::string* out) {
  const SdlValueForm* form = nullptr;
  for (size_t i = 0; i < dialect.form_count; ++i) {
    // The loop runs on after a match, so if a code is listed twice the last entry wins.
    if (dialect.forms[i].code == code) form = &dialect.forms[i];
  }
  if (form == nullptr) return SdlPrinted::kNoForm;
  const int e = EncodingColumn(value.encoding);
  if (!form->list) {
    // Only a null pointer makes a scalar empty; the count is not looked at.
    if (value.data == nullptr) {
      *out += form->empty[e];
      return SdlPrinted::kPrinted;
    }
    *out += form->open[e];
    // KV_BYTES in a scalar form is one value of many bytes, so the dialect gets the whole block
    // and its length at once.
    if (code == KV_BYTES) {
      dialect.bytes(out, value.data, value.count);
    } else if (!PrintElement(dialect, code, value.data, 0, out)) {
      return SdlPrinted::kNoText;
    }
    *out += form->close[e];
    return SdlPrinted::kPrinted;
  }
  if (value.data == nullptr || value.count == 0) {
    *out += form->empty[e];
    return SdlPrinted::kPrinted;
  }
  *out += form->open[e];
  // With "(" and ")" as opening and closing text and nothing around the elements, the shorts 1, 2
  // and 3 print as (1, 2, 3).
  for (uint32_t i = 0; i < value.count; ++i) {
    if (i > 0) *out += ", ";
    *out += form->element_open[e];
    if (!PrintElement(dialect, code, value.data, i, out)) return SdlPrinted::kNoText;
    *out += form->element_close[e];
  }
  *out += form->close[e];
  return SdlPrinted::kPrinted;
}

// Tries growing precision until the text reads back to the same value. The float 0.1 with as_float
// set stops at "0.1"; without it, 'g' conversion needs all 17 digits, 0.10000000149011612, to
// match the widened double. NaN and infinities give false and leave `text` untouched.
bool sdl_shortest_real(double value, bool as_float, char conversion, std::string* text) {
  if (!std::isfinite(value)) return false;
  // 17 significant digits tell every double apart; 'e' counts one digit before the point.
  const int first = conversion == 'e' ? 0 : 1;
  const char format[] = {'%', '.', '*', conversion, '\0'};
  char buffer[64];
  for (int precision = first; precision <= first + 16; ++precision) {
    std::snprintf(buffer, sizeof buffer, format, precision, value);
    if (ReadsBackTo(buffer, value, as_float)) break;
  }
  *text = buffer;
  return true;
}

bool sdl_is_odl_reserved_word(const std::string& name) {
  for (const char* word : kReservedWords) {
    if (name == word) return true;
  }
  return false;
}

// A letter has to come first, so "a_1" passes while "_a" and "1a" fail. The casts are needed
// because isalpha and isalnum are undefined for negative char values.
bool sdl_is_identifier_shaped(const std::string& name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// A null pointer prints as the bare word NULL, which keeps it apart from an empty string, printed
// as two quotes.
void odl_print_string_literal(std::string* out, const char* text) {
  if (text == nullptr) {
    *out += "NULL";
    return;
  }
  static const char kLetters[] = "abtnvfr";  // bytes 7 to 13
  *out += '"';
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // A newline is byte 10, so index 3 gives 'n' and the output is \n. Control bytes outside 7 to
    // 13 and bytes above 127 are copied unchanged.
    if (c >= 7 && c <= 13) {
      *out += '\\';
      *out += kLetters[c - 7];
    } else if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

// The text already ends in a newline, so a caller should not add one. The time is local, and %e
// pads a one-digit day with a space.
std::string sdl_generation_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64] = "";
  std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", &local);
  return buffer;
}

// Has to succeed before Mark or Marked is used, since it sets up the user field in which marks are
// kept.
bool SdlSchemaReader::Begin() {
  if (!Check(KvInitUserField(&mark_, nullptr))) return false;
  return Check(KvGetClass(&object_class_, "KvObject"));
}

// A KvName that is only the default counts as no name: the result is true with an empty string.
// False means that the read itself failed.
bool SdlSchemaReader::Name(KvOid object, std::string* name) {
  SdlReadValue value;
  if (!Value(object, "KvName", &value)) return false;
  *name = value.data != nullptr && !value.is_default ? value.Text() : "";
  return true;
}

bool SdlSchemaReader::Successors(KvOid object, const char* relationship, std::vector<KvOid>* out) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  if (!Check(KvMGetSuccessors(&count, &oids, object, relationship))) return false;
  TakeArray(count, oids, out);
  return true;
}

// Fetches the full list only to count it, so a caller that also needs the ids does better to call
// Successors.
bool SdlSchemaReader::SuccessorCount(KvOid object, const char* relationship, size_t* count) {
  std::vector<KvOid> successors;
  if (!Successors(object, relationship, &successors)) return false;
  *count = successors.size();
  return true;
}

bool SdlSchemaReader::First(KvOid object, const char* relationship, KvOid* first) {
  // Goes in as 1, the room that `oid` offers, and is read back after the call. Zero means no
  // successor, which sets *first to 0 and still returns true.
  KvSize count = 1;
  KvOid oid = 0;
  if (!Check(KvGetSuccessors(&count, &oid, object, relationship))) return false;
  *first = count > 0 ? oid : 0;
  return true;
}

bool SdlSchemaReader::Value(KvOid object, const char* attribute, SdlReadValue* value) {
  return Check(KvMGetValue(object, attribute, &value->type, &value->data, &value->rank, &value->is_default));
}

// Takes the attribute by id, as ExtensionProperties returns it, where Value takes it by name.
bool SdlSchemaReader::ValueById(KvOid object, KvOid attribute, SdlReadValue* value) {
  return Check(Kv_MGetValue(object, attribute, &value->type, &value->data, &value->rank, &value->is_default));
}

bool SdlSchemaReader::Dimension(KvOid object, const char* attribute, KvSize* size) {
  return Check(KvGetDimension(object, attribute, 0, size));
}

bool SdlSchemaReader::DimensionById(KvOid object, KvOid attribute, KvSize* size) {
  return Check(Kv_GetDimension(object, attribute, 0, size));
}

// `own` tells a value set on the object from a default one, and may be null when the caller does
// not need to know.
bool SdlSchemaReader::Int(KvOid object, const char* attribute, int32_t* result, bool* own) {
  SdlReadValue value;
  if (!Value(object, attribute, &value)) return false;
  *result = value.Int();
  if (own != nullptr) *own = !value.is_default;
  return true;
}

bool SdlSchemaReader::Predefined(KvOid object, bool* predefined) {
  int flag = 0;
  if (!Check(KvIsPredefinedObject(&flag, object))) return false;
  *predefined = flag != 0;
  return true;
}

bool SdlSchemaReader::InstanceOf(KvOid object, const char* class_name, bool* instance) {
  int flag = 0;
  if (!Check(KvIsInstanceOf(&flag, object, class_name))) return false;
  *instance = flag != 0;
  return true;
}

// *cls becomes 0 when the object's class is predefined; that is an answer, not a failure.
bool SdlSchemaReader::UserClassOf(KvOid object, KvOid* cls) {
  KvOid found = 0;
  bool predefined = true;
  if (!Check(KvGetObjectClass(&found, object)) || !Predefined(found, &predefined)) return false;
  *cls = predefined ? 0 : found;
  return true;
}

bool SdlSchemaReader::Instances(const char* class_name, std::vector<KvOid>* out) {
  out->clear();
  KvStream stream = 0;
  if (!Check(KvOpenInstancesStream(&stream, class_name, 64))) return false;
  for (;;) {
    KvOid object = 0;
    const KvStatus status = KvNextObject(stream, &object);
    // The end of the stream is the normal way out, so it is tested before Check, which would treat
    // that status as a failure.
    if (status == STS_KORVANE_ENDOFSTREAM) break;
    if (!Check(status)) {
      // The stream is closed on this path too, but its status is ignored because the method is
      // already failing.
      KvCloseStream(stream);
      return false;
    }
    out->push_back(object);
  }
  return Check(KvCloseStream(stream));
}

bool SdlSchemaReader::ExtensionProperties(KvOid object, bool relationships, std::vector<KvOid>* out) {
  out->clear();
  KvStream stream = 0;
  if (!Check(relationships ? KvOpenRelationshipsStream(&stream, object) : KvOpenAttributesStream(&stream, object))) {
    return false;
  }
  for (;;) {
    KvOid property = 0;
    int has_value = 0;
    const KvStatus status = KvNextProperty(stream, &property, &has_value);
    if (status == STS_KORVANE_ENDOFSTREAM) break;
    bool predefined = true;
    // Predefined is asked only after the status is known to be good, since `property` holds no
    // usable id otherwise.
    if (!Check(status) || !Predefined(property, &predefined)) {
      KvCloseStream(stream);
      return false;
    }
    // Keeps the properties that are not predefined and for which the stream reported exactly 1;
    // any other has_value leaves the property out.
    if (!predefined && has_value == 1) out->push_back(property);
  }
  return Check(KvCloseStream(stream));
}

bool SdlSchemaReader::HasExtensionValues(KvOid object, bool* has) {
  std::vector<KvOid> attributes;
  std::vector<KvOid> relationships;
  if (!ExtensionProperties(object, false, &attributes) || !ExtensionProperties(object, true, &relationships)) {
    return false;
  }
  *has = !attributes.empty() || !relationships.empty();
  return true;
}

// A lookup that does not succeed counts as not marked. The return value is true in every case, so
// only *marked carries information.
bool SdlSchemaReader::Marked(KvOid object, bool* marked) {
  int32_t value = 0;
  const KvStatus status = KvGetUserFieldValue(mark_, object, &value);
  *marked = status == STS_KORVANE_SUCCESS && value != 0;
  return true;
}

bool SdlSchemaReader::IsMarked(KvOid object) {
  bool marked = false;
  Marked(object, &marked);
  return marked;
}

// `out` keeps its old content if the successors cannot be read, but may be partly filled if a
// later Predefined call fails.
bool SdlSchemaReader::NonPredefined(KvOid object, const char* relationship, std::vector<KvOid>* out) {
  std::vector<KvOid> all;
  if (!Successors(object, relationship, &all)) return false;
  out->clear();
  for (KvOid o : all) {
    bool predefined = true;
    if (!Predefined(o, &predefined)) return false;
    if (!predefined) out->push_back(o);
  }
  return true;
}

bool SdlSchemaReader::Mark(KvOid object) { return Check(KvSetUserFieldValue(mark_, object, 1)); }

// When `write` or `check` answers false, the message is left to them; for file errors it is set
// here from errno. An empty `check` skips the checking step.
bool sdl_write_schema_file(const char* path, const std::function<bool(SdlSchemaReader&, SdlOutput&)>& write,
                           const std::function<bool(const std::string&)>& check) {
  // The schema goes to a file beside the target that takes its place once it is whole and
  // checked: a failed export leaves an existing file as it was.
  kv::platform::ReplacingFile file;
  if (!file.Open(path)) {
    sdl_set_message("%s", std::strerror(errno));
    return false;
  }
  SdlSchemaReader reader;
  SdlOutput output(file.file());
  if (!reader.Begin() || !write(reader, output)) return false;
  if (check) {
    // Text still held in the stream buffer would be missing from the file that `check` opens, so
    // it is flushed first.
    if (!file.Flush()) {
      sdl_set_message("%s: %s", path, std::strerror(errno));
      return false;
    }
    // The check gets the path of the new file, because `path` still names the old content until
    // Commit.
    if (!check(file.written_path())) return false;
  }
  if (!file.Commit()) {
    sdl_set_message("%s: %s", path, std::strerror(errno));
    return false;
  }
  return true;
}

int sdl_export_schema(const std::function<bool()>& write_file) {
  const SdlConnectionOption options[] = {{kOptionPriority, kExportPriority}, {kOptionDataAccessMode, kReadOnlyData}};
  if (!sdl_open_connection(options, 2, Check) || !Check(KvStartVersionAccess(nullptr))) {
    // Saved because releasing the connection can replace the message, and the caller should see
    // why opening failed. The lambda accepts every status, so a half-opened connection is released
    // without further complaint.
    const std::string message = sdl_message();
    sdl_release_connection([](KvStatus) { return true; });
    sdl_set_message("%s", message.c_str());
    return 0;
  }
  const bool written = write_file();
  // Taken before the version access ends, since the calls below may set a message of their own.
  const std::string message = sdl_message();
  bool released = Check(KvEndVersionAccess());
  // The release stands first in the && so that it runs even when KvEndVersionAccess failed. The
  // other order would skip it and leave the connection open.
  released = sdl_release_connection(Check) && released;
  // The writer's failure came first, so its message takes precedence over one from the release. If
  // only the release failed, its own message stays and the result is 0 although the writer
  // succeeded.
  if (!written) sdl_set_message("%s", message.c_str());
  return written && released ? 1 : 0;
}
