// File tools: names and paths, existence and information, and the operations
// that change files (mode, delete, rename, copy, numbered back-ups).
#include "kvbase/filetools.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Checks and builds file names in caller-supplied buffers, reads file metadata, and changes files
// through POSIX calls. Each public function clears errno on entry, so a value left afterwards
// comes from that call. The functions that create or move files first pass the target through
// ft_validname and PathExists, then rely on exclusive system calls where they can, because another
// process may create the target in between. Mostly, STS_SS_BADPARAM reports a refused argument or
// target and STS_SS_ABORT a failed operation. Clean-up steps keep the first errno so that a later
// close or unlink does not hide the cause.
constexpr uint32_t kNameLimitReported = 2047;
constexpr size_t kCopyBlock = 512;
// Highest extension length ft_buildfilename keeps: room for one name character
// and the dot within FT_NAME_MAX.
constexpr size_t kBuildExtMax = 258;

// Uses stat, which follows symbolic links, so a link whose target is missing counts as absent. A
// null path also counts as absent, and a failed stat leaves its errno set.
bool PathExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

// Seconds and nanoseconds since 1970 (UTC) as a local-time timestamp.
kvs_timestamp LocalTimestamp(const struct timespec& ts) {
  int64_t seconds = ts.tv_sec;
  int64_t minutes = seconds / 60;
  int64_t second_of_minute = seconds % 60;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives minute 0
  // and second -1, corrected to minute -1 and second 59.
  if (second_of_minute < 0) {
    second_of_minute += 60;
    minutes -= 1;
  }
  kvs_timestamp utc{};
  const int64_t absolute = minutes + KVS_TIME_UNIX_EPOCH_MINUTES;
  // A time before the timestamp's own epoch would wrap in the unsigned minutes field, so the zero
  // timestamp is converted instead.
  if (absolute < 0) return kvs_utc_to_local(utc);
  utc.minutes = static_cast<uint32_t>(absolute);
  // The microseconds field covers the whole minute, not just one second: 5 s and 250000000 ns
  // become 5250000.
  utc.microseconds = static_cast<uint32_t>(second_of_minute * 1000000 + ts.tv_nsec / 1000);
  return kvs_utc_to_local(utc);
}

// write may accept fewer bytes than asked, so the loop advances past what was taken and goes on. A
// signal interruption is retried; another error returns false with errno intact for the caller.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the whole of `source` into `target`; false on a read or write error.
bool CopyBlocks(int source, int target) {
  char block[kCopyBlock];
  for (;;) {
    const ssize_t n = read(source, block, sizeof block);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(target, block, static_cast<size_t>(n))) return false;
  }
}

// Number 0 stands for the live file itself, so ft_newversions can treat it as the newest in the
// series: "log", "log_1", "log_2".
std::string BackupName(const char* path, int number) {
  if (number == 0) return path;
  return std::string(path) + "_" + std::to_string(number);
}

}  // namespace

// Returns 1 for a usable name, 0 otherwise, with the reason in code when that is not null. The
// string is split at its first dot and not at slashes. The extension length counts the dot, so
// "a.txt" has a base of 1 and an extension of 4.
int ft_validname(const char* name, int* code) {
  errno = 0;
  int result_code = 0;
  if (name == nullptr || name[0] == '\0' || name[0] == '.') {
    result_code = 1;
  } else {
    const size_t length = std::strlen(name);
    const char* dot = std::strchr(name, '.');
    const size_t before = dot != nullptr ? static_cast<size_t>(dot - name) : length;
    const bool long_base = before > FT_NAME_MAX;
    const bool long_extension = length - before > FT_EXT_MAX;
    if (long_base && long_extension) {
      result_code = 4;
    } else if (long_base) {
      result_code = 2;
    } else if (long_extension) {
      // Both parts may fit separately while the whole is too long; that case gets its own code,
      // tested last.
      result_code = 3;
    } else if (length > FT_NAME_MAX) {
      result_code = 5;
    }
  }
  if (code != nullptr) *code = result_code;
  return result_code == 0 ? 1 : 0;
}

