// Writing and checking backup volumes.
#include "backup_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kvs_errors.h"
#include "kvstore/codec.h"
#include "kvstore/store_files.h"

namespace kvs {

namespace {

// Writes one slice of a staged image as a volume file and reads such files back. WriteVolume
// copies the slice behind room left for the header, encodes the header last because it carries the
// slice's CRC, then syncs the temporary file and links it to its final name. For a restore,
// ReadVolumeHeader classifies a file and decodes its header, and AppendVolumeSlice checks length
// and CRC against that header while appending the slice to an open file. Both directions copy
// through CopySlice.
constexpr uint32_t kVolumeMagic = 0x5642564Bu;
constexpr uint32_t kVolumeFormat = 1;
constexpr uint32_t kLastVolume = 1;
constexpr size_t kDatabaseField = 32;
constexpr size_t kDatabaseAt = 64;
constexpr size_t kUsersBytesAt = 96;
// The CRC covers the zero padding from byte 104 to 507 too, so a field added there is protected
// without moving the CRC.
constexpr size_t kHeaderCrcAt = kVolumeHeaderSize - 4;
constexpr size_t kCopyChunk = 1u << 20;
constexpr char kTemporarySuffix[] = ".tmp";

// Shifting makes the layout independent of the host's byte order: 0x0102 in 4 bytes is stored as
// 02 01 00 00.
void PutLe(char* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

uint64_t GetLe(const char* at, int bytes) {
  uint64_t value = 0;
  // Without the unsigned cast, a byte of 0x80 or above could sign-extend and set all the higher
  // bits of the value.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

std::string EncodeHeader(const VolumeHeader& h) {
  std::string out(kVolumeHeaderSize, '\0');
  char* p = out.data();
  PutLe(p + 0, kVolumeMagic, 4);
  PutLe(p + 4, kVolumeFormat, 4);
  PutLe(p + 8, h.mode, 4);
  PutLe(p + 12, h.base_time, 4);
  PutLe(p + 16, h.end_time, 4);
  PutLe(p + 20, h.number, 4);
  PutLe(p + 24, h.last ? kLastVolume : 0, 4);
  PutLe(p + 28, h.slice_crc, 4);
  PutLe(p + 32, h.image_bytes, 8);
  PutLe(p + 40, h.offset, 8);
  PutLe(p + 48, h.slice_bytes, 8);
  PutLe(p + 56, h.backup_id, 8);
  // A longer name is cut to 31 bytes, so the field keeps at least one NUL.
  std::memcpy(p + kDatabaseAt, h.database.data(), std::min(h.database.size(), kDatabaseField - 1));
  PutLe(p + kUsersBytesAt, h.users_bytes, 8);
  // Must stay the last field written, since it sums all the bytes before it.
  PutLe(p + kHeaderCrcAt, kvstore::Crc32(p, kHeaderCrcAt), 4);
  return out;
}

bool DecodeHeader(const char* p, VolumeHeader* h) {
  if (GetLe(p, 4) != kVolumeMagic || GetLe(p + 4, 4) != kVolumeFormat) return false;
  // Nothing is stored in *h until magic, format and CRC hold; a failure of the range checks at the
  // end leaves it filled in.
  if (GetLe(p + kHeaderCrcAt, 4) != kvstore::Crc32(p, kHeaderCrcAt)) return false;
  h->mode = static_cast<uint32_t>(GetLe(p + 8, 4));
  h->base_time = static_cast<uint32_t>(GetLe(p + 12, 4));
  h->end_time = static_cast<uint32_t>(GetLe(p + 16, 4));
  h->number = static_cast<uint32_t>(GetLe(p + 20, 4));
  h->last = (GetLe(p + 24, 4) & kLastVolume) != 0;
  h->slice_crc = static_cast<uint32_t>(GetLe(p + 28, 4));
  h->image_bytes = GetLe(p + 32, 8);
  h->offset = GetLe(p + 40, 8);
  h->slice_bytes = GetLe(p + 48, 8);
  h->backup_id = GetLe(p + 56, 8);
  h->database.assign(p + kDatabaseAt, strnlen(p + kDatabaseAt, kDatabaseField));
  h->users_bytes = GetLe(p + kUsersBytesAt, 8);
  // Compared by subtraction because offset + slice_bytes could wrap around; the offset test before
  // it keeps the difference from going below zero. With a 100-byte image and offset 60, a slice of
  // up to 40 bytes passes.
  return (h->mode == kBackupFull || h->mode == kBackupIncremental) && h->number >= 1 &&
         h->offset <= h->image_bytes && h->slice_bytes <= h->image_bytes - h->offset &&
         h->users_bytes <= h->image_bytes;
}

KvStatus WriteFailure(int err) { return err == ENOSPC ? Failure(STS_KVS_DEVFULL) : Failure(STS_KVS_FILECREATERR); }

// Copies the slice into `out` from `in`, computing its CRC; an errno value or 0.
int CopySlice(int in, int out, uint64_t from, uint64_t bytes, uint64_t to, uint32_t* crc,
              const std::function<void(uint64_t)>& copied = nullptr) {
  std::string buffer(kCopyChunk, '\0');
  uint32_t c = 0;
  if (copied) copied(0);
  // A slice of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB, the CRC carried from piece to piece. An
  // empty slice skips the loop and succeeds with CRC 0. `*crc` is set only on success.
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, bytes - done));
    if (!kvstore::ReadAt(in, buffer.data(), n, from + done)) return EIO;
    c = kvstore::Crc32Update(c, buffer.data(), n);
    if (const int err = kvstore::WriteAt(out, buffer.data(), n, to + done); err != 0) return err;
    done += n;
    if (copied) copied(done);
  }
  *crc = c;
  return 0;
}

}  // namespace

