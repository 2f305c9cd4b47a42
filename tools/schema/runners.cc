// The jobs of the schema tool: their runners, the summary text of a job that succeeded,
// the failure output, and kv_sdl's main flow.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ddl_runner.h"
#include "diagnostics.h"
#include "front_end.h"
#include "loader.h"
#include "schema_writers.h"
#include "sdl_context.h"
#include "temp_files.h"

namespace {

// kvodl.def is expanded twice, first with the text macros and then with the record macros, so both
// expansions take their entries from one list in one order. The three macros are undefined after
// each pass because the next pass gives them other bodies.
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

// Declared ahead of their bodies because kJobs needs their addresses.
KvStatus RunParseOdl();
KvStatus RunParseDdl();
KvStatus RunStubgen();

// One job: its runner and the words of its summary.
struct JobRow {
  // RowOf finds a row by this value, so the order of the rows in kJobs carries no meaning.
  SdlJob job;
  // Runners take no arguments: input comes from sdl_context(), and failure details go back through
  // the message buffer while the status is returned.
  KvStatus (*runner)();
  // The summary opens with completion, ends each count line with participle and closes its last
  // sentence with verb.
  const char* completion;
  const char* participle;
  const char* verb;
};

const JobRow kJobs[] = {
    {kSdlJobImportOdl, sdl_run_import_odl, "ODL class definition loading completed.\n",
     "imported", "loaded"},
    {kSdlJobExportOdl, sdl_run_export_odl, "ODL class definition generation completed.\n",
     "exported", "created"},
    {kSdlJobImportDdl, sdl_run_import_ddl, "SQL DDL script loading completed.\n", "imported",
     "loaded"},
    {kSdlJobExportDdl, sdl_run_export_ddl, "SQL DDL script generation completed.\n", "exported",
     "created"},
    {kSdlJobParseOdl, RunParseOdl, "", "", ""},
    {kSdlJobParseDdl, RunParseDdl, "", "", ""},
    {kSdlJobStubgen, RunStubgen, "", "", ""},
};

// Gives a pointer into the static table, so it stays valid for the whole run and must not be
// freed. Null means that the job has no row, as with kSdlJobNone.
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

// The parse comes first because it builds the model; the generators do not run if it returns
// anything but 1.
KvStatus RunStubgen() {
  SdlContext& ctx = sdl_context();
  if (ctx.parse() != 1) return STS_KVODL_PARSERR;
  // runGenerators stops at the first generator that returns 0, so those registered before it have
  // already run when this fails.
  if (!ctx.runGenerators()) return STS_KVODL_GENERR;
  return STS_KVODL_NORMAL;
}

// The error file's content with its NUL bytes (but the last byte) made line ends.
std::string ErrorFileContent() {
  const std::string& path = sdl_context().error_file;
  if (path.empty()) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Callers handle the content as a C string, which would end at the first inner NUL. Writing the
  // bound as i + 1 < size also keeps an empty file from wrapping size() - 1 round to a huge
  // number.
  for (size_t i = 0; i + 1 < content.size(); ++i) {
    if (content[i] == '\0') content[i] = '\n';
  }
  return content;
}

// Makes sense only for a committed_line above 0; WhatWasLoaded checks that before it uses this
// text.
std::string ScriptPart() {
  return "the statements up to line " + std::to_string(sdl_context().committed_line) + " (its last COMMIT that ran)";
}

// The last words of a load or script that failed: what the database holds of it.
std::string WhatWasLoaded(const std::string& file) {
  const SdlContext& ctx = sdl_context();
  const std::string quoted = "\"" + file + "\"";
  const std::string schema = "its classes, attributes, relationships, entry-point dictionaries and methods";
  // States that leave by break fall through to the "has not been loaded" ending below; the others
  // return their own sentence.
  switch (ctx.committed) {
    case SdlCommitted::kNothing:
      break;
    case SdlCommitted::kSchemaUnknown:
      return quoted + " may have been loaded in part: the connection was lost while " + schema +
             " were committed, so whether they were is not known; its indexes were not committed.";
    case SdlCommitted::kSchema:
      return quoted + " has been loaded in part: " + schema + " were committed; its indexes were not.";
    case SdlCommitted::kIndexesUnknown:
      return quoted + " has been loaded in part: " + schema + " were committed; the connection was lost while its " +
             "indexes were committed, so whether they were is not known.";
    case SdlCommitted::kAll:
      return quoted + " has been loaded: everything of it was committed before the failure.";
    case SdlCommitted::kScriptPart:
      if (ctx.committed_line == 0) break;
      return quoted + " has been loaded in part: " + ScriptPart() + " were committed; the statements after it were not.";
    case SdlCommitted::kScriptUnknown:
      // Without an earlier COMMIT there is no part known to be held, so the whole outcome is given
      // as unknown.
      if (ctx.committed_line == 0) {
        return quoted + " may have been loaded: the connection was lost while its statements were committed, so " +
               "whether they were is not known.";
      }
      return quoted + " has been loaded in part: " + ScriptPart() + " were committed; the connection was lost " +
             "while the statements after it were committed, so whether they were is not known.";
  }
  // Type changes are refused when instances hold values of the old type: said, so that
  // the refusal is not taken for another failure.
  std::string unchanged;
  // Reached only when no commit is reported, so the refused type changes are never listed beside a
  // partial load. Each change gets its own line before the final sentence.
  for (const SdlTypeChange& change : ctx.type_changes) {
    unchanged += "The type of attribute " + change.attribute + " was not changed from " + change.from + " to " +
                 change.to + ".\n";
  }
  return unchanged + quoted + " has not been loaded.";
}

// The copy is made with malloc, so the caller must release it with free, as sdl_main does with the
// summary. The extra byte holds the terminating NUL. Returns null when memory runs out.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}


}  // namespace

