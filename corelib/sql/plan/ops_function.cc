// Function, aggregate-query and set-operation operators: built-in functions and row
// aggregates into a value register, aggregates of nested queries (server-evaluated), and
// object-identifier lists built by collection, concatenation, union, difference and
// intersection.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvbase/numeric.h"
#include "kvsqlvalue/planfunctions.h"
#include "kvsqlvalueapi/valuereport.h"
#include "ops_support.h"

using namespace sqlplan;

// ---------------------------------------------------------------------------------------
// 45 to 78, 128

SqlFunctionOp::SqlFunctionOp(int32_t opcode, int32_t result, int count, const int32_t* operands,
                             int32_t accumulation)
    : SqlPlanOperator(opcode), result_(result), accumulation_(accumulation) {
  // The value -1 marks an unused operand, which the other methods skip by testing for r >= 0.
  // Operands beyond kOperands are ignored.
  for (int i = 0; i < kOperands; ++i) operands_[i] = i < count && operands != nullptr ? operands[i] : -1;
}

SqlFunctionOp::~SqlFunctionOp() { delete running_; }

// Only a cast to a class lists classes; the other functions write a count of 0 and take 56 bytes.
// A class with two subclasses makes three words, so the node takes 56 + 12 = 68 bytes.
uint8_t* SqlFunctionOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  std::vector<KvOid> classes;
  if (opcode() == kOpCastToClass) {
    sqlReadSubclasses(ctx->connection(), class_oid, 256, &classes);
    // The class goes in front whatever the subclass read gave, so the list of a cast is not empty.
    classes.insert(classes.begin(), class_oid);
  }
  const uint32_t size = 56 + 4 * static_cast<uint32_t>(classes.size());
  return marshalNode(ctx, self, plan, pos, size, [&](const SqlNodeOut& out) {
    for (int i = 0; i < kOperands; ++i) out.i32(16 + 4 * i, operands_[i]);
    out.i32(40, result_);
    out.i32(44, accumulation_);
    out.u32(48, static_cast<uint32_t>(classes.size()));
    out.u8(52, precision);
    out.u8(53, scale);
    out.u8(54, target_type);
    sqlPutWords(out, 56, classes);
  });
}

// Makes the node ready for a new run: the result is null and the running count starts again at 0.
// The running_ value itself is kept, and evaluate uses it again.
KvStatus SqlFunctionOp::open(SqlExecContext* ctx) {
  SqlPlanOperator::open(ctx);
  if (SqlValue* r = ctx->valueOrNew(result_)) r->setNull();
  running_count_ = 0;
  return STS_KORVANE_SUCCESS;
}

// Gathers the operand values, with a null pointer for an unused one, and lets sqlEvaluateFunction
// write the result. The pair running_ and running_count_ lasts from one row to the next, which is
// what an aggregate needs. running_ is made at first use and freed with the node.
KvStatus SqlFunctionOp::evaluate(SqlExecContext* ctx, SqlValue* result) {
  const SqlValue* a[kOperands];
  for (int i = 0; i < kOperands; ++i) a[i] = operands_[i] >= 0 ? ctx->value(operands_[i]) : nullptr;
  if (running_ == nullptr) running_ = new SqlValue;
  const SqlFunctionCall call{opcode(), a, target_type, precision, scale};
  SqlValueFault fault;
  const KvStatus st = sqlEvaluateFunction(call, result, running_, &running_count_, &fault);
  // If the evaluation filled in a fault, that is what gets reported; otherwise the bare status
  // goes through KvSetError.
  if (!KV_STS_SUCCESS(st)) return fault.code != STS_KORVANE_SUCCESS ? sqlReportValueFault(fault) : KvSetError(st);
  // A list aggregate's second operand counts the elements it went through.
  if (const uint32_t elements = sqlListElementsFolded(call)) ctx->value(operands_[1])->count += elements;
  return STS_KORVANE_SUCCESS;
}

// valueTarget gives the value to write and says through compute whether it has to be evaluated
// here. Without a target the row ends at this node, and a failed evaluation ends it with the
// error.
void SqlFunctionOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  bool compute = false;
  SqlValue* result = valueTarget(ctx, result_, &compute);
  if (result == nullptr) return;
  if (compute) {
    const KvStatus st = evaluate(ctx, result);
    if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  }
  // A row aggregate of the client pass leaves its value in the result; no row goes on.
  const bool row_aggregate = opcode() >= kOpMin && opcode() <= kOpAvg;
  // The opcode test above relies on the row aggregates being numbered without a gap from kOpMin to
  // kOpAvg. Each row overwrites result_value with the aggregate so far, so the last row leaves the
  // final one.
  if (row_aggregate && ctx->client_pass) {
    if (ctx->result_value == nullptr) ctx->result_value = new SqlValue;
    sqlCopyScalar(ctx->result_value, result);
    // With the register pending, a comparison that reads it raises a runtime error and does not
    // use an unfinished aggregate.
    ctx->setPending(result_, true);
    return;
  }
  passValue(ctx, rest, depth, result_, result);
}

