// Entry-point dictionary lookups and index range scans.
//
// Node layouts:
//   6/7/31/32   16 label byte (raw), 20 object register, 24 key register, 28 class count,
//               32 case-sensitivity word, 36 attribute, 40 class; from 44 the class then
//               its subclasses (at most 256); no alignment
//   28/29/30    16-19 low modes, 20-23 high modes (bytes), 24 row sub-list offset, 28
//               alternative list offset (0 none), 32 zero, 36 object register, 40
//               direction, 44 class count, 48-63 low registers, 64-79 high registers,
//               80 key-buffer register, 84 pattern register, 88-99 key types, precisions
//               and scales (bytes), 100 label byte (raw), 104 index, 108 class
//               restriction, 112 the class and its subclasses, then the 38-byte key
//               description padded to 8. After the node: the rest of its list, the row
//               sub-list, then the alternative list.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "index_bound_keys.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/context.h"
#include "ops_support.h"

using namespace sqlplan;

// ---------------------------------------------------------------------------------------
// Entry points

SqlEntryPointScanOp::SqlEntryPointScanOp(int32_t opcode, int32_t object, int32_t key, KvOid attribute,
                                         KvOid class_oid)
    : SqlPlanOperator(opcode), object_(object), key_(key), attribute_(attribute), class_oid_(class_oid) {}

// The class comes first and its subclasses after it, so three subclasses give a count of 4 and a
// node of 44 + 16 = 60 bytes. With class 0 the count is 0 and the node ends at 44.
uint8_t* SqlEntryPointScanOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos,
                                      uint32_t) {
  std::vector<KvOid> classes;
  if (class_oid_ != 0) {
    std::vector<KvOid> subclasses;
    sqlReadSubclasses(ctx->connection(), class_oid_, kMaxSubclasses, &subclasses);
    classes.push_back(class_oid_);
    classes.insert(classes.end(), subclasses.begin(), subclasses.end());
  }
  const uint32_t c = static_cast<uint32_t>(classes.size());
  return marshalNode(ctx, self, plan, pos, 44 + 4 * c, [&](const SqlNodeOut& out) {
    out.u8(16, label_);
    out.i32(20, object_);
    out.i32(24, key_);
    out.u32(28, c);
    out.i32(32, case_sensitive);
    out.u32(36, attribute_);
    out.u32(40, class_oid_);
    sqlPutWords(out, 44, classes);
  });
}

// Works in two ways. If the object register is free, each object found is bound to it and sent on.
// If it already holds an object, the stream is searched for that one, and the negated opcodes send
// the row on when it does not turn up.
void SqlEntryPointScanOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  if (attribute_ == 0) return;
  const SqlValue* key = ctx->value(key_);
  if (key == nullptr || (key->workingType != sqltype::kString && key->workingType != sqltype::kChar)) {
    return ctx->runtimeError(0);
  }
  // The copy holds exactly byteLength bytes and ends in a terminator, which matters because the
  // stream call gets the text without a length.
  std::string text(reinterpret_cast<const char*>(key->textBytes()), key->byteLength);
  KvContext* connection = ctx->connection();
  const bool binding = ctx->isFree(object_);
  const bool negated = opcode() == kOpEntryPointNotEqual || opcode() == kOpEntryPointNotLike;
  KvStream stream = 0;
  KvStatus st = KvCtx_OpenEntryPointStream(connection, &stream, text.data(), attribute_, class_oid_, 0);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  // The register is taken as bound for the length of the scan, so that the operators in rest see
  // an object in it. It is freed again once the stream is closed.
  if (binding) ctx->setFree(object_, false);
  const KvOid held = ctx->word(object_);
  bool found = false;
  while (!ctx->stop) {
    KvOid oid = 0;
    st = KvCtxNextObject(connection, stream, &oid);
    if (!KV_STS_SUCCESS(st)) break;
    if (binding) {
      ctx->setWord(object_, oid);
      emit(ctx, rest, depth);
      // The object is released only after emit returns, because the operators in rest may still
      // use it.
      ctx->releaseObject(oid);
    } else if (oid == held) {
      found = true;
      // One match settles a negated lookup, so the rest of the stream is not read.
      if (negated) break;
      emit(ctx, rest, depth);
    }
  }
  KvCtxCloseStream(connection, stream);
  if (binding) ctx->setFree(object_, true);
  // The end of the stream is the normal way out of the loop; other failures are reported after the
  // stream has been closed.
  if (!KV_STS_SUCCESS(st) && st != STS_KORVANE_ENDOFSTREAM) return ctx->fail(st);
  if (!binding && negated && !found) emit(ctx, rest, depth);
}

