// Comparisons, AND and OR, and the inverse navigation.
//
// Node layouts:
//   10-15/90/91  16 left, 20 right; 24 bytes
//   8 AND        16-19 zero, 20 the continuation offset given; the child list follows
//                (the node does not write the rest of its own list)
//   9 OR         16 operand, 20 n, 24 n child offsets; then the rest of its list, then
//                each child with the end of the table as its continuation
//   27           16 A object, 20 mode, 24 B object, 28 FROM register, 32 A value,
//                36 B value, 40 a, 44 b, 48 A relationship, 52 B relationship, 56 A
//                inverse, 60 B inverse, 64 a A-class words then b B-class words
#include <algorithm>
#include <cstring>
#include <string>

#include "kvbase/msglog.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "ops_support.h"

using namespace sqlplan;

// ---------------------------------------------------------------------------------------
// Shared helpers

KvOid sqlObjectOf(const SqlValue* value) {
  // Gives the object a value stands for, or 0 when there is none. A null pointer or a working type
  // other than kOid yields 0, and an identifier of 0 in the payload falls back to the value's
  // object field.
  if (value == nullptr || value->workingType != sqltype::kOid) return 0;
  return value->payload.oid != 0 ? value->payload.oid : value->object;
}

// Reads until the value fits, then lets v load itself with the type and size found. The bytes in
// room are not handed on, so the loop serves to settle those two. A failed read returns its status
// before v is touched.
KvStatus sqlReadAttribute(KvContext* connection, KvOid object, KvOid attribute, SqlValue* v) {
  // A value larger than the room is read again in room it fits: the size the failed read
  // gives may leave out the text's terminator, so the room grows past it, at least doubling.
  constexpr size_t kLargestRoom = size_t{1} << 31;
  std::vector<uint8_t> room(4096);
  for (;;) {
    KvSize size = static_cast<KvSize>(room.size());
    KvType type = 0;
    const KvStatus st = KvCtx_GetValue(connection, object, attribute, &type, room.data(), nullptr, &size, nullptr);
    // The low three bits of the status are masked off on both sides, so the test matches whatever
    // they hold. Once the room has reached kLargestRoom, the same status is returned as an
    // ordinary failure, which ends the loop.
    if ((st & ~7u) == (STS_KORVANE_NOTENOUGHSPACE & ~7u) && room.size() < kLargestRoom) {
      // With 4096 bytes of room, a reported size of 10000 gives max(10008, 8192) = 10008, while
      // 5000 gives max(5008, 8192) = 8192. The doubling lets the loop end even if the reported
      // size does not grow.
      room.resize(std::min(kLargestRoom, std::max<size_t>(size_t{size} + 8, room.size() * 2)));
      continue;
    }
    if (!KV_STS_SUCCESS(st)) return st;
    return v->loadFromAttribute(connection, object, attribute, type, size);
  }
}

// ---------------------------------------------------------------------------------------
// Comparisons

SqlCompareOp::SqlCompareOp(int32_t opcode, int32_t left, int32_t right)
    : SqlPlanOperator(opcode), left_(left), right_(right) {}

uint8_t* SqlCompareOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 24, [&](const SqlNodeOut& out) {
    out.i32(16, left_);
    out.i32(20, right_);
  });
}

bool SqlCompareOp::passes(int32_t opcode, const SqlValue* left, const SqlValue* right) {
  return sqlRowComparison(opcode, left, right);
}

// A comparison that does not hold returns without emit, which drops the row for the rest of the
// list. A pending operand is a runtime error, not a false comparison.
void SqlCompareOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  if (ctx->isPending(left_) || ctx->isPending(right_)) return ctx->runtimeError(0);
  if (passes(opcode(), ctx->value(left_), ctx->value(right_))) emit(ctx, rest, depth);
}

// A comparison binds no register, so both operands must be defined, in this list or an enclosing
// one, before it can be placed. Until then its cost is undefined.
int32_t SqlCompareOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  return sqlDefinedEither(defined, enclosing, left_) && sqlDefinedEither(defined, enclosing, right_)
             ? 1
             : kSqlCostUndefined;
}

int32_t SqlCompareOp::selectivity(int32_t*, SqlPlanLink*) {
  switch (opcode()) {
    case kOpEqual:
      return 2;
    case kOpNotEqual:
      return 3;
    case kOpLess:
    case kOpGreater:
      return 4;
    case kOpLessEqual:
    case kOpGreaterEqual:
      return 5;
    default:
      return 1;
  }
}

// Operands are compared by position: a = b and b = a are not taken as equivalent, although they
// pass the same rows. An operator of another type fails the cast and gives 0.
int SqlCompareOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlCompareOp*>(other);
  return o != nullptr && o->opcode() == opcode() && o->left_ == left_ && o->right_ == right_;
}

