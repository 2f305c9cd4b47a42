// Plan operators: the instructions of a compiled statement, the reference-counted links
// that put them into lists, the register-use table of planning, and the writing of
// operators as nodes of a plan request.
//
// A list is a pipeline: an operator that produces a row hands it to the rest of its list
// (emit); a row that reaches the end of the outermost list is a result row. Operators are
// made with new, held by the SqlPlanLinks of the lists that contain them and deleted when
// the last of those lists is destroyed.
//
// Registers: two files of 511 registers, object registers (whose object identifier is a
// register word of the execution context) and value registers (an SqlValue each). While a
// list is planned object registers move up by 511, so planning tables have 1022 entries.
//
// Writing: `marshal` writes an operator as one node at a position of the request's plan
// area and continues with the rest of its list; offsets in nodes count from the plan
// area's start. Every write is checked against the request's limit first: passing it
// makes the run's status STMT_TOO_COMPLEX and marshal answers the plan area's start, so
// that the request writer grows its buffer and writes again.
//
// Threading: operators belong to one statement; nothing is locked.
#ifndef KVSQL_PLAN_OPERATOR_H
#define KVSQL_PLAN_OPERATOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kvbase/status.h"
#include "kvsql/sqltypes.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/sqlvalue.h"

class SqlExecContext;
class SqlPlanOperator;
struct SqlAccessPath;

constexpr int32_t kSqlRegisterCount = 511;
constexpr int32_t kSqlPlanningRegisters = 2 * kSqlRegisterCount;  // value v at v, object r at r + 511
constexpr int32_t kSqlCostUndefined = 2147483647;                  // an input has no value yet
constexpr int32_t kSqlNoSelectivity = 999;
// bindsRegister: not applicable (the search goes on).
constexpr int kSqlBindingNotApplicable = 67;
// Entries of a defined-register table.
constexpr int32_t kSqlDefined = 1;
constexpr int32_t kSqlExamined = 2;

// One link of a doubly linked list of operators. A list is named by its first link; an
// empty list is null. A link holds one reference on its operator.
struct SqlPlanLink {
  SqlPlanOperator* op;
  SqlPlanLink* next;
  SqlPlanLink* previous;

  // Stores the three, links next and previous to the new link where they exist and
  // counts a reference on op.
  SqlPlanLink(SqlPlanOperator* op, SqlPlanLink* next = nullptr, SqlPlanLink* previous = nullptr);
  // Drops the reference when the link still holds its operator (never deletes it).
  ~SqlPlanLink();
  SqlPlanLink(const SqlPlanLink&) = delete;
  SqlPlanLink& operator=(const SqlPlanLink&) = delete;

  // Runs the list: execute of its first operator with the rest of the list.
  static void run(SqlPlanLink* list, SqlExecContext* ctx, int depth);
  // Destroys the list from `link` to its end: detached from its predecessor, torn down
  // from the last link towards `link`; each operator is released and deleted by the
  // destruction of the last list that holds it.
  static void destroyList(SqlPlanLink* link);
};

// Register-use table of planning: per register its producing operator (not counted) and
// the operators that read it (a list, newest first).
struct SqlRegisterUse {
  SqlPlanOperator* producer = nullptr;
  SqlPlanLink* consumers = nullptr;
};

class SqlRegisterUses {
 public:
  SqlRegisterUses() = default;
  ~SqlRegisterUses() { clear(); }
  SqlRegisterUses(const SqlRegisterUses&) = delete;
  SqlRegisterUses& operator=(const SqlRegisterUses&) = delete;

  // The entry of r, made on first use; null for a register outside the table.
  SqlRegisterUse* entry(int32_t r);
  SqlRegisterUse* find(int32_t r) const;
  void setProducer(int32_t r, SqlPlanOperator* op);
  void addConsumer(int32_t r, SqlPlanOperator* op);
  void removeConsumer(int32_t r, const SqlPlanOperator* op);
  bool hasConsumers(int32_t r) const;
  // Destroys the consumer list and the entry.
  void free(int32_t r);
  void clear();

 private:
  SqlRegisterUse* entries_[kSqlPlanningRegisters] = {};
  // The registers whose entries were made, so that clearing visits those alone (a table
  // is made and cleared for each operator that planning asks about its registers).
  std::vector<int32_t> made_;
};

