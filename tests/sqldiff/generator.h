// The seeded statement generator: each statement written in both dialects, inside what
// both define (see dialect.h for where they differ and how each difference is handled).
#ifndef KORVANE_TESTS_SQLDIFF_GENERATOR_H
#define KORVANE_TESTS_SQLDIFF_GENERATOR_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dialect.h"
#include "fixture.h"

namespace sqldiff {

// One piece of statement text in both dialects.
struct Sql {
  std::string kv;
  std::string lite;
};

struct Statement {
  enum Kind { kQuery, kChange };
  Kind kind = kQuery;
  std::string feature;  // what it exercises, for the run's tally
  Sql text;
  // Ordered queries: the result columns holding the sort keys, and the window LIMIT and
  // OFFSET cut out of the rows that `full` (SQLite, without them) gives.
  bool ordered = false;
  std::vector<int> keys;
  int64_t offset = 0;
  int64_t limit = -1;
  std::string full;
  // A data change: the class whose rows are read back before the rollback.
  int table = -1;
  // Statements both engines run first (a selection filled, a change made), each in its
  // dialect; the query then reads what they left, and everything is rolled back.
  std::vector<Sql> before;
  // A statement the documented dialect refuses: Korvane must fail with this code (as in
  // "NOT_GROUPBY_EXPR"), and SQLite is not asked.
  std::string refusal;
};

class Generator {
 public:
  Generator(const Fixture& fixture, uint64_t seed);
  Statement Next();
  // How often each dialect difference shaped a statement.
  const std::array<int, kDifferenceCount>& uses() const { return uses_; }

 private:
  struct Source;
  struct Scope;

  Statement Query();
  Statement Change();
  Statement Insert(int table);
  Statement Update(int table);
  Statement Delete(int table);

  void From(Scope* scope);
  void PlainSelect(Scope* scope, Statement* st);
  void AggregateSelect(Scope* scope, Statement* st);
  void GroupedSelect(Scope* scope, Statement* st);
  Sql Where(Scope* scope);
  Sql Condition(Scope* scope, int depth, bool negated);
  Sql Predicate(Scope* scope, bool negated);
  Sql PlainPredicate(Scope* scope);
  Sql TruthTest(Scope* scope);
  Sql Expression(Scope* scope, Type type, int depth);
  Sql Column(Scope* scope, Type type, bool main_only = false, bool allow_paths = true);
  Sql Literal(Type type);
  Sql Aggregate(Scope* scope, std::string* feature, Type* result, bool fold_paths = false);
  Sql PlainAggregate(Scope* scope, std::string* feature, Type* result);
  Sql ChangeSource(Scope* scope, int table);
  Sql ChangeFilter(Scope* scope, int table);

  Sql Use(Difference d, Sql sql) {
    ++uses_[d];
    return sql;
  }

  const Fixture& fixture_;
  Random random_;
  std::array<int, kDifferenceCount> uses_{};
  int inserted_ = 0;
};

// The SELECT that reads back every row of a class after a change, in both dialects.
Sql ReadBack(const Table& table);

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_GENERATOR_H
