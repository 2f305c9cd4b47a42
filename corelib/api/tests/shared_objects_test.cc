// Sessions that change the same objects at once through one development server: no
// update is lost, whichever path makes it (object calls, an SQL statement, a stored
// method run by the server), money moved between accounts never appears or vanishes,
// and successors added to one relationship by two sessions are both kept. A transaction
// refused for a lock (a deadlock victim, a wait run out) is rolled back and run again,
// as a program does.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live_api_fixture.h"
#include "wait_for.h"

namespace shared_objects_test {

#ifdef KVS_PROGRAM_PATH

// Attempts of one transaction before the test gives up on it: far above what lock
// refusals take, low enough that a livelock fails the test instead of hanging it.
constexpr int kMaxAttempts = 2000;

bool RefusedForALock(KvStatus status) {
  return status == STS_KORVANE_DEADLOCKABORT || status == STS_KORVANE_DEADLOCK || status == STS_KORVANE_WAITTIME ||
         status == STS_KORVANE_WRITEWAITTIME;
}

// Rolls back what a failed attempt left open.
void EndAttempt(KvContext* ctx) {
  KvConnectionState state = INITED;
  KvCtxGetConnectionState(ctx, &state);
  if (state == TRANSACTION || state == TRANNOMODIF) KvCtxAbortTransaction(ctx);
}

// Runs `attempt` (which starts its transaction and commits it) until it succeeds; a
// refusal for a lock rolls back and tries again, any other failure is reported. Returns
// the number of attempts, 0 after a failure.
int UntilCommitted(KvContext* ctx, const std::function<KvStatus()>& attempt) {
  for (int n = 1; n <= kMaxAttempts; ++n) {
    const KvStatus status = attempt();
    if (status == STS_KORVANE_SUCCESS) return n;
    const std::string text = KvError();
    EndAttempt(ctx);
    if (!RefusedForALock(status)) {
      ADD_FAILURE() << "0x" << std::hex << status << " " << text;
      return 0;
    }
  }
  ADD_FAILURE() << "no commit in " << kMaxAttempts << " attempts";
  return 0;
}

// The first failing status of a sequence of calls, else SUCCESS.
KvStatus Steps(std::initializer_list<std::function<KvStatus()>> steps) {
  for (const auto& step : steps) {
    const KvStatus status = step();
    if (status != STS_KORVANE_SUCCESS) return status;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus ReadInt(KvContext* ctx, KvOid object, const char* attribute, int32_t* value) {
  KvSize size = sizeof *value;
  return KvCtxGetValue(ctx, object, attribute, nullptr, value, nullptr, &size, nullptr);
}

KvStatus WriteInt(KvContext* ctx, KvOid object, const char* attribute, int32_t value) {
  return KvCtxSetValue(ctx, object, attribute, KV_INTEGER, &value, 0);
}

// Moves a random amount from one random account to another in a transaction of its own,
// run again after each lock refusal; false after another failure (reported).
bool RandomTransfer(KvContext* ctx, const std::vector<KvOid>& accounts, std::mt19937& random) {
  const size_t from = random() % accounts.size();
  const size_t to = (from + 1 + random() % (accounts.size() - 1)) % accounts.size();
  const int32_t amount = static_cast<int32_t>(1 + random() % 50);
  return UntilCommitted(ctx, [&] {
           int32_t a = 0, b = 0;
           return Steps({[&] { return KvCtxStartTransaction(ctx, 0); },
                         [&] { return ReadInt(ctx, accounts[from], "balance", &a); },
                         [&] { return ReadInt(ctx, accounts[to], "balance", &b); },
                         [&] { return WriteInt(ctx, accounts[from], "balance", a - amount); },
                         [&] { return WriteInt(ctx, accounts[to], "balance", b + amount); },
                         [&] { return KvCtxCommitTransaction(ctx, nullptr, nullptr); }});
         }) != 0;
}

// The first column of the rows `query` answers, as texts, read through the statement's
// row stream; a failure ends the list with its text.
std::vector<std::string> TextRows(KvContext* ctx, KvStmt statement, const char* query) {
  if (KvCtxSQLExecDirect(ctx, statement, query) != STS_KORVANE_SUCCESS) return {std::string("query: ") + KvError()};
  std::vector<std::string> rows;
  KvStream stream = 0;
  if (KvCtxSQLOpenStream(ctx, &stream, statement) != STS_KORVANE_SUCCESS) return {std::string("stream: ") + KvError()};
  KvStatus next = STS_KORVANE_SUCCESS;
  while ((next = KvCtxSQLNext(ctx, stream)) == STS_KORVANE_SUCCESS) {
    KvType type = 0;
    void* value = nullptr;
    KvSize size = 0;
    if (KvCtxSQLMGetRowValue(ctx, stream, 1, &type, &value, &size) != STS_KORVANE_SUCCESS) {
      rows.push_back(std::string("value: ") + KvError());
      continue;
    }
    rows.push_back(type == KV_STRING ? static_cast<const char*>(value) : "type " + std::to_string(type));
    KvMFree(value);
  }
  if (next != STS_KORVANE_ENDOFSTREAM) rows.push_back(std::string("next: ") + KvError());
  KvCtxCloseStream(ctx, stream);
  return rows;
}

class SharedObjectsTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
    for (const char* text : {"CREATE TABLE Counter (n INTEGER)", "CREATE TABLE Account (balance INTEGER)", "COMMIT",
                             "CREATE STATIC METHOD addOne() RETURNS INTEGER FOR Counter "
                             "BEGIN UPDATE Counter SET n = n + 1; RETURN 1; END",
                             "COMMIT"}) {
      ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    }
  }

  // `count` sessions of their own, each with a statement handle.
  struct Session {
    KvContext* ctx;
    KvStmt statement;
  };
  std::vector<Session> Sessions(int count) {
    std::vector<Session> sessions;
    for (int i = 0; i < count; ++i) {
      KvContext* ctx = NewConnectedContext();
      KvStmt statement = 0;
      EXPECT_NE(ctx, nullptr);
      if (ctx == nullptr) break;
      EXPECT_EQ(KvCtxSQLAllocStmt(ctx, &statement), STS_KORVANE_SUCCESS) << KvError();
      sessions.push_back(Session{ctx, statement});
    }
    return sessions;
  }

  static std::vector<KvContext*> Contexts(const std::vector<Session>& sessions) {
    std::vector<KvContext*> contexts;
    for (const Session& s : sessions) contexts.push_back(s.ctx);
    return contexts;
  }

  // `count` committed objects of `class_name`, `attribute` set to `value` (none: not set).
  std::vector<KvOid> Committed(const char* class_name, KvSize count, const char* attribute = nullptr,
                               int32_t value = 0) {
    std::vector<KvOid> made(count);
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxCreateNumObjects(ctx_, count, made.data(), class_name), STS_KORVANE_SUCCESS) << KvError();
    for (KvOid object : made) {
      if (attribute != nullptr) EXPECT_EQ(WriteInt(ctx_, object, attribute, value), STS_KORVANE_SUCCESS) << KvError();
    }
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return made;
  }

