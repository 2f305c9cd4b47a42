// Plan generation of the predicates past plain comparisons: entry-point dictionary lookups,
// an object against its identifier text, relationship membership and IS OF.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/sqlerrors.h"

using namespace sqlplan;

namespace {

SqlFromItem* ColumnItem(const SqlNode* node) {
  return node != nullptr && node->kind == kSqlNodeColumn ? static_cast<SqlFromItem*>(node->column.source) : nullptr;
}

bool IsColumn(const SqlNode* node) { return ColumnItem(node) != nullptr; }

void Destroy(SqlPlanLink*& list) {
  SqlPlanLink::destroyList(list);
  list = nullptr;
}

// A column read through a navigation path: the path's steps, appended to `list`, which
// leave the column's object in its variable's register. A path still to be resolved, or
// one that continues a method call's result, is not compiled here.
KvStatus WalkPath(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list) {
  if (node->column.path != nullptr || node->column.base != nullptr) return STS_KORVANE_NOTIMPLEMENTED;
  if (node->column.navigation == nullptr) return STS_KORVANE_SUCCESS;
  SqlPlanLink* steps = nullptr;
  SqlPathResult path;
  const KvStatus st = sqlCompilePath(gen, node->column.navigation, ColumnItem(node), &steps, &path);
  if (st != STS_KORVANE_SUCCESS) {
    Destroy(steps);
    return st;
  }
  *list = sqlPlanAppend(*list, steps);
  return st;
}

struct EntryRow {
  int32_t predicate;
  int32_t opcode;
};
constexpr EntryRow kEntryOpcodes[] = {{kSqlEntryEq, kOpEntryPointEqual},
                                      {kSqlEntryNe, kOpEntryPointNotEqual},
                                      {kSqlEntryLike, kOpEntryPointLike},
                                      {kSqlEntryNotLike, kOpEntryPointNotLike}};

// The dictionary of an attribute (at most one) and whether it compares keys by case.
KvStatus ReadCaseSensitivity(KvContext* connection, KvOid attribute, int32_t* case_sensitive) {
  KvSize count = 1;
  KvOid dictionary = 0;
  KvStatus st = KvCtxGetSuccessors(connection, &count, &dictionary, attribute, "KvEntryPoint");
  if (!KV_STS_SUCCESS(st)) return st;
  if (count < 1 || dictionary == 0) return STS_KORVANE_ERROR;
  KvType type = 0;
  KvSize rank = 0;
  KvSize size = sizeof(int32_t);
  int32_t value = 0;
  st = KvCtxGetValue(connection, dictionary, "KvCaseSensitive", &type, &value, &rank, &size, nullptr);
  if (KV_STS_SUCCESS(st)) *case_sensitive = value;
  return st;
}

// An object identifier written as text: hexadecimal after "0x" (either case), else decimal;
// digits past decimal ones (the checker takes "1A" as an identifier) read as hexadecimal.
KvOid ReadObjectId(const char* text) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<KvOid>(strtoul(text + 2, nullptr, 16));
  const char* end = text;
  while (isdigit(static_cast<unsigned char>(*end))) ++end;
  return static_cast<KvOid>(strtoul(text, nullptr, isxdigit(static_cast<unsigned char>(*end)) ? 16 : 10));
}

// One end of an inverse navigation: a column gives its object register and relationship,
// anything else its value register (compiled into `list`).
KvStatus InverseEnd(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, SqlInverseEnd* end) {
  if (IsColumn(node) && node->column.property != 0) {
    const KvStatus st = WalkPath(gen, node, list);
    if (st != STS_KORVANE_SUCCESS) return st;
    end->object_register = ColumnItem(node)->reg;
    end->relationship = node->column.property;
    end->class_oid = node->column.value_class;
    return STS_KORVANE_SUCCESS;
  }
  SqlTypeDesc type{};
  return sqlCompileExpression(gen, node, list, &end->value_register, &type);
}

}  // namespace

