// Class and selection scans, navigation, successor lists, aggregates over a navigation,
// the select list and LIKE.
//
// Node layouts (byte offsets from the node's start):
//   2/20/21/33-36/79 class scan  16 label byte (raw), 20 object register, 24 version
//                register, 28 class count c, 32 class, 36 unset; from 40 the c classes
//                then the class (none with own instances or c = 0); next 8-aligned
//   3 selection  16 object register, 20 k, 24 the k object ids; next at 24 + 4k
//   4 navigate   16 source, 20 target, 24 navigation number, 28 FROM register, 32 link
//                count k, 36 and 40 zero, 44 outer flag, 48 relationship, 52 inverse,
//                56 value register (16-bit), 58-63 flags (raw), 64 k link offsets
//   144          16 source (16-bit), 18 result (16-bit), 20 relationship, 24 object
//                source byte and seven raw bytes; 32 bytes
//   5 aggregate  16 source, 18 result, 20 function, 22 result type (16-bit each); the
//                sub-list from 24
//   41/42        16 n, 18 g, 20 group register, 22 zero, 24 FROM register, 26 w (16-bit
//                each), 28 group limit, 32 group offset, 36-99 group keys, 100 HAVING
//                offset, 104 w type bytes, 104 + w first registers, 104 + 3w second
//                registers (16-bit), 104 + 5w n column-list offsets (+4 when n is odd);
//                the column lists 8-aligned, then the HAVING list
//   16/17 LIKE   16 string register, 20 pattern register; 24 bytes
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsqlvalue/planfunctions.h"
#include "ops_support.h"

using namespace sqlplan;

