// The servers of this host: stored credentials, administration connections,
// server-management requests with their waits, and the database list.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvbase/sysinfo.h"
#include "kvrpc/kvs_ops.h"
#include "kvsadm/kvsadm.h"
#include "kvsadm_internal.h"
#include "portmon/kvsm_client.h"

namespace {

// Waits of the start and stop requests (fixed).
constexpr int kStartAttempts = 20;
// The start wait probes 20 times and sleeps 2 seconds after each failure, so it gives up after
// about 40 seconds of sleep. The stop wait sleeps 5 seconds first and then at most 10 times 2,
// about 25 in all.
constexpr int kStartPause = 2;
constexpr int kStopGrace = 5;
constexpr int kStopAttempts = 10;
constexpr int kStopPause = 2;
constexpr uint32_t kAdminPortSize = 65000;

// Both hold for the whole process and have one byte beyond the maximum for the terminator. An
// empty string means that nothing is stored.
char stored_user[KVSADM_CREDENTIAL_MAX + 1];
char stored_password[KVSADM_CREDENTIAL_MAX + 1];
char current_db[KVSADM_DBNAME_MAX + 1];
char current_node[16];

kvsadm_sleep_fn sleep_hook = nullptr;
kvsadm_connect_fn connect_hook = nullptr;

// Writing the terminator first lets strncat start from an empty string; it adds at most size - 1
// characters and then a terminator. A null text gives an empty string. The size must be at least
// 1, or size - 1 would wrap.
void CopyCut(char* destination, size_t size, const char* text) {
  destination[0] = '\0';
  if (text != nullptr) std::strncat(destination, text, size - 1);
}

void ClearCredentials() {
  std::memset(stored_user, 0, sizeof stored_user);
  std::memset(stored_password, 0, sizeof stored_password);
}

// A connection opened and closed at once; its status.
KvStatus Probe(const char* db, const char* client) {
  kvs_rpc_connection* handle = nullptr;
  // Going through kvsadm_connect means that a probe uses the stored credentials and the connect
  // hook, and that a bad database name comes back as its status.
  const KvStatus status = kvsadm_connect(&handle, db, client, 0, 0);
  if (KV_STS_SUCCESS(status)) kvs_disconnect(handle);
  return status;
}

}  // namespace

void kvsadm::Sleep(int seconds) {
  if (sleep_hook != nullptr) {
    sleep_hook(seconds);
  } else {
    kvs_process_sleep(seconds);
  }
}

// A null hook brings back the real call, here and for the connect hook.
void kvsadm_set_sleep_hook(kvsadm_sleep_fn hook) { sleep_hook = hook; }
void kvsadm_set_connect_hook(kvsadm_connect_fn hook) { connect_hook = hook; }

KvStatus kvsadm_set_user(const char* user, const char* password) {
  // Neither is cut: a cut user name is another user's, a cut password could never be typed back.
  if (user != nullptr && std::strlen(user) > KVSADM_CREDENTIAL_MAX) return STS_KVS_INVUSERNAMELEN;
  if (password != nullptr && std::strlen(password) > KVSADM_CREDENTIAL_MAX) return STS_KVS_INVPASSWDLEN;
  // Reached only when both lengths are accepted, so a refused call leaves the earlier pair in
  // place. Null arguments simply leave their buffer empty.
  ClearCredentials();
  CopyCut(stored_user, sizeof stored_user, user);
  CopyCut(stored_password, sizeof stored_password, password);
  return 1;
}

// Never set, set to an empty string and cleared all read as null. The pointer leads into the
// static buffer, so its text changes with the next kvsadm_set_user or successful start.
const char* kvsadm_user(void) { return stored_user[0] != '\0' ? stored_user : nullptr; }
const char* kvsadm_password(void) { return stored_password[0] != '\0' ? stored_password : nullptr; }

// Unlike the credentials, a database or node name that is too long is cut without an error.
void kvsadm_set_current_db(const char* db) { CopyCut(current_db, sizeof current_db, db); }
const char* kvsadm_current_db(void) { return current_db; }
void kvsadm_set_current_node(const char* node) { CopyCut(current_node, sizeof current_node, node); }
const char* kvsadm_current_node(void) { return current_node; }

