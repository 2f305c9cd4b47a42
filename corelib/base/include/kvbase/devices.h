/* The devices file (where data files may be created), the data-file header at
 * the start of a raw partition that binds it to one database, and the mark a
 * data server holds while it uses a partition.
 *
 * Threading: a devices table serves one thread at a time. cfg_silo_ioctl may be
 * called from any thread or process; a bind holds the partition's lock from the
 * read of the header to its write. */
#ifndef KVBASE_DEVICES_H
#define KVBASE_DEVICES_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/htab.h"
#include "kvbase/status.h"

/* Data-file header, the first 512 bytes of a raw partition. File format, fixed:
 *
 *   offset 0, 4 bytes    magic CFG_SILO_MAGIC in the host's byte order
 *   offset 4, 13 bytes   owning database, zero-terminated, at most 12 characters;
 *                        empty when the partition is free
 *   offset 17, 495 bytes not interpreted; written back as read
 */
#define CFG_SILO_MAGIC 0x306910F7u
#define CFG_SILO_HEADER_SIZE 512
#define CFG_SILO_MAGIC_OFFSET 0
#define CFG_SILO_NAME_OFFSET 4
#define CFG_SILO_NAME_SIZE 13
#define CFG_DBNAME_MAX 12

typedef struct cfg_silo_header {
  uint32_t magic;                                                     /* CFG_SILO_MAGIC, host order */
  char name[CFG_SILO_NAME_SIZE];                                      /* owner, zero-terminated */
  unsigned char spare[CFG_SILO_HEADER_SIZE - 4 - CFG_SILO_NAME_SIZE]; /* kept as read */
} cfg_silo_header;

/* cfg_silo_ioctl requests. */
#define CFG_SILO_GET 0
#define CFG_SILO_BIND 1
#define CFG_SILO_RESET 2
#define CFG_SILO_CHECKED_RESET 3

/* Longest device path kept, terminator included. */
#define CFG_DEVICE_PATH_SIZE 256

typedef void* (*cfg_alloc_fn)(size_t size);
typedef void (*cfg_free_fn)(void* block);

/* One device of the table, allocated with the table's allocate callback. */
typedef struct cfg_device_entry {
  htab_entry link; /* chain link and key (the path below) */
  char path[CFG_DEVICE_PATH_SIZE];
} cfg_device_entry;

/* Devices table, the caller's record; filled by cfg_devices_init. */
typedef struct cfg_devices {
  htab* table;     /* 255 buckets keyed by the expanded device path */
  void* cursor;    /* iteration of cfg_devices_scan: next entry */
  uint32_t bucket; /* iteration of cfg_devices_scan: next bucket */
  cfg_alloc_fn allocate;
  cfg_free_fn free;
} cfg_devices;

KV_BEGIN_C

/*
 * Reads the devices file ("<KORVANE_CFG>/devices") into devices. Lines that are
 * empty or start with "#" are skipped, as are lines whose second word names
 * another host (compared ignoring case). With flag 0, paths on network file
 * systems are left out. With a database name, a raw partition is kept only when
 * its header names that database (ignoring case). allocate and free may be null
 * (malloc and free). Returns 1, or CFG INSFMEM, NODEVICES, OPENDEVICESFAILED or
 * UNEXPECTEDDEV (all F); on failure the table holds nothing to free.
 */
KV_EXPORT KvStatus cfg_devices_init(cfg_devices* devices, const char* db, cfg_alloc_fn allocate,
                                    cfg_free_fn free_fn, int flag);

/* Copies the next device path into buffer (CFG_DEVICE_PATH_SIZE bytes; may be
 * null) and returns 1; CFG ENDOFDEVICES (W) after the last. */
KV_EXPORT KvStatus cfg_devices_scan(cfg_devices* devices, char* buffer);

/* Frees every entry with the free callback, then the table. */
KV_EXPORT void cfg_devices_free(cfg_devices* devices);

/*
 * Works on the data-file header of the partition at path:
 *   0 get    copies the owner into name (CFG_SILO_NAME_SIZE bytes; empty when free)
 *   1 bind   makes name the owner: it must have at most 12 characters
 *            (DBNAMETOOLONG) and start with a letter or digit (INVDATABASENAME);
 *            a partition already owned succeeds only for the same name ignoring
 *            case (NOTAFREEPART); SETOWNERFAILED when the write fails
 *   2 reset  writes the magic with no owner (RESETFAILED)
 *   3 checked reset  as 2 unless a data server marks the partition in use
 *            (PARTITIONINUSE)
 * Without the magic only 2 and 3 proceed (NOTAVALIDPART); other requests give
 * UNKNOWNIOCTL. OPENPARTFAILED and READPARTFAILED when the header cannot be
 * read. Returns 1 or one of these CFG codes (all F).
 */
KV_EXPORT KvStatus cfg_silo_ioctl(const char* path, int request, char* name);

KV_END_C

#ifdef __cplusplus
#include <string>

namespace kv {

/* A database name must have at most 12 characters and start with an ASCII
 * letter or digit. Returns 1, CFG DBNAMETOOLONG or CFG INVDATABASENAME. */
KvStatus CheckDatabaseName(const char* db);

/* Name of the in-use mark of a partition: the path in upper case with every
 * "/" replaced by "X" ("/dev/sdb1" gives "XDEVXSDB1"). */
std::string PartitionLockName(const char* path);

/* Directory that holds the in-use marks: "<KORVANE_CFG>/locks"; empty when
 * KORVANE_CFG is not set. */
std::string PartitionLockDir();

/* True while some process holds the in-use mark of the partition at path. */
bool PartitionInUse(const char* path);

/*
 * The in-use mark a data server holds for as long as it uses a partition: an
 * exclusive lock on a file named after the partition in the lock directory.
 * The lock goes with the process, so a crashed server leaves no stale mark.
 */
class PartitionInUseMark {
 public:
  PartitionInUseMark() = default;
  ~PartitionInUseMark();
  PartitionInUseMark(const PartitionInUseMark&) = delete;
  PartitionInUseMark& operator=(const PartitionInUseMark&) = delete;

  /* Takes the mark; false when another holder has it or the lock file cannot
   * be made (errno tells which). */
  bool Acquire(const char* path);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kv
#endif

#endif