namespace {

// The stream form of a delivery loop: binds r to each object while the run goes on,
// passes the row and offers the object for release.
void DeliverObjects(SqlExecContext* ctx, SqlPlanLink* rest, int depth, int32_t r, const std::vector<KvOid>& oids) {
  // Marking r as bound makes operators further down test the object in r instead of enumerating
  // their own. The word is valid just while the flag is off, so both calls must enclose the loop.
  ctx->setFree(r, false);
  for (KvOid oid : oids) {
    if (ctx->stop) break;
    ctx->setWord(r, oid);
    SqlPlanOperator::emit(ctx, rest, depth);
    // The release comes after emit because the rest of the plan may still read the object while it
    // handles the row.
    ctx->releaseObject(oid);
  }
  // Reached after a stop as well, since the loop breaks instead of returning. Otherwise the next
  // row from an outer operator would find r bound and take the membership path.
  ctx->setFree(r, true);
}

// Linear search, so a membership test costs time in proportion to the list length.
bool InList(const std::vector<KvOid>& list, KvOid oid) { return std::find(list.begin(), list.end(), oid) != list.end(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Class scans

SqlClassScanOp::SqlClassScanOp(int32_t opcode, int32_t r, KvOid class_oid, const char* class_name,
                               bool own_instances, std::vector<KvOid> classes)
    : SqlPlanOperator(opcode), register_(r), class_oid_(class_oid), classes_(std::move(classes)),
      own_instances_(own_instances) {
  // At most sizeof name_ - 1 bytes are copied and the last byte is not written here, so name_ must
  // already be zeroed for a long name to end properly. The same zeroing lets open() recognise a
  // null class_name as an empty name.
  if (class_name != nullptr) strncpy(name_, class_name, sizeof name_ - 1);
}

// True for the operators whose classes come from the constructor. For these, open() looks nothing
// up and close() keeps the list, because it could not be read again from the class id.
bool SqlClassScanOp::usesClassList() const {
  const int32_t code = opcode();
  return code == kOpClassListScan || code == kOpClassListNotScan ||
         (code >= kOpTransitionFirst && code <= kOpTransitionLast);
}

// Resolves the name to an id first, then expands the id to its subclasses, since the second lookup
// needs the first. It has to run before execute(), which reads class_oid_ and classes_ without
// checking whether they were filled.
KvStatus SqlClassScanOp::open(SqlExecContext* ctx) {
  if (usesClassList()) return STS_KORVANE_SUCCESS;
  KvContext* connection = ctx->connection();
  if (class_oid_ == 0 && name_[0] != '\0') {
    const KvStatus st = KvCtxGetClass(connection, &class_oid_, name_);
    if (!KV_STS_SUCCESS(st)) {
      ctx->fail(st);
      return st;
    }
  }
  // A list that is already there is kept. close() empties it, so the next open() reads the
  // subclasses again.
  if (classes_.empty() && class_oid_ != 0) {
    KvSize count = 0;
    KvOid* oids = nullptr;
    const KvStatus st = KvCtx_MGetAllSubclasses(connection, &count, &oids, class_oid_);
    if (KV_STS_SUCCESS(st) && oids != nullptr) classes_.assign(oids, oids + count);
    // The id array is freed before the status is examined, so the failure return does not leak it.
    if (oids != nullptr) KvMFree(oids);
    if (!KV_STS_SUCCESS(st)) {
      ctx->fail(st);
      return st;
    }
  }
  return STS_KORVANE_SUCCESS;
}

void SqlClassScanOp::close(SqlExecContext*) {
  if (!usesClassList()) classes_.clear();
}

// May be called before open(), when classes_ is still empty. In that case the subclasses are read
// into a local list and the operator itself stays unchanged.
uint8_t* SqlClassScanOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  std::vector<KvOid> words;
  if (!own_instances_) {
    std::vector<KvOid> list = classes_;
    if (list.empty() && !usesClassList() && class_oid_ != 0 &&
        !sqlReadSubclasses(ctx->connection(), class_oid_, kMarshalSubclasses, &list)) {
      // A failed read is not reported as an error: a partly filled list is dropped and the node is
      // written with a class count of zero.
      list.clear();
    }
    if (!list.empty()) {
      words = list;
      // The class itself goes last and is left out of the count. With two subclasses, three words
      // are written and the count is 2.
      words.push_back(class_oid_);
    }
  }
  const uint32_t count = words.empty() ? 0 : static_cast<uint32_t>(words.size()) - 1;
  const uint32_t start = static_cast<uint32_t>(pos - plan);
  // The end is aligned relative to the plan start, not the node start. With start 64 and three
  // words, 64 + 40 + 12 = 116 rounds up to 120, which gives a size of 56.
  const uint32_t size = (((start + 40 + 4 * static_cast<uint32_t>(words.size())) + 7) & ~7u) - start;
  return marshalNode(ctx, self, plan, pos, size, [&](const SqlNodeOut& out) {
    out.u8(16, label_);
    out.i32(20, register_);
    out.i32(24, version_register);
    out.u32(28, count);
    out.u32(32, class_oid_);
    sqlPutWords(out, 40, words);
  });
}

// Works in two ways, chosen by the register. A free register is bound to one instance after
// another from a stream; a bound one is tested for its class and the row passes at most once.
void SqlClassScanOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  KvContext* connection = ctx->connection();
  if (ctx->isFree(register_)) {
    KvStream stream = 0;
    const KvStatus opened = own_instances_ ? KvCtx_OpenOwnInstancesStream(connection, &stream, class_oid_, 0)
                                           : KvCtx_OpenInstancesStream(connection, &stream, class_oid_, 0);
    if (!KV_STS_SUCCESS(opened)) return ctx->fail(opened);
    ctx->setFree(register_, false);
    KvStatus st = STS_KORVANE_SUCCESS;
    // st stays a success code when the loop ends through ctx->stop, so a stopped scan is not
    // mistaken for a failure below.
    while (!ctx->stop) {
      KvOid oid = 0;
      st = KvCtxNextObject(connection, stream, &oid);
      if (!KV_STS_SUCCESS(st)) break;
      ctx->setWord(register_, oid);
      emit(ctx, rest, depth);
      ctx->releaseObject(oid);
    }
    ctx->setFree(register_, true);
    // End of stream is the normal way out of the loop and is not an error. Other failures are
    // recorded, and the stream is closed in either case.
    if (!KV_STS_SUCCESS(st) && st != STS_KORVANE_ENDOFSTREAM) ctx->fail(st);
    KvCtxCloseStream(connection, stream);
    return;
  }
  KvOid class_oid = 0;
  const KvStatus st = KvCtxGetObjectClass(connection, &class_oid, ctx->word(register_));
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  // The class is compared separately from classes_, which holds its subclasses after open(). With
  // own_instances_ set, an object of a subclass is rejected even though open() has filled the
  // list.
  if ((class_oid_ != 0 && class_oid == class_oid_) || (!own_instances_ && InList(classes_, class_oid))) {
    emit(ctx, rest, depth);
  }
}

// A bound register costs 2, as execute() then makes a single class lookup. A free one costs about
// as much as the class has instances, so the planner tends to place the scan after operators that
// bind the register.
int32_t SqlClassScanOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
  if (sqlDefinedEither(defined, enclosing, register_)) return 2;
  if (usesClassList()) return kSqlCostUndefined;
  if (class_oid_ == 0) return 2;
  if (instance_count_ == kCountUnread) {
    // Read once: planning asks the cost of a scan many times.
    KvSize count = 0;
    // A failed count, or a missing connection, is stored as kCountUnknown, so it is not tried
    // again on later calls either.
    instance_count_ = ctx != nullptr && ctx->connection() != nullptr &&
                              KV_STS_SUCCESS(KvCtx_GetInstancesNumber(ctx->connection(), &count, class_oid_))
                          ? static_cast<int64_t>(count)
                          : kCountUnknown;
  }
  // An unknown count is priced at 100, while a known one starts at 101: an empty class costs 101
  // and one with 50 instances 151.
  const int32_t c = instance_count_ == kCountUnknown ? 100 : sqlCostSum(101, instance_count_);
  if (sqlDefinedAt(defined, register_) == 0 &&
      sqlPlanNavigationCheaper(list, ctx, defined, enclosing, register_, c)) {
    // Reporting the scan as not placeable leaves the register to the cheaper navigation; the scan
    // can then follow as a test at cost 2.
    return kSqlCostUndefined;
  }
  return c;
}

