// The operator base, list links, the register-use table and the node writer.
#include "kvsql/plan_operator.h"

#include <cstdlib>
#include <cstring>

#include "kvobjects/errstate.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsqlvalue/rowtests.h"

using namespace sqlplan;

// ---------------------------------------------------------------------------------------
// Links

SqlPlanLink::SqlPlanLink(SqlPlanOperator* o, SqlPlanLink* n, SqlPlanLink* p) : op(o), next(n), previous(p) {
  // The new link splices itself between n and p and takes one reference on its operator. Both
  // neighbours are optional, so the same constructor prepends, appends or starts a list.
  if (next != nullptr) next->previous = this;
  if (previous != nullptr) previous->next = this;
  if (op != nullptr) op->addReference();
}

// Only the reference is given back here. The neighbours keep pointing at this link, so whoever
// deletes it from the middle of a list has to join them first.
SqlPlanLink::~SqlPlanLink() {
  if (op != nullptr) op->dropReference();
}

// An empty list is a condition that holds: it goes straight to emit as if its last operator had
// passed the row on.
void SqlPlanLink::run(SqlPlanLink* list, SqlExecContext* ctx, int depth) {
  if (list == nullptr || list->op == nullptr) {
    SqlPlanOperator::emit(ctx, nullptr, depth);
    return;
  }
  list->op->execute(ctx, list->next, depth);
}

// Destroys link and everything after it; links before it stay as a shortened list.
void SqlPlanLink::destroyList(SqlPlanLink* link) {
  // Iterative from the end, so that long lists do not need deep recursion.
  if (link == nullptr) return;
  if (link->previous != nullptr) link->previous->next = nullptr;
  link->previous = nullptr;
  SqlPlanLink* last = link;
  while (last->next != nullptr) last = last->next;
  for (;;) {
    SqlPlanLink* before = last == link ? nullptr : last->previous;
    SqlPlanOperator* op = last->op;
    // When this link is the last holder, its reference is given back first, so that release() sees
    // a count of zero and deletes the operator. Clearing last->op then keeps the link's destructor
    // off the deleted object. With two holders the count stays at 2 through release(), which only
    // empties the operator's dependency links, and the destructor takes it down to 1.
    if (op != nullptr && op->references() == 1) {
      op->dropReference();
      last->op = nullptr;
    }
    if (op != nullptr) op->release();
    if (before != nullptr) before->next = nullptr;
    delete last;
    if (before == nullptr) break;
    last = before;
  }
}

// ---------------------------------------------------------------------------------------
// Register uses

constinit thread_local std::vector<int32_t>* t_sql_defined_reads = nullptr;

// Null means either a register outside the planning range or one that nobody has produced or
// consumed yet; callers treat both alike.
SqlRegisterUse* SqlRegisterUses::find(int32_t r) const {
  return r >= 0 && r < kSqlPlanningRegisters ? entries_[r] : nullptr;
}

// Creates the entry on first use and notes the register in made_, so that clear() visits only the
// registers touched and not the whole table.
SqlRegisterUse* SqlRegisterUses::entry(int32_t r) {
  if (r < 0 || r >= kSqlPlanningRegisters) return nullptr;
  if (entries_[r] == nullptr) {
    entries_[r] = new SqlRegisterUse;
    made_.push_back(r);
  }
  return entries_[r];
}

void SqlRegisterUses::setProducer(int32_t r, SqlPlanOperator* op) {
  if (SqlRegisterUse* e = entry(r)) e->producer = op;
}

void SqlRegisterUses::addConsumer(int32_t r, SqlPlanOperator* op) {
  // New consumers go to the front, so the list runs from the latest to the earliest. The link
  // holds a reference on the consumer until it is removed or the entry is freed.
  if (SqlRegisterUse* e = entry(r)) e->consumers = new SqlPlanLink(op, e->consumers, nullptr);
}

// Takes out one link only. An operator that was added twice for the same register, say as both
// operands of a comparison, needs two calls.
void SqlRegisterUses::removeConsumer(int32_t r, const SqlPlanOperator* op) {
  SqlRegisterUse* e = find(r);
  if (e == nullptr) return;
  for (SqlPlanLink* l = e->consumers; l != nullptr; l = l->next) {
    if (l->op != op) continue;
    if (l->previous != nullptr) l->previous->next = l->next;
    if (l->next != nullptr) l->next->previous = l->previous;
    if (e->consumers == l) e->consumers = l->next;
    delete l;
    return;
  }
}

