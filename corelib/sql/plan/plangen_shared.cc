// Operations the plan generators share: the current FROM register, the register flags of
// method bodies, linking the navigations that select-list columns share, the copy of a
// result into a named selection, and the limit on a plan's constants.
#include <vector>

#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/sqlerrors.h"

using namespace sqlplan;

namespace {

// A request cannot carry a plan of this many constants.
constexpr int32_t kMaxConstants = 512;

}  // namespace

bool sqlConstantsWithinLimit(const SqlValue* chain) {
  int32_t count = 0;
  for (; chain != nullptr; chain = chain->next) {
    if (++count >= kMaxConstants) return false;
  }
  return true;
}

KvStatus sqlRefuseManyConstants(KvStatement* statement) {
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, statement, 1, "512 constants or more in one plan");
}

int32_t sqlCurrentFromRegister(SqlStatementContext* ctx) {
  for (SqlStatementContext* c = ctx; c != nullptr; c = c->parent) {
    const SqlQueryBlock* query = sqlContextCurrentQuery(c);
    if (query == nullptr) continue;
    return query->from_items != nullptr ? query->from_items->reg : kNoFromRegister;
  }
  return kNoFromRegister;
}

SqlOrderEntry* sqlQueryGroupBy(SqlStatementContext* ctx) {
  const SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  return part != nullptr ? part->group_by : nullptr;
}

bool sqlQueryHasGroupBy(SqlStatementContext* ctx) { return sqlQueryGroupBy(ctx) != nullptr; }

bool sqlQueryHasHaving(SqlStatementContext* ctx) {
  const SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  return part != nullptr && part->having != nullptr;
}

bool sqlColumnIsPathThroughNavigation(const SqlNode* item) {
  return item != nullptr && item->kind == kSqlNodeColumn && item->column.navigation != nullptr;
}

void sqlRememberResultContext(SqlStatementContext* ctx) { sqlContextRoot(ctx)->result_context = ctx; }

KvOid sqlFromClassOfVariable(SqlStatementContext* ctx, int32_t r) {
  const SqlQueryBlock* query = ctx != nullptr ? sqlContextCurrentQuery(ctx) : nullptr;
  if (query == nullptr) return 0;
  for (const SqlFromItem* item = query->from_items; item != nullptr; item = item->next) {
    if (item->reg == r) return sqlFromItemClass(item);
  }
  return 0;
}

int32_t* sqlContextRegisterFlags(SqlStatementContext* ctx) {
  SqlStatementContext* root = sqlContextRoot(ctx);
  if (root->register_flags == nullptr) {
    root->register_flags = static_cast<int32_t*>(sqlContextAlloc(root, sizeof(int32_t) * kSqlRegisterFlagWords));
  }
  return root->register_flags;
}

void sqlMarkRegisterAssigned(SqlStatementContext* ctx, int32_t r) {
  if (r < 0 || r >= kSqlRegisterFlagWords) return;
  sqlContextRegisterFlags(ctx)[r] = 1;
}

void sqlMarkColumnEnd(SqlPlanLink* list) {
  SqlPlanLink* last = list;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last != nullptr) last->op->setEndOfColumn(1);
}

namespace {

// The relationship a navigation walks (0 for an operator of another kind).
KvOid Relationship(SqlPlanOperator* op) {
  auto* step = dynamic_cast<SqlNavigateOp*>(op);
  return step != nullptr ? step->relationship() : 0;
}

// In `list`, the navigation that walks the relationships of `path` in order (its n-th
// match; n = path.size()); null when the list walks them otherwise.
SqlPlanOperator* LinkNthNavigation(SqlPlanLink* list, const std::vector<KvOid>& path) {
  size_t matched = 0;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    const KvOid relationship = Relationship(l->op);
    if (relationship == 0 || matched == path.size()) continue;
    if (relationship != path[matched]) continue;
    if (++matched == path.size()) return l->op;
  }
  return nullptr;
}

// Links op to the navigation of every column that walks `path` the same way.
void LinkToShared(SqlColumn* columns, int32_t count, SqlPlanOperator* op, const std::vector<KvOid>& path) {
  for (int32_t i = 0; i < count; ++i) {
    if (SqlPlanOperator* match = LinkNthNavigation(columns[i].list, path)) op->addLink(match);
  }
}

}  // namespace

void sqlShareColumnNavigation(SqlColumn* columns, int32_t count) {
  for (int32_t c = 0; c < count; ++c) {
    std::vector<KvOid> walked;  // relationships of the navigations met so far
    for (SqlPlanLink* l = columns[c].list; l != nullptr; l = l->next) {
      const KvOid relationship = Relationship(l->op);
      if (relationship != 0) {
        // From the second step on: the step before it, as every column walks it.
        if (!walked.empty()) LinkToShared(columns, count, l->op, walked);
        walked.push_back(relationship);
        continue;
      }
      auto* attribute = dynamic_cast<SqlAttributeOp*>(l->op);
      if (attribute != nullptr && attribute->opcode() == kOpAttribute && attribute->list_type != 0 &&
          !walked.empty()) {
        LinkToShared(columns, count, l->op, walked);
      }
    }
  }
}

KvStatus sqlCopyIntoSelection(KvContext* connection, const char* name, KvOid class_id, KvStatement* statement,
                              KvStatement** selection) {
  if (connection == nullptr || name == nullptr || statement == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStatement* record = KvFindStatement(connection, name);
  if (record == nullptr) {
    KvStmt handle = 0;
    const KvStatus st = KvCtxSelectionCreate(connection, &handle, name, class_id);
    if (!KV_STS_SUCCESS(st)) return st;
    record = KvFindStatement(connection, name);
    if (record == nullptr) return KvSetError(STS_KORVANE_INVALSELECTION);
  }
  *selection = record;
  return record->CopyFrom(*statement);
}
