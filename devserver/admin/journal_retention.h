// How long the store keeps journal records: as long as the next incremental
// backup or a replica still needs them, within the bound the settings give
// (KVS_JOURNAL_RETAIN_BYTES). When a checkpoint finds more kept than the bound,
// the store lets the records go and the server says so in its log, once per
// reader that needed them:
//   - the next incremental backup is impossible (NOINCBACKUP) until a full
//     backup ends: the administrator makes a full backup;
//   - the replication fails (kv_replicate info shows FAILED) and is not tried
//     again: the administrator ends it, initializes the replica's database and
//     establishes the replication again.
#ifndef KVS_JOURNAL_RETENTION_H
#define KVS_JOURNAL_RETENTION_H

#include <cstdint>
#include <optional>

namespace kvs {

class Server;

// The time after which the server's backups and replica need journal records now
// (none: they need none).
std::optional<uint32_t> JournalRetention(Server& server);

// Tells the running server's store the retention its backups and replica need now.
void UpdateJournalRetention(Server& server);

// The store let go of `kept_bytes` of journal kept for them: the backup and
// replication states take note, and the log says what the administrator does.
// REQUIRES: the calling thread holds neither state's lock (checkpoints run on the
// store's own thread, or in calls that hold none or turn the retention off first).
void JournalReleased(Server& server, uint64_t kept_bytes);

}  // namespace kvs

#endif
