// The command front end of the schema tool: argument parsing and checks, the usage text,
// the jobs and their runners, the summary text and the failure output. kv_sdl's main is
// sdl_main; the library entries (sdl.h) run the same runners.
#ifndef KVSCHEMA_FRONT_END_H
#define KVSCHEMA_FRONT_END_H

#include <cstdint>
#include <cstdio>
#include <string>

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
// The local node's name, the host of a -d value without one.
std::string sdl_local_host();
// Whether the context's schema file can be read; else writes "Error: File ... does not
// exist." (or, for a file that is there, "Error: File ... cannot be read: <reason>.") to
// stderr.
bool sdl_schema_file_readable();
// Why `path` cannot be read as a schema file: the errno of its opening, or EISDIR for a
// directory (which opens, but whose reading fails); 0 when it can be read.
int sdl_unreadable_file(const std::string& path);
// Writes the usage text, naming the program as given, to `out`.
void sdl_usage(FILE* out, const char* program);
// The job the context's flags select, in the order the front end tests them.
SdlJob sdl_selected_job();
// Runs a job; STS_KVODL_NORMAL or the job's failure status (message in sdl_message()).
KvStatus sdl_run_job(SdlJob job);
// The summary of a job that succeeded, allocated with malloc.
char* sdl_summary_text(SdlJob job);
// A command line of one of the tools: its parser, its checks and its usage text.
struct SdlCommandLine {
  bool (*parse)(int argc, char** argv);
  SdlArgumentCheck (*check)();
  void (*usage)(FILE* out, const char* program);
};
// Resets the context and reads the command line into it: true when the job may run;
// otherwise the usage text or the missing file's message has been written.
bool sdl_read_command_line(const SdlCommandLine& command, int argc, char** argv);
// The whole of kv_sdl: its exit code.
int sdl_main(int argc, char** argv);
// The low byte of a KVODL status (0 for NORMAL): the exit code of the tools.
int sdl_exit_code(KvStatus status);

// kv_odl, the older front end: its command line, usage text, command and main.
bool odl_parse_arguments(int argc, char** argv);
SdlArgumentCheck odl_check_arguments();
void odl_usage(FILE* out, const char* program);
KvStatus sdl_run_command();
int odl_main(int argc, char** argv);

#endif  // KVSCHEMA_FRONT_END_H
