// Plan generation of expressions: constants, columns, arithmetic and built-in functions.
#include <cstring>

#include "kvobjects/attrmeta.h"
#include "kvobjects/statement.h"
#include "kvsql/expressions.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/run_plan.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/valuenode.h"

using namespace sqlplan;

namespace {

constexpr int32_t kTypeString = 14;
constexpr int32_t kTypeObject = 1;
constexpr int32_t kTypeRelationship = 64;
constexpr int32_t kTypeNull = 4;
constexpr int32_t kTypeLong = 50;
constexpr int32_t kTypeInteger = 46;
constexpr int32_t kTypeDouble = 18;
constexpr int32_t kSuccessorTextSize = 18;

// Pseudo-attributes and the instruction that reads each.
constexpr KvOid kPseudoClassId = 13;
constexpr KvOid kPseudoClassName = 12;
constexpr KvOid kPseudoOther = 11;

// Function kinds whose result type is the first argument's or the node's.
constexpr int32_t kTypeOfNode = -1;
constexpr int32_t kTypeOfArgument = -2;
constexpr int32_t kTypeOfElement = -3;
constexpr int32_t kTypeOfAggregate = -4;

struct FunctionRow {
  int32_t kind;
  int32_t opcode;
  int32_t list_opcode;  // the form over a list argument (0: the same)
  int32_t type;
};

// Function kind → instruction and result type.
constexpr FunctionRow kFunctions[] = {
    {0, kOpCount, kOpElementCount, kTypeLong},
    {1, kOpCount, 0, kTypeLong},  // CARDINALITY: an attribute operator
    {2, kOpCountRows, 0, kTypeLong},
    {3, kOpLengthBytes, 0, kTypeInteger},
    {5, kOpLengthChars, 0, kTypeInteger},
    {7, kOpSubstrBytes, 0, kTypeString},
    {9, kOpSubstrChars, 0, kTypeString},
    {10, kOpUpper, 0, kTypeString},
    {11, kOpLower, 0, kTypeString},
    {12, kOpRtrim, 0, kTypeString},
    {13, kOpLtrim, 0, kTypeString},
    {14, kOpConcat, 0, kTypeString},
    {15, kOpMod, 0, kTypeOfNode},
    {16, kOpInstrBytes, 0, kTypeLong},
    {18, kOpInstrChars, 0, kTypeLong},
    {19, kOpMin, kOpListMin, kTypeOfAggregate},
    {20, kOpMax, kOpListMax, kTypeOfAggregate},
    {21, kOpSum, kOpListSum, kTypeOfAggregate},
    {22, kOpAvg, kOpListAvg, kTypeOfAggregate},
    {23, kOpElement, 0, kTypeOfElement},
    {24, kOpSublist, 0, kTypeOfArgument},
    {25, kOpSubscript, 0, kTypeOfElement},
    {27, kOpRef, 0, kTypeObject},
    {28, kOpCast, 0, kTypeOfNode},
    {29, 128, 0, kTypeObject},
    {30, kOpExtract, 0, kTypeInteger},
};

void Destroy(SqlPlanLink*& list) {
  SqlPlanLink::destroyList(list);
  list = nullptr;
}

void SetType(SqlTypeDesc* type, int32_t code, int32_t size = 0) {
  *type = SqlTypeDesc{};
  type->type = code;
  type->max_size = size;
  type->encoding = 1;
}

char* CopyText(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

SqlFromItem* ColumnItem(const SqlNode* node) { return static_cast<SqlFromItem*>(node->column.source); }

// The element type of a list type code (the type itself otherwise).
int32_t ElementType(int32_t code) { return sqltype::IsList(code) ? sqltype::ListElement(code) : code; }

// A navigation from a variable to itself through no relationship: during column
// evaluation it gives the variable's object; elsewhere it lets every row pass.
KvStatus CompileObjectItself(SqlPlanGen* gen, SqlFromItem* item, SqlPlanLink** list, int32_t* reg,
                             SqlTypeDesc* type, const SqlNode* node) {
  auto* value = new SqlValue;
  value->setNull();
  value->declaredType = kTypeObject;
  *reg = sqlConstantAdd(value, &gen->constants);
  auto* op = new SqlNavigateOp(sqlContextConnection(gen->ctx), item->reg, item->reg,
                               sqlContextNextNavigation(gen->ctx), 0);
  op->from_register = gen->from_register;
  op->value_register = static_cast<uint16_t>(*reg);
  SetType(type, kTypeString, kSuccessorTextSize);
  op->resultType() = *type;
  op->setText(CopyText(node->column.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

int32_t sqlPlanNewValueRegister(SqlPlanGen* gen, int32_t encoding) {
  auto* value = new SqlValue;
  value->encoding = encoding;
  return sqlConstantAdd(value, &gen->constants);
}

SqlFunctionCode sqlFunctionOpcode(int32_t kind, bool list_argument, int32_t node_type) {
  for (const FunctionRow& row : kFunctions) {
    if (row.kind != kind) continue;
    const int32_t opcode = list_argument && row.list_opcode != 0 ? row.list_opcode : row.opcode;
    return {opcode, row.type == kTypeOfNode ? node_type : row.type};
  }
  return {kOpEndOfList, kTypeNull};
}

KvStatus sqlCompileConstant(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type,
                            bool fresh) {
  SqlValue* value = sqlValueFromNode(node);
  if (value == nullptr) return STS_KORVANE_MEMORYFAULT;
  SetType(type, sqlNodeType(node), node->constant.length);
  value->isConstant = !fresh;
  int32_t shared = fresh ? 0 : sqlConstantFind(value, gen->constants);
  if (shared != 0) {
    delete value;
    *reg = shared;
  } else {
    *reg = sqlConstantAdd(value, &gen->constants);
  }
  auto* op = new SqlVariableOp(*reg);
  op->shared_constant = shared != 0 ? 1 : 0;
  op->setText(CopyText(node->constant.name));
  op->resultType() = *type;
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileColumn(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlColumnPayload& column = node->column;
  gen->constant_select_list = false;
  SqlFromItem* item = ColumnItem(node);
  if (item == nullptr || column.path != nullptr || column.base != nullptr) {
    // Navigation paths and columns of method results come with the path compiler.
    return STS_KORVANE_NOTIMPLEMENTED;
  }
  int32_t opcode = kOpAttribute;
  if (column.working_type == kTypeRelationship) opcode = kOpSuccessor;
  if (column.property == 0 && column.working_type != kTypeObject) {
    // OID: the variable's own object, shown as its identifier.
    return CompileObjectItself(gen, item, list, reg, type, node);
  }
  if (column.working_type == kTypeObject) {
    *reg = sqlPlanNewValueRegister(gen);
    SetType(type, kTypeObject);
    type->class_id = column.owner_class;
    auto* copy = new SqlCopyOp(kOpCopy, *reg, item->reg);
    copy->resultType() = *type;
    *list = sqlPlanAdd(*list, copy);
    return STS_KORVANE_SUCCESS;
  }
  SetType(type, opcode == kOpSuccessor ? kTypeString : column.attribute_type,
          opcode == kOpSuccessor ? kSuccessorTextSize : 0);
  *reg = sqlPlanNewValueRegister(gen, column.encoding != 0 ? column.encoding : 1);
  auto* op = new SqlAttributeOp(opcode, item->reg, *reg, column.property, 1);
  op->list_type = sqltype::IsList(column.attribute_type) ? 1 : 0;
  op->encoding = column.encoding != 0 ? column.encoding : 1;
  if (opcode == kOpSuccessor) {
    // The successor's identifier as text.
  } else if (column.property == kPseudoClassId || column.property == kPseudoClassName ||
             column.property == kPseudoOther) {
    op->setOpcode(column.property == kPseudoClassId ? kOpClassIdText
                                                    : column.property == kPseudoClassName ? kOpClassName : 146);
    type->type = kTypeString;
  } else {
    KvContext* connection = sqlContextConnection(gen->ctx);
    type->type = connection != nullptr ? sqlAttributeColumnType(connection, column.property) : kTypeString;
    type->type = ElementType(type->type);
    if (type->type == kTypeString || type->type == KV_NUMERIC || type->type == KV_NUMERIC_LIST ||
        sqlPlanIsBinaryType(type->type)) {
      int32_t precision = 0;
      int32_t scale = 0;
      int32_t size = 0;
      if (connection != nullptr &&
          KV_STS_SUCCESS(KvAttributeTypeInfo(connection, column.property, &precision, &scale, &size, nullptr))) {
        op->precision = static_cast<uint8_t>(precision);
        op->scale = static_cast<uint8_t>(scale);
        op->extra = size;
        type->setPrecisionScale(precision, scale);
        type->max_size = size;
      }
    }
  }
  if (type->type == kTypeRelationship) type->type = kTypeObject;
  type->encoding = op->encoding;
  op->resultType() = *type;
  op->setText(CopyText(column.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileOperator(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlOperatorPayload& op = node->op;
  SqlPlanLink* left = nullptr;
  SqlPlanLink* right = nullptr;
  int32_t left_reg = 0;
  int32_t right_reg = 0;
  SqlTypeDesc left_type{};
  SqlTypeDesc right_type{};
  KvStatus st = sqlCompileExpression(gen, op.left, &left, &left_reg, &left_type);
  if (KV_STS_SUCCESS(st) && op.form == kSqlBinary) st = sqlCompileExpression(gen, op.right, &right, &right_reg, &right_type);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(left);
    Destroy(right);
    return st;
  }
  *reg = sqlPlanNewValueRegister(gen);
  SqlArithmeticOp* arithmetic = nullptr;
  if (op.form == kSqlBinary) {
    const int32_t code = sqlArithmeticCode(op.op);
    SetType(type, 0);
    sqlNumericResultPrecision(&left_type, &right_type, code, type);
    arithmetic = new SqlArithmeticOp(*reg, left_reg, code, right_reg);
  } else {
    *type = left_type;
    arithmetic = new SqlArithmeticOp(*reg, left_reg, kSqlNegate);
  }
  arithmetic->resultType() = *type;
  arithmetic->setText(CopyText(op.name));
  *list = sqlPlanAppend(*list, left);
  *list = sqlPlanAppend(*list, right);
  *list = sqlPlanAdd(*list, arithmetic);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileFunctionCall(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                SqlTypeDesc* type) {
  const SqlFunctionPayload& function = node->function;
  const SqlValueItem* first = function.arguments;
  const SqlNode* first_node = first != nullptr ? static_cast<const SqlNode*>(first->item) : nullptr;
  const bool list_argument = first_node != nullptr && sqlNodeIsList(first_node);
  const SqlFunctionCode code = sqlFunctionOpcode(function.function, list_argument, function.result.code());
  const bool row_aggregate = code.opcode >= kOpMin && code.opcode <= kOpAvg;
  if (function.function == 26 || function.function == 31 || function.function == 1 || row_aggregate ||
      function.level != 0) {
    // LIST, LOOKUP, CARDINALITY and the row aggregates come with the aggregate compiler.
    return STS_KORVANE_NOTIMPLEMENTED;
  }
  *reg = sqlPlanNewValueRegister(gen);
  if (code.opcode == kOpCountRows) gen->constant_select_list = false;
  constexpr int kMaxOperands = 6;
  int32_t operands[kMaxOperands] = {};
  SqlTypeDesc types[2]{};
  int count = 0;
  SqlPlanLink* arguments = nullptr;
  // COUNT of a plain column counts rows, as COUNT(*) does.
  const bool counts_rows = code.opcode == kOpCountRows;
  for (const SqlValueItem* cell = counts_rows ? nullptr : first; cell != nullptr && count < kMaxOperands;
       cell = cell->next) {
    SqlPlanLink* argument = nullptr;
    SqlTypeDesc argument_type{};
    const KvStatus st =
        sqlCompileExpression(gen, static_cast<SqlNode*>(cell->item), &argument, &operands[count], &argument_type);
    if (!KV_STS_SUCCESS(st)) {
      Destroy(argument);
      Destroy(arguments);
      return st;
    }
    if (count < 2) types[count] = argument_type;
    ++count;
    arguments = sqlPlanAppend(arguments, argument);
  }
  SetType(type, code.type);
  type->class_id = function.class_id;
  switch (code.type) {
    case kTypeOfArgument:
      *type = types[0];
      break;
    case kTypeOfElement:
      *type = types[0];
      type->type = ElementType(types[0].type);
      break;
    default:
      break;
  }
  switch (code.opcode) {
    case kOpConcat:
      type->max_size = types[0].max_size + types[1].max_size;
      break;
    case kOpSubstrBytes:
    case kOpSubstrChars:
    case kOpUpper:
    case kOpLower:
    case kOpLtrim:
    case kOpRtrim:
      type->max_size = types[0].max_size;
      break;
    case kOpCast:
      if (code.type == kTypeString) {
        const int32_t from = types[0].type;
        type->max_size = from == kTypeString ? types[0].max_size
                                             : (from == KV_NUMERIC || from == kTypeLong || from == kTypeInteger ||
                                                from == kTypeDouble)
                                                   ? 40
                                                   : 28;
      }
      type->setPrecisionScale(function.precision, function.scale);
      break;
    default:
      break;
  }
  auto* op = new SqlFunctionOp(code.opcode, *reg, count, operands);
  op->resultType() = *type;
  op->setText(CopyText(function.name));
  *list = sqlPlanAppend(*list, arguments);
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileExpression(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  if (node == nullptr) return STS_KORVANE_ERROR;
  switch (node->kind) {
    case kSqlNodeConstant:
      return sqlCompileConstant(gen, node, list, reg, type, false);
    case kSqlNodeColumn:
      return sqlCompileColumn(gen, node, list, reg, type);
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      return sqlCompileOperator(gen, node, list, reg, type);
    case kSqlNodeFunction:
      return sqlCompileFunctionCall(gen, node, list, reg, type);
    case kSqlNodeVariable: {
      const SqlDeclaration* declaration = node->variable.declaration;
      if (declaration == nullptr) return STS_KORVANE_ERROR;
      return STS_KORVANE_NOTIMPLEMENTED;  // variables come with stored-method bodies
    }
    case kSqlNodeObjectList:
    case kSqlNodeMethodCall:
      return STS_KORVANE_NOTIMPLEMENTED;
    default:
      return STS_KORVANE_ERROR;
  }
}
