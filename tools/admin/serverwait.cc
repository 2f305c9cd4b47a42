// Whether a server of a database is registered with the port monitors of this host, and
// the wait for a stopping server to leave them.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Whether a ':' separated list holds `name`, ignoring case.
bool ListNames(const char* list, const std::string& name) {
  if (list == nullptr) return false;
  const std::string text = list;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start && strcasecmp(text.substr(start, end - start).c_str(), name.c_str()) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool IsThisHost(const std::string& host) {
  char node[SYSINFO_NAME_BUF] = {};
  return host.empty() || strcasecmp(host.c_str(), "localhost") == 0 || host.rfind("127.", 0) == 0 || host == "::1" ||
         strcasecmp(host.c_str(), SysInfoNodeName(node)) == 0;
}

}  // namespace

bool AdminRegisteredHere(const std::string& database) {
  char* monitors = nullptr;
  if (!KV_STS_SUCCESS(pm_list_portmons(&monitors)) || monitors == nullptr) return false;
  std::vector<std::string> tags;
  for (const char* tag = std::strtok(monitors, ":"); tag != nullptr; tag = std::strtok(nullptr, ":")) tags.push_back(tag);
  std::free(monitors);
  for (const std::string& tag : tags) {
    int transport = 0;
    char* services = nullptr;
    if (!KV_STS_SUCCESS(pm_list_services(tag.c_str(), &transport, &services))) continue;
    const bool listed = ListNames(services, database);
    std::free(services);
    if (listed) return true;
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