bool SqlRegisterUses::hasConsumers(int32_t r) const {
  const SqlRegisterUse* e = find(r);
  return e != nullptr && e->consumers != nullptr;
}

// Forgets producer and consumers of r together. The register stays in made_, and a pointer got
// earlier from find() for it is dangling afterwards.
void SqlRegisterUses::free(int32_t r) {
  SqlRegisterUse* e = find(r);
  if (e == nullptr) return;
  // A consumer list holds no operator of its own: its links are simply dropped.
  for (SqlPlanLink* l = e->consumers; l != nullptr;) {
    SqlPlanLink* next = l->next;
    delete l;
    l = next;
  }
  delete e;
  entries_[r] = nullptr;
}

// A register freed and then used again stands in made_ twice; the second free() finds no entry and
// returns, so duplicates do no harm.
void SqlRegisterUses::clear() {
  for (int32_t r : made_) free(r);
  made_.clear();
}

// ---------------------------------------------------------------------------------------
// Node writer

void SqlNodeOut::u32(uint32_t at, uint32_t value) const {
  // With swap_ set the bytes are reversed before the copy: 0x00000001 is stored as 0x01000000. The
  // memcpy makes any offset usable, aligned or not.
  if (swap_) value = __builtin_bswap32(value);
  memcpy(node_ + at, &value, 4);
}

void SqlNodeOut::u16(uint32_t at, uint16_t value) const {
  if (swap_) value = __builtin_bswap16(value);
  memcpy(node_ + at, &value, 2);
}

void SqlNodeOut::i64(uint32_t at, int64_t value) const {
  uint64_t v = static_cast<uint64_t>(value);
  if (swap_) v = __builtin_bswap64(v);
  memcpy(node_ + at, &v, 8);
}

// Bytes go out as they are, whatever swap_ says, so numbers wider than a byte belong in u16, u32
// or i64. A zero length skips the copy, so bytes may then be null.
void SqlNodeOut::raw(uint32_t at, const void* bytes, size_t length) const {
  if (length != 0) memcpy(node_ + at, bytes, length);
}

// Once the context holds an error every further reservation fails, so writing stops at the first
// failure. Callers answer a refusal by returning plan, the start of the buffer, which cannot be
// the end of a written record.
bool sqlPlanReserve(SqlExecContext* ctx, const uint8_t* plan, const uint8_t* pos, size_t bytes) {
  if (!ctx->ok()) return false;
  return ctx->checkLimit(plan, pos + bytes);
}

// Every word of the record is written explicitly, because the buffer is not zeroed here as it is
// in marshalNode.
uint8_t* sqlPlanEndRecord(SqlExecContext* ctx, uint8_t* plan, uint8_t* pos) {
  if (!sqlPlanReserve(ctx, plan, pos, kEndRecordSize)) return plan;
  const SqlNodeOut out(ctx->swap, plan, pos);
  out.u32(0, kOpEndOfList);
  out.setNext(pos + kEndRecordSize);
  out.u32(8, 0);
  out.u32(12, 0);
  return pos + kEndRecordSize;
}

namespace {

// Writes the list from link at pos, then its end record: a node that hands the rest back
// (sqlPlanNodeDone) is followed here by the next one; a node that writes the rest itself
// ends the loop with its answer.
uint8_t* MarshalFrom(SqlExecContext* ctx, SqlPlanLink* link, uint8_t* plan, uint8_t* pos, uint32_t cont) {
  if (ctx->marshal_nesting >= kSqlMaxMarshalNesting) {
    ctx->marshal_too_deep = true;
    ctx->status = KvSetErrorArgs(STS_KORVANE_STMT_TOO_COMPLEX, 1, "plan nested too deep");
    return plan;
  }
  // A node may write sub-lists from inside its marshal, and each of those moves marshal_link
  // along. Restoring the outer link afterwards lets the enclosing node still match in
  // sqlPlanNodeDone.
  SqlPlanLink* const outer = ctx->marshal_link;
  ++ctx->marshal_nesting;
  uint8_t* end = nullptr;
  // cont reaches the first node only; the nodes after it get 0. A null answer means the node is
  // written and marshal_resume tells where the next one starts. Any other answer ends the loop,
  // including plan itself after a failure, in which case no end record is added.
  for (; link != nullptr && end == nullptr; link = link->next, cont = 0) {
    ctx->marshal_link = link;
    end = link->op->marshal(ctx, link, plan, pos, cont);
    pos = ctx->marshal_resume;
  }
  ctx->marshal_link = outer;
  --ctx->marshal_nesting;
  return end != nullptr ? end : sqlPlanEndRecord(ctx, plan, pos);
}

}  // namespace

// Writes everything after self, end record included, and returns the final end. Without a self
// there is no rest, so only the end record is written.
uint8_t* sqlPlanContinue(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* end) {
  return MarshalFrom(ctx, self != nullptr ? self->next : nullptr, plan, end, 0);
}

// Handing back to the loop in MarshalFrom keeps the stack flat however long the list is. That
// works only while the loop is waiting on this very link; otherwise the rest is written from here
// by recursion.
uint8_t* sqlPlanNodeDone(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* end) {
  if (self == nullptr || ctx->marshal_link != self) return sqlPlanContinue(ctx, self, plan, end);
  ctx->marshal_link = nullptr;
  ctx->marshal_resume = end;
  return nullptr;
}

uint8_t* sqlPlanMarshalList(SqlExecContext* ctx, SqlPlanLink* list, uint8_t* plan, uint8_t* pos, uint32_t cont) {
  return MarshalFrom(ctx, list, plan, pos, cont);
}

// ---------------------------------------------------------------------------------------
// Operator base

SqlPlanOperator::SqlPlanOperator(int32_t opcode) : opcode_(opcode) { result_type_.type = KV_STRING; }

SqlPlanOperator::~SqlPlanOperator() {
  std::free(text_);
  // Dependency links still held (an operator deleted without release).
  for (SqlPlanLink* l = links_; l != nullptr;) {
    SqlPlanLink* next = l->next;
    delete l;
    l = next;
  }
}

// Takes ownership of text, which must come from the malloc family because it is given to
// std::free, here on replacement or in the destructor.
void SqlPlanOperator::setText(char* text) {
  std::free(text_);
  text_ = text;
}

// Word 4 is a placeholder for the link to the next node, which marshalNode sets once the node's
// size has been reserved and its fields are filled.
SqlNodeOut SqlPlanOperator::writeHeader(SqlExecContext* ctx, uint8_t* plan, uint8_t* pos) const {
  const SqlNodeOut out(ctx->swap, plan, pos);
  out.i32(0, opcode_);
  out.u32(4, 0);
  out.raw(8, header_, sizeof header_);
  return out;
}

// Zeroing the whole node first means that fill has to write only the fields that differ from zero.
// The reservation comes before any write, so a node that does not fit leaves the buffer untouched.
uint8_t* SqlPlanOperator::marshalNode(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                      uint32_t size, const std::function<void(const SqlNodeOut&)>& fill) {
  if (!sqlPlanReserve(ctx, plan, pos, size)) return plan;
  memset(pos, 0, size);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  if (fill) fill(out);
  out.setNext(pos + size);
  return sqlPlanNodeDone(ctx, self, plan, pos + size);
}

uint8_t* SqlPlanOperator::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, kNodeHeaderSize, nullptr);
}

void SqlPlanOperator::releaseIfUnreferenced() {
  if (references_ == 0) delete this;
}

// The dependency links are detached before the walk, so that a cycle leading back here finds an
// empty list instead of links already deleted. The object may be gone when this returns.
void SqlPlanOperator::release() {
  SqlPlanLink* l = links_;
  links_ = nullptr;
  while (l != nullptr) {
    SqlPlanLink* next = l->next;
    SqlPlanOperator* linked = l->op;
    delete l;
    // A linked operator whose last holder was this link (its lists went first) goes too.
    if (linked != nullptr && linked != this && linked->references() == 0) linked->release();
    l = next;
  }
  if (references_ == 0) delete this;
}

