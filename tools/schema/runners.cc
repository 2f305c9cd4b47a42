// The jobs of the schema tool: their runners, the summary text of a job that succeeded,
// the failure output, and kv_sdl's main flow.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics.h"
#include "front_end.h"
#include "loader.h"
#include "sdl_context.h"
#include "temp_files.h"

namespace {

#define KVFAC KV_TEXTS_FAC
#define KVMSG KV_TEXTS_MSG
#define KVMSG_RESERVED KV_TEXTS_RESERVED
const char* const kv_texts_KVODL[] = {
#include "kvschema/kvodl.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
#define KVFAC KV_RECORD_FAC
#define KVMSG KV_RECORD_MSG
#define KVMSG_RESERVED KV_RECORD_RESERVED
#include "kvschema/kvodl.def"
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

KvStatus RunParseOdl();
KvStatus RunParseDdl();
KvStatus RunStubgen();

// One job: its runner (null where this build has none) and the words of its summary.
struct JobRow {
  SdlJob job;
  KvStatus (*runner)();
  KvStatus failure;  // the job's status when it fails
  const char* name;  // as the command line names it
  const char* completion;
  const char* participle;
  const char* verb;
};

const JobRow kJobs[] = {
    {kSdlJobImportOdl, sdl_run_import_odl, STS_KVODL_WRITEDB, "import -odl", "ODL class definition loading completed.\n",
     "imported", "loaded"},
    {kSdlJobExportOdl, nullptr, STS_KVODL_GENODL, "export -odl", "ODL class definition generation completed.\n",
     "exported", "created"},
    {kSdlJobImportDdl, nullptr, STS_KVODL_SQLERR, "import -ddl", "SQL DDL script loading completed.\n", "imported",
     "loaded"},
    {kSdlJobExportDdl, nullptr, STS_KVODL_GENDDL, "export -ddl", "SQL DDL script generation completed.\n", "exported",
     "created"},
    {kSdlJobParseOdl, RunParseOdl, STS_KVODL_PARSERR, "parse -odl", "", "", ""},
    {kSdlJobParseDdl, RunParseDdl, STS_KVODL_SQLERR, "parse -ddl", "", "", ""},
    {kSdlJobStubgen, RunStubgen, STS_KVODL_GENERR, "stubgen", "", "", ""},
};

const JobRow* RowOf(SdlJob job) {
  for (const JobRow& row : kJobs) {
    if (row.job == job) return &row;
  }
  return nullptr;
}

// The message buffer's content, copied before a new message is built from it.
std::string PreviousMessage() { return sdl_message(); }

KvStatus RunParseOdl() { return sdl_context().parse() == 1 ? STS_KVODL_NORMAL : STS_KVODL_PARSERR; }

KvStatus RunParseDdl() {
  sdl_set_message("\"%s\" : Unable to parse a SQL DDL file, Not Yet Implemented.\n", sdl_context().schema_file.c_str());
  return STS_KVODL_SQLERR;
}

KvStatus RunStubgen() {
  SdlContext& ctx = sdl_context();
  if (ctx.parse() != 1) return STS_KVODL_PARSERR;
  if (!ctx.runGenerators()) return STS_KVODL_GENERR;
  return STS_KVODL_NORMAL;
}

// The error file's content with its NUL bytes (but the last byte) made line ends.
std::string ErrorFileContent() {
  const std::string& path = sdl_context().error_file;
  if (path.empty()) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i + 1 < content.size(); ++i) {
    if (content[i] == '\0') content[i] = '\n';
  }
  return content;
}

char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int ExitCode(KvStatus status) { return status == STS_KVODL_NORMAL ? 0 : static_cast<int>(status & 0xFFu); }

}  // namespace

const sts_facility* sdl_facility(void) { return &kv_facility_KVODL; }

KvStatus sdl_run_import_odl(void) {
  SdlContext& ctx = sdl_context();
  const int parsed = ctx.parse();
  if (!(parsed == 1 || (parsed == 2 && ctx.ignore_warnings))) {
    const std::string message = PreviousMessage();
    sdl_set_message("%s\nODL class definition parsing failed.\n\"%s\" has not been loaded.", message.c_str(),
                    ctx.schema_file.c_str());
    return STS_KVODL_PARSERR;
  }
  if (!ctx.database.empty() && !ctx.export_odl && !ctx.export_ddl && !sdl_load_schema()) {
    const std::string message = PreviousMessage();
    sdl_set_message("\"%s\" : %s\nODL class definition loading failed.\n\"%s\" has not been loaded.",
                    ctx.schema_file.c_str(), message.c_str(), ctx.schema_file.c_str());
    return STS_KVODL_WRITEDB;
  }
  if (!ctx.runGenerators()) {
    const std::string message = PreviousMessage();
    sdl_set_message("\"%s\" : %s\nCode generation from ODL class definition failed.\n\"%s\" has not been fully processed.",
                    ctx.schema_file.c_str(), message.c_str(), ctx.schema_file.c_str());
    return STS_KVODL_GENERR;
  }
  return STS_KVODL_NORMAL;
}

