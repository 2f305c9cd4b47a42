// Journal records: encoding, checked decoding, replay and durable appends.
#include "kvstore/journal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kvstore/codec.h"
#include "kvstore/store_files.h"

namespace kvstore {
namespace {

// True when every byte from `offset` to `size` is zero (or unreadable bytes
// make that unknowable: then false).
bool TailIsZero(int fd, uint64_t offset, uint64_t size) {
  char buf[1 << 14];
  while (offset < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - offset));
    if (!ReadAt(fd, buf, n, offset)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] != 0) return false;
    }
    offset += n;
  }
  return true;
}

// A large append is written in slices of this size; each is handed to the device
// as soon as it is in the page cache, so that the disk writes while the rest is
// copied.
constexpr size_t kWriteSlice = size_t{1} << 20;

// Writes `records` one after the other at `offset`, straight from where they lie:
// up to IOV_MAX pieces a call, and with `slices`, at most kWriteSlice bytes a call,
// each slice's writeback started at once (the caller's sync waits for the rest).
// 0, or the errno of the failed write.
int WriteRecords(int fd, const std::vector<std::string_view>& records, uint64_t offset, bool slices) {
  constexpr size_t kMaxPieces = IOV_MAX;
  size_t next = 0;  // the record the next piece begins in
  size_t done = 0;  // bytes of that record written
  iovec pieces[kMaxPieces];
  while (next < records.size()) {
    size_t count = 0;
    size_t bytes = 0;
    for (size_t r = next, from = done; r < records.size() && count < kMaxPieces; ++r, from = 0) {
      size_t n = records[r].size() - from;
      if (slices) n = std::min(n, kWriteSlice - bytes);
      if (n == 0 && records[r].size() != 0) break;  // the slice is full
      pieces[count++] = iovec{const_cast<char*>(records[r].data() + from), n};
      bytes += n;
    }
    ssize_t put = pwritev(fd, pieces, static_cast<int>(count), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0 && bytes != 0) return put < 0 ? errno : EIO;
    if (slices && put > 0) sync_file_range(fd, static_cast<off_t>(offset), put, SYNC_FILE_RANGE_WRITE);
    offset += static_cast<uint64_t>(std::max<ssize_t>(put, 0));
    // Past what was written, a short write going on where it stopped.
    for (size_t left = static_cast<size_t>(std::max<ssize_t>(put, 0)); next < records.size();) {
      const size_t rest = records[next].size() - done;
      if (left < rest) {
        done += left;
        break;
      }
      left -= rest;
      ++next;
      done = 0;
    }
  }
  return 0;
}

}  // namespace

template <typename Bytes>
BasicRecordEncoder<Bytes>::BasicRecordEncoder(Bytes* out, uint32_t commit_time, uint32_t next_oid)
    : out_(out), start_(out->size()), end_(out->size()) {
  // The room the caller reserved is taken at once: filling it here costs one pass,
  // where growing the string by each operation's bytes costs a fill and a check each.
  out_->resize(std::max(out_->capacity(), start_ + kJournalHeaderSize + 12));
  char* p = Room(kJournalHeaderSize + 12);
  std::memset(p, 0, kJournalHeaderSize);
  p = StoreLe32(p + kJournalHeaderSize, commit_time);
  p = StoreLe32(p, next_oid);
  StoreLe32(p, 0);  // the count, filled in by FinishPayload
  end_ += kJournalHeaderSize + 12;
}

template <typename Bytes>
void BasicRecordEncoder<Bytes>::Grow(size_t n) {
  out_->resize(std::max(2 * out_->size(), end_ + n));
}

template <typename Bytes>
void BasicRecordEncoder<Bytes>::Add(TableKind table_kind, uint32_t table_id, std::string_view key,
                                    const std::string* value) {
  const size_t size = 10 + key.size() + (value ? 4 + value->size() : 0);
  char* p = Room(size);
  *p++ = static_cast<char>(value ? kOpPut : kOpErase);
  *p++ = static_cast<char>(table_kind);
  p = StoreLe32(p, table_id);
  p = StoreLe32(p, static_cast<uint32_t>(key.size()));
  std::memcpy(p, key.data(), key.size());
  if (value) {
    p = StoreLe32(p + key.size(), static_cast<uint32_t>(value->size()));
    std::memcpy(p, value->data(), value->size());
  }
  end_ += size;
  ++count_;
}

