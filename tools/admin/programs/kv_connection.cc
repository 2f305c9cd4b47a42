// kv_connection: lists the clients connected to a database's server and cuts them off.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvadmin/commands.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// Connections one list shows at most.
constexpr int32_t kListCapacity = 256;

// "\t<value>", or a bare tab for 0.
void PrintId(std::FILE* out, const char* before, uint32_t value) {
  // An id of 0 means there is nothing to show, such as a client that nothing blocks: only the
  // separator goes out, so the column stays in place but blank.
  if (value == 0) {
    std::fputs(before, out);
  } else {
    std::fprintf(out, "%s%d", before, static_cast<int32_t>(value));
  }
}

// The command takes no options of its own. All the work happens in the callback, whose status
// AdminWithConnection turns into the exit code.
int List(int argc, char** argv) {
  const int answer = kvadmin::AdminNoOptions(argc, argv);
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  std::FILE* out = state.out;
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    // The buffer has its full size before the call, since the server call fills plain records
    // through a pointer and is told their number.
    std::vector<kvs_conn_info> records(kListCapacity);
    int32_t count = 0;
    const KvStatus status = kvs_conn_enum(records.data(), kListCapacity, &count);
    if (!KV_STS_SUCCESS(status)) return status;
    std::fprintf(out, "%d connections:\n", count);
    std::fputs("NODE\t\t\tUSER\t\tPID\tCALLS\tTRANID\tBLOCKED\t\tFUNCTION\n", out);
    // The server may count more clients than the list holds.
    const int32_t shown = std::clamp(count, 0, kListCapacity);
    // The headline above prints the full count, the loop only what was received: with 300 clients
    // it says 300 and 256 rows follow.
    for (int32_t i = 0; i < shown; ++i) {
      const kvs_conn_info& record = records[static_cast<size_t>(i)];
      // Scratch space for the printable function name, cleared for each row. A client with an
      // empty function field skips the conversion and leaves the column blank.
      char function[128] = {};
      std::fprintf(out, "%s\t\t\t%s\t\t%d\t%d", record.node, record.user, static_cast<int32_t>(record.pid),
                   static_cast<int32_t>(record.calls));
      PrintId(out, "\t", record.tran_id);
      PrintId(out, "\t", record.blocked_by);
      std::fprintf(out, "\t\t%s\n", record.function[0] != '\0' ? kvs_rpc_func_pprint(record.function, function) : "");
    }
    // 1 is the success status. It is spelled as a KvStatus because both returns of the callback
    // must deduce the same type.
    return KvStatus{1};
  });
}

constexpr const char* kKillUsage =
    " -u <user> | -n <node> | -t <tid> | -p <pid>\n"
    "  -u, --user  user name\n  -n, --node  client node name\n"
    "  -t, --tran  transaction id\n  -p, --pid   client process id\n"
    "  -h, --help  display this help and exit\n";

// Fills the selector from the options. Every given field must select something: an
// empty name or a number that is no positive number is refused, since an empty
// selector would cut off every client.
int ReadSelector(int opt, const char* value, kvs_conn_info* selector) {
  std::FILE* err = AdminGlobalState().err;
  // The value can be measured without a null test, because each option that reaches this function
  // is declared with a required argument.
  const size_t length = std::strlen(value);
  int32_t number = 0;
  switch (opt) {
    case 'n':
      // A name as long as the field is refused too, since the terminator needs the last byte. The
      // length is then at most sizeof - 1, so copying length + 1 bytes below stays inside the
      // field.
      if (length == 0 || length >= sizeof(selector->node)) {
        std::fputs("Invalid node name\n", err);
        return 1;
      }
      std::memcpy(selector->node, value, length + 1);
      break;
    case 'u':
      if (length == 0 || length >= sizeof(selector->user)) {
        std::fputs("Invalid user name\n", err);
        return 1;
      }
      std::memcpy(selector->user, value, length + 1);
      break;
    // Both numbers share one check; the option letter then picks the wording of the error and the
    // field to fill.
    case 't':
    case 'p':
      if (!kvadmin::AdminReadPositive(value, &number)) {
        std::fprintf(err, "Invalid %s: %s\n", opt == 't' ? "transaction id" : "process id", value);
        return 1;
      }
      (opt == 't' ? selector->tran_id : selector->pid) = static_cast<uint32_t>(number);
      break;
  }
  // Tells AdminHandlerOptions to read the next option. The 1 returned above ends the reading and
  // becomes the exit code, before any connection is made.
  return kAdminContinue;
}

int Kill(int argc, char** argv) {
  static const struct option kLong[] = {{"user", required_argument, nullptr, 'u'},
                                        {"node", required_argument, nullptr, 'n'},
                                        {"tran", required_argument, nullptr, 't'},
                                        {"pid", required_argument, nullptr, 'p'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  // Starts with every field zero, and only the given options fill theirs in. Several options fill
  // several fields of the same selector.
  kvs_conn_info selector{};
  bool any = false;
  // The leading '-' makes getopt_long return a stray word as option 1, which AdminHandlerOptions
  // answers with "too many arguments". A mistyped command thus stops before anything is killed.
  const int answer = AdminHandlerOptions(argc, argv, "-u:n:t:p:h", kLong, kKillUsage, [&](int opt, const char* value) {
    any = true;
    return ReadSelector(opt, value, &selector);
  });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  // Without this test a bare "kill" would send the all-zero selector, which matches every client.
  if (!any) {
    kvadmin::AdminPrintHandlerUsage(state.out, argv[0], kKillUsage);
    return 1;
  }
  // Capturing by reference is fine here: the selector lives in this frame until
  // AdminWithConnection has returned.
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] { return kvs_conn_kill(&selector); });
}

const kvadmin::AdminCommand kCommands[] = {{"list", List}, {"kill", Kill}};

}  // namespace

// The help lines and kCommands are separate lists, so a new command needs an entry in both. The
// table's length comes from sizeof and follows by itself.
int main(int argc, char** argv) {
  return kvadmin::AdminProgramMain(
      "kv_connection", "-p::sav::qVhd:", "-d [user:]dbname[@host[:port]] [-savqVph] <command> [-h]...",
      {"list               List current connections", "kill               Kill connection"}, kCommands,
      sizeof kCommands / sizeof kCommands[0], argc, argv);
}
