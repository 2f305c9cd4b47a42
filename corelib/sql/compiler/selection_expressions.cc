// Selection expressions: SELECTION(...) calls, selections by name and the set operations
// UNION, EXCEPT and INTERSECT over them, read left to right with INTERSECT binding
// tighter, and parenthesised groups.
//
// Each expression being read keeps a frame: its root so far and the slot that holds the
// operand being read, an empty selection node until the operand fills it.
#include "kvobjects/errstate.h"
#include "kvsql/blocks.h"
#include "kvsql/expressions.h"
#include "kvsql/query.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

struct SqlSelectionFrame {
  SqlNode* root;
  SqlNode** slot;        // where the operand being read lives
  SqlNode* group;        // a parenthesised group: the node the frame's root goes into
  int32_t call_depth;    // SELECTION( ) calls open when the frame began
  SqlSelectionFrame* outer;
};

namespace {

KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

SqlNode* NewSelectionNode(SqlStatementContext* ctx, int32_t variant) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeObjectList;
  node->objects.variant = variant;
  return node;
}

SqlSelectionFrame* TopFrame(SqlStatementContext* ctx) {
  return ctx->block_operands != nullptr ? ctx->block_operands->selection_frames : nullptr;
}

SqlSelectionFrame* PushFrame(SqlStatementContext* ctx, SqlNode* group) {
  SqlBlockOperands* operands = sqlBlockOperands(ctx);
  auto* frame = sqlNewRecord<SqlSelectionFrame>(ctx);
  frame->root = NewSelectionNode(ctx, kSqlSelectionItems);
  frame->slot = &frame->root;
  frame->group = group;
  frame->call_depth = sqlContextRoot(ctx)->selection_call_depth;
  frame->outer = operands->selection_frames;
  operands->selection_frames = frame;
  sqlContextSetCurrentNode(ctx, frame->root);
  return frame;
}

SqlNode* PopFrame(SqlStatementContext* ctx) {
  SqlSelectionFrame* frame = TopFrame(ctx);
  if (frame == nullptr) return nullptr;
  ctx->block_operands->selection_frames = frame->outer;
  return frame->root;
}

// Reads a selection's name as a path expression of the enclosing query.
KvStatus NameAsPath(SqlStatementContext* ctx, const char* name, SqlNode** out) {
  sqlBeginPath(ctx);
  KvStatus st = sqlPathAddName(ctx, name, 0, 0, 0);
  if (KV_STS_SUCCESS(st)) st = sqlResolvePath(ctx);
  if (KV_STS_SUCCESS(st)) *out = sqlContextTakeCurrentNode(ctx);
  return st;
}

}  // namespace

