// Access-path choice: the index scans a list's predicates allow, the best scan and its
// alternatives, and the split of OR conditions into separately planned branches. A copy
// of the list is changed and replaces the list only when its estimated cost is lower.
#include <memory>
#include <vector>

#include "kvobjects/context.h"
#include "kvobjects/indexmeta.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlerrors.h"
#include "ops_support.h"
#include "plan_planner.h"

using namespace sqlplan;

namespace {

constexpr int32_t kMaxAlternatives = 7;
constexpr uint32_t kKeyBufferSize = 513;
constexpr int32_t kMinSelectionForIndex = 100;
constexpr int32_t kNoRank = 100000;
// ORs nested deeper than this are priced as they stand, not split again (IN lists make
// one nested OR per item).
constexpr int32_t kMaxOrSplitDepth = 4;

void DestroyLink(SqlPlanLink*& link) {
  if (link == nullptr) return;
  link->next = link->previous = nullptr;
  SqlPlanLink::destroyList(link);
  link = nullptr;
}

// The first operator of the list that assigns r.
SqlPlanOperator* Assigning(SqlPlanLink* list, int32_t r) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op->assignsRegister(r) != 0) return l->op;
  }
  return nullptr;
}

bool IsAttribute(const SqlPlanOperator* op) { return op != nullptr && op->opcode() == kOpAttribute; }
bool IsBinding(const SqlPlanOperator* op) { return op != nullptr && op->opcode() == kOpVariable; }

// The scanner of an attribute's object: class scans, selections of at least 100 objects
// and entry-point lookups; the class it scans.
SqlPlanOperator* Scanner(SqlPlanLink* list, int32_t object, bool class_scans_only, KvOid* class_oid) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    SqlPlanOperator* op = l->op;
    if (op->scansInto(object) == 0) continue;
    if (op->opcode() == kOpClassScan) {
      *class_oid = static_cast<SqlClassScanOp*>(op)->classOid();
      return op;
    }
    if (class_scans_only) continue;
    if (op->opcode() == kOpSelectionScan) {
      KvStatement* selection = static_cast<SqlSelectionScanOp*>(op)->selection();
      if (selection == nullptr || selection->Objects().Count() < kMinSelectionForIndex) continue;
      *class_oid = selection->ClassOid();
      return op;
    }
    if (op->opcode() == kOpEntryPointEqual || op->opcode() == kOpEntryPointLike) {
      *class_oid = static_cast<SqlEntryPointScanOp*>(op)->classOid();
      return op;
    }
  }
  return nullptr;
}

