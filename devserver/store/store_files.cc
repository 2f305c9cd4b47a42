// Names of the store's files, their listing and removal, and file helpers.
#include "kvstore/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvstore {
namespace {

constexpr char kLockName[] = "kvstore.lock";
constexpr char kSnapshotName[] = "kvstore.snapshot";
constexpr char kJournalName[] = "kvstore.journal";

// The sequence number of a segment file name, or false for any other name.
bool SegmentSequence(const char* name, uint64_t* sequence) {
  // sizeof counts the terminating NUL, so base is the 15 characters of the bare name.
  const size_t base = sizeof kJournalName - 1;
  if (std::strncmp(name, kJournalName, base) != 0) return false;
  if (name[base] == '\0') {
    *sequence = 0;
    return true;
  }
  // A first digit of 1 to 9 refuses "kvstore.journal.0" and "kvstore.journal.07", so each number
  // has just the one spelling that SegmentPath builds again.
  if (name[base] != '.' || name[base + 1] < '1' || name[base + 1] > '9') return false;
  uint64_t n = 0;
  for (const char* p = name + base + 1; *p != '\0'; ++p) {
    // The bound leaves room for any next digit: n may reach 1844674407370955160, and n * 10 + 9
    // still fits in 64 bits.
    if (*p < '0' || *p > '9' || n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
  }
  *sequence = n;
  return true;
}

}  // namespace

std::string SnapshotPath(const std::string& dir) { return dir + "/" + kSnapshotName; }
std::string SnapshotTempPath(const std::string& dir) { return SnapshotPath(dir) + ".tmp"; }

std::string SegmentPath(const std::string& dir, uint64_t sequence) {
  std::string path = dir + "/" + kJournalName;
  if (sequence != 0) path += "." + std::to_string(sequence);
  return path;
}

std::vector<uint64_t> ListSegments(const std::string& dir) {
  std::vector<uint64_t> sequences;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives the same empty list as one without segments.
  if (d == nullptr) return sequences;
  while (const dirent* entry = readdir(d)) {
    uint64_t sequence = 0;
    if (SegmentSequence(entry->d_name, &sequence)) sequences.push_back(sequence);
  }
  closedir(d);
  // readdir promises no order; sorting the numbers puts 10 after 9, which sorting the names would
  // not.
  std::sort(sequences.begin(), sequences.end());
  return sequences;
}

void RemoveStoreData(const std::string& dir) {
  for (uint64_t sequence : ListSegments(dir)) std::remove(SegmentPath(dir, sequence).c_str());
  std::remove(SnapshotTempPath(dir).c_str());
  std::remove(SnapshotPath(dir).c_str());
  SyncDirectory(dir);
}

void RemoveStoreFiles(const std::string& dir) {
  RemoveStoreData(dir);
  std::remove((dir + "/" + kLockName).c_str());
}

// Syncing the directory itself makes created, renamed and removed entries durable; syncing a
// file's contents need not.
bool SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Short reads are continued. False means an error or that the file ended before n bytes, and buf
// may then be partly filled.
bool ReadAt(int fd, char* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

int WriteAt(int fd, const char* data, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = pwrite(fd, data + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as EIO rather than retried forever.
    if (put <= 0) return put < 0 ? errno : EIO;
    done += static_cast<size_t>(put);
  }
  return 0;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

KvStatus DirectoryLock::Take(const std::string& dir) {
  const int fd = open((dir + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return KV_STS_WITH_SEV(STS_KVS_FILEOPENERR, KV_SEV_ERROR);
  // The lock belongs to this open of the file, so a second Take on the same directory fails at
  // once, even within one process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return KV_STS_WITH_SEV(STS_KVS_FILEOPENERR, KV_SEV_ERROR);
  }
  // The earlier lock is given up only once the new one is held; a failed Take leaves it in place.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return STS_SS_NORMAL;
}

}  // namespace kvstore
