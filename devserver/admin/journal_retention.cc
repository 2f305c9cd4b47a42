// The journal retention of the server's store.
#include "journal_retention.h"

#include <algorithm>
#include <string>

#include "backup_state.h"
#include "replication_state.h"
#include "server.h"

namespace kvs {

namespace {

// None means that side needs no records, so the other side's time stands, and two nones stay none.
// With both set the smaller wins, since records kept after time 25 also serve a reader that needs
// those after 40.
std::optional<uint32_t> Earliest(std::optional<uint32_t> a, std::optional<uint32_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<uint32_t> JournalRetention(Server& server) {
  return Earliest(BackupRetention(server), ReplicationRetention(server));
}

// The store is handed a time worked out at this moment, so this has to be called again whenever a
// backup or the replication moves on.
void UpdateJournalRetention(Server& server) { server.store().RetainJournalAfter(JournalRetention(server)); }

void JournalReleased(Server& server, uint64_t kept_bytes) {
  const std::string reached = "Journal retention limit of " +
                              std::to_string(server.settings().store.journal_retention_limit) +
                              " bytes reached with " + std::to_string(kept_bytes) + " bytes kept: ";
  if (BackupJournalReleased(server)) {
    server.log().Line(reached +
                      "the records for the next incremental backup are released; the next backup must be a full "
                      "backup");
  }
  // An empty name means there is nothing to report for a replica, so no line is logged.
  const std::string replica = ReplicationJournalReleased(server);
  if (!replica.empty()) {
    server.log().Line(reached + "the records for replica " + replica +
                      " are released; the replication has failed: end it, initialize the replica's database and "
                      "establish the replication again");
  }
}

}  // namespace kvs
