// Plans against a development server: hand-built lists run on the client over real
// objects, statement runs whose server exchange is a scripted reply, and the result
// cursor read through the interface's row, column and parameter calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "korvane.h"
#include "kvbase/numerictext.h"
#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvobjects/streams.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plan_request.h"
#include "kvsql/run_plan.h"
#include "kvsql/sqlerrors.h"
#include "live_api_fixture.h"
#include "statement_records.h"

#ifdef KVS_PROGRAM_PATH

using namespace sqlplan;

namespace {


// The last operator of a list under test: records the words of two object registers
// and passes the row on.
class RowProbe : public SqlPlanOperator {
 public:
  // The base class wants an opcode; what the probe does comes from its override of execute.
  RowProbe(int32_t a, int32_t b) : SqlPlanOperator(kOpFalse), a_(a), b_(b) {}
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override {
    // One entry is added per row that the operators before the probe let through, in arrival order
    // and with duplicates kept. An empty list therefore means that no row got this far.
    rows.push_back({ctx->word(a_), ctx->word(b_)});
    emit(ctx, rest, depth);
  }
  // With the same register given twice, as the scan tests do, both halves of a pair are equal and
  // the tests read the first.
  std::vector<std::pair<KvOid, KvOid>> rows;

 private:
  int32_t a_, b_;
};

// A reply whose value images and data follow the 32-byte head.
std::vector<uint8_t> Reply(KvStatus status, const std::vector<const SqlValue*>& values) {
  // An upper estimate of the data area: the size each value reports plus 8 spare bytes. The
  // surplus is cut off by the resize at the end.
  size_t data = 0;
  for (const SqlValue* v : values) data += v->wireDataSize() + 8;
  std::vector<uint8_t> r(32 + 64 * values.size() + data, 0);
  // The status sits at byte 4 of the head. The other head fields stay zero; a test that needs
  // them, such as a kind or a row count, writes them into the finished reply.
  memcpy(r.data() + 4, &status, 4);
  const SqlWireOut wire{r.data(), r.data() + r.size(), false};
  // Data starts behind the last 64-byte image. For two values the images lie at 32 and 96 and the
  // data begins at 160.
  uint8_t* pos = r.data() + 32 + 64 * values.size();
  // The images are written in a pass of their own, because marshalData is given the image of its
  // value along with the data position. It returns the position after its data, which is where the
  // next value continues.
  for (size_t i = 0; i < values.size(); ++i) values[i]->marshal(wire, r.data() + 32 + 64 * i);
  for (size_t i = 0; i < values.size(); ++i) pos = values[i]->marshalData(wire, r.data() + 32, r.data() + 32 + 64 * i, pos);
  r.resize(static_cast<size_t>(pos - r.data()));
  return r;
}

// A scripted server: every plan exchange that offers room gets `reply`.
struct ScriptedServer {
  std::vector<uint8_t> reply;
  // Handed back through the object count of an exchange; it stays 0 unless a test sets it.
  int32_t object_count = 0;
  int exchanges = 0;
  // Static, with the object passed as target, because the exchange hook is a plain function plus a
  // pointer. sqlSetPlanExchange gets both.
  static KvStatus Call(void* target, KvContext*, const void*, uint32_t, void* reply, int32_t* room,
                       int32_t* object_count, int32_t* more, uint32_t) {
    auto* self = static_cast<ScriptedServer*>(target);
    ++self->exchanges;
    *more = 0;
    // An exchange that offers no buffer is answered with success and nothing more to come; room
    // and the object count keep the caller's values.
    if (reply == nullptr) return STS_KORVANE_SUCCESS;
    // A reply longer than the room is cut, and more stays 0, so the rest would not be fetched.
    // Scripted replies have to fit into the first buffer offered.
    const size_t n = std::min(self->reply.size(), static_cast<size_t>(*room));
    memcpy(reply, self->reply.data(), n);
    *room = static_cast<int32_t>(n);
    *object_count = self->object_count;
    return STS_KORVANE_SUCCESS;
  }
};

// Base of the tests here: it makes the classes Item and Special and leaves each test inside an
// open transaction with a statement. handle_ and statement_ are two views of that one statement,
// the first for interface calls, the second for operators and contexts. Derived fixtures add
// schema through ExtraSchema.
class PlanLiveTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    // The base fixture may have skipped or failed the test. A return from its SetUp does not end
    // this one, so the state is asked for before the schema work starts.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([this] {
      item_ = NewNamed("KvClass", "Item");
      code_ = AddAttribute(item_, "code", NewType(KV_INTEGER));
      tags_ = AddAttribute(item_, "tags", NewType(KV_INTEGER_LIST));
      name_ = AddAttribute(item_, "name", NewType(KV_STRING));
      price_ = AddAttribute(item_, "price", NewType(KV_NUMERIC, 9, 2));
      parts_ = AddRelationship(item_, "parts", item_);
      // The inverse of parts, from Item back to Item. Navigation from a part to its whole goes
      // through it, unless a test clears the inverse in its operator.
      const KvOid part_of = AddRelationship(item_, "partOf", item_);
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, parts_, "KvInverseRelationship", part_of, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
      // Called before Special is linked to its superclass, so what a derived fixture adds to Item
      // is in place by the time the subclass is attached.
      ExtraSchema();
      special_ = NewNamed("KvClass", "Special");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, special_, "KvSuperclasses", item_, KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
    }));
    // Tests start inside this transaction. Those that need further schema, or a second connection
    // that sees their objects, commit it first.
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &handle_), STS_KORVANE_SUCCESS) << KvError();
    statement_ = sqlStatementRecord(ctx_, handle_);
    ASSERT_NE(statement_, nullptr);
  }
  void TearDown() override {
    // The hook is set through a free function and holds a pointer to server_, a member of this
    // fixture. It is cleared here so that a later test does not call into a destroyed object.
    sqlSetPlanExchange(nullptr, nullptr);
    LiveApiTest::TearDown();
  }

  // Schema objects a test adds to Item's, made in the same transaction.
  virtual void ExtraSchema() {}

  // Uses EXPECT because an ASSERT needs a function returning void. A failed creation is reported
  // and the id returned is whatever the call left, 0 at the start.
  KvOid New(const char* class_name) {
    KvOid oid = 0;
    EXPECT_EQ(KvCtxCreateObject(ctx_, &oid, class_name), STS_KORVANE_SUCCESS) << KvError();
    return oid;
  }

  // Runs the list on the client with the probe last; the probe's rows.
  std::vector<std::pair<KvOid, KvOid>> Rows(SqlExecContext* ctx, SqlPlanLink* list, int32_t a, int32_t b) {
    // Rows takes over the list: its operators are gone on return, so a test keeps no pointer to
    // them. Values the run left in ctx are still readable afterwards, as ctx belongs to the
    // caller.
    auto* probe = new RowProbe(a, b);
    list = sqlPlanAdd(list, probe);
    probe->addReference();  // kept to read its rows after the list is gone
    // The operators are opened before the run and closed after it, also when the run has set an
    // error in ctx. Rows does not report that error; callers ask ctx.ok().
    sqlPlanOpenAll(list, ctx);
    SqlPlanLink::run(list, ctx, 0);
    sqlPlanCloseAll(list, ctx);
    SqlPlanLink::destroyList(list);
    // The rows are copied while the extra reference still keeps the probe alive. Dropping that
    // reference does not free the probe, hence the delete after it.
    std::vector<std::pair<KvOid, KvOid>> rows = probe->rows;
    probe->dropReference();
    delete probe;
    return rows;
  }

  // One column record per operator (its list holds the operator), closed by an empty one.
  static SqlColumn* Columns(std::vector<SqlPlanOperator*> ops) {
    auto* columns = new SqlColumn[ops.size() + 1];
    for (size_t i = 0; i < ops.size(); ++i) columns[i].list = sqlPlanAdd(nullptr, ops[i]);
    return columns;
  }

  // The name is copied to the heap for the operator, so a literal can be passed. Returning op lets
  // the call stand inside the braces given to Columns.
  static SqlPlanOperator* Named(SqlPlanOperator* op, const char* name, int32_t type) {
    op->setText(strdup(name));
    op->resultType().type = type;
    return op;
  }

  // Ids of the schema objects made in SetUp. Operators are built with these ids, while the
  // interface calls in the tests use the names.
  KvOid item_ = 0, special_ = 0, code_ = 0, tags_ = 0, parts_ = 0, name_ = 0, price_ = 0;
  KvStmt handle_ = 0;
  KvStatement* statement_ = nullptr;
  ScriptedServer server_;
};

// With a free register the scan produces the objects of the class. With a bound one it acts as a
// membership test: the Special object passes when subclasses count and is dropped when own is set,
// while an Item passes either way.
TEST_F(PlanLiveTest, ClassScansWithAndWithoutSubclasses) {
  const KvOid a = New("Item"), b = New("Item"), s = New("Special");
  struct Case {
    bool own;
    KvOid bound;  // 0: the register is free, the scan iterates
    std::vector<KvOid> rows;
  } cases[] = {
      {false, 0, {a, b, s}}, {true, 0, {a, b}}, {false, s, {s}}, {true, s, {}}, {true, a, {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.bound));
    ASSERT_EQ(ctx_->FlushChanges(), STS_KORVANE_SUCCESS) << KvError();  // the server sees the new objects
    SqlExecContext ctx(statement_);
    // A nonzero id is put into register 1 and the register marked as not free, which turns the
    // scan from a producer into a filter.
    if (c.bound != 0) {
      ctx.setFree(1, false);
      ctx.setWord(1, c.bound);
    }
    std::vector<KvOid> seen;
    for (const auto& row : Rows(&ctx, sqlPlanAdd(nullptr, new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, c.own)),
                                1, 1)) {
      seen.push_back(row.first);
    }
    // Both sides are sorted, as the order in which a scan meets the objects is not part of what is
    // tested.
    std::sort(seen.begin(), seen.end());
    std::vector<KvOid> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    // An empty result is expected for one case, so the status is needed to tell it from a scan
    // that failed.
    EXPECT_TRUE(ctx.ok()) << KvError();
  }
}

TEST_F(PlanLiveTest, ANavigationWithoutSuccessors) {
  const KvOid lonely = New("Item");
  for (int32_t outer : {0, 1}) {
    SCOPED_TRACE(outer);
    SqlExecContext ctx(statement_);
    // Register 1 holds the item without parts, so the navigation is the sole source of rows in
    // this list.
    ctx.setFree(1, false);
    ctx.setWord(1, lonely);
    auto* navigation = new SqlNavigateOp(ctx_, 1, 2, 0, parts_);
    // A plain navigation drops a row whose source has no successor. An outer one passes it on
    // once, with 0 in the target register.
    navigation->outer = outer;
    const auto rows = Rows(&ctx, sqlPlanAdd(nullptr, navigation), 1, 2);
    if (outer != 0) {
      ASSERT_EQ(rows.size(), 1u) << "one row, target 0";
      EXPECT_EQ(rows[0].second, 0u);
    } else {
      EXPECT_TRUE(rows.empty());
    }
  }
  // The successor count is 0 and the first successor NULL.
  struct Case {
    int32_t opcode;
    bool null;
  } cases[] = {{kOpCount, false}, {kOpSuccessor, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    SqlExecContext ctx(statement_);
    ctx.setFree(1, false);
    ctx.setWord(1, lonely);
    // Reads from the object in register 1 into value register 3. The rows are ignored; what
    // matters is the value, which stays in ctx after the list has been destroyed.
    Rows(&ctx, sqlPlanAdd(nullptr, new SqlAttributeOp(c.opcode, 1, 3, parts_, 1)), 1, 1);
    ASSERT_TRUE(ctx.ok()) << KvError();
    const SqlValue* v = ctx.value(3);
    ASSERT_NE(v, nullptr);
    if (c.null) {
      EXPECT_EQ(v->workingType, sqltype::kNull);
    } else {
      // The count is held as a long although its declared type is integer; the two types are kept
      // apart in a value.
      ASSERT_EQ(v->kind(), sqltype::kLong);
      EXPECT_EQ(v->getLong(), 0);
      EXPECT_EQ(v->declaredType, sqltype::kInteger);
    }
  }
}

// 25 objects are one more than a batch, so the load of the second batch becomes visible in the
// size of the cache.
TEST_F(PlanLiveTest, ObjectsOfAResultLoadInBatchesOf24) {
  std::vector<KvOid> items(25);
  ASSERT_EQ(KvCtxCreateNumObjects(ctx_, 25, items.data(), "Item"), STS_KORVANE_SUCCESS) << KvError();
  // The reader is another connection and sees the items once they are committed.
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  // A second connection starts with nothing in its cache.
  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(KvCtxStartTransaction(reader, 0), STS_KORVANE_SUCCESS) << KvError();
  KvStmt handle = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(reader, &handle), STS_KORVANE_SUCCESS);
  KvStatement* record = sqlStatementRecord(reader, handle);
  // The ids go straight into the statement record as its result, so no query has to run and
  // nothing but nextObject loads objects.
  ASSERT_EQ(record->AddObjects(25, items.data()), STS_KORVANE_SUCCESS);
  SqlExecContext ctx(record);
  std::vector<int32_t> cached;
  KvOid oid = 0;
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(ctx.nextObject(&oid), STS_KORVANE_SUCCESS) << i << KvError();
    EXPECT_EQ(oid, items[i]);
    // The cache size is noted after each step. The first call loads 24 objects, calls 2 to 24 load
    // none, and the 25th call fetches the one that is left.
    cached.push_back(reader->InstanceCount());
  }
  EXPECT_EQ(cached[0], 24);
  EXPECT_EQ(cached[23], 24);
  EXPECT_EQ(cached[24], 25);
  EXPECT_EQ(ctx.nextObject(&oid), STS_KORVANE_ENDOFSTREAM);
}

