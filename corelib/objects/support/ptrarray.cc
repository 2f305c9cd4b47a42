// Storage, growth, ordering and set operations of the identifier and pointer arrays.
#include "kvobjects/ptrarray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

namespace {

// Keeps items in order in one stretch of storage, which is either the array's own first_ or a
// malloc'ed block. The capacity is a number that can run ahead of that storage: Reserve may merely
// record it, and Fit then settles on first_ or allocates the block. Adding therefore goes capacity
// first, Fit second, writing last; Append does the same work itself when it has to grow. Removals
// and sorting work in place and leave the capacity as it was. Several set operations treat a null
// item as the end of the list.
constexpr int32_t kMaxCapacity = std::numeric_limits<int32_t>::max() / 2;

// Growth for n more items: b + max(b / 4, 4) with b = capacity + n; 0 when too large.
int32_t GrownCapacity(int32_t capacity, int32_t n) {
  // The sum is taken in 64 bits so that it cannot overflow before the limit is tested. From
  // capacity 0, one item gives b = 1 and 1 + 4 = 5; from capacity 20, four items give b = 24 and
  // 24 + 6 = 30.
  int64_t b = static_cast<int64_t>(capacity) + n;
  int64_t grown = b + std::max<int64_t>(b / 4, 4);
  return grown > kMaxCapacity ? 0 : static_cast<int32_t>(grown);
}

}  // namespace

KvPtrArray::KvPtrArray(const KvPtrArray& other) {
  // On a fresh array Reserve records the number and Fit provides the storage, so a copy of one
  // item stays inline. When the block cannot be allocated, count_ stays 0, which is how SortBy
  // notices the failure.
  if (other.count_ > 0 && Reserve(other.count_) && Fit(other.count_)) {
    memcpy(items_, other.items_, sizeof(KvPtrItem) * other.count_);
    count_ = other.count_;
  }
}

KvPtrArray& KvPtrArray::operator=(const KvPtrArray& other) {
  if (this != &other) {
    KvPtrArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

KvPtrArray::KvPtrArray(KvPtrArray&& other) noexcept { Take(&other); }

KvPtrArray& KvPtrArray::operator=(KvPtrArray&& other) noexcept {
  if (this != &other) {
    Release();
    Take(&other);
  }
  return *this;
}

// Overwrites items_ without freeing it, so the caller must hold no heap block: the move
// constructor starts empty and the move assignment calls Release first.
void KvPtrArray::Take(KvPtrArray* other) {
  // An inline item has to be copied and items_ pointed at this array's own first_; taking over the
  // pointer would leave it aimed inside other.
  if (other->IsInline()) {
    first_ = other->first_;
    items_ = &first_;
  } else {
    items_ = other->items_;
  }
  count_ = other->count_;
  capacity_ = other->capacity_;
  other->items_ = nullptr;
  other->count_ = 0;
  other->capacity_ = 0;
}

void KvPtrArray::Release() {
  if (!IsInline()) free(items_);
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

bool KvPtrArray::MoveToHeap(int32_t capacity) {
  auto* grown = static_cast<KvPtrItem*>(malloc(sizeof(KvPtrItem) * static_cast<size_t>(capacity)));
  if (grown == nullptr) return false;
  if (count_ > 0) memcpy(grown, items_, sizeof(KvPtrItem) * count_);
  if (!IsInline()) free(items_);
  items_ = grown;
  capacity_ = capacity;
  return true;
}

// Without a heap block this cannot fail, as it sets the number alone; items_ may still be null or
// inline afterwards, so Fit must run before anything is written.
bool KvPtrArray::Reserve(int32_t capacity) {
  if (capacity <= capacity_) return true;
  if (items_ == nullptr || IsInline()) {
    capacity_ = capacity;  // the heap block waits for a second item (Fit)
    return true;
  }
  return MoveToHeap(capacity);
}

bool KvPtrArray::Fit(int32_t total) {
  // An array that has a heap block keeps it, even when removals or Clear bring it back to one item
  // or none.
  if (items_ != nullptr && !IsInline()) return true;
  if (total <= 1) {
    items_ = &first_;
    return true;
  }
  // Allocates the capacity recorded earlier, not total: an array with one inline item and capacity
  // 5 gets a block of five when its second item comes.
  return MoveToHeap(capacity_);
}

bool KvPtrArray::Append(int32_t n, const KvPtrItem* items) {
  if (n < 0 || (n > 0 && items == nullptr)) return false;
  if (n == 0) return true;
  if (capacity_ - count_ >= n) {
    // Items taken from this array's inline item stay readable: Fit keeps first_.
    if (!Fit(count_ + n)) return false;
    // The source may be a stretch of this array's own items, hence memmove.
    memmove(items_ + count_, items, sizeof(KvPtrItem) * n);
    count_ += n;
    return true;
  }
  const int32_t capacity = GrownCapacity(capacity_, n);
  if (capacity == 0) return false;
  // Reached with capacity_ 0, so there is no heap block to lose. The first item pushed into an
  // empty array goes inline with a reported capacity of 5.
  if (count_ + n == 1) {
    first_ = items[0];
    items_ = &first_;
    capacity_ = capacity;
    count_ = 1;
    return true;
  }
  auto* grown = static_cast<KvPtrItem*>(malloc(sizeof(KvPtrItem) * static_cast<size_t>(capacity)));
  if (grown == nullptr) return false;
  // The old storage is freed only after the new items are in: they may come from it.
  if (count_ > 0) memcpy(grown, items_, sizeof(KvPtrItem) * count_);
  memcpy(grown + count_, items, sizeof(KvPtrItem) * n);
  if (!IsInline()) free(items_);
  items_ = grown;
  capacity_ = capacity;
  count_ += n;
  return true;
}

int KvPtrArray::Contains(KvPtrItem item) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[i] == item) return 1;
  }
  return 0;
}

