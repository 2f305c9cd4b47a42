// The limits that keep one client within bounds, called in-process: identifiers per
// transaction and session, bulk reads that collapse repeated objects and keep to their
// budget, bulk-write sections applied part by part (entries cut between parts held
// against the session's and the server's budget, a refusal coming with its part),
// relationship changes counted per section, entry-point sections (whole or in parts,
// unique keys refused), and the privilege table that every call passes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "credential_guard.h"
#include "handler_args.h"
#include "kvs_test_env.h"
#include "login_waits.h"
#include "memory_budget.h"
#include "privileges.h"
#include "server.h"
#include "server_limits.h"
#include "session.h"
#include "wait_for.h"
#include "wire_sections.h"

namespace kvs::testing {
namespace {

constexpr KvStatus kOk = 1;
KvStatus E(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

std::string Word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// A creation entry: the object, its class, an attribute block of `payload` bytes and an
// empty relationship block, each with its size in front.
std::string Creation(uint32_t oid, uint32_t payload) {
  return Word(oid) + Word(77) + Word(4 + payload) + Word(kAttributeTag) + std::string(payload, 'a') + Word(8) +
         Word(kRelationshipTag) + Word(0);
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  void Start(const ServerLimits& limits) {
    installation_.WriteConfig("limits", false);
    ServerOptions options;
    options.action = "initialize";
    options.limits = limits;
    server_ = StartServer("limits", options);
    ASSERT_NE(server_, nullptr);
    for (SessionIdentity* session : {&first_, &second_}) {
      session->privilege = kPrivilegeAdministrator;
      session->surface = "kvsoos";
    }
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    server_->object_sessions().End(&first_);
    server_->object_sessions().End(&second_);
    EXPECT_EQ(server_->memory_budget().used(), 0u);
    EXPECT_EQ(server_->transaction_budget().used(), 0u);
  }

  KvStatus Call(kvrpc::OpId id, Args& args, SessionIdentity* session = nullptr) {
    return CallHandler(*server_, session != nullptr ? *session : first_, id, args);
  }

  uint32_t Begin(SessionIdentity* session = nullptr) {
    Args args(kvrpc::kOp_kvs_tran_start);
    args.Words(1, {0}, RPC_ARG_OUT);
    EXPECT_EQ(Call(kvrpc::kOp_kvs_tran_start, args, session), kOk);
    return args.Out(1);
  }

  KvStatus Allocate(uint32_t txn, uint32_t count, std::vector<uint32_t>* oids = nullptr,
                    SessionIdentity* session = nullptr) {
    Args args(kvrpc::kOp_kvs_mob_allocate);
    args.V(0, txn).Words(1, std::vector<uint32_t>(count), RPC_ARG_OUT).V(2, count);
    const KvStatus status = Call(kvrpc::kOp_kvs_mob_allocate, args, session);
    if (oids != nullptr) {
      oids->resize(count);
      std::memcpy(oids->data(), args.blocks[1].data(), 4 * size_t{count});
    }
    return status;
  }

  uint32_t StartWrite(uint32_t txn, SessionIdentity* session = nullptr) {
    Args args(kvrpc::kOp_kvs_mob_write_many_start);
    args.V(0, txn).Words(1, {0}, RPC_ARG_INOUT).V(2, 0);
    EXPECT_EQ(Call(kvrpc::kOp_kvs_mob_write_many_start, args, session), kOk);
    return args.Out(1);
  }

  KvStatus WritePart(kvrpc::OpId op, uint32_t handle, const std::string& part, bool last,
                     SessionIdentity* session = nullptr) {
    Args args(op);
    args.V(0, handle).Ref(1, part).V(2, static_cast<uint32_t>(part.size())).V(3, last ? 1 : 0);
    return Call(op, args, session);
  }

  KvStatus EndWrite(uint32_t handle, SessionIdentity* session = nullptr) {
    Args args(kvrpc::kOp_kvs_mob_write_many_end);
    args.V(0, handle).Words(1, {0}, RPC_ARG_OUT).Words(2, {0}, RPC_ARG_OUT);
    args.Ref(3, std::string(64, '\0'), RPC_ARG_OUT).Words(4, {64}, RPC_ARG_INOUT).Words(5, {0}, RPC_ARG_OUT);
    return Call(kvrpc::kOp_kvs_mob_write_many_end, args, session);
  }

  // write_many_end's failing object and message.
  void EndWithFailure(uint32_t handle, uint32_t* failing, std::string* message) {
    Args args(kvrpc::kOp_kvs_mob_write_many_end);
    args.V(0, handle).Words(1, {0}, RPC_ARG_OUT).Words(2, {0}, RPC_ARG_OUT);
    args.Ref(3, std::string(64, '\0'), RPC_ARG_OUT).Words(4, {64}, RPC_ARG_INOUT).Words(5, {0}, RPC_ARG_OUT);
    ASSERT_EQ(Call(kvrpc::kOp_kvs_mob_write_many_end, args), kOk);
    *failing = args.Out(1);
    *message = args.blocks[3].substr(0, args.Out(4));
  }

  // The section in parts of `part` bytes, each answered before the next goes: the
  // status of the last part, or of the first refused (whose number, from 0, goes to
  // `*refused_part`).
  KvStatus SendInParts(kvrpc::OpId op, uint32_t handle, const std::string& section, size_t part,
                       size_t* refused_part = nullptr) {
    for (size_t at = 0, number = 0;; at += part, ++number) {
      const bool last = at + part >= section.size();
      const KvStatus status = WritePart(op, handle, section.substr(at, part), last);
      if (status != kOk && refused_part != nullptr) *refused_part = number;
      if (last || status != kOk) return status;
    }
  }

  KvStatus Commit(uint32_t txn) {
    Args commit(kvrpc::kOp_kvs_tran_commit);
    commit.V(0, txn).Words(1, {0}, RPC_ARG_OUT);
    return Call(kvrpc::kOp_kvs_tran_commit, commit);
  }

  // Objects of `payload` bytes of attributes each, committed.
  std::vector<uint32_t> Objects(uint32_t count, uint32_t payload) {
    const uint32_t txn = Begin();
    std::vector<uint32_t> oids;
    EXPECT_EQ(Allocate(txn, count, &oids), kOk);
    std::string section;
    for (uint32_t oid : oids) section += Creation(oid, payload);
    EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_create_many, StartWrite(txn), section, true), kOk);
    EXPECT_EQ(Commit(txn), kOk);
    return oids;
  }

