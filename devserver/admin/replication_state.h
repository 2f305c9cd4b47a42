// Replication between two development servers.
//
// A master keeps a link to one replica: a thread of its own logs into the
// replica's server (as the settings' first administrator, on the object
// surface), sends the master's state once, then every commit in order, each at
// the master's own logical time, and learns after each call how far the
// replica is. A broken link is tried again every kRetryInterval, unless the
// link was made with no retry: it then ends FAILED. The link and the time the
// replica has reached stay in "<db>.replication" in the data directory; the
// store keeps the journal records the replica has not acknowledged, across
// restarts and checkpoints, within the journal's bound: past it they go, and
// the link ends FAILED for good (journal_retention.h).
//
// Each server keeps its role on a board of its own (replication_board.h), read
// from its files when its store opens.
//
// A replica refuses transactions; it records its master in "<db>.replica".
//
// Master to replica messages travel as the bytes of kvs_mob_repl_set; the
// replica answers kvs_mob_repl_info with (is a replica, time reached, state
// installed, 0, 0) and leaves its role on kvs_mob_repl_unset.
#ifndef KVS_REPLICATION_STATE_H
#define KVS_REPLICATION_STATE_H

#include <cstdint>
#include <optional>
#include <string>

#include "server_settings.h"

namespace kvs {

class Server;

// Link states as kvs_mob_replicate_info reports them (fixed).
enum LinkState : uint32_t { kNotConnected = 0, kConnecting = 1, kConnected = 2, kFailed = 3 };

bool IsReplicationMaster(Server& server);
bool IsReplica(Server& server);

// The time after which the replica still needs journal records (none without a
// replica, and once the journal released them).
std::optional<uint32_t> ReplicationRetention(Server& server);
// The store released the journal records it kept: a master whose replica needed
// them fails its link for good (it is not tried again) and says so across
// restarts. The replica's "db@host" when it needed them; empty otherwise.
std::string ReplicationJournalReleased(Server& server);

// Reads the server's replication role from its files before its store opens;
// resumes it once the store is open; ends it before the store closes.
void LoadReplicationRole(Server& server);
void StartReplication(Server& server);
void StopReplication(Server& server);

}  // namespace kvs

#endif
