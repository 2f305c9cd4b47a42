// The operator classes of plans. Each writes its node (layout in its .cc) and changes
// only the operations it names; every other operation keeps SqlPlanOperator's. Operators
// marked server-only do nothing when a list runs on the client.
#ifndef KVSQL_PLAN_OPS_H
#define KVSQL_PLAN_OPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kvsql/plan_operator.h"
#include "kvsqlvalue/like.h"
#include "kvsqlvalue/planfunctions.h"
#include "kvsqlvalue/rowtests.h"

// Declares the node classes a query plan is built from; a plan is a linked list of them, and some
// nodes hold further lists. Two paths run through a node: marshal writes it into a plan for the
// server, while execute handles a row on the client and is handed the rest of the list, so passing
// a row on means running that rest and dropping it means returning without doing so. Nodes
// exchange values through numbered registers. While a plan is being ordered, cost and selectivity
// look at the set of registers already defined, and markDefined adds a placed node's results to
// that set. Registers can later be renumbered or shifted by an offset, and unshiftRegisters has to
// undo exactly what shiftRegisters did.
struct SqlColumn;

// ===== Register instructions and stored-method bodies ===================================

// Server-only base: execute does nothing.
class SqlServerOp : public SqlPlanOperator {
 public:
  using SqlPlanOperator::SqlPlanOperator;
};

// 123: call of a stored method.
class SqlMethodCallOp : public SqlPlanOperator {
 public:
  // Counts registers rather than values passed: the result register stands first in the list, so a
  // list of 127 registers carries one result and 126 arguments.
  static constexpr int32_t kMaxArguments = 127;
  // arguments: n registers, the result register first; dispatch: m (class, method) pairs.
  SqlMethodCallOp(int32_t opcode, uint8_t target_kind, int32_t target, int32_t count, const int32_t* arguments,
                  KvOid method, int32_t pair_count, const KvOid* pairs, uint8_t return_form);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void markDefined(int32_t* defined) override;
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  int usesRegister(int32_t r) const override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  // The result register leads the argument list, so registers 7, 3, 4 give 7. Without any
  // registers there is no output, and -1 says so instead of reading an empty vector.
  int32_t outputRegister() const override { return arguments_.empty() ? -1 : arguments_[0]; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;
  uint8_t targetKind() const { return target_kind_; }
  int32_t target() const { return target_; }
  KvOid method() const { return method_; }

 private:
  uint8_t target_kind_;
  int32_t target_;
  std::vector<int32_t> arguments_;
  KvOid method_;
  // Flat storage: pair k has its class at index 2k and its method at 2k + 1. Three pairs therefore
  // take six entries, and entries have to be added or removed two at a time.
  std::vector<KvOid> pairs_;  // class, method, ...
  uint8_t return_form_;
};

// 92 and 95: target := source (95: the source moves with the register shift).
class SqlCopyOp : public SqlServerOp {
 public:
  // The target comes before the source, as in an assignment: 92, 6, 2 copies register 2 into
  // register 6. Both are int32_t, so exchanged arguments compile without complaint.
  SqlCopyOp(int32_t opcode, int32_t target, int32_t source);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  // Once the copy is placed in the plan its target counts as filled, which lets the cost of later
  // nodes that read it see their operand as available.
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, target_); }
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  // The target is left out on purpose: it is written, not read, and is reported by outputRegister.
  // Counting it as a use would make the copy look like a reader of its own result.
  int usesRegister(int32_t r) const override { return r == source_; }
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  int32_t outputRegister() const override { return target_; }
  int32_t source() const { return source_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  // Which registers move depends on the opcode, since in 95 the source goes along with the shift.
  // unshiftRegisters has to make the same distinction, or a shift followed by an unshift leaves
  // the source off by the offset.
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;

 private:
  int32_t target_, source_;
};

// 94: list[index] := value.
class SqlElementAssignOp : public SqlServerOp {
 public:
  // The value comes before the index, unlike in the assignment as it is written. With the list in
  // register 5, the index in 3 and the value in 8, the call is 94, 5, 8, 3.
  SqlElementAssignOp(int32_t opcode, int32_t list, int32_t value, int32_t index);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;

 private:
  int32_t list_, value_, index_;
};

// 108, 109: SIGNAL, RESIGNAL.
class SqlSignalOp : public SqlServerOp {
 public:
  static constexpr size_t kNameField = 128;
  // name null for none; message (not owned) null for none.
  SqlSignalOp(int32_t opcode, const char* name, int32_t code, int32_t id, const char* message);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;

 private:
  // The name is kept inside the node, so the caller's string may go away after construction.
  // message_ is different: just the pointer is held, and that text has to stay alive as long as
  // the node may be marshalled.
  char name_[kNameField] = {};
  int32_t code_;
  uint8_t id_byte_;
  int32_t id_;
  const char* message_;
};

// 124 to 127: list statements.
class SqlListUpdateOp : public SqlServerOp {
 public:
  SqlListUpdateOp(int32_t opcode, int32_t a, int32_t b, int32_t c, int32_t d);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;

 private:
  int32_t registers_[4];
};

// 130 to 136: one assignment of an UPDATE or INSERT plan.
class SqlRelationshipUpdateOp : public SqlPlanOperator {
 public:
  // The three registers are stored in 16 bits and widened again by their accessors. A negative
  // marker does not survive this: -1 passed in reads back as 65535, so "no register" cannot be
  // tested with a comparison against -1.
  SqlRelationshipUpdateOp(int32_t opcode, uint16_t object, uint16_t value, uint16_t second, KvOid property,
                          uint8_t target_type);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;

  // Not a constructor parameter; it is 0 unless assigned on the finished node, which has to happen
  // before marshal writes the node out.
  KvOid inverse = 0;
  int32_t w[4] = {};
  uint8_t b[4] = {};
  int32_t objectRegister() const { return object_; }
  int32_t valueRegister() const { return value_; }
  int32_t secondRegister() const { return second_; }
  KvOid property() const { return property_; }

