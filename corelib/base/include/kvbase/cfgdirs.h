/* Installation directories, database file names, environment-expanded paths
 * and the rules that tell a raw partition path from an ordinary one.
 *
 * Threading: the functions read and write the process environment through the
 * settings lookup and otherwise keep their state in the caller's buffers. */
#ifndef KVBASE_CFGDIRS_H
#define KVBASE_CFGDIRS_H

#include "kvbase/export.h"

/* Room the path functions below need in their destination, terminator included. */
#define CFG_PATH_SIZE 256
/* Room of the cfg_get_filepath destination; it is cleared before use. */
#define CFG_FILEPATH_SIZE 255

KV_BEGIN_C

/*
 * When KORVANE_HOME is set, gives KORVANE_CFG and KORVANE_LOG that are not set
 * yet the values "<home>/config" and "<home>/log" in the process environment and
 * returns 1. Otherwise writes the log line "KORVANE_HOME is undefined" to
 * standard output and returns 0.
 */
KV_EXPORT int cfg_define_env_config(void);

/*
 * "<KORVANE_CFG>/<db>.cfg" (and "<KORVANE_LOG>/<db>.log") into buffer, which
 * holds CFG_PATH_SIZE bytes; without the directory setting the bare file name
 * (relative to the working directory). A name that does not fit is cut.
 * Returns buffer.
 */
KV_EXPORT char* cfg_get_config_filename(const char* db, char* buffer);
KV_EXPORT char* cfg_get_log_filename(const char* db, char* buffer);

/*
 * Expands path into buffer (CFG_FILEPATH_SIZE bytes, cleared first): every
 * "/"-separated component of the form "$NAME" is replaced by the value of the
 * environment variable NAME (kept as written when NAME is not set); then file,
 * when not empty, is appended after a "/". Returns buffer, or null for an
 * empty or null path or when the result does not fit.
 */
KV_EXPORT char* cfg_get_filepath(const char* path, const char* file, char* buffer);

/*
 * The expanded form of a device path (as cfg_get_filepath without a file name)
 * into buffer (CFG_PATH_SIZE bytes). Paths are case-sensitive here, so the
 * expansion keeps the case of what it was given. 1 on success; 0 for an empty
 * path or one whose expansion does not fit.
 */
KV_EXPORT int cfg_expand_siloname(const char* path, char* buffer);

KV_END_C

#ifdef __cplusplus
#include <string>

namespace kv {

/* "<KORVANE_CFG>/devices", or "devices" when the setting is missing. */
std::string DevicesFilePath();

/*
 * A raw partition path: a block device, or a path under the raw device root
 * ("/dev/" unless a test replaced it), on which data files live without a
 * file system and which carries the data-file header.
 */
bool IsRawDevicePath(const char* path);

/* Replaces the raw device root so that ordinary files can stand in for
 * partitions; an empty root restores "/dev/". For tests only. */
void SetRawDeviceRootForTesting(const std::string& root);

}  // namespace kv
#endif

#endif
