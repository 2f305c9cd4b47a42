// Logical times and named versions against a development server: the current time, the
// signed distance between times, a named commit found by name, read through a version
// access, and removed.
#include <climits>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "kvobjects/valuetype.h"
#include "live_server.h"

namespace versions_test {

// This test needs no server, so it stays outside the KVS_PROGRAM_PATH condition. Its context is
// allocated but never connected.
TEST(VersionsArguments, NullContextAndOutputs) {
  KvLogicalTime time = 3;
  int32_t difference = 3;
  EXPECT_EQ(KvCtxGetCurrentVersion(nullptr, &time), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxVersionCompare(nullptr, &difference, 1, 2), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxRemoveVersion(nullptr, "v"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxGetVersionFromName(nullptr, &time, "v"), STS_KORVANE_NULLPOINTER);
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  // A null output or name is reported as such even on an unconnected context, so the pointer
  // checks come before any need for a connection.
  EXPECT_EQ(KvCtxGetCurrentVersion(ctx, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxVersionCompare(ctx, nullptr, 1, 2), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxRemoveVersion(ctx, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxGetVersionFromName(ctx, nullptr, "v"), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxGetVersionFromName(ctx, &time, nullptr), STS_KORVANE_NULLPOINTER);
  // Times other than 0 need no server.
  struct Case {
    KvLogicalTime first, second;
    int32_t expected;
  };
  // The result is first minus second in 32 bits. INT32_MIN - 1 falls below the range and wraps to
  // INT32_MAX, while -1 - INT32_MAX is exactly INT32_MIN and just fits.
  for (const Case& c : {Case{5, 3, 2}, Case{3, 5, -2}, Case{INT32_MIN, 1, INT32_MAX}, Case{-1, INT32_MAX, INT32_MIN}}) {
    ASSERT_EQ(KvCtxVersionCompare(ctx, &difference, c.first, c.second), STS_KORVANE_SUCCESS);
    EXPECT_EQ(difference, c.expected) << c.first << " - " << c.second;
  }
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
}

#ifdef KVS_PROGRAM_PATH

// GoogleTest builds a new fixture object for each test, so each one gets its own server object and
// its own connected context.
class VersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp at once with ctx_ still null. TearDown runs even then, which is why it
    // begins with a null check.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(KvCtxAllocateContext(&ctx_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx_, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << server_.Log();
  }
  void TearDown() override {
    if (ctx_ == nullptr) return;
    // A test stopped by a failed ASSERT can leave a version access or a transaction open.
    // Whichever it is gets ended before the disconnect; the state is read once, so at most one of
    // the two branches runs.
    const KvConnectionState state = ctx_->State();
    if (state == VERSIONMODE) KvCtxEndVersionAccess(ctx_);
    if (state == TRANSACTION) KvCtxAbortTransaction(ctx_);
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx_), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxFreeContext(ctx_), STS_KORVANE_SUCCESS);
  }

  // Commits a change under a version-name prefix; the name the commit gave.
  std::string NamedCommit(const char* prefix) {
    // The checks in this helper are EXPECT because ASSERT expands to a plain return, which a
    // function returning a string cannot use.
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    // A domain, the meta-schema class that asks least of a new instance.
    KvOid made = 0;
    const std::string domain = std::string(prefix) + "-domain";
    // An integer value is passed by its address, whereas the string value above it is passed as
    // the character pointer itself.
    int32_t basic_type = kKvString;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &made, "KvDomain"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvName", kKvString, const_cast<char*>(domain.c_str()), 0),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, made, "KvBasicType", kKvInteger, &basic_type, 0), STS_KORVANE_SUCCESS)
        << KvError();
    char* name = nullptr;
    // The commit hands back an allocated name that the caller must release with KvMFree.
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, prefix, &name), STS_KORVANE_SUCCESS) << KvError();
    // The text is copied before the buffer is released. A commit that gave no name yields an empty
    // string, which callers can test for.
    std::string text = name != nullptr ? name : "";
    KvMFree(name);
    return text;
  }

  // The names the version stream lists.
  std::vector<std::string> Listed() {
    // Both uses of this helper open a transaction first.
    std::vector<std::string> names;
    KvStream stream = 0;
    EXPECT_EQ(KvCtxOpenVersionStream(ctx_, &stream), STS_KORVANE_SUCCESS) << KvError();
    // The extra byte leaves room for the terminating null after a name of the greatest length.
    char name[KV_VERSION_NAME_MAX_LEN + 1];
    KvStatus st;
    while ((st = KvCtxNextVersion(ctx_, stream, name, sizeof name)) == STS_KORVANE_SUCCESS) names.push_back(name);
    // The loop stops on any status but success, so this check tells a normal end of the stream
    // from a failed read that would cut the list short.
    EXPECT_EQ(st, STS_KORVANE_ENDOFSTREAM) << KvError();
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
    return names;
  }

  // The server is a member, so it outlives TearDown and is still there when the context
  // disconnects.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* ctx_ = nullptr;
};

