/* Names and files of a port monitor: its service and program names, the paths of its
 * log, table and pid files, the log stream, the pid file that publishes the monitor, the
 * liveness test that reads it, and the test whether a server's port is still taken.
 *
 * A monitor is known by its tag ("kvtcp") and this host's node name; its files are
 * "<tag>.<node>.log" in KORVANE_LOG and "<tag>.<node>.tab" / ".pid" in KORVANE_CFG.
 *
 * The pid file is locked (flock, exclusive) by the monitor for its whole life; the lock,
 * not the file's presence, tells whether the monitor runs, and the kernel drops it when
 * the process ends however it ends. The pid-file handle and the last pid-file copy read
 * by pm_is_running are process-wide. */
#ifndef PORTMON_PM_FILES_H
#define PORTMON_PM_FILES_H

#include <stddef.h>
#include <stdio.h>

#include "kvbase/export.h"
#include "kvbase/status.h"
#include "portmon/pm_wire.h"

/* The tag of the TCP monitor (fixed). */
#define PM_TAG "kvtcp"

KV_BEGIN_C

/* The setting KORVANE_PORTMON_NAME, else "kvportmon". Static or environment text. */
KV_EXPORT const char* pm_service_name(void);
/* "kv_portmon". */
KV_EXPORT const char* pm_program_name(void);

/* Each builds its path into out (size bytes) and returns 1; 0, with out empty, when the
 * directory setting (KORVANE_LOG, resp. KORVANE_CFG) is not set or the path does not fit. */
KV_EXPORT int pm_log_path(const char* tag, char* out, size_t size);
KV_EXPORT int pm_table_path(const char* tag, char* out, size_t size);
KV_EXPORT int pm_pid_path(const char* tag, char* out, size_t size);

/* The extended regular expression that finds this node's table files in a directory
 * listing (the node name is escaped), into out. Returns 1, or 0 when it does not fit. */
KV_EXPORT int pm_table_regex(char* out, size_t size);
/* The tag of a table file: its file name (after the last '/') up to the first dot, cut to
 * 15 characters, into tag (PM_TAG_SIZE bytes). Returns tag. */
KV_EXPORT char* pm_tag_from_path(const char* path, char* tag);

/* Moves five older generations of the log on and opens the log for writing (emptied).
 * PORTMON NORMAL with *out set; NOLOG when KORVANE_LOG is not set; OPENLOGFAILED when the
 * file cannot be opened. */
KV_EXPORT KvStatus pm_log_open(const char* tag, FILE** out);
/* Closes a stream from pm_log_open; nothing for null. */
KV_EXPORT void pm_log_close(FILE* stream);

/* Creates (or takes over) the pid file, locks it for this process and empties it. The
 * handle is kept until pm_pid_file_delete or pm_pid_file_release. INITFAILED when the
 * file cannot be opened or another monitor holds it (pm_pid_file_held then answers 1). A
 * reader's passing look at the file (pm_is_running) is waited out. */
KV_EXPORT KvStatus pm_pid_file_create(const char* tag);
/* Writes the 12-byte record into the pid file created above. OPENPIPEFAILED when that
 * fails or there is no pid file. */
KV_EXPORT KvStatus pm_pid_file_write(const pm_pid_file* record);
/* Deletes the pid file created by this process and closes its handle; nothing when this
 * process holds none. */
KV_EXPORT void pm_pid_file_delete(const char* tag);
/* Lets go of the pid file created by this process and closes its handle, leaving the file
 * and its record in place: what a monitor that stops does. Nothing when this process holds
 * none. */
KV_EXPORT void pm_pid_file_release(const char* tag);

/* 1 when another process holds the pid file of tag locked as pm_pid_file_create does: a
 * monitor runs, or is starting and has not published its record yet. 0 otherwise. */
KV_EXPORT int pm_pid_file_held(const char* tag);

/* 1 when a live monitor holds the pid file of tag and the file holds its 12 bytes (then
 * copied to *copy when copy is not null, and kept as the process's last copy); 0 for a
 * missing or short file and for a file that no process holds. */
KV_EXPORT int pm_is_running(const char* tag, pm_pid_file* copy);
/* The process's copy of the pid file last read by a pm_is_running that answered 1.
 * Returns 1, or 0 when there is none. */
KV_EXPORT int pm_last_pid_file(pm_pid_file* copy);

/* 1 when address is of kind 's' and its port cannot be bound on any local interface;
 * 0 for a free port, any other kind, a bad port text, or a socket that cannot be made. */
KV_EXPORT int pm_port_in_use(const char* address);

KV_END_C

#endif
