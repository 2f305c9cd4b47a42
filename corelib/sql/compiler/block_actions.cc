// Statements inside a compound statement: blocks, labels, loops and IF, assignments,
// list statements, RETURN, SIGNAL, RESIGNAL, PRINT and expression statements.
#include <atomic>

#include "kvsql/blocks.h"
#include "kvsql/expressions.h"
#include "kvsql/methods.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"
#include "kvsql/statement_kinds.h"

namespace {

KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

bool CarriesLabel(int32_t kind) {
  return kind == kSqlKindBlockStatement || kind == kSqlKindForLoop || kind == kSqlKindWhile ||
         kind == kSqlKindLoop || kind == kSqlKindRepeat;
}

KvStatus Incompatible(SqlStatementContext* ctx, const char* what, const char* with) {
  return sqlReportError(STS_KORVANE_INCOMPTYPE, Statement(ctx), 2, what, with);
}

// The declared type of a variable: its type code, 1 for an object.
int32_t VariableType(const SqlDeclaration* d) { return d->type.code(); }

// Both 0 and 1 mark an object variable; sqlBeginForLoop stores 1.
bool IsObjectVariable(const SqlDeclaration* d) { return d->type.first == 0 || d->type.first == 1; }

// The list type of an operand, 0 when it is none.
int32_t ListTypeOf(const SqlNode* node) {
  const int32_t type = sqlNodeType(node);
  return sqlTypeIsList(type) ? type : 0;
}

}  // namespace

// Makes the operand record on first use, so a context whose statement needs none has none. The
// null tests on its fields in this file take a field that no action has set to be null.
SqlBlockOperands* sqlBlockOperands(SqlStatementContext* ctx) {
  if (ctx->block_operands == nullptr) ctx->block_operands = sqlNewRecord<SqlBlockOperands>(ctx);
  return ctx->block_operands;
}

// Gives ids from 1 to kSqlMostConditionId and then starts again at 1, so 0 is never given out. The
// counter is shared by the whole process, and ids can repeat once it has wrapped.
int32_t sqlNextConditionId() {
  static std::atomic<int32_t> counter{0};
  int32_t seen = counter.load(std::memory_order_relaxed);
  int32_t next = 0;
  do {
    next = seen >= kSqlMostConditionId ? 1 : seen + 1;
  } while (!counter.compare_exchange_weak(seen, next, std::memory_order_relaxed));
  return next;
}

// The count is kept in the root context, so labels in different nested contexts draw from one
// sequence.
int32_t sqlNextLabelNumber(SqlStatementContext* ctx) { return ++sqlContextRoot(ctx)->label_number; }

// Gives the label only for blocks and the loop kinds; for a context of another kind the answer is
// null even if its label field is set.
const char* sqlContextLabel(const SqlStatementContext* ctx) {
  return ctx != nullptr && CarriesLabel(ctx->kind) ? ctx->label : nullptr;
}

// Searches from ctx itself outwards, so the innermost match wins. Labels of contexts beside this
// one are not found, as only parents are followed.
SqlStatementContext* sqlFindLabel(SqlStatementContext* ctx, const char* name) {
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    if (scope->label != nullptr && sqlNamesEqual(scope->label, name)) return scope;
  }
  return nullptr;
}

// The flag of an enclosing context counts too, so a context nested in a block's query also answers
// true until sqlEndDmlInBlock clears the flag.
bool sqlInBlockDml(SqlStatementContext* ctx) {
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    if (scope->dml_in_block) return true;
  }
  return false;
}

SqlStatementContext* sqlContextLoopContext(SqlStatementContext* ctx) {
  // Reads the field without sqlBlockOperands, so that asking does not create a record.
  return ctx->block_operands != nullptr ? ctx->block_operands->loop_target : nullptr;
}

SqlNode* sqlContextReturnExpression(SqlStatementContext* ctx) {
  return ctx->block_operands != nullptr ? ctx->block_operands->return_expression : nullptr;
}

bool sqlNameIsSelf(const SqlDeclaration* declaration) {
  return declaration != nullptr && sqlNamesEqual(declaration->name, "SELF");
}

// ---- Blocks, labels, loops ---------------------------------------------------------------

