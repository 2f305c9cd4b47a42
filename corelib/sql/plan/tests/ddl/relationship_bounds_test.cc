// Relationships of each shape changed through each SQL path: a statement, a compound
// statement and a CALL of a method run the same statements and leave the same data, or
// are refused with INVALSUCCSNB and leave both sides as they were. After every change
// both sides agree and every object holds its relationships' bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::MethodRunTest;

// Two classes X and Y (one class for a relationship to the class itself): X.r leads to
// Y, Y.back is its inverse. Every object has a key k.
struct Shape {
  const char* name;
  const char* x;
  const char* y;
  std::vector<std::string> ddl;
  int32_t r_min, r_max, back_min, back_max;  // -1: no maximum
  bool ordered;                              // r keeps its order
  std::vector<std::string> xs, ys;           // the keys of the objects (ys: not in xs)
  // The r successors of each X object at the start, in order, as "a1:b2,b1 a2:b3 a3:".
  std::string start;
};

// One change: its statements (a selection `s` of Y objects is at hand), whether it is
// refused, and the r successors after it.
struct Change {
  const char* name;
  std::vector<std::string> statements;
  bool refused;
  std::string after;
};

struct Row {
  const Shape* shape;
  Change change;
};

std::string Pick(const std::vector<const char*>& keys) {
  std::string list;
  for (const char* key : keys) list += std::string(list.empty() ? "" : ", ") + "'" + key + "'";
  return "SELECT REF(o) FROM %Y o WHERE o.k IN (" + list + ") INTO s";
}

std::string Replaced(std::string text, const Shape& shape) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"%X", shape.x}, {"%Y", shape.y}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// clang-format off
const Shape kOneToOne{"one-to-one (0,1) to (1,1)", "P1", "Q1",
    {"CREATE TABLE P1 (k VARCHAR(8), r REFERENCES (Q1) CARDINALITY (0, 1) INVERSE Q1.back)",
     "CREATE TABLE Q1 (k VARCHAR(8), back REFERENCES (P1) CARDINALITY (1, 1) INVERSE P1.r)"},
    0, 1, 1, 1, false, {"a1", "a2", "a3"}, {"b1", "b2"}, "a1:b1 a2:b2 a3:"};
const Shape kOrdered{"one-to-many ordered (0,3) to (0,1)", "P2", "Q2",
    {"CREATE TABLE P2 (k VARCHAR(8), r REFERENCES LIST (Q2) CARDINALITY (0, 3) INVERSE Q2.back)",
     "CREATE TABLE Q2 (k VARCHAR(8), back REFERENCES (P2) CARDINALITY (0, 1) INVERSE P2.r)"},
    0, 3, 0, 1, true, {"a1", "a2"}, {"b1", "b2", "b3", "b4", "b5"}, "a1:b2,b1 a2:b3"};
const Shape kManyToMany{"many-to-many (1,n) to (0,n)", "P3", "Q3",
    {"CREATE TABLE P3 (k VARCHAR(8), r REFERENCES SET (Q3) CARDINALITY (1, -1) INVERSE Q3.back)",
     "CREATE TABLE Q3 (k VARCHAR(8), back REFERENCES SET (P3) INVERSE P3.r)"},
    1, -1, 0, -1, false, {"a1", "a2"}, {"b1", "b2", "b3"}, "a1:b1 a2:b1,b2"};
const Shape kToItself{"to the class itself, LIST (0,n) to (0,1)", "N4", "N4",
    {"CREATE TABLE N4 (k VARCHAR(8), back REFERENCES (N4) CARDINALITY (0, 1) INVERSE N4.r, "
     "r REFERENCES LIST (N4) INVERSE N4.back)"},
    0, -1, 0, 1, true, {"a1", "a2", "b1", "b2", "b3"}, {}, "a1:b2,b1 a2: b1: b2: b3:"};
// clang-format on

const char* kDrop = "UPDATE %X SET r = SELECTION(r EXCEPT s) WHERE k = ";
const char* kAdd = "UPDATE %X SET r = SELECTION(r, s) WHERE k = ";

