// Attribute reads, sort keys, and the UPDATE, INSERT and DELETE operators the client
// runs object by object.
//
// Node layouts:
//   23/24/25/40/45/145/146  16 object register, 20 result, 24 default-value register
//                (9999 none), 28 class count c, 32 extra (index register or maximum
//                size), 36 link count k, 40 attribute, 44 precision, 45 scale, 46 object
//                source, 47 unset, 48 k link offsets, 48 + 4k c class words
//   88 sort key  16 direction, 20 first key register, 24 second, 28 attribute, 32
//                precision, 33 scale, 34 zero (16-bit), 36 distinct byte; 40 bytes
//   37, 38, 39   the header alone
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kvobjects/attrmeta.h"
#include "kvobjects/valuetype.h"
#include "kvplatform/utf.h"
#include "kvsql/exec_context.h"
#include "kvsql/schemalookups.h"
#include "kvsql/plan_ops.h"
#include "kvsqlvalueapi/valuereport.h"
#include "ops_support.h"

using namespace sqlplan;

// ---------------------------------------------------------------------------------------
// Attribute reads

SqlAttributeOp::SqlAttributeOp(int32_t opcode, int32_t object, int32_t result, KvOid attribute,
                               uint8_t object_source)
    : SqlPlanOperator(opcode), object_(object), result_(result), attribute_(attribute),
      object_source_(object_source) {}

// Reads "KvDefaultValue" of the attribute and parks it in a register of its own, whose number
// marshal writes into the node. No failure here is reported: without a connection, a readable
// default or a valid register, the node carries kNoDefaultRegister.
int32_t SqlAttributeOp::defaultValueRegister(SqlExecContext* ctx) {
  const int32_t code = opcode();
  if (code == kOpSuccessor || code == kOpCount) return kNoDefaultRegister;
  // Computed once: a restarted encoding reuses the register it chose.
  if (default_register_ != kNoDefaultRegister && ctx->value(default_register_) != nullptr) return default_register_;
  KvContext* connection = ctx->connection();
  KvOid meta = 0;
  if (connection == nullptr || !KV_STS_SUCCESS(KvCtxGetAttribute(connection, &meta, "KvDefaultValue"))) {
    return kNoDefaultRegister;
  }
  auto* value = new SqlValue;
  // The new value belongs to this method until setValue puts it in a register, so each exit before
  // that deletes it.
  if (!KV_STS_SUCCESS(sqlReadAttribute(connection, attribute_, meta, value)) ||
      value->workingType == sqltype::kNull) {
    delete value;
    return kNoDefaultRegister;
  }
  // The register after every register in use.
  int32_t r = result_ + 1;
  // Ascending scan that leaves r one past the highest occupied register, but never below result_ +
  // 1. With result_ 4 and registers 2 and 7 occupied, r starts at 5, register 2 is passed over and
  // register 7 moves r to 8.
  for (int32_t i = 0; i < kSqlRegisterCount; ++i) {
    if (ctx->value(i) != nullptr && i >= r) r = i + 1;
  }
  // When the last register is occupied, r comes out as kSqlRegisterCount, so the number has to be
  // checked before it is used.
  if (!ctx->validRegister(r)) {
    delete value;
    return kNoDefaultRegister;
  }
  value->registerNumber = r;
  ctx->setValue(r, value);
  default_register_ = r;
  return r;
}

