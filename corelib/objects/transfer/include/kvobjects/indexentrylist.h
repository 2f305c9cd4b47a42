// Keys added to or removed from one index within a transaction, with their objects,
// kept until the commit sends them.
//
// Entries are appended in blocks that grow with the list and never move, so a position
// (counted over all blocks in order) names the same entry until the list is cleared. A
// removal only clears the entry's object identifier. Lookups scan the blocks until more
// than kHashThreshold entries are live; the first removal after that builds a hash index
// over the live entries, kept until the list is cleared.
//
// Threading: none; a list belongs to one index object of one connection context.
#ifndef KVOBJECTS_INDEXENTRYLIST_H
#define KVOBJECTS_INDEXENTRYLIST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kvobjects/errstate.h"
#include "kvrpc/keydsc.h"

// Key record of the index key makers: one 16-bit length per key segment (in criterion
// order; lengths beyond the criterion count are not set), then the key bytes. Segment i
// starts at the sum of the descriptor sizes of the segments before it.
struct KvKeyRecord {
  uint16_t segment_length[KVS_MAX_KEY_SEGMENTS];
  uint8_t bytes[KVS_MAX_KEY_LENGTH];
};
static_assert(sizeof(KvKeyRecord) == 264, "key record is 264 bytes");

struct KvIndexEntry {
  const kvs_key_dsc* dsc;  // the list's descriptor
  KvOid oid;               // 0 once the entry is removed
  KvKeyRecord key;
};

class KvIndexEntryList {
 public:
  static constexpr int32_t kHashThreshold = 32;
  static constexpr uint32_t kHashBuckets = 2048;
  static constexpr int32_t kMaxBlockGrowth = 8192;

  // dsc is the index's key descriptor, used to compare keys; it must outlive the list.
  // A null descriptor is allowed: keys then never compare equal and nothing sorts.
  explicit KvIndexEntryList(const kvs_key_dsc* dsc = nullptr) : dsc_(dsc) {}
  KvIndexEntryList(const KvIndexEntryList&) = delete;
  KvIndexEntryList& operator=(const KvIndexEntryList&) = delete;

  void SetKeyDescriptor(const kvs_key_dsc* dsc) { dsc_ = dsc; }
  const kvs_key_dsc* KeyDescriptor() const { return dsc_; }

  // Adds one entry (key, oid).
  void Add(const KvKeyRecord& key, KvOid oid);
  // Adds count entries for oid, stored last key first. Returns the new live count.
  int32_t AddMany(int32_t count, const KvKeyRecord* const* keys, KvOid oid);

  // Removes the first live entry with oid and an equal key; 1 when one was removed.
  int RemoveEntry(const KvKeyRecord& key, KvOid oid);
  // RemoveEntry for each key, last first.
  void RemoveMany(int32_t count, const KvKeyRecord* const* keys, KvOid oid);
  // Whether a live entry with oid and an equal key exists (never builds the hash index).
  bool Contains(const KvKeyRecord& key, KvOid oid) const;

  // Entries in all blocks, removed ones included.
  int32_t EntryCount() const { return total_; }
  int32_t LiveCount() const { return live_; }
  bool HasHashIndex() const { return !buckets_.empty(); }
  // The entry at position, its oid (0 when removed) and its key; null (0) past the end.
  const KvIndexEntry* EntryAt(int32_t position) const;
  KvOid OidAt(int32_t position) const;
  const KvKeyRecord* KeyAt(int32_t position) const;

  // Positions of the live entries ordered by key, then by oid; ascending for direction 1,
  // descending otherwise. Empty when nothing is live or there is no descriptor.
  std::vector<int32_t> SortedPositions(int direction) const;

  // Frees every block and the hash index.
  void Clear();

 private:
  struct Block {
    std::unique_ptr<KvIndexEntry[]> entries;
    int32_t used = 0;
    int32_t capacity = 0;
  };

  bool SameKey(const KvKeyRecord& a, const KvKeyRecord& b) const;
  KvIndexEntry* Find(const KvKeyRecord& key, KvOid oid) const;
  void BuildHashIndex();
  void HashInsert(KvIndexEntry* entry);
  void HashErase(KvIndexEntry* entry);
  void MakeRoom(int32_t count);

  const kvs_key_dsc* dsc_;
  std::vector<Block> blocks_;
  std::vector<std::vector<KvIndexEntry*>> buckets_;  // empty until built
  int32_t total_ = 0;
  int32_t live_ = 0;
};

#endif  // KVOBJECTS_INDEXENTRYLIST_H
