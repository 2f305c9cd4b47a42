// kv_server: starts, initialises and stops the server of a database, rotates its log,
// starts version collects, shows server information and lists the servers registered
// on this host.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvadmin/commands.h"
#include "kvrpc/kvs_ops.h"
#include "portmon/kvsm_client.h"
#include "portmon/kvsm_messages.h"
#include "portmon/pm_list.h"
#include "portmon/pm_messages.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// Collect looks for this status to tell a collect already under way from a real failure.
constexpr KvStatus kVersionCollectActive = 0x09F4845A;
// Stop accepts this answer to a shutdown request as the wanted result.
constexpr KvStatus kNoSuchServer = 0x09F48372;
// Names the version collect in the wait call, as a data-file change is named in kv_file.
constexpr uint32_t kAdmCollect = 1;
// Bounds the polling in WaitUntilServing, not the start itself: a server that needs longer may
// still come up after the command has given up.
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// The shutdown flags are separate bits that Stop combines: a forced stop that also waits sends 3.
constexpr uint32_t kShutdownForce = 1;
constexpr uint32_t kShutdownWait = 2;

// A status of the server-management service or of a port monitor, with its text: the
// port-monitor library's printer knows their facilities besides the client's.
void PrintServiceStatus(const AdminState& state, KvStatus status) {
  // Must come before the printing, so that the printer can find the texts of the service's own
  // statuses.
  kvsm_register_facility();
  pm_putsts(state.err, nullptr, status, 0);
}