// Writes a node whose size depends on two counts, so both must be settled before marshalNode is
// called. With 2 links and 3 classes it takes 48 + 8 + 12 = 68 bytes: link offsets from 48, class
// words from 56.
uint8_t* SqlAttributeOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  const int32_t default_register = defaultValueRegister(ctx);
  std::vector<KvOid> classes;
  if (class_oid != 0) {
    // Subclasses are listed only when own_class is 0, with the class itself added last. If they
    // cannot be read, assign discards anything already collected and the node names the class
    // alone. A class_oid of 0 leaves the list empty and c at 0.
    if (own_class == 0 && sqlReadSubclasses(ctx->connection(), class_oid, kMaxClassWords, &classes)) {
      classes.push_back(class_oid);
    } else {
      classes.assign(1, class_oid);
    }
  }
  const uint32_t k = static_cast<uint32_t>(linkCount());
  const uint32_t c = static_cast<uint32_t>(classes.size());
  return marshalNode(ctx, self, plan, pos, 48 + 4 * k + 4 * c, [&](const SqlNodeOut& out) {
    out.i32(16, object_);
    out.i32(20, result_);
    out.i32(24, default_register);
    out.u32(28, c);
    out.i32(32, extra);
    out.u32(36, k);
    out.u32(40, attribute_);
    out.u8(44, precision);
    out.u8(45, scale);
    out.u8(46, object_source_);
    // The k offset words are not filled in here. Their position is remembered and the class words
    // are placed after them, so k must not change once the node is written.
    link_table_ = out.at(48);
    sqlPutWords(out, 48 + 4 * k, classes);
  });
}

void SqlAttributeOp::marshalLinks(SqlExecContext* ctx, uint8_t* plan) { SqlPlanOperator::marshalLinks(ctx, plan); }

// Takes the object from a plain word register when object_source_ is 1, otherwise from a value
// register. A missing or null value is not an error: it sets drop, leaves oid alone and still
// returns success, so callers must look at drop.
KvStatus SqlAttributeOp::readObject(SqlExecContext* ctx, KvOid* oid, bool* drop) const {
  *drop = false;
  if (object_source_ == 1) {
    *oid = ctx->word(object_);
    return STS_KORVANE_SUCCESS;
  }
  const SqlValue* v = ctx->value(object_);
  if (v == nullptr || v->workingType == sqltype::kNull) {
    *drop = true;
    return STS_KORVANE_SUCCESS;
  }
  *oid = sqlObjectOf(v);
  return STS_KORVANE_SUCCESS;
}

// Hands the finished value to the rest of the plan. The result is not pending while the rest runs,
// so an execute that meets the register again passes straight through instead of reading twice.
// Setting it pending afterwards makes the next row compute it afresh.
void SqlAttributeOp::finishRow(SqlExecContext* ctx, SqlPlanLink* rest, int depth, SqlValue* r) {
  ctx->setPending(result_, false);
  if (SqlColumn* column = ctx->currentColumn()) {
    column->value = r;
    column->producer = this;
  }
  emit(ctx, rest, depth);
  ctx->setPending(result_, true);
}

