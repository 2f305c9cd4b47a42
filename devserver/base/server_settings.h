// What one run of the development data server is told: the database and
// action from its command line, the values of the database's configuration
// file it relies on, and the installation settings that place its sockets.
#ifndef KVS_SERVER_SETTINGS_H
#define KVS_SERVER_SETTINGS_H

#include <cstdint>
#include <string>

#include "kvbase/status.h"
#include "server_limits.h"
#include "kvstore/store.h"

namespace kvs {

// Action words a server is started with (fixed: the administration tools send
// them as text).
enum class ServerAction { kStart, kInitialize, kPreinitialize, kDestroy };

// Largest database name the protocol carries (its name field holds 15
// characters and a NUL).
constexpr size_t kMaxDatabaseName = 15;

// The store's options as a server runs it unless its settings say otherwise.
kvstore::StoreOptions DefaultStoreOptions();

struct ServerSettings {
  std::string database;  // upper case, as clients name it
  std::string config_name;  // as given: names the configuration file
  ServerAction action = ServerAction::kStart;
  std::string action_word;  // as given
  std::string bind_address = "127.0.0.1";
  uint16_t port_low = 0;  // data port range (0: any free port)
  uint16_t port_high = 0;
  bool answer_lookups = false;  // answer port-monitor lookups itself
  uint16_t lookup_port = 0;     // where (0: any free port)
  bool register_with_portmon = true;
  bool foreign_byte_order = false;  // answer as a server of the other order
  bool security = false;            // users and passwords are checked
  uint32_t page_size = 8192;        // bytes
  std::string data_directory;       // where the server keeps its own files
  std::string log_path;             // empty: no log file
  std::string admin_user;           // first administrator, from the settings
  std::string admin_password_hash;
  bool admin_reset = false;         // KVS_ADMIN_RESET: admin_user made an administrator again
  ServerLimits limits;              // the defaults of server_limits.h unless set
  kvstore::StoreOptions store = DefaultStoreOptions();
};

// Maps an action word to its action; false for a word the server does not know.
bool ParseAction(const std::string& word, ServerAction* action);

// Fills `settings` for `database` and `action_word`: reads the database's
// configuration file (KORVANE_CFG/<db>.cfg), then these settings through the
// installation settings lookup:
//   KVS_LISTEN_ADDR           IPv4 address to listen on (default loopback)
//   KVS_LOOKUP_PORT           answer port-monitor lookups on this port and do
//                             not register with a port monitor
//   KVS_FOREIGN_BYTE_ORDER    1: answer in the other byte order (tests)
//   KVS_ADMIN_USER, KVS_ADMIN_PASSWORD_HASH   first administrator
//   KVS_ADMIN_RESET           read from the environment only: 1 makes KVS_ADMIN_USER
//                             an administrator with that password at this start,
//                             whatever the user list holds (the way back for an
//                             operator who has lost every administrator password)
//   KVS_MAX_SESSIONS_PER_PEER clients served at once from one peer address
//                             (1..the server's cap; default 64)
//   KVS_IDLE_TIMEOUT          seconds a connected client may stay silent between
//                             calls before it is dropped (default 0: no limit)
//   KVS_CHECKPOINT_BYTES      journal bytes that make a checkpoint due (at
//                             least the snapshot's size; 0: none)
//   KVS_TRANSACTION_BUDGET    megabytes of data the write calls of one session's
//                             open transactions may carry (default 256)
//   KVS_MAX_LOCK_WAIT         longest lock wait a client may ask for, in seconds
//                             (default 600)
//   KVS_STATEMENT_TIMEOUT     longest run of one SQL plan, in seconds (default
//                             1800; 0: no limit)
//   KVS_JOURNAL_RETAIN_BYTES  journal bytes kept for the next incremental backup
//                             or a replica at most (default 1 GiB; 0: no bound)
// and, from the environment only, KVS_BENCH_NO_LOCKS=1: transactions take no locks
// (a benchmark's server, to measure what the locks cost; nothing keeps transactions apart).
// Returns 1; on failure the failing status and a readable reason in `problem`.
KvStatus LoadServerSettings(const std::string& database, const std::string& action_word,
                            ServerSettings* settings, std::string* problem);

}  // namespace kvs

#endif
