// Two clients of one development server, each with its own context and connection:
// what one transaction writes is seen by the other only once committed, what a
// transaction reads stays as it read it until it ends, a version access reads the state
// of its time, conflicting locks wait and time out, a deadlock aborts exactly one of the
// two, and an abort leaves nothing behind.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "api_test_support.h"
#include "korvane.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

namespace server_isolation_test {

#ifdef KVS_PROGRAM_PATH

constexpr int32_t kOptionLockWait = 1;
constexpr int32_t kOptionAccessMode = 2;

class ServerIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    for (KvContext** ctx : {&first_, &second_}) {
      ASSERT_EQ(KvCtxAllocateContext(ctx), STS_KORVANE_SUCCESS);
      ASSERT_EQ(KvCtxConnectDatabase(*ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
          << KvError() << "\n"
          << server_.Log();
    }
    ASSERT_NO_FATAL_FAILURE(CreateSchema());
  }
  void TearDown() override {
    for (KvContext* ctx : {first_, second_}) {
      if (ctx == nullptr) continue;
      KvConnectionState state = INITED;
      KvCtxGetConnectionState(ctx, &state);
      if (state == VERSIONMODE) KvCtxEndVersionAccess(ctx);
      if (state != INITED && state != CONNECTED && state != VERSIONMODE) KvCtxAbortTransaction(ctx);
      if (state != INITED) KvCtxDisconnectDatabase(ctx);
      KvCtxFreeContext(ctx);
    }
  }

  static void Ok(KvStatus status, const char* step) {
    ASSERT_EQ(status, STS_KORVANE_SUCCESS) << step << ": " << KvError();
  }

  // A class Account with a non-nullable integer attribute balance.
  void CreateSchema() {
    Ok(KvCtxSetConnectionOption(first_, kOptionAccessMode, 2), "schema mode");
    Ok(KvCtxStartTransaction(first_, 0), "schema transaction");
    KvOid account = 0, balance = 0, type = 0;
    int32_t integer = kKvInteger;
    int32_t nullable = 0;
    Ok(KvCtxCreateObject(first_, &account, "KvClass"), "class");
    Ok(KvCtxSetValue(first_, account, "KvName", kKvString, const_cast<char*>("Account"), 0), "class name");
    Ok(KvCtxCreateObject(first_, &type, "KvType"), "type");
    Ok(KvCtxSetValue(first_, type, "KvBasicType", kKvInteger, &integer, 0), "basic type");
    Ok(KvCtxCreateObject(first_, &balance, "KvAttribute"), "attribute");
    Ok(KvCtxSetValue(first_, balance, "KvName", kKvString, const_cast<char*>("balance"), 0),
       "attribute name");
    Ok(KvCtxSetValue(first_, balance, "KvNullable", kKvBoolean, &nullable, 0), "nullable");
    Ok(KvCtxAddSuccessor(first_, balance, "KvAttributeType", type, KVAPPEND), "attribute type");
    Ok(KvCtxAddSuccessor(first_, account, "KvAttributes", balance, KVAPPEND), "attributes");
    Ok(KvCtxCommitTransaction(first_, nullptr, nullptr), "schema commit");
    Ok(KvCtxSetConnectionOption(first_, kOptionAccessMode, 0), "data mode");
  }

  // `count` accounts with the balances 10, 20, ... committed by the first client.
  void CreateAccounts(KvOid* accounts, KvSize count) {
    Ok(KvCtxStartTransaction(first_, 0), "accounts transaction");
    Ok(KvCtxCreateNumObjects(first_, count, accounts, "Account"), "accounts");
    for (KvSize i = 0; i < count; ++i) SetBalance(first_, accounts[i], static_cast<int32_t>(10 * (i + 1)));
    Ok(KvCtxCommitTransaction(first_, nullptr, nullptr), "accounts commit");
  }

