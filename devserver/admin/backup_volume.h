// Backup volumes: the files a backup writes on its devices, and their reading
// back on restore.
//
// A backup image is one file staged by the server: a full backup's image is a
// store snapshot, an incremental one's the journal records committed after
// the previous backup; either is followed by the database's user list as its
// file holds it (the header says how many bytes that takes; 0 in volumes
// written before user lists were backed up). The image is cut into volumes of
// the capacity the administrator gives; each volume is a header of
// kVolumeHeaderSize bytes followed by its slice of the image. A volume holds
// password hashes: it is written with owner-only permissions.
//
// Volume header (every integer little-endian):
//     0 u32 magic 0x5642564B ("KVBV")      4 u32 format version (1)
//     8 u32 backup mode (100 full, 101 incremental)
//    12 u32 base time: the previous backup's time (0 for a full backup)
//    16 u32 end time: the logical time of the state the image holds
//    20 u32 volume number, from 1          24 u32 flags: 1 = last volume
//    28 u32 CRC-32 of the slice            32 u64 image bytes
//    40 u64 offset of the slice in the image
//    48 u64 slice bytes                    56 u64 backup identifier
//    64 char[32] database name, NUL-padded
//    96 u64 bytes of the user list at the end of the image
//   508 u32 CRC-32 of bytes 0..507
//
// A volume is written under a temporary name (its name and ".tmp"), synced and
// then linked to its final name, which must not exist yet: a volume that can be
// read under its name is whole, and no backup ever overwrites a file. A ".tmp"
// file that a kill left is not a volume: a restore never reads one.
#ifndef KVS_BACKUP_VOLUME_H
#define KVS_BACKUP_VOLUME_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kvbase/status.h"

namespace kvs {

constexpr uint32_t kBackupFull = 100;
constexpr uint32_t kBackupIncremental = 101;
constexpr uint64_t kVolumeHeaderSize = 512;

struct VolumeHeader {
  uint32_t mode = kBackupFull;
  uint32_t base_time = 0;
  uint32_t end_time = 0;
  uint32_t number = 1;
  bool last = false;
  uint32_t slice_crc = 0;
  uint64_t image_bytes = 0;
  uint64_t offset = 0;
  uint64_t slice_bytes = 0;
  uint64_t backup_id = 0;
  std::string database;
  uint64_t users_bytes = 0;  // the user list that ends the image
};

// The file name a backup gets in a directory: "<dir>/<db>_<base>_<end>.bak"
// (times as eight hexadecimal digits), with ".<n>" after it for volume n > 1.
std::string VolumeFileName(const std::string& directory, const std::string& database, uint32_t base_time,
                           uint32_t end_time, uint32_t number);

// Writes a new volume at `path` holding `header.slice_bytes` bytes of the image
// file at `image_path` from `header.offset` (the slice CRC is computed here).
// KVS DUPBACKUP when `path` exists, DEVNOTFOUND when its directory does not,
// FILECREATERR or DEVFULL when it cannot be written (nothing is left behind).
// `copied` is told the bytes of the slice copied so far: 0 before the copy, then after
// each piece of it.
KvStatus WriteVolume(const std::string& path, const std::string& image_path, VolumeHeader header,
                     const std::function<void(uint64_t copied)>& copied);

// Whether `path` names a volume still being written (or left so by a kill).
bool IsTemporaryVolumeName(const std::string& path);

// What reading a volume's header found.
enum class HeaderRead {
  kVolume,      // a volume; its header is in *header
  kUnreadable,  // the file cannot be opened
  kNotAVolume,  // the file does not begin as a volume does
  kDamaged,     // it does, but its header is cut short or fails its checks
};
HeaderRead ReadVolumeHeader(const std::string& path, VolumeHeader* header);

// Copies the slice of the volume at `path` to the end of the open file `fd`,
// checking its length and CRC against `header`. KVS INVBACKUPFILE when it does
// not match, FILECREATERR or DEVFULL when `fd` cannot be written; `*cause` then
// says what is wrong, naming the volume.
KvStatus AppendVolumeSlice(const std::string& path, const VolumeHeader& header, int fd, std::string* cause);

// The directory holding `path` ("." for a bare name).
std::string ParentDirectory(const std::string& path);

// Makes the directory entries of the directory holding `path` durable.
void SyncParentDirectory(const std::string& path);

}  // namespace kvs

#endif
