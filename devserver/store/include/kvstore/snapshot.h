// The snapshot of a store: its committed state at one logical time, written
// whole to a new file that is then synced and renamed into place, and read
// back when the store opens (the journal segments then add what came later).
//
// File format (every integer little-endian):
//
//   file    := block*   (a header block first, an end block last)
//   block   := u32 magic 0x5353564B ("KVSS")
//              u32 payload length (at most kMaxSnapshotBlock)
//              u32 CRC-32 of the payload
//              payload
//   payload := u8 kind, then by kind:
//     1 header   u32 format version (kSnapshotVersion)
//                u32 logical time of the state
//                u32 next object identifier to allocate
//                u32 collection horizon: every time from it on can be read
//                u32 count, count * u32 earlier times that can still be read,
//                    ascending
//     2 orders   u32 count, count * (u32 index, 38 key-descriptor bytes): the
//                    order of each index table (before any index rows)
//     3 rows     u8 table kind, u32 table identifier, u32 count, count * row
//                (format 2, written now)
//                row     := varint shared, varint rest, rest bytes: the key is the
//                           first `shared` bytes of the key of the row before it in
//                           the block, then the `rest` bytes;
//                           varint version count (1 or more), version * count
//                version := varint time (ascending, not after the state's time),
//                           varint value: 0 for an erasure, else length + 1,
//                           then the value bytes
//                (format 1, still read)
//                row     := u32 key length, key, u32 version count (1 or more),
//                           version * count
//                version := u32 time (ascending, not after the state's time),
//                           u8 present, present only: u32 length, value bytes
//     4 end      u64 number of rows in the file
//
// A varint holds a u32 in 1 to 5 bytes, seven bits a byte from the lowest, the top
// bit set on every byte but the last. Format 2 writes a row of a million small objects
// in about 90 bytes where format 1 took about 100, a class extent's member in about 7
// bytes (26) and an index entry of a 4-byte key in about 14 (29).
//
// Rows of a table come in the table's order; the main table's objects (keys
// 'o' + identifier) in identifier order, then its class extents' members (keys 'e'),
// then its other rows. A snapshot is never torn: any fault in it is damage.
#ifndef KVSTORE_SNAPSHOT_H
#define KVSTORE_SNAPSHOT_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/keydsc.h"
#include "kvstore/journal.h"
#include "kvstore/versioned_table.h"

namespace kvstore {

constexpr uint32_t kSnapshotMagic = 0x5353564Bu;
constexpr uint32_t kSnapshotVersion = 2;  // written; 1 is still read
constexpr uint32_t kMaxSnapshotBlock = 64u << 20;

struct SnapshotHeader {
  LTime time = 0;
  uint32_t next_oid = 1;
  LTime horizon = 0;
  std::vector<LTime> retained;
};

// Writes a snapshot file block by block. Every call after a failure does
// nothing; Finish reports the first failure.
class SnapshotWriter {
 public:
  ~SnapshotWriter();
  // Creates (or empties) the file at `path`.
  KvStatus Open(const std::string& path, const SnapshotHeader& header);
  void Orders(const std::vector<std::pair<uint32_t, kvs_key_dsc>>& orders);
  // The rows of one table follow, in its order.
  void BeginTable(TableKind kind, uint32_t table_id);
  // One version of a row as the writer takes it.
  struct Version {
    LTime time;
    bool present;
    std::string_view value;
  };
  // The row's versions up to `time` (none: the row is left out); `versions` ascending.
  // Finished blocks wait in memory for WritePending (up to kMostPending bytes), so that
  // rows taken under the store's lock are written to the file once it is released.
  void Row(std::string_view key, const Version* versions, size_t count, LTime time);
  void Row(std::string_view key, const VersionChain& chain, LTime time);
  // Writes the finished blocks that wait.
  void WritePending();
  // Writes the end block and syncs the file. KVS FILEEXTENDERR or DEVFULL.
  KvStatus Finish();
  uint64_t bytes() const { return offset_; }

 private:
  // Finished blocks wait beyond this many bytes only while one is being filled.
  static constexpr size_t kMostPending = 8u << 20;

  void StartBlock(uint8_t kind);
  void EndBlock();
  void FlushRows();

  int fd_ = -1;
  int error_ = 0;
  uint64_t offset_ = 0;
  uint64_t rows_ = 0;
  std::string block_;
  std::string pending_;   // finished blocks not written yet, at offset_ - pending_.size()
  std::string last_key_;  // the key of the block's last row
  TableKind table_kind_ = TableKind::kMain;
  uint32_t table_id_ = 0;
  uint32_t block_rows_ = 0;
};

// What reading a snapshot hands over, in file order. Each answers false to
// refuse what it was given (the snapshot is then damaged).
struct SnapshotSink {
  std::function<bool(const SnapshotHeader&)> header;
  std::function<bool(uint32_t index, const kvs_key_dsc& dsc)> order;
  std::function<bool(TableKind kind, uint32_t table_id, std::string&& key, VersionChain&& chain)> row;
};

// Reads the snapshot at `path`. KVS FILEOPENERR when it cannot be read,
// DATABASEDAMAGED for any fault in its contents or a refusal of the sink.
// `*bytes` (may be null) receives the file's size.
KvStatus ReadSnapshot(const std::string& path, const SnapshotSink& sink, uint64_t* bytes);

}  // namespace kvstore

#endif
