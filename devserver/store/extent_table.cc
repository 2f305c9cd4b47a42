// Class extents: members in blocks, their histories and the counts per commit time.
#include "kvstore/extent_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kvstore {

// ---- Members in blocks ----

size_t ExtentTable::Members::BlockOf(Oid oid) const {
  // The search runs over `firsts_` alone, so a single vector is read before any block. With firsts
  // 10, 50 and 90, oid 60 gives the third entry as the first above it, hence block 1; oid 5 lies
  // below them all and also falls to block 0. Callers check for an empty table first, since block
  // 0 would not exist.
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), oid);
  return after == firsts_.begin() ? 0 : static_cast<size_t>(after - firsts_.begin()) - 1;
}

ExtentTable::Member* ExtentTable::Members::Find(Oid oid) {
  if (blocks_.empty()) return nullptr;
  Block& block = *blocks_[BlockOf(oid)];
  Member* end = block.items + block.size;
  Member* at = std::lower_bound(block.items, end, oid, [](const Member& m, Oid o) { return m.oid < o; });
  return at != end && at->oid == oid ? at : nullptr;
}

std::pair<size_t, size_t> ExtentTable::Members::LowerBound(Oid oid) const {
  if (blocks_.empty()) return {0, 0};
  const size_t b = BlockOf(oid);
  const Block& block = *blocks_[b];
  const Member* at = std::lower_bound(block.items, block.items + block.size, oid,
                                      [](const Member& m, Oid o) { return m.oid < o; });
  const size_t i = static_cast<size_t>(at - block.items);
  // When every member of block b is below `oid`, the next one in order opens the following block.
  // Past the last block this yields (block count, 0), which ends the loops in ForEach and Rows at
  // once.
  return i < block.size ? std::pair<size_t, size_t>{b, i} : std::pair<size_t, size_t>{b + 1, 0};
}

void ExtentTable::Members::Insert(Member member) {
  // The first block starts with size 0 but already has an entry in `firsts_`, because BlockOf and
  // the steps below need both vectors to be of equal length.
  if (blocks_.empty()) {
    blocks_.push_back(std::make_unique<Block>());
    firsts_.push_back(member.oid);
  }
  size_t b = BlockOf(member.oid);
  Block* block = blocks_[b].get();
  if (block->size == kBlock) {
    // After the last member of all: a new block, so that members added in order fill
    // their blocks. Else the full block splits in halves.
    const bool last = b + 1 == blocks_.size() && member.oid > block->items[kBlock - 1].oid;
    auto next = std::make_unique<Block>();
    if (!last) {
      // Of 510 members 255 stay and 255 move, so both halves have room for the new one.
      const size_t keep = kBlock / 2;
      next->size = static_cast<uint32_t>(kBlock - keep);
      std::memcpy(next->items, block->items + keep, next->size * sizeof(Member));
      block->size = static_cast<uint32_t>(keep);
    }
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(next));
    // A block opened after the last member is still empty here, so its first is taken from the
    // member about to go in; after a split it is read from the moved half.
    firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(b) + 1, last ? member.oid : blocks_[b + 1]->items[0].oid);
    // `b` moves along with `block`, so that the update of `firsts_[b]` at the end reaches the
    // block that took the member.
    if (last || member.oid >= firsts_[b + 1]) block = blocks_[++b].get();
  }
  Member* end = block->items + block->size;
  Member* at = std::lower_bound(block->items, end, member.oid, [](const Member& m, Oid o) { return m.oid < o; });
  assert(at == end || at->oid != member.oid);
  std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(Member));
  *at = member;
  ++block->size;
  // Only an oid below every member can change a first here: BlockOf sends it to block 0, where it
  // lands at index 0.
  firsts_[b] = block->items[0].oid;
}

void ExtentTable::Members::Erase(Oid oid) {
  if (blocks_.empty()) return;
  const size_t b = BlockOf(oid);
  Block& block = *blocks_[b];
  Member* end = block.items + block.size;
  Member* at = std::lower_bound(block.items, end, oid, [](const Member& m, Oid o) { return m.oid < o; });
  if (at == end || at->oid != oid) return;
  std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(Member));
  // An emptied block goes at once, together with its entry in `firsts_`. LowerBound and Rows rely
  // on no empty block being left behind, and `blocks().empty()` thereby means that the class has
  // no members.
  if (--block.size == 0) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(b));
  } else {
    firsts_[b] = block.items[0].oid;
  }
}