TEST_F(PlanLiveTest, ListUpdatesReplaceTheWholeList) {
  const KvOid item = New("Item");
  // The old elements start at 1000 and the new ones at 0, so an element left over from the old
  // list cannot pass for a new one.
  std::vector<int32_t> old(150);
  for (size_t i = 0; i < old.size(); ++i) old[i] = 1000 + static_cast<int32_t>(i);
  ASSERT_EQ(KvCtxSetValue(ctx_, item, "tags", KV_INTEGER_LIST, old.data(), 1, KvSize{150}), STS_KORVANE_SUCCESS)
      << KvError();
  // The first round shrinks the list from 150 to 100 elements; the second starts from those 100
  // and grows it to 101.
  for (uint32_t n : {100u, 101u}) {
    SCOPED_TRACE(n);
    SqlExecContext ctx(statement_);
    // Allocated with malloc and not freed here: the array passes to the value, and the value to
    // ctx.
    auto* numbers = static_cast<int64_t*>(malloc(n * sizeof(int64_t)));
    for (uint32_t i = 0; i < n; ++i) numbers[i] = i;
    auto* value = new SqlValue;
    value->initList(numbers, n, sqltype::kLongList, sizeof(int64_t), 1);
    ctx.setValue(1, value);
    // Register 0 carries the object to update and register 1 the new list; the update operator
    // names both.
    ctx.setFree(0, false);
    ctx.setWord(0, item);
    Rows(&ctx, sqlPlanAdd(nullptr, new SqlUpdateOp(0, 1, tags_, KV_INTEGER_LIST, nullptr)), 0, 0);
    ASSERT_TRUE(ctx.ok()) << KvError();
    KvSize dimension = 0;
    ASSERT_EQ(KvCtxGetDimension(ctx_, item, "tags", 0, &dimension), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(dimension, n) << "no tail of the old list is left";
    std::vector<int32_t> read(n);
    // Passed in as the room of the array, in elements.
    KvSize count = n;
    ASSERT_EQ(KvCtxGetListElements(ctx_, item, "tags", KV_INTEGER_LIST, read.data(), &count, 0), STS_KORVANE_SUCCESS);
    EXPECT_EQ(read[n - 1], static_cast<int32_t>(n - 1));
  }
}

TEST_F(PlanLiveTest, AFailedRelationshipUpdateRestoresTheSuccessors) {
  const KvOid whole = New("Item"), part = New("Item");
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, whole, "parts", part, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  // A successor of the wrong class (the class object itself), and no object list at all.
  auto* missing = new SqlValue;
  auto* ids = static_cast<KvOid*>(malloc(sizeof(KvOid)));
  // item_ is the id of the class Item itself: an object that exists but is no instance of Item, so
  // it cannot become a part.
  ids[0] = item_;
  missing->initOidList(ids, 1, sqltype::kOidList, 1);
  auto* wrong_type = new SqlValue;
  wrong_type->initLong(5, sqltype::kLong, 1);
  // Both values run against the same object. The second round would already start without its part
  // if the first had not put it back.
  for (SqlValue* value : {missing, wrong_type}) {
    SCOPED_TRACE(value->workingType);
    SqlExecContext ctx(statement_);
    ctx.setValue(1, value);
    ctx.setFree(0, false);
    ctx.setWord(0, whole);
    // An update replaces the successors, so the old part has to come off before the new list goes
    // on. The run then fails, and the part read below shows that the removal was undone.
    Rows(&ctx, sqlPlanAdd(nullptr, new SqlUpdateOp(0, 1, parts_, sqltype::kClassRef, nullptr)), 0, 0);
    EXPECT_FALSE(ctx.ok());
    KvOid successor = 0;
    KvSize count = 1;
    ASSERT_EQ(KvCtxGetSuccessors(ctx_, &count, &successor, whole, "parts"), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(successor, part);
  }
}

TEST_F(PlanLiveTest, ServerFailuresNameTheirPropertyAndAnAbortFlushesTheCache) {
  sqlSetPlanExchange(&ScriptedServer::Call, &server_);
  // A hand-made error reply: the status at byte 4 and, from byte 64 on, an error block of 88
  // bytes. The id of the property concerned lies 68 bytes into that block, at byte 132.
  std::vector<uint8_t> reply(64 + 88, 0);
  const KvStatus key_exists = STS_KVS_KEYEXISTS;
  memcpy(reply.data() + 4, &key_exists, 4);
  memcpy(reply.data() + 64 + 4 * 17, &code_, 4);
  server_.reply = reply;
  SqlExecContext ctx(statement_);
  // The list is never interpreted: the scripted server answers the same whatever it is sent. It is
  // used for two runs and therefore destroyed at the end.
  SqlPlanLink* list = sqlPlanAdd(nullptr, new SqlCompareOp(10, 1, 2));
  EXPECT_TRUE(sqlSameCode(ctx.run(list, nullptr), STS_KORVANE_EPKEYEXISTS));
  // The reply carries just the id of the attribute, so the name code in the message was looked up
  // by the client.
  EXPECT_NE(std::string(KvError()).find("dictionary of the attribute code"), std::string::npos) << KvError();

  // Puts something into the cache, so that finding it empty after the abort means something.
  New("Item");
  ASSERT_GT(ctx_->InstanceCount(), 0);
  // The same error reply with this byte set is reported as an abort instead of a duplicate key,
  // and the client drops its cached objects.
  server_.reply[24] = 1;  // the transaction was aborted
  SqlExecContext aborted(statement_);
  EXPECT_TRUE(sqlSameCode(aborted.run(list, nullptr), STS_KORVANE_PSMABORT));
  EXPECT_EQ(ctx_->InstanceCount(), 0);
  SqlPlanLink::destroyList(list);
}

TEST_F(PlanLiveTest, ClientOrderByIsATotalOrder) {
  std::vector<KvOid> items;
  // Two items get no code, so their first keys tie and the second key has to decide between them.
  for (int32_t code : {0, 5, 0, 3}) {
    const KvOid item = New("Item");
    if (code != 0) {
      EXPECT_EQ(KvCtxSetValue(ctx_, item, "code", KV_INTEGER, &code, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    items.push_back(item);
  }
  // ORDER BY code, then the object id descending.
  SqlPlanLink* keys = sqlPlanAdd(nullptr, new SqlIndexProbeOp(item_, 0, 3, 4, code_, 0, 0, 0, 0));
  keys = sqlPlanAdd(keys, new SqlIndexProbeOp(item_, 1, 5, 6, 0, 0, 0, 0, 0));
  SqlExecContext ctx(statement_);
  // The compare and sort functions find the sort keys in the context's client list; they are not
  // passed as an argument.
  ctx.client_list = keys;
  for (KvOid a : items) {
    for (KvOid b : items) {
      // Swapping the arguments has to flip the sign for each of the 16 pairs. Without a last key
      // on the object id the two items without a code would compare equal, and their order would
      // depend on the sort.
      EXPECT_EQ(sqlCompareForOrder(&ctx, a, b), -sqlCompareForOrder(&ctx, b, a)) << a << " " << b;
    }
    EXPECT_EQ(sqlCompareForOrder(&ctx, a, a), 0);
  }
  ASSERT_EQ(statement_->AddObjects(4, items.data()), STS_KORVANE_SUCCESS);
  sqlSortByOrder(&ctx);
  std::vector<KvOid> sorted;
  // The sort works in place on the objects of the statement, so the result is read from there.
  for (int32_t i = 0; i < statement_->Objects().Count(); ++i) sorted.push_back(static_cast<KvOid>(statement_->Objects().At(i)));
  // The two without a code first (NULL sorts before numbers), higher id first; then 3, 5.
  const KvOid first_null = std::max(items[0], items[2]), second_null = std::min(items[0], items[2]);
  EXPECT_EQ(sorted, (std::vector<KvOid>{first_null, second_null, items[3], items[1]}));
  // The keys are destroyed while ctx is still in scope, so the context must let go of them first.
  ctx.client_list = nullptr;
  SqlPlanLink::destroyList(keys);
}

// ---------------------------------------------------------------------------------------
// Statement runs and the result cursor

TEST_F(PlanLiveTest, ValueSetRowsThroughTheRowCalls) {
  // Two columns, two rows: (10, "alpha") and (NULL, "be").
  auto* numbers = static_cast<int64_t*>(malloc(2 * sizeof(int64_t)));
  // The second amount is a real 20 although the row counts as NULL: its flag has to win over the
  // value.
  numbers[0] = 10, numbers[1] = 20;
  SqlValue amounts;
  amounts.initList(numbers, 2, sqltype::kLongList, sizeof(int64_t));
  // One block holds the two pointers and the characters behind them. The texts with their zeros
  // take 6 and 3 of the 10 bytes, so the second starts at offset 6.
  char** texts = static_cast<char**>(malloc(2 * sizeof(char*) + 10));
  char* area = reinterpret_cast<char*>(texts + 2);
  strcpy(area, "alpha");
  strcpy(area + 6, "be");
  texts[0] = area, texts[1] = area + 6;
  SqlValue names;
  names.initStringList(texts, 2, sqltype::kStringList);
  // A column's NULL flags travel as a list of their own with one entry per row, where 1 marks a
  // NULL. Here that is the amount of the second row.
  auto flags = [](int32_t a, int32_t b) {
    auto* f = static_cast<int32_t*>(malloc(2 * sizeof(int32_t)));
    f[0] = a, f[1] = b;
    auto* v = new SqlValue;
    v->initList(f, 2, sqltype::kBooleanList, 4);
    return v;
  };
  SqlValue* amount_nulls = flags(0, 1);
  SqlValue* name_nulls = flags(0, 0);
  // The values go out in the order in which the registers below are declared: the two value lists
  // for 11 and 12, then the two flag lists for 13 and 14.
  server_.reply = Reply(STS_KORVANE_SUCCESS, {&amounts, &names, amount_nulls, name_nulls});
  const int32_t kind = kReplyKindValueSet, rows = 2;
  // A value set needs two head fields that Reply leaves at zero: the kind at byte 0 and the number
  // of rows at byte 16.
  memcpy(server_.reply.data(), &kind, 4);
  memcpy(server_.reply.data() + 16, &rows, 4);
  delete amount_nulls;
  delete name_nulls;
  sqlSetPlanExchange(&ScriptedServer::Call, &server_);

  SqlValue r1, r2, r3, r4;  // the register numbers of the columns' value lists
  r1.registerNumber = 11, r2.registerNumber = 12, r3.registerNumber = 13, r4.registerNumber = 14;
  SqlColumn* columns = Columns({Named(new SqlVariableOp(11), "amount", KV_LONG),
                                Named(new SqlVariableOp(12), "name", KV_STRING)});
  // The columns point at these local values, which therefore have to outlive the run and the
  // reading of the rows. Each column names one register for its values and one for its flags.
  columns[0].rows = &r1, columns[0].nulls = &r3;
  columns[1].rows = &r2, columns[1].nulls = &r4;
  // The operators in both lists are placeholders, as the scripted reply decides the result. The
  // projection goes into second_extra.
  SqlPlanLink* server_list = sqlPlanAdd(nullptr, new SqlLimitOp(kOpLimit));
  SqlPlanLink* projection = sqlPlanAdd(nullptr, new SqlLimitOp(kOpLimit));
  SqlRunPlanArgs args;
  args.server_list = server_list;
  args.second_extra = projection;
  args.columns = columns;
  args.statement = statement_;
  args.class_searched = item_;
  ASSERT_EQ(sqlRunPlan(args), STS_KORVANE_SUCCESS) << KvError();
  // class_searched was given as an id; the statement's information holds the name of that class.
  EXPECT_STREQ(statement_->InfoText(14), "Item");

  int32_t count = 0;
  ASSERT_EQ(KvCtxSQLNumResultCols(ctx_, handle_, &count), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 2);
  KvType type = 0;
  // A size of 0 asks for the length alone. The text amount has 6 characters, so 7 comes back and
  // the buffer keeps its old content.
  KvSize size = 0;
  char name[16] = "untouched";
  ASSERT_EQ(KvCtxSQLGetColumnInfo(ctx_, handle_, 1, &type, name, &size), STS_KORVANE_SUCCESS);
  EXPECT_EQ(size, 7u) << "size 0 answers the name's length plus one";
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(type, KV_LONG);

  KvStream stream = 0;
  ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, handle_), STS_KORVANE_SUCCESS) << KvError();
  // The stream opens in front of the first row, so one step is needed before a value can be read.
  ASSERT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  int64_t amount = 0;
  // size is both input and output: the room before the call, the size of the value after it. It is
  // set again before each read for that reason.
  size = sizeof amount;
  ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &amount, &size), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(amount, 10);
  EXPECT_EQ(type, KV_LONG);
  // Three bytes take the first two characters of alpha and a zero. The call reports the shortage
  // together with the 6 bytes that the full text needs.
  char text[3] = {'x', 'x', 'x'};
  size = sizeof text;
  EXPECT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 2, &type, text, &size), STS_KORVANE_NOTENOUGHSPACE);
  EXPECT_EQ(size, 6u) << "the size needed";
  EXPECT_STREQ(text, "al");
  size = 0;
  EXPECT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 2, &type, text, &size), STS_KORVANE_NOTENOUGHSPACE);
  EXPECT_STREQ(text, "al") << "nothing is written into a buffer of size 0";
  // Columns count from 1 and the set has two, so 3 is refused as an argument and not treated as an
  // empty value.
  EXPECT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 3, &type, text, &size), STS_KORVANE_INVALARG);

  ASSERT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  size = sizeof amount;
  ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &amount, &size), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, KV_NULL) << "its null flag is set";
  EXPECT_EQ(size, 0u);
  // This variant allocates the buffer itself and hands it to the caller, who returns it with
  // KvMFree.
  void* allocated = nullptr;
  ASSERT_EQ(KvCtxSQLMGetRowValue(ctx_, stream, 2, &type, &allocated, &size), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(allocated), "be");
  KvMFree(allocated);
  EXPECT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_ENDOFSTREAM);
  // Repositioning works after the end has been reached. Position 1 means that the first row is
  // current, so its value is read without another step.
  ASSERT_EQ(KvCtxSQLSetCurrent(ctx_, stream, 1), STS_KORVANE_SUCCESS) << KvError();
  size = sizeof amount;
  ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &amount, &size), STS_KORVANE_SUCCESS);
  EXPECT_EQ(amount, 10) << "positioned after the first row again";
  KvCtxCloseStream(ctx_, stream);
  // The run does not take over the lists it is given; the test destroys them after the stream is
  // closed.
  SqlPlanLink::destroyList(server_list);
  SqlPlanLink::destroyList(projection);
}

