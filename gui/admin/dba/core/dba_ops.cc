// The administration tool's server operations: server-management requests and the wait
// for a started server, the administrator check with the stored credentials, the
// database list with its on-line marks, and the one-call administration connections.
#include "kvdba/dba_ops.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kvbase/sysinfo.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvsmon/kvsmon.h"
#include "portmon/pm_list.h"

namespace {

// Twenty attempts hold at most 19 pauses, so 38 s of pausing; the time spent inside the attempts
// comes on top, and online_timeout bounds the sum.
constexpr int kWaitAttempts = 20;
constexpr int kWaitPause = 2;
// A server told to stop leaves the port monitors' lists within a moment; 30 s at most.
constexpr int kOfflineAttempts = 30;
constexpr int kOfflinePause = 1;
// dba_mark_online turns this status of pm_list_portmons into STS_ADM_NOPORTMONINFOS; other
// failures pass through unchanged.
constexpr KvStatus kPmAbort = 0x0BE88054;

// Held while dba_credentials copies the pair and while dba_check_admin replaces it, so a reader
// here cannot get a new user with an old password.
std::mutex credentials_lock;
dba_sleep_fn sleep_hook = nullptr;
// Seconds for one whole dba_wait_server call. It stays above zero, because the setter turns zero
// and negative values into 120.
int online_timeout = 120;

void Sleep(int seconds) {
  if (sleep_hook != nullptr) {
    sleep_hook(seconds);
  } else {
    kvs_process_sleep(seconds);
  }
}

// The size must be at least 1: strncat adds up to size - 1 characters and then the terminator.
// Null text leaves an empty string, longer text is cut.
void Copy(char* destination, size_t size, const char* text) {
  destination[0] = '\0';
  if (text != nullptr) std::strncat(destination, text, size - 1);
}

// Copy makes null and empty credentials look alike; both become null again here before they go to
// a connection call.
const char* NoneIfEmpty(const char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

// A connection to a database of this host under the given name with the stored (or the
// given) credentials; the name is checked before it reaches the server.
KvStatus Connect(kvs_rpc_connection** handle, const char* db, const char* user, const char* password,
                 const char* client, int32_t priority) {
  *handle = nullptr;
  const KvStatus name = kvsadm_check_dbname(db);
  if (!KV_STS_SUCCESS(name)) return name;
  const KvStatus status = kvs_connect(handle, nullptr, db, user, password, client, 0, priority);
  // Callers may rely on this: after a failure the handle is null, after success they own an open
  // connection.
  if (!KV_STS_SUCCESS(status)) *handle = nullptr;
  return status;
}

KvStatus ConnectStored(kvs_rpc_connection** handle, const char* db, const char* client, int32_t priority) {
  char user[32];
  char password[32];
  // The lock is held only for this copy, not during the connect, so a slow server does not block
  // other users of the credentials.
  dba_credentials(user, password);
  return Connect(handle, db, NoneIfEmpty(user), NoneIfEmpty(password), client, priority);
}

KvStatus InstallHandler(kvs_rpc_connection* handle) {
  const KvStatus status = kvs_install_process_handler();
  // A failure closes the connection here, but the caller's pointer keeps its old value and must be
  // neither used nor closed again.
  if (!KV_STS_SUCCESS(status)) kvsadm_disconnect(handle, status);
  return status;
}

KvStatus ConnectOper(kvs_rpc_connection** handle, const char* db) {
  KvStatus status = ConnectStored(handle, db, "kvsoper", 0);
  if (!KV_STS_SUCCESS(status)) return status;
  status = InstallHandler(*handle);
  // InstallHandler has already closed the connection; clearing the pointer keeps the rule that a
  // failed connect leaves no handle behind.
  if (!KV_STS_SUCCESS(status)) *handle = nullptr;
  return status;
}

// The operator pattern: connect, one call, an optional wait for the operation, close.
template <typename Call>
KvStatus Operate(const char* db, int wait_operation, Call call) {
  kvs_rpc_connection* handle = nullptr;
  KvStatus status = ConnectOper(&handle, db);
  if (!KV_STS_SUCCESS(status)) return status;
  // The call gets no handle: the kvs_ operations take no connection argument, so they have to run
  // between the connect and the disconnect.
  status = call();
  if (KV_STS_SUCCESS(status) && wait_operation != 0) {
    // The wait needs the connection too and therefore comes before the close. It is skipped when
    // the call failed or when wait_operation is 0.
    status = kvs_wait_for_adm_operation(static_cast<uint32_t>(wait_operation));
  }
  if (!KV_STS_SUCCESS(status)) {
    // The status of the call or of the wait is what the caller gets; only after success does the
    // result of closing count.
    kvsadm_disconnect(handle, status);
    return status;
  }
  return kvs_disconnect(handle);
}

// The user routines close whatever the call gave and return the call's status.
template <typename Call>
KvStatus OperateUser(const char* db, Call call) {
  kvs_rpc_connection* handle = nullptr;
  const KvStatus connected = ConnectOper(&handle, db);
  if (!KV_STS_SUCCESS(connected)) return connected;
  const KvStatus status = call();
  kvsadm_disconnect(handle, status);
  return status;
}

llist_node* NewSentinel() {
  auto* list = static_cast<llist_node*>(std::malloc(sizeof(llist_node)));
  // The list is circular: an empty one points to itself in both directions, and a walk ends when
  // it is back at the sentinel.
  if (list != nullptr) list->next = list->prev = list;
  return list;
}

// A list built over one connection: next(record) fills a zeroed record and says whether
// to keep it (1), whether the enumeration ended normally (0) or failed (a status via
// *failure).
template <typename Record, typename Next>
KvStatus Enumerate(const char* db, llist_node** list, int* count, bool close_first, Next next) {
  *list = nullptr;
  *count = 0;
  kvs_rpc_connection* handle = nullptr;
  KvStatus status = ConnectOper(&handle, db);
  if (!KV_STS_SUCCESS(status)) return status;
  llist_node* sentinel = NewSentinel();
  if (sentinel == nullptr) {
    kvs_disconnect(handle);
    return STS_ADM_NOMALLOC;
  }
  int made = 0;
  for (;;) {
    // Zeroed memory means that fields which next leaves alone read as 0 or as empty strings.
    auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (record == nullptr) {
      status = STS_ADM_NOMALLOC;
      break;
    }
    // Starts false, so a next that returns success without touching it ends the list normally. The
    // record of that last round was never linked and is freed separately.
    bool more = false;
    status = next(record, &more);
    if (!KV_STS_SUCCESS(status) || !more) {
      std::free(record);
      break;
    }
    llist_insert(sentinel->prev, &record->links);
    ++made;
  }
  // Taken before the connection is closed, because the close below may overwrite status.
  const bool ended = KV_STS_SUCCESS(status);
  if (!ended || close_first) {
    kvsadm_disconnect(handle, status);
  } else {
    status = kvs_disconnect(handle);
  }
  if (!ended) {
    // Frees the records gathered so far as well; a failed enumeration gives no partial list, and
    // the caller keeps the null and 0 set at the start.
    kvsadm_list_free(sentinel);
    return status;
  }
  *list = sentinel;
  *count = made;
  return 1;
}

// Keeps printable characters and blanks only.
bool PrintableName(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    // The cast matters: isprint is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    if (!std::isprint(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

}  // namespace

void dba_set_sleep_hook(dba_sleep_fn hook) {
  sleep_hook = hook;
  // The monitor library gets the same hook, so its waits and the pauses in this file are replaced
  // together. Null brings back kvs_process_sleep here.
  kvsmon_set_sleep_function(hook);
}
void dba_set_online_timeout(int seconds) { online_timeout = seconds > 0 ? seconds : 120; }

void dba_credentials(char user[32], char password[32]) {
  std::lock_guard<std::mutex> lock(credentials_lock);
  Copy(user, 32, kvsadm_user());
  Copy(password, 32, kvsadm_password());
}

KvStatus dba_kvsm_request(const char* host, const char* db, const char* action, int wait) {
  // The request itself does not use host; only the wait for the server does. With wait 0 the
  // result says nothing about whether the server is on line yet.
  const KvStatus status = kvsadm_kvsm_request(db, action, 0);
  if (!KV_STS_SUCCESS(status) || wait == 0) return status;
  return dba_wait_server(host, db);
}

// Up to 20 waits for the server to come on line, 2 seconds apart, with the stored
// credentials; the overall limit is shared by all of them.
KvStatus dba_wait_server(const char* host, const char* db) {
  KvStatus status = kvsadm_check_dbname(db);
  if (!KV_STS_SUCCESS(status)) return status;
  char user[32];
  char password[32];
  dba_credentials(user, password);
  int waited = 0;
  for (int attempt = 1;; ++attempt) {
    int32_t spent = 0;
    // Each attempt gets only what is left of the limit. With 120 s, an attempt that spent 50 s and
    // a pause of 2 s leave 68 s for the next one.
    status = kvsmon_wait_online_within(host, db, NoneIfEmpty(user), NoneIfEmpty(password), online_timeout - waited,
                                       &spent);
    waited += spent;
    // A denied operation ends the loop at once, since every further attempt would send the same
    // copied credentials.
    if (KV_STS_SUCCESS(status) || status == STS_KVS_OPDENIED) return status;
    // Stopping when the pause would use up the limit keeps the time passed to the next attempt
    // above zero: at 118 of 120 s the last status is returned without another pause.
    if (attempt == kWaitAttempts || waited + kWaitPause >= online_timeout) return status;
    Sleep(kWaitPause);
    waited += kWaitPause;
  }
}

KvStatus dba_start_db(const char* host, const char* db, int wait) {
  const KvStatus status = dba_kvsm_request(host, db, "start", wait);
  if (!KV_STS_SUCCESS(status)) return status;
  // A successful start is followed by the administrator check with null credentials, so the result
  // may be a failure although the start request succeeded.
  return dba_check_admin(nullptr, nullptr);
}

KvStatus dba_init_db(const char* host, const char* db, int wait) {
  KvStatus status = dba_kvsm_request(host, db, "initialize", wait);
  // A server without security has no administrator to check, so this status counts as success,
  // both here and after the check below.
  if (status == STS_KVS_NOSECURITY) return 1;
  // A denied operation is not final at this point: the check that follows decides with its own
  // connection.
  if (!KV_STS_SUCCESS(status) && status != STS_KVS_OPDENIED) return status;
  status = dba_check_admin(nullptr, nullptr);
  return status == STS_KVS_NOSECURITY ? KvStatus{1} : status;
}

KvStatus dba_preinit_db(const char* host, const char* db, int wait) {
  return dba_kvsm_request(host, db, "preinitialize", wait);
}

KvStatus dba_check_admin(const char* user, const char* password) {
  kvs_rpc_connection* handle = nullptr;
  // Uses the given credentials, not the stored ones, and the database named by
  // kvsadm_current_db(), which must therefore be set before the call.
  KvStatus status = Connect(&handle, kvsadm_current_db(), user, password, "kvsadmin", 0);
  if (!KV_STS_SUCCESS(status)) return status;
  status = InstallHandler(handle);
  if (!KV_STS_SUCCESS(status)) return status;
  int32_t privilege = 0;
  status = kvs_get_user_info(user, password, &privilege);
  // Closed before the results are judged, so none of the returns below has to care about the
  // connection.
  kvsadm_disconnect(handle, status);
  if (!KV_STS_SUCCESS(status)) return status;
  // Only privilege 2 passes. Any other value leaves the stored credentials as they were.
  if (privilege != 2) return STS_KVS_OPDENIED;
  // Taken only for the store, after the server calls. The lock is not recursive, so nothing that
  // calls dba_credentials may run under it.
  std::lock_guard<std::mutex> lock(credentials_lock);
  return kvsadm_set_user(user, password);
}

KvStatus dba_db_list(llist_node** list, int* count) {
  *list = nullptr;
  *count = 0;
  llist_node* sentinel = NewSentinel();
  if (sentinel == nullptr) return STS_ADM_NOMALLOC;
  char path[KVSADM_PATH_SIZE];
  int made = 0;
  // The search keeps its position between calls; without the reset it could go on from where an
  // earlier one stopped.
  kvsadm_search_reset();
  while (kvsadm_cfg_file_next(path) != nullptr) {
    const char* slash = std::strrchr(path, '/');
    const std::string file = slash != nullptr ? slash + 1 : path;
    kvsadm_file_info info{};
    // The tests run from left to right, so the file details are read only for names that passed
    // the others. A file that fails any test is left out without an error.
    if (file.empty() || file[0] == '\\' || !PrintableName(file.c_str()) ||
        !kvsadm_db_has_local_silo(file.c_str()) || kvsadm_cfg_file_info(path, &info) != 1) {
      continue;
    }
    auto* entry = static_cast<kvsadm_db_entry*>(std::calloc(1, sizeof(kvsadm_db_entry)));
    if (entry == nullptr) {
      kvsadm_search_reset();
      kvsadm_list_free(sentinel);
      return STS_ADM_NOMALLOC;
    }
    // Only the last extension goes: "sales.old.cfg" gives "sales.old". Without a dot, rfind
    // returns npos and substr keeps the whole name.
    const size_t dot = file.rfind('.');
    Copy(entry->name, sizeof entry->name, file.substr(0, dot).c_str());
    entry->access = info.access;
    kvsadm_access_text(info.access, entry->access_text);
    // Every entry starts as off line (2), because dba_mark_online only ever sets 1 and never takes
    // a mark back.
    entry->state = 2;
    Copy(entry->owner, sizeof entry->owner, info.owner);
    Copy(entry->created, sizeof entry->created, info.created);
    kvsadm_db_list_insert(sentinel, entry);
    ++made;
  }
  // The marks are part of the result: if the port monitors cannot be asked, the whole list is
  // dropped and their status returned.
  const KvStatus marked = dba_mark_online(sentinel);
  if (!KV_STS_SUCCESS(marked)) {
    kvsadm_list_free(sentinel);
    return marked;
  }
  *list = sentinel;
  *count = made;
  return 1;
}

KvStatus dba_mark_online(llist_node* list) {
  char* monitors = nullptr;
  KvStatus status = pm_list_portmons(&monitors);
  if (status == kPmAbort) return STS_ADM_NOPORTMONINFOS;
  if (!KV_STS_SUCCESS(status)) return status;
  if (monitors == nullptr || monitors[0] == '\0') {
    std::free(monitors);
    return STS_ADM_NOPORTMON;
  }
  std::string tags = monitors;
  std::free(monitors);
  size_t start = 0;
  // For "a:b" the tags start at 0 and 2; the last end is the size 3, so start becomes 4 and the
  // loop ends. Empty tags are skipped, longer ones cut to 14 characters.
  while (start <= tags.size()) {
    const size_t end = std::min(tags.find(':', start), tags.size());
    const std::string tag = tags.substr(start, std::min<size_t>(end - start, 14));
    start = end + 1;
    if (tag.empty()) continue;
    int transport = 0;
    char* services = nullptr;
    // One monitor that cannot list its services is passed over; the others still mark their
    // databases and the function still returns 1.
    if (!KV_STS_SUCCESS(pm_list_services(tag.c_str(), &transport, &services)) || services == nullptr) {
      std::free(services);
      continue;
    }
    // strtok writes into services and keeps one hidden position, so nothing inside this loop may
    // call it for another string.
    for (char* item = std::strtok(services, ":"); item != nullptr; item = std::strtok(nullptr, ":")) {
      for (llist_node* node = list->next; node != list; node = node->next) {
        // The cast needs links to be the first member of kvsadm_db_entry.
        auto* entry = reinterpret_cast<kvsadm_db_entry*>(node);
        if (strncasecmp(entry->name, item, 256) == 0) {
          entry->state = 1;
          break;
        }
      }
    }
    std::free(services);
  }
  return 1;
}

KvStatus dba_stop_db(const char*, const char* db, int mode) {
  // Returns without waiting for the server to go away; dba_wait_offline does that part.
  return Operate(db, 0, [mode] { return kvs_shutdown(static_cast<uint32_t>(mode)); });
}

int dba_wait_offline(const char*, const char* db) {
  for (int attempt = 0;; ++attempt) {
    // The database alone, marked as the list marks it.
    kvsadm_db_entry entry{};
    std::strncat(entry.name, db, sizeof entry.name - 1);
    // The entry is rebuilt in each round, since a mark from the round before would otherwise stay.
    entry.state = 2;
    llist_node list;
    list.next = list.prev = &entry.links;
    entry.links.next = entry.links.prev = &list;
    const KvStatus marked = dba_mark_online(&list);
    if (KV_STS_SUCCESS(marked) && entry.state != 1) return 1;
    // A failed query gives 0 at once, as the state is then unknown. Otherwise the last check is
    // attempt 30, the 31st, after 30 pauses.
    if (!KV_STS_SUCCESS(marked) || attempt == kOfflineAttempts) return 0;
    Sleep(kOfflinePause);
  }
}

int dba_db_preinited(const char*, const char* db) {
  kvs_rpc_connection* handle = nullptr;
  const KvStatus status = ConnectStored(&handle, db, "kvsbase", 0);
  // The refusal is the answer: a preinitialized server rejects the connection with this status, so
  // there is no handle to close.
  if (status == STS_KVS_SERVERPREINITED) return 1;
  if (handle != nullptr) kvs_disconnect(handle);
  return 0;
}

KvStatus dba_user_list(const char*, const char* db, llist_node** list, int* count) {
  int32_t position = 0;
  return Enumerate<dba_user_record>(db, list, count, true, [&](dba_user_record* record, bool* more) {
    int32_t unused = 0;
    const KvStatus status = kvs_user_enum(&position, record->name, &record->privilege, &unused);
    // The end of the stream becomes success with more still false, which Enumerate takes as the
    // normal end. The position lives outside the lambda to carry over between calls.
    if (status == STS_KVS_ENDOFSTREAM) return KvStatus{1};
    *more = KV_STS_SUCCESS(status);
    return status;
  });
}

KvStatus dba_user_add(const char*, const char* db, const char* user, const char* password, int privilege) {
  return OperateUser(db, [&] {
    return kvs_add_user(user, static_cast<uint32_t>(privilege), password != nullptr ? password : "");
  });
}

KvStatus dba_user_drop(const char*, const char* db, const char* user) {
  return OperateUser(db, [&] { return kvs_drop_user(user); });
}

KvStatus dba_user_set_password(const char*, const char* db, const char* user, const char* password) {
  return OperateUser(db, [&] { return kvs_set_user_passwd(user, password != nullptr ? password : ""); });
}

KvStatus dba_user_grant(const char*, const char* db, const char* user, int privilege) {
  return OperateUser(db, [&] { return kvs_grant_user_priv(user, static_cast<uint32_t>(privilege)); });
}

KvStatus dba_silo_list(const char*, const char* db, llist_node** list, int* count) {
  int32_t id = 0;
  int32_t cursor = 0;
  return Enumerate<dba_silo_record>(db, list, count, false, [&](dba_silo_record* record, bool* more) {
    // This enumeration has no end status: a successful call that gives id 0 is the end, and that
    // record is dropped.
    const KvStatus status = kvs_silo_enum(&id, &cursor, record->path, &record->capacity_kb, &record->used_kb);
    record->id = id;
    *more = KV_STS_SUCCESS(status) && id != 0;
    return status;
  });
}

KvStatus dba_silo_make(const char*, const char* db, const char* path, int32_t size_kb, int wait) {
  // The operation code tells kvs_wait_for_adm_operation what to wait for; 0 makes Operate return
  // without waiting.
  return Operate(db, wait != 0 ? DBA_OP_SILO_MAKE : 0,
                 [&] { return kvs_silo_make(path, nullptr, static_cast<uint32_t>(size_kb)); });
}

KvStatus dba_silo_unmake(const char*, const char* db, const char* path, int wait) {
  return Operate(db, wait != 0 ? DBA_OP_SILO_UNMAKE : 0, [&] { return kvs_silo_unmake(path); });
}

KvStatus dba_silo_resize(const char*, const char* db, const char* path, int32_t size_kb, int wait) {
  return Operate(db, wait != 0 ? DBA_OP_SILO_RESIZE : 0,
                 [&] { return kvs_silo_modify_size(path, static_cast<uint32_t>(size_kb)); });
}

KvStatus dba_restore(const char*, const char* db, const char* device, int shutdown) {
  return Operate(db, 0, [&] { return kvs_restore(device, 1, shutdown != 0 ? 1u : 0u); });
}

KvStatus dba_collect(const char*, const char* db, int level, int wait) {
  return Operate(db, wait != 0 ? DBA_OP_COLLECT : 0, [&] { return kvs_collect(static_cast<uint32_t>(level)); });
}

KvStatus dba_stime_list(const char*, const char* db, llist_node** list, int* count) {
  int32_t handle = 0;
  bool started = false;
  const KvStatus status =
      Enumerate<dba_stime_record>(db, list, count, false, [&](dba_stime_record* record, bool* more) {
        // The enumeration can start only once Enumerate has connected, so the first round does it
        // and the flag keeps later rounds from doing it again.
        if (!started) {
          const KvStatus start = kvs_stime_enum_start(0, &handle);
          if (!KV_STS_SUCCESS(start)) return start;
          started = true;
        }
        KvStatus next = kvs_stime_enum(static_cast<uint32_t>(handle), record->name, 32, &record->time);
        if (next == STS_KVS_ENDOFSTREAM) {
          // The status of ending the enumeration becomes the result, so a failure here discards
          // the list already built.
          next = kvs_stime_enum_end(static_cast<uint32_t>(handle));
          return next;
        }
        *more = KV_STS_SUCCESS(next);
        return next;
      });
  return status;
}

KvStatus dba_stime_declare(const char*, const char* db, const char* name, int32_t* time) {
  return Operate(db, 0, [&] {
    int32_t unused = 0;
    return kvs_stime_declare(name, static_cast<uint32_t>(std::strlen(name)), time, static_cast<uint32_t>(-1),
                             &unused);
  });
}

KvStatus dba_stime_undeclare(const char*, const char* db, const char* name) {
  return Operate(db, 0, [&] {
    int32_t unused = 0;
    return kvs_stime_undeclare(name, static_cast<uint32_t>(std::strlen(name)), static_cast<uint32_t>(-1), &unused);
  });
}

KvStatus dba_tran_list(const char*, const char* db, llist_node** list, int* count) {
  int32_t id = 0;
  return Enumerate<dba_tran_record>(db, list, count, false, [&](dba_tran_record* record, bool* more) {
    KvStatus status = kvs_tran_enum_active(&id);
    // Id 0 with success means no further active transaction; more is still false, so the list ends
    // normally.
    if (!KV_STS_SUCCESS(status) || id == 0) return status;
    record->id = id;
    int32_t* v = record->values;
    status = kvs_tran_info(static_cast<uint32_t>(id), record->host, record->user, &v[0], &v[1], &v[2], &v[3], &v[4],
                           &v[5], &v[6]);
    *more = KV_STS_SUCCESS(status);
    return status;
  });
}

KvStatus dba_tran_abort(const char*, const char* db, int32_t id) {
  return Operate(db, 0, [id] { return kvs_tran_abort(static_cast<uint32_t>(id)); });
}

KvStatus dba_tran_enable(const char*, const char* db) {
  return Operate(db, 0, [] { return kvs_tran_enable(1); });
}

KvStatus dba_tran_disable(const char*, const char* db) {
  return Operate(db, 0, [] { return kvs_tran_enable(0); });
}

KvStatus dba_tran_enabled(const char*, const char* db, int32_t* enabled) {
  // The value is filled by the server call, so read it only when the returned status is a success.
  return Operate(db, 0, [enabled] { return kvs_tran_enabled(enabled); });
}