KvStatus sqlBeginBlockStatement(SqlStatementContext* ctx, int32_t line) {
  ctx->kind = kSqlKindBlockStatement;
  ctx->in_method_body = 1;
  ctx->block_line = static_cast<uint16_t>(line);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSetLabel(SqlStatementContext* ctx, const char* label) {
  // A label may not repeat one of an enclosing context, which keeps the target of a later LEAVE or
  // ITERATE unambiguous. Two blocks side by side may use the same label, since neither is a parent
  // of the other.
  if (sqlFindLabel(ctx, label) != nullptr) {
    return sqlReportError(STS_KORVANE_DUPLICATE_LABEL, Statement(ctx), 1, label);
  }
  const int32_t number = sqlNextLabelNumber(ctx);
  // Exactly kSqlMostLabels labels are accepted; the next one is refused before the context gets
  // its label.
  if (number > kSqlMostLabels) return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, Statement(ctx), 1, "too many labels");
  ctx->label = sqlArenaString(ctx, label);
  // The outermost context counts the statement's labels; a nested one keeps its number.
  if (ctx->parent != nullptr) ctx->label_number = number;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCheckEndLabel(SqlStatementContext* ctx, const char* label) {
  // The end label is compared with this context's own label only: one that names an outer block is
  // refused, and so is one after a block without a label.
  if (ctx->label == nullptr || !sqlNamesEqual(ctx->label, label)) {
    return sqlReportError(STS_KORVANE_INVALID_ENDLABEL, Statement(ctx), 1, label);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlLeaveOrIterate(SqlStatementContext* ctx, const char* label, int32_t kind) {
  SqlStatementContext* target = sqlFindLabel(ctx, label);
  if (target == nullptr) return sqlReportError(STS_KORVANE_INVALID_LABEL, Statement(ctx), 1, label);
  // The target is stored as a context, not as a name. A failed lookup returns before this, leaving
  // the operands and the kind as they were.
  sqlBlockOperands(ctx)->loop_target = target;
  ctx->kind = kind;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginControl(SqlStatementContext* ctx, int32_t kind) {
  ctx->kind = kind;
  // The status is held back so that the select list mark is cleared first; current_query is tested
  // because it may still be null after the call.
  const KvStatus st = sqlBeginQuery(ctx, -1);
  // The condition's query has no select list.
  if (ctx->current_query != nullptr) ctx->current_query->select_list = 0;
  return st;
}

KvStatus sqlBeginDmlInBlock(SqlStatementContext* ctx) {
  ctx->kind = kSqlKindQueryInBlock;
  ctx->dml_in_block = 1;
  return STS_KORVANE_SUCCESS;
}

// Ends what sqlBeginDmlInBlock or sqlBeginForLoop began. For a loop this is the first moment its
// FROM sources are known, so the loop variable gets its class here; a source with class 0 leaves
// the variable's class as it was.
KvStatus sqlEndDmlInBlock(SqlStatementContext* ctx) {
  ctx->dml_in_block = 0;
  SqlDeclaration* variable = ctx->variables;
  if (variable == nullptr) return STS_KORVANE_SUCCESS;
  // The sources are kept newest first: the loop's first FROM source is the last one.
  const SqlFromSource* first = ctx->query_work != nullptr ? ctx->query_work->sources : nullptr;
  while (first != nullptr && first->next != nullptr) first = first->next;
  if (first != nullptr && first->desc.class_id != 0) variable->class_id = first->desc.class_id;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginForLoop(SqlStatementContext* ctx, const char* name) {
  const KvStatus st = sqlDeclareVariableName(ctx, name);
  if (!KV_STS_SUCCESS(st)) return st;
  ctx->kind = kSqlKindForLoop;
  // The last entry of the list is taken to be the variable just declared, so this walk has to
  // follow sqlDeclareVariableName directly.
  SqlDeclaration* variable = ctx->variables;
  while (variable->next != nullptr) variable = variable->next;
  // The variable is declared as an object of no particular class; sqlEndDmlInBlock fills in the
  // class once the loop's query has been read.
  variable->type.first = 1;
  variable->type.second = KV_OID;
  variable->cursor = 1;
  variable->owner = ctx;
  sqlBlockOperands(ctx)->loop_variable = variable;
  // The loop's query comes next and counts as a query in a block until sqlEndDmlInBlock.
  ctx->dml_in_block = 1;
  return STS_KORVANE_SUCCESS;
}

// ---- Assignments -------------------------------------------------------------------------

KvStatus sqlAssignTarget(SqlStatementContext* ctx, const char* name) {
  SqlDeclaration* target = nullptr;
  // A result of 0 means that no scope declares the name. The target is stored before the source is
  // read, as sqlAssignElement and sqlEndAssignment both work from it.
  if (sqlScopeLookup(ctx, name, &target, nullptr) == 0) {
    return sqlReportError(STS_KORVANE_UNDEFINED_VAR, Statement(ctx), 1, name);
  }
  sqlBlockOperands(ctx)->assign_target = target;
  ctx->kind = kSqlKindAssignment;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAssignElement(SqlStatementContext* ctx) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  if (operands->assign_target == nullptr || !sqlTypeIsList(VariableType(operands->assign_target))) {
    return sqlReportError(STS_KORVANE_LIST_EXPECTED, Statement(ctx), 0);
  }
  // The index is popped here, before the source expression is read, so that sqlAssignExpression
  // later pops the source and not the index. An index present is also what tells sqlEndAssignment
  // to check against the element type.
  operands->assign_index = sqlPopExpression(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAssignExpression(SqlStatementContext* ctx) {
  sqlBlockOperands(ctx)->assign_source = sqlPopExpression(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAssignSelection(SqlStatementContext* ctx) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  // A selection's result is the context's current node, not an entry of the expression stack, so
  // nothing is popped here.
  operands->assign_source = sqlContextTakeCurrentNode(ctx);
  operands->assign_selection = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAssignNull(SqlStatementContext* ctx) {
  // The source stays null, which makes sqlEndAssignment accept the assignment for a target of any
  // type.
  sqlBlockOperands(ctx)->assign_null = 1;
  return STS_KORVANE_SUCCESS;
}

// Checks the collected assignment last, when target, index and source are all known. The index is
// tested first because the variable's own type is then a list, while the source has to fit one
// element: a string assigned to an element of a string list is compared with string, not with
// string list.
KvStatus sqlEndAssignment(SqlStatementContext* ctx) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  const SqlDeclaration* target = operands->assign_target;
  if (target == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t type = VariableType(target);
  const SqlNode* source = operands->assign_source;
  if (source == nullptr) return STS_KORVANE_SUCCESS;  // a variable of any type holds NULL
  KvContext* connection = sqlContextConnection(ctx);
  bool fits = false;
  if (operands->assign_index != nullptr) {
    fits = sqlCheckOperandType(ctx, source, sqlListElementType(type), target->class_id);
  } else if (IsObjectVariable(target)) {
    const KvOid source_class = sqlNodeClass(source);
    // An object fits a variable of its own class or of a superclass: a variable of a base class
    // takes an object of a derived class, but not the reverse. Class 0 on either side means there
    // is no class to compare, and the object is accepted.
    fits = sqlNodeType(source) == KV_OID &&
           (source_class == 0 || target->class_id == 0 ||
            sqlClassIsSuperclassOf(connection, target->class_id, source_class));
  } else {
    fits = sqlCheckOperandType(ctx, source, type, target->class_id);
    // A text variable holds texts of its own encoding.
    if (fits) return sqlMatchTextEncoding(ctx, target->encoding, operands->assign_source);
  }
  return fits ? STS_KORVANE_SUCCESS : Incompatible(ctx, "of assignment source", "assignment target");
}

// ---- RETURN, SIGNAL, RESIGNAL, PRINT, expression statements ---------------------------------

KvStatus sqlReturn(SqlStatementContext* ctx, int32_t no_value) {
  ctx->kind = kSqlKindReturn;
  // Nothing is popped for a RETURN without a value, since the top of the stack would then belong
  // to something else.
  SqlNode* value = no_value ? nullptr : sqlPopExpression(ctx);
  sqlBlockOperands(ctx)->return_expression = value;
  SqlDdlMethod* method = sqlMethodDefinition(ctx);
  SqlStatementContext* body = sqlMethodContext(ctx);
  // Outside a method definition there is no declared result to compare with, so the value is kept
  // and accepted as it is.
  if (method == nullptr || body == nullptr) return STS_KORVANE_SUCCESS;
  bool fits = true;
  if (value == nullptr) {
    // A RETURN without a value is refused only when the method declares a numeric result.
    fits = !sqlTypeIsNumeric(method->return_type);
  } else if (method->return_type == 0) {
    const KvOid value_class = sqlNodeClass(value);
    // Return type 0 stands for an object of return_class. The value must be of that class or a
    // subclass of it, or have no known class. A method with return type KV_NULL reaches none of
    // these tests and takes a value of any type.
    fits = sqlNodeType(value) == KV_OID &&
           (value_class == 0 || sqlClassIsSubclassOf(sqlContextConnection(ctx), value_class, method->return_class));
  } else if (method->return_type != KV_NULL) {
    fits = sqlCheckOperandType(ctx, value, method->return_type, method->return_class);
  }
  if (!fits) return sqlReportError(STS_KORVANE_INVALID_RETURN_TYPE, Statement(ctx), 0);
  // A text result is in the encoding the method declares.
  if (value != nullptr && method->return_type != 0) {
    const KvStatus st = sqlMatchTextEncoding(ctx, method->return_encoding, value);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // Set only after all checks have passed, so a refused RETURN does not count as the method's
  // return.
  method->has_return = 1;
  body->return_seen = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSignal(SqlStatementContext* ctx, const char* name) {
  // The condition must already be declared when SIGNAL is read, because the statement keeps the
  // declaration and not the name.
  SqlConditionDecl* condition = sqlFindCondition(ctx, name);
  if (condition == nullptr) return sqlReportError(STS_KORVANE_UNDEFINED_EXCEPTION, Statement(ctx), 1, name);
  ctx->kind = kSqlKindSignal;
  sqlBlockOperands(ctx)->signal_condition = condition;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSignalMessage(SqlStatementContext* ctx, const char* text) {
  // One arena copy serves both fields, so the message does not depend on how long the caller's
  // text lives.
  char* copy = sqlArenaString(ctx, text);
  sqlBlockOperands(ctx)->signal_message = copy;
  ctx->text_argument = copy;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlResignal(SqlStatementContext* ctx) {
  ctx->kind = kSqlKindResignal;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlPrint(SqlStatementContext* ctx) {
  ctx->kind = kSqlKindPrint;
  // PRINT and expression statements keep their operand in the same field; only ctx->kind tells
  // them apart.
  sqlBlockOperands(ctx)->statement_expression = sqlPopExpression(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExpressionStatement(SqlStatementContext* ctx) {
  ctx->kind = kSqlKindExpressionStatement;
  sqlBlockOperands(ctx)->statement_expression = sqlPopExpression(ctx);
  return STS_KORVANE_SUCCESS;
}

// ---- List statements ---------------------------------------------------------------------

KvStatus sqlListOperand(SqlStatementContext* ctx) {
  // Slot 0 holds the list for all list statements. Slot 1 holds the value for ADD and INSERT but
  // the index for REMOVE, and slot 2 holds the index for INSERT. Each action pops one expression,
  // so it must run right after its operand has been read.
  sqlBlockOperands(ctx)->list_operands[0] = sqlPopExpression(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlListSecondOperand(SqlStatementContext* ctx) {
  sqlBlockOperands(ctx)->list_operands[1] = sqlPopExpression(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlListAdd(SqlStatementContext* ctx) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  SqlNode* list = operands->list_operands[0];
  SqlNode* value = sqlPopExpression(ctx);
  operands->list_operands[1] = value;
  const int32_t list_type = ListTypeOf(list);
  if (list_type == 0) return Incompatible(ctx, "of the first parameter for ADD", "list");
  // The equal list type is tested first: a string list added to a string list appends all its
  // elements, while a single string is added as one element. The kind is chosen here, and a value
  // that fits neither way leaves it unchanged.
  if (sqlNodeType(value) == list_type) {
    ctx->kind = kSqlKindListAddAll;
  } else if (sqlTypesComparable(sqlNodeType(value), sqlListElementType(list_type))) {
    ctx->kind = kSqlKindListAdd;
  } else {
    return Incompatible(ctx, "of the first parameter for ADD", "the second parameter");
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlListRemove(SqlStatementContext* ctx) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  SqlNode* index = sqlPopExpression(ctx);
  operands->list_operands[1] = index;
  if (ListTypeOf(operands->list_operands[0]) == 0) {
    return Incompatible(ctx, "of the first parameter for REMOVE", "list");
  }
  // Here slot 1 is a position in the list, so it is checked as an integer and not against the
  // element type.
  const KvStatus st = sqlCheckIntegerOperand(ctx, sqlNodeType(index));
  if (!KV_STS_SUCCESS(st)) return st;
  ctx->kind = kSqlKindListRemove;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlListInsert(SqlStatementContext* ctx) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  SqlNode* index = sqlPopExpression(ctx);
  operands->list_operands[2] = index;
  const int32_t list_type = ListTypeOf(operands->list_operands[0]);
  if (list_type == 0) return Incompatible(ctx, "of the first parameter for INSERT", "list");
  // The value in slot 1 was put there by sqlListSecondOperand, which must have run before. It is
  // checked before the index, so when both are wrong the error names the value.
  if (!sqlTypesComparable(sqlNodeType(operands->list_operands[1]), sqlListElementType(list_type))) {
    return Incompatible(ctx, "of the first parameter for INSERT", "the second parameter");
  }
  const KvStatus st = sqlCheckIntegerOperand(ctx, sqlNodeType(index));
  if (!KV_STS_SUCCESS(st)) return st;
  ctx->kind = kSqlKindListInsert;
  return STS_KORVANE_SUCCESS;
}