int32_t SqlClassScanOp::selectivity(int32_t* defined, SqlPlanLink*) {
  return sqlDefinedAt(defined, register_) == kSqlDefined ? 12 : 11;
}

int SqlClassScanOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlClassScanOp*>(other);
  if (o == nullptr || o->opcode() != opcode() || o->register_ != register_) return 0;
  // The two class-list scans compare their lists without regard to order. The transition operators
  // also use a list, but go on to the comparison by class id or name.
  if (opcode() == kOpClassListScan || opcode() == kOpClassListNotScan) {
    if (o->classes_.size() != classes_.size()) return 0;
    for (KvOid c : o->classes_) {
      if (!InList(classes_, c)) return 0;
    }
    return 1;
  }
  // Ids decide when both sides have one. If either is still unresolved, for example before open(),
  // the names are compared without regard to case.
  if (class_oid_ != 0 && o->class_oid_ != 0) return class_oid_ == o->class_oid_;
  return strcasecmp(name_, o->name_) == 0;
}

void SqlClassScanOp::registerProducer(SqlRegisterUses* uses) { uses->setProducer(register_, this); }

// A register below offset stays as it is: with offset 10, register 12 becomes 2 and register 7
// does not change.
void SqlClassScanOp::unshiftRegisters(int32_t offset) {
  if (register_ >= offset) register_ -= offset;
}

void SqlClassScanOp::noteBinding(int32_t r, int* flag) {
  // The flag is raised but not cleared here, so a match found by an earlier operator survives the
  // call.
  if (r == register_) *flag = 1;
}

int SqlClassScanOp::setLoopLabel(int32_t label) {
  // The label has one byte in the node, so just the low eight bits are kept.
  label_ = static_cast<uint8_t>(label);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Selection scans

SqlSelectionScanOp::SqlSelectionScanOp(int32_t r, KvStatement* selection)
    : SqlPlanOperator(kOpSelectionScan), register_(r), selection_(selection),
      name_(selection != nullptr && selection->StatementName() != nullptr ? selection->StatementName() : "") {}

uint8_t* SqlSelectionScanOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                     uint32_t) {
  // k both sizes the node and bounds the writing loop. A missing selection gives a node of 24
  // bytes with k = 0, and three objects give 36 bytes.
  const int32_t k = selection_ != nullptr ? selection_->Objects().Count() : 0;
  return marshalNode(ctx, self, plan, pos, 24 + 4 * static_cast<uint32_t>(k), [&](const SqlNodeOut& out) {
    out.i32(16, register_);
    out.i32(20, k);
    for (int32_t i = 0; i < k; ++i) out.u32(24 + 4 * i, static_cast<KvOid>(selection_->Objects().At(i)));
  });
}

void SqlSelectionScanOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  if (selection_ == nullptr) return;
  std::vector<KvOid> oids;
  // The ids are copied before the first row is passed on, so a change to the selection during the
  // run does not affect which objects are delivered.
  for (int32_t i = 0; i < selection_->Objects().Count(); ++i) oids.push_back(static_cast<KvOid>(selection_->Objects().At(i)));
  if (ctx->isFree(register_)) {
    DeliverObjects(ctx, rest, depth, register_, oids);
  } else if (InList(oids, ctx->word(register_))) {
    emit(ctx, rest, depth);
  }
}

int32_t SqlSelectionScanOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
  if (sqlDefinedEither(defined, enclosing, register_)) return 1;
  const int32_t count = selection_ != nullptr ? selection_->Objects().Count() : 0;
  // An empty or missing selection costs nothing and yields no rows, so it is not weighed against a
  // navigation.
  if (count == 0) return 0;
  if (sqlDefinedAt(defined, register_) == 0 && sqlDefinedAt(enclosing, register_) == 0 &&
      sqlPlanNavigationCheaper(list, ctx, defined, enclosing, register_, count)) {
    // As in the class scan, this withdraws the selection as a producer of the register when a
    // navigation can bind it for less.
    return kSqlCostUndefined;
  }
  return count;
}