void SqlPlanOperator::execute(SqlExecContext*, SqlPlanLink*, int) {}

// Resets the per-run state, so that a plan can be run again. A list still being expanded in the
// current column is forgotten too, and its producer then computes afresh.
KvStatus SqlPlanOperator::open(SqlExecContext* ctx) {
  run_word = 0;
  run_counter = 0;
  run_ended = 0;
  if (SqlColumn* column = ctx->currentColumn()) column->expanding = nullptr;
  return STS_KORVANE_SUCCESS;
}

void SqlPlanOperator::close(SqlExecContext*) {}
void SqlPlanOperator::markDefined(int32_t*) {}

// Costs are multiplied along a list, so 1 is neutral, while the 0 of a FALSE operator makes the
// whole product 0.
int32_t SqlPlanOperator::cost(SqlExecContext*, int32_t*, int32_t*, SqlPlanLink*) {
  return opcode_ == kOpFalse ? 0 : 1;
}

int32_t SqlPlanOperator::selectivity(int32_t*, SqlPlanLink*) { return 1; }
int SqlPlanOperator::isEquivalent(const SqlPlanOperator*) const { return 0; }
int SqlPlanOperator::scansInto(int32_t) const { return 0; }
int SqlPlanOperator::usesRegister(int32_t) const { return 0; }
int SqlPlanOperator::assignsRegister(int32_t) const { return 0; }
void SqlPlanOperator::renumberRegister(int32_t, int32_t) {}
// Minus one stands for no register. Range checks such as the one in FoldPairs then treat the
// operator as having no value to look up.
int32_t SqlPlanOperator::outputRegister() const { return -1; }
int SqlPlanOperator::proposeAccessPath(SqlAccessPath*, SqlPlanLink**, SqlValue**) { return 0; }
void SqlPlanOperator::registerProducer(SqlRegisterUses*) {}
void SqlPlanOperator::reserved() {}
void SqlPlanOperator::releaseOperands(SqlPlanLink**, SqlRegisterUses*) {}
void SqlPlanOperator::shiftRegisters(int32_t) {}
void SqlPlanOperator::unshiftRegisters(int32_t) {}
int SqlPlanOperator::bindsRegister(int32_t) const { return kSqlBindingNotApplicable; }
void SqlPlanOperator::noteBinding(int32_t, int*) {}
int SqlPlanOperator::endsControlFlow() const { return 0; }
int SqlPlanOperator::setLoopLabel(int32_t) { return 0; }
int32_t SqlPlanOperator::scanRegister() const { return -1; }
int SqlPlanOperator::ownInstancesOnly() const { return 0; }
void SqlPlanOperator::forEachSubList(const std::function<void(SqlPlanLink*&)>&) {}

// Runs after the nodes have been written, since only then are their addresses known. Each link
// fills four bytes with the offset of its node from plan: the third link goes to byte 8 of the
// table, and a node at plan + 96 is stored as 96. An operator without a node gets 0.
void SqlPlanOperator::marshalLinks(SqlExecContext* ctx, uint8_t* plan) {
  if (link_table_ == nullptr) return;
  const SqlNodeOut out(ctx->swap, plan, link_table_);
  uint32_t i = 0;
  for (SqlPlanLink* l = links_; l != nullptr; l = l->next, ++i) {
    const uint8_t* node = l->op->nodeAddress();
    out.u32(4 * i, node != nullptr ? static_cast<uint32_t>(node - plan) : 0);
  }
}

// Appends at the tail, so the order of addLink calls is the order in which marshalLinks fills the
// table.
void SqlPlanOperator::addLink(SqlPlanOperator* other) {
  SqlPlanLink* last = links_;
  while (last != nullptr && last->next != nullptr) last = last->next;
  SqlPlanLink* link = new SqlPlanLink(other, nullptr, last);
  if (links_ == nullptr) links_ = link;
}

int32_t SqlPlanOperator::linkCount() const {
  int32_t n = 0;
  for (SqlPlanLink* l = links_; l != nullptr; l = l->next) ++n;
  return n;
}

