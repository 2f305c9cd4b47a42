/* The schema tool's library: the jobs of kv_sdl (load a KVODL schema into a database,
 * parse it, generate stubs) and the entry functions that run the same jobs for other
 * programs and return a text instead of exiting.
 *
 * Threading: the library keeps one process-wide context (options, schema model, message
 * buffer, scanner and parser). The entry functions below lock one mutex of their own for
 * their whole run, so calls from several threads run one after another; the runners and
 * the parse are meant for the single thread of a command-line tool.
 *
 * Texts returned by the entry functions are allocated with malloc; the caller frees them.
 */
#ifndef KVSCHEMA_SDL_H
#define KVSCHEMA_SDL_H

#include <stdint.h>

#include "kvbase/status.h"

/* KVODL facility: STS_KVODL_NORMAL (success) and the fatal statuses of failed jobs. The
 * low byte of a status is what the shell sees as the tool's exit code (ARGERR 20, GENERR
 * 28, GENODL 36, PARSERR 44, WRITEDB 52, GENDDL 60, SQLERR 68). */
#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum {
#include "kvschema/kvodl.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM {
#include "kvschema/kvodl.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

KV_BEGIN_C

/* The facility record of the statuses above (texts are never printed by the tool). */
const sts_facility* sdl_facility(void);

/* Library entries. Each resets the shared context, connects to database@host as user
 * with password (any may be null; the password is never asked on the console), runs its
 * job on `file` and disconnects. Result: on success the summary text of the job; on
 * failure the diagnostics of the job followed by its message, with any connection the
 * job left open aborted and freed; null only when there is neither (never for a failed
 * job that set its message). The temporary error file of the call is always removed. */
char* sdl_import_odl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file);

char* sdl_export_odl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file);
char* sdl_import_ddl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file);
char* sdl_export_ddl_file(const char* host, const char* database, const char* user, const char* password,
                          const char* file);

/* The error file's content (NUL bytes turned into line ends) followed by the message
 * buffer, in a 64 KB allocation; null when both are empty. */
char* sdl_error_text(void);

/* Ends whatever the calling thread's current connection is doing (version access or
 * transaction), then drops it, disconnects and frees it. Failing calls are reported on
 * the error stream as "SDL Cleanup Context : System error %d" and clean-up goes on. */
void sdl_cleanup_context(void);

/* The runner of the ODL import (also parse-and-generate when no database is set):
 * STS_KVODL_NORMAL, or PARSERR, WRITEDB or GENERR with the message buffer telling why. */
KvStatus sdl_run_import_odl(void);

/* The runners of the other jobs: the export as KVODL (then a parse of the written file as
 * a check: GENODL or PARSERR), the run of an SQL DDL script (SQLERR; refused as a parse),
 * and the export as an SQL DDL script (GENDDL). */
KvStatus sdl_run_export_odl(void);
KvStatus sdl_run_import_ddl(void);
KvStatus sdl_run_export_ddl(void);

/* The last failure message (the process-wide message buffer). */
const char* sdl_message(void);

KV_END_C

#endif /* KVSCHEMA_SDL_H */
