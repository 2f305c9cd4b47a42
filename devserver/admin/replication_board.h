// What the replication operations and the master's link thread share: each
// server's replication role, and the messages between master and replica.
#ifndef KVS_REPLICATION_BOARD_H
#define KVS_REPLICATION_BOARD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "replication_state.h"

namespace kvs {

// Message kinds of kvs_mob_repl_set (fixed between our servers). Every
// integer is little-endian; each message begins with its u32 kind.
//   1 begin   u32 master time, char[kPeerTextMax] master "db@host"
//   2 state   u64 offset, the snapshot's bytes from there
//   3 end     u64 snapshot bytes, u32 CRC-32 of the snapshot
//   4 record  u32 commit time, u64 record bytes, u64 offset, the encoded
//             journal record's bytes from there
enum ReplMessage : uint32_t { kReplBegin = 1, kReplState = 2, kReplStateEnd = 3, kReplRecord = 4 };

// Longest peer text "db@host" kept (the info text holds 272 bytes with its NUL).
constexpr size_t kPeerTextMax = 271;

struct MasterLink {
  std::string replica;  // "db@host"
  bool no_retry = false;
  std::atomic<uint32_t> state{kConnecting};
  std::atomic<uint32_t> acknowledged{0};  // the replica has every commit up to it
  std::atomic<bool> released{false};      // the journal no longer holds what it needs
  std::atomic<bool> stop{false};
  std::mutex wake_mutex;
  std::condition_variable wake;
  std::thread sender;
};

struct ReplicaRole {
  std::string master;      // "db@host"
  bool installed = false;  // the master's state is in the store
  uint64_t staged = 0;     // snapshot bytes received so far
  std::string record;      // a record arriving in pieces
  uint32_t record_time = 0;
  std::chrono::steady_clock::time_point last_heard{};
};

struct ReplicationBoard {
  std::mutex mutex;
  std::shared_ptr<MasterLink> link;    // set on a master
  std::unique_ptr<ReplicaRole> replica;  // set on a replica
};

// The board of a server.
std::shared_ptr<ReplicationBoard> BoardOf(Server& server);

// The files of the roles.
std::string LinkFilePath(const ServerSettings& settings);
std::string ReplicaFilePath(const ServerSettings& settings);
std::string ReplicaStagingPath(const ServerSettings& settings);
std::string MasterImagePath(const ServerSettings& settings);

// The link the master's file records; null when there is none.
std::shared_ptr<MasterLink> LoadLink(const ServerSettings& settings);
// Writes the master's link file ("replica", "noretry", "acknowledged", "released"
// lines).
void SaveLink(const ServerSettings& settings, const MasterLink& link);
// Starts the link's thread. REQUIRES: the link is on the server's board.
void StartLinkThread(Server& server, const std::shared_ptr<MasterLink>& link);
// Ends the link's thread and waits for it.
void StopLinkThread(MasterLink& link);
// Tells the replica (when it can be reached now) that it is one no longer.
void ReleaseReplica(Server& server, const std::string& replica);

}  // namespace kvs

#endif