// Both operands: a value with itself (x = x, x - x) reads one register twice.
void SqlCompareOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (left_ == old_register) left_ = new_register;
  if (right_ == old_register) right_ = new_register;
}

// A comparison produces nothing, so it enters itself as a consumer only. For x = x the register is
// entered twice, and releaseOperands removes it twice to match.
void SqlCompareOp::registerProducer(SqlRegisterUses* uses) {
  uses->addConsumer(left_, this);
  uses->addConsumer(right_, this);
}

// The node leaves the consumer lists before it turns to the producers, because a producer such as
// SqlFunctionOp refuses to go as long as its result register has consumers.
void SqlCompareOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  uses->removeConsumer(left_, this);
  uses->removeConsumer(right_, this);
  SqlRegisterUse* l = uses->find(left_);
  SqlRegisterUse* r = uses->find(right_);
  SqlPlanOperator* left_producer = l != nullptr ? l->producer : nullptr;
  SqlPlanOperator* right_producer = r != nullptr ? r->producer : nullptr;
  // The extra reference keeps this node alive while the producers take themselves out through the
  // same holder.
  addReference();
  if (left_producer != nullptr) left_producer->releaseOperands(holder, uses);
  // When both operands are one register they share one producer, which must not be released twice.
  if (right_producer != nullptr && right_ != left_) right_producer->releaseOperands(holder, uses);
  dropReference();
  leavePlan(holder, nullptr, -1, {});
}

// ---------------------------------------------------------------------------------------
// AND, OR

SqlLogicalOp::SqlLogicalOp(int32_t opcode, int32_t operand, SqlPlanLink* children)
    : SqlPlanOperator(opcode), operand_(operand), children_(children) {}

SqlLogicalOp::~SqlLogicalOp() { SqlPlanLink::destroyList(children_); }

// A returned position equal to plan means that writing failed. It cannot be a real end, since a
// node has its header before its end, so each nested result is checked before it is used as an
// offset.
uint8_t* SqlLogicalOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t cont) {
  if (opcode() == kOpAnd) {
    if (!sqlPlanReserve(ctx, plan, pos, 24)) return plan;
    memset(pos, 0, 24);
    const SqlNodeOut out = writeHeader(ctx, plan, pos);
    // An OR passes the end of its offset table as cont, so each of its AND alternatives goes on
    // with the one copy of the list that follows the OR.
    out.u32(20, cont);
    uint8_t* end = sqlPlanMarshalList(ctx, children_, plan, pos + 24, 0);
    if (end == plan) return plan;
    out.setNext(end);
    return end;
  }
  // The alternatives are counted first because the table size decides where everything after it
  // begins. Three of them give fixed = 24 + 12 = 36, with their offsets at 24, 28 and 32 and the
  // rest of the list from 36.
  uint32_t n = 0;
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) ++n;
  // This writes a trace line and changes nothing else: the children are marshalled the same way
  // whether or not it is printed.
  if (children_ != nullptr && children_->op->opcode() != kOpAnd && self != nullptr && self->next != nullptr) {
    char trace[160];
    snprintf(trace, sizeof trace, "TEST: OPOR next inst OP %d suiteEt 0x%lx this 0x%lx", children_->op->opcode(),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(self->next)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    msglog_putmsg(stderr, nullptr, nullptr, trace);
  }
  const uint32_t fixed = 24 + 4 * n;
  if (!sqlPlanReserve(ctx, plan, pos, fixed)) return plan;
  memset(pos, 0, fixed);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.i32(16, operand_);
  out.u32(20, n);
  uint8_t* table_end = pos + fixed;
  out.setNext(table_end);
  uint8_t* end = sqlPlanContinue(ctx, self, plan, table_end);
  if (end == plan) return plan;
  uint32_t i = 0;
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next, ++i) {
    out.u32(24 + 4 * i, out.offsetOf(end));
    // The child gets no link of its own, because the next link is another alternative and not a
    // successor to run after this one. What follows it is given by the continuation offset
    // instead.
    end = c->op->marshal(ctx, nullptr, plan, end, out.offsetOf(table_end));
    if (end == plan) return plan;
  }
  return end;
}

// The child list has one owner, the node: it goes with the node when the last list
// holding the node is destroyed, not with the first (a list that still holds the node
// would run it without its predicates, and planning's producer table would point into
// freed operators).
void SqlLogicalOp::release() {
  if (references() == 0) delete this;
}