  // A bulk read of `oids`: its status and the length of its first part.
  KvStatus ReadStart(const std::vector<uint32_t>& oids, uint32_t* length, uint32_t* handle) {
    Args args(kvrpc::kOp_kvs_mob_read_start);
    args.V(0, 0).Words(1, oids).V(2, static_cast<uint32_t>(oids.size())).Words(3, {0}, RPC_ARG_OUT);
    args.Ref(5, std::string(1 << 20, '\0'), RPC_ARG_OUT).Words(6, {1u << 20}, RPC_ARG_INOUT);
    const KvStatus status = Call(kvrpc::kOp_kvs_mob_read_start, args);
    *length = args.Out(6);
    *handle = args.Out(3);
    return status;
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  SessionIdentity first_;
  SessionIdentity second_;
};

// Identifiers a user holds unused are counted over all its sessions: a new connection
// does not start afresh, and those its committed objects took count no more.
TEST_F(ServerLimitsTest, IdentifiersAreCappedPerTransactionAndPerUserAcrossSessions) {
  ServerLimits limits;
  limits.ids_per_transaction = 10;
  limits.unused_ids_per_user = 15;
  Start(limits);
  first_.user = second_.user = "loader";
  EXPECT_EQ(Objects(10, 8).size(), 10u);  // used: nothing stays counted
  const uint32_t txn = Begin();
  EXPECT_EQ(Allocate(txn, 8), kOk);
  EXPECT_EQ(Allocate(txn, 3), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(Allocate(txn, 2), kOk);
  const uint32_t next = Begin();
  EXPECT_EQ(Allocate(next, 6), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(Allocate(next, 5), kOk);
  // The session ends and the user comes back on another: the count goes on.
  server_->object_sessions().End(&first_);
  EXPECT_EQ(Allocate(Begin(&second_), 1, nullptr, &second_), STS_KVS_QUOTAEXCEEDED);
  // Another user has a count of its own.
  SessionIdentity other;
  other.user = "other";
  other.privilege = kPrivilegeAdministrator;
  other.surface = "kvsoos";
  EXPECT_EQ(Allocate(Begin(&other), 10, nullptr, &other), kOk);
  server_->object_sessions().End(&other);
}

// The data write calls carry into a transaction stays counted until it ends: past the
// session's transaction budget a call is refused, and the end gives it all back.
TEST_F(ServerLimitsTest, TransactionDataKeepsToTheSessionsTransactionBudget) {
  ServerLimits limits;
  limits.transaction_budget_bytes = 1 << 20;
  Start(limits);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "aborted");
    const uint32_t txn = Begin();
    std::vector<uint32_t> oids;
    ASSERT_EQ(Allocate(txn, 8, &oids), kOk);
    KvStatus status = kOk;
    size_t made = 0;
    for (; made < oids.size() && status == kOk; ++made) {
      status = WritePart(kvrpc::kOp_kvs_mob_create_many, StartWrite(txn), Creation(oids[made], 300 << 10), true);
    }
    EXPECT_EQ(status, STS_KVS_QUOTAEXCEEDED);
    EXPECT_EQ(made, 4u);  // three fit in 1 MB, the fourth does not
    EXPECT_GT(server_->transaction_budget().used(), 900u << 10);
    if (commit) {
      EXPECT_EQ(Commit(txn), kOk);
    } else {
      Args abort(kvrpc::kOp_kvs_tran_abort);
      abort.V(0, txn);
      EXPECT_EQ(Call(kvrpc::kOp_kvs_tran_abort, abort), kOk);
    }
    EXPECT_EQ(server_->transaction_budget().used(), 0u);
  }
}

TEST_F(ServerLimitsTest, BulkReadsTakeEachObjectOnceAndKeepToTheirBudget) {
  ServerLimits limits;
  limits.bulk_read_budget_bytes = 100 << 10;
  Start(limits);
  const std::vector<uint32_t> oids = Objects(3, 40 << 10);
  uint32_t length = 0;
  uint32_t handle = 0;
  // One object named 8000 times is read once: its id, class and blocks.
  EXPECT_EQ(ReadStart(std::vector<uint32_t>(8000, oids[0]), &length, &handle), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(length, 8u + 4u + (40u << 10) + 8u);
  EXPECT_EQ(ReadStart({oids[0], oids[1], oids[0]}, &length, &handle), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(ReadStart(oids, &length, &handle), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(server_->memory_budget().used(), 0u);
}

TEST_F(ServerLimitsTest, EntriesHeldForTheRestOfTheirBytesKeepToTheSessionAndServerBudgets) {
  ServerLimits limits;
  limits.session_budget_bytes = 1 << 20;
  limits.server_budget_bytes = 1536 << 10;
  Start(limits);
  const uint32_t first = StartWrite(Begin(&first_), &first_);
  const uint32_t second = StartWrite(Begin(&second_), &second_);
  // An update whose attribute block is far longer than what is sent: every byte sent
  // is held, waiting for the rest of the entry.
  const std::string head = Word(1) + '\x01' + Word(16 << 20);
  const std::string part(256 << 10, 'x');
  const std::string opening = head + part.substr(head.size());
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, first, opening, false), kOk);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, first, part, false), kOk);
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, first, part + part, false), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, second, opening, false, &second_), kOk);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, second, part, false, &second_), kOk);
  // 768 + 768 KB held: the server's budget is spent, though the second session's is not.
  EXPECT_EQ(server_->memory_budget().used(), 1536u << 10);
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, second, "y", false, &second_), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(EndWrite(first), kOk);
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, second, part, false, &second_), kOk);
  EXPECT_EQ(server_->memory_budget().used(), 1u << 20);
}