std::vector<Row> ChangeRows() {
  const std::string drop_a1 = std::string(kDrop) + "'a1'", add_a1 = std::string(kAdd) + "'a1'";
  const std::string add_a2 = std::string(kAdd) + "'a2'", add_a3 = std::string(kAdd) + "'a3'";
  // clang-format off
  return {
      {&kOneToOne, {"make", {"INSERT INTO %Y (k) VALUES ('b3')", Pick({"b3"}),
                             "UPDATE %X SET r = SELECTION(s) WHERE k = 'a3'"}, false, "a1:b1 a2:b2 a3:b3"}},
      {&kOneToOne, {"move", {Pick({"b1"}), "UPDATE %X SET r = SELECTION() WHERE k = 'a1'", add_a3},
                    false, "a1: a2:b2 a3:b1"}},
      {&kOneToOne, {"remove", {"UPDATE %X SET r = SELECTION() WHERE k = 'a1'"}, true, ""}},
      {&kOneToOne, {"exceed the inverse's maximum", {Pick({"b1"}), add_a3}, true, ""}},
      {&kOneToOne, {"delete the end that holds the minimum", {"DELETE FROM %X WHERE k = 'a1'"}, true, ""}},
      {&kOneToOne, {"delete the other end", {"DELETE FROM %Y WHERE k = 'b1'"}, false, "a1: a2:b2 a3:"}},

      {&kOrdered, {"make, first", {Pick({"b4"}), "UPDATE %X SET r = SELECTION(s, r) WHERE k = 'a1'"},
                   false, "a1:b4,b2,b1 a2:b3"}},
      {&kOrdered, {"move", {Pick({"b1"}), drop_a1, add_a2}, false, "a1:b2 a2:b3,b1"}},
      {&kOrdered, {"remove", {Pick({"b2"}), drop_a1}, false, "a1:b1 a2:b3"}},
      {&kOrdered, {"exceed the maximum", {Pick({"b4", "b5"}), add_a1}, true, ""}},
      {&kOrdered, {"exceed the inverse's maximum", {Pick({"b3"}), add_a1}, true, ""}},
      {&kOrdered, {"delete an end", {"DELETE FROM %Y WHERE k = 'b2'"}, false, "a1:b1 a2:b3"}},

      {&kManyToMany, {"make", {Pick({"b3"}), add_a1}, false, "a1:b1,b3 a2:b1,b2"}},
      {&kManyToMany, {"move", {Pick({"b2"}), std::string(kDrop) + "'a2'", add_a1}, false, "a1:b1,b2 a2:b1"}},
      {&kManyToMany, {"remove below the minimum", {Pick({"b1"}), drop_a1}, true, ""}},
      {&kManyToMany, {"delete the last successor", {"DELETE FROM %Y WHERE k = 'b1'"}, true, ""}},
      {&kManyToMany, {"delete a successor", {"DELETE FROM %Y WHERE k = 'b2'"}, false, "a1:b1 a2:b1"}},

      {&kToItself, {"make", {Pick({"b3"}), add_a2}, false, "a1:b2,b1 a2:b3 b1: b2: b3:"}},
      {&kToItself, {"move", {Pick({"b1"}), drop_a1, add_a2}, false, "a1:b2 a2:b1 b1: b2: b3:"}},
      {&kToItself, {"remove", {Pick({"b2"}), drop_a1}, false, "a1:b1 a2: b1: b2: b3:"}},
      {&kToItself, {"exceed the inverse's maximum", {Pick({"b1"}), add_a2}, true, ""}},
      {&kToItself, {"delete an end", {"DELETE FROM %X WHERE k = 'a1'"}, false, "a2: b1: b2: b3:"}},
  };
  // clang-format on
}

enum class Path { kStatements, kBlock, kCall };

