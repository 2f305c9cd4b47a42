// Twenty clients committing at the same time, each a fixed number of batches: afterwards
// every committed object is there once, with the value its writer gave it, and the class
// holds exactly the objects committed.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_workload.h"
#include "live_server.h"

namespace fault_writers_test {

constexpr int kWriters = 20;
constexpr int kCommitsPerWriter = 15;
constexpr int32_t kBatchSize = 4;

struct Writer {
  std::vector<KvOid> oids;  // kBatchSize per commit, in commit order
  std::string failure;
};

// The number a writer gives every object of its commit `commit`.
int32_t NumberOf(int writer, int commit) { return writer * 1000 + commit; }

void Write(int index, Writer* writer) {
  KvContext* ctx = faults::Connect(&writer->failure);
  if (ctx == nullptr) return;
  for (int commit = 0; commit < kCommitsPerWriter; ++commit) {
    if (faults::CommitItems(ctx, kBatchSize, NumberOf(index, commit), &writer->oids) != STS_KORVANE_SUCCESS) {
      writer->failure = KvError();
      break;
    }
  }
  faults::Release(ctx);
}

TEST(ConcurrentWritersTest, NoObjectIsLostOrDuplicated) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_EQ(faults::LoadItemSchema(), "");

  std::vector<Writer> writers(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) threads.emplace_back(Write, i, &writers[static_cast<size_t>(i)]);
  for (std::thread& thread : threads) thread.join();

  std::set<KvOid> seen;
  for (const Writer& writer : writers) {
    ASSERT_EQ(writer.failure, "");
    ASSERT_EQ(writer.oids.size(), static_cast<size_t>(kCommitsPerWriter * kBatchSize));
    for (KvOid oid : writer.oids) EXPECT_TRUE(seen.insert(oid).second) << "identifier " << oid << " given twice";
  }

  std::string error;
  KvContext* ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  for (int i = 0; i < kWriters; ++i) {
    const std::vector<KvOid>& oids = writers[static_cast<size_t>(i)].oids;
    for (size_t k = 0; k < oids.size(); ++k) {
      int32_t number = 0;
      ASSERT_EQ(faults::ReadItem(ctx, oids[k], &number), faults::Presence::kPresent)
          << "object " << oids[k] << " of writer " << i << ": " << KvError();
      EXPECT_EQ(number, NumberOf(i, static_cast<int>(k) / kBatchSize));
    }
  }
  KvSize instances = 0;
  EXPECT_EQ(KvCtxGetInstancesNumber(ctx, &instances, faults::kItemClass), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(instances, kWriters * kCommitsPerWriter * kBatchSize);
  faults::Release(ctx);
}

}  // namespace fault_writers_test
