// kv_replicate: makes a database the master of a replica database, ends that
// link, and shows the replication state of either side.
#include <cstring>
#include <string>

#include "kvrpc/kvs_ops.h"
#include "server_call.h"

namespace {

using kvadmin::AdminCallFailed;
using kvadmin::AdminConnect;
using kvadmin::AdminFinish;
using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// Turns a command word into one replication call on the server of the -d database. Establish and
// Disestablish share SetLink, which checks its options first, then connects and sends the
// replica's name. Info asks the same server for a text, flag bits and counters and prints them as
// a small table. The process-wide AdminState holds the connection, and once it is open each path
// leaves through AdminFinish or AdminCallFailed, which both disconnect and give the exit code.
constexpr const char* kSurface = "kvsoos";
constexpr uint32_t kMasterFlag = 0x1000;
constexpr uint32_t kReplicaFlag = 0x2000;
constexpr int32_t kInfoTextSize = 272;
// Indexed by the flag value that remains once the master and replica bits are removed, so the
// order matters. The bound 4 in Info has to change together with this table.
const char* const kLinkStates[] = {"NOT CONNECTED", "CONNECTING", "CONNECTED", "FAILED"};

const struct option kLinkOptions[] = {{"replica", required_argument, nullptr, 'r'},
                                      {"mode", required_argument, nullptr, 'm'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};

int ShortUsage(const AdminState& state) {
  std::fprintf(state.out, "usage: %s -r <replicadb@host> [-m {retry | noretry}]\n", kvadmin::AdminProgramName());
  return 1;
}

// Establishes (1) or ends (0) the link of the database with its replica.
int SetLink(int argc, char** argv, uint32_t establish) {
  AdminState& state = AdminGlobalState();
  // The -r value is parsed into a state of its own, so it cannot overwrite the database and host
  // that -d put into the process-wide state. This one is never connected; it only borrows the
  // streams and verbosity for the reader's messages.
  AdminState replica;
  replica.out = state.out;
  replica.err = state.err;
  replica.verbosity = state.verbosity;
  bool have_replica = false;
  bool no_retry = false;
  bool bad_mode = false;
  const int answer = AdminHandlerOptions(argc, argv, "-r:m:h", kLinkOptions,
                                         " -r <replicadb@host> [-m {retry | noretry}]\n", [&](int opt, const char* arg) {
                                           if (opt == 'r') {
                                             const int read = kvadmin::AdminReadDatabase(replica, arg);
                                             if (read != kAdminContinue) return read;
                                             have_replica = true;
                                           } else if (std::strcmp(arg, "noretry") == 0) {
                                             // A later -m replaces an earlier one, but bad_mode is
                                             // never reset: "-m foo -m retry" is still refused.
                                             no_retry = true;
                                           } else if (std::strcmp(arg, "retry") == 0) {
                                             no_retry = false;
                                           } else {
                                             bad_mode = true;
                                           }
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  // An unknown mode word is refused rather than taken to mean "no replica".
  if (bad_mode || (establish != 0 && !have_replica)) return ShortUsage(state);
  // Connecting comes after the option checks, so a usage mistake ends the command before any
  // password prompt or server contact.
  if (AdminConnect(state, kSurface) != kAdminContinue) return 1;
  // Database "sales" and host "hostb" give "sales@hostb", 11 characters, and the call gets length
  // 12 because the terminating null is counted. Without -r, possible only when ending a link, it
  // gets a null pointer and length 0.
  const std::string text = have_replica ? replica.database + "@" + replica.host : std::string();
  const KvStatus status =
      kvs_mob_set_replicate(have_replica ? text.c_str() : nullptr,
                            have_replica ? static_cast<uint32_t>(text.size() + 1) : 0, establish, no_retry ? 1 : 0);
  if (!KV_STS_SUCCESS(status)) return AdminCallFailed(state, status);
  if (establish != 0 && state.verbosity > 0) {
    std::fprintf(state.out, "Master database %s connecting with replica %s at host %s\n", state.database.c_str(),
                 replica.database.c_str(), replica.host.c_str());
  }
  return AdminFinish(state);
}

int Establish(int argc, char** argv) { return SetLink(argc, argv, 1); }
int Disestablish(int argc, char** argv) { return SetLink(argc, argv, 0); }

int Info(int argc, char** argv) {
  // The callback ignores what it is given, so a -r value is accepted here without effect.
  const int answer = AdminHandlerOptions(argc, argv, "-r:h", kLinkOptions, "\n", [](int, const char*) {
    return kAdminContinue;
  });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  if (AdminConnect(state, kSurface) != kAdminContinue) return 1;
  int32_t time = 0;
  // A failed clock read is printed but does not end the command; the heading then shows time 0.
  if (const KvStatus status = kvs_time(&time); !KV_STS_SUCCESS(status)) {
    kvadmin::AdminPrintStatus(state, status);
    time = 0;
  }
  // One zeroed byte more than the length given to the server, so a text filling all 272 bytes
  // still ends in a null.
  char text[kInfoTextSize + 1] = {};
  int32_t length = kInfoTextSize, flags = 0, pending = 0, no_retry = 0;
  const KvStatus status = kvs_mob_replicate_info(text, &length, &flags, &pending, &no_retry);
  if (!KV_STS_SUCCESS(status)) return AdminCallFailed(state, status);
  const bool master = (flags & kMasterFlag) != 0;
  // With neither bit set there is no link to describe, which counts as success. If both were set,
  // the database would be shown as a master.
  if (!master && (flags & kReplicaFlag) == 0) {
    std::fprintf(state.out, "Database %s not replicated\n", state.database.c_str());
    return AdminFinish(state);
  }
  std::fprintf(state.out, "%s database %s at time %d\n", master ? "Master" : "Replica", state.database.c_str(), time);
  const std::string partner(text, strnlen(text, kInfoTextSize));
  // Splits at the first '@': "sales@hostb" gives name "sales" and host "hostb". Without an '@'
  // both columns stay blank.
  const size_t at = partner.find('@');
  const std::string name = at == std::string::npos ? std::string() : partner.substr(0, at);
  const std::string host = at == std::string::npos ? std::string() : partner.substr(at + 1);
  // Flags 0x1002 leave 2, shown as "CONNECTED"; 0x2001 leaves 1, "CONNECTING". A remainder of 4 or
  // more prints an empty status instead of reading past the table.
  const uint32_t link = static_cast<uint32_t>(flags) & ~(kMasterFlag | kReplicaFlag);
  const char* link_state = link < 4 ? kLinkStates[link] : "";
  if (master) {
    std::fputs("REPLICA DATABASE: HOST:              STATUS:       MODE:    TRAN PENDING:\n", state.out);
    std::fprintf(state.out, "%-17s %-18s %-13s %-8s %11d \n", name.c_str(), host.c_str(), link_state,
                 no_retry != 0 ? "noretry" : "retry", pending);
  } else {
    std::fputs("MASTER DATABASE:  HOST:              STATUS:\n", state.out);
    std::fprintf(state.out, "%-17s %-18s %-13s\n", name.c_str(), host.c_str(), link_state);
  }
  return AdminFinish(state);
}

const kvadmin::AdminCommand kCommands[] = {
    {"establish", Establish}, {"disestablish", Disestablish}, {"info", Info}};

const char kUsage[] =
    "Usage: kv_replicate -d [user:]dbname[@host[:port]] [-savqVuph] <command> [-h]...\n" KVADMIN_GLOBAL_OPTION_LINES
    "Possible commands: (use 'kv_replicate <command> -h' for additional command specific help)\n"
    "establish          Establish replication with a replica database (both databases must be started)\n"
    "disestablish       Disestablish replication with a replica database\n"
    "info               Display master or replica information\n";

}  // namespace

int main(int argc, char** argv) {
  const kvadmin::AdminProgram program{"kv_replicate", "-p::sav::qVhd:", kUsage, kCommands,
                                      sizeof kCommands / sizeof kCommands[0]};
  return kvadmin::AdminMain(program, argc, argv);
}
