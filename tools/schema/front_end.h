// The command front end of the schema tool: argument parsing and checks, the usage text,
// the jobs and their runners, the summary text and the failure output. kv_sdl's main is
// sdl_main; the library entries (sdl.h) run the same runners.
#ifndef KVSCHEMA_FRONT_END_H
#define KVSCHEMA_FRONT_END_H

#include <cstdint>
#include <cstdio>

#include "kvschema/sdl.h"

// The jobs of one run.
enum SdlJob {
  kSdlJobNone,
  kSdlJobImportOdl,
  kSdlJobExportOdl,
  kSdlJobImportDdl,
  kSdlJobExportDdl,
  kSdlJobParseOdl,
  kSdlJobParseDdl,
  kSdlJobStubgen,
};

// Outcome of the argument checks.
enum SdlArgumentCheck { kSdlArgumentsOk, kSdlArgumentsUsage, kSdlArgumentsNoFile };

// Reads the command line into the context: true, or false for a usage error.
bool sdl_parse_arguments(int argc, char** argv);
// Checks the combination; for a schema file that does not open it writes its own message
// to stderr and answers kSdlArgumentsNoFile.
SdlArgumentCheck sdl_check_arguments();
// Writes the usage text, naming the program as given, to `out`.
void sdl_usage(FILE* out, const char* program);
// The job the context's flags select, in the order the front end tests them.
SdlJob sdl_selected_job();
// Runs a job; STS_KVODL_NORMAL or the job's failure status (message in sdl_message()).
KvStatus sdl_run_job(SdlJob job);
// The summary of a job that succeeded, allocated with malloc.
char* sdl_summary_text(SdlJob job);
// The whole of kv_sdl: its exit code.
int sdl_main(int argc, char** argv);

#endif  // KVSCHEMA_FRONT_END_H