TEST_F(ServerLimitsTest, ASectionLongerThanTheBudgetPassesWhenItsPartsHoldWholeEntries) {
  ServerLimits limits;
  limits.session_budget_bytes = 64 << 10;
  Start(limits);
  const uint32_t txn = Begin();
  std::vector<uint32_t> oids;
  ASSERT_EQ(Allocate(txn, 400, &oids), kOk);
  std::string section;
  for (uint32_t oid : oids) section += Creation(oid, 1000);
  const uint32_t handle = StartWrite(txn);
  const size_t part = 16 << 10;  // cuts entries; only the cut one is held
  for (size_t at = 0; at < section.size(); at += part) {
    const bool last = at + part >= section.size();
    ASSERT_EQ(WritePart(kvrpc::kOp_kvs_mob_create_many, handle, section.substr(at, part), last), kOk) << at;
    EXPECT_LT(server_->memory_budget().used(), 2000u) << at;
  }
  EXPECT_EQ(Commit(txn), kOk);
}

// An update entry of `oid` whose relationship operations are `ops`, each (code,
// relationship, successors).
struct RelChange {
  uint8_t code;
  uint32_t relationship;
  std::vector<uint32_t> successors;
};
std::string Update(uint32_t oid, const std::vector<RelChange>& ops) {
  std::string out = Word(oid);
  for (const RelChange& op : ops) {
    out += static_cast<char>(op.code);
    out += Word(op.relationship) + Word(static_cast<uint32_t>(op.successors.size()));
    for (uint32_t successor : op.successors) out += Word(successor);
  }
  return out + '\0';
}

