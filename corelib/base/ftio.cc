// File tools: whole-file read and write, chunked access through descriptors,
// free space and partition size.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kvbase/filetools.h"

namespace {

// Longest piece of a text line stored as one text by ft_readfile.
constexpr size_t kLinePieceMax = 1023;
// Permissions for new files when the caller gives none; the process umask can still remove bits.
constexpr int kOwnerReadWrite = S_IRUSR | S_IWUSR;

// Reads up to `count` bytes at the current position; stops early only at end
// of file. Returns the bytes read, or -1 on an error.
ssize_t ReadFully(int fd, char* buffer, size_t count) {
  size_t total = 0;
  while (total < count) {
    const ssize_t n = read(fd, buffer + total, count - total);
    // The file can be shorter than expected, so end of file returns the smaller total and not an
    // error.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

// Turns `raw` into texts in `out` (zero-filled, large enough): one per line,
// lines cut into pieces of kLinePieceMax. Returns the bytes stored.
size_t StoreLines(const char* raw, size_t raw_length, char* out) {
  // stored is the next free byte in out and piece the length of the current text. "ab\r\ncd"
  // becomes "ab", terminator, "cd", terminator: 6 bytes. An empty line becomes a lone terminator.
  size_t stored = 0;
  size_t piece = 0;
  for (size_t i = 0; i < raw_length; ++i) {
    const char c = raw[i];
    if (c == '\n') {
      // A "\r\n" line end is one line end, as text-mode reads see it.
      if (piece > 0 && out[stored - 1] == '\r') {
        --stored;
        out[stored] = '\0';
      }
      ++stored;  // the terminator (the block is zero-filled)
      piece = 0;
      continue;
    }
    // The cut waits for a further character, so a line of exactly 1023 characters is still one
    // text, while 1024 characters make two.
    if (piece == kLinePieceMax) {
      ++stored;
      piece = 0;
    }
    out[stored++] = c;
    ++piece;
  }
  // A last line without line end still needs its terminator counted.
  if (piece > 0) ++stored;
  return stored;
}

}  // namespace

// Mode 0 returns the bytes as they are, mode 1 a sequence of terminated texts. On success the
// caller owns the buffer and releases it with free; on failure the outputs that were supplied hold
// null and 0.
KvStatus ft_readfile(const char* path, int mode, char** buffer, size_t* length) {
  errno = 0;
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (mode != 0 && mode != 1) return STS_SS_BADPARAM;
  if (path == nullptr || buffer == nullptr || length == nullptr) return STS_SS_BADPARAM;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return STS_SS_ABORT;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return STS_SS_ABORT;
  }
  // The size is taken once, so bytes appended later are not read. In text mode 5000 bytes without
  // a line end make five pieces and need 5005 bytes; the capacity below is 5006.
  const size_t size = static_cast<size_t>(st.st_size);
  // Text mode may add a terminator per piece of a long line and one after a
  // last line without line end.
  const size_t capacity = mode == 0 ? size + 1 : size + 2 + size / kLinePieceMax;
  // Zero filling is required: StoreLines skips over terminators without writing them, and mode 0
  // gets a zero byte after the data that length does not count.
  char* block = static_cast<char*>(std::calloc(capacity, 1));
  // Mode 0 reads straight into the result block, so raw and block are then the same pointer and
  // the error paths must free it once.
  char* raw = mode == 1 ? static_cast<char*>(std::malloc(size + 1)) : block;
  if (block == nullptr || raw == nullptr) {
    if (raw != block) std::free(raw);
    std::free(block);
    close(fd);
    errno = ENOMEM;
    return STS_SS_INSFMEM;
  }
  const ssize_t got = ReadFully(fd, raw, size);
  // close may change errno, so the read's value is kept first.
  const int saved = errno;
  close(fd);
  if (got < 0) {
    if (raw != block) std::free(raw);
    std::free(block);
    errno = saved;
    return STS_SS_ABORT;
  }
  size_t stored = static_cast<size_t>(got);
  if (mode == 1) {
    stored = StoreLines(raw, stored, block);
    std::free(raw);
  }
  *buffer = block;
  *length = stored;
  errno = 0;
  return STS_SS_NORMAL;
}

// Mode 0 replaces the content, mode 1 appends; both create a missing file. Null data with length 0
// is accepted and writes nothing. After a failed write, the bytes already written stay in the
// file.
KvStatus ft_savefile(const char* path, int mode, const void* data, size_t length) {
  errno = 0;
  if (!ft_validname(path, nullptr) || (mode != 0 && mode != 1)) return STS_SS_BADPARAM;
  if (data == nullptr && length > 0) return STS_SS_BADPARAM;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == 0 ? O_TRUNC : O_APPEND);
  const int fd = open(path, flags, kOwnerReadWrite);
  if (fd < 0) return STS_SS_ABORT;
  size_t written = 0;
  const char* bytes = static_cast<const char*>(data);
  bool ok = true;
  while (written < length) {
    const ssize_t n = write(fd, bytes + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  int saved = errno;
  // A failing close counts as a failed save, since some file systems report write errors only
  // then.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = ok ? 0 : saved;
  return ok ? STS_SS_NORMAL : STS_SS_ABORT;
}

KvStatus ft_open_file(const char* path, int access, int creation, int attributes, int* handle) {
  errno = 0;
  if (path == nullptr || handle == nullptr) return STS_SS_BADPARAM;
  // Only the read/write mode is taken from access; creation flags come solely from the switch, so
  // the caller cannot mix in others.
  int flags = (access & O_ACCMODE) | O_CLOEXEC;
  switch (creation) {
    case FT_CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case FT_CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    // Without O_CREAT a missing file makes open fail, which is the meaning of this case and of
    // FT_TRUNCATE_EXISTING.
    case FT_OPEN_EXISTING:
      break;
    case FT_OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case FT_TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      return STS_SS_BADPARAM;
  }
  // Permissions come from the low 12 bits of attributes; if these are all zero, owner read and
  // write is used. They matter only when the file is created.
  const mode_t permissions = (attributes & 07777) != 0 ? static_cast<mode_t>(attributes & 07777)
                                                       : static_cast<mode_t>(kOwnerReadWrite);
  const int fd = open(path, flags, permissions);
  if (fd < 0) return STS_SS_ABORT;
  *handle = fd;
  return STS_SS_NORMAL;
}

// pwrite takes the offset explicitly, so the descriptor's own position does not move. After an
// error written holds the bytes that did get through, and the handle stays open.
KvStatus ft_write_file_datachunk(int handle, uint64_t offset, size_t count, const void* data,
                                 size_t* written) {
  errno = 0;
  if (written != nullptr) *written = 0;
  if (data == nullptr && count > 0) return STS_SS_BADPARAM;
  const char* bytes = static_cast<const char*>(data);
  size_t total = 0;
  while (total < count) {
    const ssize_t n = pwrite(handle, bytes + total, count - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = total;
      return STS_SS_ABORT;
    }
    total += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = total;
  return STS_SS_NORMAL;
}

// Reaching end of file is a success with read_count below count, so callers must check the count.
// After a read error the handle has been closed here and must not be used or closed again, unlike
// in ft_write_file_datachunk.
KvStatus ft_read_file_datachunk(int handle, uint64_t offset, size_t count, void* buffer, size_t* read_count) {
  errno = 0;
  if (read_count != nullptr) *read_count = 0;
  if (buffer == nullptr && count > 0) return STS_SS_BADPARAM;
  char* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    const ssize_t n = pread(handle, bytes + total, count - total, static_cast<off_t>(offset + total));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(handle);
      errno = saved;
      if (read_count != nullptr) *read_count = total;
      return STS_SS_ABORT;
    }
    total += static_cast<size_t>(n);
  }
  if (read_count != nullptr) *read_count = total;
  return STS_SS_NORMAL;
}

// Returns 1 on success and 0 on failure, not a KvStatus.
int ft_close_file(int handle) {
  errno = 0;
  return close(handle) == 0 ? 1 : 0;
}

// Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096 bytes
// give 4000 kilobytes. The cast makes the product 64 bits wide.
KvStatus ft_fs_freesize(const char* path, uint64_t* kilobytes) {
  errno = 0;
  struct statvfs fs;
  if (path == nullptr || kilobytes == nullptr || statvfs(path, &fs) != 0) return STS_SS_ABORT;
  *kilobytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1024;
  return STS_SS_NORMAL;
}

KvStatus ft_part_size(const char* path, uint64_t* kilobytes) {
  errno = 0;
  if (path == nullptr || kilobytes == nullptr) return STS_SS_ABORT;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return STS_SS_ABORT;
  struct stat st;
  uint64_t bytes = 0;
  bool ok = fstat(fd, &st) == 0;
  // stat reports no useful size for a block device, so the kernel is asked for it; other files use
  // st_size. The result is rounded down to whole kilobytes, so 3000 bytes give 2.
  if (ok && S_ISBLK(st.st_mode)) {
    ok = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
  } else if (ok) {
    bytes = static_cast<uint64_t>(st.st_size);
  }
  const int saved = errno;
  close(fd);
  if (!ok) {
    errno = saved;
    return STS_SS_ABORT;
  }
  *kilobytes = bytes / 1024;
  errno = 0;
  return STS_SS_NORMAL;
}
