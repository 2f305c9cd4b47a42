// Plan generation against a development server's schema: class C (integers a and b, a
// string name, an integer list l) with a relationship r to class E (integer x) and its inverse s.
// Statements are parsed and their lists built (nothing runs); tests read them through dumps.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "kvsql/parsedriver.h"
#include "kvsql/plangen.h"
#include "kvsql/query.h"
#include "kvsql/sqlerrors.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace kvtest {

class PlanGenTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      c_ = NewNamed("KvClass", "C");
      const KvOid e = NewNamed("KvClass", "E");
      const KvOid integer = NewType(KV_INTEGER);
      a_ = AddAttribute(c_, "a", integer);
      b_ = AddAttribute(c_, "b", integer);
      name_ = AddAttribute(c_, "name", NewType(KV_STRING));
      AddAttribute(c_, "l", NewType(KV_INTEGER_LIST));
      AddAttribute(e, "x", integer);
      const KvOid r = AddRelationship(c_, "r", e);
      const KvOid s = AddRelationship(e, "s", c_);
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, r, "KvInverseRelationship", s, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }));
  }
  void TearDown() override {
    for (Generated& g : generated_) {
      delete g.lists;
      SqlValue::destroyChain(g.gen.constants);
      sqlContextFree(g.gen.ctx);
      g.record->Free();
    }
    LiveApiTest::TearDown();
  }

  struct Generated {
    KvStatus status = STS_KORVANE_SUCCESS;
    std::string error;
    SqlPlanGen gen;
    SqlQueryLists* lists = nullptr;
    KvStatement* record = nullptr;
    int32_t constants() const {
      int32_t n = 0;
      for (const SqlValue* v = gen.constants; v != nullptr; v = v->next) ++n;
      return n;
    }
  };

  // Parses text and builds its lists (nothing runs); `between` runs after the parse.
  Generated& Generate(const std::string& text, const std::function<void()>& between = [] {}) {
    generated_.emplace_back();
    Generated& g = generated_.back();
    g.record = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
    g.gen.ctx = sqlContextNew();
    g.gen.statement = g.record;
    sqlContextSetStatement(g.gen.ctx, g.record);
    int column = 0;
    int line = 0;
    int end = 0;
    g.status = sqlParseStatement(g.gen.ctx, text.c_str(), &column, &line, &end);
    if (!KV_STS_SUCCESS(g.status)) {
      g.error = KvError();
      return g;
    }
    between();
    g.lists = new SqlQueryLists;
    g.status = sqlBuildQueryLists(&g.gen, g.lists, false);
    if (!KV_STS_SUCCESS(g.status)) g.error = KvError();
    return g;
  }

  std::string Oid(KvOid oid) const { return std::to_string(oid); }

  // A subclass D of C (no attributes of its own).
  void AddSubclassD() {
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      d_ = NewNamed("KvClass", "D");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, d_, "KvSuperclasses", c_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }));
  }
  KvOid d_ = 0;

  KvOid c_ = 0, a_ = 0, b_ = 0, name_ = 0;
  std::deque<Generated> generated_;
};

}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH
