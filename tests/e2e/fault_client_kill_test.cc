// A client process killed in the middle of a transaction: the server frees its locks
// and nothing it did not commit becomes visible.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fault_workload.h"
#include "live_server.h"

namespace fault_client_kill_test {

// Connection option of the lock wait time, in seconds (fixed by the interface).
constexpr int kOptionLockWait = 1;
// Long enough for the server to notice the dead client; only a broken server waits it out.
constexpr int32_t kLockWaitSeconds = 60;
// No wait: a lock that a live client holds is refused at once.
constexpr int32_t kNoLockWait = 0;

// Child side: a transaction that write-locks `held`, changes it and creates one more
// object, then reports the new object's identifier on `report` and waits to be killed.
[[noreturn]] void RunDoomedClient(KvOid held, int report) {
  std::string error;
  KvContext* ctx = faults::Connect(&error);
  KvOid made = 0;
  std::vector<KvOid> oids;
  int32_t changed = 99;
  const bool ok = ctx != nullptr && KvCtxStartTransaction(ctx, 0) == STS_KORVANE_SUCCESS &&
                  KvCtxLockObjects(ctx, 1, held, KVWRITE) == STS_KORVANE_SUCCESS &&
                  KvCtxSetValue(ctx, held, faults::kItemNumber, 46, &changed, 0) == STS_KORVANE_SUCCESS &&
                  faults::CreateItems(ctx, 1, 7, &oids) == STS_KORVANE_SUCCESS;
  made = ok ? oids.front() : 0;
  if (write(report, &made, sizeof made) != sizeof made) _exit(2);
  for (;;) pause();
}

TEST(ClientKillTest, LocksAreFreedAndUncommittedWorkIsNotVisible) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  ASSERT_TRUE(server.Start()) << server.Log();
  std::string error;
  KvContext* ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  ASSERT_EQ(faults::CreateItemSchema(ctx), STS_KORVANE_SUCCESS) << KvError();
  std::vector<KvOid> committed;
  ASSERT_EQ(faults::CommitItems(ctx, 1, 1, &committed), STS_KORVANE_SUCCESS) << KvError();
  const KvOid held = committed.front();

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Never outlive the test, which kills this client on every path it reaches.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(report[0]);
    RunDoomedClient(held, report[1]);
  }
  close(report[1]);
  KvOid uncommitted = 0;
  const ssize_t got = read(report[0], &uncommitted, sizeof uncommitted);
  close(report[0]);
  // While the child lives, its write lock keeps us out.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx, kOptionLockWait, kNoLockWait), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  const KvStatus while_alive = KvCtxLockObjects(ctx, 1, held, KVWRITE);
  KvConnectionState state = INITED;
  if (KvCtxGetConnectionState(ctx, &state) == STS_KORVANE_SUCCESS && state != CONNECTED) KvCtxAbortTransaction(ctx);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof uncommitted));
  ASSERT_NE(uncommitted, 0u) << "the child client could not lock and change the object";
  EXPECT_NE(while_alive, STS_KORVANE_SUCCESS) << "the child's lock was not held";

  // The lock the dead client held is granted to us; our change commits.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx, kOptionLockWait, kLockWaitSeconds), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxLockObjects(ctx, 1, held, KVWRITE), STS_KORVANE_SUCCESS) << KvError();
  int32_t ours = 2;
  ASSERT_EQ(KvCtxSetValue(ctx, held, faults::kItemNumber, 46, &ours, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  // Read on a fresh connection, so that nothing comes from this context's cache.
  faults::Release(ctx);
  ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  int32_t number = 0;
  EXPECT_EQ(faults::ReadItem(ctx, held, &number), faults::Presence::kPresent) << KvError();
  EXPECT_EQ(number, 2);
  EXPECT_EQ(faults::ReadItem(ctx, uncommitted, &number), faults::Presence::kAbsent) << KvError();
  KvSize instances = 0;
  EXPECT_EQ(KvCtxGetInstancesNumber(ctx, &instances, faults::kItemClass), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(instances, 1);
  faults::Release(ctx);
}

}  // namespace fault_client_kill_test
