// What the compiler's tests share: an SQL statement record of a connection that is never
// connected, and a statement context attached to it.
#ifndef KVSQL_TESTS_SQL_TEST_SUPPORT_H
#define KVSQL_TESTS_SQL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/statement_context.h"

namespace kvsqltest {

class StatementFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = KvCtxNewStatement(&connection_, 0, KvStatement::kSqlStatement, 1);
    ASSERT_NE(record_, nullptr);
    ctx_ = sqlContextNew();
    sqlContextSetStatement(ctx_, record_);
  }
  void TearDown() override {
    sqlContextFree(ctx_);
    record_->Free();
  }

  KvContext connection_{0, 65064};
  KvStatement* record_ = nullptr;
  SqlStatementContext* ctx_ = nullptr;
};

}  // namespace kvsqltest

#endif  // KVSQL_TESTS_SQL_TEST_SUPPORT_H
