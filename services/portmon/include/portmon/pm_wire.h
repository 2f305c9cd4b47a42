/* Records that the port monitor and its peers exchange: the TCP message, the
 * administration command and reply, the pid file, and the service-address text.
 *
 * The records are held in host order in memory; the Encode/Decode functions below are the
 * only way they meet bytes, and every decoder takes an end pointer. All functions are
 * pure and may run on any thread. */
#ifndef PORTMON_PM_WIRE_H
#define PORTMON_PM_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"

/* Fixed sizes of the records on the wire and on disk. */
#define PM_MESSAGE_SIZE 24
#define PM_NAME_SIZE 16 /* name field, NUL included: at most 15 characters */
#define PM_ADMIN_COMMAND_SIZE 8
#define PM_ADMIN_REPLY_SIZE 24
#define PM_PID_FILE_SIZE 12
#define PM_TAG_SIZE 16

/* Largest payload the monitor takes from a TCP peer: an address of 259 characters and
 * its NUL; anything longer is no valid request. */
#define PM_MAX_REQUEST_PAYLOAD 260
/* Largest payload of an administration command (a service name and its NUL, with
 * room to spare). */
#define PM_MAX_ADMIN_PAYLOAD 260
/* Largest list payload an administrator takes from the reply pipe. */
#define PM_MAX_LIST_PAYLOAD (1024 * 1024)

/* TCP message codes (fixed). */
enum {
  PM_CODE_LOOKUP = 1,
  PM_CODE_DISABLED = 3,
  PM_CODE_ACCEPTED = 10,
  PM_CODE_LOOKUP_FAILED = 11,
  PM_CODE_NOT_REGISTERED = 12,
  PM_CODE_SERVER_GONE = 13,
  PM_CODE_REDIRECT = 14,
  PM_CODE_REGISTER = 20,
  PM_CODE_UNREGISTER = 21,
  PM_CODE_DONE = 30,
  PM_CODE_FAILED = 31,
  PM_CODE_ALREADY_REGISTERED = 32,
  PM_CODE_UNKNOWN_NAME = 33,
};

/* Administration commands (fixed). */
enum {
  PM_ADMIN_STATUS = 1,
  PM_ADMIN_ENABLE = 2,
  PM_ADMIN_DISABLE = 3,
  PM_ADMIN_REREAD = 4,
  PM_ADMIN_REMOVE = 5,
  PM_ADMIN_LIST = 6,
};

/* Reply kinds, monitor states and removal results of the state byte (fixed). */
enum {
  PM_REPLY_ANSWERED = 1,
  PM_REPLY_UNKNOWN_COMMAND = 2,
  PM_STATE_STARTING = 1,
  PM_STATE_ENABLED = 2,
  PM_STATE_DISABLED = 3,
  PM_STATE_STOPPING = 4,
  PM_REMOVE_NOT_REGISTERED = 5,
  PM_REMOVE_FAILED = 6,
};

/* kvs_pm_message. On the wire: code u32 BE, length u32 BE (payload bytes, NUL
 * included), name[16]. */
typedef struct kvs_pm_message {
  uint32_t code;
  uint32_t length;
  char name[PM_NAME_SIZE]; /* always NUL-terminated once decoded */
} kvs_pm_message;

/* pm_admin_command. On the pipe, host order: length i32, command i32. */
typedef struct pm_admin_command {
  int32_t length;
  int32_t command;
} pm_admin_command;

/* pm_admin_reply. On the pipe, host order: kind u8, state u8, transport u8, tag[16],
 * reserved u8 (0), length i32 at offset 20. */
typedef struct pm_admin_reply {
  uint8_t kind;
  uint8_t state;
  uint8_t transport;
  char tag[PM_TAG_SIZE]; /* always NUL-terminated once decoded */
  int32_t length;
} pm_admin_reply;

/* pm_pid_file. On disk, host order: pid, reply-pipe read end, command-pipe write end. */
typedef struct pm_pid_file {
  int32_t pid;
  int32_t reply_read;
  int32_t command_write;
} pm_pid_file;

KV_BEGIN_C

/* Each encoder writes exactly its record's fixed size into out. Each decoder reads the
 * record from [begin, end) and returns 1, or 0 when fewer bytes than the size are held.
 * Text fields are copied cut to 15 characters and always terminated. */
KV_EXPORT void pm_message_encode(const kvs_pm_message* message, uint8_t* out);
KV_EXPORT int pm_message_decode(const uint8_t* begin, const uint8_t* end, kvs_pm_message* message);
KV_EXPORT void pm_admin_command_encode(const pm_admin_command* command, uint8_t* out);
KV_EXPORT int pm_admin_command_decode(const uint8_t* begin, const uint8_t* end, pm_admin_command* command);
KV_EXPORT void pm_admin_reply_encode(const pm_admin_reply* reply, uint8_t* out);
KV_EXPORT int pm_admin_reply_decode(const uint8_t* begin, const uint8_t* end, pm_admin_reply* reply);
KV_EXPORT void pm_pid_file_encode(const pm_pid_file* pid_file, uint8_t* out);
KV_EXPORT int pm_pid_file_decode(const uint8_t* begin, const uint8_t* end, pm_pid_file* pid_file);

/* Copies text into a fixed name or tag field of PM_NAME_SIZE bytes, cut to 15
 * characters, the rest zero. */
KV_EXPORT void pm_set_name(char* field, const char* text);

/* The text behind the kind letter and its colon ("s:7001" gives "7001"); is_pipe (may be
 * null) is set when the kind is 'p'. An address shorter than two characters gives "". */
KV_EXPORT const char* pm_address_value(const char* address, int* is_pipe);

/* 1 for "tcp", 2 "local", 3 "mem" (ignoring case); 0 for any other name or null. */
KV_EXPORT int pm_transport_index(const char* transport);

/* The name of a monitor state ("starting", "enabled", "disabled", "stopping"), or null
 * for any other value. */
KV_EXPORT const char* pm_state_name(int state);

KV_END_C

#endif
