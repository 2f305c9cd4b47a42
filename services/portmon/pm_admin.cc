// Administration pipes: the administrator's way in through the monitor's descriptor
// table, and the monitor's command reader and reply writer.
#include "portmon/pm_admin.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "kvbase/filetools.h"
#include "portmon/pm_files.h"
#include "portmon/pm_io.h"
#include "portmon/pm_messages.h"

namespace {

// Carries administration commands and replies through two pipes. The monitor creates both in
// pm_admin_pipes_create and fills in a record of its process id and the two descriptor numbers an
// administrator needs; pm_open_admin_pipes opens those ends through /proc. A lock file gives
// administrators their turn, held from that open until pm_admin_close, with pm_admin_request and,
// for a reply with a payload, pm_admin_read_payload in between. On the monitor's side
// pm_admin_read_command takes the commands and pm_admin_write_reply answers them. admin_mutex
// guards the turn's descriptor and the monitor's ends.
constexpr int kCommandWaitMs = 200;
// Once a command has begun to arrive, the rest must follow within this time.
constexpr int kCommandRestTimeoutMs = 1000;
// A reply the administrator does not take within this time is given up.
constexpr int kReplyWriteTimeoutMs = 5000;

std::mutex admin_mutex;
int admin_lock_fd = -1;                  // administrator side: held from open to close
int monitor_ends[4] = {-1, -1, -1, -1};  // command read, command write, reply read, reply write

// Swaps the last three characters of the pid path for "lck": of the 9 characters of "/x/pm.pid"
// the first 6 stay, then come "lck" and its NUL, n + 1 bytes in all.
int LockPath(const char* tag, char* out, size_t size) {
  char pid_path[FT_PATH_BUF];
  if (!pm_pid_path(tag, pid_path, sizeof pid_path)) return 0;
  const size_t n = strlen(pid_path);
  if (n < 4 || n + 1 > size) return 0;
  memcpy(out, pid_path, n - 3);
  memcpy(out + n - 3, "lck", 4);
  return 1;
}

void SleepMs(int ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep puts the time left back into wait, so an interrupted sleep goes on where it stopped.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Tries the lock every 50 ms up to kPmAdminLockTimeoutMs. flock counts a second open of the file
// as a rival even within one process, so a caller that still holds its turn for the same tag waits
// in vain.
bool TakeTurn(const char* tag) {
  char path[FT_PATH_BUF];
  if (!LockPath(tag, path, sizeof path)) return false;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (int waited = 0;; waited += 50) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kPmAdminLockTimeoutMs) {
      close(fd);
      return false;
    }
    SleepMs(50);
  }
  std::lock_guard<std::mutex> lock(admin_mutex);
  if (admin_lock_fd >= 0) close(admin_lock_fd);
  admin_lock_fd = fd;
  return true;
}

void GiveUpTurn() {
  std::lock_guard<std::mutex> lock(admin_mutex);
  if (admin_lock_fd >= 0) close(admin_lock_fd);
  admin_lock_fd = -1;
}

// Opens one published end and checks that it still is a pipe: a recycled process id
// must not hand us some other file.
int OpenPublishedEnd(int32_t pid, int32_t number, int flags) {
  if (pid <= 0 || number < 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid), static_cast<int>(number));
  // O_NONBLOCK keeps the open from waiting for a peer. Opening through /proc makes a new open
  // file, so the flag leaves the monitor's own end alone.
  int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

KvStatus pm_open_admin_pipes(const char* tag, int* reply_reader, int* command_writer) {
  *reply_reader = -1;
  *command_writer = -1;
  pm_pid_file published;
  if (!pm_last_pid_file(&published)) return STS_PMADM_OPENPIPEFAILED;
  // The turn comes before the pipes: draining without it could swallow a reply that another
  // administrator is waiting for.
  if (!TakeTurn(tag)) return STS_PMADM_OPENPIPEFAILED;
  int reader = OpenPublishedEnd(published.pid, published.reply_read, O_RDONLY);
  int writer = reader >= 0 ? OpenPublishedEnd(published.pid, published.command_write, O_WRONLY) : -1;
  if (reader < 0 || writer < 0) {
    if (reader >= 0) close(reader);
    GiveUpTurn();
    return STS_PMADM_OPENPIPEFAILED;
  }
  // Whatever sits in the reply pipe now was meant for an administrator that is gone.
  portmon::Drain(reader);
  *reply_reader = reader;
  *command_writer = writer;
  return STS_PMADM_NORMAL;
}

// Only a removal carries a payload: "db1" has length 4 and makes a write of 12 bytes.
KvStatus pm_admin_request(int reply_reader, int command_writer, int command, pm_admin_reply* reply,
                          const char* name) {
  pm_admin_command record{0, command};
  uint8_t bytes[PM_ADMIN_COMMAND_SIZE + PM_MAX_ADMIN_PAYLOAD];
  size_t size = PM_ADMIN_COMMAND_SIZE;
  if (command == PM_ADMIN_REMOVE) {
    const char* text = name != nullptr ? name : "";
    const size_t length = strlen(text) + 1;
    if (length > PM_MAX_ADMIN_PAYLOAD) return STS_PMADM_CMDSNDFAILED;
    record.length = static_cast<int32_t>(length);
    memcpy(bytes + PM_ADMIN_COMMAND_SIZE, text, length);
    size += length;
  }
  pm_admin_command_encode(&record, bytes);
  // One write of at most PIPE_BUF bytes: the monitor never sees half a command.
  if (!portmon::WriteFull(command_writer, bytes, size, kPmAdminReplyTimeoutMs)) return STS_PMADM_CMDSNDFAILED;
  uint8_t answer[PM_ADMIN_REPLY_SIZE];
  // A reply that misses the timeout can still arrive later; the next pm_open_admin_pipes drains
  // what has come by then.
  if (!portmon::ReadFull(reply_reader, answer, sizeof answer, kPmAdminReplyTimeoutMs) ||
      !pm_admin_reply_decode(answer, answer + sizeof answer, reply)) {
    return STS_PMADM_CMDRCVFAILED;
  }
  return STS_PMADM_NORMAL;
}

