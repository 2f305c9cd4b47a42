// The development server under hostile and careless peers, with the real port monitor
// and the real server: each case sends what a probe once used against the server, and
// the server must answer with a status, stay alive and keep its resident memory within
// a bound of its idle size, during and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handshake.h"
#include "kvbase/status.h"
#include "kvrpc/keydsc.h"
#include "portmon_support.h"
#include "wait_for.h"
#include "privileges.h"
#include "rpc_client.h"
#include "user_store.h"

namespace {

using kvtest::Bytes;
using kvtest::Call;
using kvtest::Outcome;
using kvtest::RawRpcClient;

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
constexpr KvStatus kOk = 1;
// How far above its idle size the server's resident memory may go.
constexpr long kMemoryBoundKb = 64 * 1024;
// ThreadSanitizer adds shadow memory several times the size of all that the server touches,
// and a history for each of its threads, to the same resident size, and keeps most of it:
// there the figure says nothing about what the server holds, and the bound is not checked
// (everything else of each case is).
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsTheServers = false;
#else
constexpr bool kResidentSizeIsTheServers = true;
#endif
constexpr uint32_t kAttributeTag = 0x41545400;
constexpr uint32_t kRelationshipTag = 0x52454C00;

struct Account {
  const char* user;
  const char* password;
  uint32_t privilege;
};
constexpr Account kReader{"reader", "rpass", 0};
constexpr Account kWriter{"writer", "wpass", 1};
constexpr Account kAdmin{"admin", "apass", 2};

Bytes Word(uint32_t value) {
  Bytes out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Field32(const std::string& text) {
  Bytes out(32, 0);
  std::memcpy(out.data(), text.data(), std::min<size_t>(text.size(), 32));
  return out;
}

class KvsHostilePeers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path); }

  void StartServer(bool security) {
    installation_.WriteDatabaseConfig("demo", security);
    installation_.Set("KVS_ADMIN_USER", kAdmin.user);
    installation_.Set("KVS_ADMIN_PASSWORD_HASH", kvtest::PasswordHash(kAdmin.password));
    // Under AddressSanitizer freed memory waits in a quarantine before it is used again;
    // a small one keeps the resident size about what the server itself holds.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    installation_.Set("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                          ":quarantine_size_mb=4:thread_local_quarantine_size_kb=256");
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    kvtest::WaitFor([&] { return (data_port_ = kvtest::ServerPortFromMonitor(installation_.port(), "DEMO")) != 0; });
    ASSERT_NE(data_port_, 0) << Log();
    idle_kb_ = kvtest::ResidentKb(server_->pid());
    ASSERT_GT(idle_kb_, 0);
  }

  // A session through the monitor's redirect: greeting, handshake, surface call.
  std::unique_ptr<RawRpcClient> Open(const Account& account, uint32_t port_size = 0,
                                     const char* source = nullptr) {
    auto client = std::make_unique<RawRpcClient>(data_port_, source);
    EXPECT_EQ(client->Greeting(), 10u);
    EXPECT_TRUE(client->Hello(account.user, kvtest::PasswordHash(account.password), port_size));
    EXPECT_EQ(client->Surface("kvsoos").result, kOk);
    return client;
  }

  // The server answers a fresh administrator, and holds no more than the bound.
  void ExpectAliveAndWithinBound(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(server_->running()) << Log();
    if (kResidentSizeIsTheServers) {
      const long resident = kvtest::ResidentKb(server_->pid());
      EXPECT_LT(resident - idle_kb_, kMemoryBoundKb) << "idle " << idle_kb_ << " kB, now " << resident << " kB";
    }
    std::unique_ptr<RawRpcClient> probe = Open(kAdmin);
    Call time(kvrpc::kOp_kvs_time);
    EXPECT_EQ(probe->Run(time).result, kOk);
  }

  uint32_t Begin(RawRpcClient& client) {
    Call start(kvrpc::kOp_kvs_tran_start);
    EXPECT_EQ(client.Run(start).result, kOk);
    return start.Word(1);
  }

  // Objects of `payload` attribute bytes, committed; their identifiers.
  std::vector<uint32_t> Create(RawRpcClient& client, uint32_t count, uint32_t payload) {
    const uint32_t txn = Begin(client);
    std::vector<uint32_t> oids = CreateIn(client, txn, count, payload);
    Commit(client, txn);
    return oids;
  }

  // The same objects made in transaction `txn`, not committed.
  std::vector<uint32_t> CreateIn(RawRpcClient& client, uint32_t txn, uint32_t count, uint32_t payload) {
    Call allocate(kvrpc::kOp_kvs_mob_allocate);
    allocate.Value(0, txn).Room(1, 4 * count).Value(2, count);
    EXPECT_EQ(client.Run(allocate).result, kOk);
    std::vector<uint32_t> oids(count);
    std::memcpy(oids.data(), allocate.args()[1].pointer, 4 * size_t{count});
    Bytes section;
    for (uint32_t oid : oids) {
      section = section + Word(oid) + Word(77) + Word(4 + payload) + Word(kAttributeTag) + Bytes(payload, 'a') +
                Word(8) + Word(kRelationshipTag) + Word(0);
    }
    const uint32_t handle = StartWrite(client, txn);
    EXPECT_EQ(WriteParts(client, kvrpc::kOp_kvs_mob_create_many, handle, section, true), kOk);
    return oids;
  }

  uint32_t StartWrite(RawRpcClient& client, uint32_t txn) {
    Call start(kvrpc::kOp_kvs_mob_write_many_start);
    start.Value(0, txn).Words(1, {0}).Value(2, 0);
    EXPECT_EQ(client.Run(start).result, kOk);
    return start.Word(1);
  }

  // Sends a section in parts that fit the port; the last part says so when `last`.
  KvStatus WriteParts(RawRpcClient& client, kvrpc::OpId op, uint32_t handle, const Bytes& section, bool last) {
    constexpr size_t kPart = 512 << 10;
    KvStatus result = kOk;
    for (size_t at = 0; at < section.size() && result == kOk; at += kPart) {
      const size_t length = std::min(kPart, section.size() - at);
      Call part(op);
      part.Value(0, handle).Block(1, Bytes(section.begin() + at, section.begin() + at + length));
      part.Value(2, static_cast<uint32_t>(length)).Value(3, last && at + length == section.size() ? 1 : 0);
      result = client.Run(part).result;
    }
    return result;
  }

  void Commit(RawRpcClient& client, uint32_t txn) { EXPECT_EQ(TryCommit(client, txn), kOk); }

  KvStatus TryCommit(RawRpcClient& client, uint32_t txn) {
    Call commit(kvrpc::kOp_kvs_tran_commit);
    commit.Value(0, txn);
    return client.Run(commit).result;
  }

  // A session with a port of 1 MB on a server without access control, one committed
  // object (*oid) and a transaction begun (*txn).
  std::unique_ptr<RawRpcClient> OpenWithAnObject(uint32_t* oid, uint32_t* txn) {
    StartServer(false);
    std::unique_ptr<RawRpcClient> client = Open(kAdmin, 1u << 20);
    *oid = Create(*client, 1, 16)[0];
    *txn = Begin(*client);
    return client;
  }

  // Sends the updates `section` in transaction `txn` and commits it; the bytes of the
  // relationship block of `oid` then (too many for the small room the read offers).
  uint32_t CommitUpdates(RawRpcClient& client, uint32_t oid, uint32_t txn, const Bytes& section) {
    EXPECT_EQ(WriteParts(client, kvrpc::kOp_kvs_mob_update_many, StartWrite(client, txn), section, true), kOk);
    Commit(client, txn);
    Call read(kvrpc::kOp_kvs_mob_rels_read);
    read.Value(1, oid).Room(4, 16).Words(5, {16});
    EXPECT_EQ(client.Run(read).result, STS_KVS_OBJTOOBIG);
    return read.Word(6);
  }

  std::string Log() const { return e2e::ReadFile(installation_.log() + "/demo.log"); }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
  uint16_t data_port_ = 0;
  long idle_kb_ = 0;
};

