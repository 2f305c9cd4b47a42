/* Status codes, message facilities and the C functions that print a code as its message:
 * the part of kvbase/status.h that the client interface publishes. Plain C. */
#ifndef KVBASE_STATUS_C_H
#define KVBASE_STATUS_C_H

#include <stdarg.h>
#include <stdint.h>

#include "kvbase/export.h"

/*
 * A status code is a 32-bit value, frozen because codes cross the wire unchanged:
 *
 *   bits 0-2   severity (KV_SEV_*); the code is a success when bit 0 is set
 *   bits 3-14  message number, 1-based position in the facility's message list
 *   bit  15    always set in a facility code
 *   bits 16-27 facility number
 *   bit  31    set in a system-error code, which carries errno (bits 4-11) and the
 *              index of the failed call (bits 12-27) instead of a message
 *
 * Every function here keeps its state in the caller's buffers and its own stack,
 * so all of them may be called from any thread.
 */
typedef uint32_t KvStatus;

#define KV_SEV_WARNING 0
#define KV_SEV_SUCCESS 1
#define KV_SEV_ERROR 2
#define KV_SEV_INFO 3
#define KV_SEV_FATAL 4

/* Severity tokens used in the message lists (*.def). N marks a message without a fixed
 * severity: its constant has severity 0 and the raiser chooses one with KV_STS_WITH_SEV. */
#define KV_SEVTOK_W KV_SEV_WARNING
#define KV_SEVTOK_S KV_SEV_SUCCESS
#define KV_SEVTOK_E KV_SEV_ERROR
#define KV_SEVTOK_I KV_SEV_INFO
#define KV_SEVTOK_F KV_SEV_FATAL
#define KV_SEVTOK_N 0

#define KV_STS_MAKE(facility, message, sev) \
  ((KvStatus)(((uint32_t)(facility) << 16) | 0x8000u | ((uint32_t)(message) << 3) | ((uint32_t)(sev) & 7u)))
/* The code with its severity replaced by sev. */
#define KV_STS_WITH_SEV(code, sev) ((KvStatus)(((KvStatus)(code) & ~(KvStatus)7u) | ((KvStatus)(sev) & 7u)))
#define KV_STS_SUCCESS(code) (((KvStatus)(code) & 1u) != 0)
#define KV_STS_FACILITY(code) ((uint32_t)(((KvStatus)(code) >> 16) & 0xFFFu))
#define KV_STS_MESSAGE(code) ((uint32_t)(((KvStatus)(code) >> 3) & 0xFFFu))
#define KV_STS_SEVERITY(code) ((uint32_t)((KvStatus)(code) & 7u))

/* Room that sts_getmsg and the sts_msg family need in their destination. */
#define KV_STS_MSG_SIZE 256

/* A message facility. Message k (1-based) is messages[k - 1], stored as
 * "NAME, text proper"; the text proper may hold printf conversions. */
typedef struct sts_facility {
  int32_t number;               /* facility number, bits 16-27 of its codes */
  const char* name;             /* printed in messages */
  const char* version;          /* version of the message list */
  int32_t count;                /* number of messages */
  const char* const* messages;  /* count texts */
} sts_facility;

/*
 * Message lists are X-macro files, one per facility (the .def files under kvbase/messages):
 *
 *   KVFAC(TOKEN, number, "NAME", "version", count)      once, first
 *   KVMSG(TOKEN, NAME, sev, "text proper")              one per message, in order
 *   KVMSG_RESERVED(TOKEN, TAG, "text proper")           a slot kept for numbering only
 *
 * sev is one of W S E I F N (see KV_SEVTOK_*). From a list the passes below derive
 * KVFACNO_<TOKEN> (facility number), KVMSGCOUNT_<TOKEN>, KVMSGNO_<TOKEN>_<NAME> (message
 * number) and STS_<TOKEN>_<NAME> (the code). A program with a facility of its own writes
 * its list the same way and derives its constants with
 *
 *   #define KVFAC KV_NUMBERS_FAC
 *   #define KVMSG KV_NUMBERS_MSG
 *   #define KVMSG_RESERVED KV_NUMBERS_RESERVED
 *   enum {
 *   #include "mytool.def"
 *   };
 *   (#undef the three, then the same with KV_CODES_* inside KV_STS_ENUM { ... };)
 *
 * and its record, in one C++ source file, with KV_TEXTS_* (kvbase/status.h) inside
 * `static const char* const kv_texts_MYTOOL[] = { ... };` followed by the list included
 * once more with KV_RECORD_*, which defines `const sts_facility kv_facility_MYTOOL` (a
 * namespace-scope const, so local to that file: other files are handed its address). The
 * record pass checks that the list holds exactly the count its KVFAC line declares.
 */
