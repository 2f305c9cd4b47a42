// Devices file, data-file header of raw partitions and the partition in-use mark.
#include "kvbase/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "kvbase/aoc.h"
#include "kvbase/cfgdirs.h"
#include "kvbase/settings.h"
#include "kvbase/sysinfo.h"

namespace kv {
namespace {

// Builds a table of the paths in the devices file, keeps the ownership header at the start of raw
// partitions, and marks partitions as in use. cfg_devices_init filters the file's lines into a
// hash table, which cfg_devices_scan walks and cfg_devices_free releases; given a database name,
// the filter reads raw partition headers through cfg_silo_ioctl. Two separate flock locks are at
// work: one on the partition itself covers a single header request, the other, on a file in the
// lock directory, lasts as long as a PartitionInUseMark holds it.
constexpr uint32_t kDevicesBuckets = 255;
constexpr size_t kDeviceKeyHashLength = 256;
// Keys equal over this length also share the characters that are hashed, so equal keys get equal
// hashes.
constexpr size_t kDeviceKeyCompareLength = 257;
constexpr size_t kDevicesLineMax = 4096;

// ReadHeader and WriteHeader copy the struct byte for byte, so padding or a moved field would
// change the disk format.
static_assert(sizeof(cfg_silo_header) == CFG_SILO_HEADER_SIZE, "header is 512 bytes on disk");
static_assert(offsetof(cfg_silo_header, name) == CFG_SILO_NAME_OFFSET, "name sits at offset 4");

// Positional sum: the first character (position 0) adds nothing.
uint32_t DeviceKeyHash(uintptr_t key) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(key);
  uint32_t sum = 0;
  // "/dev" gives 0*47 + 1*100 + 2*101 + 3*118 = 656; a key of one character gives 0.
  for (size_t i = 0; i < kDeviceKeyHashLength && text[i] != '\0'; ++i)
    sum += static_cast<uint32_t>(i) * text[i];
  return sum;
}

int DeviceKeyEqual(uintptr_t entry_key, uintptr_t key) {
  return strncmp(reinterpret_cast<const char*>(entry_key), reinterpret_cast<const char*>(key),
                 kDeviceKeyCompareLength) == 0;
}

// File systems whose files live on another host.
bool IsNetworkFileSystem(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x564CUL:      // NCP
    case 0x47504653UL:  // GPFS
    case 0x65735546UL:  // FUSE (sshfs and friends)
      return true;
    default:
      return false;
  }
}

bool IsOnNetworkDrive(const char* path) {
  struct stat st;
  // A path that cannot be examined is not treated as remote, so a file that does not exist yet
  // stays in the list.
  if (IsRawDevicePath(path) || stat(path, &st) != 0) return false;
  return IsNetworkFileSystem(path);
}

// Splits a devices line into its first two words; false for a line to skip.
bool SplitDevicesLine(const std::string& line, std::string* device, std::string* host) {
  static const char kBlanks[] = " \t\r\n";
  size_t start = line.find_first_not_of(kBlanks);
  // "/dev/sdb1 node7 spare" gives /dev/sdb1 and node7, and the rest is ignored. With a single
  // word, host comes back empty and the line applies to every host.
  if (start == std::string::npos || line[start] == '#') return false;
  size_t end = line.find_first_of(kBlanks, start);
  *device = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  host->clear();
  if (end == std::string::npos) return true;
  size_t host_start = line.find_first_not_of(kBlanks, end);
  if (host_start == std::string::npos) return true;
  size_t host_end = line.find_first_of(kBlanks, host_start);
  *host = line.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
  return true;
}

bool AppliesToThisHost(const std::string& host) {
  if (host.empty()) return true;
  char node[16] = {0};
  SysInfoNodeName(node);
  return aoccasecmp(host.c_str(), node) == 0;
}

// A partition that cannot be opened or carries no valid header counts as not owned.
bool OwnedBy(const char* path, const char* db) {
  char owner[CFG_SILO_NAME_SIZE] = {0};
  return cfg_silo_ioctl(path, CFG_SILO_GET, owner) == 1 && aoccasecmp(owner, db) == 0;
}

// The entries are freed before the table that links them. The null table then makes a second call
// do nothing and cfg_devices_scan report the end.
void FreeAllDevices(cfg_devices* devices) {
  if (devices->table == nullptr) return;
  void* cursor = nullptr;
  uint32_t bucket = 0;
  while (void* entry = htab_remove_next(devices->table, &cursor, &bucket)) devices->free(entry);
  htab_unmake(devices->table);
  devices->table = nullptr;
  devices->cursor = nullptr;
  devices->bucket = 0;
}

KvStatus AddDevice(cfg_devices* devices, const char* expanded) {
  auto* entry = static_cast<cfg_device_entry*>(devices->allocate(sizeof(cfg_device_entry)));
  if (entry == nullptr) return STS_CFG_INSFMEM;
  memset(entry, 0, sizeof(*entry));
  snprintf(entry->path, sizeof(entry->path), "%s", expanded);
  // The key is the address of the entry's own path, so the entry must stay allocated and its path
  // unchanged while the table holds it. A duplicate is still a success.
  if (htab_insert(devices->table, reinterpret_cast<uintptr_t>(entry->path), entry) == nullptr) {
    devices->free(entry);  // listed twice: the first line stands
  }
  return 1;
}