// One attribute operator and one constant's binding among the producers of a and b.
bool AttributeAndValue(SqlPlanLink* list, int32_t a, int32_t b, SqlAttributeOp** attribute, SqlVariableOp** value) {
  SqlPlanOperator* first = Assigning(list, a);
  SqlPlanOperator* second = Assigning(list, b);
  if (IsAttribute(first) && IsBinding(second)) {
    *attribute = static_cast<SqlAttributeOp*>(first);
    *value = static_cast<SqlVariableOp*>(second);
    return true;
  }
  if (IsAttribute(second) && IsBinding(first)) {
    *attribute = static_cast<SqlAttributeOp*>(second);
    *value = static_cast<SqlVariableOp*>(first);
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Proposals

SqlAccessPath::~SqlAccessPath() {
  for (SqlPlanLink*& link : links) DestroyLink(link);
  DestroyLink(index_scan);
}

int SqlAccessPath::fill(SqlPlanOperator* predicate, SqlPlanOperator* attribute_op, SqlPlanOperator* scan,
                        SqlPlanOperator* value, KvOid attribute_oid, KvOid class_id) {
  SqlPlanOperator* ops[4] = {predicate, attribute_op, scan, value};
  for (int i = 0; i < 4; ++i) links[i] = new SqlPlanLink(ops[i]);
  link_count = 4;
  attribute = attribute_oid;
  class_oid = class_id;
  return 1;
}

int SqlCompareOp::proposeAccessPath(SqlAccessPath* record, SqlPlanLink** holder, SqlValue** values) {
  if (opcode() == kOpNotEqual || opcode() == kOpNotIn || holder == nullptr) return 0;
  SqlAttributeOp* attribute = nullptr;
  SqlVariableOp* value = nullptr;
  if (!AttributeAndValue(*holder, left_, right_, &attribute, &value)) return 0;
  const int32_t r = value->outputRegister();
  const SqlValue* v = values != nullptr && r >= 0 && r < kSqlRegisterCount ? values[r] : nullptr;
  if (v == nullptr || sqlTypeIsList(v->workingType) || v->workingType == sqltype::kOidList ||
      v->workingType == sqltype::kNullTest) {
    return 0;
  }
  // An index holds UTF-16 keys in the order of their bytes, not of their characters: it
  // finds equal ones only.
  if (opcode() != kOpEqual && v->workingType == sqltype::kString && v->encoding == kSqlEncodingUtf16) return 0;
  KvOid class_oid = 0;
  SqlPlanOperator* scan = Scanner(*holder, attribute->objectRegister(), false, &class_oid);
  if (scan == nullptr) return 0;
  return record->fill(this, attribute, scan, value, attribute->attribute(), class_oid);
}

int SqlPatternOp::proposeAccessPath(SqlAccessPath* record, SqlPlanLink** holder, SqlValue** values) {
  if (opcode() != kOpLike || holder == nullptr) return 0;
  SqlAttributeOp* attribute = nullptr;
  SqlVariableOp* value = nullptr;
  if (!AttributeAndValue(*holder, string_, pattern_, &attribute, &value)) return 0;
  // An index's scan of a pattern's range matches its keys as bytes: a UTF-16 pattern is
  // matched by the row test alone.
  const int32_t r = value->outputRegister();
  const SqlValue* v = values != nullptr && r >= 0 && r < kSqlRegisterCount ? values[r] : nullptr;
  if (v != nullptr && v->encoding == kSqlEncodingUtf16) return 0;
  KvOid class_oid = 0;
  SqlPlanOperator* scan = Scanner(*holder, attribute->objectRegister(), true, &class_oid);
  if (scan == nullptr) return 0;
  return record->fill(this, attribute, scan, value, attribute->attribute(), class_oid);
}

// ---------------------------------------------------------------------------------------
// Index choice

namespace {

// Whether the transaction holds entries of the index that the server's index lacks: the
// statement flushed its changes before it was planned, so what is still unsent is what
// the server refused (a key a unique index holds already) or has not taken yet. A scan
// of the server's index would miss those objects.
bool ServerIndexLacksEntries(KvContext* connection, KvOid index) {
  const KvIndexObj* cached = KvCachedIndex(connection, index);
  return cached != nullptr && const_cast<KvIndexObj*>(cached)->AddedKeys().LiveCount() > 0;
}

}  // namespace

void sqlChooseIndex(KvOid attribute, KvOid class_oid, SqlExecContext* ctx, SqlIndexChoice* choice) {
  *choice = SqlIndexChoice{};
  KvContext* connection = ctx->connection();
  if (connection == nullptr || attribute == 0 || class_oid == 0) return;
  int is_attribute = 0;
  KvStatus st = KvCtxIsInstanceOf(connection, &is_attribute, attribute, "KvAttribute");
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  int32_t basic_type = 0;
  int32_t encoding = 0;
  if (is_attribute == 0 || !KV_STS_SUCCESS(sqlGetAttributeTypeInfo(connection, &basic_type, &encoding, attribute)) ||
      basic_type == 0) {
    return;
  }
  KvSize count = 0;
  KvOid* indexes = nullptr;
  st = KvCtx_MGetAllIndexes(connection, &count, &indexes, class_oid);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  int32_t best = kNoRank;
  for (KvSize i = 0; i < count && KV_STS_SUCCESS(st); ++i) {
    KvIndexDescription description{};
    st = KvCtx_GetIndexInfo(connection, indexes[i], nullptr, &description, nullptr, nullptr);
    // The class lists an index this transaction dropped until it commits: no path.
    if (sqlSameCode(st, STS_KORVANE_OBJECTDELETED)) {
      st = STS_KORVANE_SUCCESS;
      continue;
    }
    if (!KV_STS_SUCCESS(st)) break;
    if (ServerIndexLacksEntries(connection, indexes[i])) continue;
    for (int32_t j = 0; j < description.criterion_count && j < SqlIndexScanOp::kCriteria; ++j) {
      if (static_cast<KvOid>(description.criteria[j].attribute) != attribute) continue;
      const int32_t rank = description.criterion_count + 10 * (j + 1);
      choice->found = 1;
      if (rank >= best) continue;
      best = rank;
      choice->index = indexes[i];
      choice->position = j;
      choice->class_restriction = class_oid;
      choice->order = description.criteria[j].ascending != 0 ? 1 : 0;
      choice->basic_type = basic_type;
      choice->encoding = encoding;
    }
  }
  if (indexes != nullptr) KvMFree(indexes);
  if (!KV_STS_SUCCESS(st)) {
    *choice = SqlIndexChoice{};
    return ctx->fail(st);
  }
  if (choice->found == 0) return;
  KvSize class_count = 0;
  KvOid* classes = nullptr;
  st = KvCtx_MGetIndexInfo(connection, choice->index, nullptr, nullptr, &class_count, &classes);
  if (!KV_STS_SUCCESS(st)) {
    *choice = SqlIndexChoice{};
    return ctx->fail(st);
  }
  std::vector<KvOid> subclasses;
  // An index of one class without subclasses needs no class restriction.
  if (class_count == 1 && sqlReadSubclasses(connection, classes[0], 1u << 20, &subclasses) && subclasses.empty()) {
    choice->class_restriction = 0;
  }
  if (classes != nullptr) KvMFree(classes);
}

// ---------------------------------------------------------------------------------------
// Index scans of one list

namespace {

using Proposals = std::vector<std::unique_ptr<SqlAccessPath>>;

SqlIndexScanOp* ScanOf(const SqlAccessPath& p) {
  return p.index_scan != nullptr ? static_cast<SqlIndexScanOp*>(p.index_scan->op) : nullptr;
}

void GroupEntryPointScans(SqlPlanLink** holder) {
  SqlPlanLink* first = nullptr;
  for (SqlPlanLink* l = *holder; l != nullptr && !sqlPlanIsLogical(l->op);) {
    SqlPlanLink* next = l->next;
    if (l->op->opcode() == kOpEntryPointEqual) {
      const int32_t before = l->previous != nullptr ? l->previous->op->opcode() : -1;
      if (first == nullptr) {
        first = l;
      } else if (before != kOpEntryPointEqual && before != kOpEntryPointLike) {
        sqlPlanUnlink(holder, l);
        sqlPlanInsertAfter(first, l);
      }
    }
    l = next;
  }
}

// Moves op out of list into the row sub-list, at its front (a new link when it is no
// longer in the list); nothing when the sub-list has it already.
void MoveToRows(SqlPlanLink** holder, SqlIndexScanOp* scan, SqlPlanOperator* op, SqlPlanLink* after) {
  if (sqlPlanFindLink(scan->row_list, op) != nullptr) return;
  SqlPlanLink* link = sqlPlanFindLink(*holder, op);
  if (link != nullptr) {
    sqlPlanUnlink(holder, link);
  } else {
    link = new SqlPlanLink(op);
  }
  if (after != nullptr) {
    sqlPlanInsertAfter(after, link);
  } else {
    sqlPlanPrependLink(&scan->row_list, link);
  }
}

// The predicate and its attribute read go to B's row sub-list: the attribute first.
void Attach(SqlPlanLink** holder, SqlIndexScanOp* b, SqlAccessPath* p) {
  SqlPlanOperator* predicate = p->links[0]->op;
  SqlPlanOperator* attribute = p->links[1]->op;
  if (p->links[2] != nullptr && p->links[2]->op->opcode() != kOpClassScan) DestroyLink(p->links[2]);
  if (SqlPlanLink* read = sqlPlanFindLink(b->row_list, attribute)) {
    MoveToRows(holder, b, predicate, read);
  } else {
    MoveToRows(holder, b, predicate, nullptr);
    MoveToRows(holder, b, attribute, nullptr);
  }
  p->attached = 1;
}

SqlIndexScanOp* PickBestScan(SqlPlanState* state, std::vector<SqlIndexScanOp*>* scans) {
  SqlPlanLink* list = nullptr;
  for (SqlIndexScanOp* s : *scans) list = sqlPlanAdd(list, s);
  std::vector<int32_t> defined(kSqlPlanningRegisters, 0);
  size_t best = 0;
  int32_t best_cost = 0;
  int32_t best_selectivity = 0;
  for (size_t i = 0; i < scans->size(); ++i) {
    SqlIndexScanOp* s = (*scans)[i];
    const int32_t c = s->cost(state->ctx, defined.data(), state->enclosing.data(), list);
    const int32_t sel = s->selectivity(defined.data(), list);
    if (i == 0 || c < best_cost || (c == best_cost && sel < best_selectivity)) {
      best = i;
      best_cost = c;
      best_selectivity = sel;
    }
  }
  for (SqlPlanLink* l = list; l != nullptr;) {  // the scans stay held by their proposals
    SqlPlanLink* next = l->next;
    delete l;
    l = next;
  }
  SqlIndexScanOp* chosen = (*scans)[best];
  scans->erase(scans->begin() + static_cast<std::ptrdiff_t>(best));
  return chosen;
}

// The scan a proposal's predicate joins or starts.
void BuildScan(SqlPlanState* state, SqlAccessPath* p, std::vector<SqlIndexScanOp*>* scans) {
  SqlIndexChoice choice;
  sqlChooseIndex(p->attribute, p->class_oid, state->ctx, &choice);
  if (choice.found == 0) return;
  SqlPlanOperator* predicate = p->links[0]->op;
  SqlPlanOperator* scanner = p->links[2]->op;
  const int32_t value = p->links[3]->op->outputRegister();
  int32_t e = predicate->opcode();
  if (e != kOpLike && static_cast<SqlCompareOp*>(predicate)->left() == value) {
    e = e == kOpLess ? kOpGreater : e == kOpGreater ? kOpLess : e == kOpLessEqual ? kOpGreaterEqual
                                                    : e == kOpGreaterEqual ? kOpLessEqual : e;
  }
  SqlIndexScanOp* scan = nullptr;
  if (e != kOpLike) {
    for (SqlIndexScanOp* s : *scans) {
      // The same index over the same object register, with no LIKE criterion.
      if (s->index() == choice.index && s->scanRegister() == scanner->scanRegister() && s->pattern_flag == 0 &&
          (s->classRestriction() == choice.class_restriction || s->classRestriction() == 0)) {
        scan = s;
        break;
      }
    }
  }
  if (scan != nullptr) {
    scan->addCriterion(state->constants, e, choice.basic_type, choice.position, choice.order, value);
  } else {
    scan = new SqlIndexScanOp(scanner->scanRegister(), choice.index, choice.class_restriction,
                              scanner->ownInstancesOnly(), state->constants, e, choice.basic_type, choice.position,
                              choice.order, value, choice.order != 0 ? 1 : -1);
    const KvStatus st = sqlIndexScanLoadKeyTypes(scan, state->ctx->connection(), choice.index);
    if (!KV_STS_SUCCESS(st)) state->ctx->fail(st);
    const std::vector<uint8_t> key_buffer(kKeyBufferSize, 0xFF);
    scan->key_buffer_register = sqlPlanAddStringConstant(state->constants, key_buffer.data(), kKeyBufferSize);
    scans->push_back(scan);
  }
  p->index_scan = new SqlPlanLink(scan);
  p->found = 1;
}

// Builds the index scans the list's proposals allow; 1 (and the changed list's cost) when
// it built any.
int ProposeIndexScans(SqlPlanState* state, SqlPlanLink** holder, int32_t* cost) {
  GroupEntryPointScans(holder);
  Proposals proposals;
  auto current = std::make_unique<SqlAccessPath>();
  for (SqlPlanLink* l = *holder; l != nullptr; l = l->next) {
    if (l->op->proposeAccessPath(current.get(), holder, state->ctx->values) == 0) continue;
    proposals.push_back(std::move(current));
    current = std::make_unique<SqlAccessPath>();
  }
  if (proposals.empty()) return 0;
  std::vector<SqlIndexScanOp*> scans;
  for (auto& p : proposals) {
    BuildScan(state, p.get(), &scans);
    if (!state->ctx->ok()) return 0;
  }
  if (scans.empty()) return 0;
  SqlIndexScanOp* b = PickBestScan(state, &scans);
  for (auto& p : proposals) {
    if (ScanOf(*p) != b) continue;
    if (sqlPlanFindLink(*holder, b) == nullptr) {
      SqlPlanLink* at = sqlPlanFindLink(*holder, p->links[2]->op);
      auto* link = new SqlPlanLink(b);
      if (at != nullptr) {
        sqlPlanInsertAfter(at, link);
      } else {
        sqlPlanAppendLink(holder, link);
      }
    }
    Attach(holder, b, p.get());
  }
  // Alternatives: further scans of B's own register (a scan of another register cannot
  // stand in for B).
  int32_t alternatives = 0;
  for (SqlIndexScanOp* s : scans) {
    if (alternatives == kMaxAlternatives) break;
    if (s->scanRegister() != b->scanRegister()) continue;
    ++alternatives;
    b->alternatives = sqlPlanAdd(b->alternatives, s);
    for (auto& p : proposals) {
      if (ScanOf(*p) == s) Attach(holder, b, p.get());
    }
  }
  // The class scan B replaces moves in front of B's row sub-list, as a class test.
  for (auto& p : proposals) {
    if (p->attached == 0 || ScanOf(*p) != b) continue;
    if (p->links[2] != nullptr) {
      if (SqlPlanLink* scan = sqlPlanFindLink(*holder, p->links[2]->op)) {
        sqlPlanUnlink(holder, scan);
        sqlPlanPrependLink(&b->row_list, scan);
      }
    }
    break;
  }
  std::vector<int32_t> defined(kSqlPlanningRegisters, 0);
  *cost = sqlPlanPriceList(state, holder, defined.data());
  return 1;
}

bool HasOr(SqlPlanLink* list) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op->opcode() == kOpOr && sqlPlanIsLogical(l->op)) return true;
  }
  return false;
}