#define KV_NUMBERS_FAC(fac, num, name, version, count) \
  KVFACNO_##fac = (num), KVMSGCOUNT_##fac = (count), KVMSGNO_##fac##__NONE = 0,
#define KV_NUMBERS_MSG(fac, name, sev, text) KVMSGNO_##fac##_##name,
#define KV_NUMBERS_RESERVED(fac, tag, text) KVMSGNO_##fac##__##tag,

#ifdef __cplusplus
#define KV_STS_ENUM enum : uint32_t
#else
#define KV_STS_ENUM enum
#endif
#define KV_CODES_FAC(fac, num, name, version, count)
#define KV_CODES_MSG(fac, name, sev, text) \
  STS_##fac##_##name = KV_STS_MAKE(KVFACNO_##fac, KVMSGNO_##fac##_##name, KV_SEVTOK_##sev),
#define KV_CODES_RESERVED(fac, tag, text)


/* The core library's facilities, in the order of mess_tab. */
#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum {
#include "kvbase/messages/ss.def"
#include "kvbase/messages/korvane.def"
#include "kvbase/messages/kvs.def"
#include "kvbase/messages/rpc.def"
#include "kvbase/messages/cfg.def"
#include "kvbase/messages/net.def"
#include "kvbase/messages/pm.def"
#include "kvbase/messages/kvsmon.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM {
#include "kvbase/messages/ss.def"
#include "kvbase/messages/korvane.def"
#include "kvbase/messages/kvs.def"
#include "kvbase/messages/rpc.def"
#include "kvbase/messages/cfg.def"
#include "kvbase/messages/net.def"
#include "kvbase/messages/pm.def"
#include "kvbase/messages/kvsmon.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

/* Exported table of the core library's eight facilities, null-terminated, searched in order. */
KV_BEGIN_C

KV_EXPORT extern const sts_facility* const mess_tab[];

/*
 * Prints status into text (at least KV_STS_MSG_SIZE bytes) as its full message with the
 * leading dash, the conversions of the stored text left unfilled, and stores the printed
 * length through len (may be null). fac, when not null and of the code's facility, is used
 * instead of searching mess_tab. Returns SS NORMAL (S), or SS MSGNOTFND (F) for a zero code
 * or one that no facility holds.
 */
KV_EXPORT KvStatus sts_getmsg(const sts_facility* fac, KvStatus status, char* text, uint16_t* len);

/*
 * Formats status's message without its leading dash, its conversions filled from the
 * arguments, into dest (at least KV_STS_MSG_SIZE bytes), cut to 255 characters.
 * Returns dest (null when dest is null).
 * REQUIRES: the variadic and va_list forms read an argument for every conversion of the
 * message, so the caller passes one for each. In the libraries' C++ sts_msg is the counted
 * template of kvbase/status.h instead, which is safe with fewer arguments than conversions.
 */
#ifndef __cplusplus
KV_EXPORT char* sts_msg(char* dest, KvStatus status, ...);
#endif
KV_EXPORT char* sts_msg_va_l_from_tab(const sts_facility* fac, char* dest, KvStatus status, va_list args);

/*
 * The same with count arguments from an array; an integer conversion takes the word as a
 * number and %s takes it as a pointer to a text (0 prints as nothing). Conversions beyond
 * the count print as nothing (%s) or 0. At most 15 arguments are used.
 */
