#include "plan_interpreter.h"
#include "plan_changes.h"
#include "plan_controls.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "instance_keys.h"
#include "kvs_errors.h"
#include "meta_schema_positions.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"
#include "kvsqlvalue/rowtests.h"
#include "kvsqlvalue/sqlvalue.h"
#include "method_calls.h"
#include "plan_blocks.h"
#include "plan_index_bounds.h"
#include "plan_keys.h"
#include "plan_values.h"
#include "wire_sections.h"

using namespace sqlplan;

namespace kvs {

namespace {

// Nodes a row may pass through at once (the pipeline's depth); a deeper run answers
// SQLSTACKOVF, and so does one that would leave less than kStackReserve of the thread's
// stack (nested ORs run their alternatives in nested frames).
constexpr int kMaxRunDepth = 1 << 16;
constexpr uintptr_t kStackReserve = 512 * 1024;

// The lowest frame address at which a run may still step: kStackReserve above the
// calling thread's stack end, or a quarter of a smaller stack (0 when the stack cannot be found: the depth cap alone).
uintptr_t StackFloor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  const int st = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (st != 0) return 0;
  return reinterpret_cast<uintptr_t>(low) + std::min<uintptr_t>(kStackReserve, size / 4);
}
constexpr uint32_t kSuccessStatus = 1;
constexpr uint64_t kMegabyte = 1024 * 1024;
// Steps between two questions whether the run must stop: a step takes microseconds,
// the question (a look at the clock; the caller polls the client's socket only every
// few milliseconds of them) far less.
constexpr uint32_t kStepsPerInterruptionCheck = 1024;

// Node operand positions.
constexpr uint32_t kScanRegister = 20;
constexpr uint32_t kScanClassCount = 28;
constexpr uint32_t kScanClass = 32;
constexpr uint32_t kScanClassWords = 40;
constexpr uint32_t kScanVersion = 24;
// The transition tests.
constexpr int32_t kOpDeletedBefore = kOpTransitionFirst;
constexpr int32_t kOpInsertedAfter = kOpTransitionFirst + 1;
constexpr int32_t kOpUpdatedAfter = kOpTransitionFirst + 2;
constexpr int32_t kOpUpdatedBefore = kOpTransitionLast;
constexpr uint32_t kSelectionRegister = 16;
constexpr uint32_t kSelectionCount = 20;
constexpr uint32_t kSelectionIds = 24;
// Control word c: a label end's label.
constexpr uint32_t kLabelWord = 24;
// Control words: a (the FROM register), b (the result list), c (a count or opcode), d,
// and the inline data after them.
constexpr uint32_t kControlFrom = 16;
constexpr uint32_t kControlList = 20;
constexpr uint32_t kControlColumnCount = 24;
constexpr uint32_t kControlOperation = 24;
constexpr uint32_t kControlItem = 28;
constexpr uint32_t kLimitCount = 16;
constexpr uint32_t kLimitOffset = 24;
constexpr uint32_t kCollectRegister = 16;
constexpr uint32_t kOwnedList = 24;
constexpr uint32_t kOrCount = 20;
constexpr uint32_t kOrTable = 24;
constexpr uint32_t kAndContinuation = 20;
constexpr uint32_t kCompareLeft = 16;
constexpr uint32_t kCompareRight = 20;
constexpr uint32_t kVariableRegister = 16;
constexpr uint32_t kArithmeticOperation = 16;
constexpr uint32_t kArithmeticLeft = 20;
constexpr uint32_t kArithmeticRight = 24;
constexpr uint32_t kArithmeticResult = 28;
constexpr uint32_t kAttributeObject = 16;
constexpr uint32_t kAttributeResult = 20;
constexpr uint32_t kAttributeDefault = 24;
constexpr uint32_t kAttributeId = 40;
constexpr uint32_t kAttributePrecision = 44;
constexpr uint32_t kAttributeScale = 45;
constexpr uint32_t kAttributeSource = 46;
constexpr uint32_t kFunctionOperands = 16;
constexpr int kFunctionOperandCount = 6;
constexpr uint32_t kFunctionResult = 40;
constexpr uint32_t kFunctionClassCount = 48;
constexpr uint32_t kFunctionPrecision = 52;
constexpr uint32_t kFunctionScale = 53;
constexpr uint32_t kFunctionTarget = 54;
constexpr uint32_t kFunctionClasses = 56;
constexpr uint32_t kNavigateSource = 16;
constexpr uint32_t kNavigateTarget = 20;
constexpr uint32_t kNavigateOuter = 44;
constexpr uint32_t kNavigateRelationship = 48;
constexpr uint32_t kNavigateInverse = 52;
constexpr uint32_t kNavigateValue = 56;
constexpr uint32_t kSuccessorsSource = 16;
constexpr uint32_t kSuccessorsResult = 18;
constexpr uint32_t kSuccessorsRelationship = 20;
constexpr uint32_t kSuccessorsObjectSource = 24;
constexpr uint32_t kAttributeClassCount = 28;
constexpr uint32_t kAttributeExtra = 32;
constexpr uint32_t kAttributeLinkCount = 36;
constexpr uint32_t kAttributeLinks = 48;
// Word 20 of a 45 node: -1 (no second operand) for COUNT of a value; an attribute node's
// result register otherwise.
constexpr uint32_t kCountLayoutWord = 20;
constexpr uint32_t kIndexLowModes = 16;
constexpr uint32_t kIndexHighModes = 20;
constexpr uint32_t kIndexRowList = 24;
constexpr uint32_t kIndexObject = 36;
constexpr uint32_t kIndexDirection = 40;
constexpr uint32_t kIndexClassCount = 44;
constexpr uint32_t kIndexLowRegisters = 48;
constexpr uint32_t kIndexHighRegisters = 64;
constexpr uint32_t kIndexKeyTypes = 88;
constexpr uint32_t kIndexScales = 96;
constexpr uint32_t kIndexCriteria = 4;
constexpr uint32_t kIndexId = 104;
constexpr uint32_t kIndexClasses = 112;
constexpr uint32_t kEntryObject = 20;
constexpr uint32_t kEntryKey = 24;
constexpr uint32_t kEntryClassCount = 28;
constexpr uint32_t kEntryAttribute = 36;
constexpr uint32_t kEntryClasses = 44;
constexpr uint32_t kNavigateNumber = 24;
// 27: end A's words, then end B's, at these offsets from each end's base.
constexpr uint32_t kInverseMode = 20;
constexpr uint32_t kInverseObject[2] = {16, 24};
constexpr uint32_t kInverseValue[2] = {32, 36};
constexpr uint32_t kInverseClassCount[2] = {40, 44};
constexpr uint32_t kInverseRelationship[2] = {48, 52};
constexpr uint32_t kInverseInverse[2] = {56, 60};
constexpr uint32_t kInverseClasses = 64;
constexpr int32_t kInverseSomeNotIn = kSqlInverseSomeNotIn;
constexpr int32_t kInverseAll = kSqlInverseAll;
constexpr int32_t kInverseNone = kSqlInverseNone;
constexpr uint32_t kSetSource = 16;
constexpr uint32_t kSetFirst = 20;
constexpr uint32_t kSetSecond = 24;
constexpr uint32_t kSetResult = 28;
constexpr uint32_t kSetNavigation = 32;
// The last-element flags follow the object words and two other flag tables.
constexpr uint32_t kLastElementTable = kTableObjectWordsSize + 2 * kWireRegisters;
constexpr uint32_t kProjectionColumns = 16;
constexpr uint32_t kProjectionGroupKeyCount = 18;
constexpr uint32_t kProjectionGroupRegister = 20;
constexpr uint32_t kProjectionJoinRows = 22;
constexpr uint32_t kProjectionFrom = 24;
constexpr uint32_t kProjectionWidth = 26;
constexpr uint32_t kProjectionLimit = 28;
constexpr uint32_t kProjectionOffset = 32;
constexpr uint32_t kProjectionGroupKeys = 36;
constexpr uint32_t kProjectionMaxGroupKeys = 16;
constexpr uint32_t kProjectionHaving = 100;
constexpr uint32_t kProjectionTypes = 104;
constexpr uint32_t kAggregateQueryResult = 18;
constexpr uint32_t kAggregateQueryFunction = 20;
constexpr uint32_t kAggregateQueryFrom = 24;
constexpr uint32_t kAggregateQueryArguments = 32;
// 5: its result register, its aggregate and result type, then its sub-list after the
// node's fixed part.
constexpr uint32_t kSubListResult = 18;
constexpr uint32_t kSubListFunction = 20;
constexpr uint32_t kSubListResultType = 22;
constexpr uint32_t kSubList = 24;
// The continuation that ends a column, HAVING or argument list: the row reached it.
constexpr uint32_t kCaptureRow = UINT32_MAX;
constexpr uint32_t kKeyDirection = 16;
constexpr uint32_t kKeyAttribute = 28;
constexpr uint32_t kKeyPrecision = 32;
constexpr uint32_t kKeyScale = 33;
constexpr uint32_t kKeyResultList = 34;
constexpr uint32_t kKeyDistinct = 36;
// Key attributes that are no attributes: the object itself, its class.
constexpr uint32_t kKeyObjectId = 0;
constexpr uint32_t kKeyPseudoObject = 11;
constexpr uint32_t kKeyPseudoFirst = 12;
constexpr uint32_t kKeyPseudoLast = 13;
// Whether a key names a property of the row (an attribute or a relationship).
constexpr bool KeysAProperty(uint32_t attribute) {
  return attribute != kKeyObjectId && (attribute < kKeyPseudoObject || attribute > kKeyPseudoLast);
}
// The object of an attribute node is an object register's (else a value register's).
constexpr uint8_t kObjectFromRegister = 1;

// The rows that went on past one run of an OR node. A row that reaches the end of an
// alternative carries the registers bound before the OR and those its alternative bound
// (a navigation's target, say): once a row with the very same bindings has gone on, the
// rest of the list would run again with the same registers and give nothing new, so it
// goes no further. Without this, a list of n ORs whose alternatives all pass would run
// its rest once for every combination of alternatives, 2^n times.
struct OrPasses {
  using Bindings = std::vector<std::pair<uint32_t, uint32_t>>;  // (register, object) in register order
  size_t bindings_before = 0;  // the run's bindings when the OR started
  std::vector<Bindings> went_on;  // the new bindings of each row that went on
  bool without_bindings = false;  // a row that bound nothing went on
};

// Where a list goes on when it reaches its end record. An OR alternative's end passes
// the row on only when `passes` (when given) has not seen its bindings go on.
struct Continuation {
  uint32_t offset;
  const Continuation* next;
  OrPasses* passes = nullptr;
};

// Nodes that go on at most once with the row they are given and change no more than
// their value register: comparisons, values of attributes, functions, arithmetic and a
// group's aggregates (not the row aggregates, which fold each row that reaches them).
bool TestsTheRow(int32_t opcode) {
  switch (opcode) {
    case kOpFalse:
    case kOpEqual:
    case kOpNotEqual:
    case kOpLess:
    case kOpLessEqual:
    case kOpGreater:
    case kOpGreaterEqual:
    case kOpLike:
    case kOpNotLike:
    case kOpIn:
    case kOpNotIn:
    case kOpArithmetic:
    case kOpAttribute:
    case kOpClassIdText:
    case kOpClassName:
    case kOpVariable:
    case kOpSuccessor:
    case kOpNthSuccessor:
    case kOpCount:
    case kOpAggregateQuery:
    case kOpRowCountQuery:
      return true;
    default:
      return opcode >= kOpElementCount && opcode <= kOpLikePattern;
  }
}

void Put32(uint8_t* at, uint32_t value, bool swap) {
  if (swap) value = __builtin_bswap32(value);
  memcpy(at, &value, 4);
}

// One object register of a join's row: its number and the object it held.
struct RowBinding {
  uint32_t reg;
  kvstore::Oid oid;
  bool operator<(const RowBinding& other) const {
    return reg != other.reg ? reg < other.reg : oid < other.oid;
  }
};
using Tuple = std::vector<RowBinding>;

// The groups of a projection's rows (positions in its list of objects): each row's group,
// and each group's first row and size. The rows of each group as lists are made only when
// an aggregate folds a group over its rows itself; folded in the grouping pass, as most
// are, a million rows cost one word each instead of a million scattered list appends.
struct Grouping {
  static constexpr size_t kNoRow = SIZE_MAX;
  std::vector<uint32_t> group_of_row;
  std::vector<size_t> first_row, size;
  std::vector<size_t> start, rows;  // made on demand: group g's rows are rows[start[g]..]

  size_t count() const { return first_row.size(); }
  // Row `row` (the next one) starts a new group.
  void Add(size_t row) {
    group_of_row.push_back(static_cast<uint32_t>(first_row.size()));
    first_row.push_back(row);
    size.push_back(1);
  }
  // The next row joins group `group`.
  void Join(size_t group) {
    group_of_row.push_back(static_cast<uint32_t>(group));
    ++size[group];
  }
  // One group without rows.
  void AddEmpty() {
    first_row.push_back(kNoRow);
    size.push_back(0);
  }
  // The rows of group `group`, in row order.
  std::pair<const size_t*, const size_t*> Rows(size_t group) {
    if (start.empty()) {
      start.assign(count() + 1, 0);
      for (size_t g = 0; g < count(); ++g) start[g + 1] = start[g] + size[g];
      rows.resize(group_of_row.size());
      std::vector<size_t> next(start.begin(), start.end() - 1);
      for (size_t row = 0; row < group_of_row.size(); ++row) rows[next[group_of_row[row]]++] = row;
    }
    return {rows.data() + start[group], rows.data() + start[group + 1]};
  }
};

// The group a projection is projecting, for the aggregates of its columns.
struct ProjectedGroup {
  Grouping* groups = nullptr;  // null: none
  const std::vector<kvstore::Oid>* objects = nullptr;
  const std::vector<Tuple>* tuples = nullptr;  // a join's, with each row's linked objects
  size_t index = 0;

  size_t Size() const { return groups == nullptr ? 0 : groups->size[index]; }
  // The group's objects and, for a join, their tuples.
  void Members(std::vector<kvstore::Oid>* oids, std::vector<const Tuple*>* linked) const {
    oids->clear();
    linked->clear();
    if (groups == nullptr) return;
    const auto [begin, end] = groups->Rows(index);
    for (const size_t* row = begin; row != end; ++row) {
      oids->push_back((*objects)[*row]);
      if (tuples != nullptr) linked->push_back(&(*tuples)[*row]);
    }
  }
};

// A column's values as a list of its type and the flags of its NULL values.
struct ColumnRows {
  int32_t type = 0;
  std::vector<std::unique_ptr<SqlValue>> values;
};

class PlanRun : public BlockHost, public ChangeHost {
 public:
  PlanRun(const PlanReader& reader, kvstore::Store& store, const kvstore::ReadView& view, uint64_t memory_limit)
      : reader_(reader), store_(store), view_(view), memory_limit_(memory_limit) {}

  KvStatus Run(PlanRunOutcome* outcome);

  // What the statements of blocks and method bodies use (plan_blocks.h).
  const PlanReader& Reader() const override { return reader_; }
  PlanRegisters& Registers() override { return values_; }
  bool RunList(uint32_t offset) override;
  KvStatus CallStatus() const override { return status_; }
  uint32_t ReplyStatus() const override { return reply_status_; }
  void ClearFailure() override {
    status_ = kSuccess;
    reply_status_ = kSuccessStatus;
    stop_ = false;
  }
  void FailCall(KvStatus status) override { Fail(status); }
  void FailReply(uint32_t reply_status) override {
    if (reply_status_ == kSuccessStatus && KV_STS_SUCCESS(status_)) reply_status_ = reply_status;
    stop_ = true;
  }
  bool Stopped() const override { return stop_; }
  KvStatus Interruption() const override {
    return interruption_ != nullptr && *interruption_ ? (*interruption_)() : 0;
  }
  void SetInterruption(const std::function<KvStatus()>* interruption) { interruption_ = interruption; }
  // Asks why the run must stop now (Interruption) once every kStepsPerInterruptionCheck
  // calls, and fails the run with it; 0 when it goes on. Every node a run steps into and
  // every row a sort or grouping reads comes here, so a run whose client has gone (or
  // whose time is up) ends within that many steps, whichever of its loops it is in.
  KvStatus CheckInterruption() {
    if (++steps_since_check_ < kStepsPerInterruptionCheck) return 0;
    steps_since_check_ = 0;
    const KvStatus why = Interruption();
    if (why == 0) return 0;
    Fail(Failure(why));
    return Failure(why);
  }
  void SetPrint(const std::function<void(const std::string&)>* print) { print_ = print; }
  bool ObjectOf(uint32_t reg, uint32_t* oid) override { return Object(reg, oid); }
  bool BoundObject(uint32_t reg, uint32_t* oid) const override {
    if (!Bound(reg)) return false;
    *oid = words_[reg];
    return true;
  }
  const kvstore::Store& Store() const override { return store_; }
  const kvstore::ReadView& View() const override { return view_; }
  void RunCallee(const PlanReader& callee, const CalleeInfo& info, const std::vector<const SqlValue*>& arguments,
                 SqlValue* result, BlockError* error) override;
  uint64_t BeginStatement() override;
  void EndStatement(uint64_t mark, bool failed) override;

  // What data changes use (plan_changes.h).
  kvstore::Store& WritableStore() override { return store_; }
  kvstore::Transaction* WriteTransaction() override { return may_write_ ? view_.txn() : nullptr; }
  int64_t WriteWaitMs() const override { return wait_ms_; }
  void ObjectChanged(kvstore::Oid oid) override {
    if (oid == values_of_) values_of_ = 0;
    ahead_.oids.clear();
  }
  void NoteFault(const ChangeFault& fault) override { blocks_.NoteFault(fault); }
  void CheckBoundsLater(kvstore::Oid object, uint32_t relationship,
                        const RelationshipBounds& bounds) override {
    const auto key = std::make_pair(object, relationship);
    if (bounds.known && bounds.min <= 0 && bounds.max <= 0) {
      // No bounds to hold it to: noted only to tell a deletion's entry that it has none.
      const auto noted = bound_checks_->find(key);
      if (noted != bound_checks_->end()) noted->second = bounds;
      return;
    }
    const auto [at, added] = bound_checks_->emplace(key, bounds);
    if (!added && !at->second.known) at->second = bounds;
  }
  void AllowWrites(bool may_write, int64_t wait_ms) {
    may_write_ = may_write;
    wait_ms_ = wait_ms;
  }