// ---- Versions ----

bool ExtentTable::PresentAt(const History& history, LTime time) {
  // The newest version not after `time`.
  auto after = std::upper_bound(history.begin(), history.end(), time,
                                [](LTime t, const Version& v) { return t < v.time; });
  // With versions {5, joined} and {9, left}, time 7 finds the first and answers true, time 9 finds
  // the second and answers false, and time 4 has no version before it and answers false.
  return after != history.begin() && std::prev(after)->present;
}

bool ExtentTable::PresentAt(Oid class_id, const Member& member, LTime time) const {
  if (member.time != 0) return member.time <= time;
  // `at` throws when there is no entry, so a member's time may be 0 only while `history_` holds
  // its versions; Apply, Unapply and Prune change the two together.
  return PresentAt(history_.at({class_id, member.oid}), time);
}

bool ExtentTable::NewestPresent(Oid class_id, const Member& member) const {
  return member.time != 0 || history_.at({class_id, member.oid}).back().present;
}

void ExtentTable::ChangeCount(Oid class_id, Extent* extent, LTime time, int delta) {
  if (loading_ != nullptr) {
    (*loading_)[class_id][time] += delta;
  } else {
    extent->counts.Change(time, delta);
  }
}

void ExtentTable::BeginLoad() { loading_ = std::make_unique<std::map<Oid, std::map<LTime, int64_t>>>(); }

void ExtentTable::EndLoad() {
  if (loading_ == nullptr) return;
  for (const auto& [class_id, deltas] : *loading_) extents_[class_id].counts.Rebuild(deltas);
  loading_.reset();
  // DropIfEmpty does nothing during a load, so classes left with neither members nor counts are
  // removed here, once the counts are in place.
  for (auto e = extents_.begin(); e != extents_.end();) {
    e = e->second.counts.empty() && e->second.members.blocks().empty() ? extents_.erase(e) : std::next(e);
  }
}

void ExtentTable::Apply(Oid class_id, Oid oid, LTime time, bool present) {
  // This creates the extent when the class is new, which is why the paths that add nothing end in
  // DropIfEmpty.
  Extent& extent = extents_[class_id];
  Member* member = extent.members.Find(oid);
  if (member == nullptr) {
    // An end of a membership that never began changes nothing.
    if (!present) return DropIfEmpty(class_id);
    extent.members.Insert(Member{oid, time});
    ++size_;
    return ChangeCount(class_id, &extent, time, 1);
  }
  if (member->time != 0) {
    if (present) return;  // a member still
    if (member->time == time) {
      // Joined and left at one time: never a member.
      extent.members.Erase(oid);
      --size_;
    } else {
      // The member stays in its block and in `size_`: reads at earlier times still have to find
      // it. Joining at 5 and leaving at 9 leaves {5, true}, {9, false} here and time 0 in the
      // block.
      history_[{class_id, oid}] = History{{member->time, true}, {time, false}};
      member->time = 0;
    }
    ChangeCount(class_id, &extent, time, -1);
    return DropIfEmpty(class_id);
  }
  History& history = history_.at({class_id, oid});
  const bool was = history.back().present;
  // A second change at the newest version's time overwrites that version, so no two versions of a
  // history share a time.
  if (history.back().time == time) {
    history.back().present = present;
  } else if (was != present) {
    history.push_back(Version{time, present});
  }
  if (was != present) ChangeCount(class_id, &extent, time, present ? 1 : -1);
}

