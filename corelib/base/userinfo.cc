// The user's login name, user-name fields and the console password prompt.
#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvbase/settings.h"
#include "kvbase/sysinfo.h"

namespace {

constexpr size_t kFieldChars = KVS_USERNAME_BUF - 1;
// Characters of one answer that are kept for the comparison of two answers;
// the rest of a longer line is read and dropped.
constexpr size_t kEntryMax = 255;
// An answer ends after this many characters even without a line end, so that
// an endless input cannot hold the prompt.
constexpr size_t kInputMax = 4096;
constexpr size_t kPasswdBufferMin = 16384;
// The environment variable that gives the login password without a prompt, and the prompt
// kinds it answers (the login of the process's user and of a named user).
constexpr char kPasswordVariable[] = "KORVANE_PASSWORD";
constexpr int kLoginKind = 1;
constexpr int kLoginForUserKind = 2;

struct PromptTexts {
  const char* ask;
  const char* confirm;  // null when the kind asks once
  bool names_user;
};

PromptTexts TextsForKind(int kind) {
  switch (kind) {
    case 2:
      return {"Please enter KORVANE password for", nullptr, true};
    case 3:
      return {"Please enter your old KORVANE password", nullptr, false};
    case 4:
      return {"Please enter old KORVANE password for", nullptr, true};
    case 6:
      return {"Please enter your KORVANE password", "Please confirm your KORVANE password", false};
    case 7:
      return {"Please enter your new KORVANE password", "Please confirm your KORVANE password", false};
    case 8:
      return {"Please enter KORVANE password for", "Please confirm KORVANE password for", true};
    case 9:
      return {"Please enter new KORVANE password for", "Please confirm KORVANE password for", true};
    default:
      return {"Please enter your KORVANE password", nullptr, false};
  }
}

// Clears secrets in a way the compiler may not drop.
void Wipe(void* data, size_t size) { explicit_bzero(data, size); }

// Reads one answer into `entry` (kEntryMax + 1 bytes); returns its length.
size_t ReadAnswer(int fd, char* entry) {
  size_t kept = 0;
  for (size_t consumed = 0; consumed < kInputMax; ++consumed) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\r' || c == '\n') break;
    if (kept < kEntryMax) entry[kept++] = c;
  }
  entry[kept] = '\0';
  return kept;
}

size_t Ask(const char* text, const char* user, bool names_user, int fd, std::FILE* out, char* entry) {
  if (names_user) {
    std::fprintf(out, "%s %s: ", text, user != nullptr ? user : "");
  } else {
    std::fprintf(out, "%s: ", text);
  }
  std::fflush(out);
  const size_t length = ReadAnswer(fd, entry);
  std::fputc('\n', out);
  std::fflush(out);
  return length;
}

// Turns echo off on a terminal for as long as it lives.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  struct termios saved_ {};
  bool active_ = false;
};

// Copies a password given without a prompt as a typed one is kept: at most 31
// characters, with the warning for a longer one. False for an empty password.
bool KeepPassword(const char* given, char* destination) {
  std::memset(destination, 0, KVS_USERNAME_BUF);
  size_t length = std::strlen(given);
  if (length > kFieldChars) {
    length = kFieldChars;
    std::printf("Warning: password truncated to %d characters\n", static_cast<int>(kFieldChars));
    std::fflush(stdout);
  }
  std::memcpy(destination, given, length);
  return length > 0;
}

}  // namespace

namespace kvbase {

KvPasswordOutcome KvPromptPassword(const char* user, char* destination, int kind, int input_fd,
                                   std::FILE* prompt_out, std::FILE* warn_out) {
  std::memset(destination, 0, KVS_USERNAME_BUF);
  const PromptTexts texts = TextsForKind(kind);
  char first[kEntryMax + 1];
  char second[kEntryMax + 1];
  const size_t length = Ask(texts.ask, user, texts.names_user, input_fd, prompt_out, first);
  if (texts.confirm != nullptr) {
    Ask(texts.confirm, user, texts.names_user, input_fd, prompt_out, second);
    const bool same = std::strcmp(first, second) == 0;
    Wipe(second, sizeof second);
    if (!same) {
      Wipe(first, sizeof first);
      return KvPasswordOutcome::kMismatch;
    }
  }
  size_t kept = length;
  if (kept > kFieldChars) {
    kept = kFieldChars;
    std::fprintf(warn_out, "Warning: password truncated to %d characters\n", static_cast<int>(kFieldChars));
    std::fflush(warn_out);
  }
  std::memcpy(destination, first, kept);
  Wipe(first, sizeof first);
  return kept == 0 ? KvPasswordOutcome::kEmpty : KvPasswordOutcome::kEntered;
}

}  // namespace kvbase

int process_username(char* buffer) {
  std::memset(buffer, 0, KVS_USERNAME_BUF);
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested > 0 && static_cast<size_t>(suggested) > kPasswdBufferMin
                                ? static_cast<size_t>(suggested)
                                : kPasswdBufferMin);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || found->pw_name[0] == '\0') {
    return static_cast<int>(STS_SS_ABORT);
  }
  std::strncpy(buffer, found->pw_name, kFieldChars);
  return 1;
}

char* kvs_getusername(char* destination, const char* user) {
  if (destination == nullptr || user == nullptr) return nullptr;
  std::memset(destination, 0, KVS_USERNAME_BUF);
  std::strncpy(destination, user, kFieldChars);
  if (std::strlen(user) > kFieldChars) {
    std::printf("Warning: user name truncated to %d characters: %s\n", static_cast<int>(kFieldChars),
                destination);
    std::fflush(stdout);
  }
  return destination;
}

char* kvs_getuserpwd(const char* user, char* destination, int kind) {
  if (destination == nullptr) return nullptr;
  // A login password may come from the process environment, for programs run without a
  // terminal. Only the environment: a password kept in the settings file would be a
  // secret stored in clear.
  const char* given = std::getenv(kPasswordVariable);
  if ((kind == kLoginKind || kind == kLoginForUserKind) && given != nullptr) {
    return KeepPassword(given, destination) ? destination : nullptr;
  }
  // The terminal itself, never standard input, which carries a script or data: its first
  // line must not be taken for the password.
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    std::memset(destination, 0, KVS_USERNAME_BUF);
    std::fprintf(stderr, "No terminal to ask for the KORVANE password: set %s\n", kPasswordVariable);
    std::fflush(stderr);
    return nullptr;
  }
  kvbase::KvPasswordOutcome outcome;
  {
    EchoOff quiet(tty);
    outcome = kvbase::KvPromptPassword(user, destination, kind, tty, stderr, stdout);
  }
  close(tty);
  if (outcome == kvbase::KvPasswordOutcome::kMismatch) exit_error("First and second passwords do not match");
  return outcome == kvbase::KvPasswordOutcome::kEntered ? destination : nullptr;
}
