// Index-entry list: block storage, scan or hash lookup, and key ordering.
#include "kvobjects/indexentrylist.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t BucketOf(KvOid oid) { return oid % KvIndexEntryList::kHashBuckets; }

}  // namespace

// Without a descriptor no two keys count as equal, so Find() returns null while dsc_ is null.
// Otherwise the library's comparison decides, in the order the descriptor sets, and not a plain
// byte test.
bool KvIndexEntryList::SameKey(const KvKeyRecord& a, const KvKeyRecord& b) const {
  if (dsc_ == nullptr) return false;
  const int length = dsc_->key_length;
  return kvs_index_key_compare(dsc_, a.bytes, length, b.bytes, length) == 0;
}

// Leaves a last block that can take count entries in a row, as AddMany() fills only
// blocks_.back(). Free slots of a block that was too short stay unused. Stored entries keep their
// addresses, because growth adds a new array and never reallocates an old one; the pointers in the
// hash buckets rely on that.
void KvIndexEntryList::MakeRoom(int32_t count) {
  if (blocks_.empty()) {
    Block block;
    block.capacity = count + kHashThreshold;
    block.entries = std::make_unique<KvIndexEntry[]>(block.capacity);
    blocks_.push_back(std::move(block));
    return;
  }
  const Block& last = blocks_.back();
  if (last.capacity - last.used >= count) return;
  // Small lists grow by their size plus a margin, larger ones by their size up to a cap,
  // so that a big transaction needs few blocks without reserving far ahead.
  int32_t extra;
  if (live_ <= kHashThreshold) {
    extra = live_ + kHashThreshold;
  } else {
    extra = std::min(live_, kMaxBlockGrowth);
  }
  Block block;
  block.capacity = count + extra;
  block.entries = std::make_unique<KvIndexEntry[]>(block.capacity);
  blocks_.push_back(std::move(block));
}

void KvIndexEntryList::Add(const KvKeyRecord& key, KvOid oid) {
  const KvKeyRecord* keys[1] = {&key};
  AddMany(1, keys, oid);
}

int32_t KvIndexEntryList::AddMany(int32_t count, const KvKeyRecord* const* keys, KvOid oid) {
  if (count <= 0 || keys == nullptr) return live_;
  MakeRoom(count);
  Block& block = blocks_.back();
  // The batch is stored back to front: keys A, B, C take the next three positions as C, B, A.
  // Anything that reads by position sees that order.
  for (int32_t i = count - 1; i >= 0; --i) {
    KvIndexEntry& entry = block.entries[block.used++];
    entry.dsc = dsc_;
    entry.oid = oid;
    entry.key = *keys[i];
    if (HasHashIndex()) HashInsert(&entry);
  }
  total_ += count;
  live_ += count;
  return live_;
}

void KvIndexEntryList::HashInsert(KvIndexEntry* entry) { buckets_[BucketOf(entry->oid)].push_back(entry); }

void KvIndexEntryList::HashErase(KvIndexEntry* entry) {
  std::vector<KvIndexEntry*>& bucket = buckets_[BucketOf(entry->oid)];
  auto it = std::find(bucket.begin(), bucket.end(), entry);
  if (it != bucket.end()) bucket.erase(it);
}

void KvIndexEntryList::BuildHashIndex() {
  buckets_.assign(kHashBuckets, {});
  for (Block& block : blocks_) {
    for (int32_t i = 0; i < block.used; ++i) {
      if (block.entries[i].oid != 0) HashInsert(&block.entries[i]);
    }
  }
}

KvIndexEntry* KvIndexEntryList::Find(const KvKeyRecord& key, KvOid oid) const {
  // A removed entry keeps its key and has oid 0, so a search for oid 0 could match one.
  if (oid == 0) return nullptr;
  if (HasHashIndex()) {
    for (KvIndexEntry* entry : buckets_[BucketOf(oid)]) {
      if (entry->oid == oid && SameKey(entry->key, key)) return entry;
    }
    return nullptr;
  }
  for (const Block& block : blocks_) {
    for (int32_t i = 0; i < block.used; ++i) {
      KvIndexEntry* entry = &block.entries[i];
      if (entry->oid == oid && SameKey(entry->key, key)) return entry;
    }
  }
  return nullptr;
}

// Returns the number of entries removed, 0 or 1; of several equal entries one goes per call. The
// slot is marked, not closed up, so the positions of the other entries do not move.
int KvIndexEntryList::RemoveEntry(const KvKeyRecord& key, KvOid oid) {
  if (!HasHashIndex() && live_ > kHashThreshold) BuildHashIndex();
  KvIndexEntry* entry = Find(key, oid);
  if (entry == nullptr) return 0;
  // The bucket is computed from entry->oid, so the pointer must leave it before the oid is zeroed;
  // afterwards the search would go to bucket 0.
  if (HasHashIndex()) HashErase(entry);
  entry->oid = 0;
  --live_;
  return 1;
}

void KvIndexEntryList::RemoveMany(int32_t count, const KvKeyRecord* const* keys, KvOid oid) {
  if (keys == nullptr) return;
  for (int32_t i = count - 1; i >= 0; --i) RemoveEntry(*keys[i], oid);
}

bool KvIndexEntryList::Contains(const KvKeyRecord& key, KvOid oid) const { return Find(key, oid) != nullptr; }

// Positions run through the blocks in order and count removed entries too. With 3 and 5 used
// slots, position 4 skips the first block and becomes slot 1 of the second.
const KvIndexEntry* KvIndexEntryList::EntryAt(int32_t position) const {
  if (position < 0) return nullptr;
  for (const Block& block : blocks_) {
    if (position < block.used) return &block.entries[position];
    position -= block.used;
  }
  return nullptr;
}

KvOid KvIndexEntryList::OidAt(int32_t position) const {
  const KvIndexEntry* entry = EntryAt(position);
  return entry != nullptr ? entry->oid : 0;
}

const KvKeyRecord* KvIndexEntryList::KeyAt(int32_t position) const {
  const KvIndexEntry* entry = EntryAt(position);
  return entry != nullptr ? &entry->key : nullptr;
}

// Returns the positions of live entries in key order, ready for EntryAt(). Direction 1 sorts
// upwards and any other value downwards; equal keys are ordered by oid, in the same direction. The
// sort moves small indices into the two parallel arrays, not the entries.
std::vector<int32_t> KvIndexEntryList::SortedPositions(int direction) const {
  std::vector<int32_t> positions;
  if (live_ == 0 || dsc_ == nullptr) return positions;
  std::vector<const KvIndexEntry*> entries;
  positions.reserve(live_);
  entries.reserve(live_);
  int32_t position = 0;
  for (const Block& block : blocks_) {
    for (int32_t i = 0; i < block.used; ++i, ++position) {
      if (block.entries[i].oid == 0) continue;
      positions.push_back(position);
      entries.push_back(&block.entries[i]);
    }
  }
  std::vector<int32_t> order(positions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  const int length = dsc_->key_length;
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const KvIndexEntry* x = entries[a];
    const KvIndexEntry* y = entries[b];
    int c = kvs_index_key_compare(dsc_, x->key.bytes, length, y->key.bytes, length);
    if (c == 0) c = x->oid < y->oid ? -1 : (x->oid > y->oid ? 1 : 0);
    return direction == 1 ? c < 0 : c > 0;
  });
  std::vector<int32_t> sorted(order.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = positions[order[i]];
  return sorted;
}

void KvIndexEntryList::Clear() {
  blocks_.clear();
  buckets_.clear();
  total_ = 0;
  live_ = 0;
}
