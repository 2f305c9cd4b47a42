// The statement kinds that the grammar actions set on a statement context, and the
// interface's statement type (SqlStatementType) that a parse reports for each.
#ifndef KVSQL_STATEMENT_KINDS_H
#define KVSQL_STATEMENT_KINDS_H

#include <cstdint>

enum SqlStatementKind : int32_t {
  kSqlKindQueryInBlock = 0,
  kSqlKindBlockStatement = 1,
  kSqlKindAssignment = 2,
  kSqlKindPrint = 3,
  kSqlKindForLoop = 4,
  kSqlKindIf = 5,
  kSqlKindReturn = 7,
  kSqlKindLeave = 8,
  kSqlKindSignal = 9,
  kSqlKindResignal = 10,
  kSqlKindWhile = 11,
  kSqlKindLoop = 12,
  kSqlKindRepeat = 13,
  kSqlKindSelect = 14,
  kSqlKindCommit = 17,
  kSqlKindRollback = 18,
  kSqlKindDelete = 19,
  kSqlKindInsert = 20,
  kSqlKindUpdate = 21,
  kSqlKindCreate = 22,
  kSqlKindCall = 23,
  kSqlKindIterate = 24,
  kSqlKindCallAlternative = 25,
  kSqlKindListAdd = 27,
  kSqlKindListAddAll = 28,
  kSqlKindListInsert = 29,
  kSqlKindListRemove = 30,
  kSqlKindSetTransaction = 32,
  kSqlKindSetMemoryQuota = 33,
  kSqlKindDropSelection = 34,
  kSqlKindAlterAdd = 35,
  kSqlKindAlterDrop = 36,
  kSqlKindAlterAlter = 37,
  kSqlKindDrop = 38,
  kSqlKindEvent = 39,
  kSqlKindCompile = 40,
  kSqlKindExpressionStatement = 41,
};

struct SqlKindType {
  int32_t kind;
  int32_t type;
};

// The statement type of each kind that a parse can end with; every other kind is 1.
inline constexpr SqlKindType kSqlKindTypes[] = {
    {kSqlKindBlockStatement, 18}, {kSqlKindSelect, 2},         {kSqlKindCommit, 6},        {kSqlKindRollback, 7},
    {kSqlKindDelete, 9},          {kSqlKindInsert, 10},        {kSqlKindUpdate, 8},        {kSqlKindCreate, 15},
    {kSqlKindCall, 17},           {kSqlKindCallAlternative, 17}, {kSqlKindSetTransaction, 3}, {kSqlKindSetMemoryQuota, 4},
    {kSqlKindDropSelection, 5},   {kSqlKindAlterAdd, 11},      {kSqlKindAlterDrop, 12},    {kSqlKindAlterAlter, 13},
    {kSqlKindDrop, 14},           {kSqlKindEvent, 16},         {kSqlKindCompile, 19},
};

constexpr int32_t sqlStatementTypeOfKind(int32_t kind) {
  for (const SqlKindType& row : kSqlKindTypes) {
    if (row.kind == kind) return row.type;
  }
  return 1;
}

#endif  // KVSQL_STATEMENT_KINDS_H
