// Tests of the object manager against a scripted server: the version check at connect,
// what a failed connect leaves, the read-only user, transactions, version access and the
// bootstrap of a database without meta-schema.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvobjects/context.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objman.h"
#include "scripted_peer.h"

namespace objman_connect_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;

// Passed to each connect and each bootstrap in these tests.
constexpr const char* kHost = "127.0.0.1";
// The tests look for this name in the error text when a connect or bootstrap reports
// STS_KORVANE_DBNOTINIT, so that message must name the database.
constexpr const char* kDatabase = "ShopDB";
constexpr uint32_t kTransfer = 65064;
// The handle the scripted kvs_tran_start hands out. An abort is checked by comparing the handle
// the server received with this value.
constexpr int32_t kTransaction = 77;
// Bit in the flags word answered by kvs_mob_replicate_info that makes InitializeDatabase refuse
// the database.
constexpr int32_t kReplicatedFlag = 0x2000;

// What the scripted server holds; handlers run on the server's thread.
struct ServerState {
  // Guards the dictionary alone: the test thread changes it while a handler may be looking a key
  // up. The other fields are atomics and need no lock.
  std::mutex mutex;
  // The pair of versions a connect accepts. One step away from either number is refused as
  // incompatible, and a missing key counts as a database that is not initialized.
  std::map<std::string, int32_t> dictionary{{"dump-version", 9}, {"meta-schema-version", 2}};
  // 0 makes the connected user read-only; the tests use 1 for a user who may switch to a writing
  // mode.
  std::atomic<int32_t> privileges{1};
  // The server's present time. It starts later than schema_time, so a schema cached at 1000 is
  // newer than the last change at 900 and a transaction start keeps it. Raising schema_time above
  // the cached time forces a reload.
  std::atomic<int32_t> now{1000};
  std::atomic<int32_t> schema_time{900};
  // Status answered by kvs_tran_start. The handlers here use 1 for success.
  std::atomic<KvStatus> tran_start_result{1};
  // Starts at a value no test passes as a priority, so a match shows that the request really
  // arrived.
  std::atomic<uint32_t> priority_seen{0xFFFFFFFF};
  std::atomic<uint32_t> aborted{0};
  // Starts at -1 because 0 is a real request: it asks for the present time.
  std::atomic<int32_t> qtran_asked{-1};
  std::atomic<int32_t> replication_flags{0};
  std::atomic<KvStatus> oos_init_result{1};
  // Starts at a value other than 0 and 1, so reading 1 afterwards proves that the commit request
  // carried the flag.
  std::atomic<uint32_t> commit_schema_modified{0xFFFFFFFF};
};

// Fixture that connects a real KvContext to a scripted server in the same process. The constructor
// installs default answers good enough for a connect without schema load, a transaction and a
// version access. A test then changes server_ to alter an answer, or calls Handle again to put
// another handler in place. The meta-schema has no default handler, so a load fails unless the
// test calls ServePredefinedObjects.
class ObjManTest : public ::testing::Test {
 protected:
  ObjManTest() : settings_(peer_) {
    ServerState* s = &server_;
    peer_.Handle("kvs_rpc_get_user_info", [s](PeerCall& call) -> KvStatus {
      call.SetWord(2, s->privileges.load());
      return KvStatus{1};
    });
    peer_.Handle("kvs_install_process_handler", [](PeerCall&) -> KvStatus { return KvStatus{1}; });
    // The key is built from its bytes and the length in argument 4, so no terminating zero is
    // relied on. An absent key yields STS_KVS_KEYNOTFOUND, which the client reports as
    // STS_KORVANE_DBNOTINIT.
    peer_.Handle("kvs_dict_eval", [s](PeerCall& call) -> KvStatus {
      const std::string key(reinterpret_cast<const char*>(call.Bytes(3)), call.Value(4));
      std::lock_guard<std::mutex> lock(s->mutex);
      auto it = s->dictionary.find(key);
      if (it == s->dictionary.end()) return STS_KVS_KEYNOTFOUND;
      call.SetWord(5, it->second);
      return KvStatus{1};
    });
    peer_.Handle("kvs_time", [s](PeerCall& call) -> KvStatus {
      call.SetWord(0, s->now.load());
      return KvStatus{1};
    });
    peer_.Handle("kvs_oos_schema_time", [s](PeerCall& call) -> KvStatus {
      call.SetWord(0, s->schema_time.load());
      return KvStatus{1};
    });
    // The handle is written even when tran_start_result is a failure. The test of disabled
    // transactions then shows that the client goes by the status and keeps no handle from a
    // refused start.
    peer_.Handle("kvs_tran_start", [s](PeerCall& call) -> KvStatus {
      s->priority_seen = call.Value(2);
      call.SetWord(1, kTransaction);
      return s->tran_start_result.load();
    });
    peer_.Handle("kvs_tran_abort", [s](PeerCall& call) -> KvStatus {
      s->aborted = call.Value(0);
      return KvStatus{1};
    });
    // Word 0 is both request and answer. Asked 0, the server picks its present time, such as 1000;
    // asked 500, it grants 500 unchanged.
    peer_.Handle("kvs_qtran_start", [s](PeerCall& call) -> KvStatus {
      const int32_t asked = call.Word(0);
      s->qtran_asked = asked;
      call.SetWord(0, asked == 0 ? s->now.load() : asked);
      return KvStatus{1};
    });
    peer_.Handle("kvs_qtran_end", [](PeerCall&) -> KvStatus { return KvStatus{1}; });
    // Knows a single version name, which stands for time 500. That is older than the schema time
    // of a connect at 1000, so opening it needs the schema as of 500.
    peer_.Handle("kvs_stime_lookup", [](PeerCall& call) -> KvStatus {
      const std::string name(reinterpret_cast<const char*>(call.Bytes(0)), call.Value(1));
      if (name != "release-1") return STS_KVS_NOSUCHSTIME;
      call.SetWord(2, 500);
      return KvStatus{1};
    });
    peer_.Handle("kvs_mob_replicate_info", [s](PeerCall& call) -> KvStatus {
      call.SetWord(2, s->replication_flags.load());
      return KvStatus{1};
    });
  }