int32_t SqlSelectionScanOp::selectivity(int32_t* defined, SqlPlanLink*) {
  return sqlDefinedAt(defined, register_) == kSqlDefined ? 12 : 10;
}

void SqlSelectionScanOp::registerProducer(SqlRegisterUses* uses) { uses->setProducer(register_, this); }

// ---------------------------------------------------------------------------------------
// Navigation

SqlNavigateOp::SqlNavigateOp(KvContext* connection, int32_t source, int32_t target, int32_t number,
                             KvOid relationship)
    : SqlPlanOperator(kOpNavigate), source_(source), target_(target), number_(number),
      relationship_(relationship) {
  // When source and target are the same register, relationship_ holds an object id rather than a
  // relationship, so there is no inverse to read.
  if (source != target) sqlReadInverse(connection, relationship, &inverse);
}

uint8_t* SqlNavigateOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  const uint32_t k = static_cast<uint32_t>(linkCount());
  node_address_ = pos;
  return marshalNode(ctx, self, plan, pos, 64 + 4 * k, [&](const SqlNodeOut& out) {
    out.i32(16, source_);
    out.i32(20, target_);
    out.i32(24, number_);
    out.i32(28, from_register);
    out.u32(32, k);
    out.i32(44, outer);
    out.u32(48, relationship_);
    out.u32(52, inverse);
    out.u16(56, value_register);
    const uint8_t flags[6] = {noted_binding, resume, redeliver, aggregate_argument, 0, 0};
    out.raw(58, flags, sizeof flags);
    link_table_ = out.at(64);
  });
}

// Used by cost() for going from target back to source. Without an inverse the step is priced as
// impossible, which steers the planner to an order where the source is bound first.
int32_t SqlNavigateOp::fanOut() const { return relationship_ == 0 || inverse != 0 ? 1 : kSqlCostUndefined; }

// The free flags of the two registers select the direction: source bound gives successors, target
// bound gives predecessors, both bound gives a membership test. With both free there is nothing to
// start from, which is a runtime error.
void SqlNavigateOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  SqlColumn* column = ctx->currentColumn();
  if (relationship_ == 0 && column == nullptr) return;
  if (source_ == target_) {
    // The register's own object: bound for the row when free; in a result column its
    // object becomes the column's value; elsewhere the row passes on a match only.
    const bool bind = ctx->isFree(source_);
    // bind keeps the state found on entry, because setFree changes what isFree would answer later
    // and the register must be freed again just in that case.
    if (bind) {
      ctx->setWord(source_, relationship_);
      ctx->setFree(source_, false);
    }
    if (column != nullptr) {
      SqlValue* v = ctx->valueOrNew(value_register);
      if (v != nullptr) {
        v->setOid(ctx->word(source_));
        v->setObject(ctx->word(source_));
      }
      column->value = v;
      column->producer = this;
    }
    // The comparison matters just for a bound register outside a result column. There, a register
    // holding object 7 with relationship_ 9 drops the row.
    if (bind || column != nullptr || ctx->word(source_) == relationship_) emit(ctx, rest, depth);
    if (bind) ctx->setFree(source_, true);
    return;
  }
  const bool source_free = ctx->isFree(source_);
  const bool target_free = ctx->isFree(target_);
  if (source_free && target_free) return ctx->runtimeError(0);
  if (source_free) return deliverPredecessors(ctx, rest, depth);
  if (!target_free) return testMembership(ctx, rest, depth);
  // In a result column at depth 0 the successors come one per call, so the select list can produce
  // one row at a time. Elsewhere they are delivered in a single loop.
  if (column != nullptr && depth == 0) return deliverNext(ctx, rest);
  deliverSuccessors(ctx, rest, depth);
}

// Delivers the successors within one call. The target is marked bound after the read has
// succeeded, so a failed read leaves it free.
void SqlNavigateOp::deliverSuccessors(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  std::vector<KvOid> successors;
  const KvStatus st = sqlReadSuccessors(ctx->connection(), ctx->word(source_), relationship_, &successors);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  ctx->setFree(target_, false);
  // With outer set, a source without successors still yields one row, whose target is 0 and whose
  // element counts as the last.
  if (successors.empty() && outer != 0) {
    ctx->setWord(target_, 0);
    ctx->setLastElement(number_, 1);
    emit(ctx, rest, depth);
  }
  for (size_t i = 0; i < successors.size() && !ctx->stop; ++i) {
    ctx->setWord(target_, successors[i]);
    // The flag must be set before emit, because operators further down can read it while handling
    // this element. With three successors the flags are 0, 0, 1.
    ctx->setLastElement(number_, i + 1 == successors.size() ? 1 : 0);
    emit(ctx, rest, depth);
    ctx->releaseObject(successors[i]);
  }
  ctx->setFree(target_, true);
}

