// Lock modes of the entry-point lock against the development server: a lock that the
// server refuses is reported as an invalid lock when its mode is neither KVREAD nor
// KVWRITE, and as the server's refusal otherwise.
#include <string>

#include "live_api_fixture.h"

namespace lock_modes_test {

#ifdef KVS_PROGRAM_PATH

using kvtest::FailsWith;

constexpr KvConnectionOption kOptionLockWait = 1;

class LockModesTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InSchemaTransaction([this] {
      const KvOid part = NewNamed("KvClass", "Part");
      const KvOid type = NewType(KV_STRING);
      int32_t max_size = 16;
      ASSERT_EQ(KvCtxSetValue(ctx_, type, "KvMaxSize", KV_INTEGER, &max_size, 0), STS_KORVANE_SUCCESS)
          << KvError();
      const KvOid code = AddAttribute(part, "code", type);
      const KvOid dictionary = NewNamed("KvEntryPointDictionary", "codes");
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, dictionary, "KvEntryPointOf", code, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    });
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxCreateObject(ctx_, &part_, "Part"), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, part_, "code", KV_STRING, key_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }

  char key_[3] = "p1";
  KvOid part_ = 0;
};

TEST_F(LockModesTest, RefusedLockWithAnInvalidModeIsAnInvalidLock) {
  // Another connection holds the object under the key for writing.
  KvContext* holder = NewConnectedContext();
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(KvCtxStartTransaction(holder, 0), STS_KORVANE_SUCCESS) << KvError();
  KvLock write = KVWRITE;
  ASSERT_EQ(KvCtxLockNumObjects(holder, 1, &part_, &write), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, kOptionLockWait, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  for (const KvLock mode : {KvLock{0}, KvLock{3}, KvLock{-1}}) {
    EXPECT_TRUE(FailsWith(KvCtxLockObjectsFromEntryPoint(ctx_, mode, key_, "codes", nullptr),
                          STS_KORVANE_INVALLOCK, "Invalid lock. A lock should be equal to KVREAD or KVWRITE"))
        << mode;
  }
  // A valid mode reports the server's refusal.
  const KvStatus refused = KvCtxLockObjectsFromEntryPoint(ctx_, KVWRITE, key_, "codes", "Part");
  EXPECT_TRUE(refused == STS_KORVANE_WAITTIME || refused == STS_KORVANE_DEADLOCK)
      << std::hex << refused << " " << KvError();
}

#endif  // KVS_PROGRAM_PATH

}  // namespace lock_modes_test
