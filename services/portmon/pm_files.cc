// Files of a port monitor: paths, the rotated log, the locked pid file and the liveness
// test that reads it, and the bind test for a registered server's port.
#include "portmon/pm_files.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "kvbase/filetools.h"
#include "kvbase/settings.h"
#include "kvbase/sysinfo.h"
#include "portmon/pm_messages.h"

namespace {

constexpr int kLogGenerations = 5;
// A reader (pm_is_running) holds the pid file's shared lock only for a moment; a starting
// monitor that meets it tries again this often, for at most kPidLockTries times.
constexpr int kPidLockRetryMs = 10;
constexpr int kPidLockTries = 200;

std::mutex pid_mutex;
int pid_fd = -1;             // the pid file this process created and locks
char pid_path[FT_PATH_BUF];  // its path, for deleting it
pm_pid_file last_copy;
bool have_last_copy = false;

int BuildPath(const char* setting, const char* tag, const char* extension, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  const char* directory = kvs_getenv_registry(setting);
  if (directory == nullptr || directory[0] == '\0' || tag == nullptr) return 0;
  char node[SYSINFO_NAME_BUF];
  SysInfoNodeName(node);
  int written = snprintf(out, size, "%s/%s.%s.%s", directory, tag, node, extension);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

bool ReadExactly(int fd, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// REQUIRES: pid_mutex held. Closes the pid file this process created, which drops its
// lock; nothing when there is none.
void ClosePidFile() {
  if (pid_fd < 0) return;
  close(pid_fd);
  pid_fd = -1;
  pid_path[0] = '\0';
}

// True while a process of that number lives (another user's counts too).
bool ProcessExists(int32_t pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Whether another process holds fd's file locked exclusively (a monitor); a shared holder
// (a reader) does not count.
bool HeldExclusively(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// Takes fd's exclusive lock, waiting out readers' shared locks; false when a monitor holds
// it or the lock cannot be had.
bool LockForMonitor(int fd) {
  for (int tries = 0; tries < kPidLockTries; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || HeldExclusively(fd)) return false;
    usleep(kPidLockRetryMs * 1000);
  }
  return false;
}

// Strict decimal port 1..65535.
bool ParsePort(const char* text, uint16_t* port) {
  if (text == nullptr || *text == '\0') return false;
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

const char* pm_service_name(void) {
  const char* name = kvs_getenv_registry("KORVANE_PORTMON_NAME");
  return name != nullptr ? name : "kvportmon";
}

const char* pm_program_name(void) { return "kv_portmon"; }

int pm_log_path(const char* tag, char* out, size_t size) {
  return BuildPath("KORVANE_LOG", tag, "log", out, size);
}
int pm_table_path(const char* tag, char* out, size_t size) {
  return BuildPath("KORVANE_CFG", tag, "tab", out, size);
}
int pm_pid_path(const char* tag, char* out, size_t size) {
  return BuildPath("KORVANE_CFG", tag, "pid", out, size);
}

int pm_table_regex(char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  char node[SYSINFO_NAME_BUF];
  SysInfoNodeName(node);
  char escaped[2 * SYSINFO_NAME_BUF];
  size_t n = 0;
  for (const char* p = node; *p != '\0'; ++p) {
    if (strchr(".[]()*+?{}|^$\\", *p) != nullptr) escaped[n++] = '\\';
    escaped[n++] = *p;
  }
  escaped[n] = '\0';
  int written = snprintf(out, size, "\\.%s\\.tab$", escaped);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

char* pm_tag_from_path(const char* path, char* tag) {
  const char* name = path;
  if (const char* slash = strrchr(path, '/'); slash != nullptr) name = slash + 1;
  size_t n = strcspn(name, ".");
  if (n > PM_TAG_SIZE - 1) n = PM_TAG_SIZE - 1;
  memcpy(tag, name, n);
  tag[n] = '\0';
  return tag;
}

KvStatus pm_log_open(const char* tag, FILE** out) {
  *out = nullptr;
  char path[FT_PATH_BUF];
  if (!pm_log_path(tag, path, sizeof path)) return STS_PORTMON_NOLOG;
  if (ft_filexists(path)) ft_newversions(path, kLogGenerations);
  FILE* stream = fopen(path, "we");
  if (stream == nullptr) return STS_PORTMON_OPENLOGFAILED;
  *out = stream;
  return STS_PORTMON_NORMAL;
}

void pm_log_close(FILE* stream) {
  if (stream != nullptr) fclose(stream);
}

KvStatus pm_pid_file_create(const char* tag) {
  char path[FT_PATH_BUF];
  if (!pm_pid_path(tag, path, sizeof path)) return STS_PORTMON_INITFAILED;
  std::lock_guard<std::mutex> lock(pid_mutex);
  if (pid_fd >= 0) return STS_PORTMON_INITFAILED;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return STS_PORTMON_INITFAILED;
  // Emptied only once it is ours: a running monitor's record must stay readable.
  if (!LockForMonitor(fd) || ftruncate(fd, 0) != 0) {
    close(fd);
    return STS_PORTMON_INITFAILED;
  }
  pid_fd = fd;
  snprintf(pid_path, sizeof pid_path, "%s", path);
  return STS_PORTMON_NORMAL;
}

KvStatus pm_pid_file_write(const pm_pid_file* record) {
  uint8_t bytes[PM_PID_FILE_SIZE];
  pm_pid_file_encode(record, bytes);
  std::lock_guard<std::mutex> lock(pid_mutex);
  if (pid_fd < 0) return STS_PORTMON_OPENPIPEFAILED;
  ssize_t n;
  do {
    n = pwrite(pid_fd, bytes, sizeof bytes, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof bytes) ? STS_PORTMON_NORMAL : STS_PORTMON_OPENPIPEFAILED;
}

void pm_pid_file_delete(const char* tag) {
  std::lock_guard<std::mutex> lock(pid_mutex);
  // Unlinked while still locked, so no other monitor's fresh file is removed.
  if (pid_fd >= 0) unlink(pid_path);
  ClosePidFile();
}

void pm_pid_file_release(const char* /*tag*/) {
  std::lock_guard<std::mutex> lock(pid_mutex);
  ClosePidFile();
}

int pm_pid_file_held(const char* tag) {
  char path[FT_PATH_BUF];
  if (!pm_pid_path(tag, path, sizeof path)) return 0;
  std::lock_guard<std::mutex> lock(pid_mutex);
  if (pid_fd >= 0) return 0;  // this process holds it
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  const int held = HeldExclusively(fd) ? 1 : 0;
  close(fd);
  return held;
}

int pm_is_running(const char* tag, pm_pid_file* copy) {
  char path[FT_PATH_BUF];
  if (!pm_pid_path(tag, path, sizeof path)) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  uint8_t bytes[PM_PID_FILE_SIZE];
  pm_pid_file record;
  int running = 0;
  if (ReadExactly(fd, bytes, sizeof bytes) && pm_pid_file_decode(bytes, bytes + sizeof bytes, &record)) {
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
      // A starting monitor takes the lock before it empties the file: until it writes its
      // own record the file still names the monitor that ran before, which has ended.
      running = errno == EWOULDBLOCK && ProcessExists(record.pid) ? 1 : 0;
    } else {
      flock(fd, LOCK_UN);
    }
  }
  close(fd);
  if (running) {
    if (copy != nullptr) *copy = record;
    std::lock_guard<std::mutex> lock(pid_mutex);
    last_copy = record;
    have_last_copy = true;
  }
  return running;
}

int pm_last_pid_file(pm_pid_file* copy) {
  std::lock_guard<std::mutex> lock(pid_mutex);
  if (!have_last_copy) return 0;
  *copy = last_copy;
  return 1;
}

int pm_port_in_use(const char* address) {
  if (address == nullptr || address[0] != 's' || address[1] != ':') return 0;
  uint16_t port = 0;
  if (!ParsePort(address + 2, &port)) return 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  int in_use = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ? 1 : 0;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  return in_use;
}
