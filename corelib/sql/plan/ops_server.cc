// Register instructions and the instructions of stored-method bodies.
//
// Node layouts (byte offsets from the node's start; words in the server's order unless
// marked raw):
//   123 method call  16-143 zero area, 144 target, 148 n, 152 m, 156 method, 160 target
//                    kind, 161 return form, 164 n registers, then m (class, method) pairs
//   92/95 copy       16 target, 20 source; 24 bytes
//   94 element       16 list, 20 value, 24 index, 28 unset; 32 bytes
//   108/109 signal   16 name (128 bytes), 144 code, 148 id byte, 152 message length with
//                    its zero (0 none), 156 condition id, 160 message; next at the first
//                    multiple of 8 strictly after the text
//   124-127 list     16 to 28 four registers; 32 bytes
//   130-136          16, 18, 20 16-bit registers, 22 and 24 zero (raw), 28 property,
//                    32 inverse, 36-51 w1-w4, 52-55 b1-b4; 56 bytes
//   140-142 key      16 object, 20 n, 24-39 criteria, 40 index, 44-47 types (raw),
//                    48 38-byte key description; next at 88
//   137-139 dict     16 object, 20-23 bytes (raw), 24 attribute, 28 dictionary; 32 bytes
//   97/106 block     16 n, 20 m, 24-31 handler kinds, 32-63 condition values, 64-127
//                    handler-list offsets (64-bit), 128-383 line numbers (16-bit), 384 n
//                    statement-list offsets (64-bit); then the lists, each 8-aligned
//   control          16 a, 20 b, 24 c, 28 d, 32 e, 36 raw word; inline data from 40
//   102-104 loop     16 condition offset, 20 body offset, 24 label byte, 28 unset; the
//                    condition list at 32, the body at the next multiple of 8
//   22 arithmetic    16 operation, 20 left, 24 right, 28 result; 32 bytes
//   26/121/122       16 register, 20 link count k, 24 binding byte (raw), 28 unset (raw),
//                    32 k link offsets
//   44/147 limit     16 to 28 four words; 32 bytes
#include <cstdlib>
#include <cstring>

#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsqlvalueapi/valuereport.h"
#include "ops_support.h"

using namespace sqlplan;

// ---------------------------------------------------------------------------------------
// Shared reads

bool sqlReadSubclasses(KvContext* connection, KvOid class_oid, uint32_t room, std::vector<KvOid>* out) {
  // Emptied before anything can fail, so a caller never sees ids left from an earlier read.
  out->clear();
  KvSize count = 0;
  KvOid* oids = nullptr;
  if (connection == nullptr || !KV_STS_SUCCESS(KvCtx_MGetAllSubclasses(connection, &count, &oids, class_oid))) {
    return false;
  }
  // Too many subclasses is a failure, not a truncation: with room 4 and 5 subclasses the result is
  // false and out stays empty. A true result therefore means the list is complete.
  const bool fits = count <= room;
  if (fits && oids != nullptr) out->assign(oids, oids + count);
  // The array is ours to free on both outcomes, whether or not it was copied.
  if (oids != nullptr) KvMFree(oids);
  return fits;
}

// Reads the inverse of one relationship. On any false return *inverse is not written, so a caller
// that ignores the result must set its own default first, as the delete case of
// SqlControlOp::marshal does with 0.
bool sqlReadInverse(KvContext* connection, KvOid relationship, KvOid* inverse) {
  KvSize count = 1;
  KvOid found = 0;
  if (connection == nullptr || relationship == 0) return false;
  // count goes in as the room in found, one id, and is tested afterwards as the number read, so a
  // successful call that found nothing still counts as no inverse.
  const KvStatus st = KvCtxGetSuccessors(connection, &count, &found, relationship, "KvInverseRelationship");
  if (!KV_STS_SUCCESS(st) || count < 1) return false;
  *inverse = found;
  return true;
}

// Unlike sqlReadSubclasses this hands back the status itself, so a caller can tell an object
// without successors (success, empty list) from a failed read (error, empty list).
KvStatus sqlReadSuccessors(KvContext* connection, KvOid object, KvOid relationship, std::vector<KvOid>* out) {
  out->clear();
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus st = KvCtx_MGetSuccessors(connection, &count, &oids, object, relationship);
  if (KV_STS_SUCCESS(st) && oids != nullptr) out->assign(oids, oids + count);
  if (oids != nullptr) KvMFree(oids);
  return st;
}

// Writes the words 4 bytes apart through out.u32, which puts them in the server's order. The node
// must already have 4 * words.size() bytes from at; nothing is checked here.
void sqlPutWords(const SqlNodeOut& out, uint32_t at, const std::vector<KvOid>& words) {
  for (size_t i = 0; i < words.size(); ++i) out.u32(at + 4 * static_cast<uint32_t>(i), words[i]);
}

