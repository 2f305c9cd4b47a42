// Plans of compound statements, CALLs and stored-method bodies: a tree of block, loop
// and control instructions whose leaves are the operator lists of the statements. Each
// statement inside a block has its own statement context; its kind says how it
// compiles.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/blocks.h"
#include "kvsql/method_signatures.h"
#include "kvsql/methods.h"
#include "kvsql/schemalookups.h"
#include "kvsql/method_plans.h"
#include "kvsql/plangen.h"
#include "kvsql/run_plan.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/valuenode.h"
#include "kvsqlplan/planwire.h"
#include "plangen_method_support.h"

using namespace sqlplan;

namespace {

// Statement kinds of the contexts inside a block.
enum BlockKind : int32_t {
  kBranchEnd = 0,
  kNested = 1,
  kAssign = 2,
  kPrint = 3,
  kFor = 4,
  kIf = 5,
  kReturn = 7,
  kLeave = 8,
  kSignal = 9,
  kResignal = 10,
  kWhile = 11,
  kLoop = 12,
  kRepeat = 13,
  kSelect = 14,
  kDelete = 19,
  kInsert = 20,
  kUpdate = 21,
  kCreate = 22,
  kCall = 23,
  kIterate = 24,
  kMethodCallStatement = 25,
  kListAddElement = 27,
  kListAddList = 28,
  kListInsert = 29,
  kListRemove = 30,
  kExpressionStatement = 41,
};

// Binding hint of a condition that binds no FROM register of its own.
constexpr int32_t kNoBinding = 255;
constexpr int32_t kTableReturn = 73;  // RETURNS TABLE
constexpr int32_t kBooleanType = 11;
constexpr int32_t kUtf16Size = 0x8000;  // the flag of a text cast's size counted in 16-bit characters

#define METHOD_TRY(call)                                  \
  do {                                                    \
    const KvStatus try_status_ = (call);                  \
    if (!KV_STS_SUCCESS(try_status_)) return try_status_; \
  } while (0)

KvStatus TooComplex(SqlPlanGen* gen, const char* text) {
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, text);
}

SqlBlockOperands* Operands(SqlStatementContext* ctx) { return sqlBlockOperands(ctx); }

// Adds a list to a block; a full block is STMT_TOO_COMPLEX (the list is destroyed).
KvStatus AddList(SqlPlanGen* gen, SqlBlockOp* block, SqlPlanLink* list, uint16_t line) {
  if (block->addStatement(list, line) != 0) return STS_KORVANE_SUCCESS;
  SqlPlanLink::destroyList(list);
  return TooComplex(gen, "too many statements in a block");
}

// A list holding one operator.
SqlPlanLink* One(SqlPlanOperator* op) { return sqlPlanAdd(nullptr, op); }

KvStatus CompileBlockBody(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockOp* block,
                          SqlBlockEntry* first);
KvStatus CompileStatement(SqlPlanGen* gen, SqlStatementContext* child, SqlPlanLink** list);

// ---- Values ---------------------------------------------------------------------------------

// A NULL value typed after a declaration.
int32_t TypedNull(SqlPlanGen* gen, const SqlDeclaration* declaration) {
  auto* value = new SqlValue;
  value->declaredType = declaration->type.code();
  value->encoding = declaration->encoding != 0 ? declaration->encoding : 1;
  value->parameterPosition = declaration->parameter;
  return sqlConstantAdd(value, &gen->constants);
}

// value := source into the variable's register (92); the register counts as assigned.
void CompileCopy92(SqlPlanGen* gen, int32_t target, int32_t source, SqlPlanLink** list) {
  *list = sqlPlanAdd(*list, new SqlCopyOp(kOpCopy, target, source));
  sqlMarkRegisterAssigned(gen->ctx, target);
}

bool IsIntegerType(int32_t t) { return t == KV_BYTE || t == KV_SHORT || t == KV_INTEGER || t == KV_LONG; }

// Whether every integer of type `from` is a value of integer type `to`.
bool IntegerFits(int32_t from, int32_t to) {
  if (from == to || to == KV_LONG) return true;
  if (to == KV_INTEGER) return from == KV_BYTE || from == KV_SHORT;
  return to == KV_SHORT && from == KV_BYTE;
}

// The value of an expression, or a fresh NULL for none.
KvStatus CompileValue(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  if (node == nullptr) {
    *reg = sqlPlanNewValueRegister(gen);
    *type = SqlTypeDesc{};
    type->type = sqltype::kNull;
    return STS_KORVANE_SUCCESS;
  }
  return sqlCompileExpression(gen, node, list, reg, type);
}

