/* Database configuration file "<KORVANE_CFG>/<db>.cfg": reading it into a
 * checked table of settings and data files, value queries, enumeration of the
 * data files, and rewriting the file after a change.
 *
 * The file is a list of "KEYWORD: value" lines and one data-file list
 * ("PATH:" or "FILE:" followed by entries 'path [| mirror] size[K|M|G|P]'
 * separated by commas). Lines starting with "#" are comments; a rewrite keeps
 * every comment where it stood.
 *
 * Threading: the table read last is process-wide (one file at a time). Calls
 * are serialised internally, but the enumeration cursor and the values refer to
 * whichever file was read last.
 */
#ifndef KVBASE_CFGFILE_H
#define KVBASE_CFGFILE_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"

/* Receives each problem found, as a formatted CFG message. */
typedef void (*cfg_error_callback)(const char* message);

/* Room the data-file path and mirror destinations of cfg_silo_config_enumerate need. */
#define CFG_SILO_PATH_SIZE 256
#define CFG_SILO_MIRROR_SIZE 255

KV_BEGIN_C

/*
 * Reads and checks the configuration file of db, replacing the table read
 * before. Every problem goes to callback (may be null). Returns 1 when the file
 * is usable; else CFG DBNAMETOOLONG, INVDATABASENAME, CONFIGNOTFOUND,
 * CONFIGNOACCESS, INVCONFIGFILE, DUPITEM, DUPFILE or FATAL (a value failed its
 * checks; the table is kept).
 */
KV_EXPORT KvStatus cfg_read_config_file(const char* db, cfg_error_callback callback);

/*
 * Reports every faulty line of db's configuration file through callback (may
 * be null) without building a table. Returns 1 once the file has been read;
 * CFG DBNAMETOOLONG, INVDATABASENAME, CONFIGNOTFOUND or CONFIGNOACCESS.
 */
KV_EXPORT KvStatus cfg_analyse_config_file(const char* db, cfg_error_callback callback);

/* The keyword's value in the table read last (a real is truncated), also
 * stored through value (may be null); 0 when the keyword was not given. */
KV_EXPORT int32_t cfg_get_config_ivalue(const char* keyword, int32_t* value);

/* 1 and the range given for the keyword; 0 with 0 and 0 when absent. */
KV_EXPORT int cfg_get_config_rgvalue(const char* keyword, int32_t* low, int32_t* high);

/* 1 and the keyword's default; 0 when the keyword is unknown or has none. */
KV_EXPORT int cfg_get_default_ivalue(const char* keyword, int32_t* value);

/*
 * Next data file of the table read last, mirror copies left out: its path
 * (CFG_SILO_PATH_SIZE bytes), mirror path (CFG_SILO_MIRROR_SIZE bytes, empty
 * when none) and size in kilobytes. Start with *cursor null and *bucket 0.
 * Returns 1, or 0 at the end.
 */
KV_EXPORT int cfg_silo_config_enumerate(char* path, char* mirror, int32_t* size_kb, void** cursor,
                                        uint32_t* bucket);

/*
 * Read db's file, change or add one setting, and rewrite the file atomically.
 * A keyword new to the file comes last, under the comment "# Pelorin addition".
 * Returns 1, the reader's failure, CFG INVCONFIGFILE (unknown keyword or one of
 * another type) or CFG FILEOPENERR (the file cannot be written).
 */
KV_EXPORT KvStatus cfg_setconfig_ivalue(const char* db, const char* keyword, int32_t value);
KV_EXPORT KvStatus cfg_setconfig_rgvalues(const char* db, const char* keyword, int32_t low, int32_t high);

/*
 * Adds the data file path (or changes its size and unit), with an optional
 * mirror, and rewrites db's file. Returns 1, the reader's failure, CFG
 * FILEOPENERR, CFG DUPFILE when the mirror is already listed as a data file of
 * its own, or CFG NOFILE with severity E for a null path.
 */
KV_EXPORT KvStatus cfg_setconfig_silo(const char* db, const char* path, const char* mirror, int32_t size,
                                      char unit);

/* Removes the data file path and rewrites db's file. Returns 1, the reader's
 * failure, CFG FILEOPENERR, or CFG NOFILE with severity E when path is null or
 * not listed. */
KV_EXPORT KvStatus cfg_unsetconfig_silo(const char* db, const char* path);

KV_END_C

#ifdef __cplusplus
#include <string>
#include <vector>

namespace kv {

struct ConfigDataFile {
  std::string path;
  std::string mirror;  // empty when none
  int32_t size_kb = 0;
};

/* The data files of the table read last, mirror copies left out, in the order the file
 * lists them (the first is the database's main file). Empty when no table was read. */
std::vector<ConfigDataFile> ConfigDataFiles();

}  // namespace kv
#endif

#endif