namespace {

bool DefinedAny(int32_t* defined, int32_t* enclosing, int32_t r) { return sqlDefinedEither(defined, enclosing, r); }

void Renumber(int32_t& field, int32_t old_register, int32_t new_register) {
  if (field == old_register) field = new_register;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// 123

SqlMethodCallOp::SqlMethodCallOp(int32_t opcode, uint8_t target_kind, int32_t target, int32_t count,
                                 const int32_t* arguments, KvOid method, int32_t pair_count, const KvOid* pairs,
                                 uint8_t return_form)
    : SqlPlanOperator(opcode), target_kind_(target_kind), target_(target), method_(method),
      return_form_(return_form) {
  // Entry 0 is the result slot and the inputs start at 1, which is why the loops over inputs below
  // skip the first entry and the cap is one above kMaxArguments.
  if (count > kMaxArguments + 1) count = kMaxArguments + 1;
  if (arguments != nullptr && count > 0) arguments_.assign(arguments, arguments + count);
  // A pair is two ids, so pair_count 3 copies 6 entries. marshal divides by 2 again to write the
  // pair count.
  if (pairs != nullptr && pair_count > 0) pairs_.assign(pairs, pairs + 2 * pair_count);
}

uint8_t* SqlMethodCallOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  ctx->server_may_change = true;  // the body may change data, whatever statement calls it
  const uint32_t n = static_cast<uint32_t>(arguments_.size());
  // With 3 registers and 2 pairs the node takes 164 + 12 + 16 = 192 bytes, and the pairs start at
  // 164 + 12 = 176, directly behind the last register.
  const uint32_t size = 164 + 4 * n + 4 * static_cast<uint32_t>(pairs_.size());
  return marshalNode(ctx, self, plan, pos, size, [&](const SqlNodeOut& out) {
    out.i32(144, target_);
    out.u32(148, n);
    out.u32(152, static_cast<uint32_t>(pairs_.size() / 2));
    out.u32(156, method_);
    out.u8(160, target_kind_);
    out.u8(161, return_form_);
    for (uint32_t i = 0; i < n; ++i) out.i32(164 + 4 * i, arguments_[i]);
    sqlPutWords(out, 164 + 4 * n, pairs_);
  });
}

void SqlMethodCallOp::markDefined(int32_t* defined) {
  // A negative output register means the call leaves no result, so there is nothing to mark.
  if (outputRegister() >= 0) sqlSetDefined(defined, outputRegister());
}

// A result that is already defined is accepted at cost 1 before the inputs are looked at.
// Otherwise the call has to wait until its target and inputs are defined; target kind 4 is exempt
// from the target test.
int32_t SqlMethodCallOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  if (outputRegister() >= 0 && DefinedAny(defined, enclosing, outputRegister())) return 1;
  if (target_kind_ != 4 && !DefinedAny(defined, enclosing, target_)) return kSqlCostUndefined;
  for (size_t i = 1; i < arguments_.size(); ++i) {
    if (!DefinedAny(defined, enclosing, arguments_[i])) return kSqlCostUndefined;
  }
  return 1;
}

int SqlMethodCallOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlMethodCallOp*>(other);
  if (o == nullptr || o->opcode() != opcode() || o->method_ != method_ || o->target_kind_ != target_kind_ ||
      o->target_ != target_ || o->arguments_.size() != arguments_.size()) {
    return 0;
  }
  // Starts at 1, so two calls with the same inputs match even when their results go to different
  // registers.
  for (size_t i = 1; i < arguments_.size(); ++i) {
    if (o->arguments_[i] != arguments_[i]) return 0;
  }
  return 1;
}

int SqlMethodCallOp::usesRegister(int32_t r) const {
  // The result slot is written, not read, so it does not count as a use.
  for (size_t i = 1; i < arguments_.size(); ++i) {
    if (arguments_[i] == r) return 1;
  }
  return 0;
}

void SqlMethodCallOp::renumberRegister(int32_t old_register, int32_t new_register) {
  Renumber(target_, old_register, new_register);
  // Covers entry 0 as well, unlike the loops over inputs, so the result slot follows the renaming
  // too.
  for (int32_t& a : arguments_) Renumber(a, old_register, new_register);
}

// Lists the call as producer of its result and as consumer of its inputs. releaseOperands has to
// undo the same set, so a change to one needs the matching change in the other.
void SqlMethodCallOp::registerProducer(SqlRegisterUses* uses) {
  if (outputRegister() >= 0) uses->setProducer(outputRegister(), this);
  for (size_t i = 1; i < arguments_.size(); ++i) uses->addConsumer(arguments_[i], this);
}

void SqlMethodCallOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(outputRegister())) return;
  // The offset skips the result slot, but stays 0 for an empty vector so that the start never
  // passes the end.
  std::vector<int32_t> inputs(arguments_.begin() + (arguments_.empty() ? 0 : 1), arguments_.end());
  // The inputs are taken off here one by one, so leavePlan gets an empty list, where SqlCopyOp
  // hands over its source instead.
  for (int32_t r : inputs) uses->removeConsumer(r, this);
  leavePlan(holder, uses, outputRegister(), {});
}

void SqlMethodCallOp::shiftRegisters(int32_t offset) {
  // Only target kind 2 moves with the offset; with offset 100, target 3 becomes 103. For the other
  // kinds target_ keeps its value.
  if (target_kind_ == 2) target_ += offset;
}

