// Pending entry-point changes: recording, merging queries and the entry-point section
// written at commit.
#include "kvobjects/epchangemap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "kvobjects/transferbuffer.h"

namespace {

// Tag bytes of the entry-point section (fixed).
constexpr uint8_t kRemovedTag = 5;
constexpr uint8_t kAddedTag = 4;

// An empty list contains nothing here. Callers that take a class_count of 0 as "every class" must
// test for that first, as Selected does.
bool Listed(KvOid class_oid, const KvOid* classes, int32_t class_count) {
  for (int32_t i = 0; i < class_count; ++i) {
    if (classes[i] == class_oid) return true;
  }
  return false;
}

// A key's bytes written into an area of the part being filled that holds them all: the
// puts of the transfer buffer, without its room checks.
class AreaSink {
 public:
  // Nothing here checks room: the area must hold the exact byte count that KvEpKeyChanges::Write
  // worked out. The puts cannot fail; they return a status so that the same templates accept this
  // class and the transfer buffer.
  explicit AreaSink(uint8_t* area) : at_(area) {}
  KvStatus PutByte(uint8_t value) {
    *at_++ = value;
    return STS_KORVANE_SUCCESS;
  }
  KvStatus PutBoolean(uint8_t value) { return PutByte(value); }
  KvStatus PutOidChecked(KvOid value) { return Word(value); }
  KvStatus PutHeaderWordChecked(uint32_t value) { return Word(value); }
  // Takes 3 + length bytes: the type byte, two bytes of length and the characters. The size sum in
  // KvEpKeyChanges::Write relies on this.
  KvStatus PutString(const char* chars, uint32_t length) {
    *at_++ = 'c';
    const uint16_t low = static_cast<uint16_t>(length & 0xFFFFu);
    std::memcpy(at_, &low, 2);
    std::memcpy(at_ + 2, chars, length);
    at_ += 2 + length;
    return STS_KORVANE_SUCCESS;
  }

 private:
  KvStatus Word(uint32_t value) {
    std::memcpy(at_, &value, 4);
    at_ += 4;
    return STS_KORVANE_SUCCESS;
  }

  uint8_t* at_;
};

// Bytes of one list as WriteList puts it.
uint64_t ListBytes(const KvPtrArray& list) {
  // The 9 is one tag byte, four bytes of class and four of count; three objects make 9 + 12 = 21.
  // An empty list takes no bytes because WriteList skips it. Any change to WriteList's layout must
  // be made here too.
  return list.Count() == 0 ? 0 : 9 + 4 * static_cast<uint64_t>(list.Count());
}

template <typename Sink>
KvStatus WriteList(Sink* buffer, uint8_t tag, KvOid class_oid, const KvPtrArray& list) {
  // An empty list leaves no trace, not even its tag.
  if (list.Count() == 0) return STS_KORVANE_SUCCESS;
  KvStatus status = buffer->PutByte(tag);
  if (KV_STS_SUCCESS(status)) status = buffer->PutOidChecked(class_oid);
  if (KV_STS_SUCCESS(status)) status = buffer->PutHeaderWordChecked(static_cast<uint32_t>(list.Count()));
  for (int32_t i = 0; i < list.Count() && KV_STS_SUCCESS(status); ++i) {
    status = buffer->PutOidChecked(static_cast<KvOid>(list.At(i)));
  }
  return status;
}

// Both severities are set to 0 first, so the same code raised at another severity still matches.
bool SameCode(KvStatus a, KvStatus b) { return KV_STS_WITH_SEV(a, 0) == KV_STS_WITH_SEV(b, 0); }

// Entries are kept in ascending class order; every lower_bound over them uses this comparison.
bool ByClass(const KvEpChangeEntry& entry, KvOid class_oid) { return entry.ClassOid() < class_oid; }

}  // namespace

// ---- Level 4 ----

KvStatus KvEpChangeEntry::Write(KvTransferBuffer* buffer) const { return WriteTo(buffer); }

template <typename Sink>
KvStatus KvEpChangeEntry::WriteTo(Sink* buffer) const {
  // Removals go before additions.
  const KvStatus status = WriteList(buffer, kRemovedTag, class_oid_, pair_.Removed());
  if (!KV_STS_SUCCESS(status)) return status;
  return WriteList(buffer, kAddedTag, class_oid_, pair_.Added());
}

// Identity decides, not content: the shared instance alone is the default, and an entry that
// merely has no changes is not.
int KvEpChangeEntry::IsDefault() const { return this == &KvEpDefaultEntry::Instance() ? 1 : 0; }

const KvEpDefaultEntry& KvEpDefaultEntry::Instance() {
  // Built on first use and left allocated, so references returned by Lookup stay valid even while
  // statics are destroyed at exit.
  static const KvEpDefaultEntry* const entry = new KvEpDefaultEntry();  // never freed
  return *entry;
}

// ---- Entry list ----