KvStatus sqlCompileEntryPointPredicate(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list) {
  int32_t opcode = -1;
  for (const EntryRow& row : kEntryOpcodes) {
    if (row.predicate == p->op) opcode = row.opcode;
  }
  SqlNode* column = p->left_operand;
  SqlNode* key = p->right_operand;
  if (opcode < 0 || !IsColumn(column) || key == nullptr) return STS_KORVANE_ERROR;
  SqlPlanLink* key_list = nullptr;
  KvStatus st = WalkPath(gen, column, &key_list);
  if (st != STS_KORVANE_SUCCESS) return st;
  SqlFromItem* item = ColumnItem(column);
  const KvOid class_oid = sqlFromItemClass(item);
  if (class_oid == 0 || (key->kind != kSqlNodeConstant && key->kind != kSqlNodeVariable)) {
    Destroy(key_list);
    return STS_KORVANE_ERROR;
  }
  // The key: a text literal as a constant, a variable of a method body by its register,
  // bound before the lookup; a variable that is a LIKE pattern is made one as it runs.
  int32_t key_register = 0;
  SqlTypeDesc type{};
  st = key->kind == kSqlNodeVariable ? sqlCompileExpression(gen, key, &key_list, &key_register, &type)
                                     : sqlCompileConstant(gen, key, &key_list, &key_register, &type, false);
  const bool pattern = opcode == kOpEntryPointLike || opcode == kOpEntryPointNotLike;
  if (KV_STS_SUCCESS(st) && pattern && key->kind == kSqlNodeVariable) {
    st = sqlCompileRunTimeLikePattern(gen, key_register, p->like_escape, &key_list, &key_register);
  }
  if (!KV_STS_SUCCESS(st)) {
    Destroy(key_list);
    return st;
  }
  auto* scan = new SqlEntryPointScanOp(opcode, item->reg, key_register, column->column.property, class_oid);
  st = ReadCaseSensitivity(sqlContextConnection(gen->ctx), column->column.property, &scan->case_sensitive);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(key_list);
    delete scan;
    return st;
  }
  *list = sqlPlanAppend(*list, key_list);
  *list = sqlPlanAdd(*list, scan);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileOidComparison(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list) {
  const bool column_left = IsColumn(p->left_operand);
  SqlNode* column = column_left ? p->left_operand : p->right_operand;
  SqlNode* text = column_left ? p->right_operand : p->left_operand;
  if (!IsColumn(column) || text == nullptr || text->kind != kSqlNodeConstant || text->constant.value.bytes == nullptr) {
    return STS_KORVANE_ERROR;
  }
  const KvOid id = ReadObjectId(text->constant.value.bytes);
  if (column->column.property != 0) {
    // A relationship: membership of the object in its successors.
    char* digits = static_cast<char*>(sqlContextAlloc(gen->ctx, 24));
    snprintf(digits, 24, "0%" PRIX32, static_cast<uint32_t>(id));
    SqlNode* literal = sqlNewStringConstant(gen->ctx, digits, static_cast<int32_t>(strlen(digits)), 1);
    SqlConditionNode rewritten = *p;
    rewritten.op = kSqlAnyIn;
    rewritten.left_operand = literal;
    rewritten.right_operand = column;
    return sqlCompileRelationshipPredicate(gen, &rewritten, list);
  }
  // The object itself: a navigation step from its register to itself through the
  // identifier, which lets the row through only for that object.
  const KvStatus st = WalkPath(gen, column, list);
  if (st != STS_KORVANE_SUCCESS) return st;
  SqlFromItem* item = ColumnItem(column);
  auto* step = new SqlNavigateOp(sqlContextConnection(gen->ctx), item->reg, item->reg,
                                 sqlContextNextNavigation(gen->ctx), id);
  step->from_register = gen->from_register;
  *list = sqlPlanAdd(*list, step);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileRelationshipPredicate(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list) {
  if (p->op < kSqlSomeNotIn || p->op > kSqlNotAnyIn) return STS_KORVANE_ERROR;
  SqlPlanLink* operands = nullptr;
  SqlInverseEnd a;
  SqlInverseEnd b;
  KvStatus st = InverseEnd(gen, p->left_operand, &operands, &a);
  if (KV_STS_SUCCESS(st)) st = InverseEnd(gen, p->right_operand, &operands, &b);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(operands);
    return st;
  }
  auto* op = new SqlInverseNavigateOp(a, p->op - kSqlSomeNotIn, b);
  op->from_register = gen->from_register;
  *list = sqlPlanAppend(*list, operands);
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileIsOfClass(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list) {
  SqlNode* column = p->left_operand;
  const SqlNode* classes = p->right_operand;
  if (!IsColumn(column) || classes == nullptr || classes->kind != kSqlNodeConstant ||
      classes->constant.type != kSqlClassList) {
    return STS_KORVANE_ERROR;
  }
  // The objects tested: the variable's, or those its path reaches.
  const KvStatus st = WalkPath(gen, column, list);
  if (st != STS_KORVANE_SUCCESS) return st;
  const auto* ids = reinterpret_cast<const KvOid*>(classes->constant.value.bytes);
  std::vector<KvOid> list_of_classes(ids, ids + classes->constant.length);
  const int32_t opcode = p->op == kSqlIsOf ? kOpClassListScan : kOpClassListNotScan;
  *list = sqlPlanAdd(*list, new SqlClassScanOp(opcode, ColumnItem(column)->reg, 0, nullptr, false,
                                               std::move(list_of_classes)));
  return STS_KORVANE_SUCCESS;
}