void SqlMethodCallOp::unshiftRegisters(int32_t offset) {
  if (target_ >= offset) target_ -= offset;
}

// ---------------------------------------------------------------------------------------
// 92, 95

SqlCopyOp::SqlCopyOp(int32_t opcode, int32_t target, int32_t source)
    : SqlServerOp(opcode), target_(target), source_(source) {}

uint8_t* SqlCopyOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 24, [&](const SqlNodeOut& out) {
    out.i32(16, target_);
    out.i32(20, source_);
  });
}

// Either side being defined is enough: a defined source can be copied, and a defined target
// already has its value.
int32_t SqlCopyOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  return DefinedAny(defined, enclosing, source_) || DefinedAny(defined, enclosing, target_) ? 1
                                                                                             : kSqlCostUndefined;
}

int SqlCopyOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlCopyOp*>(other);
  return o != nullptr && o->opcode() == opcode() && o->source_ == source_ && o->target_ == target_;
}

void SqlCopyOp::renumberRegister(int32_t old_register, int32_t new_register) {
  // Only the source is read here. The target keeps its number because this instruction is its
  // producer.
  Renumber(source_, old_register, new_register);
}

void SqlCopyOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(target_, this);
  uses->addConsumer(source_, this);
}

// The copy stays while anything still reads its target. Once nobody does, it leaves the plan and
// passes its source to leavePlan as the input to give up.
void SqlCopyOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(target_)) return;
  leavePlan(holder, uses, target_, {source_});
}

void SqlCopyOp::shiftRegisters(int32_t offset) {
  // Only the shifted opcode reads its source from the moved range; the target never moves.
  if (opcode() == kOpCopyShifted) source_ += offset;
}

void SqlCopyOp::unshiftRegisters(int32_t offset) {
  // The lower bound leaves sources outside the moved range alone: with offset 50, source 53 goes
  // back to 3 while 12 stays 12.
  if (opcode() == kOpCopyShifted && source_ >= offset) source_ -= offset;
}

// ---------------------------------------------------------------------------------------
// 94, 108/109, 124-127

SqlElementAssignOp::SqlElementAssignOp(int32_t opcode, int32_t list, int32_t value, int32_t index)
    : SqlServerOp(opcode), list_(list), value_(value), index_(index) {}

uint8_t* SqlElementAssignOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                     uint32_t) {
  return marshalNode(ctx, self, plan, pos, 32, [&](const SqlNodeOut& out) {
    out.i32(16, list_);
    out.i32(20, value_);
    out.i32(24, index_);
  });
}

// The id is kept twice, whole for offset 156 and as its low byte for offset 148, so id 300 gives
// the byte 44. The message is held by pointer, not copied, and must stay valid until marshal has
// run.
SqlSignalOp::SqlSignalOp(int32_t opcode, const char* name, int32_t code, int32_t id, const char* message)
    : SqlServerOp(opcode), code_(code), id_byte_(static_cast<uint8_t>(id & 0xFF)), id_(id), message_(message) {
  // A longer name is cut to kNameField - 1 bytes, and the last byte of the field is not written
  // here. A null name leaves the field as initialised.
  if (name != nullptr) strncpy(name_, name, kNameField - 1);
}

uint8_t* SqlSignalOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  // The count includes the terminating zero, so an empty message gives 1 and only a null one gives
  // 0. That keeps the two cases apart in the node.
  const uint32_t length = message_ != nullptr ? static_cast<uint32_t>(strlen(message_)) + 1 : 0;
  // The text ends at 160 + length; the next node at the first multiple of 8 after it.
  const uint32_t text_end = static_cast<uint32_t>(pos - plan) + 160 + length;
  // Adding 8 before masking, rather than 7, gives the strict step: a text ending at 165 leads to
  // 168, but one ending exactly at 168 leads to 176. The rounding is done on the offset in the
  // plan, then the node's start is taken off again to get a size.
  const uint32_t size = ((text_end + 8) & ~7u) - static_cast<uint32_t>(pos - plan);
  return marshalNode(ctx, self, plan, pos, size, [&](const SqlNodeOut& out) {
    out.raw(16, name_, kNameField);
    out.i32(144, code_);
    out.u8(148, id_byte_);
    out.u32(152, length);
    out.i32(156, id_);
    if (length != 0) out.raw(160, message_, length);
  });
}

SqlListUpdateOp::SqlListUpdateOp(int32_t opcode, int32_t a, int32_t b, int32_t c, int32_t d)
    : SqlServerOp(opcode), registers_{a, b, c, d} {}

uint8_t* SqlListUpdateOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 32, [&](const SqlNodeOut& out) {
    for (uint32_t i = 0; i < 4; ++i) out.i32(16 + 4 * i, registers_[i]);
  });
}

// ---------------------------------------------------------------------------------------
// 130-136

SqlRelationshipUpdateOp::SqlRelationshipUpdateOp(int32_t opcode, uint16_t object, uint16_t value, uint16_t second,
                                                 KvOid property, uint8_t target_type)
    : SqlPlanOperator(opcode), object_(object), value_(value), second_(second), property_(property) {
  // The other bytes of b, the four w words and inverse are not constructor arguments. Whatever
  // they hold when marshal runs is what goes into the node.
  b[0] = target_type;
}

uint8_t* SqlRelationshipUpdateOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                          uint32_t) {
  return marshalNode(ctx, self, plan, pos, 56, [&](const SqlNodeOut& out) {
    out.u16(16, object_);
    out.u16(18, value_);
    out.u16(20, second_);
    out.u32(28, property_);
    out.u32(32, inverse);
    for (uint32_t i = 0; i < 4; ++i) out.i32(36 + 4 * i, w[i]);
    out.raw(52, b, 4);
  });
}

int32_t SqlRelationshipUpdateOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  // The instruction cannot run until both the object and the value register are defined.
  return DefinedAny(defined, enclosing, object_) && DefinedAny(defined, enclosing, value_) ? 1 : kSqlCostUndefined;
}

void SqlRelationshipUpdateOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (value_ == old_register) {
    // Registers are 16-bit fields in this node, so a new number has to be below 65536 or the cast
    // changes it.
    value_ = static_cast<uint16_t>(new_register);
  } else if (object_ == old_register) {
    object_ = static_cast<uint16_t>(new_register);
  }
}

// Only the object register moves with the offset. The sum is cut to 16 bits and so has to stay
// below 65536.
void SqlRelationshipUpdateOp::shiftRegisters(int32_t offset) { object_ = static_cast<uint16_t>(object_ + offset); }

void SqlRelationshipUpdateOp::unshiftRegisters(int32_t offset) {
  // Without the bound a small register would wrap: 5 minus 10 in 16 bits becomes 65531.
  if (object_ >= offset) object_ = static_cast<uint16_t>(object_ - offset);
}

// ---------------------------------------------------------------------------------------
// 140-142, 137-139

SqlIndexKeyOp::SqlIndexKeyOp(int32_t opcode, int32_t object, int32_t count, const KvOid* criteria,
                             const uint8_t* types, KvOid index)
    : SqlServerOp(opcode), object_(object), count_(count < 0 ? 0 : (count > 4 ? 4 : count)), index_(index) {
  // count_ is already held to 0 to 4, the number of slots the node has for criteria and types. A
  // count of 6 keeps the first 4, and a null array leaves its slots at their initial values.
  for (int32_t i = 0; i < count_; ++i) {
    if (criteria != nullptr) criteria_[i] = criteria[i];
    if (types != nullptr) types_[i] = types[i];
  }
}

uint8_t* SqlIndexKeyOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  // Starts as zeros, so a plan built without a connection carries an empty key description rather
  // than stray bytes. It is fetched when the node is written, not when the operator is built.
  uint8_t description[kKeyDescSize] = {};
  KvSize size = kKeyDescSize;
  if (ctx->connection() != nullptr) KvCtxGetIndexKeyDesc(ctx->connection(), index_, description, &size);
  // The description starts at 48 and takes 38 bytes, ending at 86; the node is padded to 88 to
  // keep the next one on a multiple of 8.
  return marshalNode(ctx, self, plan, pos, 88, [&](const SqlNodeOut& out) {
    out.i32(16, object_);
    out.i32(20, count_);
    for (uint32_t i = 0; i < 4; ++i) out.u32(24 + 4 * i, criteria_[i]);
    out.u32(40, index_);
    out.raw(44, types_, 4);
    out.raw(48, description, kKeyDescSize);
  });
}

SqlIndexMaintenanceOp::SqlIndexMaintenanceOp(int32_t opcode, int32_t object, uint8_t value_type, uint8_t make_kind,
                                             uint8_t unique, uint8_t case_sensitive, KvOid attribute,
                                             KvOid dictionary)
    : SqlServerOp(opcode), object_(object), bytes_{value_type, make_kind, unique, case_sensitive},
      attribute_(attribute), dictionary_(dictionary) {}

uint8_t* SqlIndexMaintenanceOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                        uint32_t) {
  return marshalNode(ctx, self, plan, pos, 32, [&](const SqlNodeOut& out) {
    out.i32(16, object_);
    out.raw(20, bytes_, 4);
    out.u32(24, attribute_);
    out.u32(28, dictionary_);
  });
}

// ---------------------------------------------------------------------------------------
// 97, 106

SqlBlockOp::SqlBlockOp(int32_t opcode) : SqlServerOp(opcode) {}

SqlBlockOp::~SqlBlockOp() { destroyLists(); }

// On success the block owns the list and frees it in destroyLists. On 0 nothing was stored and the
// list still belongs to the caller. Statements and lines grow together, since marshal pairs them
// by index.
int SqlBlockOp::addStatement(SqlPlanLink* list, uint16_t line) {
  // The line numbers occupy 128 to 383, room for 128 of 16 bits; more statements would run into
  // the list offsets at 384.
  if (statementCount() >= kMaxStatements) return 0;
  statements_.push_back(list);
  lines_.push_back(line);
  return 1;
}