// Bounded writes of one node, in the server's byte order unless named raw.
class SqlNodeOut {
 public:
  SqlNodeOut(bool swap, uint8_t* plan, uint8_t* node) : swap_(swap), plan_(plan), node_(node) {}
  void u32(uint32_t at, uint32_t value) const;
  void i32(uint32_t at, int32_t value) const { u32(at, static_cast<uint32_t>(value)); }
  void u16(uint32_t at, uint16_t value) const;
  void i64(uint32_t at, int64_t value) const;
  void raw(uint32_t at, const void* bytes, size_t length) const;
  void u8(uint32_t at, uint8_t value) const { node_[at] = value; }
  uint8_t* at(uint32_t offset) const { return node_ + offset; }
  // Offset of a position from the plan area's start.
  uint32_t offsetOf(const uint8_t* position) const { return static_cast<uint32_t>(position - plan_); }
  // Word 1: the offset of the first byte after the node and what it wrote inline.
  void setNext(const uint8_t* end) const { u32(4, offsetOf(end)); }

 private:
  bool swap_;
  uint8_t* plan_;
  uint8_t* node_;
};

// Operator base: the fields every operator has and the 29 operations with their default
// behaviour (see the class comments of each family for what it changes).
class SqlPlanOperator {
 public:
  explicit SqlPlanOperator(int32_t opcode);
  virtual ~SqlPlanOperator();
  SqlPlanOperator(const SqlPlanOperator&) = delete;
  SqlPlanOperator& operator=(const SqlPlanOperator&) = delete;