// Passes a row on: to the next operator if there is one, otherwise to the end of this depth. At
// depth 0 that end is a finished row.
void SqlPlanOperator::emit(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  if (ctx->stop) return;
  if (rest != nullptr) {
    rest->op->execute(ctx, rest->next, depth);
    return;
  }
  if (depth == 0) {
    ctx->row_produced = true;
    return;
  }
  // The end of a sub-list: an AND or index scan that stands before further operators
  // left them as the continuation of this depth.
  if (SqlPlanLink* resume = ctx->continuation(depth - 1)) {
    // The slot is empty while the continuation runs, so a sub-list ending at this depth inside it
    // cannot resume it a second time. It is put back afterwards because the sub-list may deliver
    // further rows, and each has to go through the same continuation.
    ctx->setContinuation(depth - 1, nullptr);
    emit(ctx, resume, depth - 1);
    ctx->setContinuation(depth - 1, resume);
  }
}

namespace {

void MarkForRedelivery(SqlPlanOperator* op, int guard) {
  // The guard bounds the depth of the walk, so links that form a cycle cannot recurse without end.
  if (guard > 64) return;
  op->markForRedelivery();
  for (SqlPlanLink* l = op->links(); l != nullptr; l = l->next) MarkForRedelivery(l->op, guard + 1);
}

}  // namespace

// Answers 1 when the row goes on with this value and 0 when a list has run out of elements, in
// which case passValue emits nothing. The early returns let plain values, empty lists and lists
// consumed by a later operator through unexpanded.
int SqlPlanOperator::recordListValue(SqlExecContext* ctx, SqlPlanLink* rest, SqlValue* value) {
  if (value == nullptr) return 1;
  // A list stepped to an element still counts as a list: past its last element the row
  // has no value for this column.
  const bool is_list = sqlIsListValue(value) || sqltype::IsList(value->declaredType);
  if (!is_list && value->count == 0) return 1;
  // An empty list has nothing to expand: it is the column's value itself, not a NULL.
  if (is_list && value->count == 0 && value->cursor == 0) return 1;
  // A list that an operator of the column takes (MIN(ls), CARDINALITY(ls), a fold over a
  // path) reaches it whole: only the column's own value expands into its elements.
  if (is_list && rest != nullptr) return 1;
  if (value->nextElement() == 0) return is_list ? 0 : 1;
  if (rest != nullptr) return 1;
  if (SqlColumn* column = ctx->currentColumn()) column->expanding = value;
  // Elements remain, so another pass is requested, and the operators this one depends on are
  // marked to deliver the same row again. For a list of three this holds while the cursor is at 1
  // or 2 and stops at 3.
  if (value->cursor < value->count) {
    ctx->more_values = true;
    for (SqlPlanLink* l = links_; l != nullptr; l = l->next) MarkForRedelivery(l->op, 0);
  }
  return 1;
}

// While a list is being expanded the column's current list is returned with compute false: the
// caller must keep the value, as computing it again would lose the position in the list. With
// compute true the caller has to fill the returned value.
SqlValue* SqlPlanOperator::valueTarget(SqlExecContext* ctx, int32_t r, bool* compute) {
  *compute = false;
  SqlValue* value = ctx->valueOrNew(r);
  if (value == nullptr) {
    ctx->runtimeError(0);
    return nullptr;
  }
  SqlColumn* column = ctx->currentColumn();
  if (column != nullptr && column->expanding != nullptr) return column->expanding;
  *compute = true;
  return value;
}

// The pending mark of r is off exactly while the rest of the list runs, and set again before
// returning, so that the next row does not take this value for its own. Outside a column no list
// is expanded and the row is always passed on.
void SqlPlanOperator::passValue(SqlExecContext* ctx, SqlPlanLink* rest, int depth, int32_t r, SqlValue* value) {
  SqlColumn* column = ctx->currentColumn();
  ctx->setPending(r, false);
  if (column == nullptr || recordListValue(ctx, rest, value) != 0) {
    if (column != nullptr) {
      column->value = value;
      column->producer = this;
    }
    emit(ctx, rest, depth);
  }
  ctx->setPending(r, true);
}