const sts_facility* sdl_facility(void) { return &kv_facility_KVODL; }

KvStatus sdl_run_import_odl(void) {
  SdlContext& ctx = sdl_context();
  const int parsed = ctx.parse();
  // A result of 2, which parseFile gives for warnings without errors, passes only with
  // ignore_warnings set; a result of 0 never passes.
  if (!(parsed == 1 || (parsed == 2 && ctx.ignore_warnings))) {
    const std::string message = PreviousMessage();
    sdl_set_message("%s\nODL class definition parsing failed.\n\"%s\" has not been loaded.", message.c_str(),
                    ctx.schema_file.c_str());
    return STS_KVODL_PARSERR;
  }
  // The load is skipped, not failed, when no database is named or an export flag is also set;
  // control then goes straight on to the generators.
  if (!ctx.database.empty() && !ctx.export_odl && !ctx.export_ddl && !sdl_load_schema()) {
    const std::string message = PreviousMessage();
    sdl_set_message("\"%s\" : %s\nODL class definition loading failed.\n%s", ctx.schema_file.c_str(), message.c_str(),
                    WhatWasLoaded(ctx.schema_file).c_str());
    return STS_KVODL_WRITEDB;
  }
  // Generators run after the load, so their failure does not undo it. That is why this message
  // says "not been fully processed" and does not use WhatWasLoaded.
  if (!ctx.runGenerators()) {
    const std::string message = PreviousMessage();
    sdl_set_message("\"%s\" : %s\nCode generation from ODL class definition failed.\n\"%s\" has not been fully processed.",
                    ctx.schema_file.c_str(), message.c_str(), ctx.schema_file.c_str());
    return STS_KVODL_GENERR;
  }
  return STS_KVODL_NORMAL;
}

KvStatus sdl_run_export_odl(void) {
  SdlContext& ctx = sdl_context();
  const char* file = ctx.schema_file.c_str();
  // The written file must read back before it takes the file's name.
  int parsed = 1;
  // Passed to the exporter as its check of the written file. It keeps the parse result in parsed,
  // and a result of 2 (warnings only) still counts as readable.
  const auto reads_back = [&](const std::string& written) {
    parsed = ctx.parseFile(written);
    return parsed != 0;
  };
  if (!sdl_export_odl(file, reads_back)) {
    const std::string message = PreviousMessage();
    // parsed starts at 1 and becomes 0 only through the callback, so 0 means that the file was
    // written but did not parse. A failure before the callback ran leaves 1 and is reported as a
    // generation error.
    if (parsed == 0) {
      sdl_set_message("%s\nODL class definition parsing failed.\n\"%s\" has not been created.", message.c_str(), file);
      return STS_KVODL_PARSERR;
    }
    sdl_set_message("\"%s\" : Korvane Error\n%s\nODL class definition generation failed.\n\"%s\" has not been created.",
                    file, message.c_str(), file);
    return STS_KVODL_GENODL;
  }
  return STS_KVODL_NORMAL;
}

KvStatus sdl_run_export_ddl(void) {
  const char* file = sdl_context().schema_file.c_str();
  if (sdl_export_ddl(file)) return STS_KVODL_NORMAL;
  const std::string message = PreviousMessage();
  sdl_set_message("\"%s\" : Korvane Error\n%s\nSQL DDL script generation failed.\n\"%s\" has not been created.", file,
                  message.c_str(), file);
  return STS_KVODL_GENDDL;
}

