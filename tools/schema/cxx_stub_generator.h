// The C++ stub generator: for a parsed KVODL file, three schema files (base.h, base.hpp,
// base.cpp) that include everything, and for each class defined by the file a declaration
// file C.h, an inline file C.hpp and a statics file C.cpp over the C++ binding (whose
// classes and macros the generated code only names). Existing class files are regenerated
// between their BEGIN and END marker lines through C.*.new files, the previous files
// staying as C.*.old; the user's text outside the markers is kept.
#ifndef KVSCHEMA_CXX_STUB_GENERATOR_H
#define KVSCHEMA_CXX_STUB_GENERATOR_H

#include <cstdio>
#include <string>

#include "stub_generator.h"

class CxxStubGenerator : public StubGenerator {
 public:
  explicit CxxStubGenerator(SdlContext& ctx) : ctx_(ctx) {}
  int generate() override;

 private:
  SdlContext& ctx_;
};

// Marker lines of the generated section.
inline constexpr const char kStubBeginMarker[] = "// BEGIN kv_odl generated code";
inline constexpr const char kStubEndMarker[] = "// END of kv_odl generated code";
inline constexpr const char kStubDoNotModify[] = "// DO NOT MODIFY UNTIL THE 'END of kv_odl generated code' MARK BELOW";

// Reads `input` up to and including the end of the first line on which a "//" comment
// begins with `marker`, copying every character read to `output` when it is not null.
// Only the first 255 characters of a comment are compared. 1 when found, 0 at the end of
// the input.
int stub_find_marker_line(FILE* input, FILE* output, const char* marker);

// The base of the schema files: the KVODL file name without its last extension (a "." at
// the very start does not count).
std::string cxx_schema_base(const std::string& file);
// The include guard word of the schema files: the base with every character other than a
// letter, a digit or "_" made "_".
std::string cxx_guard_word(const std::string& base);

#endif  // KVSCHEMA_CXX_STUB_GENERATOR_H