// Removes the operator from the plan. The order matters: its list link and its consumer links each
// hold a reference, so they go first, and only then can the count reach zero and the object be
// deleted. Callers must not touch the operator afterwards. A negative result means that it
// produces no register.
void SqlPlanOperator::leavePlan(SqlPlanLink** holder, SqlRegisterUses* uses, int32_t result,
                                std::initializer_list<int32_t> inputs) {
  if (holder != nullptr) {
    for (SqlPlanLink* l = *holder; l != nullptr; l = l->next) {
      if (l->op != this) continue;
      if (l->previous != nullptr) l->previous->next = l->next;
      if (l->next != nullptr) l->next->previous = l->previous;
      if (*holder == l) *holder = l->next;
      delete l;
      break;
    }
  }
  if (uses != nullptr) {
    for (int32_t r : inputs) uses->removeConsumer(r, this);
    if (result >= 0) uses->free(result);
  }
  releaseIfUnreferenced();
}

// ---------------------------------------------------------------------------------------
// Lists

SqlPlanLink* sqlPlanAppend(SqlPlanLink* p, SqlPlanLink* q) {
  // q must be the head of its own list, since its previous pointer is overwritten. The result has
  // to be stored, because with an empty p the head becomes q.
  if (p == nullptr) return q;
  SqlPlanLink* last = p;
  while (last->next != nullptr) last = last->next;
  last->next = q;
  if (q != nullptr) q->previous = last;
  return p;
}

SqlPlanLink* sqlPlanAdd(SqlPlanLink* list, SqlPlanOperator* op) {
  return sqlPlanAppend(list, new SqlPlanLink(op));
}

// AND and OR are transparent here: their children register themselves, while the logical operator
// appears neither as producer nor as consumer.
void sqlPlanRegisterProducers(SqlPlanLink* list, SqlRegisterUses* uses) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op->opcode() == kOpAnd || l->op->opcode() == kOpOr) {
      sqlPlanRegisterProducers(static_cast<SqlLogicalOp*>(l->op)->children(), uses);
    } else {
      l->op->registerProducer(uses);
    }
  }
}

// Entries are deleted and made anew, so no SqlRegisterUse pointer may be kept across this call.
// The list should be the whole plan, because registers used in a sub-list may be produced outside
// it.
void sqlPlanRebuildProducers(SqlPlanLink* list, SqlRegisterUses* uses) {
  uses->clear();
  sqlPlanRegisterProducers(list, uses);
}

void sqlPlanRenumber(SqlPlanLink* list, int32_t old_register, int32_t new_register) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) l->op->renumberRegister(old_register, new_register);
}

void sqlPlanForEach(SqlPlanLink* list, SqlExecContext* ctx, void (*function)(SqlExecContext*, SqlPlanOperator*, int),
                    int value) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) function(ctx, l->op, value);
}

// Looks at this level only; operators inside an AND or OR are not searched.
int sqlPlanHasOpcode(SqlPlanLink* list, int32_t opcode) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op->opcode() == opcode) return 1;
  }
  return 0;
}

int sqlPlanContains(SqlPlanLink* list, SqlPlanLink* link) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l == link) return 1;
  }
  return 0;
}

// The first operator that answers 1 or 0 decides, so list order matters. Others, such as those
// with the base answer kSqlBindingNotApplicable, are passed over, and a list without a decision
// counts as not binding.
int sqlPlanFindBinding(SqlPlanLink* list, int32_t r) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    const int answer = l->op->bindsRegister(r);
    if (answer == 1) return 1;
    if (answer == 0) return 0;
  }
  return 0;
}

int sqlPlanEndsControlFlow(SqlPlanLink* list) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op->endsControlFlow() == 1) return 1;
  }
  return 0;
}

// One flag travels through the whole list, so each operator sees what the earlier ones left in it.
void sqlPlanNoteBindings(SqlPlanLink* list, int32_t r) {
  int flag = 0;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) l->op->noteBinding(r, &flag);
}

void sqlPlanMarshalLinks(SqlPlanLink* list, SqlExecContext* ctx, uint8_t* plan) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) l->op->marshalLinks(ctx, plan);
}

// An empty list yields the neutral 1. A single operator without a selectivity makes that of the
// whole list unknown.
int32_t sqlPlanSelectivity(SqlPlanLink* list, int32_t* defined) {
  int32_t product = 1;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    const int32_t s = l->op->selectivity(defined, list);
    if (s == kSqlNoSelectivity) return kSqlNoSelectivity;
    product = sqlCostProduct(product, s);
  }
  return product;
}

