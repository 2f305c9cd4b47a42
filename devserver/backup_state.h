// The server's backup session and what other parts of the server need of it.
//
// One backup runs at a time per server, whoever connects for each of its
// steps: start stages the image (a full backup's snapshot, or an incremental
// one's commits since the previous backup), each write puts the next slice on
// a new volume, end records the backup (its time becomes the last backup time
// and the base of the next incremental backup) and drops the staged image.
// What the server knows of past backups stays in "<db>.backups" in its data
// directory, so that it survives restarts.
#ifndef KVS_BACKUP_STATE_H
#define KVS_BACKUP_STATE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kvbase/status.h"
#include "server_settings.h"

namespace kvs {

class Server;

// The logical time of the last backup that ended (0: none).
uint32_t LastBackupTime(Server& server);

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

// The time after which journal records must stay for the next incremental
// backup, as the files of a server not yet started say (none before a full backup).
std::optional<uint32_t> BackupJournalRetention(const ServerSettings& settings);

}  // namespace kvs

#endif