// An AND runs its children as a list that continues with rest. An OR hands rest to one alternative
// after another until a row has been produced. Other opcodes do nothing.
void SqlLogicalOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  if (opcode() == kOpAnd) {
    // With nothing to follow, the children run at the same depth, and the continuation already set
    // there stays in force.
    if (rest == nullptr) return SqlPlanLink::run(children_, ctx, depth);
    // The slot for this depth is put back after the run. Otherwise an enclosing list that uses it
    // would go on into this node's rest.
    SqlPlanLink* saved = ctx->continuation(depth);
    ctx->setContinuation(depth, rest);
    SqlPlanLink::run(children_, ctx, depth + 1);
    ctx->setContinuation(depth, saved);
    return;
  }
  if (opcode() != kOpOr) return;
  // The flag is cleared so that a row produced earlier does not end the loop at once. If a row
  // satisfies both sides of x = 1 OR y = 2 and the first has produced, the second is not tried, so
  // the row goes on once. The earlier state is merged back at the end.
  const bool produced_before = ctx->row_produced;
  ctx->row_produced = false;
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) {
    if (ctx->stop || ctx->row_produced) break;
    c->op->execute(ctx, rest, depth);
  }
  ctx->row_produced = ctx->row_produced || produced_before;
}

KvStatus SqlLogicalOp::open(SqlExecContext* ctx) {
  sqlPlanOpenAll(children_, ctx);
  return STS_KORVANE_SUCCESS;
}

void SqlLogicalOp::close(SqlExecContext* ctx) { sqlPlanCloseAll(children_, ctx); }

// An AND defines whatever its children define. For an OR, a register one alternative defines
// cannot be relied on, since the other may be the one that runs. Each is therefore tried on its
// own copy of the incoming states.
void SqlLogicalOp::markDefined(int32_t* defined) {
  if (opcode() == kOpAnd) {
    for (SqlPlanLink* c = children_; c != nullptr; c = c->next) c->op->markDefined(defined);
    return;
  }
  if (opcode() != kOpOr || children_ == nullptr) return;
  std::vector<int32_t> first(defined, defined + kSqlPlanningRegisters);
  std::vector<int32_t> second = first;
  children_->op->markDefined(first.data());
  // With a single alternative the second copy keeps the incoming states, so the OR defines nothing
  // new.
  if (children_->next != nullptr) children_->next->op->markDefined(second.data());
  for (int32_t r = 0; r < kSqlPlanningRegisters; ++r) {
    // A register defined on entry is defined in both copies and stays so. One that a single copy
    // has defined becomes 0.
    defined[r] = first[r] == kSqlDefined && second[r] == kSqlDefined ? kSqlDefined : 0;
  }
}

// An AND is costed as a list of its own, on a copy of the states, so that what its children would
// define does not reach the caller. The list goes in by address, so ordering may change children_
// itself. An OR may need each alternative, so one undefined cost makes the whole undefined;
// otherwise the costs are added.
int32_t SqlLogicalOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
  if (opcode() == kOpAnd) {
    if (children_ == nullptr) return 1;
    std::vector<int32_t> copy(defined, defined + kSqlPlanningRegisters);
    return sqlPlanOrderList(&children_, ctx, copy.data(), enclosing);
  }
  if (opcode() != kOpOr) return 1;
  int32_t sum = 0;
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) {
    const int32_t cost = c->op->cost(ctx, defined, enclosing, list);
    if (cost >= kSqlCostUndefined) return kSqlCostUndefined;
    sum = sqlCostSum(sum, cost);
  }
  return sum;
}

// The fold starts from the value that leaves it unchanged, so an empty AND gives 1 and an empty OR
// gives 0. An equality (2) and a less-than (4) make 2 * 4 = 8 under AND and 2 + 4 = 6 under OR.
int32_t SqlLogicalOp::selectivity(int32_t* defined, SqlPlanLink* list) {
  int64_t result = opcode() == kOpAnd ? 1 : 0;
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) {
    const int32_t s = c->op->selectivity(defined, list);
    result = opcode() == kOpAnd ? sqlCostProduct(result, s) : sqlCostSum(result, s);
  }
  return static_cast<int32_t>(result);
}

void SqlLogicalOp::renumberRegister(int32_t old_register, int32_t new_register) {
  sqlPlanRenumber(children_, old_register, new_register);
}

void SqlLogicalOp::shiftRegisters(int32_t offset) {
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) c->op->shiftRegisters(offset);
}

void SqlLogicalOp::unshiftRegisters(int32_t offset) {
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) c->op->unshiftRegisters(offset);
}

int SqlLogicalOp::bindsRegister(int32_t) const { return opcode() == kOpOr ? 0 : kSqlBindingNotApplicable; }

// Each child writes to a fresh copy of the flag, so what it notes reaches neither the caller nor
// the next child.
void SqlLogicalOp::noteBinding(int32_t r, int* flag) {
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) {
    int copy = *flag;
    c->op->noteBinding(r, &copy);
  }
}

int SqlLogicalOp::endsControlFlow() const { return sqlPlanEndsControlFlow(children_); }

void SqlLogicalOp::marshalLinks(SqlExecContext* ctx, uint8_t* plan) { sqlPlanMarshalLinks(children_, ctx, plan); }

