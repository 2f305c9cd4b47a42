// kv_pmadm: shows and changes the state of this host's port monitor, lists its
// registered services and removes one.
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvbase/aoc.h"
#include "kvbase/filetools.h"
#include "kvbase/settings.h"
#include "portmon/pm_admin.h"
#include "portmon/pm_files.h"
#include "portmon/pm_messages.h"
#include "portmon/pm_wire.h"

namespace {

// Longest transport name printed in a listing.
constexpr size_t kTransportPrintMax = 70;

// Carries out one administration command per run. The options are reduced to a single Action, the
// environment is settled, and TalkToMonitor then sends the matching command over the monitor's
// pipes and lets a Show function print the reply. The return values of those functions become the
// exit code: 0 for success and 1 for failure.
enum class Action { kNone, kStatus, kEnable, kDisable, kList, kRemove, kHelp };

void PrintSyntaxLines() {
  fputs("  kv_pmadm -L \n", stdout);
  fputs("  kv_pmadm -r -S svctag\n", stdout);
  fputs("  kv_pmadm -d \n", stdout);
  fputs("  kv_pmadm -e \n", stdout);
  fputs("  kv_pmadm -h\n", stdout);
  fputs("\n", stdout);
}

int SyntaxError() {
  fputs("Wrong number of arguments, command syntax is:\n", stdout);
  PrintSyntaxLines();
  return 1;
}

void Print(KvStatus status, const char* argument = nullptr) {
  if (argument != nullptr) {
    pm_putsts(stdout, nullptr, status, 1, argument);
  } else {
    pm_putsts(stdout, nullptr, status, 0);
  }
}

int Fail(KvStatus status, const char* argument = nullptr) {
  Print(status, argument);
  return 1;
}

// Settles KORVANE_CFG and KORVANE_LOG, deriving missing ones from KORVANE_HOME.
KvStatus CheckEnvironment() {
  const char* home = kvs_getenv_registry("KORVANE_HOME");
  const char* config = kvs_getenv_registry("KORVANE_CFG");
  const char* log = kvs_getenv_registry("KORVANE_LOG");
  // KORVANE_HOME may be missing only if both other variables are set. Past this line home is not
  // null wherever a path is built from it.
  if ((config == nullptr || log == nullptr) && home == nullptr) return STS_PMADM_NOKVROOT;
  if (config != nullptr && !ft_isadirectory(config)) return STS_PMADM_CONFIGNOEXIST;
  if (log != nullptr && !ft_isadirectory(log)) return STS_PMADM_LOGNOEXIST;
  if (config == nullptr && log == nullptr && !ft_isadirectory(home)) return STS_PMADM_ROOTNOEXIST;
  // The derived value goes into the environment because the port monitor's file functions look
  // their directories up there. A home of /opt/kv gives /opt/kv/config.
  if (config == nullptr &&
      !KV_STS_SUCCESS(kvs_setenv("KORVANE_CFG", (std::string(home) + "/config").c_str()))) {
    return STS_PMADM_INSFMEM;
  }
  if (log == nullptr && !KV_STS_SUCCESS(kvs_setenv("KORVANE_LOG", (std::string(home) + "/log").c_str()))) {
    return STS_PMADM_INSFMEM;
  }
  return STS_PMADM_NORMAL;
}

bool AnsweredByUs(const pm_admin_reply& reply) {
  return reply.kind == PM_REPLY_ANSWERED && aoccasecmp(reply.tag, PM_TAG) == 0;
}

int ShowState(const pm_admin_reply& reply, KvStatus message) {
  const char* name = pm_state_name(reply.state);
  // A state number without a name counts as a bad answer, just like a reply of another kind or
  // from another tag, so name is not null when printed.
  if (!AnsweredByUs(reply) || name == nullptr) return Fail(STS_PMADM_BADANSWER);
  Print(message, name);
  return 0;
}

int ShowRemoval(const pm_admin_reply& reply, const char* service) {
  // For a removal the state field carries its outcome, not the state of the monitor. A name that
  // was not registered is reported but still ends with 0.
  if (reply.state == PM_REMOVE_FAILED) return Fail(STS_PMADM_SVCRMFAILED, service);
  if (reply.state == PM_REMOVE_NOT_REGISTERED) {
    Print(STS_PMADM_SVCNOREGISTER, service);
    return 0;
  }
  Print(STS_PMADM_SVCREMOVED, service);
  return 0;
}

int ShowList(int reader, const pm_admin_reply& reply) {
  int result = ShowState(reply, STS_PMADM_PMSTATE);
  if (result != 0) return result;
  // The payload must hold at least the transport name, so an empty one cannot be a valid list.
  if (reply.length == 0) return Fail(STS_PMADM_BADANSWER);
  std::string payload;
  KvStatus status = pm_admin_read_payload(reader, reply.length, &payload);
  if (!KV_STS_SUCCESS(status)) return Fail(status);
  // The payload reads like "tcp-SALES:STOCK": the transport up to the first dash, then the service
  // names separated by colons. Without a dash the whole payload is the transport and no names
  // follow.
  const size_t dash = payload.find('-');
  std::string transport = payload.substr(0, dash);
  if (transport.size() > kTransportPrintMax) transport.resize(kTransportPrintMax);
  Print(STS_PMADM_TRPTYPE, transport.c_str());
  std::vector<std::string> names;
  if (dash != std::string::npos) {
    const std::string rest = payload.substr(dash + 1);
    size_t start = 0;
    // With "SALES:STOCK" the first pass takes SALES and moves start to 6; the second finds no
    // colon, takes STOCK and stops. Start may equal the size, after a final colon or for an empty
    // rest, and substr then gives an empty name.
    while (start <= rest.size()) {
      const size_t colon = rest.find(':', start);
      const std::string name =
          rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!name.empty()) names.push_back(name);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  if (names.empty()) {
    Print(STS_PMADM_NOSVCLIST);
    return 0;
  }
  Print(STS_PMADM_SVCLIST);
  for (const std::string& name : names) printf("%s\n", name.c_str());
  return 0;
}

int TalkToMonitor(Action action, const char* service) {
  // Tested before the pipes are opened, so a stopped monitor gets its own message instead of a
  // pipe error.
  if (!pm_is_running(PM_TAG, nullptr)) return Fail(STS_PMADM_PMNORUNNING);
  int reader = -1;
  int writer = -1;
  KvStatus status = pm_open_admin_pipes(PM_TAG, &reader, &writer);
  if (!KV_STS_SUCCESS(status)) return Fail(status);
  // Stands for kStatus, which has no case below; main deals with kNone and kHelp before calling
  // here.
  int command = PM_ADMIN_STATUS;
  switch (action) {
    case Action::kEnable:
      command = PM_ADMIN_ENABLE;
      break;
    case Action::kDisable:
      command = PM_ADMIN_DISABLE;
      break;
    case Action::kList:
      command = PM_ADMIN_LIST;
      break;
    case Action::kRemove:
      command = PM_ADMIN_REMOVE;
      break;
    default:
      break;
  }
  pm_admin_reply reply{};
  status = pm_admin_request(reader, writer, command, &reply, service);
  int result;
  if (!KV_STS_SUCCESS(status)) {
    result = Fail(status);
  } else if (action == Action::kStatus) {
    result = ShowState(reply, STS_PMADM_PMSTATE);
  } else if (action == Action::kEnable || action == Action::kDisable) {
    result = ShowState(reply, STS_PMADM_PMNEWSTATE);
  } else if (action == Action::kRemove) {
    result = ShowRemoval(reply, service);
  } else {
    // The reader must still be open here, because ShowList fetches the payload from it after the
    // fixed reply.
    result = ShowList(reader, reply);
  }
  // The branches above store their result instead of returning, so both pipe ends are closed on
  // success and failure alike.
  pm_admin_close(reader, writer);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // A monitor that dies while we write to it must give a failed write, not kill us.
  signal(SIGPIPE, SIG_IGN);
  Action action = Action::kNone;
  const char* service = nullptr;
  bool bad = false;
  // Silences getopt's own messages; a wrong option is answered by SyntaxError alone.
  opterr = 0;
  int option;
  while ((option = getopt(argc, argv, "hdelLrS:")) != -1) {
    Action chosen = Action::kNone;
    switch (option) {
      case 'h':
        chosen = Action::kHelp;
        break;
      case 'd':
        chosen = Action::kDisable;
        break;
      case 'e':
        chosen = Action::kEnable;
        break;
      case 'l':
        chosen = Action::kStatus;
        break;
      case 'L':
        chosen = Action::kList;
        break;
      case 'r':
        chosen = Action::kRemove;
        break;
      case 'S':
        if (service != nullptr) bad = true;
        service = optarg;
        // Jumps to the next option, past the assignment of action, since -S only names the service
        // and is no action itself.
        continue;
      default:
        bad = true;
        continue;
    }
    // A second action is refused even if it repeats the first: "-l -l" is as wrong as "-d -e".
    if (action != Action::kNone) bad = true;
    action = chosen;
  }
  if (optind < argc) bad = true;
  // A service name must be given exactly when the action is a removal. "-r" alone compares true
  // with false and "-l -S HR" false with true, so both are bad; "-r -S HR" compares equal.
  if (action == Action::kNone || (action == Action::kRemove) != (service != nullptr)) bad = true;
  if (bad) return SyntaxError();
  // Handled before CheckEnvironment, so the syntax can be shown without any KORVANE variable set.
  if (action == Action::kHelp) {
    PrintSyntaxLines();
    return 1;
  }
  KvStatus status = CheckEnvironment();
  if (!KV_STS_SUCCESS(status)) return Fail(status);
  return TalkToMonitor(action, service);
}