TEST_F(PlanLiveTest, TheResultValueIsParameterZero) {
  SqlValue sum;
  sum.initLong(42, sqltype::kLong);
  // An aggregate's answer is a single value, so the reply needs neither a kind nor a row count in
  // its head.
  server_.reply = Reply(STS_KORVANE_SUCCESS, {&sum});
  sqlSetPlanExchange(&ScriptedServer::Call, &server_);
  SqlPlanLink* server_list = sqlPlanAdd(nullptr, new SqlLimitOp(kOpLimit));
  SqlPlanLink* collect = sqlPlanAdd(nullptr, new SqlLimitOp(kOpLimit));
  SqlRunPlanArgs args;
  args.server_list = server_list;
  args.client_list = collect;
  // The kind makes the run keep the returned value as the result of the statement; its type and
  // the one column describe that value to the interface calls.
  args.kind = kKindSum;
  args.result_type.type = KV_LONG;
  args.columns = Columns({Named(new SqlVariableOp(1), "SUM", KV_LONG)});
  args.statement = statement_;
  ASSERT_EQ(sqlRunPlan(args), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_STREQ(statement_->InfoText(4), "0");
  int64_t value = 0;
  KvType type = 0;
  KvSize size = sizeof value;
  ASSERT_EQ(KvCtxSQLGetParamValue(ctx_, handle_, 0, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(type, KV_LONG);
  // Preset to a value that no scalar has, so a rank of 0 must have been written by the call.
  int32_t rank = -1;
  KvSize dimensions = 7;
  ASSERT_EQ(KvCtxSQLGetParamDimensions(ctx_, handle_, 0, &rank, &dimensions), STS_KORVANE_SUCCESS);
  EXPECT_EQ(rank, 0);
  // The one row is the result value; then the rows end.
  KvStream stream = 0;
  ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, handle_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  // Cleared so that the 42 below comes from the row and not from the parameter read before.
  value = 0;
  size = sizeof value;
  ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &value, &size), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_ENDOFSTREAM);
  KvCtxCloseStream(ctx_, stream);
  SqlPlanLink::destroyList(server_list);
  SqlPlanLink::destroyList(collect);
}

TEST_F(PlanLiveTest, AUserExceptionIsReadAsParametersBelowZero) {
  // The error block starts at byte 64: the number comes first, then a word telling whether there
  // is a message, the name at offset 8 and the message at offset 136. The copied lengths, 10 and
  // 12, include the closing zeros.
  std::vector<uint8_t> reply(64 + 88 + 200, 0);
  const KvStatus exception = STS_KVS_SQLUSREXCEPTION;
  const uint32_t number = 4711, has_message = 1;
  memcpy(reply.data() + 4, &exception, 4);
  memcpy(reply.data() + 64, &number, 4);
  memcpy(reply.data() + 68, &has_message, 4);
  memcpy(reply.data() + 64 + 8, "low_stock", 10);
  memcpy(reply.data() + 64 + 136, "only 3 left", 12);
  server_.reply = reply;
  sqlSetPlanExchange(&ScriptedServer::Call, &server_);
  sqlSetStatementType(statement_, 17);
  SqlPlanLink* block = sqlPlanAdd(nullptr, new SqlBlockOp());
  SqlRunBlockArgs args;
  args.list = block;
  args.statement = statement_;
  args.return_type = KV_INTEGER;
  // The block ends with an error status, yet its parameters can be read afterwards; that is how a
  // caller learns which exception was raised.
  EXPECT_TRUE(sqlSameCode(sqlRunBlock(args), STS_KORVANE_USER_EXCEPTION));

  struct Case {
    int32_t parameter;
    KvType type;
    std::string text;
  } cases[] = {{-2, KV_STRING, "low_stock"}, {-4, KV_STRING, "only 3 left"}};
  // Parameter -2 is the name and -4 the message, both as texts. The number between them, -3, is an
  // integer and is read after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    char text[32] = {};
    KvType type = 0;
    KvSize size = sizeof text;
    ASSERT_EQ(KvCtxSQLGetParamValue(ctx_, handle_, c.parameter, &type, text, &size), STS_KORVANE_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.text);
    // Exactly the characters and no zero: low_stock has 9 and needs 10 bytes, so 9 are refused.
    size = static_cast<KvSize>(c.text.size());
    EXPECT_EQ(KvCtxSQLGetParamValue(ctx_, handle_, c.parameter, &type, text, &size), STS_KORVANE_NOTENOUGHSPACE)
        << "a text needs room for its zero";
  }
  int32_t value = 0;
  KvType type = 0;
  KvSize size = sizeof value;
  ASSERT_EQ(KvCtxSQLGetParamValue(ctx_, handle_, -3, &type, &value, &size), STS_KORVANE_SUCCESS);
  EXPECT_EQ(value, 4711);
  EXPECT_EQ(type, KV_INTEGER);
  // -4 is the lowest number that exists here; one further down is an argument error.
  EXPECT_EQ(KvCtxSQLGetParamValue(ctx_, handle_, -5, &type, &value, &size), STS_KORVANE_INVALARG);
  SqlPlanLink::destroyList(block);
}

TEST_F(PlanLiveTest, SetMemoryQuotaAnswersWhatTheServerSaid) {
  sqlSetPlanExchange(&ScriptedServer::Call, &server_);
  std::vector<uint8_t> refused(64 + 88, 0);
  const KvStatus quota_exceeded = STS_KVS_NOTRAN;
  memcpy(refused.data() + 4, &quota_exceeded, 4);
  server_.reply = refused;
  // The server's refusal becomes a plain failure, and the statement records no value. If it were
  // recorded before the answer, a caller would read a quota that is not in force.
  EXPECT_EQ(sqlSendMemoryQuota(statement_, 500), STS_KORVANE_FAILURE);
  EXPECT_EQ(statement_->InfoText(3), nullptr);

  // The success reply carries one value that was never set; the call needs the status alone.
  SqlValue none;
  server_.reply = Reply(STS_KORVANE_SUCCESS, {&none});
  ASSERT_EQ(sqlSendMemoryQuota(statement_, 500), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(sqlStatementType(statement_), 4);
  EXPECT_STREQ(statement_->InfoText(2), "memory_quota");
  // The number 500 is kept as a text with its unit, the form in which the statement reports a
  // setting.
  EXPECT_STREQ(statement_->InfoText(3), "500M");
}

// ----- Plans run by the development server (the client's real exchange) -----

std::vector<KvOid> g_server_rows;

// The collector is a plain function without a pointer of its own, so the ids go into a global.
// They are appended because a long reply arrives in several pieces; ServerRows empties the vector
// before each request.
void CollectServerRows(int32_t count, const KvOid* oids, SqlExecContext*) {
  g_server_rows.insert(g_server_rows.end(), oids, oids + count);
}

// A limit of 0 means no limit. Each plan in these tests starts with this operator, also when both
// numbers are 0.
SqlPlanOperator* Limit(int32_t limit, int32_t offset) {
  auto* op = new SqlLimitOp(kOpLimit);
  op->words[0] = limit;
  op->words[2] = offset;
  return op;
}

// Ends a main list: the object in register r becomes a result row. An object that is reached more
// than once is collected once.
SqlPlanOperator* CollectFrom(int32_t r) { return new SqlControlOp(kOpResultCollect, r, 0, 0); }

// Builds one alternative for an OR. The operators run in the order given and belong to the
// returned node.
SqlPlanOperator* AndOf(std::initializer_list<SqlPlanOperator*> ops) {
  SqlPlanLink* children = nullptr;
  for (SqlPlanOperator* op : ops) children = sqlPlanAdd(children, op);
  return new SqlLogicalOp(kOpAnd, 0, children);
}

// Each test runs against a server of our byte order and one of the other.
class ServerPlanTest : public PlanLiveTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Turns a value into text so that columns of different types can be compared in one table. Texts
  // are cut by their byte length and not at a zero, times are reduced to their minutes, and kinds
  // without a case of their own are read as integers.
  static std::string Shown(const SqlValue& v) {
    switch (v.kind()) {
      case sqltype::kString:
        return std::string(reinterpret_cast<const char*>(v.textBytes()), v.byteLength);
      case sqltype::kDouble:
        return std::to_string(v.getDouble());
      case sqltype::kTimestamp:
        return "minute " + std::to_string(v.payload.timestamp.minutes);
      default:
        return std::to_string(v.getLong());
    }
  }

  void SetUp() override {
    // Set before the base SetUp, because that is where the work with the server begins.
    if (GetParam()) foreign_.Set("KVS_FOREIGN_BYTE_ORDER", "1");
    PlanLiveTest::SetUp();
  }

  // A member and not a local of SetUp, so the setting lasts as long as the test object.
  kvtest::ScopedEnvironment foreign_;

  // Sends the main list to the server; the objects it answered, in order.
  // `constants` give value registers their values (the run owns them).
  std::vector<KvOid> ServerRows(const std::vector<SqlPlanOperator*>& ops, KvStatus* status = nullptr,
                                std::vector<std::pair<int32_t, SqlValue*>> constants = {}) {
    // The plan runs on the server, which knows nothing of objects that are still in the client's
    // cache.
    EXPECT_EQ(ctx_->FlushChanges(), STS_KORVANE_SUCCESS) << KvError();
    g_server_rows.clear();
    SqlExecContext ctx(statement_);
    for (const auto& [r, value] : constants) {
      // The value has to carry the number of the register it is stored in. In the plan a
      // SqlVariableOp with that number makes it available.
      value->registerNumber = r;
      ctx.setValue(r, value);
    }
    ctx.copyByteOrder();
    ctx.setObjectCollector(&CollectServerRows);
    SqlPlanLists lists;
    for (SqlPlanOperator* op : ops) lists.main = sqlPlanAdd(lists.main, op);
    for (SqlPlanOperator* op : result_list_) lists.result = sqlPlanAdd(lists.result, op);
    for (SqlPlanOperator* op : distinct_) lists.first_extra = sqlPlanAdd(lists.first_extra, op);
    // A request with a projection answers rows of values instead of objects. The context is told
    // which pair of registers receives each output: its values and its NULL flags.
    if (projection_ != nullptr) {
      lists.second_extra = sqlPlanAdd(nullptr, projection_);
      ctx.value_set_rows = true;
      ctx.output_count = static_cast<int32_t>(outputs_.size());
      for (size_t i = 0; i < outputs_.size(); ++i) {
        ctx.output_first[i] = outputs_[i].first;
        ctx.output_second[i] = outputs_[i].second;
      }
    }
    lists.kind = kind_;
    // The aggregate kinds lie between these two constants and answer with a single value, which
    // needs a place to land. For other kinds result_value stays null.
    if (kind_ >= kKindMin && kind_ <= kKindCountInstances) ctx.result_value = new SqlValue;
    KvStatus st;
    {
      // The inner scope ends the request before the lists it was sent with are destroyed.
      SqlPlanRequest request(&ctx);
      st = request.send(lists, false, nullptr, nullptr);
    }
    // The operators given to ServerRows are gone from here on, so a test builds new ones for each
    // request.
    SqlPlanLink::destroyList(lists.main);
    SqlPlanLink::destroyList(lists.result);
    SqlPlanLink::destroyList(lists.first_extra);
    SqlPlanLink::destroyList(lists.second_extra);
    projection_ = nullptr;
    // Each output's values and NULL flags, as lists of longs (NULL: the flag).
    group_rows_.clear();
    // The answer is kept by column: group_rows_[i] holds the texts of output i, one per row. Where
    // the flag of a row is set, the value beside it is ignored.
    for (size_t i = 0; i < outputs_.size() && ctx.value_set_rows; ++i) {
      std::vector<std::string> column;
      SqlElementReader values(ctx.value(outputs_[i].first)), nulls(ctx.value(outputs_[i].second));
      for (uint32_t row = 0; row < values.count(); ++row) {
        const SqlValue* v = values.at(row);
        const bool null = nulls.at(row) != nullptr && nulls.at(row)->getLong() != 0;
        column.push_back(null ? "NULL" : Shown(*v));
      }
      group_rows_.push_back(column);
    }
    // What a test prepared holds for one request. After this the next call is a plain select
    // unless it is prepared again.
    outputs_.clear();
    result_list_.clear();
    distinct_.clear();
    kind_ = kKindSelect;
    // Copied because the value belongs to ctx, which ends with this function. A request without a
    // result value leaves the previous answer in result_.
    if (ctx.result_value != nullptr) sqlCopyScalar(&result_, ctx.result_value);
    // Passing status means that the caller judges the outcome. Without it a failed run fails the
    // test here.
    if (status != nullptr) *status = st;
    else EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
    return g_server_rows;
  }

  // The next request is of `kind` with this result-collection list; its answer lands in
  // result_.
  void Aggregate(int32_t kind, std::initializer_list<SqlPlanOperator*> ops) {
    // The operators in ops are destroyed with the next request, so an aggregate has to be set up
    // again for each ServerRows call.
    kind_ = kind;
    result_list_ = ops;
  }
  int32_t kind_ = kKindSelect;
  std::vector<SqlPlanOperator*> result_list_;
  std::vector<SqlPlanOperator*> distinct_;  // the next request's DISTINCT keys
  SqlPlanOperator* projection_ = nullptr;    // the next request's grouping
  // Filled by GroupByCode and emptied after the request.
  std::vector<std::pair<int32_t, int32_t>> outputs_;  // its outputs' value and flag registers
  std::vector<std::vector<std::string>> group_rows_;  // by output, its rows' values
  SqlValue result_;
};