int SqlBlockOp::addHandler(const SqlHandlerRecord& handler, SqlPlanLink* list) {
  // Tested for the whole handler before anything is stored, so a handler is taken completely or
  // not at all.
  if (handler_count_ + static_cast<int32_t>(handler.values.size()) > kMaxHandlers) return 0;
  // A handler takes one entry for each condition value, so three values give three neighbouring
  // entries with the same kind and list. marshal, destroyLists and forEachSubList recognise a
  // shared list only by comparing with the entry before, so these entries must stay adjacent.
  for (int32_t value : handler.values) {
    handler_kinds_[handler_count_] = handler.kind;
    handler_values_[handler_count_] = value;
    handler_lists_[handler_count_] = list;
    ++handler_count_;
  }
  return 1;
}

void SqlBlockOp::destroyLists() {
  // release calls this and then deletes the object, whose destructor calls it again; the flag
  // turns the second call into nothing.
  if (lists_destroyed_) return;
  lists_destroyed_ = true;
  for (SqlPlanLink* list : statements_) SqlPlanLink::destroyList(list);
  statements_.clear();
  for (int32_t i = 0; i < handler_count_; ++i) {
    // Entries of one handler share a list, which must be freed once: for lists A, A, B this frees
    // A and B.
    if (i > 0 && handler_lists_[i] == handler_lists_[i - 1]) continue;
    SqlPlanLink::destroyList(handler_lists_[i]);
  }
  handler_count_ = 0;
}

void SqlBlockOp::release() {
  // Does nothing while something still holds a reference; only the last release deletes the block.
  if (references() != 0) return;
  destroyLists();
  delete this;
}

uint8_t* SqlBlockOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  const uint32_t n = static_cast<uint32_t>(statements_.size());
  const uint32_t fixed = 384 + 8 * n;
  // Returning plan is the failure signal, as no node can end at the start of the buffer. The list
  // calls below report in the same way, and their failures are passed up unchanged.
  if (!sqlPlanReserve(ctx, plan, pos, fixed)) return plan;
  memset(pos, 0, fixed);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.u32(16, n);
  out.u32(20, static_cast<uint32_t>(handler_count_));
  out.raw(24, handler_kinds_, kMaxHandlers);
  for (int32_t i = 0; i < kMaxHandlers; ++i) {
    // Entries in use are written in the server's order; the unused ones go out as raw bytes.
    if (i < handler_count_) {
      out.i32(32 + 4 * i, handler_values_[i]);
    } else {
      out.raw(32 + 4 * i, &handler_values_[i], 4);
    }
  }
  for (uint32_t i = 0; i < n; ++i) out.u16(128 + 2 * i, lines_[i]);
  // The fixed part ends at 384 + 8n, and the lists follow it, handlers first and then statements.
  uint8_t* end = sqlPlanAlign8(plan, pos + fixed);
  for (int32_t i = 0; i < handler_count_; ++i) {
    // A shared list is written once and its entries point to the same place. Copying from the
    // entry before also works for longer runs, since that one is already filled in.
    if (i > 0 && handler_lists_[i] == handler_lists_[i - 1]) {
      memcpy(out.at(64 + 8 * i), out.at(64 + 8 * (i - 1)), 8);
      continue;
    }
    // The offset is stored before the list is written, because end moves past the list in the next
    // step.
    out.i64(64 + 8 * i, out.offsetOf(end));
    end = sqlPlanMarshalList(ctx, handler_lists_[i], plan, end, 0);
    if (end == plan) return plan;
    end = sqlPlanAlign8(plan, end);
  }
  for (uint32_t i = 0; i < n; ++i) {
    out.i64(384 + 8 * i, out.offsetOf(end));
    end = sqlPlanMarshalList(ctx, statements_[i], plan, end, 0);
    if (end == plan) return plan;
    end = sqlPlanAlign8(plan, end);
  }
  // The next node's place is known only now, as the lists inside this one vary in length.
  out.setNext(end);
  node_address_ = pos;
  return sqlPlanNodeDone(ctx, self, plan, end);
}

// Runs the statement lists in the order they were added and looks at stop before each, so a stop
// raised in one statement keeps the following ones from starting. Handler lists are not run here.
void SqlBlockOp::execute(SqlExecContext* ctx, SqlPlanLink*, int) {
  for (SqlPlanLink* list : statements_) {
    if (ctx->stop) return;
    SqlPlanLink::run(list, ctx, 0);
  }
}

int SqlBlockOp::endsControlFlow() const {
  // One statement list that ends control flow is enough for the whole block; handler lists are not
  // considered.
  for (SqlPlanLink* list : statements_) {
    if (sqlPlanEndsControlFlow(list)) return 1;
  }
  return 0;
}

void SqlBlockOp::marshalLinks(SqlExecContext* ctx, uint8_t* plan) {
  for (SqlPlanLink* list : statements_) sqlPlanMarshalLinks(list, ctx, plan);
}

