// Plan generation of expressions: constants, columns, arithmetic and built-in functions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/statement.h"
#include "kvsql/expressions.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/run_plan.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/valuenode.h"
#include "kvsql/constants.h"
#include "plangen_support.h"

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

// Function kinds compiled apart from the table.
constexpr int32_t kFunctionCardinality = 1;
constexpr int32_t kFunctionMin = 19;
constexpr int32_t kFunctionAvg = 22;
constexpr int32_t kFunctionListConstructor = 26;
constexpr int32_t kFunctionLookup = 31;

// Function kinds whose result type is the first argument's or the node's.
constexpr int32_t kTypeOfNode = -1;
constexpr int32_t kTypeOfArgument = -2;
// These four are negative so that they cannot be mistaken for the type codes above, which are
// positive. FunctionResultType replaces the last three by a type derived from the first argument;
// kTypeOfNode is already resolved in sqlFunctionOpcode.
constexpr int32_t kTypeOfElement = -3;
constexpr int32_t kTypeOfAggregate = -4;

// A row ties a function kind to its instruction. A negative type is a rule for deriving the result
// type rather than a type code.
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

// Tells sqlCompileFunctionCall whether an argument walks a relationship, in which case an
// aggregate has to be wrapped around the walk instead of being added after it. An empty list gives
// false.
bool HasNavigation(const SqlPlanLink* list) {
  for (; list != nullptr; list = list->next) {
    if (list->op->opcode() == kOpNavigate) return true;
  }
  return false;
}

// Takes the link by reference and nulls it, so that an error path cannot leave its caller with a
// pointer to freed instructions.
void Destroy(SqlPlanLink*& list) {
  SqlPlanLink::destroyList(list);
  list = nullptr;
}


// The result is null for a column that belongs to no FROM item, for example one read from a
// computed base, so callers test it before using its register.
SqlFromItem* ColumnItem(const SqlNode* node) { return static_cast<SqlFromItem*>(node->column.source); }

// The element type of a list type code (the type itself otherwise).
int32_t ElementType(int32_t code) { return sqltype::IsList(code) ? sqltype::ListElement(code) : code; }