TEST_P(ServerPlanTest, ClassScansLimitsAndOffsetsRunOnTheServer) {
  // Objects of this transaction, flushed but not committed.
  const KvOid a = New("Item"), b = New("Item"), s = New("Special");
  // The offset is taken off first, then the limit applies: of 3 objects, offset 1 leaves 2, and a
  // limit of 5 changes nothing.
  struct Case {
    bool own;
    int32_t limit, offset;
    size_t rows;
  } cases[] = {{false, 0, 0, 3}, {true, 0, 0, 2}, {false, 2, 0, 2}, {false, 0, 2, 1}, {false, 5, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.limit) + " " + std::to_string(c.offset));
    const std::vector<KvOid> rows =
        ServerRows({Limit(c.limit, c.offset), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, c.own),
                    CollectFrom(1)});
    EXPECT_EQ(rows.size(), c.rows);
    // Which objects survive a limit is left open; what counts is that they are known ones and that
    // a scan of the class alone gives no Special.
    for (KvOid oid : rows) EXPECT_TRUE(oid == a || oid == b || (!c.own && oid == s)) << oid;
  }
}

TEST_P(ServerPlanTest, EveryAlternativeOfAnOrRunsAndEachObjectIsCollectedOnce) {
  const KvOid a = New("Item"), s = New("Special");
  // The subclass's object is found by both alternatives.
  SqlPlanLink* alternatives = sqlPlanAdd(nullptr, AndOf({new SqlClassScanOp(kOpClassScan, 1, special_, nullptr, true)}));
  // The first alternative scans Special alone, the second Item with its subclasses. Together they
  // meet three objects, two of which are the same one.
  alternatives = sqlPlanAdd(alternatives, AndOf({new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, false)}));
  std::vector<KvOid> rows = ServerRows({Limit(0, 0), new SqlLogicalOp(kOpOr, 1, alternatives), CollectFrom(1)});
  std::sort(rows.begin(), rows.end());
  std::vector<KvOid> expected = {a, s};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

TEST_P(ServerPlanTest, LongRequestsAndRepliesCrossSeveralExchanges) {
  // Exchanges of 16 KB: a selection of 20,000 ids is several of them out, and the 5,000 of
  // its ids that are objects several back (the ids of no object are no rows).
  KvStmt selection_handle = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &selection_handle), STS_KORVANE_SUCCESS) << KvError();
  KvStatement* selection = sqlStatementRecord(ctx_, selection_handle);
  std::vector<KvOid> ids;
  std::vector<KvOid> objects;
  for (int i = 0; i < 20000; ++i) {
    // Each fourth id is a real object, 5,000 of the 20,000. The others are high numbers for which
    // no object was made.
    if (i % 4 == 0) objects.push_back(New("Item"));
    ids.push_back(i % 4 == 0 ? objects.back() : static_cast<KvOid>(0x7f000000 + i));
  }
  ASSERT_EQ(selection->AddObjects(static_cast<int32_t>(ids.size()), ids.data()), STS_KORVANE_SUCCESS);
  // The size belongs to the connection, so it is put back right after the request and before the
  // comparison.
  const uint32_t transfer_size = ctx_->transfer_size_;
  ctx_->transfer_size_ = 16 * 1024;
  const std::vector<KvOid> rows =
      ServerRows({Limit(0, 0), new SqlSelectionScanOp(1, selection), CollectFrom(1)});
  ctx_->transfer_size_ = transfer_size;
  // Compared without sorting: the rows keep the order of the selection across the exchanges.
  EXPECT_EQ(rows, objects);
}

TEST_P(ServerPlanTest, BrokenOrUnrunnablePlansFailTheCallAndTheSessionLivesOn) {
  // A node the server does not run: the run fails, the next plan runs.
  KvStatus st = STS_KORVANE_SUCCESS;
  // Passing st keeps the expected failure from failing the test inside ServerRows.
  ServerRows({Limit(0, 0), new SqlControlOp(kOpPrint, 0, 0, 0), CollectFrom(1)}, &st);
  EXPECT_FALSE(KV_STS_SUCCESS(st));
  // Collecting a register no scan bound.
  ServerRows({Limit(0, 0), CollectFrom(7)}, &st);
  EXPECT_FALSE(KV_STS_SUCCESS(st));
  const KvOid a = New("Item");
  // A correct plan on the same connection shows that the two failures left the session and its
  // transaction usable.
  EXPECT_EQ(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)}),
            std::vector<KvOid>{a});
}

TEST_P(ServerPlanTest, SetMemoryQuotaReachesTheServer) {
  // No scripted exchange is set here, so the request goes to the server itself.
  ASSERT_EQ(sqlSendMemoryQuota(statement_, 500), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_STREQ(statement_->InfoText(3), "500M");
}

SqlValue* Long(int64_t v) {
  auto* value = new SqlValue;
  value->initLong(v, sqltype::kLong);
  return value;
}

SqlValue* LongList(std::vector<int64_t> elements) {
  // An empty list still allocates one element, as malloc of 0 bytes may return null.
  auto* array = static_cast<int64_t*>(malloc(sizeof(int64_t) * std::max<size_t>(1, elements.size())));
  std::copy(elements.begin(), elements.end(), array);
  auto* value = new SqlValue;
  value->initList(array, static_cast<uint32_t>(elements.size()), sqltype::kLongList, sizeof(int64_t));
  return value;
}

SqlValue* Text(const char* text) {
  auto* value = new SqlValue;
  value->setText(text);
  return value;
}

SqlValue* Numeric(const char* text) {
  KvNumeric n{};
  // Built with precision 9 and scale 2, the same as the attribute price, so that a constant such
  // as 12.49 has the form of a stored price.
  kvs_numeric_build(text, 9, 2, &n);
  auto* value = new SqlValue;
  value->initNumeric(n, sqltype::kNumeric);
  return value;
}

// Reads attribute of the object in register 1 into value register r.
SqlAttributeOp* Read(int32_t r, KvOid attribute) { return new SqlAttributeOp(kOpAttribute, 1, r, attribute, 1); }

// Adds the parts that tests on attribute values share. Objects are registered in code_of_ under a
// small number, so expected results can be written as short lists of codes instead of ids that
// change from run to run.
class ServerRowTest : public ServerPlanTest {
 protected:
  // An entry-point dictionary on name.
  void ExtraSchema() override {
    // The entry-point operators find items by name through this dictionary.
    const KvOid names = NewNamed("KvEntryPointDictionary", "names");
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, names, "KvEntryPointOf", name_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    made_ = AddAttribute(item_, "made", NewType(KV_DATE));
  }
  KvOid made_ = 0;

  // Items with the codes given (0: none), each found again by its code.
  void MakeItems(std::initializer_list<int32_t> codes) {
    for (int32_t code : codes) {
      const KvOid item = New("Item");
      // An item listed with 0 gets no value, so its code is NULL in the database while code_of_
      // says 0. A 0 in an expected list therefore stands for the NULL item.
      if (code != 0) {
        EXPECT_EQ(KvCtxSetValue(ctx_, item, "code", KV_INTEGER, &code, 0), STS_KORVANE_SUCCESS) << KvError();
      }
      code_of_[item] = code;
    }
  }
  // The codes of the items the plan answered, sorted unless `in_order`.
  std::vector<int32_t> Codes(const std::vector<KvOid>& rows, bool in_order = false) {
    std::vector<int32_t> codes;
    // at() throws for an object that the test did not register, so a stray row cannot pass
    // unnoticed.
    for (KvOid oid : rows) codes.push_back(code_of_.at(oid));
    if (!in_order) std::sort(codes.begin(), codes.end());
    return codes;
  }
  // Items of the class whose code passes `test` against constant register 2.
  std::vector<int32_t> Where(SqlPlanOperator* test, SqlValue* constant, KvStatus* status = nullptr) {
    // The registers are fixed: 1 is the item, 2 the constant and 3 the item's code. The test
    // operator has to be built for 3 and 2.
    return Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, code_),
                             new SqlVariableOp(2), test, CollectFrom(1)},
                            status, {{2, constant}}));
  }
  // The next request's grouping by code: one column per list head, of the types given
  // (value registers from 20, their NULL flags after them).
  SqlProjectionOp* GroupByCode(std::vector<SqlPlanOperator*> ops, std::vector<int32_t> types) {
    const int n = static_cast<int>(ops.size());
    // The columns point at these register records, so they are kept in the fixture until the
    // request has run. A new grouping replaces them.
    column_registers_.reset(new SqlValue[2 * n]);
    SqlColumn* columns = Columns(ops);
    for (int i = 0; i < n; ++i) {
      columns[i].type.type = types[i];
      column_registers_[i].registerNumber = 20 + i;
      // The flags follow behind the values. With three columns the values are in registers 20 to
      // 22 and the flags in 23 to 25.
      column_registers_[n + i].registerNumber = 20 + n + i;
      columns[i].rows = &column_registers_[i];
      columns[i].nulls = &column_registers_[n + i];
      outputs_.emplace_back(20 + i, 20 + n + i);
    }
    auto* projection = new SqlProjectionOp(kOpProjection, columns, static_cast<uint16_t>(n), true);
    // Register 1 is the one the class scan binds; its objects are grouped by the single key code.
    projection->from_register = 1;
    projection->group_count = 1;
    projection->group_keys[0] = code_;
    projection_ = projection;
    return projection;
  }
  std::unique_ptr<SqlValue[]> column_registers_;

  // An index of Ranked objects on rank (a criterion that may not be NULL) and objects
  // of those ranks, each found again by its rank.
  void MakeRanked(std::initializer_list<int32_t> values, KvOid* ranked, KvOid* rank, KvOid* by_rank,
                  int32_t ascending = 1) {
    // The schema change needs a transaction of its own, so the open one is committed first and a
    // new one started below. The ids come back through pointers because a function that uses
    // ASSERT has to return void.
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      *ranked = NewNamed("KvClass", "Ranked");
      *rank = AddAttribute(*ranked, "rank", NewType(KV_INTEGER));
      int32_t no = 0;
      EXPECT_EQ(KvCtxSetValue(ctx_, *rank, "KvNullable", KV_BOOLEAN, &no, 0), STS_KORVANE_SUCCESS) << KvError();
      *by_rank = NewNamed("KvIndex", "by_rank");
      // The order is a list with one entry per criterion; this index has one. A value of 0 makes
      // the index descending.
      EXPECT_EQ(KvCtxSetValue(ctx_, *by_rank, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, KvSize{1}),
                STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, *by_rank, "KvCriteria", *rank, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, *by_rank, "KvClasses", *ranked, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }));
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    for (int32_t value : values) {
      const KvOid object = New("Ranked");
      EXPECT_EQ(KvCtxSetValue(ctx_, object, "rank", KV_INTEGER, &value, 0), STS_KORVANE_SUCCESS) << KvError();
      // Ranked objects share the map with the items, so Codes answers their ranks. Two objects of
      // equal rank stay two entries, since the id is the key.
      code_of_[object] = value;
    }
  }
  std::map<KvOid, int32_t> code_of_;
};

// The item without a code appears in none of the results, not even for <> or NOT IN, because a
// comparison with NULL is not true.
TEST_P(ServerRowTest, ComparisonsAndMembershipOfAttributeValues) {
  MakeItems({0, 1, 3, 5});
  struct Case {
    int32_t opcode;
    // Each constant is made when its case runs, since the run takes it over. The cases for IN also
    // cover a single value in place of a list, and an empty list, which nothing matches.
    SqlValue* (*constant)();
    std::vector<int32_t> codes;
  } cases[] = {
      {kOpEqual, [] { return Long(3); }, {3}},
      {kOpNotEqual, [] { return Long(3); }, {1, 5}},
      {kOpLess, [] { return Long(3); }, {1}},
      {kOpLessEqual, [] { return Long(3); }, {1, 3}},
      {kOpGreater, [] { return Long(3); }, {5}},
      {kOpGreaterEqual, [] { return Long(3); }, {3, 5}},
      {kOpIn, [] { return LongList({1, 5, 7}); }, {1, 5}},
      {kOpNotIn, [] { return LongList({1, 5}); }, {3}},
      {kOpIn, [] { return Long(5); }, {5}},
      {kOpIn, [] { return LongList({}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    // The item without a code passes none of them.
    EXPECT_EQ(Where(new SqlCompareOp(c.opcode, 3, 2), c.constant()), c.codes);
  }
}

TEST_P(ServerRowTest, ArithmeticOnAttributeValues) {
  MakeItems({0, 1, 3, 5});
  struct Case {
    int32_t operation;
    int64_t constant;
    // Both constants are supplied in each case: register 2 is the second operand and register 5
    // the 4 to compare with. Negation has one operand and leaves register 2 unused.
    int32_t compare;  // the result in register 4 against register 5 (4)
    std::vector<int32_t> codes;
  } cases[] = {
      {kSqlAdd, 2, kOpGreater, {3, 5}},      // code + 2 > 4
      {kSqlSubtract, 1, kOpEqual, {5}},      // code - 1 = 4
      {kSqlMultiply, 2, kOpLess, {1}},       // code * 2 < 4
      {kSqlDivide, 2, kOpGreaterEqual, {}},  // code / 2 >= 4
      {kSqlNegate, 0, kOpLess, {1, 3, 5}},   // -code < 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::vector<KvOid> rows = ServerRows(
        {Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, code_),
         new SqlVariableOp(2), new SqlVariableOp(5),
         c.operation == kSqlNegate ? new SqlArithmeticOp(4, 3, kSqlNegate) : new SqlArithmeticOp(4, 3, c.operation, 2),
         new SqlCompareOp(c.compare, 4, 5), CollectFrom(1)},
        nullptr, {{2, Long(c.constant)}, {5, Long(4)}});
    // Traced for code * 2 < 4: the codes 1, 3 and 5 give 2, 6 and 10, so 1 is left. Dividing gives
    // 2.5 at most, which is why that case is empty. The NULL item gives NULL and drops out.
    EXPECT_EQ(Codes(rows), c.codes);
  }
}

TEST_P(ServerRowTest, AnOverflowInTheWhereClauseIsTheRunsError) {
  MakeItems({1, 3});
  KvStatus st = STS_KORVANE_SUCCESS;
  // For code 1 the product is INT64_MAX and fits; for code 3 it does not. The error of one row has
  // to end the run and not just drop that row.
  ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, code_),
              new SqlVariableOp(2), new SqlArithmeticOp(4, 3, kSqlMultiply, 2), new SqlVariableOp(5),
              new SqlCompareOp(kOpGreater, 4, 5), CollectFrom(1)},
             &st, {{2, Long(INT64_MAX)}, {5, Long(0)}});
  EXPECT_TRUE(sqlSameCode(st, STS_KORVANE_NUMERICOVERFLOW)) << KvError();
  EXPECT_EQ(std::string(KvError()), "KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision");
  // The session goes on.
  EXPECT_EQ(Where(new SqlCompareOp(kOpEqual, 3, 2), Long(3)), std::vector<int32_t>{3});
}

