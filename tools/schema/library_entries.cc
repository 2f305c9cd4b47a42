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

char* sdl_import_odl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file) {
  std::lock_guard<std::mutex> lock(entry_mutex);
  PrepareJob(host, database, user, password, file);
  SdlContext& ctx = sdl_context();
  ctx.import_odl = 1;
  ctx.odl_file = ctx.schema_file;
  SdlTempFile error_file("kvodl-errors");
  ctx.error_file = error_file.path();
  const KvStatus status = sdl_run_import_odl();
  char* result = nullptr;
  if (status == STS_KVODL_NORMAL) {
    result = sdl_summary_text(kSdlJobImportOdl);
  } else {
    result = sdl_error_text();
    sdl_cleanup_context();
  }
  ctx.error_file.clear();
  return result;
}