 private:
  // Loads the register files from the request.
  KvStatus LoadRegisters();
  // A block or CALL: runs its statements and answers register 0.
  KvStatus RunBlockPlan(PlanRunOutcome* outcome);
  // Whether the CALL reads a value set of rows (a TABLE method's) rather than register 0.
  bool AsksForRows() const;
  void Fail(KvStatus status) {
    if (KV_STS_SUCCESS(status_)) status_ = status;
    stop_ = true;
  }
  bool Object(uint32_t reg, uint32_t* word);
  bool Bound(uint32_t reg) const { return reg < kWireRegisters && bound_[reg]; }
  void Step(uint32_t offset, const Continuation* k);
  void RunNode(const PlanNode& node, const Continuation* k);
  void RunChange(const PlanNode& node, const Continuation* k);
  void RunControl(const PlanNode& node, const Continuation* k);
  void Scan(const PlanNode& node, const Continuation* k);
  // 33 to 36: the bound object passes when it was inserted, deleted or updated between
  // the run's view and the node's version.
  void Transition(const PlanNode& node, const Continuation* k);
  // The time of the committed state the run's view starts from.
  kvstore::LTime ViewTime() const;
  void Select(const PlanNode& node, const Continuation* k);
  // Drops the identifiers of objects the run's view does not hold.
  KvStatus KeepExisting(std::vector<kvstore::Oid>* oids);
  void Or(const PlanNode& node, const Continuation* k);
  // Whether a row that reached the end of an OR's alternative goes on: the first with its
  // bindings does (and is noted in `passes`), a later one does not.
  bool FirstPass(OrPasses* passes);
  // A loop binds object register `reg` (unbound) for the rows it hands on, and unbinds
  // it when done; loops nest, so the bindings are undone in the reverse order.
  void Bind(uint32_t reg) {
    bound_[reg] = true;
    binding_order_.push_back(reg);
  }
  void Unbind(uint32_t reg) {
    bound_[reg] = false;
    binding_order_.pop_back();
  }
  // Whether the list at `list` goes on at most once with the row it is given and changes
  // nothing but value registers on the way: tests, values, and AND and OR nodes of such
  // lists (no scan, no binding of an object register, no change, no call).
  bool TestsOnly(uint32_t list);
  void Collect(const PlanNode& node, const Continuation* k);
  void Variable(const PlanNode& node, const Continuation* k);
  void Attribute(const PlanNode& node, const Continuation* k);
  // 24 CLASS_ID (the class's id as "0x..." text) and 25 CLASS_NAME of the node's object.
  void ClassPseudoColumn(const PlanNode& node, const Continuation* k);
  void Compare(const PlanNode& node, const Continuation* k);
  void Arithmetic(const PlanNode& node, const Continuation* k);
  void Function(const PlanNode& node, const Continuation* k);
  void Navigate(const PlanNode& node, const Continuation* k);
  void IndexScan(const PlanNode& node, const Continuation* k);
  // 27: a relationship's successors tested against another's, or against a list.
  struct InverseEnd {
    uint32_t object = 0;   // the path's object register
    uint32_t value = 0;    // a value register holding the objects (0: a path)
    uint32_t relationship = 0, inverse = 0;
    std::vector<kvstore::Oid> classes;
  };
  void InverseNavigate(const PlanNode& node, const Continuation* k);
  // The objects an end stands for; false (the run failed) when they cannot be had.
  bool EndObjects(const InverseEnd& end, std::vector<kvstore::Oid>* out);
  // Objects for the unbound path end `open` that may pass against the other end's.
  bool InverseCandidates(const InverseEnd& open, int32_t mode, const std::vector<kvstore::Oid>& other,
                         std::vector<kvstore::Oid>* out);
  void SetOperation(const PlanNode& node, const Continuation* k);
  void AggregateQuery(const PlanNode& node, const Continuation* k);
  // One aggregate query (81) folded over rows: its node's words, and the result so far.
  struct AggregateFold {
    uint16_t result = 0, function = 0, from = 0;
    uint32_t arguments = 0;
    PlanNode last{};
    bool trailing = false;  // the argument list ends with the row aggregate itself
    int32_t operand = -1;
    SqlValue cell;  // the result so far, when folded apart from its register
    SqlValue running;
    int32_t count = 0;
    int64_t rows = 0;
    bool failed = false;  // an evaluation failed: the group folds the query again itself
  };
  bool BeginFold(const PlanNode& node, AggregateFold* fold);
  // Folds the row of `oid` into `cell`: the value of each arrival at the end of the
  // arguments (a path walks the row to every object it reaches); false when the run stops.
  bool FoldRow(AggregateFold* fold, kvstore::Oid oid, SqlValue* cell);
  // Where the rows reaching the end of a captured list fold (none for a list captured
  // within it), and the fold of one arrival.
  struct Arrival {
    AggregateFold* fold;
    SqlValue* cell;
  };
  const Arrival* arrival_ = nullptr;
  void FoldArrival(const Arrival& arrival);
  // The aggregate queries of a grouped projection folded for every group at once, in the
  // pass over the rows that groups them (each object read once, not once per query): the
  // queries' nodes, and by node the folds of each group in turn.
  struct GroupFolds {
    std::vector<PlanNode> queries;
    size_t groups = 0;
    std::map<uint32_t, std::deque<AggregateFold>> by_node;
    std::vector<std::deque<AggregateFold>*> of_query;  // each query's in by_node, found once
  };
  // The folds of the aggregate queries at the head level of `lists` whose arguments only
  // read the row; null when there is none.
  std::unique_ptr<GroupFolds> PrepareFolds(const std::vector<uint32_t>& lists);
  // Folds the row of `oid` into the queries of group `group` (made when it is the next
  // one). False when the run stops, or when there are too many groups to fold them all
  // (`*folds` is then dropped: each group folds its own).
  bool FoldInto(std::unique_ptr<GroupFolds>* folds, size_t group, kvstore::Oid oid);
  // The query folded for the group being projected, or null.
  const AggregateFold* Folded(uint32_t node) const;
  // Runs `list` with F bound to `oid`; whether a row reached its end (the register the
  // row's value was last given in *value). Each arrival folds into `arrival` if given.
  bool RowReaches(uint32_t list, uint32_t f, kvstore::Oid oid, uint32_t* value, const Arrival* arrival = nullptr);
  // The last node of the list at `list` before its end record; false when it is empty.
  bool LastNode(uint32_t list, PlanNode* last) const;
  // 5: runs the sub-list, whose rows fold into the result register, then the rest.
  void SubListAggregate(const PlanNode& node, const Continuation* k);
  // The end of an aggregate node's fold: an average of lists divides its sum by the
  // elements gathered.
  bool EndSubListFold(const PlanNode& node, uint32_t result);
  // The start of an aggregate node's fold: its result NULL, no element gathered.
  void StartSubListFold(uint32_t result);
  // ORDER BY and DISTINCT keys: the 88 nodes of a list (an index-scan node after a key
  // only says that an ordered index exists and is passed over).
  struct SortKey {
    int32_t direction = 0;  // 0 ascending
    uint32_t attribute = 0;
    uint8_t precision = 0, scale = 0;
    // The key names a relationship: its value is the row's first successor (NULL when it
    // has none), as the relationship's column reads it.
    bool relationship = false;
  };
  // The rows of a projection over `objects`: one per object (`per_object`, without group
  // keys) or one per group of the keys' values, each column's values in turn; the groups
  // in the order of their first object, or by `order` when given.
  struct ProjectedRows {
    std::vector<ColumnRows> columns;
    std::vector<uint16_t> first, second;  // each column's value and NULL-flag registers
    uint32_t rows = 0;
  };
  KvStatus Project(const PlanNode& node, const std::vector<kvstore::Oid>& objects, bool per_object,
                   ProjectedRows* out, const std::vector<SortKey>& order = {},
                   const std::vector<Tuple>* tuples = nullptr);
  // The object registers other than F bound where a row of a join reaches the result
  // collection: the objects the joins linked to the row's object.
  Tuple BoundTuple(uint32_t f) const;
  // Binds the registers of `tuple` (none for a null one) until the scope ends.
  class TupleScope {
   public:
    TupleScope(PlanRun& run, const Tuple* tuple);
    ~TupleScope();
    TupleScope(const TupleScope&) = delete;
    TupleScope& operator=(const TupleScope&) = delete;

   private:
    PlanRun& run_;
    std::vector<std::pair<RowBinding, bool>> saved_;  // the register's word and bound flag before
  };
  // A value-set reply: the images in order and the row count.
  KvStatus WriteValueSet(const std::vector<const SqlValue*>& images, uint32_t rows, std::string* reply) const;
  void TableProjection(const PlanNode& node, const Continuation* k);
  void TableResult(const PlanNode& node, const Continuation* k);
  // A list of ORDER BY or DISTINCT keys in a body: the result list named by its first
  // key (else the one the statement collected last) sorted, or kept one object per key.
  void OrderResultList(const PlanNode& node, const Continuation* k);
  // 113: hands the text of the value in word b to the run's printer.
  void Print(const PlanNode& node, const Continuation* k);
  // 112: an aggregate-only item of SELECT ... INTO folded over the collected objects.
  void SelectIntoAggregate(const PlanNode& node, const Continuation* k);
  void EntryPointScan(const PlanNode& node, const Continuation* k);
  // `count` class words of a node from `at`; false when they pass the node's end.
  bool NodeClasses(const PlanNode& node, uint32_t at, uint32_t count, std::vector<kvstore::Oid>* classes) const;
  void SuccessorList(const PlanNode& node, const Continuation* k);
  void SuccessorValue(const PlanNode& node, const Continuation* k);
  KvStatus Successors(kvstore::Oid oid, uint32_t relationship, std::vector<kvstore::Oid>* out);
  // The objects whose `relationship` holds `oid`, among the instances of the class
  // declaring the relationship and of its subclasses.
  KvStatus Predecessors(kvstore::Oid oid, uint32_t relationship, std::vector<kvstore::Oid>* out);
  // The object an attribute-layout node reads from; false (the row dropped, or the run
  // failed) when there is none.
  bool NodeObject(const PlanNode& node, uint32_t* oid);

  KvStatus ServerFunction(const PlanNode& node, const SqlValue* const* a, SqlValue* result);
  // Runs the result-collection list once per collected object; the register whose value
  // answers the query.
  // `*counts_values` tells whether that register is a COUNT with an operand.
  KvStatus RunResultList(const std::vector<kvstore::Oid>& rows, uint32_t* answer, bool* counts_values);
  KvStatus WriteValue(const SqlValue* value, std::string* reply) const;
  std::vector<kvstore::Oid> LimitedRows() const;
  KvStatus ReadKeys(uint32_t list, std::vector<SortKey>* keys) const;
  // `group_order`: the ORDER BY keys, when they order the groups instead of the rows (see
  // OrdersGroups).
  KvStatus Group(PlanRunOutcome* outcome, const std::vector<SortKey>& group_order);
  // Whether the ORDER BY keys of `list` are the grouping keys of the projection at
  // `projection` (in turn, read alike), in `*group_order` when they are: ordering the groups by
  // them then gives what ordering the rows first would, for far less.
  bool OrdersGroups(uint32_t list, uint32_t projection, std::vector<SortKey>* group_order) const;
  // The key values of each of `rows`, in their order.
  using KeyValues = RowKeys;
  KvStatus KeyValuesOf(const std::vector<SortKey>& keys, const std::vector<kvstore::Oid>& rows, KeyValues* values);
  // Marks the keys that name a relationship (see SortKey); any other key names an
  // attribute or a pseudo-attribute.
  KvStatus MarkRelationshipKeys(std::vector<SortKey>* keys);
  // What KeyValuesOf reads ahead: the rows' classes, when a key needs them.
  KvStatus KeyClasses(const std::vector<SortKey>& keys, const std::vector<kvstore::Oid>& rows,
                      std::vector<kvstore::Oid>* classes);
  // The key values of the row at `row` (object `oid`), kept as the values of `slot`.
  KvStatus RowKeyValues(const std::vector<SortKey>& keys, size_t row, size_t slot, kvstore::Oid oid,
                        const std::vector<kvstore::Oid>& classes, KeyValues* values);
  // Keeps the first of `rows` with each tuple of key values; orders `rows` by the keys.
  // The tuples of a join's rows (`tuples`, when given) follow their rows.
  KvStatus Distinct(uint32_t list, std::vector<kvstore::Oid>* rows, std::vector<Tuple>* tuples = nullptr);
  // `keep` (0: all) asks for the first `keep` rows of the order only: the others are
  // dropped, and a short cut of a long list is picked without ordering the whole list.
  KvStatus Sort(uint32_t list, std::vector<kvstore::Oid>* rows, std::vector<Tuple>* tuples = nullptr,
                size_t keep = 0);
  // The first `keep` of `rows` (fewer than there are) by `keys` in order, equal keys in
  // row order, as ordering them all would give: each row's keys are read once, and only
  // the rows that may still be among the first are kept.
  KvStatus SortFirst(const std::vector<SortKey>& keys, size_t keep, std::vector<kvstore::Oid>* rows);
  // Runs the rest of the list with register r holding its value.
  void PassValue(uint32_t r, uint32_t next, const Continuation* k);
  // An evaluation failed: the run stops with the reply status or call status it maps to.
  void EvaluationFailed(KvStatus st, const SqlValueFault& fault);
  KvStatus StoredValues(kvstore::Oid oid, const AttributeValueList** values);
  // Gives a text read from `attribute` into `cell` the encoding of the attribute's type
  // (the stored value does not say it), so that it is measured, compared and changed by
  // its characters; other values stay as they are.
  KvStatus TakeTextEncoding(uint32_t attribute, SqlValue* cell);
  // Reads the elements of lists the store holds as large values.
  LargeValueReader Large() const { return source_.Large(); }
  void WriteErrorReply(std::string* reply) const;
  void Deliver(uint32_t reg, const std::vector<kvstore::Oid>& oids, uint32_t next, const Continuation* k);
  // A labelled statement (101 before it) and the row step of a FOR loop (116).
  void LabelledStatement(const PlanNode& node, const Continuation* k);
  void LoopRow(const PlanNode& node, const Continuation* k);
  KvStatus WriteObjectList(std::string* reply, uint32_t* count) const;

  // The encoding of each attribute's texts read so far (TakeTextEncoding).
  std::unordered_map<uint32_t, int32_t> text_encodings_;
  const PlanReader& reader_;
  kvstore::Store& store_;
  const kvstore::ReadView view_;
  const InstanceSource source_{store_, view_, reader_.swap()};
  const uint64_t memory_limit_;
  uint32_t words_[kWireRegisters] = {};
  bool bound_[kWireRegisters] = {};
  // The registers the loops running now bound, outermost first.
  std::vector<uint32_t> binding_order_;
  // Per navigation number: whether the successor delivered last was the last one.
  uint8_t last_element_[kWireRegisters] = {};
  // The numbers of the outer navigations delivering successors, outermost first.
  std::vector<uint32_t> outer_navigations_;
  PlanRegisters values_;
  // The stored values of the object read last (rows read one object's values in turn),
  // read and decoded into buffers kept from row to row.
  kvstore::Oid values_of_ = 0;
  kvstore::StoredObject stored_object_;
  AttributeValueList stored_;
  // The objects a loop over a list of them reads in turn (a scan delivering its rows, a
  // pass over the collected rows): outside a transaction, where nothing the run does
  // changes what it reads, their attribute blocks are read a batch at a time once the
  // loop has read two rows in a row, instead of one store read each.
  struct ReadAhead {
    static constexpr size_t kBatch = 64;
    const std::vector<kvstore::Oid>* list = nullptr;  // the loop's, and its row now
    size_t position = 0;
    const std::vector<kvstore::Oid>* last_list = nullptr;  // where StoredValues read last
    size_t last_position = 0;
    size_t first = 0;  // the batch: the blocks of list[first] on
    std::vector<kvstore::Oid> oids;
    std::string blocks;
    std::vector<std::pair<size_t, size_t>> spans;  // of each one's block in `blocks`
  };
  ReadAhead ahead_;
  // A loop over `list`: At(i) tells that row i is the one read now, until the next At or
  // the loop's end (the loop a nested one ran in is told again at its next row).
  class LoopRows {
   public:
    LoopRows(PlanRun& run, const std::vector<kvstore::Oid>& list)
        : run_(run), list_(&list), outer_(run.ahead_.list), outer_position_(run.ahead_.position) {}
    ~LoopRows() {
      run_.ahead_.list = outer_;
      run_.ahead_.position = outer_position_;
    }
    LoopRows(const LoopRows&) = delete;
    LoopRows& operator=(const LoopRows&) = delete;
    void At(size_t position) {
      run_.ahead_.list = list_;
      run_.ahead_.position = position;
    }