  // A negative value removes the key, which is how the test cases express a version the database
  // does not have.
  void SetDictionary(const char* key, int32_t value) {
    std::lock_guard<std::mutex> lock(server_.mutex);
    if (value < 0) {
      server_.dictionary.erase(key);
    } else {
      server_.dictionary[key] = value;
    }
  }

  KvStatus Connect(KvContext* context) { return context->Connect(kHost, kDatabase, "user", "secret"); }

  // Must stay declared before peer_, whose handlers hold a pointer to it. Members are destroyed in
  // reverse order, so the peer is gone before the state it answers from.
  ServerState server_;
  ScriptedPeer peer_;
  // Built from peer_ in the constructor's initializer list, so it has to be declared after it.
  PeerSettings settings_;
};

// Runs six dictionaries through three modes. Four cases move one version by one step from the
// accepted 9 and 2, and two remove a key. Whatever the mode, the refusal must leave the context as
// it was before the connect: no connection, no transaction, read time 0.
TEST_F(ObjManTest, VersionCheckRefusalsLeaveNothingOpen) {
  struct Case {
    int32_t dump;  // -1: key absent
    int32_t meta;
    KvStatus expected;
  } cases[] = {
      {8, 2, STS_KORVANE_INCOMPVERSION}, {10, 2, STS_KORVANE_INCOMPVERSION},
      {9, 1, STS_KORVANE_INCOMPVERSION}, {9, 3, STS_KORVANE_INCOMPVERSION},
      {-1, 2, STS_KORVANE_DBNOTINIT},    {9, -1, STS_KORVANE_DBNOTINIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dump " << c.dump << " meta " << c.meta);
    SetDictionary("dump-version", c.dump);
    SetDictionary("meta-schema-version", c.meta);
    for (int32_t mode : {kKvModeNormal, kKvModeReadOnly, kKvModeSchema}) {
      KvContext context(mode, kTransfer);
      // The peer is shared by all rounds of the loops and its counts add up, so the calls of this
      // connect are found as a difference.
      const int time_calls = peer_.Calls("kvs_time");
      EXPECT_EQ(Connect(&context), c.expected);
      if (c.expected == STS_KORVANE_DBNOTINIT) {
        EXPECT_NE(std::string(KvError()).find(kDatabase), std::string::npos) << KvError();
      } else {
        EXPECT_STREQ(KvError(), "KORVANE-E-INCOMPVERSION, Version is incompatible");
      }
      EXPECT_FALSE(context.Connected());
      EXPECT_EQ(context.State(), INITED);
      EXPECT_EQ(context.TransactionHandle(), 0u);
      EXPECT_EQ(context.ReadTime(), 0u);
      // Mode 0 refuses before reading the server's time; modes 1 and 2 read it first.
      EXPECT_EQ(peer_.Calls("kvs_time") - time_calls, mode == kKvModeNormal ? 0 : 1);
      // An absolute count works here because no round may get as far as loading the meta-schema.
      EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 0);
    }
  }
}

// In modes 1 and 2 a connect still checks the versions and notes the server's time as the schema
// time, but the cache stays empty. The read time used for the check must be back at 0 when the
// connect returns.
TEST_F(ObjManTest, ModeConnectsCheckVersionsWithoutLoadingSchema) {
  for (int32_t mode : {kKvModeReadOnly, kKvModeSchema}) {
    SCOPED_TRACE(mode);
    KvContext context(mode, kTransfer);
    ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(context.State(), CONNECTED);
    EXPECT_EQ(context.SchemaTime(), 1000u);
    EXPECT_EQ(context.ReadTime(), 0u);
    EXPECT_EQ(context.TransactionHandle(), 0u);
    EXPECT_EQ(context.SchemaCount(), 0);
    EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 0);
    EXPECT_EQ(context.Disconnect(), STS_KORVANE_SUCCESS);
    EXPECT_FALSE(context.Connected());
  }
}

