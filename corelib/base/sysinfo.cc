// Host and system words, the system identifier, and the directory lister and
// recursive directory creation.
#include "kvbase/sysinfo.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Answers questions about the host from gethostname, uname and getifaddrs, and lists and creates
// directories. The word functions write into a caller's buffer of at least SYSINFO_NAME_BUF bytes
// and return that same buffer; when the system call fails they leave a fallback word there instead
// of reporting an error. A directory is read whole by kvs_open_directory into a linked list, so
// kvs_read_directory only moves a cursor and kvs_close_directory frees the memory. No state is
// shared between calls except through the listing the caller holds.
constexpr size_t kHostNameRead = 256;
constexpr int kHardwareAddressLength = 6;

// Copies at most SYSINFO_NAME_BUF - 1 characters of `text` and terminates.
char* CopyWord(char* buffer, const char* text) {
  std::snprintf(buffer, SYSINFO_NAME_BUF, "%s", text);
  return buffer;
}

bool ReadUname(struct utsname* names) { return uname(names) == 0; }

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool MakeDirectory(const std::string& path) {
  // The mode is narrowed by the umask of the process, so the final permissions are usually tighter
  // than 0777.
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // Another process may have created it meanwhile.
  return errno == EEXIST && IsDirectory(path.c_str());
}

void FreeEntries(kvs_dirent* entry) {
  while (entry != nullptr) {
    // The link has to be read before the entry that holds it is freed.
    kvs_dirent* next = entry->next;
    std::free(entry);
    entry = next;
  }
}

}  // namespace

char* SysInfoNodeName(char* buffer) {
  char host[kHostNameRead] = {};
  // gethostname need not terminate a name it cuts. Passing one byte less than the array leaves the
  // zeroed last byte as terminator.
  if (gethostname(host, sizeof host - 1) != 0) return CopyWord(buffer, "");
  // A network name is one label: the domain would make it unresolvable once cut.
  char* dot = std::strchr(host, '.');
  // "node7.lab.local" becomes "node7"; a name without a dot stays as it is.
  if (dot != nullptr) *dot = '\0';
  return CopyWord(buffer, host);
}

