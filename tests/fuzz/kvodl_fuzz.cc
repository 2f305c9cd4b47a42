// Fuzz target of the KVODL reader: each input parsed as a schema file (no preprocessor)
// and checked as the schema tool checks it after the parse. No database.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_fuzzer.h"
#include "sdl_context.h"

namespace {

// The process id keeps fuzzers running side by side off each other's files. Read and main must
// pass the same suffixes, or main removes other files than the ones Read wrote.
std::string Path(const char* what) {
  return "/tmp/kv-kvodl-fuzz-" + std::to_string(getpid()) + what;
}

uint64_t Read(const std::string& input) {
  static const std::string schema = Path(".odl");
  static const std::string errors = Path(".errors");
  if (FILE* file = std::fopen(schema.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
  }
  // The context is held by reference and used again for the next input, so it is reset on both
  // sides of the parse; the class count is taken before the second reset.
  SdlContext& ctx = sdl_context();
  ctx.Reset();
  ctx.schema_file = schema;
  ctx.odl_file = "fuzz.odl";
  ctx.error_file = errors;
  const int result = ctx.parse();
  const uint64_t classes = ctx.classes.Count();
  ctx.Reset();
  // The shift binds tighter than the OR: result 1 with 3 classes gives 1 | 768 = 769. The cap at
  // 32 stops inputs that merely declare more classes from counting as new outcomes.
  return static_cast<uint64_t>(result) | (classes < 32 ? classes : 32) << 8;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede Main, which runs the reader in this process and so with this environment.
  unsetenv("KORVANE_CPP");  // no preprocessor
  kvfuzz::Target target{
      "kvodl",
      {{"examples", ".odl"}, {"tools/schema/tests", ".cc", true}},
      [](const std::string& literal) { return literal.find_first_of(";{") != std::string::npos; },
      {"interface ", " : persistent ", " : transient ", "{", "};", "attribute ", "relationship ", " inverse ",
       "kv_attribute ", "kv_relationship ", "module ", "typedef ", "Struct ", "Enum ", "exception ", "const ",
       "Long ", "Short ", "String ", "Double ", "Float ", "Boolean ", "Char ", "Octet ", "Date ", "Timestamp ",
       "Interval ", "List<", "Set<", "Array<", ">", "[10]", "in ", "out ", "inout ", "raises (", "void ", "(", ")",
       ",", ";", "::", "#pragma ", "# 10 \"x.odl\"\n", "CXX_INCLUDE ", "KV_CLASS_SEPARATOR = ", "\"", "/*", "*/",
       "//", "= 5", "key ", "keys ", "extent ", "\n"},
      Read};
  const int status = kvfuzz::Main(argc, argv, target);
  unlink(Path(".odl").c_str());
  unlink(Path(".errors").c_str());
  return status;
}