 private:
  uint16_t object_, value_, second_;
  KvOid property_;
};

// 140 to 142: index key of a data-changing plan.
class SqlIndexKeyOp : public SqlServerOp {
 public:
  static constexpr size_t kKeyDescSize = 38;
  SqlIndexKeyOp(int32_t opcode, int32_t object, int32_t count, const KvOid* criteria, const uint8_t* types,
                KvOid index);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  int32_t objectRegister() const { return object_; }
  int32_t criterionCount() const { return count_; }
  // The index is not checked and the array has four slots, so i must lie between 0 and 3. Callers
  // walk up to criterionCount() rather than to the end of the array.
  KvOid criterion(int i) const { return criteria_[i]; }
  KvOid index() const { return index_; }

 private:
  int32_t object_, count_;
  KvOid criteria_[4] = {};
  uint8_t types_[4] = {};
  KvOid index_;
};

// 137 to 139: entry-point dictionary upkeep.
class SqlIndexMaintenanceOp : public SqlServerOp {
 public:
  SqlIndexMaintenanceOp(int32_t opcode, int32_t object, uint8_t value_type, uint8_t make_kind, uint8_t unique,
                        uint8_t case_sensitive, KvOid attribute, KvOid dictionary);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  int32_t objectRegister() const { return object_; }
  // The index is not checked; bytes_ has four entries, so i must lie between 0 and 3.
  uint8_t byte(int i) const { return bytes_[i]; }
  KvOid attribute() const { return attribute_; }
  KvOid dictionary() const { return dictionary_; }

 private:
  int32_t object_;
  uint8_t bytes_[4];
  KvOid attribute_, dictionary_;
};

// Handler record of a block: its kind and the condition values it registered.
struct SqlHandlerRecord {
  uint8_t kind = 1;  // 1 CONTINUE, 2 EXIT
  // A block spends one handler entry on each value here, not one on the record. With six entries
  // already held, a record of three values would make nine, so SqlBlockOp::addHandler answers 0
  // and adds none of the three.
  std::vector<int32_t> values;
};

// 97 compound statement, 106 the branches of an IF.
class SqlBlockOp : public SqlServerOp {
 public:
  static constexpr int32_t kMaxStatements = 128;
  static constexpr int32_t kMaxHandlers = 8;
  explicit SqlBlockOp(int32_t opcode = sqlplan::kOpBlock);
  ~SqlBlockOp() override;
  // 0 (nothing added) once 128 lists are held.
  int addStatement(SqlPlanLink* list, uint16_t line);
  // 0 (nothing added) when the handler's values would make more than 8 entries.
  int addHandler(const SqlHandlerRecord& handler, SqlPlanLink* list);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void release() override;
  // The one override of execute among the classes here that derive from SqlServerOp. A change to
  // what the base does when a list runs on the client therefore does not reach blocks.
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  int endsControlFlow() const override;
  // Gets the plan but, unlike marshal, returns no new position. It works on bytes that are already
  // written and cannot append a node.
  void marshalLinks(SqlExecContext* ctx, uint8_t* plan) override;
  // The visitor receives the head pointer by reference, so a pass that rewrites a list can put a
  // new head in place and the block keeps it. Visiting a local copy of the pointer would lose that
  // replacement.
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override;
  int32_t statementCount() const { return static_cast<int32_t>(statements_.size()); }

 private:
  void destroyLists();
  std::vector<SqlPlanLink*> statements_;
  std::vector<uint16_t> lines_;
  // The three handler arrays are parallel and filled up to handler_count_: entry i has a kind, one
  // condition value and the list to run. A single addHandler call brings one list for all its
  // values, so the number of entries is not the number of distinct lists to free.
  uint8_t handler_kinds_[kMaxHandlers] = {};
  int32_t handler_values_[kMaxHandlers] = {};
  SqlPlanLink* handler_lists_[kMaxHandlers] = {};
  int32_t handler_count_ = 0;
  // Both release and the destructor can end the life of the sub-lists. This flag records that
  // destroyLists has done its work, so that the second of them does not free the same lists again.
  bool lists_destroyed_ = false;
};

// 38, 39, 43, 96, 98 to 101, 105, 111 to 120, 129, 143: control instructions.
class SqlControlOp : public SqlServerOp {
 public:
  SqlControlOp(int32_t opcode, int32_t a, int32_t b, int32_t c);
  // Appends three numbers to one flat vector, so triple k starts at index 3k and the size stays a
  // multiple of 3. After two calls, the second triple is at indexes 3 to 5. Readers of triples()
  // step by three.
  void addTriple(int32_t x, int32_t y, int32_t z);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  int bindsRegister(int32_t r) const override;
  int endsControlFlow() const override;
  int setLoopLabel(int32_t label) override;

  int32_t d = 0, e = 0, sixth = 0;
  KvOid class_oid = 0;        // 39 and 129
  int32_t a() const { return a_; }
  int32_t b() const { return b_; }
  int32_t c() const { return c_; }
  // Borrowed records: this class has no destructor that frees them, and whoever owns them must
  // keep them alive until the node has been marshalled for the last time. SqlProjectionOp is the
  // class here that can own such records.
  SqlColumn* columns = nullptr;  // 99 (not owned)
  const std::vector<int32_t>& triples() const { return triples_; }
  void setC(int32_t c) { c_ = c; }

 private:
  int32_t a_, b_, c_;
  std::vector<int32_t> triples_;
};

