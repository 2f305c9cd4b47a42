// A hash map from 32-bit identifiers to values without an allocation per
// entry: the entries live in a few blocks of doubling sizes and an
// open-addressing index (linear probing) holds their positions; consecutive
// identifiers sit side by side in it. Iteration
// walks the positions, in insertion order except where an erasure moved the
// last entry into the hole.
//
// Growing adds a block and never moves an entry, so a large map grows at the
// cost of rebuilding its index alone. Pointers into the map live until the next
// erasure.
//
// Not thread-safe.
#ifndef KVSTORE_OID_MAP_H
#define KVSTORE_OID_MAP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kvstore {

template <typename T>
class OidMap {
 public:
  using Entry = std::pair<uint32_t, T>;

  template <bool kConst>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const Entry*, Entry*>;
    using reference = std::conditional_t<kConst, const Entry&, Entry&>;
    using Map = std::conditional_t<kConst, const OidMap, OidMap>;

    Iterator() = default;
    Iterator(Map* map, size_t position) : map_(map), position_(position) {}
    reference operator*() const { return map_->EntryAt(position_); }
    pointer operator->() const { return &map_->EntryAt(position_); }
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++position_;
      return before;
    }
    bool operator==(const Iterator& o) const { return position_ == o.position_; }
    bool operator!=(const Iterator& o) const { return position_ != o.position_; }

   private:
    Map* map_ = nullptr;
    size_t position_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  OidMap() = default;
  OidMap(const OidMap&) = delete;
  OidMap& operator=(const OidMap&) = delete;
  OidMap(OidMap&& o) noexcept { Take(o); }
  OidMap& operator=(OidMap&& o) noexcept {
    if (this != &o) {
      Release();
      Take(o);
    }
    return *this;
  }
  ~OidMap() { Release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T* Find(uint32_t key) {
    const size_t slot = SlotOf(key);
    return slot == kNoSlot ? nullptr : &EntryAt(index_[slot]).second;
  }
  const T* Find(uint32_t key) const { return const_cast<OidMap*>(this)->Find(key); }

  // The value of `key`, default-constructed when it was absent.
  T& FindOrInsert(uint32_t key, bool* inserted = nullptr) {
    if ((size_ + 1) * 2 > index_.size()) Rehash(index_.empty() ? 16 : index_.size() * 2);
    size_t slot = Home(key);
    while (index_[slot] != kEmpty) {
      Entry& entry = EntryAt(index_[slot]);
      if (entry.first == key) {
        if (inserted) *inserted = false;
        return entry.second;
      }
      slot = (slot + 1) & mask_;
    }
    if (size_ == Capacity()) AddBlock();
    Entry* entry = new (&EntryAt(size_)) Entry(key, T());
    index_[slot] = static_cast<uint32_t>(size_++);
    if (inserted) *inserted = true;
    return entry->second;
  }

  // False when the key was absent. The last entry takes the erased one's place.
  bool Erase(uint32_t key) {
    const size_t slot = SlotOf(key);
    if (slot == kNoSlot) return false;
    EraseSlot(slot);
    return true;
  }

  // Calls `change` on the value of `key`, when present, and erases the entry when it
  // returns true: one lookup for both.
  template <typename F>
  void ChangeOrErase(uint32_t key, F&& change) {
    const size_t slot = SlotOf(key);
    if (slot != kNoSlot && change(EntryAt(index_[slot]).second)) EraseSlot(slot);
  }

  void clear() {
    Release();
    index_.clear();
    mask_ = 0;
  }
  // Erases every entry, keeping the blocks and the index for the entries to come.
  void EraseAll() {
    for (size_t i = 0; i < size_; ++i) EntryAt(i).~Entry();
    size_ = 0;
    std::fill(index_.begin(), index_.end(), kEmpty);
  }

  // Room for `n` entries; the index grows geometrically however often it is asked.
  void reserve(size_t n) {
    while (Capacity() < n) AddBlock();
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > index_.size()) Rehash(std::max(want, index_.size() * 2));
  }

  // The bytes the map holds: its blocks and its index.
  size_t MemoryBytes() const {
    return Capacity() * sizeof(Entry) + index_.capacity() * sizeof(uint32_t) + blocks_.capacity() * sizeof(Entry*);
  }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  Entry& at_position(size_t i) { return EntryAt(i); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kNoSlot = SIZE_MAX;
  // Block b holds positions [kFirst * (2^b - 1), kFirst * (2^(b+1) - 1)).
  static constexpr unsigned kFirstBits = 4;
  static constexpr size_t kFirst = size_t{1} << kFirstBits;
  // Consecutive keys that share a hashed home (see Home).
  static constexpr unsigned kRunBits = 4;
  static constexpr uint32_t kRun = uint32_t{1} << kRunBits;

  static size_t BlockSize(size_t block) { return kFirst << block; }
  Entry& EntryAt(size_t position) const {
    const size_t block = 63 - static_cast<size_t>(__builtin_clzll((position >> kFirstBits) + 1));
    return blocks_[block][position - (BlockSize(block) - kFirst)];
  }
  size_t Capacity() const { return (kFirst << blocks_.size()) - kFirst; }
  void AddBlock() {
    blocks_.push_back(std::allocator<Entry>().allocate(BlockSize(blocks_.size())));
  }

  // Identifiers that follow one another (objects made together, mostly) take
  // neighbouring slots, kRun of them from the hashed place of their run: a batch of
  // them walks the index and the entries in order instead of missing the cache at
  // each. Keys spaced wider than that spread as hashed keys do.
  size_t Home(uint32_t key) const {
    const uint64_t run = key >> kRunBits;
    const size_t spread = static_cast<size_t>((run * 0x9E3779B97F4A7C15ull) >> 32);
    return (spread + (key & (kRun - 1))) & mask_;
  }

  size_t SlotOf(uint32_t key) const {
    if (index_.empty()) return kNoSlot;
    for (size_t slot = Home(key); index_[slot] != kEmpty; slot = (slot + 1) & mask_) {
      if (EntryAt(index_[slot]).first == key) return slot;
    }
    return kNoSlot;
  }

  void Rehash(size_t slots) {
    index_.assign(slots, kEmpty);
    mask_ = slots - 1;
    for (size_t i = 0; i < size_; ++i) {
      size_t slot = Home(EntryAt(i).first);
      while (index_[slot] != kEmpty) slot = (slot + 1) & mask_;
      index_[slot] = static_cast<uint32_t>(i);
    }
  }

  // Erases the entry whose index slot is `hole`; the last entry takes its place.
  void EraseSlot(size_t hole) {
    const uint32_t position = index_[hole];
    // Backward-shift deletion keeps every probe sequence unbroken.
    for (size_t next = (hole + 1) & mask_; index_[next] != kEmpty; next = (next + 1) & mask_) {
      const size_t home = Home(EntryAt(index_[next]).first);
      const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) {
        index_[hole] = index_[next];
        hole = next;
      }
    }
    index_[hole] = kEmpty;
    const uint32_t last = static_cast<uint32_t>(size_ - 1);
    if (position != last) {
      index_[SlotOf(EntryAt(last).first)] = position;
      EntryAt(position) = std::move(EntryAt(last));
    }
    EntryAt(last).~Entry();
    --size_;
  }


  // Destroys the entries and frees the blocks.
  void Release() {
    for (size_t i = 0; i < size_; ++i) EntryAt(i).~Entry();
    for (size_t b = 0; b < blocks_.size(); ++b) std::allocator<Entry>().deallocate(blocks_[b], BlockSize(b));
    blocks_.clear();
    size_ = 0;
  }

  void Take(OidMap& o) {
    blocks_ = std::move(o.blocks_);
    index_ = std::move(o.index_);
    size_ = o.size_;
    mask_ = o.mask_;
    o.blocks_.clear();
    o.index_.clear();
    o.size_ = 0;
    o.mask_ = 0;
  }

  std::vector<Entry*> blocks_;
  size_t size_ = 0;
  std::vector<uint32_t> index_;
  size_t mask_ = 0;
};

}  // namespace kvstore

#endif
