// Writing and reading snapshot files.
#include "kvstore/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "kvstore/codec.h"
#include "kvstore/store_files.h"

namespace kvstore {
namespace {

// The first byte of a block's payload. A file holds one header block, then orders and rows blocks,
// then one end block; ReadSnapshot refuses anything else.
constexpr uint8_t kHeaderBlock = 1;
constexpr uint8_t kOrdersBlock = 2;
constexpr uint8_t kRowsBlock = 3;
constexpr uint8_t kEndBlock = 4;
// Magic, payload length and CRC, four bytes each.
constexpr uint32_t kBlockHeaderSize = 12;
// Rows blocks are cut at about this size.
constexpr size_t kRowsBlockTarget = 1u << 20;

void PutLe64(std::string* out, uint64_t v) {
  PutLe32(out, static_cast<uint32_t>(v));
  PutLe32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// ---- Writing ----

SnapshotWriter::~SnapshotWriter() {
  if (fd_ >= 0) close(fd_);
}

// Cuts an existing file to nothing. The header block must come first, as the reader takes the
// snapshot time and the format from it before any row.
KvStatus SnapshotWriter::Open(const std::string& path, const SnapshotHeader& header) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) return AsError(STS_KVS_FILECREATERR);
  StartBlock(kHeaderBlock);
  PutLe32(&block_, kSnapshotVersion);
  PutLe32(&block_, header.time);
  PutLe32(&block_, header.next_oid);
  PutLe32(&block_, header.horizon);
  PutLe32(&block_, static_cast<uint32_t>(header.retained.size()));
  for (LTime t : header.retained) PutLe32(&block_, t);
  EndBlock();
  return STS_SS_NORMAL;
}

// Call it only while no rows block is open: StartBlock overwrites block_, where unflushed rows are
// gathered.
void SnapshotWriter::Orders(const std::vector<std::pair<uint32_t, kvs_key_dsc>>& orders) {
  StartBlock(kOrdersBlock);
  PutLe32(&block_, static_cast<uint32_t>(orders.size()));
  for (const auto& [index, dsc] : orders) {
    PutLe32(&block_, index);
    block_ += EncodeKeyDsc(dsc);
  }
  EndBlock();
}

void SnapshotWriter::BeginTable(TableKind kind, uint32_t table_id) {
  FlushRows();
  table_kind_ = kind;
  table_id_ = table_id;
}

void SnapshotWriter::Row(std::string_view key, const VersionChain& chain, LTime time) {
  Version versions[8];
  std::vector<Version> more;
  Version* out = versions;
  if (chain.size() > std::size(versions)) {
    more.resize(chain.size());
    out = more.data();
  }
  for (size_t i = 0; i < chain.size(); ++i) out[i] = Version{chain[i].time, chain[i].present, chain[i].value};
  Row(key, out, chain.size(), time);
}

// Versions run from oldest to newest, and those after the snapshot's `time` are cut from the end:
// 3, 8, 15 at time 10 leaves two. A row with none left is neither written nor counted.
void SnapshotWriter::Row(std::string_view key, const Version* versions, size_t count, LTime time) {
  while (count > 0 && versions[count - 1].time > time) --count;
  if (count == 0) return;
  if (block_rows_ == 0) {
    StartBlock(kRowsBlock);
    PutLe8(&block_, static_cast<uint8_t>(table_kind_));
    PutLe32(&block_, table_id_);
    PutLe32(&block_, 0);  // the count, filled in when the block ends
    // The first key of a block is written whole, so a block can be read without the one before.
    last_key_.clear();
  }
  // Only the part that differs from the last key is stored: after "abcd", the key "abxy" becomes
  // shared 2, rest 2, "xy".
  size_t shared = 0;
  const size_t most = std::min(key.size(), last_key_.size());
  while (shared < most && key[shared] == last_key_[shared]) ++shared;
  PutVarint32(&block_, static_cast<uint32_t>(shared));
  PutVarint32(&block_, static_cast<uint32_t>(key.size() - shared));
  block_.append(key.substr(shared));
  last_key_.assign(key);
  PutVarint32(&block_, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    PutVarint32(&block_, versions[i].time);
    // Length plus one, so that 0 is an erasure and 1 an empty value.
    PutVarint32(&block_, versions[i].present ? static_cast<uint32_t>(versions[i].value.size()) + 1 : 0);
    if (versions[i].present) block_.append(versions[i].value);
  }
  ++block_rows_;
  ++rows_;
  if (block_.size() >= kRowsBlockTarget) FlushRows();
}

void SnapshotWriter::FlushRows() {
  if (block_rows_ == 0) return;
  std::string count;
  PutLe32(&count, block_rows_);
  // The count follows the block header, the block kind, the table kind and the table id, at bytes
  // 18 to 21.
  block_.replace(kBlockHeaderSize + 1 + 1 + 4, 4, count);
  block_rows_ = 0;
  EndBlock();
}

void SnapshotWriter::StartBlock(uint8_t kind) {
  block_.assign(kBlockHeaderSize, '\0');
  PutLe8(&block_, kind);
}

// The CRC covers the payload, kind byte included, but not the header. offset_ moves to the file
// position where this block ends, even though its bytes may still wait in pending_.
void SnapshotWriter::EndBlock() {
  const size_t length = block_.size() - kBlockHeaderSize;
  std::string header;
  PutLe32(&header, kSnapshotMagic);
  PutLe32(&header, static_cast<uint32_t>(length));
  PutLe32(&header, Crc32(block_.data() + kBlockHeaderSize, length));
  block_.replace(0, kBlockHeaderSize, header);
  if (length > kMaxSnapshotBlock && error_ == 0) error_ = EFBIG;
  offset_ += block_.size();
  // Mostly no block waits: the finished one is handed over, not copied.
  if (pending_.empty()) {
    pending_.swap(block_);
  } else {
    pending_.append(block_);
  }
  block_.clear();
  if (pending_.size() >= kMostPending) WritePending();
}

// offset_ is the end of the pending bytes, so they start at offset_ less their size: 5000 and 1200
// give 3800. After a first error the bytes are dropped, and the error is kept for Finish.
void SnapshotWriter::WritePending() {
  if (pending_.empty()) return;
  if (error_ == 0 && fd_ >= 0)
    error_ = WriteAt(fd_, pending_.data(), pending_.size(), offset_ - pending_.size());
  pending_.clear();
}

// Orders and Row return nothing, so their errors show only here. Until this succeeds the file may
// be incomplete or not yet on the disk.
KvStatus SnapshotWriter::Finish() {
  FlushRows();
  StartBlock(kEndBlock);
  // The row total lets ReadSnapshot notice a lost rows block, which the CRCs alone would not show.
  PutLe64(&block_, rows_);
  EndBlock();
  WritePending();
  if (error_ == 0 && fsync(fd_) != 0) error_ = errno;
  if (fd_ >= 0 && close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ == 0) return STS_SS_NORMAL;
  return error_ == ENOSPC ? AsError(STS_KVS_DEVFULL) : AsError(STS_KVS_FILEEXTENDERR);
}

// ---- Reading ----

namespace {

// The count is held against the bytes left before the resize, so a damaged one cannot ask for huge
// memory and the reads after it cannot run short. Retained times must strictly rise: 3, 7, 7 is
// refused.
bool ReadHeader(Reader& in, SnapshotHeader* header, uint32_t* version) {
  uint32_t count = 0;
  if (!in.GetLe32(version) || (*version != 1 && *version != kSnapshotVersion) || !in.GetLe32(&header->time) ||
      !in.GetLe32(&header->next_oid) || !in.GetLe32(&header->horizon) || !in.GetLe32(&count) ||
      count > in.Remaining() / 4) {
    return false;
  }
  header->retained.resize(count);
  for (LTime& t : header->retained) in.GetLe32(&t);
  for (size_t i = 1; i < count; ++i) {
    if (header->retained[i - 1] >= header->retained[i]) return false;
  }
  return in.Remaining() == 0;
}

bool ReadOrders(Reader& in, const SnapshotSink& sink) {
  uint32_t count = 0;
  if (!in.GetLe32(&count) || count > in.Remaining() / (4 + KVS_KEY_DSC_SIZE)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    std::string_view bytes;
    kvs_key_dsc dsc;
    if (!in.GetLe32(&index) || !in.GetBytes(KVS_KEY_DSC_SIZE, &bytes) || !DecodeKeyDsc(bytes, &dsc) ||
        !sink.order(index, dsc)) {
      return false;
    }
  }
  return in.Remaining() == 0;
}

// A format 1 row's key and versions.
bool ReadRowV1(Reader& in, LTime time, std::string* key, VersionChain* chain) {
  uint32_t key_length = 0;
  uint32_t versions = 0;
  std::string_view bytes;
  if (!in.GetLe32(&key_length) || key_length > kMaxKey || !in.GetBytes(key_length, &bytes) ||
      !in.GetLe32(&versions) || versions == 0) {
    return false;
  }
  key->assign(bytes);
  // Starting from 0 also refuses a version at time 0; times must rise and not pass the snapshot's.
  LTime previous = 0;
  for (uint32_t v = 0; v < versions; ++v) {
    uint32_t at = 0;
    uint8_t present = 0;
    if (!in.GetLe32(&at) || at <= previous || at > time || !in.GetLe8(&present) || present > 1) return false;
    previous = at;
    std::optional<std::string> value;
    if (present) {
      uint32_t length = 0;
      if (!in.GetLe32(&length) || !in.GetBytes(length, &bytes)) return false;
      value.emplace(bytes);
    }
    chain->Apply(at, std::move(value));
  }
  return true;
}

// A format 2 row; `key` holds the key of the row before it in the block.
bool ReadRowV2(Reader& in, LTime time, std::string* key, VersionChain* chain) {
  uint32_t shared = 0, rest = 0, versions = 0;
  std::string_view bytes;
  // `shared` is checked against the last key first, and that key is at most kMaxKey long, so
  // kMaxKey - shared cannot wrap below zero.
  if (!in.GetVarint32(&shared) || shared > key->size() || !in.GetVarint32(&rest) || rest > kMaxKey - shared ||
      !in.GetBytes(rest, &bytes) || !in.GetVarint32(&versions) || versions == 0) {
    return false;
  }
  key->resize(shared);
  key->append(bytes);
  LTime previous = 0;
  for (uint32_t v = 0; v < versions; ++v) {
    uint32_t at = 0, length = 0;
    if (!in.GetVarint32(&at) || at <= previous || at > time || !in.GetVarint32(&length)) return false;
    previous = at;
    std::optional<std::string> value;
    if (length > 0) {
      if (!in.GetBytes(length - 1, &bytes)) return false;
      value.emplace(bytes);
    }
    chain->Apply(at, std::move(value));
  }
  return true;
}

// `key` lives across the rows of a block, since a format 2 row builds on the one before; the sink
// gets a copy for that reason.
bool ReadRows(Reader& in, uint32_t version, LTime time, const SnapshotSink& sink, uint64_t* rows) {
  uint8_t kind = 0;
  uint32_t table_id = 0;
  uint32_t count = 0;
  if (!in.GetLe8(&kind) || kind > static_cast<uint8_t>(TableKind::kEntryPoint) || !in.GetLe32(&table_id) ||
      !in.GetLe32(&count)) {
    return false;
  }
  std::string key;
  for (uint32_t i = 0; i < count; ++i) {
    VersionChain chain;
    if (!(version == 1 ? ReadRowV1(in, time, &key, &chain) : ReadRowV2(in, time, &key, &chain))) return false;
    if (!sink.row(static_cast<TableKind>(kind), table_id, std::string(key), std::move(chain))) return false;
    ++*rows;
  }
  return in.Remaining() == 0;
}

}  // namespace

// Checks and delivers one block at a time, so the sink has already taken earlier rows when a later
// block turns out damaged; on failure the caller must discard what it got. `*bytes` is set once
// the size is known, whatever follows.
KvStatus ReadSnapshot(const std::string& path, const SnapshotSink& sink, uint64_t* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AsError(STS_KVS_FILEOPENERR);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return AsError(STS_KVS_FILEOPENERR);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (bytes) *bytes = size;
  uint64_t pos = 0;
  uint64_t rows = 0;
  LTime time = 0;
  uint32_t version = 0;
  bool have_header = false;
  bool ended = false;
  std::string payload;
  // The answer for a break below that does not set another; failed reads do.
  KvStatus status = AsError(STS_KVS_DATABASEDAMAGED);
  while (pos < size && !ended) {
    char head[kBlockHeaderSize];
    if (size - pos < kBlockHeaderSize) break;
    if (!ReadAt(fd, head, kBlockHeaderSize, pos)) {
      status = AsError(STS_KVS_FILEOPENERR);
      break;
    }
    Reader header(head, head + kBlockHeaderSize);
    uint32_t magic = 0, length = 0, crc = 0;
    header.GetLe32(&magic);
    header.GetLe32(&length);
    header.GetLe32(&crc);
    // Checked before `length` is used to size the payload. The subtraction cannot wrap, since at
    // least a full block header remains.
    if (magic != kSnapshotMagic || length == 0 || length > kMaxSnapshotBlock ||
        length > size - pos - kBlockHeaderSize) {
      break;
    }
    payload.resize(length);
    if (!ReadAt(fd, payload.data(), length, pos + kBlockHeaderSize)) {
      status = AsError(STS_KVS_FILEOPENERR);
      break;
    }
    if (Crc32(payload.data(), length) != crc) break;
    pos += kBlockHeaderSize + length;
    Reader in(payload);
    uint8_t kind = 0;
    in.GetLe8(&kind);
    bool ok = false;
    // The first block must be the header; a second one matches no branch and ends the read as
    // damaged.
    if (!have_header) {
      SnapshotHeader h;
      ok = kind == kHeaderBlock && ReadHeader(in, &h, &version) && sink.header(h);
      time = h.time;
      have_header = true;
    } else if (kind == kOrdersBlock) {
      ok = ReadOrders(in, sink);
    } else if (kind == kRowsBlock) {
      ok = ReadRows(in, version, time, sink, &rows);
    } else if (kind == kEndBlock) {
      uint32_t low = 0, high = 0;
      ok = in.GetLe32(&low) && in.GetLe32(&high) && in.Remaining() == 0 &&
           ((uint64_t{high} << 32) | low) == rows;
      ended = ok;
    }
    if (!ok) break;
  }
  close(fd);
  // Bytes after the end block also make the file damaged.
  if (ended && pos == size) return STS_SS_NORMAL;
  return status;
}

}  // namespace kvstore