  static void SetBalance(KvContext* ctx, KvOid account, int32_t value) {
    Ok(KvCtxSetValue(ctx, account, "balance", kKvInteger, &value, 0), "balance");
  }
  static KvStatus ReadBalance(KvContext* ctx, KvOid account, int32_t* balance) {
    KvType type = 0;
    void* value = nullptr;
    KvSize rank = 0;
    int is_default = 0;
    const KvStatus status = KvCtxMGetValue(ctx, account, "balance", &type, &value, &rank, &is_default);
    if (status == STS_KORVANE_SUCCESS && value != nullptr) std::memcpy(balance, value, sizeof *balance);
    if (value != nullptr) KvMFree(value);
    return status;
  }
  static int32_t Balance(KvContext* ctx, KvOid account) {
    int32_t value = -1;
    EXPECT_EQ(ReadBalance(ctx, account, &value), STS_KORVANE_SUCCESS) << KvError();
    return value;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* first_ = nullptr;
  KvContext* second_ = nullptr;
};

// A transaction reads committed states only, each object as the newest commit left it
// when the transaction first read it; what it has read stays so until it ends: a writer's
// commit waits for it and, its wait run out, fails with WRITEWAITTIME, leaving a
// transaction that can still be committed. A version access sees the named state.
TEST_F(ServerIsolationTest, ReadersSeeCommittedStatesAndHoldWhatTheyRead) {
  KvOid accounts[2] = {};
  ASSERT_NO_FATAL_FAILURE(CreateAccounts(accounts, 2));
  char* version = nullptr;
  Ok(KvCtxStartTransaction(first_, 0), "naming transaction");
  Ok(KvCtxCommitTransaction(first_, "before", &version), "named commit");
  ASSERT_NE(version, nullptr);
  const std::string before = version;
  KvMFree(version);

  Ok(KvCtxStartTransaction(second_, 0), "reader transaction");
  Ok(KvCtxStartTransaction(first_, 0), "writer transaction");
  SetBalance(first_, accounts[0], 11);
  SetBalance(first_, accounts[1], 21);
  EXPECT_EQ(Balance(second_, accounts[0]), 10) << "an uncommitted write is seen";
  Ok(KvCtxSetConnectionOption(first_, kOptionLockWait, 1), "short wait");
  EXPECT_EQ(KvCtxCommitTransaction(first_, nullptr, nullptr), STS_KORVANE_WRITEWAITTIME) << KvError();
  KvConnectionState state = INITED;
  Ok(KvCtxGetConnectionState(first_, &state), "writer state");
  EXPECT_EQ(state, TRANNOMODIF);
  EXPECT_EQ(Balance(second_, accounts[0]), 10) << "changed under a reader";
  Ok(KvCtxAbortTransaction(second_), "reader end");
  Ok(KvCtxCommitTransaction(first_, nullptr, nullptr), "writer commit once the reader ended");

  // An object read after a commit that came after the transaction's start is read as
  // that commit left it.
  Ok(KvCtxStartTransaction(second_, 0), "later reader");
  EXPECT_EQ(Balance(second_, accounts[0]), 11);
  Ok(KvCtxStartTransaction(first_, 0), "second writer");
  SetBalance(first_, accounts[1], 22);
  Ok(KvCtxCommitTransaction(first_, nullptr, nullptr), "second writer commit");
  EXPECT_EQ(Balance(second_, accounts[1]), 22);
  Ok(KvCtxAbortTransaction(second_), "later reader end");

  // A version access sees the named state.
  Ok(KvCtxStartVersionAccess(second_, before.c_str()), "version access");
  EXPECT_EQ(Balance(second_, accounts[0]), 10);
  EXPECT_EQ(Balance(second_, accounts[1]), 20);
  Ok(KvCtxEndVersionAccess(second_), "version access end");
}

// A query of a transaction that began before another session deleted an object and
// committed finds the objects left, without failing on the one gone.
TEST_F(ServerIsolationTest, AQueryLeavesOutAnObjectDeletedSinceTheTransactionBegan) {
  KvOid accounts[2] = {};
  ASSERT_NO_FATAL_FAILURE(CreateAccounts(accounts, 2));
  KvStmt statement = 0;
  Ok(KvCtxSQLAllocStmt(second_, &statement), "statement");
  Ok(KvCtxStartTransaction(second_, 0), "reader transaction");
  Ok(KvCtxStartTransaction(first_, 0), "deleting transaction");
  Ok(KvCtxRemoveObject(first_, accounts[1]), "delete");
  Ok(KvCtxCommitTransaction(first_, nullptr, nullptr), "delete commit");
  Ok(KvCtxSQLExecDirect(second_, statement, "SELECT balance FROM Account WHERE balance > 0"), "query");
  char found[16] = {};
  KvSize size = sizeof found;
  Ok(KvCtxSQLGetStmtInfo(second_, statement, 4, found, &size), "objects found");
  EXPECT_STREQ(found, "1");
  Ok(KvCtxAbortTransaction(second_), "reader end");
}

TEST_F(ServerIsolationTest, ConflictingLocksWaitTheirTimeAndFail) {
  KvOid account = 0;
  ASSERT_NO_FATAL_FAILURE(CreateAccounts(&account, 1));
  Ok(KvCtxSetConnectionOption(second_, kOptionLockWait, 1), "short wait");
  Ok(KvCtxStartTransaction(first_, 0), "holder");
  Ok(KvCtxLockObjects(first_, 1, account, KVWRITE), "write lock");
  Ok(KvCtxStartTransaction(second_, 0), "waiter");
  // A lock asked for and a read (which takes the read lock) are both refused after a
  // wait, not at once (a lower bound only).
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(KvCtxLockObjects(second_, 1, account, KVREAD), STS_KORVANE_WAITTIME) << KvError();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  const auto reading = std::chrono::steady_clock::now();
  int32_t balance = 0;
  EXPECT_EQ(ReadBalance(second_, account, &balance), STS_KORVANE_WAITTIME) << KvError();
  EXPECT_GE(std::chrono::steady_clock::now() - reading, std::chrono::milliseconds(500));

  // Once the holder ends, the lock is granted.
  Ok(KvCtxAbortTransaction(first_), "holder end");
  KvConnectionState state = INITED;
  Ok(KvCtxGetConnectionState(second_, &state), "state");
  if (state != TRANSACTION) Ok(KvCtxStartTransaction(second_, 0), "waiter again");
  Ok(KvCtxLockObjects(second_, 1, account, KVWRITE), "lock after the holder ended");
  Ok(KvCtxAbortTransaction(second_), "waiter end");
}

TEST_F(ServerIsolationTest, DeadlockAbortsOneOfTheTwo) {
  KvOid accounts[2] = {};
  ASSERT_NO_FATAL_FAILURE(CreateAccounts(accounts, 2));
  for (KvContext* ctx : {first_, second_}) {
    Ok(KvCtxSetConnectionOption(ctx, kOptionLockWait, 30), "long wait");
    Ok(KvCtxStartTransaction(ctx, 0), "transaction");
  }
  Ok(KvCtxLockObjects(first_, 1, accounts[0], KVWRITE), "first holds the first account");
  Ok(KvCtxLockObjects(second_, 1, accounts[1], KVWRITE), "second holds the second account");
  // Each now asks for what the other holds.
  std::atomic<KvStatus> results[2] = {0, 0};
  std::thread first([&] { results[0] = KvCtxLockObjects(first_, 1, accounts[1], KVWRITE); });
  std::thread second([&] { results[1] = KvCtxLockObjects(second_, 1, accounts[0], KVWRITE); });
  first.join();
  second.join();
  const int victims = (results[0] == STS_KORVANE_DEADLOCKABORT) + (results[1] == STS_KORVANE_DEADLOCKABORT);
  const int granted = (results[0] == STS_KORVANE_SUCCESS) + (results[1] == STS_KORVANE_SUCCESS);
  ASSERT_EQ(victims, 1) << std::hex << results[0] << " " << results[1];
  ASSERT_EQ(granted, 1);
  KvContext* victim = results[0] == STS_KORVANE_DEADLOCKABORT ? first_ : second_;
  KvContext* survivor = victim == first_ ? second_ : first_;
  KvConnectionState state = INITED;
  Ok(KvCtxGetConnectionState(victim, &state), "victim state");
  EXPECT_EQ(state, CONNECTED);
  Ok(KvCtxGetConnectionState(survivor, &state), "survivor state");
  EXPECT_EQ(state, TRANSACTION);
  // The survivor holds both accounts and can change and commit them.
  SetBalance(survivor, accounts[0], 1);
  SetBalance(survivor, accounts[1], 2);
  Ok(KvCtxCommitTransaction(survivor, nullptr, nullptr), "survivor commit");
  Ok(KvCtxStartTransaction(victim, 0), "victim again");
  EXPECT_EQ(Balance(victim, accounts[0]), 1);
  EXPECT_EQ(Balance(victim, accounts[1]), 2);
  Ok(KvCtxAbortTransaction(victim), "victim end");
}

TEST_F(ServerIsolationTest, AnAbortLeavesNothingBehind) {
  KvOid account = 0;
  ASSERT_NO_FATAL_FAILURE(CreateAccounts(&account, 1));
  KvSize before = 0;
  Ok(KvCtxStartTransaction(second_, 0), "count");
  Ok(KvCtxGetInstancesNumber(second_, &before, "Account"), "instances before");
  Ok(KvCtxAbortTransaction(second_), "count end");

  Ok(KvCtxStartTransaction(first_, 0), "aborted transaction");
  KvOid made = 0;
  Ok(KvCtxCreateObject(first_, &made, "Account"), "new account");
  SetBalance(first_, made, 5);
  SetBalance(first_, account, 99);
  Ok(KvCtxLockObjects(first_, 1, account, KVWRITE), "lock");
  Ok(KvCtxAbortTransaction(first_), "abort");

  Ok(KvCtxSetConnectionOption(second_, kOptionLockWait, 1), "short wait");
  Ok(KvCtxStartTransaction(second_, 0), "after the abort");
  KvSize after = 0;
  Ok(KvCtxGetInstancesNumber(second_, &after, "Account"), "instances after");
  EXPECT_EQ(after, before);
  EXPECT_EQ(Balance(second_, account), 10);
  // The aborted transaction's lock is gone too.
  Ok(KvCtxLockObjects(second_, 1, account, KVWRITE), "lock after the abort");
  Ok(KvCtxAbortTransaction(second_), "end");

  // So is the object it created, also for the client that created it.
  Ok(KvCtxStartTransaction(first_, 0), "creator again");
  int32_t value = 0;
  EXPECT_NE(ReadBalance(first_, made, &value), STS_KORVANE_SUCCESS);
  Ok(KvCtxGetInstancesNumber(first_, &after, "Account"), "instances seen by the creator");
  EXPECT_EQ(after, before);
}

// A count asked again at the same version time is the same count (the client keeps it);
// a later version time, or a transaction's own creations, count anew.
TEST_F(ServerIsolationTest, EachVersionTimeCountsItsOwnInstances) {
  KvOid account = 0;
  ASSERT_NO_FATAL_FAILURE(CreateAccounts(&account, 1));
  const auto count = [](KvContext* ctx) {
    KvSize n = 0;
    EXPECT_EQ(KvCtxGetInstancesNumber(ctx, &n, "Account"), STS_KORVANE_SUCCESS) << KvError();
    return n;
  };
  Ok(KvCtxStartVersionAccess(second_, nullptr), "version access");
  const KvSize before = count(second_);
  EXPECT_EQ(count(second_), before);
  Ok(KvCtxStartTransaction(first_, 0), "creation");
  KvOid made = 0;
  Ok(KvCtxCreateObject(first_, &made, "Account"), "new account");
  SetBalance(first_, made, 1);
  Ok(KvCtxCommitTransaction(first_, nullptr, nullptr), "commit");
  EXPECT_EQ(count(second_), before);  // the version access's own time
  Ok(KvCtxEndVersionAccess(second_), "end");
  Ok(KvCtxStartVersionAccess(second_, nullptr), "a later version access");
  EXPECT_EQ(count(second_), before + 1);
  Ok(KvCtxEndVersionAccess(second_), "end again");
  Ok(KvCtxStartTransaction(second_, 0), "own creations");
  Ok(KvCtxCreateObject(second_, &made, "Account"), "another account");
  SetBalance(second_, made, 2);
  EXPECT_EQ(count(second_), before + 2);
  Ok(KvCtxAbortTransaction(second_), "abort");
}

#endif  // KVS_PROGRAM_PATH

}  // namespace server_isolation_test
