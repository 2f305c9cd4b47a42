// Printing of status codes as messages, and system-error codes.
#include "kvbase/status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgformat.h"

// The C entry for sts_msg; C++ callers see only the counted template of status.h.
extern "C" KV_EXPORT char* sts_msg(char* dest, KvStatus status, ...);

namespace {

// Fixed by the message format; the facility messages are far shorter.
constexpr size_t kWorkAreaSize = 1024;
// Leaves one byte of a KV_STS_MSG_SIZE buffer for the terminator.
constexpr size_t kMaxMessageLength = KV_STS_MSG_SIZE - 1;
constexpr int kMaxArrayArguments = 15;

// A name's position is its call index, so inserting or reordering entries changes what existing
// codes print: index 16 is "open".
constexpr const char* kSyscallNames[KV_SYSCALL_COUNT] = {
    "unknown",  "alarm",       "fattach",   "chdir",       "close",     "creat",     "dup",        "exec",
    "fcntl",    "fopen",       "getrlimit", "getsockname", "ioctl",     "lock",      "mkdir",      "mprotect",
    "open",     "pipe",        "poll",      "read",        "recv",      "rmdir",     "seek",       "select",
    "semctl",   "semget",      "semop",     "send",        "setitimer", "setrlimit", "setsockopt", "shmat",
    "shmctl",   "shmdt",       "shmget",    "shmop",       "shutdown",  "sigaction", "sigignore",  "signal",
    "sigpause", "sigprocmask", "stat",      "t_close",     "t_open",    "t_rcv",     "t_snd",      "time",
    "times",    "truncate",    "unlink",    "wait",        "write",     "aio",
};

const char* UnknownCodeFormat(uint32_t severity) {
  switch (severity) {
    case 0:
      return "-STS-WARNING Unknown message status=%X";
    case 2:
      return "-STS-ERROR Unknown message status=%X";
    case 3:
      return "-STS-INFO Unknown message status=%X";
    case 4:
    case 6:
      return "-STS-FAILED Unknown message status=%X";
    default:
      return "-STS-SUCCESS Unknown message status=%X";
  }
}

const char* KnownCodeFormat(uint32_t severity) {
  switch (severity) {
    case 0:
      return "-%s-W-%s";
    case 2:
      return "-%s-E-%s";
    case 3:
      return "-%s-I-%s";
    case 4:
      return "-%s-F-%s";
    default:
      return "-%s-Ne-%s";
  }
}

// The caller's own table is tried first and so overrides a registered facility of the same number.
// After that the first match in mess_tab wins; that table must end with a null entry.
const sts_facility* FindFacility(const sts_facility* fac, uint32_t number) {
  if (fac != nullptr && static_cast<uint32_t>(fac->number) == number) return fac;
  for (const sts_facility* const* entry = mess_tab; *entry != nullptr; ++entry) {
    if (static_cast<uint32_t>((*entry)->number) == number) return *entry;
  }
  return nullptr;
}

// Stores a snprintf result, bounded to what text can hold.
uint16_t PrintedLength(int written) {
  if (written < 0) return 0;
  // snprintf returns the length the full text would have had, so a cut message has to be capped to
  // what was really stored.
  return static_cast<uint16_t>(static_cast<size_t>(written) > kMaxMessageLength ? kMaxMessageLength
                                                                                : written);
}

// The shared tail of every sts_msg form: print the code, then fill its conversions.
char* FormatStatus(const sts_facility* fac, char* dest, KvStatus status, kv::MsgArgSource& args) {
  if (dest == nullptr) return nullptr;
  char printed[KV_STS_MSG_SIZE];
  // The result is ignored on purpose of output: an unknown code still yields printable text.
  sts_getmsg(fac, status, printed, nullptr);
  char work[kWorkAreaSize];
  kv::FormatMessage(work, sizeof work, printed + 1, args);  // the leading dash is dropped
  size_t n = strlen(work);
  // The work area is larger than a message, so the filled-in text is cut here; dest must hold
  // KV_STS_MSG_SIZE bytes.
  if (n > kMaxMessageLength) n = kMaxMessageLength;
  memcpy(dest, work, n);
  dest[n] = '\0';
  return dest;
}

// A count of -1 becomes 0 and 20 becomes 15, which bounds how many words are offered from the
// caller's array.
int ClampArrayCount(int count) {
  if (count < 0) return 0;
  return count > kMaxArrayArguments ? kMaxArrayArguments : count;
}

}  // namespace

