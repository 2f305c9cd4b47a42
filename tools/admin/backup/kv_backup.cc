// kv_backup: online backup of a running database (start, write, end), the
// restore of a pre-initialised database, and the conventional backup file name.
#include <cstdlib>
#include <string>
#include <vector>

#include "kvadmin/commands.h"
#include "kvrpc/kvs_ops.h"
#include "server_call.h"

namespace {

using kvadmin::AdminCallFailed;
using kvadmin::AdminConnect;
using kvadmin::AdminFinish;
using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminProgramName;
using kvadmin::AdminSameStatus;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// The modes handed to kvs_backup_start. Neither is 0, which lets Start use 0 for a mode not given
// yet.
constexpr uint32_t kFull = 100;
constexpr uint32_t kIncremental = 101;
// Administrative operation that ends a backup.
constexpr uint32_t kBackupEndOperation = 16;
// Handed to AdminConnect by the commands that call the server; List makes no connection and does
// not use it.
constexpr const char* kSurface = "kvsoper";

// A failed call on a backup device or file: the status, the path it concerns, then
// the hint when there is one.
int DeviceCallFailed(AdminState& state, KvStatus status, const std::string& device, const std::string& hint = "") {
  kvadmin::AdminPrintStatus(state, status);
  std::fprintf(state.err, "  device or file: %s\n", device.c_str());
  if (!hint.empty()) std::fprintf(state.err, "  %s\n", hint.c_str());
  // The connection is closed here, so a caller needs an open one on entry and has nothing left to
  // do but return the 1.
  kvadmin::AdminDisconnect(state);
  return 1;
}

// What a refused restore adds after its path. A server that does not wait for a
// restore is its one cause; a bad backup has many, and only the server, which read
// the volumes, can name them (in its log).
std::string RestoreHint(const AdminState& state, KvStatus status) {
  if (AdminSameStatus(status, STS_KVS_INVFILESTATE)) {
    return "only a server started with prerestore restores: kv_server -d " + state.database +
           " stop, then kv_server -d " + state.database + " prerestore";
  }
  if (AdminSameStatus(status, STS_KVS_INVBACKUPFILE) || AdminSameStatus(status, STS_KVS_INCOMPBACKUP)) {
    return "the server's log names what is wrong with the backup";
  }
  // An empty hint makes DeviceCallFailed leave out the hint line.
  return "";
}

int Start(int argc, char** argv) {
  static const struct option kLong[] = {{"full", no_argument, nullptr, 'f'},
                                        {"incremental", no_argument, nullptr, 'i'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  uint32_t mode = 0;
  // Each call of the callback overwrites the mode, so with -f and -i both given the later one
  // counts.
  const int answer = AdminHandlerOptions(argc, argv, "-fih", kLong, " -f|-i\n", [&](int opt, const char*) {
    mode = opt == 'f' ? kFull : kIncremental;
    return kAdminContinue;
  });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  // Checked before connecting, so a command without a mode fails with no session to close.
  if (mode == 0) {
    std::fputs("Error:backup mode not specified\n", state.err);
    return 1;
  }
  if (AdminConnect(state, kSurface) != kAdminContinue) return 1;
  int32_t kilobytes = 0;
  const KvStatus status = kvs_backup_start(mode, &kilobytes);
  if (!KV_STS_SUCCESS(status)) return AdminCallFailed(state, status);
  if (state.verbosity >= 0) std::fprintf(state.out, "%ld Kbytes to Backup\n", static_cast<long>(kilobytes));
  return AdminFinish(state);
}

// One run makes one kvs_backup call for one device or file. What is left after it is printed, and
// writing that takes a further run.
int Write(int argc, char** argv) {
  static const struct option kLong[] = {{"file", required_argument, nullptr, 'f'},
                                        {"max-size", required_argument, nullptr, 's'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  std::string device;
  int32_t size = 0;
  const int answer =
      AdminHandlerOptions(argc, argv, "-f:s:h", kLong, " -f <device|file> -s <max size>\n", [&](int opt, const char* arg) {
        if (opt == 'f') device = arg;
        if (opt == 's') size = kvadmin::AdminReadSize(arg);
        return kAdminContinue;
      });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  if (device.empty()) {
    std::fprintf(state.err, "Error:missing argument: %s ... %s -f <device|file>\n", AdminProgramName(), argv[0]);
    return 1;
  }
  // AdminReadSize answers 0 for a size it refuses, so -s 0, -s abc and -s 2048G end here just as a
  // missing -s does.
  if (size == 0) {
    std::fprintf(state.err, "Error:missing argument: %s ... %s -s <max size>\n", AdminProgramName(), argv[0]);
    return 1;
  }
  if (AdminConnect(state, kSurface) != kAdminContinue) return 1;
  int32_t left = 0;
  // The size counts kilobytes, so -s 8M passes 8192; it cannot be negative, so the cast to
  // unsigned keeps its value. The last argument is 0 for a negative wait_mode and 1 for zero or a
  // positive one.
  const KvStatus status = kvs_backup(device.c_str(), static_cast<uint32_t>(size), &left, state.wait_mode < 0 ? 0 : 1);
  if (!KV_STS_SUCCESS(status)) return DeviceCallFailed(state, status, device);
  if (state.verbosity >= 0) {
    // Both outcomes leave through the same AdminFinish, so a script tells them apart by this
    // output, which a negative verbosity suppresses.
    if (left > 0) {
      std::fprintf(state.out, "continue %ld Kbytes\n", static_cast<long>(left));
    } else {
      std::fputs("done\n", state.out);
    }
  }
  return AdminFinish(state);
}

int End(int argc, char** argv) {
  const int answer = AdminHandlerOptions(argc, argv, "-h", nullptr, "\n", [](int, const char*) { return kAdminContinue; });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  if (AdminConnect(state, kSurface) != kAdminContinue) return 1;
  // This flag runs the opposite way to the one in Write and Restore: here 1 goes with a negative
  // wait_mode.
  KvStatus status = kvs_backup_end(state.wait_mode < 0 ? 1 : 0);
  // Only a positive wait_mode waits for the operation; with 0 the command is done once the call
  // succeeds. The status of the wait replaces that of the call, so a failure of either is reported
  // below.
  if (KV_STS_SUCCESS(status) && state.wait_mode > 0) status = kvs_wait_for_adm_operation(kBackupEndOperation);
  if (!KV_STS_SUCCESS(status)) return AdminCallFailed(state, status);
  return AdminFinish(state);
}

// The words after the command: database, device, start and end logical times.
int List(int argc, char** argv) {
  AdminState& state = AdminGlobalState();
  const char* usage_tail = " <Database> <Device_Name> <Start_Ltime> <End_Ltime>\n";
  std::vector<const char*> words;
  // The words are walked by hand, without AdminHandlerOptions. A help option counts at any
  // position, even after four valid words, and ends the command with 0, while a wrong number of
  // words ends it with 1.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
      kvadmin::AdminPrintHandlerUsage(state.out, argv[0], usage_tail);
      return 0;
    }
    words.push_back(argv[i]);
  }
  if (words.size() != 4) {
    kvadmin::AdminPrintHandlerUsage(state.out, argv[0], usage_tail);
    return 1;
  }
  // Base 0 lets a logical time be given in decimal or, with 0x, in hexadecimal.
  const auto time = [](const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); };
  // The device comes first in the name though second on the command line: sales /backup 4096
  // 0x2000 prints /backup/sales_00001000_00002000.bak.
  std::fprintf(state.out, "%s/%s_%08x_%08x.bak\n", words[1], words[0], time(words[2]), time(words[3]));
  return 0;
}

// Once connected, there are three ways out: DeviceCallFailed for a refused restore, an explicit
// disconnect when the server was told to stop, and AdminFinish when it goes on running.
int Restore(int argc, char** argv) {
  static const struct option kLong[] = {{"file", required_argument, nullptr, 'f'},
                                        {"shutdown", no_argument, nullptr, 's'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  std::string device;
  bool shutdown = false;
  const int answer = AdminHandlerOptions(argc, argv, "-f:sh", kLong, " -f <device|file> [-s]\n",
                                         [&](int opt, const char* arg) {
                                           if (opt == 'f') device = arg;
                                           if (opt == 's') shutdown = true;
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  if (device.empty()) {
    std::fputs("Error:missing argument -f <device|file>\n", state.err);
    return 1;
  }
  if (AdminConnect(state, kSurface) != kAdminContinue) return 1;
  const KvStatus status = kvs_restore(device.c_str(), state.wait_mode < 0 ? 0 : 1, shutdown ? 1 : 0);
  if (!KV_STS_SUCCESS(status)) return DeviceCallFailed(state, status, device, RestoreHint(state, status));
  // With a negative wait_mode the call was told not to wait, so success means only that the
  // restore has begun.
  std::fputs(state.wait_mode < 0 ? "\nRestore started " : "\nRestore completed ", state.out);
  std::fprintf(state.out, "from device '%s'\n", device.c_str());
  // A server told to stop after the restore may already be gone. Waiting for it to be
  // gone lets the next start serve the restored database.
  if (shutdown) {
    kvadmin::AdminDisconnect(state);
    // A negative wait_mode skips the wait and gives 0 at once. Otherwise the exit code is 1 when
    // AdminWaitUntilGone reports false, even though the restore itself succeeded.
    return state.wait_mode < 0 || kvadmin::AdminWaitUntilGone(state) ? 0 : 1;
  }
  // The server goes on serving what it had: only a new start serves the restored data.
  if (state.verbosity >= 0 && state.wait_mode >= 0) {
    // Left out for a negative wait_mode, since the restore may still be running and a stop now
    // would come too early.
    std::fprintf(state.out, "The server serves the restored database once it is started again (%s -d %s stop, then start)\n",
                 "kv_server", state.database.c_str());
  }
  return AdminFinish(state);
}

// Ties each command word to its handler. The help text below is kept by hand, so a change here
// does not show up there.
const kvadmin::AdminCommand kCommands[] = {
    {"start", Start}, {"write", Write}, {"end", End}, {"list", List}, {"restore", Restore}};

// One literal joined from its neighbours, which works only while KVADMIN_GLOBAL_OPTION_LINES is
// itself a string literal.
const char kUsage[] =
    "Usage: kv_backup -d [user:]dbname[@host[:port]] [-savqVuph] <command> [-h] ...\n" KVADMIN_GLOBAL_OPTION_LINES
    "Possible commands: (use 'kv_backup <command> -h' for additional command specific help)\n"
    "start              Start a backup session\n"
    "write              Write backup data\n"
    "end                End a backup session\n"
    "restore            Restore a database from a backup file or device\n";

}  // namespace

int main(int argc, char** argv) {
  // In getopt's notation the double colon marks an optional value, which must be attached to its
  // letter, while -d requires one. The command count is taken from the array's size, so an added
  // entry is counted by itself.
  const kvadmin::AdminProgram program{"kv_backup", "-p::sav::qVhd:", kUsage, kCommands,
                                      sizeof kCommands / sizeof kCommands[0]};
  return kvadmin::AdminMain(program, argc, argv);
}