class RelationshipBoundsTest : public MethodRunTest {
 protected:
  // Every object of the shape again, linked as it starts.
  ::testing::AssertionResult Load(const Shape& shape) {
    std::vector<std::string> texts{"DELETE FROM %X"};
    if (std::string(shape.x) != shape.y) texts.push_back("DELETE FROM %Y");
    texts.push_back("COMMIT");
    for (const auto* keys : {&shape.xs, &shape.ys}) {
      const char* cls = keys == &shape.xs ? "%X" : "%Y";
      for (const std::string& key : *keys)
        texts.push_back(std::string("INSERT INTO ") + cls + " (k) VALUES ('" + key + "')");
    }
    for (const auto& [x, ys] : Parse(shape.start)) {
      for (const std::string& y : ys) {
        texts.push_back(Pick({y.c_str()}));
        texts.push_back(std::string(kAdd) + "'" + x + "'");
      }
    }
    texts.push_back("COMMIT");
    for (std::string& text : texts) text = Replaced(text, shape);
    return Run(texts);
  }

  // "a1:b2,b1 a2:" as each key's successors.
  static std::map<std::string, std::vector<std::string>> Parse(const std::string& state) {
    std::map<std::string, std::vector<std::string>> out;
    size_t at = 0;
    while (at < state.size()) {
      size_t end = state.find(' ', at);
      if (end == std::string::npos) end = state.size();
      const std::string item = state.substr(at, end - at);
      const size_t colon = item.find(':');
      std::vector<std::string>& successors = out[item.substr(0, colon)];
      for (size_t from = colon + 1; from < item.size();) {
        size_t comma = item.find(',', from);
        if (comma == std::string::npos) comma = item.size();
        successors.push_back(item.substr(from, comma - from));
        from = comma + 1;
      }
      at = end + 1;
    }
    return out;
  }

