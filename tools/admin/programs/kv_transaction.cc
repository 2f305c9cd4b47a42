// kv_transaction: lists and describes the active transactions of a database, aborts
// one, and enables or disables transactions on its server.
#include <cstdio>
#include <string>

#include "kvadmin/commands.h"
#include "kvrpc/kvs_ops.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

constexpr KvStatus kInvalidTransaction = STS_KVS_INVTRANID;

// The fields are in the order ReadInfo passes them on. The two text arrays go to kvs_tran_info
// without a length, so their size is part of the agreement with that call. The initialisers make
// both texts empty and the counters zero until it fills them.
struct TransactionInfo {
  char host[16] = {};
  char user[16] = {};
  int32_t pid = 0, start = 0, commit = 0, reads = 0, writes = 0, creates = 0, deletes = 0;
};

// All the numbers are int32_t, so two swapped arguments would still compile and only show up as
// wrong columns in List and Describe.
KvStatus ReadInfo(uint32_t id, TransactionInfo* info) {
  return kvs_tran_info(id, info->host, info->user, &info->pid, &info->start, &info->commit, &info->reads,
                       &info->writes, &info->creates, &info->deletes);
}

int List(int argc, char** argv) {
  const int answer = kvadmin::AdminNoOptions(argc, argv, "-fih");
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    int32_t now = 0;
    KvStatus status = kvs_time(&now);
    if (!KV_STS_SUCCESS(status)) return status;
    std::fprintf(state.out, "Current Logical Time: %d\n", now);
    std::fputs("TID\tHOST             USER             PID\n", state.out);
    // The same id is both the position and the result: 0 asks for the first transaction, and each
    // later call gets the id it returned last. That is why the loop has no step of its own and why
    // a skipped transaction can simply continue.
    for (int32_t id = 0;;) {
      status = kvs_tran_enum_active(&id);
      // An id of 0 after a successful call marks the end of the list. The successful status is
      // returned, so a database with no active transactions prints just the two header lines.
      if (!KV_STS_SUCCESS(status) || id == 0) return status;
      TransactionInfo info;
      status = ReadInfo(static_cast<uint32_t>(id), &info);
      // A transaction that ended since it was listed is left out.
      if (kvadmin::AdminSameStatus(status, kInvalidTransaction)) continue;
      if (!KV_STS_SUCCESS(status)) return status;
      std::fprintf(state.out, "%d\t%-16s %-16s %d\n", id, info.host, info.user, info.pid);
    }
  });
}

// Reads the -t option; a missing or zero id prints the error (exit 1).
int ReadId(int argc, char** argv, int32_t* id) {
  static const struct option kLong[] = {
      {"tid", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  *id = 0;
  const int answer = AdminHandlerOptions(argc, argv, "-t:h", kLong,
                                         " -t <tid>\n  -t, --tid   transaction id\n"
                                         "  -h, --help  display this help and exit\n",
                                         [&](int opt, const char* value) {
                                           // A refused value sets the id back to 0, so "-t 5 -t x"
                                           // ends as a missing id and does not fall back to 5.
                                           if (opt == 't' && !kvadmin::AdminReadPositive(value, id)) *id = 0;
                                           return kAdminContinue;
                                         });
  // This test comes before the one for the id, so an answer that already ends the command is not
  // followed by the missing argument error.
  if (answer != kAdminContinue) return answer;
  if (*id == 0) {
    std::fputs("Error:argument missing: -t <tid>\n", AdminGlobalState().err);
    return 1;
  }
  return kAdminContinue;
}

int Describe(int argc, char** argv) {
  int32_t id = 0;
  const int answer = ReadId(argc, argv, &id);
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    int32_t now = 0;
    KvStatus status = kvs_time(&now);
    TransactionInfo info;
    // Here a transaction that has ended is a failure and its status is returned, whereas List
    // passes over it: the user asked for this one id.
    if (KV_STS_SUCCESS(status)) status = ReadInfo(static_cast<uint32_t>(id), &info);
    if (!KV_STS_SUCCESS(status)) return status;
    // The pid is printed twice, in decimal and as eight hexadecimal digits: 255 gives "255
    // (0x000000ff)".
    std::fprintf(state.out,
                 "\n       Database: %s\n Transaction Id: %d\n   Current time: %d\nClient hostname: %s"
                 "\n       username: %s\n            pid: %d (0x%08x)\n     Start time: %d\n    Commit time: %d"
                 "\n           Read: %d\n          Write: %d\n         Create: %d\n         Delete: %d\n",
                 state.database.c_str(), id, now, info.host, info.user, info.pid, static_cast<unsigned>(info.pid),
                 info.start, info.commit, info.reads, info.writes, info.creates, info.deletes);
    return status;
  });
}

int Abort(int argc, char** argv) {
  int32_t id = 0;
  const int answer = ReadId(argc, argv, &id);
  if (answer != kAdminContinue) return answer;
  // ReadId has already succeeded, so the id is not zero, and a missing one is reported without
  // opening a connection.
  return kvadmin::AdminWithConnection(AdminGlobalState(), "kvsoper",
                                      [&] { return kvs_tran_abort(static_cast<uint32_t>(id)); });
}

// The value is a template argument because a handler takes only argc and argv: Switch<1> and
// Switch<0> are two plain functions that fit the command table, and the lambda needs no capture.
template <uint32_t Enable>
int Switch(int argc, char** argv) {
  const int answer = kvadmin::AdminNoOptions(argc, argv);
  if (answer != kAdminContinue) return answer;
  return kvadmin::AdminWithConnection(AdminGlobalState(), "kvsoper", [] { return kvs_tran_enable(Enable); });
}

const kvadmin::AdminCommand kCommands[] = {{"list", List},     {"describe", Describe}, {"abort", Abort},
                                           {"enable", Switch<1>}, {"disable", Switch<0>}};

}  // namespace

int main(int argc, char** argv) {
  // The leading '-' makes getopt_long return the command word as option 1, which AdminMain relies
  // on. The letters s and a are not in the string, so --wait and --nowait, though in the shared
  // long table, end with the usage text.
  return kvadmin::AdminProgramMain(
      "kv_transaction", "-p::v::qVhd:", "-d [user:]dbname[@host[:port]] [-vqVph] <command> [-h]...",
      {"list               List Transactions", "describe           Transaction detailed informations",
       "abort              Abort a transaction", "enable             Enable transactions",
       "disable            Disable transactions"},
      kCommands, sizeof kCommands / sizeof kCommands[0], argc, argv);
}