char* SysInfoUpperNodeName(char* buffer) {
  SysInfoNodeName(buffer);
  for (char* p = buffer; *p != '\0'; ++p) {
    // Only ASCII letters are raised, whatever the locale; digits, dashes and bytes above 127 pass
    // unchanged.
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return buffer;
}

char* SysInfoSysName(char* buffer) {
  struct utsname names;
  return CopyWord(buffer, ReadUname(&names) ? names.sysname : "");
}

char* SysInfoRelease(char* buffer) {
  struct utsname names;
  int major = 0;
  int minor = 0;
  // Both numbers must be converted: "6.8.0-45-generic" gives "6.8", while a release without a
  // second number gives the empty word.
  if (!ReadUname(&names) || std::sscanf(names.release, "%d.%d", &major, &minor) != 2) {
    return CopyWord(buffer, "");
  }
  std::snprintf(buffer, SYSINFO_NAME_BUF, "%d.%d", major, minor);
  return buffer;
}

char* SysInfoMachine(char* buffer) {
  struct utsname names;
  if (!ReadUname(&names) || names.machine[0] == '\0') return CopyWord(buffer, "unknown");
  return CopyWord(buffer, names.machine);
}

// Takes the first usable hardware address in the order getifaddrs lists the interfaces. The buffer
// needs 13 bytes; without such an address it holds the empty string and the result is 0.
int SysInfoSystemId(char* buffer, int /*unused*/) {
  buffer[0] = '\0';
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return 0;
  int found = 0;
  for (const struct ifaddrs* ifa = interfaces; ifa != nullptr && !found; ifa = ifa->ifa_next) {
    // An interface may have no address at all, so the null test must come before the family is
    // read. Only an AF_PACKET address has the sockaddr_ll layout used below.
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
    if ((ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
    if (link->sll_halen != kHardwareAddressLength) continue;
    const unsigned char* a = link->sll_addr;
    // An all-zero address would not tell one host from another.
    if ((a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) == 0) continue;
    // Six bytes make twelve digits and a terminator: 00 1A 2B 3C 4D 5E becomes "001A2B3C4D5E".
    std::snprintf(buffer, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    found = 1;
  }
  freeifaddrs(interfaces);
  return found;
}

// Entries keep the order of readdir, unsorted and with "." and ".." among them. On success the
// caller owns the listing and releases it with kvs_close_directory; on failure after the parameter
// check *listing is null.
KvStatus kvs_open_directory(const char* directory, kvs_dirlist** listing) {
  if (directory == nullptr || listing == nullptr) return STS_SS_BADPARAM;
  *listing = nullptr;
  // Read by name, without changing the current directory of the process.
  DIR* dir = opendir(directory);
  if (dir == nullptr) return STS_SS_ABORT;
  auto* head = static_cast<kvs_dirlist*>(std::calloc(1, sizeof(kvs_dirlist)));
  if (head == nullptr) {
    closedir(dir);
    return STS_SS_ABORT;
  }
  // tail points at the link to fill next, first the head's and then the last entry's, so appending
  // needs no special case for an empty list.
  kvs_dirent** tail = &head->first;
  int32_t number = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    auto* item = static_cast<kvs_dirent*>(std::calloc(1, sizeof(kvs_dirent)));
    if (item == nullptr) {
      // Leaves by the same path as a failed readdir, which frees the partial list.
      errno = ENOMEM;
      break;
    }
    item->number = number++;
    std::snprintf(item->name, sizeof item->name, "%s", entry->d_name);
    *tail = item;
    tail = &item->next;
  }
  // Saved because closedir and free may change errno; it is put back for the caller on failure.
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    FreeEntries(head->first);
    std::free(head);
    errno = error;
    return STS_SS_ABORT;
  }
  head->cursor = head->first;
  *listing = head;
  return STS_SS_NORMAL;
}

// The entry still belongs to the listing and is valid until that is closed. At the end the result
// is STS_SS_ABORT and *entry is left untouched.
KvStatus kvs_read_directory(kvs_dirlist* listing, kvs_dirent** entry) {
  if (listing == nullptr || entry == nullptr) return STS_SS_BADPARAM;
  if (listing->cursor == nullptr) return STS_SS_ABORT;
  *entry = listing->cursor;
  listing->cursor = listing->cursor->next;
  return STS_SS_NORMAL;
}

KvStatus kvs_close_directory(kvs_dirlist* listing) {
  if (listing == nullptr) return STS_SS_BADPARAM;
  FreeEntries(listing->first);
  std::free(listing);
  return STS_SS_NORMAL;
}

// Works on the caller's string: one trailing slash is cut off in place, even when the path is then
// refused as relative.
KvStatus kvs_create_directory(char* path) {
  if (path == nullptr) return STS_SS_BADPARAM;
  if (path[0] == '\0') return STS_SS_NORMAL;
  const size_t length = std::strlen(path);
  // The length test keeps the root "/" from becoming empty.
  if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
  if (path[0] != '/') return STS_SS_RELATIV;
  if (Exists(path)) return STS_SS_NORMAL;
  const std::string target = path;
  // Parents first, from the root down; each one that is missing is created.
  for (size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1)) {
    // For "/a/b/c" this yields "/a" and then "/a/b". The search starts at index 1 so that the
    // leading slash does not produce an empty parent.
    const std::string parent = target.substr(0, slash);
    if (!Exists(parent.c_str()) && !MakeDirectory(parent)) return STS_SS_ABORT;
  }
  // Parents created before a failure are left in place.
  return MakeDirectory(target) ? STS_SS_NORMAL : STS_SS_ABORT;
}
