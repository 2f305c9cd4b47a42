// Backup and restore: the server's backup session, its volumes, the list of
// volumes of the backups made, and the restore of a pre-initialised server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "backup_state.h"
#include "backup_volume.h"
#include "data_files.h"
#include "journal_retention.h"
#include "kvs_errors.h"
#include "kvstore/journal.h"
#include "kvstore/store_files.h"
#include "operations.h"
#include "restore_swap.h"
#include "restore_volumes.h"
#include "server.h"
#include "test_hook.h"
#include "user_store.h"

namespace kvs {

namespace {

constexpr uint32_t kKilobyte = 1024;
// Open volume lists per server; the oldest is dropped past this.
constexpr size_t kMaxVolumeLists = 16;
constexpr const char* kNoIncrementalAfterRelease =
    "Incremental backup not possible: the journal records since the last backup were released at the journal "
    "retention limit; make a full backup";

// One volume of a recorded backup.
struct VolumeRecord {
  uint32_t mode = kBackupFull;
  uint32_t base_time = 0;
  uint32_t end_time = 0;
  uint32_t number = 1;
  uint32_t kilobytes = 0;
  std::string path;
};

// The backup under way: its staged image and how much of it the volumes hold.
// While the image is staged or a volume written the board is not locked: `staging` and
// `writing` keep other steps off the job, and `copied` shows how far the volume has come.
struct BackupJob {
  VolumeHeader next;  // the next volume's header; offset = bytes written so far
  std::string image_path;
  std::vector<VolumeRecord> volumes;
  bool staging = true;
  bool writing = false;
  uint64_t releases_at_start = 0;  // the board's count of journal releases when it began
  std::string device;            // as the writer named it
  uint64_t volume_bytes = 0;     // the volume being written: header and slice
  std::atomic<uint64_t> copied{0};  // of its slice
};

struct VolumeList {
  std::vector<VolumeRecord> volumes;
  size_t position = 0;
};

std::string StatePath(const ServerSettings& settings) { return DataFilePath(settings, ".backups"); }
std::string ImagePath(const ServerSettings& settings) { return DataFilePath(settings, ".backup-image"); }
std::string StoreDirectory(const ServerSettings& settings) { return DataFilePath(settings, ".objects"); }

uint32_t Kilobytes(uint64_t bytes) {
  return static_cast<uint32_t>(std::min<uint64_t>((bytes + kKilobyte - 1) / kKilobyte, INT32_MAX));
}

// What "<db>.backups" holds.
struct BackupRecord {
  uint32_t last_time = 0;         // 0: no backup yet
  bool journal_released = false;  // the records after last_time are gone
  std::vector<VolumeRecord> catalogue;  // volumes since the last full backup
};

// "last <time>", "released 1" when the journal released the records after it, then one
// "volume <mode> <base> <end> <number> <KB> <path>" line per volume.
BackupRecord LoadState(const std::string& path) {
  BackupRecord record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "last") {
      fields >> record.last_time;
    } else if (word == "released") {
      int released = 0;
      fields >> released;
      record.journal_released = released != 0;
    } else if (word == "volume") {
      VolumeRecord v;
      fields >> v.mode >> v.base_time >> v.end_time >> v.number >> v.kilobytes;
      fields.get();
      std::getline(fields, v.path);
      if (fields.fail() && !fields.eof()) continue;
      if (!v.path.empty()) record.catalogue.push_back(v);
    }
  }
  return record;
}

std::string StateText(const BackupRecord& record) {
  std::ostringstream out;
  out << "last " << record.last_time << "\n";
  if (record.journal_released) out << "released 1\n";
  for (const VolumeRecord& v : record.catalogue) {
    out << "volume " << v.mode << ' ' << v.base_time << ' ' << v.end_time << ' ' << v.number << ' ' << v.kilobytes
        << ' ' << v.path << "\n";
  }
  return out.str();
}

