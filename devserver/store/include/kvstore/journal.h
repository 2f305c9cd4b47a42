// The store's journal: one record per committed transaction, appended and
// synced before the commit returns, replayed when the store opens. A
// checkpoint starts a new segment file (see store_files.h); every segment has
// this format.
//
// File format (frozen; every integer little-endian; the record magic names the
// format's version):
//
//   record  := header payload
//   header  := u32 magic 0x314A564B ("KVJ1")
//              u32 payload length (at most kMaxPayload)
//              u32 CRC-32 of the payload
//   payload := u32 commit time
//              u32 next object identifier to allocate
//              u32 operation count
//              operation * count
//   operation := u8  kind (1 put, 2 erase)
//                u8  table kind (0 main, 1 index, 2 entry-point dictionary)
//                u32 table identifier (0 for the main table)
//                u32 key length (at most kMaxKey), key bytes
//                put only: u32 value length, value bytes
//
// A record is applied whole or not at all. A last record that is cut short or
// fails its checksum is a commit that never returned: it is dropped and the
// file is cut back to the last whole record. A bad record followed by further
// data is damage, not a torn write, and the journal refuses to open.
//
// Not thread-safe: the Store serialises appends (several commits may share one).
#ifndef KVSTORE_JOURNAL_H
#define KVSTORE_JOURNAL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvbase/status.h"

namespace kvstore {

constexpr uint32_t kJournalMagic = 0x314A564Bu;
constexpr uint32_t kJournalHeaderSize = 12;
constexpr uint32_t kMaxPayload = 512u << 20;
constexpr uint32_t kMaxKey = 64u << 10;
constexpr uint8_t kOpPut = 1;
constexpr uint8_t kOpErase = 2;

enum class TableKind : uint8_t { kMain = 0, kIndex = 1, kEntryPoint = 2 };

struct JournalOp {
  TableKind table_kind = TableKind::kMain;
  uint32_t table_id = 0;
  std::string key;
  std::optional<std::string> value;  // empty: erase
};

struct JournalRecord {
  uint32_t commit_time = 0;
  uint32_t next_oid = 0;
  std::vector<JournalOp> ops;
};

// Builds one record at the end of `out`, operation by operation, without an
// intermediate copy; Finish() completes its header. The record is written into
// the room `out` has reserved (one fill of it, not one growth per operation);
// until Finish() or FinishPayload() `out` may hold that room past the record.
// `Bytes` is std::string or std::pmr::string (a commit's record lives in memory
// of the store's choosing).
template <typename Bytes>
class BasicRecordEncoder {
 public:
  BasicRecordEncoder(Bytes* out, uint32_t commit_time, uint32_t next_oid);
  // A put of `*value`, or an erasure when `value` is null.
  void Add(TableKind table_kind, uint32_t table_id, std::string_view key, const std::string* value);
  size_t payload_size() const { return end_ - start_ - kJournalHeaderSize; }
  // Completes the payload (its operation count) and the header.
  void Finish();
  // Completes the payload only; SealJournalRecord writes the header later.
  void FinishPayload();

 private:
  // Room for `n` more bytes at end_, the string grown by doubling when it lacks it.
  char* Room(size_t n) {
    if (out_->size() - end_ < n) Grow(n);
    return out_->data() + end_;
  }
  void Grow(size_t n);

  Bytes* out_;
  size_t start_;
  size_t end_;  // where the record ends in *out_
  uint32_t count_ = 0;
};
using RecordEncoder = BasicRecordEncoder<std::string>;
extern template class BasicRecordEncoder<std::string>;
extern template class BasicRecordEncoder<std::pmr::string>;

// Encodes a record (header included).
std::string EncodeJournalRecord(const JournalRecord& record);
// Rewrites the commit time and next object identifier of the record that starts at
// `record` (its header must be sealed after).
void SetJournalRecordTimes(char* record, uint32_t commit_time, uint32_t next_oid);
// Writes the header (length and checksum of the finished payload) of the record of
// `size` bytes (header included) that starts at `record`.
void SealJournalRecord(char* record, size_t size);
// Decodes one payload; false when it is malformed (lengths beyond the data,
// unknown kinds, trailing bytes).
bool DecodeJournalPayload(const char* begin, const char* end, JournalRecord* record);

struct ReplayReport {
  uint32_t records = 0;          // whole journal records read
  uint64_t discarded_bytes = 0;  // torn tail cut off
  bool snapshot = false;         // the state started from a snapshot
};

class Journal {
 public:
  ~Journal();

  // Opens (creating when absent) the journal segment at `path`; `initialize`
  // empties it. The directory entry of a new file is made durable. KVS
  // FILEOPENERR when it cannot be opened.
  static KvStatus Open(const std::string& path, bool initialize, std::unique_ptr<Journal>* out);

  // Calls `apply` for each whole record in order, then cuts a torn tail.
  // `apply` may take the record's contents; it answers false for a record it
  // cannot accept. KVS DATABASEDAMAGED for damage before the end of the file
  // or a refused record (nothing after it is applied; the file is left as it
  // is). Adds to `report`.
  KvStatus Replay(const std::function<bool(JournalRecord&)>& apply, ReplayReport* report);

  // Reads the whole records of the segment file at `path` without changing
  // it (a writer may be appending meanwhile): a torn tail ends the reading
  // and its size goes to `*torn_bytes` (may be null). KVS FILEOPENERR, or
  // DATABASEDAMAGED as Replay.
  static KvStatus Read(const std::string& path, const std::function<bool(JournalRecord&)>& apply,
                       uint64_t* torn_bytes);

  // Appends encoded records in order and makes them durable with one sync. On
  // failure the file is cut back to its previous length; if even that fails
  // the journal refuses every later append (KVS FILEEXTENDERR or DEVFULL).
  // The records are written from where they lie (no joined copy); a large
  // append goes out in slices, each handed to the device as soon as it is
  // written, so that the final sync has less left to wait for.
  KvStatus Append(const std::vector<std::string_view>& records);

  // Bytes of whole records in the file.
  uint64_t size() const { return size_; }
  // Whether a failed append could not be cut back (every later append is refused).
  bool broken() const { return broken_; }

 private:
  Journal(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
  bool broken_ = false;
};

}  // namespace kvstore

#endif