KvStatus sts_getmsg(const sts_facility* fac, KvStatus status, char* text, uint16_t* len) {
  char scratch[KV_STS_MSG_SIZE];
  // With no buffer given, the message is still printed to scratch so that the length and result
  // come out the same.
  if (text == nullptr) text = scratch;
  int written = 0;
  KvStatus result = STS_SS_NORMAL;
  if (status == 0) {
    written = snprintf(text, KV_STS_MSG_SIZE, "-STS-S-FAILED Unknown message status=0");
    result = STS_SS_MSGNOTFND;
  } else if (sts_is_syserror(status)) {
    written = snprintf(text, KV_STS_MSG_SIZE, "-SYS-E-SYSCALL %s(errno=%d)", sts_syscall_name(status),
                       sts_errno(status));
  } else {
    const uint32_t severity = KV_STS_SEVERITY(status);
    const uint32_t message = KV_STS_MESSAGE(status);
    const sts_facility* found = FindFacility(fac, KV_STS_FACILITY(status));
    // Message numbers start at 1: number 1 is messages[0], and number count is the last valid one.
    if (found == nullptr || message < 1 || found->messages == nullptr ||
        message > static_cast<uint32_t>(found->count)) {
      written = snprintf(text, KV_STS_MSG_SIZE, UnknownCodeFormat(severity), status);
      result = STS_SS_MSGNOTFND;
    } else {
      const char* stored = found->messages[message - 1];
      // The stored text goes in as a %s argument, so its own conversions survive untouched for
      // FormatStatus to fill later.
      written = snprintf(text, KV_STS_MSG_SIZE, KnownCodeFormat(severity), found->name ? found->name : "",
                         stored ? stored : "");
    }
  }
  if (len != nullptr) *len = PrintedLength(written);
  return result;
}

// Passing no table of its own means that only facilities in mess_tab can be found.
char* sts_msg(char* dest, KvStatus status, ...) {
  va_list args;
  va_start(args, status);
  char* result = sts_msg_va_l_from_tab(nullptr, dest, status, args);
  va_end(args);
  return result;
}

char* sts_msg_va_l_from_tab(const sts_facility* fac, char* dest, KvStatus status, va_list args) {
  kv::VaArgSource source(args);
  return FormatStatus(fac, dest, status, source);
}

char* sts_msgl(char* dest, KvStatus status, int count, const intptr_t* args) {
  return sts_msgl_from_tab(nullptr, dest, status, count, args);
}

// args holds one intptr_t word per argument, and count must not exceed the words really present.
char* sts_msgl_from_tab(const sts_facility* fac, char* dest, KvStatus status, int count,
                        const intptr_t* args) {
  kv::WordArgSource source(args, ClampArrayCount(count));
  return FormatStatus(fac, dest, status, source);
}

// Unlike the word form, only a negative count is corrected here; there is no upper limit.
char* kv::StsMsgArgs(const sts_facility* fac, char* dest, KvStatus status, const MsgArg* args, int count) {
  kv::TypedArgSource source(args, count < 0 ? 0 : count);
  return FormatStatus(fac, dest, status, source);
}

// Reads errno at the moment of the call, so it belongs directly after the failed system call,
// before anything else can change errno.
KvStatus syserror_makests(int index) { return syserror_makests_errno(index, errno); }

KvStatus syserror_makests_errno(int index, int error_number) {
  // The error number has 8 bits; a wider one must not spill into the call index.
  const uint32_t err = static_cast<uint32_t>(error_number) & 0xFFu;
  const uint32_t call = static_cast<uint32_t>(index) & 0xFFFFFFu;
  // The errno lands in bits 4 to 11, the call index from bit 12 up, and the top bit marks a system
  // error. Index 16 with errno 2 gives 0x1002, shifted to 0x10020, and finally 0x80010022.
  return ((err | call * 256u) * 16u) | 0x80000002u;
}

int sts_is_syserror(KvStatus status) { return (status & 0x80000000u) != 0 ? 1 : 0; }

// Undoes the packing: 0x80010022 shifted right by 12 and masked gives 0x10, index 16. Other codes
// give 0.
int sts_syscall_index(KvStatus status) {
  return sts_is_syserror(status) ? static_cast<int>((status >> 12) & 0xFFFFu) : 0;
}

// Does not test the system-error bit, so the value means an errno only when sts_is_syserror holds.
int sts_errno(KvStatus status) { return static_cast<int>((status >> 4) & 0xFFu); }

const char* sts_syscall_name(KvStatus status) {
  const int index = sts_syscall_index(status);
  // The decoded index is never negative, so checking the upper bound is enough to stay inside the
  // table.
  return index < KV_SYSCALL_COUNT ? kSyscallNames[index] : kSyscallNames[KV_SYSCALL_UNKNOWN];
}
