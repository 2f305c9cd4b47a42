// How long the store keeps journal records: as long as the next incremental
// backup or a replica still needs them.
#ifndef KVS_JOURNAL_RETENTION_H
#define KVS_JOURNAL_RETENTION_H

#include <cstdint>
#include <optional>

#include "server_settings.h"

namespace kvs {

class Server;

// The retention a server's files ask for before its store opens.
std::optional<uint32_t> JournalRetentionAtStart(const ServerSettings& settings);

// Tells the running server's store the retention its backups and replica need now.
void UpdateJournalRetention(Server& server);

}  // namespace kvs

#endif