namespace {

// Successors of object through relationship that are instances of class_oid (all when
// it is 0), counted; the first one kept.
KvStatus CountSuccessors(KvContext* connection, KvOid object, KvOid relationship, KvOid class_oid, int64_t* count,
                         KvOid* first) {
  *count = 0;
  *first = 0;
  // With no class to test, the whole list is read in one call and its size is the count; otherwise
  // the successors are streamed and tested one at a time.
  if (class_oid == 0) {
    std::vector<KvOid> all;
    const KvStatus st = sqlReadSuccessors(connection, object, relationship, &all);
    if (!KV_STS_SUCCESS(st)) return st;
    *count = static_cast<int64_t>(all.size());
    if (!all.empty()) *first = all[0];
    return STS_KORVANE_SUCCESS;
  }
  KvStream stream = 0;
  KvStatus st = KvCtx_OpenSuccessorsStream(connection, &stream, object, relationship);
  if (!KV_STS_SUCCESS(st)) return st;
  for (;;) {
    KvOid oid = 0;
    if (!KV_STS_SUCCESS(KvCtxNextObject(connection, stream, &oid))) break;  // a failure ends the count
    int flag = 0;
    // An object whose class test fails is passed over like one of another class, without ending
    // the count.
    if (KV_STS_SUCCESS(KvCtx_IsInstanceOf(connection, &flag, oid, class_oid)) && flag != 0) {
      // Keeps the first match, not the first successor: for successors A, B, C of which B and C
      // are instances, count ends at 2 and first is B.
      if (*count == 0) *first = oid;
      ++*count;
    }
  }
  KvCtxCloseStream(connection, stream);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Computes the result for one object and passes the row on through finishRow. Paths that return
// earlier end the row here: a dropped object, a failure, a list value that recordListValue holds
// back, or an index with no successor.
void SqlAttributeOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  SqlColumn* column = ctx->currentColumn();
  if (column == nullptr && object_source_ == 1 && ctx->isFree(object_)) return ctx->runtimeError(0);
  // The register already holds its value for this row, so the operator only forwards it.
  if (!ctx->isPending(result_)) return emit(ctx, rest, depth);
  KvOid oid = 0;
  bool drop = false;
  readObject(ctx, &oid, &drop);
  // Leaving without emit drops the row. It happens before valueOrNew, so no result value is
  // created for an object that is not there.
  if (drop) return;
  KvContext* connection = ctx->connection();
  SqlValue* r = ctx->valueOrNew(result_);
  if (r == nullptr) return ctx->runtimeError(0);
  switch (opcode()) {
    case kOpAttribute: {
      // While the current column is expanding a list, the element it supplies stands in for the
      // attribute and the object is not read again.
      if (column != nullptr && column->expanding != nullptr) {
        r = column->expanding;
      } else {
        r->encoding = encoding;
        const KvStatus st = sqlReadAttribute(connection, oid, attribute_, r);
        if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
      }
      // A return of 0 means the rest of the plan is not to run for this value now. The register is
      // made pending again because finishRow, which would do that, is skipped.
      if (column != nullptr && recordListValue(ctx, rest, r) == 0) {
        ctx->setPending(result_, true);
        return;
      }
      break;
    }
    case kOpClassIdText:
    case kOpClassName: {
      KvOid class_oid_found = 0;
      KvStatus st = KvCtxGetObjectClass(connection, &class_oid_found, oid);
      if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
      if (opcode() == kOpClassIdText) {
        st = r->setOidText(class_oid_found);
      } else {
        char name[257] = {};
        KvType type = 0;
        // One byte less than the buffer is offered, so the zero that initialised the last byte
        // still ends a name of 256 bytes.
        KvSize size = sizeof name - 1;
        st = KvCtxGetValue(connection, class_oid_found, "KvName", &type, name, nullptr, &size, nullptr);
        if (KV_STS_SUCCESS(st)) st = r->setText(name);
      }
      if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
      break;
    }
    case kOpSuccessor:
    case kOpCount: {
      int64_t count = 0;
      KvOid first = 0;
      const KvStatus st = CountSuccessors(connection, oid, attribute_, class_oid, &count, &first);
      if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
      // Both opcodes share the count but differ on an empty relationship: kOpCount yields the
      // integer 0, kOpSuccessor a null. Either way the row goes on.
      if (opcode() == kOpCount) {
        r->initLong(count, sqltype::kInteger, result_);
      } else if (count >= 1 && first != 0) {
        r->setOid(first);
      } else {
        r->setNull();
      }
      break;
    }
    case kOpNthSuccessor: {
      const SqlValue* index = ctx->value(extra);
      // The index counts from 1 and the library call from 0, so an index of 3 asks for position 2.
      // A missing register, a value that is not a long, or an index below 1 skips the call and
      // counts as out of range.
      const int64_t n = index != nullptr && index->kind() == sqltype::kLong ? index->getLong() : 0;
      KvOid successor = 0;
      const KvStatus st = n > 0 ? KvCtx_GetNthSuccessor(connection, &successor, static_cast<KvSize>(n - 1), oid,
                                                        attribute_)
                                : STS_KORVANE_OUTOFRANGE;
      if (st == STS_KORVANE_OUTOFRANGE || (!KV_STS_SUCCESS(st) && n <= 0)) {
        r->setNull();
        // Past the end the column shows a null, but the rest of the plan is not run. Since
        // finishRow is bypassed, the column and the pending flag are set here by hand.
        if (column != nullptr) {
          column->value = r;
          column->producer = this;
        }
        ctx->setPending(result_, true);
        return;
      }
      if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
      r->setOid(successor);
      break;
    }
    default:  // 146: computed by the server only
      break;
  }
  finishRow(ctx, rest, depth, r);
}

// Costs 1 if the result is already defined, or if every register it reads is: the object and, for
// kOpNthSuccessor, the index as well. Otherwise the cost is kSqlCostUndefined.
int32_t SqlAttributeOp::cost(SqlExecContext*, int32_t* defined, int32_t* enclosing, SqlPlanLink*) {
  if (sqlDefinedEither(defined, enclosing, result_)) return 1;
  if (sqlDefinedEither(defined, enclosing, object_) &&
      (opcode() != kOpNthSuccessor || sqlDefinedEither(defined, enclosing, extra))) {
    return 1;
  }
  return kSqlCostUndefined;
}

int32_t SqlAttributeOp::selectivity(int32_t* defined, SqlPlanLink*) {
  // The result is tested before the object, so with both defined the answer is 1 and not 13.
  if (sqlDefinedAt(defined, result_) == kSqlDefined) return 1;
  if (sqlDefinedAt(defined, object_) == kSqlDefined) return 13;
  return kSqlNoSelectivity;
}

// The result register is left out of the comparison: two operators that read the same thing into
// different registers are equivalent. The field extra counts only for kOpNthSuccessor, where it
// names the index register.
int SqlAttributeOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlAttributeOp*>(other);
  return o != nullptr && o->opcode() == opcode() && o->object_ == object_ && o->attribute_ == attribute_ &&
         o->object_source_ == object_source_ && (opcode() != kOpNthSuccessor || o->extra == extra);
}

