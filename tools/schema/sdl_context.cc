// The compilation context: reset, value stack and element stack.
#include "sdl_context.h"

#include "stub_generator.h"

// Holds the state of one run together with the stacks used while the model is built. The single
// context is created on the first call and shared by all later callers. Pushed values come back
// through PopValue and PopUntilMarker, while BeginElement and EndElement track which element is
// open. The two diagnostic methods choose their place by the same order of tests, so line and file
// stay a matching pair.
SdlContext& sdl_context() {
  static SdlContext context;
  return context;
}

// Going through Reset destroys the elements last to first; the generators outlive that step and go
// with the members.
SdlContext::~SdlContext() { Reset(); }

void SdlContext::ClearGenerators() { generators_.clear(); }

void SdlContext::Reset() {
  classes.Clear();
  indexes.Clear();
  dictionaries.Clear();
  methods.Clear();
  properties.Clear();
  element_stack.Clear();
  // Later elements may point at earlier ones, never the other way round.
  while (!owned_.empty()) owned_.pop_back();
  includes.clear();
  values_.clear();
  has_marker = false;
  marker_file.clear();
  marker_line = -1;
  marker_physical_line = 0;
  scan_line = 1;
  cpp_line_physical = 0;
  error_count = 0;
  warning_count = 0;
  counts = SdlJobCounts();
  ignore_warnings = 0;
  odl_file.clear();
  ddl_file.clear();
  schema_file.clear();
  error_file.clear();
  host.clear();
  database.clear();
  user.reset();
  password_supplied = false;
  password.reset();
  connection = 0;
  port = 0;
  stub_namespace.clear();
  ask_password = stubgen = stub_language = 0;
  export_odl = export_ddl = import_odl = import_ddl = 0;
  parse_odl = parse_ddl = verbose = 0;
  // The elements made by the context went with owned_, so these pointers must not outlive that
  // loop.
  current_element = nullptr;
  current_class = nullptr;
  first_created_object = 0;
  committed = SdlCommitted::kNothing;
  committed_line = 0;
  type_changes.clear();
  report_at_ = nullptr;
}

void SdlContext::AddGenerator(std::unique_ptr<StubGenerator> generator) {
  generators_.push_back(std::move(generator));
}

void SdlContext::PushValue(const char* text) {
  OdlValue value;
  if (text != nullptr) {
    value.kind = OdlValue::Kind::kText;
    value.text = text;
  }
  values_.push_back(std::move(value));
}

void SdlContext::PushCharacter(char c) {
  OdlValue value;
  value.kind = OdlValue::Kind::kText;
  value.text.assign(1, c);
  values_.push_back(std::move(value));
}

void SdlContext::PushNullString() {
  OdlValue value;
  value.kind = OdlValue::Kind::kNullString;
  values_.push_back(std::move(value));
}

OdlValue SdlContext::PopValue() {
  if (values_.empty()) return OdlValue();
  OdlValue value = std::move(values_.back());
  values_.pop_back();
  return value;
}

// Popping yields the last entry first and the reverse iterators restore the order: marker, "a",
// "b" pops b, a and returns a, b. Null-string entries are kept.
std::vector<OdlValue> SdlContext::PopUntilMarker() {
  std::vector<OdlValue> popped;
  while (!values_.empty()) {
    OdlValue value = PopValue();
    if (value.kind == OdlValue::Kind::kMarker) break;
    popped.push_back(std::move(value));
  }
  return std::vector<OdlValue>(std::make_move_iterator(popped.rbegin()), std::make_move_iterator(popped.rend()));
}

void SdlContext::BeginElement(SchemaElement* element) {
  // At the outermost level this saves null, which the matching EndElement puts back.
  element_stack.Append(current_element);
  current_element = element;
  if (element->kind == kSdlClass) current_class = static_cast<SchemaClass*>(element);
}

void SdlContext::EndElement() {
  if (current_element != nullptr && current_element->kind == kSdlClass) current_class = nullptr;
  current_element = element_stack.TakeLast();
}

int32_t SdlContext::DiagnosticLine() const {
  if (report_at_ != nullptr) return report_at_->source_line;
  return has_marker ? marker_line + (scan_line - marker_physical_line - 1) : scan_line;
}

const std::string& SdlContext::DiagnosticFile() const {
  if (report_at_ != nullptr) return report_at_->source_file;
  return has_marker ? marker_file : odl_file;
}