template <typename Bytes>
void BasicRecordEncoder<Bytes>::Finish() {
  FinishPayload();
  SealJournalRecord(out_->data() + start_, end_ - start_);
}

template <typename Bytes>
void BasicRecordEncoder<Bytes>::FinishPayload() {
  out_->resize(end_);
  StoreLe32(out_->data() + start_ + kJournalHeaderSize + 8, count_);
}

template class BasicRecordEncoder<std::string>;
template class BasicRecordEncoder<std::pmr::string>;

void SetJournalRecordTimes(char* record, uint32_t commit_time, uint32_t next_oid) {
  StoreLe32(StoreLe32(record + kJournalHeaderSize, commit_time), next_oid);
}

void SealJournalRecord(char* record, size_t size) {
  const size_t length = size - kJournalHeaderSize;
  char* p = StoreLe32(record, kJournalMagic);
  p = StoreLe32(p, static_cast<uint32_t>(length));
  StoreLe32(p, Crc32(record + kJournalHeaderSize, length));
}

std::string EncodeJournalRecord(const JournalRecord& record) {
  std::string out;
  RecordEncoder encoder(&out, record.commit_time, record.next_oid);
  for (const JournalOp& op : record.ops) {
    encoder.Add(op.table_kind, op.table_id, op.key, op.value ? &*op.value : nullptr);
  }
  encoder.Finish();
  return out;
}

bool DecodeJournalPayload(const char* begin, const char* end, JournalRecord* record) {
  Reader in(begin, end);
  uint32_t count = 0;
  if (!in.GetLe32(&record->commit_time) || !in.GetLe32(&record->next_oid) || !in.GetLe32(&count)) {
    return false;
  }
  record->ops.clear();
  // The smallest operation (an erase with an empty key) takes 10 bytes, which
  // bounds the count before anything is reserved.
  if (count > in.Remaining() / 10) return false;
  record->ops.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = 0, table_kind = 0;
    uint32_t key_len = 0;
    JournalOp op;
    std::string_view key;
    if (!in.GetLe8(&kind) || !in.GetLe8(&table_kind) || !in.GetLe32(&op.table_id) || !in.GetLe32(&key_len)) {
      return false;
    }
    if ((kind != kOpPut && kind != kOpErase) || table_kind > 2 || key_len > kMaxKey) return false;
    if (!in.GetBytes(key_len, &key)) return false;
    op.table_kind = static_cast<TableKind>(table_kind);
    op.key.assign(key);
    if (kind == kOpPut) {
      uint32_t value_len = 0;
      std::string_view value;
      if (!in.GetLe32(&value_len) || !in.GetBytes(value_len, &value)) return false;
      op.value.emplace(value);
    }
    record->ops.push_back(std::move(op));
  }
  return in.ok() && in.Remaining() == 0;
}

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

KvStatus Journal::Open(const std::string& path, bool initialize, std::unique_ptr<Journal>* out) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return AsError(STS_KVS_FILEOPENERR);
  const size_t slash = path.find_last_of('/');
  SyncDirectory(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
  if (initialize && (ftruncate(fd, 0) != 0 || fsync(fd) != 0)) {
    close(fd);
    return AsError(STS_KVS_FILEOPENERR);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return AsError(STS_KVS_FILEOPENERR);
  }
  out->reset(new Journal(fd, static_cast<uint64_t>(st.st_size)));
  return STS_SS_NORMAL;
}

