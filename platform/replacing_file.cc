// An output file that replaces its target only once it is complete.
#include "kvplatform/replacing_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace kv::platform {

namespace replacing_file {

constexpr int kNameAttempts = 32;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a target names: a symbolic link's final file, or for a link that names no file
// (yet) the path it names, so that the link itself is never replaced.
std::string ResolvedTarget(const std::string& target) {
  struct stat link {};
  if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
  char resolved[PATH_MAX];
  if (realpath(target.c_str(), resolved) != nullptr) return resolved;
  const ssize_t length = readlink(target.c_str(), resolved, sizeof resolved - 1);
  if (length <= 0) return target;
  const std::string named(resolved, static_cast<size_t>(length));
  return named[0] == '/' || target.find('/') == std::string::npos ? named : DirectoryOf(target) + "/" + named;
}

// Creates "<target>.<random>" exclusively. The mode 0666 lets the process's umask decide
// the permissions of a new file, as for any file the tools create.
int CreateTemporary(const std::string& target, std::string* name) {
  std::random_device random;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = target + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void SyncDirectory(const std::string& path) {
  const int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace replacing_file

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Open(const std::string& target) {
  Discard();
  target_ = replacing_file::ResolvedTarget(target);
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    file_ = std::fopen(target_.c_str(), "w");
    return file_ != nullptr;
  }
  const int fd = replacing_file::CreateTemporary(target_, &temporary_);
  if (fd < 0) {
    temporary_.clear();
    // No file can be made beside the target, yet the target itself may be writable.
    if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
    file_ = std::fopen(target_.c_str(), "w");
    return file_ != nullptr;
  }
  if (exists) {
    // The replacement keeps the owner and permissions of the file it replaces, as far as
    // the process may give them (only a privileged process gives a file away).
    [[maybe_unused]] const int owned = fchown(fd, existing.st_uid, existing.st_gid);
    [[maybe_unused]] const int moded = fchmod(fd, existing.st_mode & 07777);
  }
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
    return false;
  }
  return true;
}

bool ReplacingFile::Flush() {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  if (std::fflush(file_) == 0 && !std::ferror(file_)) return true;
  if (errno == 0) errno = EIO;
  return false;
}

bool ReplacingFile::Commit() {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) error = errno != 0 ? errno : EIO;
  if (error == 0 && !temporary_.empty() && fsync(fileno(file_)) != 0) error = errno;
  if (std::fclose(file_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (error == 0 && !temporary_.empty()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
    } else {
      temporary_.clear();
      replacing_file::SyncDirectory(target_);
    }
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  errno = error;
  return error == 0;
}

void ReplacingFile::Discard() {
  const int saved = errno;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  errno = saved;
}

}  // namespace kv::platform