Bytes VariableKeyDescriptor() {
  kvs_key_dsc dsc;
  const int types[] = {KVS_KEY_STRING};
  const int sizes[] = {-1};
  const int ascending[] = {1};
  kvs_index_key_dsc_init_v(&dsc, 1, types, nullptr, sizes, ascending);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&dsc);
  return Bytes(p, p + sizeof dsc);
}

TEST_F(KvsHostilePeers, AnIndexBatchCountingMoreEntriesThanItCarriesIsRefused) {
  StartServer(false);
  std::unique_ptr<RawRpcClient> client = Open(kReader);
  const uint32_t txn = Begin(*client);
  for (uint32_t count : {0xFFFFFFFFu, 30000000u}) {
    SCOPED_TRACE(count);
    Call insert(kvrpc::kOp_kvs_mob_index_insert_many);
    insert.Value(0, txn).Value(1, 50).Block(2, VariableKeyDescriptor()).Block(3, Bytes{0, 0}).Value(4, 2);
    insert.Value(6, count).Value(8, count);
    const Outcome outcome = client->Run(insert);
    ASSERT_TRUE(outcome.replied);
    EXPECT_EQ(outcome.result, STS_KVS_INVKEYLEN);
    ExpectAliveAndWithinBound("after the batch");
  }
}

