// Commits against the development server: what an empty commit sends, a check failure that
// sends nothing and names its object, a unique-key conflict named by the server, version
// names, locks over more objects than one exchange carries, and instance counts that take
// the transaction's own creations and deletions into account.

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "korvane.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

// Shared with schema_rules_test.cc.
namespace schemalive {
KvContext* Connect(kvtest::LiveServer* server);
void Disconnect(KvContext* ctx);
bool Ok(KvStatus status, const std::string& step);
bool Begin(KvContext* ctx, int32_t mode);
bool Commit(KvContext* ctx);
KvOid NewClass(KvContext* ctx, const std::string& name);
KvOid NewType(KvContext* ctx, int32_t basic_type, int32_t max_size);
KvOid NewAttribute(KvContext* ctx, KvOid owner, const std::string& name, KvOid type, bool nullable);
KvOid NewIndex(KvContext* ctx, const std::string& name, KvOid owner, const std::vector<KvOid>& criteria);
}  // namespace schemalive

namespace commit_test {

#ifdef KVS_PROGRAM_PATH

using namespace schemalive;
using kvtest::FailsWith;

// Items with a code that must be set and is unique through the index ByCode.
class CommitLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseTemporaryRegistry();
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ctx_ = Connect(&server_);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_TRUE(Begin(ctx_, 2));
    const KvOid item = NewClass(ctx_, "Item");
    const KvOid code = NewAttribute(ctx_, item, "code", NewType(ctx_, kKvString, 32), false);
    const KvOid index = NewIndex(ctx_, "ByCode", item, {code});
    ASSERT_NE(index, 0u);
    int32_t unique = 1;
    ASSERT_TRUE(Ok(KvCtxSetValue(ctx_, index, "KvUniqueKey", kKvBoolean, &unique, 0), "unique key"));
    ASSERT_TRUE(Commit(ctx_));
    ASSERT_TRUE(Begin(ctx_, 0));
  }
  void TearDown() override { Disconnect(ctx_); }

  KvOid NewItem(const char* code) {
    KvOid made = 0;
    EXPECT_TRUE(Ok(KvCtxCreateObject(ctx_, &made, "Item"), "item"));
    if (code != nullptr) {
      EXPECT_TRUE(Ok(KvCtxSetValue(ctx_, made, "code", kKvString, const_cast<char*>(code), 0), "code"));
    }
    return made;
  }
  KvSize Sent() {
    KvSize bytes = 0;
    EXPECT_EQ(KvCtxGetNumDataBytesSent(ctx_, &bytes), STS_KORVANE_SUCCESS) << KvError();
    return bytes;
  }
  // Bytes sent by the commit of the open transaction, which must succeed.
  KvSize CommitBytes() {
    const KvSize before = Sent();
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return Sent() - before;
  }
  KvConnectionState State() {
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    return state;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
};