// 102 WHILE, 103 LOOP, 104 REPEAT.
class SqlLoopOp : public SqlServerOp {
 public:
  SqlLoopOp(int32_t opcode, SqlPlanLink* condition, SqlPlanLink* body);
  ~SqlLoopOp() override;
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  int setLoopLabel(int32_t label) override;
  // Reaches the condition as well as the body, because registers and nodes inside either belong to
  // the loop. The pointers go out by reference, so a pass may replace a list.
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override;
  uint8_t label() const { return label_; }

 private:
  // The opcode decides when this list counts: WHILE tests before the body, so the body may run
  // zero times, REPEAT tests after it, so the body runs at least once, and LOOP has no test of its
  // own.
  SqlPlanLink* condition_;
  SqlPlanLink* body_;
  // Held in one byte although setLoopLabel takes an int32_t. Usable labels are 1 to 255: 0 is the
  // state before a label is set, and 256 would be cut down to that same 0.
  uint8_t label_ = 0;
};

// 22: arithmetic (0 add, 1 subtract, 2 negate, 3 multiply, 4 divide).
class SqlArithmeticOp : public SqlPlanOperator {
 public:
  SqlArithmeticOp(int32_t result, int32_t left, int32_t operation, int32_t right);
  // Makes the node unary. From then on right() answers -1 and usesRegister ignores the second
  // operand, so callers need not know the operation to tell how many operands there are.
  SqlArithmeticOp(int32_t result, int32_t left, int32_t operation);  // negation
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, result_); }
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t*, SqlPlanLink*) override;
  // The second operand is looked at just for binary operations. A negation of register 4 answers 1
  // for 4 and 0 for any other number, whatever right_ holds; without the unary_ test a stray value
  // there would keep an unrelated register in use.
  int usesRegister(int32_t r) const override { return r == left_ || (!unary_ && r == right_); }
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  // The result is the last member in storage but the first constructor argument: 9, 4, 1, 5 means
  // register 9 := register 4 minus register 5.
  int32_t outputRegister() const override { return result_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  int32_t operation() const { return operation_; }
  int32_t left() const { return left_; }
  int32_t right() const { return unary_ ? -1 : right_; }

 private:
  int32_t operation_, left_, right_, result_;
  bool unary_;
};

// 26, 121, 122: binds one register (constant, variable, parameter).
class SqlVariableOp : public SqlPlanOperator {
 public:
  explicit SqlVariableOp(int32_t r, int32_t opcode = sqlplan::kOpVariable);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  KvStatus open(SqlExecContext* ctx) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, register_); }
  int isEquivalent(const SqlPlanOperator* other) const override;
  // A binding assigns its register once for the row; it does not scan into it. This is why it
  // answers here and leaves scansInto to the operators that deliver objects.
  int assignsRegister(int32_t r) const override { return r == register_; }
  int32_t outputRegister() const override { return register_; }
  // Enters the node in uses as the source of its register. SqlCompareOp::matchAttributeConstant is
  // handed the same record to find the producers of its operands, so a binding that is not entered
  // cannot be recognised as a constant.
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  void marshalLinks(SqlExecContext* ctx, uint8_t* plan) override;

  uint8_t binding_byte = 0;  // 122
  // Zero marks a binding of 26 as a constant. SqlCompareOp::matchAttributeConstant accepts no
  // other, because a variable's value is not fixed by the plan.
  int32_t variable_flag = 0;
  int32_t shared_constant = 0;

 private:
  int32_t register_;
};

// 44 row limit of a SELECT (words 0 limit, 2 offset); 147 memory quota (word 0).
class SqlLimitOp : public SqlPlanOperator {
 public:
  explicit SqlLimitOp(int32_t opcode);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  // The limit and the offset are not neighbours. A SELECT limited to 10 rows after skipping 20 has
  // the words 10, 0, 20, 0, while a memory quota uses word 0 alone.
  int32_t words[4] = {};
};

// ===== Scans, navigation, aggregates, projection, LIKE ==================================

// 2, 20, 21, 33 to 36, 79: class scans and class tests.
class SqlClassScanOp : public SqlPlanOperator {
 public:
  static constexpr int32_t kMarshalSubclasses = 128;
  // class_oid 0 with a name: resolved at open. classes: the explicit list (20, 21).
  SqlClassScanOp(int32_t opcode, int32_t r, KvOid class_oid, const char* class_name, bool own_instances,
                 std::vector<KvOid> classes = {});
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  // When the scan was built from a name, class_oid_ is 0 until this has run. Code that asks
  // classOid() earlier has to expect 0 and must not take it for a real class.
  KvStatus open(SqlExecContext* ctx) override;
  void close(SqlExecContext* ctx) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, register_); }
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  // Tells that the operator delivers objects into the register, one after another, as opposed to
  // assignsRegister, which stands for a single value computed for the current row.
  int scansInto(int32_t r) const override { return r == register_; }
  int32_t outputRegister() const override { return register_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void shiftRegisters(int32_t offset) override { register_ += offset; }
  void unshiftRegisters(int32_t offset) override;
  int bindsRegister(int32_t r) const override { return r == register_ ? 1 : 0; }
  void noteBinding(int32_t r, int* flag) override;
  int setLoopLabel(int32_t label) override;
  int32_t scanRegister() const override { return register_; }
  // Turns the bool into 1 or 0 for the base interface. With 1 the objects of subclasses are left
  // out of the scan.
  int ownInstancesOnly() const override { return own_instances_ ? 1 : 0; }

  KvOid classOid() const { return class_oid_; }
  const std::vector<KvOid>& classes() const { return classes_; }
  int32_t version_register = 0;

 private:
  bool usesClassList() const;
  // Two negative markers keep "not asked yet" apart from "asked without an answer". With a single
  // marker, an unanswered count would be requested again at every cost call while plan orders are
  // compared. A count of 0 is a real answer: the class is empty.
  static constexpr int64_t kCountUnread = -2, kCountUnknown = -1;
  int64_t instance_count_ = kCountUnread;  // the class's instances, read on first use
  uint8_t label_ = 0;
  int32_t register_;
  KvOid class_oid_;
  // The explicit class list of 20 and 21; the other opcodes go by class_oid_. Code that asks which
  // classes are scanned has to choose between the two, and usesClassList answers that.
  std::vector<KvOid> classes_;
  bool own_instances_;
  // A copy inside the node, so the caller's class name need not outlive the constructor. As a
  // terminated string it holds at most 259 bytes.
  char name_[260] = {};
};