  std::string Key(KvOid object) {
    char text[32] = {};
    KvSize size = sizeof text;
    EXPECT_EQ(KvCtxGetValue(ctx_, object, "k", nullptr, text, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
        << KvError();
    return text;
  }
  std::vector<KvOid> Instances(const char* cls) {
    std::vector<KvOid> objects;
    KvStream stream = 0;
    EXPECT_EQ(KvCtxOpenInstancesStream(ctx_, &stream, cls, 0), STS_KORVANE_SUCCESS) << KvError();
    for (KvOid object = 0; KvCtxNextObject(ctx_, stream, &object) == STS_KORVANE_SUCCESS;)
      objects.push_back(object);
    KvCtxCloseStream(ctx_, stream);
    return objects;
  }

  // The committed r successors of every X object (sorted where r keeps no order); both
  // sides are checked to agree and every object to hold its bounds.
  std::string State(const Shape& shape) {
    std::map<std::string, std::vector<std::string>> r;
    Reading([&] {
      std::map<KvOid, std::vector<KvOid>> forward, backward;
      for (KvOid x : Instances(shape.x)) forward[x] = Successors(x, "r");
      for (KvOid y : Instances(shape.y)) backward[y] = Successors(y, "back");
      const auto within = [](size_t n, int32_t min, int32_t max) {
        return static_cast<int32_t>(n) >= min && (max < 0 || static_cast<int32_t>(n) <= max);
      };
      for (const auto& [x, ys] : forward) {
        EXPECT_TRUE(within(ys.size(), shape.r_min, shape.r_max)) << Key(x) << " holds " << ys.size();
        std::vector<std::string>& names = r[Key(x)];
        for (KvOid y : ys) {
          names.push_back(Key(y));
          const auto& back = backward[y];
          EXPECT_EQ(std::count(back.begin(), back.end(), x), 1)
              << Key(y) << " does not hold " << Key(x) << " back";
        }
        if (!shape.ordered) std::sort(names.begin(), names.end());
      }
      for (const auto& [y, xs] : backward) {
        EXPECT_TRUE(within(xs.size(), shape.back_min, shape.back_max))
            << Key(y) << " is held by " << xs.size();
        for (KvOid x : xs) {
          const auto found = forward.find(x);
          EXPECT_TRUE(found != forward.end() &&
                      std::count(found->second.begin(), found->second.end(), y) == 1)
              << Key(x) << " does not hold " << Key(y);
        }
      }
    });
    std::string text;
    for (const auto& [x, ys] : r) {
      text += (text.empty() ? "" : " ") + x + ":";
      for (size_t i = 0; i < ys.size(); ++i) text += (i > 0 ? "," : "") + ys[i];
    }
    return text;
  }

  // Runs the change through `path` and commits; the first failure's status.
  KvStatus Apply(const Shape& shape, const Change& change, Path path, const std::string& method) {
    std::vector<std::string> texts;
    for (const std::string& text : change.statements) texts.push_back(Replaced(text, shape));
    std::string body = Replaced("DECLARE s SELECTION(%Y); ", shape);
    for (const std::string& text : texts) body += text + "; ";
    if (path == Path::kBlock) texts = {"BEGIN " + body + "END"};
    if (path == Path::kCall) texts = {"CALL " + std::string(shape.x) + "::" + method + "()"};
    texts.push_back("COMMIT");
    for (const std::string& text : texts) {
      const KvStatus st = Exec(text);
      if (st != STS_KORVANE_SUCCESS) {
        error_ = KvError();
        Exec("ROLLBACK");
        return st;
      }
    }
    return STS_KORVANE_SUCCESS;
  }

  std::string error_;
};

TEST_F(RelationshipBoundsTest, EveryPathKeepsBothSidesAndTheBounds) {
  const std::vector<Row> rows = ChangeRows();
  // The schema, and each change as a method of its X class.
  std::vector<std::string> schema;
  for (const Shape* shape : {&kOneToOne, &kOrdered, &kManyToMany, &kToItself}) {
    for (const std::string& text : shape->ddl) schema.push_back(text);
  }
  schema.push_back("COMMIT");
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string body = Replaced("DECLARE s SELECTION(%Y); ", *rows[i].shape);
    for (const std::string& text : rows[i].change.statements) body += Replaced(text, *rows[i].shape) + "; ";
    schema.push_back("CREATE STATIC METHOD change" + std::to_string(i) + "() RETURNS INTEGER FOR " +
                     rows[i].shape->x + " BEGIN " + body + "RETURN 0; END");
  }
  schema.push_back("COMMIT");
  ASSERT_TRUE(Run(schema));

  for (size_t i = 0; i < rows.size(); ++i) {
    const Shape& shape = *rows[i].shape;
    const Change& change = rows[i].change;
    for (const Path path : {Path::kStatements, Path::kBlock, Path::kCall}) {
      SCOPED_TRACE(std::string(shape.name) + ", " + change.name + ", " +
                   (path == Path::kStatements ? "statements"
                    : path == Path::kBlock    ? "block"
                                              : "CALL"));
      ASSERT_TRUE(Load(shape));
      ASSERT_EQ(State(shape), shape.start);
      const KvStatus st = Apply(shape, change, path, "change" + std::to_string(i));
      if (change.refused) {
        EXPECT_EQ(st, STS_KORVANE_INVALSUCCSNB) << error_;
        EXPECT_NE(error_.find("Invalid number of successors"), std::string::npos) << error_;
        EXPECT_EQ(State(shape), shape.start);
      } else {
        EXPECT_EQ(st, STS_KORVANE_SUCCESS) << error_;
        EXPECT_EQ(State(shape), change.after);
      }
    }
  }
}

// A query that calls a method: what the method changes is held to the bounds when the
// query is done, and a refusal leaves nothing of it in the transaction, which commits
// what it held before.
TEST_F(RelationshipBoundsTest, AQueryCallingAMethodIsHeldToTheBoundsToo) {
  std::vector<std::string> schema = kOneToOne.ddl;
  schema.insert(schema.end(), {"COMMIT",
                               "CREATE STATIC METHOD dropA1() RETURNS INTEGER FOR P1 "
                               "BEGIN DELETE FROM P1 WHERE k = 'a1'; RETURN 0; END",
                               "COMMIT"});
  ASSERT_TRUE(Run(schema));
  ASSERT_TRUE(Load(kOneToOne));
  ASSERT_TRUE(Run({"SET TRANSACTION READ WRITE"}));
  EXPECT_EQ(Exec("SELECT k FROM Q1 o WHERE P1::dropA1() = 0"), STS_KORVANE_INVALSUCCSNB);
  EXPECT_NE(std::string(KvError()).find("Invalid number of successors 0 for relationship back"),
            std::string::npos)
      << KvError();
  ASSERT_TRUE(Run({"COMMIT"}));
  EXPECT_EQ(State(kOneToOne), kOneToOne.start);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