// After a request that starts a server: connects as soon as the server answers, within
// the start wait; the last attempt's failure is printed.
int WaitUntilServing(AdminState& state) {
  // Done once ahead of the loop, since the loop then tries the channel many times with the same
  // login.
  if (kvadmin::AdminPrepareLogin(state) != kAdminContinue) return 1;
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  // Failures of these attempts are silent, because a server that is still starting is expected not
  // to answer yet.
  while (!KV_STS_SUCCESS(kvadmin::AdminOpenChannel(state, "kvsoper"))) {
    // Checked only after a failed attempt, so at least one attempt is made and a server that
    // answers at once costs no delay.
    if (std::chrono::steady_clock::now() >= deadline) {
      // The last attempt says why the server does not answer.
      if (kvadmin::AdminConnect(state, "kvsoper") != kAdminContinue) return 1;
      // The final attempt got through after all. The connection is open, just as when the loop
      // ends normally, and takes the same way out.
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The connection only proved that the server answers, so it is closed again. A failed disconnect
  // also makes the exit code 1.
  return kvadmin::AdminDisconnect(state) == kAdminContinue ? 0 : 1;
}

// Asks the server-management service of this host to act on the database. A failed
// request says why. Every request starts a server program, which a server of the
// database still running here would refuse (its registration stands): such a request is
// refused before it is sent.
int ServiceRequest(const char* action) {
  // The checks run from cheapest to costliest: a database name, no server registered here, then
  // the request. Nothing is sent unless the first two pass.
  AdminState& state = AdminGlobalState();
  if (state.database.empty()) {
    std::fputs("missing database name\n", state.err);
    return 1;
  }
  // This looks at registrations on this host only.
  if (kvadmin::AdminRegisteredHere(state.database)) {
    std::fprintf(state.err, "Error:database %s is running on this host: stop it first (%s -d %s stop)\n",
                 state.database.c_str(), kvadmin::AdminProgramName(), state.database.c_str());
    return 1;
  }
  // Holds the service's status, and means something only when the outcome is kReplied.
  int32_t reply = 0;
  switch (kv::kvsm::SendRequest(state.database.c_str(), action, &reply)) {
    case kv::kvsm::ClientOutcome::kReplied:
      // A reply can still carry a refusal. Only status 1 leaves the switch and reaches the wait
      // below; any other value is printed as the service's error.
      if (reply == 1) break;
      PrintServiceStatus(state, static_cast<KvStatus>(reply));
      return 1;
    // Kept apart from the default case so that the user learns that the manager itself has to be
    // started.
    case kv::kvsm::ClientOutcome::kNoService:
      std::fputs("Error:the server manager (kv_kvsm) is not running on this host\n", state.err);
      return 1;
    case kv::kvsm::ClientOutcome::kBadArguments:
      std::fprintf(state.err, "Error:invalid request '%s' for database '%s'\n", action, state.database.c_str());
      return 1;
    default:
      std::fputs("Error:the server manager did not answer the request\n", state.err);
      return 1;
  }
  // Waiting must be asked for here: with wait_mode 0 the command ends as soon as the service has
  // accepted the request, whereas Stop waits by default.
  return state.wait_mode > 0 ? WaitUntilServing(state) : 0;
}

// The action is a template argument so that each instance is a plain function with the handler
// signature, which lets kCommands name it directly.
template <const char* Action>
int Request(int argc, char** argv) {
  const int answer = kvadmin::AdminNoOptions(argc, argv);
  return answer != kAdminContinue ? answer : ServiceRequest(Action);
}

// These are named arrays because a string literal cannot be a template argument. The text is also
// exactly what is sent to the service.
constexpr char kStart[] = "start";
constexpr char kRestart[] = "restart";
constexpr char kInitialize[] = "initialize";
constexpr char kDestroy[] = "destroy";
constexpr char kPreinitialize[] = "preinitialize";
constexpr char kRemap[] = "remap";
constexpr char kUpgrade[] = "upgrade";

int Stop(int argc, char** argv) {
  static const struct option kLong[] = {
      {"force", no_argument, nullptr, 'f'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  // Starts without force, so forcing a stop takes an explicit -f.
  uint32_t flags = 0;
  const int answer = AdminHandlerOptions(
      argc, argv, "-fh", kLong,
      " [-fh]\n  -f, --force   force shutdown (even if clients are still connected)\n"
      "  -h, --help    display this help and exit\n",
      [&](int opt, const char*) {
        if (opt == 'f') flags |= kShutdownForce;
        return kAdminContinue;
      });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  // The server is asked to wait unless waiting was declined, and the same test decides below
  // whether this command waits for it to go.
  if (state.wait_mode >= 0) flags |= kShutdownWait;
  // Connects by hand instead of through AdminWithConnection, because after a successful shutdown
  // there is no server left to disconnect from.
  if (kvadmin::AdminConnect(state, "kvsoper") != kAdminContinue) return 1;
  const KvStatus status = kvs_shutdown(flags);
  // The server is gone either way: the channel goes with the process.
  if (KV_STS_SUCCESS(status) || kvadmin::AdminSameStatus(status, kNoSuchServer)) {
    // Reads as (not waiting, or seen to be gone) ? 0 : 1. With waiting declined the second half is
    // not evaluated.
    return state.wait_mode < 0 || kvadmin::AdminWaitUntilGone(state) ? 0 : 1;
  }
  // The server refused and is still there, so this path alone reports the status and closes the
  // connection properly.
  kvadmin::AdminPrintStatus(state, status);
  kvadmin::AdminDisconnect(state);
  return 1;
}

// Also runs as "recyclelog". The one server call supplies the status for the exit code.
int Rotate(int argc, char** argv) {
  const int answer = kvadmin::AdminNoOptions(argc, argv);
  if (answer != kAdminContinue) return answer;
  return kvadmin::AdminWithConnection(AdminGlobalState(), "kvsoper", [] { return kvs_new_log_file(); });
}

int Collect(int argc, char** argv) {
  static const struct option kLong[] = {{"level", required_argument, nullptr, 'l'},
                                        {"timeout", required_argument, nullptr, 't'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  AdminState& state = AdminGlobalState();
  // Level 0 and no time limit apply when the options are absent.
  int level = 0;
  int minutes = 0;
  const int answer = AdminHandlerOptions(
      argc, argv, "-l:t:h", kLong,
      " [-lth]\n  -l, --level   version collect level 0,1 or 2 (0)\n"
      "  -t, --timeout max collect duration in minutes (0 unlimited)\n"
      "  -h, --help    display this help and exit\n",
      [&](int opt, const char* value) {
        if (opt == 'l') {
          level = std::atoi(value);
          // A level outside 0 to 2 ends the option reading with exit code 1, so nothing is sent to
          // the server.
          if (level < 0 || level > 2) {
            std::fputs("Invalid level value.\n", state.err);
            return 1;
          }
        } else if (opt == 't') {
          minutes = std::atoi(value);
        }
        return kAdminContinue;
      });
  if (answer != kAdminContinue) return answer;
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    // Without waiting this is the only request: a collect already running then comes back as its
    // status and is not retried.
    KvStatus status = kvs_collect_timeout(static_cast<uint32_t>(level), static_cast<uint32_t>(minutes));
    // Waits out the collect in progress and asks again. It is a loop because another client may
    // start a collect between the wait and the new request.
    while (state.wait_mode > 0 && kvadmin::AdminSameStatus(status, kVersionCollectActive)) {
      status = kvs_wait_for_adm_operation(kAdmCollect);
      // A failed wait ends the command, as retrying without knowing that the other collect is over
      // could spin.
      if (!KV_STS_SUCCESS(status)) return status;
      status = kvs_collect_timeout(static_cast<uint32_t>(level), static_cast<uint32_t>(minutes));
    }
    // The second wait is for the collect this command started. For example: active, wait, request
    // accepted, wait, done.
    if (KV_STS_SUCCESS(status) && state.wait_mode > 0) status = kvs_wait_for_adm_operation(kAdmCollect);
    return status;
  });
}

int Autocollect(int argc, char** argv) {
  // Both spellings of the disable option yield 'd', so the callback needs no case for either.
  static const struct option kLong[] = {{"enable", no_argument, nullptr, 'e'},
                                        {"disablet", no_argument, nullptr, 'd'},
                                        {"disable", no_argument, nullptr, 'd'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  // Calling the command with neither option enables the feature.
  bool enable = true;
  const int answer = AdminHandlerOptions(argc, argv, "-edh", kLong,
                                         " {-e|-d}\n  -e, --enable   enable autocollect (default)\n"
                                         "  -d, --disable  disable autocollect\n"
                                         "  -h, --help\t   display this help and exit\n",
                                         [&](int opt, const char*) {
                                           // The last of several options wins, and another letter
                                           // would leave the choice as it is.
                                           enable = opt == 'e' ? true : opt == 'd' ? false : enable;
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    const KvStatus status = kvs_set_autocollect(enable ? 1 : 0);
    // Confirmed only at raised verbosity, and only once the server has accepted the setting.
    if (KV_STS_SUCCESS(status) && state.verbosity > 0) {
      std::fprintf(state.out, "Autocollect %s on %s\n", enable ? "enabled" : "disabled",
                   state.database_argument.c_str());
    }
    return status;
  });
}

// One value of the server information, for the option that asks for it.
KvStatus PrintInfo(char option, const kvs_server_info& info, std::FILE* out) {
  // Receives the answers of the options that ask the server again: 't', 'e' and 'c'. Because of
  // those calls this function must run while the connection is open.
  int32_t value = 0;
  // Stays at success for the options that only print a field of info.
  KvStatus status = 1;
  switch (option) {
    case 'V':
      std::fprintf(out, "%d.%d.%d\n", info.server_version[0], info.server_version[1], info.server_version[2]);
      break;
    case 'd':
      std::fprintf(out, "%d.%d.%d\n", info.data_version[0], info.data_version[1], info.data_version[2]);
      break;
    case 't':
      status = kvs_time(&value);
      if (KV_STS_SUCCESS(status)) std::fprintf(out, "%i\n", value);
      break;
    case 'p':
      std::fprintf(out, "%i\n", static_cast<int32_t>(info.page_size));
      break;
    case 'l':
      std::fprintf(out, "%i\n", static_cast<int32_t>(info.last_backup));
      break;
    case 'e':
      status = kvs_tran_enabled(&value);
      // Any nonzero answer prints as 1, so scripts can compare with 0 and 1. The full list prints
      // yes or no instead.
      if (KV_STS_SUCCESS(status)) std::fprintf(out, "%d\n", value != 0 ? 1 : 0);
      break;
    case 'c':
      status = kvs_max_collect_time(&value);
      if (KV_STS_SUCCESS(status)) std::fprintf(out, "%i\n", value);
      break;
  }
  return status;
}

// Prints the same values as PrintInfo, but with labels.
KvStatus PrintAllInfo(const AdminState& state, const kvs_server_info& info) {
  int32_t now = 0;
  int32_t enabled = 0;
  int32_t collected = 0;
  // All three calls are made before the first line is printed, so a failure yields an error and no
  // half-finished list. Each call is skipped once one has failed.
  KvStatus status = kvs_time(&now);
  if (KV_STS_SUCCESS(status)) status = kvs_tran_enabled(&enabled);
  if (KV_STS_SUCCESS(status)) status = kvs_max_collect_time(&collected);
  if (!KV_STS_SUCCESS(status)) return status;
  std::FILE* out = state.out;
  std::fprintf(out, "Database: %s\n", state.database_argument.c_str());
  std::fprintf(out, "Current Time: %i\n", now);
  std::fprintf(out, "Server version: %d.%d.%d\n", info.server_version[0], info.server_version[1],
               info.server_version[2]);
  std::fprintf(out, "Datafile version: %d.%d.%d\n", info.data_version[0], info.data_version[1], info.data_version[2]);
  std::fprintf(out, "Page Size: %i\n", static_cast<int32_t>(info.page_size));
  std::fprintf(out, "Transaction Enabled: %s\n", enabled != 0 ? "yes" : "no");
  std::fprintf(out, "Last Backup Time: %i\n", static_cast<int32_t>(info.last_backup));
  std::fprintf(out, "Max Collect Time: %i\n", collected);
  return 1;
}

int Info(int argc, char** argv) {
  static const struct option kLong[] = {
      {"version", no_argument, nullptr, 'V'},     {"datafile", no_argument, nullptr, 'd'},
      {"time", no_argument, nullptr, 't'},        {"page-size", no_argument, nullptr, 'p'},
      {"last-backup", no_argument, nullptr, 'l'}, {"tran-enabled", no_argument, nullptr, 'e'},
      {"max-collect", no_argument, nullptr, 'c'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  // Collects the option letters in the order given, and a repeated letter is kept: "-t -V -t"
  // prints time, version, time, one value per line.
  std::string asked;
  const int answer = AdminHandlerOptions(argc, argv, "-Vdtplech", kLong,
                                         " [-Vtbltc]\n"
                                         "  -V, --version       server version\n"
                                         "  -d, --datafile      datafile version\n"
                                         "  -t, --time          current logical time\n"
                                         "  -p, --page-size     page size\n"
                                         "  -l, --last-backup   last backup time\n"
                                         "  -e, --tran-enabled  transactions enabled (1) or not (0)\n"
                                         "  -c, --max-collect   highest collected logical time\n"
                                         "  <no options>       list all above informations\n",
                                         [&](int opt, const char*) {
                                           // The letters are only noted here, because printing
                                           // needs a connection that is opened after the whole
                                           // command line has proved valid.
                                           asked += static_cast<char>(opt);
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    kvs_server_info info{};
    // Fetched once and shared by all the values asked for. The size tells the callee how large a
    // record the caller holds.
    KvStatus status = kvs_get_server_info(&info, sizeof(info));
    if (!KV_STS_SUCCESS(status)) return status;
    // No option at all selects the labelled list.
    if (asked.empty()) return PrintAllInfo(state, info);
    for (char option : asked) {
      status = PrintInfo(option, info, state.out);
      // Stops at the first value that fails; the values before it are already printed.
      if (!KV_STS_SUCCESS(status)) return status;
    }
    return status;
  });
}

// Works without a database connection: it asks the port monitors of this host which services they
// know, then merges the answers into one table.
int List(int argc, char** argv) {
  const int answer = kvadmin::AdminNoOptions(argc, argv, "-sd:h");
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  char* monitors = nullptr;
  KvStatus status = pm_list_portmons(&monitors);
  if (!KV_STS_SUCCESS(status)) {
    PrintServiceStatus(state, status);
    return 1;
  }
  // The names are copied into strings of their own, so the returned buffer can be freed at once.
  const std::vector<std::string> tags = kvadmin::AdminSplitNames(monitors);
  std::free(monitors);
  // Having no monitor is a valid answer, not an error, hence exit code 0.
  if (tags.empty()) {
    std::fputs("No transport available\n", state.out);
    return 0;
  }
  // One row of the table. Bit i of monitors is set when the monitor tags[i] lists the server, so
  // the order of tags must not change after this point.
  struct Listed {
    std::string name;
    uint32_t monitors = 0;
  };
  std::vector<Listed> servers;
  for (size_t i = 0; i < tags.size(); ++i) {
    int transport = 0;
    char* services = nullptr;
    // One failing monitor ends the command before any of the table is printed, since printing
    // starts only after all have answered.
    status = pm_list_services(tags[i].c_str(), &transport, &services);
    if (!KV_STS_SUCCESS(status)) {
      PrintServiceStatus(state, status);
      return 1;
    }
    for (const std::string& name : kvadmin::AdminSplitNames(services)) {
      // A server known to several monitors must appear once, so its name is looked up before a row
      // is added. Rows keep the order in which names were first seen.
      auto it = std::find_if(servers.begin(), servers.end(), [&](const Listed& s) { return s.name == name; });
      if (it == servers.end()) it = servers.insert(servers.end(), Listed{name, 0});
      // A server listed by the first and third monitor ends up with 1 | 4 = 5.
      it->monitors |= 1u << i;
    }
    std::free(services);
  }
  std::fprintf(state.out, "%d transport(s), %d server(s)\n", static_cast<int>(tags.size()),
               static_cast<int>(servers.size()));
  // Leaves the 15-wide name column empty above the server names, so each tag stands over its own
  // 10-wide column.
  std::fprintf(state.out, "%-15s", "");
  for (const std::string& tag : tags) std::fprintf(state.out, "%-10s", tag.c_str());
  std::fputs("\n", state.out);
  for (const Listed& server : servers) {
    std::fprintf(state.out, "%-15s", server.name.c_str());
    // Reads the bits back in tag order: 5 prints X, blank, X. A blank cell is padded to the same
    // width, which keeps later columns aligned.
    for (size_t i = 0; i < tags.size(); ++i) std::fprintf(state.out, "%-10s", (server.monitors >> i) & 1 ? "X" : "");
    std::fputs("\n", state.out);
  }
  return 0;
}

// Several names may lead to one handler: "prerestore" and "preinit" both send the action
// "preinitialize", and "shutdown" is the same as "stop".
const kvadmin::AdminCommand kCommands[] = {
    {"start", Request<kStart>},
    {"restart", Request<kRestart>},
    {"initialize", Request<kInitialize>},
    {"init", Request<kInitialize>},
    {"destroy", Request<kDestroy>},
    {"preinitialize", Request<kPreinitialize>},
    {"preinit", Request<kPreinitialize>},
    {"prerestore", Request<kPreinitialize>},
    {"remap", Request<kRemap>},
    {"upgrade", Request<kUpgrade>},
    {"stop", Stop},
    {"shutdown", Stop},
    {"rotate", Rotate},
    {"recyclelog", Rotate},
    {"collect", Collect},
    {"autocollect", Autocollect},
    {"info", Info},
    {"list", List},
};

}  // namespace

// Only the help lines are shown to users, so commands such as "destroy", "remap" and "upgrade"
// work without being listed there.
int main(int argc, char** argv) {
  return kvadmin::AdminProgramMain(
      "kv_server", "-p::sav::qVhd:", "-d [user:]dbname[@host[:port]] [-savqVuph] <command> [-h]...",
      {"start|restart      Start a database (the database needs to be initialized",
       "initialize         Initialize a database (destroy all data)",
       "prerestore         Initialize a database before restoring (see kv_backup restore -h)",
       "stop|shutdown      Stop the database", "rotate|recyclelog  Rotate log files",
       "collect            Start a version collect",
       "autocollect        Enable/disable the automatic version collect feature",
       "info               Retrieve information on a running database",
       "list               List all databases running on this host (cannot remotely list databases)"},
      kCommands, sizeof kCommands / sizeof kCommands[0], argc, argv);
}
