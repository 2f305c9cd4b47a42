// The files of one database directory and the small file operations the
// journal and the snapshot share.
//
//   kvstore.lock          held (flock) by the store that has the directory open
//   kvstore.snapshot      the committed state at one logical time; absent until
//                         the first checkpoint
//   kvstore.snapshot.tmp  a snapshot being written; removed at open
//   kvstore.journal       journal segment 0; a checkpoint starts segment n + 1
//   kvstore.journal.<n>   journal segment n, n = 1, 2, ...
//
// Opening loads the snapshot, then replays every segment in order, skipping
// the records the snapshot already holds (commit time not after its own).
#ifndef KVSTORE_STORE_FILES_H
#define KVSTORE_STORE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "kvbase/status.h"

namespace kvstore {

// Narrows a fixed or error code to the severity "error" for messages that have
// none of their own.
inline KvStatus AsError(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

std::string SnapshotPath(const std::string& dir);
std::string SnapshotTempPath(const std::string& dir);
std::string SegmentPath(const std::string& dir, uint64_t sequence);

// Sequence numbers of the journal segments in `dir`, ascending.
std::vector<uint64_t> ListSegments(const std::string& dir);
// Removes the snapshot and journal segments of the store in `dir`.
void RemoveStoreData(const std::string& dir);
// Removes every file of the store from `dir`, its lock file too (the directory
// stays). REQUIRES: no store holds it.
void RemoveStoreFiles(const std::string& dir);

// Makes the directory entries of `dir` durable (after a create or rename).
bool SyncDirectory(const std::string& dir);
// Reads exactly `n` bytes at `offset`; false on an I/O error or a short file.
bool ReadAt(int fd, char* buf, size_t n, uint64_t offset);
// Writes all `n` bytes at `offset`; the errno value of a failure, else 0.
int WriteAt(int fd, const char* data, size_t n, uint64_t offset);

// The exclusive hold of a database directory: one store per directory.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // KVS FILEOPENERR when the lock file cannot be made or another store holds it.
  KvStatus Take(const std::string& dir);

 private:
  int fd_ = -1;
};

}  // namespace kvstore

#endif
