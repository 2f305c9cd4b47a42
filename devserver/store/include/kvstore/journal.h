// The store's journal: one record per committed transaction, appended and
// fsynced before the commit returns, replayed when the store opens.
//
// File format (frozen; every integer little-endian):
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
// Not thread-safe: the Store serialises appends.
#ifndef KVSTORE_JOURNAL_H
#define KVSTORE_JOURNAL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// Encodes a record (header included).
std::string EncodeJournalRecord(const JournalRecord& record);
// Decodes one payload; false when it is malformed (lengths beyond the data,
// unknown kinds, trailing bytes).
bool DecodeJournalPayload(const char* begin, const char* end, JournalRecord* record);

struct ReplayReport {
  uint32_t records = 0;          // records applied
  uint64_t discarded_bytes = 0;  // torn tail cut off
};

class Journal {
 public:
  ~Journal();

  // Opens (creating when absent) the journal at `path` and takes an exclusive
  // lock on it. `initialize` empties it. KVS FILEOPENERR when it cannot be
  // opened or another store holds it.
  static KvStatus Open(const std::string& path, bool initialize, std::unique_ptr<Journal>* out);

  // Calls `apply` for each whole record in order, then cuts a torn tail.
  // `apply` answers false for a record whose contents it cannot accept.
  // KVS DATABASEDAMAGED for damage before the end of the file or a refused
  // record (nothing after it is applied; the file is left as it is).
  KvStatus Replay(const std::function<bool(const JournalRecord&)>& apply, ReplayReport* report);

  // Appends one encoded record and makes it durable. On failure the file is
  // cut back to its previous length; if even that fails the journal refuses
  // every later append (KVS FILEEXTENDERR or DEVFULL).
  KvStatus Append(const std::string& encoded);

 private:
  Journal(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
  bool broken_ = false;
};

}  // namespace kvstore

#endif