// One undefined operand is enough to keep the function from being placed. Unused slots are passed
// over, so a function without operands costs 1 at once.
int32_t SqlFunctionOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  for (int32_t r : operands_) {
    if (r >= 0 && !sqlDefinedEither(defined, enclosing, r)) return kSqlCostUndefined;
  }
  return 1;
}

int32_t SqlFunctionOp::selectivity(int32_t*, SqlPlanLink*) {
  switch (opcode()) {
    case kOpLengthBytes:
    case kOpLengthChars:
    case 50:
    case kOpSubstrBytes:
    case kOpSubstrChars:
    case kOpUpper:
    case kOpLower:
    case kOpLtrim:
    case kOpRtrim:
      return 20;
    default:
      return 10;
  }
}

// The result register is left out, so two nodes that compute the same into different registers can
// be equivalent.
int SqlFunctionOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlFunctionOp*>(other);
  return o != nullptr && o->opcode() == opcode() && std::equal(operands_, operands_ + kOperands, o->operands_);
}

// The test for r >= 0 is needed because unused slots hold -1 and would otherwise match a register
// of -1.
int SqlFunctionOp::usesRegister(int32_t r) const {
  return r >= 0 && std::find(operands_, operands_ + kOperands, r) != operands_ + kOperands;
}

// Each matching slot changes, so a function that reads one register twice stays consistent. The
// result register keeps its number.
void SqlFunctionOp::renumberRegister(int32_t old_register, int32_t new_register) {
  std::replace(operands_, operands_ + kOperands, old_register, new_register);
}

void SqlFunctionOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(result_, this);
  for (int32_t r : operands_) {
    if (r >= 0) uses->addConsumer(r, this);
  }
}

// The node stays as long as something still reads its result. A caller must therefore remove
// itself as a consumer first, as SqlCompareOp::releaseOperands does.
void SqlFunctionOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(result_)) return;
  for (int32_t r : operands_) {
    if (r >= 0) uses->removeConsumer(r, this);
  }
  leavePlan(holder, uses, result_, {});
}

// ---------------------------------------------------------------------------------------
// 81, 82

SqlAggregateQueryOp::SqlAggregateQueryOp(int32_t opcode, int16_t from, int16_t level, int16_t result,
                                         SqlPlanLink* arguments, int16_t aggregate, int16_t type)
    : SqlPlanOperator(opcode), level_(level), result_(result), aggregate_(aggregate), type_(type), from_(from),
      arguments_(arguments) {}

// The argument list belongs to the node and is destroyed with it.
SqlAggregateQueryOp::~SqlAggregateQueryOp() { SqlPlanLink::destroyList(arguments_); }

// The arguments come right behind the 32-byte node, and the rest of the node's own list comes
// after them. The next offset can therefore be set only once the arguments are written and their
// end is known.
uint8_t* SqlAggregateQueryOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                      uint32_t) {
  if (!sqlPlanReserve(ctx, plan, pos, 32)) return plan;
  memset(pos, 0, 32);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.u16(16, static_cast<uint16_t>(level_));
  out.u16(18, static_cast<uint16_t>(result_));
  out.u16(20, static_cast<uint16_t>(aggregate_));
  out.u16(22, static_cast<uint16_t>(type_));
  // The FROM register and the spare fields travel as they are.
  out.raw(24, &from_, sizeof from_);
  uint8_t* end = sqlPlanMarshalList(ctx, arguments_, plan, pos + 32, 0);
  if (end == plan) return plan;
  out.setNext(end);
  return sqlPlanNodeDone(ctx, self, plan, end);
}

// The result is set back to null, so a value left by an earlier run cannot be read as this one's.
KvStatus SqlAggregateQueryOp::open(SqlExecContext* ctx) {
  SqlPlanOperator::open(ctx);
  sqlPlanOpenAll(arguments_, ctx);
  if (SqlValue* r = ctx->valueOrNew(result_)) r->setNull();
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// 83 to 87

SqlSetOp::SqlSetOp(int32_t opcode, int32_t source, int32_t result, int32_t navigation)
    : SqlPlanOperator(opcode), source_(source), first_(-1), second_(-1), result_(result), navigation_(navigation) {}

// The unnamed bool only tells this form, which combines two lists, from the collecting one with
// the same four integers. Each form leaves the registers of the other at -1, and later methods
// test for that.
SqlSetOp::SqlSetOp(int32_t opcode, int32_t result, int32_t first, int32_t second, bool)
    : SqlPlanOperator(opcode), source_(-1), first_(first), second_(second), result_(result), navigation_(-1) {}

uint8_t* SqlSetOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 40, [&](const SqlNodeOut& out) {
    out.i32(16, source_);
    out.i32(20, first_);
    out.i32(24, second_);
    out.i32(28, result_);
    out.i32(32, navigation_);
  });
}

