/* File tools shared by the library, the services and the tools: names and paths,
 * existence, information, copy, rename, delete, whole-file read and write,
 * numbered back-ups, chunked access through descriptors, directory scans with a
 * regular expression, free space and partition size.
 *
 * Results are SS status codes: STS_SS_NORMAL on success, STS_SS_BADPARAM for a
 * refused argument (invalid or existing target, missing file, unknown mode),
 * STS_SS_ABORT when a system call fails (errno then tells why: every ft_
 * function clears errno first), STS_SS_INSFMEM when memory is short. Predicates
 * return 1 or 0.
 *
 * Paths use "/". None of these functions changes the process's current
 * directory, so all of them may run on several threads at once; the records
 * they fill belong to the caller. */
#ifndef KVBASE_FILETOOLS_H
#define KVBASE_FILETOOLS_H

#include <dirent.h>
#include <regex.h>
#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/kvtime.h"
#include "kvbase/status.h"

/* Longest whole file name and longest part before the first ".". */
#define FT_NAME_MAX 260
/* Longest part of a name from its first "." on. */
#define FT_EXT_MAX 259
/* Size of a destination that receives a built or complete path. */
#define FT_PATH_BUF 4096
/* Size of the directory name a scan remembers. */
#define FT_SEARCH_DIR_MAX 256

/* What ft_getfileinfo reports of a file. Widths follow the platform where the
 * platform's values do not fit 32 bits (sizes beyond 4 GiB, inode numbers). */
typedef struct ft_fileinfo {
  uint32_t kind;          /* file-type bits of the mode (S_IFMT: 0x4000 directory, 0x8000 file) */
  uint16_t permissions;   /* owner's read, write and execute bits (mode & 0x1C0) */
  uint64_t inode;         /* as the C library reports it */
  uint64_t device;        /* device number of the file system holding the file */
  uint32_t links;         /* link count */
  uint32_t user, group;   /* owner and group ids */
  uint64_t size;          /* size in bytes */
  kvs_timestamp accessed; /* the three times, in local time */
  kvs_timestamp modified;
  kvs_timestamp changed;
  uint32_t name_limit; /* always 2047 */
} ft_fileinfo;

/* A directory scan. The directory is opened by ft_search_init and read one
 * entry per match; the record belongs to one thread at a time. */
typedef struct ft_search {
  char directory[FT_SEARCH_DIR_MAX]; /* the directory as given */
  regex_t pattern;                   /* compiled with REG_EXTENDED | REG_NOSUB */
  DIR* handle;                       /* open directory stream; null once closed */
  int started;                       /* 1 once the first match was looked for */
} ft_search;

/* Creation dispositions of ft_open_file. */
#define FT_CREATE_NEW 1        /* create; fail when the file exists */
#define FT_CREATE_ALWAYS 2     /* create or empty */
#define FT_OPEN_EXISTING 3     /* open; fail when missing */
#define FT_OPEN_ALWAYS 4       /* open, creating when missing */
#define FT_TRUNCATE_EXISTING 5 /* open and empty; fail when missing */

KV_BEGIN_C

/* Names and paths ------------------------------------------------------------ */

/* 1 when `name` is a valid file name, else 0 with `*code` (code may be null):
 * 1 empty name or name beginning with "."; 2 part before the first "." above
 * 260 characters; 3 part from the first "." on above 259; 4 both 2 and 3;
 * 5 whole name above 260 (when none of 1 to 4 applies). */
KV_EXPORT int ft_validname(const char* name, int* code);

/* `name` + "." + `extension` (extension may be null: the name alone) into
 * `destination` (at least FT_NAME_MAX + 1 bytes), at most 260 characters: a
 * trailing "." of the name and a leading "." of the extension are not doubled,
 * an extension above 258 characters is cut to 258 and the name is cut to what
 * is left. ABORT for an empty (or null) name. */
KV_EXPORT KvStatus ft_buildfilename(const char* name, const char* extension, char* destination);

/* `root` (may be null or empty; a trailing "/" is dropped), then `directory`
 * with a leading and a trailing "/" added where missing, then `file_name`,
 * into `destination` (FT_PATH_BUF bytes). BADPARAM when the file name is not
 * valid or the path would not fit. */
KV_EXPORT KvStatus ft_buildcompletename(const char* root, const char* directory, const char* file_name,
                                        char* destination);

/* The part after the last "/" (the whole path without one). ABORT when empty.
 * `destination` holds at least strlen(path) + 1 bytes. */
KV_EXPORT KvStatus ft_getfilename(const char* path, char* destination);

/* The part up to and including the last "/". ABORT when there is none. */
KV_EXPORT KvStatus ft_getpathname(const char* path, char* destination);

/* The part from the last "." on, dot included. ABORT when there is none. */
KV_EXPORT KvStatus ft_getfilextension(const char* path, char* destination);

/* Existence and information ----------------------------------------------- */

/* 1 when the path exists (devices included), else 0. */
KV_EXPORT int ft_filexists(const char* path);

/* 1 for an existing directory, else 0. */
KV_EXPORT int ft_isadirectory(const char* path);

/* Fills `info`. ABORT when the path cannot be examined. */
KV_EXPORT KvStatus ft_getfileinfo(const char* path, ft_fileinfo* info);