// A navigation from a variable to itself through no relationship: during column
// evaluation it gives the variable's object; elsewhere it lets every row pass.
KvStatus CompileObjectItself(SqlPlanGen* gen, SqlFromItem* item, SqlPlanLink** list, int32_t* reg,
                             SqlTypeDesc* type, const SqlNode* node) {
  // The register starts as a NULL declared as an object, while the column type reported below is
  // text of 18, because the object is shown as its identifier.
  auto* value = new SqlValue;
  value->setNull();
  value->declaredType = kTypeObject;
  *reg = sqlConstantAdd(value, &gen->constants);
  auto* op = new SqlNavigateOp(sqlContextConnection(gen->ctx), item->reg, item->reg,
                               sqlContextNextNavigation(gen->ctx), 0);
  op->from_register = gen->from_register;
  op->value_register = static_cast<uint16_t>(*reg);
  sqlPlanSetType(type, kTypeString, kSuccessorTextSize);
  op->resultType() = *type;
  op->setText(sqlPlanCopyText(node->column.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// Declared ahead because sqlCompileColumn needs it, while its own body calls sqlCompileExpression,
// which leads back to sqlCompileColumn for nested bases.
KvStatus ColumnObjectRegister(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* object,
                              uint8_t* navigation_code);

// A parameter or variable: the register its declaration was given; inside a condition
// it is bound for the predicate that reads it.
KvStatus CompileVariable(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlDeclaration* declaration = node->variable.declaration;
  if (declaration == nullptr) return STS_KORVANE_ERROR;
  // Registers are given to declarations by the generator of method bodies.
  if (declaration->reg <= 0) return STS_KORVANE_NOTIMPLEMENTED;
  *reg = declaration->reg;
  sqlPlanSetType(type, declaration->type.code());
  type->class_id = declaration->class_id;
  // Outside a condition no instruction is added: the caller reads the declaration's register
  // directly.
  if (gen->in_condition) {
    auto* op = new SqlVariableOp(*reg);
    op->variable_flag = 1;
    op->resultType() = *type;
    *list = sqlPlanAdd(*list, op);
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Registers are entries of the generator's constant chain, so a slot for a computed result is made
// by adding an empty value there. The chain keeps the value; the caller gets its number.
int32_t sqlPlanNewValueRegister(SqlPlanGen* gen, int32_t encoding) {
  auto* value = new SqlValue;
  value->encoding = encoding;
  return sqlConstantAdd(value, &gen->constants);
}

// Searches the table by kind. Kind 19 over a list gives kOpListMin, otherwise kOpMin; kind 25 has
// 0 as its list form and so stays kOpSubscript in both cases. The returned type may still be one
// of the negative rules.
SqlFunctionCode sqlFunctionOpcode(int32_t kind, bool list_argument, int32_t node_type) {
  for (const FunctionRow& row : kFunctions) {
    if (row.kind != kind) continue;
    const int32_t opcode = list_argument && row.list_opcode != 0 ? row.list_opcode : row.opcode;
    return {opcode, row.type == kTypeOfNode ? node_type : row.type};
  }
  // Kinds without a row end here. Kinds 26 and 31 have none, which is why sqlCompileFunctionCall
  // branches to their own compilers before asking for an opcode.
  return {kOpEndOfList, kTypeNull};
}

// With fresh set, the value gets a register of its own and is not marked constant, so no other use
// of the same literal is tied to it. Without it, equal constants share one register.
KvStatus sqlCompileConstant(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type,
                            bool fresh) {
  SqlValue* value = sqlValueFromNode(node);
  if (value == nullptr) return STS_KORVANE_MEMORYFAULT;
  sqlPlanSetType(type, sqlNodeType(node), node->constant.length);
  value->isConstant = !fresh;
  // A result of 0 means that no equal constant is in the chain yet.
  int32_t shared = fresh ? 0 : sqlConstantFind(value, gen->constants);
  if (shared != 0) {
    // The chain already holds an equal value, so this copy has no owner and must be freed here. In
    // the other branch the chain takes the new value and it must not be deleted.
    delete value;
    *reg = shared;
  } else {
    *reg = sqlConstantAdd(value, &gen->constants);
  }
  auto* op = new SqlVariableOp(*reg);
  op->shared_constant = shared != 0 ? 1 : 0;
  op->setText(sqlPlanCopyText(node->constant.name));
  op->resultType() = *type;
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// Finds the object first, then picks one of several reads: the object itself, a copy of its
// register, a successor, a pseudo-attribute or a plain attribute. The order of the tests matters,
// since a '*' column has to leave before property 0 is taken for the OID.
KvStatus sqlCompileColumn(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlColumnPayload& column = node->column;
  // A column depends on the current row, so the select list stops being constant. This is cleared
  // before the early returns, whichever form the column takes.
  gen->constant_select_list = false;
  SqlFromItem* item = ColumnItem(node);
  if (column.path != nullptr) return STS_KORVANE_NOTIMPLEMENTED;  // a path still to be resolved
  // A relationship of a computed object: all its successors as a list.
  if (column.working_type == kTypeRelationship && item == nullptr) return sqlCompileSuccessors(gen, node, list, reg, type);
  int32_t object = 0;
  uint8_t navigation_code = 1;
  // Instructions that reach the object go into the list now, ahead of the attribute read that
  // needs their register.
  const KvStatus st = ColumnObjectRegister(gen, node, list, &object, &navigation_code);
  if (st != STS_KORVANE_SUCCESS) return st;
  if (column.name != nullptr && column.name[0] == '*') {
    // A full projection ends with the objects the path reaches.
    *reg = object;
    sqlPlanSetType(type, kTypeString, kSuccessorTextSize);
    return STS_KORVANE_SUCCESS;
  }
  int32_t opcode = kOpAttribute;
  if (column.working_type == kTypeRelationship) opcode = kOpSuccessor;
  if (column.property == 0 && column.working_type != kTypeObject && item != nullptr) {
    // OID: the variable's own object, shown as its identifier.
    return CompileObjectItself(gen, item, list, reg, type, node);
  }
  // The object is copied to a new register, so the result does not share the register that the
  // scan or navigation writes. The owner class travels in the type for whoever reads members of it
  // next.
  if (column.working_type == kTypeObject) {
    *reg = sqlPlanNewValueRegister(gen);
    sqlPlanSetType(type, kTypeObject);
    type->class_id = column.owner_class;
    auto* copy = new SqlCopyOp(kOpCopy, *reg, object);
    copy->resultType() = *type;
    *list = sqlPlanAdd(*list, copy);
    return STS_KORVANE_SUCCESS;
  }
  // A first guess at the type. For plain attributes it is replaced further down by what the
  // connection knows of the property; for a successor, text of size 18 stands.
  sqlPlanSetType(type, opcode == kOpSuccessor ? kTypeString : column.attribute_type,
          opcode == kOpSuccessor ? kSuccessorTextSize : 0);
  *reg = sqlPlanNewValueRegister(gen, column.encoding != 0 ? column.encoding : 1);
  auto* op = new SqlAttributeOp(opcode, object, *reg, column.property, navigation_code);
  op->list_type = sqltype::IsList(column.attribute_type) ? 1 : 0;
  // An encoding of 0 is taken as 1, exactly as for the register above; the two must agree because
  // the instruction writes into that register.
  op->encoding = column.encoding != 0 ? column.encoding : 1;
  if (opcode == kOpSuccessor) {
    // The successor's identifier as text.
  } else if (column.property == kPseudoClassId || column.property == kPseudoClassName ||
             column.property == kPseudoOther) {
    // Pseudo-attributes are not looked up in the connection's attribute types. Their instruction
    // replaces kOpAttribute and the result is text.
    op->setOpcode(column.property == kPseudoClassId ? kOpClassIdText
                                                    : column.property == kPseudoClassName ? kOpClassName : 146);
    type->type = kTypeString;
  } else {
    KvContext* connection = sqlContextConnection(gen->ctx);
    // The attribute's type comes from the connection rather than from the node; without a
    // connection the column is treated as text.
    type->type = connection != nullptr ? sqlAttributeColumnType(connection, column.property) : kTypeString;
    // A list attribute reports its element type here, so a list of strings also takes the string
    // branch below. That it is a list is kept in list_type of the instruction.
    type->type = ElementType(type->type);
    if (type->type == kTypeString || type->type == KV_NUMERIC || type->type == KV_NUMERIC_LIST ||
        sqlPlanIsBinaryType(type->type)) {
      int32_t precision = 0;
      int32_t scale = 0;
      int32_t size = 0;
      // If the type information cannot be read, compilation goes on with the sizes already set
      // instead of failing.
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
  // A value that leads to another object is handed on as an object, so later code does not have to
  // deal with a relationship type.
  if (type->type == kTypeRelationship) type->type = kTypeObject;
  // The instruction gets a copy of the type on the next line, so later changes to *type would not
  // reach it. All adjustments must come before this point.
  type->encoding = op->encoding;
  op->resultType() = *type;
  op->setText(sqlPlanCopyText(column.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// Operands are compiled into lists of their own and joined to the caller's list once both have
// succeeded, left before right before the operation. The operand registers are thus filled before
// the arithmetic reads them, and a failure leaves the caller's list as it was.
KvStatus sqlCompileOperator(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlOperatorPayload& op = node->op;
  SqlPlanLink* left = nullptr;
  SqlPlanLink* right = nullptr;
  int32_t left_reg = 0;
  int32_t right_reg = 0;
  SqlTypeDesc left_type{};
  SqlTypeDesc right_type{};
  KvStatus st = sqlCompileExpression(gen, op.left, &left, &left_reg, &left_type);
  // The right side is compiled for binary forms after the left has succeeded; for a unary operator
  // the right list stays empty.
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
    sqlPlanSetType(type, 0);
    sqlNumericResultPrecision(&left_type, &right_type, code, type);
    // A quotient of integers is computed as a double (the divisor is taken as one first),
    // and its column says so: an aggregate or group of it keeps the fraction.
    const int32_t quotient = type->type;
    // For example, LONG 7 divided by LONG 2 would be typed as an integer and lose its half; as
    // KV_DOUBLE the column can hold 3.5. A quotient whose derived type is KV_NUMERIC is left
    // alone.
    if (code == kSqlDivide &&
        (quotient == KV_BYTE || quotient == KV_SHORT || quotient == KV_INTEGER || quotient == KV_LONG)) {
      sqlPlanSetType(type, KV_DOUBLE);
    }
    arithmetic = new SqlArithmeticOp(*reg, left_reg, code, right_reg);
  } else {
    *type = left_type;
    // Any form other than binary is compiled as a negation and keeps the operand's type.
    arithmetic = new SqlArithmeticOp(*reg, left_reg, kSqlNegate);
  }
  arithmetic->resultType() = *type;
  arithmetic->setText(sqlPlanCopyText(op.name));
  *list = sqlPlanAppend(*list, left);
  *list = sqlPlanAppend(*list, right);
  *list = sqlPlanAdd(*list, arithmetic);
  return STS_KORVANE_SUCCESS;
}

namespace {

// The object register a column is read from: its path walked, its variable, or its base
// expression compiled (navigation code 2).
KvStatus ColumnObjectRegister(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* object,
                              uint8_t* navigation_code) {
  const SqlColumnPayload& column = node->column;
  *navigation_code = 1;
  // The walk is compiled before the item's register is read below, so that its instructions
  // precede any use of the object. On failure the list may hold part of the walk; freeing it is
  // the caller's task.
  if (column.navigation != nullptr) {
    SqlPathResult path;
    const KvStatus st = sqlCompilePath(gen, column.navigation, ColumnItem(node), list, &path);
    if (st != STS_KORVANE_SUCCESS) return st;
  }
  if (column.base != nullptr) {
    SqlTypeDesc base_type{};
    *navigation_code = 2;
    // The object is the result of another expression, compiled into the same list. Code 2 tells
    // the attribute instruction so, and the base's type is not needed here.
    return sqlCompileExpression(gen, column.base, list, object, &base_type);
  }
  SqlFromItem* item = ColumnItem(node);
  // With neither a base nor a FROM item there is no object to read from.
  if (item == nullptr) return STS_KORVANE_ERROR;
  *object = item->reg;
  return STS_KORVANE_SUCCESS;
}

// CARDINALITY of a relationship: the number of successors of the column's object.
KvStatus CompileCardinality(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  // The count depends on the row's object, so the select list is not constant.
  gen->constant_select_list = false;
  const SqlValueItem* first = node->function.arguments;
  auto* argument = first != nullptr ? static_cast<SqlNode*>(first->item) : nullptr;
  // The argument has to be a column, because the instruction takes an object register and a
  // property and counts successors without delivering them.
  if (argument == nullptr || argument->kind != kSqlNodeColumn) return STS_KORVANE_ERROR;
  SqlPlanLink* path = nullptr;
  int32_t object = 0;
  uint8_t navigation_code = 1;
  const KvStatus st = ColumnObjectRegister(gen, argument, &path, &object, &navigation_code);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(path);
    return st;
  }
  *reg = sqlPlanNewValueRegister(gen);
  sqlPlanSetType(type, kTypeLong);
  auto* op = new SqlAttributeOp(kOpCount, object, *reg, argument->column.property, navigation_code);
  op->resultType() = *type;
  op->setText(sqlPlanCopyText(node->function.name));
  *list = sqlPlanAppend(*list, path);
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// LOOKUP(n): the object of identifier n.
KvStatus CompileLookup(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlValueItem* first = node->function.arguments;
  const auto* argument = first != nullptr ? static_cast<const SqlNode*>(first->item) : nullptr;
  // The identifier has to be known at compile time, since it becomes a constant register; a column
  // or expression is refused.
  if (argument == nullptr || argument->kind != kSqlNodeConstant) return STS_KORVANE_ERROR;
  int64_t number = 0;
  // An identifier written as a string is parsed to a number first, so '17' and 17 name the same
  // object. Other constants are read from the integer member.
  if (argument->constant.type == KV_STRING && argument->constant.value.bytes != nullptr) {
    const KvStatus st = sqlParseIntegerConstant(gen->ctx, argument->constant.value.bytes, &number);
    if (!KV_STS_SUCCESS(st)) return st;
  } else {
    number = argument->constant.value.integer;
  }
  *reg = sqlObjectIdConstant(gen, static_cast<KvOid>(number));
  sqlPlanSetType(type, kTypeObject);
  type->class_id = node->function.class_id;
  sqlCompileLookup(gen, *reg, node->function.class_id, list);
  return STS_KORVANE_SUCCESS;
}

// The result type of a function from its row of the function table.
void FunctionResultType(const SqlFunctionCode& code, const SqlFunctionPayload& function, const SqlTypeDesc* types,
                        SqlTypeDesc* type) {
  // A negative rule may be stored here for a moment; the switch below overwrites it. The cases
  // that assign types[0] also replace the class set on the next line by the argument's class.
  sqlPlanSetType(type, code.type);
  type->class_id = function.class_id;
  switch (code.type) {
    case kTypeOfArgument:
      *type = types[0];
      break;
    case kTypeOfElement:
      *type = types[0];
      // For a list of strings this gives the string type. An argument that is not a list keeps its
      // type.
      type->type = ElementType(types[0].type);
      break;
    case kTypeOfAggregate:
      sqlAggregateResultType(code.opcode, types[0], function.result.code(), type);
      break;
    default:
      break;
  }
  switch (code.opcode) {
    case kOpConcat:
      // The result can be as long as both parts together: sizes 10 and 5 give 15.
      type->max_size = types[0].max_size + types[1].max_size;
      break;
    case kOpSubstrBytes:
    case kOpSubstrChars:
    case kOpUpper:
    case kOpLower:
    case kOpLtrim:
    case kOpRtrim:
      // The argument's size serves as the upper bound, so a substring of 3 characters from a text
      // of size 20 is still typed with size 20.
      type->max_size = types[0].max_size;
      break;
    case kOpCast:
      if (code.type == kTypeString) {
        const int32_t from = types[0].type;
        // Text keeps its own size, the listed number types get 40 and other sources 28. A string
        // of size 12 cast to a string stays at 12, while a LONG gets 40.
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
}

}  // namespace

// Builds the whole list while compiling, as one constant value. The items are turned into values
// from their nodes, not compiled as expressions, so no instruction computes them at run time.
KvStatus sqlCompileListConstructor(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                   SqlTypeDesc* type) {
  const SqlFunctionPayload& function = node->function;
  const int32_t list_type = sqlNormalizeType(function.result.code());
  std::vector<SqlValue*> items;
  // The item values are temporary and belong to this method. They must be released on each way
  // out, but not before their contents have been copied into the list.
  const auto release = [&]() {
    for (SqlValue* v : items) delete v;
  };
  for (const SqlValueItem* cell = function.arguments; cell != nullptr; cell = cell->next) {
    SqlValue* v = sqlValueFromNode(static_cast<const SqlNode*>(cell->item));
    if (v == nullptr) {
      release();
      return STS_KORVANE_MEMORYFAULT;
    }
    items.push_back(v);
  }
  // The parser links the items last first; the list holds them as written.
  std::reverse(items.begin(), items.end());
  auto* value = new SqlValue;
  const auto count = static_cast<uint32_t>(items.size());
  switch (list_type) {
    case sqltype::kBooleanList:
    case sqltype::kDoubleList:
    case sqltype::kLongList:
    case sqltype::kNumericList:
    case sqltype::kTimestampList:
    case sqltype::kIntervalList: {
      // This first call has no data; it sets the type so that elementSize can answer. The second
      // call, after the copy loop, installs the filled array.
      value->initList(nullptr, 0, list_type, 0);
      const uint32_t size = value->elementSize();
      // At least one element is allocated, because calloc with a count of zero may return null; an
      // empty list still gets a real array and a count of 0.
      auto* array = static_cast<uint8_t*>(calloc(count > 0 ? count : 1, size));
      for (uint32_t i = 0; i < count; ++i) {
        if (list_type == sqltype::kBooleanList) {
          // Any nonzero item becomes 1. The copy takes size bytes from this 32-bit integer, so the
          // element size of a boolean list must not exceed 4.
          const auto truth = static_cast<int32_t>(items[i]->payload.i64 != 0);
          memcpy(array + i * size, &truth, size);
        } else {
          memcpy(array + i * size, &items[i]->payload, size);
        }
      }
      value->initList(array, count, list_type, size);
      break;
    }
    case sqltype::kStringList: {
      // Pointers and texts share one block, with the pointer table first. With 8-byte pointers,
      // items of 2 and 1 bytes need 16 + 4 + 3 = 23 bytes, and the texts begin at offsets 16 and
      // 20.
      size_t bytes = sizeof(char*) * (count > 0 ? count : 1);
      for (SqlValue* v : items) bytes += v->byteLength + 2;  // room for a UTF-16 terminator
      auto** array = static_cast<char**>(calloc(1, bytes));
      char* text = reinterpret_cast<char*>(array + (count > 0 ? count : 1));
      for (uint32_t i = 0; i < count; ++i) {
        const SqlValue* v = items[i];
        // Text may lie in the value's inline buffer instead of behind data, in which case data is
        // null.
        const void* from = v->data != nullptr ? v->data : v->inlineBuffer;
        array[i] = text;
        memcpy(text, from, v->byteLength);
        // The step has to match the sum above, 2 bytes more than the text. Those bytes stay zero
        // from calloc and form the terminator.
        text += v->byteLength + 2;
      }
      value->initStringList(array, count, list_type);
      value->encoding = function.encoding != 0 ? function.encoding : 1;
      break;
    }
    default:
      // The value has not joined the constant chain yet, so nothing else would free it.
      delete value;
      release();
      return STS_KORVANE_ERROR;
  }
  release();
  // The list keeps the type it was written with (an INTEGER list is no LONG list where
  // the type is kept, as in an attribute of type KV_ANY).
  value->declaredType = function.result.code();
  value->isConstant = true;
  *reg = sqlConstantAdd(value, &gen->constants);
  sqlPlanSetType(type, list_type);
  type->class_id = function.class_id;
  auto* op = new SqlVariableOp(*reg);
  op->shared_constant = 1;
  // The instruction carries the element type while *type tells the caller that the expression is a
  // list, so the two differ on purpose for the same register.
  SqlTypeDesc carried = *type;
  carried.type = ElementType(list_type);
  op->resultType() = carried;
  op->setText(sqlPlanCopyText(function.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// Gives an object identifier a constant register without looking for an equal one, so two calls
// with the same id get separate registers.
int32_t sqlObjectIdConstant(SqlPlanGen* gen, KvOid id) {
  auto* value = new SqlValue;
  value->initOid(id);
  value->payload.oid = id;
  value->isConstant = true;
  return sqlConstantAdd(value, &gen->constants);
}

// Two instructions work on the same register: the lookup, limited by the class it carries, and
// then the declaration of the register as a variable.
void sqlCompileLookup(SqlPlanGen* /*gen*/, int32_t object, KvOid class_id, SqlPlanLink** list) {
  auto* lookup = new SqlControlOp(kOpLookup, 0, object, 0);
  lookup->class_oid = class_id;
  *list = sqlPlanAdd(*list, lookup);
  *list = sqlPlanAdd(*list, new SqlVariableOp(object, kOpDeclareVariable));
}

// Compiles the arguments first, then the function, whose result type depends on theirs. Aggregates
// have three ways: a query of their own, a plain instruction after the arguments, or an
// instruction wrapped into the navigation that delivers the rows.
KvStatus sqlCompileFunctionCall(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                SqlTypeDesc* type) {
  const SqlFunctionPayload& function = node->function;
  switch (function.function) {
    case kFunctionListConstructor:
      return sqlCompileListConstructor(gen, node, list, reg, type);
    case kFunctionCardinality:
      return CompileCardinality(gen, node, list, reg, type);
    case kFunctionLookup:
      return CompileLookup(gen, node, list, reg, type);
    default:
      break;
  }
  const SqlValueItem* first = sqlFunctionArguments(function);
  const SqlNode* first_node = first != nullptr ? static_cast<const SqlNode*>(first->item) : nullptr;
  // A selection counts as a list: CARDINALITY(s) is the number of its objects.
  const bool list_argument =
      first_node != nullptr && (sqlNodeIsList(first_node) || sqlNodeType(first_node) == kSqlOidList);
  const SqlFunctionCode code = sqlFunctionOpcode(function.function, list_argument, function.result.code());
  const int32_t row_opcode = sqlRowAggregateOpcode(code.opcode);
  // Covers kinds 19 to 22, that is minimum, maximum, sum and average. The counting kinds are
  // outside this range and so are neither renumbered nor wrapped.
  const bool aggregate = function.function >= kFunctionMin && function.function <= kFunctionAvg;
  // The range test relies on the opcodes from kOpMin to kOpCountRows being consecutive. Equality
  // with row_opcode keeps the list forms out, as they map to a different row opcode.
  if (row_opcode >= kOpMin && row_opcode <= kOpCountRows && code.opcode == row_opcode &&
      sqlIsAggregateQuery(gen, node)) {
    return sqlCompileAggregateQuery(gen, node, row_opcode, list, reg, type);
  }
  *reg = sqlPlanNewValueRegister(gen);
  if (code.opcode == kOpCountRows) gen->constant_select_list = false;
  if (aggregate && !list_argument) gen->aggregate_present = true;
  // Outside an aggregate-only select list the FROM items get registers of their own while
  // a row aggregate's argument is compiled.
  SqlQueryBlock* query = sqlContextCurrentQuery(gen->ctx);
  const bool renumber = !gen->aggregate_query && query != nullptr && aggregate && !list_argument;
  int32_t saved_registers[kSqlAggregateSaveRoom];
  int32_t saved = 0;
  if (renumber &&
      sqlAggregateRenumberTooLarge(sqlRenumberForAggregate(gen->ctx, query, saved_registers, &saved, first_node))) {
    // The registers are put back even when the room proves too small, so the query is left usable
    // before the error is reported.
    sqlRestoreAfterAggregate(query, saved_registers, saved);
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1,
                          "too many registers for aggregates");
  }
  constexpr int kMaxOperands = 6;
  int32_t operands[kMaxOperands] = {};
  SqlTypeDesc types[2]{};
  int count = 0;
  SqlPlanLink* arguments = nullptr;
  // The last argument is kept apart, because it alone may have to be wrapped. For three arguments
  // a, b and c the loop ends with a and b joined in arguments and c here.
  SqlPlanLink* last_argument = nullptr;
  KvStatus st = STS_KORVANE_SUCCESS;
  for (const SqlValueItem* cell = first; cell != nullptr && count < kMaxOperands; cell = cell->next) {
    SqlPlanLink* argument = nullptr;
    SqlTypeDesc argument_type{};
    st = sqlCompileExpression(gen, static_cast<SqlNode*>(cell->item), &argument, &operands[count], &argument_type);
    if (!KV_STS_SUCCESS(st)) {
      Destroy(argument);
      break;
    }
    // Two types are enough: FunctionResultType reads the first, and the second just for the size
    // of a concatenation.
    if (count < 2) types[count] = argument_type;
    ++count;
    arguments = sqlPlanAppend(arguments, last_argument);
    last_argument = argument;
  }
  // Has to run before the status is tested, so that the FROM items regain their registers whether
  // or not an argument failed.
  if (renumber) sqlRestoreAfterAggregate(query, saved_registers, saved);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(arguments);
    Destroy(last_argument);
    return st;
  }
  FunctionResultType(code, function, types, type);
  if (gen->aggregate_query && row_opcode >= kOpMin && row_opcode <= kOpCountRows) gen->aggregate_opcode = row_opcode;
  // Over a navigation a row aggregate folds the rows the navigation delivers (5); a list
  // aggregate there folds each row's list, then the rows.
  const bool over_navigation = aggregate && HasNavigation(last_argument);
  const bool fold_lists = over_navigation && list_argument;
  // A second register is needed because folding has two levels: *reg takes the result for one
  // row's list, this one the result over the rows.
  const int32_t folded = fold_lists ? sqlPlanNewValueRegister(gen) : 0;
  int32_t opcode = code.opcode;
  if (fold_lists && opcode == kOpListAvg) {
    // The average of lists over rows: each list's sum with the element count, then their sum.
    opcode = kOpListSum;
    // The extra operand names the register of the outer fold, so the list instruction can reach it
    // as well as its own result.
    operands[count++] = folded;
  }
  auto* op = new SqlFunctionOp(opcode, *reg, count, operands);
  op->resultType() = *type;
  op->class_oid = function.class_id;
  if (code.opcode == kOpCast) {
    op->precision = static_cast<uint8_t>(function.precision);
    op->scale = static_cast<uint8_t>(function.scale);
    op->target_type = static_cast<uint8_t>(function.result.code());
  } else if (code.opcode == kOpExtract) {
    // EXTRACT has no precision, so that field carries its option, the part to be extracted.
    op->precision = static_cast<uint8_t>(function.option);
  }
  if (!over_navigation) {
    op->setText(sqlPlanCopyText(function.name));
    *list = sqlPlanAppend(*list, arguments);
    *list = sqlPlanAppend(*list, last_argument);
    *list = sqlPlanAdd(*list, op);
    return STS_KORVANE_SUCCESS;
  }
  SqlFunctionOp* fold = nullptr;
  if (fold_lists) {
    // The inner result's register is saved before *reg is pointed at the folded one, which is what
    // the caller must read.
    const int32_t from = *reg;
    // With lists {4, 9} and {7}, a maximum gives 9 and 7 for the two rows, and this fold then
    // gives 9. An average is folded as a sum, since averages of lists of unequal length cannot
    // simply be averaged again.
    fold = new SqlFunctionOp(code.opcode == kOpListAvg ? kOpSum : row_opcode, folded, 1, &from);
    fold->resultType() = *type;
    *reg = folded;
  }
  bool wrapped = false;
  // Receives the original code.opcode, not the local opcode, which by now may say kOpListSum for
  // an average. By this point *reg is already the register holding the final result.
  last_argument =
      sqlWrapNavigationAggregate(last_argument, op, fold, code.opcode, *reg, *type, function.name, &wrapped);
  (void)wrapped;  // the argument walks a navigation: always wrapped
  *list = sqlPlanAppend(*list, arguments);
  *list = sqlPlanAppend(*list, last_argument);
  return STS_KORVANE_SUCCESS;
}

// The common entry through which operands, arguments and bases recurse. On failure the list may
// hold instructions already added, so callers that give it a list of their own destroy that list.
KvStatus sqlCompileExpression(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  if (node == nullptr) return STS_KORVANE_ERROR;
  switch (node->kind) {
    case kSqlNodeConstant:
      return sqlCompileConstant(gen, node, list, reg, type, false);
    case kSqlNodeColumn:
      return sqlCompileColumn(gen, node, list, reg, type);
    case kSqlNodeOperator:
    // A closed group has the same payload as an operator and is compiled the same way.
    case kSqlNodeClosedGroup:
      return sqlCompileOperator(gen, node, list, reg, type);
    case kSqlNodeFunction:
      return sqlCompileFunctionCall(gen, node, list, reg, type);
    case kSqlNodeVariable:
      return CompileVariable(gen, node, list, reg, type);
    case kSqlNodeObjectList:
      return sqlCompileSelectionExpr(gen, node, list, reg, type);
    case kSqlNodeMethodCall:
      return sqlCompileMethodCall(gen, node, list, reg, type);
    default:
      return STS_KORVANE_ERROR;
  }
}