// 3: objects of a named selection.
class SqlSelectionScanOp : public SqlPlanOperator {
 public:
  SqlSelectionScanOp(int32_t r, KvStatement* selection);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, register_); }
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  int scansInto(int32_t r) const override { return r == register_; }
  int32_t outputRegister() const override { return register_; }
  void registerProducer(SqlRegisterUses* uses) override;
  // Changes the member itself, so scansInto, outputRegister, bindsRegister and scanRegister follow
  // without further work. With register 3 and offset 10 they answer for 13, and unshiftRegisters
  // with the same 10 brings back 3.
  void shiftRegisters(int32_t offset) override { register_ += offset; }
  void unshiftRegisters(int32_t offset) override { register_ -= offset; }
  int bindsRegister(int32_t r) const override { return r == register_ ? 1 : 0; }
  int32_t scanRegister() const override { return register_; }
  KvStatement* selection() const { return selection_; }

 private:
  int32_t register_;
  // Held as a plain pointer, and the class declares no destructor: the statement stays with its
  // owner and has to outlive the node. The name beside it is a copy and has no such condition.
  KvStatement* selection_;
  std::string name_;
};

// 4: successors or predecessors through a relationship.
class SqlNavigateOp : public SqlPlanOperator {
 public:
  SqlNavigateOp(KvContext* connection, int32_t source, int32_t target, int32_t number, KvOid relationship);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override;
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;
  void noteBinding(int32_t r, int* flag) override;
  // Sets a flag and does no delivery itself, so calling it twice is the same as calling it once.
  // The next run of the node acts on it.
  void markForRedelivery() override { redeliver = 1; }
  // One successor per row during column evaluation.
  void deliverNext(SqlExecContext* ctx, SqlPlanLink* rest);
  // 1 when the relationship can be walked from the source side.
  int32_t fanOut() const;
  int32_t source() const { return source_; }
  int32_t target() const { return target_; }
  int32_t number() const { return number_; }
  KvOid relationship() const { return relationship_; }

  // Starts at a named marker rather than 0, since 0 can be a real register number. Tests for
  // "none" have to use kNoFromRegister.
  int32_t from_register = sqlplan::kNoFromRegister;
  int32_t outer = 0;
  KvOid inverse = 0;
  uint16_t value_register = 0;
  uint8_t noted_binding = 0;
  uint8_t resume = 0;
  uint8_t redeliver = 0;
  uint8_t aggregate_argument = 0;
  int32_t aggregated_register = 0;

 private:
  // One of three routes for execute, chosen by the ends already known: walk forward from the
  // source, walk back from the target, or, with both ends bound, test whether the two are linked.
  // Each route is handed rest and depth because it passes rows on itself.
  void deliverSuccessors(SqlExecContext* ctx, SqlPlanLink* rest, int depth);
  void deliverPredecessors(SqlExecContext* ctx, SqlPlanLink* rest, int depth);
  void testMembership(SqlExecContext* ctx, SqlPlanLink* rest, int depth);
  int32_t source_, target_, number_;
  KvOid relationship_;
};

// 144: all successors into an object-id list.
class SqlSuccessorsOp : public SqlPlanOperator {
 public:
  SqlSuccessorsOp(uint16_t source, uint16_t result, KvOid relationship, uint8_t object_source);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  // Passes the whole list on in one register, where SqlNavigateOp delivers a row for each object
  // reached. An object with three successors runs the rest of the plan once here and three times
  // there.
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, result_); }
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  int32_t outputRegister() const override { return result_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;

 private:
  int32_t source_, result_;
  KvOid relationship_;
  uint8_t object_source_;
};

// 5: an aggregate (63 MIN .. 77) over a sub-list.
class SqlAggregateOp : public SqlPlanOperator {
 public:
  SqlAggregateOp(uint16_t source, uint16_t function, uint16_t result_type, SqlPlanLink* sub_list);
  ~SqlAggregateOp() override;
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, result); }
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  int32_t outputRegister() const override { return result; }
  void registerProducer(SqlRegisterUses* uses) override;
  // Moves the source but not the result. With source 4, result 9 and offset 10 the node reads 14
  // and still writes 9, so readers of the result need no change.
  void shiftRegisters(int32_t offset) override { source_ += offset; }
  void unshiftRegisters(int32_t offset) override { source_ -= offset; }
  // Calls the visitor without testing the pointer, so a visitor has to cope with null if the
  // aggregate was built without a sub-list.
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override { visit(sub_list_); }

  // Not a constructor parameter, so it must be assigned before the plan is ordered. Until then
  // markDefined and outputRegister both speak for register 0.
  int32_t result = 0;
  int32_t source() const { return source_; }

 private:
  int32_t source_;
  uint16_t function_, result_type_;
  SqlPlanLink* sub_list_;
};

// 41 select list, 42 the table result of a stored method.
class SqlProjectionOp : public SqlPlanOperator {
 public:
  static constexpr int32_t kMaxGroupKeys = 16;
  // columns: count records (plus the closing one), owned when owns is set.
  SqlProjectionOp(int32_t opcode, SqlColumn* columns, uint16_t count, bool owns);
  ~SqlProjectionOp() override;
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void marshalLinks(SqlExecContext* ctx, uint8_t* plan) override;
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override;