void SqlAttributeOp::renumberRegister(int32_t old_register, int32_t new_register) {
  if (result_ == old_register) {
    result_ = new_register;
  } else if (object_ == old_register) {
    object_ = new_register;
  }
  // Only for kOpNthSuccessor is extra a register number. For other opcodes it can be a size that
  // happens to equal old_register, and changing it would corrupt the node.
  if (opcode() == kOpNthSuccessor && extra == old_register) extra = new_register;
}

// Records what this operator writes and reads. releaseOperands must undo the same set, so a new
// operand register has to be added to both.
void SqlAttributeOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(result_, this);
  uses->addConsumer(object_, this);
  if (opcode() == kOpNthSuccessor) uses->addConsumer(extra, this);
}

// Does nothing while another operator still consumes the result. Once none does, the index is
// withdrawn separately, because leavePlan is told only about the object register.
void SqlAttributeOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(result_)) return;
  if (opcode() == kOpNthSuccessor) uses->removeConsumer(extra, this);
  leavePlan(holder, uses, result_, {object_});
}

// ---------------------------------------------------------------------------------------
// 88

namespace {
// While this is null, marshal writes just the 40-byte sort key node.
SqlSortKeyIndexWriter g_sort_key_writer = nullptr;
}

void sqlSetSortKeyIndexWriter(SqlSortKeyIndexWriter writer) { g_sort_key_writer = writer; }

SqlIndexProbeOp::SqlIndexProbeOp(KvOid class_oid, int32_t direction, int32_t first, int32_t second, KvOid attribute,
                                 uint8_t precision, uint8_t scale, uint8_t distinct, uint8_t only)
    : SqlPlanOperator(kOpSortKey), class_oid_(class_oid), direction_(direction), first_(first), second_(second),
      attribute_(attribute), precision_(precision), scale_(scale), distinct_(distinct), only_(only) {}

