// What the backup tool's tests share: a database with some committed data in it.
#ifndef KVBACKUP_TESTS_BACKUP_TEST_SUPPORT_H
#define KVBACKUP_TESTS_BACKUP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "korvane.h"
#include "schema_builder.h"

namespace kvbackup {

// Commits some classes into the server's "demo" database, so that a full backup takes a
// few kilobytes (use with ASSERT_NO_FATAL_FAILURE).
inline void FillDatabase() {
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetConnectionOption(ctx, 2, 2), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  kvtest::SchemaBuilder build(ctx);
  for (int i = 0; i < 40; ++i) build.Class(("BackedUpClass" + std::to_string(i)).c_str());
  EXPECT_TRUE(build.ok());
  EXPECT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
}

}  // namespace kvbackup

#endif  // KVBACKUP_TESTS_BACKUP_TEST_SUPPORT_H
