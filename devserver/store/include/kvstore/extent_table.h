// The class extents of the store: which objects belong to each class at every logical
// time a read may ask for, and how many they are.
//
// The journal and the snapshots hold a membership as a main-table row ('e' class oid,
// an empty value). In memory a member takes eight bytes, its identifier and the time it
// joined, kept in blocks in identifier order per class: most members never have another
// version. A member that left (or joined again) keeps its versions apart. Each class also
// keeps its member count at every commit time that changed it, so that the count at any
// readable time costs a search among those, never a walk over the members.
//
// The versions follow the rules of a row's VersionChain: a version is seen from its time
// until the next one's; a version that changes nothing is not kept (reads cannot tell).
//
// Not thread-safe; the Store guards it with its own lock.
#ifndef KVSTORE_EXTENT_TABLE_H
#define KVSTORE_EXTENT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kvstore/versioned_table.h"

namespace kvstore {

class ExtentTable {
 public:
  using Oid = uint32_t;
  // One version of a membership: from `time` on the object is a member (or not).
  struct Version {
    LTime time;
    bool present;
  };

  // Records `oid`'s membership of `class_id` (`present`) or its end at `time`.
  // REQUIRES: `time` is not older than the member's newest version.
  void Apply(Oid class_id, Oid oid, LTime time, bool present);
  // Takes the version of `time` out again when it is the member's newest (commits that
  // never became durable).
  void Unapply(Oid class_id, Oid oid, LTime time);

  bool Contains(Oid class_id, Oid oid, LTime time) const;
  // Whether any version of the membership is kept.
  bool Has(Oid class_id, Oid oid) const;
  // Members of the class at `time`.
  uint32_t Count(Oid class_id, LTime time) const;
  // Calls `visit(oid)` for the members at `time` from `from` on, ascending, while it
  // answers true.
  template <typename Visit>
  void ForEach(Oid class_id, LTime time, Oid from, const Visit& visit) const;

  // Keeps the versions that a read at one of `times` (ascending) or at any time after
  // `horizon` can see (as VersionChain::Prune) and the counts such reads need.
  void Prune(const std::vector<LTime>& times, LTime horizon);

  // The memberships with their versions, in the order of their keys ('e' class oid),
  // from (`*class_id`, `*oid`) on, at most `max` of them: `visit(class, oid, versions,
  // count)`. Afterwards (`*class_id`, `*oid`) is where the next call goes on; false when
  // nothing is left after what was visited.
  template <typename Visit>
  bool Rows(Oid* class_id, Oid* oid, size_t max, const Visit& visit) const;

  // While a snapshot is read, its members come in key order and their times in any
  // order: the counts are gathered until EndLoad makes them.
  void BeginLoad();
  void EndLoad();

  // Memberships kept, of all classes (with their versions: a member that left counts).
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();

 private:
  // A member: `time` is when it joined, its only version; 0 (never a commit time) means
  // its versions are in `history_`.
  struct Member {
    Oid oid;
    LTime time;
  };
  // Members in identifier order, in blocks of at most kBlock (a member added after the
  // last one, as new objects mostly are, fills the last block; one inserted inside a
  // full block splits it).
  class Members {
   public:
    static constexpr size_t kBlock = 510;
    struct Block {
      uint32_t size = 0;
      Member items[kBlock];
    };
    // The member `oid`, or null.
    Member* Find(Oid oid);
    const Member* Find(Oid oid) const { return const_cast<Members*>(this)->Find(oid); }
    // REQUIRES: `oid` is not a member.
    void Insert(Member member);
    void Erase(Oid oid);
    // Position of the first member not below `oid`: block and index (the block count when
    // none).
    std::pair<size_t, size_t> LowerBound(Oid oid) const;
    const std::vector<std::unique_ptr<Block>>& blocks() const { return blocks_; }

   private:
    // The block that holds `oid` or would: the last whose first member is not above it
    // (the first block when none is).
    size_t BlockOf(Oid oid) const;

    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<Oid> firsts_;  // each block's first member, for the search
  };
  struct Extent {
    Members members;
    CountHistory counts;
  };
  using History = std::vector<Version>;  // ascending, at least one version

  // Whether the versions show a member at `time`.
  static bool PresentAt(const History& history, LTime time);
  bool PresentAt(Oid class_id, const Member& member, LTime time) const;
  bool NewestPresent(Oid class_id, const Member& member) const;
  void ChangeCount(Oid class_id, Extent* extent, LTime time, int delta);
  // Drops the extent when it holds nothing and no count a read may need.
  void DropIfEmpty(Oid class_id);

  std::map<Oid, Extent> extents_;
  std::map<std::pair<Oid, Oid>, History> history_;  // by (class, oid)
  size_t size_ = 0;
  // Count changes by class and time while a snapshot is read (see BeginLoad).
  std::unique_ptr<std::map<Oid, std::map<LTime, int64_t>>> loading_;
};

template <typename Visit>
void ExtentTable::ForEach(Oid class_id, LTime time, Oid from, const Visit& visit) const {
  auto e = extents_.find(class_id);
  if (e == extents_.end()) return;
  const auto& blocks = e->second.members.blocks();
  auto [b, i] = e->second.members.LowerBound(from);
  for (; b < blocks.size(); ++b, i = 0) {
    const Members::Block& block = *blocks[b];
    for (; i < block.size; ++i) {
      const Member& member = block.items[i];
      const bool present = member.time != 0 ? member.time <= time : PresentAt(class_id, member, time);
      if (present && !visit(member.oid)) return;
    }
  }
}

template <typename Visit>
bool ExtentTable::Rows(Oid* class_id, Oid* oid, size_t max, const Visit& visit) const {
  size_t visited = 0;
  for (auto e = extents_.lower_bound(*class_id); e != extents_.end(); ++e) {
    const auto& blocks = e->second.members.blocks();
    auto [b, i] = e->first == *class_id ? e->second.members.LowerBound(*oid) : std::pair<size_t, size_t>{0, 0};
    for (; b < blocks.size(); ++b, i = 0) {
      const Members::Block& block = *blocks[b];
      for (; i < block.size; ++i) {
        const Member& member = block.items[i];
        if (visited == max) {
          *class_id = e->first;
          *oid = member.oid;
          return true;
        }
        if (member.time != 0) {
          const Version only{member.time, true};
          visit(e->first, member.oid, &only, size_t{1});
        } else {
          const History& history = history_.at({e->first, member.oid});
          visit(e->first, member.oid, history.data(), history.size());
        }
        ++visited;
      }
    }
  }
  return false;
}

}  // namespace kvstore

#endif