// Joins name and extension with exactly one dot added here, cutting the name before the extension
// when space is short. destination needs FT_NAME_MAX + 1 bytes and must not overlap the inputs,
// since memcpy is used.
KvStatus ft_buildfilename(const char* name, const char* extension, char* destination) {
  errno = 0;
  if (name == nullptr || name[0] == '\0' || destination == nullptr) return STS_SS_ABORT;
  size_t name_length = std::strlen(name);
  if (extension != nullptr && extension[0] == '.') ++extension;
  if (extension == nullptr || extension[0] == '\0') {
    if (name_length > FT_NAME_MAX) name_length = FT_NAME_MAX;
    std::memcpy(destination, name, name_length);
    destination[name_length] = '\0';
    return STS_SS_NORMAL;
  }
  size_t extension_length = std::strlen(extension);
  if (extension_length > kBuildExtMax) extension_length = kBuildExtMax;
  // One trailing dot is dropped so that "a." with "txt" gives "a.txt", not "a..txt". A name of
  // just "." becomes empty and is refused below.
  if (name[name_length - 1] == '.') --name_length;
  // The subtraction is unsigned; capping the extension at kBuildExtMax beforehand keeps it from
  // wrapping.
  const size_t name_room = FT_NAME_MAX - extension_length - 1;
  if (name_length > name_room) name_length = name_room;
  if (name_length == 0) return STS_SS_ABORT;
  std::memcpy(destination, name, name_length);
  destination[name_length] = '.';
  std::memcpy(destination + name_length + 1, extension, extension_length);
  destination[name_length + 1 + extension_length] = '\0';
  return STS_SS_NORMAL;
}

// Joins the three parts with single slashes at the seams: "/data/", "in" and "a.txt" give
// "/data/in/a.txt". Without a root the result still starts at "/", and root and directory may each
// be null or empty. destination is written only on success and needs FT_PATH_BUF bytes.
KvStatus ft_buildcompletename(const char* root, const char* directory, const char* file_name,
                              char* destination) {
  errno = 0;
  if (!ft_validname(file_name, nullptr) || destination == nullptr) return STS_SS_BADPARAM;
  std::string path;
  if (root != nullptr && root[0] != '\0') {
    path = root;
    if (path.back() == '/') path.pop_back();
  }
  const std::string dir = directory != nullptr ? directory : "";
  if (dir.empty() || dir.front() != '/') path += '/';
  path += dir;
  if (path.back() != '/') path += '/';
  path += file_name;
  // A length equal to FT_PATH_BUF is refused too, because the terminator needs one byte.
  if (path.size() >= FT_PATH_BUF) return STS_SS_BADPARAM;
  std::memcpy(destination, path.c_str(), path.size() + 1);
  return STS_SS_NORMAL;
}

// Copies what follows the last slash, or the whole path if there is none. A path ending in a slash
// has no name and is refused. memmove lets destination be the same buffer as path.
KvStatus ft_getfilename(const char* path, char* destination) {
  errno = 0;
  if (path == nullptr || destination == nullptr) return STS_SS_ABORT;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (name[0] == '\0') return STS_SS_ABORT;
  std::memmove(destination, name, std::strlen(name) + 1);
  return STS_SS_NORMAL;
}

KvStatus ft_getpathname(const char* path, char* destination) {
  errno = 0;
  if (path == nullptr || destination == nullptr) return STS_SS_ABORT;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return STS_SS_ABORT;
  // The slash itself is kept, so "/a/b.txt" gives "/a/" with length 3.
  const size_t length = static_cast<size_t>(slash - path) + 1;
  std::memmove(destination, path, length);
  destination[length] = '\0';
  return STS_SS_NORMAL;
}

// The dot is part of the result: "a.tar.gz" gives ".gz".
KvStatus ft_getfilextension(const char* path, char* destination) {
  errno = 0;
  if (path == nullptr || destination == nullptr) return STS_SS_ABORT;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return STS_SS_ABORT;
  std::memmove(destination, dot, std::strlen(dot) + 1);
  return STS_SS_NORMAL;
}

int ft_filexists(const char* path) {
  errno = 0;
  return PathExists(path) ? 1 : 0;
}

