// Multi-version tables: every row keeps the chain of its committed values, one
// per logical time, so that reads at a past time see that state; a collection
// drops the versions that no read can reach any more.
//
// Not thread-safe; the Store guards its tables with its own lock.
#ifndef KVSTORE_VERSIONED_TABLE_H
#define KVSTORE_VERSIONED_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvrpc/keydsc.h"
#include "kvstore/oid_map.h"

namespace kvstore {

using LTime = uint32_t;

// How the keys of one table are ordered.
//  kBytes    plain unsigned byte order, shorter prefix first.
//  kSuffixed a variable key followed by a fixed suffix of `suffix` bytes: the key
//            part in byte order first, then the suffix bytes.
//  kIndex    index keys followed by a 4-byte object identifier: the key part in
//            the order of the index key descriptor (the same comparison the
//            client uses), then key length, then the identifier, then the raw
//            bytes, so that the order is total even where the descriptor
//            calls two keys equal.
class KeyOrder {
 public:
  enum class Kind { kBytes, kSuffixed, kIndex };

  static std::shared_ptr<const KeyOrder> Bytes();
  static std::shared_ptr<const KeyOrder> Suffixed(size_t suffix);
  static std::shared_ptr<const KeyOrder> Index(const kvs_key_dsc& dsc);

  // -1, 0 or 1.
  int Compare(std::string_view a, std::string_view b) const {
    if (a.size() < suffix_ || b.size() < suffix_ || kind_ == Kind::kBytes) {
      return CompareBytes(a.data(), a.size(), b.data(), b.size());
    }
    if (kind_ == Kind::kIndex) return CompareIndexRows(a, b);
    // Suffixed rows of one length have key parts of one length: the first byte that
    // differs decides, in the key part or else in the suffix. Key parts of different
    // lengths never compare equal, so their order alone decides.
    if (a.size() == b.size()) return CompareBytes(a.data(), a.size(), b.data(), b.size());
    return CompareBytes(a.data(), a.size() - suffix_, b.data(), b.size() - suffix_);
  }
  // Unsigned byte order, a shorter prefix first; eight bytes at a time.
  static int CompareBytes(const char* a, size_t la, const char* b, size_t lb) {
    const size_t n = la < lb ? la : lb;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const int c = CompareWords(a + i, b + i);
      if (c != 0) return c;
    }
    if (i < n && n >= 8) {
      // The last eight bytes, overlapping those found equal.
      const int c = CompareWords(a + n - 8, b + n - 8);
      if (c != 0) return c;
    } else {
      for (; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
      }
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
  }
  // For kIndex: compares only the key parts by the descriptor (no tie-break);
  // REQUIRES: both rows at least 4 bytes long.
  int CompareIndexKeys(std::string_view a, std::string_view b) const;

  Kind kind() const { return kind_; }
  // Bytes of the fixed suffix after the key part (0 for kBytes).
  size_t suffix() const { return suffix_; }
  const kvs_key_dsc& dsc() const { return dsc_; }

 private:
  KeyOrder(Kind kind, size_t suffix) : kind_(kind), suffix_(suffix), dsc_{} {}
  // Eight bytes of each in unsigned byte order.
  static int CompareWords(const char* a, const char* b) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x == y) return 0;
    return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  // For kIndex rows at least as long as the suffix.
  int CompareIndexRows(std::string_view a, std::string_view b) const;

  Kind kind_;
  size_t suffix_;
  kvs_key_dsc dsc_;
};

struct KeyLess {
  const KeyOrder* order;
  bool operator()(const std::string& a, const std::string& b) const { return order->Compare(a, b) < 0; }
};

// One committed value of a row; `present` false marks the row erased at `time`.
struct RowVersion {
  LTime time = 0;
  bool present = false;
  std::string value;
};

// The committed versions of one row in time order. Logical time 0 is never a
// commit time, so a chain whose oldest version has time 0 is empty. The oldest
// version lives inline and the later ones apart, behind one pointer: most rows never
// have a second, and a chain sits in every row's tree node and every object's slot.
class VersionChain {
 public:
  VersionChain() = default;
  VersionChain(VersionChain&&) noexcept = default;
  VersionChain& operator=(VersionChain&&) noexcept = default;

  bool empty() const { return first_.time == 0; }
  size_t size() const { return empty() ? 0 : 1 + RestSize(); }
  const RowVersion& operator[](size_t i) const { return i == 0 ? first_ : (*rest_)[i - 1]; }
  const RowVersion& newest() const { return RestSize() == 0 ? first_ : rest_->back(); }