  uint16_t group_register = 0;
  uint16_t from_register = 0;
  int32_t group_limit = 0, group_offset = 0;
  KvOid group_keys[kMaxGroupKeys] = {};
  // Number of used entries in group_keys, from 0 to kMaxGroupKeys. The array does not grow, so a
  // writer has to compare with the limit before storing another key.
  uint16_t group_count = 0;
  uint16_t join_rows = sqlplan::kJoinRowsNone;  // a JoinRows code
  // Null when the query has no HAVING. Otherwise it is a list of its own beside the main plan, so
  // passes over the plan reach its nodes through forEachSubList.
  SqlPlanLink* having = nullptr;
  // The projection frees its column records (a stored method's table result).
  void takeColumns() { owns_ = true; }

 private:
  SqlColumn* columns_;
  // Leaves out the closing record: a count of 3 goes with an array of four records, the last of
  // which ends the list.
  uint16_t count_;
  // Decides whether the destructor frees columns_. The records need exactly one owner: set on two
  // nodes that share them, they would be freed twice, and set on none, they stay with the caller.
  bool owns_;
};

// 16 LIKE, 17 NOT LIKE (the pattern register holds the translated pattern).
class SqlPatternOp : public SqlPlanOperator {
 public:
  SqlPatternOp(int32_t opcode, int32_t string_register, int32_t pattern_register);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  // Has nothing to prepare: the pattern is not translated here, so its register has to hold the
  // translated form by the time execute reads it.
  KvStatus open(SqlExecContext*) override { return STS_KORVANE_SUCCESS; }
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  void registerProducer(SqlRegisterUses* uses) override;
  int proposeAccessPath(SqlAccessPath* record, SqlPlanLink** holder, SqlValue** values) override;
  int32_t stringRegister() const { return string_; }
  int32_t patternRegister() const { return pattern_; }

 private:
  int32_t string_, pattern_;
};

// LIKE patterns: kvsqlvalue/like.h.

// ===== Comparisons, AND/OR, inverse navigation ==========================================

// 10 to 15, 90 IN, 91 NOT IN.
class SqlCompareOp : public SqlPlanOperator {
 public:
  SqlCompareOp(int32_t opcode, int32_t left, int32_t right);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t*, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  // Both operands are reads, and a comparison has no output register. Its effect is whether the
  // row goes on, so it can be moved freely once both operands are defined.
  int usesRegister(int32_t r) const override { return r == left_ || r == right_; }
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  // Whether the row passes for two values (3-valued tests; IN over a list's elements).
  static bool passes(int32_t opcode, const SqlValue* left, const SqlValue* right);
  int proposeAccessPath(SqlAccessPath* record, SqlPlanLink** holder, SqlValue** values) override;
  // Whether one operand comes from an attribute operator (23) and the other from a
  // constant's binding (26 without the variable flag): gives both producers, the
  // comparison mirrored so that the attribute stands on the left.
  int matchAttributeConstant(SqlPlanOperator** attribute, SqlPlanOperator** binding, SqlRegisterUses* uses);
  // Exchanges the operands: < becomes >, <= becomes >= and back.
  void mirror();
  int32_t left() const { return left_; }
  int32_t right() const { return right_; }

 private:
  // The order matters together with the opcode, and mirror has to change both at once: 5 < x
  // becomes x > 5. Exchanging just the registers would turn it into x < 5, a different test.
  int32_t left_, right_;
};

// 8 AND of a child list, 9 OR of AND children.
class SqlLogicalOp : public SqlPlanOperator {
 public:
  // Takes over the child list; it is destroyed with the node.
  SqlLogicalOp(int32_t opcode, int32_t operand, SqlPlanLink* children);
  ~SqlLogicalOp() override;
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void release() override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  // The children are not part of the main list, so whatever has to be prepared for them goes
  // through this node. close is the counterpart and has to reach the same children.
  KvStatus open(SqlExecContext* ctx) override;
  void close(SqlExecContext* ctx) override;
  void markDefined(int32_t* defined) override;
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink* list) override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  // The registers inside the children belong to the same numbering as operand_. If they were left
  // behind, the conditions would read registers of another part of the plan.
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;
  int bindsRegister(int32_t) const override;
  void noteBinding(int32_t r, int* flag) override;
  int endsControlFlow() const override;
  void marshalLinks(SqlExecContext* ctx, uint8_t* plan) override;
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override;
  // Gives access to the head itself, so a caller can put another list in its place. The node
  // destroys whatever it holds at the end; a head taken out becomes the caller's to free.
  SqlPlanLink*& children() { return children_; }
  int32_t operand() const { return operand_; }

 private:
  int32_t operand_;
  SqlPlanLink* children_;
};

// 27: a join through a relationship and its inverse.
struct SqlInverseEnd {
  int32_t object_register = 0;  // a path's object register
  KvOid relationship = 0;
  KvOid class_oid = 0;
  int32_t value_register = 0;   // a value register holding the object (no path)
};

// Takes part in planning through cost, selectivity and markDefined but has no execute of its own,
// so the join is left to the server. The two ends are copied into the node and may be temporaries
// at the call.
class SqlInverseNavigateOp : public SqlServerOp {
 public:
  SqlInverseNavigateOp(const SqlInverseEnd& a, int32_t mode, const SqlInverseEnd& b);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void markDefined(int32_t* defined) override;
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t*, SqlPlanLink*) override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;

  int32_t from_register = 0;
  const SqlInverseEnd& first() const { return a_; }
  const SqlInverseEnd& second() const { return b_; }
  int32_t mode() const { return mode_; }

 private:
  SqlInverseEnd a_, b_;
  int32_t mode_;
  KvOid inverse_a_ = 0, inverse_b_ = 0;
};

// ===== Attributes, sort keys and data changes ===========================================

