// Byte layouts of the port monitor's TCP message, administration records and pid file.
#include "portmon/pm_wire.h"

#include <arpa/inet.h>
#include <string.h>

#include "kvbase/aoc.h"

namespace {

// Converts the TCP message, the administration records and the pid record between structs and byte
// buffers, and maps addresses, transport names and state numbers to simpler forms. The TCP message
// carries its numbers in network byte order; the other records use the machine's own order, so
// reader and writer must share it. Each record decoder first asks Holds whether the range is long
// enough and otherwise returns 0 with the output untouched. The encoders take no size, so the
// caller must supply room for the whole record.
void PutU32Host(uint8_t* out, uint32_t value) { memcpy(out, &value, 4); }
uint32_t GetU32Host(const uint8_t* in) {
  uint32_t value;
  memcpy(&value, in, 4);
  return value;
}
void PutU32Net(uint8_t* out, uint32_t value) { PutU32Host(out, htonl(value)); }
uint32_t GetU32Net(const uint8_t* in) { return ntohl(GetU32Host(in)); }

// A fixed field of 16 bytes taken from the wire: never trusted to hold a NUL.
void CopyField(char* dest, const uint8_t* field) {
  memcpy(dest, field, PM_NAME_SIZE - 1);
  dest[PM_NAME_SIZE - 1] = '\0';
  // Clears everything from the first NUL on, so bytes that followed it on the wire do not reach
  // the struct.
  size_t n = strnlen(dest, PM_NAME_SIZE - 1);
  memset(dest + n, 0, PM_NAME_SIZE - n);
}

bool Holds(const uint8_t* begin, const uint8_t* end, size_t size) {
  // The order test must come before the cast: a negative distance would turn into a huge size_t
  // and pass. A longer range is accepted.
  return begin != nullptr && end != nullptr && end >= begin && static_cast<size_t>(end - begin) >= size;
}

}  // namespace

void pm_set_name(char* field, const char* text) {
  memset(field, 0, PM_NAME_SIZE);
  // At most PM_NAME_SIZE - 1 bytes are copied, so the last zero from the memset stays as the
  // terminator; null text leaves the field all zero.
  if (text != nullptr) memcpy(field, text, strnlen(text, PM_NAME_SIZE - 1));
}

void pm_message_encode(const kvs_pm_message* message, uint8_t* out) {
  PutU32Net(out, message->code);
  PutU32Net(out + 4, message->length);
  // Going through a cleared local field keeps leftover bytes behind the NUL in message->name off
  // the wire.
  char name[PM_NAME_SIZE];
  pm_set_name(name, message->name);
  memcpy(out + 8, name, PM_NAME_SIZE);
}

int pm_message_decode(const uint8_t* begin, const uint8_t* end, kvs_pm_message* message) {
  if (!Holds(begin, end, PM_MESSAGE_SIZE)) return 0;
  message->code = GetU32Net(begin);
  message->length = GetU32Net(begin + 4);
  CopyField(message->name, begin + 8);
  return 1;
}

void pm_admin_command_encode(const pm_admin_command* command, uint8_t* out) {
  PutU32Host(out, static_cast<uint32_t>(command->length));
  PutU32Host(out + 4, static_cast<uint32_t>(command->command));
}

int pm_admin_command_decode(const uint8_t* begin, const uint8_t* end, pm_admin_command* command) {
  if (!Holds(begin, end, PM_ADMIN_COMMAND_SIZE)) return 0;
  command->length = static_cast<int32_t>(GetU32Host(begin));
  command->command = static_cast<int32_t>(GetU32Host(begin + 4));
  return 1;
}

void pm_admin_reply_encode(const pm_admin_reply* reply, uint8_t* out) {
  out[0] = reply->kind;
  out[1] = reply->state;
  out[2] = reply->transport;
  char tag[PM_TAG_SIZE];
  pm_set_name(tag, reply->tag);
  memcpy(out + 3, tag, PM_TAG_SIZE);
  // The tag fills offsets 3 to 18 and the length starts at 20; zeroing the byte between them keeps
  // old buffer contents from being sent.
  out[19] = 0;
  PutU32Host(out + 20, static_cast<uint32_t>(reply->length));
}

int pm_admin_reply_decode(const uint8_t* begin, const uint8_t* end, pm_admin_reply* reply) {
  if (!Holds(begin, end, PM_ADMIN_REPLY_SIZE)) return 0;
  reply->kind = begin[0];
  reply->state = begin[1];
  reply->transport = begin[2];
  CopyField(reply->tag, begin + 3);
  reply->length = static_cast<int32_t>(GetU32Host(begin + 20));
  return 1;
}

void pm_pid_file_encode(const pm_pid_file* pid_file, uint8_t* out) {
  PutU32Host(out, static_cast<uint32_t>(pid_file->pid));
  PutU32Host(out + 4, static_cast<uint32_t>(pid_file->reply_read));
  PutU32Host(out + 8, static_cast<uint32_t>(pid_file->command_write));
}

int pm_pid_file_decode(const uint8_t* begin, const uint8_t* end, pm_pid_file* pid_file) {
  if (!Holds(begin, end, PM_PID_FILE_SIZE)) return 0;
  pid_file->pid = static_cast<int32_t>(GetU32Host(begin));
  pid_file->reply_read = static_cast<int32_t>(GetU32Host(begin + 4));
  pid_file->command_write = static_cast<int32_t>(GetU32Host(begin + 8));
  return 1;
}

const char* pm_address_value(const char* address, int* is_pipe) {
  if (is_pipe != nullptr) *is_pipe = 0;
  // Both characters of the prefix must exist before address + 2 is a valid pointer: "s:7001" gives
  // "7001", while "p" gives "" with is_pipe left at 0.
  if (address == nullptr || address[0] == '\0' || address[1] == '\0') return "";
  if (is_pipe != nullptr) *is_pipe = address[0] == 'p' ? 1 : 0;
  return address + 2;
}

int pm_transport_index(const char* transport) {
  if (transport == nullptr) return 0;
  if (aoccasecmp(transport, "tcp") == 0) return 1;
  if (aoccasecmp(transport, "local") == 0) return 2;
  if (aoccasecmp(transport, "mem") == 0) return 3;
  return 0;
}

const char* pm_state_name(int state) {
  switch (state) {
    case PM_STATE_STARTING:
      return "starting";
    case PM_STATE_ENABLED:
      return "enabled";
    case PM_STATE_DISABLED:
      return "disabled";
    case PM_STATE_STOPPING:
      return "stopping";
    default:
      // Callers must test for null before printing; kv_pmadm treats it as a bad answer.
      return nullptr;
  }
}
