// Finding and checking the volumes of a restore, and the restored store they make.
#include "restore_volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "kvs_errors.h"
#include "kvstore/store.h"
#include "kvstore/store_files.h"
#include "restore_swap.h"

namespace kvs {

namespace {

// The header of the volume a restore was named; refused unless it is a volume of `database`.
KvStatus NamedVolume(const std::string& path, const std::string& database, VolumeHeader* header,
                     std::string* cause) {
  // The name is tested before the header is read, so an unfinished volume is refused even when its
  // header is already complete.
  if (IsTemporaryVolumeName(path)) {
    *cause = path + " is a volume that was never finished (a .tmp file): it does not count";
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  switch (ReadVolumeHeader(path, header)) {
    case HeaderRead::kVolume:
      break;
    case HeaderRead::kUnreadable:
      *cause = path + " cannot be read";
      return Failure(STS_KVS_INVBACKUPFILE);
    case HeaderRead::kNotAVolume:
      *cause = path + " is not a backup volume";
      return Failure(STS_KVS_INVBACKUPFILE);
    case HeaderRead::kDamaged:
      *cause = path + " has a damaged volume header";
      return Failure(STS_KVS_INVBACKUPFILE);
  }
  if (header->database != database) {
    *cause = path + " is a volume of database " + header->database + ", not of " + database;
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  return kSuccess;
}

// What keeps one backup's volumes from covering its image exactly once; empty when
// nothing does. Sorts the volumes by number.
std::string MissingPart(Backup& volumes) {
  // After sorting, the volume at index i must have number i + 1. Numbers 1 and 3 give a 3 where 2
  // belongs, so volume 2 is missing; 1, 1 and 2 give a second 1 there, so volume 1 is there twice.
  std::sort(volumes.begin(), volumes.end(),
            [](const FoundVolume& a, const FoundVolume& b) { return a.header.number < b.header.number; });
  const VolumeHeader& first = volumes.front().header;
  const std::string backup = "the backup of time " + std::to_string(first.end_time);
  uint64_t offset = 0;
  for (size_t i = 0; i < volumes.size(); ++i) {
    const VolumeHeader& h = volumes[i].header;
    if (h.number > i + 1) return backup + " lacks volume " + std::to_string(i + 1);
    if (h.number < i + 1) return backup + " has volume " + std::to_string(h.number) + " twice: " + volumes[i].path;
    // Each slice must start where the one before ended, and the volumes must agree on the image
    // they are parts of. With slices of 600 and 400 bytes the second starts at 600, and the sum of
    // 1000 must equal image_bytes. A volume marked last must also be the final one.
    if (h.offset != offset || h.image_bytes != first.image_bytes || h.mode != first.mode ||
        h.base_time != first.base_time || h.end_time != first.end_time || (h.last && i + 1 < volumes.size())) {
      return volumes[i].path + " does not fit the other volumes of " + backup;
    }
    offset += h.slice_bytes;
  }
  // The final volume found does not say it is the last, so at least the next number is missing.
  if (!volumes.back().header.last) return backup + " lacks volume " + std::to_string(volumes.size() + 1);
  if (offset != first.image_bytes) return volumes.back().path + " does not fit the other volumes of " + backup;
  return "";
}

// Appends the image of one backup to the file at `path`, all but the user list that
// ends it, which goes to *users when the backup carries one (else it stays as it was).
KvStatus AppendBackup(const Backup& volumes, const std::string& path, std::optional<std::string>* users,
                      std::string* cause) {
  // O_APPEND lets several backups follow one another in the same file, which BuildRestoredStore
  // uses for the incremental ones. A file left from an earlier run would therefore be extended, so
  // the directory must start out empty.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *cause = "cannot create " + path;
    return Failure(STS_KVS_FILECREATERR);
  }
  KvStatus status = kSuccess;
  // The volumes must already be in order of number; MissingPart sorted them when ChainOf checked
  // the backup.
  for (const FoundVolume& v : volumes) {
    status = AppendVolumeSlice(v.path, v.header, fd, cause);
    if (!KV_STS_SUCCESS(status)) break;
  }
  const uint64_t users_bytes = volumes.front().header.users_bytes;
  const off_t end = lseek(fd, 0, SEEK_END);
  // The list is the last users_bytes of the file as it stands now, and is cut off so that the next
  // backup's data follows this one's directly. With the end at 10000 and a list of 300 bytes, it
  // is read from 9700 and the file is cut to 9700.
  if (KV_STS_SUCCESS(status) && users_bytes != 0) {
    std::string list(users_bytes, '\0');
    if (end < 0 || static_cast<uint64_t>(end) < users_bytes ||
        !kvstore::ReadAt(fd, list.data(), list.size(), static_cast<uint64_t>(end) - users_bytes) ||
        ftruncate(fd, end - static_cast<off_t>(users_bytes)) != 0) {
      *cause = "the user list at the end of the backup of time " + std::to_string(volumes.front().header.end_time) +
               " cannot be read";
      status = Failure(STS_KVS_INVBACKUPFILE);
    }
    *users = std::move(list);
  }
  if (KV_STS_SUCCESS(status) && fsync(fd) != 0) {
    *cause = "cannot write " + path;
    status = Failure(STS_KVS_FILECREATERR);
  }
  close(fd);
  return status;
}

}  // namespace

// Collects the volumes a restore may use. A directory offers all finished volumes of the database,
// while a single file offers the volumes of its own backup found beside it.
KvStatus FindVolumes(const std::string& source, const std::string& database, std::vector<FoundVolume>* found,
                     std::string* cause) {
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) {
    *cause = source + " does not exist";
    return Failure(STS_KVS_DEVNOTFOUND);
  }
  std::string directory = source;
  // Zero stands for no particular backup, and the loop below then takes each one of the database.
  uint64_t backup_id = 0;
  if (!S_ISDIR(st.st_mode)) {
    VolumeHeader named;
    const KvStatus status = NamedVolume(source, database, &named, cause);
    if (!KV_STS_SUCCESS(status)) return status;
    // Naming one volume is enough to find its siblings, since they share the backup id. Naming a
    // volume of an incremental backup leaves out the full one, and ChainOf then refuses it.
    backup_id = named.backup_id;
    directory = ParentDirectory(source);
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    *cause = directory + " cannot be read";
    return Failure(STS_KVS_INVBACKUPDIR);
  }
  KvStatus status = kSuccess;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || IsTemporaryVolumeName(name)) continue;
    FoundVolume v{directory + "/" + name, {}};
    const HeaderRead read = ReadVolumeHeader(v.path, &v.header);
    // Every volume of a directory counts: one whose header is damaged could be the
    // newest backup, and a restore without it would bring back an older state.
    if (read == HeaderRead::kDamaged && backup_id == 0) {
      *cause = v.path + " has a damaged volume header";
      // The loop is left by break and not by return, so that the directory is closed below.
      status = Failure(STS_KVS_INVBACKUPFILE);
      break;
    }
    // Other databases' volumes may share the directory.
    if (read != HeaderRead::kVolume || v.header.database != database) continue;
    if (backup_id == 0 || v.header.backup_id == backup_id) found->push_back(v);
  }
  closedir(dir);
  if (KV_STS_SUCCESS(status) && found->empty()) {
    *cause = directory + " holds no backup volume of database " + database;
    status = Failure(STS_KVS_INVBACKUPFILE);
  }
  return status;
}