void SqlNavigateOp::deliverPredecessors(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus st = KvCtx_MGetPredecessors(ctx->connection(), &count, &oids, ctx->word(target_), relationship_);
  std::vector<KvOid> predecessors;
  if (KV_STS_SUCCESS(st) && oids != nullptr) predecessors.assign(oids, oids + count);
  // The array is released on both paths before the status is checked; the loop then works on the
  // copied vector.
  if (oids != nullptr) KvMFree(oids);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  DeliverObjects(ctx, rest, depth, source_, predecessors);
}

void SqlNavigateOp::testMembership(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  std::vector<KvOid> successors;
  const KvStatus st = sqlReadSuccessors(ctx->connection(), ctx->word(source_), relationship_, &successors);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  // Passes the row once however often the target occurs among the successors.
  if (InList(successors, ctx->word(target_))) emit(ctx, rest, depth);
}

// Keeps its place between calls in run_counter, the number of successors already delivered. With
// three successors, calls one to three deliver indexes 0, 1 and 2; the fourth finds index 3 out of
// range and sets run_ended, after which further calls return at once.
void SqlNavigateOp::deliverNext(SqlExecContext* ctx, SqlPlanLink* rest) {
  if (run_ended != 0) return;
  std::vector<KvOid> successors;
  const KvStatus st = sqlReadSuccessors(ctx->connection(), ctx->word(source_), relationship_, &successors);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  const int32_t n = static_cast<int32_t>(successors.size());
  SqlColumn* column = ctx->currentColumn();
  ctx->setFree(target_, false);
  // An aggregate needs its whole input for one result, so this branch delivers the successors in
  // one call and does not use the position kept between calls.
  if (aggregate_argument != 0) {
    run_counter = 0;
    if (aggregated_register > 0) {
      // Clears the result left from the previous source object, so that the new run does not add
      // to it.
      if (SqlValue* v = ctx->value(aggregated_register)) v->setNull();
    }
    // The flags of navigations numbered below this one are set aside and zeroed. They come back
    // with the last element, so an outer navigation does not appear finished while this one still
    // has elements. With number_ 2, entries 0 and 1 are saved.
    std::vector<uint8_t> saved(ctx->last_element, ctx->last_element + std::max(0, std::min(number_, 508)));
    std::fill(ctx->last_element, ctx->last_element + saved.size(), 0);
    for (int32_t i = 0; i < n && !ctx->stop; ++i) {
      ctx->setWord(target_, successors[i]);
      const bool last = i + 1 == n;
      ctx->setLastElement(number_, last ? 1 : 0);
      if (last) std::copy(saved.begin(), saved.end(), ctx->last_element);
      emit(ctx, rest, 0);
    }
    ctx->setFree(target_, true);
    return;
  }
  // The old value is removed first, so a row dropped further down leaves the column without a
  // value instead of with the previous one.
  if (column != nullptr) column->value = nullptr;
  int32_t index = run_counter;
  // A resumed run delivers the current successor again. With run_counter 2 the index is 1, the
  // second successor, and the counter stays at 2.
  if (resume != 0 && run_counter > 0) index = run_counter - 1;
  if (index >= n) {
    if (column != nullptr) column->producer = nullptr;
    run_ended = 1;
    run_counter = 0;
    ctx->setFree(target_, true);
    return;
  }
  if (index == run_counter) {
    ++run_counter;
    // The operators behind this one are reopened on moving to a new successor. For a repeated
    // successor they are left as they are, so they can carry on from where they stood.
    sqlPlanOpenAll(rest, ctx);
  }
  // Cleared after one use; otherwise the following call would repeat the same successor again.
  resume = 0;
  if (run_counter == n) {
    ctx->setLastElement(number_, 1);
  } else {
    ctx->setLastElement(number_, 0);
    // Tells the caller that another call will find more, and marks the linked operators so that
    // they deliver again for the row to come.
    ctx->more_values = true;
    for (SqlPlanLink* l = links(); l != nullptr; l = l->next) l->op->markForRedelivery();
  }
  ctx->setWord(target_, successors[index]);
  emit(ctx, rest, 0);
  ctx->setFree(target_, true);
}

void SqlNavigateOp::markDefined(int32_t* defined) {
  sqlSetDefined(defined, source_);
  sqlSetDefined(defined, target_);
}