// The visitor gets each pointer by reference and may replace the list, so the block's own entries
// have to be kept in step afterwards.
void SqlBlockOp::forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) {
  for (SqlPlanLink*& list : statements_) visit(list);
  for (int32_t i = 0; i < handler_count_; ++i) {
    // Remembered before the visit, as the visitor may change the entry and the sharing entries can
    // then be found only by the old pointer. If A in A, A, B is replaced by C, the entries become
    // C, C, B; the second C equals its neighbour and is skipped, and B is visited next.
    SqlPlanLink* before = handler_lists_[i];
    if (i > 0 && before == handler_lists_[i - 1]) continue;
    visit(handler_lists_[i]);
    // Entries sharing the list follow it.
    for (int32_t j = i + 1; j < handler_count_ && handler_lists_[j] == before; ++j) {
      handler_lists_[j] = handler_lists_[i];
    }
  }
}

// ---------------------------------------------------------------------------------------
// Control instructions

SqlControlOp::SqlControlOp(int32_t opcode, int32_t a, int32_t b, int32_t c) : SqlServerOp(opcode), a_(a), b_(b), c_(c) {}

void SqlControlOp::addTriple(int32_t x, int32_t y, int32_t z) {
  // Grows in steps of 64 triples.
  if (triples_.size() == triples_.capacity()) triples_.reserve(triples_.size() + 3 * 64);
  // Entries are added three at a time, so the size stays a multiple of 3, which the insert case of
  // marshal relies on when it divides by 3.
  triples_.insert(triples_.end(), {x, y, z});
}

uint8_t* SqlControlOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  std::vector<KvOid> inline_words;
  // Worked on as copies, so writing the node leaves the operator unchanged and a repeated marshal
  // starts from the same values.
  int32_t c = c_;
  int32_t dd = d;
  KvContext* connection = ctx->connection();
  switch (opcode()) {
    case kOpLookup: {
      std::vector<KvOid> subclasses;
      KvSize count = 0;
      KvOid* oids = nullptr;
      if (connection != nullptr && KV_STS_SUCCESS(KvCtx_MGetAllSubclasses(connection, &count, &oids, class_oid))) {
        if (oids != nullptr) subclasses.assign(oids, oids + count);
      }
      if (oids != nullptr) KvMFree(oids);
      // Counts the class itself, which is written first: a class with 2 subclasses gives 3.
      // Without a connection, or when the read fails, the list holds just the class and the count
      // is 1.
      c = static_cast<int32_t>(subclasses.size()) + 1;
      inline_words.push_back(class_oid);
      inline_words.insert(inline_words.end(), subclasses.begin(), subclasses.end());
      break;
    }
    case kOpDelete: {
      KvSize count = 0;
      KvOid* incoming = nullptr;
      if (connection != nullptr &&
          KV_STS_SUCCESS(KvCtx_MGetAllIncomingRelationships(connection, &count, &incoming, class_oid)) &&
          incoming != nullptr) {
        // The inverses are written first and the relationships after them, in the same order. Two
        // incoming relationships r0 and r1 give inverse of r0, inverse of r1, r0, r1, and a count
        // of 4.
        for (KvSize i = 0; i < count; ++i) {
          KvOid inverse = 0;
          // The result is not needed: a relationship without an inverse leaves the preset 0, which
          // still takes a slot, so both halves keep the same length.
          sqlReadInverse(connection, incoming[i], &inverse);
          inline_words.push_back(inverse);
        }
        inline_words.insert(inline_words.end(), incoming, incoming + count);
      }
      if (incoming != nullptr) KvMFree(incoming);
      c = static_cast<int32_t>(inline_words.size());
      break;
    }
    case kOpInsert:
      // With triples, word 28 carries their number, so 2 triples give 2 and six inline words.
      // Without any, the value already in d is written.
      if (!triples_.empty()) {
        dd = static_cast<int32_t>(triples_.size() / 3);
        inline_words.assign(triples_.begin(), triples_.end());
      }
      break;
    case kOpTableResult:
      // The first pass lists the rows registers of the columns, the second their nulls registers.
      // Two columns give rows 0, rows 1, nulls 0, nulls 1; a missing value becomes 0 so that
      // positions still match the columns.
      for (int pass = 0; pass < 2 && columns != nullptr; ++pass) {
        for (int32_t i = 0; i < c_; ++i) {
          const SqlValue* v = pass == 0 ? columns[i].rows : columns[i].nulls;
          inline_words.push_back(v != nullptr ? static_cast<KvOid>(v->registerNumber) : 0);
        }
      }
      break;
    default:
      break;
  }
  const uint32_t start = static_cast<uint32_t>(pos - plan);
  const uint32_t data_end = start + 40 + 4 * static_cast<uint32_t>(inline_words.size());
  // Inline data is padded to a multiple of 8 in the plan: in a node at offset 0, three words end
  // at 52 and the size becomes 56. Without data the node is exactly its 40 fixed bytes.
  const uint32_t size = inline_words.empty() ? 40 : ((data_end + 7) & ~7u) - start;
  return marshalNode(ctx, self, plan, pos, size, [&](const SqlNodeOut& out) {
    out.i32(16, a_);
    out.i32(20, b_);
    out.i32(24, c);
    out.i32(28, dd);
    out.i32(32, e);
    out.raw(36, &sixth, 4);
    sqlPutWords(out, 40, inline_words);
  });
}

int SqlControlOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlControlOp*>(other);
  return o != nullptr && o->opcode() == opcode() && o->a_ == a_ && o->b_ == b_ && o->c_ == c_ && o->d == d;
}

int SqlControlOp::bindsRegister(int32_t r) const {
  // Only the list iteration binds a register, the one in a_. The other opcodes answer with a
  // separate value, so a caller can tell "does not apply" from "binds a different register".
  if (opcode() != kOpIterateList) return kSqlBindingNotApplicable;
  return r == a_ ? 1 : 0;
}

int SqlControlOp::endsControlFlow() const { return opcode() == kOpReturn || opcode() == kOpLeave ? 1 : 0; }

int SqlControlOp::setLoopLabel(int32_t label) {
  // The other control instructions carry no label and return 0, with c_ untouched. For the list
  // iteration the label takes the place of c_, cut to its low byte, so 260 is kept as 4.
  if (opcode() != kOpIterateList) return 0;
  c_ = label & 0xFF;
  return 1;
}

// ---------------------------------------------------------------------------------------
// 102-104

SqlLoopOp::SqlLoopOp(int32_t opcode, SqlPlanLink* condition, SqlPlanLink* body)
    : SqlServerOp(opcode), condition_(condition), body_(body) {}

// The loop owns both lists from construction on, so they must not be freed or shared elsewhere.
SqlLoopOp::~SqlLoopOp() {
  SqlPlanLink::destroyList(condition_);
  SqlPlanLink::destroyList(body_);
}

uint8_t* SqlLoopOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  if (!sqlPlanReserve(ctx, plan, pos, 32)) return plan;
  memset(pos, 0, 32);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.u8(24, label_);
  uint8_t* end = pos + 32;
  // A plain loop has no condition: the word at 16 stays 0 from the memset and the body starts at
  // 32 directly.
  if (opcode() != kOpLoop) {
    out.u32(16, out.offsetOf(end));
    end = sqlPlanMarshalList(ctx, condition_, plan, end, 0);
    if (end == plan) return plan;
  }
  // The condition list may end anywhere, so the body is moved up to the next boundary; a condition
  // ending at 75 puts the body at 80. The offset at 20 is taken after this step.
  end = sqlPlanAlign8(plan, end);
  out.u32(20, out.offsetOf(end));
  end = sqlPlanMarshalList(ctx, body_, plan, end, 0);
  if (end == plan) return plan;
  out.setNext(end);
  return sqlPlanNodeDone(ctx, self, plan, end);
}

int SqlLoopOp::setLoopLabel(int32_t label) {
  // The node has one byte for the label, so only the low 8 bits are kept.
  label_ = static_cast<uint8_t>(label);
  return 1;
}

void SqlLoopOp::forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) {
  // The visitor gets the condition pointer for every loop opcode, including kOpLoop, for which
  // marshal does not write it.
  visit(condition_);
  visit(body_);
}

// ---------------------------------------------------------------------------------------
// 22

SqlArithmeticOp::SqlArithmeticOp(int32_t result, int32_t left, int32_t operation, int32_t right)
    : SqlPlanOperator(kOpArithmetic), operation_(operation), left_(left), right_(right), result_(result),
      unary_(false) {}

// right_ is 0 only to fill the node's word. Register 0 could be a real one, so code that reads
// right_ as a register has to test unary_ first.
SqlArithmeticOp::SqlArithmeticOp(int32_t result, int32_t left, int32_t operation)
    : SqlPlanOperator(kOpArithmetic), operation_(operation), left_(left), right_(0), result_(result), unary_(true) {}

uint8_t* SqlArithmeticOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 32, [&](const SqlNodeOut& out) {
    out.i32(16, operation_);
    out.i32(20, left_);
    out.i32(24, right_);
    out.i32(28, result_);
  });
}

void SqlArithmeticOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  bool compute = false;
  // valueTarget supplies the place for the result and says whether it still has to be computed. A
  // null place ends this branch without running the rest of the plan.
  SqlValue* result = valueTarget(ctx, result_, &compute);
  if (result == nullptr) return;
  if (compute) {
    const SqlValue* right = unary_ ? nullptr : ctx->value(right_);
    SqlValueFault fault;
    KvStatus st = sqlArithmeticOperation(result, operation_, ctx->value(left_), right, &fault);
    // A fault recorded by the operation is reported in preference to the bare status; the status
    // is used only when no fault code was set.
    if (!KV_STS_SUCCESS(st)) st = fault.code != STS_KORVANE_SUCCESS ? sqlReportValueFault(fault) : KvSetError(st);
    // After a failure the rest of the plan is not run, as the result has no usable value.
    if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  }
  // Reached with a fresh result or with one that was there already, so both continue through the
  // rest in the same way.
  passValue(ctx, rest, depth, result_, result);
}

int32_t SqlArithmeticOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  if (!DefinedAny(defined, enclosing, left_)) return kSqlCostUndefined;
  if (!unary_ && !DefinedAny(defined, enclosing, right_)) return kSqlCostUndefined;
  return 1;
}