KV_EXPORT char* sts_msgl(char* dest, KvStatus status, int count, const intptr_t* args);
KV_EXPORT char* sts_msgl_from_tab(const sts_facility* fac, char* dest, KvStatus status, int count,
                                  const intptr_t* args);

/* System-error codes. index is a KV_SYSCALL_* position in the call-name table. */
KV_EXPORT KvStatus syserror_makests(int index);
KV_EXPORT KvStatus syserror_makests_errno(int index, int error_number);
KV_EXPORT int sts_is_syserror(KvStatus status);
KV_EXPORT int sts_syscall_index(KvStatus status);
KV_EXPORT int sts_errno(KvStatus status);
/* Name of the failed call; "unknown" for a code that is no system error or an index
 * beyond the table. Returns a static text. */
KV_EXPORT const char* sts_syscall_name(KvStatus status);

KV_END_C


/* Positions in the system-call name table (54 entries), fixed. */
enum {
  KV_SYSCALL_UNKNOWN = 0,
  KV_SYSCALL_ALARM = 1,
  KV_SYSCALL_FATTACH = 2,
  KV_SYSCALL_CHDIR = 3,
  KV_SYSCALL_CLOSE = 4,
  KV_SYSCALL_CREAT = 5,
  KV_SYSCALL_DUP = 6,
  KV_SYSCALL_EXEC = 7,
  KV_SYSCALL_FCNTL = 8,
  KV_SYSCALL_FOPEN = 9,
  KV_SYSCALL_GETRLIMIT = 10,
  KV_SYSCALL_GETSOCKNAME = 11,
  KV_SYSCALL_IOCTL = 12,
  KV_SYSCALL_LOCK = 13,
  KV_SYSCALL_MKDIR = 14,
  KV_SYSCALL_MPROTECT = 15,
  KV_SYSCALL_OPEN = 16,
  KV_SYSCALL_PIPE = 17,
  KV_SYSCALL_POLL = 18,
  KV_SYSCALL_READ = 19,
  KV_SYSCALL_RECV = 20,
  KV_SYSCALL_RMDIR = 21,
  KV_SYSCALL_SEEK = 22,
  KV_SYSCALL_SELECT = 23,
  KV_SYSCALL_SEMCTL = 24,
  KV_SYSCALL_SEMGET = 25,
  KV_SYSCALL_SEMOP = 26,
  KV_SYSCALL_SEND = 27,
  KV_SYSCALL_SETITIMER = 28,
  KV_SYSCALL_SETRLIMIT = 29,
  KV_SYSCALL_SETSOCKOPT = 30,
  KV_SYSCALL_SHMAT = 31,
  KV_SYSCALL_SHMCTL = 32,
  KV_SYSCALL_SHMDT = 33,
  KV_SYSCALL_SHMGET = 34,
  KV_SYSCALL_SHMOP = 35,
  KV_SYSCALL_SHUTDOWN = 36,
  KV_SYSCALL_SIGACTION = 37,
  KV_SYSCALL_SIGIGNORE = 38,
  KV_SYSCALL_SIGNAL = 39,
  KV_SYSCALL_SIGPAUSE = 40,
  KV_SYSCALL_SIGPROCMASK = 41,
  KV_SYSCALL_STAT = 42,
  KV_SYSCALL_T_CLOSE = 43,
  KV_SYSCALL_T_OPEN = 44,
  KV_SYSCALL_T_RCV = 45,
  KV_SYSCALL_T_SND = 46,
  KV_SYSCALL_TIME = 47,
  KV_SYSCALL_TIMES = 48,
  KV_SYSCALL_TRUNCATE = 49,
  KV_SYSCALL_UNLINK = 50,
  KV_SYSCALL_WAIT = 51,
  KV_SYSCALL_WRITE = 52,
  KV_SYSCALL_AIO = 53,
  KV_SYSCALL_COUNT = 54
};


#endif