int KvPtrArray::RemoveFirst(KvPtrItem item) {
  const int32_t at = Find(item);
  if (at < 0) return 0;
  RemoveAt(at);
  return 1;
}

int32_t KvPtrArray::Find(KvPtrItem item) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[i] == item) return i;
  }
  return -1;
}

void KvPtrArray::RemoveAt(int32_t index) {
  memmove(items_ + index, items_ + index + 1, sizeof(KvPtrItem) * (count_ - index - 1));
  --count_;
}

void KvPtrArray::RemoveRange(int32_t index, int32_t n) {
  if (n <= 0) return;
  memmove(items_ + index, items_ + index + n, sizeof(KvPtrItem) * (count_ - index - n));
  count_ -= n;
}

// Example: for items {7, 5, 7} and ids {7, 7, 7}, places becomes {0, 1, -1} and taken {0, 2}. The
// second 7 stands at position 2 now, but at 1 once the first is gone.
bool KvPtrArray::PlanFirstOccurrenceRemovals(const KvOid* ids, int32_t count, int32_t* places,
                                             std::vector<int32_t>* taken) const {
  taken->clear();
  try {
    // The positions of each id wanted, in array order, and how many are taken so far.
    struct Occurrences {
      std::vector<int32_t> positions;
      size_t next = 0;
    };
    std::unordered_map<KvPtrItem, Occurrences> wanted;
    wanted.reserve(static_cast<size_t>(count));
    // A repeated id shares one entry, so each further request for it moves on to that entry's next
    // position.
    for (int32_t i = 0; i < count; ++i) wanted.try_emplace(static_cast<KvPtrItem>(ids[i]));
    for (int32_t p = 0; p < count_; ++p) {
      const auto it = wanted.find(items_[p]);
      if (it != wanted.end()) it->second.positions.push_back(p);
    }
    // A removal's place is its position less the removals before it: a Fenwick tree
    // over the positions counts those.
    std::vector<int32_t> removed_before(static_cast<size_t>(count_) + 1, 0);
    // The last allocation: the loop below pushes at most count positions, so places is not touched
    // when memory runs out.
    taken->reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      Occurrences& found = wanted.find(static_cast<KvPtrItem>(ids[i]))->second;
      if (found.next == found.positions.size()) {
        places[i] = -1;
        continue;
      }
      const int32_t p = found.positions[found.next++];
      int32_t before = 0;
      // Position p is node p + 1 of the tree, so the sum up to node p counts removals at positions
      // 0 to p - 1. Counts stay within kMaxCapacity, half the int32_t range, so the step j + (j &
      // -j) in the update below cannot overflow.
      for (int32_t j = p; j > 0; j -= j & -j) before += removed_before[static_cast<size_t>(j)];
      places[i] = p - before;
      for (int32_t j = p + 1; j <= count_; j += j & -j) ++removed_before[static_cast<size_t>(j)];
      taken->push_back(p);
    }
  } catch (const std::bad_alloc&) {
    taken->clear();
    return false;
  }
  return true;
}