TEST_P(ServerRowTest, TextsPatternsAndScaledNumericsReadAsTheClientReadsThem) {
  // The third item has neither name nor price. It fails the tests for <> and NOT LIKE as well,
  // since both see a NULL.
  const KvOid cheap = New("Item"), dear = New("Item"), unnamed = New("Item");
  code_of_ = {{cheap, 1}, {dear, 2}, {unnamed, 3}};
  for (const auto& [item, name, price] : {std::tuple{cheap, "nut", "0.25"}, std::tuple{dear, "bolt", "12.50"}}) {
    EXPECT_EQ(KvCtxSetValue(ctx_, item, "name", KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS) << KvError();
    KvNumeric n{};
    ASSERT_EQ(kvs_numeric_build(price, 9, 2, &n), KVS_NUM_OK);
    EXPECT_EQ(KvCtxSetValue(ctx_, item, "price", KV_NUMERIC, &n, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  auto price = [this] {
    auto* op = Read(3, price_);
    // The read operator has to be told the precision and scale of the attribute, or the stored
    // number could not be set against 12.49 with its decimals in the right place.
    op->precision = 9;
    op->scale = 2;
    return op;
  };
  struct Case {
    SqlAttributeOp* read;
    int32_t opcode;
    SqlValue* constant;
    std::vector<int32_t> codes;
  } cases[] = {
      {Read(3, name_), kOpEqual, Text("bolt"), {2}},
      {Read(3, name_), kOpLess, Text("c"), {2}},
      {Read(3, name_), kOpNotEqual, Text("bolt"), {1}},
      {Read(3, name_), kOpLike, Text("b\x02t"), {2}},
      {Read(3, name_), kOpLike, Text("\x01u\x02"), {1}},
      {Read(3, name_), kOpNotLike, Text("\x02o\x02"), {1}},
      {price(), kOpGreater, Numeric("12.49"), {2}},
      {price(), kOpEqual, Numeric("0.25"), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    // LIKE and its negation need a pattern operator, the other tests a compare operator. The cast
    // gives both branches of the conditional one pointer type.
    SqlPlanOperator* test = c.opcode == kOpLike || c.opcode == kOpNotLike ? static_cast<SqlPlanOperator*>(new SqlPatternOp(c.opcode, 3, 2))
                                                                          : new SqlCompareOp(c.opcode, 3, 2);
    const std::vector<KvOid> rows =
        ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), c.read,
                    new SqlVariableOp(2), test, CollectFrom(1)},
                   nullptr, {{2, c.constant}});
    EXPECT_EQ(Codes(rows), c.codes);
  }
}

TEST_P(ServerRowTest, NodesWithoutAServerMeaningAndUnsetOperandsAreRuntimeErrors) {
  MakeItems({1});
  struct Case {
    const char* what;
    // A function, so the node is built when its case runs; several of them need the ids held by
    // the fixture.
    std::function<SqlPlanOperator*()> node;
  } cases[] = {
      // A transition test without the constant holding its version.
      {"transition test 33", [this] { return new SqlClassScanOp(33, 1, item_, nullptr, true); }},
      {"transition test 36", [this] { return new SqlClassScanOp(36, 1, item_, nullptr, true); }},
      {"pseudo-attribute 146", [this] { return new SqlAttributeOp(kOpPseudoAttribute, 1, 3, code_, 1); }},
      // A comparison of a register nothing gave a value.
      {"unset operand", [] { return new SqlCompareOp(kOpEqual, 3, 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvStatus st = STS_KORVANE_SUCCESS;
    ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, code_), c.node(),
                CollectFrom(1)},
               &st);
    // Each of these ends in the same runtime error and not in an empty result, which would look
    // like a condition that nothing met.
    EXPECT_TRUE(sqlSameCode(st, STS_KORVANE_SQLRUNTIMEERR)) << KvError();
  }
  // One item and one plain comparison show that the server still runs plans after the four errors.
  EXPECT_EQ(Where(new SqlCompareOp(kOpEqual, 3, 2), Long(1)), std::vector<int32_t>{1});
}

// operands lists the registers the function reads and result the one it writes. target is the type
// a cast converts to; the other functions leave it at 0.
SqlFunctionOp* Function(int32_t opcode, int32_t result, std::vector<int32_t> operands, uint8_t target = 0) {
  auto* op = new SqlFunctionOp(opcode, result, static_cast<int>(operands.size()), operands.data());
  op->target_type = target;
  return op;
}

// Dates read as the timestamps of their day's start; list attributes as lists whose
// elements IN and the list functions see.
TEST_P(ServerRowTest, DatesAndListAttributesReadAsTheClientReadsThem) {
  MakeItems({1, 2, 3, 4});
  const auto day = [](uint16_t year, uint16_t month, uint16_t d) {
    KvTimestamp fields{year, month, d, 0, 0, 0, 0};
    return fields;
  };
  // Item 3 has no entry, so its list is never set. Item 2 repeats a value, so the number of
  // elements and the number of different values are not the same.
  const std::map<int32_t, std::vector<int32_t>> tags{{1, {3, 5}}, {2, {9, 9, 9}}, {4, {7}}};
  for (const auto& [item, code] : code_of_) {
    // Items 1 and 2 fall before the constant 2021-01-01 used below, items 3 and 4 after it.
    KvTimestamp made = code <= 2 ? day(2020, 1, 2) : day(2021, 6, 30);
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "made", KV_DATE, &made, 0), STS_KORVANE_SUCCESS) << KvError();
    const auto found = tags.find(code);
    if (found == tags.end()) continue;
    std::vector<int32_t> list = found->second;
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "tags", KV_INTEGER_LIST, list.data(), 1, static_cast<KvSize>(list.size())),
              STS_KORVANE_SUCCESS) << KvError();
  }
  // The constant is a timestamp while the attribute is a date. The comparison works because a date
  // is read as the start of its day.
  const auto before = [&] {
    KvTimestamp fields = day(2021, 1, 1);
    kvs_timestamp t{};
    kvs_time_build(&fields, &t);
    auto* v = new SqlValue;
    v->initTimestamp(t, sqltype::kTimestamp);
    return v;
  };
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, made_),
                              new SqlVariableOp(2), new SqlCompareOp(kOpLess, 3, 2), CollectFrom(1)},
                             nullptr, {{2, before()}})),
            (std::vector<int32_t>{1, 2}));
  // 5 IN tags.
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, tags_),
                              new SqlVariableOp(2), new SqlCompareOp(kOpIn, 2, 3), CollectFrom(1)},
                             nullptr, {{2, Long(5)}})),
            (std::vector<int32_t>{1}));
  // Items with one tag, and the first tag of those with any.
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, tags_),
                              Function(kOpElementCount, 4, {3}), new SqlVariableOp(2), new SqlCompareOp(kOpEqual, 4, 2),
                              CollectFrom(1)},
                             nullptr, {{2, Long(1)}})),
            (std::vector<int32_t>{4}));
  // Register 2 holds the subscript 1 and register 5 the bound 2. The first tags are 3, 9 and 7.
  // Item 4 has a single tag, so it passes only if subscripts count from 1; item 3 has no first tag
  // and drops out.
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, tags_),
                              new SqlVariableOp(2), Function(kOpSubscript, 4, {3, 2}), new SqlVariableOp(5),
                              new SqlCompareOp(kOpGreater, 4, 5), CollectFrom(1)},
                             nullptr, {{2, Long(1)}, {5, Long(2)}})),
            (std::vector<int32_t>{1, 2, 4}));
}

TEST_P(ServerRowTest, FunctionsInTheWhereClause) {
  MakeItems({0, 1, 3, 4});
  struct Case {
    // An operand for register 5 is supplied in each case, also for the functions that read just
    // the code in register 3.
    SqlPlanOperator* function;  // into register 4
    SqlValue* operand;          // register 5
    int32_t compare;            // register 4 against register 6
    SqlValue* against;
    std::vector<int32_t> codes;
  } cases[] = {
      {Function(kOpMod, 4, {3, 5}), Long(2), kOpEqual, Long(1), {1, 3}},
      {Function(kOpCast, 4, {3}, KV_DOUBLE), Long(0), kOpGreater, Numeric("2.5"), {3, 4}},
      {Function(kOpCount, 4, {3}), Long(0), kOpEqual, Long(1), {1, 3, 4}},  // COUNT of a value
      {Function(kOpConcat, 4, {5, 5}), Text("ab"), kOpEqual, Text("abab"), {0, 1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function->opcode());
    const std::vector<KvOid> rows = ServerRows(
        {Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, code_),
         new SqlVariableOp(5), new SqlVariableOp(6), c.function, new SqlCompareOp(c.compare, 4, 6), CollectFrom(1)},
        nullptr, {{5, c.operand}, {6, c.against}});
    // Traced for MOD: 1, 3 and 4 modulo 2 give 1, 1 and 0, so 1 and 3 are left. The concatenation
    // does not read the row at all, which is why the item without a code passes there.
    EXPECT_EQ(Codes(rows), c.codes);
  }
}

TEST_P(ServerRowTest, AFailedCastIsTheCallsStatus) {
  MakeItems({1});
  struct Case {
    SqlValue* operand;
    uint8_t target;
    std::string text;
  } cases[] = {
      {Text("x"), KV_INTEGER, "KORVANE-E-INVALID_CAST, KORVANE SQL invalid casting:  cannot be converted into number"},
      {Text("x"), KV_BOOLEAN, "KORVANE-E-INVALID_CAST, KORVANE SQL invalid casting:  cannot be converted into boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    KvStatus st = STS_KORVANE_SUCCESS;
    // One item makes the cast run once. The operand is a constant, so no attribute is read.
    ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), new SqlVariableOp(2),
                Function(kOpCast, 4, {2}, c.target), CollectFrom(1)},
               &st, {{2, c.operand}});
    EXPECT_TRUE(sqlSameCode(st, STS_KORVANE_INVALID_CAST)) << KvError();
    EXPECT_EQ(std::string(KvError()), c.text);
  }
}

TEST_P(ServerRowTest, AggregatesFoldEveryCollectedObject) {
  // The codes are NULL, 1, 3 and 5. The sum is 9 and the average 3, which is 9 over the three
  // values and not over four items. COUNT(*) counts all four.
  MakeItems({0, 1, 3, 5});
  struct Case {
    int32_t kind;
    int32_t scan;
    double expected;
  } cases[] = {
      {kKindMin, kOpClassScan, 1}, {kKindMax, kOpClassScan, 5},   {kKindSum, kOpClassScan, 9},
      {kKindAvg, kOpClassScan, 3}, {kKindCount, kOpClassScan, 4}, {kKindCount, kOpCountInstances, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.kind == kKindCount) {
      // Without an operand the function counts rows. With one, as further down, it counts values
      // that are not NULL.
      Aggregate(c.kind, {Function(kOpCountRows, 4, {})});
    } else {
      // The constant for the kind of request also serves as the opcode of the function that folds
      // the rows.
      Aggregate(c.kind, {Read(3, code_), Function(c.kind, 4, {3})});
    }
    ServerRows({Limit(0, 0), new SqlClassScanOp(c.scan, 1, item_, nullptr, true), CollectFrom(1)});
    // The answer may be a double or a long depending on the aggregate, so both are brought to one
    // type.
    const double got = result_.kind() == sqltype::kDouble ? result_.getDouble() : static_cast<double>(result_.getLong());
    EXPECT_EQ(got, c.expected);
  }
  // COUNT of a value counts the objects whose value is not NULL (none without objects).
  for (const auto& [scan, expected] : {std::pair{kOpClassScan, 3}, std::pair{kOpFalse, 0}}) {
    Aggregate(kKindCount, {Read(3, code_), Function(kOpCountRows, 4, {3})});
    // This source lets no row through. COUNT then has to answer 0 and not NULL.
    SqlPlanOperator* source = scan == kOpFalse ? static_cast<SqlPlanOperator*>(new SqlControlOp(kOpFalse, 0, 0, 0))
                                               : new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true);
    ServerRows({Limit(0, 0), source, CollectFrom(1)});
    EXPECT_EQ(result_.getLong(), expected) << scan;
  }
  // An aggregate over a sub-list answers in its own result register, folding every row.
  auto* sub_list = new SqlAggregateOp(1, kOpSum, KV_LONG, sqlPlanAdd(sqlPlanAdd(nullptr, Read(3, code_)),
                                                                         Function(kOpSum, 4, {3})));
  // The sub-list has its own aggregate, and its result goes to the register that the inner
  // function writes, 4.
  sub_list->result = 4;
  Aggregate(kKindSum, {sub_list});
  ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)});
  EXPECT_EQ(result_.getLong(), 9);
  // A sum that does not fit is the run's error.
  KvStatus st = STS_KORVANE_SUCCESS;
  // The same constant is added once per item, so the sum stops fitting at the second of the four.
  Aggregate(kKindSum, {new SqlVariableOp(2), Function(kKindSum, 4, {2})});
  ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)}, &st,
             {{2, Long(INT64_MAX)}});
  EXPECT_TRUE(sqlSameCode(st, STS_KORVANE_NUMERICOVERFLOW)) << KvError();
}