uint8_t* SqlIndexProbeOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  constexpr uint32_t kSize = 40;
  if (!sqlPlanReserve(ctx, plan, pos, kSize)) return plan;
  // The fields written below stop at byte 36, so clearing the node first gives the remaining bytes
  // a fixed value of zero.
  memset(pos, 0, kSize);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.i32(16, direction_);
  out.i32(20, first_);
  out.i32(24, second_);
  out.u32(28, attribute_);
  out.u8(32, precision_);
  out.u8(33, scale_);
  out.u16(34, result_list_);
  out.u8(36, distinct_);
  out.setNext(pos + kSize);
  // The index writer is tried only for a sort key that stands alone. A sort key directly before or
  // after this one in the plan rules it out, as does an attribute number from 11 to 13.
  const bool neighbour_key = self != nullptr && ((self->previous != nullptr && self->previous->op->opcode() == kOpSortKey) ||
                                                 (self->next != nullptr && self->next->op->opcode() == kOpSortKey));
  const bool pseudo = attribute_ >= 11 && attribute_ <= 13;
  if (!neighbour_key && !pseudo && g_sort_key_writer != nullptr) {
    // A pointer from the writer becomes the result of this method. Null has two meanings, told
    // apart by ctx: with an error set the plan is abandoned, otherwise the writer declined and the
    // node is finished in the ordinary way.
    if (uint8_t* end = g_sort_key_writer(ctx, this, self, plan, pos + kSize)) return end;
    if (!ctx->ok()) return plan;
  }
  return sqlPlanNodeDone(ctx, self, plan, pos + kSize);
}

// ---------------------------------------------------------------------------------------
// 37

SqlUpdateOp::SqlUpdateOp(int32_t object, int32_t value, KvOid property, int32_t value_type, const char* selection)
    : SqlPlanOperator(kOpUpdate), object_(object), value_(value), property_(property), value_type_(value_type),
      selection_(selection != nullptr ? selection : "") {}

// Replaces the whole relationship: the present successors are saved, all are removed, then the new
// list is added. A null value or an empty list stops after the removal and leaves the object with
// none.
KvStatus SqlUpdateOp::updateRelationship(SqlExecContext* ctx, KvOid object, SqlValue* value) {
  KvContext* connection = ctx->connection();
  const int32_t kind = value != nullptr ? value->workingType : sqltype::kNull;
  // The new value is checked before the relationship is touched.
  if (kind != sqltype::kOidList && kind != sqltype::kNull && kind != sqltype::kNullTest) {
    return KvSetErrorArgs(STS_KORVANE_SYSTEMERROR, 1, kind);
  }
  std::vector<KvOid> saved;
  sqlReadSuccessors(connection, object, property_, &saved);
  KvStatus st = KvCtx_RemoveAllSuccessors(connection, object, property_);
  // Having no successors to remove is the state wanted at this point, so it does not count as a
  // failure.
  if (st == STS_KORVANE_NOSUCCESSORS) st = STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(st)) return st;
  if (kind != sqltype::kOidList || value->wireCount == 0) return STS_KORVANE_SUCCESS;
  st = KvCtx_AddNumSuccessors(connection, object, property_, value->wireCount, static_cast<KvOid*>(value->data));
  if (KV_STS_SUCCESS(st) || saved.empty()) return st;
  // The failure stands; the successors the object had are put back.
  const KvErrorState failure = *KvErrorStateGet();
  // The second removal clears whatever part of the new list did get in, so that the saved
  // successors are not mixed with it. The error state was copied beforehand because these calls
  // may replace it.
  KvCtx_RemoveAllSuccessors(connection, object, property_);
  KvCtx_AddNumSuccessors(connection, object, property_, static_cast<KvSize>(saved.size()), saved.data());
  *KvErrorStateGet() = failure;
  return st;
}

namespace ops_attribute {

// The name of a schema object, "" when it cannot be read.
std::string SchemaName(KvContext* connection, KvOid object) {
  char name[257] = {};
  KvType type = 0;
  KvSize size = sizeof name - 1;
  if (!KV_STS_SUCCESS(KvCtxGetValue(connection, object, "KvName", &type, name, nullptr, &size, nullptr)))
    return {};
  return name;
}

// The refusal of a value longer than its attribute holds: its length (characters or
// bytes), the attribute and the object.
KvStatus RefuseSize(KvContext* connection, KvOid object, KvOid attribute, uint32_t length) {
  KvOid class_oid = 0;
  KvCtxGetObjectClass(connection, &class_oid, object);
  char owner[300];
  // For an object numbered 31 of class Person this gives "<Person 0x1f>". If the class name cannot
  // be read, its place stays empty and the refusal is still reported.
  snprintf(owner, sizeof owner, "<%s 0x%x>", SchemaName(connection, class_oid).c_str(),
           static_cast<unsigned>(object));
  const std::string named = "<KvAttribute \"" + SchemaName(connection, attribute) + "\">";
  return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, static_cast<int32_t>(length), named.c_str(), owner);
}