// Items before the smallest position are not touched. With {a, b, c, d} and positions {2, 0}, b
// and d move to the front and the count becomes 2. Positions must be distinct because next
// advances once per p: a repeat would hold it back and every later position would be kept.
void KvPtrArray::RemovePositions(std::vector<int32_t>* positions) {
  if (positions->empty()) return;
  std::sort(positions->begin(), positions->end());
  int32_t kept = positions->front();
  size_t next = 0;
  for (int32_t p = kept; p < count_; ++p) {
    if (next < positions->size() && (*positions)[next] == p) {
      ++next;
      continue;
    }
    items_[kept++] = items_[p];
  }
  count_ = kept;
}

bool KvPtrArray::InsertAt(int32_t index, KvPtrItem item) {
  // The index is tested before growing, so an index out of range changes nothing.
  if (index < 0 || index > count_ || !GrowByOne()) return false;
  memmove(items_ + index + 1, items_ + index, sizeof(KvPtrItem) * (count_ - index));
  items_[index] = item;
  ++count_;
  return true;
}

int32_t KvPtrArray::IndexOf(KvPtrItem item) const {
  for (int32_t i = 0; i < count_; ++i) {
    // A null counts as the end of the list: looking for 9 in {4, 0, 9} gives 1, where Find gives
    // 2.
    if (items_[i] == item || items_[i] == 0) return i;
  }
  return count_;
}

KvPtrItem* KvPtrArray::CopyOut() const {
  if (count_ == 0) return nullptr;
  auto* copy = static_cast<KvPtrItem*>(malloc(sizeof(KvPtrItem) * count_));
  if (copy != nullptr) memcpy(copy, items_, sizeof(KvPtrItem) * count_);
  return copy;
}

KvOid* KvPtrArray::CopyOutOids() const {
  if (count_ == 0) return nullptr;
  auto* copy = static_cast<KvOid*>(malloc(sizeof(KvOid) * count_));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < count_; ++i) copy[i] = static_cast<KvOid>(items_[i]);
  return copy;
}

