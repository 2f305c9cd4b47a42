// Port-monitor listings for administration tools.
#include "portmon/pm_list.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kvbase/filetools.h"
#include "kvbase/settings.h"
#include "portmon/pm_admin.h"
#include "portmon/pm_files.h"
#include "portmon/pm_messages.h"
#include "portmon/pm_wire.h"

namespace {

// A heap copy for the caller, or null for an empty text.
bool HandOut(const std::string& text, char** out) {
  *out = nullptr;
  // Null with true means there was nothing to list; null with false means the copy could not be
  // allocated.
  if (text.empty()) return true;
  *out = strdup(text.c_str());
  return *out != nullptr;
}

}  // namespace

// Finds monitors by their table files for this node and keeps the tags whose pid file shows a live
// monitor. With none running it succeeds and leaves the list null.
KvStatus pm_list_portmons(char** list) {
  *list = nullptr;
  const char* directory = kvs_getenv_registry("KORVANE_CFG");
  if (directory == nullptr) return STS_PMADM_NOKVCONFIG;
  char pattern[128];
  if (!pm_table_regex(pattern, sizeof pattern)) return STS_SS_ABORT;
  ft_search search;
  if (!KV_STS_SUCCESS(ft_search_init(directory, pattern, &search))) return STS_SS_ABORT;
  std::string tags;
  tags.reserve(64);
  char path[FT_PATH_BUF];
  while (KV_STS_SUCCESS(ft_search_pattern(&search, path))) {
    char tag[PM_TAG_SIZE];
    pm_tag_from_path(path, tag);
    if (tag[0] == '\0' || !pm_is_running(tag, nullptr)) continue;
    tags.append(tag);
    tags.push_back(':');
  }
  ft_search_free(&search);
  // Each tag was added with a colon after it, so "A:B:" becomes "A:B".
  if (!tags.empty()) tags.pop_back();
  return HandOut(tags, list) ? KvStatus{1} : KvStatus{STS_SS_INSFMEM};
}

// On STS_SS_ABORT the list is null and transport_index is left unset.
KvStatus pm_list_services(const char* tag, int* transport_index, char** list) {
  *list = nullptr;
  if (!pm_is_running(tag, nullptr)) return STS_SS_ABORT;
  int reader = -1;
  int writer = -1;
  if (!KV_STS_SUCCESS(pm_open_admin_pipes(tag, &reader, &writer))) return STS_SS_ABORT;
  pm_admin_reply reply{};
  std::string payload;
  KvStatus status = pm_admin_request(reader, writer, PM_ADMIN_LIST, &reply, nullptr);
  if (KV_STS_SUCCESS(status) && reply.length != 0)
    status = pm_admin_read_payload(reader, reply.length, &payload);
  // Closed before the status is tested, so a failed request does not leak the pipes.
  pm_admin_close(reader, writer);
  if (!KV_STS_SUCCESS(status)) return STS_SS_ABORT;
  // The monitor sends its transport, then a dash and the names joined by colons: "x-A:B" gives "x"
  // and "A:B". Without registrations there is no dash and the whole text is the transport.
  const size_t dash = payload.find('-');
  const std::string transport = payload.substr(0, dash);
  *transport_index = pm_transport_index(transport.c_str());
  // Without this test npos + 1 would wrap to 0 and return the transport as a name.
  const std::string names = dash == std::string::npos ? std::string() : payload.substr(dash + 1);
  return HandOut(names, list) ? KvStatus{1} : KvStatus{STS_SS_INSFMEM};
}