// Groups the volumes by backup, takes the newest full backup and adds each incremental one that
// starts where the chain ends. With full backups at 100 and 200 and incremental ones 100 to 150,
// 200 to 250 and 250 to 300, the chain is 200, 250, 300.
KvStatus ChainOf(const std::vector<FoundVolume>& found, std::vector<Backup>* chain, std::string* cause) {
  std::map<uint64_t, Backup> backups;
  for (const FoundVolume& v : found) backups[v.header.backup_id].push_back(v);
  const Backup* full = nullptr;
  for (auto& [id, volumes] : backups) {
    *cause = MissingPart(volumes);
    // Every backup found must be complete, even one the chain would not use.
    if (!cause->empty()) return Failure(STS_KVS_INCOMPBACKUP);
    const VolumeHeader& h = volumes.front().header;
    // The pointer into the map stays valid because nothing is inserted after the grouping.
    if (h.mode == kBackupFull && (full == nullptr || h.end_time > full->front().header.end_time)) full = &volumes;
  }
  if (full == nullptr) {
    *cause = "no full backup is among the volumes: an incremental backup restores only after the full one";
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  chain->push_back(*full);
  for (bool extended = true; extended;) {
    extended = false;
    for (const auto& [id, volumes] : backups) {
      const VolumeHeader& h = volumes.front().header;
      // The end must lie after the base, so the chain's time grows with each step and the search
      // comes to an end.
      if (h.mode == kBackupIncremental && h.base_time == chain->back().front().header.end_time &&
          h.end_time > h.base_time) {
        chain->push_back(volumes);
        extended = true;
        break;
      }
    }
  }
  return kSuccess;
}

// Lays the chain out as a store in the staging directory and opens it once to prove that it
// reaches the expected time. On failure the directory may stay behind; without the record that
// MarkStagedStoreWhole writes it does not count as whole, and the next build removes it.
KvStatus BuildRestoredStore(const std::vector<Backup>& chain, const std::string& staging, uint32_t* time,
                            std::optional<std::string>* users, std::string* cause) {
  // Leftovers of an earlier restore must go first, because AppendBackup adds to files that exist.
  RemoveRestoreDirectory(staging);
  if (mkdir(staging.c_str(), 0700) != 0) {
    *cause = "cannot create " + staging;
    return Failure(STS_KVS_FILECREATERR);
  }
  // The full backup becomes the snapshot, and the incremental ones are joined in one journal
  // segment in chain order. A later backup's user list replaces an earlier one's, so the newest
  // list in the chain is kept.
  KvStatus status = AppendBackup(chain.front(), kvstore::SnapshotPath(staging), users, cause);
  for (size_t i = 1; i < chain.size() && KV_STS_SUCCESS(status); ++i) {
    status = AppendBackup(chain[i], kvstore::SegmentPath(staging, 0), users, cause);
  }
  if (!KV_STS_SUCCESS(status)) return status;
  std::unique_ptr<kvstore::Store> check;
  kvstore::StoreOptions options;
  options.checkpoint_bytes = 0;
  status = kvstore::Store::Open(staging, kvstore::OpenMode::kOpen, options, &check);
  if (!KV_STS_SUCCESS(status)) {
    *cause = "the restored database does not open";
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  *time = check->CurrentTime();
  // The store is closed before its directory is tidied and handed on to be swapped in.
  check.reset();
  const uint32_t end_time = chain.back().front().header.end_time;
  // A store can open and still end too early, so the time it reached is compared with the end of
  // the last backup in the chain.
  if (*time != end_time) {
    *cause = "the restored database reaches time " + std::to_string(*time) + ", not the backup's time " +
             std::to_string(end_time);
    return Failure(STS_KVS_INVBACKUPFILE);
  }
  std::remove((staging + "/kvstore.lock").c_str());
  // Syncing the directory makes the new files' names and the removal of the lock file last through
  // a crash.
  kvstore::SyncDirectory(staging);
  return kSuccess;
}

}  // namespace kvs
