// The data server killed while a client commits batch after batch, then restarted over
// the same files: every commit that was answered is there whole, and the batch in flight
// when the server died is there whole or not at all, also when the kill lands in the
// middle of a checkpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_workload.h"
#include "live_server.h"

namespace fault_server_kill_test {

constexpr int32_t kBatchSize = 5;
constexpr int kRounds = 4;
// Far more batches than any round reaches before the kill; ends the loop should the kill
// somehow never land.
constexpr int kMaxBatchesPerRound = 100000;

struct Batch {
  int32_t number = 0;
  std::vector<KvOid> oids;
  bool answered = false;
};

class ServerKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Available());
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(faults::LoadItemSchema(), "");
  }

  // Commits batches until one fails. A thread kills the server once `before_kill` more
  // commits have been answered and `kill_now` says so (it is asked every 100 µs, for
  // five seconds at most), so the kill lands inside the stream of commits at a point
  // that differs from round to round.
  void CommitUntilKilled(int before_kill, const std::function<bool()>& kill_now, std::vector<Batch>* batches) {
    std::string error;
    KvContext* ctx = faults::Connect(&error);
    ASSERT_NE(ctx, nullptr) << error;
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::thread killer([&] {
      while (answered.load() < before_kill && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done.load() && !kill_now() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      server_.Kill();
    });
    for (int i = 0; i < kMaxBatchesPerRound; ++i) {
      Batch batch;
      batch.number = static_cast<int32_t>(batches->size()) + 1;
      const KvStatus status = faults::CommitItems(ctx, kBatchSize, batch.number, &batch.oids);
      batch.answered = status == STS_KORVANE_SUCCESS;
      batches->push_back(batch);
      if (!batch.answered) break;
      ++answered;
    }
    done = true;
    killer.join();
    faults::Release(ctx);
  }

  // After a restart: answered batches whole with their number, the others whole or absent.
  // Identifiers handed out for a commit that never happened may be handed out again after
  // the restart, so each identifier is judged with the last batch that used it; one that
  // an answered commit made is never handed out again.
  void ExpectOnlyWholeBatches(const std::vector<Batch>& batches) {
    std::map<KvOid, size_t> owner;
    for (size_t b = 0; b < batches.size(); ++b) {
      for (KvOid oid : batches[b].oids) {
        const auto earlier = owner.find(oid);
        if (earlier != owner.end()) {
          EXPECT_FALSE(batches[earlier->second].answered)
              << "object " << oid << " of answered batch " << batches[earlier->second].number << " handed out again";
        }
        owner[oid] = b;
      }
    }
    std::string error;
    KvContext* ctx = faults::Connect(&error);
    ASSERT_NE(ctx, nullptr) << error;
    ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    for (size_t b = 0; b < batches.size(); ++b) {
      const Batch& batch = batches[b];
      int owned = 0;
      int present = 0;
      for (KvOid oid : batch.oids) {
        if (owner[oid] != b) continue;
        ++owned;
        int32_t number = 0;
        const faults::Presence presence = faults::ReadItem(ctx, oid, &number);
        ASSERT_NE(presence, faults::Presence::kError) << KvError();
        if (presence == faults::Presence::kPresent) {
          ++present;
          EXPECT_EQ(number, batch.number) << "object " << oid;
        }
      }
      if (batch.answered) {
        EXPECT_EQ(present, owned) << "answered batch " << batch.number << " lost";
      } else {
        EXPECT_TRUE(present == 0 || present == owned)
            << "batch " << batch.number << " half there: " << present << " of " << owned;
      }
    }
    faults::Release(ctx);
  }

  // Commits, then the kill at a random point: `delay` after the commits it waits for.
  void KillRound(std::mt19937& random, std::vector<Batch>* batches) {
    const int before_kill = std::uniform_int_distribution<int>(1, 30)(random);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
    std::chrono::steady_clock::time_point at{};
    CommitUntilKilled(
        before_kill,
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (at == std::chrono::steady_clock::time_point{}) at = now + delay;
          return now >= at;
        },
        batches);
  }

  // kRounds rounds, each made by `round` (commits ended by a kill), a restart and the
  // check; every round must end with a commit that the kill cut off.
  void KillRounds(const std::function<void(std::mt19937& random, std::vector<Batch>* batches)>& round) {
    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Batch> batches;
    for (int r = 0; r < kRounds; ++r) {
      SCOPED_TRACE("round " + std::to_string(r));
      round(random, &batches);
      ASSERT_TRUE(server_.Start()) << server_.Log();
      ExpectOnlyWholeBatches(batches);
      if (HasFatalFailure()) return;
    }
    int cut_off = 0;
    for (const Batch& batch : batches) cut_off += batch.answered ? 0 : 1;
    EXPECT_EQ(cut_off, kRounds);
  }

  // Whether the store's files show a checkpoint under way: a snapshot being
  // written, or a journal segment that the finished snapshot would have removed.
  bool CheckpointUnderWay() const {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(server_.home() + "/data")) {
      if (entry.path().extension() != ".objects") continue;
      int segments = 0;
      bool writing = false;
      for (const auto& file : fs::directory_iterator(entry.path())) {
        const std::string name = file.path().filename().string();
        segments += name.rfind("kvstore.journal", 0) == 0 ? 1 : 0;
        writing = writing || name == "kvstore.snapshot.tmp";
      }
      return writing || segments > 1;
    }
    return false;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
};