// Each served operation called by a user of each privilege, with the arguments the
// table shapes: refused with OPDENIED exactly below the privilege its row names.
TEST_F(KvsHostilePeers, EveryOperationIsRefusedBelowThePrivilegeOfItsRow) {
  StartServer(true);
  std::unique_ptr<RawRpcClient> admin = Open(kAdmin);
  for (const Account& account : {kReader, kWriter}) {
    Call add(kvrpc::kOp_kvs_rpc_add_user);
    add.Block(0, Field32(account.user)).Value(1, account.privilege).Block(2, Field32(kvtest::PasswordHash(account.password)));
    ASSERT_EQ(admin->Run(add).result, kOk);
  }
  for (const kvs::OperationPrivilege& row : kvs::PrivilegeTable()) {
    for (const Account& account : {kReader, kWriter, kAdmin}) {
      SCOPED_TRACE(std::string(kvrpc::Op(row.op).name) + " by " + account.user);
      const bool allowed = account.privilege >= row.required;
      // Shutting down is only tried where it must be refused.
      if (row.op == kvrpc::kOp_kvs_shutdown && allowed) continue;
      std::unique_ptr<RawRpcClient> client = Open(account);
      Call call(row.op);
      // The calls that check a password get the right one, so that only the table
      // can refuse them; enabling transactions leaves them enabled.
      if (row.op == kvrpc::kOp_kvs_rpc_get_user_info || row.op == kvrpc::kOp_kvs_rpc_set_passwd) {
        const Bytes hash = Field32(kvtest::PasswordHash(account.password));
        call.Block(0, Field32(account.user)).Block(1, hash);
        if (row.op == kvrpc::kOp_kvs_rpc_set_passwd) call.Block(2, hash);
      }
      if (row.op == kvrpc::kOp_kvs_tran_enable) call.Value(0, 1);
      const Outcome outcome = client->Run(call);
      ASSERT_TRUE(outcome.replied);
      EXPECT_EQ(outcome.result == STS_KVS_OPDENIED, !allowed) << std::hex << outcome.result;
    }
  }
  ExpectAliveAndWithinBound("after every operation");
}