namespace {

template <typename T>
KvStatus CopyItems(const KvPtrItem* items, int32_t n, T* dest, int32_t* count) {
  if (count == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The room is tested before dest, so a caller passing too small a count gets ARRAYTOOSMALL even
  // with a null dest.
  if (*count < n) return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
  if (n > 0 && dest == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  for (int32_t i = 0; i < n; ++i) dest[i] = static_cast<T>(items[i]);
  *count = n;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus KvPtrArray::CopyTo(KvPtrItem* dest, int32_t* count) const {
  return CopyItems(items_, count_, dest, count);
}

KvStatus KvPtrArray::CopyTo(KvOid* dest, int32_t* count) const {
  return CopyItems(items_, count_, dest, count);
}

bool KvPtrArray::GrowByOne() {
  // Room by number may still lack a block, as with one inline item and capacity 5, so Fit is
  // needed here too.
  if (count_ < capacity_) return Fit(count_ + 1);
  if (capacity_ >= kMaxCapacity) return false;
  return Reserve(capacity_ + 1) && Fit(count_ + 1);
}

int KvPtrArray::InsertSorted(KvPtrItem item, KvPtrCompare compare, void* user_data) {
  // Stays at the end when compare never picks an earlier place.
  int32_t place = count_;
  for (int32_t i = 0; i < count_; ++i) {
    const KvPtrItem q = items_[i];
    if (q == item) return 0;
    const int order = compare(user_data, item, q);
    if (order == -1 || (order == 2 && (i == 0 || compare(user_data, item, items_[i - 1]) != 2))) {
      place = i;
      break;
    }
  }
  if (count_ == capacity_) {
    const int32_t capacity = GrownCapacity(capacity_, 1);
    if (capacity == 0 || !Reserve(capacity)) return 0;
  }
  if (!Fit(count_ + 1)) return 0;
  memmove(items_ + place + 1, items_ + place, sizeof(KvPtrItem) * (count_ - place));
  items_[place] = item;
  ++count_;
  return 1;
}

int32_t KvPtrArray::SortBy(KvPtrCompare compare, void* user_data) {
  if (count_ < 2) return count_;
  KvPtrArray source(*this);
  if (source.count_ != count_) return count_;  // no room for the copy: leave the order alone
  // The capacity and heap block remain, so the insertions below need no allocation. Members of one
  // group come out in reverse order, since each goes before those already placed.
  count_ = 0;
  for (int32_t i = 0; i < source.count_; ++i) InsertSorted(source.items_[i], compare, user_data);
  return count_;
}

int32_t KvPtrArray::SortUnique() {
  if (count_ < 2) return count_;
  std::sort(items_, items_ + count_);
  int32_t kept = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const KvPtrItem item = items_[i];
    if (item == 0) continue;
    // Sorting puts equal items side by side, so comparing with the last one kept is enough: {5, 0,
    // 5, 3} becomes {3, 5}.
    if (kept > 0 && items_[kept - 1] == item) continue;
    items_[kept++] = item;
  }
  if (kept == 0) kept = 1;  // only nulls: one of them stays (items_[0] is null after the sort)
  count_ = kept;
  return count_;
}

// A result of 0 means either already present or no storage for the item.
int KvPtrArray::AddUnique(KvPtrItem item) {
  if (Contains(item)) return 0;
  return Push(item) ? 1 : 0;
}

int KvPtrArray::PrependUnique(KvPtrItem item) {
  if (Contains(item)) return 0;
  return Prepend(item) ? 1 : 0;
}

bool KvPtrArray::Prepend(KvPtrItem item) { return InsertAt(0, item); }

bool KvPtrArray::InsertAfter(KvPtrItem key, KvPtrItem item) {
  const int32_t at = Find(key);
  return InsertAt(at < 0 ? count_ : at + 1, item);
}

void KvPtrArray::AddAll(const KvPtrArray& other) {
  for (int32_t i = 0; i < other.count_ && other.items_[i] != 0; ++i) AddUnique(other.items_[i]);
}

bool KvPtrArray::AppendOids(int32_t n, const KvOid* oids) {
  if (n < 0 || (n > 0 && oids == nullptr)) return false;
  if (n == 0) return true;
  if (capacity_ - count_ < n) {
    const int32_t capacity = GrownCapacity(capacity_, n);
    if (capacity == 0 || !Reserve(capacity)) return false;
  }
  if (!Fit(count_ + n)) return false;
  for (int32_t i = 0; i < n; ++i) items_[count_ + i] = oids[i];
  count_ += n;
  return true;
}

// Passing the array itself doubles it: Append receives the count by value and keeps the old items
// readable until they are copied.
bool KvPtrArray::AppendItems(const KvPtrArray& other) { return Append(other.count_, other.items_); }

void KvPtrArray::CollectCommon(KvPtrArray* result, const KvPtrArray& other) const {
  for (int32_t i = 0; i < other.count_ && other.items_[i] != 0; ++i) {
    // Push does not look for repeats, so an item that occurs twice in other is appended twice.
    if (Contains(other.items_[i])) result->Push(other.items_[i]);
  }
}

KvStatus KvPtrArray::Clone(KvPtrArray* out) const {
  // out must be another array, since it is emptied before this one is read.
  out->Clear();
  out->AddAll(*this);
  return STS_KORVANE_SUCCESS;
}