// What the transaction `txn` sees of `oids` (class, attributes and relationships, or
// nothing) and of the instances of `classes`.
std::string Seen(kvstore::Store& store, kvstore::Transaction& txn, const std::vector<uint32_t>& oids,
                 const std::vector<uint32_t>& classes) {
  std::string seen;
  const kvstore::ReadView view = kvstore::ReadView::Of(txn);
  for (uint32_t oid : oids) {
    kvstore::StoredObject object;
    seen += std::to_string(oid) + ":";
    if (KV_STS_SUCCESS(store.ReadObject(view, oid, &object))) {
      seen += std::to_string(object.class_id) + "/" + object.attributes + "/" + object.relationships;
    }
    seen += ";";
  }
  for (uint32_t class_id : classes) {
    std::vector<kvstore::Oid> instances;
    EXPECT_EQ(store.ClassInstances(view, class_id, &instances), STS_SS_NORMAL);
    seen += "class " + std::to_string(class_id) + ":";
    for (kvstore::Oid oid : instances) seen += std::to_string(oid) + ",";
  }
  return seen;
}

// How many of `oids` the transaction sees.
size_t Visible(kvstore::Store& store, kvstore::Transaction& txn, const std::vector<uint32_t>& oids) {
  size_t visible = 0;
  for (uint32_t oid : oids) {
    kvstore::StoredObject object;
    visible += KV_STS_SUCCESS(store.ReadObject(kvstore::ReadView::Of(txn), oid, &object)) ? 1 : 0;
  }
  return visible;
}

TEST_F(ServerLimitsTest, SectionsApplyAlikeWholeOrCutAnywhereIntoParts) {
  Start(ServerLimits{});
  const std::vector<uint32_t> existing = Objects(3, 8);
  std::vector<uint32_t> fresh;
  ASSERT_EQ(Allocate(Begin(), 5, &fresh), kOk);
  std::vector<uint32_t> all = existing;
  all.insert(all.end(), fresh.begin(), fresh.end());
  std::string creations;
  for (size_t i = 0; i < fresh.size(); ++i) creations += Creation(fresh[i], 4 + 23 * static_cast<uint32_t>(i));
  // Class 88 gains the fresh objects in a list long enough to span parts and loses none;
  // the first object goes (deleted), and class 89 has an empty list.
  std::string classes = Word(88) + '\x04' + Word(static_cast<uint32_t>(fresh.size()));
  for (uint32_t oid : fresh) classes += Word(oid);
  classes += std::string("\x05") + Word(1) + Word(existing[0]) + '\0' + Word(89) + '\x04' + Word(0) + '\0';
  const std::string updates = Word(existing[1]) + '\x01' + Word(12) + Word(kAttributeTag) + "new-val" + '!' +
                              Update(existing[2], {{kOpAdd, 3, {7, 8, 9}}, {kOpRemove, 3, {8}}});
  struct Case {
    const char* name;
    kvrpc::OpId op;
    std::string section;
    std::string after;  // a piece of what the whole section leaves
  };
  const std::vector<Case> cases = {
      {"creations", kvrpc::kOp_kvs_mob_create_many, creations, std::to_string(fresh[4]) + ":77/"},
      {"classes", kvrpc::kOp_kvs_mob_class_write_many, classes,
       "class 88:" + std::to_string(fresh[0]) + "," + std::to_string(fresh[1])},
      {"updates", kvrpc::kOp_kvs_mob_update_many, updates, "new-val!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole;
    for (size_t part : {c.section.size(), size_t{1}, size_t{3}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(part);
      const uint32_t txn = Begin();
      ASSERT_EQ(SendInParts(c.op, StartWrite(txn), c.section, part), kOk);
      std::shared_ptr<kvstore::Transaction> open = server_->store().FindTransaction(txn);
      ASSERT_NE(open, nullptr);
      const std::string seen = Seen(server_->store(), *open, all, {88, 89});
      if (whole.empty()) {
        whole = seen;
        EXPECT_NE(whole.find(c.after), std::string::npos) << whole;
      }
      EXPECT_EQ(seen, whole);
      server_->store().Abort(*open);
    }
  }
}

TEST_F(ServerLimitsTest, ARefusalComesWithItsPartAndLeavesTheTransactionAsItsEntriesBeforeMadeIt) {
  Start(ServerLimits{});
  const uint32_t taken = Objects(1, 8)[0];
  const uint32_t txn = Begin();
  std::vector<uint32_t> fresh;
  ASSERT_EQ(Allocate(txn, 40, &fresh), kOk);
  // Twenty new objects, one that exists, twenty more: parts of 200 bytes cut the
  // refused entry, so that its refusal comes with the part that completes it.
  const auto section_of = [](const std::vector<uint32_t>& oids) {
    std::string section;
    for (uint32_t oid : oids) section += Creation(oid, 40);
    return section;
  };
  std::vector<uint32_t> sent(fresh.begin(), fresh.begin() + 20);
  sent.push_back(taken);
  sent.insert(sent.end(), fresh.begin() + 20, fresh.end());
  const std::string section = section_of(sent);
  const size_t entry = section.size() / sent.size();
  const size_t part = 200;
  ASSERT_NE(20 * entry / part, (21 * entry - 1) / part);  // the refused entry is cut
  const uint32_t handle = StartWrite(txn);
  size_t refused_part = 0;
  EXPECT_EQ(SendInParts(kvrpc::kOp_kvs_mob_create_many, handle, section, part, &refused_part),
            E(STS_KVS_OBJALREADYEXIST));
  EXPECT_EQ(refused_part, (21 * entry - 1) / part);
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_create_many, handle, section.substr(0, part), false), STS_KVS_INVSTREAM);
  uint32_t failing = 0;
  std::string message;
  EndWithFailure(handle, &failing, &message);
  EXPECT_EQ(failing, taken);
  EXPECT_EQ(message, "Object could not be created");

  // The transaction holds the twenty objects before the refusal, which no other
  // transaction sees, and the refused object as it was.
  const std::vector<uint32_t> before(fresh.begin(), fresh.begin() + 20);
  const std::vector<uint32_t> rest(fresh.begin() + 20, fresh.end());
  kvstore::Store& store = server_->store();
  std::shared_ptr<kvstore::Transaction> open = store.FindTransaction(txn);
  std::shared_ptr<kvstore::Transaction> other = store.FindTransaction(Begin());
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Visible(store, *open, before), before.size());
  EXPECT_EQ(Visible(store, *open, rest), 0u);
  EXPECT_EQ(Visible(store, *other, before), 0u);
  const std::string committed = Seen(store, *other, {taken}, {});
  EXPECT_EQ(Seen(store, *open, {taken}, {}), committed);

  // It goes on as before: the rest is sent again and the whole commits.
  EXPECT_EQ(SendInParts(kvrpc::kOp_kvs_mob_create_many, StartWrite(txn), section_of(rest), part), kOk);
  EXPECT_EQ(Commit(txn), kOk);
  std::shared_ptr<kvstore::Transaction> after = store.FindTransaction(Begin());
  EXPECT_EQ(Visible(store, *after, fresh), fresh.size());
  EXPECT_EQ(Seen(store, *after, {taken}, {}), committed);
  store.Abort(*other);
  store.Abort(*after);
}

