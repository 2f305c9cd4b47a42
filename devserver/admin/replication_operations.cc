// Replication operations: establishing and ending a master's link, the
// replication state of either side, and the replica's receipt of the
// master's state and commits.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>

#include "data_files.h"
#include "journal_retention.h"
#include "kvs_errors.h"
#include "kvstore/codec.h"
#include "kvstore/journal.h"
#include "kvstore/store_files.h"
#include "operations.h"
#include "replication_board.h"
#include "server.h"

namespace kvs {

namespace {

// The role bits lie above the LinkState values 0 to 3, so role and state share one word: 0x1002 is
// a master whose link is connected, 0x2001 a replica still receiving its state, and 0 a server
// with neither role.
constexpr uint32_t kMasterFlag = 0x1000;
constexpr uint32_t kReplicaFlag = 0x2000;
// A replica that heard from its master this recently counts as connected.
constexpr auto kHeardRecently = std::chrono::seconds(5);
constexpr size_t kDatabaseNameMax = 12;

// Reads a little-endian number of up to 8 bytes from any alignment, starting at the highest byte.
// The bytes 10 27 (hex) give 0x27 first, then 0x2710, which is 10000. The caller checks the length
// of the buffer beforehand.
uint64_t GetLe(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// "db@host" with a database name the protocol accepts and a host.
bool ValidPeer(const std::string& text) {
  const size_t at = text.find('@');
  // The name before the first '@' has 1 to 12 characters, and at least one character must follow
  // the '@'. In "SALES@HOST" the '@' is at 5, which passes; "@HOST" and "SALES@" are refused.
  if (at == std::string::npos || at == 0 || at > kDatabaseNameMax || at + 1 >= text.size()) return false;
  if (text.size() > kPeerTextMax || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 0; i < at; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
  }
  // The host may hold a ':' for a port. A second '@' is refused here, because the search above
  // stopped at the first one. Spaces and line breaks fail too, which matters because the role file
  // is read back word by word.
  for (size_t i = at + 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
  }
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Writes the role as two lines, a word and its value on each. LoadReplicaRole reads them back with
// the same two words, so both must change together.
void SaveReplicaRole(const ServerSettings& settings, const ReplicaRole& role) {
  ReplaceFile(ReplicaFilePath(settings),
              "master " + role.master + "\ninstalled " + (role.installed ? "1" : "0") + "\n");
}

// Takes the file as word and value pairs in either order and passes over words it does not know. A
// missing file or one without a master gives null, which callers treat as not being a replica.
std::unique_ptr<ReplicaRole> LoadReplicaRole(const ServerSettings& settings) {
  std::ifstream in(ReplicaFilePath(settings));
  if (!in) return nullptr;
  auto role = std::make_unique<ReplicaRole>();
  std::string word;
  while (in >> word) {
    if (word == "master") in >> role->master;
    if (word == "installed") {
      int installed = 0;
      in >> installed;
      role->installed = installed != 0;
    }
  }
  return role->master.empty() ? nullptr : std::move(role);
}

// ---- The master's operations ----

// (replica "db@host" or none, its length with the NUL or 0, 1 establish / 0
// disestablish, no-retry flag)
KvStatus SetReplicate(ServerCall& call) {
  // One operation both makes and ends a link, and it also lets a replica give up its role when its
  // master is gone. Each path checks the board under its mutex first, so two calls cannot both
  // find the board free and establish a link.
  Server& server = call.server;
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::unique_lock<std::mutex> lock(board->mutex);
  uint32_t length = 0;
  const uint8_t* bytes = call.Bytes(0, &length);
  // The smaller of the bytes received and the length claimed counts, so a wrong claim cannot read
  // past the argument. The text then ends at its first NUL, if there is one, and is put in upper
  // case, so names compare equal however they were typed.
  length = std::min(length, call.Value(1));
  std::string replica = bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
  replica = Upper(replica.substr(0, replica.find('\0')));
  if (call.Value(2) == 0) {
    if (board->replica != nullptr && board->link == nullptr) {
      // A replica whose master is gone leaves its role here.
      std::remove(ReplicaFilePath(server.settings()).c_str());
      board->replica.reset();
      server.log().Line("Replication: this database is no longer a replica");
      return kSuccess;
    }
    if (board->link == nullptr) return Failure(STS_KVS_INVREPLSTATE);
    // An empty name ends whatever link there is; a given name must match the link's replica
    // exactly, host included.
    if (!replica.empty() && replica != board->link->replica) return Failure(STS_KVS_INVREPLSTATE);
    // Once the link is moved off the board, other calls see no master. The mutex is released
    // before the thread is stopped, so the wait does not hold up calls that need the board, and
    // because ReplicationRetention takes the same non-recursive mutex.
    std::shared_ptr<MasterLink> link = std::move(board->link);
    lock.unlock();
    StopLinkThread(*link);
    ReleaseReplica(server, link->replica);
    std::remove(LinkFilePath(server.settings()).c_str());
    UpdateJournalRetention(server);
    server.log().Line("Replication: link to " + link->replica + " ended");
    return kSuccess;
  }
  if (!ValidPeer(replica)) return Failure(STS_KVS_INVREPLSTATE);
  // A server has one role at a time: a master has one replica, and a replica cannot be a master as
  // well.
  if (board->link != nullptr || board->replica != nullptr) return Failure(STS_KVS_INVREPLSTATE);
  auto link = std::make_shared<MasterLink>();
  link->replica = replica;
  link->no_retry = call.Value(3) != 0;
  // Time 0 says the replica has nothing yet. ReplicationRetention hands this on, so the journal is
  // asked to keep every record after time 0 until the replica acknowledges more.
  link->acknowledged = 0;
  // The link is saved before its thread starts, so a restart from here on finds it in the file and
  // resumes it.
  SaveLink(server.settings(), *link);
  board->link = link;
  StartLinkThread(server, link);
  // The retention update comes after the unlock, since ReplicationRetention locks the board
  // itself.
  lock.unlock();
  UpdateJournalRetention(server);
  server.log().Line("Replication: master of replica " + replica + (link->no_retry ? " (no retry)" : ""));
  return kSuccess;
}

// (-> peer text, its capacity in / length out, -> state word, -> pending
// transactions, -> no-retry flag)
KvStatus ReplicateInfo(ServerCall& call) {
  // Reports from the master's side or the replica's, whichever role the board holds. With neither,
  // the peer is empty and the numbers are 0, and the call still succeeds.
  std::shared_ptr<ReplicationBoard> board = BoardOf(call.server);
  std::lock_guard<std::mutex> lock(board->mutex);
  std::string peer;
  uint32_t flags = 0, pending = 0, no_retry = 0;
  if (board->link != nullptr) {
    const MasterLink& link = *board->link;
    peer = link.replica;
    // A link whose journal records were released reads as failed whatever its thread last wrote to
    // the state.
    flags = kMasterFlag | (link.released ? uint32_t{kFailed} : link.state.load());
    const uint32_t now = call.server.store().CurrentTime();
    // Pending is the distance in logical time: a store at 120 with a replica at 100 gives 20. The
    // comparison keeps the unsigned difference from wrapping when the acknowledged time is level
    // or ahead.
    pending = now > link.acknowledged ? now - link.acknowledged : 0;
    no_retry = link.no_retry ? 1 : 0;
  } else if (board->replica != nullptr) {
    const ReplicaRole& role = *board->replica;
    peer = role.master;
    // The replica has no connection of its own to look at, so it judges by the last call of its
    // master. ReplSet and ReplInfo both renew that moment; more than 5 seconds of silence reads as
    // not connected.
    const bool recent = std::chrono::steady_clock::now() - role.last_heard < kHeardRecently;
    flags = kReplicaFlag | (!role.installed ? kConnecting : recent ? kConnected : kNotConnected);
  }
  uint32_t capacity = 0;
  call.Int(1, &capacity);
  // A peer that does not fit with its NUL is left out rather than cut short. "A1@HOST" has 7
  // characters and needs a capacity of 8; with 7 the caller gets length 0 and still the state and
  // the counts.
  if (peer.size() + 1 > capacity) peer.clear();
  call.SetBytes(0, peer.c_str(), peer.empty() ? 0 : peer.size() + 1);
  call.SetInt(1, peer.empty() ? 0 : static_cast<uint32_t>(peer.size() + 1));
  call.SetInt(2, flags);
  call.SetInt(3, pending);
  call.SetInt(4, no_retry);
  return kSuccess;
}

// ---- The replica's operations ----

KvStatus Begin(Server& server, ReplicationBoard& board, const uint8_t* data, uint32_t length) {
  // The master's "db@host" sits in a fixed field of kPeerTextMax bytes from byte 8, padded after
  // its NUL. The check covers the whole field, so the copy below stays inside the message.
  if (length < 8 + kPeerTextMax) return Failure(STS_KVS_INVREPLSTATE);
  const std::string text(reinterpret_cast<const char*>(data + 8), kPeerTextMax);
  const std::string master = Upper(text.substr(0, text.find('\0')));
  if (board.link != nullptr) return Failure(STS_KVS_INVREPLSTATE);
  // A role whose state is not installed yet may begin again: the new role replaces it and O_TRUNC
  // empties the staging file, so a master that lost its connection halfway can send everything
  // anew.
  if (board.replica != nullptr && board.replica->installed) return Failure(STS_KVS_INVREPLSTATE);
  // Only an empty database becomes a replica.
  if (server.store().CurrentTime() != 0) return Failure(STS_KVS_INVREPLSTATE);
  auto role = std::make_unique<ReplicaRole>();
  role->master = master;
  role->last_heard = std::chrono::steady_clock::now();
  const int fd = open(ReplicaStagingPath(server.settings()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failure(STS_KVS_FILECREATERR);
  close(fd);
  // The role goes to its file before it goes on the board. Should the server stop during the
  // transfer, LoadReplicationRole finds it not installed and clears it away.
  SaveReplicaRole(server.settings(), *role);
  board.replica = std::move(role);
  server.log().Line("Replication: replica of " + master + ", receiving its state");
  return kSuccess;
}

// Takes one slice of the master's state: the offset is in bytes 4 to 11 and the data starts at
// byte 12. Slices must arrive in order without gaps, so a repeated or skipped one is refused. With
// 4096 bytes staged, a message of 1036 bytes at offset 4096 adds 1024 and makes it 5120.
KvStatus StatePiece(Server& server, ReplicaRole& role, const uint8_t* data, uint32_t length) {
  if (length < 12 || role.installed) return Failure(STS_KVS_INVREPLSTATE);
  if (GetLe(data + 4, 8) != role.staged) return Failure(STS_KVS_INVREPLSTATE);
  const int fd = open(ReplicaStagingPath(server.settings()).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Failure(STS_KVS_FILECREATERR);
  const int err = kvstore::WriteAt(fd, reinterpret_cast<const char*>(data + 12), length - 12, role.staged);
  close(fd);
  if (err != 0) return Failure(STS_KVS_FILECREATERR);
  // The count moves on after a successful write alone, so a slice that failed can be sent again at
  // the same offset.
  role.staged += length - 12;
  return kSuccess;
}

// Closes the transfer: the size in bytes 4 to 11 must equal what was staged, and the CRC in bytes
// 12 to 15 must match the staged file as read back from disk. Then the store installs the file.
KvStatus StateEnd(Server& server, ReplicaRole& role, const uint8_t* data, uint32_t length) {
  if (length < 16 || role.installed || GetLe(data + 4, 8) != role.staged) return Failure(STS_KVS_INVREPLSTATE);
  const std::string staging = ReplicaStagingPath(server.settings());
  const int fd = open(staging.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(STS_KVS_FILEOPENERR);
  uint32_t crc = 0;
  std::string chunk(1u << 20, '\0');
  // Reads the file in chunks of 1 MiB so that a large state does not have to fit in memory. A
  // state of 2500000 bytes takes two full chunks and one of 402848. A failed read ends the loop
  // early and leaves the refusal to the CRC comparison.
  for (uint64_t offset = 0; offset < role.staged;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), role.staged - offset));
    if (!kvstore::ReadAt(fd, chunk.data(), n, offset)) break;
    crc = kvstore::Crc32Update(crc, chunk.data(), n);
    offset += n;
  }
  if (fd >= 0) fsync(fd);
  close(fd);
  if (crc != GetLe(data + 12, 4)) return Failure(STS_KVS_INVREPLSTATE);
  // The state replaces whatever the journal kept, and the checkpoint that installs it
  // must release nothing: its report would want the board this call holds.
  server.store().RetainJournalAfter(std::nullopt);
  const KvStatus status = server.store().InstallState(staging);
  std::remove(staging.c_str());
  if (!KV_STS_SUCCESS(status)) return status;
  // Set once the store has taken the state. From here RecordPiece accepts commits and StatePiece
  // refuses more state, and the saved flag lets the role survive a restart.
  role.installed = true;
  SaveReplicaRole(server.settings(), role);
  server.log().Line("Replication: state of " + role.master + " installed at time " +
                    std::to_string(server.store().CurrentTime()));
  return kSuccess;
}

// Gathers one journal record from its pieces and applies it when it is whole. A message has the
// commit time at byte 4, the record's total size at 8, this piece's offset at 16 and the bytes
// from 24. A record of 5000 bytes may come as 3000 at offset 0 and 2000 at offset 3000; the second
// piece applies it.
KvStatus RecordPiece(Server& server, ReplicaRole& role, const uint8_t* data, uint32_t length) {
  if (length < 24 || !role.installed) return Failure(STS_KVS_INVREPLSTATE);
  const uint32_t time = static_cast<uint32_t>(GetLe(data + 4, 4));
  const uint64_t total = GetLe(data + 8, 8);
  const uint64_t offset = GetLe(data + 16, 8);
  // The bound keeps a message from making the buffer grow beyond the largest record the journal
  // can hold.
  if (total > kvstore::kMaxPayload + kvstore::kJournalHeaderSize) return Failure(STS_KVS_INVREPLSTATE);
  // A piece at offset 0 drops whatever was gathered, so a master that broke off inside a record
  // can start it over.
  if (offset == 0) {
    role.record.clear();
    role.record_time = time;
  }
  // The offset must equal the bytes already held, which rules out gaps and repeats. That test
  // comes before the sum, so the sum works with a known small offset and cannot overflow.
  if (time != role.record_time || offset != role.record.size() || offset + (length - 24) > total) {
    return Failure(STS_KVS_INVREPLSTATE);
  }
  role.record.append(reinterpret_cast<const char*>(data + 24), length - 24);
  // Success here means the piece was kept, not that the commit was applied. The time that ReplInfo
  // reports tells the master what was really reached.
  if (role.record.size() < total) return kSuccess;
  // The buffer is emptied before the checks, so a refused record leaves nothing behind for the
  // next one.
  std::string bytes = std::move(role.record);
  role.record.clear();
  const char* payload = bytes.data() + kvstore::kJournalHeaderSize;
  const size_t payload_length = bytes.size() - kvstore::kJournalHeaderSize;
  kvstore::JournalRecord record;
  // The size test stands first because the CRC is read from byte 8 of the record's header. The CRC
  // covers the payload without the header, and the commit time inside must agree with the one the
  // message named.
  if (bytes.size() < kvstore::kJournalHeaderSize ||
      static_cast<uint32_t>(GetLe(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, 4)) !=
          kvstore::Crc32(payload, payload_length) ||
      !kvstore::DecodeJournalPayload(payload, payload + payload_length, &record) || record.commit_time != time) {
    return Failure(STS_KVS_INVREPLSTATE);
  }
  return server.store().ApplyReplicated(record);
}

// (message bytes, their length): one message from this replica's master.
KvStatus ReplSet(ServerCall& call) {
  // The board stays locked for the whole message, so messages are handled one after another and
  // the role cannot be removed while a piece is being written.
  Server& server = call.server;
  uint32_t length = 0;
  const uint8_t* data = call.Bytes(0, &length);
  length = std::min(length, call.Value(1));
  if (data == nullptr || length < 4) return Failure(STS_KVS_INVREPLSTATE);
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  const uint32_t kind = static_cast<uint32_t>(GetLe(data, 4));
  // Begin is handled before the test for a role because it is the message that creates one; the
  // other kinds need it to exist.
  if (kind == kReplBegin) return Begin(server, *board, data, length);
  if (board->replica == nullptr) return Failure(STS_KVS_INVREPLSTATE);
  ReplicaRole& role = *board->replica;
  // Any message counts as a sign of life, even one that is refused below.
  role.last_heard = std::chrono::steady_clock::now();
  switch (kind) {
    case kReplState: return StatePiece(server, role, data, length);
    case kReplStateEnd: return StateEnd(server, role, data, length);
    case kReplRecord: return RecordPiece(server, role, data, length);
    default: return Failure(STS_KVS_INVREPLSTATE);
  }
}

// (-> is a replica, -> time reached, -> state installed, -> 0, -> 0)
KvStatus ReplInfo(ServerCall& call) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(call.server);
  std::lock_guard<std::mutex> lock(board->mutex);
  const ReplicaRole* role = board->replica.get();
  // The master's question also counts as hearing from it, so a link without commits to send still
  // shows as connected while it keeps asking.
  if (role != nullptr) board->replica->last_heard = std::chrono::steady_clock::now();
  call.SetInt(0, role != nullptr ? 1 : 0);
  call.SetInt(1, call.server.store().CurrentTime());
  call.SetInt(2, role != nullptr && role->installed ? 1 : 0);
  call.SetInt(3, 0);
  call.SetInt(4, 0);
  return kSuccess;
}

// (master database name, its length): the master ended the replication.
KvStatus ReplUnset(ServerCall& call) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(call.server);
  std::lock_guard<std::mutex> lock(board->mutex);
  if (board->replica == nullptr) return Failure(STS_KVS_INVREPLSTATE);
  uint32_t length = 0;
  const uint8_t* data = call.Bytes(0, &length);
  const std::string master = data != nullptr ? Upper(std::string(reinterpret_cast<const char*>(data),
                                                                 std::min(length, call.Value(1))))
                                             : std::string();
  // The names are compared up to the '@' of the stored master, since the call carries the database
  // name without a host. "SALES@HOST" matches "sales" after Upper.
  if (board->replica->master.substr(0, board->replica->master.find('@')) != master.substr(0, master.find('\0'))) {
    return Failure(STS_KVS_INVREPLSTATE);
  }
  std::remove(ReplicaFilePath(call.server.settings()).c_str());
  std::remove(ReplicaStagingPath(call.server.settings()).c_str());
  // The role and its files go, while the store keeps the data it received.
  board->replica.reset();
  call.server.log().Line("Replication: the master ended the replication; this database is no longer a replica");
  return kSuccess;
}

}  // namespace

std::shared_ptr<ReplicationBoard> BoardOf(Server& server) { return server.replication_board(); }

bool IsReplicationMaster(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  // A failed or released link still counts until SetReplicate takes it off the board.
  return board->link != nullptr;
}

bool IsReplica(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  // True from Begin on, while the state is still arriving, and not just after it is installed.
  return board->replica != nullptr;
}

std::optional<uint32_t> ReplicationRetention(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  // No value means that nothing need be kept for a replica. A released link has lost records its
  // replica needed, so holding on to later ones would not help it.
  if (board->link == nullptr || board->link->released) return std::nullopt;
  return board->link->acknowledged.load();
}

std::string ReplicationJournalReleased(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  MasterLink* link = board->link.get();
  // The first call marks the link and returns its replica; later calls return an empty text, so
  // the loss is reported once.
  if (link == nullptr || link->released) return std::string();
  link->released = true;
  link->state = kFailed;
  SaveLink(server.settings(), *link);
  // The link's thread ends by itself; it is joined when the link ends.
  {
    // The flag is set under the mutex of the thread's wait. Otherwise the thread could test the
    // flag, miss the change and then go to sleep after the notification had passed.
    std::lock_guard<std::mutex> wake(link->wake_mutex);
    link->stop = true;
  }
  link->wake.notify_all();
  return link->replica;
}

// Fills the board from the files and starts nothing; StartReplication starts the thread once the
// store is open.
void LoadReplicationRole(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  board->replica = LoadReplicaRole(server.settings());
  if (board->replica != nullptr && !board->replica->installed) {
    // A state that was arriving when the server stopped comes again whole.
    std::remove(ReplicaStagingPath(server.settings()).c_str());
    board->replica.reset();
    std::remove(ReplicaFilePath(server.settings()).c_str());
  }
  board->link = LoadLink(server.settings());
}

void StartReplication(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::lock_guard<std::mutex> lock(board->mutex);
  // A released link stays on the board as failed but gets no thread, so it is not tried again
  // after a restart.
  if (board->link != nullptr && !board->link->released) StartLinkThread(server, board->link);
}

void StopReplication(Server& server) {
  std::shared_ptr<ReplicationBoard> board = BoardOf(server);
  std::shared_ptr<MasterLink> link;
  {
    std::lock_guard<std::mutex> lock(board->mutex);
    // The copy keeps the link alive while its thread is stopped without the board's mutex, even if
    // SetReplicate removes it meanwhile. The link's file stays, so the next start resumes it.
    link = board->link;
  }
  if (link != nullptr) StopLinkThread(*link);
}

// The handlers are local to this source, so callers reach them through this table.
void RegisterReplicationOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_set_replicate, &SetReplicate);
  table->Set(kvrpc::kOp_kvs_mob_replicate_info, &ReplicateInfo);
  table->Set(kvrpc::kOp_kvs_mob_repl_set, &ReplSet);
  table->Set(kvrpc::kOp_kvs_mob_repl_info, &ReplInfo);
  table->Set(kvrpc::kOp_kvs_mob_repl_unset, &ReplUnset);
}

}  // namespace kvs