TEST_P(ServerRowTest, NavigationThroughRelationships) {
  // whole has the parts p1 and p2; the Special made below has p2 as well. bare has neither parts
  // nor a whole.
  const KvOid whole = New("Item"), bare = New("Item"), p1 = New("Item"), p2 = New("Item");
  code_of_ = {{whole, 1}, {bare, 2}, {p1, 3}, {p2, 4}};
  for (const auto& [item, code] : code_of_) {
    int32_t value = code;
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "code", KV_INTEGER, &value, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  for (KvOid part : {p1, p2}) {
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, whole, "parts", part, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }
  // An instance of the subclass with p2 as its part.
  const KvOid special = New("Special");
  code_of_[special] = 6;
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, special, "parts", p2, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  // Scans Item without its subclasses, so the Special, code 6, can enter a result only by
  // navigation.
  auto scan = [this] { return new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true); };
  // A node that names no inverse: the predecessors are searched among the instances of
  // the class declaring parts and of its subclasses.
  auto without_inverse = [this] {
    auto* op = new SqlNavigateOp(ctx_, 2, 1, 0, parts_);
    // Clearing the inverse takes away the direct way back and leaves the search through the
    // instances. Both ways have to find the same wholes, 1 and 6.
    op->inverse = 0;
    return op;
  };
  auto outer = [this] {
    auto* op = new SqlNavigateOp(ctx_, 1, 2, 0, parts_);
    op->outer = 1;
    return op;
  };
  // Several rows can carry the same object: whole has two parts and is also reached from both of
  // them. It still appears once in the results, since an object is collected once.
  struct Case {
    const char* what;
    std::vector<SqlPlanOperator*> ops;
    int32_t collect;
    SqlValue* constant;  // register 2
    std::vector<int32_t> codes;
  } cases[] = {
      {"successors", {scan(), new SqlNavigateOp(ctx_, 1, 2, 0, parts_)}, 2, nullptr, {3, 4}},
      {"objects with successors", {scan(), new SqlNavigateOp(ctx_, 1, 2, 0, parts_)}, 1, nullptr, {1}},
      {"outer navigation keeps the rest", {scan(), outer()}, 1, nullptr, {1, 2, 3, 4}},
      {"predecessors through the inverse", {scan(), new SqlNavigateOp(ctx_, 2, 1, 0, parts_)}, 2, nullptr, {1, 6}},
      {"predecessors without an inverse", {scan(), without_inverse()}, 2, nullptr, {1, 6}},
      // An identity step binds register 2 to p2; then both ends are bound.
      {"membership", {scan(), new SqlNavigateOp(ctx_, 2, 2, 0, p2), new SqlNavigateOp(ctx_, 1, 2, 0, parts_)}, 1, nullptr, {1}},
      {"successor count", {scan(), new SqlAttributeOp(kOpCount, 1, 3, parts_, 1), new SqlVariableOp(2), new SqlCompareOp(kOpEqual, 3, 2)}, 1, Long(2), {1}},
      // The first successor's code, read through the value register that holds it.
      {"first successor", {scan(), new SqlAttributeOp(kOpSuccessor, 1, 3, parts_, 1), new SqlAttributeOp(kOpAttribute, 3, 4, code_, 0), new SqlVariableOp(2), new SqlCompareOp(kOpEqual, 4, 2)}, 1, Long(3), {1}},
      {"successor list", {scan(), new SqlSuccessorsOp(1, 3, parts_, 1), Function(kOpElementCount, 4, {3}), new SqlVariableOp(2), new SqlCompareOp(kOpEqual, 4, 2)}, 1, Long(2), {1}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit and the collector are the same for each case, so they are put around the operators
    // here.
    c.ops.insert(c.ops.begin(), Limit(0, 0));
    c.ops.push_back(CollectFrom(c.collect));
    // The cases without a constant have register 2 filled by navigation, so no value may be
    // supplied for it.
    const std::vector<KvOid> rows = ServerRows(c.ops, nullptr, c.constant != nullptr ? std::vector<std::pair<int32_t, SqlValue*>>{{2, c.constant}}
                                                            : std::vector<std::pair<int32_t, SqlValue*>>{});
    EXPECT_EQ(Codes(rows), c.codes);
  }
}

// 83 collects what a two-step outer path reaches from each item (1's parts 2 and 3; 2's
// part 4; 3's parts 4 and 5): the row goes on once, with the whole path, and the next
// row collects its own; a step from an item without parts reaches nothing.
TEST_P(ServerRowTest, ACollectedPathIsWholeAndEachRowsOwn) {
  MakeItems({1, 2, 3, 4, 5});
  std::map<int32_t, KvOid> item;
  // The map turned round, from code to id, so that the pairs below can be written as numbers.
  for (const auto& [oid, code] : code_of_) item[code] = oid;
  for (const auto& [of, part] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 4}, std::pair{3, 4}, std::pair{3, 5}}) {
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, item[of], "parts", item[part], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }
  // Both steps are outer ones: an item whose path ends early stays in the run and shows up with an
  // empty collection. number tells the steps of the path apart.
  const auto outer = [this](int32_t source, int32_t target, int32_t number) {
    auto* op = new SqlNavigateOp(ctx_, source, target, number, parts_);
    op->outer = 1;
    return op;
  };
  // Items whose collection holds `count` objects.
  const auto collecting = [&](int64_t count) {
    // Register 2 is the part and 3 the part's part. What is reached in 3 is gathered in value
    // register 5, and the size of that list is compared with the wanted count.
    return Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), outer(1, 2, 0),
                             outer(2, 3, 1), new SqlSetOp(kOpCollect, 3, 5, 1), Function(kOpElementCount, 6, {5}),
                             new SqlVariableOp(2), new SqlCompareOp(kOpEqual, 6, 2), CollectFrom(1)},
                            nullptr, {{2, Long(count)}}));
  };
  // From item 1 the path reaches 4 through 2, and 4 and 5 through 3. That makes three entries, as
  // 4 is kept twice.
  EXPECT_EQ(collecting(3), std::vector<int32_t>{1});
  // An outer step without a part puts 0 into its target. If that 0 were collected, the items 2 to
  // 5 would show one object each.
  EXPECT_EQ(collecting(1), std::vector<int32_t>{});
  // The items 2 to 5 are run after item 1 or before it; none of them may hold objects gathered for
  // another row.
  EXPECT_EQ(collecting(0), (std::vector<int32_t>{2, 3, 4, 5}));
}

// Relationship tests of IN, ANY ... IN and ALL ... IN: a path end (register 1 and parts)
// against a value end (register 2); an unbound path end is bound to the objects that
// pass, found through the inverse or among the instances of its class.
TEST_P(ServerRowTest, RelationshipListTests) {
  const KvOid whole = New("Item"), bare = New("Item"), p1 = New("Item"), p2 = New("Item"), half = New("Item");
  code_of_ = {{whole, 1}, {bare, 2}, {p1, 3}, {p2, 4}, {half, 5}};
  // whole has both parts, half has p2, and the other three have none. Those three show how each
  // test treats an empty set of parts.
  for (const auto& [of, part] : {std::pair{whole, p1}, std::pair{whole, p2}, std::pair{half, p2}}) {
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, of, "parts", part, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }
  auto list = [](std::vector<KvOid> ids) {
    auto* v = new SqlValue;
    sqlStoreObjectIds(v, ids);
    v->workingType = sqltype::kOidList;
    return v;
  };
  // A path end names an object register, a relationship and its class; a value end names just the
  // value register, in the last field.
  const SqlInverseEnd path{1, parts_, item_, 0}, value{0, 0, 0, 2};
  // Traced for ALL IN {p2}: whole fails because p1 is not in the list, half passes, and the items
  // without parts pass because there is nothing that could fail. NOT ALL IN is the reverse and
  // leaves whole alone.
  struct Case {
    const char* what;
    bool scan;  // a class scan binds register 1 first
    SqlInverseEnd a;
    int32_t mode;
    SqlInverseEnd b;
    SqlValue* constant;
    std::vector<int32_t> codes;
  } cases[] = {
      {"IN a list", true, path, kSqlInverseAny, value, list({p2}), {1, 5}},
      {"ALL IN a list", true, path, kSqlInverseAll, value, list({p2}), {2, 3, 4, 5}},
      {"NOT IN a list", true, path, kSqlInverseNone, value, list({p2}), {2, 3, 4}},
      // Some part not in the list: not the item without parts, nor the one whose part is.
      {"NOT ALL IN a list", true, path, kSqlInverseSomeNotIn, value, list({p2}), {1}},
      {"IN one object", true, path, kSqlInverseAny, value, [p1] { auto* v = new SqlValue; v->setOid(p1); return v; }(),
       {1}},
      {"ANY IN, the path unbound, through the inverse", false, value, kSqlInverseAny, path, list({p1, p2}), {1, 5}},
      {"NOT IN, the path unbound, among the class", false, value, kSqlInverseNone, path, list({p1}), {2, 3, 4, 5}},
      {"NOT ALL IN, the path unbound, among the class", false, path, kSqlInverseSomeNotIn, value, list({p2}), {1}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SqlPlanOperator*> ops{Limit(0, 0), new SqlVariableOp(2)};
    // Without the scan register 1 is free, and the operator has to produce the objects itself
    // instead of testing them.
    if (c.scan) ops.push_back(new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true));
    ops.push_back(new SqlInverseNavigateOp(c.a, c.mode, c.b));
    ops.push_back(CollectFrom(1));
    EXPECT_EQ(Codes(ServerRows(ops, nullptr, {{2, c.constant}})), c.codes);
  }
}

TEST_P(ServerRowTest, OrderByDistinctAndTheLimitAfterThem) {
  MakeItems({5, 0, 3, 5, 1});
  // One operator type describes both kinds of key. The direction is 0 for ascending and 1 for
  // descending, and the flag marks a key of DISTINCT.
  auto key = [this](int32_t direction, bool distinct) {
    return new SqlIndexProbeOp(item_, direction, 8, 9, code_, 0, 0, distinct ? 1 : 0, 0);
  };
  struct Case {
    const char* what;
    int32_t direction;  // -1: no ORDER BY
    bool distinct;
    int32_t limit, offset;
    std::vector<int32_t> codes;  // in the order answered
  } cases[] = {
      // NULL sorts before the numbers.
      {"ascending", 0, false, 0, 0, {0, 1, 3, 5, 5}},
      {"descending", 1, false, 0, 0, {5, 5, 3, 1, 0}},
      {"limit and offset after the sort", 0, false, 2, 1, {1, 3}},
      {"distinct with its limit", 1, true, 2, 0, {5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set in each round, because ServerRows goes back to a plain select after a request.
    kind_ = kKindOrdered;
    result_list_ = {key(c.direction, false)};
    // The DISTINCT key goes into a list of its own, beside the key for the sort.
    if (c.distinct) distinct_ = {key(0, true)};
    const std::vector<KvOid> rows = ServerRows(
        {Limit(c.limit, c.offset), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)});
    // Compared in the order answered. In the last case the codes without duplicates are 5, 3, 1
    // and NULL, and the limit of 2 gives 5 and 3; a limit taken before DISTINCT could have left a
    // single 5.
    EXPECT_EQ(Codes(rows, true), c.codes);
  }
  // DISTINCT alone keeps one object per value.
  distinct_ = {key(0, true)};
  // The order is not part of this check. Codes sorts the answer, and which of the two items with
  // code 5 is kept makes no difference.
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)})),
            (std::vector<int32_t>{0, 1, 3, 5}));
}

TEST_P(ServerRowTest, IndexScansRunTheirRowSubList) {
  KvOid ranked = 0, rank = 0, by_rank = 0;
  // Two objects share the rank 3, so a lookup by key has to go on after its first hit.
  ASSERT_NO_FATAL_FAILURE(MakeRanked({1, 3, 3, 5}, &ranked, &rank, &by_rank));
  // rank = 3 through the index; the row sub-list holds the predicate.
  auto scan = [&] {
    SqlValue* chain = nullptr;
    auto* op = new SqlIndexScanOp(1, by_rank, ranked, 1, &chain, kOpEqual, KV_INTEGER, 0, 1, 2, 1);
    SqlPlanLink* rows = sqlPlanAdd(nullptr, Read(3, rank));
    rows = sqlPlanAdd(rows, new SqlCompareOp(kOpEqual, 3, 2));
    // The row list belongs to the scan and is run for the objects the scan offers. It reads the
    // rank again and compares it with the same constant in register 2.
    op->row_list = rows;
    return op;
  };
  // The scan is the producer here, as nothing before it binds register 1.
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlVariableOp(2), scan(), CollectFrom(1)}, nullptr, {{2, Long(3)}})),
            (std::vector<int32_t>{3, 3}));
  // With its register bound by a scan before it, the row sub-list alone filters.
  EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlVariableOp(2), new SqlClassScanOp(kOpClassScan, 1, ranked, nullptr, true),
                              scan(), CollectFrom(1)},
                             nullptr, {{2, Long(5)}})),
            (std::vector<int32_t>{5}));
}