TEST_F(KvsHostilePeers, AnotherSessionsTransactionsAreAnAdministratorsAndIdentifiersAreCapped) {
  StartServer(true);
  std::unique_ptr<RawRpcClient> admin = Open(kAdmin);
  Call add(kvrpc::kOp_kvs_rpc_add_user);
  add.Block(0, Field32(kWriter.user)).Value(1, 1).Block(2, Field32(kvtest::PasswordHash(kWriter.password)));
  ASSERT_EQ(admin->Run(add).result, kOk);
  std::unique_ptr<RawRpcClient> writer = Open(kWriter, 1u << 20);
  const uint32_t admins = Begin(*admin);
  const uint32_t writers = Begin(*writer);

  auto listed = [](RawRpcClient& client) {
    std::vector<uint32_t> ids;
    for (uint32_t after = 0;;) {
      Call next(kvrpc::kOp_kvs_tran_enum_active);
      next.Words(0, {after});
      if (client.Run(next).result != kOk || next.Word(0) == 0) return ids;
      after = next.Word(0);
      ids.push_back(after);
    }
  };
  EXPECT_EQ(listed(*writer), (std::vector<uint32_t>{writers}));
  EXPECT_EQ(listed(*admin), (std::vector<uint32_t>{admins, writers}));
  Call info(kvrpc::kOp_kvs_tran_info);
  info.Value(0, admins);
  EXPECT_EQ(writer->Run(info).result, STS_KVS_OPDENIED);
  Call abort_other(kvrpc::kOp_kvs_tran_abort);
  abort_other.Value(0, admins);
  EXPECT_EQ(writer->Run(abort_other).result, STS_KVS_OPDENIED);
  Call abort_writers(kvrpc::kOp_kvs_tran_abort);
  abort_writers.Value(0, writers);
  EXPECT_EQ(admin->Run(abort_writers).result, kOk);

  // Identifiers: 64 calls of 65,536 fill a transaction's share; the next is refused.
  const uint32_t txn = Begin(*writer);
  KvStatus result = kOk;
  int granted = 0;
  for (int i = 0; i < 80 && result == kOk; ++i) {
    Call allocate(kvrpc::kOp_kvs_mob_allocate);
    allocate.Value(0, txn).Room(1, 4 * 65536).Value(2, 65536);
    result = writer->Run(allocate).result;
    granted += result == kOk ? 1 : 0;
  }
  EXPECT_EQ(granted, 64);
  EXPECT_EQ(result, STS_KVS_QUOTAEXCEEDED);

  // A wrong password is logged with the user, never with the hash.
  RawRpcClient guesser(data_port_);
  ASSERT_EQ(guesser.Greeting(), 10u);
  ASSERT_TRUE(guesser.Hello(kWriter.user, kvtest::PasswordHash("guess"), 0));
  EXPECT_EQ(guesser.Surface("kvsoos").result, STS_KVS_OPDENIED);
  const std::string log = Log();
  EXPECT_NE(log.find("Connection of user writer from TESTHOST refused"), std::string::npos) << log;
  EXPECT_EQ(log.find(kvtest::PasswordHash("guess")), std::string::npos);
  EXPECT_EQ(log.find(kvtest::PasswordHash(kWriter.password)), std::string::npos);
  ExpectAliveAndWithinBound("after the identifiers");
}

TEST_F(KvsHostilePeers, IdleHandshakesAskingForHugePortsHoldLittleAndLockNobodyOut) {
  StartServer(true);
  std::vector<std::unique_ptr<RawRpcClient>> idle;
  int handshakes = 0;
  for (int i = 0; i < 256; ++i) {
    auto client = std::make_unique<RawRpcClient>(data_port_, "127.0.0.2", static_cast<uint16_t>(21000 + i));
    if (client->Greeting() == 10 && client->Hello("nobody", "", 0xFFFFFFFFu)) ++handshakes;
    idle.push_back(std::move(client));
  }
  EXPECT_EQ(handshakes, 256);  // each newcomer took the place of the oldest
  // One address holds no more than its share: the others were dropped.
  int open = 0;
  for (const auto& client : idle) open += client->ClosedByServer(0) ? 0 : 1;
  EXPECT_GT(open, 0);
  EXPECT_LE(open, 64);
  ExpectAliveAndWithinBound("with the idle handshakes");
  // Before its surface call a silent client is dropped after a short time.
  EXPECT_TRUE(idle.back()->ClosedByServer(60000));
  ExpectAliveAndWithinBound("after the idle handshakes");
}