  // The version visible at `time`, or null when the row is absent then.
  const std::string* At(LTime time) const;
  // Records the row's value (or its erasure, when `value` is empty) at `time`,
  // taking the value's bytes. A version of the same time is replaced.
  // REQUIRES: `time` is not older than the newest version.
  void Apply(LTime time, std::optional<std::string>&& value);
  // Takes the newest version out; its value when it was present.
  // REQUIRES: not empty.
  std::optional<std::string> PopNewest();
  // Keeps the versions that a read at one of `times` (ascending) or at any
  // time after `horizon` can see, and drops an erasure that nothing older
  // precedes.
  void Prune(const std::vector<LTime>& times, LTime horizon);

 private:
  size_t RestSize() const { return rest_ ? rest_->size() : 0; }

  RowVersion first_;
  std::unique_ptr<std::vector<RowVersion>> rest_;  // null until a second version comes
};

// Rows read in bulk that have one present version each, packed one after another in
// key order: a few bytes beside the key and value each, where a tree node costs more
// than a hundred. They never change in place: a row a commit changes moves into the
// tree first (see VersionedTable::TakePacked) and is marked gone here.
class PackedRows {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // Appends a row; false (nothing appended) when the rows would outgrow their offsets.
  // REQUIRES: `key` follows every key appended before in the table's order.
  bool Append(std::string_view key, LTime time, std::string_view value);
  // Gives back the room left over from the appends.
  void Finish();

  size_t size() const { return starts_.size(); }
  // Rows not gone.
  size_t live() const { return live_; }
  // The first row (gone or not) whose key is not less than `key`; size() when none is.
  size_t LowerBound(const KeyOrder& order, std::string_view key) const;
  // The row whose key is `key` and that is not gone, or kNone. With `from`, the search
  // starts there and leaves there the place of `key`, so that keys asked for in order
  // cost a few comparisons each (a place found for a lesser key is a valid start).
  size_t Find(const KeyOrder& order, std::string_view key, size_t* from = nullptr) const;
  std::string_view Key(size_t i) const { return At(i).key; }
  std::string_view Value(size_t i) const { return At(i).value; }
  LTime Time(size_t i) const { return At(i).time; }
  // The row's value visible at `time` (its one version is present from Time(i) on), or none.
  std::optional<std::string_view> ValueAt(size_t i, LTime time) const {
    const Row row = At(i);
    return row.time > time ? std::nullopt : std::optional<std::string_view>(row.value);
  }
  bool Gone(size_t i) const { return gone_[i]; }
  void SetGone(size_t i);

 private:
  struct Row {
    LTime time = 0;
    std::string_view key, value;
  };
  // The row at `i`, read as Append wrote it.
  Row At(size_t i) const;
  // LowerBound among the rows [low, high): `high` when none of them is.
  size_t LowerBoundIn(const KeyOrder& order, std::string_view key, size_t low, size_t high) const;

  // A row: its time (little-endian, 4 bytes), key length and value length (varints),
  // key, value.
  std::vector<uint32_t> starts_;
  std::string bytes_;
  std::vector<bool> gone_;
  size_t live_ = 0;
};

// How many rows (or members) a table held from each commit time that changed it on, so
// that the count at any time a read may ask for is a search among those, never a walk.
class CountHistory {
 public:
  // The count changes by `delta` at `time`. REQUIRES: `time` is not older than the
  // newest change noted (commits come in time order; taking one back is the newest).
  void Change(LTime time, int delta);
  // Replaces the history by the sum of `deltas` (changes by time), as a table read back
  // from a snapshot has them.
  void Rebuild(const std::map<LTime, int64_t>& deltas);
  // The count at `time`.
  uint32_t At(LTime time) const;
  // Keeps the counts that a read at one of `times` (ascending) or after `horizon` sees.
  void Prune(const std::vector<LTime>& times, LTime horizon);
  bool empty() const { return counts_.empty(); }

 private:
  std::vector<std::pair<LTime, uint32_t>> counts_;  // (time, count from it on), ascending
};

// Memory for blocks of one size (the tables' tree nodes; a smaller request takes a
// whole block), shared by threads: freed
// blocks go to a free list, new ones are cut from chunks that double up to 2 MB (the
// large ones asked to be backed by huge pages, so that a bulk commit faults its nodes
// in by the chunk, not by the page). A block or chunk is never given back to the
// system before the pool goes. Other sizes go to the global heap.
class NodePool : public std::pmr::memory_resource {
 private:
  struct FreeBlock {
    FreeBlock* next;
  };

 public:
  explicit NodePool(size_t block_size) : block_(RoundUp(block_size)) {}
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() override;