// A value longer than its attribute holds is refused when it is assigned, as the commit
// would refuse it: the statement fails and the transaction goes on without it. A text
// counts its characters against the maximum size of a string or text, a byte value its
// bytes against the maximum size of a byte or media type; a char holds one character and
// is never given the first of a longer text.
KvStatus CheckValueFits(KvContext* connection, KvOid object, KvOid attribute, int32_t api_type,
                        const SqlValue* value) {
  const bool text = value->workingType == sqltype::kString &&
                    (api_type == KV_STRING || api_type == KV_TEXT || api_type == KV_CHAR);
  const bool bytes = value->workingType == sqltype::kBytes &&
                     (api_type == KV_BYTES || api_type == KV_AUDIO || api_type == KV_IMAGE || api_type == KV_VIDEO);
  if (!text && !bytes) return STS_KORVANE_SUCCESS;
  // UTF-16 texts are counted in 16-bit units: 10 bytes are a length of 5, while 10 bytes of an
  // 8-bit text are a length of 10.
  const uint32_t length =
      text && value->encoding == kSqlEncodingUtf16 ? value->byteLength / 2 : value->byteLength;
  int32_t max_size = 1;
  if (api_type != KV_CHAR) {
    int32_t precision = 0;
    int32_t scale = 0;
    // With no known positive maximum there is nothing to compare against, so the value goes on to
    // the write itself. A char never gets here and keeps the limit of 1 set above.
    if (!KV_STS_SUCCESS(KvAttributeTypeInfo(connection, attribute, &precision, &scale, &max_size, nullptr)) ||
        max_size <= 0) {
      return STS_KORVANE_SUCCESS;
    }
  }
  if (length <= static_cast<uint32_t>(max_size)) return STS_KORVANE_SUCCESS;
  return RefuseSize(connection, object, attribute, length);
}

}  // namespace ops_attribute

// Stores one value in three steps: convert it to the attribute's type, check that it fits, then
// write it as a list, a text or a plain value. Everything that can refuse the value comes before
// the first write, so a refused one leaves the attribute as it was.
KvStatus SqlUpdateOp::updateAttribute(SqlExecContext* ctx, KvOid object, SqlValue* value) {
  KvContext* connection = ctx->connection();
  if (value == nullptr || value->workingType == sqltype::kNull) {
    return KvCtx_SetValue(connection, object, property_, KV_NULL, nullptr, 0);
  }
  // An attribute of type KV_ANY keeps the value's own type.
  const int32_t api_type = value_type_ == KV_ANY ? value->apiTypeOfValue() : value_type_;
  const void* data = nullptr;
  int is_list = 0;
  KvStatus st = value->toApiValue(connection, api_type, &data, &is_list);
  if (!KV_STS_SUCCESS(st)) return st;
  st = ops_attribute::CheckValueFits(connection, object, property_, api_type, value);
  if (!KV_STS_SUCCESS(st)) return st;
  if (is_list != 0) {
    // Bytes count their bytes (a value read from an attribute keeps no element count).
    const KvSize count = value->workingType == sqltype::kOidList ? value->wireCount
                         : value->workingType == sqltype::kBytes ? value->byteLength
                                                                 : value->count;
    // The object layer holds a list of no elements as the list type with rank 0 (it takes
    // no dimension of 0).
    if (count == 0) return KvCtx_SetValue(connection, object, property_, api_type, nullptr, 0);
    // Tested only after the empty list has been dealt with, because a list of no elements may have
    // no data pointer and is still valid.
    if (data == nullptr) return KvSetErrorArgs(STS_KORVANE_INCOMPTYPE, 2, "Unknown type", "the attribute type");
    if (count <= kWholeListLimit) {
      return KvCtx_SetValue(connection, object, property_, api_type, const_cast<void*>(data), 1, count);
    }
    // Longer lists go in one list write that drops whatever the old list had beyond them.
    st = KvCtx_SetListElements(connection, object, property_, api_type, const_cast<void*>(data), count, 0, 1);
    // If the list write fails, the same elements are tried once more as one whole value, and the
    // status of that second attempt is the one returned.
    if (!KV_STS_SUCCESS(st)) {
      st = KvCtx_SetValue(connection, object, property_, api_type, const_cast<void*>(data), 1, count);
    }
    return st;
  }
  if (data == nullptr) {
    const char* name = KvTypeToString(api_type);
    return KvSetErrorArgs(STS_KORVANE_INCOMPTYPE, 2, name != nullptr ? name : "Unknown type", "the attribute type");
  }
  // Texts take their own path because their bytes may need converting to the attribute's encoding;
  // the other single values are written as they are, with rank 0.
  if (api_type == KV_TEXT || api_type == KV_STRING) {
    return setText(connection, object, api_type, value, static_cast<const char*>(data));
  }
  return KvCtx_SetValue(connection, object, property_, api_type, const_cast<void*>(data), 0);
}

