// Plan generation of navigation paths and selection expressions: the steps that walk
// relationships, the successors of a relationship as a list, selections by name,
// SELECTION(...) and the set operations of selections.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "callforms.h"
#include "kvobjects/statement.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/scopes.h"
#include "kvsql/query.h"
#include "kvsql/sqlerrors.h"
#include "plangen_support.h"

using namespace sqlplan;

namespace {

constexpr int32_t kTypeObject = 1;
constexpr int32_t kTypeString = 14;
constexpr int32_t kSuccessorTextSize = 18;
// Register numbers 0 to 511 can be used for objects reached by navigation; CompileSteps refuses a
// path whose new register would be 512 or more.
constexpr int32_t kMaxObjectRegisters = 512;


// Adds a value without content, declared as an object id, to the generator's constants and returns
// its index there, which serves as the register number. Unlike the lists of AddObjectList it is
// not marked constant; CompileSteps hands it to a navigation step as its value register.
int32_t NewObjectIdRegister(SqlPlanGen* gen) {
  auto* value = new SqlValue;
  value->declaredType = kTypeObject;
  return sqlConstantAdd(value, &gen->constants);
}

// An object-id list constant of `ids` (taken over), bound by 26.
int32_t AddObjectList(SqlPlanGen* gen, KvOid* ids, uint32_t count, SqlPlanLink** list, SqlTypeDesc* type) {
  // The caller must have filled *type before the call, because it is copied into the operator
  // below. A count of 0 is a valid empty list.
  auto* value = new SqlValue;
  value->initOidList(ids, count, kSqlOidList);
  value->isConstant = true;
  const int32_t reg = sqlConstantAdd(value, &gen->constants);
  auto* op = new SqlVariableOp(reg);
  op->shared_constant = 1;
  op->resultType() = *type;
  *list = sqlPlanAdd(*list, op);
  return reg;
}

KvOid RootObjectClass(SqlPlanGen* gen) {
  KvOid root = 0;
  KvCtxGetClass(sqlContextConnection(gen->ctx), &root, "KvObject");
  return root;
}

// An object-id list of class_id (the root object class when none).
void ListType(SqlPlanGen* gen, SqlTypeDesc* type, KvOid class_id) {
  sqlPlanSetType(type, kSqlOidList);
  // Class id 0 stands for no known class, so a list of mixed or unnamed classes is typed as
  // holding plain objects of the root class.
  type->class_id = class_id != 0 ? class_id : RootObjectClass(gen);
}

}  // namespace

