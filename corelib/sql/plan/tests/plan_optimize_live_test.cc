// Planning of source lists against a development server's schema and counts: folding,
// OR simplification, index access paths and the greedy order, read through dumps of the
// planned lists; and statements with index scans run end to end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plan_planner.h"
#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

class PlannerTest : public kvtest::PlanGenTest {
 protected:
  // An ascending index over `criteria` of class `owner`.
  KvOid AddIndex(const char* name, KvOid owner, std::vector<KvOid> criteria) {
    KvOid index = 0;
    InSchemaTransaction([&] {
      index = NewNamed("KvIndex", name);
      std::vector<int32_t> ascending(criteria.size(), 1);
      EXPECT_EQ(KvCtxSetValue(ctx_, index, "KvCriteriaOrder", KV_INTEGER_LIST, ascending.data(), 1,
                              static_cast<KvSize>(ascending.size())),
                STS_KORVANE_SUCCESS)
          << KvError();
      for (KvOid criterion : criteria) {
        if (criterion == name_) {  // a string criterion has a size
          KvOid type = 0;
          int32_t size = 32;
          EXPECT_EQ(KvCtx_GetAttributeType(ctx_, &type, criterion), STS_KORVANE_SUCCESS) << KvError();
          EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvMaxSize", KV_INTEGER, &size, 0), STS_KORVANE_SUCCESS) << KvError();
        }
        int32_t nullable = 0;  // a criterion needs a value in every object
        EXPECT_EQ(KvCtxSetValue(ctx_, criterion, "KvNullable", KV_BOOLEAN, &nullable, 0), STS_KORVANE_SUCCESS)
            << KvError();
        EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvCriteria", criterion, KVAPPEND), STS_KORVANE_SUCCESS)
            << KvError();
      }
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvClasses", owner, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    });
    names_[index] = name;
    return index;
  }

  // Objects of C with the given (a, b, name).
  struct Row {
    int32_t a, b;
    const char* name;
  };
  std::vector<KvOid> Fill(const std::vector<Row>& rows) {
    std::vector<KvOid> made;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    for (const Row& row : rows) {
      KvOid oid = 0;
      EXPECT_EQ(KvCtxCreateObject(ctx_, &oid, "C"), STS_KORVANE_SUCCESS) << KvError();
      int32_t a = row.a;
      int32_t b = row.b;
      EXPECT_EQ(KvCtxSetValue(ctx_, oid, "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx_, oid, "b", KV_INTEGER, &b, 0), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx_, oid, "name", KV_STRING, const_cast<char*>(row.name), 0), STS_KORVANE_SUCCESS)
          << KvError();
      made.push_back(oid);
    }
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return made;
  }

  // The planned source list of a statement, object identifiers shown by name.
  std::string Planned(const std::string& text, int32_t* cost = nullptr) {
    Generated& g = Generate(text);
    EXPECT_EQ(g.status, STS_KORVANE_SUCCESS) << text << ": " << g.error;
    if (g.status != STS_KORVANE_SUCCESS) return "";
    SqlPlanLink* out = nullptr;
    int32_t planned_cost = 0;
    const KvStatus st = sqlPlanOptimize(g.record, g.lists->source, g.lists->kind, &g.gen.constants, &out,
                                        &planned_cost, g.lists->from_register, nullptr);
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << text;
    if (cost != nullptr) *cost = planned_cost;
    last_constants_ = g.gen.constants;
    std::string dump = sqlDumpPlanList(out);
    SqlPlanLink::destroyList(out);
    return Named(dump);
  }

  std::string Named(std::string dump) const {
    std::map<KvOid, std::string> names = names_;
    names[c_] = "C";
    names[a_] = "A";
    names[b_] = "B";
    names[name_] = "NAME";
    for (const auto& [oid, name] : names) {
      if (oid == 0) continue;
      const std::string id = " " + std::to_string(oid);
      for (size_t at = dump.find(id + " "); at != std::string::npos; at = dump.find(id + " ", at + 1)) {
        dump.replace(at + 1, id.size() - 1, name);
      }
      for (size_t at = dump.find(id + "\n"); at != std::string::npos; at = dump.find(id + "\n", at + 1)) {
        dump.replace(at + 1, id.size() - 1, name);
      }
    }
    return dump;
  }

  // The string constant at register r of the last planned statement.
  std::string ConstantText(int32_t r) const {
    for (const SqlValue* v = last_constants_; v != nullptr; v = v->next) {
      if (v->registerNumber == r) return std::string(reinterpret_cast<const char*>(v->textBytes()), v->byteLength);
    }
    return "?";
  }

  // The first column of every row of a query, read through the client interface.
  std::vector<int64_t> Column(const std::string& text) {
    std::vector<int64_t> values;
    KvStmt statement = 0;
    EXPECT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
    if (KvCtxSQLExecDirect(ctx_, statement, text.c_str()) != STS_KORVANE_SUCCESS) {
      ADD_FAILURE() << text << ": " << KvError();
      KvCtxSQLFreeStmt(ctx_, statement);
      return values;
    }
    KvStream stream = 0;
    EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_SUCCESS) << KvError();
    for (KvStatus next = KvCtxSQLNext(ctx_, stream); next == STS_KORVANE_SUCCESS; next = KvCtxSQLNext(ctx_, stream)) {
      KvType type = 0;
      int64_t value = 0;
      KvSize size = sizeof value;
      EXPECT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
      values.push_back(value);
    }
    KvCtxCloseStream(ctx_, stream);
    KvCtxSQLFreeStmt(ctx_, statement);
    return values;
  }

  std::map<KvOid, std::string> names_;
  SqlValue* last_constants_ = nullptr;
};

TEST_F(PlannerTest, Explore) {
  AddIndex("by_b", c_, {b_});
  AddIndex("by_name", c_, {name_});
  for (const char* text : {"SELECT a FROM C WHERE a = 5", "SELECT a FROM C WHERE a > 3 AND a > 5",
                           "SELECT a FROM C WHERE a = 1 AND a = 2", "SELECT a FROM C WHERE a = a",
                           "SELECT a FROM C WHERE (a = 1 AND b = 2) OR (a = 1 AND name = 'x')",
                           "SELECT a FROM C WHERE a = 1 OR (a = 1 AND b = 2)"}) {
    std::cout << text << "\n" << Planned(text) << "\n";
  }
  for (const char* text : {"SELECT a FROM C WHERE b = 5", "SELECT a FROM C WHERE b BETWEEN 1 AND 5",
                           "SELECT a FROM C WHERE b > 3 AND b > 5", "SELECT a FROM C WHERE b = 1 OR b = 2",
                           "SELECT a FROM C WHERE b = 1 OR a = 2", "SELECT a FROM C WHERE name LIKE 'ab%'"}) {
    int32_t cost = 0;
    std::cout << text << "\n" << Planned(text, &cost) << "cost " << cost << "\n";
  }
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