// The visitor gets the list head by reference and may replace it. An AND hands over its own list
// without going down into it, so a visitor that wants deeper lists must descend itself.
void SqlLogicalOp::forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) {
  if (opcode() == kOpAnd) {
    visit(children_);
    return;
  }
  // The alternatives of an OR stay AND nodes; only their own lists are visited.
  for (SqlPlanLink* c = children_; c != nullptr; c = c->next) c->op->forEachSubList(visit);
}

// ---------------------------------------------------------------------------------------
// 27

SqlInverseNavigateOp::SqlInverseNavigateOp(const SqlInverseEnd& a, int32_t mode, const SqlInverseEnd& b)
    : SqlServerOp(kOpInverseNavigate), a_(a), b_(b), mode_(mode) {}

// Looks up the inverse relationship and the classes of each end that has no value register, and
// keeps the inverses in the node. If A lists three classes and B none, the node takes 64 + 12 = 76
// bytes.
uint8_t* SqlInverseNavigateOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                       uint32_t) {
  KvContext* connection = ctx->connection();
  std::vector<KvOid> classes[2];
  const SqlInverseEnd* ends[2] = {&a_, &b_};
  KvOid* inverses[2] = {&inverse_a_, &inverse_b_};
  for (int e = 0; e < 2; ++e) {
    const SqlInverseEnd& end = *ends[e];
    if (end.value_register != 0) continue;  // a value register lists nothing
    sqlReadInverse(connection, end.relationship, inverses[e]);
    // The class itself goes in behind its subclasses, and only when their read succeeds. An end
    // with class_oid 0 adds no class.
    if (end.class_oid != 0 && sqlReadSubclasses(connection, end.class_oid, 128, &classes[e])) {
      classes[e].push_back(end.class_oid);
    }
  }
  const uint32_t a = static_cast<uint32_t>(classes[0].size());
  const uint32_t b = static_cast<uint32_t>(classes[1].size());
  return marshalNode(ctx, self, plan, pos, 64 + 4 * (a + b), [&](const SqlNodeOut& out) {
    out.i32(16, a_.object_register);
    out.i32(20, mode_);
    out.i32(24, b_.object_register);
    out.i32(28, from_register);
    out.i32(32, a_.value_register);
    out.i32(36, b_.value_register);
    out.u32(40, a);
    out.u32(44, b);
    out.u32(48, a_.relationship);
    out.u32(52, b_.relationship);
    out.u32(56, inverse_a_);
    out.u32(60, inverse_b_);
    sqlPutWords(out, 64, classes[0]);
    sqlPutWords(out, 64 + 4 * a, classes[1]);
  });
}

// An end held in a value register only reads that register, so it leaves its object register as it
// was.
void SqlInverseNavigateOp::markDefined(int32_t* defined) {
  if (a_.value_register == 0) sqlSetDefined(defined, a_.object_register);
  if (b_.value_register == 0) sqlSetDefined(defined, b_.object_register);
}

// Value registers are inputs and must be defined first; with two of them the cost is 1. Otherwise
// navigation has to start from an end whose object register is already defined. A defined and B
// free costs 10, while A as a value and B free stays undefined.
int32_t SqlInverseNavigateOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  for (const SqlInverseEnd* end : {&a_, &b_}) {
    if (end->value_register != 0 && !sqlDefinedEither(defined, enclosing, end->value_register)) {
      return kSqlCostUndefined;
    }
  }
  if (a_.value_register != 0 && b_.value_register != 0) return 1;
  const bool a_path = a_.value_register == 0 && sqlDefinedEither(defined, enclosing, a_.object_register);
  const bool b_path = b_.value_register == 0 && sqlDefinedEither(defined, enclosing, b_.object_register);
  return a_path || b_path ? 10 : kSqlCostUndefined;
}

int32_t SqlInverseNavigateOp::selectivity(int32_t*, SqlPlanLink*) {
  if (mode_ == 0 || mode_ == 2) return 10;
  if (mode_ == 1 || mode_ == 3) return 20;
  return kSqlNoSelectivity;
}

void SqlInverseNavigateOp::renumberRegister(int32_t old_register, int32_t new_register) {
  for (int32_t* r : {&a_.object_register, &b_.object_register, &a_.value_register, &b_.value_register}) {
    if (*r == old_register) {
      *r = new_register;
      return;
    }
  }
}

// Only the object registers move; the value registers keep their numbers.
void SqlInverseNavigateOp::shiftRegisters(int32_t offset) {
  a_.object_register += offset;
  b_.object_register += offset;
}

void SqlInverseNavigateOp::unshiftRegisters(int32_t offset) {
  if (a_.object_register < offset) return;
  a_.object_register -= offset;
  b_.object_register -= offset;
}