KvEpChangeEntry* KvEpEntryList::insert(const KvEpChangeEntry* pos, KvEpChangeEntry&& entry) {
  // The list is in one of three states: empty, a single entry in first_, or its entries in more_
  // with first_ empty. The single entry needs no vector. Inserting or erasing may move entries, so
  // pointers from earlier calls must not be kept.
  if (more_.empty() && !first_.has_value()) {
    first_.emplace(std::move(entry));
    return &*first_;
  }
  if (!more_.empty()) {
    return &*more_.insert(more_.begin() + (pos - more_.data()), std::move(entry));
  }
  // With a single entry, pos is either that entry or one past it. Inserting class 3 before class 7
  // gives {3, 7} and returns the element at index 0; inserting class 9 gives {7, 9} and returns
  // index 1.
  const bool before = pos == &*first_;
  std::vector<KvEpChangeEntry> both;
  both.reserve(2);  // may throw: nothing has moved yet
  if (before) both.push_back(std::move(entry));
  both.push_back(std::move(*first_));
  if (!before) both.push_back(std::move(entry));
  first_.reset();
  more_.swap(both);
  return &more_[before ? 0 : 1];
}

void KvEpEntryList::erase(KvEpChangeEntry* pos) {
  // An empty more_ means the entry can only be first_. After the vector has been used, a lone
  // survivor stays in it; erasing that one too brings back the empty state.
  if (more_.empty()) {
    first_.reset();
  } else {
    more_.erase(more_.begin() + (pos - more_.data()));
  }
}

void KvEpEntryList::clear() {
  first_.reset();
  // Swapping with a temporary gives the memory back, which clear() on the vector would not do.
  std::vector<KvEpChangeEntry>().swap(more_);
}

// ---- Class map queries ----

const KvEpChangeEntry* KvEpClassMap::Find(KvOid class_oid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), class_oid, ByClass);
  return it != entries_.end() && it->ClassOid() == class_oid ? &*it : nullptr;
}

// Never null: a class without changes gets the shared default entry, which IsDefault tells apart.
const KvEpChangeEntry& KvEpClassMap::Lookup(KvOid class_oid) const {
  const KvEpChangeEntry* entry = Find(class_oid);
  return entry != nullptr ? *entry : KvEpDefaultEntry::Instance();
}

// A class_count of 0 selects every entry. The result follows the map's class order, not that of
// `classes`, and a class listed twice is still selected once. The pointers lead into entries_ and
// last until the next change.
std::vector<const KvEpChangeEntry*> KvEpClassMap::Selected(const KvOid* classes, int32_t class_count) const {
  std::vector<const KvEpChangeEntry*> selected;
  for (const KvEpChangeEntry& entry : entries_) {
    if (class_count == 0 || Listed(entry.ClassOid(), classes, class_count)) selected.push_back(&entry);
  }
  return selected;
}

bool KvEpClassMap::IsRemoved(KvOid oid, const KvOid* classes, int32_t class_count) const {
  for (const KvEpChangeEntry* entry : Selected(classes, class_count)) {
    if (entry->Pair().Removed().Contains(oid) != 0) return true;
  }
  return false;
}

int KvEpClassMap::AllDefault(const KvOid* classes, int32_t class_count) const {
  // Unlike in the other queries, no classes does not mean all of them here: the answer is 0, even
  // for an empty map.
  if (class_count == 0) return 0;
  for (int32_t i = 0; i < class_count; ++i) {
    if (Find(classes[i]) != nullptr) return 0;
  }
  return 1;
}

int KvEpClassMap::NoRemovals(const KvOid* classes, int32_t class_count) const {
  for (const KvEpChangeEntry* entry : Selected(classes, class_count)) {
    if (entry->Pair().Removed().Count() > 0) return 0;
  }
  return 1;
}

int32_t KvEpClassMap::RemovedCount(const KvOid* classes, int32_t class_count) const {
  int32_t total = 0;
  for (const KvEpChangeEntry* entry : Selected(classes, class_count))
    total += entry->Pair().Removed().Count();
  return total;
}

int32_t KvEpClassMap::AddedCount(const KvOid* classes, int32_t class_count) const {
  int32_t total = 0;
  for (const KvEpChangeEntry* entry : Selected(classes, class_count)) total += entry->Pair().Added().Count();
  return total;
}

// With classes given, the result is positional: slot i belongs to classes[i] and is null where
// nothing was added. If class 3 has additions and class 7 only removals, {7, 5, 3} gives null,
// null and the list of 3, with *count 3. Without classes there is one slot per entry, in class
// order.
std::vector<const KvPtrArray*> KvEpClassMap::AddedLists(int32_t* count, const KvOid* classes,
                                                        int32_t class_count) const {
  std::vector<const KvPtrArray*> lists;
  if (class_count == 0) {
    for (const KvEpChangeEntry& entry : entries_) {
      const KvPtrArray& added = entry.Pair().Added();
      lists.push_back(added.Count() > 0 ? &added : nullptr);
    }
  } else {
    for (int32_t i = 0; i < class_count; ++i) {
      const KvEpChangeEntry* entry = Find(classes[i]);
      const KvPtrArray* added = entry != nullptr ? &entry->Pair().Added() : nullptr;
      lists.push_back(added != nullptr && added->Count() > 0 ? added : nullptr);
    }
  }
  *count = static_cast<int32_t>(lists.size());
  return lists;
}

