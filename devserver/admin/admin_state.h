// What the server's administration operations share: the list of connected
// clients (for the connection list and for cutting clients off), the data files
// of the database, and the administrative operations that clients wait for
// (version collects and data-file changes).
//
// Threading: every class here is guarded by its own mutex; sessions call in
// from their own threads.
#ifndef KVS_ADMIN_STATE_H
#define KVS_ADMIN_STATE_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"

namespace kvs {

class Server;

// The clients that have passed the connect handshake, one entry per session.
class ConnectionRegistry {
 public:
  struct Entry {
    int socket = -1;
    std::string host, user;
    uint32_t pid = 0;
    uint32_t calls = 0;
    std::string function;  // the operation in progress; empty between calls
    uint32_t transaction = 0;
  };

  void Add(const void* key, int socket, const std::string& host, const std::string& user, uint32_t pid);
  void Remove(const void* key);
  void CallStarted(const void* key, const char* function);
  // The call ended; `transaction` is the session's open transaction (0: none).
  void CallEnded(const void* key, uint32_t transaction);
  // A transaction ended by another session (an administrator's abort) is no longer its
  // client's open transaction.
  void TransactionEnded(uint32_t transaction);

  // At most `capacity` records, in the order the clients connected; `total` gets
  // how many there are. With a non-empty `only_user`, that user's clients only.
  std::vector<kvs_conn_info> List(size_t capacity, const std::string& only_user, uint32_t* total) const;
  // Cuts off every client that the selector matches (its non-zero fields), never
  // `asker`; answers how many.
  uint32_t Kill(const kvs_conn_info& selector, const void* asker);

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, const void*> order_;  // connection sequence -> key
  std::map<const void*, std::pair<uint64_t, Entry>> entries_;
  uint64_t next_ = 1;
};

// Administrative operation codes clients wait for.
enum AdminOperation : uint32_t {
  kAdmCollect = 1,
  kAdmFileCreate = 2,
  kAdmFileRemove = 4,
  kAdmFileResize = 8,
  kAdmBackupEnd = 16,
};

// The administrative operations in progress and the outcome of the last of
// each kind.
class AdminOperations {
 public:
  // Marks `op` running; false when one of that kind already runs.
  bool Begin(uint32_t op);
  void End(uint32_t op, KvStatus status);
  // Whether an operation of kind `op` runs now.
  bool Running(uint32_t op);
  // Waits until no operation of kind `op` runs; the last one's status (success
  // when none ran). KVS NOSUCHADMOP for a kind that does not exist.
  KvStatus Wait(uint32_t op);
  // Wakes every waiter for the server's end; waits then answer at once.
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint32_t, bool> running_;
  std::map<uint32_t, KvStatus> last_;
  bool closed_ = false;
};

// The data files of the database as its configuration file lists them. The
// store's own bytes count as used from the first file on.
class DataFiles {
 public:
  struct File {
    std::string path;
    std::string mirror;
    uint32_t size_kb = 0;
  };

  // Reads the list from the configuration file of `database` on first use.
  KvStatus Make(Server& server, const std::string& path, const std::string& mirror, uint32_t size_kb);
  KvStatus Resize(Server& server, const std::string& path, uint32_t size_kb);
  KvStatus Remove(Server& server, const std::string& path);
  // The file after number `after` (0: the first); false after the last. The
  // number of a file is its place in the list, from 1.
  bool Next(Server& server, uint32_t after, uint32_t* number, File* file, uint32_t* used_kb);

 private:
  KvStatus LoadLocked(Server& server);
  // Kilobytes used in each file.
  std::vector<uint32_t> UsedLocked(Server& server) const;
  std::vector<File>::iterator FindLocked(const std::string& path);

  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<File> files_;
};

struct ServerAdministration {
  ConnectionRegistry connections;
  AdminOperations operations;
  DataFiles files;
};

}  // namespace kvs

#endif
