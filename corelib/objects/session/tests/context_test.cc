// Tests of the connection context: the registry of connection numbers, the state rules,
// the stream, statement and user-field tables, and the context's commit and abort.
#include "kvobjects/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace context_test {

// Checks the connection context without a server: each test builds a KvContext in place, drives it
// through public calls and fields, and compares what is left behind. Fake streams and statements
// are handed to the context as raw pointers and report their end through counters in the test
// body, so ownership shows up as numbers. A subclass with a scripted Commit lets the commit path
// be tried with several outcomes. The registry of connection numbers is reached through static
// calls and is shared by all contexts alive at the time, so number checks depend on which contexts
// still exist.
constexpr uint32_t kTransfer = 65064;

// A stream that counts its closes and destruction.
class FakeStream : public KvContextStream {
 public:
  // The counters belong to the test. They must outlive the stream, because the destructor still
  // writes through the pointer when the context drops it.
  FakeStream(int* closes, int* destroyed) : closes_(closes), destroyed_(destroyed) {}
  ~FakeStream() override { ++*destroyed_; }
  KvStatus Close() override {
    ++*closes_;
    return STS_KORVANE_SUCCESS;
  }

 private:
  int* closes_;
  int* destroyed_;
};

class FakeStatement : public KvContextStatement {
 public:
  // The previous handle is fixed here and never updated, so the chain of last-created handles
  // depends on what the caller passes in.
  FakeStatement(std::string name, int sql, int32_t previous, int* destroyed)
      : name_(std::move(name)), sql_(sql), previous_(previous), destroyed_(destroyed) {}
  ~FakeStatement() override { ++*destroyed_; }
  int IsSqlStatement() const override { return sql_; }
  const char* StatementName() const override { return name_.c_str(); }
  int32_t PreviousHandle() const override { return previous_; }

 private:
  std::string name_;
  int sql_;
  int32_t previous_;
  int* destroyed_;
};

// Enters a statement record as the statement layer does: the new record remembers the
// last-created handle and becomes it.
int32_t NewStatement(KvContext* context, const char* name, int sql, int* destroyed) {
  // The last handle must be read before line-up changes below: read after SetLastStatementHandle,
  // the record would point at itself. Three calls on a fresh context give handles 1, 2, 3 with
  // previous handles 0, 1, 2.
  auto* record = new FakeStatement(name, sql, context->LastStatementHandle(), destroyed);
  const int32_t handle = context->AddStatement(record);
  context->SetLastStatementHandle(handle);
  return handle;
}

// A context whose commit answers a scripted code.
class ScriptedCommitContext : public KvContext {
 public:
  explicit ScriptedCommitContext(int32_t mode) : KvContext(mode, kTransfer) {}
  // Takes the place of the real commit, so CommitTransaction can be run with no connection. It
  // records how often it was reached and the schema flag it was given; a test sets commit_result
  // before the call.
  KvStatus Commit(const char*, char**, int schema_modified) override {
    ++commits;
    last_schema_modified = schema_modified;
    return commit_result;
  }
  KvStatus commit_result = STS_KORVANE_SUCCESS;
  int commits = 0;
  int last_schema_modified = -1;
};

TEST(ContextRegistryTest, SlotsStartAtOneAndAreReused) {
  // Numbers are used as table indexes, so zero, a negative number and one far past the end (1 <<
  // 20 is 1048576) must all answer null instead of reading outside the table.
  EXPECT_EQ(KvContextRegistry::Lookup(0), nullptr);
  EXPECT_EQ(KvContextRegistry::Lookup(-3), nullptr);
  EXPECT_EQ(KvContextRegistry::Lookup(1 << 20), nullptr);

  auto first = std::make_unique<KvContext>(0, kTransfer);
  const int32_t number = first->ConnectionNumber();
  ASSERT_GE(number, 1);
  EXPECT_EQ(KvContextRegistry::Lookup(number), first.get());
  // Destroying the context must empty its slot, otherwise Lookup would return a dangling pointer.
  // The freed number is then the one the next context receives.
  first.reset();
  EXPECT_EQ(KvContextRegistry::Lookup(number), nullptr);

  KvContext second(0, kTransfer);
  EXPECT_EQ(second.ConnectionNumber(), number);
}