// A transaction that only read sends what an empty one sends: the commit call alone.
TEST_F(CommitLiveTest, ACommitWithoutChangesSendsOnlyTheCommitCall) {
  const KvOid item = NewItem("first");
  ASSERT_TRUE(Commit(ctx_));

  ASSERT_TRUE(Begin(ctx_, 0));
  const KvSize empty = CommitBytes();
  ASSERT_TRUE(Begin(ctx_, 0));
  char code[64] = {};
  KvType type = 0;
  KvSize rank = 0;
  KvSize size = sizeof code;
  int is_default = 0;
  ASSERT_EQ(KvCtxGetValue(ctx_, item, "code", &type, code, &rank, &size, &is_default), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_STREQ(code, "first");
  EXPECT_EQ(CommitBytes(), empty);
  ASSERT_TRUE(Begin(ctx_, 0));
  ASSERT_EQ(KvCtxSetValue(ctx_, item, "code", kKvString, const_cast<char*>("second"), 0), STS_KORVANE_SUCCESS);
  EXPECT_GT(CommitBytes(), empty);
}

// The third new item lacks its code: the commit refuses before sending anything, names that
// item, and leaves the transaction open so that it can be mended and committed.
TEST_F(CommitLiveTest, ACheckFailureOnTheThirdObjectSendsNothingAndNamesIt) {
  NewItem("a");
  NewItem("b");
  const KvOid third = NewItem(nullptr);
  const KvSize before = Sent();
  EXPECT_TRUE(FailsWith(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_NONULLVALUE,
                        "requires a non null value"));
  EXPECT_EQ(Sent(), before);
  EXPECT_EQ(KvGetInvalidObject(), third);
  EXPECT_EQ(State(), TRANSACTION);
  ASSERT_EQ(KvCtxSetValue(ctx_, third, "code", kKvString, const_cast<char*>("c"), 0), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  KvSize count = 0;
  ASSERT_EQ(KvCtxGetOwnInstancesNumber(ctx_, &count, "Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 3u);
}

// However an object comes to lack its required code in a transaction, the commit refuses
// it and names the attribute: made one by one or in bulk, sent ahead by a statement and then
// freed by the program, a value removed, or made and changed by the client's own INSERT and
// UPDATE (which work on the objects the client holds).
TEST_F(CommitLiveTest, ARequiredValueLeftNullNeverCommitsWhateverWroteIt) {
  const KvOid stored = NewItem("stored");
  ASSERT_TRUE(Commit(ctx_));
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  const auto sql = [&](const char* text) { return KvCtxSQLExecDirect(ctx_, statement, text); };
  // The commit after a change that went through.
  const auto commit_after = [&](KvStatus st) {
    return st == STS_KORVANE_SUCCESS ? KvCtxCommitTransaction(ctx_, nullptr, nullptr) : st;
  };
  const struct {
    const char* name;
    std::function<KvStatus()> change;
  } cases[] = {
      {"created alone", [&] { return NewItem(nullptr) != 0 ? STS_KORVANE_SUCCESS : KvStatus{0}; }},
      {"created in bulk",
       [&] {
         KvOid made[3] = {};
         KvStatus st = KvCtxCreateNumObjects(ctx_, 3, made, "Item");
         for (int i = 0; i < 2 && st == STS_KORVANE_SUCCESS; ++i) {
           st = KvCtxSetValue(ctx_, made[i], "code", kKvString, const_cast<char*>(i == 0 ? "b0" : "b1"), 0);
         }
         return st;
       }},
      {"sent ahead by a statement, then freed",
       [&] {
         KvOid made[2] = {};
         KvStatus st = KvCtxCreateNumObjects(ctx_, 2, made, "Item");
         if (st == STS_KORVANE_SUCCESS) st = sql("SELECT code FROM Item");
         return st == STS_KORVANE_SUCCESS ? KvCtxFreeNumObjects(ctx_, 2, made) : st;
       }},
      {"value removed", [&] { return KvCtxRemoveValue(ctx_, stored, "code"); }},
      {"INSERT without it", [&] { return sql("INSERT INTO Item (code) VALUES (NULL)"); }},
      {"UPDATE to NULL", [&] { return sql("UPDATE Item SET code = NULL"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Begin(ctx_, 0));
    EXPECT_TRUE(FailsWith(commit_after(c.change()), STS_KORVANE_NONULLVALUE, "\"code\"> for object <Item 0x"));
    KvCtxAbortTransaction(ctx_);
  }
  KvCtxSQLFreeStmt(ctx_, statement);
  ASSERT_TRUE(Begin(ctx_, 0));
  KvSize count = 0;
  ASSERT_EQ(KvCtxGetOwnInstancesNumber(ctx_, &count, "Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 1u);
}

// A code the server already holds under the unique index: the server names the object whose
// entry it refused.
TEST_F(CommitLiveTest, AUniqueKeyConflictNamesTheIndexAndTheServersObject) {
  NewItem("taken");
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  const KvOid second = NewItem("taken");
  const KvStatus st = KvCtxCommitTransaction(ctx_, nullptr, nullptr);
  EXPECT_NE(st, STS_KORVANE_SUCCESS);
  EXPECT_NE(std::string(KvError()).find("ByCode"), std::string::npos) << KvError();
  EXPECT_TRUE(FailsWith(st, STS_KORVANE_INDEXKEYEXISTS, "ByCode"));
  EXPECT_EQ(KvGetInvalidObject(), second);
}

// The state is named by the prefix and the commit time in 8 lower-case hexadecimal digits.
TEST_F(CommitLiveTest, AVersionPrefixNamesTheCommittedState) {
  for (const std::string prefix : {"nightly", "p2345678901234567890"}) {
    SCOPED_TRACE(prefix);
    NewItem(("v" + prefix).c_str());
    char* name = nullptr;
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, prefix.c_str(), &name), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_NE(name, nullptr);
    const std::string text = name;
    KvMFree(name);
    ASSERT_EQ(text.size(), prefix.size() + 8);
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    for (char c : text.substr(prefix.size())) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << text;
    }
    ASSERT_TRUE(Begin(ctx_, 0));
  }
}

// Many stored objects and one created in the transaction lock together; the created one is
// left out, since the server does not know it yet. (How the locks are split into calls is
// tested against a scripted server in the object model's tests.)
TEST_F(CommitLiveTest, LocksOverManyObjectsSkipTheTransactionsNewOnes) {
  constexpr int kStored = 9000;  // more than one exchange's 8-byte lock entries
  std::vector<KvOid> items(kStored);
  ASSERT_EQ(KvCtxCreateNumObjects(ctx_, kStored, items.data(), "Item"), STS_KORVANE_SUCCESS) << KvError();
  for (int i = 0; i < kStored; ++i) {
    const std::string code = "i" + std::to_string(i);
    ASSERT_EQ(KvCtxSetValue(ctx_, items[i], "code", kKvString, const_cast<char*>(code.c_str()), 0),
              STS_KORVANE_SUCCESS)
        << KvError();
  }
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  items.push_back(NewItem("new"));
  std::vector<KvLock> modes(items.size(), KVWRITE);
  ASSERT_EQ(KvCtxLockNumObjects(ctx_, static_cast<KvSize>(items.size()), items.data(), modes.data()),
            STS_KORVANE_SUCCESS)
      << KvError();
  KvLock bad = 3;
  EXPECT_EQ(KvCtxLockNumObjects(ctx_, 1, items.data(), &bad), STS_KORVANE_INVALLOCK);
  ASSERT_TRUE(Commit(ctx_));
}

// 10 stored, 3 created and 1 deleted in the transaction: 12.
TEST_F(CommitLiveTest, InstanceCountsIncludeTheTransactionsCreationsAndDeletions) {
  std::vector<KvOid> stored;
  for (int i = 0; i < 10; ++i) stored.push_back(NewItem(("s" + std::to_string(i)).c_str()));
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  for (int i = 0; i < 3; ++i) NewItem(("n" + std::to_string(i)).c_str());
  ASSERT_EQ(KvCtxRemoveObject(ctx_, stored[4]), STS_KORVANE_SUCCESS) << KvError();
  KvSize own = 0;
  KvSize all = 0;
  ASSERT_EQ(KvCtxGetOwnInstancesNumber(ctx_, &own, "Item"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxGetInstancesNumber(ctx_, &all, "Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(own, 12u);
  EXPECT_EQ(all, 12u);
  ASSERT_TRUE(Commit(ctx_));
  ASSERT_TRUE(Begin(ctx_, 0));
  ASSERT_EQ(KvCtxGetOwnInstancesNumber(ctx_, &own, "Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(own, 12u);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace commit_test