TEST_F(KvsHostilePeers, ABulkReadNamingOneObjectThousandsOfTimesReadsItOnce) {
  StartServer(false);
  std::unique_ptr<RawRpcClient> client = Open(kAdmin, 1u << 20);
  const uint32_t oid = Create(*client, 1, 64 << 10)[0];
  idle_kb_ = kvtest::ResidentKb(server_->pid());
  Call read(kvrpc::kOp_kvs_mob_read_start);
  read.Value(0, 0).Words(1, std::vector<uint32_t>(8000, oid)).Value(2, 8000).Room(5, 128 << 10);
  read.Words(6, {128 << 10});
  const Outcome outcome = client->Run(read);
  ASSERT_TRUE(outcome.replied);
  EXPECT_EQ(outcome.result, STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(read.Word(6), 8u + 4u + (64u << 10) + 8u);
  ExpectAliveAndWithinBound("after the bulk read");
}

TEST_F(KvsHostilePeers, BulkWritePartsNeverEndedStopAtTheSessionsBudget) {
  StartServer(false);
  std::unique_ptr<RawRpcClient> client = Open(kAdmin, 1u << 20);
  const uint32_t txn = Begin(*client);
  // Each section is one update whose attribute block never ends: every byte sent is held.
  const Bytes filler(900 << 10, 'x');
  const Bytes head = Word(1) + Bytes{1} + Word(1u << 30);
  const Bytes opening = head + Bytes(filler.begin() + static_cast<std::ptrdiff_t>(head.size()), filler.end());
  uint64_t held = 0;
  KvStatus refused = kOk;
  for (int handle = 0; handle < 4; ++handle) {
    const uint32_t write = StartWrite(*client, txn);
    for (int i = 0; i < 64; ++i) {
      const Bytes& part = i == 0 ? opening : filler;
      Call update(kvrpc::kOp_kvs_mob_update_many);
      update.Value(0, write).Block(1, part).Value(2, static_cast<uint32_t>(part.size())).Value(3, 0);
      const KvStatus result = client->Run(update).result;
      if (result != kOk) {
        refused = result;
        break;
      }
      held += part.size();
    }
  }
  EXPECT_EQ(refused, STS_KVS_QUOTAEXCEEDED);
  EXPECT_LE(held, 32u << 20);
  ExpectAliveAndWithinBound("with the parts held");
}

TEST_F(KvsHostilePeers, ASectionChangingManyRelationshipsIsServed) {
  uint32_t oid = 0;
  uint32_t txn = 0;
  std::unique_ptr<RawRpcClient> client = OpenWithAnObject(&oid, &txn);
  constexpr uint32_t kChanges = 300000;
  Bytes section = Word(oid);
  section.reserve(4 + kChanges * 13 + 1);
  for (uint32_t i = 0; i < kChanges; ++i) section = std::move(section) + Bytes{7} + Word(100 + i) + Word(1) + Word(oid);
  section.push_back(0);
  // The relationship block holds every one of them.
  EXPECT_EQ(CommitUpdates(*client, oid, txn, section), 8u + kChanges * 12u);
  ExpectAliveAndWithinBound("after the section");
}

// A host name holding a line end and what looks like a log entry after it: the line
// that reaches the log is one line, its control character escaped.
TEST_F(KvsHostilePeers, APeersTextCannotForgeALogLineAndFloodsAreCountedNotWritten) {
  StartServer(true);
  const std::string forged = "x\n14 Dec. 2026 11:59:59 User eve given privilege 2 by admin";
  RawRpcClient liar(data_port_);
  ASSERT_EQ(liar.Greeting(), 10u);
  ASSERT_TRUE(liar.Hello("eve", kvtest::PasswordHash("guess"), 0, nullptr, forged.substr(0, 63)));
  EXPECT_EQ(liar.Surface("kvsoos").result, STS_KVS_OPDENIED);

  // Each malformed handshake costs the server a session; the port monitor's flood test
  // sends 10,000 requests, this one enough to pass the burst many times over.
  constexpr int kMalformed = 2000;
  for (int i = 0; i < kMalformed; ++i) {
    RawRpcClient bad(data_port_);
    ASSERT_EQ(bad.Greeting(), 10u) << i;
    bad.SendPacket(Bytes(100, 0xAB));  // not a handshake
    ASSERT_TRUE(bad.ClosedByServer(10000)) << i;
  }
  ExpectAliveAndWithinBound("after the malformed handshakes");
  EXPECT_EQ(server_->StopWith(SIGTERM, 20000), 0);
  const std::string log = Log();
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    ++count;
    EXPECT_NE(line.rfind("14 Dec. 2026 11:59:59 User eve", 0), 0u) << line;
  }
  EXPECT_NE(log.find("from x\\n14 Dec. 2026 11:59:59 User eve given privilege 2 by admin refused"),
            std::string::npos)
      << log;
  EXPECT_LT(count, 100) << log;
  EXPECT_NE(log.find("more lines like this one not written: Connect handshake failed"), std::string::npos) << log;
}

// A client that connected and shook hands but named no surface: half-open. Bound to
// `source` and a fixed port outside the ephemeral range.
std::unique_ptr<RawRpcClient> HalfOpen(uint16_t data_port, const char* source, uint16_t source_port) {
  auto client = std::make_unique<RawRpcClient>(data_port, source, source_port);
  if (client->Greeting() != 10 || !client->Hello("nobody", "", 0)) return nullptr;
  return client;
}

