// Both ends of a port monitor's administration pipes.
//
// The monitor owns two pipes and publishes, in its pid file, the number of the reply
// pipe's read end and of the command pipe's write end. An administrator opens those ends
// through the monitor's descriptor table (/proc/<pid>/fd/<n>), which the kernel grants
// only to the monitor's own user and to root. Administrators take turns through an
// exclusive lock on the monitor's lock file, from pm_open_admin_pipes to pm_admin_close,
// and throw away any reply that a killed administrator left in the pipe, so that one
// pipe pair can serve them all.
//
// The monitor keeps all four ends open, so neither side sees end of file while it runs.
// Administrator-side failures are PMADM codes; monitor-side failures are PORTMON codes.
#ifndef PORTMON_PM_ADMIN_H
#define PORTMON_PM_ADMIN_H

#include <string>

#include "kvbase/status.h"
#include "portmon/pm_wire.h"

// How long an administrator waits for the monitor's answer (it sleeps 200 ms before each
// command) and for a turn at the pipes.
constexpr int kPmAdminReplyTimeoutMs = 10000;
constexpr int kPmAdminLockTimeoutMs = 15000;

// Administrator side ------------------------------------------------------------------

// Opens the published ends of the monitor whose pid file pm_is_running read last.
// PMADM NORMAL; PMADM OPENPIPEFAILED when there is no such copy, the turn does not come,
// or either end cannot be opened (nothing is left open then).
KvStatus pm_open_admin_pipes(const char* tag, int* reply_reader, int* command_writer);

// Sends one command (command 5 carries name and its NUL) and reads the 24-byte reply into
// *reply. The reply's payload stays in the pipe. PMADM NORMAL, CMDSNDFAILED or
// CMDRCVFAILED.
KvStatus pm_admin_request(int reply_reader, int command_writer, int command, pm_admin_reply* reply,
                          const char* name);

// Reads a reply payload of length bytes (its NUL included) into *text, without the NUL.
// PMADM NORMAL; SVCLISTFAILED when the length is not 1..PM_MAX_LIST_PAYLOAD or the read
// fails or is short.
KvStatus pm_admin_read_payload(int reply_reader, int32_t length, std::string* text);

// Closes both ends and gives up the turn.
void pm_admin_close(int reply_reader, int command_writer);

// Monitor side ----------------------------------------------------------------------

// Creates both pipes and the administrators' lock file, and fills *published with this
// process's id and the two ends to publish. PORTMON NORMAL or OPENPIPEFAILED.
KvStatus pm_admin_pipes_create(const char* tag, pm_pid_file* published);

// The monitor's own ends: the command pipe's read end and the reply pipe's write end
// (-1 before pm_admin_pipes_create).
void pm_admin_handles(int* command_reader, int* reply_writer);

// Waits 200 ms, then waits for one command. stop_fd (-1 for none) ends the wait when it
// becomes readable: PORTMON NORMAL with command->command 0. A payload of 1 to
// PM_MAX_ADMIN_PAYLOAD bytes is read into *payload (terminated); a command that does
// not arrive whole, or a larger payload, is dropped with what the pipe holds:
// CMDRCVFAILED.
KvStatus pm_admin_read_command(int command_reader, pm_admin_command* command, std::string* payload,
                               int stop_fd);

// Writes the reply and, when payload is not null, the payload and its NUL (reply->length
// must be strlen(payload) + 1). CMDSNDFAILED when it cannot all be written in time.
KvStatus pm_admin_write_reply(int reply_writer, const pm_admin_reply* reply, const char* payload);

#endif