TEST_F(ObjManTest, ReadOnlyUserCannotSwitchToWriting) {
  // Set ahead of the connect, so that the answer about the user already carries it.
  server_.privileges = 0;
  KvContext context(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.ReadOnlyUser(), 1);
  for (int32_t mode : {kKvModeNormal, kKvModeSchema, kKvModeNoChecks}) {
    EXPECT_EQ(context.SetDataAccessMode(mode), STS_KORVANE_OPDENIED);
    EXPECT_EQ(context.DataAccessMode(), kKvModeReadOnly);
  }
  // Asking for the mode already in force is granted even to a read-only user.
  EXPECT_EQ(context.SetDataAccessMode(kKvModeReadOnly), STS_KORVANE_SUCCESS);
  context.Disconnect();

  // A user with privileges may switch; mode 2 empties the cache instead of reloading.
  server_.privileges = 1;
  KvContext writer(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&writer), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(writer.ReadOnlyUser(), 0);
  // Moves the clock past the 1000 seen at connect. A schema time of 1200 then shows that the
  // switch asked the server again instead of keeping the old time.
  server_.now = 1200;
  EXPECT_EQ(writer.SetDataAccessMode(kKvModeSchema), STS_KORVANE_SUCCESS);
  EXPECT_EQ(writer.DataAccessMode(), kKvModeSchema);
  EXPECT_EQ(writer.SchemaTime(), 1200u);
  EXPECT_EQ(writer.ReadTime(), 0u);
  EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 0);
  writer.Disconnect();
}

TEST_F(ObjManTest, ModeNinetyNineBeforeConnectIsModeZeroWithoutChecks) {
  KvContext context(kKvModeNormal, kTransfer);
  EXPECT_EQ(context.SetDataAccessMode(kKvModeNoChecks), STS_KORVANE_SUCCESS);
  EXPECT_EQ(context.DataAccessMode(), kKvModeNormal);
  EXPECT_EQ(context.CommitChecksOff(), 1);
  // Without a connection the switch is settled locally, with no request for the server's time.
  EXPECT_EQ(peer_.Calls("kvs_time"), 0);
}