KvStatus SaveState(const std::string& path, const BackupRecord& record) { return ReplaceFile(path, StateText(record)); }

}  // namespace

struct BackupBoard {
  std::mutex mutex;
  BackupRecord record;
  uint64_t releases = 0;  // journal releases since the server started
  std::shared_ptr<BackupJob> job;
  bool restoring = false;
  std::condition_variable written;  // a volume write or a staging ended
  std::map<uint32_t, VolumeList> lists;
  uint32_t next_list = 1;
};

namespace {

// What another backup step finds while a backup or a restore is under way.
KvStatus Busy(const BackupBoard& board) {
  if (board.restoring) return STS_KVS_RESTOREACTIVE;
  return board.job != nullptr ? Failure(STS_KVS_BACKUPACTIVE) : kSuccess;
}

// Stages the commits after `after` up to the current time as journal records.
KvStatus StageCommits(kvstore::Store& store, uint32_t after, const std::string& path, uint32_t* end_time) {
  const uint32_t until = store.CurrentTime();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failure(STS_KVS_FILECREATERR);
  uint64_t at = 0;
  int err = 0;
  KvStatus status = store.ReadCommits(after, until, [&](kvstore::JournalRecord& record) {
    const std::string bytes = kvstore::EncodeJournalRecord(record);
    err = kvstore::WriteAt(fd, bytes.data(), bytes.size(), at);
    at += bytes.size();
    return err == 0;
  });
  if (KV_STS_SUCCESS(status) && fsync(fd) != 0) status = Failure(STS_KVS_FILECREATERR);
  close(fd);
  if (!KV_STS_SUCCESS(status)) return status == Failure(STS_KVS_NOINCBACKUP) ? status : Failure(STS_KVS_FILECREATERR);
  *end_time = until;
  return kSuccess;
}

TestHook<uint64_t> volume_copied;

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint64_t NewBackupId() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return generator();
}