TEST_F(ServerLimitsTest, RelationshipChangesApplyOnceEachAndAreCountedPerSection) {
  Start(ServerLimits{});
  const uint32_t oid = Objects(1, 8)[0];
  const uint32_t txn = Begin();
  const std::string section = Update(oid, {{kOpAdd, 1, {5, 6, 5, 7, 5}},
                                           {kOpAdd, 2, {9}},
                                           {kOpRemove, 1, {5, 5, 8}},
                                           {kOpAppendOrdered, 3, {4}},
                                           {kOpRemove, 3, {}}});
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, StartWrite(txn), section, true), kOk);
  kvstore::StoredObject object;
  std::shared_ptr<kvstore::Transaction> open = server_->store().FindTransaction(txn);
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(server_->store().ReadObject(kvstore::ReadView::Of(*open), oid, &object), STS_SS_NORMAL);
  Relationships relationships;
  ASSERT_TRUE(relationships.Decode(object.relationships, false));
  // The two first fives went; the third stayed where it was.
  EXPECT_EQ(relationships.Of(1), (std::vector<uint32_t>{6, 7, 5}));
  EXPECT_EQ(relationships.Of(2), (std::vector<uint32_t>{9}));
  EXPECT_TRUE(relationships.Of(3).empty());

  std::vector<RelChange> flood(kMaxRelationshipOpsPerSection + 1, RelChange{kOpAdd, 0, {}});
  for (uint32_t i = 0; i < flood.size(); ++i) flood[i].relationship = 1000 + i;
  uint32_t handle = StartWrite(txn);
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, handle, Update(oid, flood), true), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(EndWrite(handle), kOk);
  // Counted over the section, whatever the entries and parts it comes in.
  const size_t half = flood.size() / 2;
  const std::string halves = Update(oid, std::vector<RelChange>(flood.begin(), flood.begin() + half)) +
                             Update(oid, std::vector<RelChange>(flood.begin() + half, flood.end()));
  handle = StartWrite(txn);
  EXPECT_EQ(SendInParts(kvrpc::kOp_kvs_mob_update_many, handle, halves, 4096), STS_KVS_QUOTAEXCEEDED);
  EXPECT_EQ(EndWrite(handle), kOk);
}

