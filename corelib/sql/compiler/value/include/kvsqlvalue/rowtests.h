// What a plan does with the values of a row, shared by the client's operators and the
// development server's interpreter: the comparisons and membership tests of a row test,
// the arithmetic of an arithmetic node, and element access to list cells.
#ifndef KVSQLVALUE_ROWTESTS_H
#define KVSQLVALUE_ROWTESTS_H

#include <cstdint>

#include "kvsqlvalue/like.h"
#include "kvsqlvalue/sqlvalue.h"

// Row tests, numbered as the plan's comparison opcodes.
enum SqlRowComparison : int32_t {
  kSqlRowEqual = 10,
  kSqlRowNotEqual = 11,
  kSqlRowLess = 12,
  kSqlRowLessEqual = 13,
  kSqlRowGreater = 14,
  kSqlRowGreaterEqual = 15,
  kSqlRowIn = 90,
  kSqlRowNotIn = 91,
};

// Whether a row passes `comparison` of two values (three-valued: a NULL or values that
// cannot be compared pass no comparison). IN and NOT IN test membership in the right
// value's elements, a scalar counting as a list of one; a NULL is in no list and out of
// none.
bool sqlRowComparison(int32_t comparison, const SqlValue* left, const SqlValue* right);

// The order of two values under an ORDER BY or DISTINCT key: 1 when `first` sorts after
// `second`, -1 before, 0 when they are equal. Values that cannot be compared (NULL) sort
// by their type codes, two of one code being equal.
int sqlOrderCompare(const SqlValue* first, const SqlValue* second);

// LIKE (`like`) or NOT LIKE of a text against a translated pattern; a value that is no
// text passes neither.
bool sqlRowPatternTest(bool like, const SqlValue* text, const SqlValue* pattern);

// The arithmetic node's operation (sqltypes.h: add, subtract, negate, multiply, divide)
// into `result`. A missing operand, a negation of a value that is no number and a
// division by 0 or by a value that is no number give NULL. The failure is returned
// (NUMERICOVERFLOW and the like); `fault` receives a cast failure's message arguments.
KvStatus sqlArithmeticOperation(SqlValue* result, int32_t operation, const SqlValue* left, const SqlValue* right,
                                SqlValueFault* fault);

// Whether a value is a list whose elements can be stepped through.
bool sqlIsListValue(const SqlValue* value);

// Element i of a list cell as a scalar cell, without changing the list (its data are
// borrowed for as long as the reader lives).
class SqlElementReader {
 public:
  explicit SqlElementReader(const SqlValue* list) : list_(list) {}
  ~SqlElementReader();
  SqlElementReader(const SqlElementReader&) = delete;
  SqlElementReader& operator=(const SqlElementReader&) = delete;
  uint32_t count() const;
  // Null past the end.
  const SqlValue* at(uint32_t i);

 private:
  void detach();
  const SqlValue* list_;
  SqlValue view_;
};

#endif  // KVSQLVALUE_ROWTESTS_H
