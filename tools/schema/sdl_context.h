// The schema tool's compilation context: the options of a run, the schema model with its
// lists, the parser's value and element stacks, the stub generators and the counts. One
// context serves the whole process (sdl_context()); every job starts with its reset.
// One thread at a time (the library entries serialise their callers).
#ifndef KVSCHEMA_SDL_CONTEXT_H
#define KVSCHEMA_SDL_CONTEXT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "schema_model.h"

class StubGenerator;

// Counters of one job, reported in the summary text.
struct SdlJobCounts {
  int32_t classes = 0;
  int32_t indexes = 0;
  int32_t entry_point_dictionaries = 0;
  int32_t methods = 0;
  int32_t shared_properties = 0;
};

// What a job that changes the database has committed, for the report of one that fails
// part-way.
enum class SdlCommitted : uint8_t {
  kNothing,         // nothing of this run
  kSchemaUnknown,   // the connection was lost while the schema (classes, properties,
                    // dictionaries, methods) was committed: whether it was is not known
  kSchema,          // the schema, not the indexes
  kIndexesUnknown,  // the schema; the connection was lost while the indexes were committed
  kAll,             // everything (the connection was lost after the last commit)
  kScriptPart,      // a DDL script: the statements up to its last COMMIT that ran
  kScriptUnknown,   // a DDL script: those, and the connection was lost while the statements
                    // after them were committed
};

// A type change that a load makes to an attribute the database had: the attribute
// ("Class::name") and the two types in KVODL ("Integer", "String<10>").
struct SdlTypeChange {
  std::string attribute;
  std::string from;
  std::string to;
};

// One entry of the value stack: a text the scanner pushed, a marker, or the null element
// of a string list.
struct OdlValue {
  enum class Kind : uint8_t { kText, kMarker, kNullString };
  Kind kind = Kind::kMarker;
  std::string text;
  bool IsText() const { return kind == Kind::kText; }
};

class SdlContext {
 public:
  SdlContext() = default;
  ~SdlContext();
  SdlContext(const SdlContext&) = delete;
  SdlContext& operator=(const SdlContext&) = delete;

  // Destroys the model and the stacks, zeroes the counts and the options; keeps the class
  // separator and the registered generators.
  void Reset();

  // Makes an element owned by the context (it lives until the next reset). A defined
  // element becomes the current element (a class also the current class).
  template <class T, class... Args>
  T* Make(Args&&... args) {
    auto element = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T* made = element.get();
    owned_.push_back(std::move(element));
    if (made->defined) BeginElement(made);
    return made;
  }

  // Parses the schema file into the model: 1 clean, 2 clean with warnings, 0 failed (the
  // message buffer tells why). Parse driver: parse_driver.cc.
  int parse() { return parseFile(schema_file); }
  // The same reading the text at `path` in place of the schema file, which messages still
  // name (an export checks the file it wrote before the file takes its name).
  int parseFile(const std::string& path);
  // Runs every registered stub generator in registration order; 0 at the first failure.
  int runGenerators();
  void AddGenerator(std::unique_ptr<StubGenerator> generator);
  size_t GeneratorCount() const { return generators_.size(); }
  // Drops the registered generators (a job that starts afresh: a command line, an entry).
  void ClearGenerators();

  // Value stack. A null text pushes a marker.
  void PushValue(const char* text);
  void PushValue(const std::string& text) { PushValue(text.c_str()); }
  void PushCharacter(char c);
  void PushNullString();
  // The last entry; a marker when the stack is empty.
  OdlValue PopValue();
  // Pops entries down to the nearest marker (consumed) or the bottom; texts in file order.
  std::vector<OdlValue> PopUntilMarker();
  void ClearValues() { values_.clear(); }
  size_t ValueCount() const { return values_.size(); }

  void BeginElement(SchemaElement* element);
  void EndElement();

  // The line to print in diagnostics: the physical line of the last token read, mapped
  // through the last preprocessor line marker when there is one; while the checks after
  // the parse run, the line where the file names the element being checked.
  int32_t DiagnosticLine() const;
  // The file name to print in diagnostics.
  const std::string& DiagnosticFile() const;
  // Diagnostics report at the element's place (null: at the scanner's place again).
  void ReportAt(const SchemaElement* element) { report_at_ = element; }

  // Counts (diagnostics).
  int32_t error_count = 0;
  int32_t warning_count = 0;

  // Options of the run.
  int32_t ignore_warnings = 0;
  std::string odl_file;
  std::string ddl_file;
  std::string schema_file;  // empty: none
  std::string error_file;   // empty: diagnostics go to the error stream

  // Line markers and the scanner's position.
  bool has_marker = false;
  std::string marker_file;
  int32_t marker_line = -1;           // line that the line after the marker has
  int32_t marker_physical_line = 0;   // physical line of the marker itself
  int32_t scan_line = 1;              // physical line the scanner is on (1-based)
  int32_t cpp_line_physical = 0;      // physical line of the marker being read

  std::string host;
  std::string database;
  std::optional<std::string> user;
  bool password_supplied = false;        // the library entries supply one (never asked)
  std::optional<std::string> password;  // null when supplied as none
  int32_t connection = 0;               // the connection a job allocated, until it frees it
  int32_t port = 0;
  std::string stub_namespace;
  int32_t ask_password = 0;
  int32_t stubgen = 0;
  int32_t stub_language = 0;  // 1 C++, 2 Java, 3 Eiffel
  int32_t export_odl = 0;
  int32_t export_ddl = 0;
  int32_t import_odl = 0;
  int32_t import_ddl = 0;
  int32_t parse_odl = 0;
  int32_t parse_ddl = 0;
  int32_t verbose = 0;

  SchemaElement* current_element = nullptr;
  SchemaClass* current_class = nullptr;
  std::string class_separator = "__";
  KvOid first_created_object = 0;  // first object the loader created in this run; 0: none
  SdlCommitted committed = SdlCommitted::kNothing;
  int32_t committed_line = 0;  // a script: first line of its last COMMIT that ran; 0: none
  std::vector<SdlTypeChange> type_changes;  // of attributes the database had, by the load

  ModelArray element_stack;
  std::vector<std::string> includes;
  SdlJobCounts counts;
  ClassArray classes;
  ModelArray indexes;
  ModelArray dictionaries;
  ModelArray methods;
  ModelArray properties;

 private:
  const SchemaElement* report_at_ = nullptr;
  std::vector<OdlValue> values_;
  std::vector<std::unique_ptr<SchemaElement>> owned_;
  std::vector<std::unique_ptr<StubGenerator>> generators_;
};

// The context of the process.
SdlContext& sdl_context();

#endif  // KVSCHEMA_SDL_CONTEXT_H