// On every failure *handle is null, so the caller has something to close only after a success. The
// name is checked before the hook or the server access layer sees it.
KvStatus kvsadm_connect(kvs_rpc_connection** handle, const char* db, const char* client, uint32_t port_size,
                        int install_handler) {
  *handle = nullptr;
  const KvStatus name = kvsadm_check_dbname(db);
  if (!KV_STS_SUCCESS(name)) return name;
  char node[16];
  kvsadm_set_current_node(SysInfoNodeName(node));
  // The local node: the server access layer finds this host's servers itself.
  const kvsadm_connect_fn connect = connect_hook != nullptr ? connect_hook : &kvs_connect;
  KvStatus status = connect(handle, nullptr, db, kvsadm_user(), kvsadm_password(), client, port_size, 0);
  if (!KV_STS_SUCCESS(status)) {
    *handle = nullptr;
    return status;
  }
  // The caller asked for a connection with the handler, so a failed installation undoes the
  // connection and its status becomes the result.
  if (install_handler != 0) {
    status = kvs_install_process_handler();
    if (!KV_STS_SUCCESS(status)) {
      kvsadm_disconnect(*handle, status);
      *handle = nullptr;
    }
  }
  return status;
}

KvStatus kvsadm_connect_oper(kvs_rpc_connection** handle, const char* db) {
  return kvsadm_connect(handle, db, "kvsoper", kAdminPortSize, 1);
}

KvStatus kvsadm_connect_mon(kvs_rpc_connection** handle, const char* db) {
  return kvsadm_connect(handle, db, "kvsmon", 0, 0);
}

KvStatus kvsadm_connect_oos(kvs_rpc_connection** handle, const char* db) {
  return kvsadm_connect(handle, db, "kvsoos", kAdminPortSize, 1);
}

// Callers pass the status of their last call on the handle: after STS_KVS_DISCONNECT it is not
// closed again here. A null handle is accepted.
void kvsadm_disconnect(kvs_rpc_connection* handle, KvStatus status) {
  if (handle != nullptr && status != STS_KVS_DISCONNECT) kvs_disconnect(handle);
}

KvStatus kvsadm_kvsm_request(const char* db, const char* action, int wait) {
  const KvStatus name = kvsadm_check_dbname(db);
  if (!KV_STS_SUCCESS(name)) return name;
  int32_t reply = 0;
  switch (kv::kvsm::SendRequest(db, action, &reply)) {
    case kv::kvsm::ClientOutcome::kReplied:
      // Delivery and acceptance are separate: a request that got its reply still fails unless the
      // reply is 1.
      if (reply != 1) return STS_ADM_FORKFAIL;
      break;
    case kv::kvsm::ClientOutcome::kWriteFailed: return STS_ADM_KVSMWRPIPE;
    case kv::kvsm::ClientOutcome::kReadFailed: return STS_ADM_KVSMRDPIPE;
    case kv::kvsm::ClientOutcome::kBadArguments: return STS_ADM_INVDATABASENAME;
    default: return STS_ADM_KVSMNOPIPE;
  }
  // Without the wait, success means only that the request was accepted, not that the server can be
  // reached yet.
  return wait != 0 ? kvsadm_wait_server(db) : KvStatus{1};
}

KvStatus kvsadm_wait_server(const char* db) {
  KvStatus status = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    status = Probe(db, "kvsmon");
    // A refusal of the credentials also ends the wait, since a server had to be there to refuse.
    // Other failures count as not ready yet, and the last one is returned when the attempts run
    // out.
    if (KV_STS_SUCCESS(status) || status == STS_KVS_OPDENIED) return status;
    kvsadm::Sleep(kStartPause);
  }
  return status;
}

KvStatus kvsadm_start_db(const char* db, int wait) {
  const KvStatus status = kvsadm_kvsm_request(db, "start", wait);
  if (!KV_STS_SUCCESS(status)) return status;
  // Later connections then go out without a user until kvsadm_set_user is called again. After a
  // failure the credentials stay for another try.
  ClearCredentials();
  return 1;
}

KvStatus kvsadm_init_db(const char* db, int wait) {
  const KvStatus status = kvsadm_kvsm_request(db, "initialize", wait);
  // STS_KVS_OPDENIED counts as success here, unlike in kvsadm_start_db, because the new server has
  // answered. STS_KVS_NOSECURITY also becomes 1 below, but leaves the credentials stored.
  if (KV_STS_SUCCESS(status) || status == STS_KVS_OPDENIED) {
    ClearCredentials();
    return 1;
  }
  return status == STS_KVS_NOSECURITY ? KvStatus{1} : status;
}

KvStatus kvsadm_preinit_db(const char* db, int wait) { return kvsadm_kvsm_request(db, "preinitialize", wait); }

