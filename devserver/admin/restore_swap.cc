// The swap of a restored store into place, and its completion at start-up.
#include "restore_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "backup_volume.h"
#include "data_files.h"
#include "kvs_errors.h"
#include "kvstore/store_files.h"
#include "test_hook.h"

namespace kvs {

namespace {

// The files a staged store carries for the restore (fixed: a start reads them after a kill).
constexpr char kUsersFile[] = "restored.users";
constexpr char kBackupsFile[] = "restored.backups";

std::string ReplacedDirectory(const std::string& live) { return live + ".replaced"; }
std::string UsersFile(const std::string& dir) { return dir + "/" + kUsersFile; }
std::string BackupsFile(const std::string& dir) { return dir + "/" + kBackupsFile; }

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TestHook<SwapStep> step_done;

bool ReadWhole(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool read = fstat(fd, &st) == 0;
  if (read) {
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    read = bytes->empty() || kvstore::ReadAt(fd, bytes->data(), bytes->size(), 0);
  }
  close(fd);
  return read;
}

// The files a whole staged store, or a store swapped in but not yet applied, carries.
bool ReadRestoredFiles(const std::string& dir, RestoredFiles* files) {
  if (!ReadWhole(BackupsFile(dir), &files->backups)) return false;
  std::string users;
  if (ReadWhole(UsersFile(dir), &users)) files->users = std::move(users);
  return true;
}

// Applies the files `dir` carries, then removes them, the record's last: until then
// the next start applies them again.
KvStatus ApplyCarriedFiles(const std::string& dir, const ApplyRestoredFiles& apply) {
  RestoredFiles files;
  if (!ReadRestoredFiles(dir, &files)) return Failure(STS_KVS_FILEOPENERR);
  const KvStatus applied = apply(files);
  if (!KV_STS_SUCCESS(applied)) return applied;
  step_done(SwapStep::kFilesApplied);
  std::remove(UsersFile(dir).c_str());
  kvstore::SyncDirectory(dir);
  std::remove(BackupsFile(dir).c_str());
  kvstore::SyncDirectory(dir);
  step_done(SwapStep::kFilesRemoved);
  return kSuccess;
}

}  // namespace

std::string StagingDirectory(const std::string& live) { return live + ".restore"; }

void RemoveRestoreDirectory(const std::string& dir) {
  kvstore::RemoveStoreFiles(dir);
  std::remove(UsersFile(dir).c_str());
  std::remove(BackupsFile(dir).c_str());
  rmdir(dir.c_str());
}

KvStatus MarkStagedStoreWhole(const std::string& live, const RestoredFiles& files) {
  const std::string staging = StagingDirectory(live);
  if (files.users.has_value() && !WriteSyncedFile(UsersFile(staging), *files.users)) {
    return Failure(STS_KVS_FILECREATERR);
  }
  // The record goes last: its presence says the staged store is whole.
  if (!WriteSyncedFile(BackupsFile(staging), files.backups) || !kvstore::SyncDirectory(staging)) {
    return Failure(STS_KVS_FILECREATERR);
  }
  step_done(SwapStep::kStagedWhole);
  return kSuccess;
}

KvStatus SwapInRestoredStore(const std::string& live) {
  const std::string staging = StagingDirectory(live);
  const std::string replaced = ReplacedDirectory(live);
  RemoveRestoreDirectory(replaced);
  if (std::rename(live.c_str(), replaced.c_str()) != 0) return Failure(STS_KVS_FILECREATERR);
  SyncParentDirectory(live);
  step_done(SwapStep::kOldMovedAside);
  if (std::rename(staging.c_str(), live.c_str()) != 0) {
    std::rename(replaced.c_str(), live.c_str());
    SyncParentDirectory(live);
    return Failure(STS_KVS_FILECREATERR);
  }
  SyncParentDirectory(live);
  step_done(SwapStep::kRestoredPlaced);
  return kSuccess;
}

KvStatus CompleteSwap(const std::string& live, const ApplyRestoredFiles& apply) {
  const KvStatus applied = ApplyCarriedFiles(live, apply);
  if (!KV_STS_SUCCESS(applied)) return applied;
  RemoveRestoreDirectory(ReplacedDirectory(live));
  SyncParentDirectory(live);
  return kSuccess;
}

KvStatus FinishInterruptedRestore(const std::string& live, const ApplyRestoredFiles& apply, std::string* what) {
  what->clear();
  const std::string staging = StagingDirectory(live);
  const std::string replaced = ReplacedDirectory(live);
  const bool carried = Exists(BackupsFile(live));
  if (!carried && !Exists(staging) && !Exists(replaced)) return kSuccess;
  // A server building a staged store holds the live one; one between the renames
  // holds the store it moved aside. Either way this start must keep off.
  kvstore::DirectoryLock live_lock;
  kvstore::DirectoryLock replaced_lock;
  if ((Exists(live) && !KV_STS_SUCCESS(live_lock.Take(live))) ||
      (Exists(replaced) && !KV_STS_SUCCESS(replaced_lock.Take(replaced)))) {
    *what = "is in use by a running server: stop it first";
    return Failure(STS_KVS_FILEOPENERR);
  }
  if (!Exists(live)) {
    // Between the renames: the staged store goes in when it is whole, else the old one
    // goes back. Nothing is removed unless one of them is in place.
    const bool whole = Exists(BackupsFile(staging));
    const std::string& back = whole ? staging : replaced;
    if (Exists(back) && std::rename(back.c_str(), live.c_str()) != 0) {
      *what = "cannot be put back in place: " + back + " cannot be renamed to " + live;
      return Failure(STS_KVS_FILECREATERR);
    }
    SyncParentDirectory(live);
    *what = whole ? "A restore cut short while it swapped the restored database in was completed"
                  : "A restore cut short while it swapped the restored database in was undone: the database is as it was";
  } else if (carried) {
    *what = "A restore cut short after it swapped the restored database in was completed";
  } else if (Exists(staging)) {
    *what = "A restore cut short before it swapped the restored database in was dropped: the database is as it was";
  } else {
    *what = "The old database a restore replaced was removed";
  }
  if (Exists(BackupsFile(live))) {
    const KvStatus applied = ApplyCarriedFiles(live, apply);
    if (!KV_STS_SUCCESS(applied)) {
      *what = "was restored, but its restored user list and backup record cannot be saved";
      return applied;
    }
  }
  RemoveRestoreDirectory(staging);
  RemoveRestoreDirectory(replaced);
  SyncParentDirectory(live);
  return kSuccess;
}

void SetSwapStepObserver(std::function<void(SwapStep)> observer) { step_done.Set(std::move(observer)); }

}  // namespace kvs
