// kv_sql over search conditions of every size a statement can hold: chains of OR, AND and
// OR nested in turn, ANDs of ORs and nested NOTs, as they are and under the truth tests
// IS UNKNOWN, IS NOT UNKNOWN and IS FALSE, in WHERE, HAVING, UPDATE, DELETE and a method
// body. Each statement must answer, with its rows or with STMT_TOO_COMPLEX; rows are
// checked against the condition evaluated here by three-valued logic. Planning that
// grew exponentially with the nesting once left kv_sql computing for good (Ctrl+C stops
// only the printing of rows), and the server ran the rest of a list once for every
// combination of OR alternatives a row passed: each kv_sql run has a deadline, and a run
// past it fails the test instead of hanging it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "live_server.h"
#include "program_runner.h"
#include "wait_for.h"

namespace {

// A run of kv_sql stopped at this point has hung: the longest statements answer within
// a second or two on a quiet machine.
constexpr std::chrono::minutes kRunDeadline{4};

// The sizes tried, in comparisons: from 20 to the longest condition a statement can hold
// (256; one more is nested too deep), with 10 for truth tests small enough to give rows,
// 46 and 48 on either side of where planning used to stop answering, and 127 and 128 on
// either side of the longest OR chain whose values a plan holds. Short and long sizes
// are tests of their own, for a shorter time each.
const std::vector<int> kShortSizes = {10, 20, 46, 48, 64};
const std::vector<int> kLongSizes = {127, 128, 256, 257};

enum class Truth { kFalse, kUnknown, kTrue };

Truth Not(Truth t) { return t == Truth::kTrue ? Truth::kFalse : t == Truth::kFalse ? Truth::kTrue : t; }
Truth And(Truth x, Truth y) {
  if (x == Truth::kFalse || y == Truth::kFalse) return Truth::kFalse;
  return x == Truth::kTrue && y == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
}
Truth Or(Truth x, Truth y) { return Not(And(Not(x), Not(y))); }

// The rows of class T: every order of a, b and c, ties and NULLs.
struct Row {
  int id;
  std::optional<int> values[3];  // a, b, c
};
const Row kRows[] = {
    {1, {1, 2, 3}}, {2, {3, 2, 1}}, {3, {std::nullopt, 2, 3}}, {4, {2, 2, 2}},
    {5, {std::nullopt, std::nullopt, std::nullopt}}, {6, {1, std::nullopt, 2}}, {7, {3, 1, std::nullopt}},
    {8, {2, 3, 1}},
};

// A comparison of two of a row's values.
struct Comparison {
  int left, right;  // 0 a, 1 b, 2 c
  const char* op;
};
const Comparison kComparisons[] = {{0, 1, "<"}, {1, 2, "<"}, {2, 0, "<"}, {0, 1, "="}, {1, 2, "<>"}, {2, 0, ">="}};

Truth Compare(const Comparison& c, const Row& row) {
  const std::optional<int>& x = row.values[c.left];
  const std::optional<int>& y = row.values[c.right];
  if (!x || !y) return Truth::kUnknown;
  const std::string op = c.op;
  const bool holds = op == "<" ? *x < *y : op == "=" ? *x == *y : op == "<>" ? *x != *y : *x >= *y;
  return holds ? Truth::kTrue : Truth::kFalse;
}

// A condition: a comparison (by its place in kComparisons), or AND, OR or NOT of parts.
struct Condition {
  char kind = 'p';  // 'p', '&', '|', '!'
  int comparison = 0;
  std::vector<Condition> parts;
};

Condition Leaf(int i) {
  Condition c;
  c.comparison = i % static_cast<int>(std::size(kComparisons));
  return c;
}
Condition Node(char kind, std::vector<Condition> parts) {
  Condition c;
  c.kind = kind;
  c.parts = std::move(parts);
  return c;
}

// The shapes, each of n comparisons.
Condition Chain(int n) {
  std::vector<Condition> parts;
  for (int i = 0; i < n; ++i) parts.push_back(Leaf(i));
  return Node('|', std::move(parts));
}
Condition Nested(int n) {  // c0 AND (c1 OR (c2 AND (...)))
  Condition c = Leaf(n - 1);
  for (int i = n - 2; i >= 0; --i) c = Node(i % 2 == 0 ? '&' : '|', {Leaf(i), c});
  return c;
}
Condition AndOfOrs(int n) {  // (c0 OR c1) AND (c2 OR c3) AND ...
  std::vector<Condition> parts;
  for (int i = 0; i + 1 < n; i += 2) parts.push_back(Node('|', {Leaf(i), Leaf(i + 1)}));
  if (n % 2 != 0) parts.push_back(Leaf(n - 1));
  return Node('&', std::move(parts));
}
Condition Negations(int n) {  // NOT (c0 AND NOT (c1 OR NOT (...)))
  Condition c = Leaf(n - 1);
  for (int i = n - 2; i >= 0; --i) c = Node('!', {Node(i % 2 == 0 ? '&' : '|', {Leaf(i), c})});
  return c;
}

struct Shape {
  const char* name;
  Condition (*make)(int n);
};
const Shape kShapes[] = {{"OR chain", Chain}, {"nested", Nested}, {"AND of ORs", AndOfOrs}, {"NOTs", Negations}};

Truth Evaluate(const Condition& c, const Row& row) {
  if (c.kind == 'p') return Compare(kComparisons[c.comparison], row);
  if (c.kind == '!') return Not(Evaluate(c.parts[0], row));
  Truth t = Evaluate(c.parts[0], row);
  for (size_t i = 1; i < c.parts.size(); ++i) {
    t = c.kind == '&' ? And(t, Evaluate(c.parts[i], row)) : Or(t, Evaluate(c.parts[i], row));
  }
  return t;
}

// The text of a condition; `operand` names value `index` (0 a, 1 b, 2 c) on a side.
using OperandName = std::function<std::string(int index, bool left)>;
std::string Text(const Condition& c, const OperandName& operand) {
  if (c.kind == 'p') {
    const Comparison& p = kComparisons[c.comparison];
    return operand(p.left, true) + " " + p.op + " " + operand(p.right, false);
  }
  if (c.kind == '!') return "NOT (" + Text(c.parts[0], operand) + ")";
  std::string text;
  for (const Condition& part : c.parts) {
    if (!text.empty()) text += c.kind == '&' ? " AND " : " OR ";
    text += part.kind == 'p' ? Text(part, operand) : "(" + Text(part, operand) + ")";
  }
  return text;
}

// The truth tests: the condition as it is, and three tests of it.
struct TruthTest {
  const char* name;
  const char* suffix;  // after the parenthesized condition; null: the condition alone
  bool (*holds)(Truth t);
};
const TruthTest kTests[] = {
    {"plain", nullptr, [](Truth t) { return t == Truth::kTrue; }},
    {"IS UNKNOWN", " IS UNKNOWN", [](Truth t) { return t == Truth::kUnknown; }},
    {"IS NOT UNKNOWN", " IS NOT UNKNOWN", [](Truth t) { return t != Truth::kUnknown; }},
    {"IS FALSE", " IS FALSE", [](Truth t) { return t == Truth::kFalse; }},
};

std::string TestText(const TruthTest& test, const Condition& c, const OperandName& operand) {
  const std::string text = Text(c, operand);
  return test.suffix == nullptr ? text : "(" + text + ")" + test.suffix;
}

// Where a condition stands. Each case writes its statements, one a line, and what their
// answers must be: `first` is the statement that may be refused as too complex (the rest
// then fail or show nothing of it), `rows` the statement whose answer lists the ids of
// the rows the test holds for (`remaining`: of those it does not hold for), and `calls`
// the statements each answering 1 or 0 for one row.
struct Statements {
  std::vector<std::string> lines;
  size_t first = 0;
  std::optional<size_t> rows;
  bool remaining = false;
  std::optional<size_t> calls;  // the first CALL; one per row of kRows
};

struct Form {
  const char* name;
  Statements (*write)(const std::string& condition_of_columns, const std::string& condition_of_aggregates,
                      const std::string& condition_of_variables, int number);
};

const Form kForms[] = {
    {"WHERE",
     [](const std::string& c, const std::string&, const std::string&, int) {
       return Statements{{"SELECT id FROM T WHERE " + c + ";"}, 0, 0, false, std::nullopt};
     }},
    {"HAVING",
     [](const std::string&, const std::string& c, const std::string&, int) {
       return Statements{{"SELECT id FROM T GROUP BY id HAVING " + c + ";"}, 0, 0, false, std::nullopt};
     }},
    {"UPDATE",
     [](const std::string& c, const std::string&, const std::string&, int) {
       return Statements{{"UPDATE T SET n = 1 WHERE " + c + ";", "SELECT id FROM T WHERE n = 1;", "ROLLBACK;"},
                         0,
                         1,
                         false,
                         std::nullopt};
     }},
    {"DELETE",
     [](const std::string& c, const std::string&, const std::string&, int) {
       return Statements{{"DELETE FROM T WHERE " + c + ";", "SELECT id FROM T;", "ROLLBACK;"}, 0, 1, true,
                         std::nullopt};
     }},
    {"method body",
     [](const std::string&, const std::string&, const std::string& c, int number) {
       const std::string name = "held" + std::to_string(number);
       Statements s;
       s.lines.push_back("CREATE STATIC METHOD " + name +
                         "(k INTEGER) RETURNS INTEGER FOR T BEGIN DECLARE x INTEGER; DECLARE y INTEGER; "
                         "DECLARE z INTEGER; SELECT a, b, c INTO x, y, z FROM T WHERE id = k; IF " +
                         c + " THEN RETURN 1; END IF; RETURN 0; END;");
       s.lines.push_back("COMMIT;");
       s.calls = s.lines.size();
       for (const Row& row : kRows) s.lines.push_back("CALL T::" + name + "(" + std::to_string(row.id) + ");");
       s.lines.push_back("DROP METHOD " + name + " FOR T;");
       s.lines.push_back("COMMIT;");
       return s;
     }},
};

struct ProgramRun {
  bool ended = false;  // before the deadline
  int status = -1;
  std::string output;
};

// What kv_sql answered to each statement: the output after each prompt.
std::vector<std::string> Answers(const std::string& output) {
  std::vector<std::string> answers;
  const std::string prompt = "sql> ";
  size_t at = output.find(prompt);
  while (at != std::string::npos) {
    const size_t start = at + prompt.size();
    at = output.find(prompt, start);
    answers.push_back(output.substr(start, at == std::string::npos ? std::string::npos : at - start));
  }
  return answers;
}

bool TooComplex(const std::string& answer) {
  return answer.find("KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; ") != std::string::npos;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// The ids a SELECT printed, or nullopt when the answer is no table of rows.
std::optional<std::set<int>> Ids(const std::string& answer) {
  std::istringstream lines(answer);
  std::string line;
  std::getline(lines, line);
  if (Trimmed(line) != "id" || !std::getline(lines, line) || line.rfind("---", 0) != 0) return std::nullopt;
  std::set<int> ids;
  while (std::getline(lines, line)) {
    const std::string value = Trimmed(line);
    if (value.find("selected") != std::string::npos) return ids;
    ids.insert(std::stoi(value));
  }
  return std::nullopt;
}

class KvSqlConditionSizes : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvsql-sizes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    server_ = std::make_unique<kvtest::LiveServer>(KVS_PROGRAM_PATH);
    if (!server_->Available()) GTEST_SKIP() << "no development server";
    ASSERT_TRUE(server_->Start());
    std::string made =
        "CREATE TABLE T (id INTEGER, a INTEGER, b INTEGER, c INTEGER, n INTEGER);\nCOMMIT;\n";
    for (const Row& row : kRows) {
      made += "INSERT INTO T (id, a, b, c, n) VALUES (" + std::to_string(row.id);
      for (const std::optional<int>& v : row.values) made += ", " + (v ? std::to_string(*v) : std::string("NULL"));
      made += ", 0);\n";
    }
    made += "COMMIT;\n";
    const ProgramRun run = Run(made);
    ASSERT_TRUE(run.ended && run.status == 0) << run.output;
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // kv_sql reading `input`, stopped at the deadline.
  ProgramRun Run(const std::string& input) {
    const std::string in_path = dir_ + "/input.sql";
    const std::string out_path = dir_ + "/output.txt";
    kvxmltest::WriteFile(in_path, input);
    ProgramRun run;
    const std::string database = "demo@localhost:" + std::to_string(server_->port());
    const pid_t pid = kvtest::StartTiedChild(KV_SQL_PROGRAM_PATH, {"kv_sql", "-d", database}, nullptr,
                                             kvtest::ChildStreams{in_path, out_path, out_path});
    if (pid < 0) return run;
    int status = 0;
    run.ended = kvtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kRunDeadline,
                                std::chrono::milliseconds(50));
    if (!run.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    run.output = kvxmltest::FileText(out_path);
    return run;
  }

  // Every shape and test of each size in `form`: one kv_sql run per size, every statement
  // answered with the rows of its condition or refused as too complex. Among short sizes
  // some case must answer with rows, or the rows would go unchecked (long conditions may
  // all be refused: a plan holds 256 values).
  void RunForm(const Form& form, const std::vector<int>& sizes) {
    int with_rows = 0;
    int number = 0;
    for (int size : sizes) {
      struct Case {
        std::string label;
        Statements statements;
        size_t at;  // its first line in the input
        std::set<int> holds;
      };
      std::vector<Case> cases;
      std::string input;
      size_t line = 0;
      for (const Shape& shape : kShapes) {
        const Condition condition = shape.make(size);
        for (const TruthTest& test : kTests) {
          const std::string columns = TestText(test, condition, [](int i, bool) { return std::string(1, "abc"[i]); });
          const std::string aggregates = TestText(
              test, condition, [](int i, bool left) { return std::string(left ? "MIN(" : "MAX(") + "abc"[i] + ")"; });
          const std::string variables =
              TestText(test, condition, [](int i, bool) { return std::string(1, "xyz"[i]); });
          Case c{std::string(form.name) + ", " + shape.name + ", " + test.name + ", " + std::to_string(size) +
                     " comparisons",
                 form.write(columns, aggregates, variables, ++number), line, {}};
          for (const Row& row : kRows) {
            if (test.holds(Evaluate(condition, row))) c.holds.insert(row.id);
          }
          for (const std::string& text : c.statements.lines) input += text + "\n";
          line += c.statements.lines.size();
          cases.push_back(std::move(c));
        }
      }
      const ProgramRun run = Run(input);
      ASSERT_TRUE(run.ended) << form.name << ", " << size << " comparisons: no answer within the deadline; "
                             << "answered so far:\n"
                             << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
      const std::vector<std::string> answers = Answers(run.output);
      ASSERT_GE(answers.size(), line) << form.name << ", " << size << "\n" << run.output;
      for (const Case& c : cases) {
        const std::string& first = answers[c.at + c.statements.first];
        if (TooComplex(first)) continue;
        ++with_rows;
        if (c.statements.rows) {
          std::set<int> expected = c.holds;
          if (c.statements.remaining) {
            expected.clear();
            for (const Row& row : kRows) {
              if (c.holds.count(row.id) == 0) expected.insert(row.id);
            }
          }
          const std::string& answer = answers[c.at + *c.statements.rows];
          EXPECT_EQ(Ids(answer), expected) << c.label << "\n" << first << answer;
        }
        if (c.statements.calls) {
          for (size_t i = 0; i < std::size(kRows); ++i) {
            const std::string expected = c.holds.count(kRows[i].id) != 0 ? "1" : "0";
            EXPECT_EQ(Trimmed(answers[c.at + *c.statements.calls + i]), expected)
                << c.label << ", row " << kRows[i].id << "\n" << first;
          }
        }
      }
    }
    // Some short condition is small enough to give rows.
    if (&sizes == &kShortSizes) {
      EXPECT_GT(with_rows, 0) << form.name << ": no condition gave rows";
    }
  }

  std::string dir_;
  std::unique_ptr<kvtest::LiveServer> server_;
};

TEST_F(KvSqlConditionSizes, Where) { RunForm(kForms[0], kShortSizes); }
TEST_F(KvSqlConditionSizes, WhereLongest) { RunForm(kForms[0], kLongSizes); }
TEST_F(KvSqlConditionSizes, Having) { RunForm(kForms[1], kShortSizes); }
TEST_F(KvSqlConditionSizes, HavingLongest) { RunForm(kForms[1], kLongSizes); }
TEST_F(KvSqlConditionSizes, Update) { RunForm(kForms[2], kShortSizes); }
TEST_F(KvSqlConditionSizes, UpdateLongest) { RunForm(kForms[2], kLongSizes); }
TEST_F(KvSqlConditionSizes, Delete) { RunForm(kForms[3], kShortSizes); }
TEST_F(KvSqlConditionSizes, DeleteLongest) { RunForm(kForms[3], kLongSizes); }
TEST_F(KvSqlConditionSizes, MethodBody) { RunForm(kForms[4], kShortSizes); }
TEST_F(KvSqlConditionSizes, MethodBodyLongest) { RunForm(kForms[4], kLongSizes); }

}  // namespace