// 23, 24, 25, 40, 45, 145, 146: what a query reads from an object.
class SqlAttributeOp : public SqlPlanOperator {
 public:
  static constexpr int32_t kMaxClassWords = 1024;
  SqlAttributeOp(int32_t opcode, int32_t object, int32_t result, KvOid attribute, uint8_t object_source);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, result_); }
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  // Answers for the value read, not for the object. The object register has to be filled by an
  // earlier node, such as a scan, before this one can run.
  int assignsRegister(int32_t r) const override { return r == result_; }
  int32_t outputRegister() const override { return result_; }
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  // Moves the object register alone. With object 2, result 7 and offset 10, the node reads object
  // 12 and still writes 7, so comparisons on the result stay valid.
  void shiftRegisters(int32_t offset) override { object_ += offset; }
  void unshiftRegisters(int32_t offset) override { object_ -= offset; }
  void marshalLinks(SqlExecContext* ctx, uint8_t* plan) override;

  // Holds a register in one opcode and a size in the others. Code that renumbers registers has to
  // look at the opcode first, or a maximum size of 40 would be taken for register 40.
  int32_t extra = 0;  // 145: the index register; else the maximum size
  uint8_t precision = 0, scale = 0;
  KvOid class_oid = 0;
  uint8_t own_class = 0;
  uint8_t list_type = 0;
  int32_t encoding = 1;
  KvOid attribute() const { return attribute_; }
  int32_t objectRegister() const { return object_; }
  // The default-value register, once marshalled (9999 for none).
  int32_t defaultRegister() const { return default_register_; }

 private:
  // Keeps two outcomes apart: the status reports an error, while *drop says that the row goes no
  // further without anything having failed. Being const, it leaves the node unchanged, so results
  // come back through the arguments.
  KvStatus readObject(SqlExecContext* ctx, KvOid* oid, bool* drop) const;
  void finishRow(SqlExecContext* ctx, SqlPlanLink* rest, int depth, SqlValue* r);
  int32_t defaultValueRegister(SqlExecContext* ctx);
  int32_t object_, result_;
  // Filled in during marshalling through defaultValueRegister. Asked earlier, defaultRegister()
  // reports "none" even for an attribute that has a default, so the order of calls matters.
  int32_t default_register_ = sqlplan::kNoDefaultRegister;
  KvOid attribute_;
  uint8_t object_source_;
};

// 88: an ORDER BY or DISTINCT key.
class SqlIndexProbeOp : public SqlPlanOperator {
 public:
  SqlIndexProbeOp(KvOid class_oid, int32_t direction, int32_t first, int32_t second, KvOid attribute,
                  uint8_t precision, uint8_t scale, uint8_t distinct, uint8_t only);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  KvOid classOid() const { return class_oid_; }
  int32_t direction() const { return direction_; }
  int32_t firstRegister() const { return first_; }
  int32_t secondRegister() const { return second_; }
  KvOid attribute() const { return attribute_; }
  uint8_t distinct() const { return distinct_; }
  uint8_t only() const { return only_; }
  // Inside a method body: the register of the result list the keys order.
  void setResultList(int32_t reg) { result_list_ = static_cast<uint16_t>(reg); }
  uint16_t resultList() const { return result_list_; }

 private:
  KvOid class_oid_;
  int32_t direction_, first_, second_;
  // Stays 0 unless setResultList is called. The cast there keeps the low 16 bits, so registers up
  // to 65535 fit and 65536 would read back as 0.
  uint16_t result_list_ = 0;
  KvOid attribute_;
  uint8_t precision_, scale_, distinct_, only_;
};
// Planning's index scan after a key node: writes an index scan for the key at pos (the
// key node's list continuing after it) and answers the end, or null to go on without.
using SqlSortKeyIndexWriter = uint8_t* (*)(SqlExecContext* ctx, SqlIndexProbeOp* key, SqlPlanLink* self,
                                           uint8_t* plan, uint8_t* pos);
// The writer is a plain function pointer and cannot carry state; all it works on comes through its
// arguments. It has to be installed before key nodes are marshalled to have an effect on them.
void sqlSetSortKeyIndexWriter(SqlSortKeyIndexWriter writer);

// 37: UPDATE SET of one attribute or relationship (client only; header node).
class SqlUpdateOp : public SqlPlanOperator {
 public:
  static constexpr uint32_t kWholeListLimit = 100;
  SqlUpdateOp(int32_t object, int32_t value, KvOid property, int32_t value_type, const char* selection);
  // Works on the current row's object and takes one of two ways, by setsRelationship: a link also
  // changes the object at its other end, a plain attribute changes just this one. Both report
  // their outcome as a status.
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void shiftRegisters(int32_t offset) override { object_ += offset; }
  void unshiftRegisters(int32_t offset) override { object_ -= offset; }
  // Whether the assignment sets a relationship, which changes the objects it links too.
  bool setsRelationship() const { return value_type_ == sqltype::kClassRef; }

 private:
  KvStatus updateRelationship(SqlExecContext* ctx, KvOid object, SqlValue* value);
  KvStatus updateAttribute(SqlExecContext* ctx, KvOid object, SqlValue* value);
  KvStatus setText(KvContext* connection, KvOid object, int32_t api_type, const SqlValue* value, const char* text);
  int32_t object_, value_;
  KvOid property_;
  int32_t value_type_;
  std::string selection_;
  // Starts at 0 for "not read yet". The assignment writes the same attribute for every row, so an
  // update of 1000 objects needs to look the encoding up once.
  int32_t target_encoding_ = 0;  // of the attribute's texts, read at the first text set
};

// 38 INSERT, 39 DELETE on the client (header node).
class SqlInsertDeleteOp : public SqlPlanOperator {
 public:
  SqlInsertDeleteOp(int32_t opcode, int32_t object, KvOid class_oid, const char* selection);
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void shiftRegisters(int32_t offset) override { object_ += offset; }
  void unshiftRegisters(int32_t offset) override { object_ -= offset; }