TEST(ContextRegistryTest, GrowsWhenFullAndNewSlotsAreEmpty) {
  std::vector<std::unique_ptr<KvContext>> contexts;
  // All 40 stay alive together, which is what forces the table to grow; temporaries would keep
  // reusing one slot. Lookup compares addresses, so the contexts are held by pointer and do not
  // move when the vector reallocates.
  for (int i = 0; i < 40; ++i) contexts.push_back(std::make_unique<KvContext>(0, kTransfer));
  std::set<int32_t> numbers;
  for (const auto& context : contexts) {
    EXPECT_GE(context->ConnectionNumber(), 1);
    EXPECT_EQ(KvContextRegistry::Lookup(context->ConnectionNumber()), context.get());
    numbers.insert(context->ConnectionNumber());
  }
  EXPECT_EQ(numbers.size(), contexts.size());
  const int32_t slots = KvContextRegistry::SlotCount();
  EXPECT_GE(slots, KvContextRegistry::kInitialSlots + KvContextRegistry::kGrowth);
  // Growth happens in whole steps of kGrowth, so the excess over the initial size must divide
  // evenly.
  EXPECT_EQ((slots - KvContextRegistry::kInitialSlots) % KvContextRegistry::kGrowth, 0);
  // Slots added by growth must start as null. The last one shows this as long as the contexts
  // alive do not reach the end of the table.
  EXPECT_EQ(KvContextRegistry::Lookup(slots - 1), nullptr);
}

TEST(ContextRegistryTest, ConcurrentRegistrationsGetDistinctNumbers) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  // Sized before the threads start, so the outer vector never reallocates while they run. Each
  // thread touches only its own made[t], which leaves the registry as the one thing they contend
  // for.
  std::vector<std::vector<std::unique_ptr<KvContext>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Of 25 contexts per thread, those at i = 2, 5, ..., 23 are freed at once. That is 8 freed
        // and 17 kept, so 136 are alive after the join, while slots were being released and taken
        // concurrently.
        made[t].push_back(std::make_unique<KvContext>(0, kTransfer));
        // Churn: free every third one again at once.
        if (i % 3 == 2) made[t].pop_back();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> numbers;
  size_t live = 0;
  for (const auto& list : made) {
    for (const auto& context : list) {
      ++live;
      ASSERT_GE(context->ConnectionNumber(), 1);
      // insert reports false for a number already seen, so two live contexts sharing a slot fail
      // here.
      EXPECT_TRUE(numbers.insert(context->ConnectionNumber()).second);
      EXPECT_EQ(KvContextRegistry::Lookup(context->ConnectionNumber()), context.get());
    }
  }
  EXPECT_EQ(numbers.size(), live);
}

TEST(ContextStateTest, RulesAndStreamTransitions) {
  // One row per state: the answers of the four rule queries, then whether a stream may start and
  // which state it leads to. stream_state is compared only where a stream is allowed, so it has no
  // effect in the INITED and CONNECTED rows. The STREAM states map to themselves, which lets a
  // further stream start without changing the state.
  struct Case {
    KvConnectionState state;
    bool read;
    bool change;
    bool transaction;
    bool version;
    bool stream_allowed;
    KvConnectionState stream_state;
  } cases[] = {
      {INITED, false, false, false, false, false, INITED},
      {CONNECTED, false, false, false, false, false, CONNECTED},
      {TRANSACTION, true, true, true, false, true, STREAMMODIFCONTEXT},
      {SRVNOCHECK, true, true, true, false, true, STREAMMODIF},
      {SRVCHECK, true, false, true, false, true, STREAMREAD},
      {COMMIT, true, false, true, false, true, STREAMREAD},
      {VERSIONMODE, true, false, false, true, true, STREAMVERSIONMODE},
      {STREAMREAD, true, false, true, false, true, STREAMREAD},
      {STREAMVERSIONMODE, true, false, false, true, true, STREAMVERSIONMODE},
      {STREAMMODIF, true, true, true, false, true, STREAMMODIF},
      {STREAMMODIFCONTEXT, true, true, true, false, true, STREAMMODIFCONTEXT},
      {TRANNOMODIF, true, false, true, false, true, STREAMREAD},
  };
  KvContext context(0, kTransfer);
  EXPECT_EQ(context.State(), INITED);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state);
    // SetState takes the states in table order without a legal path between them, so one context
    // serves all rows.
    context.SetState(c.state);
    EXPECT_EQ(context.AllowsRead(), c.read);
    EXPECT_EQ(context.AllowsChange(), c.change);
    EXPECT_EQ(context.InTransaction(), c.transaction);
    EXPECT_EQ(context.InVersionAccess(), c.version);
    // No row that allows a stream expects INITED, so a successful call that forgot to write its
    // result would be noticed.
    KvConnectionState next = INITED;
    EXPECT_EQ(KvContext::StreamStateFor(c.state, &next), c.stream_allowed);
    if (c.stream_allowed) EXPECT_EQ(next, c.stream_state);
  }
}