// A relationship can be followed forwards at cost 1 and backwards at the cost of fanOut(). When
// the statement has aggregates, just the forward direction with a free target is offered; going
// backwards or testing membership is ruled out.
int32_t SqlNavigateOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  if (source_ == target_) return 1;
  const bool source = sqlDefinedEither(defined, enclosing, source_);
  const bool target = sqlDefinedEither(defined, enclosing, target_);
  const bool aggregates = ctx != nullptr && ctx->aggregate_present;
  if (!source) {
    if (!target || aggregates) return kSqlCostUndefined;
    return fanOut();
  }
  if (target && aggregates) return kSqlCostUndefined;
  return 1;
}

int32_t SqlNavigateOp::selectivity(int32_t* defined, SqlPlanLink*) {
  const bool source = sqlDefinedAt(defined, source_) == kSqlDefined;
  const bool target = sqlDefinedAt(defined, target_) == kSqlDefined;
  // Ranks the same four cases as execute(): both ends bound, source bound, target bound, neither.
  // Unlike cost(), it looks at defined alone and not at the enclosing registers.
  if (source && target) return 14;
  if (source) return 16;
  if (target) return 22;
  return kSqlNoSelectivity;
}

void SqlNavigateOp::shiftRegisters(int32_t offset) {
  source_ += offset;
  target_ += offset;
}

void SqlNavigateOp::unshiftRegisters(int32_t offset) {
  // source_ decides for both registers, so target_ must also be at or above offset whenever
  // source_ is.
  if (source_ < offset) return;
  source_ -= offset;
  target_ -= offset;
}

void SqlNavigateOp::noteBinding(int32_t r, int* flag) {
  // The flag is carried from operator to operator. An operator met after r has been found notes
  // that in noted_binding; the one that touches r first raises the flag and keeps its own note at
  // 0.
  if (*flag != 0) {
    noted_binding = 1;
    return;
  }
  noted_binding = 0;
  if (r == source_ || r == target_) *flag = 1;
}

// ---------------------------------------------------------------------------------------
// 144

SqlSuccessorsOp::SqlSuccessorsOp(uint16_t source, uint16_t result, KvOid relationship, uint8_t object_source)
    : SqlPlanOperator(kOpSuccessors), source_(source), result_(result), relationship_(relationship),
      object_source_(object_source) {}

uint8_t* SqlSuccessorsOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 32, [&](const SqlNodeOut& out) {
    out.u16(16, static_cast<uint16_t>(source_));
    out.u16(18, static_cast<uint16_t>(result_));
    out.u32(20, relationship_);
    out.u8(24, object_source_);
  });
}

// Unlike the navigation, this passes a single row that carries the successors as one list value,
// so a source without successors still yields a row with an empty list.
void SqlSuccessorsOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus st = KvCtx_MGetSuccessors(ctx->connection(), &count, &oids, ctx->word(source_), relationship_);
  if (!KV_STS_SUCCESS(st)) {
    if (oids != nullptr) KvMFree(oids);
    return ctx->fail(st);
  }
  SqlValue* result = ctx->valueOrNew(result_);
  if (result == nullptr) {
    if (oids != nullptr) KvMFree(oids);
    return ctx->runtimeError(0);
  }
  // The list is copied into malloc memory, as the array from the call is released with KvMFree
  // here. An empty list still requests room for one id, because malloc(0) may return null.
  auto* copy = static_cast<KvOid*>(malloc(sizeof(KvOid) * (count != 0 ? count : 1)));
  if (count != 0) memcpy(copy, oids, sizeof(KvOid) * count);
  if (oids != nullptr) KvMFree(oids);
  result->initOidList(copy, count, sqltype::kOidList, result_);
  // The result counts as available just while the rest of the plan runs, in the same way as the
  // free flag of an object register.
  ctx->setPending(result_, false);
  emit(ctx, rest, depth);
  ctx->setPending(result_, true);
}

int32_t SqlSuccessorsOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  return sqlDefinedEither(defined, enclosing, result_) || sqlDefinedEither(defined, enclosing, source_)
             ? 1
             : kSqlCostUndefined;
}

int SqlSuccessorsOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlSuccessorsOp*>(other);
  // The result register is left out of the comparison: two operators that read the same
  // relationship from the same source are equivalent even if they store the list in different
  // registers.
  return o != nullptr && o->opcode() == opcode() && o->source_ == source_ && o->relationship_ == relationship_;
}

// The two tests are independent, so an operator that uses the old register on both sides has both
// replaced.
void SqlSuccessorsOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (result_ == old_register) result_ = new_register;
  if (source_ == old_register) source_ = new_register;
}

void SqlSuccessorsOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(result_, this);
  uses->addConsumer(source_, this);
}

void SqlSuccessorsOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  // The operator can leave the plan just when nobody reads its result. Its use of source_ is given
  // up along with it, which may in turn leave the producer of that register without consumers.
  if (uses->hasConsumers(result_)) return;
  leavePlan(holder, uses, result_, {source_});
}

// ---------------------------------------------------------------------------------------
// 5

SqlAggregateOp::SqlAggregateOp(uint16_t source, uint16_t function, uint16_t result_type, SqlPlanLink* sub_list)
    : SqlPlanOperator(kOpAggregate), source_(source), function_(function), result_type_(result_type),
      sub_list_(sub_list) {}

// The sub-list belongs to this operator and must not be destroyed by the code that passed it in.
SqlAggregateOp::~SqlAggregateOp() { SqlPlanLink::destroyList(sub_list_); }

uint8_t* SqlAggregateOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  if (!sqlPlanReserve(ctx, plan, pos, 24)) return plan;
  memset(pos, 0, 24);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.u16(16, static_cast<uint16_t>(source_));
  out.u16(18, static_cast<uint16_t>(result));
  out.u16(20, function_);
  out.u16(22, result_type_);
  // The sub-list follows the 24 header bytes directly and its length is known after it is written,
  // so the next offset is set last. A returned address equal to plan signals failure and is handed
  // on unchanged.
  uint8_t* end = sqlPlanMarshalList(ctx, sub_list_, plan, pos + 24, 0);
  if (end == plan) return plan;
  out.setNext(end);
  return sqlPlanNodeDone(ctx, self, plan, end);
}

// Folds the rows of the sub-list into the value in the result register, then passes one row on.
// The count is reset before the run because the operators in the sub-list add to that same value.
void SqlAggregateOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  sqlPlanOpenAll(sub_list_, ctx);
  SqlValue* value = ctx->valueOrNew(result);
  if (value == nullptr) return ctx->runtimeError(0);
  value->count = 0;
  // Rows that reach the end of the sub-list only accumulate.
  SqlPlanLink* saved = ctx->continuation(depth);
  ctx->setContinuation(depth, nullptr);
  SqlPlanLink::run(sub_list_, ctx, depth + 1);
  // Restored before the error check, so a failed run does not leave the outer list without its
  // continuation.
  ctx->setContinuation(depth, saved);
  if (!ctx->ok()) return;
  // With nothing folded there is no result, and the row is dropped here.
  if (value->workingType == sqltype::kNull) return;
  const bool average = function_ == kOpListAvg || function_ == kOpAvg;
  // The fold leaves a running total, so an average is finished here with the count. A count of
  // zero skips this step.
  if (average && value->count > 0) {
    const KvStatus st = sqlAverageOfFold(value, result_type_);
    if (!KV_STS_SUCCESS(st)) return ctx->fail(KvSetError(st));
  }
  if (SqlColumn* column = ctx->currentColumn()) {
    column->value = value;
    column->producer = this;
  }
  ctx->setPending(result, false);
  emit(ctx, rest, depth);
  ctx->setPending(result, true);
}

int32_t SqlAggregateOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
  if (sqlDefinedEither(defined, enclosing, result)) return 1;
  if (!sqlDefinedEither(defined, enclosing, source_)) return kSqlCostUndefined;
  // The price is that of the first operator in the sub-list, which does the reading; the operators
  // behind it are not added.
  return sub_list_ != nullptr ? sub_list_->op->cost(ctx, defined, enclosing, list) : 1;
}

int32_t SqlAggregateOp::selectivity(int32_t* defined, SqlPlanLink*) {
  if (sqlDefinedAt(defined, result) == kSqlDefined) return 14;
  if (sqlDefinedAt(defined, source_) == kSqlDefined) return 16;
  return kSqlNoSelectivity;
}

void SqlAggregateOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (result == old_register) {
    // At most one of the two registers changes per call, and the result takes precedence when both
    // match.
    result = new_register;
  } else if (source_ == old_register) {
    source_ = new_register;
  }
}

void SqlAggregateOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(result, this);
  uses->addConsumer(source_, this);
}

// ---------------------------------------------------------------------------------------
// 41, 42

SqlProjectionOp::SqlProjectionOp(int32_t opcode, SqlColumn* columns, uint16_t count, bool owns)
    : SqlPlanOperator(opcode), columns_(columns), count_(count), owns_(owns) {}

SqlProjectionOp::~SqlProjectionOp() {
  SqlPlanLink::destroyList(having);
  // The columns may belong to the caller, in which case owns_ is false and they outlive this
  // operator. The HAVING list is destroyed in both cases.
  if (owns_) sqlPlanFreeColumns(columns_);
}

