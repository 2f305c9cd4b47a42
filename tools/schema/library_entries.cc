// Library entries of the schema tool: the jobs of kv_sdl for other programs, returning a
// text instead of exiting, and the clean-up of the connection a failed job left open.
#include <cstdio>
#include <mutex>

#include "diagnostics.h"
#include "front_end.h"
#include "sdl_context.h"
#include "temp_files.h"

namespace {

// The context, the message buffer, the scanner and the parser serve one job at a time.
std::mutex entry_mutex;

void ReportCleanupFailure(KvStatus status) {
  std::fprintf(stderr, "SDL Cleanup Context : System error %d\n", static_cast<int>(status));
}

void CheckCleanup(KvStatus status) {
  if (status != STS_KORVANE_SUCCESS) ReportCleanupFailure(status);
}

// Sets the connection parameters and the job of an entry on a fresh context.
void PrepareJob(const char* host, const char* database, const char* user, const char* password, const char* file) {
  SdlContext& ctx = sdl_context();
  ctx.Reset();
  ctx.ClearGenerators();  // the entries generate no stubs
  sdl_reset_message();
  ctx.host = host != nullptr ? host : "";
  ctx.database = database != nullptr ? database : "";
  if (user != nullptr) ctx.user = user;
  ctx.password_supplied = true;
  if (password != nullptr) ctx.password = password;
  ctx.ask_password = 0;
  ctx.schema_file = file != nullptr ? file : "";
}

}  // namespace

void sdl_cleanup_context(void) {
  SdlContext& ctx = sdl_context();
  const KvConnection current = KvCurrentConnection();
  if (current != 0) {
    KvConnectionState state = INITED;
    KvStatus status = KvGetConnectionState(&state);
    CheckCleanup(status);
    if (status == STS_KORVANE_SUCCESS && state != CONNECTED && state != INITED) {
      const bool version_access = state == VERSIONMODE || state == STREAMREAD || state == STREAMVERSIONMODE;
      CheckCleanup(version_access ? KvEndVersionAccess() : KvAbortTransaction());
    }
    CheckCleanup(KvNoCurrentConnection());
    CheckCleanup(KvDisconnectDatabase(current));
    CheckCleanup(KvFreeConnection(current));
    if (ctx.connection == current) ctx.connection = 0;
  }
  // A connection allocated by the job but never made current (its connect failed).
  if (ctx.connection != 0) {
    KvFreeConnection(ctx.connection);
    ctx.connection = 0;
  }
}

namespace {

// One entry: a fresh context with the job's flag and file, a temporary error file, the
// job's runner; the summary, or the failure text after the clean-up of the connection.
char* RunEntry(SdlJob job, const char* host, const char* database, const char* user, const char* password,
               const char* file) {
  std::lock_guard<std::mutex> lock(entry_mutex);
  PrepareJob(host, database, user, password, file);
  SdlContext& ctx = sdl_context();
  switch (job) {
    case kSdlJobImportOdl: ctx.import_odl = 1; break;
    case kSdlJobExportOdl: ctx.export_odl = 1; break;
    case kSdlJobImportDdl: ctx.import_ddl = 1; break;
    default: ctx.export_ddl = 1; break;
  }
  // As for the command: diagnostics name the job's file whatever its language.
  ctx.odl_file = ctx.schema_file;
  ctx.ddl_file = ctx.schema_file;
  SdlTempFile error_file("kvodl-errors");
  ctx.error_file = error_file.path();
  const KvStatus status = sdl_run_job(job);
  char* result = nullptr;
  if (status == STS_KVODL_NORMAL) {
    result = sdl_summary_text(job);
  } else {
    result = sdl_error_text();
    sdl_cleanup_context();
  }
  ctx.error_file.clear();
  return result;
}

}  // namespace

char* sdl_import_odl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file) {
  return RunEntry(kSdlJobImportOdl, host, database, user, password, file);
}

char* sdl_export_odl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file) {
  return RunEntry(kSdlJobExportOdl, host, database, user, password, file);
}

char* sdl_import_ddl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file) {
  return RunEntry(kSdlJobImportDdl, host, database, user, password, file);
}

char* sdl_export_ddl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file) {
  return RunEntry(kSdlJobExportDdl, host, database, user, password, file);
}