// An object already defined only has to be looked for, which costs 1. A lookup that would bind the
// object gives way, by an undefined cost, when navigating to it is cheaper.
int32_t SqlEntryPointScanOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
  if (sqlDefinedEither(defined, enclosing, object_)) return 1;
  // The stream delivers the objects that match, so a negated lookup cannot list the ones it wants.
  // It can only test an object that is already defined.
  if (opcode() == kOpEntryPointNotEqual || opcode() == kOpEntryPointNotLike) return kSqlCostUndefined;
  // The state kSqlExamined skips the comparison with navigation for this register. The last
  // argument, 1, is the cost that navigation has to beat.
  if (sqlDefinedAt(defined, object_) != kSqlExamined &&
      sqlPlanNavigationCheaper(list, ctx, defined, enclosing, object_, 1)) {
    return kSqlCostUndefined;
  }
  return 1;
}

int32_t SqlEntryPointScanOp::selectivity(int32_t* defined, SqlPlanLink*) {
  return sqlDefinedAt(defined, object_) == kSqlDefined ? 18 : 19;
}

void SqlEntryPointScanOp::registerProducer(SqlRegisterUses* uses) {
  uses->setProducer(key_, this);
  uses->addConsumer(object_, this);
}

void SqlEntryPointScanOp::releaseOperands(SqlPlanLink** holder, SqlRegisterUses* uses) {
  if (uses->hasConsumers(key_)) return;
  leavePlan(holder, uses, key_, {object_});
}

// Of the four entry-point opcodes, only the equality lookup counts as binding its object register;
// noteBinding uses the same test.
int SqlEntryPointScanOp::bindsRegister(int32_t r) const {
  return r == object_ && opcode() == kOpEntryPointEqual ? 1 : 0;
}

void SqlEntryPointScanOp::noteBinding(int32_t r, int* flag) {
  if (r == object_ && opcode() == kOpEntryPointEqual) *flag = 1;
}

