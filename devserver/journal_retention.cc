// The journal retention of the server's store.
#include "journal_retention.h"

#include <algorithm>

#include "backup_state.h"
#include "replication_state.h"
#include "server.h"

namespace kvs {

namespace {

// An empty value asks for nothing, so the other one wins; two empties stay empty. With both
// present, the smaller time serves both: 500 and 300 give 300.
std::optional<uint32_t> Earliest(std::optional<uint32_t> a, std::optional<uint32_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<uint32_t> JournalRetentionAtStart(const ServerSettings& settings) {
  return Earliest(BackupJournalRetention(settings), ReplicationJournalRetention(settings));
}

void UpdateJournalRetention(Server& server) {
  // A last backup time of 0 becomes no value; as a number it would win every std::min in Earliest.
  const std::optional<uint32_t> backup = LastBackupTime(server) != 0 ? std::optional<uint32_t>(LastBackupTime(server))
                                                                     : std::nullopt;
  server.store().RetainJournalAfter(Earliest(backup, ReplicationRetention(server)));
}

}  // namespace kvs
