// The server's small files beside its database.
#include "data_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "kvs_errors.h"
#include "kvstore/store_files.h"

namespace kvs {

// Builds paths for files named after the database and replaces such files whole: ReplaceFile has
// WriteSyncedFile fill and sync a temporary file, then renames it over the target, so a reader
// finds the old contents or the new.
std::string DataFilePath(const ServerSettings& settings, const char* suffix) {
  return settings.data_directory + "/" + settings.database + suffix;
}

bool WriteSyncedFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = kvstore::WriteAt(fd, bytes.data(), bytes.size(), 0) == 0 && fsync(fd) == 0;
  close(fd);
  return written;
}

KvStatus ReplaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  if (!WriteSyncedFile(temporary, text) || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return Failure(STS_KVS_FILECREATERR);
  }
  const size_t slash = path.find_last_of('/');
  // Syncing the directory makes the rename durable. For "/x" the slash is at 0, and max keeps "/"
  // rather than an empty path.
  kvstore::SyncDirectory(slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1)));
  return kSuccess;
}

}  // namespace kvs