KvStatus sdl_run_import_ddl(void) {
  const SdlContext& ctx = sdl_context();
  // With both DDL flags set, sdl_selected_job picks the import, so the parse request has to be
  // honoured here, before any statement runs.
  if (ctx.parse_ddl) return RunParseDdl();
  const char* file = ctx.schema_file.c_str();
  if (sdl_run_ddl_script(file)) return STS_KVODL_NORMAL;
  const std::string message = PreviousMessage();
  // A failed statement's text names the file already (kv_odl prints it alone).
  const std::string named = std::string("\"") + file + "\" : ";
  // rfind with position 0 tests only the start of the message. For a file a.sql, a message that
  // already starts with "a.sql" in quotes and a colon gets no second prefix.
  sdl_set_message("%s%s\nSQL DDL script loading failed.\n%s", message.rfind(named, 0) == 0 ? "" : named.c_str(),
                  message.c_str(), WhatWasLoaded(file).c_str());
  return STS_KVODL_SQLERR;
}

// Keeps the low byte, which is all that a POSIX exit status can carry: a status of 0x0812 would
// give 0x12, or 18.
int sdl_exit_code(KvStatus status) { return status == STS_KVODL_NORMAL ? 0 : static_cast<int>(status & 0xFFu); }

// The order of the tests is the priority when several flags are set: import_odl together with
// export_ddl selects the ODL import, which then leaves out its database load.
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

// A job without a row, including kSdlJobNone, ends as an argument error.
KvStatus sdl_run_job(SdlJob job) {
  const JobRow* row = RowOf(job);
  if (row == nullptr) return STS_KVODL_ARGERR;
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
    // Zero counts get no line. With the participle "imported", a count of 1 gives "1 class
    // imported" and 3 gives "3 classes imported".
    if (count.count == 0) continue;
    std::snprintf(line, sizeof line, "%d %s %s\n", static_cast<int>(count.count), count.count < 2 ? count.one : count.many,
                  row->participle);
    text += line;
  }
  text += "\"" + sdl_context().schema_file + "\" has been " + row->verb + ".\n";
  return CopyText(text);
}

// Puts the error file's content before the message, or gives the message alone when the file is
// empty. Null means that there is nothing to report or no memory for the copy; otherwise the
// caller frees the text.
char* sdl_error_text(void) {
  const std::string content = ErrorFileContent();
  const char* message = sdl_message();
  if (content.empty() && *message == '\0') return nullptr;
  return CopyText(content.empty() ? std::string(message) : content + "\n" + message);
}

bool sdl_read_command_line(const SdlCommandLine& command, int argc, char** argv) {
  // The context and the generators are cleared before parsing, so that nothing from an earlier
  // command line carries over into this one.
  sdl_context().Reset();
  sdl_context().ClearGenerators();
  if (!command.parse(argc, argv)) {
    command.usage(stderr, argv[0]);
    return false;
  }
  switch (command.check()) {
    case kSdlArgumentsOk:
      return true;
    case kSdlArgumentsUsage:
      command.usage(stderr, argv[0]);
      return false;
    // Refused without the usage text, unlike the case above.
    case kSdlArgumentsNoFile:
      return false;
  }
  // Reached only if check() returns a value outside the three cases, which is then treated as a
  // refusal.
  return false;
}

int sdl_main(int argc, char** argv) {
  SdlContext& ctx = sdl_context();
  // Warnings of a job that goes on (a value a writer leaves out, what a load cannot keep)
  // are printed as they come.
  sdl_set_printing_message_callback();
  if (!sdl_read_command_line({sdl_parse_arguments, sdl_check_arguments, sdl_usage}, argc, argv)) {
    return sdl_exit_code(STS_KVODL_ARGERR);
  }
  // An error file the tool names itself is removed at the end; one given with -errfile stays.
  SdlTempFile own_error_file;
  // Must follow the reading of the command line, which resets the context and may name the error
  // file, and precede the job.
  if (ctx.error_file.empty()) {
    own_error_file.Adopt(sdl_make_temp_file("kvodl-errors", nullptr));
    ctx.error_file = own_error_file.path();
  }
  // Both names are set from schema_file before the job runs, whichever kind of job was chosen.
  ctx.odl_file = ctx.schema_file;
  ctx.ddl_file = ctx.schema_file;
  const SdlJob job = sdl_selected_job();
  const KvStatus status = sdl_run_job(job);
  if (status == STS_KVODL_NORMAL) {
    if (ctx.verbose) {
      char* summary = sdl_summary_text(job);
      // The summary can be null, when no copy could be made; an empty line is printed then, and
      // free accepts the null.
      std::printf("%s\n", summary != nullptr ? summary : "");
      std::free(summary);
    }
    std::fflush(stdout);
    return 0;
  }
  // Read while own_error_file still exists, since its destructor removes the file on return. The
  // file's content is printed first and the job's message last.
  const std::string content = ErrorFileContent();
  if (!content.empty()) std::fprintf(stderr, "%s\n", content.c_str());
  std::fprintf(stderr, "%s\n", sdl_message());
  return sdl_exit_code(status);
}