// ---- Declarations ---------------------------------------------------------------------------

}  // namespace

SqlDeclaredType sqlDeclaredTypeOf(const SqlDeclaration* declaration) {
  SqlDeclaredType declared;
  declared.type = declaration->type.code();
  declared.precision = declaration->precision;
  declared.scale = declaration->scale;
  declared.max_size = declared.type == KV_CHAR ? 1 : declaration->max_size;
  declared.encoding = declaration->encoding;
  return declared;
}

int32_t sqlCompileDeclaredConversion(SqlPlanGen* gen, const SqlDeclaredType& declared, const SqlTypeDesc& value_type,
                                     int32_t value, SqlPlanLink** list) {
  const int32_t from = value_type.type;
  if (from == KV_NULL) return value;
  int32_t target = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  switch (declared.type) {
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_LONG:
      if (!(IsIntegerType(from) && IntegerFits(from, declared.type))) target = declared.type;
      break;
    case KV_DOUBLE:
      if (from != KV_DOUBLE && from != KV_FLOAT) target = KV_DOUBLE;
      break;
    case KV_FLOAT:
      if (from != KV_FLOAT) target = KV_FLOAT;
      break;
    case KV_NUMERIC:
      target = KV_NUMERIC;
      precision = declared.precision;
      scale = declared.scale;
      break;
    case KV_CHAR:
    case KV_STRING:
    case KV_TEXT: {
      // The size travels in the cast's precision and scale, its top bit set for 16-bit
      // characters (alone for a UTF-16 text of any size): the server knows a text only as
      // its bytes, and takes the encoding from the cast.
      const bool wide = declared.encoding == kSqlEncodingUtf16;
      if ((declared.max_size > 0 || wide) && declared.max_size < kUtf16Size &&
          (from == KV_STRING || from == KV_CHAR || from == KV_TEXT)) {
        const int32_t size = std::max(declared.max_size, 0) | (wide ? kUtf16Size : 0);
        target = KV_STRING;
        precision = size & 0xFF;
        scale = size >> 8;
      }
      break;
    }
    case KV_BYTES:
      // A BYTES(n) variable's size travels as a text's does.
      if (declared.max_size > 0 && declared.max_size < kUtf16Size &&
          (from == KV_BYTES || from == KV_AUDIO || from == KV_IMAGE || from == KV_VIDEO)) {
        target = KV_BYTES;
        precision = declared.max_size & 0xFF;
        scale = declared.max_size >> 8;
      }
      break;
    default:
      break;
  }
  if (target == 0) return value;
  const int32_t converted = sqlPlanNewValueRegister(gen, value_type.encoding != 0 ? value_type.encoding : 1);
  auto* cast = new SqlFunctionOp(kOpCast, converted, 1, &value);
  cast->target_type = static_cast<uint8_t>(target);
  cast->precision = static_cast<uint8_t>(precision);
  cast->scale = static_cast<uint8_t>(scale);
  *list = sqlPlanAdd(*list, cast);
  return converted;
}

SqlPlanLink* sqlCompileVariableConversion(SqlPlanGen* gen, const SqlDeclaration* declaration,
                                          const SqlTypeDesc& type) {
  SqlPlanLink* list = nullptr;
  const int32_t held = sqlCompileDeclaredConversion(gen, sqlDeclaredTypeOf(declaration), type, declaration->reg, &list);
  if (held == declaration->reg) return nullptr;
  return sqlPlanAdd(list, new SqlCopyOp(kOpCopy, declaration->reg, held));
}

KvStatus sqlCheckDeclaredConstant(SqlPlanGen* gen, const SqlDeclaredType& declared, const char* name,
                                  SqlNode* source) {
  if (source == nullptr || source->kind != kSqlNodeConstant) return STS_KORVANE_SUCCESS;
  const int32_t type = source->constant.type;
  if (type == KV_STRING || type == KV_CHAR || type == KV_TEXT || type == KV_BYTES) {
    const int32_t length = type != KV_BYTES && source->constant.encoding == kSqlEncodingUtf16
                               ? source->constant.length / 2
                               : source->constant.length;
    if (declared.max_size <= 0 || length <= declared.max_size) return STS_KORVANE_SUCCESS;
    const SqlDdlMethod* method = sqlMethodDefinition(gen->ctx);
    const std::string variable = std::string("<variable \"") + (name != nullptr ? name : "") + "\">";
    const std::string owner = method != nullptr && method->name != nullptr
                                  ? std::string("<method \"") + method->name + "\">"
                                  : std::string("<block statement>");
    return sqlReportError(STS_KORVANE_INVALATTSIZE, gen->statement, 3, length, variable.c_str(), owner.c_str());
  }
  if (type != KV_LONG && type != KV_DOUBLE && type != KV_NUMERIC) return STS_KORVANE_SUCCESS;
  switch (declared.type) {
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_LONG:
    case KV_DOUBLE:
    case KV_FLOAT:
    case KV_NUMERIC: {
      const KvStatus st = sqlConvertConstant(gen->ctx, source, declared.type, declared.precision, declared.scale);
      return KV_STS_SUCCESS(st) ? st : sqlReportError(st, gen->statement, 0);
    }
    default:
      return STS_KORVANE_SUCCESS;
  }
}

