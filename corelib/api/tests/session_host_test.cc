// A connection keeps the host and database it was opened with for its own messages, even
// when the caller's strings (or the library's own name for "localhost") are gone.
#include <string>

#include "api_test_support.h"
#include "live_server.h"

namespace session_host_test {

#ifdef KVS_PROGRAM_PATH

TEST(SessionHostTest, MessagesAfterTheServerIsLostNameTheHostGivenAtConnect) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "the development server is not built";
  ASSERT_TRUE(server.Start()) << server.Log();
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  {
    std::string host = "localhost";
    std::string database = "demo";
    ASSERT_EQ(KvCtxConnectDatabase(ctx, host.data(), database.data(), nullptr, nullptr), STS_KORVANE_SUCCESS)
        << KvError() << "\n" << server.Log();
    host.assign(host.size(), 'X');  // the caller reuses its buffers
    database.assign(database.size(), 'X');
  }
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  server.Kill();
  const KvStatus aborted = KvCtxAbortTransaction(ctx);
  EXPECT_FALSE(KV_STS_SUCCESS(aborted));
  const std::string text = KvError();
  EXPECT_EQ(text.find("XXXX"), std::string::npos) << text;
  EXPECT_NE(text.find("demo"), std::string::npos) << text;
  KvConnectionState state = INITED;
  EXPECT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
  ctx->SetState(INITED);
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS) << KvError();
}

#endif

}  // namespace session_host_test
