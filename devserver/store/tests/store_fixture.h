// A store of its own for each test: a fresh directory, opened, reopened at will, and removed
// afterwards.
#ifndef KVSTORE_TESTS_STORE_FIXTURE_H
#define KVSTORE_TESTS_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kvstore/store.h"

namespace kvstore {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvstore-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Reopen();
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Reopen() {
    store_.reset();
    ASSERT_EQ(Store::Open(dir_, OpenMode::kOpen, options_, &store_), STS_SS_NORMAL);
  }
  std::shared_ptr<Transaction> Begin() {
    std::shared_ptr<Transaction> txn;
    EXPECT_EQ(store_->Begin(client_, &txn), STS_SS_NORMAL);
    return txn;
  }

  StoreOptions options_;  // set before SetUp runs
  ClientInfo client_;
  std::string dir_;
  std::unique_ptr<Store> store_;
};

}  // namespace kvstore

#endif  // KVSTORE_TESTS_STORE_FIXTURE_H