  // Blocks taken from the pool at once and handed out by one thread without the pool's
  // lock. It counts as the pool itself: what it hands out links into trees that use the
  // pool, which frees it later. What is left goes back to the pool with the batch.
  // Freed blocks it takes stay linked as they were on the pool's free list, and new ones
  // are runs cut from the chunks: a batch costs no memory per block beside the blocks.
  class Batch : public std::pmr::memory_resource {
   public:
    Batch(NodePool* pool, size_t count);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() override;

    // The new blocks not handed out yet, as pieces of at most `bytes` (a run's blocks
    // lie one after the other), for their first touches (see Touch).
    std::vector<std::pair<char*, char*>> FreshPieces(size_t bytes) const;

   private:
    friend class NodePool;
    // The next block, or null when none is left.
    void* Take();
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override { pool_->deallocate(p, bytes, alignment); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other || pool_->is_equal(other);
    }

    NodePool* pool_;
    FreeBlock* reused_ = nullptr;  // freed blocks not handed out yet
    std::vector<std::pair<char*, char*>> runs_;  // new blocks not handed out yet, [from, to) of a chunk
    size_t run_ = 0;  // the first run with blocks left
  };

  // While it lives, the blocks this thread asks of the batch's pool come from the
  // batch as long as it has any (a null batch changes nothing): a tree of the pool
  // makes its nodes in blocks taken ahead.
  class UseBatch {
   public:
    explicit UseBatch(Batch* batch) : before_(using_) { using_ = batch; }
    UseBatch(const UseBatch&) = delete;
    UseBatch& operator=(const UseBatch&) = delete;
    ~UseBatch() { using_ = before_; }

   private:
    Batch* before_;
  };

  // Writes a byte to every page of [from, to), so that its fresh memory is faulted in.
  static void Touch(char* from, char* to);

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kFirstChunk = 64 << 10;
  static constexpr size_t kLargestChunk = 2 << 20;
  static size_t RoundUp(size_t n) { return (std::max(n, sizeof(FreeBlock)) + kAlign - 1) / kAlign * kAlign; }

  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    const auto* batch = dynamic_cast<const Batch*>(&other);
    return this == &other || (batch != nullptr && batch->pool_ == this);
  }
  static size_t ChunkAlignment(size_t size) { return size == kLargestChunk ? kLargestChunk : kAlign; }
  bool Pooled(size_t bytes, size_t alignment) const { return bytes <= block_ && alignment <= kAlign; }
  // Cuts a new chunk. REQUIRES: mu_ held.
  void Grow();
  // A free block, or a new one cut. REQUIRES: mu_ held.
  void* TakeLocked();
  // Cuts at most `count` new blocks, one after the other, from the newest chunk (a new
  // one when it has no room left); [from, to) of the run. REQUIRES: mu_ held.
  std::pair<char*, char*> CutRunLocked(size_t count);

  static thread_local Batch* using_;  // see UseBatch

  const size_t block_;
  std::mutex mu_;
  FreeBlock* free_ = nullptr;
  char* next_ = nullptr;  // the uncut rest of the newest chunk
  char* end_ = nullptr;
  size_t chunk_ = kFirstChunk;  // size of the next chunk
  std::vector<std::pair<void*, size_t>> chunks_;  // from the write arenas' memory, with their sizes
};

// The rows of an ordered table (the main table without objects, indexes,
// entry-point dictionaries): those read from a snapshot packed (PackedRows), the rest
// in a tree whose nodes come from a pool of its own or from a resource it is given.
class VersionedTable {
 public:
  using Rows = std::pmr::map<std::string, VersionChain, KeyLess>;

  explicit VersionedTable(std::shared_ptr<const KeyOrder> order)
      : order_(std::move(order)), rows_(KeyLess{order_.get()}, &pool_) {}
  // Tree nodes from `nodes` (which must outlive the table), so that nodes made apart
  // from the table can be linked into it.
  VersionedTable(std::shared_ptr<const KeyOrder> order, std::pmr::memory_resource* nodes)
      : order_(std::move(order)), rows_(KeyLess{order_.get()}, nodes) {}
  VersionedTable(const VersionedTable&) = delete;
  VersionedTable& operator=(const VersionedTable&) = delete;