std::vector<KvOid> SqlSetOp::combine(int32_t opcode, const std::vector<KvOid>& first,
                                     const std::vector<KvOid>& second) {
  return sqlCombineObjectLists(opcode, first, second);
}

// A collection may be opened again between two elements, and the identifiers gathered so far must
// survive that. While lastElement reports 0 the result is left alone; in the other cases it starts
// as an empty list.
KvStatus SqlSetOp::open(SqlExecContext* ctx) {
  SqlPlanOperator::open(ctx);
  const bool collecting = navigation_ != -1 && ctx->lastElement(navigation_) == 0;
  if (!collecting) {
    if (SqlValue* r = ctx->valueOrNew(result_)) sqlStoreObjectIds(r, {});
  }
  return STS_KORVANE_SUCCESS;
}

void SqlSetOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  SqlValue* r = ctx->valueOrNew(result_);
  if (r == nullptr) return ctx->runtimeError(0);
  if (opcode() == kOpCollect) {
    const KvOid object = ctx->isFree(source_) ? 0 : ctx->word(source_);
    // Without an object the list is emptied and goes on at once, with no wait for the last
    // element.
    if (object == 0) {
      sqlStoreObjectIds(r, {});
    } else {
      std::vector<KvOid> ids = sqlObjectIds(r);
      ids.push_back(object);
      sqlStoreObjectIds(r, ids);
      // With elements 7, 8 and 9, the first two are only added and the third sends on {7, 8, 9} as
      // a single row. Without a navigation each object sends on the list as it stands.
      if (navigation_ != -1 && ctx->lastElement(navigation_) == 0) return;
    }
  } else {
    sqlStoreObjectIds(r, combine(opcode(), sqlObjectIds(ctx->value(first_)), sqlObjectIds(ctx->value(second_))));
  }
  r->workingType = sqltype::kOidList;
  // The result can be read while emit runs the rest of the list. Afterwards it is pending again,
  // and a comparison that reads it then is a runtime error.
  ctx->setPending(result_, false);
  emit(ctx, rest, depth);
  ctx->setPending(result_, true);
}

// A result that is already defined costs 1 whatever the operands are. Otherwise a collection needs
// its source object, and the other operations need both lists.
int32_t SqlSetOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  if (sqlDefinedEither(defined, enclosing, result_)) return 1;
  if (opcode() == kOpCollect) return sqlDefinedEither(defined, enclosing, source_) ? 1 : kSqlCostUndefined;
  if (!sqlDefinedEither(defined, enclosing, first_)) return kSqlCostUndefined;
  return sqlDefinedEither(defined, enclosing, second_) ? 1 : kSqlCostUndefined;
}

// Unlike cost, this looks only at the states in defined: an operand defined just in an enclosing
// list gives no selectivity.
int32_t SqlSetOp::selectivity(int32_t* defined, SqlPlanLink*) {
  const bool ready = opcode() == kOpCollect ? sqlDefinedAt(defined, source_) == kSqlDefined
                                            : sqlDefinedAt(defined, first_) == kSqlDefined &&
                                                  sqlDefinedAt(defined, second_) == kSqlDefined;
  return ready ? 10 : kSqlNoSelectivity;
}

int SqlSetOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlSetOp*>(other);
  return o != nullptr && o->opcode() == opcode() && o->first_ == first_ && o->second_ == second_ &&
         o->source_ == source_;
}

void SqlSetOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (first_ == old_register) first_ = new_register;
  if (second_ == old_register) second_ = new_register;
}

// The collecting form has -1 for both lists, so the tests keep it from being entered as a consumer
// of a register that does not exist.
void SqlSetOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(result_, this);
  if (first_ >= 0) uses->addConsumer(first_, this);
  if (second_ >= 0) uses->addConsumer(second_, this);
}

void SqlSetOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(result_)) return;
  if (first_ >= 0) uses->removeConsumer(first_, this);
  if (second_ >= 0) uses->removeConsumer(second_, this);
  leavePlan(holder, uses, result_, {});
}

// Only the object register of a collection moves. The list registers keep their numbers, and a
// source of -1 stays -1.
void SqlSetOp::shiftRegisters(int32_t offset) {
  if (source_ >= 0) source_ += offset;
}

// The bound leaves registers below the offset alone, -1 among them. An offset of 10 takes source 3
// to 13 in shiftRegisters and back to 3 here.
void SqlSetOp::unshiftRegisters(int32_t offset) {
  if (source_ >= offset) source_ -= offset;
}