void sqlPlanOpenAll(SqlPlanLink* list, SqlExecContext* ctx) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) l->op->open(ctx);
}

void sqlPlanCloseAll(SqlPlanLink* list, SqlExecContext* ctx) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) l->op->close(ctx);
}

// Flattens nested ANDs, also inside the sub-lists of other operators: A, AND(B, AND(C, D)), E
// first becomes A, B, AND(C, D), E and then A, B, C, D, E. An AND without children simply
// disappears.
void sqlPlanDissolveAnds(SqlPlanLink*& list) {
  for (SqlPlanLink* l = list; l != nullptr;) {
    SqlPlanOperator* op = l->op;
    if (op->opcode() != kOpAnd) {
      op->forEachSubList([](SqlPlanLink*& sub) { sqlPlanDissolveAnds(sub); });
      l = l->next;
      continue;
    }
    // Move the child links in place of the AND's link; the AND, left without children,
    // goes with its link. (Copies would leave the children shared with the AND, whose
    // release empties the child lists of nested ANDs.)
    SqlPlanLink*& owned = static_cast<SqlLogicalOp*>(op)->children();
    SqlPlanLink* first = owned;
    owned = nullptr;
    SqlPlanLink* before = l->previous;
    SqlPlanLink* after = l->next;
    // Isolating the link first limits destroyList to the AND itself; otherwise it would take all
    // the links behind it too.
    l->previous = l->next = nullptr;
    SqlPlanLink::destroyList(l);
    SqlPlanLink* last = first;
    while (last != nullptr && last->next != nullptr) last = last->next;
    // With no children, head and tail fall back to the neighbours, so the assignments below join
    // before and after directly.
    SqlPlanLink* head = first != nullptr ? first : after;
    SqlPlanLink* tail = first != nullptr ? last : before;
    if (head != nullptr) head->previous = before;
    if (before != nullptr) {
      before->next = head;
    } else {
      list = head;
    }
    if (tail != nullptr) tail->next = after;
    if (after != nullptr) after->previous = tail;
    // Go on at the first spliced operator (it may itself be an AND).
    l = first != nullptr ? first : after;
  }
}

// An undefined factor makes the product undefined, but a product that is merely too large is
// capped one below that mark. So 50000 times 50000, which exceeds 32 bits, still compares as a
// known, very high cost.
int32_t sqlCostProduct(int64_t a, int64_t b) {
  if (a >= kSqlCostUndefined || b >= kSqlCostUndefined) return kSqlCostUndefined;
  const int64_t p = a * b;  // both below 2^31: no overflow in 64 bits
  return p >= kSqlCostUndefined ? kSqlCostUndefined - 1 : static_cast<int32_t>(p);
}

int32_t sqlCostSum(int64_t a, int64_t b) {
  if (a >= kSqlCostUndefined || b >= kSqlCostUndefined) return kSqlCostUndefined;
  const int64_t s = a + b;
  return s >= kSqlCostUndefined ? kSqlCostUndefined - 1 : static_cast<int32_t>(s);
}

namespace {

bool ScansRegisterWithClass(const SqlPlanOperator* op, int32_t r) {
  return op->opcode() == kOpClassScan && op->scanRegister() == r;
}

}  // namespace

