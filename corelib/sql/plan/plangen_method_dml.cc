// Data changes inside a stored-method body: UPDATE, INSERT and DELETE compile to server
// instructions that change the objects themselves (assignments 130 to 136, object
// creation 38 and deletion 39) and keep indexes (140 to 142) and entry-point dictionaries
// (137 to 139) up to date, since no client code runs between them.
#include <algorithm>
#include <limits>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvsql/plan_ops.h"
#include "kvsql/expressions.h"
#include "kvsql/plangen.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlerrors.h"
#include "ops_support.h"
#include "plangen_method_support.h"

using namespace sqlplan;

namespace {

// Type code that marks an assignment target as a relationship. CompileAssignments branches on it,
// and relationship instructions carry it in the place where attribute instructions carry the
// attribute's type.
constexpr int32_t kTypeRelationship = 64;
constexpr int32_t kMostLinks = 16;  // indexes or dictionaries read per attribute
// Both the room given to Links and the length of the types array in CompileIndexKey, so the loop
// that fills that array cannot run past its end.
constexpr int32_t kMostCriteria = 4;

// Returns from the enclosing function on failure, so whatever that function has allocated must
// already have an owner, such as a ChangeLists or the caller's list. The do/while makes it a
// single statement, so it can follow an if without braces.
#define DML_TRY(call)                                     \
  do {                                                    \
    const KvStatus try_status_ = (call);                  \
    if (!KV_STS_SUCCESS(try_status_)) return try_status_; \
  } while (0)

// The lists one data change builds: what the planner orders (scan, WHERE, values) and
// the changes that follow it.
struct ChangeLists {
  // Owned here until handed on. FinishChange leaves this list in place, and the destructor frees
  // it once the plan is made; the INSERT appends it to its output and clears the pointer.
  SqlPlanLink* source = nullptr;
  SqlPlanLink* updates = nullptr;
  std::vector<KvOid> attributes;  // the attributes assigned, in order
  // The INSERT looks here to tell which relationships it need not check for a minimum number of
  // successors.
  std::vector<KvOid> relationships;
  ChangeLists() = default;
  // The destructor frees both lists, so a copy would free them twice.
  ChangeLists(const ChangeLists&) = delete;
  ChangeLists& operator=(const ChangeLists&) = delete;
  // Runs on early returns through DML_TRY too. Code that passes a list on must null the pointer
  // first, or the caller is left with freed instructions.
  ~ChangeLists() {
    SqlPlanLink::destroyList(source);
    SqlPlanLink::destroyList(updates);
  }
};

KvContext* Connection(SqlPlanGen* gen) { return sqlContextConnection(gen->ctx); }

// Reads at most `room` successors of an object through the named property. A failed read gives an
// empty vector, just as an object without links does, so callers then emit nothing for it.
std::vector<KvOid> Links(SqlPlanGen* gen, KvOid object, const char* property, int32_t room) {
  std::vector<KvOid> found(static_cast<size_t>(room), 0);
  KvSize count = static_cast<KvSize>(room);
  if (!KV_STS_SUCCESS(KvCtxGetSuccessors(Connection(gen), &count, found.data(), object, property))) return {};
  // count goes in as the room and comes back as the number found. The smaller of the two is kept,
  // so a count of 20 with room for 16 leaves 16 entries and the vector never grows with zero ids.
  found.resize(std::min<size_t>(count, static_cast<size_t>(room)));
  return found;
}

// "KvCardinality" of a relationship: minimum and maximum (0 and -1 when not set).
KvStatus ReadCardinality(SqlPlanGen* gen, KvOid relationship, int32_t pair[2]) {
  // The defaults are stored first, so the pair is usable even when there is no relationship (id
  // 0), the property is NULL or its value is too short.
  pair[0] = 0;
  pair[1] = -1;
  if (relationship == 0) return STS_KORVANE_SUCCESS;
  int32_t values[2] = {0, -1};
  KvType type = KV_NULL;
  KvSize rank = 0;
  KvSize size = sizeof values;
  const KvStatus st = KvCtxGetValue(Connection(gen), relationship, "KvCardinality", &type, values, &rank, &size, nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  // Both numbers are needed: a value of fewer than 8 bytes is ignored and the pair stays at 0 and
  // -1.
  if (type != KV_NULL && size >= sizeof values) {
    pair[0] = values[0];
    pair[1] = values[1];
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Relationship assignments -----------------------------------------------------------------

// Whether a selection item stands for the successors of relationship r.
bool NamesRelationship(const SqlNode* node, KvOid r) {
  if (node == nullptr) return false;
  // The recursion ends at a column, whose property decides. Successor and group selections are
  // looked through to their left operand; other selections do not count as a mention of r.
  if (node->kind == kSqlNodeColumn) return node->column.property == r;
  if (node->kind != kSqlNodeObjectList) return false;
  if (node->objects.variant == kSqlSelectionSuccessors) return NamesRelationship(node->objects.left, r);
  if (node->objects.variant == kSqlSelectionGroup) return NamesRelationship(node->objects.left, r);
  return false;
}

// SELECTION(items) over a copy of the cells from `first` up to (not including) `end`.
SqlNode* ItemsSelection(SqlStatementContext* ctx, const SqlNode* model, SqlValueItem* first, SqlValueItem* end) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeObjectList;
  // The payload is copied from the model and its item list then replaced. The cells are new, so
  // the model's own list stays whole, but the expression nodes they point to are shared with it.
  node->objects = model->objects;
  node->objects.variant = kSqlSelectionItems;
  SqlValueItem** tail = &node->objects.items;
  *tail = nullptr;
  // With first equal to end the loop does not run and the result is an empty selection.
  for (SqlValueItem* cell = first; cell != end; cell = cell->next) {
    auto* copy = sqlNewRecord<SqlValueItem>(ctx);
    copy->item = cell->item;
    *tail = copy;
    tail = &copy->next;
  }
  return node;
}

// The assignment form of a value given to relationship r: the opcode, and the nodes
// of the value (and of the second value of 133) to compile.
struct RelationshipForm {
  // Used unless ChooseRelationshipForm finds a narrower form: the value given replaces the
  // successors r has.
  int32_t opcode = kOpRelationshipLast;
  SqlNode* value = nullptr;
  SqlNode* second = nullptr;
};

// Strips nested groups, however many there are; the result may be NULL when a group has no
// operand.
SqlNode* Ungrouped(SqlNode* node) {
  while (node != nullptr && node->kind == kSqlNodeObjectList && node->objects.variant == kSqlSelectionGroup) {
    node = node->objects.left;
  }
  return node;
}

// Picks the instruction from where r stands in its own new value. For items a and b: (r, a, b)
// gives 131 with (a, b); (a, b, r) gives 132 with (a, b); (a, r, b) gives 133 with (a) and (b); r
// EXCEPT a gives 134 with a; an empty selection gives 135. Other values keep the replacing form.
RelationshipForm ChooseRelationshipForm(SqlStatementContext* ctx, SqlNode* value, KvOid r) {
  RelationshipForm form;
  // The value is kept as written, groups included; just the local pointer is unwrapped below. The
  // replacing form and 135 therefore compile the whole original node.
  form.value = value;
  value = Ungrouped(value);
  if (value == nullptr || value->kind != kSqlNodeObjectList) return form;
  // SELECTION(r EXCEPT ...) removes from r as r EXCEPT ... does.
  if (value->objects.variant == kSqlSelectionItems && value->objects.items != nullptr &&
      value->objects.items->next == nullptr) {
    // The unwrapping applies to a single item, and only if that item is an EXCEPT; another lone
    // item stays inside its selection.
    SqlNode* only = Ungrouped(static_cast<SqlNode*>(value->objects.items->item));
    if (only != nullptr && only->kind == kSqlNodeObjectList && only->objects.variant == kSqlSelectionExcept) value = only;
  }
  if (value->objects.variant == kSqlSelectionExcept && NamesRelationship(value->objects.left, r)) {
    form.opcode = 134;
    // Just the right operand is compiled: r itself is not read, as the instruction already names
    // it.
    form.value = value->objects.right;
    return form;
  }
  if (value->objects.variant != kSqlSelectionItems) return form;
  SqlValueItem* items = value->objects.items;
  if (items == nullptr) {
    form.opcode = 135;
    return form;
  }
  SqlValueItem* own = nullptr;
  // Stops at the first mention of r. A later one stays among the ordinary items, so (r, a, r)
  // becomes 131 with (a, r).
  for (SqlValueItem* cell = items; cell != nullptr && own == nullptr; cell = cell->next) {
    if (NamesRelationship(static_cast<SqlNode*>(cell->item), r)) own = cell;
  }
  // r alone, or no mention of r: the value replaces r's successors.
  if (own == nullptr || (own == items && own->next == nullptr)) return form;
  if (own == items) {
    form.opcode = 131;
    form.value = ItemsSelection(ctx, value, own->next, nullptr);
  } else if (own->next == nullptr) {
    form.opcode = 132;
    form.value = ItemsSelection(ctx, value, items, own);
  } else {
    form.opcode = 133;
    form.value = ItemsSelection(ctx, value, items, own);
    form.second = ItemsSelection(ctx, value, own->next, nullptr);
  }
  return form;
}

// Selections and other expressions have separate compile functions. The type is dropped because a
// relationship instruction needs no conversion of its value.
KvStatus CompileRelationshipValue(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg) {
  SqlTypeDesc type{};
  if (node != nullptr && node->kind == kSqlNodeObjectList) return sqlCompileSelectionExpr(gen, node, list, reg, &type);
  return sqlCompileExpression(gen, node, list, reg, &type);
}

// Value instructions go to the source list, where the planner may order them, and the change
// itself goes to updates, which FinishChange or the INSERT places after them.
KvStatus CompileRelationshipAssignment(SqlPlanGen* gen, int32_t object, SqlNode* value, KvOid r, ChangeLists* lists) {
  const RelationshipForm form = ChooseRelationshipForm(gen->ctx, value, r);
  int32_t value_register = 0;
  int32_t second_register = 0;
  DML_TRY(CompileRelationshipValue(gen, form.value, &lists->source, &value_register));
  if (form.second != nullptr) DML_TRY(CompileRelationshipValue(gen, form.second, &lists->source, &second_register));
  auto* op = new SqlRelationshipUpdateOp(form.opcode, static_cast<uint16_t>(object),
                                         static_cast<uint16_t>(value_register),
                                         static_cast<uint16_t>(second_register), r, kTypeRelationship);
  // Added to the list before the reads below: if one of them fails, the early return leaves the
  // instruction owned by lists, which frees it.
  lists->updates = sqlPlanAdd(lists->updates, op);
  KvOid inverse = 0;
  if (sqlReadInverse(Connection(gen), r, &inverse)) op->inverse = inverse;
  // w[0] and w[1] take the minimum and maximum of r, w[2] and w[3] those of its inverse. For an
  // inverse id of 0, ReadCardinality fills in 0 and -1.
  DML_TRY(ReadCardinality(gen, r, &op->w[0]));
  DML_TRY(ReadCardinality(gen, op->inverse, &op->w[2]));
  int32_t preserve = 0;
  KvType type = KV_NULL;
  KvSize size = sizeof preserve;
  DML_TRY(KvCtxGetValue(Connection(gen), r, "KvPreserveOrder", &type, &preserve, nullptr, &size, nullptr));
  // One byte of the property is kept, and a NULL property counts as 0.
  op->b[0] = static_cast<uint8_t>(type != KV_NULL ? preserve & 0xFF : 0);
  lists->relationships.push_back(r);
  return STS_KORVANE_SUCCESS;
}

// ---- Attribute assignments --------------------------------------------------------------------

bool IsIntegerType(int32_t t) { return t == KV_BYTE || t == KV_SHORT || t == KV_INTEGER || t == KV_LONG; }

// The value converted to what an attribute of type `attribute` holds; the register that
// holds it.
int32_t CompileAssignConversion(SqlPlanGen* gen, int32_t value_type, int32_t attribute, int32_t precision,
                                int32_t scale, int32_t value, SqlPlanLink** list) {
  // Casts between families of types, not within them. A SHORT given to a LONG attribute, or a
  // FLOAT to a DOUBLE one, passes unchanged. A NUMERIC given to a SHORT attribute is cast to LONG,
  // not to SHORT, and an INTEGER given to a FLOAT one is cast to DOUBLE. Attributes outside the
  // number types get the value as it is.
  if (value_type == attribute || value_type == KV_NULL) return value;
  int32_t target = 0;
  if (attribute == KV_DOUBLE || attribute == KV_FLOAT) {
    if (value_type == KV_DOUBLE || value_type == KV_FLOAT) return value;
    target = KV_DOUBLE;
  } else if (IsIntegerType(attribute)) {
    if (IsIntegerType(value_type)) return value;
    target = KV_LONG;
  } else if (attribute == KV_NUMERIC) {
    target = KV_NUMERIC;
  } else {
    return value;
  }
  // The cast writes to a new register and leaves the value's own register alone, since that one
  // may belong to a variable or a shared constant.
  const int32_t converted = sqlPlanNewValueRegister(gen);
  auto* cast = new SqlFunctionOp(kOpCast, converted, 1, &value);
  cast->target_type = static_cast<uint8_t>(target);
  if (target == KV_NUMERIC) {
    cast->precision = static_cast<uint8_t>(precision);
    cast->scale = static_cast<uint8_t>(scale);
  }
  *list = sqlPlanAdd(*list, cast);
  return converted;
}

KvStatus CompileAttributeAssignment(SqlPlanGen* gen, int32_t object, SqlNode* value, const SqlColumnPayload& target,
                                    ChangeLists* lists) {
  int32_t precision = 0;
  int32_t scale = 0;
  int32_t size = 0;
  DML_TRY(KvAttributeTypeInfo(Connection(gen), target.property, &precision, &scale, &size, nullptr));
  int32_t basic = KV_NULL;
  int32_t encoding = 1;
  DML_TRY(sqlGetAttributeTypeInfo(Connection(gen), &basic, &encoding, target.property));
  int32_t reg = 0;
  SqlTypeDesc type{};
  // No value node means NULL: a fresh register typed KV_NULL, which CompileAssignConversion
  // returns without a cast.
  if (value == nullptr) {
    reg = sqlPlanNewValueRegister(gen);
    type.type = KV_NULL;
  } else {
    // The server keeps a text's bytes: a text in the body is given in the attribute's own
    // encoding (a constant transcoded, a computed text of the other one refused).
    DML_TRY(sqlMatchTextEncoding(gen->ctx, encoding, value));
    DML_TRY(sqlCompileExpression(gen, value, &lists->source, &reg, &type));
  }
  // The conversion joins the source list, after the instructions that compute the value and before
  // the assignment that reads the result.
  reg = CompileAssignConversion(gen, type.type, target.attribute_type, precision, scale, reg, &lists->source);
  auto* op = new SqlRelationshipUpdateOp(kOpSetAttribute, static_cast<uint16_t>(object), static_cast<uint16_t>(reg), 0,
                                         target.property, static_cast<uint8_t>(target.attribute_type));
  // In an attribute assignment w[0] is the attribute's size, while in a relationship assignment
  // the same field holds a minimum cardinality. The opcode tells which meaning applies.
  op->w[0] = size;
  op->b[1] = static_cast<uint8_t>(precision);
  op->b[2] = static_cast<uint8_t>(scale);
  op->b[3] = static_cast<uint8_t>(encoding);
  lists->updates = sqlPlanAdd(lists->updates, op);
  // An UPDATE derives its index and dictionary upkeep from this list, so an attribute left out of
  // it would keep its old index keys.
  lists->attributes.push_back(target.property);
  return STS_KORVANE_SUCCESS;
}

// The SET items of an UPDATE or the values of an INSERT, in order.
KvStatus CompileAssignments(SqlPlanGen* gen, const SqlQueryBlock* q, int32_t object, ChangeLists* lists) {
  for (const SqlValueItem* cell = q->first_part->items; cell != nullptr; cell = cell->next) {
    auto* item = static_cast<SqlNode*>(cell->item);
    // Each cell must be a value item with a target column, because the column is read without
    // further checks.
    if (item == nullptr || item->kind != kSqlNodeValueItem || item->item.target == nullptr) return STS_KORVANE_ERROR;
    const SqlColumnPayload& target = item->item.target->column;
    // Either type field is enough to mark the target as a relationship.
    if (target.working_type == kTypeRelationship || target.attribute_type == kTypeRelationship) {
      DML_TRY(CompileRelationshipAssignment(gen, object, item->item.value, target.property, lists));
    } else {
      DML_TRY(CompileAttributeAssignment(gen, object, item->item.value, target, lists));
    }
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Index and dictionary upkeep ------------------------------------------------------------

KvStatus CompileIndexKey(SqlPlanGen* gen, int32_t opcode, int32_t object, KvOid index, SqlPlanLink** list) {
  // Criteria and types run in parallel: types[i] is the basic type of criteria[i], cut to one
  // byte. The order in which Links returns the criteria is the order the instruction gets.
  const std::vector<KvOid> criteria = Links(gen, index, "KvCriteria", kMostCriteria);
  uint8_t types[kMostCriteria] = {};
  for (size_t i = 0; i < criteria.size(); ++i) {
    int32_t basic = KV_NULL;
    DML_TRY(sqlGetAttributeTypeInfo(Connection(gen), &basic, nullptr, criteria[i]));
    types[i] = static_cast<uint8_t>(basic & 0xFF);
  }
  *list = sqlPlanAdd(*list, new SqlIndexKeyOp(opcode, object, static_cast<int32_t>(criteria.size()), criteria.data(),
                                              types, index));
  return STS_KORVANE_SUCCESS;
}

// The index keys (each index once) and then the dictionary upkeep of the attributes.
KvStatus CompileUpkeep(SqlPlanGen* gen, const std::vector<KvOid>& attributes, int32_t key_opcode,
                       int32_t upkeep_opcode, int32_t object, SqlPlanLink** list) {
  // An index over several attributes is reached once from each of them. If an UPDATE sets a and b
  // and one index covers both, the index is found twice but gets a single key instruction.
  std::vector<KvOid> indexes;
  for (KvOid attribute : attributes) {
    for (KvOid index : Links(gen, attribute, "KvCriterionOf", kMostLinks)) {
      if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
    }
  }
  for (KvOid index : indexes) DML_TRY(CompileIndexKey(gen, key_opcode, object, index, list));
  for (KvOid attribute : attributes) {
    // Dictionaries are not collected like the indexes: the instruction is for one pair of
    // attribute and dictionary, so a dictionary shared by two attributes needs one for each.
    for (KvOid dictionary : Links(gen, attribute, "KvEntryPoint", kMostLinks)) {
      int32_t basic = KV_NULL;
      DML_TRY(sqlGetAttributeTypeInfo(Connection(gen), &basic, nullptr, attribute));
      char text[kSqlMakeEntryTextSize];
      int32_t kind = 0;
      int32_t unique = 0;
      int32_t case_sensitive = 0;
      DML_TRY(sqlEntryPointMakeKind(Connection(gen), text, &kind, &unique, &case_sensitive, dictionary));
      *list = sqlPlanAdd(*list, new SqlIndexMaintenanceOp(upkeep_opcode, object, static_cast<uint8_t>(basic),
                                                          static_cast<uint8_t>(kind), static_cast<uint8_t>(unique),
                                                          static_cast<uint8_t>(case_sensitive), attribute,
                                                          dictionary));
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Every attribute of a class (its own and inherited).
KvStatus ClassAttributes(SqlPlanGen* gen, KvOid class_oid, std::vector<KvOid>* out) {
  out->clear();
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus st = KvCtx_MGetAllAttributes(Connection(gen), &count, &oids, class_oid);
  if (KV_STS_SUCCESS(st) && oids != nullptr) out->assign(oids, oids + count);
  // The array is freed whether or not the call succeeded; out holds its own copy of the ids.
  if (oids != nullptr) KvMFree(oids);
  return st;
}

// For INSERT and DELETE, where the whole object appears or goes: every attribute of the class
// counts, not just those the statement names. UPDATE calls CompileUpkeep with its assigned
// attributes instead.
KvStatus CompileClassUpkeep(SqlPlanGen* gen, KvOid class_oid, int32_t key_opcode, int32_t upkeep_opcode,
                            int32_t object, SqlPlanLink** list) {
  std::vector<KvOid> attributes;
  DML_TRY(ClassAttributes(gen, class_oid, &attributes));
  return CompileUpkeep(gen, attributes, key_opcode, upkeep_opcode, object, list);
}

// ---- Statements ---------------------------------------------------------------------------------

SqlQueryBlock* ChangeQuery(SqlStatementContext* ctx) {
  // The three statements below read first_part, from_items and its source without checking them
  // again, so a query lacking any of these is turned into NULL here.
  SqlQueryBlock* q = sqlContextTopQuery(ctx);
  return q != nullptr && q->first_part != nullptr && q->from_items != nullptr && q->from_items->source != nullptr ? q
                                                                                                                  : nullptr;
}

// The planned source list, then the changes.
KvStatus FinishChange(SqlPlanGen* gen, ChangeLists* lists, int32_t from_register, SqlPlanLink** list) {
  // The changes read registers that the scan and the value instructions fill, so the planned list
  // has to come first. Nothing is appended to *list on failure, and callers rely on that when they
  // clean up.
  SqlPlanLink* planned = nullptr;
  const KvStatus st = sqlPlanBlockSource(gen, lists->source, from_register, &planned);
  if (!KV_STS_SUCCESS(st)) {
    SqlPlanLink::destroyList(planned);
    return st;
  }
  *list = sqlPlanAppend(*list, planned);
  *list = sqlPlanAppend(*list, lists->updates);
  // These instructions now belong to *list; without this the destructor of lists would free them
  // as well.
  lists->updates = nullptr;
  return STS_KORVANE_SUCCESS;
}

// The delete of the instances of `source` (a class source, possibly ONLY).
KvStatus CompileDeleteOfClass(SqlPlanGen* gen, SqlQueryBlock* q, SqlSourceDesc* source, SqlPlanLink** list) {
  ChangeLists lists;
  int32_t from = 0;
  // The scan sets the register of the current object, which the condition, the upkeep and the
  // delete all take, so it must be compiled first.
  DML_TRY(sqlCompileFromSource(gen, q, source, &lists.source, &from));
  DML_TRY(sqlCompileCondition(gen, q->first_part->where, &lists.source, from));
  DML_TRY(CompileClassUpkeep(gen, source->class_id, kOpIndexKeyDelete, kOpEntryPointUpkeepDelete, from,
                             &lists.updates));
  // The delete comes after the upkeep, so that index keys and dictionary entries are handled while
  // the object still exists.
  auto* remove = new SqlControlOp(kOpDelete, from, -1, -1);
  remove->class_oid = source->class_id;
  lists.updates = sqlPlanAdd(lists.updates, remove);
  return FinishChange(gen, &lists, from, list);
}

}  // namespace

KvStatus sqlPlanBlockSource(SqlPlanGen* gen, SqlPlanLink* source, int32_t from_register, SqlPlanLink** planned) {
  // The body is refused once compiled whatever the order of this list: planning it would
  // only take time.
  if (!sqlConstantsWithinLimit(gen->constants)) return sqlRefuseManyConstants(gen->statement);
  // The planner also reports a cost, which is not passed on to the caller.
  int32_t cost = 0;
  return sqlPlanOptimize(gen->statement, source, kKindSelect, &gen->constants, planned, &cost, from_register,
                         sqlContextRegisterFlags(gen->ctx));
}

// Compiles scan and condition, then the assignments, then the upkeep, and has FinishChange join
// them. A plain UPDATE adds its instructions directly to *list; one that fills an object variable
// adds a block of two statements.
KvStatus sqlCompileUpdateInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  SqlGenContextScope scope(gen, ctx);
  SqlQueryBlock* q = ChangeQuery(ctx);
  if (q == nullptr) return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
  ChangeLists lists;
  int32_t from = 0;
  DML_TRY(sqlCompileFromSource(gen, q, &q->from_items->source->desc, &lists.source, &from));
  DML_TRY(sqlCompileCondition(gen, q->first_part->where, &lists.source, from));
  // Must run before CompileUpkeep, which reads lists.attributes; it also puts the assignments
  // ahead of the upkeep in the updates list.
  DML_TRY(CompileAssignments(gen, q, from, &lists));
  DML_TRY(CompileUpkeep(gen, lists.attributes, kOpIndexKeyUpdate, kOpEntryPointUpkeepUpdate, from, &lists.updates));
  // Left out when the UPDATE sets relationships alone.
  if (!lists.attributes.empty()) lists.updates = sqlPlanAdd(lists.updates, new SqlControlOp(kOpAttributesDone, from, 0, 0));
  // RETURNING INTO: each object updated joins the result list (the source made it empty):
  // a SELECTION variable's, or one whose single object an object variable then takes.
  if (sqlContextIntoTarget(ctx) != nullptr) {
    // Placed last among the changes, so an object is collected after its assignments and upkeep.
    lists.updates = sqlPlanAdd(lists.updates, new SqlControlOp(kOpCollectInto, from, gen->source_result, 1));
  }
  // A negative into_object means there is no object variable to set.
  if (gen->into_object < 0) return FinishChange(gen, &lists, from, list);
  SqlPlanLink* change = nullptr;
  DML_TRY(FinishChange(gen, &lists, from, &change));
  // Created after the last step that can fail, so no early return has to release it. Setting the
  // variable is a statement of its own and so follows the whole change instead of being repeated
  // for each object.
  auto* block = new SqlBlockOp(kOpBlock);
  block->addStatement(change, ctx->block_line);
  block->addStatement(sqlIntoObjectVariable(gen, from), ctx->block_line);
  *list = sqlPlanAdd(*list, block);
  return STS_KORVANE_SUCCESS;
}

// The order is creation, values, assignments, upkeep. There is no scan or condition to order, so
// the lists are appended as built, without going through sqlPlanBlockSource.
KvStatus sqlCompileInsertInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  SqlGenContextScope scope(gen, ctx);
  SqlQueryBlock* q = ChangeQuery(ctx);
  if (q == nullptr) return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
  const KvOid class_oid = q->from_items->source->desc.class_id;
  const int32_t object = q->from_items->reg;
  // -1 means none. At most one of into and selection gets a register: an object variable is filled
  // by the create instruction itself, a SELECTION variable by the collect instruction at the end.
  int32_t into = -1;
  int32_t selection = -1;  // a SELECTION variable: the statement's new object is its list
  if (const char* name = sqlContextIntoTarget(ctx)) {
    SqlDeclaration* variable = nullptr;
    if (sqlScopeLookup(ctx, name, &variable, nullptr) == 0 || variable == nullptr) {
      return sqlReportError(STS_KORVANE_UNDEFINED_VAR, gen->statement, 1, name);
    }
    (variable->type.code() == kSqlOidList ? selection : into) = variable->reg;
  }
  if (selection >= 0) {
    *list = sqlPlanAdd(*list, new SqlControlOp(kOpInitResult, -1, selection, 0));
    sqlMarkRegisterAssigned(gen->ctx, selection);
  }
  // Already in *list, and owned by it, when the relationship loop below adds triples through this
  // pointer.
  auto* create = new SqlControlOp(kOpInsert, object, into, -1);
  create->e = static_cast<int32_t>(class_oid);
  *list = sqlPlanAdd(*list, create);
  ChangeLists lists;
  DML_TRY(CompileAssignments(gen, q, object, &lists));
  // Added after the assignments so that the keys are built from the new values. Attributes the
  // INSERT does not name are covered too, because the new object may need an entry for them as
  // well.
  DML_TRY(CompileClassUpkeep(gen, class_oid, kOpIndexKeyInsert, kOpEntryPointUpkeepInsert, object, &lists.updates));
  // Relationships that must have successors and that the INSERT leaves empty.
  KvSize count = 0;
  KvOid* relationships = nullptr;
  if (KV_STS_SUCCESS(KvCtx_MGetAllRelationships(Connection(gen), &count, &relationships, class_oid)) &&
      relationships != nullptr) {
    for (KvSize i = 0; i < count; ++i) {
      const KvOid r = relationships[i];
      // An assignment of any form takes the relationship out of this check.
      if (std::find(lists.relationships.begin(), lists.relationships.end(), r) != lists.relationships.end()) continue;
      int32_t cardinality[2] = {0, -1};
      const KvStatus st = ReadCardinality(gen, r, cardinality);
      if (!KV_STS_SUCCESS(st)) {
        // relationships is a plain array that no destructor frees, so this return has to free it
        // as the normal path does.
        KvMFree(relationships);
        return st;
      }
      // A cardinality of 1 and -1 adds the triple (r, 1, -1); the default of 0 and -1 adds
      // nothing.
      if (cardinality[0] > 0) create->addTriple(static_cast<int32_t>(r), cardinality[0], cardinality[1]);
    }
  }
  if (relationships != nullptr) KvMFree(relationships);
  if (!lists.attributes.empty()) {
    lists.updates = sqlPlanAdd(lists.updates, new SqlControlOp(kOpAttributesDone, object, 0, 0));
  }
  *list = sqlPlanAppend(*list, lists.source);
  // Ownership has passed to *list, so the pointer is cleared before lists is destroyed; the same
  // goes for updates below.
  lists.source = nullptr;
  *list = sqlPlanAppend(*list, lists.updates);
  lists.updates = nullptr;
  if (selection >= 0) *list = sqlPlanAdd(*list, new SqlControlOp(kOpCollectInto, object, selection, 1));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileDeleteInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  SqlGenContextScope scope(gen, ctx);
  SqlQueryBlock* q = ChangeQuery(ctx);
  if (q == nullptr) return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
  SqlSourceDesc* source = &q->from_items->source->desc;
  std::vector<KvOid> subclasses;
  // ONLY, or a source that is not a class, leaves subclasses empty and is compiled as one delete
  // list.
  if (source->kind == kSqlSourceClass && source->only == 0) {
    // All of them: a class with more subclasses than a block holds lists is refused below.
    sqlReadSubclasses(Connection(gen), source->class_id, std::numeric_limits<uint32_t>::max(), &subclasses);
  }
  if (subclasses.empty()) return CompileDeleteOfClass(gen, q, source, list);
  // The class's own instances, then each subclass's, one delete list each.
  if (subclasses.size() + 1 > static_cast<size_t>(SqlBlockOp::kMaxStatements)) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "too many statements in a block");
  }
  auto* block = new SqlBlockOp(kOpBlock);
  SqlSourceDesc own = *source;
  // Restricts each list to the direct instances of its class. Without it the list of a superclass
  // would also scan its subclasses, whose additional attributes its upkeep does not know.
  own.only = 1;
  std::vector<KvOid> classes{source->class_id};
  classes.insert(classes.end(), subclasses.begin(), subclasses.end());
  for (KvOid class_oid : classes) {
    own.class_id = class_oid;
    SqlPlanLink* one = nullptr;
    const KvStatus st = CompileDeleteOfClass(gen, q, &own, &one);
    // addStatement returns 0 when it does not take the list, which then still has to be freed
    // here. If the compile failed, one is still NULL.
    if (!KV_STS_SUCCESS(st) || block->addStatement(one, ctx->block_line) == 0) {
      SqlPlanLink::destroyList(one);
      block->release();
      // A failed compile keeps its own status; otherwise the block refused the statement and that
      // error is reported.
      return KV_STS_SUCCESS(st) ? sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1,
                                                 "too many statements in a block")
                                : st;
    }
  }
  *list = sqlPlanAdd(*list, block);
  return STS_KORVANE_SUCCESS;
}