TEST_F(VersionsTest, CurrentTimeAdvancesWithCommits) {
  KvLogicalTime before = 0;
  // The current time can be read with just a connection, with no transaction open.
  ASSERT_EQ(KvCtxGetCurrentVersion(ctx_, &before), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_GT(before, 0);
  ASSERT_FALSE(NamedCommit("tick").empty());
  KvLogicalTime after = 0;
  ASSERT_EQ(KvCtxGetCurrentVersion(ctx_, &after), STS_KORVANE_SUCCESS);
  EXPECT_GT(after, before);

  // 0 stands for the current time on either side.
  int32_t difference = 0;
  // If before were 7 and after 9, this comparison would give -2 and the reversed one below 2.
  ASSERT_EQ(KvCtxVersionCompare(ctx_, &difference, before, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(difference, before - after);
  ASSERT_EQ(KvCtxVersionCompare(ctx_, &difference, 0, before), STS_KORVANE_SUCCESS);
  EXPECT_EQ(difference, after - before);
  ASSERT_EQ(KvCtxVersionCompare(ctx_, &difference, 0, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(difference, 0);  // nothing committed between the two readings
}

TEST_F(VersionsTest, NamedVersionFoundReadAndRemoved) {
  const std::string name = NamedCommit("ver");
  // The prefix has three characters and the name the commit returns is eight longer.
  ASSERT_EQ(name.size(), 11u);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  // The whole list is compared, so the commit must have added exactly one name and no other may
  // exist.
  EXPECT_EQ(Listed(), std::vector<std::string>{name});
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  KvLogicalTime now = 0;
  ASSERT_EQ(KvCtxGetCurrentVersion(ctx_, &now), STS_KORVANE_SUCCESS);

  KvLogicalTime time = 0;
  // The name exists, but the lookup is refused while neither a transaction nor a version access is
  // open. The abort above made sure of that state.
  EXPECT_EQ(KvCtxGetVersionFromName(ctx_, &time, name.c_str()), STS_KORVANE_NOTRANORVERSION);
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, name.c_str()), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxGetVersionFromName(ctx_, &time, name.c_str()), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_GT(time, 0);
  // The current time was read after the commit and nothing has been committed since, so it bounds
  // the time of the version.
  EXPECT_LE(time, now);
  // A version access is enough to look a name up but not to remove it; removal needs a
  // transaction.
  EXPECT_EQ(KvCtxRemoveVersion(ctx_, name.c_str()), STS_KORVANE_NOTRANS);
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS);

  EXPECT_EQ(KvCtxRemoveVersion(ctx_, name.c_str()), STS_KORVANE_NOTRANS);
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxRemoveVersion(ctx_, name.c_str()), STS_KORVANE_SUCCESS) << KvError();
  // Removing a version leaves the surrounding transaction open.
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  const std::string undefined = "Version \"" + name + "\" is undefined";
  EXPECT_TRUE(kvtest::FailsWith(KvCtxGetVersionFromName(ctx_, &time, name.c_str()), STS_KORVANE_NOSUCHVERSION,
                                undefined));
  // The earlier lookup left a positive time here, so 0 shows that a failed lookup resets its
  // output.
  EXPECT_EQ(time, 0);
  // The name is already gone within the same transaction, so a second removal fails like the
  // lookup.
  EXPECT_TRUE(
      kvtest::FailsWith(KvCtxRemoveVersion(ctx_, name.c_str()), STS_KORVANE_NOSUCHVERSION, undefined));
  EXPECT_TRUE(Listed().empty());
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS);
  // The abort does not bring the name back: the removal holds although its transaction was never
  // committed.
  EXPECT_NE(KvCtxStartVersionAccess(ctx_, name.c_str()), STS_KORVANE_SUCCESS);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace versions_test