// The label is kept in one byte, which is the room it has at offset 16 of the node.
int SqlEntryPointScanOp::setLoopLabel(int32_t label) {
  label_ = static_cast<uint8_t>(label);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Index scans

namespace {

constexpr uint32_t kPatternRoom = 256;
constexpr uint8_t kAnyOne = kSqlLikeAnyOne;
constexpr uint8_t kAnyRun = kSqlLikeAnyRun;

// A null result means that the register holds no constant of this chain, so its value is not known
// here and bounds on it cannot be compared.
SqlValue* FindConstant(SqlValue* chain, int32_t r) {
  for (SqlValue* v = chain; v != nullptr; v = v->next) {
    if (v->registerNumber == r) return v;
  }
  return nullptr;
}

}  // namespace

// Puts the string on the constant chain and returns the number that sqlConstantAdd gives it, which
// addCriterion then uses as a bound register.
int32_t sqlPlanAddStringConstant(SqlValue** chain, const uint8_t* bytes, uint32_t length) {
  auto* v = new SqlValue;
  v->initString(bytes, length, sqltype::kString);
  v->isConstant = true;
  return sqlConstantAdd(v, chain);
}

// Finds the first wildcard, stores its position, and picks the scan opcode from what surrounds it.
// Without a wildcard the result is 0 and the position is the full length; an empty pattern also
// ends that way, since the loop does not run.
int32_t sqlLikePrefixKind(const uint8_t* pattern, uint32_t length, uint32_t* position) {
  for (uint32_t i = 0; i < length; ++i) {
    if (pattern[i] != kAnyOne && pattern[i] != kAnyRun) continue;
    *position = i;
    // A prefix followed by one final wildcard gets an opcode of its own: "AB" and then kAnyRun
    // gives kOpIndexScan with position 2. A wildcard in front, or one with more pattern behind it,
    // gives kOpIndexScanPattern.
    if (i > 0 && i + 1 == length) return pattern[i] == kAnyRun ? kOpIndexScan : kOpIndexScanOneChar;
    return kOpIndexScanPattern;
  }
  *position = length;
  return 0;
}

SqlIndexScanOp::SqlIndexScanOp(int32_t object, KvOid index, KvOid class_restriction, int32_t own_instances,
                               SqlValue** chain, int32_t code, int32_t basic_type, int32_t position, int32_t order,
                               int32_t value_register, int32_t dir)
    : SqlPlanOperator(kOpIndexScan), direction(dir), object_(object), index_(index),
      class_restriction_(class_restriction), own_instances_(own_instances) {
  // The scan starts out as kOpIndexScan, but a LIKE criterion may change the opcode in this call.
  addCriterion(chain, code, basic_type, position, order, value_register);
}

// The node owns both lists, the row predicates and the alternatives.
SqlIndexScanOp::~SqlIndexScanOp() {
  SqlPlanLink::destroyList(row_list);
  SqlPlanLink::destroyList(alternatives);
}

// Sets the lower bound of criterion c to register r, or keeps the one it has. If either value is
// not a constant of the chain, the two cannot be compared and the new register takes the place.
void SqlIndexScanOp::mergeLow(int32_t c, int32_t r, SqlValue* chain) {
  if (low[c] >= 0) {
    const SqlValue* old = FindConstant(chain, low[c]);
    const SqlValue* now = FindConstant(chain, r);
    // The wider range stays: a lower bound that is already below the new one is kept.
    if (old != nullptr && now != nullptr && SqlValue::isLess(old, now) != 2) return;
  }
  low[c] = r;
}

// The mirror of mergeLow: the higher of two upper bounds stays. An old bound of 10 gives way to
// 20, while an old 20 is kept against 10.
void SqlIndexScanOp::mergeHigh(int32_t c, int32_t r, SqlValue* chain) {
  if (high[c] >= 0) {
    const SqlValue* old = FindConstant(chain, high[c]);
    const SqlValue* now = FindConstant(chain, r);
    if (old != nullptr && now != nullptr && SqlValue::isLess(old, now) != 1) return;
  }
  high[c] = r;
}

// Turns one predicate into bounds on index criterion c. low and high hold registers, the modes say
// how each end counts, and codes keeps the kind of predicate that cost and selectivity go by. It
// may be called several times for one scan.
void SqlIndexScanOp::addCriterion(SqlValue** chain, int32_t e, int32_t basic_type, int32_t c, int32_t order,
                                  int32_t v) {
  // A position the node has no room for is ignored, and the scan stays as it was.
  if (c < 0 || c >= kCriteria) return;
  basic_types[c] = basic_type;
  SqlValue* constants = chain != nullptr ? *chain : nullptr;
  const bool ascending = order == 1;
  switch (e) {
    case kOpEqual:
    case kOpIn:
      // An equality bounds the criterion from both ends by one register and replaces bounds set
      // earlier, without a merge.
      low[c] = high[c] = v;
      low_modes[c] = kLowInclusive;
      high_modes[c] = kHighInclusive;
      codes[c] = kOpEqual;
      break;
    case kOpLess:
    case kOpLessEqual:
    case kOpGreater:
    case kOpGreaterEqual: {
      // In a descending criterion the keys below a value come after it: the bound, and
      // with it its mode, go to the other end of the range.
      const bool strict = e == kOpLess || e == kOpGreater;
      // Ascending, x < 5 gives true == true, so 5 becomes the high bound. Descending, it gives
      // true == false, so 5 becomes the low bound.
      const bool upper = (e == kOpLess || e == kOpLessEqual) == ascending;
      if (upper) {
        mergeHigh(c, v, constants);
        high_modes[c] = strict ? kHighExclusive : kHighInclusive;
      } else {
        mergeLow(c, v, constants);
        low_modes[c] = strict ? kLowExclusive : kLowInclusive;
      }
      // The code follows the operator and not the end of the range it was put at, so a descending
      // x < 5 is still kOpLess.
      codes[c] = e == kOpLess || e == kOpLessEqual ? kOpLess : kOpGreater;
      break;
    }
    case kOpLike: {
      const SqlValue* pattern = FindConstant(constants, v);
      const uint8_t* text = pattern != nullptr ? pattern->textBytes() : nullptr;
      // No more than the first kPatternRoom bytes are searched for a wildcard.
      const uint32_t length = text != nullptr ? std::min(pattern->byteLength, kPatternRoom) : 0;
      uint32_t at = 0;
      const int32_t kind = sqlLikePrefixKind(text, length, &at);
      pattern_flag = 1;
      if (kind == 0) {
        low[c] = high[c] = v;
        low_modes[c] = kLowInclusive;
        high_modes[c] = kHighInclusive;
        codes[c] = kOpEqual;
        break;
      }
      // The wildcard decides how the whole node runs, so the opcode changes here, and the pattern
      // register is kept for the marshalled node.
      setOpcode(kind);
      pattern_register = v;
      // The prefix before the wildcard bounds the keys; a prefix ending in 0xFF bytes
      // has no next string of its length, so those bytes are left out of the upper bound.
      std::vector<uint8_t> prefix(text, text + at);
      // An empty prefix says nothing about the keys, so a pattern that begins with a wildcard adds
      // no bound here.
      if (!prefix.empty() && chain != nullptr) {
        mergeLow(c, sqlPlanAddStringConstant(chain, prefix.data(), static_cast<uint32_t>(prefix.size())), *chain);
        std::vector<uint8_t> upper = prefix;
        while (!upper.empty() && upper.back() == 0xFF) upper.pop_back();
        // A prefix made of 0xFF bytes alone leaves nothing to raise, so the range gets no upper
        // bound from it.
        if (!upper.empty()) {
          // Raising the last byte gives the first string past those with the prefix: "AB" becomes
          // "AC", and the bytes 41 FF become 42. That string lacks the prefix itself, so the bound
          // is exclusive.
          ++upper.back();
          mergeHigh(c, sqlPlanAddStringConstant(chain, upper.data(), static_cast<uint32_t>(upper.size())), *chain);
          high_modes[c] = kHighExclusive;
        }
        low_modes[c] = kLowInclusive;
      }
      // A LIKE with a wildcard counts as a range from here on, so cost divides by 10 for it and
      // not by 100.
      codes[c] = kOpLess;
      break;
    }
    default:
      break;
  }
  // With neither end bounded the criterion is open, and its code records the operator it came
  // from.
  if (low[c] < 0 && high[c] < 0) {
    low_modes[c] = high_modes[c] = kNoBound;
    codes[c] = e;
  }
  // The count runs up to the last bounded criterion, gaps included. With criteria 0 and 2 bounded
  // it is 3, and criterion 1 goes along without bounds.
  used_criteria_ = 0;
  for (int i = 0; i < kCriteria; ++i) {
    if (low[i] >= 0 || high[i] >= 0) used_criteria_ = i + 1;
  }
}

// Copies the key types of the index into the scan, with precision and scale for numeric ones. It
// also sets list_criterion, which bindsRegister reads, so it has to run before that answer is
// used.
KvStatus sqlIndexScanLoadKeyTypes(SqlIndexScanOp* scan, KvContext* connection, KvOid index) {
  KvIndexDescription description{};
  const KvStatus st = KvCtx_GetIndexInfo(connection, index, nullptr, &description, nullptr, nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  for (int32_t i = 0; i < description.criterion_count && i < SqlIndexScanOp::kCriteria; ++i) {
    const int32_t type = description.criteria[i].basic_type;
    scan->key_types[i] = static_cast<uint8_t>(type);
    if (sqltype::IsList(type)) scan->list_criterion = 1;
    if (type == KV_NUMERIC || type == KV_NUMERIC_LIST) {
      int32_t precision = 0;
      int32_t scale = 0;
      if (!KV_STS_SUCCESS(KvAttributeTypeInfo(connection, static_cast<KvOid>(description.criteria[i].attribute),
                                              &precision, &scale, nullptr, nullptr))) {
        // The criteria loaded so far stay, the later ones are left untouched, and the function
        // still returns success.
        break;
      }
      scan->precisions[i] = static_cast<uint8_t>(precision);
      scan->scales[i] = static_cast<uint8_t>(scale);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The order of writing matters: the node, the rest of its list, the row sub-list, then the
// alternatives. Each part starts where the last one ended, and its offset goes into the node only
// when that position is known.
uint8_t* SqlIndexScanOp::marshal(SqlExecContext* ctx, SqlPlanLink* self, uint8_t* plan, uint8_t* pos, uint32_t) {
  std::vector<KvOid> classes;
  if (class_restriction_ != 0) {
    classes.push_back(class_restriction_);
    std::vector<KvOid> subclasses;
    // When own_instances_ is set the list holds the class alone, without its subclasses.
    if (own_instances_ == 0 && sqlReadSubclasses(ctx->connection(), class_restriction_, 1u << 20, &subclasses)) {
      classes.insert(classes.end(), subclasses.begin(), subclasses.end());
    }
  }
  uint8_t description[SqlIndexKeyOp::kKeyDescSize] = {};
  KvSize description_size = sizeof description;
  // Without a connection the key description is written as zeros, and the node keeps the same
  // size.
  if (ctx->connection() != nullptr) KvCtxGetIndexKeyDesc(ctx->connection(), index_, description, &description_size);
  const uint32_t start = static_cast<uint32_t>(pos - plan);
  const uint32_t description_at = 112 + 4 * static_cast<uint32_t>(classes.size());
  // The padding aligns the end of the node within the plan, not its length. With start 100 and two
  // classes, the description is at 120 and 100 + 120 + 38 + 7 = 265 rounds down to 264. The size
  // is then 164, and the next node begins at 264.
  const uint32_t size = ((start + description_at + SqlIndexKeyOp::kKeyDescSize + 7) & ~7u) - start;
  if (!sqlPlanReserve(ctx, plan, pos, size)) return plan;
  memset(pos, 0, size);
  const SqlNodeOut out = writeHeader(ctx, plan, pos);
  out.raw(16, low_modes, kCriteria);
  out.raw(20, high_modes, kCriteria);
  out.i32(36, object_);
  out.i32(40, direction);
  out.u32(44, static_cast<uint32_t>(classes.size()));
  for (uint32_t i = 0; i < kCriteria; ++i) {
    out.i32(48 + 4 * i, low[i]);
    out.i32(64 + 4 * i, high[i]);
  }
  out.i32(80, key_buffer_register);
  out.i32(84, pattern_register);
  out.raw(88, key_types, kCriteria);
  out.raw(92, precisions, kCriteria);
  out.raw(96, scales, kCriteria);
  out.u8(100, label_);
  out.u32(104, index_);
  out.u32(108, class_restriction_);
  sqlPutWords(out, 112, classes);
  out.raw(description_at, description, sizeof description);
  out.setNext(pos + size);
  uint8_t* end = sqlPlanContinue(ctx, self, plan, pos + size);
  if (end == plan) return plan;
  out.u32(24, out.offsetOf(end));
  end = sqlPlanMarshalList(ctx, row_list, plan, end, 0);
  if (end == plan) return plan;
  // Without alternatives the offset at 28 keeps the 0 from the memset, which is how a reader tells
  // that there are none.
  if (alternatives != nullptr) {
    out.u32(28, out.offsetOf(end));
    end = sqlPlanMarshalList(ctx, alternatives, plan, end, 0);
  }
  return end;
}

// The index can be used only if the object register is free and each bound has a value whose
// working type is at most 62. A negative register is an open end and is passed over.
bool SqlIndexScanOp::usable(SqlExecContext* ctx) const {
  if (!ctx->isFree(object_)) return false;
  for (int32_t i = 0; i < used_criteria_; ++i) {
    for (int32_t r : {low[i], high[i]}) {
      if (r < 0) continue;
      const SqlValue* v = ctx->value(r);
      if (v == nullptr || v->workingType > 62) return false;
    }
  }
  return true;
}

namespace {

// What the bound keys need of each criterion of the index.
KvStatus BoundCriteria(KvContext* connection, KvOid index, SqlBoundCriterion* criteria, int32_t count) {
  KvIndexDescription description{};
  KvStatus st = KvCtx_GetIndexInfo(connection, index, nullptr, &description, nullptr, nullptr);
  // A failed read of a numeric criterion ends the loop through st, and that status is returned.
  // Criteria beyond the ones the index has keep their initial state.
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < count && i < description.criterion_count; ++i) {
    const KvIndexCriterionDescription& d = description.criteria[i];
    SqlBoundCriterion& c = criteria[i];
    // A list criterion is looked up by one element.
    c.basic_type = sqltype::IsList(d.basic_type) ? d.basic_type - 1 : d.basic_type;
    c.size = d.value_size;
    c.ascending = d.ascending != 0;
    if (c.basic_type == KV_NUMERIC) {
      st = KvAttributeTypeInfo(connection, static_cast<KvOid>(d.attribute), &c.precision, &c.scale, nullptr,
                               nullptr);
    }
  }
  return st;
}

}  // namespace

// Opens a stream over the key range and binds the object register to each object it delivers, then
// runs the row sub-list with rest as its continuation. If usable says no, the row sub-list runs
// once for the current row, with no scan.
void SqlIndexScanOp::execute(SqlExecContext* ctx, SqlPlanLink* rest, int depth) {
  if (!usable(ctx)) {
    sqlPlanOpenAll(row_list, ctx);
    SqlPlanLink* saved = ctx->continuation(depth);
    ctx->setContinuation(depth, rest);
    SqlPlanLink::run(row_list, ctx, depth + 1);
    ctx->setContinuation(depth, saved);
    return;
  }
  KvContext* connection = ctx->connection();
  SqlBoundCriterion criteria[kCriteria];
  KvStatus st = BoundCriteria(connection, index_, criteria, used_criteria_);
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  // A bound whose key had to be rounded outward holds inclusively; one with no key is open.
  SqlBoundKey keys[2][kCriteria];
  // These pointers lead into the bytes held by keys, so keys has to stay in place until the stream
  // is open. A null pointer stands for an end without a key.
  void* bound_keys[2][kCriteria] = {};
  uint8_t modes[2][kCriteria];
  // The modes are changed below to fit the keys, so they are copied. The node's own modes must
  // stay as planned, because the scan may run again with other values.
  std::memcpy(modes[0], low_modes, kCriteria);
  std::memcpy(modes[1], high_modes, kCriteria);
  for (int32_t i = 0; i < used_criteria_; ++i) {
    for (int side = 0; side < 2; ++side) {
      const bool is_low = side == 0;
      SqlBoundKey& key = keys[side][i];
      if (!sqlBoundKey(connection, ctx->value(is_low ? low[i] : high[i]), criteria[i], is_low, &key)) {
        modes[side][i] = kNoBound;
        continue;
      }
      bound_keys[side][i] = key.bytes.data();
      // A side that is open already must stay open; otherwise rounding would turn it into a bound.
      if (!key.exact && modes[side][i] != kNoBound) modes[side][i] = is_low ? kLowInclusive : kHighInclusive;
    }
  }
  KvStream stream = 0;
  st = KvCtx_OpenIndexObjectsStreamExt(connection, &stream, index_, class_restriction_, direction,
                                       static_cast<KvSize>(used_criteria_), bound_keys[0], modes[0], bound_keys[1],
                                       modes[1], 0);
  // Bounds brought to keys can cross where no stored key lies between them: no row.
  if (st == STS_KORVANE_INVALINTERVAL) return;
  if (!KV_STS_SUCCESS(st)) return ctx->fail(st);
  // The register is taken only once the stream is open, so the returns above leave it free as they
  // found it.
  ctx->setFree(object_, false);
  while (!ctx->stop) {
    KvOid oid = 0;
    st = KvCtxNextObject(connection, stream, &oid);
    if (!KV_STS_SUCCESS(st)) break;
    ctx->setWord(object_, oid);
    // The bounds are wider than the predicates (LIKE prefixes): the row sub-list,
    // which holds them, decides each row.
    if (row_list == nullptr) {
      emit(ctx, rest, depth);
    } else {
      // The sub-list is opened again for each object, so that operators with a state, such as
      // SqlFunctionOp with its result and count, start afresh.
      sqlPlanOpenAll(row_list, ctx);
      SqlPlanLink* saved = ctx->continuation(depth);
      ctx->setContinuation(depth, rest);
      SqlPlanLink::run(row_list, ctx, depth + 1);
      ctx->setContinuation(depth, saved);
    }
    // The object is let go only when the operators behind the scan are done with it.
    ctx->releaseObject(oid);
  }
  ctx->setFree(object_, true);
  if (!KV_STS_SUCCESS(st) && st != STS_KORVANE_ENDOFSTREAM) ctx->fail(st);
  // The stream is closed even when reading it failed, and a failure to close is reported as well.
  const KvStatus closed = KvCtxCloseStream(connection, stream);
  if (!KV_STS_SUCCESS(closed)) ctx->fail(closed);
}

// Estimates the rows left by the bounds. 50000 entries with an equality and a range give a divisor
// of 100 * 10 = 1000 and a cost of 50 + 1 = 51. A pattern scan raises that to 51 * 12 / 10 = 61, a
// one-character scan to 56.
int32_t SqlIndexScanOp::cost(SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
  if (sqlDefinedEither(defined, enclosing, object_)) return 1;
  // A negative count means that the index has not been asked yet. The answer is kept for later
  // calls, and so is the 0 that stands for a failed or impossible read.
  if (entry_count < 0) {
    KvSize entries = 0;
    entry_count = ctx != nullptr && ctx->connection() != nullptr &&
                          KV_STS_SUCCESS(KvCtx_GetIndexInfo(ctx->connection(), index_, &entries, nullptr, nullptr,
                                                            nullptr))
                      ? static_cast<int32_t>(entries)
                      : 0;
  }
  int64_t divisor = 1;
  for (int i = 0; i < kCriteria; ++i) {
    if (codes[i] == kOpEqual) divisor *= 100;
    if (codes[i] >= kOpLess && codes[i] <= kOpGreaterEqual) divisor *= 10;
  }
  int64_t c = entry_count / divisor + 1;
  if (opcode() == kOpIndexScanPattern) c = c * 12 / 10;
  if (opcode() == kOpIndexScanOneChar) c = c * 11 / 10;
  // A very large index must still give a usable cost, so the estimate stops just below the value
  // that means undefined.
  if (c >= kSqlCostUndefined) c = kSqlCostUndefined - 1;
  // If navigation reaches the object for less than c, the scan reports an undefined cost and
  // leaves the register to it.
  if (sqlDefinedAt(defined, object_) != kSqlExamined &&
      sqlPlanNavigationCheaper(list, ctx, defined, enclosing, object_, static_cast<int32_t>(c))) {
    return kSqlCostUndefined;
  }
  return static_cast<int32_t>(c);
}

// For an object already defined, the predicates in the row sub-list decide. Otherwise each bounded
// criterion adds a weight that shrinks with its position. An equality on the first, a range on the
// second and a class restriction give 60 + 54 + 12 = 126.
int32_t SqlIndexScanOp::selectivity(int32_t* defined, SqlPlanLink*) {
  int32_t s = 0;
  if (sqlDefinedAt(defined, object_) == kSqlDefined) {
    s = sqlPlanSelectivity(row_list, defined);
  } else {
    for (int32_t i = 0; i < used_criteria_; ++i) {
      if (codes[i] == kOpEqual) s += 60 - 15 * i;
      if (codes[i] >= kOpLess && codes[i] <= kOpGreaterEqual) s += 72 - 18 * i;
      if (codes[i] == kOpIndexScan) s += 44 - 11 * i;
    }
  }
  return class_restriction_ != 0 ? s + 12 : s;
}

// Bounds are compared by register number and mode, not by value, so equal constants in different
// registers do not match.
int SqlIndexScanOp::isEquivalent(const SqlPlanOperator* other) const {
  auto* o = dynamic_cast<const SqlIndexScanOp*>(other);
  if (o == nullptr || o->opcode() != opcode() || o->object_ != object_ || o->index_ != index_ ||
      o->class_restriction_ != class_restriction_ || o->own_instances_ != own_instances_ ||
      memcmp(o->low_modes, low_modes, kCriteria) != 0 || memcmp(o->high_modes, high_modes, kCriteria) != 0 ||
      memcmp(o->low, low, sizeof low) != 0 || memcmp(o->high, high, sizeof high) != 0) {
    return 0;
  }
  SqlPlanLink* a = alternatives;
  SqlPlanLink* b = o->alternatives;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (a->op->isEquivalent(b->op) == 0) return 0;
  }
  // Both lists must end together; a longer one on either side makes the scans different.
  return a == nullptr && b == nullptr;
}

// The object register moves, and so do the registers of both sub-lists. The bound registers in low
// and high keep their numbers.
void SqlIndexScanOp::unshiftRegisters(int32_t offset) {
  if (object_ >= offset) object_ -= offset;
  for (SqlPlanLink* l = row_list; l != nullptr; l = l->next) l->op->unshiftRegisters(offset);
  for (SqlPlanLink* l = alternatives; l != nullptr; l = l->next) l->op->unshiftRegisters(offset);
}

// An index with a list criterion does not count as binding its object, even for the register that
// the scan fills.
int SqlIndexScanOp::bindsRegister(int32_t r) const {
  return r == object_ && list_criterion == 0 ? 1 : kSqlBindingNotApplicable;
}

void SqlIndexScanOp::noteBinding(int32_t r, int* flag) {
  if (r == object_) *flag = 1;
}

int SqlIndexScanOp::setLoopLabel(int32_t label) {
  label_ = static_cast<uint8_t>(label);
  return 1;
}

// Both list heads go to the visitor by reference, so it can replace them. Either may be null, and
// the visitor has to cope with that.
void SqlIndexScanOp::forEachSubList(const std::function<void(SqlPlanLink*&)>& visit) {
  visit(row_list);
  visit(alternatives);
}
