// Transfer buffer: the batched exchanges of entry-point reads, lock lists and index
// entries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kvobjects/buffersizes.h"
#include "kvobjects/transferbuffer.h"

namespace {

// Identifier slots an entry-point batch leaves free for the rest of the request.
constexpr int32_t kFirstBatchReserve = 56;
constexpr int32_t kNextBatchReserve = 64;

// Bytes per index entry besides its key: object (4), class (4) and key length (2) for an
// insertion; object and key length for a deletion.
constexpr uint32_t kInsertEntryOverhead = 10;
constexpr uint32_t kDeleteEntryOverhead = 6;
// Length assumed for a variable-length key when sizing fixed batches.
constexpr uint32_t kVariableKeyLength = 257;

using kv::SameMessage;

// Bytes a key occupies: the fixed key length, or for variable-length keys the sizes of
// the leading segments plus the last segment's own length.
uint32_t EntryKeyLength(const kvs_key_dsc& dsc, const KvKeyRecord& key, bool variable) {
  if (!variable) return dsc.key_length;
  const int count = std::clamp<int>(dsc.count, 1, KVS_MAX_KEY_SEGMENTS);
  uint32_t length = 0;
  for (int i = 0; i + 1 < count; ++i) length += dsc.seg[i].size;
  length += std::min<uint32_t>(key.segment_length[count - 1], dsc.seg[count - 1].size);
  return std::min<uint32_t>(length, KVS_MAX_KEY_LENGTH);
}

}  // namespace

// ---- Entry-point reads ----

KvStatus KvTransferBuffer::ReadEntryPointBatch(int32_t capacity, const void* key, uint32_t key_length,
                                               uint32_t attribute, uint32_t* classes, uint32_t class_count,
                                               void* into, uint32_t lookup_flag) {
  ep_capacity_ = std::max(capacity, 0);
  int32_t asked = ep_capacity_;
  int32_t found = 0;
  int32_t read = 0;
  const KvStatus status = ReadEntryPointObjects(TransactionHandle(), ReadTime(), attribute, key, key_length,
                                                classes, class_count, static_cast<uint32_t*>(into), &asked,
                                                &found, ep_state_, lookup_flag, LockWaitTime(), &read);
  if (!KV_STS_SUCCESS(status)) {
    ep_capacity_ = 0;
    ep_left_ = 0;
    return status;
  }
  // Never hand out more identifiers than the batch had room for.
  ep_left_ = static_cast<uint32_t>(std::clamp(read, 0, ep_capacity_));
  ep_count_ = found > 0 ? static_cast<uint32_t>(found) : 0;
  return status;
}

KvStatus KvTransferBuffer::StartEntryPointRead(int32_t* count, const void* key, uint32_t key_length,
                                               uint32_t attribute, uint32_t* classes, uint32_t class_count,
                                               int into_buffer, uint32_t lookup_flag) {
  const int32_t capacity =
      static_cast<int32_t>(buffer_words_) - static_cast<int32_t>(class_count) - kFirstBatchReserve;
  const KvStatus status = ReadEntryPointBatch(capacity, key, key_length, attribute, classes, class_count,
                                              into_buffer != 0 ? buffer_.get() : nullptr, lookup_flag);
  if (count != nullptr) *count = static_cast<int32_t>(ep_count_);
  return status;
}

KvStatus KvTransferBuffer::NextEntryPointObject(KvOid* oid, const void* key, uint32_t key_length,
                                                uint32_t attribute, uint32_t* classes, uint32_t class_count,
                                                uint32_t lookup_flag) {
  if (ep_left_ == 0) {
    // A batch that came back short was the last one.
    if (ep_capacity_ != 0) return STS_KORVANE_ENDOFSTREAM;
    const int32_t capacity =
        static_cast<int32_t>(buffer_words_) - static_cast<int32_t>(class_count) - kNextBatchReserve;
    const KvStatus status = ReadEntryPointBatch(capacity, key, key_length, attribute, classes, class_count,
                                                buffer_.get(), lookup_flag);
    if (!KV_STS_SUCCESS(status)) return status;
    if (ep_left_ == 0) return STS_KORVANE_ENDOFSTREAM;
  }
  // A batch is handed out from its end to its start.
  std::memcpy(oid, buffer_.get() + 4 * (ep_left_ - 1), 4);
  --ep_left_;
  --ep_capacity_;
  return STS_KORVANE_SUCCESS;
}

void KvTransferBuffer::ResetEntryPointRead() {
  ep_capacity_ = 0;
  ep_left_ = 0;
  ep_count_ = 0;
  std::fill(std::begin(ep_state_), std::end(ep_state_), 0);
}

// ---- Locks ----

