// A hash map from 32-bit identifiers to values without an allocation per
// entry: the entries live in one dense array and an open-addressing index
// (linear probing) holds their positions. Iteration walks the dense array, in
// insertion order except where an erasure moved the last entry into the hole.
// Growing or erasing may move entries: pointers into the map live until the
// next insertion or erasure.
//
// Not thread-safe.
#ifndef KVSTORE_OID_MAP_H
#define KVSTORE_OID_MAP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvstore {

template <typename T>
class OidMap {
 public:
  using Entry = std::pair<uint32_t, T>;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  T* Find(uint32_t key) {
    const size_t slot = SlotOf(key);
    return slot == kNoSlot ? nullptr : &entries_[index_[slot]].second;
  }
  const T* Find(uint32_t key) const { return const_cast<OidMap*>(this)->Find(key); }

  // The value of `key`, default-constructed when it was absent.
  T& FindOrInsert(uint32_t key, bool* inserted = nullptr) {
    if ((entries_.size() + 1) * 2 > index_.size()) Rehash(index_.empty() ? 16 : index_.size() * 2);
    size_t slot = Home(key);
    while (index_[slot] != kEmpty) {
      if (entries_[index_[slot]].first == key) {
        if (inserted) *inserted = false;
        return entries_[index_[slot]].second;
      }
      slot = (slot + 1) & mask_;
    }
    index_[slot] = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back(key, T());
    if (inserted) *inserted = true;
    return entries_.back().second;
  }

  // False when the key was absent. The last entry takes the erased one's place.
  bool Erase(uint32_t key) {
    size_t hole = SlotOf(key);
    if (hole == kNoSlot) return false;
    const uint32_t position = index_[hole];
    // Backward-shift deletion keeps every probe sequence unbroken.
    for (size_t next = (hole + 1) & mask_; index_[next] != kEmpty; next = (next + 1) & mask_) {
      const size_t home = Home(entries_[index_[next]].first);
      const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) {
        index_[hole] = index_[next];
        hole = next;
      }
    }
    index_[hole] = kEmpty;
    const uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (position != last) {
      index_[SlotOf(entries_[last].first)] = position;
      entries_[position] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return true;
  }

  void clear() {
    entries_.clear();
    index_.clear();
    mask_ = 0;
  }

  // Room for `n` entries; growing stays geometric however often it is asked.
  void reserve(size_t n) {
    if (n > entries_.capacity()) entries_.reserve(std::max(n, entries_.capacity() * 2));
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > index_.size()) Rehash(want);
  }

  typename std::vector<Entry>::iterator begin() { return entries_.begin(); }
  typename std::vector<Entry>::iterator end() { return entries_.end(); }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  Entry& at_position(size_t i) { return entries_[i]; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kNoSlot = SIZE_MAX;

  size_t Home(uint32_t key) const {
    return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  size_t SlotOf(uint32_t key) const {
    if (index_.empty()) return kNoSlot;
    for (size_t slot = Home(key); index_[slot] != kEmpty; slot = (slot + 1) & mask_) {
      if (entries_[index_[slot]].first == key) return slot;
    }
    return kNoSlot;
  }

  void Rehash(size_t slots) {
    index_.assign(slots, kEmpty);
    mask_ = slots - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t slot = Home(entries_[i].first);
      while (index_[slot] != kEmpty) slot = (slot + 1) & mask_;
      index_[slot] = static_cast<uint32_t>(i);
    }
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;
  size_t mask_ = 0;
};

}  // namespace kvstore

#endif