// Finds the cheapest way to fill r: 1 when it is defined already, otherwise the lowest cost among
// the scans in the list, or undefined when none applies.
int32_t sqlPlanProducerCost(SqlPlanLink* list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing,
                            int32_t r) {
  if (sqlDefinedEither(defined, enclosing, r)) return 1;
  if (r < 0 || r >= kSqlPlanningRegisters || defined == nullptr) return kSqlCostUndefined;
  // The mark lasts only for this search. Resetting it to 0 at the end is right because r was found
  // undefined above.
  defined[r] = kSqlExamined;
  int32_t best = kSqlCostUndefined;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    SqlPlanOperator* op = l->op;
    int32_t c = kSqlCostUndefined;
    const int32_t code = op->opcode();
    if ((code == kOpClassScan || code == kOpEntryPointEqual || code == kOpEntryPointLike) &&
        op->scanRegister() == r) {
      c = op->cost(ctx, defined, enclosing, list);
    } else if (code == kOpOr) {
      SqlPlanLink* children = static_cast<SqlLogicalOp*>(op)->children();
      // An OR counts as a producer only if its first child is a class scan into r. Its
      // alternatives all have to be run, so their costs add up: scans of 40 and 60 cost 100.
      if (children != nullptr && ScansRegisterWithClass(children->op, r)) {
        c = 0;
        for (SqlPlanLink* ch = children; ch != nullptr; ch = ch->next) {
          if (!ScansRegisterWithClass(ch->op, r)) continue;
          c = sqlCostSum(c, ch->op->cost(ctx, defined, enclosing, list));
        }
      }
    }
    if (c < best) best = c;
  }
  defined[r] = 0;
  return best;
}

// Asks whether reaching r by navigation from the other end of a relationship beats the given cost.
// The caller must pass an r that is not yet defined, since its mark is reset to 0 at the end.
int sqlPlanNavigationCheaper(SqlPlanLink* list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing,
                             int32_t r, int32_t cost) {
  if (r < 0 || r >= kSqlPlanningRegisters || defined == nullptr) return 0;
  defined[r] = kSqlExamined;
  int cheaper = 0;
  for (SqlPlanLink* l = list; l != nullptr && !cheaper; l = l->next) {
    if (l->op->opcode() != kOpNavigate) continue;
    auto* nav = static_cast<SqlNavigateOp*>(l->op);
    const int64_t f = nav->fanOut();
    if (f >= kSqlCostUndefined) continue;
    const int64_t b = nav->cost(ctx, defined, enclosing, list);
    if (nav->source() == r) {
      const int64_t c = sqlPlanProducerCost(list, ctx, defined, enclosing, nav->target());
      // Cross-multiplied to avoid rounding in an integer division. With fan-out 10, navigation
      // cost 2, producer cost 3 and cost 20, 10 * 3 = 30 is below 2 * 20 = 40, so navigation wins.
      // In the opposite direction fan-out and navigation cost change places.
      if (b < kSqlCostUndefined && c < kSqlCostUndefined && f * c < b * cost) cheaper = 1;
    } else if (nav->target() == r) {
      const int64_t c = sqlPlanProducerCost(list, ctx, defined, enclosing, nav->source());
      if (b < kSqlCostUndefined && c < kSqlCostUndefined && b * c < f * cost) cheaper = 1;
    }
  }
  defined[r] = 0;
  return cheaper;
}

// ---------------------------------------------------------------------------------------
// Ordering hook

namespace {

// Without planning's greedy ordering: the list's own order, each operator costed with
// the registers defined by those before it.
int32_t KeepOrder(SqlPlanLink** list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing) {
  int32_t product = 1;
  for (SqlPlanLink* l = *list; l != nullptr; l = l->next) {
    // The cost is taken before markDefined, so an operator cannot profit from registers it defines
    // itself. On an undefined cost the walk stops, with the registers of the earlier operators
    // left marked in the caller's table.
    const int32_t c = l->op->cost(ctx, defined, enclosing, *list);
    if (c >= kSqlCostUndefined) return kSqlCostUndefined;
    product = sqlCostProduct(product, c);
    l->op->markDefined(defined);
  }
  return product;
}

SqlPlanOrderFunction g_order = KeepOrder;

}  // namespace

// Null brings back KeepOrder, so g_order can be called without a test. The pointer is shared by
// the whole process, not kept per thread or context.
void sqlSetPlanOrderFunction(SqlPlanOrderFunction function) { g_order = function != nullptr ? function : KeepOrder; }

int32_t sqlPlanOrderList(SqlPlanLink** list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing) {
  return g_order(list, ctx, defined, enclosing);
}

// The array ends at the first column without a list, so a terminating entry is required and every
// real column needs a non-empty list. The array itself must come from new[].
void sqlPlanFreeColumns(SqlColumn* columns) {
  if (columns == nullptr) return;
  for (SqlColumn* c = columns; c->list != nullptr; ++c) SqlPlanLink::destroyList(c->list);
  delete[] columns;
}