TEST(ContextStateTest, StreamsRestoreTheStateFoundByTheFirst) {
  KvContext context(0, kTransfer);
  context.SetState(CONNECTED);
  // A refused entry must leave the state as it was; CONNECTED has no transaction to read in.
  EXPECT_FALSE(context.EnterStreamState());
  EXPECT_EQ(context.State(), CONNECTED);

  context.SetState(SRVNOCHECK);
  ASSERT_TRUE(context.EnterStreamState());
  EXPECT_EQ(context.State(), STREAMMODIF);
  // A second stream keeps the state saved by the first.
  ASSERT_TRUE(context.EnterStreamState());
  // The state is saved only when the first stream enters. Saving again would store STREAMMODIF and
  // lose SRVNOCHECK.
  EXPECT_EQ(context.SavedStreamState(), SRVNOCHECK);
  // One leave undoes both entries: the calls are not counted, so the caller must leave only when
  // the last stream is gone.
  context.LeaveStreamState();
  EXPECT_EQ(context.State(), SRVNOCHECK);

  context.SetState(COMMIT);
  // A new round saves afresh. A stale value from the round before would bring back SRVNOCHECK
  // instead of COMMIT.
  ASSERT_TRUE(context.EnterStreamState());
  EXPECT_EQ(context.State(), STREAMREAD);
  context.LeaveStreamState();
  EXPECT_EQ(context.State(), COMMIT);
}

TEST(ContextStateTest, NoClientModificationByState) {
  // Nothing is modified in this test, so the answer follows the state alone: false before a
  // transaction or version access exists, true in VERSIONMODE and TRANSACTION.
  KvContext context(0, kTransfer);
  EXPECT_FALSE(context.NoClientModification());
  context.SetState(CONNECTED);
  EXPECT_FALSE(context.NoClientModification());
  context.SetState(VERSIONMODE);
  EXPECT_TRUE(context.NoClientModification());
  context.SetState(TRANSACTION);
  EXPECT_TRUE(context.NoClientModification());
}