// Consecutive entries of one object are applied in memory and stored once; what they
// do is what they would do one by one.
TEST_F(ServerLimitsTest, ConsecutiveEntriesOfOneObjectApplyInOrder) {
  Start(ServerLimits{});
  const std::vector<uint32_t> oids = Objects(2, 8);
  const std::string section = Update(oids[0], {{kOpAdd, 1, {5, 6, 5}}}) + Update(oids[0], {{kOpRemove, 1, {5}}}) +
                              Update(oids[1], {{kOpAdd, 1, {9}}}) + Update(oids[0], {{kOpAdd, 1, {7}}}) +
                              Update(oids[0], {{kOpRemove, 1, {5}}, {kOpAdd, 2, {1}}});
  // Whole, and in parts that cut entries anywhere.
  for (size_t part : {section.size(), size_t{7}}) {
    SCOPED_TRACE(part);
    const uint32_t txn = Begin();
    EXPECT_EQ(SendInParts(kvrpc::kOp_kvs_mob_update_many, StartWrite(txn), section, part), kOk);
    std::shared_ptr<kvstore::Transaction> open = server_->store().FindTransaction(txn);
    ASSERT_NE(open, nullptr);
    const std::vector<std::vector<uint32_t>> expected[] = {{{6, 7}, {1}}, {{9}, {}}};
    for (uint32_t i : {0u, 1u}) {
      kvstore::StoredObject object;
      ASSERT_EQ(server_->store().ReadObject(kvstore::ReadView::Of(*open), oids[i], &object), STS_SS_NORMAL);
      Relationships relationships;
      ASSERT_TRUE(relationships.Decode(object.relationships, false));
      EXPECT_EQ(relationships.Of(1), expected[i][0]) << i;
      EXPECT_EQ(relationships.Of(2), expected[i][1]) << i;
    }
    Args abort(kvrpc::kOp_kvs_tran_abort);
    abort.V(0, txn);
    ASSERT_EQ(Call(kvrpc::kOp_kvs_tran_abort, abort), kOk);
  }
}

// Long relationship work for a client that has gone stops instead of running on.
TEST_F(ServerLimitsTest, RelationshipChangesStopWhenTheClientHasLeft) {
  Start(ServerLimits{});
  const uint32_t oid = Objects(1, 8)[0];
  const uint32_t txn = Begin();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  close(ends[1]);
  first_.socket = ends[0];
  const std::vector<RelChange> changes(8192, RelChange{kOpAdd, 1, {5}});
  EXPECT_EQ(WritePart(kvrpc::kOp_kvs_mob_update_many, StartWrite(txn), Update(oid, changes), true),
            E(STS_KVS_DISCONNECT));
  first_.socket = -1;
  close(ends[0]);
}

// One key's changes in an entry-point section: (add?, class, objects) each.
struct KeyChange {
  bool add;
  std::vector<uint32_t> oids;
};
std::string KeyEntry(const std::string& key, const std::vector<KeyChange>& changes) {
  const uint16_t length = static_cast<uint16_t>(key.size());
  std::string out = "\x63" + std::string(reinterpret_cast<const char*>(&length), 2) + key;
  for (const KeyChange& change : changes) {
    out += static_cast<char>(change.add ? 4 : 5);
    out += Word(77) + Word(static_cast<uint32_t>(change.oids.size()));
    for (uint32_t oid : change.oids) out += Word(oid);
  }
  return out + '\0';
}

class EntryPointSectionTest : public ServerLimitsTest {
 protected:
  static constexpr uint32_t kAttribute = 900;

  // A transaction holding a new entry-point dictionary of kAttribute.
  uint32_t BeginWithDictionary(bool unique) {
    const uint32_t txn = Begin();
    kvstore::EntryPointOptions options;
    options.classes = {77};
    options.unique = unique;
    kvstore::Oid failing = 0;
    EXPECT_EQ(server_->store().EntryPointCreate(*Open(txn), kAttribute, options, {}, &failing), STS_SS_NORMAL);
    return txn;
  }
  std::shared_ptr<kvstore::Transaction> Open(uint32_t txn) { return server_->store().FindTransaction(txn); }

  // Sends the section naming the dictionary by its attribute, in parts of at most
  // `part` bytes; the status of the last part.
  KvStatus Send(uint32_t handle, const std::string& keys, size_t part) {
    const std::string section = Word(kAttribute) + '\0' + keys + '\0';
    for (size_t at = 0;; at += part) {
      const bool last = at + part >= section.size();
      const KvStatus status = WritePart(kvrpc::kOp_kvs_ep_write_many, handle, section.substr(at, part), last);
      if (last || status != kOk) return status;
    }
  }