 private:
  KvStatus appendToSelection(SqlExecContext* ctx, KvOid oid);
  // A failed INSERT leaves its selection as it found it: made by it, the selection goes;
  // else it gets back the objects it held.
  void restoreSelection(SqlExecContext* ctx);
  int32_t object_;
  KvOid class_oid_;
  std::string selection_;
  KvStmt selection_handle_ = 0;
  // Tells restoreSelection which of its two ways to take after a failure: true means the selection
  // did not exist before this INSERT and is removed again.
  bool made_selection_ = false;
  // The objects held before the INSERT; they have to be saved before the first append. If a
  // selection of five objects has grown to seven when the statement fails, this list brings it
  // back to the five.
  std::vector<KvOid> selection_before_;
};

// ===== Entry-point and index scans =====================================================

// 6 key =, 7 key <>, 31 LIKE, 32 NOT LIKE over an entry-point dictionary.
class SqlEntryPointScanOp : public SqlPlanOperator {
 public:
  static constexpr int32_t kMaxSubclasses = 256;
  SqlEntryPointScanOp(int32_t opcode, int32_t object, int32_t key, KvOid attribute, KvOid class_oid);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  KvStatus open(SqlExecContext*) override { return STS_KORVANE_SUCCESS; }
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, object_); }
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  int scansInto(int32_t r) const override { return r == object_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  // Moves the object register and leaves key_ alone. The key is supplied from outside the scan, so
  // its number does not follow the shifted part.
  void shiftRegisters(int32_t offset) override { object_ += offset; }
  void unshiftRegisters(int32_t offset) override { object_ -= offset; }
  int bindsRegister(int32_t r) const override;
  void noteBinding(int32_t r, int* flag) override;
  int setLoopLabel(int32_t label) override;
  int32_t scanRegister() const override { return object_; }
  KvOid classOid() const { return class_oid_; }
  int32_t keyRegister() const { return key_; }
  KvOid attribute() const { return attribute_; }

  // Set on the finished node rather than passed to the constructor; until then the comparison
  // counts as not case-sensitive.
  int32_t case_sensitive = 0;

 private:
  uint8_t label_ = 0;
  int32_t object_, key_;
  KvOid attribute_, class_oid_;
};

// 28, 29, 30: a key range of an index.
class SqlIndexScanOp : public SqlPlanOperator {
 public:
  static constexpr int kCriteria = 4;
  // Low and high modes have separate numbers, so a mode also tells which side it belongs to. On an
  // ascending key, "above 5 and up to 9" has low mode 3 and high mode 4; "above 5" alone has low
  // mode 3 and leaves the high mode at 6.
  static constexpr uint8_t kLowInclusive = 2, kLowExclusive = 3, kHighInclusive = 4, kHighExclusive = 5,
                           kNoBound = 6;
  // Opcode 28, all criteria unbound; the first criterion added (see addCriterion).
  SqlIndexScanOp(int32_t object, KvOid index, KvOid class_restriction, int32_t own_instances,
                 SqlValue** chain, int32_t code, int32_t basic_type, int32_t position, int32_t order,
                 int32_t value_register, int32_t direction);
  ~SqlIndexScanOp() override;
  // Adds a criterion (comparison code 10, 12 to 16, 90) at position with the index's
  // order (1 ascending) and the value register; LIKE bounds become constants of chain.
  void addCriterion(SqlValue** chain, int32_t code, int32_t basic_type, int32_t position, int32_t order,
                    int32_t value_register);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, object_); }
  int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  void shiftRegisters(int32_t offset) override { object_ += offset; }
  // Counterpart of the inline shiftRegisters, which adds the offset to object_. The bounds in low
  // and high are not touched by that shift and so must not be moved back either.
  void unshiftRegisters(int32_t offset) override;
  int bindsRegister(int32_t r) const override;
  void noteBinding(int32_t r, int* flag) override;
  int setLoopLabel(int32_t label) override;
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override;
  int32_t usedCriteria() const { return used_criteria_; }
  int32_t scanRegister() const override { return object_; }
  int ownInstancesOnly() const override { return own_instances_; }
  KvOid index() const { return index_; }
  KvOid classRestriction() const { return class_restriction_; }

  // Null unless attached after construction, as is alternatives. Passes over the plan reach both
  // through forEachSubList, and have to accept that either may be missing.
  SqlPlanLink* row_list = nullptr;
  SqlPlanLink* alternatives = nullptr;
  uint8_t low_modes[kCriteria] = {kNoBound, kNoBound, kNoBound, kNoBound};
  uint8_t high_modes[kCriteria] = {kNoBound, kNoBound, kNoBound, kNoBound};
  // Registers of the lower bounds, by criterion position 0 to 3, with -1 for none. An entry
  // belongs with the mode at the same position: a mode other than kNoBound needs a register here,
  // so the two are changed together.
  int32_t low[kCriteria] = {-1, -1, -1, -1};
  int32_t high[kCriteria] = {-1, -1, -1, -1};
  int32_t basic_types[kCriteria] = {4, 4, 4, 4};
  int32_t key_sizes[kCriteria] = {};
  int32_t codes[kCriteria] = {28, 28, 28, 28};
  uint8_t key_types[kCriteria] = {};
  uint8_t precisions[kCriteria] = {}, scales[kCriteria] = {};
  int32_t key_buffer_register = -1;
  int32_t pattern_register = -1;
  int32_t list_criterion = 0;
  int32_t pattern_flag = 0;
  // Uses -1 for "not read", since 0 is a real count for an empty index. Keeping the number spares
  // a new request each time a plan order is costed.
  int32_t entry_count = -1;  // read on first use
  int32_t direction;

 private:
  // Takes the chain as a plain pointer, so it can read the constants but cannot give an empty
  // chain its first one. addCriterion takes a pointer to the head because a LIKE adds constants
  // for its bounds.
  void mergeLow(int32_t position, int32_t r, SqlValue* chain);
  void mergeHigh(int32_t position, int32_t r, SqlValue* chain);
  bool usable(SqlExecContext* ctx) const;
  uint8_t label_ = 0;
  int32_t object_;
  KvOid index_, class_restriction_;
  int32_t own_instances_;
  int32_t used_criteria_ = 0;
};
// Reads the key types, list flag, precisions and scales of the index's criteria.
KvStatus sqlIndexScanLoadKeyTypes(SqlIndexScanOp* scan, KvContext* connection, KvOid index);
// The kind of a translated pattern's first wildcard: 28 ('%' last), 30 ('_' last), 29
// any other, 0 none; *position receives where it stands.
// A string constant (type 14) at the end of the chain; its register number.
int32_t sqlPlanAddStringConstant(SqlValue** chain, const uint8_t* bytes, uint32_t length);
// Examples: abc% gives 28, abc_ gives 30, a%c gives 29 and abc gives 0. The first wildcard
// decides, so a_% gives 29, because its underscore is not at the end. The bytes before *position
// are literal and can serve as a key prefix.
int32_t sqlLikePrefixKind(const uint8_t* pattern, uint32_t length, uint32_t* position);

