// Index streams: a server scan of a key range merged, in scan order, with the entries the
// transaction added to and removed from the index.
#include <cstring>

#include "kvobjects/classmeta.h"
#include "kvobjects/errstate.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/streams.h"
#include "kvrpc/keydsc.h"

namespace {

// Walks an index in key order, forwards or backwards, as the transaction sees it. Open checks the
// range, builds both bound keys, starts the server scan and picks out the transaction's own
// entries that fall inside. Each Next call then pulls an entry through three layers:
// NextFromServer refills the batch, NextFromSource drops what the transaction removed, and
// NextEntry weaves in what it added. The merge relies on all three inputs running in the order
// that Compare defines. A server entry's key points into the batch, so it must be used before the
// next refill.
constexpr uint8_t kStartKind = 2;
constexpr uint8_t kEndKind = 4;
constexpr uint8_t kNoBound = 6;
constexpr uint32_t kKeyRoomBytes = 2;  // batch room per key beyond its own length

}  // namespace

KvIndexStream::KvIndexStream(KvContext* context, int32_t objects_per_call, int objects_only)
    : KvStreamBase(context), per_call_(objects_per_call), objects_only_(objects_only) {}

KvIndexStream::~KvIndexStream() {
  if (IsOpen()) Close();
  FreeBuffers();
}

const char* KvIndexStream::DisplayName(FILE* file) { return FormatName(file, "<Index Stream 0x%lx>"); }

void KvIndexStream::FreeBuffers() {
  oids_.clear();
  keys_.clear();
  added_.clear();
  removed_.clear();
}

// Turns the comparison into scan order, so that -1 means a comes first whichever way the scan
// runs. For keys 30 and 20 with direction_ -1, the raw result 1 becomes -1: 30 is delivered before
// 20. A result other than -1, 0 and 1 stays outside that set when negated, so the merge can still
// tell it apart.
int KvIndexStream::Compare(const uint8_t* a, const uint8_t* b) const {
  return kvs_index_key_compare(&index_->KeyDescriptor(), a, key_size_, b, key_size_) * direction_;
}

// Both bounds are compared without direction_, since start_ is the lower key for backward scans
// too. A key equal to a bound is inside; a result other than -1 or 0 on either side keeps the
// entry out.
bool KvIndexStream::InRange(const KvKeyRecord& key) const {
  const kvs_key_dsc* dsc = &index_->KeyDescriptor();
  const int low = kvs_index_key_compare_all(dsc, start_.bytes, key_size_, key.bytes, key_size_);
  const int high = kvs_index_key_compare_all(dsc, key.bytes, key_size_, end_.bytes, key_size_);
  return (low == -1 || low == 0) && (high == -1 || high == 0);
}

// Applied to local entries only, as the server gets the same class list with the scan request. An
// empty list means no filter. An object that cannot be looked up, or whose class cannot be read,
// is left out without an error.
bool KvIndexStream::ClassAccepted(KvOid oid) const {
  if (classes_.empty()) return true;
  KvObjHandle* object = context_->Lookup(oid);
  KvOid class_oid = 0;
  if (object == nullptr || !KV_STS_SUCCESS(object->GetClassOid(&class_oid))) return false;
  for (KvOid accepted : classes_) {
    if (accepted == class_oid) return true;
  }
  return false;
}

// Besides checking the arguments, this leaves the bound keys in start_ and end_ and the key length
// in key_size_, where Open, Compare and InRange pick them up.
KvStatus KvIndexStream::CheckRange(KvIndexObj* index, int32_t direction, int32_t criteria,
                                   const void* const* start_values, const void* const* end_values) {
  if (index->Has(kKvStNew)) {
    return KvSetErrorArgs(STS_KORVANE_NOSCANNABLEINDEX, 1, index->DisplayName(context_, nullptr));
  }
  if (direction != 1 && direction != -1) return KvSetError(STS_KORVANE_INVALDIRECTION);
  const int32_t index_criteria = index->CriterionCount(context_);
  if (criteria < 0 || criteria > index_criteria) {
    return KvSetErrorArgs(STS_KORVANE_INVALCRITERIANB, 2, criteria, index_criteria);
  }
  // One array may be null: the key for that side is then built from zero criteria. With criteria
  // above 0, both being null is an error.
  if (criteria > 0 && start_values == nullptr && end_values == nullptr)
    return KvSetError(STS_KORVANE_NULLPOINTER);
  key_size_ = index->KeySize();
  // A key that cannot be built would scan with meaningless bounds.
  KvStatus status =
      index->BuildKey(context_, &start_, start_values, start_values != nullptr ? criteria : 0, 0);
  if (KV_STS_SUCCESS(status)) {
    status = index->BuildKey(context_, &end_, end_values, end_values != nullptr ? criteria : 0, 1);
  }
  if (!KV_STS_SUCCESS(status)) return status;
  // The start must not lie after the end, even for a backward scan: bounds 10 to 20 serve both
  // directions, and 20 to 10 is refused. Equal bounds pass.
  const int order =
      kvs_index_key_compare_all(&index->KeyDescriptor(), start_.bytes, key_size_, end_.bytes, key_size_);
  if (order == 1 || order == 2) return KvSetError(STS_KORVANE_INVALINTERVAL);
  return STS_KORVANE_SUCCESS;
}