SqlPlanOperator* ShareOrCopy(SqlPlanOperator* op) {
  if (!sqlPlanIsLogical(op)) return op;
  auto* logical = static_cast<SqlLogicalOp*>(op);
  return new SqlLogicalOp(logical->opcode(), logical->operand(), sqlPlanCopyList(logical->children(), nullptr));
}

// Each OR alternative takes the operators around its OR node; the list keeps its ORs.
void DistributeOr(SqlPlanLink** holder) {
  std::vector<SqlPlanLink*> links;
  for (SqlPlanLink* l = *holder; l != nullptr; l = l->next) links.push_back(l);
  auto is_or = [](const SqlPlanLink* l) { return l->op->opcode() == kOpOr && sqlPlanIsLogical(l->op); };
  for (size_t i = 0; i < links.size(); ++i) {
    if (!is_or(links[i])) continue;
    for (SqlPlanLink* c = sqlPlanChildren(links[i]->op); c != nullptr; c = c->next) {
      if (!sqlPlanIsLogical(c->op)) continue;
      SqlPlanLink*& child = sqlPlanChildren(c->op);
      for (size_t j = i; j-- > 0;) {
        if (!is_or(links[j])) sqlPlanPrependLink(&child, new SqlPlanLink(ShareOrCopy(links[j]->op)));
      }
      for (size_t j = i + 1; j < links.size() && !is_or(links[j]); ++j) {
        child = sqlPlanAdd(child, ShareOrCopy(links[j]->op));
      }
    }
  }
  for (SqlPlanLink* l : links) {
    if (!is_or(l)) sqlPlanRemoveLink(holder, l);
  }
}