  // The value visible at `time`, or none when the row is absent then. The view
  // lives until the next change of the table.
  std::optional<std::string_view> At(const std::string& key, LTime time) const;
  // Records the row's value or erasure at `time` (see VersionChain::Apply).
  void Apply(const std::string& key, LTime time, std::optional<std::string>&& value);
  // Adds a row read from a snapshot: packed when it has one present version and its
  // key follows the packed ones, else in the tree. False when the table holds the key.
  bool AddLoaded(std::string&& key, VersionChain&& chain);
  // Done adding rows read from a snapshot.
  void FinishLoad() { packed_.Finish(); }
  // When `key` is a packed row, moves its version into `chain` (which must be empty)
  // and marks the row gone: the caller links the chain into the tree under `key`.
  // `from` as for PackedRows::Find.
  void TakePacked(const std::string& key, VersionChain* chain, size_t* from = nullptr);
  // No rows in the tree or packed.
  bool empty() const { return rows_.empty() && packed_.live() == 0; }
  const PackedRows& packed() const { return packed_; }
  // Takes the version of `time` out again (when it is the row's newest); its
  // value when it was present. A row left without versions goes.
  std::optional<std::string> Unapply(const std::string& key, LTime time);
  // Erases the row at `it`; the next one.
  Rows::iterator Erase(Rows::iterator it) {
    ++run_era_;
    return rows_.erase(it);
  }

  // The place of `key` (the first row not less than it) when it lies within a few rows
  // of the last row noted (NoteRunEnd) with the same key part (the key but its suffix),
  // as new rows of one key part mostly do: entries bound to a key as their objects are
  // made. False when nothing is noted for the key part or the place is farther.
  bool NearRunEnd(const std::string& key, Rows::iterator* place) const;
  // Notes `row` as the last row of its key part when it ends a run: the row before it
  // has the same key part, the row after it (if any) another. Tables without a suffix
  // note nothing. Key parts are kept in kRunEnds slots by their hash, a part noted
  // taking the slot of another; erasing a row forgets them all.
  void NoteRunEnd(Rows::iterator row);

  // The rows in the tree, without the packed ones (walk both with a RowCursor).
  const Rows& rows() const { return rows_; }
  // Rows are added through this, never erased (see Erase). Whoever changes a row's
  // newest presence through it notes that in counts(), and takes a packed row of the
  // key into the tree first (TakePacked).
  Rows& mutable_rows() { return rows_; }
  // Rows present at each time (see CountHistory).
  const CountHistory& counts() const { return counts_; }
  CountHistory& counts() { return counts_; }
  const KeyOrder& order() const { return *order_; }
  const std::shared_ptr<const KeyOrder>& shared_order() const { return order_; }

 private:
  static constexpr int kRunEndBits = 12;
  static constexpr size_t kRunEnds = size_t{1} << kRunEndBits;
  // Rows NearRunEnd steps over around a noted row before it gives up.
  static constexpr int kRunSteps = 16;

  std::shared_ptr<const KeyOrder> order_;
  std::pmr::unsynchronized_pool_resource pool_;
  Rows rows_;
  PackedRows packed_;  // rows read from a snapshot; a key is in one of the two
  CountHistory counts_;
  struct RunEnd {
    std::string_view part;  // the key part, in the key of `row`
    Rows::iterator row;
    uint64_t era = 0;  // the era it was noted in; 0: never
  };
  // The slot of a key part.
  RunEnd& RunEndSlot(std::string_view part) const;

  // Last row noted per key part (made at the first note). A slot of an era before
  // run_era_ is empty: its row may be gone.
  mutable std::unique_ptr<RunEnd[]> run_ends_;
  uint64_t run_era_ = 1;
};

// Walks a table's rows in key order from a key on, those in the tree and the packed
// ones together. The table must not change while it walks.
class RowCursor {
 public:
  RowCursor(const VersionedTable& table, const std::string& from);

  bool done() const { return tree_ == tree_end_ && packed_ == packed_end_; }
  // The row's key. REQUIRES: !done().
  const std::string& key() const { return on_tree_ ? tree_->first : key_; }
  // The row's value visible at `time`, or none when the row is absent then.
  std::optional<std::string_view> At(LTime time) const;
  // Whether the row is a packed one: its one version is packed_time() and
  // packed_value(), else its versions are chain().
  bool packed() const { return !on_tree_; }
  const VersionChain& chain() const { return tree_->second; }
  LTime packed_time() const { return table_.packed().Time(packed_); }
  std::string_view packed_value() const { return table_.packed().Value(packed_); }
  void Next();

 private:
  // Points the cursor at the lesser of the two sides' rows.
  void Settle();

  const VersionedTable& table_;
  VersionedTable::Rows::const_iterator tree_, tree_end_;
  size_t packed_, packed_end_;
  bool on_tree_ = false;
  std::string key_;  // the key of a packed row
};

// Bytes of a tree node of VersionedTable::Rows: the value after the node's colour and
// three links.
constexpr size_t kRowNodeBytes = sizeof(VersionedTable::Rows::value_type) + 4 * sizeof(void*);

}  // namespace kvstore

#endif