// ===== Functions, aggregate queries, set operations ======================================

class SqlFunctionOp : public SqlPlanOperator {
 public:
  static constexpr int kOperands = 6;
  SqlFunctionOp(int32_t opcode, int32_t result, int count, const int32_t* operands, int32_t accumulation = -1);
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  KvStatus open(SqlExecContext* ctx) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, result_); }
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t*, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  int usesRegister(int32_t r) const override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  int32_t outputRegister() const override { return result_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  ~SqlFunctionOp() override;

  // Evaluates the opcode's client function into `result` (operands may be null).
  KvStatus evaluate(SqlExecContext* ctx, SqlValue* result);

  uint8_t precision = 0, scale = 0, target_type = 0;
  KvOid class_oid = 0;
  // The registers given (-1 for none).
  int32_t operand(int i) const { return i >= 0 && i < kOperands ? operands_[i] : -1; }

 private:
  // Unused slots are -1, so a function of registers 4 and 7 holds 4, 7, -1, -1, -1, -1. Loops over
  // the array have to skip -1, which is no register.
  int32_t operands_[kOperands];
  int32_t result_;
  int32_t accumulation_;
  int32_t running_count_ = 0;
  // Value carried from row to row together with running_count_, and owned by the node. One node
  // can therefore not serve two runs at the same time, and a copy of the pointer must not be freed
  // elsewhere.
  SqlValue* running_ = nullptr;
};

// 81 aggregate of a nested query, 82 its row count (server-evaluated).
class SqlAggregateQueryOp : public SqlPlanOperator {
 public:
  SqlAggregateQueryOp(int32_t opcode, int16_t from, int16_t level, int16_t result, SqlPlanLink* arguments,
                      int16_t aggregate, int16_t type);
  ~SqlAggregateQueryOp() override;
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  KvStatus open(SqlExecContext* ctx) override;
  // Calls the visitor even when there is no argument list, so the visitor has to accept a null
  // head. A replacement it stores is kept by the node.
  void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) override { visit(arguments_); }
  // The register the server leaves the aggregate's value in.
  int32_t resultRegister() const { return result_; }

 private:
  // All five are 16-bit signed values, so registers go up to 32767. The declaration order differs
  // from the constructor's, where the from value comes first, and members are initialised in the
  // order given here.
  int16_t level_, result_, aggregate_, type_, from_;
  SqlPlanLink* arguments_;
};

// 83 collect, 84 concatenate, 85 union, 86 except, 87 intersect.
class SqlSetOp : public SqlPlanOperator {
 public:
  // Here the source comes before the result; in the other constructor the result comes first. All
  // are int32_t, so a wrong order compiles and would write over an input.
  SqlSetOp(int32_t opcode, int32_t source, int32_t result, int32_t navigation);  // 83
  // The trailing bool must not be left off: with four numbers the call matches the constructor for
  // 83 and is read as source, result and navigation.
  SqlSetOp(int32_t opcode, int32_t result, int32_t first, int32_t second, bool);  // 84 to 87
  uint8_t* marshal(SqlExecContext*, SqlPlanLink*, uint8_t*, uint8_t*, uint32_t) override;
  // For the ids 1, 2 and 2, 3: concatenate gives 1, 2, 2, 3, union 1, 2, 3, except 1 and intersect
  // 2. Except is the one of these whose members depend on which list comes first.
  void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) override;
  KvStatus open(SqlExecContext* ctx) override;
  void markDefined(int32_t* defined) override { sqlSetDefined(defined, result_); }
  int32_t cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) override;
  int32_t selectivity(int32_t* defined, SqlPlanLink*) override;
  int isEquivalent(const SqlPlanOperator* other) const override;
  void renumberRegister(int32_t old_register, int32_t new_register) override;
  int32_t outputRegister() const override { return result_; }
  void registerProducer(SqlRegisterUses* uses) override;
  void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) override;
  void shiftRegisters(int32_t offset) override;
  void unshiftRegisters(int32_t offset) override;
  // The set operations on two id lists (inputs are not changed).
  static std::vector<KvOid> combine(int32_t opcode, const std::vector<KvOid>& first, const std::vector<KvOid>& second);

 private:
  // Which members count depends on the opcode: 83 works with source_ and navigation_, 84 to 87
  // with first_ and second_, and both forms write result_. Code that renumbers or shifts registers
  // has to look at the opcode before it touches the others.
  int32_t source_, first_, second_, result_, navigation_;
};

#endif  // KVSQL_PLAN_OPS_H