void ExtentTable::Unapply(Oid class_id, Oid oid, LTime time) {
  auto e = extents_.find(class_id);
  if (e == extents_.end()) return;
  Extent& extent = e->second;
  Member* member = extent.members.Find(oid);
  if (member == nullptr) return;
  if (member->time != 0) {
    // A single-version member goes only if it joined at exactly `time`; an older join is left as
    // it is.
    if (member->time != time) return;
    extent.members.Erase(oid);
    --size_;
    ChangeCount(class_id, &extent, time, -1);
    return DropIfEmpty(class_id);
  }
  auto h = history_.find({class_id, oid});
  History& history = h->second;
  if (history.back().time != time) return;
  const bool was = history.back().present;
  history.pop_back();
  // The version before the removed one becomes the newest again, and the count is corrected at
  // `time` only if the two differ.
  const bool now = !history.empty() && history.back().present;
  if (history.empty()) {
    history_.erase(h);
    extent.members.Erase(oid);
    --size_;
  } else if (history.size() == 1 && history.front().present) {
    // One joining version is left, so it moves back into the block. Taking 9 out of {5, true}, {9,
    // false} gives a plain member of time 5, and a change of +1 at 9 cancels the earlier -1.
    member->time = history.front().time;
    history_.erase(h);
  }
  if (was != now) ChangeCount(class_id, &extent, time, now ? 1 : -1);
  DropIfEmpty(class_id);
}

bool ExtentTable::Contains(Oid class_id, Oid oid, LTime time) const {
  auto e = extents_.find(class_id);
  if (e == extents_.end()) return false;
  const Member* member = e->second.members.Find(oid);
  return member != nullptr && PresentAt(class_id, *member, time);
}

bool ExtentTable::Has(Oid class_id, Oid oid) const {
  auto e = extents_.find(class_id);
  return e != extents_.end() && e->second.members.Find(oid) != nullptr;
}

uint32_t ExtentTable::Count(Oid class_id, LTime time) const {
  auto e = extents_.find(class_id);
  return e == extents_.end() ? 0 : e->second.counts.At(time);
}

void ExtentTable::Prune(const std::vector<LTime>& times, LTime horizon) {
  // A version is seen from its time until the next one's: kept when a read at one of
  // `times` or after `horizon` falls in between.
  const auto seen = [&times, horizon](LTime from, uint64_t until) {
    // `until` has 64 bits because the newest version ends at 2^32, above any horizon, and so
    // always counts as seen.
    if (until > horizon) return true;
    auto t = std::lower_bound(times.begin(), times.end(), from);
    return t != times.end() && *t < until;
  };
  // Members with a single version need no visit: their join is their newest version and remains
  // visible to later reads.
  for (auto h = history_.begin(); h != history_.end();) {
    const History& history = h->second;
    History kept;
    for (size_t i = 0; i < history.size(); ++i) {
      // Take joined 5, left 9, joined 12, left 15 with `times` {10} and horizon 20. The spans from
      // 5 and from 12 contain no read; those from 9 and 15 are seen but are ends with nothing kept
      // before them. Nothing is kept and the membership goes.
      const uint64_t until = i + 1 < history.size() ? uint64_t{history[i + 1].time} : uint64_t{UINT32_MAX} + 1;
      // An end of membership with nothing kept before it says nothing.
      if (seen(history[i].time, until) && (history[i].present || !kept.empty())) kept.push_back(history[i]);
    }
    // The key is copied, as it is still needed while the entry is changed or erased. Extents
    // emptied in this loop stay until the next one, so `at` also finds the class for its other
    // histories.
    const auto [class_id, oid] = h->first;
    Members& members = extents_.at(class_id).members;
    if (kept.empty()) {
      members.Erase(oid);
      --size_;
      h = history_.erase(h);
    } else if (kept.size() == 1 && kept.front().present) {
      members.Find(oid)->time = kept.front().time;
      h = history_.erase(h);
    } else {
      h->second = std::move(kept);
      ++h;
    }
  }
  for (auto e = extents_.begin(); e != extents_.end();) {
    e->second.counts.Prune(times, horizon);
    e = e->second.counts.empty() && e->second.members.blocks().empty() ? extents_.erase(e) : std::next(e);
  }
}

void ExtentTable::DropIfEmpty(Oid class_id) {
  auto e = extents_.find(class_id);
  // While a load runs, count changes sit in `loading_`, so an extent can look empty although its
  // counts are still to come. Otherwise the erasure ends the life of any reference to the extent,
  // so callers make this their last step.
  if (loading_ == nullptr && e != extents_.end() && e->second.counts.empty() && e->second.members.blocks().empty()) {
    extents_.erase(e);
  }
}

void ExtentTable::clear() {
  extents_.clear();
  history_.clear();
  size_ = 0;
}

}  // namespace kvstore
