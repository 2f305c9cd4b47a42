// Lifecycle calls against a development server: the local host under its several
// spellings, named commits (the longest prefix, and a name the database already holds),
// ending a transaction with a stream open, the buffer options that take effect at connect,
// and a meta-schema that cannot be made.
#include <limits.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "live_api_fixture.h"
#include "own_host_name.h"

namespace lifecycle_live_test {

#ifdef KVS_PROGRAM_PATH

using kvtest::FailsWith;

class LifecycleLiveTest : public kvtest::LiveApiTest {
 protected:
  // A domain named `name` created in a transaction of its own, left open.
  KvOid StartWithNewDomain(const char* name) {
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    KvOid made = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &made, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvName", KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS)
        << KvError();
    int32_t basic_type = KV_STRING;
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvBasicType", KV_INTEGER, &basic_type, 0), STS_KORVANE_SUCCESS)
        << KvError();
    return made;
  }
};

// No host, an empty host and "localhost" in any case all mean this computer, under its
// whole host name.
TEST_F(LifecycleLiveTest, LocalHostSpellingsReachTheServer) {
  for (const char* host : {static_cast<const char*>(nullptr), "", "localhost", "LocalHost", "LOCALHOST"}) {
    SCOPED_TRACE(host == nullptr ? "(null)" : host);
    KvContext* ctx = NewConnectedContext(host);
    ASSERT_NE(ctx, nullptr);
    KvConnectionState state = INITED;
    ASSERT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
    EXPECT_EQ(state, CONNECTED);
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
  }
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  KvContext* other = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&other), STS_KORVANE_SUCCESS);
  contexts_.push_back(other);
  const KvStatus st = KvCtxConnectDatabase(other, "localhost", "nosuchdb", nullptr, nullptr);
  EXPECT_FALSE(KV_STS_SUCCESS(st));
  EXPECT_NE(std::string(KvError()).find(std::string("\"") + name + "\""), std::string::npos) << KvError();
  KvConnectionState state = CONNECTED;
  ASSERT_EQ(KvCtxGetConnectionState(other, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, INITED);
}

// A computer whose own name resolves nowhere (no line for it in the hosts file) still
// reaches its own server as "localhost". The child takes a host name of its own, in a
// namespace of its own.
TEST_F(LifecycleLiveTest, LocalHostReachesTheServerWhenTheComputersNameResolvesNowhere) {
  const std::string database = server_.database();
  const int status = kvtest::RunUnderOwnHostName("kv-nowhere.invalid", [&database] {
    KvContext* ctx = nullptr;
    if (KvCtxAllocateContext(&ctx) != STS_KORVANE_SUCCESS) return 3;
    const KvStatus st = KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr);
    if (st != STS_KORVANE_SUCCESS) fprintf(stderr, "%s\n", KvError());
    return st == STS_KORVANE_SUCCESS ? 0 : 1;
  });
  if (status == kvtest::kNoOwnHostName) GTEST_SKIP() << "this machine gives no process a host name of its own";
  EXPECT_EQ(status, 0);
}

TEST_F(LifecycleLiveTest, PrefixOfTwentyCharactersNamesTheCommit) {
  StartWithNewDomain("twenty");
  const std::string prefix(20, 'p');
  char* version = nullptr;
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, prefix.c_str(), &version), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::strlen(version), 28u);
  EXPECT_EQ(std::string(version).substr(0, 20), prefix);
  // The name designates the committed state.
  EXPECT_EQ(KvCtxStartVersionAccess(ctx_, version), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
  KvMFree(version);
}

