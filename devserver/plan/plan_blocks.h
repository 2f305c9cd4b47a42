// The statements of compound statements and stored-method bodies, run beside the
// statement interpreter: blocks with their handlers, IF branches, loops with LEAVE and
// ITERATE, RETURN, register copies, SIGNAL and RESIGNAL, and stored-method calls.
//
// A statement list runs once, as a pipeline: a row that reaches its end record means
// the statement (or a condition) held. A failure inside a statement is looked up in the
// enclosing blocks' handlers: SQLEXCEPTION handles every failure, SQLDIVBYZERO and
// SQLNULLOBJECT their own, a declared condition's id the SIGNAL of that condition. A
// CONTINUE handler goes on with the next statement, an EXIT handler leaves its block.
#ifndef KVS_PLAN_BLOCKS_H
#define KVS_PLAN_BLOCKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvsqlvalue/sqlvalue.h"
#include "kvstore/store.h"
#include "plan_reader.h"
#include "plan_values.h"

namespace kvs {

struct BlockError;
struct ChangeFault;

// A statement run without a savepoint of its own.
constexpr uint64_t kNoStatementMark = UINT64_MAX;

// The method a callee's run belongs to and the object it runs for (0: static).
struct CalleeInfo {
  uint32_t method = 0;
  uint32_t self = 0;
};

// Whether a division of a statement divides by a zero number. A query's division by
// zero gives NULL; a statement of a block fails with DIVISION_BY_ZERO, which a
// DIVISION_BY_ZERO handler takes.
bool DividesByZero(int32_t operation, const SqlValue* right);

// Whether a failure is the transaction's, not the statement's: a lock not had in time,
// a deadlock (the transaction is aborted), a transaction ended under the run, or a change
// asked for outside any transaction. The call fails with it as an object call does, and
// no handler takes it.
bool EndsTransactionWork(KvStatus status);

// What the block runner needs of the run it belongs to.
class BlockHost {
 public:
  virtual ~BlockHost() = default;
  virtual const PlanReader& Reader() const = 0;
  virtual PlanRegisters& Registers() = 0;
  // Runs the list at `offset` once; whether a row reached its end.
  virtual bool RunList(uint32_t offset) = 0;
  // The run's failure: the call's status, or an evaluation's reply status (1: none).
  virtual KvStatus CallStatus() const = 0;
  virtual uint32_t ReplyStatus() const = 0;
  virtual void ClearFailure() = 0;
  virtual void FailCall(KvStatus status) = 0;
  virtual void FailReply(uint32_t reply_status) = 0;
  virtual bool Stopped() const = 0;
  // Why the run must stop now (the client that asked for it has gone, its time is
  // up): the status it fails with; 0 while it may go on.
  virtual KvStatus Interruption() const = 0;
  // The object an object register holds; false (the run failed) when it holds none.
  virtual bool ObjectOf(uint32_t reg, uint32_t* oid) = 0;
  // The object a scan bound to an object register, without failing the run when none is.
  virtual bool BoundObject(uint32_t reg, uint32_t* oid) const = 0;
  virtual const kvstore::Store& Store() const = 0;
  virtual const kvstore::ReadView& View() const = 0;
  // Runs a callee's body in a fresh run with `arguments` bound to its parameters; its
  // register 0 goes to `result`. A failure inside it becomes this run's, and what its
  // error block says goes to `error`.
  virtual void RunCallee(const PlanReader& callee, const CalleeInfo& info,
                         const std::vector<const SqlValue*>& arguments, SqlValue* result, BlockError* error) = 0;
  // Around each statement: a failed one leaves none of its changes behind.
  virtual uint64_t BeginStatement() { return kNoStatementMark; }
  virtual void EndStatement(uint64_t mark, bool failed) { (void)mark, (void)failed; }
};

// The failure a block hands on: what the error block of the reply says.
struct BlockError {
  uint16_t line = 0;                  // of the statement that failed
  std::vector<uint32_t> trace;        // method ids, innermost first
  int32_t user_number = 0;            // SIGNAL: the condition's number
  std::string user_name, user_message;
  bool user_has_message = false;
  // What a failed data change names: the object, the property, a second object and a
  // count (words 16 to 19).
  uint32_t object = 0, property = 0, second = 0, count = 0;
};

class BlockRunner {
 public:
  explicit BlockRunner(BlockHost& host) : host_(host) {}

  // Whether `opcode` is a statement node this runner takes.
  static bool Takes(int32_t opcode);
  // Runs one statement node; whether the row goes on to the node after it.
  bool Run(const PlanNode& node);
  // Whether a RETURN, LEAVE or ITERATE is unwinding the statements.
  bool Unwinding() const { return unwind_ != Unwind::kNone; }
  // A LEAVE of `label` ends here: it stops unwinding. Whether one did.
  bool CatchLeave(uint8_t label) { return Catch(label, Unwind::kLeave); }
  // An ITERATE of `label` ends here: it stops unwinding, the loop goes on.
  bool CatchIterate(uint8_t label) { return Catch(label, Unwind::kIterate); }
  // After one round (or row) of the loop labelled `label` (0: none): whether the loop
  // goes on. An ITERATE of the label goes on with the next round; a LEAVE of it ends
  // the loop, whose row then goes on; any other unwinding leaves the loop unwinding.
  bool NextRound(uint8_t label) {
    CatchIterate(label);
    return !CatchLeave(label) && !Unwinding();
  }
  // The receiver of the method body (0: none).
  uint32_t Self() const { return self_; }
  // The error block of a failure that reached the top (88 bytes, or more with a user
  // exception's texts), in the request's byte order; empty when none was set.
  std::string ErrorBlock() const;
  // What the error block says, the method of this run added to its trace.
  BlockError Error() const;
  // The run is a method body: its id (for the trace) and its receiver (SELF).
  // The object, property, second object and count a failed data change names.
  void NoteFault(const ChangeFault& fault);
  void SetCallee(const CalleeInfo& info) {
    method_ = info.method;
    self_ = info.self;
  }

 private:
  enum class Unwind { kNone, kReturn, kLeave, kIterate };
  bool Catch(uint8_t label, Unwind kind) {
    const bool caught = label != 0 && label_ == label && unwind_ == kind;
    if (caught) unwind_ = Unwind::kNone;
    return caught;
  }
  bool Block(const PlanNode& node);
  bool IfBranches(const PlanNode& node);
  bool Loop(const PlanNode& node);
  bool Copy(const PlanNode& node);
  bool Signal(const PlanNode& node);
  bool Call(const PlanNode& node);
  // The condition code of the failure the run holds: a server code or a condition id.
  bool Handles(int32_t value) const;
  // Keeps the failure a handler takes, for a RESIGNAL inside it.
  void NoteHandled();

  BlockHost& host_;
  Unwind unwind_ = Unwind::kNone;
  uint8_t label_ = 0;  // of the LEAVE or ITERATE unwinding
  uint32_t method_ = 0;
  uint32_t self_ = 0;
  int32_t signalled_id_ = 0;  // the condition id of the SIGNAL that failed the run
  // Whether the list before the one now running in the innermost block let its row
  // through: an IF's condition list stands just before its branches.
  bool previous_list_passed_ = true;
  bool error_set_ = false;
  BlockError error_;
  struct Handled {
    uint32_t reply = 1;  // none
    BlockError error;
    int32_t id = 0;
  } last_handled_;
};

}  // namespace kvs

#endif
