// Multi-version tables, version chains and key orders.
#include "kvstore/versioned_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "kvstore/codec.h"
#include "kvstore/write_arena.h"

namespace kvstore {
namespace {

static_assert(WriteArenaMemory::kLargeBlock == (2 << 20), "a node pool's large chunk is one mapped block");

constexpr size_t kOidSuffix = 4;

#ifdef __GLIBCXX__
static_assert(sizeof(std::_Rb_tree_node<VersionedTable::Rows::value_type>) <= kRowNodeBytes,
              "a row's tree node fits a block of the row pool");
static_assert(sizeof(VersionChain) == sizeof(RowVersion) + sizeof(void*), "a chain is its first version and a pointer");
#endif

}  // namespace

NodePool::~NodePool() {
  for (const auto& [chunk, size] : chunks_) WriteArenaMemory::Shared()->deallocate(chunk, size, ChunkAlignment(size));
}

void NodePool::Grow() {
  // A large chunk is mapped on a huge-page boundary of its own, or is one a write set
  // gave back (touched already); the smaller first ones come from the heap. From the
  // heap, a large chunk's alignment would fault in the huge page before it as well,
  // which then holds only a free remnant of the heap.
  chunks_.reserve(chunks_.size() + 1);
  void* chunk = WriteArenaMemory::Shared()->allocate(chunk_, ChunkAlignment(chunk_));
  chunks_.emplace_back(chunk, chunk_);
  next_ = static_cast<char*>(chunk);
  end_ = next_ + chunk_;
  chunk_ = std::min(chunk_ * 2, kLargestChunk);
}

void* NodePool::TakeLocked() {
  if (free_ != nullptr) {
    FreeBlock* block = free_;
    free_ = block->next;
    return block;
  }
  return CutRunLocked(1).first;
}

std::pair<char*, char*> NodePool::CutRunLocked(size_t count) {
  if (static_cast<size_t>(end_ - next_) < block_) Grow();
  char* from = next_;
  next_ += std::min(count, static_cast<size_t>(end_ - next_) / block_) * block_;
  return {from, next_};
}

thread_local NodePool::Batch* NodePool::using_ = nullptr;

void* NodePool::do_allocate(size_t bytes, size_t alignment) {
  if (!Pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t(alignment));
  if (using_ != nullptr && using_->pool_ == this) {
    if (void* block = using_->Take()) return block;
  }
  std::lock_guard<std::mutex> lock(mu_);
  return TakeLocked();
}

void NodePool::Touch(char* from, char* to) {
  constexpr size_t kPage = 4096;
  for (char* p = from; p < to; p += kPage) *static_cast<volatile char*>(p) = 0;
}

NodePool::Batch::Batch(NodePool* pool, size_t count) : pool_(pool) {
  std::lock_guard<std::mutex> lock(pool->mu_);
  // Freed blocks first, as the pool hands them out: the first `count` of its free list.
  if (count > 0 && pool->free_ != nullptr) {
    reused_ = pool->free_;
    FreeBlock* last = reused_;
    for (--count; count > 0 && last->next != nullptr; --count) last = last->next;
    pool->free_ = last->next;
    last->next = nullptr;
  }
  while (count > 0) {
    const auto run = pool->CutRunLocked(count);
    runs_.push_back(run);
    count -= static_cast<size_t>(run.second - run.first) / pool->block_;
  }
}

NodePool::Batch::~Batch() {
  std::lock_guard<std::mutex> lock(pool_->mu_);
  while (reused_ != nullptr) {
    FreeBlock* block = reused_;
    reused_ = block->next;
    block->next = pool_->free_;
    pool_->free_ = block;
  }
  for (; run_ < runs_.size(); ++run_) {
    for (char* p = runs_[run_].first; p != runs_[run_].second; p += pool_->block_) {
      pool_->free_ = new (p) FreeBlock{pool_->free_};
    }
  }
}

void* NodePool::Batch::Take() {
  if (reused_ != nullptr) {
    FreeBlock* block = reused_;
    reused_ = block->next;
    return block;
  }
  for (; run_ < runs_.size(); ++run_) {
    auto& [from, to] = runs_[run_];
    if (from == to) continue;
    void* block = from;
    from += pool_->block_;
    return block;
  }
  return nullptr;
}

std::vector<std::pair<char*, char*>> NodePool::Batch::FreshPieces(size_t bytes) const {
  const size_t most = std::max(bytes / pool_->block_, size_t{1}) * pool_->block_;
  std::vector<std::pair<char*, char*>> pieces;
  for (size_t r = run_; r < runs_.size(); ++r) {
    for (char* from = runs_[r].first; from != runs_[r].second;) {
      char* to = from + std::min(most, static_cast<size_t>(runs_[r].second - from));
      pieces.emplace_back(from, to);
      from = to;
    }
  }
  return pieces;
}

void* NodePool::Batch::do_allocate(size_t bytes, size_t alignment) {
  if (pool_->Pooled(bytes, alignment)) {
    if (void* block = Take()) return block;
  }
  return pool_->allocate(bytes, alignment);
}

void NodePool::do_deallocate(void* p, size_t bytes, size_t alignment) {
  if (!Pooled(bytes, alignment)) return ::operator delete(p, std::align_val_t(alignment));
  std::lock_guard<std::mutex> lock(mu_);
  free_ = new (p) FreeBlock{free_};
}

std::shared_ptr<const KeyOrder> KeyOrder::Bytes() {
  static const std::shared_ptr<const KeyOrder> kBytesOrder(new KeyOrder(Kind::kBytes, 0));
  return kBytesOrder;
}

std::shared_ptr<const KeyOrder> KeyOrder::Suffixed(size_t suffix) {
  return std::shared_ptr<const KeyOrder>(new KeyOrder(Kind::kSuffixed, suffix));
}

std::shared_ptr<const KeyOrder> KeyOrder::Index(const kvs_key_dsc& dsc) {
  auto* order = new KeyOrder(Kind::kIndex, kOidSuffix);
  order->dsc_ = dsc;
  return std::shared_ptr<const KeyOrder>(order);
}

int KeyOrder::CompareIndexKeys(std::string_view a, std::string_view b) const {
  int c = kvs_index_key_compare(&dsc_, a.data(), static_cast<int>(a.size() - kOidSuffix), b.data(),
                                static_cast<int>(b.size() - kOidSuffix));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int KeyOrder::CompareIndexRows(std::string_view a, std::string_view b) const {
  const size_t la = a.size() - suffix_;
  const size_t lb = b.size() - suffix_;
  int c = CompareIndexKeys(a, b);
  if (c != 0) return c;
  if (la != lb) return la < lb ? -1 : 1;
  c = CompareBytes(a.data() + la, suffix_, b.data() + lb, suffix_);
  if (c != 0) return c;
  return CompareBytes(a.data(), la, b.data(), lb);
}

const std::string* VersionChain::At(LTime time) const {
  // Newest first: most reads want the newest state.
  if (rest_) {
    for (auto v = rest_->rbegin(); v != rest_->rend(); ++v) {
      if (v->time <= time) return v->present ? &v->value : nullptr;
    }
  }
  if (!empty() && first_.time <= time && first_.present) return &first_.value;
  return nullptr;
}

void VersionChain::Apply(LTime time, std::optional<std::string>&& value) {
  // The value's bytes move once, straight into their version.
  RowVersion* version = &first_;
  if (!empty() && newest().time != time) {
    if (!rest_) rest_ = std::make_unique<std::vector<RowVersion>>();
    version = &rest_->emplace_back();
  } else if (RestSize() != 0) {
    version = &rest_->back();
  }
  version->time = time;
  version->present = value.has_value();
  if (value) {
    version->value = std::move(*value);
  } else {
    version->value.clear();
  }
}

std::optional<std::string> VersionChain::PopNewest() {
  RowVersion taken;
  if (RestSize() == 0) {
    taken = std::move(first_);
    first_ = RowVersion();
  } else {
    taken = std::move(rest_->back());
    rest_->pop_back();
    if (rest_->empty()) rest_.reset();
  }
  if (!taken.present) return std::nullopt;
  return std::move(taken.value);
}

void VersionChain::Prune(const std::vector<LTime>& times, LTime horizon) {
  if (RestSize() == 0) {
    // A lone version is what every later read sees; a lone erasure is nothing.
    if (!first_.present) first_ = RowVersion();
    return;
  }
  // A version is seen from its own time until the next one's.
  std::vector<RowVersion> kept;
  const size_t n = size();
  size_t t = 0;
  for (size_t i = 0; i < n; ++i) {
    RowVersion& v = i == 0 ? first_ : (*rest_)[i - 1];
    const uint64_t until = i + 1 < n ? uint64_t{(*this)[i + 1].time} : uint64_t{UINT32_MAX} + 1;
    while (t < times.size() && times[t] < v.time) ++t;
    const bool seen = until > horizon || (t < times.size() && times[t] < until);
    if (seen && (v.present || !kept.empty())) kept.push_back(std::move(v));
  }
  first_ = RowVersion();
  rest_.reset();
  if (kept.empty()) return;
  first_ = std::move(kept.front());
  if (kept.size() > 1) {
    rest_ = std::make_unique<std::vector<RowVersion>>(std::make_move_iterator(kept.begin() + 1),
                                                      std::make_move_iterator(kept.end()));
  }
}

void CountHistory::Change(LTime time, int delta) {
  if (!counts_.empty() && counts_.back().first == time) {
    counts_.back().second += static_cast<uint32_t>(delta);
    // A change taken back leaves the count it had before: the entry says nothing.
    const uint32_t before = counts_.size() > 1 ? counts_[counts_.size() - 2].second : 0;
    if (counts_.back().second == before) counts_.pop_back();
    return;
  }
  const uint32_t now = counts_.empty() ? 0 : counts_.back().second;
  counts_.emplace_back(time, now + static_cast<uint32_t>(delta));
}

void CountHistory::Rebuild(const std::map<LTime, int64_t>& deltas) {
  counts_.clear();
  int64_t count = 0;
  for (const auto& [time, delta] : deltas) {
    if (delta == 0) continue;
    count += delta;
    counts_.emplace_back(time, static_cast<uint32_t>(count));
  }
}

uint32_t CountHistory::At(LTime time) const {
  auto after = std::upper_bound(counts_.begin(), counts_.end(), time,
                                [](LTime t, const std::pair<LTime, uint32_t>& c) { return t < c.first; });
  return after == counts_.begin() ? 0 : std::prev(after)->second;
}

void CountHistory::Prune(const std::vector<LTime>& times, LTime horizon) {
  // A count is seen from its time until the next one's.
  std::vector<std::pair<LTime, uint32_t>> kept;
  for (size_t i = 0; i < counts_.size(); ++i) {
    const uint64_t until = i + 1 < counts_.size() ? uint64_t{counts_[i + 1].first} : uint64_t{UINT32_MAX} + 1;
    auto t = std::lower_bound(times.begin(), times.end(), counts_[i].first);
    if (until > horizon || (t != times.end() && *t < until)) kept.push_back(counts_[i]);
  }
  // Before the first count kept the count is 0: a leading 0 says nothing.
  if (!kept.empty() && kept.front().second == 0) kept.erase(kept.begin());
  counts_ = std::move(kept);
}

bool PackedRows::Append(std::string_view key, LTime time, std::string_view value) {
  // The time, two lengths of at most five bytes each, the key and the value.
  if (bytes_.size() + sizeof(LTime) + 10 + key.size() + value.size() > UINT32_MAX) return false;
  starts_.push_back(static_cast<uint32_t>(bytes_.size()));
  PutLe32(&bytes_, time);
  PutVarint32(&bytes_, static_cast<uint32_t>(key.size()));
  PutVarint32(&bytes_, static_cast<uint32_t>(value.size()));
  bytes_.append(key);
  bytes_.append(value);
  gone_.push_back(false);
  ++live_;
  return true;
}

void PackedRows::Finish() {
  starts_.shrink_to_fit();
  bytes_.shrink_to_fit();
  gone_.shrink_to_fit();
}

size_t PackedRows::LowerBound(const KeyOrder& order, std::string_view key) const {
  return LowerBoundIn(order, key, 0, size());
}

size_t PackedRows::LowerBoundIn(const KeyOrder& order, std::string_view key, size_t low, size_t high) const {
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (order.Compare(Key(mid), key) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

size_t PackedRows::Find(const KeyOrder& order, std::string_view key, size_t* from) const {
  if (live_ == 0) return kNone;
  // New rows mostly come after every loaded one (objects made later): one comparison.
  if (order.Compare(Key(size() - 1), key) < 0) {
    if (from != nullptr) *from = size();
    return kNone;
  }
  size_t i = 0;
  if (from == nullptr || *from >= size() || (*from > 0 && order.Compare(Key(*from - 1), key) >= 0)) {
    i = LowerBound(order, key);
  } else {
    // Steps doubling from the start to a row not less than the key (the last row is
    // one), then a binary search within the last step.
    size_t low = *from, step = 1;
    while (order.Compare(Key(std::min(low + step, size() - 1)), key) < 0) {
      low += step;
      step *= 2;
    }
    i = LowerBoundIn(order, key, low, std::min(low + step, size() - 1) + 1);
  }
  if (from != nullptr) *from = i;
  return !gone_[i] && Key(i) == key ? i : kNone;
}

PackedRows::Row PackedRows::At(size_t i) const {
  Reader in(bytes_.data() + starts_[i], bytes_.data() + bytes_.size());
  Row row;
  uint32_t key = 0, value = 0;
  in.GetLe32(&row.time);
  in.GetVarint32(&key);
  in.GetVarint32(&value);
  in.GetBytes(key, &row.key);
  in.GetBytes(value, &row.value);
  return row;
}

void PackedRows::SetGone(size_t i) {
  if (gone_[i]) return;
  gone_[i] = true;
  --live_;
}

std::optional<std::string_view> VersionedTable::At(const std::string& key, LTime time) const {
  auto it = rows_.find(key);
  if (it != rows_.end()) {
    const std::string* value = it->second.At(time);
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
  }
  const size_t packed = packed_.Find(*order_, key);
  return packed == PackedRows::kNone ? std::nullopt : packed_.ValueAt(packed, time);
}

bool VersionedTable::AddLoaded(std::string&& key, VersionChain&& chain) {
  // A snapshot's rows come in key order, so the check against the packed rows is
  // mostly one comparison with the last.
  const size_t n = packed_.size();
  const bool follows = n == 0 || order_->Compare(packed_.Key(n - 1), key) < 0;
  if (!follows && packed_.Find(*order_, key) != PackedRows::kNone) return false;
  if (!rows_.empty() && rows_.count(key) != 0) return false;
  if (follows && chain.size() == 1 && chain[0].present &&
      packed_.Append(key, chain[0].time, chain[0].value)) {
    return true;
  }
  return rows_.emplace(std::move(key), std::move(chain)).second;
}

void VersionedTable::TakePacked(const std::string& key, VersionChain* chain, size_t* from) {
  const size_t packed = packed_.Find(*order_, key, from);
  if (packed == PackedRows::kNone) return;
  chain->Apply(packed_.Time(packed), std::string(packed_.Value(packed)));
  packed_.SetGone(packed);
}

void VersionedTable::Apply(const std::string& key, LTime time, std::optional<std::string>&& value) {
  auto [row, added] = rows_.try_emplace(key);
  VersionChain& chain = row->second;
  if (added) TakePacked(key, &chain);
  const bool was = !chain.empty() && chain.newest().present;
  const bool now = value.has_value();
  chain.Apply(time, std::move(value));
  if (was != now) counts_.Change(time, now ? 1 : -1);
}

std::optional<std::string> VersionedTable::Unapply(const std::string& key, LTime time) {
  auto it = rows_.find(key);
  if (it == rows_.end() || it->second.newest().time != time) return std::nullopt;
  std::optional<std::string> value = it->second.PopNewest();
  const bool now = !it->second.empty() && it->second.newest().present;
  if (value.has_value() != now) counts_.Change(time, now ? 1 : -1);
  if (it->second.empty()) Erase(it);
  return value;
}

VersionedTable::RunEnd& VersionedTable::RunEndSlot(std::string_view part) const {
  // Eight bytes at a time, multiplied in; the top bits of the last product are the
  // best mixed.
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  uint64_t h = (part.size() + 1) * kMix;
  size_t i = 0;
  for (; i + 8 <= part.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, part.data() + i, 8);
    h = (h ^ word) * kMix;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, part.data() + i, part.size() - i);
  h = (h ^ tail) * kMix;
  return run_ends_[h >> (64 - kRunEndBits)];
}

bool VersionedTable::NearRunEnd(const std::string& key, Rows::iterator* place) const {
  const size_t suffix = order_->suffix();
  if (suffix == 0 || key.size() < suffix || run_ends_ == nullptr) return false;
  const std::string_view part(key.data(), key.size() - suffix);
  const RunEnd& noted = RunEndSlot(part);
  if (noted.era != run_era_ || noted.part != part) return false;
  // The place is the first row not less than the key: after the noted row when it is
  // less (rows may have joined the run behind it), else at it or a little before it
  // (a row of an object older than the run's last).
  Rows::iterator at = noted.row;
  if (order_->Compare(at->first, key) < 0) {
    ++at;
    for (int steps = 0; at != rows_.end() && order_->Compare(at->first, key) < 0; ++at) {
      if (++steps > kRunSteps) return false;
    }
  } else {
    for (int steps = 0; at != rows_.begin() && order_->Compare(std::prev(at)->first, key) >= 0; --at) {
      if (++steps > kRunSteps) return false;
    }
  }
  *place = at;
  return true;
}

void VersionedTable::NoteRunEnd(Rows::iterator row) {
  const size_t suffix = order_->suffix();
  const std::string& key = row->first;
  if (suffix == 0 || key.size() < suffix || row == rows_.begin()) return;
  // Only the ends of runs: the row before must have the same key part, the row after
  // (if any) another.
  const size_t part = key.size() - suffix;
  auto same_part = [&](const std::string& other) {
    return other.size() == key.size() && other.compare(0, part, key, 0, part) == 0;
  };
  if (!same_part(std::prev(row)->first)) return;
  auto next = std::next(row);
  if (next != rows_.end() && same_part(next->first)) return;
  if (run_ends_ == nullptr) run_ends_ = std::make_unique<RunEnd[]>(kRunEnds);
  const std::string_view view(key.data(), part);
  RunEndSlot(view) = RunEnd{view, row, run_era_};
}

RowCursor::RowCursor(const VersionedTable& table, const std::string& from)
    : table_(table),
      tree_(table.rows().lower_bound(from)),
      tree_end_(table.rows().end()),
      packed_(table.packed().live() == 0 ? table.packed().size()
                                         : table.packed().LowerBound(table.order(), from)),
      packed_end_(table.packed().size()) {
  Settle();
}

void RowCursor::Settle() {
  const PackedRows& packed = table_.packed();
  while (packed_ != packed_end_ && packed.Gone(packed_)) ++packed_;
  if (packed_ == packed_end_) {
    on_tree_ = true;
    return;
  }
  const std::string_view key = packed.Key(packed_);
  // A key is in the tree or packed, never both.
  on_tree_ = tree_ != tree_end_ && table_.order().Compare(tree_->first, key) < 0;
  if (!on_tree_) key_.assign(key);
}

std::optional<std::string_view> RowCursor::At(LTime time) const {
  if (!on_tree_) return table_.packed().ValueAt(packed_, time);
  const std::string* value = tree_->second.At(time);
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

void RowCursor::Next() {
  if (on_tree_) {
    ++tree_;
  } else {
    ++packed_;
  }
  Settle();
}

}  // namespace kvstore