uint8_t* SqlProjectionOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  const uint32_t n = count_;
  // The register tables are sized by n rounded up to a multiple of eight, while the offset table
  // has n entries and a pad when n is odd. For n = 3, w is 8 and the fixed part is 104 + 40 + 12 +
  // 4 = 160 bytes.
  const uint32_t w = (n + 7) & ~7u;
  const uint32_t fixed = 104 + 5 * w + 4 * n + ((n & 1) != 0 ? 4 : 0);
  if (!sqlPlanReserve(ctx, plan, pos, fixed)) return plan;
  // Unused table entries and padding must read as zero, and so must the HAVING offset when there
  // is no such list.
  memset(pos, 0, fixed);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.u16(16, static_cast<uint16_t>(n));
  out.u16(18, group_count);
  out.u16(20, group_register);
  out.u16(22, join_rows);
  out.u16(24, from_register);
  out.u16(26, static_cast<uint16_t>(w));
  out.i32(28, group_limit);
  out.i32(32, group_offset);
  for (uint32_t i = 0; i < kMaxGroupKeys; ++i) out.u32(36 + 4 * i, group_keys[i]);
  for (uint32_t i = 0; i < n; ++i) {
    const SqlColumn& c = columns_[i];
    out.u8(104 + i, static_cast<uint8_t>(sqlNormalizeType(c.type.type)));
    // Register 0 stands for a column that has no such value.
    out.u16(104 + w + 2 * i, static_cast<uint16_t>(c.rows != nullptr ? c.rows->registerNumber : 0));
    out.u16(104 + 3 * w + 2 * i, static_cast<uint16_t>(c.nulls != nullptr ? c.nulls->registerNumber : 0));
  }
  uint8_t* end = pos + fixed;
  for (uint32_t i = 0; i < n; ++i) {
    // Alignment comes before the offset is stored, so the table points at the first node of the
    // list and not at the padding in front of it.
    end = sqlPlanAlign8(plan, end);
    out.u32(104 + 5 * w + 4 * i, out.offsetOf(end));
    end = sqlPlanMarshalList(ctx, columns_[i].list, plan, end, 0);
    if (end == plan) return plan;
  }
  if (having != nullptr) {
    end = sqlPlanAlign8(plan, end);
    out.u32(100, out.offsetOf(end));
    end = sqlPlanMarshalList(ctx, having, plan, end, 0);
    if (end == plan) return plan;
  }
  out.setNext(end);
  return sqlPlanNodeDone(ctx, self, plan, end);
}

void SqlProjectionOp::marshalLinks(SqlExecContext* ctx, uint8_t* plan) {
  for (uint32_t i = 0; i < count_; ++i) sqlPlanMarshalLinks(columns_[i].list, ctx, plan);
}

// The list heads are passed by reference, so a visitor can replace or clear a list in place. It
// must accept null, as having may be unset.
void SqlProjectionOp::forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) {
  for (uint32_t i = 0; i < count_; ++i) visit(columns_[i].list);
  visit(having);
}

// ---------------------------------------------------------------------------------------
// 16, 17

SqlPatternOp::SqlPatternOp(int32_t opcode, int32_t string_register, int32_t pattern_register)
    : SqlPlanOperator(opcode), string_(string_register), pattern_(pattern_register) {}

uint8_t* SqlPatternOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 24, [&](const SqlNodeOut& out) {
    out.i32(16, string_);
    out.i32(20, pattern_);
  });
}

void SqlPatternOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  const SqlValue* text = ctx->value(string_);
  const SqlValue* pattern = ctx->value(pattern_);
  // One test serves both operators, with the flag telling LIKE from its negation. The operator
  // binds nothing and passes the row at most once.
  if (sqlRowPatternTest(opcode() == kOpLike, text, pattern)) emit(ctx, rest, depth);
}

int32_t SqlPatternOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  // Both registers must be filled before the test can run, so the planner cannot place it ahead of
  // the operators that produce them.
  return sqlDefinedEither(defined, enclosing, string_) && sqlDefinedEither(defined, enclosing, pattern_)
             ? 1
             : kSqlCostUndefined;
}

int32_t SqlPatternOp::selectivity(int32_t* defined, SqlPlanLink*) {
  return sqlDefinedAt(defined, string_) == kSqlDefined ? 14 : kSqlNoSelectivity;
}

void SqlPatternOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (string_ == old_register) string_ = new_register;
  if (pattern_ == old_register) pattern_ = new_register;
}

void SqlPatternOp::registerProducer(SqlRegisterUses* uses) {
  // Both registers are read, so their producers are kept while this test is in the plan. No
  // producer is registered, because the test yields no value.
  uses->addConsumer(string_, this);
  uses->addConsumer(pattern_, this);
}