KvStatus pm_admin_read_payload(int reply_reader, int32_t length, std::string* text) {
  text->clear();
  // A length of 0 fails too, so call this only when the reply announces a payload.
  if (length <= 0 || length > PM_MAX_LIST_PAYLOAD) return STS_PMADM_SVCLISTFAILED;
  std::string buffer(static_cast<size_t>(length), '\0');
  if (!portmon::ReadFull(reply_reader, buffer.data(), buffer.size(), kPmAdminReplyTimeoutMs)) {
    return STS_PMADM_SVCLISTFAILED;
  }
  // The length counts the NUL, so "a:b" announced as 4 ends up as 3 characters.
  buffer.resize(strnlen(buffer.c_str(), buffer.size()));
  *text = std::move(buffer);
  return STS_PMADM_NORMAL;
}

void pm_admin_close(int reply_reader, int command_writer) {
  if (reply_reader >= 0) close(reply_reader);
  if (command_writer >= 0) close(command_writer);
  GiveUpTurn();
}

KvStatus pm_admin_pipes_create(const char* tag, pm_pid_file* published) {
  int command[2];
  int reply[2];
  if (pipe2(command, O_CLOEXEC) != 0) return STS_PORTMON_OPENPIPEFAILED;
  if (pipe2(reply, O_CLOEXEC) != 0) {
    close(command[0]);
    close(command[1]);
    return STS_PORTMON_OPENPIPEFAILED;
  }
  portmon::SetNonBlocking(command[0]);
  // A blocking write to a full reply pipe would hold the monitor for as long as nobody reads.
  portmon::SetNonBlocking(reply[1]);
  // Created by the monitor, so the lock file belongs to the monitor's user.
  char path[FT_PATH_BUF];
  if (LockPath(tag, path, sizeof path)) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  {
    std::lock_guard<std::mutex> lock(admin_mutex);
    monitor_ends[0] = command[0];
    // The monitor keeps the administrators' ends open as well: they are reached through its
    // descriptor table, and a remaining writer keeps the command pipe from ending when an
    // administrator closes.
    monitor_ends[1] = command[1];
    monitor_ends[2] = reply[0];
    monitor_ends[3] = reply[1];
  }
  published->pid = static_cast<int32_t>(getpid());
  published->reply_read = reply[0];
  published->command_write = command[1];
  return STS_PORTMON_NORMAL;
}

void pm_admin_handles(int* command_reader, int* reply_writer) {
  std::lock_guard<std::mutex> lock(admin_mutex);
  *command_reader = monitor_ends[0];
  *reply_writer = monitor_ends[3];
}

// When stop_fd becomes readable this returns NORMAL with the command still 0; without that, the
// wait for a command has no limit.
KvStatus pm_admin_read_command(int command_reader, pm_admin_command* command, std::string* payload,
                               int stop_fd) {
  command->command = 0;
  command->length = 0;
  payload->clear();
  SleepMs(kCommandWaitMs);
  pollfd waits[2] = {{command_reader, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int n = poll(waits, stop_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return STS_PORTMON_CMDRCVFAILED;
    // Looked at first, so a stop wins over a waiting command.
    if (stop_fd >= 0 && (waits[1].revents & POLLIN) != 0) return STS_PORTMON_NORMAL;
    if (waits[0].revents != 0) break;
  }
  uint8_t bytes[PM_ADMIN_COMMAND_SIZE];
  if (!portmon::ReadFull(command_reader, bytes, sizeof bytes, kCommandRestTimeoutMs) ||
      !pm_admin_command_decode(bytes, bytes + sizeof bytes, command)) {
    // What is left of a broken record would otherwise be read as the next command.
    portmon::Drain(command_reader);
    return STS_PORTMON_CMDRCVFAILED;
  }
  if (command->length <= 0) return STS_PORTMON_NORMAL;
  if (command->length > PM_MAX_ADMIN_PAYLOAD) {
    portmon::Drain(command_reader);
    return STS_PORTMON_CMDRCVFAILED;
  }
  std::string buffer(static_cast<size_t>(command->length), '\0');
  if (!portmon::ReadFull(command_reader, buffer.data(), buffer.size(), kCommandRestTimeoutMs)) {
    portmon::Drain(command_reader);
    return STS_PORTMON_CMDRCVFAILED;
  }
  buffer.resize(strnlen(buffer.c_str(), buffer.size()));
  *payload = std::move(buffer);
  return STS_PORTMON_NORMAL;
}

// The reply's length goes out as given and must already be strlen(payload) + 1: a payload of "a:b"
// needs 4 and makes 28 bytes in all.
KvStatus pm_admin_write_reply(int reply_writer, const pm_admin_reply* reply, const char* payload) {
  std::string bytes(PM_ADMIN_REPLY_SIZE, '\0');
  pm_admin_reply_encode(reply, reinterpret_cast<uint8_t*>(bytes.data()));
  if (payload != nullptr) bytes.append(payload, strlen(payload) + 1);
  return portmon::WriteFull(reply_writer, bytes.data(), bytes.size(), kReplyWriteTimeoutMs)
             ? STS_PORTMON_NORMAL
             : STS_PORTMON_CMDSNDFAILED;
}