TEST_F(ServerKillTest, AnsweredCommitsSurviveAndNoneIsHalfApplied) {
  KillRounds([this](std::mt19937& random, std::vector<Batch>* batches) { KillRound(random, batches); });
}

// Checkpoints as often as the store makes them (whenever the journal has grown to
// the snapshot's size); the kill comes when the files show one under way, at a random
// step of it.
class ServerKillDuringCheckpointTest : public ServerKillTest {
 protected:
  void SetUp() override {
    server_.SetEnv("KVS_CHECKPOINT_BYTES", "1");
    ServerKillTest::SetUp();
  }
};

TEST_F(ServerKillDuringCheckpointTest, AnsweredCommitsSurviveAKillInTheMiddleOfACheckpoint) {
  int inside = 0;
  KillRounds([&](std::mt19937& random, std::vector<Batch>* batches) {
    CommitUntilKilled(std::uniform_int_distribution<int>(1, 10)(random), [this] { return CheckpointUnderWay(); },
                      batches);
    inside += CheckpointUnderWay() ? 1 : 0;
  });
  EXPECT_GT(inside, 0) << "no kill landed in a checkpoint";
}

// The server killed while a client has a transaction open, then while it reads at a
// version: the call that meets the loss reports it (CONNLOST), the transaction or access
// is over on the client too, every later call reports the loss again (never NOTRANS or
// NESTEDTRANS) until the client disconnects, and then it connects again and works.
TEST_F(ServerKillTest, AClientCutOffInsideATransactionLearnsOfItAndConnectsAgain) {
  std::string error;
  KvContext* ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  std::vector<KvOid> oids;
  ASSERT_EQ(faults::CreateItems(ctx, 3, 1, &oids), STS_KORVANE_SUCCESS) << KvError();
  server_.Kill();
  EXPECT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_CONNLOST) << KvError();
  KvConnectionState state = INITED;
  ASSERT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, CONNECTED);
  EXPECT_EQ(KvCtxAbortTransaction(ctx), STS_KORVANE_CONNLOST);  // as a client's error path does
  EXPECT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_CONNLOST) << KvError();
  EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_TRUE(server_.Start()) << server_.Log();
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", faults::kDatabase, nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  oids.clear();
  ASSERT_EQ(faults::CommitItems(ctx, 2, 7, &oids), STS_KORVANE_SUCCESS) << KvError();

  ASSERT_EQ(KvCtxStartVersionAccess(ctx, nullptr), STS_KORVANE_SUCCESS) << KvError();
  server_.Kill();
  int32_t number = 0;
  EXPECT_EQ(faults::ReadItem(ctx, oids[0], &number), faults::Presence::kError);
  EXPECT_EQ(KvError(), std::string("KORVANE-E-CONNLOST, Connection with database \"demo\" on host \"127.0.0.1\" has "
                                   "been lost"));
  ASSERT_EQ(KvCtxGetConnectionState(ctx, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, CONNECTED);
  EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(server_.Start()) << server_.Log();
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "127.0.0.1", faults::kDatabase, nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(faults::ReadItem(ctx, oids[0], &number), faults::Presence::kPresent) << KvError();
  EXPECT_EQ(number, 7);
  faults::Release(ctx);
}

}  // namespace fault_server_kill_test
