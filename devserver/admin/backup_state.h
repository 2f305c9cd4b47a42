// The server's backup state and what other parts of the server need of it.
//
// One backup runs at a time per server, whoever connects for each of its
// steps: start stages the image (a full backup's snapshot, or an incremental
// one's commits since the previous backup, then the user list), each write
// puts the next slice on a new volume, end records the backup (its time
// becomes the last backup time and the base of the next incremental backup)
// and drops the staged image. A restore (of a pre-initialised server) runs
// alone too. Neither holds the state's lock while it reads or writes files.
//
// Each server keeps its own board, made when its store opens from what
// "<db>.backups" in its data directory says, so that what the server knows of
// past backups survives restarts; a backup or restore under way does not (its
// staged files are dropped at the next start, and a restore cut short while it
// swapped the restored store in is completed or undone).
//
// The store keeps the journal records after the last backup for the next
// incremental backup, within its bound (StoreOptions::journal_retention_limit).
// When the bound releases them, the state says so (and keeps saying so across
// restarts): an incremental backup is then refused with NOINCBACKUP until a
// full backup ends.
#ifndef KVS_BACKUP_STATE_H
#define KVS_BACKUP_STATE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kvbase/status.h"
#include "server_settings.h"

namespace kvs {

class Server;
struct BackupBoard;

// At start-up, before the user list is loaded and the store opened: completes or
// undoes a restore that a kill cut short while it swapped the restored store in
// (restore_swap.h). `*what` gets a line for the log when anything was done, or what
// kept it from being done: KVS FILEOPENERR when a running server holds the database.
KvStatus RecoverInterruptedRestore(Server& server, std::string* what);

// The board of a server about to open its store.
std::shared_ptr<BackupBoard> LoadBackupBoard(const ServerSettings& settings);

// The logical time of the last backup that ended (0: none).
uint32_t LastBackupTime(Server& server);

// The time after which journal records must stay for the next incremental
// backup; none before a full backup, and once the journal released them.
std::optional<uint32_t> BackupRetention(Server& server);
// The store released the journal records it kept: true when the next
// incremental backup needed them (it is impossible from now on).
bool BackupJournalReleased(Server& server);

// A backup volume being written: the device as its writer named it, the volume's size
// and how much of it is written, in kilobytes.
struct VolumeInProgress {
  std::string device;
  uint32_t size_kb = 0;
  uint32_t written_kb = 0;
};
std::optional<VolumeInProgress> VolumeBeingWritten(Server& server);

// For tests: called on the writing thread with the bytes of the slice copied so far,
// once with 0 before the copy and after each piece of it (null: nothing is called).
void SetVolumeCopyObserver(std::function<void(uint64_t copied)> observer);

}  // namespace kvs

#endif