// Looks only at the kind of operation, not at the operands: negation ranks lowest, then addition
// and subtraction, then multiplication, and everything else gets 5.
int32_t SqlArithmeticOp::selectivity(int32_t*, SqlPlanLink*) {
  switch (operation_) {
    case kSqlNegate:
      return 2;
    case kSqlAdd:
    case kSqlSubtract:
      return 3;
    case kSqlMultiply:
      return 4;
    default:
      return 5;
  }
}

// Both operands: a value with itself (x = x, x - x) reads one register twice.
void SqlArithmeticOp::renumberRegister(int32_t old_register, int32_t new_register) {
  // result_ is not touched, as it is written here and not read.
  if (left_ == old_register) left_ = new_register;
  if (!unary_ && right_ == old_register) right_ = new_register;
}

void SqlArithmeticOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(result_, this);
  uses->addConsumer(left_, this);
  if (!unary_) uses->addConsumer(right_, this);
}

void SqlArithmeticOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(result_)) return;
  // The inputs are given up before their producers are asked to leave, because a producer's own
  // releaseOperands returns at once while its register still has consumers.
  uses->removeConsumer(left_, this);
  if (!unary_) uses->removeConsumer(right_, this);
  // A register may have no entry, or an entry without a producer; both end as null and are skipped
  // below.
  SqlRegisterUse* l = uses->find(left_);
  SqlRegisterUse* r = unary_ ? nullptr : uses->find(right_);
  SqlPlanOperator* left_producer = l != nullptr ? l->producer : nullptr;
  SqlPlanOperator* right_producer = r != nullptr ? r->producer : nullptr;
  // Offered before this operator may go, while the producers are still listed.
  addReference();
  if (left_producer != nullptr) left_producer->releaseOperands(holder, uses);
  // For x - x both operands have the same producer. It is offered once, since the first call may
  // already have taken it out of the plan.
  if (right_producer != nullptr && right_producer != left_producer) right_producer->releaseOperands(holder, uses);
  dropReference();
  leavePlan(holder, uses, result_, {});
}

// ---------------------------------------------------------------------------------------
// 26, 121, 122

SqlVariableOp::SqlVariableOp(int32_t r, int32_t opcode) : SqlPlanOperator(opcode), register_(r) {}

uint8_t* SqlVariableOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  const uint32_t k = static_cast<uint32_t>(linkCount());
  // The links add 4 bytes each, so three of them make a node of 32 + 12 = 44 bytes.
  return marshalNode(ctx, self, plan, pos, 32 + 4 * k, [&](const SqlNodeOut& out) {
    out.i32(16, register_);
    out.u32(20, k);
    out.u8(24, binding_byte);
    // The link offsets are not written in this step; only the place where they belong is
    // remembered.
    link_table_ = out.at(32);
  });
}

void SqlVariableOp::marshalLinks(SqlExecContext* ctx, uint8_t* plan) { SqlPlanOperator::marshalLinks(ctx, plan); }

KvStatus SqlVariableOp::open(SqlExecContext* ctx) {
  SqlPlanOperator::open(ctx);
  // Sets the value's cursor back to the start, so a plan opened again does not go on where the
  // last run stopped. A register without a value is accepted.
  if (SqlValue* v = ctx->value(register_)) v->cursor = 0;
  return STS_KORVANE_SUCCESS;
}

void SqlVariableOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  SqlColumn* column = ctx->currentColumn();
  if (column != nullptr) {
    // A value being expanded for this column takes precedence over the register's own.
    SqlValue* v = column->expanding != nullptr ? column->expanding : ctx->value(register_);
    // A result of 0 ends this branch here: the column is not filled in and nothing is emitted.
    if (recordListValue(ctx, rest, v) == 0) return;
    column->value = v;
    column->producer = this;
  }
  if (!ctx->isPending(register_)) {
    emit(ctx, rest, depth);
    return;
  }
  // The pending mark is off only while the rest of the plan runs, so later operators see the
  // register as settled. It is set again afterwards, so the next call finds the state this one
  // found.
  ctx->setPending(register_, false);
  emit(ctx, rest, depth);
  ctx->setPending(register_, true);
}

int SqlVariableOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlVariableOp*>(other);
  return o != nullptr && o->opcode() == opcode() && o->register_ == register_;
}

void SqlVariableOp::registerProducer(SqlRegisterUses* uses) { uses->setProducer(register_, this); }

void SqlVariableOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  // The variable has no inputs to give up; it leaves the plan as soon as nothing reads its
  // register.
  if (uses->hasConsumers(register_)) return;
  leavePlan(holder, uses, register_, {});
}

// ---------------------------------------------------------------------------------------
// 44, 147

SqlLimitOp::SqlLimitOp(int32_t opcode) : SqlPlanOperator(opcode) {}

uint8_t* SqlLimitOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  return marshalNode(ctx, self, plan, pos, 32, [&](const SqlNodeOut& out) {
    // The constructor takes only the opcode, so the four words have to be filled in before the
    // node is written.
    for (uint32_t i = 0; i < 4; ++i) out.i32(16 + 4 * i, words[i]);
  });
}