// The data of a commit whose name the database already holds is committed all the same:
// the call reports success with an informational code and the naming failure in the
// thread's text, the connection is back in CONNECTED and its next transaction commits.
TEST_F(LifecycleLiveTest, NamingFailureAfterTheCommitIsAVisibleWarning) {
  const KvOid domain = StartWithNewDomain("named-twice");
  // Each commit, a name declaration included, moves the server's time on by one, so the
  // commit below will be stamped two after now; take its name first.
  int32_t now = 0;
  ASSERT_TRUE(KV_STS_SUCCESS(kvs_time(&now)));
  char taken[32];
  std::snprintf(taken, sizeof taken, "dup%08" PRIx32, static_cast<uint32_t>(now + 2));
  ASSERT_TRUE(
      KV_STS_SUCCESS(kvs_stime_declare(taken, static_cast<uint32_t>(std::strlen(taken)), nullptr, 0, nullptr)));

  char* version = nullptr;
  const KvStatus st = KvCtxCommitTransaction(ctx_, "dup", &version);
  EXPECT_TRUE(KV_STS_SUCCESS(st)) << std::hex << st;
  EXPECT_EQ(st & 7u, static_cast<KvStatus>(KV_SEV_INFO)) << std::hex << st;
  EXPECT_EQ(st & ~7u, STS_KVS_STIMEEXISTS & ~7u) << std::hex << st;
  EXPECT_NE(std::string(KvError()).find("STIMEEXISTS"), std::string::npos) << KvError();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, taken);
  KvMFree(version);
  KvConnectionState state = INITED;
  ASSERT_EQ(KvCtxGetConnectionState(ctx_, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, CONNECTED);

  // Committed: another connection sees the domain.
  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(KvCtxStartTransaction(reader, 0), STS_KORVANE_SUCCESS) << KvError();
  int is_instance = 0;
  EXPECT_EQ(KvCtxIsInstanceOf(reader, &is_instance, domain, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(is_instance, 1);
  EXPECT_EQ(KvCtxAbortTransaction(reader), STS_KORVANE_SUCCESS);

  StartWithNewDomain("after-the-warning");
  EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
}

// A stream opened in a transaction does not keep the transaction from ending: commit and
// abort are accepted in STREAMMODIFCONTEXT and close the stream.
TEST_F(LifecycleLiveTest, CommitAndAbortWithAStreamOpen) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abort");
    StartWithNewDomain(commit ? "streamed-commit" : "streamed-abort");
    KvStream stream = 0;
    ASSERT_EQ(KvCtxOpenInstancesStream(ctx_, &stream, "KvClass", 0), STS_KORVANE_SUCCESS) << KvError();
    KvConnectionState state = INITED;
    ASSERT_EQ(KvCtxGetConnectionState(ctx_, &state), STS_KORVANE_SUCCESS);
    ASSERT_EQ(state, STREAMMODIFCONTEXT);
    const KvStatus st = commit ? KvCtxCommitTransaction(ctx_, nullptr, nullptr) : KvCtxAbortTransaction(ctx_);
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxGetConnectionState(ctx_, &state), STS_KORVANE_SUCCESS);
    EXPECT_EQ(state, CONNECTED);
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    KvOid next = 0;
    EXPECT_FALSE(KV_STS_SUCCESS(KvCtxNextObject(ctx_, stream, &next)));
    EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  }
}

// Options 4 and 5 act on the buffer the connection asks for; a connect then reports the
// first size as the one in use.
TEST_F(LifecycleLiveTest, BufferOptionsTakeEffectAtConnect) {
  KvContext* small = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&small), STS_KORVANE_SUCCESS);
  contexts_.push_back(small);
  ASSERT_EQ(KvCtxSetConnectionOption(small, 5, 32), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(small, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(KvCtxGetConfigurationInfo(small, 0), 7955u);
  ASSERT_EQ(KvCtxStartTransaction(small, 0), STS_KORVANE_SUCCESS) << KvError();
  KvSize count = 0;
  EXPECT_EQ(KvCtxGetInstancesNumber(small, &count, "KvClass"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_GT(count, 0u);
  EXPECT_EQ(KvCtxAbortTransaction(small), STS_KORVANE_SUCCESS);

  KvContext* chosen = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&chosen), STS_KORVANE_SUCCESS);
  contexts_.push_back(chosen);
  ASSERT_EQ(KvCtxSetConnectionOption(chosen, 4, 1), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(chosen, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  int32_t in_use = 0;
  EXPECT_EQ(KvCtxGetConnectionOption(chosen, 8, &in_use), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(in_use, 20);
  EXPECT_TRUE(FailsWith(KvCtxSetConnectionOption(chosen, 4, 0), STS_KORVANE_INVALOP,
                        kvtest::InvalOpText("KvSetConnectionOption", "CONNECTED")));
}

// A database without meta-schema that cannot be written: the meta-schema cannot be made,
// its failure is returned and the context stays INITED; once writes are allowed again the
// same context connects, making the meta-schema on the way.
TEST(LifecycleBootstrapTest, FailedBootstrapLeavesTheContextInited) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "the development server is not built";
  ASSERT_TRUE(server.Start()) << server.Log();
  kvs_rpc_connection* admin = nullptr;
  ASSERT_TRUE(KV_STS_SUCCESS(kvs_connect(&admin, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0)));
  ASSERT_TRUE(KV_STS_SUCCESS(kvs_tran_enable(0)));

  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  const KvStatus st = KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", nullptr, nullptr);
  EXPECT_FALSE(KV_STS_SUCCESS(st));
  EXPECT_NE(st, STS_KORVANE_DBNOTINIT) << KvError();
  KvConnectionState state = CONNECTED;
  ASSERT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, INITED);

  ASSERT_TRUE(KV_STS_SUCCESS(kvs_rpc_set_handle(admin)));
  ASSERT_TRUE(KV_STS_SUCCESS(kvs_tran_enable(1)));
  EXPECT_TRUE(KV_STS_SUCCESS(kvs_disconnect(admin)));
  EXPECT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace lifecycle_live_test