void Replace(SqlPlanLink** holder, SqlPlanLink* copy) {
  SqlPlanLink::destroyList(*holder);
  *holder = copy;
}

}  // namespace

void sqlPlanSearchAccessPaths(SqlPlanState* state, SqlPlanLink** holder, int32_t* cost, bool cost_known) {
  std::vector<int32_t> defined(kSqlPlanningRegisters, 0);
  if (!cost_known) *cost = sqlPlanPriceList(state, holder, defined.data());
  const int32_t c0 = *cost;
  SqlPlanLink* copy = sqlPlanCopyList(*holder, nullptr);
  int32_t c1 = c0;
  const int built = ProposeIndexScans(state, &copy, &c1);
  if (built == 0) c1 = c0;
  if (!state->ctx->ok() || c1 > c0) {
    SqlPlanLink::destroyList(copy);
    return;
  }
  if (HasOr(*holder) && state->or_depth < kMaxOrSplitDepth) {
    DistributeOr(&copy);
    ++state->or_depth;
    int32_t product = 1;
    for (SqlPlanLink* l = copy; l != nullptr; l = l->next) {
      int32_t sum = 0;
      for (SqlPlanLink* c = sqlPlanChildren(l->op); c != nullptr; c = c->next) {
        int32_t child_cost = kSqlCostUndefined;
        if (sqlPlanIsLogical(c->op)) sqlPlanSearchAccessPaths(state, &sqlPlanChildren(c->op), &child_cost, false);
        sum = sqlCostSum(sum, child_cost);
      }
      product = sqlCostProduct(product, sum);
    }
    --state->or_depth;
    if (state->ctx->ok() && product < c0) {
      Replace(holder, copy);
      *cost = product;
    } else {
      SqlPlanLink::destroyList(copy);
    }
    return;
  }
  if (built != 0) {
    Replace(holder, copy);
    *cost = c1;
  } else {
    SqlPlanLink::destroyList(copy);
  }
}