int ft_isadirectory(const char* path) {
  errno = 0;
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

KvStatus ft_getfileinfo(const char* path, ft_fileinfo* info) {
  errno = 0;
  struct stat st;
  if (path == nullptr || info == nullptr || stat(path, &st) != 0) return STS_SS_ABORT;
  // The mask keeps the file type bits, and the next one only the owner's permission bits: a
  // regular file with mode 0644 gives kind 0x8000 and permissions 0x180, which is octal 0600.
  info->kind = st.st_mode & 0xF000u;
  info->permissions = static_cast<uint16_t>(st.st_mode & 0x1C0u);
  info->inode = st.st_ino;
  info->device = st.st_dev;
  info->links = static_cast<uint32_t>(st.st_nlink);
  info->user = st.st_uid;
  info->group = st.st_gid;
  info->size = static_cast<uint64_t>(st.st_size);
  info->accessed = LocalTimestamp(st.st_atim);
  info->modified = LocalTimestamp(st.st_mtim);
  info->changed = LocalTimestamp(st.st_ctim);
  info->name_limit = kNameLimitReported;
  return STS_SS_NORMAL;
}

KvStatus ft_chmod(const char* path, int mode) {
  errno = 0;
  if (!PathExists(path)) return STS_SS_BADPARAM;
  return chmod(path, static_cast<mode_t>(mode)) == 0 ? STS_SS_NORMAL : STS_SS_ABORT;
}

// A missing path is a bad parameter, while a path unlink refuses, such as a directory, gives
// STS_SS_ABORT.
KvStatus ft_deletefile(const char* path) {
  errno = 0;
  if (!PathExists(path)) return STS_SS_BADPARAM;
  return unlink(path) == 0 ? STS_SS_NORMAL : STS_SS_ABORT;
}

KvStatus ft_renamefile(const char* from, const char* to) {
  errno = 0;
  if (!ft_validname(to, nullptr) || PathExists(to)) return STS_SS_BADPARAM;
  if (from == nullptr) return STS_SS_ABORT;
  // Refuse atomically: a target created since the check is not replaced.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return STS_SS_NORMAL;
  if (errno == EEXIST) return STS_SS_BADPARAM;
  // Only these two errors mean that the no-replace rename is unsupported; others are real failures
  // and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return STS_SS_ABORT;
  // The file system cannot refuse by itself: a hard link fails on an existing
  // target just the same.
  errno = 0;
  if (link(from, to) != 0) {
    if (errno == EEXIST) return STS_SS_BADPARAM;
    if (errno != EPERM) return STS_SS_ABORT;
    // No hard links here (or a directory): only the check above guards the target.
    errno = 0;
    return rename(from, to) == 0 ? STS_SS_NORMAL : STS_SS_ABORT;
  }
  // After link both names refer to the same file, so removing the old one completes the move. If
  // that fails, the new name is taken back and the first errno restored.
  if (unlink(from) != 0) {
    const int saved = errno;
    unlink(to);
    errno = saved;
    return STS_SS_ABORT;
  }
  return STS_SS_NORMAL;
}

KvStatus ft_copyfile(const char* from, const char* to, int open_flags, int mode) {
  errno = 0;
  if (!ft_validname(to, nullptr) || PathExists(to)) return STS_SS_BADPARAM;
  if (from == nullptr) return STS_SS_ABORT;
  // Opening the source first means that an unreadable source never leaves an empty target behind.
  const int source = open(from, open_flags | O_CLOEXEC);
  if (source < 0) return STS_SS_ABORT;
  // Created exclusively and owner-only until the copy is complete.
  const int target_flags = (open_flags & ~O_ACCMODE) | O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  const int target = open(to, target_flags, S_IRUSR | S_IWUSR);
  if (target < 0) {
    const int saved = errno;
    close(source);
    errno = saved;
    return errno == EEXIST ? STS_SS_BADPARAM : STS_SS_ABORT;
  }
  bool ok = CopyBlocks(source, target);
  int saved = errno;
  // The first failure wins: a close error is recorded only while everything before it succeeded.
  if (close(source) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (close(target) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // The requested mode is set last, by chmod, so the process umask does not reduce it.
  if (ok && ft_chmod(to, mode) != STS_SS_NORMAL) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    // A partial target would block the next attempt as an "existing" file.
    unlink(to);
    errno = saved;
    return STS_SS_ABORT;
  }
  return STS_SS_NORMAL;
}

// Shifts the numbered back-ups up by one and frees the live name. With count 3, "_3" is deleted,
// "_2" becomes "_3", "_1" becomes "_2" and the file becomes "_1". With count 0 the file itself is
// the oldest and is deleted.
KvStatus ft_newversions(const char* path, int count) {
  errno = 0;
  if (path == nullptr || count < 0) return STS_SS_BADPARAM;
  // Names get longer only at 1, 10, 100 and so on, so checking those is enough; count 12 checks
  // "_1" and "_10". A 64-bit counter keeps the multiplication from overflowing near the largest
  // int.
  for (int64_t n = 1; n <= count; n *= 10) {
    const int number = static_cast<int>(n);
    if (!ft_validname(BackupName(path, number).c_str(), nullptr) &&
        PathExists(BackupName(path, number - 1).c_str())) {
      return STS_SS_BADPARAM;
    }
  }
  const std::string oldest = BackupName(path, count);
  if (PathExists(oldest.c_str()) && unlink(oldest.c_str()) != 0) return STS_SS_ABORT;
  // Going from high to low means each target name was freed by the step before. Gaps in the series
  // are skipped.
  for (int n = count - 1; n >= 0; --n) {
    const std::string current = BackupName(path, n);
    if (!PathExists(current.c_str())) continue;
    if (rename(current.c_str(), BackupName(path, n + 1).c_str()) != 0) return STS_SS_ABORT;
  }
  // PathExists leaves errno set for each missing back-up, which is no failure here.
  errno = 0;
  return STS_SS_NORMAL;
}
