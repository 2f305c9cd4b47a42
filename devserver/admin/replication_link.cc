// The master's side of replication: the link thread that brings the replica
// up to date and keeps it there, and the files of both roles.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "connect_hashed.h"
#include "data_files.h"
#include "journal_retention.h"
#include "kvbase/status_c.h"
#include "kvbase/sysinfo.h"
#include "kvrpc/kvs_ops.h"
#include "kvs_errors.h"
#include "kvstore/codec.h"
#include "kvstore/store_files.h"
#include "replication_board.h"
#include "server.h"

namespace kvs {

namespace {

// How long a broken link waits before it tries again, and how often a
// connected one looks for new commits.
constexpr auto kRetryInterval = std::chrono::milliseconds(250);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How often an idle link asks the replica how far it is: the replica counts its master as
// connected while it hears from it, and the master learns of a replica that went away.
constexpr auto kKeepAliveInterval = std::chrono::seconds(1);
// Bytes of one message: well inside one exchange of a 64 KB port.
constexpr size_t kChunk = 48 * 1024;
// Commits sent between two records of how far the replica is.
constexpr uint32_t kCommitsPerSave = 256;
// A full record piece is 49152 bytes of data and 24 bytes of header, 49176 in all, which stays
// below this.
constexpr uint32_t kPortSize = 65536;

// Low byte first: 0x0102 written in 4 bytes gives 02 01 00 00. Bits above `bytes` bytes are
// dropped.
void PutLe(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Sends one message; false when the link broke or the replica refused it.
bool Send(const std::string& message, KvStatus* status) {
  *status = kvs_mob_repl_set(message.data(), static_cast<uint32_t>(message.size()));
  return KV_STS_SUCCESS(*status);
}

// Sends the bytes of `data` (a record) in pieces.
bool SendRecord(uint32_t time, const std::string& data, KvStatus* status) {
  // A record of 100000 bytes goes out as 49152, 49152 and 1696 bytes at offsets 0, 49152 and
  // 98304, each piece repeating the total size. An empty record still gets one message: `offset ==
  // 0` lets the loop start, and the break on `n == 0` ends it, as the offset would otherwise stay
  // 0 forever.
  for (uint64_t offset = 0; offset < data.size() || offset == 0;) {
    const size_t n = std::min<size_t>(kChunk, data.size() - offset);
    std::string message;
    PutLe(&message, kReplRecord, 4);
    PutLe(&message, time, 4);
    PutLe(&message, data.size(), 8);
    PutLe(&message, offset, 8);
    message.append(data, offset, n);
    if (!Send(message, status)) return false;
    offset += n;
    if (n == 0) break;
  }
  return true;
}

// Sends the master's committed state; `*time` receives its logical time.
bool SendState(Server& server, uint32_t* time, KvStatus* status) {
  const std::string image = MasterImagePath(server.settings());
  // A failed export returns before the cleanup at the end, so an image may still lie at this path
  // from an earlier attempt.
  std::remove(image.c_str());
  *status = server.store().ExportSnapshot(image, time);
  if (!KV_STS_SUCCESS(*status)) return false;
  std::string begin;
  PutLe(&begin, kReplBegin, 4);
  PutLe(&begin, *time, 4);
  std::string master = server.settings().database + "@" + server.settings().bind_address;
  char node[64] = {};
  // The node name is preferred, and the bind address serves only when there is none.
  if (SysInfoNodeName(node) != nullptr && node[0] != '\0') master = server.settings().database + "@" + node;
  // Cuts or NUL-pads the text to exactly 271 bytes, so the begin message is always 279 bytes long.
  master.resize(kPeerTextMax, '\0');
  begin += master;
  bool sent = Send(begin, status);
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) sent = false;
  uint64_t offset = 0;
  uint32_t crc = 0;
  std::string chunk(kChunk, '\0');
  // The CRC runs over the same bytes that are sent, in order, and `offset` ends as the snapshot's
  // length; the end message carries both. The loop stops at the end of the file or at the first
  // message that fails.
  while (sent) {
    const ssize_t n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (n < 0) sent = false;
    if (n <= 0) break;
    crc = kvstore::Crc32Update(crc, chunk.data(), static_cast<size_t>(n));
    std::string message;
    PutLe(&message, kReplState, 4);
    PutLe(&message, offset, 8);
    message.append(chunk.data(), static_cast<size_t>(n));
    sent = Send(message, status);
    offset += static_cast<uint64_t>(n);
  }
  if (fd >= 0) close(fd);
  // Removed whether or not the sending worked: a later attempt exports a new image with its own
  // time.
  std::remove(image.c_str());
  if (!sent) return false;
  std::string end;
  PutLe(&end, kReplStateEnd, 4);
  PutLe(&end, offset, 8);
  PutLe(&end, crc, 4);
  return Send(end, status);
}

void Log(Server& server, const std::string& text) { server.log().Line("Replication: " + text); }

// Sleeps up to `wait` but wakes early on a stop, and returns whether to stop. The predicate is
// checked under `wake_mutex`, which StopLinkThread holds while it sets `stop`, so a stop cannot
// slip in between the check and the sleep.
bool Stopping(MasterLink& link, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(link.wake_mutex);
  link.wake.wait_for(lock, wait, [&] { return link.stop.load(); });
  return link.stop.load();
}

// One connection's work: brings the replica up to date and follows the
// commits until the link breaks or stops. False when the link broke.
bool Serve(Server& server, MasterLink& link, KvStatus* status) {
  int32_t is_replica = 0, reached = 0, installed = 0, unused1 = 0, unused2 = 0;
  *status = kvs_mob_repl_info(&is_replica, &reached, &installed, &unused1, &unused2);
  if (!KV_STS_SUCCESS(*status)) return false;
  uint32_t acknowledged = static_cast<uint32_t>(reached);
  // A server that is no replica yet, or has no complete state, gets the whole snapshot, and
  // `acknowledged` becomes the snapshot's time. Otherwise the link goes on from the time the
  // replica itself reports.
  if (!is_replica || !installed) {
    if (!SendState(server, &acknowledged, status)) return false;
  } else if (acknowledged > server.store().CurrentTime()) {
    *status = Failure(STS_KVS_INVREPLSTATE);  // the replica is ahead of its master
    return false;
  }
  // This replaces the value loaded from the link file, which may lag behind because it is saved
  // only after a batch.
  link.acknowledged = acknowledged;
  link.state = kConnected;
  SaveLink(server.settings(), link);
  UpdateJournalRetention(server);
  Log(server, "replica " + link.replica + " connected at time " + std::to_string(acknowledged));
  auto last_word = std::chrono::steady_clock::now();
  while (!link.stop) {
    const uint32_t now = server.store().CurrentTime();
    // Nothing new to send. The replica is asked only after a full second without traffic, since a
    // sent batch also resets `last_word`; a failed answer counts as a broken link.
    if (now <= link.acknowledged) {
      if (std::chrono::steady_clock::now() - last_word >= kKeepAliveInterval) {
        *status = kvs_mob_repl_info(&is_replica, &reached, &installed, &unused1, &unused2);
        if (!KV_STS_SUCCESS(*status)) return false;
        last_word = std::chrono::steady_clock::now();
      }
      if (Stopping(link, kPollInterval)) break;
      continue;
    }
    // Limits one batch to 256 time steps: from 1000 with the store at 1600, the batches end at
    // 1256, 1512 and 1600. Progress is saved and the journal retention renewed between them.
    const uint32_t until = std::min(now, link.acknowledged + kCommitsPerSave);
    bool sent = true;
    const KvStatus read = server.store().ReadCommits(link.acknowledged, until, [&](kvstore::JournalRecord& r) {
      sent = SendRecord(r.commit_time, kvstore::EncodeJournalRecord(r), status);
      // Moves on only after every piece of the record was accepted, so a record broken off halfway
      // is not counted.
      if (sent) link.acknowledged = r.commit_time;
      return sent;
    });
    // Checked before `read`, because `*status` then already holds the reason the sending failed
    // and must not be overwritten.
    if (!sent) return false;
    if (!KV_STS_SUCCESS(read)) {
      *status = read;
      return false;
    }
    SaveLink(server.settings(), link);
    UpdateJournalRetention(server);
    last_word = std::chrono::steady_clock::now();
  }
  SaveLink(server.settings(), link);
  return true;
}

// The thread's body: connect, serve, and on a break wait and connect again, until a stop or a
// break on a link with `no_retry`. The link is held by value, so it lives as long as the thread
// even if the board drops it; the server is a plain pointer and must outlive the thread.
void RunLink(Server* server, std::shared_ptr<MasterLink> link) {
  const ServerSettings& settings = server->settings();
  // "db@host" is split at the first '@'. Without one, the whole text is the database and the host
  // is passed as null.
  const size_t at = link->replica.find('@');
  const std::string database = link->replica.substr(0, at);
  const std::string host = at == std::string::npos ? std::string() : link->replica.substr(at + 1);
  uint8_t hash[32] = {};
  std::memcpy(hash, settings.admin_password_hash.data(), std::min<size_t>(32, settings.admin_password_hash.size()));
  const char* user = settings.admin_user.empty() ? nullptr : settings.admin_user.c_str();
  while (!link->stop) {
    kvs_rpc_connection* channel = nullptr;
    KvStatus status = kvrpc::ConnectWithHash(&channel, host.empty() ? nullptr : host.c_str(), database.c_str(), user,
                                             hash, "kvsoos", kPortSize, 0);
    bool broke = !KV_STS_SUCCESS(status);
    if (!broke) broke = !Serve(*server, *link, &status);
    if (channel != nullptr) kvs_disconnect(channel);
    // Serve returns true only for a stop. A link that breaks while being stopped also leaves here,
    // without being logged as failed.
    if (!broke || link->stop) break;
    char text[KV_STS_MSG_SIZE] = {};
    sts_msg(text, status);
    if (link->no_retry) {
      link->state = kFailed;
      Log(*server, "link to " + link->replica + " failed and is not tried again: " + text);
      break;
    }
    // Logs only when the state changes from something else to connecting, so repeated failures
    // every 250 ms do not fill the log. Serve sets it to connected again once the replica is up to
    // date.
    if (link->state.exchange(kConnecting) != kConnecting) {
      Log(*server, "link to " + link->replica + " broken, trying again: " + text);
    }
    if (Stopping(*link, kRetryInterval)) break;
  }
}

}  // namespace

std::string LinkFilePath(const ServerSettings& settings) { return DataFilePath(settings, ".replication"); }
std::string ReplicaFilePath(const ServerSettings& settings) { return DataFilePath(settings, ".replica"); }
std::string ReplicaStagingPath(const ServerSettings& settings) { return DataFilePath(settings, ".replica-state"); }
std::string MasterImagePath(const ServerSettings& settings) { return DataFilePath(settings, ".replication-image"); }

// One word and its value per line, such as "acknowledged 1256". LoadLink reads them by name, split
// at white space, so their order is free but the replica's name must hold no blanks. `state` is
// not written.
void SaveLink(const ServerSettings& settings, const MasterLink& link) {
  std::ostringstream out;
  out << "replica " << link.replica << "\nnoretry " << (link.no_retry ? 1 : 0) << "\nacknowledged "
      << link.acknowledged.load() << "\nreleased " << (link.released ? 1 : 0) << "\n";
  ReplaceFile(LinkFilePath(settings), out.str());
}

// An earlier thread of this link must have been joined first: assigning to a `std::thread` that is
// still joinable ends the process.
void StartLinkThread(Server& server, const std::shared_ptr<MasterLink>& link) {
  link->sender = std::thread(&RunLink, &server, link);
}

// The join comes after the lock is released, because the thread takes `wake_mutex` in Stopping
// before it can end. A call to the replica in progress is finished first, so this may wait for it.
// It can be called again or on a link never started, but not from the link's own thread.
void StopLinkThread(MasterLink& link) {
  {
    std::lock_guard<std::mutex> lock(link.wake_mutex);
    link.stop = true;
  }
  link.wake.notify_all();
  if (link.sender.joinable()) link.sender.join();
}

// Makes a single attempt over its own connection on the calling thread, apart from the link
// thread. When the replica cannot be reached, that is logged and the caller goes on.
void ReleaseReplica(Server& server, const std::string& replica) {
  const ServerSettings& settings = server.settings();
  const size_t at = replica.find('@');
  const std::string database = replica.substr(0, at);
  const std::string host = at == std::string::npos ? std::string() : replica.substr(at + 1);
  uint8_t hash[32] = {};
  std::memcpy(hash, settings.admin_password_hash.data(), std::min<size_t>(32, settings.admin_password_hash.size()));
  kvs_rpc_connection* channel = nullptr;
  if (!KV_STS_SUCCESS(kvrpc::ConnectWithHash(&channel, host.empty() ? nullptr : host.c_str(), database.c_str(),
                                             settings.admin_user.empty() ? nullptr : settings.admin_user.c_str(),
                                             hash, "kvsoos", kPortSize, 0))) {
    Log(server, "replica " + replica + " could not be told that the replication ended");
    return;
  }
  const std::string master = settings.database;
  kvs_mob_repl_unset(master.data(), static_cast<uint32_t>(master.size()));
  kvs_disconnect(channel);
}

// Only rebuilds the link; StartLinkThread sets it running. A missing file or one without a replica
// name gives null, and words it does not know are skipped.
std::shared_ptr<MasterLink> LoadLink(const ServerSettings& settings) {
  std::ifstream in(LinkFilePath(settings));
  if (!in) return nullptr;
  auto link = std::make_shared<MasterLink>();
  std::string word;
  while (in >> word) {
    if (word == "replica") in >> link->replica;
    if (word == "noretry") {
      int no_retry = 0;
      in >> no_retry;
      link->no_retry = no_retry != 0;
    }
    if (word == "acknowledged") {
      uint32_t time = 0;
      in >> time;
      link->acknowledged = time;
    }
    if (word == "released") {
      int released = 0;
      in >> released;
      link->released = released != 0;
    }
  }
  // The records this replica needs are gone, so the link comes back as failed; other links begin
  // as connecting.
  if (link->released) link->state = kFailed;
  return link->replica.empty() ? nullptr : link;
}

}  // namespace kvs