  // Slot 0: writes the node at `pos` (a 16-byte header for the base) and the rest of
  // the list after it; answers the position after everything written, or `plan` when
  // the request's limit is passed.
  virtual uint8_t* marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t cont);
  // Slots 2 and 3.
  virtual void releaseIfUnreferenced();
  virtual void release();
  // Slot 4: runs the operator for the current row; the base lets the row go no further.
  virtual void execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth);
  // Slots 5 and 6: clears the run word, counter and ended flag (and, during column
  // evaluation, the current column's recorded list value).
  virtual KvStatus open(SqlExecContext* ctx);
  virtual void close(SqlExecContext* ctx);
  // Slots 7 to 9: planning. defined tables have 1022 entries.
  virtual void markDefined(int32_t* defined);
  virtual int32_t cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list);
  virtual int32_t selectivity(int32_t* defined, SqlPlanLink* list);
  // Slots 10 to 15.
  virtual int isEquivalent(const SqlPlanOperator* other) const;
  virtual int scansInto(int32_t r) const;
  virtual int usesRegister(int32_t r) const;
  virtual int assignsRegister(int32_t r) const;
  virtual void renumberRegister(int32_t old_register, int32_t new_register);
  virtual int32_t outputRegister() const;
  // Slot 16: the access-path choice; the base proposes nothing.
  virtual int proposeAccessPath(SqlAccessPath* record, SqlPlanLink** holder, SqlValue** values);
  // Slot 17, slot 18 (empty) and slot 19.
  virtual void registerProducer(SqlRegisterUses* uses);
  virtual void reserved();
  virtual void releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses);
  // Slots 20 and 21.
  virtual void shiftRegisters(int32_t offset);
  virtual void unshiftRegisters(int32_t offset);
  // Slot 22: 1 binds r, 0 ends a binding search, 67 not applicable.
  virtual int bindsRegister(int32_t r) const;
  virtual void noteBinding(int32_t r, int* flag);
  virtual int endsControlFlow() const;
  // Slot 25: writes the node offsets of the linked operators into the table the node
  // reserved for them, in the server's byte order.
  virtual void marshalLinks(SqlExecContext* ctx, uint8_t* plan);
  virtual int setLoopLabel(int32_t label);
  virtual int32_t scanRegister() const;
  virtual int ownInstancesOnly() const;

  // Sub-lists the operator owns, for passes over every list of a plan.
  virtual void forEachSubList(const std::function<void(SqlPlanLink*&)>& visit);

  // Passes the current row to the rest of the list (nothing once the run is stopped).
  static void emit(SqlExecContext* ctx, SqlPlanLink* rest, int depth);
  // The list-expansion hook of value-producing operators during column evaluation;
  // 1 when the operator is to record the value and pass the row on.
  int recordListValue(SqlExecContext* ctx, SqlPlanLink* rest, SqlValue* value);
  // Where a value-producing operator puts its result register r's value: the register's
  // cell, or during column evaluation the list being expanded (then *compute is false).
  // Null for an invalid register (a runtime error is recorded).
  SqlValue* valueTarget(SqlExecContext* ctx, int32_t r, bool* compute);
  // Passes the row on with r's value available (its pending flag cleared meanwhile),
  // through the list-expansion hook and the column record during column evaluation.
  void passValue(SqlExecContext* ctx, SqlPlanLink* rest, int depth, int32_t r, SqlValue* value);

  // Appends a link to `other` to this operator's dependency links.
  void addLink(SqlPlanOperator* other);
  int32_t linkCount() const;
  SqlPlanLink* links() const { return links_; }

  int32_t opcode() const { return opcode_; }
  void setOpcode(int32_t opcode) { opcode_ = opcode; }
  int32_t references() const { return references_; }
  void addReference() { ++references_; }
  void dropReference() { --references_; }
  // End-of-column flag: the first byte of header word 2.
  void setEndOfColumn(uint8_t flag) { header_[0] = flag; }
  uint8_t endOfColumn() const { return header_[0]; }
  SqlTypeDesc& resultType() { return result_type_; }
  const SqlTypeDesc& resultType() const { return result_type_; }
  // The owned text (a column's or constant's name); the operator frees it.
  void setText(char* text);
  const char* text() const { return text_; }
  // Node address recorded by marshal for the operators linked to this one.
  uint8_t* nodeAddress() const { return node_address_; }
  // Re-delivery mark (navigations) and its propagation through dependency links.
  virtual void markForRedelivery() {}

  int32_t run_word = 0;
  int32_t run_counter = 0;
  int32_t run_ended = 0;

 protected:
  // The usual node: reserves `size` bytes, writes the header, lets `fill` write the
  // operands, sets word 1 to pos + size and continues with the rest of the list.
  uint8_t* marshalNode(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t size,
                       const std::function<void(const SqlNodeOut&)>& fill);
  // The header alone (opcode, word 1 left 0, words 2 and 3 unconverted).
  SqlNodeOut writeHeader(SqlExecContext* ctx, uint8_t* plan, uint8_t* pos) const;
  // Leaves `holder`'s list and the consumer lists of `inputs`, frees the entry of
  // `result` and deletes itself when no list holds it any more.
  void leavePlan(SqlPlanLink** holder, SqlRegisterUses* uses, int32_t result, std::initializer_list<int32_t> inputs);

  // Where marshal reserved the dependency-link table.
  uint8_t* link_table_ = nullptr;
  uint8_t* node_address_ = nullptr;

 private:
  int32_t opcode_;
  uint8_t header_[8] = {};  // header words 2 and 3, carried as bytes
  int32_t references_ = 0;
  char* text_ = nullptr;
  SqlTypeDesc result_type_{};
  SqlPlanLink* links_ = nullptr;
};

// --- Writing helpers ---------------------------------------------------------------------
// Whether `bytes` more at `pos` stay within the request's limit; otherwise the run's
// status becomes STMT_TOO_COMPLEX.
bool sqlPlanReserve(SqlExecContext* ctx, const uint8_t* plan, const uint8_t* pos, size_t bytes);
// The end record 148 at pos; the position after it, or plan.
uint8_t* sqlPlanEndRecord(SqlExecContext* ctx, uint8_t* plan, uint8_t* pos);
// What follows a node: the next operator of its list, or the end record.
uint8_t* sqlPlanContinue(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* end);
// The last step of a node that writes nothing after the rest of its list: as
// sqlPlanContinue, but when the list's writer asked for this node it answers nullptr and
// the writer goes on with the rest itself (a long list needs no call per node).
uint8_t* sqlPlanNodeDone(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* end);
// Bound on list writers nested in one another (sub-lists, and nodes that write their
// sub-lists after the rest of their list); past it the request is refused.
constexpr int32_t kSqlMaxMarshalNesting = 4096;
// A whole list at pos (the end record alone when it is empty).
uint8_t* sqlPlanMarshalList(SqlExecContext* ctx, SqlPlanLink* list, uint8_t* plan, uint8_t* pos, uint32_t cont);
// The first multiple of 8 (from the plan area's start) at or after pos.
inline uint8_t* sqlPlanAlign8(uint8_t* plan, uint8_t* pos) {
  return plan + ((static_cast<size_t>(pos - plan) + 7) & ~static_cast<size_t>(7));
}