void KvEpClassMap::CollectChanges(const KvOid* classes, int32_t class_count,
                                  std::unique_ptr<KvPtrArray>* added,
                                  std::unique_ptr<KvPtrArray>* removed) const {
  // An output stays null when there is nothing of its kind; an array is made at the first
  // non-empty list, so callers have to test for null.
  added->reset();
  removed->reset();
  for (const KvEpChangeEntry* entry : Selected(classes, class_count)) {
    const KvArrayPair& pair = entry->Pair();
    if (pair.Added().Count() > 0) {
      if (!*added) *added = std::make_unique<KvPtrArray>();
      (*added)->AppendItems(pair.Added());
    }
    if (pair.Removed().Count() > 0) {
      if (!*removed) *removed = std::make_unique<KvPtrArray>();
      (*removed)->AppendItems(pair.Removed());
    }
  }
}

// ---- Level 3 ----

bool KvEpKeyChanges::Note(KvOid class_oid, KvOid oid, bool added) {
  // Finds or inserts the entry of the class, then lets its pair record the change. An entry whose
  // pair holds no change afterwards is taken out again, so an empty entries_ means the key has
  // nothing to write.
  KvEpChangeEntry* it = nullptr;
  if (entries_.empty()) {
    it = entries_.EmplaceFirst(class_oid);
  } else {
    it = std::lower_bound(entries_.begin(), entries_.end(), class_oid, ByClass);
  }
  if (it == entries_.end() || it->ClassOid() != class_oid) {
    try {
      it = entries_.insert(it, KvEpChangeEntry(class_oid));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  KvArrayPair& pair = it->Pair();
  const bool noted = added ? pair.NoteAdded(oid) : pair.NoteRemoved(oid);
  // The erase comes last because `pair` refers into the entry; the result has been saved by then.
  // It also removes an entry just inserted whose change could not be recorded.
  if (!pair.HasChanges()) entries_.erase(it);
  return noted;
}

bool KvEpKeyChanges::NoteAdded(KvOid class_oid, KvOid oid) { return Note(class_oid, oid, true); }

bool KvEpKeyChanges::NoteRemoved(KvOid class_oid, KvOid oid) { return Note(class_oid, oid, false); }

KvStatus KvEpKeyChanges::Write(KvTransferBuffer* buffer, int unique) const {
  if (entries_.empty()) return STS_KORVANE_SUCCESS;
  // Set before any byte of the key goes out: after a failure, KvEpChangeList::Write reads the
  // buffer's current key to decide which keys are done.
  buffer->SetCurrentKey(key_.data(), KeyLength());
  // The whole key goes straight into the part being filled when it fits there as it is
  // and no unique-key refusal is due; else through the buffer's checked puts.
  uint64_t bytes = 3 + uint64_t{KeyLength()} + 1;
  int32_t added_count = 0;
  for (const KvEpChangeEntry& entry : entries_) {
    const KvArrayPair& pair = entry.Pair();
    // The sum must equal what WriteTo puts, to the byte. A key of 5 characters with one object
    // added in one class takes 3 + 5 + 1 for the key and its closing zero plus 9 + 4 for the list,
    // 22 in all.
    bytes += ListBytes(pair.Removed()) + ListBytes(pair.Added());
    added_count += pair.Added().Count();
  }
  uint8_t* area = nullptr;
  if ((unique == 0 || added_count <= 1) && bytes <= UINT32_MAX) area = buffer->PutArea(static_cast<uint32_t>(bytes));
  // A null area is no error; the same bytes then go through the buffer's own puts.
  if (area == nullptr) return WriteTo(buffer, unique);
  AreaSink sink(area);
  const KvStatus status = WriteTo(&sink, unique);
  // The area is reported as filled only once every byte is in it.
  if (KV_STS_SUCCESS(status)) buffer->PutAreaFilled(static_cast<uint32_t>(bytes));
  return status;
}

template <typename Sink>
KvStatus KvEpKeyChanges::WriteTo(Sink* buffer, int unique) const {
  KvStatus status = buffer->PutString(key_.data(), KeyLength());
  if (!KV_STS_SUCCESS(status)) return status;
  // A unique key may gain one object in the transaction, counted over every class: an
  // object that moves from one class to another leaves one key entry and enters another.
  int32_t added_so_far = 0;
  for (const KvEpChangeEntry& entry : entries_) {
    const KvPtrArray& added = entry.Pair().Added();
    if (unique != 0 && added_so_far + added.Count() > 1) {
      // Names the second object added. With {20, 21} in one class added_so_far is 0 and At(1)
      // gives 21; with 20 in one class and 21 in the next it is 1 and At(0) gives 21. The test
      // precedes the entry's own puts.
      KvSetInvalidObject(static_cast<KvOid>(added.At(1 - added_so_far)));
      return KvSetError(STS_KVS_KEYEXISTS);
    }
    added_so_far += added.Count();
    status = entry.WriteTo(buffer);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  // A zero byte where the next list's tag would stand closes the key; neither tag is zero.
  return buffer->PutBoolean(0);
}

// ---- Level 2 ----

namespace {

// Keys are short: a word at a time, then a final mix so that the low bits, which pick
// the slot, depend on every byte.
uint32_t HashOf(std::string_view key) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  // The length goes into the seed, so keys that differ only in trailing zero bytes start from
  // different values.
  uint64_t h = (key.size() + 1) * kMultiplier;
  const char* p = key.data();
  size_t left = key.size();
  for (; left >= 8; left -= 8, p += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 32;
  }
  if (left > 0) {
    uint64_t word = 0;
    if (key.size() >= 8) {
      // The last eight bytes, of which the ones not hashed yet are kept.
      std::memcpy(&word, key.data() + key.size() - 8, 8);
      // For a key of 11 bytes left is 3 and the word read covers bytes 3 to 10; on a little-endian
      // machine the shift by 40 bits drops bytes 3 to 7, which were hashed already.
      word >>= 8 * (8 - left);
    } else if (left >= 4) {
      // Two words that overlap cover all four to seven bytes.
      uint32_t first = 0;
      uint32_t last = 0;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + left - 4, 4);
      word = first | uint64_t{last} << 32;
    } else {
      const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
      // The three positions cover one to three bytes: 0, 0, 0 for one, 0, 1, 1 for two and 0, 1, 2
      // for three. The cast keeps bytes above 0x7F from being sign-extended.
      word = byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16;
    }
    h = (h ^ word) * kMultiplier;
    h ^= h >> 32;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

// Must be a power of two: slots are picked with size - 1 as a mask, and growth doubles from here.
constexpr size_t kFirstIndexSize = 16;

// A key to sort: its first 16 bytes as two big-endian words (zero-padded); whole keys
// are compared only where those agree, which gives the order of the keys themselves.
struct Sortable {
  uint64_t high;
  uint64_t low;
  const KvEpKeyChanges* key;
};

bool HeadLess(const Sortable& a, const Sortable& b) {
  if (a.high != b.high) return a.high < b.high;
  return a.low < b.low;
}

bool KeyLess(const Sortable& a, const Sortable& b) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  // Zero padding makes "ab" and "ab" followed by a zero byte equal in their heads; the whole-key
  // comparison puts the shorter one first.
  return a.key->Key() < b.key->Key();
}

// The word read from 8 bytes in memory order, first byte most significant.
uint64_t BigEndian(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return word;
#else
  return __builtin_bswap64(word);
#endif
}

// Below this many keys a comparison sort is cheaper than the byte passes.
constexpr size_t kRadixThreshold = 256;

// Sorts by the 16-byte heads, least significant byte first, one stable pass per byte
// position where the keys differ; runs of equal heads are then ordered by whole key.
void RadixSort(std::vector<Sortable>* items) {
  const size_t n = items->size();
  // Byte positions where some keys differ: those where the bits all keys share end.
  uint64_t high_and = ~uint64_t{0}, high_or = 0, low_and = ~uint64_t{0}, low_or = 0;
  for (const Sortable& s : *items) {
    high_and &= s.high;
    high_or |= s.high;
    low_and &= s.low;
    low_or |= s.low;
  }
  // A bit is set where at least two keys differ. For the bytes 0x41 and 0x43 the AND is 0x41 and
  // the OR 0x43, which leaves 0x02.
  const uint64_t high_varies = high_and ^ high_or;
  const uint64_t low_varies = low_and ^ low_or;
  std::vector<Sortable> other(n);
  uint32_t count[256];
  for (int position = 15; position >= 0; --position) {
    // Position 0 is the first byte of the key and the top byte of high, position 15 the bottom
    // byte of low; position 8 therefore gives a shift of 56 in low.
    const int shift = 8 * (7 - (position & 7));
    uint64_t Sortable::*const word = position < 8 ? &Sortable::high : &Sortable::low;
    if ((((position < 8 ? high_varies : low_varies) >> shift) & 0xFFu) == 0) continue;
    std::fill(std::begin(count), std::end(count), 0u);
    for (const Sortable& s : *items) ++count[(s.*word >> shift) & 0xFFu];
    // Turns the counts into start places: 2, 0, 3 become 0, 2, 2.
    uint32_t start = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = start;
      start += here;
    }
    // Items are taken in their present order and put at rising places, so equal bytes keep the
    // order of the earlier passes. The whole sort depends on that.
    for (const Sortable& s : *items) other[count[(s.*word >> shift) & 0xFFu]++] = s;
    items->swap(other);
  }
  // The items are in head order now, so "not less" means an equal head, and [i, j) is one run of
  // them.
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && !HeadLess((*items)[i], (*items)[j])) ++j;
    if (j - i > 1) {
      std::sort(items->begin() + static_cast<std::ptrdiff_t>(i),
                items->begin() + static_cast<std::ptrdiff_t>(j), KeyLess);
    }
    i = j;
  }
}

}  // namespace

