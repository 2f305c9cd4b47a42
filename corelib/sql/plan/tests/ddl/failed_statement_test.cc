// A statement that fails part-way changes nothing: every kind of data-changing statement
// (INSERT, UPDATE, DELETE; plain, and inside a compound statement) against every way it
// can fail (a number past its type, a text past its size, a value of the wrong type, a
// lock another transaction holds, NOT NULL and a unique index), each checked afterwards
// by a scan and through every index, and the transaction still usable. Plain statements
// leave NOT NULL and unique keys to the commit: there the commit is refused, the
// transaction stays as it was, and its indexes answer as its scans do.
#include <algorithm>
#include <string>
#include <vector>

#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace failed_statement_test {

using kvtest::MethodRunTest;

constexpr int32_t kOptionLockWait = 1;

// Part (pn) 1 and 2; Item (id, qty, code) 1 to 4 with qty 1000, 2000, 5000, 3000 and
// code '1', '2', '3xy', '4', items 1 and 2 in part 1, 3 and 4 in part 2. Item has a
// unique index on id and indexes on qty and code.
class FailedStatementTest : public MethodRunTest {
 protected:
  void SetUp() override {
    MethodRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Run({"CREATE TABLE Part (pn INTEGER NOT NULL, items REFERENCES SET (Item) INVERSE Item.part)",
                     "CREATE TABLE Item (id INTEGER NOT NULL, qty SMALLINT NOT NULL, code VARCHAR(4) NOT NULL, "
                     "part REFERENCES (Part) INVERSE Part.items)",
                     "CREATE UNIQUE INDEX item_id ON Item (id)", "CREATE INDEX item_qty ON Item (qty)",
                     "CREATE INDEX item_code ON Item (code)", "COMMIT"}));
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    for (int32_t pn = 1; pn <= 2; ++pn) {
      ASSERT_EQ(KvCtxCreateObject(ctx_, &parts_[pn - 1], "Part"), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, parts_[pn - 1], "pn", KV_INTEGER, &pn, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    const int16_t quantities[] = {1000, 2000, 5000, 3000};
    const char* codes[] = {"1", "2", "3xy", "4"};
    for (int32_t id = 1; id <= 4; ++id) {
      KvOid item = 0;
      int16_t qty = quantities[id - 1];
      ASSERT_EQ(KvCtxCreateObject(ctx_, &item, "Item"), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, item, "id", KV_INTEGER, &id, 0), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, item, "qty", KV_SHORT, &qty, 0), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, item, "code", KV_STRING, const_cast<char*>(codes[id - 1]), 0),
                STS_KORVANE_SUCCESS)
          << KvError();
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, item, "part", parts_[(id - 1) / 2], KVAPPEND), STS_KORVANE_SUCCESS)
          << KvError();
      items_.push_back(item);
    }
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }

  // The rows of a SELECT, sorted; a failure is the one row "error: <message>".
  std::vector<std::string> Select(const std::string& text) {
    if (Exec(text) != STS_KORVANE_SUCCESS) return {"error: " + std::string(KvError())};
    std::vector<std::string> rows = Rows();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // What the transaction holds, read by a scan and then through every index: for each
  // key of each item the scan finds, the items the index finds under it (which must be
  // the items the scan finds with that key), and each index's whole range.
  std::vector<std::string> View() {
    const std::vector<std::string> scanned = Select("SELECT id, qty, code FROM Item");
    std::vector<std::string> view = scanned;
    for (const std::string& line : Select("SELECT pn, CARDINALITY(items) FROM Part")) view.push_back("part " + line);
    for (const std::string& line : Select("SELECT id, part.pn FROM Item")) view.push_back("in " + line);
    // Each row's id, qty and code as the keys of the three indexes.
    std::vector<std::vector<std::string>> keys;
    for (const std::string& row : scanned) {
      const size_t first = row.find('|');
      const size_t second = row.find('|', first + 1);
      keys.push_back({"id = " + row.substr(0, first), "qty = " + row.substr(first + 1, second - first - 1),
                      "code = '" + row.substr(second + 1) + "'"});
    }
    for (size_t r = 0; r < keys.size(); ++r) {
      for (size_t k = 0; k < 3; ++k) {
        const std::string& key = keys[r][k];
        if (key.find("NULL") != std::string::npos) continue;  // a NULL has no index entry
        std::string by_scan;
        for (size_t other = 0; other < keys.size(); ++other) {
          if (keys[other][k] == key) by_scan += " " + keys[other][0].substr(5);
        }
        std::string by_index;
        std::vector<std::string> found = Select("SELECT id FROM Item WHERE " + key);
        std::sort(found.begin(), found.end());
        for (const std::string& at : found) by_index += " " + at;
        EXPECT_EQ(by_index, by_scan) << "through the index: " << key;
        view.push_back(key + ":" + by_index);
      }
    }
    for (const char* range : {"id > -1", "qty > -32768", "code >= ''"}) {
      std::string found = std::string(range) + ":";
      for (const std::string& at : Select(std::string("SELECT id FROM Item WHERE ") + range)) found += " " + at;
      view.push_back(found);
    }
    return view;
  }

  // A second connection holding a lock on `object` until its transaction ends.
  KvContext* LockElsewhere(KvOid object, KvLock mode) {
    KvContext* other = NewConnectedContext();
    if (other == nullptr) return nullptr;
    EXPECT_EQ(KvCtxStartTransaction(other, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxLockObjects(other, 1, object, mode), STS_KORVANE_SUCCESS) << KvError();
    return other;
  }

  KvOid parts_[2] = {0, 0};
  std::vector<KvOid> items_;
};

// One statement that fails, with what it fails with. `lock` names the item (1 to 4) or
// part (-1, -2) another transaction holds a lock of `mode` on while it runs.
struct Failing {
  const char* cause;
  std::string text;
  KvStatus status;
  int lock = 0;
  KvLock mode = KVWRITE;
};

class FailingCases : public FailedStatementTest {
 protected:
  // Runs each case in a transaction of its own after `earlier` (which writes neither
  // item 3 nor the parts, so that another transaction can hold those): the transaction
  // then holds what `earlier` alone leaves, read by a scan and through every index; a
  // later statement and the commit work, and the commit keeps exactly what it held.
  void Check(const std::vector<std::string>& earlier, const std::vector<Failing>& cases) {
    ASSERT_EQ(KvCtxSetConnectionOption(ctx_, kOptionLockWait, 1), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_TRUE(Run(earlier));
    const std::vector<std::string> expected = View();
    ASSERT_TRUE(Run({"ROLLBACK"}));
    for (const Failing& c : cases) {
      SCOPED_TRACE(std::string(c.cause) + ": " + c.text);
      KvContext* other = nullptr;
      if (c.lock != 0) {
        other = LockElsewhere(c.lock > 0 ? items_[c.lock - 1] : parts_[-c.lock - 1], c.mode);
        ASSERT_NE(other, nullptr);
      }
      ASSERT_TRUE(Run(earlier));
      EXPECT_EQ(Exec(c.text), c.status) << KvError();
      if (other != nullptr) ASSERT_EQ(KvCtxAbortTransaction(other), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(View(), expected);
      ASSERT_TRUE(Run({"UPDATE Item SET code = 'ok' WHERE id = 4"}));
      const std::vector<std::string> held = View();
      ASSERT_TRUE(Run({"COMMIT"}));
      EXPECT_EQ(View(), held);
      // Back to the fixture's rows for the next case.
      ASSERT_TRUE(Run({"UPDATE Item SET qty = qty - 1 WHERE id = 1", "UPDATE Item SET code = '2' WHERE id = 2",
                       "UPDATE Item SET code = '4' WHERE id = 4", "DELETE FROM Item WHERE id > 4", "COMMIT"}));
    }
  }
};

// The transaction has sent changes (items 1, 2 and 8) and holds unsent ones (items 4 and
// 9) when the statement starts. A plain statement's reads happen in its plan, before it
// changes anything: a lock refuses the plan, or the flush of the transaction's changes
// before it (item 4, which the other transaction reads).
TEST_F(FailingCases, AStatementThatFailsPartWayChangesNothing) {
  Check({"UPDATE Item SET qty = qty + 1 WHERE id = 1", "INSERT INTO Item (id, qty, code) VALUES (8, 8, '8')",
         "UPDATE Item SET code = '2d' WHERE id = 2", "UPDATE Item SET code = '4e' WHERE id = 4",
         "INSERT INTO Item (id, qty, code) VALUES (9, 9, '9')"},
        {
            {"overflow", "UPDATE Item SET qty = qty * 10 WHERE id > 0", STS_KORVANE_NUMERICOVERFLOW},
            {"overflow", "UPDATE Item SET code = 'n', qty = qty * 10 WHERE id > 0", STS_KORVANE_NUMERICOVERFLOW},
            {"overflow", "INSERT INTO Item (id, code, qty) VALUES (7, '7', 40000)", STS_KORVANE_NUMERICOVERFLOW},
            {"size", "UPDATE Item SET code = CONCAT(code, 'zz') WHERE id > 0", STS_KORVANE_INVALATTSIZE},
            {"size", "INSERT INTO Item (id, qty, code) VALUES (7, 7, 'seven')", STS_KORVANE_INVALATTSIZE},
            {"type", "UPDATE Item SET qty = CAST(code AS INTEGER) WHERE id > 0", STS_KORVANE_INVALID_CAST},
            {"type", "INSERT INTO Item (id, qty, code) VALUES (7, CAST('x' AS INTEGER), '7')",
             STS_KORVANE_INVALID_CAST},
            {"lock", "UPDATE Item SET qty = qty + 1 WHERE id > 0", STS_KORVANE_WAITTIME, 3},
            {"lock", "DELETE FROM Item WHERE id > 0", STS_KORVANE_WAITTIME, 3},
            {"lock", "UPDATE Item SET qty = qty + 1 WHERE id > 0", STS_KORVANE_WRITEWAITTIME, 4, KVREAD},
            {"lock", "DELETE FROM Item WHERE id = 1", STS_KORVANE_WRITEWAITTIME, 4, KVREAD},
        });
}

// Inside a compound statement each statement is taken back on its own by the server;
// the block that fails leaves nothing, and the same holds for NOT NULL and unique keys,
// which a body's statement checks as it runs.
TEST_F(FailingCases, AFailedStatementOfABlockChangesNothing) {
  Check({"UPDATE Item SET qty = qty + 1 WHERE id = 1", "INSERT INTO Item (id, qty, code) VALUES (9, 9, '9')"},
        {
            {"overflow", "BEGIN UPDATE Item SET qty = qty * 10 WHERE id > 0; END", STS_KORVANE_NUMERICOVERFLOW},
            {"size", "BEGIN UPDATE Item SET code = CONCAT(code, 'zz') WHERE id > 0; END",
             STS_KORVANE_INVALATTSIZE},
            {"not null", "BEGIN UPDATE Item SET code = NULL WHERE id > 2; END", STS_KORVANE_NONULLVALUE},
            {"not null", "BEGIN INSERT INTO Item (id, qty) VALUES (7, 7); END", STS_KORVANE_NONULLVALUE},
            {"unique", "BEGIN UPDATE Item SET id = 5 WHERE id > 2; END", STS_KORVANE_INDEXKEYEXISTS},
            {"unique", "BEGIN INSERT INTO Item (id, qty, code) VALUES (2, 7, '7'); END",
             STS_KORVANE_INDEXKEYEXISTS},
            {"lock", "BEGIN DELETE FROM Item WHERE id > 0; END", STS_KORVANE_WAITTIME, -2},
        });
}

// A plain statement leaves NOT NULL and unique keys to the commit. The refused commit
// leaves the transaction open with every change, its indexes answering as its scans do
// (also the unique index the new key could not enter); once mended it commits.
TEST_F(FailedStatementTest, TheCommitChecksOfPlainStatementsLeaveTheTransactionWhole) {
  const struct {
    const char* cause;
    const char* change;
    KvStatus status;
    const char* mend;
  } cases[] = {
      {"unique", "INSERT INTO Item (id, qty, code) VALUES (2, 7, '7')", STS_KORVANE_INDEXKEYEXISTS,
       "DELETE FROM Item WHERE id = 2 AND qty = 7"},
      {"unique", "UPDATE Item SET id = 1 WHERE id = 3", STS_KORVANE_INDEXKEYEXISTS,
       "UPDATE Item SET id = 3 WHERE code = '3xy'"},
      {"not null", "UPDATE Item SET code = NULL WHERE id > 2", STS_KORVANE_NONULLVALUE,
       "UPDATE Item SET code = 'm' WHERE id > 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cause) + ": " + c.change);
    ASSERT_TRUE(Run({c.change}));
    const std::vector<std::string> held = View();
    EXPECT_EQ(Exec("COMMIT"), c.status) << KvError();
    EXPECT_EQ(View(), held);
    ASSERT_TRUE(Run({c.mend}));
    const std::vector<std::string> mended = View();
    ASSERT_TRUE(Run({"COMMIT"}));
    EXPECT_EQ(View(), mended);
    ASSERT_TRUE(Run({"COMMIT"}));
  }
}

// The case: a key the unique index refused at the commit is still the
// transaction's, through the index as through a scan, and DELETE finds it there.
TEST_F(FailedStatementTest, AnIndexAnswersAsTheScanAfterARefusedCommit) {
  ASSERT_TRUE(Run({"INSERT INTO Item (id, qty, code) VALUES (1, 8, '8')"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << KvError();
  EXPECT_EQ(Select("SELECT qty FROM Item WHERE id = 1"), (std::vector<std::string>{"1000", "8"}));
  EXPECT_EQ(Select("SELECT qty FROM Item WHERE code = '8'"), (std::vector<std::string>{"8"}));
  ASSERT_TRUE(Run({"DELETE FROM Item WHERE id = 1"}));
  EXPECT_EQ(Select("SELECT id FROM Item"), (std::vector<std::string>{"2", "3", "4"}));
  ASSERT_TRUE(Run({"COMMIT"}));
  EXPECT_EQ(Select("SELECT id FROM Item WHERE id < 3"), (std::vector<std::string>{"2"}));
  ASSERT_TRUE(Run({"COMMIT"}));
}

// A stored method's plan chose its indexes when the method was made, and it runs on the
// server: there, after a refused commit, its scan of the unique index finds the
// transaction's objects whose keys the index refused. Each condition is asked through a
// method that scans the index, one that scans the class (the key in an expression) and a
// plain SELECT, which must all agree: after the refusal, once the key is mended (the
// refused entry is then out of date) and refused again, after a method changed the key or
// deleted the object, and after the commit that follows, which leaves the key free.
TEST_F(FailedStatementTest, AMethodsIndexAnswersAsItsScanAfterARefusedCommit) {
  // `$` stands for the key: `id` in the indexed form, `id + 0` in the scanning one.
  const std::vector<std::string> conditions = {"$ = v", "$ <= v", "$ >= v AND $ < v + 1", "$ BETWEEN v - 1 AND v",
                                               "$ = v OR $ = v + 4"};
  const auto with_key = [](std::string condition, const std::string& key) {
    for (size_t at = condition.find('$'); at != std::string::npos; at = condition.find('$', at + key.size())) {
      condition.replace(at, 1, key);
    }
    return condition;
  };
  std::vector<std::string> methods;
  for (size_t i = 0; i < conditions.size(); ++i) {
    for (const char* form : {"indexed", "scanned"}) {
      const std::string key = form[0] == 'i' ? "id" : "id + 0";
      methods.push_back("CREATE STATIC METHOD " + std::string(form) + std::to_string(i) +
                        "(v INTEGER) RETURNS TABLE (i INTEGER, q INTEGER) FOR Item BEGIN SELECT id, qty FROM Item "
                        "WHERE " + with_key(conditions[i], key) + "; END");
    }
  }
  for (const char* order : {"ASC", "DESC"}) {
    methods.push_back("CREATE STATIC METHOD ordered" + std::string(order) +
                      "(v INTEGER) RETURNS TABLE (i INTEGER) FOR Item BEGIN SELECT id FROM Item WHERE id <= v "
                      "ORDER BY id " + order + "; END");
  }
  methods.push_back("CREATE STATIC METHOD remove(v INTEGER) RETURNS INTEGER FOR Item "
                    "BEGIN DELETE FROM Item WHERE id = v; RETURN 0; END");
  methods.push_back("CREATE STATIC METHOD rekey(v INTEGER) RETURNS INTEGER FOR Item "
                    "BEGIN UPDATE Item SET id = v WHERE qty = 8; RETURN 0; END");
  methods.push_back("COMMIT");
  ASSERT_TRUE(Run(methods));
  // The rows of each condition for v, which every form must give; those of condition c.
  const auto agree = [&](int v, const std::string& when, size_t c = 0) {
    std::vector<std::vector<std::string>> answers;
    for (size_t i = 0; i < conditions.size(); ++i) {
      SCOPED_TRACE(when + ": " + with_key(conditions[i], "id") + " with v = " + std::to_string(v));
      std::vector<std::string> forms[3];
      for (int f = 0; f < 2; ++f) {
        const std::string call = "CALL Item::" + std::string(f == 0 ? "indexed" : "scanned") + std::to_string(i) +
                                 "(" + std::to_string(v) + ")";
        EXPECT_EQ(Exec(call), STS_KORVANE_SUCCESS) << call << ": " << KvError();
        forms[f] = Rows();
        std::sort(forms[f].begin(), forms[f].end());
      }
      std::string plain = with_key(conditions[i], "id");
      for (size_t at = plain.find('v'); at != std::string::npos; at = plain.find('v', at)) {
        plain.replace(at, 1, std::to_string(v));
      }
      forms[2] = Select("SELECT id, qty FROM Item WHERE " + plain);
      EXPECT_EQ(forms[0], forms[1]) << "index and scan";
      EXPECT_EQ(forms[2], forms[1]) << "plain SELECT and scan";
      answers.push_back(forms[0]);
    }
    return answers[c];
  };
  using Found = std::vector<std::string>;
  ASSERT_TRUE(Run({"INSERT INTO Item (id, qty, code) VALUES (1, 8, '8')"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << KvError();
  EXPECT_EQ(agree(1, "refused"), (Found{"1|1000", "1|8"}));
  EXPECT_EQ(agree(1, "refused", 1), (Found{"1|1000", "1|8"}));
  EXPECT_EQ(agree(2, "refused", 1), (Found{"1|1000", "1|8", "2|2000"}));
  ASSERT_TRUE(Run({"UPDATE Item SET id = 5 WHERE qty = 8"}));
  EXPECT_EQ(agree(1, "mended"), Found{"1|1000"});
  EXPECT_EQ(agree(1, "mended", 4), (Found{"1|1000", "5|8"}));
  // The refused key out of date and the new one in one range: the object comes once.
  EXPECT_EQ(agree(5, "mended", 1), (Found{"1|1000", "2|2000", "3|5000", "4|3000", "5|8"}));
  // In its key's place, where the index gives the order.
  for (const char* order : {"ASC", "DESC"}) {
    EXPECT_EQ(Exec("CALL Item::ordered" + std::string(order) + "(5)"), STS_KORVANE_SUCCESS) << KvError();
    const std::vector<std::string> called = Rows();
    EXPECT_EQ(Exec("SELECT id FROM Item WHERE id <= 5 ORDER BY id " + std::string(order)), STS_KORVANE_SUCCESS);
    EXPECT_EQ(called, Rows()) << order;
  }
  ASSERT_TRUE(Run({"UPDATE Item SET id = 1 WHERE qty = 8"}));
  EXPECT_EQ(agree(1, "refused again"), (Found{"1|1000", "1|8"}));
  // A method gives the object another key: the refused one is no longer the object's.
  EXPECT_TRUE(Returns("CALL Item::rekey(7)", 0));
  EXPECT_EQ(agree(1, "changed by a method"), Found{"1|1000"});
  EXPECT_EQ(agree(7, "changed by a method"), Found{"7|8"});
  ASSERT_TRUE(Run({"COMMIT"}));
  EXPECT_EQ(agree(7, "committed"), Found{"7|8"});
  // A method deletes the objects of the key, the refused one among them.
  ASSERT_TRUE(Run({"INSERT INTO Item (id, qty, code) VALUES (1, 9, '9')"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << KvError();
  EXPECT_EQ(agree(1, "refused"), (Found{"1|1000", "1|9"}));
  EXPECT_TRUE(Returns("CALL Item::remove(1)", 0));
  EXPECT_EQ(Select("SELECT id FROM Item"), (Found{"2", "3", "4", "7"}));
  EXPECT_EQ(agree(1, "deleted by a method"), Found{});
  ASSERT_TRUE(Run({"COMMIT"}));
  EXPECT_EQ(agree(1, "committed"), Found{});
  ASSERT_TRUE(Run({"INSERT INTO Item (id, qty, code) VALUES (1, 10, '10')", "COMMIT"}));
  EXPECT_EQ(agree(1, "the key taken again"), Found{"1|10"});
  ASSERT_TRUE(Run({"COMMIT"}));
}

// A commit refused once it sent the changes (a unique key) leaves the transaction's
// objects on its check list and its later changes flushed before each query: an object
// changed before the refusal and set to NULL after it is still refused at the next commit.
TEST_F(FailedStatementTest, ARefusedCommitKeepsWhatItSentInView) {
  ASSERT_TRUE(Run({"UPDATE Item SET qty = 7 WHERE id = 1", "INSERT INTO Item (id, qty, code) VALUES (2, 8, '8')"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_INDEXKEYEXISTS) << KvError();
  ASSERT_TRUE(Run({"UPDATE Item SET qty = 9 WHERE id = 1", "UPDATE Item SET code = NULL WHERE id = 1"}));
  EXPECT_EQ(Select("SELECT id FROM Item WHERE qty = 9"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Select("SELECT id FROM Item WHERE qty > 7"), (std::vector<std::string>{"1", "2", "2", "3", "4"}));
  ASSERT_TRUE(Run({"DELETE FROM Item WHERE qty = 8"}));
  EXPECT_EQ(Exec("COMMIT"), STS_KORVANE_NONULLVALUE) << KvError();
  ASSERT_TRUE(Run({"UPDATE Item SET code = '1' WHERE id = 1", "COMMIT"}));
  EXPECT_EQ(Select("SELECT id, qty, code FROM Item WHERE id < 3"), (std::vector<std::string>{"1|9|1", "2|2000|2"}));
  ASSERT_TRUE(Run({"COMMIT"}));
}

// A failed INSERT ... RETURNING INTO leaves its selection as it found it.
TEST_F(FailedStatementTest, AFailedInsertLeavesItsSelectionAlone) {
  ASSERT_TRUE(Run({"INSERT INTO Item (id, qty, code) VALUES (5, 5, '5') RETURNING INTO made"}));
  EXPECT_EQ(Exec("INSERT INTO Item (id, qty, code) VALUES (6, 6, 'sixty') RETURNING INTO made"),
            STS_KORVANE_INVALATTSIZE);
  EXPECT_EQ(Select("SELECT id FROM made"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(Exec("INSERT INTO Item (id, qty, code) VALUES (6, 60000, '6') RETURNING INTO other"),
            STS_KORVANE_NUMERICOVERFLOW);
  KvStmt selection = 0;
  EXPECT_NE(KvCtxSelectionGet(ctx_, &selection, "other"), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(Run({"COMMIT"}));
}

}  // namespace failed_statement_test

#endif  // KVS_PROGRAM_PATH