   private:
    PlanRun& run_;
    const std::vector<kvstore::Oid>* list_;
    const std::vector<kvstore::Oid>* outer_;
    size_t outer_position_;
  };
  // The attribute block of `oid` from the batch read ahead (read now when its loop asks
  // for it); false when it is to be read alone.
  bool AheadBlock(kvstore::Oid oid, std::string_view* block);
  uint32_t reply_status_ = kSuccessStatus;  // an evaluation's failure, answered in the reply
  // The running state of each row aggregate, by node: it folds every row of the run.
  struct Running {
    SqlValue value;
    int32_t count = 0;
  };
  std::map<uint32_t, Running> running_;
  // Whether the list of an aggregate of all rows runs (RunResultList, SelectIntoAggregate):
  // its aggregate nodes fold every row of the run, and end once after the last row.
  bool folding_run_ = false;
  // The row steps of labelled FOR loops driven by their scans: the loop's label, by node.
  std::unordered_map<uint32_t, uint8_t> loop_rows_;
  // Whether the list at an offset only tests the row (TestsOnly), by list.
  std::unordered_map<uint32_t, bool> tests_only_;
  // A method's table result: each column's values, then each column's NULL flags (set by
  // 99, or handed up by a callee), and the rows of the last table projection.
  struct TableRows {
    std::vector<std::unique_ptr<SqlValue>> images;
    uint32_t rows = 0;
  };
  std::optional<TableRows> table_;
  // The result list a body's statement made or collected into last.
  int32_t result_list_ = -1;
  uint32_t table_rows_ = 0;
  uint32_t collect_register_ = kWireRegisters;
  // Grouping: the group being projected, the register given a value last, and whether a
  // captured list's row reached its end.
  ProjectedGroup group_;
  const GroupFolds* folds_ = nullptr;  // of the projection running, for group_.index
  uint32_t last_value_ = kWireRegisters;
  bool reached_ = false;
  // A node that ends a captured list early, as its end record would (kCaptureRow: none).
  uint32_t capture_at_ = kCaptureRow;
  bool stop_at_limit_ = true;  // the limit may end the collection (no ordering or DISTINCT after it)  // F: the register the result collects
  std::vector<kvstore::Oid> collected_;
  // The objects collected, for a run whose objects came out of order: while they come in
  // ascending order (a scan walks its class in key order) the collected list itself tells
  // a new object from one seen, with no set of a million entries to build.
  std::unordered_set<kvstore::Oid> seen_;
  bool collected_ascending_ = true;
  // Whether `oid` is collected for the first time.
  bool FirstCollection(kvstore::Oid oid);
  // A join's rows (the projection's JoinRows code, 0 for rows of objects): each collected
  // row's tuple, and the rows seen.
  uint16_t join_rows_ = 0;
  std::vector<Tuple> tuples_;
  std::set<std::pair<kvstore::Oid, Tuple>> seen_tuples_;
  int64_t limit_ = 0;
  int64_t offset_ = 0;
  bool quota_set_ = false;
  uint32_t quota_mb_ = 0;
  int depth_ = 0;
  // Below this address the thread's stack is too short to run one more node.
  uintptr_t stack_floor_ = StackFloor();
  bool StackLow() const { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_floor_; }
  bool stop_ = false;
  KvStatus status_ = kSuccess;
  BlockRunner blocks_{*this};
  ChangeRunner changes_{*this, *this};
  // The relationships the run changed, checked when the outermost run is done: a callee
  // notes them in its caller's.
  BoundChecks own_bound_checks_;
  BoundChecks* bound_checks_ = &own_bound_checks_;
  // Runs the checks noted; whether the run failed, now or before.
  bool CheckBoundsAtEnd(bool failed) { return failed || !changes_.CheckBounds(*bound_checks_); }
  ControlRunner controls_{*this, *this, blocks_};
  bool may_write_ = true;
  int64_t wait_ms_ = -1;
  const std::function<KvStatus()>* interruption_ = nullptr;
  uint32_t steps_since_check_ = 0;
  const std::function<void(const std::string&)>* print_ = nullptr;
};

bool PlanRun::Object(uint32_t reg, uint32_t* word) {
  if (BoundObject(reg, word)) return true;
  Fail(STS_KVS_SQLRUNTIMEERR);
  return false;
}

void PlanRun::Step(uint32_t offset, const Continuation* k) {
  if (stop_ || CheckInterruption() != 0) return;
  if (offset == kCaptureRow || offset == capture_at_) {
    reached_ = true;
    if (arrival_ != nullptr) FoldArrival(*arrival_);
    return;
  }
  if (++depth_ > kMaxRunDepth || StackLow()) {
    Fail(STS_KVS_SQLSTACKOVF);
  } else {
    PlanNode node;
    const KvStatus st = reader_.Node(offset, &node);
    if (KV_STS_SUCCESS(st)) RunNode(node, k);
    else Fail(st);
  }
  --depth_;
}

void PlanRun::RunNode(const PlanNode& node, const Continuation* k) {
  switch (node.opcode) {
    case kOpEndOfList:
      if (k == nullptr) return;
      if (k->passes != nullptr && !FirstPass(k->passes)) return;
      return Step(k->offset, k->next);
    case kOpFalse:
      return;
    case kOpLimit: {
      int32_t limit = 0, offset = 0;
      reader_.Word(node.offset + kLimitCount, &limit);
      reader_.Word(node.offset + kLimitOffset, &offset);
      limit_ = std::max(limit, 0);
      offset_ = std::max(offset, 0);
      return Step(node.next, k);
    }
    case kOpMemoryQuota: {
      int32_t quota = 0;
      reader_.Word(node.offset + kLimitCount, &quota);
      quota_set_ = true;
      quota_mb_ = static_cast<uint32_t>(std::max(quota, 0));
      return Step(node.next, k);
    }
    case kOpClassScan:
    case kOpCountInstances:
    case kOpClassListScan:
    case kOpClassListNotScan:
      return Scan(node, k);
    case kOpSelectionScan:
      return Select(node, k);
    case kOpDeletedBefore:
    case kOpInsertedAfter:
    case kOpUpdatedAfter:
    case kOpUpdatedBefore:
      return Transition(node, k);
    case kOpAnd: {
      const Continuation rest{node.next, k};
      return Step(node.offset + kOwnedList, &rest);
    }
    case kOpOr:
      return Or(node, k);
    case kOpResultCollect:
      return Collect(node, k);
    case kOpVariable:
      return Variable(node, k);
    case kOpAttribute:
      return Attribute(node, k);
    case kOpClassIdText:
    case kOpClassName:
      return ClassPseudoColumn(node, k);
    case kOpEqual:
    case kOpNotEqual:
    case kOpLess:
    case kOpLessEqual:
    case kOpGreater:
    case kOpGreaterEqual:
    case kOpIn:
    case kOpNotIn:
    case kOpLike:
    case kOpNotLike:
      return Compare(node, k);
    case kOpArithmetic:
      return Arithmetic(node, k);
    case kOpCount: {
      int32_t word = 0;
      reader_.Word(node.offset + kCountLayoutWord, &word);
      return word == -1 ? Function(node, k) : SuccessorValue(node, k);
    }
    case kOpSuccessor:
    case kOpNthSuccessor:
      return SuccessorValue(node, k);
    case kOpNavigate:
      return Navigate(node, k);
    case kOpInverseNavigate:
      return InverseNavigate(node, k);
    case kOpCollect:
    case kOpConcatenate:
    case kOpUnion:
    case kOpExcept:
    case kOpIntersect:
      return SetOperation(node, k);
    case kOpAggregateQuery:
    case kOpRowCountQuery:
      return AggregateQuery(node, k);
    case kOpAggregate:
      return SubListAggregate(node, k);
    case kOpRowContinue:
      return LoopRow(node, k);
    case kOpIndexScan:
    case kOpIndexScanPattern:
    case kOpIndexScanOneChar:
      return IndexScan(node, k);
    case kOpEntryPointEqual:
    case kOpEntryPointNotEqual:
    case kOpEntryPointLike:
    case kOpEntryPointNotLike:
      return EntryPointScan(node, k);
    case kOpSuccessors:
      return SuccessorList(node, k);
    case kOpProjection:
    case kOpTableProjection:
      // A select list runs as a node only as the table result of a method body.
      if (reader_.header().block_flag == 0) return Fail(STS_KVS_SQLRUNTIMEERR);
      return TableProjection(node, k);
    case kOpTableResult:
      return TableResult(node, k);
    case kOpSelectIntoAggregate:
      return SelectIntoAggregate(node, k);
    case kOpPrint:
      return Print(node, k);
    case kOpSortKey:
      // A list of keys in a body's statements orders (or makes distinct) a result list.
      if (reader_.header().block_flag == 0) return Fail(STS_KVS_SQLRUNTIMEERR);
      return OrderResultList(node, k);
    default:
      // The functions (46 to 73), the row aggregates (74 to 78) and casts to a class.
      if ((node.opcode >= kOpElementCount && node.opcode <= kOpCountRows) || node.opcode == kOpCastToClass) {
        return Function(node, k);
      }
      if (ChangeRunner::Takes(node.opcode)) return RunChange(node, k);
      if (ControlRunner::Takes(node.opcode)) return RunControl(node, k);
      if (node.opcode == kOpLabelEnd) return LabelledStatement(node, k);
      if (BlockRunner::Takes(node.opcode)) {
        if (blocks_.Run(node)) Step(node.next, k);
        return;
      }
      // Nodes this server does not run.
      return Fail(STS_KVS_SQLRUNTIMEERR);
  }
}

void PlanRun::RunChange(const PlanNode& node, const Continuation* k) {
  uint32_t reg = ChangeRunner::kNoBinding;
  kvstore::Oid oid = 0;
  if (!changes_.Run(node, &reg, &oid)) return;
  if (reg == ChangeRunner::kNoBinding) return Step(node.next, k);
  Deliver(reg, {oid}, node.next, k);
}

void PlanRun::RunControl(const PlanNode& node, const Continuation* k) {
  if (node.opcode == kOpInitResult || node.opcode == kOpCollectInto) reader_.Word(node.offset + kControlList, &result_list_);
  ControlRunner::Rows rows;
  if (!controls_.Run(node, &rows)) return;
  if (rows.reg == ControlRunner::kNoRows) return Step(node.next, k);
  // The rest of the list once per object; an ITERATE of the loop's label goes on with
  // the next object, a LEAVE of it ends the loop.
  Bind(rows.reg);
  for (kvstore::Oid oid : rows.oids) {
    words_[rows.reg] = oid;
    Step(node.next, k);
    if (stop_ || !blocks_.NextRound(rows.label)) break;
  }
  Unbind(rows.reg);
}

void PlanRun::LabelledStatement(const PlanNode& node, const Continuation* k) {
  // A labelled statement's end before it (a FOR loop's): a LEAVE inside ends here. A FOR
  // loop driven by its own scan passes each row through its row step (116) before the
  // body: that step is where an ITERATE of the loop goes on with the next row.
  if (!blocks_.Run(node)) return;
  int32_t label = 0;
  reader_.Word(node.offset + kLabelWord, &label);
  PlanNode at = node;
  while (KV_STS_SUCCESS(reader_.Node(at.next, &at)) && at.opcode != kOpEndOfList) {
    if (at.opcode == kOpRowContinue) {
      loop_rows_[at.offset] = static_cast<uint8_t>(label);
      break;
    }
  }
  Step(node.next, k);
  blocks_.CatchLeave(static_cast<uint8_t>(label));
}

void PlanRun::LoopRow(const PlanNode& node, const Continuation* k) {
  Step(node.next, k);
  const auto labelled = loop_rows_.find(node.offset);
  if (labelled != loop_rows_.end()) blocks_.CatchIterate(labelled->second);
}

uint64_t PlanRun::BeginStatement() {
  kvstore::Transaction* txn = WriteTransaction();
  uint64_t mark = 0;
  if (txn == nullptr || !KV_STS_SUCCESS(store_.Savepoint(*txn, &mark))) return kNoStatementMark;
  return mark;
}

void PlanRun::EndStatement(uint64_t mark, bool failed) {
  // Objects the statement made are checked once it has given them their values.
  if (!failed && !changes_.StatementDone()) failed = true;
  kvstore::Transaction* txn = WriteTransaction();
  if (mark == kNoStatementMark || txn == nullptr) return;
  if (!failed) return store_.KeepSavepoint(*txn, mark);
  // Nothing of a failed statement stays: its writes, its collected attribute changes and
  // the values read since.
  store_.RollbackTo(*txn, mark);
  changes_.Discard();
  values_of_ = 0;
}

void PlanRun::Deliver(uint32_t reg, const std::vector<kvstore::Oid>& oids, uint32_t next, const Continuation* k) {
  Bind(reg);
  LoopRows loop(*this, oids);
  for (size_t i = 0; i < oids.size(); ++i) {
    if (stop_ || blocks_.Unwinding()) break;
    words_[reg] = oids[i];
    loop.At(i);
    Step(next, k);
  }
  Unbind(reg);
}

void PlanRun::Scan(const PlanNode& node, const Continuation* k) {
  uint32_t reg = 0, count = 0, class_id = 0;
  reader_.UWord(node.offset + kScanRegister, &reg);
  reader_.UWord(node.offset + kScanClassCount, &count);
  reader_.UWord(node.offset + kScanClass, &class_id);
  if (reg >= kWireRegisters) return Fail(STS_KVS_SQLRUNTIMEERR);
  // The class list: the subclasses and the class itself, or the class alone.
  std::vector<kvstore::Oid> classes;
  if (count > 0) {
    if (uint64_t{count} + 1 > (node.next - node.offset - kScanClassWords) / 4) return Fail(STS_KVS_SQLRUNTIMEERR);
    for (uint32_t i = 0; i <= count; ++i) {
      uint32_t word = 0;
      reader_.UWord(node.offset + kScanClassWords + 4 * i, &word);
      if (word != 0) classes.push_back(word);
    }
  } else if (class_id != 0) {
    classes.push_back(class_id);
  }
  const bool negate = node.opcode == kOpClassListNotScan;
  if (!Bound(reg)) {
    if (negate) return Fail(STS_KVS_SQLRUNTIMEERR);
    for (kvstore::Oid cls : classes) {
      std::vector<kvstore::Oid> oids;
      const KvStatus st = store_.ClassInstances(view_, cls, &oids);
      if (!KV_STS_SUCCESS(st)) return Fail(st);
      // Room for the rows the scan may collect, made once rather than grown to a million.
      if (collected_.empty() && join_rows_ == 0) collected_.reserve(oids.size());
      Deliver(reg, oids, node.next, k);
      if (stop_) return;
    }
    return;
  }
  std::vector<kvstore::Oid> object_class;
  kvstore::Oid missing = 0;
  if (!KV_STS_SUCCESS(store_.ObjectClasses(view_, {words_[reg]}, &object_class, &missing))) return;
  const bool in = std::find(classes.begin(), classes.end(), object_class.at(0)) != classes.end();
  if (in != negate) Step(node.next, k);
}

kvstore::LTime PlanRun::ViewTime() const {
  // A transaction reads the newest committed state, as a view at time 0 does.
  return view_.txn() == nullptr && view_.time() != 0 ? view_.time() : store_.CurrentTime();
}

// The rows are objects of the run's view (the client reads their values in its own
// view); the version is the other end of the change. INSERTED and UPDATED AFTER look back
// to an earlier version, DELETED and UPDATED BEFORE forward to a later one (1: the newest
// committed state): an object inserted after the version is absent there, one deleted
// before it is absent there, one updated is there with another image. A version on the
// wrong side of the view passes nothing.
void PlanRun::Transition(const PlanNode& node, const Continuation* k) {
  uint32_t reg = 0, version_register = 0;
  reader_.UWord(node.offset + kScanRegister, &reg);
  reader_.UWord(node.offset + kScanVersion, &version_register);
  uint32_t oid = 0;
  if (!Object(reg, &oid)) return;
  const SqlValue* version = values_.Valid(version_register) ? values_.Value(version_register) : nullptr;
  if (version == nullptr || version->workingType != sqltype::kLong || version->getLong() < 1 ||
      version->getLong() > UINT32_MAX) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const kvstore::LTime other = version->getLong() == 1 ? store_.CurrentTime() : version->getLong();
  const kvstore::LTime own = ViewTime();
  const bool looks_back = node.opcode == kOpInsertedAfter || node.opcode == kOpUpdatedAfter;
  if (looks_back ? other >= own : other <= own) return;
  kvstore::StoredObject mine, then;
  KvStatus st = store_.ReadObject(view_, oid, &mine);
  if (st == STS_KVS_OBJNOTFOUND) return;
  // The newest state is read as such (time 0): a checkpoint between taking the current
  // time and reading at it could drop that time's versions.
  const kvstore::ReadView then_view = kvstore::ReadView::AtTime(version->getLong() == 1 ? 0 : other);
  if (KV_STS_SUCCESS(st)) st = store_.ReadObject(then_view, oid, &then);
  const bool absent = st == STS_KVS_OBJNOTFOUND;
  if (!absent && !KV_STS_SUCCESS(st)) return Fail(st);
  const bool changed = node.opcode == kOpInsertedAfter || node.opcode == kOpDeletedBefore
                           ? absent
                           : !absent && (mine.class_id != then.class_id || mine.attributes != then.attributes ||
                                         mine.relationships != then.relationships);
  if (changed) Step(node.next, k);
}

KvStatus PlanRun::KeepExisting(std::vector<kvstore::Oid>* oids) {
  std::vector<kvstore::Oid> kept;
  kept.reserve(oids->size());
  kvstore::StoredObject object;
  for (const kvstore::Oid oid : *oids) {
    const KvStatus st = store_.ReadObject(view_, oid, &object);
    if (st == STS_KVS_OBJNOTFOUND || st == STS_KVS_NULLOBJID) continue;
    if (!KV_STS_SUCCESS(st)) return st;
    kept.push_back(oid);
  }
  *oids = std::move(kept);
  return kSuccess;
}

void PlanRun::Select(const PlanNode& node, const Continuation* k) {
  uint32_t reg = 0, count = 0;
  reader_.UWord(node.offset + kSelectionRegister, &reg);
  reader_.UWord(node.offset + kSelectionCount, &count);
  if (reg >= kWireRegisters || uint64_t{count} * 4 > node.next - node.offset - kSelectionIds) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  std::vector<kvstore::Oid> oids(count);
  for (uint32_t i = 0; i < count; ++i) reader_.UWord(node.offset + kSelectionIds + 4 * i, &oids[i]);
  if (!Bound(reg)) {
    // A selection keeps the identifiers it was given; its rows are the objects of those
    // that the run's view still holds, as a class scan's are.
    const KvStatus st = KeepExisting(&oids);
    if (!KV_STS_SUCCESS(st)) return Fail(st);
    return Deliver(reg, oids, node.next, k);
  }
  if (std::find(oids.begin(), oids.end(), words_[reg]) != oids.end()) Step(node.next, k);
}

// Every alternative runs (an alternative may carry a scan of its own, or reach other
// objects than the one before it), but a row goes on past the OR only once with the same
// bindings (OrPasses). An alternative that only tests the row binds nothing: once a row
// went on without new bindings it is not even tried.
void PlanRun::Or(const PlanNode& node, const Continuation* k) {
  uint32_t n = 0;
  reader_.UWord(node.offset + kOrCount, &n);
  OrPasses passes;
  passes.bindings_before = binding_order_.size();
  for (uint32_t i = 0; i < n && !stop_; ++i) {
    uint32_t child = 0, continuation = 0;
    reader_.UWord(node.offset + kOrTable + 4 * i, &child);
    reader_.UWord(child + kAndContinuation, &continuation);
    if (passes.without_bindings && TestsOnly(child + kOwnedList)) continue;
    const Continuation rest{continuation, k, &passes};
    Step(child + kOwnedList, &rest);
  }
}

bool PlanRun::FirstPass(OrPasses* passes) {
  const size_t before = passes->bindings_before;
  if (binding_order_.size() == before) {
    if (passes->without_bindings) return false;
    passes->without_bindings = true;
    return true;
  }
  // This row's bindings in register order, compared with each row's that went on.
  OrPasses::Bindings mine;
  for (size_t i = before; i < binding_order_.size(); ++i) mine.emplace_back(binding_order_[i], words_[binding_order_[i]]);
  std::sort(mine.begin(), mine.end());
  std::vector<OrPasses::Bindings>& seen = passes->went_on;
  if (std::find(seen.begin(), seen.end(), mine) != seen.end()) return false;
  seen.push_back(std::move(mine));
  return true;
}

bool PlanRun::TestsOnly(uint32_t list) {
  const auto known = tests_only_.find(list);
  if (known != tests_only_.end()) return known->second;
  bool tests = true;
  PlanNode node;
  for (uint32_t at = list; tests; at = node.next) {
    if (!KV_STS_SUCCESS(reader_.Node(at, &node))) {
      tests = false;
    } else if (node.opcode == kOpEndOfList) {
      break;
    } else if (node.opcode == kOpAnd) {
      tests = TestsOnly(node.offset + kOwnedList);
    } else if (node.opcode == kOpOr) {
      uint32_t n = 0;
      reader_.UWord(node.offset + kOrCount, &n);
      for (uint32_t i = 0; i < n && tests; ++i) {
        uint32_t child = 0;
        reader_.UWord(node.offset + kOrTable + 4 * i, &child);
        tests = TestsOnly(child + kOwnedList);
      }
    } else {
      tests = TestsTheRow(node.opcode);
    }
  }
  tests_only_[list] = tests;
  return tests;
}

void PlanRun::Collect(const PlanNode& node, const Continuation* k) {
  uint32_t reg = 0, oid = 0;
  reader_.UWord(node.offset + kCollectRegister, &reg);
  if (!Object(reg, &oid)) return;
  collect_register_ = reg;
  if (join_rows_ != 0) {
    // Each linked tuple once: the same object may come with other objects of the joins.
    Tuple tuple = BoundTuple(reg);
    if (seen_tuples_.emplace(oid, tuple).second) {
      collected_.push_back(oid);
      tuples_.push_back(std::move(tuple));
      if (memory_limit_ != 0 && collected_.size() * 24 > memory_limit_) return Fail(STS_KVS_QUOTAEXCEEDED);
    }
  } else if (FirstCollection(oid)) {
    collected_.push_back(oid);
    if (memory_limit_ != 0 && collected_.size() * 12 > memory_limit_) return Fail(STS_KVS_QUOTAEXCEEDED);
    if (stop_at_limit_ && limit_ > 0 && static_cast<int64_t>(collected_.size()) >= limit_ + offset_) stop_ = true;
  }
  Step(node.next, k);
}

bool PlanRun::FirstCollection(kvstore::Oid oid) {
  if (collected_ascending_) {
    if (collected_.empty() || oid > collected_.back()) return true;
    if (std::binary_search(collected_.begin(), collected_.end(), oid)) return false;
    collected_ascending_ = false;
    seen_.insert(collected_.begin(), collected_.end());
  }
  return seen_.insert(oid).second;
}

Tuple PlanRun::BoundTuple(uint32_t f) const {
  Tuple tuple;
  for (uint32_t r = 0; r < kWireRegisters; ++r) {
    if (bound_[r] && r != f) tuple.push_back({r, words_[r]});
  }
  return tuple;
}

PlanRun::TupleScope::TupleScope(PlanRun& run, const Tuple* tuple) : run_(run) {
  if (tuple == nullptr) return;
  for (const RowBinding& b : *tuple) {
    saved_.push_back({{b.reg, run_.words_[b.reg]}, run_.bound_[b.reg]});
    run_.words_[b.reg] = b.oid;
    run_.bound_[b.reg] = true;
  }
}

PlanRun::TupleScope::~TupleScope() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    run_.words_[it->first.reg] = it->first.oid;
    run_.bound_[it->first.reg] = it->second;
  }
}