namespace {

// The steps of a path. Unless `own`, each step reaches the register of the FROM item of
// its class, so that the steps of several paths through it meet in one object; an own
// path walks registers of its own (all the objects it reaches, whatever the rest of the
// query holds in those FROM items).
KvStatus CompileSteps(SqlPlanGen* gen, SqlNode* step, SqlFromItem* target, bool own, SqlPlanLink** list,
                      SqlPathResult* out) {
  // A select list that walks a relationship depends on stored objects, so it can no longer count
  // as constant. The flag is cleared before the first return, and the recursion clears it again
  // harmlessly.
  gen->constant_select_list = false;
  SqlStatementContext* ctx = gen->ctx;
  auto* source = static_cast<SqlFromItem*>(step->column.source);
  // A path that continues a method call's result comes with method calls.
  if (source == nullptr) return STS_KORVANE_NOTIMPLEMENTED;
  int32_t source_register = source->reg;
  // The earlier part of the path is compiled first, so its operators stand ahead of this step in
  // the list. For a path a.b.c the node of c holds b as its navigation: b is walked into its
  // register, then c starts from there. A shared path needs no inner.target, since the inner step
  // was given `source` as its target and so ends in source->reg; an own path ends in a fresh
  // register that must be picked up here.
  if (step->column.navigation != nullptr) {
    SqlPathResult inner;
    const KvStatus st = CompileSteps(gen, step->column.navigation, source, own, list, &inner);
    if (st != STS_KORVANE_SUCCESS) return st;
    if (own) source_register = inner.target;
  }
  int32_t target_register = 0;
  if (target != nullptr && !own) {
    target_register = target->reg;
  } else {
    // A last step without a FROM item gets a fresh register even on a shared path, as there is no
    // register to meet in.
    target_register = sqlContextNewRegister(ctx);
    if (target_register >= kMaxObjectRegisters) {
      return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(ctx), 1,
                            "too many objects reached by navigation");
    }
  }
  auto* op = new SqlNavigateOp(sqlContextConnection(ctx), source_register, target_register,
                               sqlContextNextNavigation(ctx), step->column.property);
  op->from_register = sqlCurrentFromRegister(ctx);
  op->value_register = static_cast<uint16_t>(NewObjectIdRegister(gen));
  op->setText(sqlPlanCopyText(step->column.name));
  SqlTypeDesc type{};
  sqlPlanSetType(&type, kTypeObject);
  type.class_id = step->column.value_class;
  op->resultType() = type;
  *list = sqlPlanAdd(*list, op);
  // The result is filled before the early return below, so callers get the register, navigation
  // number and operator whether or not a class scan follows. CollectPath passes the navigation
  // number on to its collecting operator.
  out->target = target_register;
  out->navigation = op->number();
  out->step = op;
  if (target == nullptr) return STS_KORVANE_SUCCESS;
  // The objects reached are of the class the path names.
  *list = sqlPlanAdd(*list, new SqlClassScanOp(kOpClassScan, target_register, sqlFromItemClass(target), nullptr,
                                               step->column.class_filter == 1));
  // While an aggregate is compiled, the object the step starts from gets a class scan as well. It
  // uses source_register, which on an own path with an inner step is that step's fresh register
  // and not source->reg.
  if (gen->aggregate_query) {
    *list = sqlPlanAdd(*list, new SqlClassScanOp(kOpClassScan, source_register, sqlFromItemClass(source), nullptr, false));
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Compiles a path in its shared form. With a null target the last step reaches a fresh register
// and gets no class scan for the object it reaches; the caller reads the register from
// out->target.
KvStatus sqlCompilePath(SqlPlanGen* gen, SqlNode* step, SqlFromItem* target, SqlPlanLink** list,
                        SqlPathResult* out) {
  return CompileSteps(gen, step, target, false, list, out);
}

// The starting object comes either from a base expression (navigation code 2) or from the register
// of a FROM item (code 1); a base wins when both are set. The node's column payload is read
// unchecked, so callers must pass a column node.
KvStatus sqlCompileSuccessors(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  gen->constant_select_list = false;
  const SqlColumnPayload& column = node->column;
  int32_t source = 0;
  uint8_t navigation_code = 1;
  // The base is compiled into a list of its own, so a failure can destroy it and leave the
  // caller's list as it was. On success it is appended ahead of the successors operator, which
  // reads its register.
  SqlPlanLink* base = nullptr;
  if (column.base != nullptr) {
    SqlTypeDesc base_type{};
    const KvStatus st = sqlCompileExpression(gen, column.base, &base, &source, &base_type);
    if (!KV_STS_SUCCESS(st)) {
      SqlPlanLink::destroyList(base);
      return st;
    }
    navigation_code = 2;
  } else if (const auto* item = static_cast<const SqlFromItem*>(column.source)) {
    source = item->reg;
  } else {
    return STS_KORVANE_ERROR;
  }
  auto* value = new SqlValue;
  value->declaredType = kSqlOidList;
  *reg = sqlConstantAdd(value, &gen->constants);
  // The type has to be complete before the operator takes its copy.
  ListType(gen, type, column.value_class);
  auto* op = new SqlSuccessorsOp(static_cast<uint16_t>(source), static_cast<uint16_t>(*reg), column.property,
                                 navigation_code);
  op->resultType() = *type;
  op->setText(sqlPlanCopyText(column.name));
  *list = sqlPlanAppend(*list, base);
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

namespace {

// A selection of the connection by name: its objects as one list constant.
KvStatus CompileSelectionRef(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  // A name has two meanings: inside a method body it may be a variable, compiled to a register
  // read when the plan runs; otherwise it is a selection of the connection, whose object ids are
  // read now and built into the plan as a constant.
  const SqlObjectListPayload& selection = node->objects;
  SqlDeclaration* variable = nullptr;
  if ((gen->in_method || sqlInStoredMethod(gen->ctx)) && selection.handle == 0 && selection.name != nullptr &&
      sqlScopeLookup(gen->ctx, selection.name, &variable, nullptr) != 0 && variable != nullptr) {
    // A selection variable of a body: its register.
    SqlNode* reference = sqlNewNode(gen->ctx);
    // A variable node is made up for the name, so the reference takes the same route as any other
    // variable expression.
    reference->kind = kSqlNodeVariable;
    reference->variable.declaration = variable;
    return sqlCompileExpression(gen, reference, list, reg, type);
  }
  // This test must follow the variable lookup: in a stored method a name that is a variable has
  // already returned, and what is left would need ids fixed at compile time.
  if (sqlInStoredMethod(gen->ctx)) return STS_KORVANE_NOTIMPLEMENTED;
  KvContext* connection = sqlContextConnection(gen->ctx);
  KvStmt handle = 0;
  KvStatus st = KvCtxSelectionGet(connection, &handle, selection.name);
  if (!KV_STS_SUCCESS(st)) return st;
  KvSize count = 0;
  st = KvCtxSelectionGetNumberObjects(connection, &count, handle);
  if (!KV_STS_SUCCESS(st)) return st;
  // At least one slot is requested, because malloc(0) may return null, which would be taken for
  // lack of memory when the selection is merely empty.
  auto* ids = static_cast<KvOid*>(malloc(sizeof(KvOid) * (count > 0 ? count : 1)));
  if (ids == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  KvStream stream = 0;
  st = KvCtxSelectionOpenStream(connection, &stream, handle);
  uint32_t found = 0;
  // The bound on `found` keeps the writes inside the array. The stream may also end early: with a
  // count of 5 and 3 ids delivered, found is 3, and that is the length the list gets.
  while (KV_STS_SUCCESS(st) && found < count) {
    KvOid oid = 0;
    st = KvCtxNextObject(connection, stream, &oid);
    if (st == STS_KORVANE_ENDOFSTREAM) {
      st = STS_KORVANE_SUCCESS;
      break;
    }
    if (KV_STS_SUCCESS(st)) ids[found++] = oid;
  }
  // The stream is closed before the status is tested, so the error path closes it too. The ids
  // still belong to this function until AddObjectList takes them.
  if (stream != 0) KvCtxCloseStream(connection, stream);
  if (!KV_STS_SUCCESS(st)) {
    free(ids);
    return st;
  }
  // If no class is filled in, the 0 makes ListType fall back to the root class.
  KvOid class_id = 0;
  KvCtxSelectionGetClass(connection, &class_id, handle);
  ListType(gen, type, class_id);
  *reg = AddObjectList(gen, ids, found, list, type);
  return STS_KORVANE_SUCCESS;
}

// Joins `right` to the running result `left` with 84 into a fresh register.
int32_t Concatenate(SqlPlanGen* gen, int32_t left, int32_t right, SqlPlanLink** list, const SqlTypeDesc& type) {
  auto* value = new SqlValue;
  value->declaredType = kSqlOidList;
  const int32_t reg = sqlConstantAdd(value, &gen->constants);
  auto* op = new SqlSetOp(kOpConcatenate, reg, left, right, true);
  op->resultType() = type;
  *list = sqlPlanAdd(*list, op);
  return reg;
}

// One item of SELECTION(...) that is a path: the objects it reaches, collected.
KvStatus CollectPath(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg) {
  // The steps are gathered apart from the caller's list, so that a failed path can be destroyed
  // whole.
  SqlPlanLink* steps = nullptr;
  SqlPathResult path;
  // The path's own steps, its last one included: every object it reaches is collected.
  const bool relationship = node->column.working_type == kSqlClassReference;
  // A path ending in a relationship is walked to its end. One ending in an attribute collects the
  // objects that hold the attribute: its navigation part is walked, with the column's FROM item
  // giving the class. A plain column without navigation reaches nothing and becomes a reported
  // failure below.
  KvStatus st = relationship ? CompileSteps(gen, node, nullptr, true, &steps, &path)
                             : node->column.navigation != nullptr
                                   ? CompileSteps(gen, node->column.navigation,
                                                  static_cast<SqlFromItem*>(node->column.source), true, &steps, &path)
                                   : STS_KORVANE_FAILURE;
  if (st != STS_KORVANE_SUCCESS) {
    SqlPlanLink::destroyList(steps);
    return st == STS_KORVANE_FAILURE ? sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0) : st;
  }
  // A source without successors still gives its row, with the target 0.
  for (SqlPlanLink* l = steps; l != nullptr; l = l->next) {
    // The list also holds class scans, which the cast passes over; inner steps are marked as well
    // as the last.
    if (auto* step = dynamic_cast<SqlNavigateOp*>(l->op)) step->outer = 1;
  }
  auto* value = new SqlValue;
  value->declaredType = kSqlOidList;
  *reg = sqlConstantAdd(value, &gen->constants);
  *list = sqlPlanAppend(*list, steps);
  *list = sqlPlanAdd(*list, new SqlSetOp(kOpCollect, path.target, *reg, path.navigation));
  return STS_KORVANE_SUCCESS;
}

// Adjacent object literals are gathered into one constant list, and the parts are joined from left
// to right. For literals a and b, a path p and a literal c, {a,b} is joined with p, and that
// result with {c}: three parts and two concatenations.
KvStatus CompileSelectionItems(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  ListType(gen, type, 0);
  // Negative means no part yet; 0 cannot serve, as it may be a register number.
  int32_t result = -1;
  std::vector<KvOid> literals;
  const auto flush_literals = [&]() {
    // Without this return, two neighbouring paths would get an empty list joined between them.
    if (literals.empty()) return;
    auto* ids = static_cast<KvOid*>(malloc(sizeof(KvOid) * literals.size()));
    std::copy(literals.begin(), literals.end(), ids);
    const int32_t r = AddObjectList(gen, ids, static_cast<uint32_t>(literals.size()), list, type);
    result = result < 0 ? r : Concatenate(gen, result, r, list, *type);
    literals.clear();
  };
  for (SqlValueItem* cell = node->objects.items; cell != nullptr; cell = cell->next) {
    auto* item = static_cast<SqlNode*>(cell->item);
    if (item != nullptr && item->kind == kSqlNodeConstant && item->constant.type == kTypeObject) {
      literals.push_back(static_cast<KvOid>(item->constant.value.integer));
      continue;
    }
    // Pending literals go out before the item is compiled, which keeps the parts in the order
    // written.
    flush_literals();
    int32_t r = -1;
    KvStatus st = STS_KORVANE_FAILURE;
    if (item != nullptr && item->kind == kSqlNodeColumn) {
      st = CollectPath(gen, item, list, &r);
    } else if (item != nullptr && item->kind == kSqlNodeObjectList) {
      // The nested expression's own type is dropped, since the whole list stays typed by the root
      // class.
      SqlTypeDesc inner{};
      st = sqlCompileSelectionExpr(gen, item, list, &r, &inner);
    } else {
      st = sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
    }
    if (!KV_STS_SUCCESS(st)) return st;
    result = result < 0 ? r : Concatenate(gen, result, r, list, *type);
  }
  flush_literals();
  // An item list without items still needs a register, so it yields an empty constant list.
  if (result < 0) result = AddObjectList(gen, static_cast<KvOid*>(malloc(sizeof(KvOid))), 0, list, type);
  *reg = result;
  return STS_KORVANE_SUCCESS;
}

KvStatus CompileSelectionSetOp(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  const SqlObjectListPayload& set = node->objects;
  int32_t left = 0;
  int32_t right = 0;
  SqlTypeDesc left_type{};
  SqlTypeDesc right_type{};
  // Both operands go into the same list, left before right, so their registers are filled before
  // the set operator reads them.
  KvStatus st = sqlCompileSelectionExpr(gen, set.left, list, &left, &left_type);
  if (KV_STS_SUCCESS(st)) st = sqlCompileSelectionExpr(gen, set.right, list, &right, &right_type);
  if (!KV_STS_SUCCESS(st)) return st;
  const int32_t opcode = set.variant == kSqlSelectionUnion ? kOpUnion
                         : set.variant == kSqlSelectionIntersect ? kOpIntersect
                                                                  : kOpExcept;
  // A difference holds objects of the left side alone, so it keeps the left class. A union or
  // intersection keeps the class when both sides agree and otherwise takes the root: classes 10
  // and 12 give the root for a union but 10 for a difference.
  KvOid class_id = left_type.class_id;
  if (opcode != kOpExcept && left_type.class_id != right_type.class_id) class_id = RootObjectClass(gen);
  ListType(gen, type, class_id);
  auto* value = new SqlValue;
  value->declaredType = kSqlOidList;
  *reg = sqlConstantAdd(value, &gen->constants);
  auto* op = new SqlSetOp(opcode, *reg, left, right, true);
  op->resultType() = *type;
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlCompileSelectionExpr(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                 SqlTypeDesc* type) {
  // The null test also covers the recursive calls, where an operand of a set operation or the
  // inside of a group may be absent.
  if (node == nullptr || node->kind != kSqlNodeObjectList) return STS_KORVANE_ERROR;
  switch (node->objects.variant) {
    case kSqlSelectionByName:
    case kSqlSelectionByNameUnresolved:
      return CompileSelectionRef(gen, node, list, reg, type);
    case kSqlSelectionItems:
      return CompileSelectionItems(gen, node, list, reg, type);
    case kSqlSelectionUnion:
    case kSqlSelectionIntersect:
    case kSqlSelectionExcept:
      return CompileSelectionSetOp(gen, node, list, reg, type);
    case kSqlSelectionGroup:
      return sqlCompileSelectionExpr(gen, node->objects.left, list, reg, type);
    case kSqlSelectionSuccessors:
      // sqlCompileSuccessors reads the column payload without looking at the kind, so the kind is
      // checked here.
      if (node->objects.left == nullptr || node->objects.left->kind != kSqlNodeColumn) return STS_KORVANE_ERROR;
      return sqlCompileSuccessors(gen, node->objects.left, list, reg, type);
    default:
      return STS_KORVANE_ERROR;
  }
}