// A text is stored in the attribute's own encoding: an 8-bit text given to an attribute of
// UTF-16 texts is widened (as UTF-8), a UTF-16 one given to an 8-bit attribute narrowed,
// so that neither is read in the other's units.
KvStatus SqlUpdateOp::setText(KvContext* connection, KvOid object, int32_t api_type, const SqlValue* value,
                              const char* text) {
  // The recorded length is used for a string value, since strlen would stop at the first zero
  // byte, which in UTF-16 comes after a single Latin letter. Other kinds were turned into a text
  // by the conversion and are measured by their terminator.
  const size_t length = value->workingType == sqltype::kString ? value->byteLength : strlen(text);
  // Zero means not yet known. The encoding is looked up for the first text and kept in the
  // operator, so later rows do not repeat the schema lookup.
  if (target_encoding_ == 0) {
    int32_t basic = 0;
    int32_t encoding = 1;
    if (value_type_ == KV_ANY || !KV_STS_SUCCESS(sqlGetAttributeTypeInfo(connection, &basic, &encoding, property_))) {
      encoding = value->encoding;  // a KV_ANY attribute keeps the text's own encoding
    }
    target_encoding_ = encoding == kKvEncodingUtf16 ? kKvEncodingUtf16 : 1;
  }
  const bool wide_in = value->encoding == kKvEncodingUtf16;
  const bool wide_out = target_encoding_ == kKvEncodingUtf16;
  std::string bytes;
  if (wide_in == wide_out) {
    bytes.assign(text, length);
  } else if (wide_out) {
    // The byte length changes with the encoding: a letter that takes two bytes in UTF-8 can become
    // one unit, and a plain ASCII letter grows from one byte to two.
    const std::u16string units = kv::platform::Utf8ToUtf16Replacing(std::string_view(text, length));
    bytes.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  } else {
    // The units are copied out instead of reading the text through a cast pointer, which need not
    // be aligned for 16-bit access. Six bytes give three units.
    std::u16string units(length / 2, u'\0');
    if (!units.empty()) memcpy(units.data(), text, units.size() * 2);
    bytes = kv::platform::Utf16ToUtf8Replacing(units);
  }
  bytes.append(2, '\0');  // the terminator of either encoding
  return KvCtx_SetValue(connection, object, property_, api_type, bytes.data(), 0);
}

void SqlUpdateOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  const KvOid object = ctx->word(object_);
  SqlValue* value = ctx->value(value_);
  // The type decides what property_ is: a relationship for sqltype::kClassRef, an attribute for
  // anything else. After a failure the rest of the plan does not run for this object.
  const KvStatus st = value_type_ == sqltype::kClassRef ? updateRelationship(ctx, object, value)
                                                        : updateAttribute(ctx, object, value);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  emit(ctx, rest, depth);
}

// ---------------------------------------------------------------------------------------
// 38, 39