void PlanRun::PassValue(uint32_t r, uint32_t next, const Continuation* k) {
  last_value_ = r;
  values_.SetPending(r, false);
  Step(next, k);
  values_.SetPending(r, true);
}

void PlanRun::Variable(const PlanNode& node, const Continuation* k) {
  uint32_t r = 0;
  reader_.UWord(node.offset + kVariableRegister, &r);
  if (!values_.Valid(r)) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (!values_.Pending(r)) return Step(node.next, k);
  PassValue(r, node.next, k);
}

KvStatus PlanRun::StoredValues(kvstore::Oid oid, const AttributeValueList** values) {
  if (oid != values_of_ || oid == 0) {
    values_of_ = 0;
    std::string_view block;
    if (!AheadBlock(oid, &block)) {
      const KvStatus st = store_.ReadObject(view_, oid, &stored_object_);
      if (!KV_STS_SUCCESS(st)) return st;
      block = stored_object_.attributes;
    }
    if (!DecodeAttributeBlock(block, reader_.swap(), &stored_)) return Failure(STS_KVS_DATABASEDAMAGED);
    values_of_ = oid;
  }
  *values = &stored_;
  return kSuccess;
}

KvStatus PlanRun::TakeTextEncoding(uint32_t attribute, SqlValue* cell) {
  if (cell->workingType != sqltype::kString) return kSuccess;
  auto known = text_encodings_.find(attribute);
  if (known == text_encodings_.end()) {
    std::vector<kvstore::Oid> predefined;
    KvStatus st = store_.MetaSchemaIds(view_, &predefined);
    if (!KV_STS_SUCCESS(st)) return st;
    if (predefined.size() <= std::max(kMetaAttributeType, kMetaCharacterEncoding)) {
      return Failure(STS_KVS_DATABASEDAMAGED);
    }
    // The type's KvCharacterEncoding, 8-bit when it has none (its default).
    int32_t encoding = sqltype::kEncoding8Bit;
    std::vector<kvstore::Oid> types;
    st = Successors(attribute, predefined[kMetaAttributeType], &types);
    if (!KV_STS_SUCCESS(st)) return st;
    if (!types.empty()) {
      kvstore::StoredObject type;
      st = store_.ReadObject(view_, types.front(), &type);
      if (!KV_STS_SUCCESS(st)) return st;
      AttributeValueList values;
      if (!DecodeAttributeBlock(type.attributes, reader_.swap(), &values)) return Failure(STS_KVS_DATABASEDAMAGED);
      SqlValue code;
      st = StoredValueCell(values.Find(predefined[kMetaCharacterEncoding]), reader_.swap(), 0, 0, Large(), &code);
      if (!KV_STS_SUCCESS(st)) return st;
      if (code.workingType == sqltype::kLong) encoding = static_cast<int32_t>(code.getLong());
    }
    known = text_encodings_.emplace(attribute, encoding).first;
  }
  cell->encoding = known->second == sqltype::kEncodingUtf16 ? sqltype::kEncodingUtf16 : sqltype::kEncoding8Bit;
  return kSuccess;
}

bool PlanRun::AheadBlock(kvstore::Oid oid, std::string_view* block) {
  ReadAhead& a = ahead_;
  if (a.list == nullptr || view_.txn() != nullptr || a.position >= a.list->size() || (*a.list)[a.position] != oid) {
    return false;
  }
  const bool follows = a.last_list == a.list && a.position == a.last_position + 1;
  a.last_list = a.list;
  a.last_position = a.position;
  size_t at = a.position - a.first;
  if (a.position < a.first || at >= a.oids.size() || a.oids[at] != oid) {
    // Read ahead only for a loop that has read the row before this one too.
    if (!follows) return false;
    const size_t count = std::min(ReadAhead::kBatch, a.list->size() - a.position);
    a.oids.assign(a.list->begin() + static_cast<ptrdiff_t>(a.position),
                  a.list->begin() + static_cast<ptrdiff_t>(a.position + count));
    a.first = a.position;
    if (!KV_STS_SUCCESS(store_.ReadAttributeBlocks(view_, a.oids.data(), count, &a.blocks, &a.spans))) {
      a.oids.clear();
      return false;
    }
    at = 0;
  }
  const auto [begin, end] = a.spans[at];
  if (begin == kvstore::Store::kUnreadBlock) return false;  // read alone, for its answer
  *block = std::string_view(a.blocks).substr(begin, end - begin);
  return true;
}

void PlanRun::Attribute(const PlanNode& node, const Continuation* k) {
  uint32_t result = 0, default_register = 0, attribute = 0;
  uint8_t precision = 0, scale = 0;
  reader_.UWord(node.offset + kAttributeResult, &result);
  reader_.UWord(node.offset + kAttributeDefault, &default_register);
  reader_.UWord(node.offset + kAttributeId, &attribute);
  reader_.Byte(node.offset + kAttributePrecision, &precision);
  reader_.Byte(node.offset + kAttributeScale, &scale);
  if (!values_.Valid(result)) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (!values_.Pending(result)) return Step(node.next, k);
  uint32_t oid = 0;
  if (!NodeObject(node, &oid)) return;
  const AttributeValueList* stored = nullptr;
  KvStatus st = StoredValues(oid, &stored);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  SqlValue* cell = values_.ValueOrNew(result);
  const AttributeView* found = stored->Find(attribute);
  if (found == nullptr && values_.Value(default_register) != nullptr) {
    st = values_.CopyConstant(default_register, cell);
  } else {
    st = StoredValueCell(found, reader_.swap(), precision, scale, Large(), cell);
  }
  if (KV_STS_SUCCESS(st)) st = TakeTextEncoding(attribute, cell);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  cell->setObject(oid);
  cell->attribute = attribute;
  PassValue(result, node.next, k);
}

void PlanRun::ClassPseudoColumn(const PlanNode& node, const Continuation* k) {
  uint32_t result = 0;
  reader_.UWord(node.offset + kAttributeResult, &result);
  if (!values_.Valid(result)) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (!values_.Pending(result)) return Step(node.next, k);
  uint32_t oid = 0;
  if (!NodeObject(node, &oid)) return;
  std::vector<kvstore::Oid> classes;
  kvstore::Oid missing = 0;
  KvStatus st = store_.ObjectClasses(view_, {oid}, &classes, &missing);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  SqlValue* cell = values_.ValueOrNew(result);
  if (node.opcode == kOpClassIdText) {
    st = cell->setOidText(classes.at(0));
  } else {
    std::vector<kvstore::Oid> predefined;
    const AttributeValueList* stored = nullptr;
    st = store_.MetaSchemaIds(view_, &predefined);
    if (KV_STS_SUCCESS(st) && predefined.size() <= kMetaName) st = Failure(STS_KVS_DATABASEDAMAGED);
    if (KV_STS_SUCCESS(st)) st = StoredValues(classes.at(0), &stored);
    if (KV_STS_SUCCESS(st)) {
      st = StoredValueCell(stored->Find(predefined[kMetaName]), reader_.swap(), 0, 0, Large(), cell);
    }
  }
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  PassValue(result, node.next, k);
}