// Fills classes_, which goes both to the server scan and to ClassAccepted. A null class leaves it
// empty, so nothing is filtered.
KvStatus KvIndexStream::SetClassFilter(KvIndexObj* index, KvClassObj* class_object, int exact_class) {
  classes_.clear();
  if (class_object == nullptr) return STS_KORVANE_SUCCESS;
  if (!class_object->Indexes().Contains(index->Oid())) {
    return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSINDEX, 2, index->DisplayName(context_, nullptr),
                          class_object->DisplayName(context_, nullptr));
  }
  if (exact_class) {
    classes_.push_back(class_object->Oid());
    return STS_KORVANE_SUCCESS;
  }
  int32_t n = 0;
  KvOid* oids = nullptr;
  const KvStatus status = class_object->ClassAndSubclasses(context_, &n, &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  // The ids are copied because the array belongs to this function and is released right after.
  classes_.assign(oids, oids + n);
  free(oids);
  return STS_KORVANE_SUCCESS;
}

// Fixes at Open which local entries belong in the scan, and from that the states in which
// NextEntry and NextFromSource start. Positions are stored, not keys, so they hold only as long as
// the index lists keep their entries in place.
void KvIndexStream::CollectLocal() {
  added_.clear();
  removed_.clear();
  for (int pass = 0; pass < 2; ++pass) {
    const KvIndexEntryList& list = pass == 0 ? index_->AddedKeys() : index_->RemovedKeys();
    std::vector<int32_t>& out = pass == 0 ? added_ : removed_;
    // Sorting by direction_ gives the order the merge needs, as it reads each vector from front to
    // back and does not return to passed entries.
    for (int32_t position : list.SortedPositions(direction_)) {
      const KvOid oid = list.OidAt(position);
      const KvKeyRecord* key = list.KeyAt(position);
      if (oid != 0 && key != nullptr && InRange(*key) && ClassAccepted(oid)) out.push_back(position);
    }
  }
  added_position_ = 0;
  removed_position_ = 0;
  main_ = added_.empty() ? Main::kServerOnly : Main::kMergeAdded;
  source_ = removed_.empty() ? Source::kServer : Source::kServerMinusRemoved;
  // A stream of objects alone can do without keys, but once there are local entries the merge
  // needs the server's keys to compare with, even if the caller never asks for them.
  fetch_keys_ = !objects_only_ || !added_.empty() || !removed_.empty();
}

