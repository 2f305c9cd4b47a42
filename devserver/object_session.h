// What one client session holds of the object store between calls: its open
// transactions, its version access, and the handles of its bulk reads, bulk
// writes and class enumerations. The registry hands each session its own
// state and, when the session ends, aborts whatever transaction it left open.
//
// Threading: a session's state is used only by that session's thread; the
// registry's map is guarded by its own mutex.
#ifndef KVS_OBJECT_SESSION_H
#define KVS_OBJECT_SESSION_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvstore/store.h"

namespace kvs {

// Handles a session may hold open at once, per kind; past this a start is
// refused rather than let a client grow the server without bound.
constexpr size_t kMaxOpenHandles = 256;
// Bytes of one bulk-write section the server collects before it is applied.
constexpr size_t kMaxSectionBytes = 256u << 20;

enum class SectionKind { kUpdates, kCreations, kEntryPoints, kClasses };

struct BulkWrite {
  uint32_t transaction = 0;
  int64_t lock_wait_ms = -1;
  bool have_kind = false;
  SectionKind kind = SectionKind::kUpdates;
  std::string pending;  // parts received so far of the current section
  // Set by a failed part, reported by write_many_end.
  bool failed = false;
  uint32_t failing_object = 0;
  uint32_t failure = 0;
  std::string message;
};

struct BulkRead {
  std::string stream;
  size_t position = 0;
};

struct ClassEnumeration {
  std::vector<kvstore::Oid> oids;
  size_t position = 0;
};

struct IndexEnumeration {
  std::vector<kvstore::IndexEntry> entries;
  kvs_key_dsc dsc{};  // in host order
  size_t position = 0;
};

struct EntryPointEnumeration {
  std::vector<kvstore::EntryPointEntry> entries;
  size_t position = 0;
};

struct VersionEnumeration {
  std::vector<kvstore::NamedVersion> versions;
  size_t position = 0;
};

class ObjectSession {
 public:
  ObjectSession(kvstore::Store& store) : store_(store) {}
  ~ObjectSession();

  // The open transaction `id` of this session, or null.
  std::shared_ptr<kvstore::Transaction> Transaction(uint32_t id);
  void Adopt(std::shared_ptr<kvstore::Transaction> txn);
  // Forgets a transaction the store has ended (committed or aborted).
  void Forget(uint32_t id);
  void AbortAll();

  // Starts a version access (ending the one open before); the store keeps
  // the versions of its time until it ends, or the session does.
  KvStatus StartVersionAccess(kvstore::LTime asked, kvstore::LTime* granted);
  void EndVersionAccess();

  // Handle tables. New() answers false when the table is full.
  template <typename T>
  struct Table {
    std::map<uint32_t, T> items;
    uint32_t next = 1;
    bool New(uint32_t* handle, T** item) {
      if (items.size() >= kMaxOpenHandles) return false;
      while (next == 0 || next == 0xFFFFFFFFu || items.count(next) != 0) ++next;
      *handle = next++;
      *item = &items[*handle];
      return true;
    }
    T* Find(uint32_t handle) {
      auto it = items.find(handle);
      return it == items.end() ? nullptr : &it->second;
    }
    void Erase(uint32_t handle) { items.erase(handle); }
  };

  Table<BulkWrite> bulk_writes;
  Table<BulkRead> bulk_reads;
  Table<ClassEnumeration> class_enums;
  Table<VersionEnumeration> version_enums;
  Table<IndexEnumeration> index_enums;
  Table<EntryPointEnumeration> entry_point_enums;
  Table<ClassEnumeration> bag_enums;  // items of a bag, in order

 private:
  kvstore::Store& store_;
  std::map<uint32_t, std::shared_ptr<kvstore::Transaction>> transactions_;
  bool version_access_ = false;
  kvstore::LTime version_time_ = 0;
};

class ObjectSessions {
 public:
  // The state of the session identified by `key`, made on first use.
  ObjectSession& Of(const void* key, kvstore::Store& store);
  // Ends the session's state, aborting its open transactions.
  void End(const void* key);
  void EndAll();

 private:
  std::mutex mutex_;
  std::map<const void*, std::unique_ptr<ObjectSession>> sessions_;
};

}  // namespace kvs

#endif