KvStatus PlanRun::Successors(kvstore::Oid oid, uint32_t relationship, std::vector<kvstore::Oid>* out) {
  out->clear();
  kvstore::StoredObject object;
  const KvStatus st = store_.ReadObject(view_, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  Relationships relationships;
  if (!relationships.Decode(object.relationships, reader_.swap())) return Failure(STS_KVS_DATABASEDAMAGED);
  for (const auto& [id, oids] : relationships.items) {
    if (id == relationship) out->assign(oids.begin(), oids.end());
  }
  return kSuccess;
}

KvStatus PlanRun::Predecessors(kvstore::Oid oid, uint32_t relationship, std::vector<kvstore::Oid>* out) {
  out->clear();
  std::vector<kvstore::Oid> predefined;
  KvStatus st = store_.MetaSchemaIds(view_, &predefined);
  if (!KV_STS_SUCCESS(st)) return st;
  if (predefined.size() <= std::max(kMetaSubclasses, kMetaRelationshipOf)) return Failure(STS_KVS_DATABASEDAMAGED);
  // The declaring classes, then every subclass below them, each once.
  std::vector<kvstore::Oid> classes;
  st = Successors(relationship, predefined[kMetaRelationshipOf], &classes);
  std::set<kvstore::Oid> seen(classes.begin(), classes.end());
  for (size_t i = 0; i < classes.size() && KV_STS_SUCCESS(st); ++i) {
    std::vector<kvstore::Oid> subclasses;
    st = Successors(classes[i], predefined[kMetaSubclasses], &subclasses);
    for (kvstore::Oid sub : subclasses) {
      if (seen.insert(sub).second) classes.push_back(sub);
    }
  }
  for (size_t i = 0; i < classes.size() && KV_STS_SUCCESS(st); ++i) {
    std::vector<kvstore::Oid> instances, successors;
    st = store_.ClassInstances(view_, classes[i], &instances);
    for (size_t j = 0; j < instances.size() && KV_STS_SUCCESS(st); ++j) {
      if (const KvStatus why = CheckInterruption(); why != 0) return why;
      st = Successors(instances[j], relationship, &successors);
      if (std::find(successors.begin(), successors.end(), oid) != successors.end()) out->push_back(instances[j]);
    }
  }
  return st;
}

// 4: from a bound source, each successor (or, with the outer flag, one row of target 0
// when there is none); from a bound target, its predecessors through the inverse; both
// bound, a membership test. A step whose source is its target is an identity step: the
// relationship word names the object.
void PlanRun::Navigate(const PlanNode& node, const Continuation* k) {
  uint32_t source = 0, target = 0, relationship = 0, inverse = 0;
  int32_t outer = 0;
  reader_.UWord(node.offset + kNavigateSource, &source);
  reader_.UWord(node.offset + kNavigateTarget, &target);
  reader_.Word(node.offset + kNavigateOuter, &outer);
  reader_.UWord(node.offset + kNavigateRelationship, &relationship);
  reader_.UWord(node.offset + kNavigateInverse, &inverse);
  if (source >= kWireRegisters || target >= kWireRegisters) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (source == target) {
    if (!Bound(source)) return Deliver(source, {relationship}, node.next, k);
    // A step that names a value register is a column of the register's own object (OID,
    // REF): its value is that object. Otherwise the row passes on a match only.
    uint16_t value = 0;
    reader_.Half(node.offset + kNavigateValue, &value);
    if (value != 0) {
      if (!values_.Valid(value)) return Fail(STS_KVS_SQLRUNTIMEERR);
      SetObjectValue(values_.ValueOrNew(value), words_[source], value);
      return PassValue(value, node.next, k);
    }
    if (words_[source] == relationship) Step(node.next, k);
    return;
  }
  std::vector<kvstore::Oid> found;
  if (!Bound(source)) {
    if (!Bound(target)) return Fail(STS_KVS_SQLRUNTIMEERR);
    // Predecessors are read through the inverse relationship, or else found among the
    // instances of the classes that may hold the relationship.
    const KvStatus st = inverse != 0 ? Successors(words_[target], inverse, &found)
                                     : Predecessors(words_[target], relationship, &found);
    if (!KV_STS_SUCCESS(st)) return Fail(st);
    return Deliver(source, found, node.next, k);
  }
  // An outer navigation's source without successors (0) leads nowhere.
  const KvStatus st = words_[source] != 0 ? Successors(words_[source], relationship, &found) : kSuccess;
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  if (Bound(target)) {
    if (std::find(found.begin(), found.end(), words_[target]) != found.end()) Step(node.next, k);
    return;
  }
  if (found.empty() && outer != 0) found.push_back(0);
  uint32_t number = 0;
  reader_.UWord(node.offset + kNavigateNumber, &number);
  const bool tracked = outer != 0 && number < kWireRegisters;
  if (tracked) outer_navigations_.push_back(number);
  Bind(target);
  for (size_t i = 0; i < found.size() && !stop_; ++i) {
    words_[target] = found[i];
    if (number < kWireRegisters) last_element_[number] = i + 1 == found.size() ? 1 : 0;
    Step(node.next, k);
  }
  Unbind(target);
  if (tracked) outer_navigations_.pop_back();
}

bool PlanRun::EndObjects(const InverseEnd& end, std::vector<kvstore::Oid>* out) {
  out->clear();
  if (end.value == 0) {
    uint32_t oid = 0;
    if (!Object(end.object, &oid)) return false;
    const KvStatus st = Successors(oid, end.relationship, out);
    if (!KV_STS_SUCCESS(st)) Fail(st);
    return KV_STS_SUCCESS(st);
  }
  const SqlValue* v = values_.Valid(end.value) && !values_.Pending(end.value) ? values_.Value(end.value) : nullptr;
  if (v == nullptr) {
    Fail(STS_KVS_SQLRUNTIMEERR);
    return false;
  }
  if (v->workingType == sqltype::kOid) {
    if (v->payload.oid != 0) out->push_back(v->payload.oid);
  } else if (v->workingType == sqltype::kOidList) {
    for (KvOid oid : sqlObjectIds(v)) out->push_back(oid);
  } else if (v->workingType != sqltype::kNull) {
    Fail(STS_KVS_SQLRUNTIMEERR);
    return false;
  }
  return true;
}

bool PlanRun::InverseCandidates(const InverseEnd& open, int32_t mode, const std::vector<kvstore::Oid>& other,
                                std::vector<kvstore::Oid>* out) {
  out->clear();
  KvStatus st = kSuccess;
  if (open.inverse != 0 && mode != kInverseAll && mode != kInverseNone && mode != kInverseSomeNotIn) {
    // Only objects linked to one of the other end's objects can share one with it.
    std::unordered_set<kvstore::Oid> seen;
    for (kvstore::Oid oid : other) {
      std::vector<kvstore::Oid> linked;
      st = Successors(oid, open.inverse, &linked);
      if (!KV_STS_SUCCESS(st)) break;
      for (kvstore::Oid candidate : linked) {
        if (seen.insert(candidate).second) out->push_back(candidate);
      }
    }
  } else if (!open.classes.empty()) {
    for (kvstore::Oid cls : open.classes) {
      std::vector<kvstore::Oid> instances;
      st = store_.ClassInstances(view_, cls, &instances);
      if (!KV_STS_SUCCESS(st)) break;
      out->insert(out->end(), instances.begin(), instances.end());
    }
  } else {
    // Neither an inverse nor a class to search.
    st = STS_KVS_SQLRUNTIMEERR;
  }
  if (!KV_STS_SUCCESS(st)) Fail(st);
  return KV_STS_SUCCESS(st);
}

// 27: whether some of end A's objects are not among end B's (mode 0), or whether every
// one (1), some (2) or none (3) of them are. An end is a path (an object register and
// its relationship) or a value register holding an object or an object-id list. A path
// end whose object register is unbound is bound to each object that passes: found
// through its relationship's inverse when there is one and the mode asks for a shared
// object, else among the instances of the end's classes.
void PlanRun::InverseNavigate(const PlanNode& node, const Continuation* k) {
  int32_t mode = 0;
  reader_.Word(node.offset + kInverseMode, &mode);
  InverseEnd ends[2];
  uint32_t class_at = kInverseClasses;
  for (int e = 0; e < 2; ++e) {
    uint32_t count = 0;
    reader_.UWord(node.offset + kInverseObject[e], &ends[e].object);
    reader_.UWord(node.offset + kInverseValue[e], &ends[e].value);
    reader_.UWord(node.offset + kInverseClassCount[e], &count);
    reader_.UWord(node.offset + kInverseRelationship[e], &ends[e].relationship);
    reader_.UWord(node.offset + kInverseInverse[e], &ends[e].inverse);
    if (count > kWireRegisters || !NodeClasses(node, class_at, count, &ends[e].classes)) {
      return Fail(STS_KVS_SQLRUNTIMEERR);
    }
    class_at += 4 * count;
    if (ends[e].value == 0 && ends[e].object >= kWireRegisters) return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const auto passes = [mode](const std::vector<kvstore::Oid>& a, const std::vector<kvstore::Oid>& b) {
    const std::unordered_set<kvstore::Oid> in_b(b.begin(), b.end());
    const size_t found = static_cast<size_t>(std::count_if(a.begin(), a.end(), [&](kvstore::Oid o) { return in_b.count(o) != 0; }));
    if (mode == kInverseAll) return found == a.size();
    if (mode == kInverseSomeNotIn) return found < a.size();
    if (mode == kInverseNone) return found == 0;
    return found != 0;
  };
  const auto open = [this](const InverseEnd& end) { return end.value == 0 && !Bound(end.object); };
  std::vector<kvstore::Oid> objects[2];
  if (!open(ends[0]) && !open(ends[1])) {
    if (!EndObjects(ends[0], &objects[0]) || !EndObjects(ends[1], &objects[1])) return;
    if (passes(objects[0], objects[1])) Step(node.next, k);
    return;
  }
  if (open(ends[0]) && open(ends[1])) return Fail(STS_KVS_SQLRUNTIMEERR);
  const int free_end = open(ends[0]) ? 0 : 1;
  const InverseEnd& end = ends[free_end];
  if (!EndObjects(ends[1 - free_end], &objects[1 - free_end])) return;
  std::vector<kvstore::Oid> candidates, passing;
  if (!InverseCandidates(end, mode, objects[1 - free_end], &candidates)) return;
  for (kvstore::Oid candidate : candidates) {
    KvStatus st = Successors(candidate, end.relationship, &objects[free_end]);
    if (!KV_STS_SUCCESS(st)) return Fail(st);
    if (passes(objects[0], objects[1])) passing.push_back(candidate);
  }
  Deliver(end.object, passing, node.next, k);
}

// 83 collects the source object into the result (a source of 0 adds nothing), passing
// the row on once the path is whole; 84 to 87 combine two object-id lists.
void PlanRun::SetOperation(const PlanNode& node, const Continuation* k) {
  int32_t source = -1, first = -1, second = -1, navigation = -1;
  uint32_t result = 0;
  reader_.Word(node.offset + kSetSource, &source);
  reader_.Word(node.offset + kSetFirst, &first);
  reader_.Word(node.offset + kSetSecond, &second);
  reader_.UWord(node.offset + kSetResult, &result);
  reader_.Word(node.offset + kSetNavigation, &navigation);
  if (!values_.Valid(result)) return Fail(STS_KVS_SQLRUNTIMEERR);
  SqlValue* r = values_.ValueOrNew(result);
  if (node.opcode == kOpCollect) {
    if (source < 0 || source >= static_cast<int32_t>(kWireRegisters)) return Fail(STS_KVS_SQLRUNTIMEERR);
    const kvstore::Oid object = Bound(static_cast<uint32_t>(source)) ? words_[source] : 0;
    if (object != 0) {
      std::vector<KvOid> ids = sqlObjectIds(r);
      ids.push_back(object);
      sqlStoreObjectIds(r, ids);
    }
    // The path's objects are all there once its navigation, and every outer navigation
    // running around it, has delivered its last successor; the row then goes on with
    // them, and the next row collects its own.
    const bool path_done = navigation < 0 || navigation >= static_cast<int32_t>(kWireRegisters) ||
                           last_element_[navigation] != 0;
    const bool outer_done = std::all_of(outer_navigations_.begin(), outer_navigations_.end(),
                                        [this](uint32_t number) { return last_element_[number] != 0; });
    if (!path_done || !outer_done) return;
    r->workingType = sqltype::kOidList;
    PassValue(result, node.next, k);
    sqlStoreObjectIds(values_.ValueOrNew(result), {});
    return;
  } else {
    const auto operand = [this](int32_t reg) {
      return reg >= 0 ? values_.Value(static_cast<uint32_t>(reg)) : nullptr;
    };
    sqlStoreObjectIds(r, sqlCombineObjectLists(node.opcode, sqlObjectIds(operand(first)), sqlObjectIds(operand(second))));
  }
  r->workingType = sqltype::kOidList;
  PassValue(result, node.next, k);
}

bool PlanRun::NodeClasses(const PlanNode& node, uint32_t at, uint32_t count,
                          std::vector<kvstore::Oid>* classes) const {
  if (uint64_t{at} + 4ull * count > node.next - node.offset) return false;
  classes->resize(count);
  for (uint32_t i = 0; i < count; ++i) reader_.UWord(node.offset + at + 4 * i, &(*classes)[i]);
  return true;
}

// 28-30: the index's objects inside the node's key range (of the node's classes when
// it lists any), each bound in turn for the row sub-list, which holds every predicate
// of the query (the range is never narrower than they); with the register bound the
// row sub-list runs once. Either way the rows go on with the rest of the node's own list.
// The objects include those of the transaction whose entries the unique index refused at
// a commit: the transaction holds them, and the row sub-list tests each one's values.
void PlanRun::IndexScan(const PlanNode& node, const Continuation* k) {
  uint32_t rows = 0, reg = 0, count = 0, index = 0;
  int32_t direction = 1;
  reader_.UWord(node.offset + kIndexRowList, &rows);
  reader_.UWord(node.offset + kIndexObject, &reg);
  reader_.Word(node.offset + kIndexDirection, &direction);
  reader_.UWord(node.offset + kIndexClassCount, &count);
  reader_.UWord(node.offset + kIndexId, &index);
  std::vector<kvstore::Oid> classes;
  if (reg >= kWireRegisters || rows <= node.offset || !NodeClasses(node, kIndexClasses, count, &classes)) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const Continuation rest{node.next, k};
  if (Bound(reg)) return Step(rows, &rest);
  kvs_key_dsc dsc{};
  bool unique = false;
  KvStatus st = store_.IndexDescriptor(view_, index, &dsc, &unique);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  CriterionBounds criteria[kIndexCriteria];
  for (uint32_t i = 0; i < kIndexCriteria; ++i) {
    CriterionBounds& c = criteria[i];
    int32_t low = -1, high = -1;
    reader_.Byte(node.offset + kIndexLowModes + i, &c.low_mode);
    reader_.Byte(node.offset + kIndexHighModes + i, &c.high_mode);
    reader_.Word(node.offset + kIndexLowRegisters + 4 * i, &low);
    reader_.Word(node.offset + kIndexHighRegisters + 4 * i, &high);
    reader_.Byte(node.offset + kIndexKeyTypes + i, &c.value_type);
    reader_.Byte(node.offset + kIndexScales + i, &c.scale);
    // A bound whose register holds no value yet leaves its criterion open.
    const auto valued = [this](int32_t r) -> const SqlValue* {
      return r >= 0 && !values_.Pending(static_cast<uint32_t>(r)) ? values_.Value(static_cast<uint32_t>(r)) : nullptr;
    };
    c.low = valued(low);
    c.high = valued(high);
  }
  std::vector<kvstore::IndexEntry> entries;
  st = store_.IndexScanForQuery(view_, index, IndexBoundsOf(dsc, criteria, kIndexCriteria), direction < 0, classes,
                                &entries);
  if (!KV_STS_SUCCESS(st) && st != STS_KVS_IDXKEYNOTFOUND && st != Failure(STS_KVS_IDXKEYNOTFOUND)) return Fail(st);
  std::vector<kvstore::Oid> oids;
  oids.reserve(entries.size());
  std::unordered_set<kvstore::Oid> once;
  for (const kvstore::IndexEntry& e : entries) {
    // An object with several keys (a list criterion) is bound once.
    if (once.insert(e.oid).second) oids.push_back(e.oid);
  }
  Deliver(reg, oids, rows, &rest);
}

// 6/7/31/32: entry-point dictionary lookups by the key register's text, which the
// dictionary's own key maker turns into its keys (31/32 carry a translated pattern,
// matched against the keys). Unbound, 6/31 bind each object with a matching entry and
// 7/32 each object of the classes without one; bound, 6/31 pass the row once per
// matching entry and 7/32 when none matches.
void PlanRun::EntryPointScan(const PlanNode& node, const Continuation* k) {
  uint32_t reg = 0, key_register = 0, count = 0, attribute = 0;
  reader_.UWord(node.offset + kEntryObject, &reg);
  reader_.UWord(node.offset + kEntryKey, &key_register);
  reader_.UWord(node.offset + kEntryClassCount, &count);
  reader_.UWord(node.offset + kEntryAttribute, &attribute);
  std::vector<kvstore::Oid> classes;
  if (reg >= kWireRegisters || !NodeClasses(node, kEntryClasses, count, &classes)) return Fail(STS_KVS_SQLRUNTIMEERR);
  const SqlValue* key = values_.Value(key_register);
  if (key == nullptr || key->workingType != sqltype::kString) return Fail(STS_KVS_SQLRUNTIMEERR);
  kvstore::EntryPointOptions options;
  KvStatus st = store_.EntryPointOptionsOf(view_, attribute, &options);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  const bool pattern = node.opcode == kOpEntryPointLike || node.opcode == kOpEntryPointNotLike;
  const bool negate = node.opcode == kOpEntryPointNotEqual || node.opcode == kOpEntryPointNotLike;
  std::string text(reinterpret_cast<const char*>(key->textBytes()), key->byteLength);
  // Matches, once per matching entry.
  std::vector<kvstore::Oid> matches;
  if (pattern) {
    if (!options.case_sensitive) {
      for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    std::vector<kvstore::EntryPointEntry> entries;
    st = store_.EntryPointScan(view_, attribute, std::nullopt, std::nullopt, false, classes, &entries);
    if (!KV_STS_SUCCESS(st) && st != Failure(STS_KVS_KEYNOTFOUND) && st != STS_KVS_KEYNOTFOUND) return Fail(st);
    for (const kvstore::EntryPointEntry& e : entries) {
      if (sqlLikeMatches(reinterpret_cast<const uint8_t*>(e.key.data()), static_cast<uint32_t>(e.key.size()),
                         reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()))) {
        matches.push_back(e.oid);
      }
    }
  } else {
    AttributeValue value;
    value.type = sqltype::kString;
    value.header = static_cast<int32_t>(text.size());
    value.body = text;
    for (const std::string& entry : EntryPointKeysOf(value, static_cast<int>(options.make_entry_kind),
                                                     static_cast<int>(options.encoding), options.case_sensitive,
                                                     reader_.swap(), Large())) {
      std::vector<kvstore::Oid> found;
      st = store_.EntryPointLookup(view_, attribute, entry, classes, &found);
      if (KV_STS_SUCCESS(st)) matches.insert(matches.end(), found.begin(), found.end());
    }
  }
  if (Bound(reg)) {
    const auto n = std::count(matches.begin(), matches.end(), words_[reg]);
    if (negate) {
      if (n == 0) Step(node.next, k);
      return;
    }
    for (auto i = n; i > 0 && !stop_; --i) Step(node.next, k);
    return;
  }
  std::vector<kvstore::Oid> deliver;
  std::unordered_set<kvstore::Oid> matched(matches.begin(), matches.end());
  if (!negate) {
    for (kvstore::Oid oid : matches) {
      if (matched.erase(oid) != 0) deliver.push_back(oid);  // each object once
    }
  } else {
    for (kvstore::Oid cls : classes) {
      std::vector<kvstore::Oid> instances;
      st = store_.ClassInstances(view_, cls, &instances);
      if (!KV_STS_SUCCESS(st)) return Fail(st);
      for (kvstore::Oid oid : instances) {
        if (matched.count(oid) == 0) deliver.push_back(oid);
      }
    }
  }
  Deliver(reg, deliver, node.next, k);
}

bool PlanRun::RowReaches(uint32_t list, uint32_t f, kvstore::Oid oid, uint32_t* value, const Arrival* arrival) {
  const bool was_bound = f < kWireRegisters && bound_[f];
  const uint32_t was = f < kWireRegisters ? words_[f] : 0;
  if (f < kWireRegisters) {
    bound_[f] = true;
    words_[f] = oid;
  }
  // A list run inside another captured list (an aggregate's arguments inside HAVING)
  // leaves the outer list's capture as it found it.
  const bool outer_reached = reached_;
  const Arrival* outer_arrival = arrival_;
  reached_ = false;
  arrival_ = arrival;
  last_value_ = kWireRegisters;
  const Continuation capture{kCaptureRow, nullptr};
  Step(list, &capture);
  arrival_ = outer_arrival;
  if (value != nullptr) *value = last_value_;
  if (f < kWireRegisters) {
    bound_[f] = was_bound;
    words_[f] = was;
  }
  const bool reached = reached_;
  reached_ = outer_reached;
  return reached && !stop_;
}

bool PlanRun::LastNode(uint32_t list, PlanNode* last) const {
  bool any = false;
  for (uint32_t at = list;;) {
    PlanNode node;
    if (!KV_STS_SUCCESS(reader_.Node(at, &node)) || node.opcode == kOpEndOfList) return any;
    *last = node;
    any = true;
    at = node.next;
  }
}

bool IsRowAggregate(int32_t opcode) { return opcode >= kOpMin && opcode <= kOpCountRows; }

// 81: the aggregate of the argument list's value over every object of the current
// group; 82: the group's object count. The argument list may end with the row
// aggregate itself (its operand the argument): the group folds that operand here, and
// the node, which would fold every row of the run, is not run.
void PlanRun::AggregateQuery(const PlanNode& node, const Continuation* k) {
  AggregateFold fold;
  if (!BeginFold(node, &fold)) return;
  SqlValue* cell = values_.ValueOrNew(fold.result);
  if (node.opcode == kOpRowCountQuery) {
    cell->initLong(static_cast<int64_t>(group_.Size()), sqltype::kInteger, fold.result);
    return PassValue(fold.result, node.next, k);
  }
  cell->setNull();
  const AggregateFold* folded = Folded(node.offset);
  if (folded != nullptr) {
    // Folded with the other groups' in one pass over the rows.
    if (!IsNullValue(&folded->cell)) sqlCopyScalar(cell, &folded->cell);
    if (fold.function == kOpCountRows) cell->initLong(folded->rows, sqltype::kInteger, fold.result);
    return PassValue(fold.result, node.next, k);
  }
  // The group's rows (kept apart: the fold may project groups of its own).
  std::vector<kvstore::Oid> group;
  std::vector<const Tuple*> tuples;
  group_.Members(&group, &tuples);
  for (size_t member = 0; member < group.size(); ++member) {
    // A join's row is read with the objects its tuple linked.
    const TupleScope linked(*this, member < tuples.size() ? tuples[member] : nullptr);
    if (!FoldRow(&fold, group[member], cell)) return;
  }
  if (fold.function == kOpCountRows) cell->initLong(fold.rows, sqltype::kInteger, fold.result);
  PassValue(fold.result, node.next, k);
}

bool PlanRun::BeginFold(const PlanNode& node, AggregateFold* fold) {
  reader_.Half(node.offset + kAggregateQueryResult, &fold->result);
  reader_.Half(node.offset + kAggregateQueryFunction, &fold->function);
  // The FROM register travels in the client's own order.
  if (node.offset + kAggregateQueryFrom + 2 > reader_.area_size()) {
    Fail(STS_KVS_SQLRUNTIMEERR);
    return false;
  }
  memcpy(&fold->from, reader_.area() + node.offset + kAggregateQueryFrom, 2);
  if (!values_.Valid(fold->result)) {
    Fail(STS_KVS_SQLRUNTIMEERR);
    return false;
  }
  fold->arguments = node.offset + kAggregateQueryArguments;
  if (node.opcode != kOpRowCountQuery && LastNode(fold->arguments, &fold->last) && IsRowAggregate(fold->last.opcode)) {
    fold->trailing = true;
    reader_.Word(fold->last.offset + kFunctionOperands, &fold->operand);
  }
  return true;
}

bool PlanRun::FoldRow(AggregateFold* fold, kvstore::Oid oid, SqlValue* cell) {
  const uint32_t outer_capture = capture_at_;
  capture_at_ = fold->trailing ? fold->last.offset : kCaptureRow;
  const Arrival arrival{fold, cell};
  RowReaches(fold->arguments, fold->from, oid, nullptr, &arrival);
  capture_at_ = outer_capture;
  return !stop_;
}

void PlanRun::FoldArrival(const Arrival& arrival) {
  AggregateFold* fold = arrival.fold;
  SqlValue* cell = arrival.cell;
  uint32_t value = last_value_;
  if (fold->trailing) value = fold->operand >= 0 ? static_cast<uint32_t>(fold->operand) : kWireRegisters;
  const SqlValue* v = values_.Value(value);
  if (fold->function == kOpCountRows) {
    // COUNT(*) counts every row; COUNT(a) the rows whose a is not NULL.
    const bool every = fold->trailing && fold->operand < 0;
    if (every || (v != nullptr && v->workingType != sqltype::kNull)) ++fold->rows;
    return;
  }
  // The row's value is folded as it is, unless it is the result being folded into.
  SqlValue copy;
  if (v != nullptr && (v == cell || v == &fold->running)) {
    sqlCopyScalar(&copy, v);
    v = &copy;
  }
  const KvStatus st = sqlAccumulate(fold->function, cell, &fold->running, &fold->count, v);
  if (!KV_STS_SUCCESS(st)) EvaluationFailed(st, SqlValueFault{});
}

namespace {

// Groups times aggregate queries a projection folds in one pass at most (each fold holds
// a few hundred bytes); beyond, each group folds its own.
constexpr size_t kMostGroupFolds = 1 << 16;

// Whether a node of an aggregate's argument list only computes from the row: reads its
// values, compares, computes, calls a function (the row aggregate itself only at the
// end, where the query folds its operand).
bool ReadsTheRowOnly(int32_t opcode, bool last) {
  if (IsRowAggregate(opcode)) return last;
  return (opcode >= kOpEqual && opcode <= kOpNotLike) || opcode == kOpIn || opcode == kOpNotIn ||
         opcode == kOpArithmetic || opcode == kOpAttribute || opcode == kOpVariable ||
         (opcode >= kOpElementCount && opcode <= kOpLikePattern && opcode != kOpRef);
}

}  // namespace

std::unique_ptr<PlanRun::GroupFolds> PlanRun::PrepareFolds(const std::vector<uint32_t>& lists) {
  auto folds = std::make_unique<GroupFolds>();
  for (uint32_t list : lists) {
    for (uint32_t at = list;;) {
      PlanNode node;
      if (!KV_STS_SUCCESS(reader_.Node(at, &node)) || node.opcode == kOpEndOfList) break;
      at = node.next;
      if (node.opcode != kOpAggregateQuery || folds->by_node.count(node.offset) != 0) continue;
      bool pure = true;
      for (uint32_t arg = node.offset + kAggregateQueryArguments; pure;) {
        PlanNode a;
        if (!KV_STS_SUCCESS(reader_.Node(arg, &a))) pure = false;
        if (!pure || a.opcode == kOpEndOfList) break;
        PlanNode after;
        const bool last = KV_STS_SUCCESS(reader_.Node(a.next, &after)) && after.opcode == kOpEndOfList;
        pure = ReadsTheRowOnly(a.opcode, last);
        arg = a.next;
      }
      if (!pure) continue;
      folds->queries.push_back(node);
      folds->of_query.push_back(&folds->by_node[node.offset]);
    }
  }
  return folds->queries.empty() ? nullptr : std::move(folds);
}

bool PlanRun::FoldInto(std::unique_ptr<GroupFolds>* folds, size_t group, kvstore::Oid oid) {
  GroupFolds& f = **folds;
  if (group == f.groups) {
    if ((f.groups + 1) * f.queries.size() > kMostGroupFolds) {
      folds->reset();
      return true;
    }
    ++f.groups;
    for (size_t q = 0; q < f.queries.size(); ++q) {
      if (!BeginFold(f.queries[q], &f.of_query[q]->emplace_back())) return false;
    }
  }
  for (size_t q = 0; q < f.queries.size(); ++q) {
    AggregateFold& fold = (*f.of_query[q])[group];
    if (fold.failed) continue;
    const KvStatus status = status_;
    const uint32_t reply_status = reply_status_;
    if (FoldRow(&fold, oid, &fold.cell)) continue;
    if (status_ == status && reply_status_ == reply_status) return false;  // the run stops
    // The failure is the group's to meet where its projection would: it folds again.
    status_ = status;
    reply_status_ = reply_status;
    stop_ = false;
    fold.failed = true;
  }
  return true;
}

const PlanRun::AggregateFold* PlanRun::Folded(uint32_t node) const {
  if (folds_ == nullptr || group_.index >= folds_->groups) return nullptr;
  auto found = folds_->by_node.find(node);
  if (found == folds_->by_node.end()) return nullptr;
  const AggregateFold& fold = found->second[group_.index];
  return fold.failed ? nullptr : &fold;
}

void PlanRun::SubListAggregate(const PlanNode& node, const Continuation* k) {
  uint16_t result = 0;
  reader_.Half(node.offset + kSubListResult, &result);
  if (!values_.Valid(result) || node.offset + kSubList >= node.next) return Fail(STS_KVS_SQLRUNTIMEERR);
  // Rows reaching the sub-list's end only fold. Within the list of an aggregate of all rows
  // its row aggregates keep their running state, so the result folds every row of the
  // run; anywhere else each arrival folds its own walk from fresh.
  if (!folding_run_) {
    running_.erase(running_.lower_bound(node.offset + kSubList), running_.lower_bound(node.next));
    StartSubListFold(result);
  }
  const uint32_t outer_capture = capture_at_;
  const bool outer_reached = reached_;
  const Arrival* outer_arrival = arrival_;
  capture_at_ = kCaptureRow;
  arrival_ = nullptr;
  const Continuation capture{kCaptureRow, nullptr};
  Step(node.offset + kSubList, &capture);
  capture_at_ = outer_capture;
  reached_ = outer_reached;
  arrival_ = outer_arrival;
  if (stop_) return;
  if (values_.Value(result) == nullptr) values_.ValueOrNew(result)->setNull();
  if (!folding_run_ && !EndSubListFold(node, result)) return;
  PassValue(result, node.next, k);
}

void PlanRun::StartSubListFold(uint32_t result) {
  SqlValue* cell = values_.ValueOrNew(result);
  cell->setNull();
  cell->count = 0;
}

bool PlanRun::EndSubListFold(const PlanNode& node, uint32_t result) {
  uint16_t function = 0, type = 0;
  reader_.Half(node.offset + kSubListFunction, &function);
  reader_.Half(node.offset + kSubListResultType, &type);
  if (function != kOpListAvg) return true;
  const KvStatus st = sqlAverageOfFold(values_.ValueOrNew(result), type);
  if (KV_STS_SUCCESS(st)) return true;
  EvaluationFailed(st, SqlValueFault{});
  return false;
}

// 144: the successor list of an object as an object-id list.
void PlanRun::SuccessorList(const PlanNode& node, const Continuation* k) {
  uint16_t source = 0, result = 0;
  uint32_t relationship = 0;
  uint8_t object_source = 0;
  reader_.Half(node.offset + kSuccessorsSource, &source);
  reader_.Half(node.offset + kSuccessorsResult, &result);
  reader_.UWord(node.offset + kSuccessorsRelationship, &relationship);
  reader_.Byte(node.offset + kSuccessorsObjectSource, &object_source);
  if (!values_.Valid(result)) return Fail(STS_KVS_SQLRUNTIMEERR);
  uint32_t oid = 0;
  if (object_source == kObjectFromRegister) {
    if (!Object(source, &oid)) return;
  } else {
    const SqlValue* holder = values_.Value(source);
    if (holder == nullptr || holder->workingType != sqltype::kOid) return;
    oid = holder->payload.oid;
  }
  std::vector<kvstore::Oid> found;
  const KvStatus st = Successors(oid, relationship, &found);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  auto* ids = static_cast<KvOid*>(malloc(sizeof(KvOid) * std::max<size_t>(1, found.size())));
  if (ids == nullptr) return Fail(STS_KVS_QUOTAEXCEEDED);
  std::copy(found.begin(), found.end(), ids);
  values_.ValueOrNew(result)->initOidList(ids, static_cast<uint32_t>(found.size()), sqltype::kOidList,
                                          static_cast<int32_t>(result));
  PassValue(result, node.next, k);
}

bool PlanRun::NodeObject(const PlanNode& node, uint32_t* oid) {
  uint32_t object = 0;
  uint8_t source = 0;
  reader_.UWord(node.offset + kAttributeObject, &object);
  reader_.Byte(node.offset + kAttributeSource, &source);
  if (source == kObjectFromRegister) return Object(object, oid);
  *oid = HeldObject(values_.Value(object));
  if (*oid != 0) return true;
  // A query drops a row without an object to read from; a statement of a method body
  // or block fails on it with a null object.
  if (reader_.header().block_flag != 0) FailReply(Failure(STS_KVS_SQLNULLOBJECT));
  return false;
}

// 40 the first successor, 45 their count, 145 the n-th (the index in the extra
// register, from 1), counting only instances of the node's classes when it lists any.
void PlanRun::SuccessorValue(const PlanNode& node, const Continuation* k) {
  uint32_t result = 0, relationship = 0, classes = 0, links = 0;
  int32_t extra = 0;
  reader_.UWord(node.offset + kAttributeResult, &result);
  reader_.UWord(node.offset + kAttributeId, &relationship);
  reader_.UWord(node.offset + kAttributeClassCount, &classes);
  reader_.UWord(node.offset + kAttributeLinkCount, &links);
  reader_.Word(node.offset + kAttributeExtra, &extra);
  if (!values_.Valid(result)) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (!values_.Pending(result)) return Step(node.next, k);
  const uint64_t class_at = uint64_t{kAttributeLinks} + 4ull * links;
  if (class_at + 4ull * classes > node.next - node.offset) return Fail(STS_KVS_SQLRUNTIMEERR);
  std::vector<kvstore::Oid> found;
  KvStatus st = kSuccess;
  uint32_t oid = 0;
  if (!NodeObject(node, &oid)) return;
  st = Successors(oid, relationship, &found);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  if (classes > 0) {
    std::vector<kvstore::Oid> wanted(classes);
    for (uint32_t i = 0; i < classes; ++i) reader_.UWord(node.offset + static_cast<uint32_t>(class_at) + 4 * i, &wanted[i]);
    std::vector<kvstore::Oid> of_class;
    kvstore::Oid missing = 0;
    st = store_.ObjectClasses(view_, found, &of_class, &missing);
    if (!KV_STS_SUCCESS(st)) return Fail(st);
    std::vector<kvstore::Oid> kept;
    for (size_t i = 0; i < found.size(); ++i) {
      if (std::find(wanted.begin(), wanted.end(), of_class[i]) != wanted.end()) kept.push_back(found[i]);
    }
    found.swap(kept);
  }
  SqlValue* cell = values_.ValueOrNew(result);
  if (node.opcode == kOpCount) {
    cell->initLong(static_cast<int64_t>(found.size()), sqltype::kInteger, static_cast<int32_t>(result));
    return PassValue(result, node.next, k);
  }
  int64_t n = 1;
  if (node.opcode == kOpNthSuccessor) {
    const SqlValue* index = extra >= 0 ? values_.Value(static_cast<uint32_t>(extra)) : nullptr;
    n = index != nullptr && index->kind() == sqltype::kLong ? index->getLong() : 0;
  }
  if (n >= 1 && static_cast<uint64_t>(n) <= found.size()) {
    SetObjectValue(cell, found[static_cast<size_t>(n - 1)], result);
  } else {
    cell->setNull();
    // The n-th successor that is not there gives no row.
    if (node.opcode == kOpNthSuccessor) return;
  }
  PassValue(result, node.next, k);
}

void PlanRun::Compare(const PlanNode& node, const Continuation* k) {
  uint32_t left = 0, right = 0;
  reader_.UWord(node.offset + kCompareLeft, &left);
  reader_.UWord(node.offset + kCompareRight, &right);
  // Both operands (of a LIKE: the text and the translated pattern) must have been given
  // their values by the nodes before.
  if (!values_.Valid(left) || !values_.Valid(right) || values_.Pending(left) || values_.Pending(right)) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const SqlValue* a = values_.Value(left);
  const SqlValue* b = values_.Value(right);
  const bool passes = node.opcode == kOpLike || node.opcode == kOpNotLike
                          ? sqlRowPatternTest(node.opcode == kOpLike, a, b)
                          : sqlRowComparison(node.opcode, a, b);
  if (passes) Step(node.next, k);
}

void PlanRun::Arithmetic(const PlanNode& node, const Continuation* k) {
  int32_t operation = 0;
  uint32_t left = 0, right = 0, result = 0;
  reader_.Word(node.offset + kArithmeticOperation, &operation);
  reader_.UWord(node.offset + kArithmeticLeft, &left);
  reader_.UWord(node.offset + kArithmeticRight, &right);
  reader_.UWord(node.offset + kArithmeticResult, &result);
  if (!values_.Valid(result) || !values_.Valid(left)) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (!values_.Pending(result)) return Step(node.next, k);
  const SqlValue* right_value = operation == kSqlNegate ? nullptr : values_.Value(right);
  SqlValueFault fault;
  if (reader_.header().block_flag != 0 && DividesByZero(operation, right_value)) {
    return EvaluationFailed(STS_KORVANE_DIVISION_BY_ZERO, fault);
  }
  const KvStatus st =
      sqlArithmeticOperation(values_.ValueOrNew(result), operation, values_.Value(left), right_value, &fault);
  if (!KV_STS_SUCCESS(st)) return EvaluationFailed(st, fault);
  PassValue(result, node.next, k);
}

KvStatus PlanRun::ServerFunction(const PlanNode& node, const SqlValue* const* a, SqlValue* result) {
  switch (node.opcode) {
    case kOpCount:  // COUNT of a value: 1 unless it is NULL
      result->initLong(IsNullValue(a[0]) ? 0 : 1, sqltype::kInteger, result->registerNumber);
      return kSuccess;
    case kOpSubscript:  // x[i], as an element
      if (IsNullValue(a[1]) || a[1]->kind() != sqltype::kLong) {
        result->setNull();
      } else {
        SqlValue::elementAt(result, a[0], a[1]);
      }
      return kSuccess;
    case kOpCountRows: {  // the rows reaching the node (with an operand: its non-NULL values)
      Running& r = running_[node.offset];
      if (a[0] == nullptr || !IsNullValue(a[0])) ++r.count;
      result->initLong(r.count, sqltype::kInteger, result->registerNumber);
      return kSuccess;
    }
    case kOpCastToClass: {  // the object when its class is one of the node's
      if (IsNullValue(a[0])) {
        result->setNull();
        return kSuccess;
      }
      uint32_t count = 0;
      reader_.UWord(node.offset + kFunctionClassCount, &count);
      if (uint64_t{count} * 4 > node.next - node.offset - kFunctionClasses) return Failure(STS_KVS_SQLRUNTIMEERR);
      const kvstore::Oid oid = HeldObject(a[0]);
      std::vector<kvstore::Oid> object_class;
      kvstore::Oid missing = 0;
      if (oid == 0 || !KV_STS_SUCCESS(store_.ObjectClasses(view_, {oid}, &object_class, &missing))) {
        return Failure(STS_KVS_SQLINVALCLASS);
      }
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        reader_.UWord(node.offset + kFunctionClasses + 4 * i, &word);
        if (word == object_class.at(0)) {
          result->setOid(oid);
          return kSuccess;
        }
      }
      return Failure(STS_KVS_SQLINVALCLASS);
    }
    default:
      return Failure(STS_KVS_SQLRUNTIMEERR);
  }
}

void PlanRun::Function(const PlanNode& node, const Continuation* k) {
  uint32_t result = 0;
  reader_.UWord(node.offset + kFunctionResult, &result);
  if (!values_.Valid(result)) return Fail(STS_KVS_SQLRUNTIMEERR);
  if (!values_.Pending(result)) return Step(node.next, k);
  const SqlValue* a[kFunctionOperandCount];
  for (int i = 0; i < kFunctionOperandCount; ++i) {
    int32_t r = -1;
    reader_.Word(node.offset + kFunctionOperands + 4 * i, &r);
    a[i] = r >= 0 ? values_.Value(static_cast<uint32_t>(r)) : nullptr;
  }
  uint8_t precision = 0, scale = 0, target = 0;
  reader_.Byte(node.offset + kFunctionPrecision, &precision);
  reader_.Byte(node.offset + kFunctionScale, &scale);
  reader_.Byte(node.offset + kFunctionTarget, &target);
  SqlValue* cell = values_.ValueOrNew(result);
  SqlValueFault fault;
  KvStatus st = kSuccess;
  switch (node.opcode) {
    case kOpCount:
    case kOpSubscript:
    case kOpCountRows:
    case kOpCastToClass:
      st = ServerFunction(node, a, cell);
      if (!KV_STS_SUCCESS(st)) return Fail(st);
      break;
    default: {
      Running& running = running_[node.offset];
      const SqlFunctionCall call{node.opcode, a, target, precision, scale};
      st = sqlEvaluateFunction(call, cell, &running.value, &running.count, &fault);
      if (!KV_STS_SUCCESS(st)) return EvaluationFailed(st, fault);
      // A list aggregate's second operand counts the elements it went through.
      if (const uint32_t elements = sqlListElementsFolded(call)) {
        int32_t counter = -1;
        reader_.Word(node.offset + kFunctionOperands + 4, &counter);
        values_.ValueOrNew(static_cast<uint32_t>(counter))->count += elements;
      }
    }
  }
  PassValue(result, node.next, k);
}

void PlanRun::EvaluationFailed(KvStatus st, const SqlValueFault& fault) {
  const auto same = [st](KvStatus code) { return (st & ~7u) == (code & ~7u); };
  uint32_t reply = 0;
  if (same(STS_KORVANE_NUMERICOVERFLOW)) {
    reply = kEvalNumericOverflow;
  } else if (same(STS_KORVANE_INVALID_TIMESTAMP)) {
    reply = kEvalInvalidTimestamp;
  } else if (same(STS_KORVANE_INVALID_TIMEINTERVAL)) {
    reply = kEvalInvalidInterval;
  } else if (same(STS_KORVANE_DIVISION_BY_ZERO)) {
    reply = kEvalDivisionByZero;
  } else if (same(STS_KORVANE_INVALID_CAST)) {
    const bool boolean = fault.kind != nullptr && strcmp(fault.kind, "boolean") == 0;
    return Fail(boolean ? STS_KVS_SQLINVALCASTBOOL : STS_KVS_SQLINVALCASTNUM);
  } else if (same(STS_KORVANE_INVALID_CLASS)) {
    return Fail(STS_KVS_SQLINVALCLASS);
  } else if (same(STS_KORVANE_ARG_OUTOFBOUND)) {
    return Fail(STS_KVS_SQLOUTOFBOUNDS);
  } else if (same(STS_KORVANE_INVALATTSIZE)) {
    // A text longer than the sized variable it is given: the attribute's refusal, naming
    // no attribute.
    NoteFault(ChangeFault{0, 0, 0, fault.count});
    return FailReply(Failure(STS_KVS_INVALATTSIZE));
  } else {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  if (reply_status_ == kSuccessStatus) reply_status_ = reply;
  stop_ = true;
}

void PlanRun::WriteErrorReply(std::string* reply) const {
  const std::string block = blocks_.ErrorBlock();
  reply->assign(kReplyErrorBlock + std::max<size_t>(kErrorBlockSize, block.size()), '\0');
  auto* out = reinterpret_cast<uint8_t*>(reply->data());
  Put32(out + kReplyStatusWord, reply_status_, reader_.swap());
  // A query's too: the methods it calls fail with what they name.
  memcpy(out + kReplyErrorBlock, block.data(), block.size());
}

std::vector<kvstore::Oid> PlanRun::LimitedRows() const {
  std::vector<kvstore::Oid> rows = collected_;
  const size_t skip = std::min<size_t>(rows.size(), static_cast<size_t>(offset_));
  rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(skip));
  if (limit_ > 0 && rows.size() > static_cast<size_t>(limit_)) rows.resize(static_cast<size_t>(limit_));
  return rows;
}

KvStatus PlanRun::RunResultList(const std::vector<kvstore::Oid>& rows, uint32_t* answer, bool* counts_values) {
  const uint32_t list = reader_.header().result_list;
  if (list == 0) return kSuccess;
  // The answer is the result of the last function node of the list's own nodes.
  uint32_t answer_node = 0;
  for (uint32_t at = list;;) {
    PlanNode node;
    const KvStatus st = reader_.Node(at, &node);
    if (!KV_STS_SUCCESS(st)) return Failure(st);
    if (node.opcode == kOpEndOfList) break;
    if (node.opcode == kOpAggregate) {
      uint16_t result = 0;
      reader_.Half(node.offset + kSubListResult, &result);
      *answer = result;
      *counts_values = false;
      answer_node = node.offset;
    } else if (node.opcode >= kOpCount && node.opcode <= kOpCountRows) {
      answer_node = 0;
      reader_.UWord(node.offset + kFunctionResult, answer);
      int32_t operand = -1;
      reader_.Word(node.offset + kFunctionOperands, &operand);
      *counts_values = node.opcode == kOpCountRows && operand >= 0;
    }
    at = node.next;
  }
  // The list runs with F bound to each object in turn (a list without F runs once per
  // object all the same).
  const uint32_t f = collect_register_;
  LoopRows loop(*this, rows);
  folding_run_ = true;
  for (size_t i = 0; i < rows.size() && !stop_; ++i) {
    if (f < kWireRegisters) {
      bound_[f] = true;
      words_[f] = rows[i];
    }
    loop.At(i);
    Step(list, nullptr);
  }
  folding_run_ = false;
  if (!stop_ && KV_STS_SUCCESS(status_) && answer_node != 0) {
    PlanNode node;
    if (KV_STS_SUCCESS(reader_.Node(answer_node, &node))) EndSubListFold(node, *answer);
  }
  return KV_STS_SUCCESS(status_) ? kSuccess : Failure(status_);
}

KvStatus PlanRun::ReadKeys(uint32_t list, std::vector<SortKey>* keys) const {
  for (uint32_t at = list;;) {
    PlanNode node;
    const KvStatus st = reader_.Node(at, &node);
    if (!KV_STS_SUCCESS(st)) return Failure(st);
    if (node.opcode == kOpEndOfList) return kSuccess;
    if (node.opcode == kOpSortKey) {
      SortKey key;
      reader_.Word(node.offset + kKeyDirection, &key.direction);
      reader_.UWord(node.offset + kKeyAttribute, &key.attribute);
      reader_.Byte(node.offset + kKeyPrecision, &key.precision);
      reader_.Byte(node.offset + kKeyScale, &key.scale);
      keys->push_back(key);
    }
    at = node.next;
  }
}

KvStatus PlanRun::MarkRelationshipKeys(std::vector<SortKey>* keys) {
  std::vector<kvstore::Oid> predefined;
  for (SortKey& key : *keys) {
    if (!KeysAProperty(key.attribute)) continue;
    if (predefined.empty()) {
      const KvStatus st = store_.MetaSchemaIds(view_, &predefined);
      if (!KV_STS_SUCCESS(st)) return st;
      if (predefined.size() <= kMetaRelationshipOf) return Failure(STS_KVS_DATABASEDAMAGED);
    }
    // A relationship is the one property with a declaring class through KvRelationshipOf.
    // A key that names no object at all stays an attribute, which no row holds (NULL).
    std::vector<kvstore::Oid> owners;
    key.relationship = KV_STS_SUCCESS(Successors(key.attribute, predefined[kMetaRelationshipOf], &owners)) &&
                       !owners.empty();
  }
  return kSuccess;
}

KvStatus PlanRun::KeyClasses(const std::vector<SortKey>& keys, const std::vector<kvstore::Oid>& rows,
                             std::vector<kvstore::Oid>* classes) {
  // Every row must be an object (INVOBJREAD otherwise). Their classes are read when a key
  // asks for them or no key reads the objects' values, else each object as its values are.
  const auto reads_values = [](const SortKey& key) { return KeysAProperty(key.attribute); };
  const auto by_class = [](const SortKey& key) {
    return key.attribute >= kKeyPseudoFirst && key.attribute <= kKeyPseudoLast;
  };
  classes->clear();
  if (!std::any_of(keys.begin(), keys.end(), by_class) && std::any_of(keys.begin(), keys.end(), reads_values)) {
    return kSuccess;
  }
  kvstore::Oid missing = 0;
  return store_.ObjectClasses(view_, rows, classes, &missing);
}

KvStatus PlanRun::RowKeyValues(const std::vector<SortKey>& keys, size_t row, size_t slot, kvstore::Oid oid,
                               const std::vector<kvstore::Oid>& classes, KeyValues* values) {
  if (const KvStatus why = CheckInterruption(); why != 0) return why;
  for (size_t k = 0; k < keys.size(); ++k) {
    const SortKey& key = keys[k];
    SqlValue& cell = *values->Next();
    if (key.attribute == kKeyObjectId || key.attribute == kKeyPseudoObject) {
      cell.initLong(oid, sqltype::kLong);
    } else if (key.relationship) {
      std::vector<kvstore::Oid> successors;
      const KvStatus st = Successors(oid, key.attribute, &successors);
      if (!KV_STS_SUCCESS(st)) return st;
      if (successors.empty()) {
        cell.setNull();
      } else {
        cell.initLong(successors.front(), sqltype::kLong);
      }
    } else if (key.attribute >= kKeyPseudoFirst && key.attribute <= kKeyPseudoLast) {
      cell.initLong(classes[row], sqltype::kLong);
    } else {
      const AttributeValueList* stored = nullptr;
      KvStatus st = StoredValues(oid, &stored);
      if (!KV_STS_SUCCESS(st)) {
        std::vector<kvstore::Oid> one;
        kvstore::Oid missing = 0;
        const KvStatus exists = store_.ObjectClasses(view_, {oid}, &one, &missing);
        return KV_STS_SUCCESS(exists) ? st : exists;
      }
      st = StoredValueCell(stored->Find(key.attribute), reader_.swap(), key.precision, key.scale, Large(), &cell);
      if (KV_STS_SUCCESS(st)) st = TakeTextEncoding(key.attribute, &cell);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    values->Keep(slot, k);
  }
  return kSuccess;
}

KvStatus PlanRun::KeyValuesOf(const std::vector<SortKey>& keys, const std::vector<kvstore::Oid>& rows,
                              KeyValues* values) {
  values->Reset(rows.size(), keys.size());
  std::vector<kvstore::Oid> classes;
  KvStatus st = KeyClasses(keys, rows, &classes);
  LoopRows loop(*this, rows);
  for (size_t i = 0; i < rows.size() && KV_STS_SUCCESS(st); ++i) {
    loop.At(i);
    st = RowKeyValues(keys, i, i, rows[i], classes, values);
  }
  return st;
}

namespace {

// How rows a and b compare on their key values, the first key that tells them apart
// deciding; `keys` give each key's direction when `directed`.
template <typename Key, typename Values>
int CompareKeyValues(const std::vector<Key>& keys, const Values& values, size_t a, size_t b, bool directed) {
  for (size_t k = 0; k < keys.size(); ++k) {
    const int order = values.Compare(a, b, k);
    if (order != 0) return directed && keys[k].direction != 0 ? -order : order;
  }
  return 0;
}

}  // namespace

namespace {

// Keeps the rows (and their tuples) at the positions `order` names, in that order.
void Reorder(const std::vector<size_t>& order, std::vector<kvstore::Oid>* rows, std::vector<Tuple>* tuples) {
  std::vector<kvstore::Oid> kept;
  std::vector<Tuple> kept_tuples;
  const bool with_tuples = tuples != nullptr && tuples->size() == rows->size();
  for (size_t i : order) {
    kept.push_back((*rows)[i]);
    if (with_tuples) kept_tuples.push_back(std::move((*tuples)[i]));
  }
  rows->swap(kept);
  if (with_tuples) tuples->swap(kept_tuples);
}

}  // namespace

KvStatus PlanRun::Distinct(uint32_t list, std::vector<kvstore::Oid>* rows, std::vector<Tuple>* tuples) {
  std::vector<SortKey> keys;
  KeyValues values;
  KvStatus st = ReadKeys(list, &keys);
  if (KV_STS_SUCCESS(st)) st = MarkRelationshipKeys(&keys);
  if (KV_STS_SUCCESS(st)) st = KeyValuesOf(keys, *rows, &values);
  if (!KV_STS_SUCCESS(st)) return st;
  const auto before = [&](size_t a, size_t b) { return CompareKeyValues(keys, values, a, b, false) < 0; };
  std::set<size_t, decltype(before)> seen(before);
  std::vector<size_t> kept;
  for (size_t i = 0; i < rows->size(); ++i) {
    if (seen.insert(i).second) kept.push_back(i);
  }
  Reorder(kept, rows, tuples);
  return kSuccess;
}

KvStatus PlanRun::Sort(uint32_t list, std::vector<kvstore::Oid>* rows, std::vector<Tuple>* tuples, size_t keep) {
  std::vector<SortKey> keys;
  KeyValues values;
  KvStatus st = ReadKeys(list, &keys);
  if (KV_STS_SUCCESS(st)) st = MarkRelationshipKeys(&keys);
  if (KV_STS_SUCCESS(st) && keep > 0 && keep < rows->size() && (tuples == nullptr || tuples->empty())) {
    return SortFirst(keys, keep, rows);
  }
  if (KV_STS_SUCCESS(st)) st = KeyValuesOf(keys, *rows, &values);
  if (!KV_STS_SUCCESS(st)) return st;
  std::vector<size_t> order(rows->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return CompareKeyValues(keys, values, a, b, true) < 0; });
  Reorder(order, rows, tuples);
  return kSuccess;
}

KvStatus PlanRun::SortFirst(const std::vector<SortKey>& keys, size_t keep, std::vector<kvstore::Oid>* rows) {
  // The candidates: rows that may be among the first `keep`, each with its key values in
  // a slot of its own. When they fill their room, the first `keep` of them stay, and the
  // last of those is the bar that a later row must come before to be one.
  const size_t room = std::min(std::max<size_t>(2 * keep, 1024), rows->size());
  KeyValues values;
  values.Reset(room + 1, keys.size());
  std::vector<kvstore::Oid> classes;
  KvStatus st = KeyClasses(keys, *rows, &classes);
  if (!KV_STS_SUCCESS(st)) return st;
  std::vector<size_t> row_of(room + 1);
  const auto before = [&](size_t a, size_t b) {
    const int order = CompareKeyValues(keys, values, a, b, true);
    return order != 0 ? order < 0 : row_of[a] < row_of[b];
  };
  std::vector<size_t> candidates, free_slots(room + 1);
  candidates.reserve(room);
  for (size_t slot = 0; slot <= room; ++slot) free_slots[slot] = room - slot;
  bool barred = false;
  size_t bar = 0;
  LoopRows loop(*this, *rows);
  for (size_t i = 0; i < rows->size(); ++i) {
    const size_t slot = free_slots.back();
    loop.At(i);
    st = RowKeyValues(keys, i, slot, (*rows)[i], classes, &values);
    if (!KV_STS_SUCCESS(st)) return st;
    row_of[slot] = i;
    if (barred && !before(slot, bar)) continue;
    free_slots.pop_back();
    candidates.push_back(slot);
    if (candidates.size() < room) continue;
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(keep - 1), candidates.end(),
                     before);
    free_slots.insert(free_slots.end(), candidates.begin() + static_cast<ptrdiff_t>(keep), candidates.end());
    candidates.resize(keep);
    bar = candidates[keep - 1];
    barred = true;
  }
  std::sort(candidates.begin(), candidates.end(), before);
  if (candidates.size() > keep) candidates.resize(keep);
  std::vector<kvstore::Oid> kept;
  kept.reserve(candidates.size());
  for (size_t slot : candidates) kept.push_back((*rows)[row_of[slot]]);
  rows->swap(kept);
  return kSuccess;
}