// The status checks all come before handle_ is set, and ended_ is cleared last, so an Open that
// returns an error leaves the stream closed.
KvStatus KvIndexStream::Open(KvIndexObj* index, KvClassObj* class_object, int32_t direction, int32_t criteria,
                             const void* const* start_values, const uint8_t* start_kinds,
                             const void* const* end_values, const uint8_t* end_kinds, int exact_class) {
  if (IsOpen()) return AlreadyOpened();
  if (index == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Each position gets a kind. With criteria 2, positions 0 and 1 take the caller's kinds, or the
  // defaults if the array is null, and later positions take the defaults; with criteria 0, all are
  // kNoBound.
  for (int32_t i = 0; i < kMaxCriteria; ++i) {
    const bool given = i < criteria;
    start_kinds_[i] =
        criteria == 0 ? kNoBound : (given && start_kinds != nullptr ? start_kinds[i] : kStartKind);
    end_kinds_[i] = criteria == 0 ? kNoBound : (given && end_kinds != nullptr ? end_kinds[i] : kEndKind);
  }
  index_ = index;
  direction_ = direction;
  KvStatus status = CheckRange(index, direction, criteria, start_values, end_values);
  if (KV_STS_SUCCESS(status)) status = SetClassFilter(index, class_object, exact_class);
  if (!KV_STS_SUCCESS(status)) return status;
  kvs_key_dsc dsc = index->KeyDescriptor();
  uint32_t* classes = classes_.empty() ? nullptr : classes_.data();
  int32_t handle = -1;
  status = context_->StartIndexScan(
      &handle, index->Oid(), &dsc, start_.bytes, key_size_, start_kinds_, end_.bytes, key_size_, end_kinds_,
      direction == 1 ? 1u : 0u, context_->LookupOption(), classes, static_cast<uint32_t>(classes_.size()));
  if (!KV_STS_SUCCESS(status)) return status;
  handle_ = handle;
  // Must run before the buffers are sized, since it decides fetch_keys_.
  CollectLocal();
  const int32_t payload = static_cast<int32_t>(context_->BufferSize());
  // With a payload of 1000 and keys of 14 bytes, 1000 / 20 gives 50 entries a batch; without keys,
  // 1000 / 4 - 1 gives 249. per_call_ can only lower this, and the floor of 1 keeps a long key
  // from giving an empty batch.
  capacity_ = fetch_keys_ ? payload / (key_size_ + 6) : payload / 4 - 1;
  if (per_call_ > 0 && per_call_ < capacity_) capacity_ = per_call_;
  if (capacity_ <= 0) capacity_ = 1;
  oids_.assign(static_cast<size_t>(capacity_), 0);
  keys_.assign(fetch_keys_ ? static_cast<size_t>(capacity_) * (key_size_ + kKeyRoomBytes) : 0, 0);
  count_ = 0;
  position_ = 0;
  last_short_ = false;
  pending_ = false;
  ended_ = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexStream::NextFromServer(Entry* entry, bool* exhausted) {
  *exhausted = false;
  if (position_ >= count_) {
    // A short batch was the last, so the server is not asked again. With capacity_ 50, a batch of
    // 50 is followed by another request, one of 20 is not.
    if (last_short_ || handle_ == -1) {
      *exhausted = true;
      return STS_KORVANE_SUCCESS;
    }
    int32_t key_bytes = fetch_keys_ ? static_cast<int32_t>(keys_.size()) : 0;
    int32_t count = capacity_;
    const KvStatus status = context_->IndexEnumMany(static_cast<uint32_t>(handle_), &index_->KeyDescriptor(),
                                                    fetch_keys_ ? keys_.data() : nullptr, &key_bytes,
                                                    oids_.data(), &count, nullptr);
    // End of stream is not an error here: the count is still read, and entries that came with it
    // are delivered.
    if (!KV_STS_SUCCESS(status) && !IsCode(status, STS_KVS_ENDOFSTREAM) &&
        !IsCode(status, STS_KORVANE_ENDOFSTREAM)) {
      return status;
    }
    // The count bounds the reads from oids_ and keys_, so it is held between 0 and capacity_.
    count_ = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
    position_ = 0;
    last_short_ = count_ < capacity_;
    if (count_ == 0) {
      *exhausted = true;
      return STS_KORVANE_SUCCESS;
    }
  }
  entry->oid = oids_[static_cast<size_t>(position_)];
  // Keys arrive packed, each the descriptor's key length long.
  entry->key = fetch_keys_ ? keys_.data() + static_cast<size_t>(position_) * key_size_ : nullptr;
  ++position_;
  return STS_KORVANE_SUCCESS;
}

// Walks removed_ in step with the scan. The key alone does not decide: several objects can share
// one, so an entry is dropped only if the object id matches as well.
KvStatus KvIndexStream::NextFromSource(Entry* entry, bool* exhausted) {
  const KvIndexEntryList& removed = index_->RemovedKeys();
  for (;;) {
    const KvStatus status = NextFromServer(entry, exhausted);
    if (!KV_STS_SUCCESS(status) || *exhausted || source_ == Source::kServer) return status;
    bool dropped = false;
    // -1 marks a removal that has already been matched. One that sorts before the server's entry
    // can no longer match and is passed for good; one that sorts after it waits for a later entry.
    while (removed_position_ < removed_.size()) {
      const int32_t at = removed_[removed_position_];
      if (at == -1) {
        ++removed_position_;
        continue;
      }
      const int order = Compare(removed.KeyAt(at)->bytes, entry->key);
      if (order == -1) {
        ++removed_position_;
        continue;
      }
      if (order == 1) break;
      if (order != 0)
        return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Removed entries should be ordered");
      // Equal keys: the run of removed entries with this key may hold this object.
      for (size_t i = removed_position_; i < removed_.size(); ++i) {
        if (removed_[i] == -1) continue;
        if (Compare(removed.KeyAt(removed_[i])->bytes, entry->key) != 0) break;
        if (removed.OidAt(removed_[i]) == entry->oid) {
          removed_[i] = -1;
          dropped = true;
          break;
        }
      }
      break;
    }
    // With no removals left, the rest of the scan goes through without comparisons.
    if (removed_position_ >= removed_.size()) source_ = Source::kServer;
    if (!dropped) return STS_KORVANE_SUCCESS;
  }
}

// Server keys 10 and 20 and an added key 15 come out as 10, 15, 20: after 10, the server's 20 is
// read into pending_entry_ and waits there while 15 goes out.
KvStatus KvIndexStream::NextEntry(Entry* entry) {
  const KvIndexEntryList& added = index_->AddedKeys();
  for (;;) {
    bool exhausted = false;
    switch (main_) {
      case Main::kServerOnly: {
        // The last added entry may have gone out ahead of a server entry already read, which must
        // be delivered before more is fetched.
        if (pending_) {
          *entry = pending_entry_;
          pending_ = false;
          return STS_KORVANE_SUCCESS;
        }
        const KvStatus status = NextFromSource(entry, &exhausted);
        if (!KV_STS_SUCCESS(status)) return status;
        return exhausted ? EndOfStream() : STS_KORVANE_SUCCESS;
      }
      case Main::kMergeAdded: {
        if (!pending_) {
          const KvStatus status = NextFromSource(&pending_entry_, &exhausted);
          if (!KV_STS_SUCCESS(status)) return status;
          if (exhausted) {
            main_ = Main::kDrainAdded;
            continue;
          }
          pending_ = true;
        }
        const int32_t at = added_[added_position_];
        const int order = Compare(pending_entry_.key, added.KeyAt(at)->bytes);
        if (order == -1) {
          *entry = pending_entry_;
          pending_ = false;
          return STS_KORVANE_SUCCESS;
        }
        if (order != 0 && order != 1) {
          return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Added entries should be ordered");
        }
        // On equal keys the added entry goes first and the server's stays pending.
        entry->oid = added.OidAt(at);
        entry->key = added.KeyAt(at)->bytes;
        if (++added_position_ >= added_.size()) main_ = Main::kServerOnly;
        return STS_KORVANE_SUCCESS;
      }
      case Main::kDrainAdded:
        if (added_position_ >= added_.size()) return EndOfStream();
        entry->oid = added.OidAt(added_[added_position_]);
        entry->key = added.KeyAt(added_[added_position_])->bytes;
        ++added_position_;
        return STS_KORVANE_SUCCESS;
    }
  }
}

KvStatus KvIndexStream::NextObject(KvOid* oid) { return NextIndexEntry(oid, nullptr); }

KvStatus KvIndexStream::NextIndexEntry(KvOid* oid, void* key) {
  *oid = 0;
  if (ended_) return NotOpened();
  // Without fetch_keys_ the batch carries no keys and entry.key would be null.
  if (key != nullptr && !fetch_keys_) return Unsupported("KvNextIndexEntry");
  Entry entry{};
  const KvStatus status = NextEntry(&entry);
  if (!KV_STS_SUCCESS(status)) return status;
  *oid = entry.oid;
  // key is read as an array of pointers. If decoding fails, *oid has been set and the entry is
  // already consumed.
  if (key != nullptr) return index_->DecodeKey(context_, entry.key, static_cast<void* const*>(key));
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexStream::Close() {
  if (ended_) return STS_KORVANE_SUCCESS;
  if (handle_ != -1) context_->EndIndexScan(static_cast<uint32_t>(handle_));
  handle_ = -1;
  FreeBuffers();
  ended_ = 1;
  return STS_KORVANE_SUCCESS;
}