KvStatus KvTransferBuffer::LockObjectsInChunks(uint32_t count, const KvOid* oids, const int32_t* modes) {
  // Each object travels as an 8-byte entry, so a chunk holds what one exchange carries.
  const uint32_t chunk = std::max<uint32_t>(kvbuf::LockChunkObjects(BufferSize()), 1);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(chunk, count - done);
    const KvStatus status = LockObjects(TransactionHandle(), n, oids + done, modes + done, LockWaitTime());
    if (!KV_STS_SUCCESS(status)) return status;
    done += n;
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Index entries ----

KvStatus KvTransferBuffer::InsertIndexEntries(uint32_t index, KvIndexEntryList* entries, int variable_keys) {
  return SendIndexEntries(index, entries, variable_keys, true);
}

KvStatus KvTransferBuffer::DeleteIndexEntries(uint32_t index, KvIndexEntryList* entries, int variable_keys) {
  return SendIndexEntries(index, entries, variable_keys, false);
}

KvStatus KvTransferBuffer::SendIndexEntries(uint32_t index, KvIndexEntryList* entries, int variable_keys,
                                            bool insert) {
  const kvs_key_dsc* dsc = entries->KeyDescriptor();
  const std::vector<int32_t> sorted = entries->SortedPositions(1);
  if (sorted.empty() || dsc == nullptr) return STS_KORVANE_SUCCESS;
  kvs_key_dsc send_dsc = *dsc;
  const bool variable = variable_keys != 0;
  const uint32_t key_room = variable ? kVariableKeyLength : dsc->key_length;
  const uint32_t overhead = insert ? kInsertEntryOverhead : kDeleteEntryOverhead;
  const uint32_t room = kvbuf::ExchangeBytes(BufferSize());
  const uint32_t fixed_capacity = std::max<uint32_t>(room / (key_room + overhead), 1);
  const uint32_t total = static_cast<uint32_t>(sorted.size());

  KvOid first_failing = 0;
  KvStatus last_failure = STS_KORVANE_SUCCESS;
  uint32_t settled = 0;  // first entry (in sorted order) not yet settled
  uint32_t next = 0;     // first entry not yet sent
  while (next < total) {
    const uint32_t left = total - next;
    uint32_t n = std::min(fixed_capacity, left);
    if (variable && left > fixed_capacity) {
      int64_t room_left = room;
      n = 0;
      while (n < left) {
        room_left -= EntryKeyLength(*dsc, *entries->KeyAt(sorted[next + n]), true) + overhead;
        if (room_left <= 0) break;
        ++n;
      }
      n = std::max<uint32_t>(n, 1);
    }

    // Layout: objects, then (insert) classes, then {u16 length, key bytes} per entry.
    uint8_t* out = Data();
    uint32_t* oids = reinterpret_cast<uint32_t*>(out);
    uint32_t* classes = insert ? oids + n : nullptr;
    uint8_t* keys = reinterpret_cast<uint8_t*>(oids + (insert ? 2 * n : n));
    uint8_t* key_end = keys;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t position = sorted[next + i];
      const KvOid oid = entries->OidAt(position);
      const KvKeyRecord& key = *entries->KeyAt(position);
      oids[i] = oid;
      if (insert) {
        KvOid class_oid = 0;
        const KvStatus status = FetchEntryClass(oid, &class_oid);
        if (!KV_STS_SUCCESS(status)) return status;
        classes[i] = class_oid;
      }
      const uint16_t length = static_cast<uint16_t>(EntryKeyLength(*dsc, key, variable));
      std::memcpy(key_end, &length, 2);
      std::memcpy(key_end + 2, key.bytes, length);
      key_end += 2 + length;
    }
    const uint32_t key_bytes = static_cast<uint32_t>(key_end - keys);

    SetFailingObject(0);
    const KvStatus status = insert ? IndexInsertMany(TransactionHandle(), index, &send_dsc, keys, key_bytes,
                                                     oids, n, classes, LockWaitTime())
                                   : IndexDeleteMany(TransactionHandle(), index, &send_dsc, keys, key_bytes,
                                                     oids, n, LockWaitTime());
    if (KV_STS_SUCCESS(status)) SetFailingObject(0);
    const KvOid named = KV_STS_SUCCESS(status) ? 0 : FailingObject();
    const uint32_t batch_start = next;
    const uint32_t batch_end = next + n;

    if (!insert) {
      if (KV_STS_SUCCESS(status)) {
        next = batch_end;
        continue;
      }
      if (named == 0) return status;
      for (uint32_t i = batch_start; i < total; ++i) {
        if (entries->OidAt(sorted[i]) == named) return status;
      }
      // The server names an object that is not among the entries still to send: we cannot
      // tell which entry it refused, so none is dropped and the next batch follows.
      next = batch_end;
      continue;
    }

    if (!KV_STS_SUCCESS(status)) {
      if (named == 0) {
        if (first_failing != 0) SetFailingObject(first_failing);
        return status;
      }
      last_failure = status;
      if (first_failing == 0) first_failing = named;
    }
    if (first_failing == 0) {
      next = batch_end;
      continue;
    }
    // Entries before the refused one were taken by the server: they leave the list.
    uint32_t stop = batch_end;
    if (named != 0) {
      for (uint32_t i = batch_start; i < batch_end; ++i) {
        if (entries->OidAt(sorted[i]) == named) {
          stop = i;
          break;
        }
      }
      if (stop == batch_end) {
        // The refused object is none of this batch's entries: nothing tells what the
        // server took, so every entry stays pending.
        break;
      }
    }
    for (uint32_t i = settled; i < stop; ++i) {
      const KvOid oid = entries->OidAt(sorted[i]);
      if (oid != 0) entries->RemoveEntry(*entries->KeyAt(sorted[i]), oid);
    }
    if (stop < batch_end) {
      settled = next = stop + 1;
      continue;
    }
    settled = next = batch_end;
    if (!SameMessage(last_failure, STS_KVS_IDXKEYEXISTS)) break;
  }
  if (insert) {
    SetFailingObject(first_failing);
    return last_failure;
  }
  return STS_KORVANE_SUCCESS;
}
