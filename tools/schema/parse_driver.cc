// The parse driver: one KVODL file, optionally run through the preprocessor named by
// KORVANE_CPP, into the schema model; then the post-parse checks and the outcome. Also the
// run of the registered stub generators.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics.h"
#include "front_end.h"
#include "kvbase/settings.h"
#include "kvplatform/spawn.h"
#include "odl_actions.h"
#include "odl_parse.h"
#include "sdl_context.h"
#include "stub_generator.h"
#include "temp_files.h"

namespace {

constexpr const char kPreprocessorVariable[] = "KORVANE_CPP";

// Runs the preprocessor program on the schema file, its output into a new temporary file
// (owner-only, removed with `output`). The program is started without a shell, so the
// names can hold any character. False when it cannot start or does not end with status 0.
bool Preprocess(const char* program, const std::string& schema_file, SdlTempFile* output) {
  int fd = -1;
  output->Adopt(sdl_make_temp_file("kvodl-cpp", &fd));
  if (output->path().empty()) return false;
  int status = 0;
  const int error = kv::platform::RunToCompletion(program, {schema_file}, fd, &status);
  close(fd);
  return error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int SdlContext::parseFile(const std::string& path) {
  if (path.empty()) return 1;
  if (const int error = sdl_unreadable_file(path)) {
    sdl_set_message("%s", std::strerror(error));
    return 0;
  }
  std::string to_parse = path;
  SdlTempFile preprocessed;
  if (const char* program = kvs_getenv(kPreprocessorVariable)) {
    if (!Preprocess(program, path, &preprocessed)) {
      preprocessed.Remove();
      sdl_set_message("\"%s\" : Unable to preprocess the ODL file\nCheck %s environment variable (%s=%s)",
                      schema_file.c_str(), kPreprocessorVariable, kPreprocessorVariable, program);
      return 0;
    }
    to_parse = preprocessed.path();
  }
  FILE* file = std::fopen(to_parse.c_str(), "r");
  if (file == nullptr) {
    sdl_set_message("%s", std::strerror(errno));
    return 0;
  }
  scan_line = 1;
  has_marker = false;
  marker_line = -1;
  odl_reset_actions();
  int read_error = 0;
  odl_run_parser(file, &read_error);
  std::fclose(file);
  preprocessed.Remove();
  // The part read is no whole file: its diagnostics would mislead.
  if (read_error != 0) {
    sdl_set_message("\"%s\" : %s", schema_file.c_str(), std::strerror(read_error));
    return 0;
  }

  std::vector<SchemaElement*> checked(classes.begin(), classes.end());
  checked.insert(checked.end(), properties.begin(), properties.end());
  for (SchemaElement* element : checked) {
    ReportAt(element);
    element->PostParseCheck();
  }
  ReportAt(nullptr);

  if (error_count > 0) {
    char warnings[64] = "";
    if (warning_count > 0) std::snprintf(warnings, sizeof warnings, " , %ld Warning(s)", static_cast<long>(warning_count));
    sdl_set_message("%ld Error(s)%s detected\nODL class definition parsing failed.\n", static_cast<long>(error_count),
                    warnings);
    return 0;
  }
  if (warning_count == 0) return 1;
  char text[64];
  std::snprintf(text, sizeof text, "%ld Warning(s) detected\n", static_cast<long>(warning_count));
  if (host.empty()) {
    sdl_set_message("%s", text);
    return 2;
  }
  if (ignore_warnings) {
    sdl_set_message("%s `-i' option used: warnings ignored.\n", text);
    return 2;
  }
  sdl_set_message("%s%s `%s'\n%s%s%s%s%s", text, "ODL loading failed for target", schema_file.c_str(),
                  "*************************************************\n",
                  "***                                           ***\n",
                  "***    To ignore warnings, use `-i' option    ***\n",
                  "***                                           ***\n",
                  "*************************************************\n");
  return 0;
}

int SdlContext::runGenerators() {
  for (const auto& generator : generators_) {
    if (generator->generate() == 0) return 0;
  }
  return 1;
}