TEST_F(ObjManTest, TransactionStartAndAbortReachTheServer) {
  KvContext context(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  // A successful start must keep this option, while a failed one resets it to 0, as the next test
  // checks.
  context.SetLookupOption(1);
  ASSERT_EQ(context.StartTransaction(3), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(server_.priority_seen.load(), 3u);
  EXPECT_EQ(context.TransactionHandle(), static_cast<uint32_t>(kTransaction));
  EXPECT_EQ(context.LookupOption(), 1u);
  EXPECT_EQ(context.LookupForms(), KvLookupForms::kTransaction);
  // The cached schema is current: nothing is reloaded.
  EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 0);

  // The qualified name calls the abort of KvObjMan itself, bypassing any override in KvContext.
  EXPECT_EQ(context.KvObjMan::Abort(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(server_.aborted.load(), static_cast<uint32_t>(kTransaction));
  EXPECT_EQ(context.TransactionHandle(), 0u);
  context.Disconnect();
}

// Covers the two points at which a start can fail. In the first the server refuses the
// transaction; in the second the schema reload, which comes before the request for a transaction,
// fails. Both must end with transaction handle 0.
TEST_F(ObjManTest, DisabledTransactionsAndFailedReloadsLeaveNoTransaction) {
  KvContext context(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();

  server_.tran_start_result = STS_KVS_TRANDISABLED;
  EXPECT_EQ(context.StartTransaction(0), STS_KORVANE_TRANSDISABLED);
  EXPECT_STREQ(KvError(), "KORVANE-F-TRANSDISABLED, Transaction processing has been disabled");
  EXPECT_EQ(context.TransactionHandle(), 0u);

  // The server's schema moved on and reading it again fails (the scripted server cannot
  // hand out the meta-schema): no transaction is started.
  server_.tran_start_result = 1;
  server_.schema_time = 1500;
  // The refused attempt above is already counted, so the check below compares with this number and
  // not with 0.
  const int starts = peer_.Calls("kvs_tran_start");
  context.SetLookupOption(1);
  EXPECT_NE(context.StartTransaction(0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 1);
  EXPECT_EQ(peer_.Calls("kvs_tran_start"), starts);
  EXPECT_EQ(context.TransactionHandle(), 0u);
  EXPECT_EQ(context.ReadTime(), 0u);
  // The option was set to 1 just before the call; the failed start has cleared it.
  EXPECT_EQ(context.LookupOption(), 0u);
  context.Disconnect();
}

// ResolveVersion turns a version name into a time and opens a version access at it. An empty name
// is refused without asking the server, a null name means the present, and any other name is
// looked up first and its time then requested. After a success the caller has to end the access,
// here with EndVersionAccessKeep.
TEST_F(ObjManTest, VersionNamesResolve) {
  KvContext context(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  int32_t time = -1;

  EXPECT_EQ(context.ResolveVersion("", &time), STS_KORVANE_NOSUCHVERSION);
  EXPECT_EQ(peer_.Calls("kvs_stime_lookup"), 0);
  EXPECT_EQ(peer_.Calls("kvs_qtran_start"), 0);

  ASSERT_EQ(context.ResolveVersion(nullptr, &time), STS_KORVANE_SUCCESS);
  // A null name is sent as time 0, and the server's answer of 1000 is what the caller gets back.
  EXPECT_EQ(server_.qtran_asked.load(), 0);
  EXPECT_EQ(time, 1000);
  EXPECT_EQ(peer_.Calls("kvs_stime_lookup"), 0);
  EXPECT_EQ(context.EndVersionAccessKeep(), STS_KORVANE_SUCCESS);

  ASSERT_EQ(context.ResolveVersion("release-1", &time), STS_KORVANE_SUCCESS);
  // The looked-up time is passed on as the request: release-1 gives 500, and 500 is asked for.
  EXPECT_EQ(server_.qtran_asked.load(), 500);
  EXPECT_EQ(time, 500);
  EXPECT_EQ(context.EndVersionAccessKeep(), STS_KORVANE_SUCCESS);

  EXPECT_EQ(context.ResolveVersion("release-2", &time), STS_KORVANE_NOSUCHVERSION);
  EXPECT_STREQ(KvError(), "KORVANE-E-NOSUCHVERSION, Version \"release-2\" is undefined");
  // Two accesses were opened, for the null name and for release-1. The empty and the unknown name
  // fail before that request.
  EXPECT_EQ(peer_.Calls("kvs_qtran_start"), 2);
  context.Disconnect();
}

// Opening release-1 succeeds on the server, but the schema as of 500 cannot be read because no
// handler serves it. The access already granted must then be ended, or the server would go on
// holding it, and the context returns to CONNECTED.
TEST_F(ObjManTest, VersionAccessWhoseSchemaCannotLoadIsEnded) {
  KvContext context(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_NE(context.StartVersionAccess("release-1"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(context.State(), CONNECTED);
  EXPECT_EQ(context.ReadTime(), 0u);
  EXPECT_EQ(peer_.Calls("kvs_qtran_start"), 1);
  EXPECT_EQ(peer_.Calls("kvs_qtran_end"), 1);
  context.Disconnect();
}

TEST_F(ObjManTest, BootstrapRefusesAReplicatedDatabase) {
  // Sets a second bit beside the replication bit, giving 0x2001, so the refusal has to come from
  // testing the bit and not from comparing the whole word.
  server_.replication_flags = kReplicatedFlag | 1;
  KvContext bootstrap(kKvModeSchema, kTransfer);
  EXPECT_EQ(bootstrap.InitializeDatabase(kHost, kDatabase, "user", "secret"), STS_KORVANE_DBNOTINIT);
  EXPECT_NE(std::string(KvError()).find(kDatabase), std::string::npos) << KvError();
  EXPECT_FALSE(bootstrap.Connected());
  // The refusal comes before a transaction is started, so there is nothing to abort.
  EXPECT_EQ(peer_.Calls("kvs_tran_start"), 0);
  EXPECT_EQ(peer_.Calls("kvs_oos_init"), 0);
}

// STS_KVS_KEYEXISTS from kvs_oos_init means that another client has set up the database in the
// meantime. The caller gets success, yet its own transaction is aborted, since it has nothing to
// add.
TEST_F(ObjManTest, BootstrapThatLostTheRaceCountsAsDone) {
  peer_.Handle("kvs_oos_init", [](PeerCall&) -> KvStatus { return STS_KVS_KEYEXISTS; });
  KvContext bootstrap(kKvModeSchema, kTransfer);
  EXPECT_EQ(bootstrap.InitializeDatabase(kHost, kDatabase, "user", "secret"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(server_.aborted.load(), static_cast<uint32_t>(kTransaction));
  EXPECT_FALSE(bootstrap.Connected());
  EXPECT_EQ(bootstrap.TransactionHandle(), 0u);
}

// Unlike an existing key, lack of memory is a real failure: the caller sees a failing status, but
// the cleanup is the same, with the transaction aborted and the connection closed.
TEST_F(ObjManTest, BootstrapFailureAbortsAndCloses) {
  peer_.Handle("kvs_oos_init", [](PeerCall&) -> KvStatus { return STS_KVS_INSUFMEM; });
  KvContext bootstrap(kKvModeSchema, kTransfer);
  const KvStatus status = bootstrap.InitializeDatabase(kHost, kDatabase, "user", "secret");
  EXPECT_FALSE(KV_STS_SUCCESS(status));
  EXPECT_EQ(server_.aborted.load(), static_cast<uint32_t>(kTransaction));
  EXPECT_FALSE(bootstrap.Connected());
}

// Follows a bootstrap to its commit. The server hands out the object ids, the client sends the
// predefined objects in three kinds of bulk writes, and the commit must say that the schema was
// modified. The handlers just add up the sizes, so the test proves that data was sent, not what it
// contains.
TEST_F(ObjManTest, BootstrapWritesThePredefinedMetaSchemaAndCommits) {
  std::atomic<uint32_t> created_bytes{0};
  std::atomic<uint32_t> entry_point_bytes{0};
  std::atomic<uint32_t> class_bytes{0};
  peer_.Handle("kvs_oos_init", [](PeerCall& call) -> KvStatus {
    // Fills the caller's array with consecutive ids, four bytes each: slot 3 receives 0x103 at
    // byte offset 12.
    for (int32_t i = 0; i < kKvPredefinedSlots; ++i) {
      const uint32_t oid = 0x100 + static_cast<uint32_t>(i);
      std::memcpy(call.Bytes(1) + 4 * i, &oid, 4);
    }
    call.SetCount(2, kKvPredefinedSlots);
    return KvStatus{1};
  });
  peer_.Handle("kvs_att_eps_struct_make", [](PeerCall&) -> KvStatus { return KvStatus{1}; });
  peer_.Handle("kvs_mob_class_struct_make", [](PeerCall&) -> KvStatus { return KvStatus{1}; });
  peer_.Handle("kvs_mob_write_many_start", [](PeerCall& call) -> KvStatus {
    call.SetWord(1, 9);
    return KvStatus{1};
  });
  const std::pair<const char*, std::atomic<uint32_t>*> sections[] = {
      {"kvs_mob_create_many", &created_bytes},
      {"kvs_ep_write_many", &entry_point_bytes},
      {"kvs_mob_class_write_many", &class_bytes},
  };
  for (const auto& section : sections) {
    // Copied to a local pointer so that the handler captures the counter's address and not the
    // loop variable, which is gone by the time the requests arrive.
    std::atomic<uint32_t>* bytes = section.second;
    peer_.Handle(section.first, [bytes](PeerCall& call) -> KvStatus {
      *bytes += call.Value(2);
      return KvStatus{1};
    });
  }
  peer_.Handle("kvs_mob_write_many_end", [](PeerCall&) -> KvStatus { return KvStatus{1}; });
  // Argument 3 is the flag that tells the server whether the transaction changed the schema.
  peer_.Handle("kvs_oos_commit", [this](PeerCall& call) -> KvStatus {
    server_.commit_schema_modified = call.Value(3);
    return KvStatus{1};
  });

  KvContext bootstrap(kKvModeSchema, kTransfer);
  ASSERT_EQ(bootstrap.InitializeDatabase(kHost, kDatabase, "user", "secret"), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(peer_.Calls("kvs_tran_start"), 1);
  EXPECT_EQ(peer_.Calls("kvs_oos_commit"), 1);
  EXPECT_EQ(server_.commit_schema_modified.load(), 1u);
  // The commit has ended the transaction, so an abort after it would be wrong.
  EXPECT_EQ(peer_.Calls("kvs_tran_abort"), 0);
  // The name dictionary's structure is made and every predefined object is sent.
  EXPECT_GE(peer_.Calls("kvs_att_eps_struct_make"), 1);
  // A lower bound of 520 bytes on the total, which holds however many requests the client splits
  // the data into.
  EXPECT_GT(created_bytes.load(), 65u * 8u);
  EXPECT_GT(entry_point_bytes.load(), 0u);
  EXPECT_GT(class_bytes.load(), 0u);
  EXPECT_FALSE(bootstrap.Connected());
  EXPECT_EQ(bootstrap.TransactionHandle(), 0u);
}

// Whether the server still holds the versions of a read time (a status to answer).
using ReadGate = std::function<KvStatus(uint32_t read_time)>;

// A server that holds the predefined objects (without values) and no other schema
// object; read_times collects the read time of each bulk read. A gate, when given, may
// refuse a read at its time.
void ServePredefinedObjects(ScriptedPeer* peer, std::vector<uint32_t>* read_times, std::mutex* mutex,
                            ReadGate gate = nullptr) {
  // Calling an empty std::function throws, so a missing gate is replaced by one that grants every
  // time. The handlers capture the gate by value because they outlive this call; read_times and
  // mutex are captured as pointers and must stay alive as long as requests can come.
  if (!gate) gate = [](uint32_t) -> KvStatus { return KvStatus{1}; };
  peer->Handle("kvs_mob_get_meta_schema_ids", [gate](PeerCall& call) -> KvStatus {
    if (const KvStatus held = gate(call.Value(1)); held != KvStatus{1}) return held;
    for (int32_t i = 0; i < kKvPredefinedCount; ++i) {
      // Ids follow the predefined index, starting at 0x100. The bulk read below relies on this to
      // get from an id back to its index.
      const uint32_t oid = 0x100 + static_cast<uint32_t>(i);
      std::memcpy(call.Bytes(2) + 4 * i, &oid, 4);
    }
    call.SetCount(3, kKvPredefinedCount);
    return KvStatus{1};
  });
  peer->Handle("kvs_mob_read_start", [read_times, mutex, gate](PeerCall& call) -> KvStatus {
    // The gate comes before the time is recorded, so read_times lists the reads that were granted
    // and omits refused ones.
    if (const KvStatus held = gate(call.Value(4)); held != KvStatus{1}) return held;
    {
      std::lock_guard<std::mutex> lock(*mutex);
      read_times->push_back(call.Value(4));
    }
    // Turns the table of predefined objects, which ends at the row marked kKvNotPredefined, into a
    // lookup of kinds by index.
    int32_t kind_of[kKvPredefinedCount] = {};
    for (int32_t r = 0; KvPredefinedObjects[r].index != kKvNotPredefined; ++r) {
      kind_of[KvPredefinedObjects[r].index] = KvPredefinedObjects[r].kind;
    }
    const uint32_t count = call.Value(2);
    const uint32_t* oids = reinterpret_cast<const uint32_t*>(call.Bytes(1));
    std::vector<uint32_t> words;
    // Each object is answered with four words: its id, the id of its class, the relationship tag
    // and a zero for no values. An object with index 5 and kind 1 becomes 0x105, 0x101, the tag
    // and 0.
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t index = static_cast<int32_t>(oids[i]) - 0x100;
      words.push_back(oids[i]);
      words.push_back(0x100 + static_cast<uint32_t>(kind_of[index]));
      words.push_back(kKvRelationshipTag);
      words.push_back(0);
    }
    std::memcpy(call.Bytes(5), words.data(), 4 * words.size());
    // The count is in bytes, not words: three objects make 12 words, so 48 bytes.
    call.SetCount(6, static_cast<int32_t>(4 * words.size()));
    call.SetWord(3, 1);
    // Ending the stream with the first answer means the whole result is in it, so the client needs
    // no further read and no handler for one.
    return STS_KVS_ENDOFSTREAM;
  });
  // An empty extent whose stream ends at once: the server has no schema objects beyond the
  // predefined ones.
  peer->Handle("kvs_mob_class_enum_start", [gate](PeerCall& call) -> KvStatus {
    if (const KvStatus held = gate(call.Value(1)); held != KvStatus{1}) return held;
    call.SetWord(2, 1);
    call.SetCount(5, 0);
    return STS_KVS_ENDOFSTREAM;
  });
}

// Follows the cached schema through its life: loaded at connect, reloaded when a transaction start
// finds it outdated, and replaced by an older one for a version access. SchemaTime tells which
// state of the schema is cached, while ReadTime is nonzero just while the version access is open.
TEST_F(ObjManTest, NormalConnectLoadsTheMetaSchemaAndReloadsWhenItMoves) {
  std::vector<uint32_t> read_times;
  std::mutex read_times_mutex;
  ServePredefinedObjects(&peer_, &read_times, &read_times_mutex);
  KvContext context(kKvModeNormal, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.State(), CONNECTED);
  EXPECT_EQ(context.SchemaTime(), 1000u);
  EXPECT_EQ(context.ReadTime(), 0u);
  KvObjHandle* name = context.Predefined(kKvPdName);
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->Has(kKvStPredefined));
  EXPECT_EQ(name->Freeze(), 1u);
  ASSERT_NE(context.Predefined(kKvPdClass), nullptr);
  // KvClass is an instance of itself, so its class pointer must lead back to the same cached
  // object.
  EXPECT_EQ(context.Predefined(kKvPdClass)->Class(), context.Predefined(kKvPdClass));
  // Every extent but KvObject's is enumerated.
  EXPECT_EQ(peer_.Calls("kvs_mob_class_enum_start"), 9);

  // A transaction start after a schema change reads the meta-schema again.
  server_.schema_time = 1100;
  // The reload reads at the server's present time, not at the time of the change, which is why the
  // schema time becomes 1200 and not 1100.
  server_.now = 1200;
  ASSERT_EQ(context.StartTransaction(0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 2);
  EXPECT_EQ(context.SchemaTime(), 1200u);
  EXPECT_EQ(context.ReadTime(), 0u);
  // Schema objects the transaction used enter once and are forgotten at its end.
  KvObjHandle* used = context.Predefined(kKvPdName);
  ASSERT_NE(used, nullptr);
  context.MarkSchemaRead(used);
  context.MarkSchemaRead(used);
  ASSERT_NE(context.SchemaRead(), nullptr);
  EXPECT_EQ(context.SchemaRead()->Count(), 1);
  EXPECT_TRUE(used->Has(kKvStSchemaRead));
  EXPECT_EQ(context.KvObjMan::Abort(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(context.SchemaRead()->Count(), 0);
  EXPECT_FALSE(used->Has(kKvStSchemaRead));

  // A version older than the cached schema reads the schema as of that version.
  ASSERT_EQ(context.StartVersionAccess("release-1"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.State(), VERSIONMODE);
  EXPECT_EQ(context.ReadTime(), 500u);
  EXPECT_EQ(context.SchemaTime(), 500u);
  {
    // The handler appends to the list on the server's thread, so the test reads it under the same
    // mutex.
    std::lock_guard<std::mutex> lock(read_times_mutex);
    EXPECT_EQ(read_times, (std::vector<uint32_t>{1000, 1200, 500}));
  }
  EXPECT_EQ(context.EndVersionAccess(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(context.ReadTime(), 0u);
  // The two loads held their time with a version access of their own, and ended it.
  EXPECT_EQ(peer_.Calls("kvs_qtran_start"), 3);
  // The third access is the one for release-1. Equal counts of starts and ends show that none was
  // left open.
  EXPECT_EQ(peer_.Calls("kvs_qtran_end"), 3);
  EXPECT_EQ(context.Disconnect(), STS_KORVANE_SUCCESS);
  EXPECT_FALSE(context.Connected());
}

// Read statements open one version access after another; while nothing is committed the
// time stays, and with it the server's schema time: it is asked once per time, and a
// schema change (which moves the time) is still seen.
TEST_F(ObjManTest, VersionAccessesAtOneTimeAskTheSchemaTimeOnce) {
  std::vector<uint32_t> read_times;
  std::mutex read_times_mutex;
  ServePredefinedObjects(&peer_, &read_times, &read_times_mutex);
  KvContext context(kKvModeNormal, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  // An ASSERT inside a lambda leaves the lambda and not the test, so after a failure here the
  // later checks still run.
  const auto access = [&context] {
    ASSERT_EQ(context.StartVersionAccess(nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(context.EndVersionAccess(), STS_KORVANE_SUCCESS) << KvError();
  };
  access();
  access();
  access();
  EXPECT_EQ(peer_.Calls("kvs_qtran_start"), 1 + 3);  // the connect's load, then the three
  // All three accesses got time 1000, so the answer to the first served the other two.
  EXPECT_EQ(peer_.Calls("kvs_oos_schema_time"), 1);

  // Both values move together, as they would when a schema change is committed. The new time makes
  // the client ask again, and 1300 being later than the cached 1000 makes it reload.
  server_.schema_time = 1300;
  server_.now = 1300;
  access();
  EXPECT_EQ(peer_.Calls("kvs_oos_schema_time"), 2);
  EXPECT_EQ(context.SchemaTime(), 1300u) << "the changed schema is read";
  EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 2);
  access();
  EXPECT_EQ(peer_.Calls("kvs_oos_schema_time"), 2);

  // A new connection asks again, even at the same time.
  ASSERT_EQ(context.Disconnect(), STS_KORVANE_SUCCESS);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  access();
  // The time is still 1300, so the extra request shows that the remembered answer did not outlive
  // the old connection.
  EXPECT_EQ(peer_.Calls("kvs_oos_schema_time"), 3);
  EXPECT_EQ(context.Disconnect(), STS_KORVANE_SUCCESS);
}

// A busy server: right after each time it hands out, another client commits and a
// checkpoint drops the versions of every older time that no version access holds. Each
// load of the meta-schema (at connect, at a mode switch, after a schema change, after an
// abort) and the version check of a connect in mode 1 still succeed.
TEST_F(ObjManTest, SchemaReadsSurviveCheckpointsBetweenTheirRequests) {
  // Guards horizon and held, which the handlers below share.
  std::mutex mutex;
  int32_t horizon = 0;  // older times are dropped, unless held
  int32_t held = 0;     // the time the version access holds; 0: none
  // The caller must hold the mutex. With now at 1000 it sets both now and horizon to 1001, so the
  // 1000 just handed out is already too old to read unless a version access holds it.
  const auto commit_and_checkpoint = [this, &horizon] { horizon = ++server_.now; };
  // Grants time 0, times not older than the horizon and the held time. It takes the mutex itself,
  // so it must not be called with the mutex held.
  const ReadGate gate = [&](uint32_t time) -> KvStatus {
    std::lock_guard<std::mutex> lock(mutex);
    const bool kept = time == 0 || static_cast<int32_t>(time) >= horizon || static_cast<int32_t>(time) == held;
    return kept ? KvStatus{1} : STS_KVS_INACCLTIME;
  };
  peer_.Handle("kvs_time", [&](PeerCall& call) -> KvStatus {
    std::lock_guard<std::mutex> lock(mutex);
    // The time is answered before the clock moves, so it is outdated as soon as the client has it.
    // A read at a time obtained this way fails here.
    call.SetWord(0, server_.now.load());
    commit_and_checkpoint();
    return KvStatus{1};
  });
  peer_.Handle("kvs_qtran_start", [&](PeerCall& call) -> KvStatus {
    std::lock_guard<std::mutex> lock(mutex);
    const int32_t asked = call.Word(0);
    // Asking to hold a time obtained earlier comes too late as well. A load succeeds by asking for
    // 0 and reading at the time the server chose and holds.
    if (asked != 0 && asked < horizon) return STS_KVS_INACCLTIME;
    // Has to be set before the checkpoint below, which otherwise would drop the time just granted.
    held = asked == 0 ? server_.now.load() : asked;
    call.SetWord(0, held);
    commit_and_checkpoint();
    return KvStatus{1};
  });
  peer_.Handle("kvs_qtran_end", [&](PeerCall&) -> KvStatus {
    std::lock_guard<std::mutex> lock(mutex);
    held = 0;
    return KvStatus{1};
  });
  // Takes the place of the fixture's handler, so that the version check too is refused when it
  // reads at a time that was dropped.
  peer_.Handle("kvs_dict_eval", [&](PeerCall& call) -> KvStatus {
    if (const KvStatus kept = gate(call.Value(2)); kept != KvStatus{1}) return kept;
    call.SetWord(5, std::string(reinterpret_cast<const char*>(call.Bytes(3)), call.Value(4)) == "dump-version" ? 9 : 2);
    return KvStatus{1};
  });
  std::vector<uint32_t> read_times;
  std::mutex read_times_mutex;
  ServePredefinedObjects(&peer_, &read_times, &read_times_mutex, gate);

  KvContext context(kKvModeNormal, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.SchemaTime(), 1000u);
  EXPECT_NE(context.Predefined(kKvPdName), nullptr);

  server_.schema_time = 5000;  // changed since: a transaction start reads the schema again
  ASSERT_EQ(context.StartTransaction(0), STS_KORVANE_SUCCESS) << KvError();
  // Each version access moves the clock by one, so the schema times 1000, 1001, 1002 and 1003 show
  // that each load opened exactly one and that nothing else advanced the clock in between.
  EXPECT_EQ(context.SchemaTime(), 1001u);
  context.SetTransactionHandle(0);  // ended on the server: the abort reads the schema again
  EXPECT_EQ(context.KvObjMan::Abort(), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.SchemaTime(), 1002u);
  EXPECT_EQ(context.SetDataAccessMode(kKvModeNormal), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.SchemaTime(), 1003u);
  EXPECT_EQ(context.ReadTime(), 0u);
  {
    std::lock_guard<std::mutex> lock(read_times_mutex);
    EXPECT_EQ(read_times, (std::vector<uint32_t>{1000, 1001, 1002, 1003}));
  }
  EXPECT_EQ(peer_.Calls("kvs_qtran_end"), peer_.Calls("kvs_qtran_start"));
  EXPECT_EQ(context.Disconnect(), STS_KORVANE_SUCCESS);

  // Mode 1 loads no schema, so what has to survive the checkpoints here is the reading of the two
  // versions.
  KvContext reader(kKvModeReadOnly, kTransfer);
  ASSERT_EQ(Connect(&reader), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(reader.Disconnect(), STS_KORVANE_SUCCESS);
}

// Three cache operations on a loaded meta-schema: checking the arguments of an entry point call,
// freeing objects, and the debug reset. The served objects have no values, so the test adds the
// relationships it needs to the cached objects by hand.
TEST_F(ObjManTest, EntryPointArgumentsFreeObjectsAndDebugReset) {
  std::vector<uint32_t> read_times;
  std::mutex read_times_mutex;
  ServePredefinedObjects(&peer_, &read_times, &read_times_mutex);
  KvContext context(kKvModeNormal, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();

  const KvOid name = context.PredefinedOid(kKvPdName);
  const KvOid class_class = context.PredefinedOid(kKvPdClass);
  // Neither 0 nor 1, so the checks below prove that the call stored a result.
  int has = -1;
  // KvClass has no attributes yet, so the name attribute is not found on it.
  EXPECT_EQ(context.CheckEntryPointArgs("abc", 3, name, class_class, &has), STS_KORVANE_NOSUCHCLASSATT);
  // Give KvClass the attribute and the attribute its dictionary.
  const KvOid dictionary = context.PredefinedOid(kKvPdNameDictionary);
  ASSERT_TRUE(context.Predefined(kKvPdClass)
                  ->AddRelValue(context.PredefinedOid(kKvPdAttributes), 0)
                  ->InitPredefined(1, &name));
  EXPECT_EQ(context.CheckEntryPointArgs("abc", 3, name, class_class, &has), STS_KORVANE_SUCCESS) << KvError();
  // The attribute is now known but has no dictionary, so the arguments are valid and the answer is
  // that there is no entry point.
  EXPECT_EQ(has, 0);
  ASSERT_TRUE(context.Predefined(kKvPdName)
                  ->AddRelValue(context.PredefinedOid(kKvPdEntryPoint), 0)
                  ->InitPredefined(1, &dictionary));
  EXPECT_EQ(context.CheckEntryPointArgs("abc", 3, name, 0, &has), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(has, 1);

  // Only unchanged ordinary instances leave the cache.
  auto* unchanged = new KvInstanceObj();
  unchanged->SetOid(0x9001);
  context.Insert(unchanged, kKvKindInstance);
  auto* changed = new KvInstanceObj();
  changed->SetOid(0x9002);
  changed->SetStateBits(kKvStAttributesChanged);
  context.Insert(changed, kKvKindInstance);
  // One id for each outcome: an unchanged instance that is freed, a changed one that stays, an id
  // not in the cache that is ignored without an error, and a schema object that stays.
  const KvOid to_free[] = {0x9001, 0x9002, 0x9003, name};
  EXPECT_EQ(context.FreeObjects(4, to_free), STS_KORVANE_SUCCESS);
  EXPECT_EQ(context.Lookup(0x9001), nullptr);
  EXPECT_EQ(context.Lookup(0x9002), changed);
  EXPECT_NE(context.Lookup(name), nullptr);

  // A debug reset ends the open transaction on the server.
  ASSERT_EQ(context.StartTransaction(0), STS_KORVANE_SUCCESS) << KvError();
  // The state is set by hand so that the reset finds the context inside a transaction.
  context.SetState(TRANSACTION);
  EXPECT_EQ(context.DebugReset(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(server_.aborted.load(), static_cast<uint32_t>(kTransaction));
  EXPECT_EQ(context.TransactionHandle(), 0u);
  // This object survived FreeObjects because it was changed; the reset drops it all the same.
  EXPECT_EQ(context.Lookup(0x9002), nullptr);
  context.Disconnect();
}

TEST_F(ObjManTest, ModeSwitchWhileConnectedReloadsForZeroAndEmptiesOtherwise) {
  std::vector<uint32_t> read_times;
  std::mutex read_times_mutex;
  ServePredefinedObjects(&peer_, &read_times, &read_times_mutex);
  KvContext context(kKvModeSchema, kTransfer);
  ASSERT_EQ(Connect(&context), STS_KORVANE_SUCCESS) << KvError();
  // A connect in mode 2 loads nothing, so there is no predefined object to find yet.
  EXPECT_EQ(context.Predefined(kKvPdName), nullptr);

  server_.now = 1300;
  ASSERT_EQ(context.SetDataAccessMode(kKvModeNormal), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_NE(context.Predefined(kKvPdName), nullptr);
  EXPECT_EQ(context.SchemaTime(), 1300u);
  EXPECT_EQ(context.ReadTime(), 0u);
  {
    std::lock_guard<std::mutex> lock(read_times_mutex);
    // The single entry shows that the load came from the switch, at the new time 1300, and not
    // from the connect at 1000.
    EXPECT_EQ(read_times, (std::vector<uint32_t>{1300}));
  }

  // 99 is stored as 0 with the commit checks off, and empties the cache like 1 and 2.
  ASSERT_EQ(context.SetDataAccessMode(kKvModeNoChecks), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(context.DataAccessMode(), kKvModeNormal);
  EXPECT_EQ(context.CommitChecksOff(), 1);
  EXPECT_EQ(context.Predefined(kKvPdName), nullptr);
  // Still the one load from the switch to mode 0. Although 99 is stored as mode 0 too, it does not
  // reload.
  EXPECT_EQ(peer_.Calls("kvs_mob_get_meta_schema_ids"), 1);
  context.Disconnect();
}

}  // namespace objman_connect_test