namespace {

KvStatus CompileDeclarationsOf(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  for (SqlDeclaration* d = ctx->variables; d != nullptr; d = d->next) {
    if (d->default_value != nullptr) {
      METHOD_TRY(sqlCheckDeclaredConstant(gen, sqlDeclaredTypeOf(d), d->name, d->default_value));
      SqlPlanLink* scratch = nullptr;
      int32_t reg = 0;
      SqlTypeDesc type{};
      const KvStatus st = d->default_value->kind == kSqlNodeConstant
                              ? sqlCompileConstant(gen, d->default_value, &scratch, &reg, &type, true)
                              : sqlCompileExpression(gen, d->default_value, &scratch, &reg, &type);
      SqlPlanLink::destroyList(scratch);
      if (!KV_STS_SUCCESS(st)) return st;
      d->reg = reg;
      *list = sqlPlanAdd(*list, new SqlVariableOp(reg, kOpDeclareVariable));
      sqlMarkRegisterAssigned(gen->ctx, reg);
      continue;
    }
    d->reg = TypedNull(gen, d);
    if (sqlNameIsSelf(d)) {
      *list = sqlPlanAdd(*list, new SqlCopyOp(kOpCopyShifted, d->reg, -1));
      sqlMarkRegisterAssigned(gen->ctx, d->reg);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The declared variables of ctx and of its nested contexts, in order.
KvStatus CompileDeclarations(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  METHOD_TRY(CompileDeclarationsOf(gen, ctx, list));
  for (SqlChildLink* c = ctx->children; c != nullptr; c = c->next) {
    METHOD_TRY(CompileDeclarations(gen, c->context, list));
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Handlers and blocks --------------------------------------------------------------------

KvStatus CompileHandlers(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockOp* block) {
  for (SqlHandlerCodes* h = ctx->handler_codes; h != nullptr; h = h->next) {
    SqlPlanLink* body = nullptr;
    if (h->body != nullptr) {
      const KvStatus st = CompileStatement(gen, h->body, &body);
      if (!KV_STS_SUCCESS(st)) {
        SqlPlanLink::destroyList(body);
        return st;
      }
    }
    SqlHandlerRecord record;
    record.kind = static_cast<uint8_t>(h->kind != 0 ? h->kind : 1);
    record.values.assign(h->codes, h->codes + h->count);
    if (block->addHandler(record, body) == 0) {
      SqlPlanLink::destroyList(body);
      return TooComplex(gen, "too many exception codes in a block");
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The handlers of ctx, then its statements from `first` up to the first of kind 0.
KvStatus CompileBlockBody(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockOp* block, SqlBlockEntry* first) {
  METHOD_TRY(CompileHandlers(gen, ctx, block));
  for (SqlBlockEntry* e = first; e != nullptr && e->context->kind != kBranchEnd; e = e->next) {
    SqlPlanLink* list = nullptr;
    const KvStatus st = CompileStatement(gen, e->context, &list);
    if (!KV_STS_SUCCESS(st)) {
      SqlPlanLink::destroyList(list);
      return st;
    }
    METHOD_TRY(AddList(gen, block, list, e->context->block_line));
  }
  return STS_KORVANE_SUCCESS;
}

// A block 97 over ctx's statements from `first`; null on failure (*status says why).
SqlBlockOp* NewBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockEntry* first, KvStatus* status) {
  auto* block = new SqlBlockOp(kOpBlock);
  *status = CompileBlockBody(gen, ctx, block, first);
  if (KV_STS_SUCCESS(*status)) return block;
  block->release();
  return nullptr;
}

KvStatus CompileForBody(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockOp* block) {
  return CompileBlockBody(gen, ctx, block, ctx->block_statements);
}

KvStatus CompileNestedBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  KvStatus st;
  SqlBlockOp* block = NewBlock(gen, ctx, ctx->block_statements, &st);
  if (block == nullptr) return st;
  if (ctx->label != nullptr) *list = sqlPlanAdd(*list, new SqlControlOp(kOpLabelEnd, -1, -1, ctx->label_number));
  *list = sqlPlanAdd(*list, block);
  return STS_KORVANE_SUCCESS;
}

// ---- Conditions and control statements ------------------------------------------------------

// A control statement's condition is parsed outside any WHERE clause, so its query part
// keeps it in the HAVING slot; a WHERE condition is taken first all the same.
SqlConditionNode* ConditionOf(SqlStatementContext* ctx) {
  if (ctx->query == nullptr || ctx->query->first_part == nullptr) return nullptr;
  const SqlQueryPart* part = ctx->query->first_part;
  return part->where != nullptr ? part->where : part->having;
}

// The condition of ctx closed by 120. Its AND nodes are dissolved into the list, since
// a loop's condition is not planned and would otherwise keep only one side of an AND.
KvStatus CompileLoopCondition(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  SqlConditionNode* condition = ConditionOf(ctx);
  if (condition != nullptr) {
    SqlStatementContext* saved = gen->ctx;
    gen->ctx = ctx;
    const KvStatus st = sqlCompileCondition(gen, condition, list, kNoBinding);
    gen->ctx = saved;
    if (!KV_STS_SUCCESS(st)) return st;
    if (*list != nullptr) sqlPlanDissolveAnds(*list);
  }
  *list = sqlPlanAdd(*list, new SqlControlOp(kOpConditionEnd, -1, -1, -1));
  return STS_KORVANE_SUCCESS;
}

// The condition of an IF, planned (kind 148) with the body's assigned registers as
// defined outside it, closed by 120.
KvStatus CompileIfCondition(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** planned) {
  SqlPlanLink* raw = nullptr;
  SqlConditionNode* condition = ConditionOf(ctx);
  if (condition != nullptr) {
    SqlStatementContext* saved = gen->ctx;
    gen->ctx = ctx;
    KvStatus st = sqlCompileCondition(gen, condition, &raw, kNoBinding);
    gen->ctx = saved;
    if (!KV_STS_SUCCESS(st)) {
      SqlPlanLink::destroyList(raw);
      return st;
    }
    // The body is refused once compiled whatever the order of this list: planning it would
    // only take time.
    if (!sqlConstantsWithinLimit(gen->constants)) {
      SqlPlanLink::destroyList(raw);
      return sqlRefuseManyConstants(gen->statement);
    }
    int32_t cost = 0;
    st = sqlPlanOptimize(gen->statement, raw, kKindSelect, &gen->constants, planned, &cost, kNoBinding,
                         sqlContextRegisterFlags(gen->ctx));
    SqlPlanLink::destroyList(raw);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  *planned = sqlPlanAdd(*planned, new SqlControlOp(kOpConditionEnd, -1, -1, -1));
  return STS_KORVANE_SUCCESS;
}

// IF: a block C (97) whose first list is the condition and whose second is the IF block
// B (106): THEN first, then the ELSEIF (a nested IF) or the ELSE statements.
KvStatus CompileIf(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockEntry* then_first, SqlPlanLink** list) {
  SqlPlanLink* condition = nullptr;
  METHOD_TRY(CompileIfCondition(gen, ctx, &condition));
  auto* outer = new SqlBlockOp(kOpBlock);
  outer->addStatement(condition, ctx->block_line);
  auto* branches = new SqlBlockOp(kOpIfBranches);
  KvStatus st;
  SqlBlockOp* then_block = NewBlock(gen, ctx, then_first, &st);
  if (then_block == nullptr) {
    branches->release();
    outer->release();
    return st;
  }
  branches->addStatement(One(then_block), ctx->block_line);
  SqlBlockEntry* e = then_first;
  while (e != nullptr && e->context->kind != kBranchEnd) e = e->next;
  SqlBlockEntry* after = e != nullptr ? e->next : nullptr;
  if (after != nullptr) {
    SqlPlanLink* other = nullptr;
    if (after->context->kind == kIf) {
      // ELSEIF: a nested IF in its own context, which holds its condition and its
      // statements (its THEN statements, then its own ELSEIF or ELSE).
      st = CompileIf(gen, after->context, after->context->block_statements, &other);
    } else if (after->context->kind == kBranchEnd) {
      SqlBlockOp* else_block = NewBlock(gen, ctx, after->next, &st);
      if (else_block != nullptr) other = One(else_block);
    } else {
      st = STS_KORVANE_SUCCESS;
    }
    if (!KV_STS_SUCCESS(st)) {
      branches->release();
      outer->release();
      return st;
    }
    if (other != nullptr) branches->addStatement(other, after->context->block_line);
  }
  outer->addStatement(One(branches), ctx->block_line);
  *list = sqlPlanAdd(*list, outer);
  return STS_KORVANE_SUCCESS;
}

// WHILE (102), REPEAT (104) and LOOP (103): condition (none for LOOP), body block, label.
KvStatus CompileLoop(SqlPlanGen* gen, SqlStatementContext* ctx, int32_t opcode, SqlPlanLink** list) {
  SqlPlanLink* condition = nullptr;
  if (opcode != kOpLoop) {
    const KvStatus st = CompileLoopCondition(gen, ctx, &condition);
    if (!KV_STS_SUCCESS(st)) {
      SqlPlanLink::destroyList(condition);
      return st;
    }
  }
  KvStatus st;
  SqlBlockOp* body = NewBlock(gen, ctx, ctx->block_statements, &st);
  if (body == nullptr) {
    SqlPlanLink::destroyList(condition);
    return st;
  }
  auto* loop = new SqlLoopOp(opcode, condition, One(body));
  if (ctx->label != nullptr) loop->setLoopLabel(ctx->label_number);
  *list = sqlPlanAdd(*list, loop);
  if (ctx->label != nullptr) *list = sqlPlanAdd(*list, new SqlControlOp(kOpLabelEnd, -1, -1, ctx->label_number));
  return STS_KORVANE_SUCCESS;
}

// ---- Simple statements ----------------------------------------------------------------------

KvStatus CompileAssignment(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  SqlBlockOperands* operands = Operands(ctx);
  if (operands->assign_target == nullptr) return STS_KORVANE_ERROR;
  int32_t value = 0;
  SqlTypeDesc type{};
  if (operands->assign_index == nullptr) {
    METHOD_TRY(sqlCheckDeclaredConstant(gen, sqlDeclaredTypeOf(operands->assign_target), operands->assign_target->name,
                                        operands->assign_source));
  }
  METHOD_TRY(CompileValue(gen, operands->assign_source, list, &value, &type));
  if (operands->assign_index != nullptr) {
    int32_t index = 0;
    SqlTypeDesc index_type{};
    METHOD_TRY(sqlCompileExpression(gen, operands->assign_index, list, &index, &index_type));
    *list = sqlPlanAdd(*list, new SqlElementAssignOp(kOpElementAssign, operands->assign_target->reg, value, index));
    return STS_KORVANE_SUCCESS;
  }
  // A constant was checked and converted when compiled.
  const SqlNode* source = operands->assign_source;
  if (source == nullptr || source->kind != kSqlNodeConstant) {
    value = sqlCompileDeclaredConversion(gen, sqlDeclaredTypeOf(operands->assign_target), type, value, list);
  }
  CompileCopy92(gen, operands->assign_target->reg, value, list);
  return STS_KORVANE_SUCCESS;
}

KvStatus CompilePrint(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  int32_t value = 0;
  SqlTypeDesc type{};
  METHOD_TRY(CompileValue(gen, Operands(ctx)->statement_expression, list, &value, &type));
  *list = sqlPlanAdd(*list, new SqlControlOp(kOpPrint, -1, value, -1));
  return STS_KORVANE_SUCCESS;
}

// The root context's return type, as the RETURN statements set it.
struct ReturnState {
  SqlTypeDesc type{};
  const char* selection_name = nullptr;
  SqlColumn* table_columns = nullptr;  // a CALL of a TABLE method
  int32_t table_column_count = 0;
  ReturnState() = default;
  ReturnState(const ReturnState&) = delete;
  ReturnState& operator=(const ReturnState&) = delete;
  ~ReturnState() { sqlPlanFreeColumns(table_columns); }
};

KvStatus CompileReturn(SqlPlanGen* gen, SqlStatementContext* ctx, ReturnState* state, SqlPlanLink** list) {
  SqlNode* expression = sqlContextReturnExpression(ctx);
  if (expression == nullptr) {
    *list = sqlPlanAdd(*list, new SqlControlOp(kOpReturn, -1, 0, 1));
    return STS_KORVANE_SUCCESS;
  }
  if (expression->kind == kSqlNodeVariable && expression->variable.declaration != nullptr &&
      expression->variable.declaration->type.isObjectList()) {
    state->selection_name = expression->variable.declaration->name;
  }
  int32_t value = 0;
  METHOD_TRY(sqlCompileExpression(gen, expression, list, &value, &state->type));
  // A method's result is a value of its declared type, as a variable of that type holds.
  const SqlDdlMethod* method = sqlMethodDefinition(gen->ctx);
  if (method != nullptr && method->return_type != 0 && method->return_type != kTableReturn) {
    SqlDeclaredType declared;
    declared.type = method->return_type;
    declared.precision = method->return_precision;
    declared.scale = method->return_scale;
    declared.max_size = method->return_type == KV_CHAR ? 1 : method->return_max_size;
    declared.encoding = method->return_encoding;
    const int32_t held = sqlCompileDeclaredConversion(gen, declared, state->type, value, list);
    if (held != value) {
      value = held;
      state->type.type = declared.type == KV_CHAR ? KV_STRING : declared.type;
      state->type.setPrecisionScale(declared.precision, declared.scale);
    }
    // A text result is read in the encoding the method declares (the server's value does
    // not say).
    if (state->type.type == KV_STRING || state->type.type == KV_CHAR || state->type.type == KV_TEXT) {
      state->type.encoding = declared.encoding == kSqlEncodingUtf16 ? kSqlEncodingUtf16 : kSqlEncoding8Bit;
    }
  }
  *list = sqlPlanAdd(*list, new SqlCopyOp(kOpCopy, 0, value));
  *list = sqlPlanAdd(*list, new SqlControlOp(kOpReturn, -1, value, -1));
  return STS_KORVANE_SUCCESS;
}

KvStatus CompileLeaveIterate(SqlStatementContext* ctx, int32_t opcode, SqlPlanLink** list) {
  SqlStatementContext* target = sqlContextLoopContext(ctx);
  if (target == nullptr) return STS_KORVANE_ERROR;
  *list = sqlPlanAdd(*list, new SqlControlOp(opcode, -1, -1, target->label_number));
  return STS_KORVANE_SUCCESS;
}

KvStatus CompileSignal(SqlStatementContext* ctx, int32_t opcode, SqlPlanLink** list) {
  const SqlBlockOperands* operands = Operands(ctx);
  const SqlConditionDecl* condition = operands->signal_condition;
  const char* message = operands->signal_message != nullptr ? operands->signal_message : sqlContextTextArgument(ctx);
  *list = sqlPlanAdd(*list, new SqlSignalOp(opcode, condition != nullptr ? condition->name : nullptr,
                                            condition != nullptr ? condition->code : 0,
                                            condition != nullptr ? condition->id : 0, message));
  return STS_KORVANE_SUCCESS;
}

KvStatus CompileListUpdate(SqlPlanGen* gen, SqlStatementContext* ctx, int32_t kind, SqlPlanLink** list) {
  static constexpr int32_t kOpcodes[] = {kOpListAddElement, kOpListAddList, kOpListInsert, kOpListRemove};
  const int operand_count = kind == kListInsert ? 3 : 2;
  int32_t registers[4] = {-1, -1, -1, -1};
  for (int i = 0; i < operand_count; ++i) {
    SqlTypeDesc type{};
    METHOD_TRY(CompileValue(gen, Operands(ctx)->list_operands[i], list, &registers[i], &type));
  }
  *list = sqlPlanAdd(*list, new SqlListUpdateOp(kOpcodes[kind - kListAddElement], registers[0], registers[1],
                                                registers[2], registers[3]));
  return STS_KORVANE_SUCCESS;
}

KvStatus CompileExpressionStatement(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  int32_t value = 0;
  SqlTypeDesc type{};
  return sqlCompileExpression(gen, Operands(ctx)->statement_expression, list, &value, &type);
}

ReturnState* CurrentReturn(SqlPlanGen* gen);

KvStatus CompileStatement(SqlPlanGen* gen, SqlStatementContext* child, SqlPlanLink** list) {
  switch (child->kind) {
    case kNested:
      return CompileNestedBlock(gen, child, list);
    case kAssign:
      return CompileAssignment(gen, child, list);
    case kPrint:
      return CompilePrint(gen, child, list);
    case kIf:
      return CompileIf(gen, child, child->block_statements, list);
    case kReturn:
      return CompileReturn(gen, child, CurrentReturn(gen), list);
    case kLeave:
      return CompileLeaveIterate(child, kOpLeave, list);
    case kIterate:
      return CompileLeaveIterate(child, kOpIterate, list);
    case kSignal:
      return CompileSignal(child, kOpSignal, list);
    case kResignal:
      return CompileSignal(child, kOpResignal, list);
    case kWhile:
      return CompileLoop(gen, child, kOpWhile, list);
    case kRepeat:
      return CompileLoop(gen, child, kOpRepeat, list);
    case kLoop:
      return CompileLoop(gen, child, kOpLoop, list);
    case kCreate:
      return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
    case kListAddElement:
    case kListAddList:
    case kListInsert:
    case kListRemove:
      return CompileListUpdate(gen, child, child->kind, list);
    case kExpressionStatement:
      return CompileExpressionStatement(gen, child, list);
    case kMethodCallStatement:
      return CompileExpressionStatement(gen, child, list);
    case kUpdate:
      return sqlCompileUpdateInBlock(gen, child, list);
    case kInsert:
      return sqlCompileInsertInBlock(gen, child, list);
    case kDelete:
      return sqlCompileDeleteInBlock(gen, child, list);
    case kSelect:
      return sqlCompileSelectInBlock(gen, child, list);
    case kFor:
      return sqlCompileForLoop(gen, child, CompileForBody, list);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// The return state of the compilation running on this thread (one body at a time).
thread_local ReturnState* current_return = nullptr;
ReturnState* CurrentReturn(SqlPlanGen*) { return current_return; }

// A method's parameters hold values of their declared types, as its variables do: each
// argument is converted in place when the body starts (a text or bytes value is checked
// against its size).
SqlPlanLink* CompileParameterConversions(SqlPlanGen* gen, SqlStatementContext* ctx) {
  SqlPlanLink* list = nullptr;
  for (const SqlDeclaration* d = ctx->variables; d != nullptr; d = d->next) {
    if (d->parameter == 0) continue;
    const int32_t type = d->type.code();
    SqlTypeDesc given{};  // what the caller passes is known when the call runs
    if (type == KV_STRING || type == KV_CHAR || type == KV_TEXT) given.type = KV_STRING;
    if (type == KV_BYTES) given.type = KV_BYTES;
    given.encoding = d->encoding;
    const int32_t held = sqlCompileDeclaredConversion(gen, sqlDeclaredTypeOf(d), given, d->reg, &list);
    if (held != d->reg) list = sqlPlanAdd(list, new SqlCopyOp(kOpCopy, d->reg, held));
  }
  return list;
}

// The body of a block or method: block 97, declarations first.
KvStatus CompileBody(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** plan) {
  auto* block = new SqlBlockOp(kOpBlock);
  *plan = One(block);
  SqlPlanLink* declarations = nullptr;
  KvStatus st = CompileDeclarations(gen, ctx, &declarations);
  if (!KV_STS_SUCCESS(st)) {
    SqlPlanLink::destroyList(declarations);
    return st;
  }
  if (declarations != nullptr) block->addStatement(declarations, ctx->block_line);
  if (SqlPlanLink* arguments = CompileParameterConversions(gen, ctx)) {
    METHOD_TRY(AddList(gen, block, arguments, ctx->block_line));
  }
  return CompileBlockBody(gen, ctx, block, ctx->block_statements);
}

// The column names a TABLE method keeps in "KvDocumentation", each ended by a comma.
std::vector<std::string> ColumnNames(KvContext* connection, KvOid method) {
  std::vector<std::string> names;
  void* block = nullptr;
  if (!KV_STS_SUCCESS(KvCtxMGetValue(connection, method, "KvDocumentation", nullptr, &block, nullptr, nullptr)) ||
      block == nullptr) {
    return names;
  }
  std::string name;
  for (const char* c = static_cast<const char*>(block); *c != '\0'; ++c) {
    if (*c != ',') {
      name += *c;
      continue;
    }
    names.push_back(name);
    name.clear();
  }
  KvMFree(block);
  return names;
}

// A value of `type` entered as a register of the plan.
SqlValue* TypedRegister(SqlPlanGen* gen, int32_t type) {
  auto* value = new SqlValue;
  value->declaredType = type;
  sqlConstantAdd(value, &gen->constants);
  return value;
}

// The column records of a CALL of a TABLE method: per declared column its type, the list
// of its values, their null flags and a value, and register 0 carrying its name.
KvStatus CompileCallColumns(SqlPlanGen* gen, const SqlMethodCall* call, ReturnState* state) {
  KvContext* connection = sqlContextConnection(gen->ctx);
  const KvOid method = call->method != 0 || call->dispatch_count == 0 ? call->method : call->dispatch[0].method;
  std::string bytes;
  METHOD_TRY(sqlReadSignatureBytes(connection, method, &bytes));
  std::vector<SqlParamInfo> types;
  METHOD_TRY(sqlDecodeTableColumns(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &types));
  const std::vector<std::string> names = ColumnNames(connection, method);
  const auto count = static_cast<int32_t>(types.size());
  auto* columns = new SqlColumn[count + 1];
  for (int32_t i = 0; i < count; ++i) {
    SqlColumn& column = columns[i];
    const SqlParamInfo& type = types[static_cast<size_t>(i)];
    sqlTypeDescInit(&column.type, type.type, type.class_id, 0, 0, 0, 0, type.encoding != 0 ? type.encoding : 1,
                    nullptr);
    column.rows = TypedRegister(gen, sqlListTypeOf(sqlNormalizeType(type.type)));
    column.nulls = TypedRegister(gen, kBooleanType);
    column.value = TypedRegister(gen, type.type);
    auto* name = new SqlVariableOp(0);
    name->resultType() = column.type;
    name->setText(strdup(static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)].c_str() : ""));
    column.list = One(name);
  }
  state->table_columns = columns;
  state->table_column_count = count;
  return STS_KORVANE_SUCCESS;
}

// CALL: the call chain, its result copied into register 0.
KvStatus CompileCall(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** plan, ReturnState* state) {
  int32_t value = 0;
  SqlNode* node = sqlContextCurrentNode(ctx);
  const KvStatus st = sqlCompileMethodCall(gen, node, plan, &value, &state->type);
  if (!KV_STS_SUCCESS(st)) return st;
  CompileCopy92(gen, 0, value, plan);
  if (state->type.type != kTableReturn) return STS_KORVANE_SUCCESS;
  const SqlMethodCall* last = node->call.call;
  while (last->next != nullptr) last = last->next;
  return CompileCallColumns(gen, last, state);
}

bool PendingSchemaChanges(KvStatement* statement) {
  KvContext* connection = statement != nullptr ? statement->Context() : nullptr;
  return connection != nullptr && connection->SchemaChanged();
}

KvStatus CompilePlan(SqlStatementContext* ctx, KvStatement* statement, SqlPlanLink** plan, SqlValue** constants,
                     ReturnState* state) {
  SqlPlanGen gen;
  gen.ctx = ctx;
  gen.statement = statement;
  gen.constants = *constants;
  gen.in_method = true;
  ReturnState* saved = current_return;
  current_return = state;
  KvStatus st;
  if (ctx->kind == kCall) {
    st = CompileCall(&gen, ctx, plan, state);
  } else {
    st = CompileBody(&gen, ctx, plan);
  }
  current_return = saved;
  *constants = gen.constants;
  return st;
}

}  // namespace

KvStatus sqlCompileMethodPlan(SqlStatementContext* ctx, KvStatement* statement, SqlPlanLink** plan,
                              SqlValue** constants, SqlColumn** table_columns, int32_t* table_column_count) {
  ReturnState state;
  const KvStatus st = CompilePlan(ctx, statement, plan, constants, &state);
  if (table_columns != nullptr) {
    *table_columns = state.table_columns;
    *table_column_count = state.table_column_count;
    state.table_columns = nullptr;
  }
  return st;
}

KvStatus sqlCompileMethodBody(SqlStatementContext* ctx, KvStatement* statement, bool store, SqlStoredPlan* stored) {
  if (!store && PendingSchemaChanges(statement)) {
    return sqlReportError(STS_KORVANE_INVALID_PSM, statement, 0);
  }
  // A block's indexes are chosen with the transaction's changes on the server.
  if (!store) {
    const KvStatus flushed = sqlFlushChanges(statement != nullptr ? statement->Context() : nullptr);
    if (!KV_STS_SUCCESS(flushed)) return sqlFailStatement(flushed, statement);
  }
  sqlSetStatementType(statement, kSqlTypeCompoundStatement);
  SqlPlanLink* plan = nullptr;
  SqlValue* constants = nullptr;
  ReturnState state;
  KvStatus st = CompilePlan(ctx, statement, &plan, &constants, &state);
  if (KV_STS_SUCCESS(st) && ctx->kind == kCall) sqlSetStatementType(statement, kSqlTypeCallStatement);
  if (KV_STS_SUCCESS(st) && !sqlConstantsWithinLimit(constants)) st = sqlRefuseManyConstants(statement);
  if (!KV_STS_SUCCESS(st)) {
    SqlValue::destroyChain(constants);
    SqlPlanLink::destroyList(plan);
    return st;
  }
  SqlRunBlockArgs args;
  args.list = plan;
  args.constants = constants;
  args.statement = statement;
  args.store_only = store;
  args.into_selection = state.selection_name;
  args.return_type = state.type.type;
  args.return_class = state.type.class_id;
  args.return_encoding = state.type.encoding != 0 ? state.type.encoding : 1;
  if (stored != nullptr) {
    args.stored = &stored->bytes;
    args.stored_size = &stored->size;
  }
  args.table_columns = state.table_columns;
  args.table_column_count = state.table_column_count;
  state.table_columns = nullptr;  // the run takes the records
  st = sqlRunBlock(args);
  SqlPlanLink::destroyList(plan);
  return st;
}