// 256 half-open logins fill every place of the server, 64 from the address all local
// clients share and 64 from each of three more; an administrator still gets in, from
// that address too, and the logins that waited longest made room.
TEST_F(KvsHostilePeers, AnAdministratorGetsInPastHalfOpenLoginsOnEveryPlace) {
  StartServer(true);
  std::vector<std::unique_ptr<RawRpcClient>> idle;
  const char* sources[] = {"127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 64; ++i) {
      idle.push_back(HalfOpen(data_port_, sources[s], static_cast<uint16_t>(25000 + 100 * s + i)));
      ASSERT_NE(idle.back(), nullptr) << sources[s] << " " << i;
    }
  }
  std::unique_ptr<RawRpcClient> admin = Open(kAdmin);
  Call time(kvrpc::kOp_kvs_time);
  EXPECT_EQ(admin->Run(time).result, kOk);
  EXPECT_TRUE(idle.front()->ClosedByServer(10000));
  // Half-open clients are not in the list of connections; the administrator is.
  Call list(kvrpc::kOp_kvs_conn_enum);
  list.Room(0, 144 * 16).Value(1, 16);
  EXPECT_EQ(admin->Run(list).result, kOk);
  EXPECT_EQ(list.Word(2), 1u);
  ExpectAliveAndWithinBound("with the half-open logins");
}

// Wrong passwords for one name from eight addresses, more at once than the server has
// places, each guesser starting again as soon as it is answered or dropped. The checks of
// that name wait ever longer, aside, holding no place and no thread of the server, so
// the administrator gets in each time it tries during the flood.
TEST_F(KvsHostilePeers, AWrongPasswordFloodLeavesTheAdministratorIn) {
  StartServer(true);
  constexpr int kSources = 8;
  constexpr int kPerSource = 40;  // 320 at once, past the server's 256 places
  constexpr int kTries = 10;
  constexpr int kGuessesPerTry = 30;
  std::atomic<bool> stop{false};
  std::atomic<int> guesses{0};
  std::vector<std::thread> flood;
  for (int s = 0; s < kSources; ++s) {
    const std::string source = "127.0.0." + std::to_string(s + 2);
    for (int i = 0; i < kPerSource; ++i) {
      flood.emplace_back([&, source] {
        while (!stop) {
          RawRpcClient guesser(data_port_, source.c_str());
          if (guesser.Greeting() == 10 && guesser.Hello("eve", kvtest::PasswordHash("guess"), 0)) {
            guesser.Surface("kvsoos");
          }
          ++guesses;
        }
      });
    }
  }
  int admitted = 0;
  for (int t = 0; t < kTries; ++t) {
    const int before = guesses;
    kvtest::WaitFor([&] { return guesses >= before + kGuessesPerTry; });
    RawRpcClient admin(data_port_);
    Call time(kvrpc::kOp_kvs_time);
    if (admin.Greeting() == 10 && admin.Hello(kAdmin.user, kvtest::PasswordHash(kAdmin.password), 0) &&
        admin.Surface("kvsoos").result == kOk && admin.Run(time).result == kOk) {
      ++admitted;
    }
  }
  stop = true;
  for (std::thread& guesser : flood) guesser.join();
  EXPECT_EQ(admitted, kTries) << Log();
  EXPECT_GE(guesses, kTries * kGuessesPerTry);
  ExpectAliveAndWithinBound("after the flood");
}