  std::vector<uint32_t> Bound(uint32_t txn, const std::string& key) {
    std::vector<kvstore::Oid> oids;
    EXPECT_EQ(server_->store().EntryPointLookup(kvstore::ReadView::Of(*Open(txn)), kAttribute, key, {}, &oids),
              STS_SS_NORMAL);
    return oids;
  }

};

TEST_F(EntryPointSectionTest, KeysOfOneOrManyObjectsApplyAlikeWholeOrInParts) {
  Start(ServerLimits{});
  const std::string keys = KeyEntry("a", {{true, {11}}}) +
                           KeyEntry("b", {{true, {12, 13, 14}}, {false, {13}}}) +
                           KeyEntry("c", {{true, {}}, {true, {15}}}) +
                           KeyEntry("d", {{true, {16, 17}}, {false, {16, 17}}, {true, {18}}});
  for (size_t part : {size_t{1} << 20, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(part);
    const uint32_t txn = BeginWithDictionary(false);
    EXPECT_EQ(Send(StartWrite(txn), keys, part), kOk);
    EXPECT_EQ(Bound(txn, "a"), (std::vector<uint32_t>{11}));
    EXPECT_EQ(Bound(txn, "b"), (std::vector<uint32_t>{12, 14}));
    EXPECT_EQ(Bound(txn, "c"), (std::vector<uint32_t>{15}));
    EXPECT_EQ(Bound(txn, "d"), (std::vector<uint32_t>{18}));
    server_->store().Abort(*Open(txn));
  }
}

TEST_F(EntryPointSectionTest, AUniqueKeyOfAnotherObjectStopsTheSectionNamingIt) {
  Start(ServerLimits{});
  struct Case {
    const char* name;
    std::string keys;
    uint32_t failing;
    const char* message;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> bound;  // afterwards
  };
  const std::vector<Case> cases = {
      {"a later key", KeyEntry("k", {{true, {11}}}) + KeyEntry("m", {{true, {12}}}) + KeyEntry("k", {{true, {13}}}) +
           KeyEntry("n", {{true, {14}}}),
       13, "Entry-point key \"k\" refused", {{"k", {11}}, {"m", {12}}, {"n", {}}}},
      {"inside one change", KeyEntry("p", {{true, {21, 22, 23}}}) + KeyEntry("q", {{true, {24}}}),
       22, "Entry-point key \"p\" refused", {{"p", {21}}, {"q", {}}}},
      {"the same object again", KeyEntry("r", {{true, {31}}}) + KeyEntry("r", {{true, {31}}}), 0, "",
       {{"r", {31}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t txn = BeginWithDictionary(true);
    const uint32_t handle = StartWrite(txn);
    const KvStatus status = Send(handle, c.keys, 1 << 20);
    if (c.failing == 0) {
      EXPECT_EQ(status, kOk);
    } else {
      EXPECT_EQ(status, STS_KVS_KEYEXISTS);
      uint32_t failing = 0;
      std::string message;
      EndWithFailure(handle, &failing, &message);
      EXPECT_EQ(failing, c.failing);
      EXPECT_EQ(message, c.message);
    }
    for (const auto& [key, oids] : c.bound) EXPECT_EQ(Bound(txn, key), oids) << key;
    server_->store().Abort(*Open(txn));
  }
}

TEST(PrivilegeTableTest, EveryOperationServedHasItsRowAndNoRowIsIdle) {
  std::vector<bool> seen(kvrpc::kOpCount, false);
  for (const OperationPrivilege& row : PrivilegeTable()) {
    SCOPED_TRACE(kvrpc::Op(row.op).name);
    EXPECT_FALSE(seen[row.op]) << "two rows";
    seen[row.op] = true;
    EXPECT_TRUE(ServerOperations().Has(row.op)) << "a row for an operation the server does not serve";
    EXPECT_LE(row.required, kPrivilegeAdministrator);
    EXPECT_GE(row.over_others, row.required);
  }
  for (uint32_t i = 0; i < kvrpc::kOpCount; ++i) {
    const kvrpc::OpId op = static_cast<kvrpc::OpId>(i);
    if (ServerOperations().Has(op)) {
      EXPECT_TRUE(seen[i]) << kvrpc::Op(op).name << " is served without a row";
    } else {
      EXPECT_EQ(PrivilegeOf(op).required, kPrivilegeAdministrator) << kvrpc::Op(op).name;
    }
  }
}

TEST(MemoryBudgetTest, ChargesDrawOnTheSessionAndTheServerAndGiveBackWhenTheyGo) {
  MemoryBudget server(100);
  SessionBudget first(&server, 60);
  SessionBudget second(&server, 60);
  {
    BudgetCharge a(&first);
    EXPECT_TRUE(a.Grow(50));
    EXPECT_FALSE(a.Grow(11));  // the session's limit
    BudgetCharge b(&second);
    EXPECT_TRUE(b.Grow(50));
    EXPECT_FALSE(b.Grow(1));  // the server's limit
    EXPECT_EQ(server.used(), 100u);
    BudgetCharge moved = std::move(a);
    EXPECT_EQ(moved.bytes(), 50u);
    EXPECT_EQ(a.bytes(), 0u);
    moved.Reset();
    EXPECT_TRUE(b.Grow(10));
    EXPECT_EQ(first.used(), 0u);
    EXPECT_EQ(second.used(), 60u);
  }
  EXPECT_EQ(server.used(), 0u);
  BudgetCharge detached;
  EXPECT_FALSE(detached.Grow(1));
  EXPECT_TRUE(detached.Grow(0));
}

TEST(CredentialGuardTest, RepeatedFailuresOfANameWaitLongerUntilASuccess) {
  CredentialGuard guard;
  std::vector<uint32_t> delays;
  for (int i = 0; i < 9; ++i) {
    delays.push_back(guard.DelayFor("eve"));
    guard.Failed("eve");
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{0, 0, 0, kCredentialDelayMs, 2 * kCredentialDelayMs,
                                           4 * kCredentialDelayMs, 8 * kCredentialDelayMs,
                                           kMaxCredentialDelayMs, kMaxCredentialDelayMs}));
  EXPECT_EQ(guard.DelayFor("bob"), 0u);
  guard.Succeeded("eve");
  EXPECT_EQ(guard.DelayFor("eve"), 0u);
}

// Logins put aside for their credential check: past its address's share, or past the cap
// of all, the one that has waited longest is closed; a login whose time has come is
// handed back; a stop closes the rest and every later one.
TEST(LoginWaitsTest, TheLongestWaitingMakesRoomAndADueLoginComesBack) {
  Server server{ServerSettings{}};
  std::mutex mutex;
  std::vector<WaitingLogin> resumed;
  std::vector<std::string> lines;
  LoginWaits waits(
      [&](WaitingLogin login) {
        std::lock_guard<std::mutex> lock(mutex);
        resumed.push_back(std::move(login));
      },
      [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
      });
  waits.SetCaps(3, 2);
  std::map<std::string, int> client;  // the client's end of each login's connection
  std::map<std::string, int> served;  // the server's end
  auto wait = [&](const std::string& name, const std::string& peer, uint32_t wait_ms) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client[name] = ends[0];
    served[name] = ends[1];
    waits.Wait(WaitingLogin{std::make_unique<Session>(server, ends[1], false), ends[1], peer}, wait_ms);
  };
  auto closed = [&](const std::string& name) {
    char byte;
    return recv(client[name], &byte, 1, MSG_DONTWAIT) == 0;
  };
  constexpr uint32_t kLong = 600000;
  wait("a1", "10.0.0.1", kLong);
  wait("a2", "10.0.0.1", kLong);
  wait("b1", "10.0.0.2", kLong);
  EXPECT_EQ(waits.waiting(), 3u);
  wait("a3", "10.0.0.1", kLong);  // its address has its share waiting: a1 goes
  EXPECT_TRUE(closed("a1"));
  EXPECT_FALSE(closed("a2"));
  wait("c1", "10.0.0.3", kLong);  // every place taken: the longest waiting of all, a2, goes
  EXPECT_TRUE(closed("a2"));
  EXPECT_FALSE(closed("b1"));
  wait("c2", "10.0.0.3", 0);  // b1 goes, and c2's time has come at once
  EXPECT_TRUE(closed("b1"));
  EXPECT_TRUE(kvtest::WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return resumed.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].socket, served["c2"]);
    EXPECT_EQ(resumed[0].peer, "10.0.0.3");
    EXPECT_NE(resumed[0].session, nullptr);
    EXPECT_FALSE(closed("c2"));
    CloseLogin(&resumed[0]);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Too many logins from 10.0.0.1 waiting for their credential check; the one waiting "
                         "longest was closed",
                         "Too many logins waiting for their credential check; the one waiting longest was closed",
                         "Too many logins waiting for their credential check; the one waiting longest was closed"}));
  }
  EXPECT_EQ(waits.waiting(), 2u);
  waits.Stop();
  EXPECT_EQ(waits.waiting(), 0u);
  EXPECT_TRUE(closed("a3"));
  EXPECT_TRUE(closed("c1"));
  wait("late", "10.0.0.4", kLong);
  EXPECT_TRUE(closed("late"));
  for (const auto& [name, end] : client) close(end);
}

}  // namespace
}  // namespace kvs::testing