TEST(ContextTablesTest, StreamHandlesGrowAndCloseAll) {
  // The counters are declared before the context, so they are destroyed after it and remain valid
  // for streams that its destructor might still drop.
  int closes = 0;
  int destroyed = 0;
  KvContext context(0, kTransfer);
  EXPECT_EQ(context.Stream(0), nullptr);
  EXPECT_FALSE(context.HasOpenStreams());
  std::vector<int32_t> handles;
  // Six streams give handles 1 to 6. Handle 0 is never given out and looks up as null.
  for (int i = 0; i < 6; ++i) handles.push_back(context.AddStream(new FakeStream(&closes, &destroyed)));
  EXPECT_EQ(handles, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(context.Stream(6), nullptr);
  EXPECT_EQ(context.Stream(0), nullptr);
  EXPECT_EQ(context.Stream(9), nullptr);

  // A freed slot is taken again first.
  KvContextStream* second = context.Stream(2);
  // Clearing a slot only forgets the pointer; it neither closes nor deletes the stream. The
  // pointer is therefore fetched first and deleted by the caller.
  context.ClearStreamSlot(2);
  delete second;
  EXPECT_EQ(context.Stream(2), nullptr);
  EXPECT_EQ(context.AddStream(new FakeStream(&closes, &destroyed)), 2);

  context.CloseAllStreams();
  // Seven streams were made. The one deleted by hand was never closed, so there are 6 closes but 7
  // destructions.
  EXPECT_EQ(closes, 6);
  EXPECT_EQ(destroyed, 7);
  EXPECT_FALSE(context.HasOpenStreams());
}

TEST(ContextTablesTest, StatementsByNameAndSelectiveFree) {
  int destroyed = 0;
  KvContext context(0, kTransfer);
  EXPECT_EQ(context.Statement(0), nullptr);
  const int32_t sql = NewStatement(&context, "Query", 1, &destroyed);
  const int32_t selection = NewStatement(&context, "Picked", 0, &destroyed);
  const int32_t later = NewStatement(&context, "Other", 0, &destroyed);
  EXPECT_EQ(sql, 1);
  EXPECT_EQ(later, 3);

  // The lookup ignores case: the record is named "Picked".
  EXPECT_EQ(context.FindStatementByName("PICKED"), context.Statement(selection));
  EXPECT_EQ(context.FindStatementByName(nullptr), nullptr);
  KvContextStatement* first = context.Statement(sql);
  context.ClearStatementSlot(sql);  // an empty slot is skipped
  delete first;
  EXPECT_EQ(context.FindStatementByName("query"), nullptr);
  // Takes the free slot 1 again. It bypasses NewStatement, so the last-created handle stays at 3,
  // with the chain 3, 2, 1 intact.
  context.AddStatement(new FakeStatement("Query", 1, 0, &destroyed));

  // Selections go, SQL statements stay; the last-created handle steps back over the
  // freed records.
  context.FreeStatements(0);
  // One record was deleted by hand and the two selections by FreeStatements(0), which makes 3.
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(context.Statement(selection), nullptr);
  EXPECT_NE(context.Statement(sql), nullptr);
  // From 3 the handle follows the previous handles to 2, which is also freed, and stops at 1,
  // which is occupied. FreeStatements(1) below frees the SQL record too, and its previous handle 0
  // ends the chain.
  EXPECT_EQ(context.LastStatementHandle(), sql);
  context.FreeStatements(1);
  EXPECT_FALSE(context.HasStatements());
  EXPECT_EQ(context.LastStatementHandle(), 0);
}

// The callback receives nothing but the value, so the place to record it has to be a global. It
// must be set before a value is handed over and stay valid until the context is gone.
std::vector<int32_t>* handed_values = nullptr;
void RecordHandedValue(int32_t value) { handed_values->push_back(value); }

TEST(ContextTablesTest, UserFieldsHandTheirValuesToTheCallback) {
  std::vector<int32_t> handed;
  handed_values = &handed;
  {
    // The inner scope destroys the context while handed is still alive, so the values handed over
    // by the destructor can be checked afterwards.
    KvContext context(0, kTransfer);
    int32_t value = -1;
    EXPECT_EQ(context.GetUserFieldValue(1, 5, &value), STS_KORVANE_INVALFIELD);
    EXPECT_STREQ(KvError(), "KORVANE-E-INVALFIELD, Not a valid KvField value");

    // More fields than the first table holds.
    int32_t handle = 0;
    for (int i = 0; i < 7; ++i) {
      // Only field 1 gets a callback. Handles run from 1 to 7, which makes 8 and 0 the nearest
      // invalid ones tried below.
      ASSERT_EQ(context.InitUserField(&handle, i == 0 ? RecordHandedValue : nullptr), STS_KORVANE_SUCCESS);
      EXPECT_EQ(handle, i + 1);
    }
    EXPECT_EQ(context.SetUserFieldValue(8, 5, 1), STS_KORVANE_INVALFIELD);
    EXPECT_EQ(context.SetUserFieldValue(0, 5, 1), STS_KORVANE_INVALFIELD);
    EXPECT_EQ(context.RemoveUserFieldValue(8, 5), STS_KORVANE_INVALFIELD);
    EXPECT_EQ(context.ClearUserField(-1), STS_KORVANE_INVALFIELD);

    // A key that was never set is no error: the call succeeds and gives 0, so a stored 0 cannot be
    // told from no value.
    ASSERT_EQ(context.GetUserFieldValue(1, 77, &value), STS_KORVANE_SUCCESS);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(context.SetUserFieldValue(1, 10, 100), STS_KORVANE_SUCCESS);
    ASSERT_EQ(context.SetUserFieldValue(1, 11, -110), STS_KORVANE_SUCCESS);
    ASSERT_EQ(context.SetUserFieldValue(1, 12, 120), STS_KORVANE_SUCCESS);
    // The same key 10 in another field. Field 2 has no callback, so its 9 must not turn up in
    // handed.
    ASSERT_EQ(context.SetUserFieldValue(2, 10, 9), STS_KORVANE_SUCCESS);
    ASSERT_EQ(context.GetUserFieldValue(1, 11, &value), STS_KORVANE_SUCCESS);
    EXPECT_EQ(value, -110);

    ASSERT_EQ(context.RemoveUserFieldValue(1, 11), STS_KORVANE_SUCCESS);
    EXPECT_EQ(handed, (std::vector<int32_t>{-110}));
    ASSERT_EQ(context.GetUserFieldValue(1, 11, &value), STS_KORVANE_SUCCESS);
    EXPECT_EQ(value, 0);
  }
  // Destroying the context hands every remaining value of the field with a callback.
  std::sort(handed.begin(), handed.end());
  // -110 came from the explicit removal and is not handed over a second time; 100 and 120 came
  // from the destructor. The list is sorted first so that the test does not depend on the order of
  // the handover.
  EXPECT_EQ(handed, (std::vector<int32_t>{-110, 100, 120}));
  handed_values = nullptr;
}

TEST(ContextCommitTest, UnresolvedMethodRefusesTheCommitAndKeepsTheTransaction) {
  int closes = 0;
  int destroyed = 0;
  ScriptedCommitContext context(kKvModeSchema);
  context.SetState(TRANSACTION);
  context.AddStream(new FakeStream(&closes, &destroyed));
  // The flag is tested before anything is given up: the commit is not reached and the stream stays
  // open, so the caller can still go on with the transaction.
  context.sql_unresolved_method_ = 1;
  char* name = nullptr;
  EXPECT_EQ(context.CommitTransaction(nullptr, &name), STS_KORVANE_UNRESOLVED_METHOD);
  EXPECT_STREQ(KvError(),
               "KORVANE-W-UNRESOLVED_METHOD, KORVANE SQL method  references unresolved method Try SQL "
               "statement \"COMPILE ALL\" to see which method is failing");
  EXPECT_EQ(context.commits, 0);
  EXPECT_TRUE(context.HasOpenStreams());
  EXPECT_EQ(closes, 0);
}

TEST(ContextCommitTest, OutcomeDecidesWhatIsCleared) {
  // The abort codes count like success, because the transaction is over in either case. The last
  // two codes leave it open, so its flags must survive for a later attempt.
  struct Case {
    KvStatus result;
    bool flags_cleared;
  } cases[] = {
      {STS_KORVANE_SUCCESS, true},        {STS_KORVANE_DEADLOCKABORT, true},
      {STS_KORVANE_TRANABORTED, true},    {STS_KORVANE_SCHEMATRANABORTED, true},
      {STS_KORVANE_WRITEWAITTIME, false}, {STS_KORVANE_INVALATTTYPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.result);
    int closes = 0;
    int destroyed = 0;
    ScriptedCommitContext context(kKvModeSchema);
    context.commit_result = c.result;
    context.SetModificationKind(1);
    // Marks the schema mode as one that SQL switched to, which is why the mode returns to normal
    // once the transaction ends.
    context.sql_switched_mode_ = 1;
    context.sql_transaction_ = 1;
    context.sql_no_transactions_ = 1;
    context.AddStream(new FakeStream(&closes, &destroyed));
    char* name = nullptr;
    EXPECT_EQ(context.CommitTransaction(nullptr, &name), c.result);
    EXPECT_EQ(context.commits, 1);
    // Modification kind 1 stands for schema changes, and CommitTransaction passes that on as the
    // third argument.
    EXPECT_EQ(context.last_schema_modified, 1);
    // Streams are closed whatever the commit answers, even when the transaction stays open.
    EXPECT_EQ(closes, 1);
    // A transaction still open keeps the sort of objects it changed.
    EXPECT_EQ(context.ModificationKind(), c.flags_cleared ? 0 : 1);
    EXPECT_EQ(context.sql_transaction_, c.flags_cleared ? 0 : 1);
    EXPECT_EQ(context.sql_no_transactions_, c.flags_cleared ? 0 : 1);
    // A mode switched by SQL goes back to 0 once the transaction is over.
    EXPECT_EQ(context.DataAccessMode(), c.flags_cleared ? kKvModeNormal : kKvModeSchema);
  }
}

TEST(ContextCommitTest, SchemaChangesAreNotFlushedBeforeCommit) {
  KvContext context(kKvModeSchema, kTransfer);
  context.SetModificationKind(1);
  EXPECT_TRUE(context.SchemaChanged());
  // The context has no connection, so success here means that nothing was sent.
  EXPECT_EQ(context.FlushChanges(), STS_KORVANE_SUCCESS);
}

TEST(ContextAbortTest, AbortDropsSelectionsStreamsAndSqlFlags) {
  int closes = 0;
  int destroyed = 0;
  int statements_destroyed = 0;
  KvContext context(kKvModeSchema, kTransfer);
  context.SetState(TRANSACTION);
  context.SetModificationKind(2);
  context.AddStream(new FakeStream(&closes, &destroyed));
  const int32_t sql = NewStatement(&context, "q", 1, &statements_destroyed);
  const int32_t selection = NewStatement(&context, "s", 0, &statements_destroyed);
  context.sql_unresolved_method_ = 1;
  context.sql_version_access_ = 1;
  context.sql_transaction_ = 1;

  context.Abort();  // no server here: the client side is dropped all the same
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(context.HasOpenStreams());
  EXPECT_EQ(context.Statement(selection), nullptr);
  // SQL statements survive an abort, as they do FreeStatements(0); only the selection is freed.
  EXPECT_NE(context.Statement(sql), nullptr);
  EXPECT_EQ(context.ModificationKind(), 0);
  EXPECT_EQ(context.sql_unresolved_method_, 0);
  EXPECT_EQ(context.sql_version_access_, 0);
  EXPECT_EQ(context.sql_transaction_, 0);
}

TEST(ContextChecksTest, LockModesAndEntryPointKeys) {
  const int32_t good[] = {1, 2, 2, 1};
  const int32_t bad[] = {1, 3};
  // Modes 1 and 2 are accepted and 3 is refused. A count of 0 succeeds without reading the array,
  // so null is allowed there.
  EXPECT_EQ(KvCheckLockModes(4, good), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCheckLockModes(2, bad), STS_KORVANE_INVALLOCK);
  EXPECT_EQ(KvCheckLockModes(0, nullptr), STS_KORVANE_SUCCESS);

  KvContext context(0, kTransfer);
  int has = -1;
  EXPECT_EQ(context.CheckEntryPointArgs(nullptr, 3, 7, 0, &has), STS_KORVANE_NULLPOINTER);
  // The result is reset to 0 even on refusal, so the caller does not see the -1 it started with.
  EXPECT_EQ(has, 0);
  EXPECT_EQ(context.CheckEntryPointArgs("k", 0, 7, 0, &has), STS_KORVANE_INVALSTRINGSIZE);
  // Lengths from 1 to 256 are valid, so 0 and 257 lie just outside on either side. The temporary
  // string lives until the whole statement ends, long enough for the call.
  EXPECT_EQ(context.CheckEntryPointArgs(std::string(257, 'k').c_str(), 257, 7, 0, &has),
            STS_KORVANE_INVALSTRINGSIZE);
  EXPECT_NE(std::string(KvError()).find("String kkkk"), std::string::npos) << KvError();
}

}  // namespace context_test