// Commits the disk has no room for are refused with DEVFULL, and each refusal is logged
// (a run of them in a few lines and a count); once there is room again the server
// commits. The store lives on a small file system of the test's own.
TEST_F(KvsHostilePeers, CommitsRefusedForAFullDiskAreLoggedAndCommitsResumeWithRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  // A mount namespace of the test's own: the file system is seen by this process and the
  // server it starts, and goes with them.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  }
  const std::string data = installation_.root() + "/data";
  std::filesystem::create_directories(data);
  ASSERT_EQ(mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{data};
  StartServer(false);
  std::unique_ptr<RawRpcClient> client = Open(kAdmin, 1u << 20);
  Create(*client, 1, 16);

  // What room is left goes to a file of its own.
  const std::string filler = data + "/filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'f');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);

  constexpr int kRefusals = 25;  // more than the log writes of one kind in a period
  const KvStatus kDevFull = KV_STS_WITH_SEV(STS_KVS_DEVFULL, KV_SEV_ERROR);
  for (int i = 0; i < kRefusals; ++i) {
    const uint32_t txn = Begin(*client);
    CreateIn(*client, txn, 1, 64 << 10);
    EXPECT_EQ(TryCommit(*client, txn), kDevFull) << i;
    Call abort(kvrpc::kOp_kvs_tran_abort);  // when the refusal left it open
    abort.Value(0, txn);
    client->Run(abort);
  }
  unlink(filler.c_str());
  const uint32_t txn = Begin(*client);
  CreateIn(*client, txn, 1, 64 << 10);
  EXPECT_EQ(TryCommit(*client, txn), kOk);
  client.reset();
  EXPECT_EQ(server_->StopWith(SIGTERM, 20000), 0);

  const std::string log = Log();
  std::istringstream lines(log);
  int written = 0;
  int devfull = 0;
  for (std::string line; std::getline(lines, line);) {
    written += line.find("Commit of transaction ") != std::string::npos &&
                       line.find(" of user admin from TESTHOST refused: the store's disk is full") != std::string::npos
                   ? 1
                   : 0;
    devfull += line.find("KVS-E-DEVFULL, Device full") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(written, 1) << log;
  EXPECT_LE(written, 20) << log;
  EXPECT_EQ(devfull, written) << log;
  EXPECT_NE(log.find(std::to_string(kRefusals - written) +
                     " more lines like this one not written: Commit refused for a full disk"),
            std::string::npos)
      << log;
}

// Ordinary users take all places but a reserve; only an administrator's login takes
// one of those.
TEST_F(KvsHostilePeers, OrdinaryLoginsLeaveTheAdministratorsReserve) {
  installation_.Set("KVS_MAX_SESSIONS", "16");  // a reserve of 2
  StartServer(true);
  std::unique_ptr<RawRpcClient> admin = Open(kAdmin);
  Call add(kvrpc::kOp_kvs_rpc_add_user);
  add.Block(0, Field32(kWriter.user)).Value(1, 1).Block(2, Field32(kvtest::PasswordHash(kWriter.password)));
  ASSERT_EQ(admin->Run(add).result, kOk);
  std::vector<std::unique_ptr<RawRpcClient>> writers;
  for (int i = 0; i < 14; ++i) writers.push_back(Open(kWriter));
  RawRpcClient one_more(data_port_);
  ASSERT_EQ(one_more.Greeting(), 10u);
  ASSERT_TRUE(one_more.Hello(kWriter.user, kvtest::PasswordHash(kWriter.password), 0));
  EXPECT_EQ(one_more.Surface("kvsoos").result, STS_KVS_CONNECTREJECT);
  EXPECT_TRUE(one_more.ClosedByServer(10000));
  std::unique_ptr<RawRpcClient> second_admin = Open(kAdmin);
  Call time(kvrpc::kOp_kvs_time);
  EXPECT_EQ(second_admin->Run(time).result, kOk);
}

// Whatever a client sends before its surface call, its login has one deadline.
TEST_F(KvsHostilePeers, ALoginThatKeepsTalkingEndsAtItsDeadline) {
  StartServer(true);
  RawRpcClient talker(data_port_);
  ASSERT_EQ(talker.Greeting(), 10u);
  ASSERT_TRUE(talker.Hello("nobody", "", 0));
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    Call time(kvrpc::kOp_kvs_time);  // refused before the surface call, but an answer
    closed = !talker.Run(time).replied || talker.ClosedByServer(500);
  }
  EXPECT_TRUE(closed);
}

// A user name that fills its 32-byte field is refused, not taken for the 31-character
// name it begins with.
TEST_F(KvsHostilePeers, AUserNameLongerThanItsFieldIsRefused) {
  StartServer(true);
  std::unique_ptr<RawRpcClient> admin = Open(kAdmin);
  const std::string user(31, 'u');
  Call add(kvrpc::kOp_kvs_rpc_add_user);
  add.Block(0, Field32(user)).Value(1, 2).Block(2, Field32(kvtest::PasswordHash("upass")));
  ASSERT_EQ(admin->Run(add).result, kOk);
  for (const std::string& name : {user, user + "x"}) {
    SCOPED_TRACE(name.size());
    RawRpcClient client(data_port_);
    ASSERT_EQ(client.Greeting(), 10u);
    kvrpc::ClientHello hello;
    std::snprintf(hello.host, sizeof hello.host, "TESTHOST");
    const std::string hash = kvtest::PasswordHash("upass");
    std::memcpy(hello.password_hash, hash.data(), std::min(hash.size(), sizeof hello.password_hash));
    Bytes packet(kvrpc::kHandshakeSize);
    kvrpc::EncodeClientHello(hello, packet.data());
    std::memcpy(packet.data() + 80, name.data(), name.size());  // the user field, NUL-less when full
    ASSERT_TRUE(client.SendPacket(packet));
    Bytes reply;
    ASSERT_TRUE(client.ReceivePacket(&reply));
    EXPECT_EQ(client.Surface("kvsoos").result, name.size() == 31 ? kOk : STS_KVS_INVUSERNAMELEN);
  }
}

// One session's transaction grows by objects of 900 KB that it never commits: past the
// session's transaction budget the server answers QUOTAEXCEEDED and stays within bound.
TEST_F(KvsHostilePeers, ATransactionPastItsBudgetIsRefused) {
  installation_.Set("KVS_TRANSACTION_BUDGET", "32");
  StartServer(false);
  std::unique_ptr<RawRpcClient> client = Open(kAdmin, 1u << 20);
  const uint32_t txn = Begin(*client);
  KvStatus refused = kOk;
  uint64_t held = 0;
  for (int i = 0; i < 200 && refused == kOk; ++i) {
    Call allocate(kvrpc::kOp_kvs_mob_allocate);
    allocate.Value(0, txn).Room(1, 4).Value(2, 1);
    ASSERT_EQ(client->Run(allocate).result, kOk);
    const Bytes section = Word(allocate.Word(1)) + Word(77) + Word(4 + (900 << 10)) + Word(kAttributeTag) +
                          Bytes(900 << 10, 'a') + Word(8) + Word(kRelationshipTag) + Word(0);
    refused = WriteParts(*client, kvrpc::kOp_kvs_mob_create_many, StartWrite(*client, txn), section, true);
    if (refused == kOk) held += section.size();
  }
  EXPECT_EQ(refused, STS_KVS_QUOTAEXCEEDED);
  EXPECT_LE(held, 32u << 20);
  EXPECT_GE(held, 28u << 20);
  ExpectAliveAndWithinBound("with the transaction open");
}

// A lock wait asked for an hour ends at the server's cap.
TEST_F(KvsHostilePeers, ALockWaitIsCappedByTheServer) {
  installation_.Set("KVS_MAX_LOCK_WAIT", "1");
  StartServer(false);
  std::unique_ptr<RawRpcClient> holder = Open(kAdmin);
  const uint32_t oid = Create(*holder, 1, 16)[0];
  std::unique_ptr<RawRpcClient> waiter = Open(kAdmin);
  auto lock = [oid](RawRpcClient& client, uint32_t txn, uint32_t wait_seconds) {
    Call locks(kvrpc::kOp_kvs_mob_locks);
    locks.Value(0, txn).Words(1, {oid, 2}).Value(2, 1).Value(3, wait_seconds);
    return client.Run(locks);
  };
  ASSERT_EQ(lock(*holder, Begin(*holder), 0).result, kOk);
  const Outcome waited = lock(*waiter, Begin(*waiter), 3600);
  ASSERT_TRUE(waited.replied);
  EXPECT_EQ(waited.result, STS_KVS_LOCKTIMEOUT);
}

// One section of 200,000 successors and then 8,000 removes of every 25th: served, and
// the list holds what is left.
TEST_F(KvsHostilePeers, ASectionRemovingThousandsFromALongListIsServed) {
  uint32_t oid = 0;
  uint32_t txn = 0;
  std::unique_ptr<RawRpcClient> client = OpenWithAnObject(&oid, &txn);
  constexpr uint32_t kSuccessors = 200000;
  constexpr uint32_t kRemoves = 8000;
  Bytes section = Word(oid) + Bytes{7} + Word(1) + Word(kSuccessors);
  section.reserve(section.size() + 4 * kSuccessors + 13 * kRemoves + 1);
  for (uint32_t i = 0; i < kSuccessors; ++i) section = std::move(section) + Word(100 + i);
  for (uint32_t i = 0; i < kRemoves; ++i) section = std::move(section) + Bytes{8} + Word(1) + Word(1) + Word(100 + 25 * i);
  section.push_back(0);
  EXPECT_EQ(CommitUpdates(*client, oid, txn, section), 8u + 8u + (kSuccessors - kRemoves) * 4u);
  ExpectAliveAndWithinBound("after the section");
}

}  // namespace