namespace {

KvStatus ColumnList(const ColumnRows& column, SqlValue* rows, SqlValue* nulls) {
  const size_t n = column.values.size();
  auto* flags = static_cast<int32_t*>(calloc(std::max<size_t>(1, n), sizeof(int32_t)));
  if (flags == nullptr) return Failure(STS_KVS_QUOTAEXCEEDED);
  // A column of objects (REF, OID, a relationship's successor, which the select list
  // declares as the identifier's text) answers objects, as its rows do outside a value
  // set. Column types are normalised: each has the list type after its own code.
  bool objects = column.type == sqltype::kOid;
  for (size_t i = 0; i < n; ++i) {
    flags[i] = column.values[i]->workingType == sqltype::kNull ? 1 : 0;
    if (column.values[i]->workingType == sqltype::kOid) objects = true;
  }
  const int32_t list_type = objects ? sqltype::kOidList : column.type + 1;
  nulls->initList(flags, static_cast<uint32_t>(n), sqltype::kBooleanList, 4);
  // Each value as the column's type (NULL values as zeros).
  std::vector<SqlValue> typed(n);
  std::vector<const SqlValue*> values(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    if (flags[i] != 0) continue;
    values[i] = column.values[i].get();
    if (objects) continue;
    // A numeric keeps its own digits; a quotient computed as a double keeps its decimals.
    const SqlValue* v = column.values[i].get();
    if (column.type == sqltype::kNumeric && v->kind() == sqltype::kNumeric) continue;
    const bool quotient = column.type == sqltype::kNumeric && v->kind() == sqltype::kDouble &&
                          sqlNumericOfQuotient(v->getDouble(), &typed[i]);
    if (!quotient && !KV_STS_SUCCESS(sqlCast(v, column.type, 0, 0, &typed[i])))
      return Failure(STS_KVS_SQLRUNTIMEERR);
    values[i] = &typed[i];
  }
  return ListOfValues(list_type, values, rows);
}

}  // namespace

