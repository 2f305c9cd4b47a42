// The volumes a restore reads: finding them, checking that they make whole backups
// of this database, and building the restored store from them.
//
// Every refusal names its cause in `*cause` (for the server's log, which says what
// is wrong with which volume), beside the status the client gets.
#ifndef KVS_RESTORE_VOLUMES_H
#define KVS_RESTORE_VOLUMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup_volume.h"
#include "kvbase/status.h"

namespace kvs {

struct FoundVolume {
  std::string path;
  VolumeHeader header;
};

// One backup's volumes, in volume order once checked.
using Backup = std::vector<FoundVolume>;

// The volumes of `database` that `source` gives: every one in a directory, or a file
// and the volumes of its backup beside it. Which database a volume belongs to is read
// from its header, whatever the file's name; ".tmp" files are never volumes. KVS
// DEVNOTFOUND when `source` does not exist, INVBACKUPDIR when the directory cannot be
// read, INVBACKUPFILE for a file that is not a volume of `database` or a directory
// that holds none, or when a volume header in the directory is damaged.
KvStatus FindVolumes(const std::string& source, const std::string& database, std::vector<FoundVolume>* found,
                     std::string* cause);

// The backups to restore, in order: the newest full backup, then each incremental
// backup that continues it. KVS INCOMPBACKUP when a backup found lacks a volume or
// has volumes that do not fit together, INVBACKUPFILE when no full backup is found.
KvStatus ChainOf(const std::vector<FoundVolume>& found, std::vector<Backup>* chain, std::string* cause);

// Builds the store of `chain` in the directory `staging` (made afresh) and opens it
// once to check that it reaches the time of the last backup, which goes to *time;
// *users gets the user list of the newest backup of the chain that carries one. KVS
// INVBACKUPFILE for a damaged volume or a store that does not open as it should,
// FILECREATERR or DEVFULL when the store cannot be written.
KvStatus BuildRestoredStore(const std::vector<Backup>& chain, const std::string& staging, uint32_t* time,
                            std::optional<std::string>* users, std::string* cause);

}  // namespace kvs

#endif
