/* Host, user and process information: host and system words for banners and
 * per-host lookups, the system identifier, the user's login name, the console
 * password prompt, sleeping, a directory lister, recursive directory creation
 * and process statistics.
 *
 * Threading: everything here is reentrant; the password prompt owns the
 * terminal while it runs, so one thread at a time should prompt. Nothing here
 * changes the process's current directory. */
#ifndef KVBASE_SYSINFO_H
#define KVBASE_SYSINFO_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/kvtime.h"
#include "kvbase/status.h"

/* Size of the buffers the SysInfo functions fill: 15 characters and a terminator. */
#define SYSINFO_NAME_BUF 16
/* Size of a user-name or password field: 31 characters, zero-filled. */
#define KVS_USERNAME_BUF 32
/* Longest name kept in a directory listing entry. */
#define KVS_DIRENT_NAME_MAX 259

/* Process statistics start point (16 bytes). */
typedef struct pstat {
  int64_t cpu_start;     /* CPU time (system plus user) at the start, in 100-ns units */
  int64_t counter_start; /* monotonic counter at the start, in nanoseconds */
} pstat;

/* One name of a directory listing. */
typedef struct kvs_dirent {
  int32_t number;                     /* position in the listing, from 0 */
  char name[KVS_DIRENT_NAME_MAX + 1]; /* the entry's name */
  struct kvs_dirent* next;            /* the next entry; null after the last */
} kvs_dirent;

/* A directory listing: every entry, and the one kvs_read_directory returns next. */
typedef struct kvs_dirlist {
  kvs_dirent* first;
  kvs_dirent* cursor;
} kvs_dirlist;

KV_BEGIN_C

/* Host and system ------------------------------------------------------------ */

/* This computer's network name (the host name up to its first ".", at most 15
 * characters) into `buffer` (SYSINFO_NAME_BUF bytes); empty when it cannot be
 * read. Returns the buffer. */
KV_EXPORT char* SysInfoNodeName(char* buffer);
/* The same in upper case. */
KV_EXPORT char* SysInfoUpperNodeName(char* buffer);
/* The operating system's name (e.g. "Linux"), at most 15 characters; empty
 * when unknown. Returns the buffer. */
KV_EXPORT char* SysInfoSysName(char* buffer);
/* "%d.%d": the system's major and minor release; empty when unknown. */
KV_EXPORT char* SysInfoRelease(char* buffer);
/* The processor type (e.g. "x86_64"), at most 15 characters; "unknown" when
 * the system cannot tell. */
KV_EXPORT char* SysInfoMachine(char* buffer);
/* 1 with the hardware address of the first network interface that has one
 * (loopback and all-zero addresses skipped) as 12 upper-case hexadecimal
 * digits in `buffer` (at least 13 bytes); 0, with an empty text, when there is
 * none. `unused` is not read. */
KV_EXPORT int SysInfoSystemId(char* buffer, int unused);

/* User ------------------------------------------------------------------------- */

/* The login name of the process's effective user into `buffer`
 * (KVS_USERNAME_BUF bytes, at most 31 characters). 1, or STS_SS_ABORT with an
 * empty text when the user has no name. */
KV_EXPORT int process_username(char* buffer);

/* Copies at most 31 characters of `user` into `destination` (cleared,
 * KVS_USERNAME_BUF bytes); a name of 32 characters or more is cut with a
 * warning on standard output. Returns the destination, or null when either
 * argument is null. */
KV_EXPORT char* kvs_getusername(char* destination, const char* user);

/* Asks for a password on the terminal without echo and copies at most 31
 * characters of it into `destination` (cleared first, KVS_USERNAME_BUF bytes).
 * `kind` chooses the prompt (1 to 4 ask once, 6 to 9 ask twice and end the
 * process through exit_error when the answers differ; 2, 4, 8 and 9 name
 * `user`; other kinds ask like 1). For the login kinds 1 and 2 the environment
 * variable KORVANE_PASSWORD, when set, is the answer and nothing is asked.
 * Only the terminal (/dev/tty) is read, never standard input: without a
 * terminal (and without the variable) a line on standard error says so and no
 * password is given. Input ends at a line end or at end of file. Returns the
 * destination, or null when the password is empty. */
KV_EXPORT char* kvs_getuserpwd(const char* user, char* destination, int kind);

/* Sleeping ------------------------------------------------------------------- */

/* Sleeps `seconds` seconds; a negative number sleeps without end. 1. */
KV_EXPORT int kvs_process_sleep(int seconds);
/* Sleeps seconds * 1000 + nanoseconds / 1,000,000 milliseconds (nothing when
 * that is not positive). 1. */
KV_EXPORT int kvs_process_usleep(int seconds, int nanoseconds);

/* Directories -------------------------------------------------------------- */

/* Lists every entry of `directory` ("." and ".." included) in the order the
 * system gives them, numbered from 0, into a new listing stored in `*listing`
 * (free it with kvs_close_directory). NORMAL; BADPARAM for a null directory or
 * listing; ABORT when the directory cannot be read or memory is short. */
KV_EXPORT KvStatus kvs_open_directory(const char* directory, kvs_dirlist** listing);
/* The next entry in `*entry` and NORMAL; ABORT after the last; BADPARAM for a
 * null listing. */
KV_EXPORT KvStatus kvs_read_directory(kvs_dirlist* listing, kvs_dirent** entry);
/* Frees every entry and the listing. NORMAL, or BADPARAM for a null listing. */
KV_EXPORT KvStatus kvs_close_directory(kvs_dirlist* listing);

/* Creates the directory `path` and every missing parent. One trailing "/" is
 * removed in place. NORMAL for an empty or existing path; RELATIV for a path
 * that is not absolute; ABORT when a directory cannot be created; BADPARAM
 * for a null path. */
KV_EXPORT KvStatus kvs_create_directory(char* path);

/* Process statistics ---------------------------------------------------------- */

/* Records the start point in `record`, or in a new record when it is null
 * (free it with pstat_free); null when memory is short. Returns the record. */
KV_EXPORT pstat* pstat_init(pstat* record);
/* Wall-clock and CPU time since the start point, as positive intervals; zero
 * intervals for a null record. Either out pointer may be null. 1. */
KV_EXPORT int pstat_time(const pstat* record, kvs_interval* elapsed, kvs_interval* cpu);
/* Frees a record that pstat_init allocated. */
KV_EXPORT void pstat_free(pstat* record);

KV_END_C

#ifdef __cplusplus
#include <cstdio>

namespace kvbase {

/* Outcome of KvPromptPassword. */
enum class KvPasswordOutcome { kEntered, kEmpty, kMismatch };

/* The prompt of kvs_getuserpwd over given streams: prompts (and the line end
 * after each answer) go to `prompt_out`, the truncation warning to `warn_out`,
 * answers are read from `input_fd` up to a line end or end of file. Fills
 * `destination` as kvs_getuserpwd does and reports a confirmation mismatch
 * instead of ending the process (the destination is then left cleared). */
KvPasswordOutcome KvPromptPassword(const char* user, char* destination, int kind, int input_fd,
                                   std::FILE* prompt_out, std::FILE* warn_out);

}  // namespace kvbase
#endif

#endif