std::string VolumeFileName(const std::string& directory, const std::string& database, uint32_t base_time,
                           uint32_t end_time, uint32_t number) {
  // Beside the 22 fixed characters and the NUL, this leaves room for a database name of 41 bytes.
  char name[64];
  std::snprintf(name, sizeof(name), "%s_%08x_%08x.bak", database.c_str(), base_time, end_time);
  std::string path = directory + "/" + name;
  if (number > 1) path += "." + std::to_string(number);
  return path;
}

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/a.bak" the slash is at 0 and substr would give an empty path, so the root is returned by
  // name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncParentDirectory(const std::string& path) { kvstore::SyncDirectory(ParentDirectory(path)); }

KvStatus WriteVolume(const std::string& path, const std::string& image_path, VolumeHeader header,
                     const std::function<void(uint64_t copied)>& copied) {
  struct stat st {};
  if (stat(ParentDirectory(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failure(STS_KVS_DEVNOTFOUND);
  // lstat makes even a dangling symbolic link count as taken. This test spares a useless copy; the
  // link call below settles a race with another writer.
  if (lstat(path.c_str(), &st) == 0) return Failure(STS_KVS_DUPBACKUP);
  const std::string temporary = path + kTemporarySuffix;
  const int in = open(image_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failure(STS_KVS_FILEOPENERR);
  // O_EXCL keeps two writers out of one temporary file; a leftover one also gives DUPBACKUP.
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first because close may change errno.
    const int err = errno;
    close(in);
    return err == EEXIST ? Failure(STS_KVS_DUPBACKUP) : WriteFailure(err);
  }
  int err = CopySlice(in, out, header.offset, header.slice_bytes, kVolumeHeaderSize, &header.slice_crc, copied);
  close(in);
  if (err == 0) {
    const std::string bytes = EncodeHeader(header);
    err = kvstore::WriteAt(out, bytes.data(), bytes.size(), 0);
  }
  // Synced before linking, so that the final name cannot outlive a crash that lost the data.
  if (err == 0 && fsync(out) != 0) err = errno;
  close(out);
  // The final name appears only for a whole volume, and never replaces a file.
  if (err == 0 && link(temporary.c_str(), path.c_str()) != 0) err = errno;
  // After a successful link this drops only the extra name; after a failure it removes the partial
  // file.
  unlink(temporary.c_str());
  SyncParentDirectory(path);
  if (err == EEXIST) return Failure(STS_KVS_DUPBACKUP);
  return err == 0 ? kSuccess : WriteFailure(err);
}

bool IsTemporaryVolumeName(const std::string& path) {
  const size_t length = sizeof kTemporarySuffix - 1;
  return path.size() >= length && path.compare(path.size() - length, length, kTemporarySuffix) == 0;
}

HeaderRead ReadVolumeHeader(const std::string& path, VolumeHeader* header) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HeaderRead::kUnreadable;
  char bytes[kVolumeHeaderSize];
  // The magic is read alone so that a cut-short volume is told from a foreign file: 200 bytes
  // starting with the magic are kDamaged, not kNotAVolume.
  const bool magic = kvstore::ReadAt(fd, bytes, 4, 0) && GetLe(bytes, 4) == kVolumeMagic;
  const bool read = magic && kvstore::ReadAt(fd, bytes, sizeof(bytes), 0);
  close(fd);
  if (!magic) return HeaderRead::kNotAVolume;
  return read && DecodeHeader(bytes, header) ? HeaderRead::kVolume : HeaderRead::kDamaged;
}

KvStatus AppendVolumeSlice(const std::string& path, const VolumeHeader& header, int fd, std::string* cause) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *cause = path + " cannot be read";
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  struct stat st {};
  // The length must match exactly, 1512 bytes for a slice of 1000, and is checked before anything
  // is appended.
  const uint64_t expected = kVolumeHeaderSize + header.slice_bytes;
  if (fstat(in, &st) != 0 || static_cast<uint64_t>(st.st_size) != expected) {
    close(in);
    *cause = path + (static_cast<uint64_t>(st.st_size) < expected ? " is truncated: " : " is too long: ") +
             std::to_string(st.st_size) + " bytes where its header says " + std::to_string(expected);
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  // Slices land in call order, as header.offset is not consulted here: the caller must pass
  // volumes in ascending order.
  const off_t at = lseek(fd, 0, SEEK_END);
  uint32_t crc = 0;
  const int err =
      at >= 0 ? CopySlice(in, fd, kVolumeHeaderSize, header.slice_bytes, static_cast<uint64_t>(at), &crc) : EIO;
  close(in);
  if (err == EIO) {
    *cause = path + " cannot be read";
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  if (err != 0) {
    *cause = std::string("the restored database cannot be written: ") + std::strerror(err);
    return WriteFailure(err);
  }
  // The CRC is known only after the copy, so on a mismatch the bad bytes are already in `fd`.
  if (crc != header.slice_crc) {
    *cause = path + " is damaged: its data does not match its checksum";
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  return kSuccess;
}

}  // namespace kvs