namespace {

// Reads the whole records of `fd` from its start, handing each to `apply`;
// `*end` receives the offset after the last whole record. A torn tail ends
// the scan quietly; damage before the end, or a refused record, answers KVS
// DATABASEDAMAGED.
KvStatus ScanRecords(int fd, const std::function<bool(JournalRecord&)>& apply, uint64_t* end,
                     uint64_t* file_bytes, uint32_t* records) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return AsError(STS_KVS_FILEOPENERR);
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  *file_bytes = file_size;
  uint64_t pos = 0;
  std::string payload;
  while (pos < file_size) {
    if (file_size - pos < kJournalHeaderSize) break;  // torn header
    char header_bytes[kJournalHeaderSize];
    if (!ReadAt(fd, header_bytes, kJournalHeaderSize, pos)) return AsError(STS_KVS_FILEOPENERR);
    Reader header(header_bytes, header_bytes + kJournalHeaderSize);
    uint32_t magic = 0, length = 0, crc = 0;
    header.GetLe32(&magic);
    header.GetLe32(&length);
    header.GetLe32(&crc);
    if (magic != kJournalMagic) {
      // A crash may leave a zero-filled tail; anything else is damage.
      if (TailIsZero(fd, pos, file_size)) break;
      return AsError(STS_KVS_DATABASEDAMAGED);
    }
    const uint64_t payload_at = pos + kJournalHeaderSize;
    if (length > file_size - payload_at) break;  // torn payload
    if (length > kMaxPayload) return AsError(STS_KVS_DATABASEDAMAGED);
    payload.resize(length);
    if (!ReadAt(fd, payload.data(), length, payload_at)) return AsError(STS_KVS_FILEOPENERR);
    const uint64_t record_end = payload_at + length;
    JournalRecord record;
    bool whole = Crc32(payload.data(), length) == crc &&
                 DecodeJournalPayload(payload.data(), payload.data() + length, &record);
    if (!whole) {
      if (record_end == file_size) break;  // a last record that never finished
      return AsError(STS_KVS_DATABASEDAMAGED);
    }
    if (!apply(record)) return AsError(STS_KVS_DATABASEDAMAGED);
    ++*records;
    pos = record_end;
  }
  *end = pos;
  return STS_SS_NORMAL;
}

}  // namespace

KvStatus Journal::Replay(const std::function<bool(JournalRecord&)>& apply, ReplayReport* report) {
  uint64_t pos = 0, file_size = 0;
  const KvStatus st = ScanRecords(fd_, apply, &pos, &file_size, &report->records);
  if (!KV_STS_SUCCESS(st)) return st;
  report->discarded_bytes += file_size - pos;
  if (pos != file_size) {
    if (ftruncate(fd_, static_cast<off_t>(pos)) != 0 || fsync(fd_) != 0) return AsError(STS_KVS_FILEEXTENDERR);
  }
  size_ = pos;
  return STS_SS_NORMAL;
}

KvStatus Journal::Read(const std::string& path, const std::function<bool(JournalRecord&)>& apply,
                       uint64_t* torn_bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AsError(STS_KVS_FILEOPENERR);
  uint64_t pos = 0, file_size = 0;
  uint32_t records = 0;
  const KvStatus st = ScanRecords(fd, apply, &pos, &file_size, &records);
  close(fd);
  if (torn_bytes != nullptr) *torn_bytes = file_size - pos;
  return st;
}

KvStatus Journal::Append(const std::vector<std::string_view>& records) {
  if (broken_) return AsError(STS_KVS_FILEEXTENDERR);
  uint64_t total = 0;
  for (std::string_view record : records) total += record.size();
  int err = WriteRecords(fd_, records, size_, total > kWriteSlice);
  if (err == 0 && fdatasync(fd_) != 0) err = errno;
  if (err != 0) {
    // Leave no partial record behind: a later record after it would turn a
    // harmless torn tail into damage.
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0 || fdatasync(fd_) != 0) broken_ = true;
    return err == ENOSPC ? AsError(STS_KVS_DEVFULL) : AsError(STS_KVS_FILEEXTENDERR);
  }
  size_ += total;
  return STS_SS_NORMAL;
}

}  // namespace kvstore