// ---------------------------------------------------------------------------------------
// ORDER BY keys served by an index

namespace {

uint8_t* WriteSortKeyIndex(SqlExecContext* ctx, SqlIndexProbeOp* key, SqlPlanLink* self, uint8_t* plan,
                           uint8_t* pos) {
  SqlIndexChoice choice;
  sqlChooseIndex(key->attribute(), key->classOid(), ctx, &choice);
  // An index holds UTF-16 keys in the order of their bytes, not of their characters.
  if (choice.found == 0 || choice.encoding == kSqlEncodingUtf16) return nullptr;
  // Descending when exactly one of the key and the index orders descending.
  const bool descending = (key->direction() != 0) != (choice.order == 0);
  auto* scan = new SqlIndexScanOp(0, choice.index, choice.class_restriction, key->only(), nullptr, 0,
                                  choice.basic_type, choice.position, choice.order, -1, descending ? -1 : 1);
  SqlPlanLink link(scan);
  link.next = self != nullptr ? self->next : nullptr;
  uint8_t* end = scan->marshal(ctx, &link, plan, pos, 0);
  link.next = nullptr;
  link.op = nullptr;
  scan->dropReference();
  delete scan;
  return end;
}

}  // namespace

void sqlPlanInstallSortKeyIndexes() { sqlSetSortKeyIndexWriter(WriteSortKeyIndex); }