// Without a row sub-list the key range alone decides which objects come out, so these
// show that the bounds and their modes are kept (a fraction against the integer key
// widens to the next integer; a NULL bound leaves the criterion open). Bounds are on
// values whatever the index's order; the direction word reads the index's own order (1)
// or the reverse (-1), so a descending index answers in the opposite order.
class IndexRangeTest : public ServerRowTest {
 protected:
  void ExpectKeyRanges(int32_t ascending);
};

void IndexRangeTest::ExpectKeyRanges(int32_t ascending) {
  KvOid ranked = 0, rank = 0, by_rank = 0;
  // Runs the one table of cases for both index orders. The repeated 3 shows whether a bound takes
  // in or leaves out a whole run of equal keys.
  ASSERT_NO_FATAL_FAILURE(MakeRanked({1, 3, 3, 5, 8}, &ranked, &rank, &by_rank, ascending));
  struct Case {
    const char* what;
    // The first comparison is on register 2. A second one, used for a range with two ends, is on
    // register 4, and 0 means there is none.
    int32_t first;  // comparison on register 2
    SqlValue* (*two)();
    int32_t second;  // 0, or a second comparison on register 4
    SqlValue* (*four)();
    int32_t direction;
    std::vector<int32_t> codes;  // in the order answered
  } cases[] = {
      {"equal", kOpEqual, [] { return Long(3); }, 0, nullptr, 1, {3, 3}},
      {"at least", kOpGreaterEqual, [] { return Long(3); }, 0, nullptr, 1, {3, 3, 5, 8}},
      {"above", kOpGreater, [] { return Long(3); }, 0, nullptr, 1, {5, 8}},
      {"below", kOpLess, [] { return Long(3); }, 0, nullptr, 1, {1}},
      {"at most, key order reversed", kOpLessEqual, [] { return Long(3); }, 0, nullptr, -1, {3, 3, 1}},
      {"between", kOpGreater, [] { return Long(1); }, kOpLess, [] { return Long(8); }, 1, {3, 3, 5}},
      {"a fraction above", kOpGreater, [] { auto* v = new SqlValue; v->initDouble(2.5, sqltype::kDouble); return v; }, 0, nullptr, 1, {3, 3, 5, 8}},
      {"a fraction below", kOpLess, [] { auto* v = new SqlValue; v->initDouble(4.5, sqltype::kDouble); return v; }, 0, nullptr, 1, {1, 3, 3}},
      {"a scaled numeric", kOpLessEqual, [] { return Numeric("5.00"); }, 0, nullptr, 1, {1, 3, 3, 5}},
      {"nothing in range", kOpEqual, [] { return Long(7); }, 0, nullptr, 1, {}},
      {"past the key's range", kOpLess, [] { return Long(int64_t{1} << 40); }, 0, nullptr, 1, {1, 3, 3, 5, 8}},
      {"a NULL bound", kOpEqual, [] { auto* v = new SqlValue; v->setNull(); return v; }, 0, nullptr, 1, {1, 3, 3, 5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For a descending index the direction is negated: read against its own order it answers 1, 3,
    // 3, 5, 8 as well. The expected lists are therefore the same for both indexes.
    auto* scan = new SqlIndexScanOp(1, by_rank, ranked, 1, nullptr, c.first, KV_INTEGER, 0, ascending, 2,
                                    ascending != 0 ? c.direction : -c.direction);
    std::vector<std::pair<int32_t, SqlValue*>> constants{{2, c.two()}};
    std::vector<SqlPlanOperator*> ops{Limit(0, 0), new SqlVariableOp(2)};
    if (c.second != 0) {
      // The second bound is added to the scan as a further criterion. Its constant needs a
      // register of its own and an operator that loads it before the scan runs.
      scan->addCriterion(nullptr, c.second, KV_INTEGER, 0, ascending, 4);
      constants.emplace_back(4, c.four());
      ops.push_back(new SqlVariableOp(4));
    }
    ops.push_back(scan);
    ops.push_back(CollectFrom(1));
    // The order is compared too, since it shows that the index was read in the direction asked
    // for.
    EXPECT_EQ(Codes(ServerRows(ops, nullptr, constants), true), c.codes);
  }
}

TEST_P(IndexRangeTest, AscendingIndex) { ExpectKeyRanges(1); }

TEST_P(IndexRangeTest, DescendingIndex) { ExpectKeyRanges(0); }

// A scaled numeric criterion is bounded in its stored units once the node names the
// criterion's type and scale; without them its 64-bit keys are read whole.
TEST_P(ServerRowTest, ScaledNumericIndexBounds) {
  // Ends the fixture's transaction so that the index can be made in a schema transaction; a new
  // one is started before the items are created.
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvOid by_price = 0;
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
    int32_t no = 0;
    // The attribute comes from the base fixture and allows NULL. It is changed here because it
    // becomes the criterion of an index, as is done for the rank in MakeRanked.
    EXPECT_EQ(KvCtxSetValue(ctx_, price_, "KvNullable", KV_BOOLEAN, &no, 0), STS_KORVANE_SUCCESS) << KvError();
    by_price = NewNamed("KvIndex", "by_price");
    int32_t ascending = 1;
    EXPECT_EQ(KvCtxSetValue(ctx_, by_price, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, KvSize{1}),
              STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, by_price, "KvCriteria", price_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, by_price, "KvClasses", item_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  int32_t code = 0;
  for (const char* price : {"1.50", "5.00", "7.25"}) {
    const KvOid item = New("Item");
    KvNumeric n{};
    kvs_numeric_build(price, 9, 2, &n);
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "price", KV_NUMERIC, &n, 0), STS_KORVANE_SUCCESS) << KvError();
    // The codes 1, 2 and 3 follow the prices upwards, so price <= 5.00 means 1 and 2.
    code_of_[item] = ++code;
  }
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "types named" : "types not named");
    auto* scan = new SqlIndexScanOp(1, by_price, item_, 1, nullptr, kOpLessEqual, KV_NUMERIC, 0, 1, 2, 1);
    // Looks up the type and scale of the criterion in the index and stores them in the node. This
    // is the one difference between the two rounds.
    if (named) ASSERT_EQ(sqlIndexScanLoadKeyTypes(scan, ctx_, by_price), STS_KORVANE_SUCCESS) << KvError();
    // Without the types the bound is left open and 7.25 comes out as well. A plan of that kind has
    // to check the price again after the scan.
    const std::vector<int32_t> expected = named ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{1, 2, 3};
    EXPECT_EQ(Codes(ServerRows({Limit(0, 0), new SqlVariableOp(2), scan, CollectFrom(1)}, nullptr, {{2, Numeric("5.00")}})),
              expected);
  }
}

TEST_P(ServerRowTest, EntryPointLookups) {
  const KvOid nut = New("Item"), bolt = New("Item"), washer = New("Item");
  code_of_ = {{nut, 1}, {bolt, 2}, {washer, 3}};
  // The names are stored with a capital letter, while the keys below come in other spellings.
  for (const auto& [item, name] : {std::pair{nut, "Nut"}, std::pair{bolt, "Bolt"}, std::pair{washer, "Washer"}}) {
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "name", KV_STRING, const_cast<char*>(name), 0), STS_KORVANE_SUCCESS)
        << KvError();
  }
  struct Case {
    int32_t opcode;
    const char* key;
    // With the register free the operator produces items from the dictionary; with it bound it
    // filters the items that the scan brings.
    bool bound;  // a class scan binds the register first
    std::vector<int32_t> codes;
  } cases[] = {
      {kOpEntryPointEqual, "bolt", false, {2}},  // keys are compared case-folded
      {kOpEntryPointEqual, "BOLT", true, {2}},
      {kOpEntryPointNotEqual, "bolt", false, {1, 3}},
      {kOpEntryPointNotEqual, "nut", true, {2, 3}},
      {kOpEntryPointLike, "\x02t", false, {1, 2}},
      {kOpEntryPointNotLike, "\x02t", true, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + " " + c.key);
    std::vector<SqlPlanOperator*> ops = {Limit(0, 0), new SqlVariableOp(2)};
    if (c.bound) ops.push_back(new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true));
    // Register 2 holds the key. The attribute and the class say which dictionary entries count.
    ops.push_back(new SqlEntryPointScanOp(c.opcode, 1, 2, name_, item_));
    ops.push_back(CollectFrom(1));
    EXPECT_EQ(Codes(ServerRows(ops, nullptr, {{2, Text(c.key)}})), c.codes);
  }
}

TEST_P(ServerRowTest, SetOperationsOnObjectLists) {
  MakeItems({1, 2, 3, 9});
  std::map<int32_t, KvOid> item_of;
  // Codes are unique in this test, so the map can be turned round without losing an item.
  for (const auto& [oid, code] : code_of_) item_of[code] = oid;
  auto list = [&](std::vector<int32_t> codes) {
    // The same care as in LongList: an empty list still gets room for one id.
    auto* ids = static_cast<KvOid*>(malloc(sizeof(KvOid) * std::max<size_t>(1, codes.size())));
    for (size_t i = 0; i < codes.size(); ++i) ids[i] = item_of.at(codes[i]);
    auto* value = new SqlValue;
    value->initOidList(ids, static_cast<uint32_t>(codes.size()), sqltype::kOidList);
    return value;
  };
  // Lists may hold an object twice. UNION keeps both 2s of its first list but takes the 1 that
  // both lists share once, so the result has 4 entries.
  struct Case {
    int32_t opcode;
    std::vector<int32_t> first, second, result;  // by code
  } cases[] = {
      {kOpConcatenate, {3, 1}, {1, 9}, {3, 1, 1, 9}},
      {kOpUnion, {1, 2, 2}, {3, 1}, {1, 2, 2, 3}},  // sorted; equal heads once
      {kOpExcept, {3, 1, 2}, {2}, {3, 1}},
      {kOpIntersect, {1, 2, 3}, {3, 2, 9}, {2, 3}},
  };
  for (const Case& c : cases) {
    // The check is part of the plan. Register 4 gets the result and 9 holds the expected list; 10
    // and 11 are the differences both ways, joined in 12. The list in 12 must be empty and the one
    // in 4 as long as expected. The order inside the result is not checked by this.
    SCOPED_TRACE(c.opcode);
    // The run passes when the result holds as many objects as expected and no object
    // is in one of it and the expected list but not in the other.
    const std::vector<KvOid> rows = ServerRows(
        {Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), new SqlVariableOp(2),
         new SqlVariableOp(3), new SqlVariableOp(9), new SqlVariableOp(8), new SqlVariableOp(14),
         new SqlSetOp(c.opcode, 4, 2, 3, true), new SqlSetOp(kOpExcept, 10, 4, 9, true),
         new SqlSetOp(kOpExcept, 11, 9, 4, true), new SqlSetOp(kOpConcatenate, 12, 10, 11, true),
         Function(kOpElementCount, 5, {12}), new SqlCompareOp(kOpEqual, 5, 14), Function(kOpElementCount, 13, {4}),
         new SqlCompareOp(kOpEqual, 13, 8), CollectFrom(1)},
        nullptr,
        {{2, list(c.first)}, {3, list(c.second)}, {9, list(c.result)},
         {8, Long(static_cast<int64_t>(c.result.size()))}, {14, Long(0)}});
    // The conditions do not depend on the scanned item, so either all four pass or none does.
    EXPECT_EQ(rows.size(), 4u);
  }
}

TEST_P(ServerRowTest, GroupingWithHavingAnswersAValueSet) {
  // The groups are code 1 with two items, 3 with three, 2 with one and the NULL item alone. HAVING
  // leaves the first two.
  MakeItems({1, 3, 1, 2, 3, 3, 0});
  // SELECT code, COUNT(*), SUM(code) FROM Item GROUP BY code HAVING COUNT(*) > 1
  SqlProjectionOp* projection = GroupByCode(
      {Read(3, code_), new SqlAggregateQueryOp(kOpRowCountQuery, 1, 1, 4, nullptr, 0, KV_LONG),
       new SqlAggregateQueryOp(kOpAggregateQuery, 1, 1, 5, sqlPlanAdd(nullptr, Read(6, code_)), kOpSum, KV_LONG)},
      {KV_LONG, KV_LONG, KV_LONG});
  // HAVING works out its own count in register 7, apart from the column's count in 4, and compares
  // it with the constant in 8.
  SqlPlanLink* having = sqlPlanAdd(nullptr, new SqlAggregateQueryOp(kOpRowCountQuery, 1, 1, 7, nullptr, 0, KV_LONG));
  having = sqlPlanAdd(having, new SqlVariableOp(8));
  having = sqlPlanAdd(having, new SqlCompareOp(kOpGreater, 7, 8));
  // Closes the HAVING list. A group whose comparison fails does not get this far and is left out
  // of the rows.
  having = sqlPlanAdd(having, new SqlControlOp(kOpRowContinue, 1, -1, -1));
  projection->having = having;
  ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)}, nullptr,
             {{8, Long(1)}});
  // Groups in the order of their first objects; the one item without a code is a group
  // of its own, of one object.
  const std::vector<std::vector<std::string>> expected = {{"1", "3"}, {"2", "3"}, {"2", "9"}};
  // The outer list is by column: the codes 1 and 3, their counts 2 and 3, and their sums 1 + 1 = 2
  // and 3 + 3 + 3 = 9.
  EXPECT_EQ(group_rows_, expected);
}