// Reads the open devices file into the table.
KvStatus ReadDevices(cfg_devices* devices, FILE* file, const char* db, int flag) {
  char* raw_line = nullptr;
  size_t capacity = 0;
  ssize_t got;
  KvStatus status = 1;
  // A filtered line leaves status at 1 and reading goes on, whereas an overlong line or a name
  // that cannot be expanded ends the whole read.
  while (status == 1 && (got = getline(&raw_line, &capacity, file)) >= 0) {
    if (static_cast<size_t>(got) > kDevicesLineMax) {
      status = STS_CFG_UNEXPECTEDDEV;
      break;
    }
    std::string device, host;
    if (!SplitDevicesLine(std::string(raw_line, static_cast<size_t>(got)), &device, &host)) continue;
    if (!AppliesToThisHost(host)) continue;
    char expanded[CFG_DEVICE_PATH_SIZE];
    if (!cfg_expand_siloname(device.c_str(), expanded)) {
      status = STS_CFG_UNEXPECTEDDEV;
      break;
    }
    if (flag == 0 && IsOnNetworkDrive(expanded)) continue;
    // Comes last because it opens the device. Paths that are not raw devices are kept whatever db
    // is.
    if (db != nullptr && IsRawDevicePath(expanded) && !OwnedBy(expanded, db)) continue;
    status = AddDevice(devices, expanded);
  }
  free(raw_line);
  // getline returns -1 at the end of the file and on an error alike; without ferror a partly read
  // list would pass as complete.
  if (status == 1 && ferror(file)) status = STS_CFG_OPENDEVICESFAILED;
  return status;
}

// Reads exactly one header; false on a short read.
bool ReadHeader(int fd, cfg_silo_header* header) {
  unsigned char raw[CFG_SILO_HEADER_SIZE];
  if (pread(fd, raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw))) return false;
  memcpy(header, raw, sizeof(raw));
  return true;
}

bool WriteHeader(int fd, const cfg_silo_header& header) {
  unsigned char raw[CFG_SILO_HEADER_SIZE];
  memcpy(raw, &header, sizeof(raw));
  if (pwrite(fd, raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw))) return false;
  // Success means the header has been flushed to the device, not just handed to the page cache.
  return fdatasync(fd) == 0;
}

// A name of full length may have no terminator, so the scan stops at CFG_DBNAME_MAX.
std::string StoredOwner(const cfg_silo_header& header) {
  return std::string(header.name, strnlen(header.name, CFG_DBNAME_MAX));
}

KvStatus BindHeader(int fd, cfg_silo_header* header, const char* name) {
  // Must come first: it refuses a null name and bounds the length for the memcpy below.
  KvStatus valid = CheckDatabaseName(name);
  if (valid != 1) return valid;
  std::string owner = StoredOwner(*header);
  // Binding again to the same owner succeeds without a write; a partition with another owner has
  // to be reset first.
  if (!owner.empty()) return aoccasecmp(owner.c_str(), name) == 0 ? KvStatus{1} : STS_CFG_NOTAFREEPART;
  memset(header->name, 0, sizeof(header->name));
  memcpy(header->name, name, strlen(name));
  return WriteHeader(fd, *header) ? KvStatus{1} : STS_CFG_SETOWNERFAILED;
}

// Setting the magic turns an undeclared partition into a declared one without an owner. The other
// header bytes go back as they were read.
KvStatus ResetHeader(int fd, cfg_silo_header* header) {
  header->magic = CFG_SILO_MAGIC;
  memset(header->name, 0, sizeof(header->name));
  return WriteHeader(fd, *header) ? KvStatus{1} : STS_CFG_RESETFAILED;
}

KvStatus ApplyRequest(const char* path, int fd, int request, char* name) {
  cfg_silo_header header;
  if (!ReadHeader(fd, &header)) return STS_CFG_READPARTFAILED;
  bool declared = header.magic == CFG_SILO_MAGIC;
  // Only the resets accept a partition without the magic, since they put it there. An unknown
  // request on such a partition therefore gives STS_CFG_NOTAVALIDPART.
  if (!declared && request != CFG_SILO_RESET && request != CFG_SILO_CHECKED_RESET)
    return STS_CFG_NOTAVALIDPART;
  switch (request) {
    case CFG_SILO_GET:
      if (name != nullptr) snprintf(name, CFG_SILO_NAME_SIZE, "%s", StoredOwner(header).c_str());
      return 1;
    case CFG_SILO_BIND:
      return BindHeader(fd, &header, name);
    case CFG_SILO_RESET:
      return ResetHeader(fd, &header);
    case CFG_SILO_CHECKED_RESET:
      if (PartitionInUse(path)) return STS_CFG_PARTITIONINUSE;
      return ResetHeader(fd, &header);
    default:
      return STS_CFG_UNKNOWNIOCTL;
  }
}

}  // namespace

