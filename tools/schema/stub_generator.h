// The frame of the stub generators: the generator objects that the command line registers
// in the context (one per -cxx, -java or -eiffel option, in that order) and that
// SdlContext::runGenerators runs after a clean parse, and what the three generators share:
// the class walk's generated mark, the choice of an attribute's type record, the name
// functions, the identifier check, the date text of generated files and the small file
// helpers. Generated files are written in the current directory; every message goes to
// the standard error stream. One thread.
#ifndef KVSCHEMA_STUB_GENERATOR_H
#define KVSCHEMA_STUB_GENERATOR_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "kvplatform/replacing_file.h"
#include "schema_model.h"

class SdlContext;

class StubGenerator {
 public:
  virtual ~StubGenerator() = default;
  // Writes the files of every class of the parsed model: 1, or 0 on failure (the rest of
  // the generators then do not run).
  virtual int generate() = 0;
};

// Stub languages of the command line.
enum SdlStubLanguage : int32_t { kSdlStubCxx = 1, kSdlStubJava = 2, kSdlStubEiffel = 3 };

// Makes the generator of `language` and registers it in the context; false for a number
// that names no language.
bool sdl_register_stub_generator(SdlContext& ctx, int32_t language);

// Release written into every generated file, with the tool name kv_odl.
constexpr int kStubVersionMajor = 7;
constexpr int kStubVersionMinor = 0;
constexpr int kStubVersionPatch = 9;

// ---- Walking the classes ------------------------------------------------------------------

// Clears the generated mark (the written flag) of every class of the class list.
void gen_clear_generated_marks(SdlContext& ctx);
// Clears the visit mark of every class of the class list.
void gen_clear_visit_marks(SdlContext& ctx);

// ---- Names and types ------------------------------------------------------------------------

// The type record that the C++ and Java generators use: the last one whose type kind is
// not null; null when there is none.
const SdlTypeSpec* gen_attribute_type(const SchemaAttribute& attribute);
// A copy of the name with its first character made lower-case, respectively upper-case.
std::string gen_lower_first(const std::string& name);
std::string gen_upper_first(const std::string& name);
// 1 when the name is an identifier (a letter or "_", then letters, digits or "_");
// otherwise 0 after writing why to the error stream, each text beginning with `label`
// ("error" for the C++ and Java generators, "Error" for the Eiffel one).
int gen_check_identifier(const std::string& name, const char* label = "error");

// The elements of a successor value of an element, in order (empty when it has none).
const ModelArray& gen_successors(const SchemaElement& element, const char* value_name);
// The attributes (KvAttributes), relationships (KvRelationships) and indexes (KvIndexes)
// of a class, in the order of those values.
std::vector<SchemaAttribute*> gen_class_attributes(const SchemaClass& cls);
std::vector<SchemaRelationship*> gen_class_relationships(const SchemaClass& cls);
std::vector<SchemaElement*> gen_class_indexes(const SchemaClass& cls);
// The meta-class name of an element (kv_instance_of), or `fallback` when it has none.
std::string gen_meta_class(const SchemaElement& element, const char* fallback);
// The names a member of a generated class is written with.
struct GenMemberNames {
  std::string name;   // n
  std::string lower;  // n', gen_lower_first(n)
  std::string upper;  // N, gen_upper_first(n)
  std::string meta;   // the meta-class, or its default
};
GenMemberNames gen_member_names(const SchemaElement& element, const char* meta_fallback);
// The name of a relationship's successor class when it has exactly one, else `fallback`.
std::string gen_successor_name(const SchemaRelationship& relationship, const char* fallback);
// The second integer of a relationship's KvCardinality value; -1 without one.
int32_t gen_max_cardinality(const SchemaRelationship& relationship);

// The texts that the criteria of an index give its lookup and iterator members, built one
// criterion at a time in the order of its KvCriteria value (entries separated by ", "):
// the parameter comments and the lookup parameters and key values for the attribute name
// m (lower-first), and the same for "from" + M and "to" + M (M upper-first).
struct GenCriteriaTexts {
  std::string parameter_comments, lookup_parameters, lookup_values;
  std::string from_comments, start_parameters, start_values;
  std::string to_comments, end_parameters, end_values;
};
// `parameter_type` gives the type of a criterion's parameter from its type record (null:
// none), `key_value` the key expression of a parameter.
using GenCriterionType = std::string (*)(const SdlTypeSpec* type);
using GenCriterionValue = std::string (*)(const SdlTypeSpec* type, const std::string& parameter);
GenCriteriaTexts gen_criteria_texts(const SchemaElement& index, GenCriterionType parameter_type,
                                    GenCriterionValue key_value);

// ---- Date text ------------------------------------------------------------------------------

// The time of a run.
time_t gen_clock();
// The 24-character local time of `when` ("Sun Dec 14 04:46:00 2026") with English day and
// month names whatever the locale, followed by a line end.
std::string gen_date_text(time_t when);

// ---- Files ------------------------------------------------------------------------------------

// A generated file being written: formatted output, with every failure remembered so that
// Close can report it.
class StubFile {
 public:
  StubFile() = default;
  ~StubFile();
  StubFile(const StubFile&) = delete;
  StubFile& operator=(const StubFile&) = delete;

  // fopen with `mode`; false (errno set) when it fails. A file opened with "w" is written
  // beside `name` and takes its place at Close: until then, and for ever when the file is
  // discarded or a write fails, a file of that name keeps what it held.
  bool Open(const std::string& name, const char* mode);
  void Put(const char* text);
  void Put(const std::string& text) { Write(text.data(), text.size()); }
  void Write(const char* data, size_t size);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // True when every write and the close succeeded (a file opened with "w" then has its
  // name); errno tells why otherwise. Closing a file that is not open answers true.
  bool Close();
  // Closes without keeping what was written to a file opened with "w".
  void Discard();

  bool IsOpen() const { return file_ != nullptr; }
  FILE* file() const { return file_; }
  const std::string& name() const { return name_; }

 private:
  FILE* file_ = nullptr;
  std::string name_;
  int error_ = 0;  // errno of the first failed write
  bool replacing_ = false;  // opened with "w": file_ belongs to output_
  kv::platform::ReplacingFile output_;
};

// A string formatted like printf.
std::string gen_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "<name>: <system text of errno>" and a line end to the error stream.
void gen_report_system_error(const std::string& name);
// Whether a file of that name exists.
bool gen_file_exists(const std::string& name);
// Deletes the file; false when it cannot (a missing file included).
bool gen_delete_file(const std::string& name);
// Renames a file, refusing (errno EEXIST) when the target exists.
bool gen_rename_file(const std::string& from, const std::string& to);

// How the backup of a file being updated is made: the file renamed to it, or copied to it
// (permission mode 0644).
enum class GenBackup { kRename, kCopy };
// Rewrites an existing file `name` from itself: the previous file becomes `backup` (an
// existing backup is deleted first), `name` is opened for writing and `merge` writes it from
// the backup opened for reading. When a step or the merge fails, the previous file is put
// back under its name (or a warning says it could not be). Messages begin with `label`
// ("error" or "Error"). The merge's result: 1, or 0 on failure.
int gen_update_through_backup(const std::string& name, const std::string& backup, GenBackup how, const char* label,
                              const std::function<int(StubFile& out, FILE* old)>& merge);

#endif  // KVSCHEMA_STUB_GENERATOR_H