// --- Lists -------------------------------------------------------------------------------
// Appends list q to list p; the head (q when p is empty).
SqlPlanLink* sqlPlanAppend(SqlPlanLink* p, SqlPlanLink* q);
// A new link to op at the end of list; the head.
SqlPlanLink* sqlPlanAdd(SqlPlanLink* list, SqlPlanOperator* op);
void sqlPlanRegisterProducers(SqlPlanLink* list, SqlRegisterUses* uses);
void sqlPlanRebuildProducers(SqlPlanLink* list, SqlRegisterUses* uses);
void sqlPlanRenumber(SqlPlanLink* list, int32_t old_register, int32_t new_register);
void sqlPlanForEach(SqlPlanLink* list, SqlExecContext* ctx, void (*function)(SqlExecContext*, SqlPlanOperator*, int),
                    int value);
int sqlPlanHasOpcode(SqlPlanLink* list, int32_t opcode);
int sqlPlanContains(SqlPlanLink* list, SqlPlanLink* link);
int sqlPlanFindBinding(SqlPlanLink* list, int32_t r);
int sqlPlanEndsControlFlow(SqlPlanLink* list);
void sqlPlanNoteBindings(SqlPlanLink* list, int32_t r);
void sqlPlanMarshalLinks(SqlPlanLink* list, SqlExecContext* ctx, uint8_t* plan);
int32_t sqlPlanSelectivity(SqlPlanLink* list, int32_t* defined);
void sqlPlanOpenAll(SqlPlanLink* list, SqlExecContext* ctx);
void sqlPlanCloseAll(SqlPlanLink* list, SqlExecContext* ctx);
// Replaces every AND node that stands directly in a list (not as an OR's alternative)
// by its child operators, in this list and in every sub-list; an AND node writes only
// its children, so the operators after it would otherwise be lost on the wire.
void sqlPlanDissolveAnds(SqlPlanLink*& list);
// Cost of binding r: 1 when defined, else the cheapest producer of r in the list.
int32_t sqlPlanProducerCost(SqlPlanLink* list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing,
                            int32_t r);
// Whether a navigation binds r more cheaply than a scan of cost `cost`.
int sqlPlanNavigationCheaper(SqlPlanLink* list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing,
                             int32_t r, int32_t cost);
// Products and sums of costs in 64 bits, kept below INT_MAX (which means undefined).
int32_t sqlCostProduct(int64_t a, int64_t b);
int32_t sqlCostSum(int64_t a, int64_t b);
// While planning keeps the costs of AND and OR nodes, the registers whose defined-table
// entries the cost being worked out reads: a kept cost holds while those entries do
// (plan_optimize.cc). Null otherwise.
extern constinit thread_local std::vector<int32_t>* t_sql_defined_reads;
// A defined-table entry; 0 outside the table.
inline int32_t sqlDefinedAt(const int32_t* table, int32_t r) {
  if (table == nullptr || r < 0 || r >= kSqlPlanningRegisters) return 0;
  if (t_sql_defined_reads != nullptr) t_sql_defined_reads->push_back(r);
  return table[r];
}
inline void sqlSetDefined(int32_t* table, int32_t r) {
  if (table != nullptr && r >= 0 && r < kSqlPlanningRegisters) table[r] = kSqlDefined;
}
inline bool sqlDefinedEither(const int32_t* a, const int32_t* b, int32_t r) {
  return sqlDefinedAt(a, r) == kSqlDefined || sqlDefinedAt(b, r) == kSqlDefined;
}

// Frees an array of column records (their lists up to the first record without one).
struct SqlColumn;
void sqlPlanFreeColumns(SqlColumn* columns);

// The greedy ordering of a list under a defined table (planning); AND nodes call it to
// cost their child lists. Answers the product of the chosen costs, or INT_MAX when the
// list cannot be ordered. Until planning installs its own, the list keeps its order.
using SqlPlanOrderFunction = int32_t (*)(SqlPlanLink** list, SqlExecContext* ctx, int32_t* defined,
                                         int32_t* enclosing);
void sqlSetPlanOrderFunction(SqlPlanOrderFunction function);
int32_t sqlPlanOrderList(SqlPlanLink** list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing);

#endif  // KVSQL_PLAN_OPERATOR_H