// An aggregate's argument list ends with the row aggregate itself, as the client writes
// it: each group folds its own objects once, in its columns and in HAVING.
TEST_P(ServerRowTest, GroupedAggregatesFoldEachObjectOfTheirGroupOnce) {
  MakeItems({1, 3, 1, 2, 3, 3});
  const auto sum = [&](int32_t value, int32_t result) {
    // The argument list reads the code into register value and then adds it to register result.
    // Each use gets registers of its own, 6 and 5 in the column and 8 and 7 in HAVING, so that the
    // two sums do not mix.
    SqlPlanLink* arguments = sqlPlanAdd(sqlPlanAdd(nullptr, Read(value, code_)), Function(kOpSum, result, {value}));
    return new SqlAggregateQueryOp(kOpAggregateQuery, 1, 1, static_cast<int16_t>(result), arguments, kOpSum, KV_LONG);
  };
  // SELECT code, SUM(code) FROM Item GROUP BY code HAVING SUM(code) > least; by column.
  const struct {
    // The sums of the groups 1, 3 and 2 are 2, 9 and 2. An object folded twice would double them
    // to 4, 18 and 4, and then the bound of 2 would let all three groups pass.
    int64_t least;
    // When no group passes, the two columns are still there, each without a row.
    std::vector<std::vector<std::string>> columns;
  } cases[] = {{1, {{"1", "3", "2"}, {"2", "9", "2"}}}, {2, {{"3"}, {"9"}}}, {9, {{}, {}}}};
  for (const auto& c : cases) {
    SqlProjectionOp* projection = GroupByCode({Read(3, code_), sum(6, 5)}, {KV_LONG, KV_LONG});
    SqlPlanLink* having = sqlPlanAdd(nullptr, sum(8, 7));
    having = sqlPlanAdd(having, new SqlVariableOp(9));
    having = sqlPlanAdd(having, new SqlCompareOp(kOpGreater, 7, 9));
    having = sqlPlanAdd(having, new SqlControlOp(kOpRowContinue, 1, -1, -1));
    projection->having = having;
    ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)}, nullptr,
               {{9, Long(c.least)}});
    EXPECT_EQ(group_rows_, c.columns) << c.least;
  }
}

// code IN (7, ..., 7, 3) as the client writes it: an OR per item of its test and the rest,
// as deep as the client nests connectives.
TEST_P(ServerRowTest, ConnectivesNestedAsDeepAsTheClientNestsThemRun) {
  MakeItems({1, 3, 5, 7});
  // The innermost test, code = 3, is the one alternative that can let the item 3 through.
  SqlPlanOperator* in = new SqlCompareOp(kOpEqual, 3, 4);
  // Each round puts the list so far under a new OR as its second alternative, beside code = 7.
  // After 256 rounds the item 7 passes at the outermost OR, while 3 has to be followed down
  // through all of them.
  for (int level = 0; level < 256; ++level) {
    SqlPlanLink* alternatives = sqlPlanAdd(nullptr, AndOf({new SqlCompareOp(kOpEqual, 3, 2)}));
    alternatives = sqlPlanAdd(alternatives, AndOf({in}));
    in = new SqlLogicalOp(kOpOr, 0, alternatives);
  }
  const std::vector<KvOid> rows =
      ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), Read(3, code_),
                  new SqlVariableOp(2), new SqlVariableOp(4), in, CollectFrom(1)},
                 nullptr, {{2, Long(7)}, {4, Long(3)}});
  EXPECT_EQ(Codes(rows), (std::vector<int32_t>{3, 7}));
}

// Grouped columns of times, texts and doubles travel as lists of their own types.
TEST_P(ServerRowTest, GroupedColumnsOfEveryValueType) {
  const auto minutes = [](uint16_t year, uint16_t month, uint16_t day) {
    KvTimestamp fields{year, month, day, 0, 0, 0, 0};
    kvs_timestamp t{};
    kvs_time_build(&fields, &t);
    // Returns the fields for storing the date and the minutes for the expected text, both made
    // from the same day.
    return std::make_pair(fields, t.minutes);
  };
  const auto early = minutes(2020, 1, 2), late = minutes(2021, 6, 30);
  struct Row {
    int32_t code;
    KvTimestamp made;
    const char* name;
  } rows[] = {{1, early.first, "b"}, {1, late.first, "a"}, {2, early.first, nullptr}};
  // A plain reference, because KvCtxSetValue takes its value through a pointer that is not const.
  for (Row& row : rows) {
    const KvOid item = New("Item");
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "code", KV_INTEGER, &row.code, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "made", KV_DATE, &row.made, 0), STS_KORVANE_SUCCESS) << KvError();
    // The third item keeps no name, so the text column has one real NULL among its rows.
    if (row.name != nullptr) {
      ASSERT_EQ(KvCtxSetValue(ctx_, item, "name", KV_STRING, const_cast<char*>(row.name), 0), STS_KORVANE_SUCCESS) << KvError();
    }
  }
  // SELECT code, MAX(made), name, AVG(code) FROM Item GROUP BY code
  GroupByCode(
      {Read(3, code_), new SqlAggregateQueryOp(kOpAggregateQuery, 1, 1, 4, sqlPlanAdd(nullptr, Read(6, made_)), kOpMax, KV_TIMESTAMP),
       Read(5, name_), new SqlAggregateQueryOp(kOpAggregateQuery, 1, 1, 7, sqlPlanAdd(nullptr, Read(8, code_)), kOpAvg, KV_DOUBLE)},
      {KV_LONG, KV_TIMESTAMP, KV_STRING, KV_DOUBLE});
  ServerRows({Limit(0, 0), new SqlClassScanOp(kOpClassScan, 1, item_, nullptr, true), CollectFrom(1)});
  // The group of code 1 takes the later of its two dates and the name of its first item, b and not
  // a. The group of code 2 has one item, whose missing name comes out as NULL.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "2"},
      {"minute " + std::to_string(late.second), "minute " + std::to_string(early.second)},
      {"b", "NULL"},
      {std::to_string(1.0), std::to_string(2.0)}};
  EXPECT_EQ(group_rows_, expected);
}

// An index scan run on the client reads its bounds through an index stream, which looks
// a key up as a stored value of the criterion would be kept: a numeric rounded half up to
// its scale, a value past the criterion's range or a text past its maximum refused. A
// bound is no stored value: it takes the key that passes the same stored values, or is
// left open past the criterion's range, and never fails the scan. Without a row sub-list
// the keys alone decide which items come out.
class ClientIndexScanTest : public PlanLiveTest {
 protected:
  // Criteria take no NULL; tag is a text of at most 4 characters.
  void ExtraSchema() override {
    const KvOid short_text = NewType(KV_STRING);
    int32_t four = 4;
    // The limit is set on the type before the attribute is made from it. A key of more than 4
    // characters is then past what the criterion can store.
    EXPECT_EQ(KvCtxSetValue(ctx_, short_text, "KvMaxSize", KV_INTEGER, &four, 0), STS_KORVANE_SUCCESS) << KvError();
    tag_ = AddAttribute(item_, "tag", short_text);
    made_ = AddAttribute(item_, "made", NewType(KV_DATE));
    // One index per attribute, each with a single ascending criterion. The pointers let the loop
    // fill the members that the cases refer to.
    for (const auto& [attribute, index] : {std::pair{code_, &by_code_}, std::pair{price_, &by_price_},
                                           std::pair{tag_, &by_tag_}, std::pair{made_, &by_made_}}) {
      int32_t no = 0;
      EXPECT_EQ(KvCtxSetValue(ctx_, attribute, "KvNullable", KV_BOOLEAN, &no, 0), STS_KORVANE_SUCCESS) << KvError();
      *index = NewNamed("KvIndex", ("by_" + std::to_string(attribute)).c_str());
      int32_t ascending = 1;
      EXPECT_EQ(KvCtxSetValue(ctx_, *index, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, KvSize{1}),
                STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, *index, "KvCriteria", attribute, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, *index, "KvClasses", item_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }
  }
  KvOid tag_ = 0, made_ = 0, by_code_ = 0, by_price_ = 0, by_tag_ = 0, by_made_ = 0;
};

TEST_F(ClientIndexScanTest, BoundsPassWhatTheirValuesPassAndNeverFail) {
  std::map<KvOid, int32_t> code_of;
  // Code, price and day rise together, so a range over any of these gives neighbouring codes. The
  // tags sort differently: a, abcd, b belong to 1, 3, 5.
  for (const auto& [code, price, tag] : {std::tuple{1, "1.50", "a"}, std::tuple{3, "5.00", "abcd"},
                                         std::tuple{5, "7.25", "b"}}) {
    const KvOid item = New("Item");
    int32_t c = code;
    KvNumeric n{};
    kvs_numeric_build(price, 9, 2, &n);
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "code", KV_INTEGER, &c, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "price", KV_NUMERIC, &n, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "tag", KV_STRING, const_cast<char*>(tag), 0), STS_KORVANE_SUCCESS)
        << KvError();
    // The day in January 2020 equals the code: 1, 3 and 5.
    KvTimestamp made{2020, 1, static_cast<uint16_t>(code), 0, 0, 0, 0};
    ASSERT_EQ(KvCtxSetValue(ctx_, item, "made", KV_DATE, &made, 0), STS_KORVANE_SUCCESS) << KvError();
    code_of[item] = code;
  }
  // Reads the text with the digits it has. Built with a scale of 2, as in Numeric, 5.001 would
  // lose the decimal that these cases are about.
  const auto numeric = [](const char* text) {
    KvNumeric n{};
    kv::ReadNumericText(text, &n);
    auto* value = new SqlValue;
    value->initNumeric(n, sqltype::kNumeric);
    return value;
  };
  const auto timestamp = [](const char* text) {
    KvTimestamp fields{};
    kvs_timestamp t{};
    KvTimestampBuild(&fields, text, 1);
    kvs_time_build(&fields, &t);
    auto* value = new SqlValue;
    value->initTimestamp(t, sqltype::kTimestamp);
    return value;
  };
  const auto real = [](double d) {
    auto* value = new SqlValue;
    value->initDouble(d, sqltype::kDouble);
    return value;
  };
  // A comparison and its constant; a case with two of them describes a range.
  struct Bound {
    int32_t code;
    SqlValue* value;
  };
  // Traced for price < 5.001: rounded to the scale the key is 5.00, and a strict comparison with
  // it would lose the item at 5.00, so the bound has to take that key in. For price > 4.999 the
  // same holds from the other side. Between 4.995 and 4.998 both ends round to 5.00, yet no item
  // may come out.
  struct Case {
    const char* what;
    KvOid index;
    int32_t basic_type;
    std::vector<Bound> bounds;  // on registers 2, 3
    std::vector<int32_t> codes;
  } cases[] = {
      {"price < 5.001", by_price_, KV_NUMERIC, {{kOpLess, numeric("5.001")}}, {1, 3}},
      {"price > 4.999", by_price_, KV_NUMERIC, {{kOpGreater, numeric("4.999")}}, {3, 5}},
      {"price >= 5.005", by_price_, KV_NUMERIC, {{kOpGreaterEqual, numeric("5.005")}}, {5}},
      {"price = 5", by_price_, KV_NUMERIC, {{kOpEqual, Long(5)}}, {3}},
      {"price < 10^20", by_price_, KV_NUMERIC, {{kOpLess, numeric("100000000000000000000")}}, {1, 3, 5}},
      {"price > 4.995 and < 4.998", by_price_, KV_NUMERIC,
       {{kOpGreater, numeric("4.995")}, {kOpLess, numeric("4.998")}}, {}},
      {"code > 2.5", by_code_, KV_INTEGER, {{kOpGreater, real(2.5)}}, {3, 5}},
      {"code < 4.5", by_code_, KV_INTEGER, {{kOpLess, real(4.5)}}, {1, 3}},
      {"code <= 2^40", by_code_, KV_INTEGER, {{kOpLessEqual, Long(int64_t{1} << 40)}}, {1, 3, 5}},
      {"tag <= 'abcdef'", by_tag_, KV_STRING, {{kOpLessEqual, Text("abcdef")}}, {1, 3}},
      {"tag < 'abcdz'", by_tag_, KV_STRING, {{kOpLess, Text("abcdz")}}, {1, 3}},
      {"made < 2020-01-03 10:00", by_made_, KV_DATE, {{kOpLess, timestamp("2020-01-03 10:00:00")}}, {1, 3}},
      // The day of a time bounds inclusively: wider than the predicate, which a row
      // sub-list would then decide.
      {"made > 2020-01-03 10:00", by_made_, KV_DATE, {{kOpGreater, timestamp("2020-01-03 10:00:00")}}, {3, 5}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SqlExecContext ctx(statement_);
    // The first bound is given to the constructor. Further ones are added in the loop, each with
    // the next register, so two bounds use 2 and 3.
    auto* scan = new SqlIndexScanOp(1, c.index, item_, 1, nullptr, c.bounds[0].code, c.basic_type, 0, 1, 2, 1);
    for (size_t i = 0; i < c.bounds.size(); ++i) {
      const int32_t r = 2 + static_cast<int32_t>(i);
      if (i > 0) scan->addCriterion(nullptr, c.bounds[i].code, c.basic_type, 0, 1, r);
      // ctx is local to the round and receives the values, so each constant serves one run.
      c.bounds[i].value->registerNumber = r;
      ctx.setValue(r, c.bounds[i].value);
    }
    std::vector<int32_t> codes;
    // Runs the scan in this process, without a request to the server. The keys alone decide, as
    // the node has no row list.
    for (const auto& row : Rows(&ctx, sqlPlanAdd(nullptr, scan), 1, 1)) codes.push_back(code_of[row.first]);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, c.codes);
    // A bound that cannot be stored, such as 10^20 as a price or abcdef as a tag, must not leave
    // an error in the context even when the rows are right.
    EXPECT_TRUE(ctx.ok()) << KvError();
  }
}

// Bool() gives false and true, so each test runs twice and the name shows the byte order. The flag
// reaches SetUp through GetParam.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ServerRowTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

// Instantiation goes by suite: deriving from ServerRowTest passes on the fixture but not its
// parameters, so this suite needs its own.
INSTANTIATE_TEST_SUITE_P(ByteOrders, IndexRangeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

INSTANTIATE_TEST_SUITE_P(ByteOrders, ServerPlanTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace

#endif  // KVS_PROGRAM_PATH