KvStatus sqlBeginSelectionExpr(SqlStatementContext* ctx) {
  PushFrame(ctx, nullptr);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndSelectionExpr(SqlStatementContext* ctx) {
  SqlNode* root = PopFrame(ctx);
  if (root != nullptr) sqlContextSetCurrentNode(ctx, root);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSelectionSetOperator(SqlStatementContext* ctx, int32_t op) {
  SqlSelectionFrame* frame = TopFrame(ctx);
  if (frame == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t variant = op == 1 ? kSqlSelectionUnion : op == 2 ? kSqlSelectionExcept : kSqlSelectionIntersect;
  SqlNode* operation = NewSelectionNode(ctx, variant);
  operation->objects.right = NewSelectionNode(ctx, kSqlSelectionItems);
  if (variant == kSqlSelectionIntersect) {
    // Binds the operand just read: it takes that operand's place.
    operation->objects.left = *frame->slot;
    *frame->slot = operation;
  } else {
    operation->objects.left = frame->root;
    frame->root = operation;
  }
  frame->slot = &operation->objects.right;
  sqlContextSetCurrentNode(ctx, operation->objects.right);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginSelectionGroup(SqlStatementContext* ctx) {
  SqlSelectionFrame* frame = TopFrame(ctx);
  if (frame == nullptr) return STS_KORVANE_SUCCESS;
  SqlNode* group = *frame->slot;
  group->objects.variant = kSqlSelectionGroup;
  PushFrame(ctx, group);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndSelectionGroup(SqlStatementContext* ctx) {
  SqlSelectionFrame* frame = TopFrame(ctx);
  if (frame == nullptr || frame->group == nullptr) return STS_KORVANE_SUCCESS;
  SqlNode* group = frame->group;
  group->objects.left = PopFrame(ctx);
  sqlContextSetCurrentNode(ctx, group);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSelectionByName(SqlStatementContext* ctx, const char* name) {
  SqlSelectionFrame* frame = TopFrame(ctx);
  SqlNode* operand = frame != nullptr ? *frame->slot : NewSelectionNode(ctx, kSqlSelectionItems);
  if (sqlInCompoundStatement(ctx)) {
    if (sqlScopeLookup(ctx, name, nullptr, nullptr) != 0) {
      operand->objects.variant = kSqlSelectionByName;
      operand->objects.name = sqlArenaString(ctx, name);
      return STS_KORVANE_SUCCESS;
    }
    SqlNode* path = nullptr;
    const KvErrorState saved = *KvErrorStateGet();
    const int32_t type = sqlStatementType(Statement(ctx));
    if (!KV_STS_SUCCESS(NameAsPath(ctx, name, &path))) {
      // The path's own report gives way to the undefined name.
      *KvErrorStateGet() = saved;
      sqlSetStatementType(Statement(ctx), type);
      return sqlReportError(STS_KORVANE_UNDEFINED_VAR, Statement(ctx), 1, name);
    }
    operand->objects.variant = kSqlSelectionSuccessors;
    operand->objects.left = path;
    return STS_KORVANE_SUCCESS;
  }
  const KvErrorState saved = *KvErrorStateGet();
  KvStmt handle = 0;
  if (KV_STS_SUCCESS(KvCtxSelectionGet(sqlContextConnection(ctx), &handle, name))) {
    operand->objects.variant = kSqlSelectionByName;
    operand->objects.name = sqlArenaString(ctx, name);
    operand->objects.handle = handle;
    return STS_KORVANE_SUCCESS;
  }
  *KvErrorStateGet() = saved;
  const SqlQueryBlock* query = sqlNearestQuery(ctx);
  if (query == nullptr || query->select_list) {
    return sqlReportError(STS_KORVANE_NOSUCHSELECTION, Statement(ctx), 1, name);
  }
  SqlNode* path = nullptr;
  const KvStatus st = NameAsPath(ctx, name, &path);
  if (!KV_STS_SUCCESS(st)) return st;
  operand->objects.variant = kSqlSelectionSuccessors;
  operand->objects.left = path;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddSelectionArgument(SqlStatementContext* ctx) {
  SqlNode* call = sqlSelectionCallTop(ctx);
  if (call == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t depth = sqlContextRoot(ctx)->selection_call_depth;
  SqlSelectionFrame* frame = TopFrame(ctx);
  // A selection operand read inside this call closes its own frame; a path or an object
  // id is the current node.
  SqlNode* operand = frame != nullptr && frame->call_depth == depth ? PopFrame(ctx) : sqlContextTakeCurrentNode(ctx);
  if (operand == nullptr) return STS_KORVANE_SUCCESS;
  if (operand->kind == kSqlNodeConstant) {
    if (sqlInCompoundStatement(ctx)) {
      return sqlReportError(STS_KORVANE_OID_NOT_ALLOWED, Statement(ctx), 1, " for selection in PSM");
    }
    operand->constant.type = KV_OID;
  }
  SqlValueItem** tail = &call->objects.items;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = sqlNewListCell(ctx, nullptr, operand);
  return STS_KORVANE_SUCCESS;
}