SqlInsertDeleteOp::SqlInsertDeleteOp(int32_t opcode, int32_t object, KvOid class_oid, const char* selection)
    : SqlPlanOperator(opcode), object_(object), class_oid_(class_oid), selection_(selection != nullptr ? selection : "") {}

// Adds one object to the named selection. The first call finds or creates the selection and
// remembers its handle; later calls look it up by that handle and go straight to AddObject.
KvStatus SqlInsertDeleteOp::appendToSelection(SqlExecContext* ctx, KvOid oid) {
  KvContext* connection = ctx->connection();
  KvStatement* record = selection_handle_ != 0 ? static_cast<KvStatement*>(connection->Statement(selection_handle_))
                                               : nullptr;
  if (record == nullptr) {
    record = static_cast<KvStatement*>(connection->FindStatementByName(selection_.c_str()));
    // An existing selection is reused, and its objects are copied before they are cleared so that
    // restoreSelection can bring them back. A SQL statement of that name is not taken over; a new
    // selection is created instead.
    if (record != nullptr && !record->IsSqlStatement()) {
      const KvPtrArray& held = record->Objects();
      for (int32_t i = 0; i < held.Count(); ++i) selection_before_.push_back(static_cast<KvOid>(held.At(i)));
      record->ClearResult();  // this statement's objects replace the old ones
    } else {
      record = nullptr;
      KvStmt handle = 0;
      const KvStatus st = KvCtxSelectionCreate(connection, &handle, selection_.c_str(), class_oid_);
      if (!KV_STS_SUCCESS(st)) return st;
      record = static_cast<KvStatement*>(connection->Statement(handle));
      if (record == nullptr) return KvSetError(STS_KORVANE_INVALSELECTION);
      // Tells restoreSelection to free the selection instead of refilling it.
      made_selection_ = true;
    }
    selection_handle_ = record->Handle();
  }
  return record->AddObject(oid);
}

// Undoes appendToSelection after a failed insert. A selection made by this operator is freed and
// its handle forgotten, so another run starts afresh; one that existed before gets its former
// objects back. If none was reached, nothing happens.
void SqlInsertDeleteOp::restoreSelection(SqlExecContext* ctx) {
  KvContext* connection = ctx->connection();
  auto* record = selection_handle_ != 0 ? static_cast<KvStatement*>(connection->Statement(selection_handle_))
                                        : nullptr;
  if (record == nullptr) return;
  if (made_selection_) {
    KvCtxSelectionFree(connection, selection_handle_);
    selection_handle_ = 0;
    made_selection_ = false;
    return;
  }
  record->ClearResult();
  if (!selection_before_.empty()) {
    record->AddObjects(static_cast<int32_t>(selection_before_.size()), selection_before_.data());
  }
}

void SqlInsertDeleteOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  KvContext* connection = ctx->connection();
  KvStatus st;
  if (opcode() == kOpInsert) {
    KvOid oid = 0;
    st = KvCtx_CreateObject(connection, &oid, class_oid_);
    if (KV_STS_SUCCESS(st)) {
      // The new object's number must be in the register before emit, since the operators after
      // this one, such as the updates that assign its values, find the object there.
      ctx->setWord(object_, oid);
      if (!selection_.empty()) st = appendToSelection(ctx, oid);
    }
    if (!KV_STS_SUCCESS(st)) {
      if (!selection_.empty()) restoreSelection(ctx);
      return ctx->fail(st);
    }
    // A value the object refuses fails the statement, which takes the object back.
    emit(ctx, rest, depth);
    // The rest of the plan can fail long after the object joined the selection, so ctx is checked
    // again once emit returns. The error state is copied around the restore, whose library calls
    // could otherwise replace the message that explains the failure.
    if (!ctx->ok() && !selection_.empty()) {
      const KvErrorState failure = *KvErrorStateGet();
      restoreSelection(ctx);
      *KvErrorStateGet() = failure;
    }
    return;
  }
  // The object is removed before the rest of the plan runs, so operators after this one can no
  // longer read it.
  st = KvCtxRemoveObject(connection, ctx->word(object_));
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  emit(ctx, rest, depth);
}