void KvEpDictChanges::KeyStore::emplace_back(const char* key, uint32_t length) {
  // Keys live in blocks that are not reallocated as the store grows, so pointers to keys stay
  // valid while more are added.
  size_t offset = 0;
  const size_t block = BlockOf(size_, &offset);
  if (block == blocks_.size()) {
    // With the room reserved, the push_back after the allocation cannot throw and lose the new
    // block.
    blocks_.reserve(blocks_.size() + 1);  // may throw: nothing has changed yet
    void* raw = ::operator new(BlockSize(block) * sizeof(KvEpKeyChanges));
    blocks_.push_back(static_cast<KvEpKeyChanges*>(raw));
  }
  // If the constructor throws, size_ has not moved and the block, already listed, is used by the
  // next attempt.
  new (&blocks_[block][offset]) KvEpKeyChanges(key, length);
  ++size_;
}

void KvEpDictChanges::KeyStore::clear() {
  // The keys were built by placement new in raw memory, so their destructors must be run by hand
  // before the blocks are released.
  ForEach([](KvEpKeyChanges& key) { key.~KvEpKeyChanges(); });
  for (KvEpKeyChanges* block : blocks_) ::operator delete(block);
  blocks_.clear();
  blocks_.shrink_to_fit();
  size_ = 0;
}