SdlJob sdl_selected_job() {
  const SdlContext& ctx = sdl_context();
  if (ctx.import_odl) return kSdlJobImportOdl;
  if (ctx.export_odl) return kSdlJobExportOdl;
  if (ctx.import_ddl) return kSdlJobImportDdl;
  if (ctx.export_ddl) return kSdlJobExportDdl;
  if (ctx.parse_odl) return kSdlJobParseOdl;
  if (ctx.parse_ddl) return kSdlJobParseDdl;
  if (ctx.stubgen) return kSdlJobStubgen;
  return kSdlJobNone;
}

KvStatus sdl_run_job(SdlJob job) {
  const JobRow* row = RowOf(job);
  if (row == nullptr) return STS_KVODL_ARGERR;
  if (row->runner == nullptr) {
    sdl_set_message("\"%s\" : %s is not available in this build of the schema tool.",
                    sdl_context().schema_file.c_str(), row->name);
    return row->failure;
  }
  return row->runner();
}

char* sdl_summary_text(SdlJob job) {
  const JobRow* row = RowOf(job);
  if (row == nullptr) return nullptr;
  const SdlJobCounts& counts = sdl_context().counts;
  struct CountLine {
    int32_t count;
    const char* one;
    const char* many;
  };
  const CountLine lines[] = {
      {counts.classes, "class", "classes"},
      {counts.methods, "method", "methods"},
      {counts.indexes, "index", "indexes"},
      {counts.entry_point_dictionaries, "Entry-Point Dictionary", "Entry-Point Dictionaries"},
      {counts.shared_properties, "shared property", "shared properties"},
  };
  std::string text = row->completion;
  char line[256];
  for (const CountLine& count : lines) {
    if (count.count == 0) continue;
    std::snprintf(line, sizeof line, "%d %s %s\n", static_cast<int>(count.count), count.count < 2 ? count.one : count.many,
                  row->participle);
    text += line;
  }
  text += "\"" + sdl_context().schema_file + "\" has been " + row->verb + ".\n";
  return CopyText(text);
}

char* sdl_error_text(void) {
  const std::string content = ErrorFileContent();
  const char* message = sdl_message();
  if (content.empty() && *message == '\0') return nullptr;
  return CopyText(content.empty() ? std::string(message) : content + "\n" + message);
}

int sdl_main(int argc, char** argv) {
  SdlContext& ctx = sdl_context();
  ctx.Reset();
  if (!sdl_parse_arguments(argc, argv)) {
    sdl_usage(stderr, argv[0]);
    return ExitCode(STS_KVODL_ARGERR);
  }
  switch (sdl_check_arguments()) {
    case kSdlArgumentsOk:
      break;
    case kSdlArgumentsUsage:
      sdl_usage(stderr, argv[0]);
      return ExitCode(STS_KVODL_ARGERR);
    case kSdlArgumentsNoFile:
      return ExitCode(STS_KVODL_ARGERR);
  }
  // An error file the tool names itself is removed at the end; one given with -errfile stays.
  SdlTempFile own_error_file;
  if (ctx.error_file.empty()) {
    own_error_file.Adopt(sdl_make_temp_file("kvodl-errors", nullptr));
    ctx.error_file = own_error_file.path();
  }
  ctx.odl_file = ctx.schema_file;
  ctx.ddl_file = ctx.schema_file;
  const SdlJob job = sdl_selected_job();
  const KvStatus status = sdl_run_job(job);
  if (status == STS_KVODL_NORMAL) {
    if (ctx.verbose) {
      char* summary = sdl_summary_text(job);
      std::printf("%s\n", summary != nullptr ? summary : "");
      std::free(summary);
    }
    std::fflush(stdout);
    return 0;
  }
  const std::string content = ErrorFileContent();
  if (!content.empty()) std::fprintf(stderr, "%s\n", content.c_str());
  std::fprintf(stderr, "%s\n", sdl_message());
  return ExitCode(status);
}
