/*
 * Runs the control nodes of a plan: blocks with handlers, branches, loops, copies, signals and
 * method calls. Run answers whether the row goes on; false may also mean a failure held by the
 * host or an unwinding (RETURN, LEAVE, ITERATE), so code that runs a nested list looks at Stopped
 * and Unwinding before it trusts the result. Block offers a failure to its handlers and otherwise
 * passes it outward. The details of a failure gather in error_ and signalled_id_, are kept in
 * last_handled_ for RESIGNAL, and are packed for the client by ErrorBlock.
 */
#include "plan_blocks.h"

#include <algorithm>
#include <cstring>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"
#include "method_calls.h"
#include "plan_builtin_methods.h"
#include "plan_changes.h"

using namespace sqlplan;

namespace kvs {

namespace {

// Block (97, 106) layout.
constexpr uint32_t kBlockLists = 16;
constexpr uint32_t kBlockHandlers = 20;
constexpr uint32_t kBlockHandlerKinds = 24;
constexpr uint32_t kBlockHandlerValues = 32;
constexpr uint32_t kBlockHandlerLists = 64;
constexpr uint32_t kBlockLines = 128;
constexpr uint32_t kBlockStatements = 384;
// The two-byte line numbers start at 128, and 128 of them end at 384, where the statement offsets
// begin.
constexpr uint32_t kMaxBlockLists = 128;
// Eight kinds of one byte end at 32, eight values of four bytes at 64 and eight offsets of eight
// bytes at 128; a ninth handler would read into the next array.
constexpr uint32_t kMaxHandlers = 8;
constexpr uint8_t kExitHandler = 2;
// Loops (102 to 104).
constexpr uint32_t kLoopCondition = 16;
constexpr uint32_t kLoopBody = 20;
constexpr uint32_t kLoopLabel = 24;
// Rounds of a loop between two looks at whether the client is still there.
constexpr uint32_t kRoundsPerClientCheck = 256;
// Copies.
constexpr uint32_t kCopyTarget = 16;
constexpr uint32_t kCopySource = 20;
// Signals.
constexpr uint32_t kSignalName = 16;
constexpr uint32_t kSignalNameSize = 128;
constexpr uint32_t kSignalCode = 144;
constexpr uint32_t kSignalMessageLength = 152;
constexpr uint32_t kSignalConditionId = 156;
constexpr uint32_t kSignalMessage = 160;
// Method calls.
constexpr uint32_t kCallTarget = 144;
constexpr uint32_t kCallCount = 148;
constexpr uint32_t kCallPairs = 152;
constexpr uint32_t kCallMethod = 156;
constexpr uint32_t kCallTargetKind = 160;
// The register numbers start here, four bytes each, followed directly by the (class, method) pairs
// of eight bytes each.
constexpr uint32_t kCallRegisters = 164;
// Error block: the call trace words, then the line.
constexpr uint32_t kTraceWords = 16;
// Sixteen trace words fill bytes 0 to 63, four fault words end at 80, and the line follows.
constexpr uint32_t kFaultWords = 64;
constexpr uint32_t kErrorLine = 80;
// A user condition uses another layout: number at 0, message flag at 4, name in the 128 bytes from
// 8, message from 136.
constexpr uint32_t kUserName = 8;
constexpr uint32_t kUserMessage = 136;

// The low three bits are left out of the comparison: 0x10 and 0x14 are the same code, 0x10 and
// 0x18 are not.
bool SameCode(KvStatus a, KvStatus b) { return (a & ~7u) == (b & ~7u); }

// Writes in the byte order of the plan. The caller makes sure that `at` + 4 lies inside the
// string.
void PutWord(std::string* out, size_t at, uint32_t value, bool swap) {
  if (swap) value = __builtin_bswap32(value);
  memcpy(out->data() + at, &value, 4);
}

// A 64-bit list offset of a block node (written as one 64-bit value).
bool Offset64(const PlanReader& reader, uint32_t at, uint32_t* offset) {
  uint32_t first = 0, second = 0;
  if (!reader.UWord(at, &first) || !reader.UWord(at + 4, &second)) return false;
  // The order of the two halves follows the plan's byte order: with swap the high half comes
  // first, so the words 0 and 0x200 mean offset 0x200.
  const uint32_t high = reader.swap() ? first : second;
  *offset = reader.swap() ? second : first;
  // Zero counts as no list. `offset` is written even when the answer is false, so callers must
  // test the answer.
  return high == 0 && *offset != 0 && *offset < reader.area_size();
}

// Text of a node field that ends at its NUL or after `size` bytes.
std::string NodeText(const PlanReader& reader, uint32_t at, uint32_t size) {
  std::string text;
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t c = 0;
    // An unreadable byte ends the text like a NUL; what was read so far is returned.
    if (!reader.Byte(at + i, &c) || c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

}  // namespace

// Looks at long and double divisors; a missing divisor or one of another type answers false. The
// double comparison also holds for negative zero.
bool DividesByZero(int32_t operation, const SqlValue* right) {
  if (operation != kSqlDivide || right == nullptr) return false;
  switch (right->workingType) {
    case sqltype::kLong:
      return right->getLong() == 0;
    case sqltype::kDouble:
      return right->getDouble() == 0.0;
    default:
      return false;
  }
}

// Keep this list in step with the switch in Run: an opcode listed here without a case there falls
// to its default and does nothing.
bool BlockRunner::Takes(int32_t opcode) {
  switch (opcode) {
    case kOpBlock:
    case kOpIfBranches:
    case kOpCopy:
    case kOpCopyShifted:
    case kOpReturn:
    case kOpLeave:
    case kOpLabelEnd:
    case kOpIterate:
    case kOpWhile:
    case kOpLoop:
    case kOpRepeat:
    case kOpSignal:
    case kOpResignal:
    case kOpConditionEnd:
    case kOpDeclareVariable:
    case kOpBoundVariable:
    case kOpMethodCall:
      return true;
    default:
      return false;
  }
}

bool BlockRunner::Run(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  int32_t c = 0;
  switch (node.opcode) {
    case kOpBlock:
      return Block(node);
    case kOpIfBranches:
      return IfBranches(node);
    case kOpWhile:
    case kOpLoop:
    case kOpRepeat:
      return Loop(node);
    case kOpCopy:
    case kOpCopyShifted:
      return Copy(node);
    case kOpSignal:
    case kOpResignal:
      return Signal(node);
    case kOpMethodCall:
      return Call(node);
    case kOpReturn:
      // The false ends the current list, and unwind_ tells the enclosing nodes that this is a jump
      // and not a row that failed a condition.
      unwind_ = Unwind::kReturn;
      return false;
    case kOpLeave:
    case kOpIterate:
      reader.Word(node.offset + kControlC, &c);
      unwind_ = node.opcode == kOpLeave ? Unwind::kLeave : Unwind::kIterate;
      // Labels are compared as one byte, the low byte of the control word.
      label_ = static_cast<uint8_t>(c);
      return false;
    case kOpLabelEnd:
      // The end of a labelled statement: a LEAVE of its label stops here.
      reader.Word(node.offset + kControlC, &c);
      CatchLeave(static_cast<uint8_t>(c));
      return true;
    default:
      // The end of a loop condition, declarations: the row goes on.
      return true;
  }
}

// Handles turns these down before it looks at the handler's value, so even a handler for
// SQLEXCEPTION does not take them.
bool EndsTransactionWork(KvStatus status) {
  return SameCode(status, STS_KVS_LOCKTIMEOUT) || SameCode(status, STS_KVS_DEADLOCKABORT) ||
         SameCode(status, STS_KVS_INVTRANID) || SameCode(status, STS_KVS_TRANABORTED) ||
         SameCode(status, STS_KVS_NOTRAN);
}

// Decides whether a handler declared for `value` takes the present failure. The order matters: the
// refusals come first because the SQLEXCEPTION test after them accepts whatever is left.
bool BlockRunner::Handles(int32_t value) const {
  const KvStatus call = host_.CallStatus();
  const uint32_t reply = host_.ReplyStatus();
  // Refusals of the run itself (a damaged plan, the stack, memory) are no conditions, and
  // neither is its end because its client has gone or its time is up.
  if (!KV_STS_SUCCESS(call) && (SameCode(call, STS_KVS_SQLSTACKOVF) || SameCode(call, STS_KVS_QUOTAEXCEEDED) ||
                                SameCode(call, STS_KVS_NOTCOMPILED) || SameCode(call, STS_KVS_SQLRUNTIMEERR) ||
                                SameCode(call, STS_KVS_DISCONNECT) || SameCode(call, STS_KVS_TIMEDOUT))) {
    return false;
  }

  // Nor is what ends the transaction's work.
  if (EndsTransactionWork(call)) return false;
  if (SameCode(value, STS_KVS_SQLEXCEPTION)) return true;
  if (SameCode(value, STS_KVS_SQLDIVBYZERO)) {
    // The evaluator reports a division by zero in the reply status, with one code for each of two
    // kinds of division.
    return reply == kEvalDivisionByZero || reply == kEvalNumericDivisionByZero;
  }
  if (SameCode(value, STS_KVS_SQLNULLOBJECT)) {
    return SameCode(call, STS_KVS_SQLNULLOBJECT) || SameCode(reply, STS_KVS_SQLNULLOBJECT);
  }
  // An id of 0 means that no named condition was signalled, so a handler value of 0 cannot match
  // by accident.
  return signalled_id_ != 0 && value == signalled_id_;
}

bool BlockRunner::Block(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint32_t lists = 0, handlers = 0;
  if (!reader.UWord(node.offset + kBlockLists, &lists) || !reader.UWord(node.offset + kBlockHandlers, &handlers) ||
      lists > kMaxBlockLists || handlers > kMaxHandlers) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  bool passed = true;
  for (uint32_t i = 0; i < lists; ++i) {
    uint32_t list = 0;
    // A list has to lie inside its own node and after its start, so a block cannot name itself as
    // one of its lists and recurse without end.
    if (!Offset64(reader, node.offset + kBlockStatements + 8 * i, &list) || list <= node.offset ||
        list >= node.next) {
      host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
      return false;
    }
    // Left for an IF in the list about to run: its condition was the list before. The first list
    // sees true.
    previous_list_passed_ = passed;
    const uint64_t mark = host_.BeginStatement();
    passed = host_.RunList(list);
    // Has to come before the handlers are tried: ClearFailure below would hide from the host that
    // the statement failed.
    host_.EndStatement(mark, host_.Stopped());
    if (Unwinding()) return false;
    if (!host_.Stopped()) continue;
    if (!error_set_) {
      uint16_t line = 0;
      reader.Half(node.offset + kBlockLines + 2 * i, &line);
      error_.line = line;
    }
    // The first handler of the block that handles the failure takes it.
    uint32_t taken = handlers;
    for (uint32_t h = 0; h < handlers && taken == handlers; ++h) {
      int32_t value = 0;
      reader.Word(node.offset + kBlockHandlerValues + 4 * h, &value);
      if (Handles(value)) taken = h;
    }
    if (taken == handlers) {
      error_set_ = true;
      return false;
    }
    uint8_t kind = 0;
    uint32_t handler_list = 0;
    reader.Byte(node.offset + kBlockHandlerKinds + taken, &kind);
    if (!Offset64(reader, node.offset + kBlockHandlerLists + 8 * taken, &handler_list)) {
      host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
      return false;
    }
    // Saves the reply, the error and the condition id for a RESIGNAL in the handler, so it must
    // come before the three resets below.
    NoteHandled();
    host_.ClearFailure();
    signalled_id_ = 0;
    error_ = BlockError();
    host_.RunList(handler_list);
    // A failure inside the handler leaves the block at once; it is not offered to this block's
    // handlers again.
    if (host_.Stopped() || Unwinding()) return false;
    // An exit handler ends the block and the row goes on. After another kind the loop continues:
    // if list 2 failed, list 3 runs next.
    if (kind == kExitHandler) return true;
  }
  return true;
}

bool BlockRunner::IfBranches(const PlanNode& node) {
  // The condition is the list before the branches in the enclosing block, and the THEN
  // list may begin with a condition of its own: when no row gets through them, the ELSE
  // list runs (an IF without ELSE has none).
  const bool condition_held = previous_list_passed_;
  const PlanReader& reader = host_.Reader();
  uint32_t lists = 0, then_list = 0, else_list = 0;
  if (!reader.UWord(node.offset + kBlockLists, &lists) || lists < 1 || lists > 2 ||
      !Offset64(reader, node.offset + kBlockStatements, &then_list) ||
      (lists == 2 && !Offset64(reader, node.offset + kBlockStatements + 8, &else_list))) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  const bool taken = condition_held && host_.RunList(then_list);
  // A THEN list that failed or jumped also answers false; without this test the ELSE list would
  // run after it.
  if (host_.Stopped() || Unwinding()) return false;
  if (!taken && else_list != 0) host_.RunList(else_list);
  return !host_.Stopped() && !Unwinding();
}

// WHILE tests its condition before the body, REPEAT after it, and LOOP has none and ends by a jump
// or a failure. A normal end answers true, so the row goes on.
bool BlockRunner::Loop(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint32_t condition = 0, body = 0;
  uint8_t label = 0;
  // The results of these reads need no test of their own: an offset that could not be read stays 0
  // and fails the range check below.
  reader.UWord(node.offset + kLoopCondition, &condition);
  reader.UWord(node.offset + kLoopBody, &body);
  reader.Byte(node.offset + kLoopLabel, &label);
  const bool conditional = node.opcode != kOpLoop;
  if (body <= node.offset || body >= node.next ||
      (conditional && (condition <= node.offset || condition >= node.next))) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  for (uint32_t round = 1;; ++round) {
    if (round % kRoundsPerClientCheck == 0) {
      // The first look comes in round 256. A reason to stop becomes the call's failure, which ends
      // a loop that would not end by itself.
      if (const KvStatus why = host_.Interruption(); why != 0) {
        host_.FailCall(Failure(why));
        return false;
      }
    }
    if (node.opcode == kOpWhile) {
      const bool holds = host_.RunList(condition);
      // A condition that failed also answers false, so this test must come before the loop is
      // taken as finished.
      if (host_.Stopped()) return false;
      if (!holds) return true;
    }
    host_.RunList(body);
    if (host_.Stopped()) return false;
    // A LEAVE of the loop ends it and its row goes on; other unwinding goes further.
    if (!NextRound(label)) return !Unwinding();
    if (node.opcode == kOpRepeat) {
      const bool until = host_.RunList(condition);
      if (host_.Stopped()) return false;
      // The condition of REPEAT says when to stop, the opposite of WHILE: true ends the loop.
      if (until) return true;
    }
  }
}

bool BlockRunner::Copy(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  int32_t target = 0, source = 0;
  reader.Word(node.offset + kCopyTarget, &target);
  reader.Word(node.offset + kCopySource, &source);
  PlanRegisters& regs = host_.Registers();
  SqlValue* to = target >= 0 ? regs.ValueOrNew(static_cast<uint32_t>(target)) : nullptr;
  // `from` may point at this local, so it has to stay in scope until CopyValue is done.
  SqlValue self;
  const SqlValue* from = nullptr;
  // Source -1 stands for the object the method runs on. Without such an object `from` stays null
  // and the copy fails below.
  if (source == -1 && self_ != 0) {
    self.initOid(self_);
    from = &self;
  } else if (source >= 0) {
    from = regs.Value(static_cast<uint32_t>(source));
  }
  // A FOR loop's row: the scan bound the object register, not the value of that number.
  // The shifted copy (95) always reads an object register: one bound by a scan comes
  // first, whatever the value register of that number holds.
  uint32_t row = 0;
  // An ordinary copy turns to the bound object when its value register is null; a value that is
  // present wins.
  const bool object_source = node.opcode == kOpCopyShifted || IsNullValue(from);
  if (source >= 0 && object_source && host_.BoundObject(static_cast<uint32_t>(source), &row) && row != 0) {
    self.initOid(row);
    from = &self;
  }
  SqlValue none;
  // A valid register that holds nothing is copied as an empty value, while a register number that
  // is not valid stays null and fails.
  if (from == nullptr && source >= 0 && regs.Valid(static_cast<uint32_t>(source))) from = &none;
  if (to == nullptr || from == nullptr || !CopyValue(to, from)) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  regs.SetPending(static_cast<uint32_t>(target), false);
  return true;
}

// Raises a condition and answers false on every path; the enclosing Block then finds the host
// stopped and looks for a handler.
bool BlockRunner::Signal(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  const std::string name = NodeText(reader, node.offset + kSignalName, kSignalNameSize);
  // With a remembered reply of 1 a RESIGNAL without a name goes on below and is raised from the
  // node's own fields.
  if (node.opcode == kOpResignal && name.empty() && last_handled_.reply != 1) {
    // RESIGNAL without a condition: the condition being handled again.
    error_ = last_handled_.error;
    // With the id back in place, the handler of an outer block for the same condition matches
    // again.
    signalled_id_ = last_handled_.id;
    host_.FailReply(last_handled_.reply);
    return false;
  }
  int32_t code = 0, id = 0;
  uint32_t message_length = 0;
  reader.Word(node.offset + kSignalCode, &code);
  reader.Word(node.offset + kSignalConditionId, &id);
  reader.UWord(node.offset + kSignalMessageLength, &message_length);
  error_ = BlockError();
  error_.user_number = code;
  error_.user_name = name;
  error_.user_has_message = message_length > 0;
  if (message_length > 0) {
    // The text ends at its first NUL or after 4096 bytes, whichever comes first, so it can be
    // shorter than the stated length.
    error_.user_message = NodeText(reader, node.offset + kSignalMessage, std::min<uint32_t>(message_length, 4096));
  }
  // A signal without a name gets id 0: no handler for a named condition matches it, but one for
  // SQLEXCEPTION does.
  signalled_id_ = name.empty() ? 0 : id;
  host_.FailReply(Failure(STS_KVS_SQLUSREXCEPTION));
  return false;
}

// Runs another stored method and leaves its result in the first register of the node. Damage to
// either plan is a failure of the call, which handlers do not take; a null receiver is a failure
// of the reply, which they can.
bool BlockRunner::Call(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint32_t target = 0, count = 0, pairs = 0, method = 0;
  uint8_t kind = 0;
  // `count` includes the result register, hence one more than the most arguments. The size is
  // added up in 64 bits so that a huge `pairs` cannot wrap: 3 registers and 2 pairs need 164 + 12
  // + 16 = 192 bytes. The vectors below are sized only after this check.
  if (!reader.UWord(node.offset + kCallTarget, &target) || !reader.UWord(node.offset + kCallCount, &count) ||
      !reader.UWord(node.offset + kCallPairs, &pairs) || !reader.UWord(node.offset + kCallMethod, &method) ||
      !reader.Byte(node.offset + kCallTargetKind, &kind) || count < 1 || count > kMaxCallArguments + 1 ||
      uint64_t{kCallRegisters} + 4ull * count + 8ull * pairs > node.next - node.offset) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  std::vector<uint32_t> registers(count);
  for (uint32_t i = 0; i < count; ++i) reader.UWord(node.offset + kCallRegisters + 4 * i, &registers[i]);
  std::vector<std::pair<uint32_t, uint32_t>> dispatch(pairs);
  const uint32_t table = node.offset + kCallRegisters + 4 * count;
  for (uint32_t i = 0; i < pairs; ++i) {
    reader.UWord(table + 8 * i, &dispatch[i].first);
    reader.UWord(table + 8 * i + 4, &dispatch[i].second);
  }
  // The methods of every selection and object run here, without a plan of their own.
  if (IsBuiltinMethod(method)) return RunBuiltinCall(host_, method, kind, target, self_, registers);
  // The receiver, for an instance method.
  uint32_t receiver = 0;
  if (!CallTargetObject(host_, kind, target, self_, &receiver)) return false;
  // For these kinds the receiver's class decides which method runs; the others keep the method
  // named in the node.
  if (kind == kCallTargetSelf || kind == kCallTargetFromVariable || kind == kCallTargetRegister) {
    if (receiver == 0) {
      host_.FailReply(Failure(STS_KVS_SQLNULLOBJECT));
      return false;
    }
    std::vector<kvstore::Oid> classes;
    kvstore::Oid missing = 0;
    // An object whose class cannot be found is reported like a null one, so the same handler takes
    // both.
    if (!KV_STS_SUCCESS(host_.Store().ObjectClasses(host_.View(), {receiver}, &classes, &missing)) ||
        classes.empty()) {
      host_.FailReply(Failure(STS_KVS_SQLNULLOBJECT));
      return false;
    }
    // With the pairs (12, 340) and (15, 360), a receiver of class 15 runs 360 and one of class 20
    // runs 340.
    method = DispatchedMethod(method, dispatch, classes[0]);
  }
  // Held until this function returns, so the depth counts the whole run of the callee.
  CallDepthGuard depth;
  if (!KV_STS_SUCCESS(depth.status())) {
    host_.FailCall(depth.status());
    return false;
  }
  std::string plan;
  KvStatus st = LoadMethodPlan(host_.Store(), host_.View(), method, &plan);
  if (!KV_STS_SUCCESS(st)) {
    host_.FailCall(st);
    return false;
  }
  // The reader works on the bytes of `plan`, which must stay alive and unchanged until RunCallee
  // is back.
  PlanReader callee(reinterpret_cast<const uint8_t*>(plan.data()), plan.size(), reader.swap());
  st = callee.ReadHeader();
  // The whole plan is checked before any of it runs.
  if (KV_STS_SUCCESS(st)) st = callee.CheckAll();
  if (!KV_STS_SUCCESS(st)) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  std::vector<const SqlValue*> arguments;
  for (uint32_t i = 1; i < count; ++i) arguments.push_back(host_.Registers().Value(registers[i]));
  SqlValue* result = host_.Registers().ValueOrNew(registers[0]);
  if (result == nullptr) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  BlockError error;
  host_.RunCallee(callee, CalleeInfo{method, kind == 4 ? 0u : receiver}, arguments, result, &error);
  if (host_.Stopped()) {
    // The callee's details replace the caller's, and error_set_ keeps Block from writing the
    // caller's line over the callee's.
    error_ = error;
    error_set_ = true;
    return false;
  }
  // Cleared only after a successful run; a failed call leaves the mark as it was.
  host_.Registers().SetPending(registers[0], false);
  return true;
}

// Sets the four fault words and leaves the line and the trace as they are.
void BlockRunner::NoteFault(const ChangeFault& fault) {
  error_.object = fault.object;
  error_.property = fault.property;
  error_.second = fault.second;
  error_.count = fault.count;
}

BlockError BlockRunner::Error() const {
  BlockError error = error_;
  // A callee's trace is already in error_, so the methods stand innermost first: 340 called from
  // 360 gives 340, 360. At most 15 are kept. The number is added to a copy, so asking twice does
  // not add it twice.
  if (method_ != 0 && error.trace.size() < kTraceWords - 1) error.trace.push_back(method_);
  return error;
}

void BlockRunner::NoteHandled() {
  last_handled_.reply = host_.ReplyStatus();
  last_handled_.error = error_;
  last_handled_.id = signalled_id_;
}

std::string BlockRunner::ErrorBlock() const {
  const bool swap = host_.Reader().swap();
  const BlockError error = Error();
  // Any sign of a user condition selects its layout, which has no room for the trace and the line.
  if (!error.user_name.empty() || error.user_number != 0 || error.user_has_message) {
    // Grows beyond the usual size for a long message: 300 bytes of text need 136 + 300 + 1 = 437.
    std::string block(std::max<size_t>(kErrorBlockSize, kUserMessage + error.user_message.size() + 1), '\0');
    PutWord(&block, 0, static_cast<uint32_t>(error.user_number), swap);
    PutWord(&block, 4, error.user_has_message ? 1 : 0, swap);
    // One byte less than the field, so a name cut short still ends with a NUL from the zeroed
    // block.
    memcpy(block.data() + kUserName, error.user_name.data(), std::min<size_t>(error.user_name.size(), 127));
    memcpy(block.data() + kUserMessage, error.user_message.data(), error.user_message.size());
    return block;
  }
  std::string block(kErrorBlockSize, '\0');
  // Fifteen entries at most, so the last trace word stays 0.
  for (size_t i = 0; i < error.trace.size() && i < kTraceWords - 1; ++i) {
    PutWord(&block, 4 * i, error.trace[i], swap);
  }
  PutWord(&block, kFaultWords, error.object, swap);
  PutWord(&block, kFaultWords + 4, error.property, swap);
  PutWord(&block, kFaultWords + 8, error.second, swap);
  PutWord(&block, kFaultWords + 12, error.count, swap);
  // The line has two bytes and needs a swap of its own; PutWord would write four.
  uint16_t line = error.line;
  if (swap) line = __builtin_bswap16(line);
  memcpy(block.data() + kErrorLine, &line, 2);
  return block;
}

}  // namespace kvs