/* Changing files ------------------------------------------------------------- */

/* Sets the permission bits. BADPARAM when the file does not exist; ABORT when
 * the change fails. */
KV_EXPORT KvStatus ft_chmod(const char* path, int mode);

/* BADPARAM when the file does not exist; ABORT when deleting fails. */
KV_EXPORT KvStatus ft_deletefile(const char* path);

/* BADPARAM when `to` is not a valid name or exists (an existing file is never
 * replaced); ABORT when renaming fails. */
KV_EXPORT KvStatus ft_renamefile(const char* from, const char* to);

/* Copies `from` (opened with `open_flags`) in 512-byte blocks to a new file
 * `to` (created write-only with the same flags less the access mode), then
 * gives it `mode`. BADPARAM when `to` exists or is not a valid name. The target
 * is created exclusively, so an existing file is never overwritten, and it is
 * removed again when any later step fails (ABORT). */
KV_EXPORT KvStatus ft_copyfile(const char* from, const char* to, int open_flags, int mode);

/* Whole files ----------------------------------------------------------------- */

/* Reads the whole file into a new heap block (free() it) and stores its address
 * in `*buffer` and the bytes stored in `*length`.
 * Mode 0: the bytes as they are, in a block of size + 1 whose last byte is 0.
 * Mode 1: text; each line is stored with its line end ("\n", or "\r\n")
 * replaced by one zero byte, the lines one after another; lines above 1023
 * characters are stored in pieces of 1023, each ended by a zero byte, and a
 * last line without line end is ended by one too; the block is zero-filled and
 * holds at least size + 1 bytes (more when pieces need their terminators).
 * BADPARAM for another mode; ABORT when the file cannot be examined, opened or
 * read; INSFMEM when memory is short. On failure nothing is left allocated and
 * `*buffer` is null. */
KV_EXPORT KvStatus ft_readfile(const char* path, int mode, char** buffer, size_t* length);

/* Mode 0 creates or empties the file and writes `data`; mode 1 appends (creating
 * when missing). New files get owner read and write permission. BADPARAM for an
 * invalid name or another mode; ABORT unless every byte was written. */
KV_EXPORT KvStatus ft_savefile(const char* path, int mode, const void* data, size_t length);

/* Keeps `count` numbered back-ups ("<path>_<n>") before the file is rewritten:
 * deletes back-up `count`, then moves back-up n to n + 1 from count - 1 down to
 * 0 (the file itself). BADPARAM, with nothing changed, when a back-up name
 * would not be valid; ABORT when a rename fails. */
KV_EXPORT KvStatus ft_newversions(const char* path, int count);

/* Chunked access through descriptors ----------------------------------------- */

/* Opens `path` with `access` (O_RDONLY, O_WRONLY or O_RDWR), a creation
 * disposition (FT_CREATE_NEW ... FT_TRUNCATE_EXISTING) and `attributes` (the
 * permission bits of a created file); other processes may read and write it
 * too. Stores the descriptor in `*handle`. BADPARAM for an unknown disposition;
 * ABORT when opening fails. */
KV_EXPORT KvStatus ft_open_file(const char* path, int access, int creation, int attributes, int* handle);

/* Writes `count` bytes at `offset` from the start; `*written` gets the bytes
 * written. ABORT on failure. */
KV_EXPORT KvStatus ft_write_file_datachunk(int handle, uint64_t offset, size_t count, const void* data,
                                           size_t* written);

/* Reads at `offset` until `count` bytes are read or the file ends; `*read_count`
 * gets the bytes read. On a read failure closes the handle and returns ABORT. */
KV_EXPORT KvStatus ft_read_file_datachunk(int handle, uint64_t offset, size_t count, void* buffer,
                                          size_t* read_count);

/* 1 when the handle was closed, else 0. */
KV_EXPORT int ft_close_file(int handle);

/* Directory scans ------------------------------------------------------------- */

/* Compiles `pattern` (extended regular expression, no sub-matches) and opens
 * `directory` for a scan. ABORT when either fails or the directory name is
 * longer than 255 characters; on failure nothing needs freeing. */
KV_EXPORT KvStatus ft_search_init(const char* directory, const char* pattern, ft_search* search);

/* The complete path (FT_PATH_BUF bytes) of the next entry whose name the
 * pattern finds anywhere in it ("." and ".." are entries too; anchor with "^"
 * and "$" to match whole names). An absolute directory gives "/dir/name", a
 * relative one stays relative ("dir/name"). ABORT when no entry is left. */
KV_EXPORT KvStatus ft_search_pattern(ft_search* search, char* path);

/* Frees the pattern and closes the directory; 1. Call it once for every
 * successful ft_search_init. */
KV_EXPORT int ft_search_free(ft_search* search);

/* Space -------------------------------------------------------------------------- */

/* Free space, in kilobytes, of the file system that holds the path (what an
 * unprivileged user may fill). ABORT on failure. */
KV_EXPORT KvStatus ft_fs_freesize(const char* path, uint64_t* kilobytes);

/* Size in kilobytes: a block device's length, otherwise the file's length.
 * ABORT when the path cannot be opened or its size read. */
KV_EXPORT KvStatus ft_part_size(const char* path, uint64_t* kilobytes);

KV_END_C

#endif