  int32_t CommittedInt(KvOid object, const char* attribute) {
    int32_t value = -1;
    EXPECT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(ReadInt(ctx_, object, attribute, &value), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
    return value;
  }

  KvStmt statement_ = 0;
};

// Every session adds 1 to one counter a number of times at once with the others; at the
// end the counter holds every addition. The increment reads the counter and writes it
// back through the object calls, as an SQL UPDATE whose new value the client computes, and
// as a stored method whose UPDATE the server runs.
TEST_F(SharedObjectsTest, ConcurrentIncrementsOfOneCounterAreAllKept) {
  constexpr int kSessions = 4;
  constexpr int kIncrements = 15;
  const KvOid counter = Committed("Counter", 1, "n", 0)[0];
  struct Path {
    const char* name;
    std::function<KvStatus(const Session&)> increment;
  };
  const Path paths[] = {
      {"object calls",
       [counter](const Session& s) {
         int32_t n = 0;
         return Steps({[&] { return KvCtxStartTransaction(s.ctx, 0); },
                       [&] { return ReadInt(s.ctx, counter, "n", &n); },
                       [&] { return WriteInt(s.ctx, counter, "n", n + 1); },
                       [&] { return KvCtxCommitTransaction(s.ctx, nullptr, nullptr); }});
       }},
      {"SQL statement",
       [](const Session& s) {
         return Steps({[&] { return KvCtxSQLExecDirect(s.ctx, s.statement, "UPDATE Counter SET n = n + 1"); },
                       [&] { return KvCtxSQLExecDirect(s.ctx, s.statement, "COMMIT"); }});
       }},
      {"stored method",
       [](const Session& s) {
         return Steps({[&] { return KvCtxSQLExecDirect(s.ctx, s.statement, "CALL Counter::addOne()"); },
                       [&] { return KvCtxSQLExecDirect(s.ctx, s.statement, "COMMIT"); }});
       }},
  };
  const std::vector<Session> sessions = Sessions(kSessions);
  ASSERT_EQ(sessions.size(), static_cast<size_t>(kSessions));
  int32_t expected = 0;
  for (const Path& path : paths) {
    std::vector<std::thread> threads;
    for (const Session& session : sessions) {
      threads.emplace_back([&path, &session] {
        for (int i = 0; i < kIncrements; ++i) {
          if (UntilCommitted(session.ctx, [&] { return path.increment(session); }) == 0) return;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    expected += kSessions * kIncrements;
    EXPECT_EQ(CommittedInt(counter, "n"), expected) << path.name;
  }
}

// Two sessions each add 1 to a counter in an SQL statement and then both commit: one of
// the two commits waits for the other session's read and is then refused with
// DEADLOCKABORT, its transaction rolled back; the other commits. Run again, the refused
// one adds its 1 to what the other committed.
TEST_F(SharedObjectsTest, TheSecondOfTwoCommitsOnOneReadStateIsRefused) {
  const KvOid counter = Committed("Counter", 1, "n", 0)[0];
  const std::vector<Session> sessions = Sessions(2);
  ASSERT_EQ(sessions.size(), 2u);
  for (const Session& s : sessions) {
    ASSERT_EQ(KvCtxSQLExecDirect(s.ctx, s.statement, "UPDATE Counter SET n = n + 1"), STS_KORVANE_SUCCESS)
        << KvError();
  }
  KvStatus commits[2] = {0, 0};
  std::thread first([&] { commits[0] = KvCtxSQLExecDirect(sessions[0].ctx, sessions[0].statement, "COMMIT"); });
  commits[1] = KvCtxSQLExecDirect(sessions[1].ctx, sessions[1].statement, "COMMIT");
  first.join();
  const int refused = commits[0] == STS_KORVANE_SUCCESS ? 1 : 0;
  EXPECT_EQ(commits[1 - refused], STS_KORVANE_SUCCESS);
  EXPECT_EQ(commits[refused], STS_KORVANE_DEADLOCKABORT);
  KvConnectionState state = INITED;
  EXPECT_EQ(KvCtxGetConnectionState(sessions[refused].ctx, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, CONNECTED);
  EXPECT_EQ(CommittedInt(counter, "n"), 1);
  const Session& again = sessions[refused];
  ASSERT_EQ(KvCtxSQLExecDirect(again.ctx, again.statement, "UPDATE Counter SET n = n + 1"), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(KvCtxSQLExecDirect(again.ctx, again.statement, "COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(CommittedInt(counter, "n"), 2);
}

// Sixteen sessions move money between eight accounts while another sums them, both in a
// transaction and in a version access: every sum is the total the accounts began with.
TEST_F(SharedObjectsTest, TransfersBetweenAccountsKeepTheTotal) {
  constexpr int kSessions = 16;
  constexpr int kTransfers = 6;
  constexpr int32_t kOpening = 1000;
  const std::vector<KvOid> accounts = Committed("Account", 8, "balance", kOpening);
  const int32_t total = kOpening * static_cast<int32_t>(accounts.size());
  const std::vector<Session> sessions = Sessions(kSessions);
  ASSERT_EQ(sessions.size(), static_cast<size_t>(kSessions));
  KvContext* auditor = NewConnectedContext();
  ASSERT_NE(auditor, nullptr);

  std::atomic<int> transfers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<uint32_t>(i));
      KvContext* ctx = sessions[i].ctx;
      for (int t = 0; t < kTransfers; ++t) {
        if (!RandomTransfer(ctx, accounts, random)) return;
        ++transfers;
      }
    });
  }
  // The sums, taken while the transfers run (at least one of each kind).
  int sums = 0;
  auto sum_all = [&](int32_t* sum) -> KvStatus {
    *sum = 0;
    for (KvOid account : accounts) {
      int32_t balance = 0;
      const KvStatus status = ReadInt(auditor, account, "balance", &balance);
      if (status != STS_KORVANE_SUCCESS) return status;
      *sum += balance;
    }
    return STS_KORVANE_SUCCESS;
  };
  do {
    int32_t in_transaction = 0, in_version = 0;
    UntilCommitted(auditor, [&] {
      return Steps({[&] { return KvCtxStartTransaction(auditor, 0); }, [&] { return sum_all(&in_transaction); },
                    [&] { return KvCtxAbortTransaction(auditor); }});
    });
    EXPECT_EQ(Steps({[&] { return KvCtxStartVersionAccess(auditor, nullptr); }, [&] { return sum_all(&in_version); },
                     [&] { return KvCtxEndVersionAccess(auditor); }}),
              STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(in_transaction, total);
    EXPECT_EQ(in_version, total);
    ++sums;
  } while (transfers.load() < kSessions * kTransfers && !HasFailure());
  for (std::thread& t : threads) t.join();
  EXPECT_GE(sums, 1);
  EXPECT_EQ(transfers.load(), kSessions * kTransfers);
  int32_t sum = 0;
  for (KvOid account : accounts) sum += CommittedInt(account, "balance");
  EXPECT_EQ(sum, total);
}

// Two sessions that have both read a folder add an item each to its relationship and
// commit at once: the folder keeps both items, for a relationship that keeps its order
// (whose whole list the client sends) and for one that does not (whose additions it
// sends).
TEST_F(SharedObjectsTest, SuccessorsAddedByTwoSessionsAreBothKept) {
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([this] {
    const KvOid folder = NewNamed("KvClass", "Folder");
    const KvOid item = NewNamed("KvClass", "Item");
    AddRelationshipPair(folder, "ordered", item, "in", true);
    AddRelationshipPair(folder, "unordered", item, "holder", false);
  }));
  const KvOid folder = Committed("Folder", 1)[0];
  const std::vector<KvOid> items = Committed("Item", 2);
  const std::vector<Session> sessions = Sessions(2);
  ASSERT_EQ(sessions.size(), 2u);
  for (const char* relationship : {"ordered", "unordered"}) {
    // Both read the folder before either commits.
    std::atomic<int> read{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        KvContext* ctx = sessions[i].ctx;
        bool first = true;
        UntilCommitted(ctx, [&] {
          const KvStatus status =
              Steps({[&] { return KvCtxStartTransaction(ctx, 0); },
                     [&] { return KvCtxAddSuccessor(ctx, folder, relationship, items[i], KVAPPEND); }});
          if (first) {
            first = false;
            ++read;
            while (read.load() < 2) std::this_thread::yield();
          }
          return status == STS_KORVANE_SUCCESS ? KvCtxCommitTransaction(ctx, nullptr, nullptr) : status;
        });
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
    KvOid kept[4] = {};
    KvSize count = 4;
    EXPECT_EQ(KvCtxGetSuccessors(ctx_, &count, kept, folder, relationship), STS_KORVANE_SUCCESS) << KvError();
    std::vector<KvOid> found(kept, kept + count);
    std::vector<KvOid> added = items;
    std::sort(found.begin(), found.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(found, added) << relationship;
    ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
  }
}


// A query that finds its objects through an index or an entry-point dictionary meets an
// object that another session deleted, or gave another key, after the query listed it
// and before the query could read it: the object is left out, as a class scan leaves it
// out (before, the deleted one failed the query with OBJECTNOTFOUND naming no object, and
// the one with another key came back as a row its condition does not hold for).
TEST_F(SharedObjectsTest, AnIndexOrEntryPointScanLeavesOutWhatChangedAfterItsListing) {
  for (const char* text : {"CREATE TABLE Item (k INTEGER NOT NULL, name STRING)", "CREATE INDEX by_k ON Item (k)",
                           "CREATE ENTRY_POINT DICTIONARY names ON Item (name)", "COMMIT"}) {
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
  }
  struct Case {
    const char* query;
    bool delete_it;  // else another key and name
  };
  const Case cases[] = {
      {"SELECT name FROM Item WHERE k > 0", true},
      {"SELECT name FROM Item WHERE k > 0 AND k < 3", false},
      {"SELECT name FROM Item WHERE ENTRY_POINT(names) = 'x'", true},
      {"SELECT name FROM Item WHERE ENTRY_POINT(names) = 'x'", false},
  };
  const KvOid reader_holds = Committed("Counter", 1, "n", 0)[0];
  const std::vector<Session> sessions = Sessions(3);
  ASSERT_EQ(sessions.size(), 3u);
  const Session& reader = sessions[0];
  const Session& holder = sessions[1];
  const Session& changer = sessions[2];
  ASSERT_EQ(KvCtxSetConnectionOption(reader.ctx, 1, 60), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetConnectionOption(holder.ctx, 1, 0), STS_KORVANE_SUCCESS) << KvError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Two items of keys 1 and 2, both named x.
    const std::vector<KvOid> items = Committed("Item", 2, "k", 1);
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(WriteInt(ctx_, items[1], "k", 2), STS_KORVANE_SUCCESS) << KvError();
    for (KvOid item : items) {
      ASSERT_EQ(KvCtxSetValue(ctx_, item, "name", KV_STRING, const_cast<char*>("x"), 0), STS_KORVANE_SUCCESS)
          << KvError();
    }
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    // The changer holds the second item and changes it; the holder holds the first.
    ASSERT_EQ(KvCtxStartTransaction(changer.ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxLockObjects(changer.ctx, 1, items[1], KVWRITE), STS_KORVANE_SUCCESS) << KvError();
    if (c.delete_it) {
      ASSERT_EQ(KvCtxRemoveObject(changer.ctx, items[1]), STS_KORVANE_SUCCESS) << KvError();
    } else {
      ASSERT_EQ(WriteInt(changer.ctx, items[1], "k", 7), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(changer.ctx, items[1], "name", KV_STRING, const_cast<char*>("y"), 0),
                STS_KORVANE_SUCCESS)
          << KvError();
    }
    ASSERT_EQ(KvCtxStartTransaction(holder.ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxLockObjects(holder.ctx, 1, items[0], KVWRITE), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(reader.ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    int32_t n = 0;
    ASSERT_EQ(ReadInt(reader.ctx, reader_holds, "n", &n), STS_KORVANE_SUCCESS) << KvError();
    std::vector<std::string> rows;
    std::thread query([&] { rows = TextRows(reader.ctx, reader.statement, c.query); });
    // The query has listed both items once it waits for the first. Then, and only then,
    // the holder's ask for what the reader holds closes a cycle: the holder is aborted,
    // and the changer commits while the second item is still ahead of the query.
    KvStatus probe = STS_KORVANE_WAITTIME;
    EXPECT_TRUE(kvtest::WaitFor([&] {
      probe = KvCtxLockObjects(holder.ctx, 1, reader_holds, KVWRITE);
      return probe != STS_KORVANE_WAITTIME;
    }));
    EXPECT_EQ(probe, STS_KORVANE_DEADLOCKABORT) << KvError();
    EXPECT_EQ(KvCtxCommitTransaction(changer.ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    query.join();
    EXPECT_EQ(rows, std::vector<std::string>{"x"});
    EndAttempt(reader.ctx);
    EndAttempt(holder.ctx);
    for (const char* text : {"DELETE FROM Item", "COMMIT"}) {
      ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    }
  }
}

// A query run while no transaction is open reads in a version access of its own: it takes
// no locks (another session's change of what it read commits at once, with no wait
// allowed) and its next run sees that commit. Once a transaction is open, the query's reads
// keep their read locks until COMMIT: the other session's change is refused meanwhile.
TEST_F(SharedObjectsTest, AQueryOutsideATransactionTakesNoLocksAndOneInsideKeepsThem) {
  Committed("Counter", 1, "n", 1);
  const std::vector<Session> sessions = Sessions(1);
  ASSERT_EQ(sessions.size(), 1u);
  const Session& writer = sessions[0];
  ASSERT_EQ(KvCtxSetConnectionOption(writer.ctx, 1, 0), STS_KORVANE_SUCCESS) << KvError();
  const auto change = [&](int32_t n) {
    const std::string update = "UPDATE Counter SET n = " + std::to_string(n);
    const KvStatus status = Steps({[&] { return KvCtxSQLExecDirect(writer.ctx, writer.statement, update.c_str()); },
                                   [&] { return KvCtxSQLExecDirect(writer.ctx, writer.statement, "COMMIT"); }});
    EndAttempt(writer.ctx);
    return status;
  };
  const auto count = [&] {
    EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT n FROM Counter"), STS_KORVANE_SUCCESS) << KvError();
    return FirstColumn(statement_);
  };
  EXPECT_EQ(count(), std::vector<int64_t>{1});
  EXPECT_EQ(change(2), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count(), std::vector<int64_t>{2});
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SET TRANSACTION READ WRITE"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count(), std::vector<int64_t>{2});
  const KvStatus refused = change(3);
  EXPECT_TRUE(RefusedForALock(refused)) << std::hex << refused << " " << KvError();
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(change(3), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count(), std::vector<int64_t>{3});
}

// Sessions that move money between accounts, one transfer a transaction, each run again
// after a lock refusal, from start until Stop.
class Transfers {
 public:
  Transfers(const std::vector<KvContext*>& sessions, const std::vector<KvOid>& accounts) : accounts_(accounts) {
    for (size_t i = 0; i < sessions.size(); ++i) {
      threads_.emplace_back([this, ctx = sessions[i], i] { Run(ctx, static_cast<uint32_t>(i)); });
    }
  }
  ~Transfers() { Stop(); }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  int committed() const { return committed_.load(); }

 private:
  void Run(KvContext* ctx, uint32_t seed) {
    std::mt19937 random(seed);
    while (!stop_) {
      if (!RandomTransfer(ctx, accounts_, random)) return;
      ++committed_;
    }
  }

  const std::vector<KvOid> accounts_;
  std::atomic<bool> stop_{false};
  std::atomic<int> committed_{0};
  std::vector<std::thread> threads_;
};

// An index made while sessions commit new instances of its class, one a transaction, holds
// every instance committed, whatever commit ran beside its making: its answers are a
// scan's, for ranges and for each key (before, the objects committed while the index's
// own commit ran were missing from it for good). Made and dropped a few times, to meet
// the creations at different moments.
TEST_F(SharedObjectsTest, AnIndexMadeBesideCreatingSessionsHoldsEveryInstance) {
  constexpr int kCreators = 4;
  constexpr int kRounds = 4;
  for (const char* text : {"CREATE TABLE Item2 (id INTEGER, w INTEGER NOT NULL)", "COMMIT"}) {
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
  }
  const std::vector<Session> sessions = Sessions(kCreators);
  ASSERT_EQ(sessions.size(), static_cast<size_t>(kCreators));
  std::atomic<bool> stop{false};
  std::atomic<int> created[kCreators] = {};
  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.emplace_back([&, c] {
      KvContext* ctx = sessions[c].ctx;
      while (!stop) {
        const int32_t id = (c + 1) * 100000 + created[c].load();
        // A commit refused because the index's commit changed the class is run again too.
        for (int attempt = 1;; ++attempt) {
          KvOid made = 0;
          const KvStatus status = Steps({[&] { return KvCtxStartTransaction(ctx, 0); },
                                         [&] { return KvCtxCreateObject(ctx, &made, "Item2"); },
                                         [&] { return WriteInt(ctx, made, "id", id); },
                                         [&] { return WriteInt(ctx, made, "w", id); },
                                         [&] { return KvCtxCommitTransaction(ctx, nullptr, nullptr); }});
          if (status == STS_KORVANE_SUCCESS) break;
          const std::string text = KvError();
          EndAttempt(ctx);
          if ((!RefusedForALock(status) && status != STS_KORVANE_SCHEMATRANABORTED) || attempt == kMaxAttempts) {
            ADD_FAILURE() << "0x" << std::hex << status << " " << text;
            return;
          }
        }
        ++created[c];
      }
    });
  }
  const auto all_created_since = [&](const std::vector<int>& before, int more) {
    for (int c = 0; c < kCreators; ++c) {
      if (created[c].load() < before[c] + more) return false;
    }
    return true;
  };
  const auto counts = [&] {
    std::vector<int> now;
    for (int c = 0; c < kCreators; ++c) now.push_back(created[c].load());
    return now;
  };
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The index is made while every creator commits.
    const std::vector<int> before = counts();
    ASSERT_TRUE(kvtest::WaitFor([&] { return all_created_since(before, 3); }));
    UntilCommitted(ctx_, [&] {
      return Steps({[&] { return KvCtxSQLExecDirect(ctx_, statement_, "CREATE INDEX Ix2 ON Item2 (w)"); },
                    [&] { return KvCtxSQLExecDirect(ctx_, statement_, "COMMIT"); }});
    });
    // The creators go on past the index's commit (their next commit knows of it).
    const std::vector<int> after = counts();
    ASSERT_TRUE(kvtest::WaitFor([&] { return all_created_since(after, 3); }));
    // What the index answers against a scan and each key alone, at one moment.
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
    std::vector<int64_t> indexed, scanned;
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT id FROM Item2 WHERE w >= 0"), STS_KORVANE_SUCCESS)
        << KvError();
    indexed = FirstColumn(statement_);
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT id FROM Item2 WHERE w + 0 >= 0"), STS_KORVANE_SUCCESS)
        << KvError();
    scanned = FirstColumn(statement_);
    std::sort(indexed.begin(), indexed.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(indexed.size(), scanned.size());
    std::vector<int64_t> missing;
    std::set_difference(scanned.begin(), scanned.end(), indexed.begin(), indexed.end(), std::back_inserter(missing));
    EXPECT_EQ(missing, std::vector<int64_t>{}) << "instances the index left out";
    // The instances the creators committed last before the index's commit, and the
    // first after it, found by their key.
    for (int c = 0; c < kCreators; ++c) {
      for (const int n : {after[c] - 1, after[c]}) {
        const int64_t id = (c + 1) * 100000 + n;
        const std::string query = "SELECT id FROM Item2 WHERE w = " + std::to_string(id);
        ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, query.c_str()), STS_KORVANE_SUCCESS) << KvError();
        EXPECT_EQ(FirstColumn(statement_), std::vector<int64_t>{id}) << query;
      }
    }
    ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
    for (const char* text : {"DROP INDEX Ix2", "COMMIT"}) {
      ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    }
  }
  stop = true;
  for (std::thread& t : creators) t.join();
}

// A name given to a commit binds that commit's state while other sessions commit beside
// it: the named version holds what the naming transaction read under its locks and
// wrote, and no later commit (before, the name was bound to the newest state when the
// separate request that names it came, often a later one).
TEST_F(SharedObjectsTest, AVersionNamedAtCommitHoldsWhatItsTransactionSaw) {
  constexpr int kWriters = 6;
  constexpr int kNames = 30;
  const std::vector<KvOid> accounts = Committed("Account", 8, "balance", 1000);
  const std::vector<Session> writers = Sessions(kWriters);
  ASSERT_EQ(writers.size(), static_cast<size_t>(kWriters));
  KvContext* namer = NewConnectedContext();
  ASSERT_NE(namer, nullptr);
  KvStmt sql = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(namer, &sql), STS_KORVANE_SUCCESS) << KvError();
  Transfers transfers(Contexts(writers), accounts);
  for (int n = 0; n < kNames && !HasFailure(); ++n) {
    // Between two names the others commit.
    const int committed = transfers.committed();
    ASSERT_TRUE(kvtest::WaitFor([&] { return transfers.committed() >= committed + kWriters; }));
    // The object calls and SQL's COMMIT in turn; each reads every account and moves 1.
    const bool by_sql = n % 2 == 1;
    std::vector<int32_t> seen;
    char* name = nullptr;
    UntilCommitted(namer, [&] {
      seen.assign(accounts.size(), 0);
      KvStatus status = KvCtxStartTransaction(namer, 0);
      for (size_t i = 0; i < accounts.size() && status == STS_KORVANE_SUCCESS; ++i) {
        status = ReadInt(namer, accounts[i], "balance", &seen[i]);
      }
      if (status == STS_KORVANE_SUCCESS) status = WriteInt(namer, accounts[0], "balance", --seen[0]);
      if (status == STS_KORVANE_SUCCESS) status = WriteInt(namer, accounts[1], "balance", ++seen[1]);
      if (status != STS_KORVANE_SUCCESS) return status;
      if (!by_sql) return KvCtxCommitTransaction(namer, "snap", &name);
      // SQL's COMMIT names it the same way; the statement's information text 12 tells the name.
      return KvCtxSQLExecDirect(namer, sql, ("COMMIT VERSION sqlsnap" + std::to_string(n)).c_str());
    });
    std::string version = name != nullptr ? name : "";
    KvMFree(name);
    if (by_sql) {
      char text[64] = {};
      KvSize size = sizeof text;
      ASSERT_EQ(KvCtxSQLGetStmtInfo(namer, sql, 12, text, &size), STS_KORVANE_SUCCESS) << KvError();
      version = text;
    }
    ASSERT_FALSE(version.empty());
    std::vector<int32_t> named(accounts.size(), 0);
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, version.c_str()), STS_KORVANE_SUCCESS) << version << ": " << KvError();
    for (size_t i = 0; i < accounts.size(); ++i) {
      EXPECT_EQ(ReadInt(ctx_, accounts[i], "balance", &named[i]), STS_KORVANE_SUCCESS) << KvError();
    }
    ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(named, seen) << version;
  }
  transfers.Stop();
  EXPECT_GT(transfers.committed(), kNames * kWriters);
}

// A transaction that only reads, beside sessions that write what it reads, finishes
// within a bounded number of tries: each deadlock's victim is its youngest transaction,
// and a session runs its victim again in the victim's place, so the reading transaction
// only grows older against the writers' (before, it was nearly always the victim: 47 of
// 700 attempts finished beside 8 writers).
TEST_F(SharedObjectsTest, AReadingTransactionBesideWritersFinishesInBoundedTries) {
  constexpr int kWriters = 8;
  constexpr int kReads = 20;
  constexpr int32_t kOpening = 1000;
  // Each refusal of the reader comes from a cycle with a writer's transaction older than
  // its first try (one a writer session at most), which, once the reader has let go, gets
  // what it waited for and commits. A bound with room for each of those to refuse it twice
  // (the tries seen: at most 3 under a hog of twice the processors; up to 73 when the
  // request that closed a cycle was its victim).
  constexpr int kBound = 2 * kWriters;
  const std::vector<KvOid> accounts = Committed("Account", 100, "balance", kOpening);
  const std::vector<Session> writers = Sessions(kWriters);
  ASSERT_EQ(writers.size(), static_cast<size_t>(kWriters));
  KvContext* reader = NewConnectedContext();
  ASSERT_NE(reader, nullptr);
  Transfers transfers(Contexts(writers), accounts);
  std::vector<int> tries;
  for (int r = 0; r < kReads && !HasFailure(); ++r) {
    int32_t sum = 0;
    const int attempts = UntilCommitted(reader, [&] {
      sum = 0;
      KvStatus status = KvCtxStartTransaction(reader, 0);
      for (size_t i = 0; i < accounts.size() && status == STS_KORVANE_SUCCESS; ++i) {
        int32_t balance = 0;
        status = ReadInt(reader, accounts[i], "balance", &balance);
        sum += balance;
      }
      return status == STS_KORVANE_SUCCESS ? KvCtxCommitTransaction(reader, nullptr, nullptr) : status;
    });
    ASSERT_GT(attempts, 0);
    tries.push_back(attempts);
    EXPECT_EQ(sum, kOpening * static_cast<int32_t>(accounts.size()));
  }
  transfers.Stop();
  std::string listed;
  for (int t : tries) listed += std::to_string(t) + " ";
  EXPECT_LE(*std::max_element(tries.begin(), tries.end()), kBound) << "tries: " << listed;
  EXPECT_GT(transfers.committed(), 0);
  std::printf("reading transactions' tries beside %d writers: %s(%d transfers)\n", kWriters, listed.c_str(),
              transfers.committed());
}

#endif  // KVS_PROGRAM_PATH

}  // namespace shared_objects_test