KvStatus PlanRun::Project(const PlanNode& node, const std::vector<kvstore::Oid>& objects, bool per_object,
                          ProjectedRows* out, const std::vector<SortKey>& order, const std::vector<Tuple>* tuples) {
  if (tuples != nullptr && tuples->size() != objects.size()) tuples = nullptr;
  uint16_t n = 0, g = 0, from = 0, w = 0;
  int32_t limit = 0, offset = 0;
  uint32_t having = 0;
  reader_.Half(node.offset + kProjectionColumns, &n);
  reader_.Half(node.offset + kProjectionGroupKeyCount, &g);
  reader_.Half(node.offset + kProjectionFrom, &from);
  reader_.Half(node.offset + kProjectionWidth, &w);
  reader_.Word(node.offset + kProjectionLimit, &limit);
  reader_.Word(node.offset + kProjectionOffset, &offset);
  reader_.UWord(node.offset + kProjectionHaving, &having);
  const uint64_t fixed = uint64_t{kProjectionTypes} + 5ull * w + 4ull * n;
  if (g > kProjectionMaxGroupKeys || n > w || fixed > node.next - node.offset || from >= kWireRegisters) {
    return Failure(STS_KVS_SQLRUNTIMEERR);
  }
  out->columns.clear();
  out->columns.resize(n);
  out->first.assign(n, 0);
  out->second.assign(n, 0);
  std::vector<uint32_t> lists(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t type = 0;
    reader_.Byte(node.offset + kProjectionTypes + i, &type);
    out->columns[i].type = type;
    reader_.Half(node.offset + kProjectionTypes + w + 2 * i, &out->first[i]);
    reader_.Half(node.offset + kProjectionTypes + 3 * w + 2 * i, &out->second[i]);
    reader_.UWord(node.offset + kProjectionTypes + 5 * w + 4 * i, &lists[i]);
  }
  Grouping groups;
  std::unique_ptr<GroupFolds> folds;
  std::vector<size_t> turn;  // the groups' indexes in the order they are projected
  if (per_object && g == 0) {
    for (size_t i = 0; i < objects.size(); ++i) groups.Add(i);
  } else {
    std::vector<SortKey> keys(g);
    for (uint32_t i = 0; i < g; ++i) reader_.UWord(node.offset + kProjectionGroupKeys + 4 * i, &keys[i].attribute);
    KvStatus st = MarkRelationshipKeys(&keys);
    if (!KV_STS_SUCCESS(st)) return st;
    // The key values of each group's first row, in the group's slot; a row's own go to the
    // slot of the group it would start.
    KeyValues values;
    values.Reset(0, keys.size());
    std::vector<kvstore::Oid> classes;
    st = KeyClasses(keys, objects, &classes);
    if (!KV_STS_SUCCESS(st)) return st;
    std::vector<uint32_t> folded_lists = lists;
    if (having != 0) folded_lists.push_back(having);
    // A join's rows are read with their tuples bound, which the one-pass folds do not do.
    if (tuples == nullptr) folds = PrepareFolds(folded_lists);
    // Groups in the order of their first object; without keys one group of all, which
    // an aggregate-only select list answers in one row even when it is empty. Each row
    // is read once: its keys, then the aggregates folded ahead.
    const auto before = [&](size_t a, size_t b) { return CompareKeyValues(keys, values, a, b, false) < 0; };
    std::map<size_t, size_t, decltype(before)> group_of(before);
    // One key whose values are integers: the groups are found by hashing them, until a
    // row's value is something else (its groups then go to the ordered map).
    std::unordered_map<int64_t, size_t> by_integer;
    // Small non-negative keys (codes, counts, flags) index a table instead: each entry
    // the group's number plus one, 0 for none yet.
    constexpr int64_t kTableKeys = 1 << 16;
    std::vector<uint32_t> by_small;
    bool hashing = g == 1;
    groups.group_of_row.reserve(objects.size());
    LoopRows loop(*this, objects);
    for (size_t i = 0; i < objects.size(); ++i) {
      loop.At(i);
      const size_t slot = groups.count();
      values.Grow(slot + 1);
      st = RowKeyValues(keys, i, slot, objects[i], classes, &values);
      if (!KV_STS_SUCCESS(st)) return st;
      int64_t integer = 0;
      if (hashing && !values.Integer(slot, 0, &integer)) {
        hashing = false;
        for (size_t group = 0; group < slot; ++group) group_of.emplace(group, group);
      }
      size_t group = 0;
      bool added = false;
      if (hashing) {
        if (integer >= 0 && integer < kTableKeys) {
          const size_t key = static_cast<size_t>(integer);
          if (key >= by_small.size()) by_small.resize(std::max(key + 1, 2 * by_small.size()), 0);
          added = by_small[key] == 0;
          if (added) by_small[key] = static_cast<uint32_t>(groups.count() + 1);
          group = by_small[key] - 1;
        } else {
          const auto found = by_integer.try_emplace(integer, groups.count());
          group = found.first->second;
          added = found.second;
        }
      } else {
        const auto found = group_of.emplace(slot, slot);
        group = found.first->second;
        added = found.second;
      }
      if (added) {
        groups.Add(i);
      } else {
        groups.Join(group);
      }
      if (folds != nullptr && !FoldInto(&folds, group, objects[i])) return kSuccess;  // the run stopped
    }
    if (groups.count() == 0 && g == 0 && !per_object) groups.AddEmpty();
    if (!order.empty()) {
      turn.resize(groups.count());
      for (size_t i = 0; i < turn.size(); ++i) turn[i] = i;
      std::stable_sort(turn.begin(), turn.end(), [&](size_t a, size_t b) {
        return CompareKeyValues(order, values, a, b, true) < 0;
      });
    }
  }
  if (turn.empty()) {
    turn.resize(groups.count());
    for (size_t i = 0; i < turn.size(); ++i) turn[i] = i;
  }
  int64_t skip = std::max(offset, 0);
  out->rows = 0;
  const ProjectedGroup outer_group = group_;
  const GroupFolds* outer_folds = folds_;
  folds_ = folds.get();
  for (size_t index : turn) {
    if (limit > 0 && out->rows >= static_cast<uint32_t>(limit)) break;
    group_ = ProjectedGroup{&groups, &objects, tuples, index};
    // An empty group has no row object: F stays as it is. A join's row is read with the
    // objects its tuple linked.
    const bool empty = groups.size[index] == 0;
    const size_t first = groups.first_row[index];
    const kvstore::Oid row = empty ? words_[from] : objects[first];
    const TupleScope linked(*this, empty || tuples == nullptr ? nullptr : &(*tuples)[first]);
    if (having != 0 && !RowReaches(having, from, row, nullptr)) {
      if (stop_) break;
      continue;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    for (uint32_t i = 0; i < n && !stop_; ++i) {
      uint32_t value = kWireRegisters;
      auto cell = std::make_unique<SqlValue>();
      if (RowReaches(lists[i], from, row, &value) && values_.Value(value) != nullptr) {
        sqlCopyScalar(cell.get(), values_.Value(value));
      }
      out->columns[i].values.push_back(std::move(cell));
    }
    ++out->rows;
  }
  group_ = outer_group;
  folds_ = outer_folds;
  return kSuccess;
}

KvStatus PlanRun::WriteValueSet(const std::vector<const SqlValue*>& images, uint32_t rows, std::string* reply) const {
  size_t data = 0;
  for (const SqlValue* image : images) data += image->wireDataSize() + 8;
  const size_t size = kReplyValues + kSqlValueImageSize * images.size() + data + 8;
  reply->assign(size, '\0');
  auto* out = reinterpret_cast<uint8_t*>(reply->data());
  const bool swap = reader_.swap();
  Put32(out + kReplyKindWord, static_cast<uint32_t>(kReplyKindValueSet), swap);
  Put32(out + kReplyStatusWord, kSuccessStatus, swap);
  Put32(out + kReplyRowCountWord, rows, swap);
  const SqlWireOut wire{out, out + size, swap};
  uint8_t* base = out + kReplyValues;
  uint8_t* end = base + kSqlValueImageSize * images.size();
  for (size_t i = 0; i < images.size() && end != nullptr; ++i) {
    if (images[i]->marshal(wire, base + kSqlValueImageSize * i) == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
    end = images[i]->marshalData(wire, base, base + kSqlValueImageSize * i, end);
  }
  if (end == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
  reply->resize(static_cast<size_t>(end - out));
  return kSuccess;
}

// Groups the collected objects by the values of the projection's keys (the class for 12
// and 13; one group of all when there are none), keeps the groups whose HAVING list
// reaches its end, and answers each column's values over the groups as a value set.
bool PlanRun::OrdersGroups(uint32_t list, uint32_t projection, std::vector<SortKey>* group_order) const {
  std::vector<SortKey> keys;
  PlanNode node;
  uint16_t g = 0;
  if (!KV_STS_SUCCESS(ReadKeys(list, &keys)) || !KV_STS_SUCCESS(reader_.Node(projection, &node)) ||
      node.opcode != kOpProjection) {
    return false;
  }
  reader_.Half(node.offset + kProjectionGroupKeyCount, &g);
  if (keys.empty() || keys.size() != g) return false;
  for (uint32_t i = 0; i < g; ++i) {
    uint32_t attribute = 0;
    reader_.UWord(node.offset + kProjectionGroupKeys + 4 * i, &attribute);
    // The groups' keys are read without precision and scale.
    if (keys[i].attribute != attribute || keys[i].precision != 0 || keys[i].scale != 0) return false;
  }
  *group_order = std::move(keys);
  return true;
}

KvStatus PlanRun::Group(PlanRunOutcome* outcome, const std::vector<SortKey>& group_order) {
  PlanNode node;
  KvStatus st = reader_.Node(reader_.header().second_extra, &node);
  if (!KV_STS_SUCCESS(st)) return Failure(st);
  if (node.opcode != kOpProjection) return Failure(STS_KVS_SQLRUNTIMEERR);
  ProjectedRows projected;
  st = Project(node, collected_, join_rows_ == kJoinRowsEach, &projected, group_order,
               join_rows_ != 0 ? &tuples_ : nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!KV_STS_SUCCESS(status_)) return Failure(status_);
  if (reply_status_ != kSuccessStatus) {
    WriteErrorReply(&outcome->reply);
    return kSuccess;
  }
  // Images 0 to n-1: the columns' values; n to 2n-1: their NULL flags.
  const size_t n = projected.columns.size();
  std::vector<SqlValue> images(2 * n);
  std::vector<const SqlValue*> order;
  for (size_t i = 0; i < n; ++i) {
    st = ColumnList(projected.columns[i], &images[i], &images[n + i]);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (const SqlValue& image : images) order.push_back(&image);
  st = WriteValueSet(order, projected.rows, &outcome->reply);
  if (KV_STS_SUCCESS(st)) outcome->object_count = static_cast<uint32_t>(collected_.size());
  return st;
}

// 41 or 42 inside a body: the rows of the method's table result. The objects collected
// into the projection's group register are its rows (42, with aggregates: one row over
// all of them); each column's values go, as a list, to the column's first register and
// their NULL flags to its second.
void PlanRun::TableProjection(const PlanNode& node, const Continuation* k) {
  uint16_t group = 0;
  reader_.Half(node.offset + kProjectionGroupRegister, &group);
  const SqlValue* held = values_.Value(group);
  if (held == nullptr || (held->workingType != sqltype::kOidList && held->workingType != sqltype::kNull)) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const std::vector<KvOid> ids = sqlObjectIds(held);
  ProjectedRows projected;
  KvStatus st = Project(node, std::vector<kvstore::Oid>(ids.begin(), ids.end()), node.opcode == kOpProjection,
                        &projected);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  if (stop_) return;
  for (size_t i = 0; i < projected.columns.size(); ++i) {
    SqlValue* rows = values_.ValueOrNew(projected.first[i]);
    SqlValue* nulls = values_.ValueOrNew(projected.second[i]);
    if (rows == nullptr || nulls == nullptr) return Fail(STS_KVS_SQLRUNTIMEERR);
    st = ColumnList(projected.columns[i], rows, nulls);
    if (!KV_STS_SUCCESS(st)) return Fail(st);
    values_.SetPending(projected.first[i], false);
    values_.SetPending(projected.second[i], false);
  }
  table_rows_ = projected.rows;
  Step(node.next, k);
}

// 99: the method's result is the table whose column lists and NULL flags the registers
// after the node hold.
void PlanRun::TableResult(const PlanNode& node, const Continuation* k) {
  uint32_t n = 0;
  reader_.UWord(node.offset + kControlColumnCount, &n);
  if (n > kWireRegisters || uint64_t{kControlInline} + 8ull * n > node.next - node.offset) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  TableRows table;
  table.rows = table_rows_;
  for (uint32_t i = 0; i < 2 * n; ++i) {
    uint32_t reg = 0;
    reader_.UWord(node.offset + kControlInline + 4 * i, &reg);
    std::unique_ptr<SqlValue> v = values_.Take(reg);
    if (v == nullptr) return Fail(STS_KVS_SQLRUNTIMEERR);
    table.images.push_back(std::move(v));
  }
  table_ = std::move(table);
  Step(node.next, k);
}

void PlanRun::OrderResultList(const PlanNode& node, const Continuation* k) {
  uint16_t named = 0;
  uint8_t distinct = 0;
  reader_.Half(node.offset + kKeyResultList, &named);
  reader_.Byte(node.offset + kKeyDistinct, &distinct);
  const int32_t reg = named != 0 ? named : result_list_;
  const SqlValue* held = reg >= 0 ? values_.Value(static_cast<uint32_t>(reg)) : nullptr;
  if (held == nullptr || (held->workingType != sqltype::kOidList && held->workingType != sqltype::kNull)) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  uint32_t end = node.offset;
  for (PlanNode at = node; at.opcode != kOpEndOfList;) {
    end = at.next;
    if (!KV_STS_SUCCESS(reader_.Node(end, &at))) return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const std::vector<KvOid> ids = sqlObjectIds(held);
  std::vector<kvstore::Oid> rows(ids.begin(), ids.end());
  const KvStatus st = distinct != 0 ? Distinct(node.offset, &rows) : Sort(node.offset, &rows);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  sqlStoreObjectIds(values_.ValueOrNew(static_cast<uint32_t>(reg)), std::vector<KvOid>(rows.begin(), rows.end()));
  Step(end, k);
}

void PlanRun::Print(const PlanNode& node, const Continuation* k) {
  int32_t reg = -1;
  reader_.Word(node.offset + kControlList, &reg);
  if (print_ != nullptr && *print_) {
    const SqlValue* v = reg >= 0 ? values_.Value(static_cast<uint32_t>(reg)) : nullptr;
    const kvstore::Oid object = HeldObject(v);
    SqlValue text;
    std::string line;
    if (IsNullValue(v)) {
      line = "NULL";
    } else if (object != 0) {
      char id[16];
      snprintf(id, sizeof id, "0x%x", object);
      line = id;
    } else if (KV_STS_SUCCESS(sqlCast(v, sqltype::kString, 0, 0, &text)) && text.workingType == sqltype::kString &&
               text.data != nullptr) {
      line.assign(static_cast<const char*>(text.data), text.byteLength);
    } else {
      line = "(a value of type " + std::to_string(v->workingType) + ")";
    }
    (*print_)(line);
  }
  Step(node.next, k);
}

// 112 (F, R, the aggregate's opcode, the item's register): the item's nodes run once per
// object of R with F bound to it, folding their aggregates from fresh, up to the copy
// into the variable at the list's end, which then runs once with the item's value. Over
// no object COUNT gives 0 and the other aggregates NULL.
void PlanRun::SelectIntoAggregate(const PlanNode& node, const Continuation* k) {
  int32_t f = -1, list = -1, operation = 0, item = -1;
  reader_.Word(node.offset + kControlFrom, &f);
  reader_.Word(node.offset + kControlList, &list);
  reader_.Word(node.offset + kControlOperation, &operation);
  reader_.Word(node.offset + kControlItem, &item);
  PlanNode copy;
  if (f < 0 || f >= static_cast<int32_t>(kWireRegisters) || list < 0 || item < 0 ||
      !values_.Valid(static_cast<uint32_t>(item)) || !LastNode(node.next, &copy)) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const SqlValue* held = values_.Value(static_cast<uint32_t>(list));
  if (held == nullptr || (held->workingType != sqltype::kOidList && held->workingType != sqltype::kNull)) {
    return Fail(STS_KVS_SQLRUNTIMEERR);
  }
  const std::vector<KvOid> ids = sqlObjectIds(held);
  running_.erase(running_.lower_bound(node.next), running_.lower_bound(copy.offset));
  // Its aggregates over paths (5) fold what every object reaches from NULL, and end once
  // after the last object.
  std::vector<std::pair<PlanNode, uint16_t>> sub_lists;
  for (uint32_t at = node.next; at != copy.offset;) {
    PlanNode step;
    if (!KV_STS_SUCCESS(reader_.Node(at, &step)) || step.opcode == kOpEndOfList) break;
    uint16_t result = 0;
    if (step.opcode == kOpAggregate && reader_.Half(step.offset + kSubListResult, &result) && values_.Valid(result)) {
      StartSubListFold(result);
      sub_lists.emplace_back(step, result);
    }
    at = step.next;
  }
  const uint32_t outer_capture = capture_at_;
  const bool outer_folding = folding_run_;
  capture_at_ = copy.offset;
  folding_run_ = true;
  for (KvOid oid : ids) {
    RowReaches(node.next, static_cast<uint32_t>(f), oid, nullptr);
    if (stop_) break;
  }
  capture_at_ = outer_capture;
  folding_run_ = outer_folding;
  if (stop_) return;
  for (const auto& [sub_list, result] : sub_lists) {
    if (!EndSubListFold(sub_list, result)) return;
  }
  SqlValue* cell = values_.ValueOrNew(static_cast<uint32_t>(item));
  if (ids.empty()) {
    if (operation == kOpCountRows) {
      cell->initLong(0, sqltype::kInteger, item);
    } else {
      cell->setNull();
    }
  }
  PassValue(static_cast<uint32_t>(item), copy.offset, k);
}

KvStatus PlanRun::WriteValue(const SqlValue* value, std::string* reply) const {
  SqlValue none;
  if (value == nullptr) value = &none;
  const size_t size = kReplyValues + kSqlValueImageSize + value->wireDataSize() + 16;
  reply->assign(size, '\0');
  auto* out = reinterpret_cast<uint8_t*>(reply->data());
  const bool swap = reader_.swap();
  Put32(out + kReplyKindWord, 0, swap);
  Put32(out + kReplyStatusWord, kSuccessStatus, swap);
  const SqlWireOut wire{out, out + size, swap};
  uint8_t* image = out + kReplyValues;
  uint8_t* end = value->marshal(wire, image);
  if (end != nullptr) end = value->marshalData(wire, image, image, end);
  if (end == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
  reply->resize(static_cast<size_t>(end - out));
  return kSuccess;
}

KvStatus PlanRun::WriteObjectList(std::string* reply, uint32_t* count) const {
  const std::vector<kvstore::Oid> rows = LimitedRows();

  *count = static_cast<uint32_t>(rows.size());
  const size_t size = kReplyValues + kSqlValueImageSize + 4 * rows.size() + 8;
  reply->assign(size, '\0');
  auto* out = reinterpret_cast<uint8_t*>(reply->data());
  const bool swap = reader_.swap();
  Put32(out + kReplyKindWord, 0, swap);
  Put32(out + kReplyStatusWord, kSuccessStatus, swap);
  auto* ids = static_cast<KvOid*>(malloc(std::max<size_t>(1, 4 * rows.size())));
  if (ids == nullptr) return Failure(STS_KVS_QUOTAEXCEEDED);
  std::copy(rows.begin(), rows.end(), ids);
  SqlValue value;
  value.initOidList(ids, static_cast<uint32_t>(rows.size()), sqltype::kOidList);
  const SqlWireOut wire{out, out + size, swap};
  uint8_t* image = out + kReplyValues;
  uint8_t* end = value.marshal(wire, image);
  if (end != nullptr) end = value.marshalData(wire, image, image, end);
  if (end == nullptr) return Failure(STS_KVS_SQLRUNTIMEERR);
  reply->resize(static_cast<size_t>(end - out));
  return kSuccess;
}

KvStatus PlanRun::LoadRegisters() {
  for (uint32_t r = 0; r < kWireRegisters; ++r) {
    bound_[r] = !reader_.Unbound(r);
    reader_.ObjectWord(r, &words_[r]);
    last_element_[r] = 1;
    reader_.Byte(reader_.header().tables + kLastElementTable + r, &last_element_[r]);
  }
  return values_.Load(reader_, reader_.request(), reader_.size());
}

bool PlanRun::RunList(uint32_t offset) {
  const bool outer = reached_;
  const Arrival* outer_arrival = arrival_;
  reached_ = false;
  arrival_ = nullptr;
  const Continuation end{kCaptureRow, nullptr};
  Step(offset, &end);
  // A list run for its rows ends where its end record hands the row on.
  const bool reached = reached_;
  reached_ = outer;
  arrival_ = outer_arrival;
  return reached;
}

bool PlanRun::AsksForRows() const {
  // A CALL of a TABLE method names each column's NULL-flag register as its second
  // output; a scalar result has none.
  const PlanHeader& h = reader_.header();
  uint32_t second = 0;
  return h.outputs > 0 && reader_.UWord(h.tables + kTablesFixedSize + 4 * h.outputs, &second) && second != 0;
}

KvStatus PlanRun::RunBlockPlan(PlanRunOutcome* outcome) {
  int32_t first = 0;
  reader_.Word(0, &first);
  const uint64_t mark = BeginStatement();
  if (first != kOpEndOfList) RunList(0);
  EndStatement(mark, CheckBoundsAtEnd(stop_ && !blocks_.Unwinding()));
  if (!KV_STS_SUCCESS(status_)) return Failure(status_);
  if (reply_status_ != kSuccessStatus) {
    WriteErrorReply(&outcome->reply);
    return kSuccess;
  }
  if (AsksForRows()) {
    // A TABLE method's rows, as the value set the client's column records read (none
    // when the body ended before its SELECT).
    const size_t n = reader_.header().outputs;
    std::vector<SqlValue> none(2 * n);
    std::vector<const SqlValue*> images;
    if (table_.has_value() && table_->images.size() == 2 * n) {
      for (const auto& image : table_->images) images.push_back(image.get());
    } else {
      for (const SqlValue& image : none) images.push_back(&image);
    }
    return WriteValueSet(images, table_.has_value() ? table_->rows : 0, &outcome->reply);
  }
  return WriteValue(values_.Value(0), &outcome->reply);
}

void PlanRun::RunCallee(const PlanReader& callee, const CalleeInfo& info,
                        const std::vector<const SqlValue*>& arguments, SqlValue* result, BlockError* error) {
  PlanRun run(callee, store_, view_, memory_limit_);
  run.SetInterruption(interruption_);
  run.SetPrint(print_);
  run.AllowWrites(may_write_, wait_ms_);
  run.bound_checks_ = bound_checks_;
  run.blocks_.SetCallee(info);
  KvStatus st = run.LoadRegisters();
  if (KV_STS_SUCCESS(st)) st = BindArguments(callee, arguments, &run.values_);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  int32_t first = 0;
  callee.Word(0, &first);
  if (first != kOpEndOfList) run.RunList(0);
  *error = run.blocks_.Error();
  if (!KV_STS_SUCCESS(run.status_)) return Fail(run.status_);
  if (run.reply_status_ != kSuccessStatus) return FailReply(run.reply_status_);
  // A TABLE method's rows are the call's.
  if (run.table_.has_value()) table_ = std::move(run.table_);
  SqlValue none;
  const SqlValue* value = run.values_.Value(0);
  if (!CopyValue(result, value != nullptr ? value : &none)) Fail(STS_KVS_SQLRUNTIMEERR);
}

KvStatus PlanRun::Run(PlanRunOutcome* outcome) {
  const KvStatus loaded = LoadRegisters();
  if (!KV_STS_SUCCESS(loaded)) return loaded;
  const PlanHeader& h = reader_.header();
  if (h.block_flag != 0) return RunBlockPlan(outcome);
  const bool aggregate = h.kind >= kKindMin && h.kind <= kKindCountInstances;
  switch (h.kind) {
    case kKindSelect:
    case kKindUpdate:
    case kKindDelete:
      if (h.result_list != 0) return Failure(STS_KVS_SQLRUNTIMEERR);
      break;
    case kKindOrdered:
      break;
    default:
      if (!aggregate) return Failure(STS_KVS_SQLRUNTIMEERR);
  }
  if (h.second_extra != 0 && aggregate) return Failure(STS_KVS_SQLRUNTIMEERR);
  stop_at_limit_ = h.kind != kKindOrdered && h.first_extra == 0 && h.second_extra == 0;
  if (h.second_extra != 0) {
    PlanNode projection;
    if (KV_STS_SUCCESS(reader_.Node(h.second_extra, &projection)) && projection.opcode == kOpProjection) {
      reader_.Half(projection.offset + kProjectionJoinRows, &join_rows_);
    }
  }
  int32_t first = 0;
  reader_.Word(0, &first);
  // What the methods it calls change stays only when the whole statement succeeds.
  const uint64_t mark = BeginStatement();
  if (first != kOpEndOfList) Step(0, nullptr);
  EndStatement(mark, CheckBoundsAtEnd(!KV_STS_SUCCESS(status_) || reply_status_ != kSuccessStatus));
  if (!KV_STS_SUCCESS(status_)) return Failure(status_);
  if (reply_status_ != kSuccessStatus) {
    WriteErrorReply(&outcome->reply);
    return kSuccess;
  }
  KvStatus ordered = kSuccess;
  if (h.first_extra != 0) ordered = Distinct(h.first_extra, &collected_, &tuples_);
  // Rows grouped by their ORDER BY keys need no ordering: their groups are ordered.
  std::vector<SortKey> group_order;
  if (KV_STS_SUCCESS(ordered) && h.kind == kKindOrdered &&
      !(h.second_extra != 0 && h.first_extra == 0 && OrdersGroups(h.result_list, h.second_extra, &group_order))) {
    // An object list cut by LIMIT needs only the rows up to its end ordered.
    const size_t keep = h.second_extra == 0 && join_rows_ == 0 && limit_ > 0 ? static_cast<size_t>(limit_ + offset_) : 0;
    ordered = Sort(h.result_list, &collected_, &tuples_, keep);
  }
  if (!KV_STS_SUCCESS(ordered)) return Failure(ordered);
  outcome->quota_set = quota_set_;
  outcome->quota_mb = quota_mb_;
  if (h.second_extra != 0) return Group(outcome, group_order);
  if (!aggregate) return WriteObjectList(&outcome->reply, &outcome->object_count);
  const std::vector<kvstore::Oid> rows = LimitedRows();
  uint32_t answer = kWireRegisters;
  bool counts_values = false;
  KvStatus st = RunResultList(rows, &answer, &counts_values);
  if (!KV_STS_SUCCESS(st)) return st;
  if (reply_status_ != kSuccessStatus) {
    WriteErrorReply(&outcome->reply);
    return kSuccess;
  }
  outcome->object_count = static_cast<uint32_t>(rows.size());
  SqlValue count;
  const SqlValue* value = values_.Value(answer);
  if (h.kind == kKindCount && counts_values) {
    // COUNT(a): the objects whose a is not NULL, none when no object was collected.
    if (IsNullValue(value)) {
      count.initLong(0, sqltype::kInteger);
      value = &count;
    }
  } else if (h.kind == kKindCount || h.kind == kKindCountInstances) {
    // COUNT(*) answers the number of objects whatever its list computed.
    count.initLong(static_cast<int64_t>(rows.size()), sqltype::kInteger);
    value = &count;
  }
  return WriteValue(value, &outcome->reply);
}

}  // namespace

KvStatus RunPlan(const PlanReader& reader, kvstore::Store& store, const kvstore::ReadView& view,
                 uint64_t memory_limit, PlanRunOutcome* outcome, const std::function<KvStatus()>& interruption,
                 bool may_write, int64_t wait_ms, const std::function<void(const std::string&)>& print) {
  PlanRun run(reader, store, view, memory_limit);
  run.SetInterruption(&interruption);
  run.SetPrint(&print);
  run.AllowWrites(may_write, wait_ms);
  return run.Run(outcome);
}

}  // namespace kvs