// Linear probing: returns the slot holding the key, or the free slot where it belongs. place is
// the key's position plus one, with 0 for a free slot. The index must not be empty and must have a
// free slot, or the loop would not end; the half-full bound sees to that.
KvEpDictChanges::Slot* KvEpDictChanges::SlotOf(std::string_view key, uint32_t hash) const {
  const size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = index_[i];
    if (slot.place == 0) return const_cast<Slot*>(&slot);
    if (slot.hash == hash && keys_[slot.place - 1].Key() == key) return const_cast<Slot*>(&slot);
  }
}

bool KvEpDictChanges::GrowIndex(size_t slots) {
  std::vector<Slot> old;
  try {
    old.assign(std::max(slots, index_.empty() ? kFirstIndexSize : index_.size() * 2), Slot{0, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The new array was built in `old`, so a failed allocation has left the index as it was. After
  // the swap `old` holds the previous slots, which are placed again by their stored hashes without
  // comparing keys.
  old.swap(index_);
  const size_t mask = index_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.place == 0) continue;
    size_t i = slot.hash & mask;
    while (index_[i].place != 0) i = (i + 1) & mask;
    index_[i] = slot;
  }
  return true;
}

bool KvEpDictChanges::Reserve(size_t more) {
  // The same bound as FindOrCreate keeps: at most half the slots in use.
  const size_t wanted = (keys_.size() + more) * 2;
  // For an empty dictionary and 100 more keys, wanted is 200 and the doubling from 16 stops at
  // 256. Dropped keys count too, since they keep their slots.
  if (wanted <= index_.size()) return true;
  size_t slots = kFirstIndexSize;
  while (slots < wanted) slots *= 2;
  return GrowIndex(slots);
}

KvEpKeyChanges* KvEpDictChanges::Find(const char* key, uint32_t length) const {
  // Also covers an index that has no slots yet, which SlotOf cannot search.
  if (live_ == 0) return nullptr;
  const std::string_view text(key, length);
  const Slot* slot = SlotOf(text, HashOf(text));
  if (slot->place == 0) return nullptr;
  const KvEpKeyChanges& found = keys_[slot->place - 1];
  return found.removed_ ? nullptr : const_cast<KvEpKeyChanges*>(&found);
}

KvEpKeyChanges* KvEpDictChanges::FindOrCreate(const char* key, uint32_t length) {
  // The key returned may be new or revived, so a prepared order no longer holds.
  ordered_ready_ = false;
  const std::string_view text(key, length);
  // With 16 slots the eighth key still fits (16 is not above 16); the ninth makes 18 and doubles
  // the index.
  const uint32_t hash = HashOf(text);
  // At most half the slots in use keeps the probes short.
  if ((keys_.size() + 1) * 2 > index_.size() && !GrowIndex()) return nullptr;
  // Looked up after any growth, because growing replaces the slot array and would leave this
  // pointer dangling.
  Slot* slot = SlotOf(text, hash);
  if (slot->place != 0) {
    KvEpKeyChanges& found = keys_[slot->place - 1];
    // A dropped key keeps its place and slot and is revived here; Drop emptied its entries, so it
    // starts without old changes.
    if (found.removed_) {
      found.removed_ = false;
      ++live_;
    }
    return &found;
  }
  try {
    // The slot is filled only after the key is stored, so a failure here leaves it free.
    keys_.emplace_back(key, length);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *slot = Slot{static_cast<uint32_t>(keys_.size()), hash};
  ++live_;
  return &keys_.back();
}

void KvEpDictChanges::Drop(KvEpKeyChanges* key) {
  if (key->removed_) return;
  ordered_ready_ = false;
  // The key is marked rather than taken out: removing it would shift the places held in other
  // slots and break probe chains. The test above keeps live_ from being lowered twice for one key.
  key->removed_ = true;
  key->entries_.clear();
  --live_;
}

void KvEpDictChanges::RemoveKey(const char* key, uint32_t length) {
  KvEpKeyChanges* found = Find(key, length);
  if (found != nullptr) Drop(found);
}

void KvEpDictChanges::Clear() {
  ordered_ready_ = false;
  // These pointers lead into keys_, so they go before the keys do.
  std::vector<const KvEpKeyChanges*>().swap(ordered_);
  keys_.clear();
  std::vector<Slot>().swap(index_);
  live_ = 0;
}

void KvEpDictChanges::ClearUntil(const char* key, uint32_t length) {
  const std::string_view until(key, length);
  keys_.ForEach([&](KvEpKeyChanges& changes) {
    // Strictly less: the key given stays, and an empty key drops nothing. The comparison is the
    // order in which Write sends the keys.
    if (std::string_view(changes.Key()) < until) Drop(&changes);
  });
}

std::vector<const KvEpKeyChanges*> KvEpDictChanges::Ordered() const {
  std::vector<Sortable> sortable;
  sortable.reserve(static_cast<size_t>(live_));
  keys_.ForEach([&](const KvEpKeyChanges& key) {
    if (key.removed_) return;
    unsigned char head[16] = {};
    std::memcpy(head, key.Key().data(), std::min<size_t>(key.Key().size(), sizeof head));
    uint64_t high = 0;
    uint64_t low = 0;
    std::memcpy(&high, head, 8);
    std::memcpy(&low, head + 8, 8);
    sortable.push_back(Sortable{BigEndian(high), BigEndian(low), &key});
  });
  if (sortable.size() < kRadixThreshold) {
    std::sort(sortable.begin(), sortable.end(), KeyLess);
  } else {
    RadixSort(&sortable);
  }
  std::vector<const KvEpKeyChanges*> ordered;
  ordered.reserve(sortable.size());
  for (const Sortable& entry : sortable) ordered.push_back(entry.key);
  return ordered;
}

KvStatus KvEpDictChanges::Write(KvTransferBuffer* buffer, int unique) const {
  bool any = false;
  // If every key is dropped or empty, the dictionary writes nothing, not even its oid.
  keys_.ForEach([&](const KvEpKeyChanges& key) { any = any || (!key.removed_ && !key.Empty()); });
  if (!any) return STS_KORVANE_SUCCESS;
  // None of this dictionary's keys has gone yet.
  buffer->SetFailingDictionary(dictionary_);
  // Until the first key is put, the empty key makes ClearUntil drop nothing should a put fail.
  buffer->SetCurrentKey("", 0);
  std::vector<const KvEpKeyChanges*> fresh;
  if (!ordered_ready_) {
    try {
      fresh = Ordered();
    } catch (const std::bad_alloc&) {
      return KvSetError(STS_KORVANE_MEMORYFAULT);
    }
  }
  KvStatus status = buffer->PutOidChecked(dictionary_);
  if (KV_STS_SUCCESS(status)) status = buffer->PutBoolean(unique != 0 ? 1 : 0);
  for (const KvEpKeyChanges* key : ordered_ready_ ? ordered_ : fresh) {
    if (!KV_STS_SUCCESS(status)) break;
    status = key->Write(buffer, unique);
  }
  if (KV_STS_SUCCESS(status)) status = buffer->PutBoolean(0);
  return status;
}

void KvEpDictChanges::PrepareOrder() {
  if (ordered_ready_) return;
  // If this throws, ordered_ready_ stays false and Write sorts for itself.
  ordered_ = Ordered();
  ordered_ready_ = true;
}

bool KvEpDictChanges::HoldsAdded(KvOid oid) const {
  bool holds = false;
  keys_.ForEach([&](const KvEpKeyChanges& key) {
    if (holds || key.removed_ || key.AddedCount(nullptr, 0) == 0) return;
    int32_t count = 0;
    for (const KvPtrArray* added : key.AddedLists(&count, nullptr, 0)) {
      if (added != nullptr && added->Contains(oid) != 0) holds = true;
    }
  });
  return holds;
}

// ---- Level 1 ----

KvEpKeyChanges* KvEpChangeList::Find(const char* key, uint32_t length, KvOid dictionary) {
  // Logged changes reach the dictionaries only through Settle, so it has to run before they are
  // searched.
  Settle();
  auto it = dictionaries_.find(dictionary);
  return it != dictionaries_.end() ? it->second->Find(key, length) : nullptr;
}

KvEpDictChanges* KvEpChangeList::DictionaryFor(KvOid dictionary) {
  auto it = dictionaries_.find(dictionary);
  if (it == dictionaries_.end()) {
    std::unique_ptr<KvEpDictChanges> changes(new (std::nothrow) KvEpDictChanges(dictionary));
    if (!changes) return nullptr;
    try {
      it = dictionaries_.emplace(dictionary, std::move(changes)).first;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return it->second.get();
}

KvEpKeyChanges* KvEpChangeList::FindOrCreate(const char* key, uint32_t length, KvOid dictionary) {
  if (!Settle()) return nullptr;
  KvEpDictChanges* changes = DictionaryFor(dictionary);
  return changes != nullptr ? changes->FindOrCreate(key, length) : nullptr;
}

// Only appends to the log; Settle replays it in the same order, so a later change to the same key
// and object meets the earlier one already recorded.
bool KvEpChangeList::Log(const char* key, uint32_t length, KvOid dictionary, KvOid class_oid, KvOid oid,
                         bool added) {
  // Entries hold the offset of their key text in 32 bits, so the text as a whole is kept within
  // that range.
  if (log_keys_.size() + length > UINT32_MAX) return false;
  const size_t keys_before = log_keys_.size();
  try {
    log_keys_.append(key, length);
    log_.push_back(
        LoggedChange{dictionary, class_oid, oid, static_cast<uint32_t>(keys_before), length, added});
  } catch (const std::bad_alloc&) {
    // Cuts off the text just appended, so that the text and the entries still match when the entry
    // could not be stored.
    log_keys_.resize(keys_before);
    return false;
  }
  return true;
}

void KvEpChangeList::ReserveForLog() {
  // Dictionaries in the order of the log's first entries: a bulk of changes mostly has one.
  KvOid counted = 0;
  size_t count = 0;
  const auto reserve = [this](KvOid dictionary, size_t more) {
    if (KvEpDictChanges* changes = more > 0 ? DictionaryFor(dictionary) : nullptr) changes->Reserve(more);
  };
  // One reservation per run of equal dictionaries: 8, 8, 8, 9 reserves 3 for 8 and 1 for 9. The
  // start value has a count of 0 and reserves nothing. Changes are counted, not distinct keys, so
  // the figure may be too high.
  for (size_t i = settled_; i < log_.size(); ++i) {
    if (log_[i].dictionary != counted) {
      reserve(counted, count);
      counted = log_[i].dictionary;
      count = 0;
    }
    ++count;
  }
  reserve(counted, count);
}

bool KvEpChangeList::Settle(size_t limit) {
  if (log_.empty()) return true;
  // Growing the indexes once for the whole log spares the growth steps on the way (a
  // failure here only leaves those steps to FindOrCreate).
  if (settled_ == 0) ReserveForLog();
  KvEpDictChanges* changes = nullptr;
  // With 10 entries, 4 settled and a limit of 3, end is 7. Comparing what is left with the limit
  // first keeps settled_ + limit from overflowing.
  const size_t end = log_.size() - settled_ > limit ? settled_ + limit : log_.size();
  // settled_ moves on only after a change is recorded, so a failed run can be repeated: it resumes
  // at the change that failed and applies none twice.
  for (; settled_ < end; ++settled_) {
    const LoggedChange& change = log_[settled_];
    if (changes == nullptr || changes->Dictionary() != change.dictionary)
      changes = DictionaryFor(change.dictionary);
    KvEpKeyChanges* key = changes != nullptr
                              ? changes->FindOrCreate(log_keys_.data() + change.key_at, change.key_length)
                              : nullptr;
    if (key == nullptr) return false;
    if (!(change.added ? key->NoteAdded(change.class_oid, change.oid)
                       : key->NoteRemoved(change.class_oid, change.oid))) {
      return false;
    }
  }
  // Stopping at the limit counts as success. The log stays whole until its last change is in,
  // because its entries refer to the key text by offset.
  if (settled_ < log_.size()) return true;
  log_.clear();
  log_keys_.clear();
  settled_ = 0;
  return true;
}

void KvEpChangeList::Clear() {
  dictionaries_.clear();
  log_.clear();
  log_keys_.clear();
  settled_ = 0;
}

bool KvEpChangeList::CopyInto(KvEpChangeList* copy) {
  // After this the dictionaries hold everything, so walking them misses no change that was still
  // in the log.
  if (!Settle()) return false;
  bool copied = true;
  for (const auto& [dictionary, changes] : dictionaries_) {
    changes->ForEachKey([&](const KvEpKeyChanges& key) {
      for (const KvEpChangeEntry& entry : key.Entries()) {
        for (int pass = 0; pass < 2; ++pass) {
          const KvPtrArray& oids = pass == 0 ? entry.Pair().Removed() : entry.Pair().Added();
          for (int32_t i = 0; i < oids.Count() && copied; ++i) {
            // The copy receives the changes as log entries, removals of a class before its
            // additions. After the first failure nothing more is logged, and false tells the
            // caller that the copy is incomplete.
            copied = copy->Log(key.Key().data(), key.KeyLength(), dictionary, entry.ClassOid(),
                               static_cast<KvOid>(oids.At(i)), pass == 1);
          }
        }
      }
    });
  }
  return copied;
}

void KvEpChangeList::Remove(const char* key, uint32_t length, KvOid dictionary) {
  Settle();
  auto it = dictionaries_.find(dictionary);
  if (it == dictionaries_.end()) return;
  it->second->RemoveKey(key, length);
  if (it->second->Empty()) dictionaries_.erase(it);
}

const KvEpDictChanges* KvEpChangeList::Dictionary(KvOid dictionary) {
  Settle();
  auto it = dictionaries_.find(dictionary);
  return it != dictionaries_.end() ? it->second.get() : nullptr;
}

void KvEpChangeList::PrepareOrder() {
  if (!Settle()) return;
  for (auto& [oid, dict] : dictionaries_) {
    try {
      dict->PrepareOrder();
    } catch (const std::bad_alloc&) {
      // Giving up here loses nothing but time: Write sorts any dictionary whose order was not
      // prepared.
      return;
    }
  }
}

KvStatus KvEpChangeList::Write(KvTransferBuffer* buffer, KvEpDictionaryInfo* info) {
  if (!Settle()) return KvSetError(STS_KORVANE_MEMORYFAULT);
  if (dictionaries_.empty()) return STS_KORVANE_SUCCESS;
  // Until a dictionary starts writing, 0 stands for none, so a failure at this stage drops no
  // dictionary below.
  buffer->SetFailingDictionary(0);
  KvStatus status = buffer->PutStartEntryPoints();
  if (!KV_STS_SUCCESS(status)) return status;
  // Dictionaries go out in ascending oid order; the clean-up after a failure depends on it, taking
  // every lower oid as sent.
  for (auto it = dictionaries_.begin(); it != dictionaries_.end() && KV_STS_SUCCESS(status); ++it) {
    status = it->second->Write(buffer, info->IsUniqueDictionary(it->first));
  }
  bool refused_at_end = false;
  if (!KV_STS_SUCCESS(status)) {
    // The section cannot be finished: leave writing mode without sending the rest. A part
    // still unanswered may have been refused, which then says how far the section got.
    const KvStatus earlier = buffer->CollectPendingPart();
    if (!KV_STS_SUCCESS(earlier)) status = earlier;
    buffer->AbandonPut();
  } else {
    status = buffer->PutEnd();
    if (KV_STS_SUCCESS(status)) {
      buffer->SetCurrentKey("", 0);  // the keys go now
      Clear();
      return STS_KORVANE_SUCCESS;
    }
    // PutEnd may also fail because of a part sent earlier; in that case the failing dictionary and
    // key are known and the branch below applies.
    refused_at_end = !buffer->EarlierPartRefused();
  }
  if (!refused_at_end) {
    // What went before the failing dictionary and key is done.
    const KvOid failing = buffer->FailingDictionary();
    // With dictionaries 5, 8 and 9 and a failure in 8 at key "m", 5 is dropped whole and 8 loses
    // its keys before "m"; "m", the keys after it and all of 9 stay pending.
    dictionaries_.erase(dictionaries_.begin(), dictionaries_.lower_bound(failing));
    auto it = dictionaries_.find(failing);
    if (it != dictionaries_.end()) {
      const std::string_view key = buffer->CurrentKey();
      it->second->ClearUntil(key.data(), static_cast<uint32_t>(key.size()));
    }
  } else {
    // Refused when the section closed: the server's report does not say how far it got,
    // so everything stays pending; the dictionary named is the one whose additions hold
    // the refused object, else the last one written.
    const KvOid refused = KvGetInvalidObject();
    KvOid charged = dictionaries_.rbegin()->first;
    for (const auto& [oid, dict] : dictionaries_) {
      if (refused != 0 && dict->HoldsAdded(refused)) {
        charged = oid;
        break;
      }
    }
    buffer->SetFailingDictionary(charged);
  }
  buffer->SetCurrentKey("", 0);  // the pending keys may move from here on
  // A duplicate key is reported under the entry-point code with the dictionary's display name;
  // other failures go back unchanged.
  if (SameCode(status, STS_KVS_KEYEXISTS)) {
    const KvOid failing = buffer->FailingDictionary();
    const char* name = info->DictionaryDisplayName(failing);
    return KvSetErrorArgs(STS_KORVANE_EPKEYEXISTS, 1, name != nullptr ? name : "");
  }
  return status;
}
