// The servers registered with the port monitors of this host: the names of their listings,
// whether a database's server is among them, and the wait for a stopping server to leave.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kvadmin/commands.h"
#include "kvbase/sysinfo.h"
#include "portmon/pm_list.h"

namespace kvadmin {

namespace {

// A stopping server ends its sessions and closes its store before it leaves the port
// monitor; a large store may take a while.
constexpr auto kStopWait = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(100);

bool IsThisHost(const std::string& host) {
  char node[SYSINFO_NAME_BUF] = {};
  return host.empty() || strcasecmp(host.c_str(), "localhost") == 0 || host.rfind("127.", 0) == 0 || host == "::1" ||
         strcasecmp(host.c_str(), SysInfoNodeName(node)) == 0;
}

}  // namespace

std::vector<std::string> AdminSplitNames(const char* list) {
  std::vector<std::string> words;
  if (list == nullptr) return words;
  const std::string text = list;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool AdminRegisteredHere(const std::string& database) {
  char* monitors = nullptr;
  if (!KV_STS_SUCCESS(pm_list_portmons(&monitors))) return false;
  const std::vector<std::string> tags = AdminSplitNames(monitors);
  std::free(monitors);
  for (const std::string& tag : tags) {
    int transport = 0;
    char* services = nullptr;
    if (!KV_STS_SUCCESS(pm_list_services(tag.c_str(), &transport, &services))) continue;
    const std::vector<std::string> names = AdminSplitNames(services);
    std::free(services);
    for (const std::string& name : names) {
      if (strcasecmp(name.c_str(), database.c_str()) == 0) return true;
    }
  }
  return false;
}

bool AdminWaitUntilGone(const AdminState& state) {
  if (!IsThisHost(state.host)) return true;
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (AdminRegisteredHere(state.database)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(state.err, "Error:the server of database %s still runs %d seconds after the stop\n",
                   state.database.c_str(), static_cast<int>(kStopWait.count()));
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace kvadmin