// Looks at the length and the first character only: orders_1 passes, while _orders and an empty or
// null name do not.
KvStatus CheckDatabaseName(const char* db) {
  if (db == nullptr) db = "";
  if (strlen(db) > CFG_DBNAME_MAX) return STS_CFG_DBNAMETOOLONG;
  char first = db[0];
  bool letter_or_digit =
      (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9');
  return letter_or_digit ? KvStatus{1} : STS_CFG_INVDATABASENAME;
}

// /dev/sdb1 becomes XDEVXSDB1; without slashes it is a single file name inside the lock directory.
std::string PartitionLockName(const char* path) {
  std::string name = path != nullptr ? path : "";
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = 'X';
  }
  return name;
}

// Empty when KORVANE_CFG is unset or empty; PartitionInUse then answers false and Acquire fails
// with ENOENT.
std::string PartitionLockDir() {
  const char* cfg = kvs_getenv_registry("KORVANE_CFG");
  if (cfg == nullptr || cfg[0] == '\0') return std::string();
  return std::string(cfg) + "/locks";
}

bool PartitionInUse(const char* path) {
  std::string dir = PartitionLockDir();
  if (dir.empty()) return false;
  std::string lock_path = dir + "/" + PartitionLockName(path);
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The shared request is refused while a mark holds its exclusive lock. Two probes at once both
  // succeed, so neither takes the other for a user.
  bool in_use = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops the probe's own shared lock
  return in_use;
}

PartitionInUseMark::~PartitionInUseMark() { Release(); }

bool PartitionInUseMark::Acquire(const char* path) {
  // A mark holds at most one partition, and the earlier one is given up even if this call then
  // fails.
  Release();
  std::string dir = PartitionLockDir();
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::string lock_path = dir + "/" + PartitionLockName(path);
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, which tells the caller why the lock was refused.
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  return true;
}

// Closing the descriptor drops the lock; the lock file stays for the next Acquire.
void PartitionInUseMark::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace kv

KV_BEGIN_C

KvStatus cfg_devices_init(cfg_devices* devices, const char* db, cfg_alloc_fn allocate, cfg_free_fn free_fn,
                          int flag) {
  // Set before htab_make, which receives the same pair that later allocates and frees the entries.
  devices->allocate = allocate != nullptr ? allocate : malloc;
  devices->free = free_fn != nullptr ? free_fn : free;
  devices->cursor = nullptr;
  devices->bucket = 0;
  devices->table =
      htab_make(kv::kDevicesBuckets, kv::DeviceKeyHash, kv::DeviceKeyEqual, devices->allocate, devices->free);
  if (devices->table == nullptr) return STS_CFG_INSFMEM;

  std::string path = kv::DevicesFilePath();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    kv::FreeAllDevices(devices);
    return STS_CFG_NODEVICES;
  }
  // Anything but a regular file is refused unopened; opening a FIFO, for one, could block.
  FILE* file = S_ISREG(st.st_mode) ? fopen(path.c_str(), "re") : nullptr;
  if (file == nullptr) {
    kv::FreeAllDevices(devices);
    return STS_CFG_OPENDEVICESFAILED;
  }
  KvStatus status = kv::ReadDevices(devices, file, db, flag);
  fclose(file);
  // Drops the entries read so far, so a failed call leaves no partial list.
  if (status != 1) kv::FreeAllDevices(devices);
  return status;
}

KvStatus cfg_devices_scan(cfg_devices* devices, char* buffer) {
  if (devices->table == nullptr) return STS_CFG_ENDOFDEVICES;
  // The position is kept in devices between calls, so one cfg_devices serves one walk at a time.
  // With a null buffer the call just moves on.
  auto* entry = static_cast<cfg_device_entry*>(htab_next(devices->table, &devices->cursor, &devices->bucket));
  if (entry == nullptr) return STS_CFG_ENDOFDEVICES;
  if (buffer != nullptr) snprintf(buffer, CFG_DEVICE_PATH_SIZE, "%s", entry->path);
  return 1;
}

void cfg_devices_free(cfg_devices* devices) { kv::FreeAllDevices(devices); }

KvStatus cfg_silo_ioctl(const char* path, int request, char* name) {
  if (path == nullptr) return STS_CFG_OPENPARTFAILED;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return STS_CFG_OPENPARTFAILED;
  // Header updates hold the partition exclusively from read to write: a second
  // binder waits, then sees the first one's owner. Readers never see half a write.
  bool locked = flock(fd, request == CFG_SILO_GET ? LOCK_SH : LOCK_EX) == 0;
  KvStatus status = locked ? kv::ApplyRequest(path, fd, request, name) : STS_CFG_OPENPARTFAILED;
  // Also releases the lock, once any header write has been flushed.
  close(fd);
  return status;
}

KV_END_C