KvStatus kvsadm_stop_db(const char* db, int force, int wait) {
  kvs_rpc_connection* handle = nullptr;
  const KvStatus connected = kvsadm_connect_oper(&handle, db);
  if (!KV_STS_SUCCESS(connected)) return connected;
  const KvStatus status = kvs_shutdown(force != 0 ? 1 : 0);
  if (force == 0 || KV_STS_SUCCESS(status)) {
    kvs_disconnect(handle);
    // The connection is closed before the wait begins, and the wait follows only an accepted
    // shutdown.
    return wait != 0 && KV_STS_SUCCESS(status) ? kvsadm_wait_server_gone(db) : status;
  }
  kvsadm_disconnect(handle, status);
  return status;
}

KvStatus kvsadm_wait_server_gone(const char* db) {
  kvsadm::Sleep(kStopGrace);
  for (int attempt = 0; attempt < kStopAttempts; ++attempt) {
    // Only STS_KVS_NOSUCHSERVER proves the server gone; a connection or any other error keeps the
    // loop going until STS_KVS_NONEXCLUSIVE is returned.
    if (Probe(db, "kvsoper") == STS_KVS_NOSUCHSERVER) return 1;
    kvsadm::Sleep(kStopPause);
  }
  return STS_KVS_NONEXCLUSIVE;
}

int kvsadm_db_preinited(const char* db) { return Probe(db, "kvsbase") == STS_KVS_SERVERPREINITED ? 1 : 0; }

KvStatus kvsadm_server_info(const char* db, void* info40) {
  kvs_rpc_connection* handle = nullptr;
  KvStatus status = kvsadm_connect_oper(&handle, db);
  if (!KV_STS_SUCCESS(status)) return status;
  status = kvs_get_server_info(static_cast<kvs_server_info*>(info40), 40);
  kvsadm_disconnect(handle, status);
  return status;
}

// The list is a ring whose head carries no entry. The cast from node to entry needs links to be
// the first member. Case is ignored and equal names keep their order of arrival: Beta goes after
// beta and before gamma. When no greater name exists, the loop stops at the head and the entry
// goes last.
void kvsadm_db_list_insert(llist_node* list, kvsadm_db_entry* entry) {
  llist_node* node = list->next;
  while (node != list && strcasecmp(reinterpret_cast<kvsadm_db_entry*>(node)->name, entry->name) <= 0) {
    node = node->next;
  }
  llist_insert(node->prev, &entry->links);
}

KvStatus kvsadm_db_list(llist_node** list, int* count) {
  *count = 0;
  *list = static_cast<llist_node*>(std::malloc(sizeof(llist_node)));
  if (*list == nullptr) return STS_ADM_NOMALLOC;
  (*list)->next = (*list)->prev = *list;
  char path[KVSADM_PATH_SIZE];
  // A scan left open by an earlier caller would otherwise continue from its old place and miss
  // files.
  kvsadm::CloseScan(kvsadm::kConfigScan);
  while (kvsadm_cfg_file_next(path) != nullptr) {
    const char* slash = std::strrchr(path, '/');
    std::string name = slash != nullptr ? slash + 1 : path;
    kvsadm_file_info info{};
    if (name.empty() || !kvsadm_db_has_local_silo(name.c_str()) || kvsadm_cfg_file_info(path, &info) != 1) continue;
    // Cuts at the last dot, so demo.cfg gives the database name demo.
    name.resize(name.rfind('.'));
    kvs_rpc_connection* handle = nullptr;
    const KvStatus status = kvsadm_connect_oper(&handle, name.c_str());
    if (KV_STS_SUCCESS(status)) kvs_disconnect(handle);
    // A successful connection makes state 1 and a missing server state 2. A database that fails in
    // another way, such as a refused login, is left out of the list and the count.
    if (!KV_STS_SUCCESS(status) && status != STS_KVS_NOSUCHSERVER) continue;
    auto* entry = static_cast<kvsadm_db_entry*>(std::calloc(1, sizeof(kvsadm_db_entry)));
    if (entry == nullptr) {
      // Leaving in the middle of the loop must end the scan and free the entries gathered so far,
      // as the caller gets a null list.
      kvsadm::CloseScan(kvsadm::kConfigScan);
      kvsadm_list_free(*list);
      *list = nullptr;
      *count = 0;
      return STS_ADM_NOMALLOC;
    }
    CopyCut(entry->name, sizeof entry->name, name.c_str());
    entry->state = KV_STS_SUCCESS(status) ? 1 : 2;
    entry->access = info.access;
    kvsadm_access_text(info.access, entry->access_text);
    std::strcpy(entry->created, info.created);
    std::strcpy(entry->owner, info.owner);
    kvsadm_db_list_insert(*list, entry);
    ++*count;
  }
  return 1;
}