// Adds the user list to the end of the staged image; its length goes to *bytes.
KvStatus AppendUsers(const std::string& image_path, const std::string& users, uint64_t* bytes) {
  const int fd = open(image_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Failure(STS_KVS_FILECREATERR);
  const off_t at = lseek(fd, 0, SEEK_END);
  const bool written = at >= 0 && kvstore::WriteAt(fd, users.data(), users.size(), static_cast<uint64_t>(at)) == 0 &&
                       fsync(fd) == 0;
  close(fd);
  if (!written) return Failure(STS_KVS_FILECREATERR);
  *bytes = users.size();
  return kSuccess;
}

// Stages the image of a backup of `mode` that follows the one ended at `base_time`.
KvStatus StageImage(Server& server, BackupJob& job) {
  VolumeHeader& header = job.next;
  KvStatus status = kSuccess;
  if (header.mode == kBackupFull) {
    std::remove(job.image_path.c_str());
    status = server.store().ExportSnapshot(job.image_path, &header.end_time);
  } else {
    status = StageCommits(server.store(), header.base_time, job.image_path, &header.end_time);
  }
  if (KV_STS_SUCCESS(status)) status = AppendUsers(job.image_path, server.users().Image(), &header.users_bytes);
  if (!KV_STS_SUCCESS(status)) std::remove(job.image_path.c_str());
  header.image_bytes = FileBytes(job.image_path);
  return status;
}

// (mode 100 full or 101 incremental, -> kilobytes to back up)
KvStatus BackupStart(ServerCall& call) {
  const uint32_t mode = call.Value(0);
  if (mode != kBackupFull && mode != kBackupIncremental) return Failure(STS_KVS_INVBACKUPFILE);
  if (call.server.preinitialized()) return STS_KVS_SERVERPREINITED;
  BackupBoard& board = call.server.backup_board();
  std::unique_lock<std::mutex> lock(board.mutex);
  if (const KvStatus busy = Busy(board); !KV_STS_SUCCESS(busy)) return busy;
  if (mode == kBackupIncremental && board.record.last_time == 0) return Failure(STS_KVS_NOINCBACKUP);
  if (mode == kBackupIncremental && board.record.journal_released) {
    call.server.log().Line(kNoIncrementalAfterRelease);
    return Failure(STS_KVS_NOINCBACKUP);
  }
  auto job = std::make_shared<BackupJob>();
  job->image_path = ImagePath(call.server.settings());
  job->releases_at_start = board.releases;
  VolumeHeader& header = job->next;
  header.mode = mode;
  header.database = call.server.settings().database;
  header.backup_id = NewBackupId();
  header.base_time = mode == kBackupFull ? 0 : board.record.last_time;
  // The image is staged without the lock: the board shows the job staging meanwhile.
  board.job = job;
  lock.unlock();
  const KvStatus status = StageImage(call.server, *job);
  lock.lock();
  job->staging = false;
  board.written.notify_all();
  if (!KV_STS_SUCCESS(status)) {
    board.job.reset();
    return status;
  }
  call.SetInt(1, Kilobytes(header.image_bytes));
  call.server.log().Line(std::string(mode == kBackupFull ? "Full" : "Incremental") + " backup started at time " +
                         std::to_string(header.end_time) + ", " + std::to_string(header.image_bytes) + " bytes");
  return kSuccess;
}

// (device or file, capacity in KB, -> KB left, wait flag)
KvStatus BackupWrite(ServerCall& call) {
  const std::string device = call.Text(0);
  const uint32_t capacity = call.Value(1);
  if (device.empty()) return Failure(STS_KVS_DEVNOTFOUND);
  if (capacity == 0 || capacity > INT32_MAX) return Failure(STS_KVS_INVBACKUPSIZE);
  if (uint64_t{capacity} * kKilobyte <= kVolumeHeaderSize) return Failure(STS_KVS_INVBACKUPMINSIZE);
  BackupBoard& board = call.server.backup_board();
  std::unique_lock<std::mutex> lock(board.mutex);
  if (board.job == nullptr) return Failure(STS_KVS_NOBACKUPACTIVE);
  const std::shared_ptr<BackupJob> running = board.job;
  BackupJob& job = *running;
  if (job.writing || job.staging) return Failure(STS_KVS_BACKUPACTIVE);
  VolumeHeader header = job.next;
  if (header.offset >= header.image_bytes && !job.volumes.empty()) {
    call.SetInt(2, 0);
    return kSuccess;  // everything is on the volumes already
  }
  header.slice_bytes = std::min<uint64_t>(header.image_bytes - header.offset,
                                          uint64_t{capacity} * kKilobyte - kVolumeHeaderSize);
  header.last = header.offset + header.slice_bytes == header.image_bytes;
  struct stat st {};
  std::string path = device;
  if (stat(device.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    path = VolumeFileName(device, header.database, header.base_time, header.end_time, header.number);
  } else if (device.back() == '/') {
    return Failure(STS_KVS_INVBACKUPDIR);
  }
  job.writing = true;
  job.device = device;
  job.volume_bytes = kVolumeHeaderSize + header.slice_bytes;
  job.copied = 0;
  lock.unlock();
  const KvStatus status = WriteVolume(path, job.image_path, header, [&job](uint64_t copied) {
    job.copied = copied;
    volume_copied(copied);
  });
  lock.lock();
  job.writing = false;
  board.written.notify_all();
  if (!KV_STS_SUCCESS(status)) return status;
  if (board.job != running) return Failure(STS_KVS_NOBACKUPACTIVE);
  job.volumes.push_back(VolumeRecord{header.mode, header.base_time, header.end_time, header.number,
                                     Kilobytes(kVolumeHeaderSize + header.slice_bytes), path});
  job.next.offset += header.slice_bytes;
  job.next.number += 1;
  call.SetInt(2, Kilobytes(header.image_bytes - job.next.offset));
  call.server.log().Line("Backup volume " + std::to_string(header.number) + " written to " + path);
  return kSuccess;
}

// (1: the caller does not wait). The backup counts once every byte is on a volume.
KvStatus EndBackup(ServerCall& call) {
  BackupBoard& board = call.server.backup_board();
  std::unique_lock<std::mutex> lock(board.mutex);
  board.written.wait(lock, [&board] { return board.job == nullptr || (!board.job->writing && !board.job->staging); });
  if (board.job == nullptr) return Failure(STS_KVS_NOBACKUPACTIVE);
  std::shared_ptr<BackupJob> job = std::move(board.job);
  std::remove(job->image_path.c_str());
  const VolumeHeader& header = job->next;
  if (job->volumes.empty() || header.offset < header.image_bytes) {
    call.server.log().Line("Backup ended before all of it was written: it does not count");
    return Failure(STS_KVS_INCOMPBACKUP);
  }
  BackupRecord record;
  record.last_time = header.end_time;
  // Records released while the image was staged were never in it.
  record.journal_released = board.releases != job->releases_at_start;
  if (header.mode == kBackupIncremental) record.catalogue = board.record.catalogue;
  record.catalogue.insert(record.catalogue.end(), job->volumes.begin(), job->volumes.end());
  const KvStatus saved = SaveState(StatePath(call.server.settings()), record);
  if (!KV_STS_SUCCESS(saved)) return saved;
  board.record = std::move(record);
  lock.unlock();
  UpdateJournalRetention(call.server);
  call.server.log().Line("Backup ended: last backup time " + std::to_string(header.end_time));
  return kSuccess;
}

// The end is the administrative operation a client may wait for; the wait answers its status.
KvStatus BackupEnd(ServerCall& call) {
  AdminOperations& operations = call.server.administration().operations;
  const bool counted = operations.Begin(kAdmBackupEnd);
  const KvStatus status = EndBackup(call);
  if (counted) operations.End(kAdmBackupEnd, status);
  return status;
}

// (-> handle) A list of the volumes of the backups since the last full one.
KvStatus SiloEnumStart(ServerCall& call) {
  BackupBoard& board = call.server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  if (board.lists.size() >= kMaxVolumeLists) board.lists.erase(board.lists.begin());
  const uint32_t handle = board.next_list++;
  board.lists[handle].volumes = board.record.catalogue;
  call.SetInt(0, handle);
  return kSuccess;
}

// Answers one volume of the list: its path into the text argument `path_arg` (whose
// room is the smaller of its block and the value of argument `capacity_arg`), then its
// number, its kilobytes and, past `words_from + 1`, its mode, then its base and end time
// as a pair. KEYTOOBIG when the path does not fit.
KvStatus AnswerVolume(ServerCall& call, const VolumeRecord& v, uint32_t path_arg, uint32_t capacity_arg,
                      uint32_t words_from, bool with_mode) {
  uint32_t size = 0;
  call.Bytes(path_arg, &size);
  if (v.path.size() + 1 > std::min(size, call.Value(capacity_arg))) return STS_KVS_KEYTOOBIG;
  call.SetBytes(path_arg, v.path.c_str(), v.path.size() + 1);
  uint32_t at = words_from;
  call.SetInt(at++, v.number);
  call.SetInt(at++, v.kilobytes);
  if (with_mode) call.SetInt(at++, v.mode);
  call.SetWordPair(at, v.base_time, v.end_time);
  return kSuccess;
}

// (handle, value, -> path, its capacity, -> volume number, -> KB, -> mode, -> base and end time)
KvStatus SiloEnumNext(ServerCall& call) {
  BackupBoard& board = call.server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  auto list = board.lists.find(call.Value(0));
  if (list == board.lists.end()) return STS_KVS_INVSTREAM;
  if (list->second.position >= list->second.volumes.size()) return STS_KVS_ENDOFSTREAM;
  const KvStatus status = AnswerVolume(call, list->second.volumes[list->second.position], 2, 3, 4, true);
  if (KV_STS_SUCCESS(status)) ++list->second.position;
  return status;
}

KvStatus SiloEnumEnd(ServerCall& call) {
  BackupBoard& board = call.server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  return board.lists.erase(call.Value(0)) == 1 ? kSuccess : STS_KVS_INVSTREAM;
}

// (place, -> path, its capacity, -> volume number, -> KB, -> base and end time). The
// volume files of the backups since the last full one without a handle: the place
// counts from 0, in the order the volumes were written; ENDOFSTREAM past the last.
KvStatus FileEnum(ServerCall& call) {
  BackupBoard& board = call.server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  const uint32_t place = call.Value(0);
  if (place >= board.record.catalogue.size()) return STS_KVS_ENDOFSTREAM;
  return AnswerVolume(call, board.record.catalogue[place], 1, 2, 3, false);
}

// ---- Restore ----

// Makes the restored user list and backup record the database's own.
KvStatus ApplyRestored(Server& server, const RestoredFiles& files) {
  if (files.users.has_value()) {
    const KvStatus status = server.users().ReplaceWith(*files.users);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return ReplaceFile(StatePath(server.settings()), files.backups);
}

// What the backup record says after a restore of `chain`, which reaches `time`.
BackupRecord RestoredRecord(const std::vector<Backup>& chain, uint32_t time) {
  BackupRecord record;
  record.last_time = time;
  for (const Backup& backup : chain) {
    for (const FoundVolume& v : backup) {
      record.catalogue.push_back(VolumeRecord{v.header.mode, v.header.base_time, v.header.end_time, v.header.number,
                                              Kilobytes(kVolumeHeaderSize + v.header.slice_bytes), v.path});
    }
  }
  return record;
}

// The steps of a restore that read and write files, run without the board's lock.
KvStatus RestoreFiles(Server& server, const std::string& source, uint32_t* time, BackupRecord* record,
                      std::string* cause) {
  std::vector<FoundVolume> found;
  KvStatus status = FindVolumes(source, server.settings().database, &found, cause);
  std::vector<Backup> chain;
  if (KV_STS_SUCCESS(status)) status = ChainOf(found, &chain, cause);
  const std::string live = StoreDirectory(server.settings());
  RestoredFiles files;
  if (KV_STS_SUCCESS(status)) status = BuildRestoredStore(chain, StagingDirectory(live), time, &files.users, cause);
  // The user list is checked before the store is swapped in, and saved with it.
  if (KV_STS_SUCCESS(status) && files.users.has_value() && !UserStore::ValidImage(*files.users)) {
    *cause = "the user list of the backup is damaged";
    status = Failure(STS_KVS_INVBACKUPFILE);
  }
  if (KV_STS_SUCCESS(status)) {
    *record = RestoredRecord(chain, *time);
    files.backups = StateText(*record);
    status = MarkStagedStoreWhole(live, files);
    if (!KV_STS_SUCCESS(status)) *cause = "cannot write " + StagingDirectory(live);
  }
  if (!KV_STS_SUCCESS(status)) {
    RemoveRestoreDirectory(StagingDirectory(live));
    return status;
  }
  status = SwapInRestoredStore(live);
  if (!KV_STS_SUCCESS(status)) {
    *cause = "cannot put the restored database in the place of " + live;
    RemoveRestoreDirectory(StagingDirectory(live));
    return status;
  }
  status = CompleteSwap(live, [&server](const RestoredFiles& restored) { return ApplyRestored(server, restored); });
  if (!KV_STS_SUCCESS(status)) {
    server.log().Line("Restore from " + source +
                      ": the store is restored, its user list or backup record could not be saved; the next start "
                      "saves them");
  }
  return status;
}

// (device or file, wait flag, shut down afterwards). Only a pre-initialised
// server restores; nothing changes unless every volume needed is whole. The
// restore holds the board only to mark itself under way and to record its end.
KvStatus Restore(ServerCall& call) {
  Server& server = call.server;
  const std::string source = call.Text(0);
  if (!server.preinitialized()) {
    server.log().Line("Restore from " + source +
                      " failed: the server was not started with prerestore; the database is unchanged");
    return Failure(STS_KVS_INVFILESTATE);
  }
  BackupBoard& board = server.backup_board();
  {
    std::lock_guard<std::mutex> lock(board.mutex);
    if (const KvStatus busy = Busy(board); !KV_STS_SUCCESS(busy)) return busy;
    board.restoring = true;
  }
  uint32_t time = 0;
  BackupRecord record;
  std::string cause;
  const KvStatus status = RestoreFiles(server, source, &time, &record, &cause);
  {
    std::lock_guard<std::mutex> lock(board.mutex);
    board.restoring = false;
    if (KV_STS_SUCCESS(status)) board.record = std::move(record);
  }
  if (!KV_STS_SUCCESS(status)) {
    if (!cause.empty()) server.log().Line("Restore from " + source + " failed: " + cause + "; the database is unchanged");
    return status;
  }
  server.log().Line("Database restored from " + source + " to time " + std::to_string(time) +
                    "; start the server to serve it");
  if (call.Value(2) != 0) call.stop_after_reply = true;
  return kSuccess;
}

}  // namespace

KvStatus RecoverInterruptedRestore(Server& server, std::string* what) {
  return FinishInterruptedRestore(StoreDirectory(server.settings()),
                                  [&server](const RestoredFiles& files) { return ApplyRestored(server, files); }, what);
}

std::shared_ptr<BackupBoard> LoadBackupBoard(const ServerSettings& settings) {
  auto board = std::make_shared<BackupBoard>();
  board->record = LoadState(StatePath(settings));
  // No backup goes on across a restart: what the last run staged is dropped.
  std::remove(ImagePath(settings).c_str());
  return board;
}

uint32_t LastBackupTime(Server& server) {
  BackupBoard& board = server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  return board.record.last_time;
}

std::optional<uint32_t> BackupRetention(Server& server) {
  BackupBoard& board = server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  if (board.record.last_time == 0 || board.record.journal_released) return std::nullopt;
  return board.record.last_time;
}

bool BackupJournalReleased(Server& server) {
  BackupBoard& board = server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  ++board.releases;
  if (board.record.last_time == 0 || board.record.journal_released) return false;
  board.record.journal_released = true;
  SaveState(StatePath(server.settings()), board.record);
  return true;
}

std::optional<VolumeInProgress> VolumeBeingWritten(Server& server) {
  BackupBoard& board = server.backup_board();
  std::lock_guard<std::mutex> lock(board.mutex);
  if (board.job == nullptr || !board.job->writing) return std::nullopt;
  const BackupJob& job = *board.job;
  // Whole kilobytes written; the header counts once it is on the volume, at the end.
  return VolumeInProgress{job.device, Kilobytes(job.volume_bytes), static_cast<uint32_t>(job.copied / kKilobyte)};
}

void SetVolumeCopyObserver(std::function<void(uint64_t copied)> observer) { volume_copied.Set(std::move(observer)); }

void RegisterBackupOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_backup_start, &BackupStart);
  table->Set(kvrpc::kOp_kvs_backup, &BackupWrite);
  table->Set(kvrpc::kOp_kvs_backup_end, &BackupEnd);
  table->Set(kvrpc::kOp_kvs_backup_silo_enum_start, &SiloEnumStart);
  table->Set(kvrpc::kOp_kvs_backup_silo_enum, &SiloEnumNext);
  table->Set(kvrpc::kOp_kvs_backup_silo_enum_end, &SiloEnumEnd);
  table->Set(kvrpc::kOp_kvs_backup_file_enum, &FileEnum);
  table->Set(kvrpc::kOp_kvs_restore, &Restore);
}

}  // namespace kvs
