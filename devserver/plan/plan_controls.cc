/*
 * Runs the control opcodes over object-id lists kept in value registers. Run decodes a node's four
 * operand words and dispatches on the opcode; ResultList and SetResultList are the way the list
 * opcodes read and write back their register, so the list itself carries state from one node to
 * the next. Loops are not iterated here: Run fills Rows, and its caller binds the register and
 * runs the rest of the statement list for each object. A false return stops the row.
 */
#include "plan_controls.h"

#include <algorithm>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"
#include "kvsqlvalue/rowtests.h"
#include "plan_values.h"

using namespace sqlplan;

namespace kvs {

// Keep this in step with the switch in Run: an opcode listed here without a case there falls into
// Run's default and passes the row on with nothing done.
bool ControlRunner::Takes(int32_t opcode) {
  switch (opcode) {
    case kOpLoopLimit:
    case kOpFromSelf:
    case kOpSelectIntoItem:
    case kOpCollectInto:
    case kOpIterateList:
    case kOpInitResult:
    case kOpForStep:
    case kOpLookup:
      return true;
    default:
      return false;
  }
}

// For outcomes that depend on the data, such as no row, several rows or a missing object; bad
// operands go to FailCall with SQLRUNTIMEERR instead.
bool ControlRunner::Fail(KvStatus status, const ChangeFault& fault) {
  return FailChange(host_, changes_, status, fault);
}

bool ControlRunner::ResultList(int32_t reg, std::vector<kvstore::Oid>* oids) {
  const SqlValue* v = reg >= 0 ? host_.Registers().Value(static_cast<uint32_t>(reg)) : nullptr;
  if (v == nullptr || (v->workingType != sqltype::kOidList && v->workingType != sqltype::kNull)) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  *oids = sqlObjectIds(v);
  return true;
}

bool ControlRunner::SetResultList(int32_t reg, const std::vector<kvstore::Oid>& oids) {
  SqlValue* v = reg >= 0 ? host_.Registers().ValueOrNew(static_cast<uint32_t>(reg)) : nullptr;
  if (v == nullptr) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  sqlStoreObjectIds(v, std::vector<KvOid>(oids.begin(), oids.end()));
  // The register now counts as given its value; the interpreter's comparisons fail on an operand
  // still pending.
  host_.Registers().SetPending(static_cast<uint32_t>(reg), false);
  return true;
}

bool ControlRunner::ProjectedRow(int32_t rows_reg, int32_t nulls_reg, int32_t value_reg) {
  PlanRegisters& regs = host_.Registers();
  const auto valid = [&](int32_t r) { return r >= 0 && regs.Valid(static_cast<uint32_t>(r)); };
  const SqlValue* rows = valid(rows_reg) ? regs.Value(static_cast<uint32_t>(rows_reg)) : nullptr;
  const SqlValue* nulls = valid(nulls_reg) ? regs.Value(static_cast<uint32_t>(nulls_reg)) : nullptr;
  SqlValue* value = valid(value_reg) ? regs.ValueOrNew(static_cast<uint32_t>(value_reg)) : nullptr;
  if (rows == nullptr || nulls == nullptr || value == nullptr) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  SqlElementReader elements(rows);
  SqlElementReader flags(nulls);
  // SELECT ... INTO variables takes exactly one row.
  if (elements.count() == 0) return Fail(STS_KVS_NOOBJSELECTED);
  if (elements.count() > 1) return Fail(STS_KVS_TOOMANYOBJS);
  const SqlValue* flag = flags.at(0);
  // The flag is tested before the copy because a projection stores a NULL as a zero: value 0 with
  // flag 1 sets NULL, value 0 with flag 0 copies 0. A failed copy also gives NULL.
  if ((flag != nullptr && flag->getLong() != 0) || !CopyValue(value, elements.at(0))) value->setNull();
  regs.SetPending(static_cast<uint32_t>(value_reg), false);
  return true;
}

bool ControlRunner::Lookup(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  int32_t reg = -1;
  uint32_t count = 0;
  reader.Word(node.offset + kControlB, &reg);
  reader.UWord(node.offset + kControlC, &count);
  // Computed in 64 bits, since in 32 bits a count of 0x40000000 times 4 would wrap to 0 and pass.
  if (reg < 0 || uint64_t{kControlInline} + 4ull * count > node.next - node.offset) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  const kvstore::Oid oid = HeldObject(host_.Registers().Value(static_cast<uint32_t>(reg)));
  std::vector<kvstore::Oid> classes;
  kvstore::Oid missing = 0;
  if (oid == 0 || !KV_STS_SUCCESS(host_.Store().ObjectClasses(host_.View(), {oid}, &classes, &missing)) ||
      classes.empty()) {
    return Fail(STS_KVS_OBJNOTFOUND, ChangeFault{oid});
  }
  // The object must be an instance of the class or of one of its subclasses.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t class_id = 0;
    reader.UWord(node.offset + kControlInline + 4 * i, &class_id);
    // Only equal ids match and no hierarchy is walked, so an instance of a subclass passes only if
    // the node lists that subclass.
    if (class_id == classes[0]) return true;
  }
  // With no classes listed, it is enough that the object exists.
  return count == 0 ? true : Fail(STS_KVS_OBJNOTFOUND, ChangeFault{oid});
}

bool ControlRunner::Run(const PlanNode& node, Rows* rows) {
  const PlanReader& reader = host_.Reader();
  int32_t a = -1, b = -1, c = -1, d = 0;
  reader.Word(node.offset + kControlA, &a);
  reader.Word(node.offset + kControlB, &b);
  reader.Word(node.offset + kControlC, &c);
  reader.Word(node.offset + kControlD, &d);
  // Tells the caller to go on once without binding, unless a case below names a register.
  rows->reg = kNoRows;
  std::vector<kvstore::Oid> oids;
  switch (node.opcode) {
    case kOpInitResult:
      return SetResultList(b, {});
    case kOpCollectInto: {
      uint32_t oid = 0;
      if (!host_.ObjectOf(static_cast<uint32_t>(a), &oid) || !ResultList(b, &oids)) return false;
      // Keeps the order of first arrival; the search is linear in the list's length.
      if (std::find(oids.begin(), oids.end(), oid) == oids.end()) oids.push_back(oid);
      return SetResultList(b, oids);
    }
    case kOpLoopLimit: {
      if (!ResultList(b, &oids)) return false;
      // The offset is applied before the limit: five ids with d = 2 and c = 2 leave the third and
      // fourth. A d of 9 empties the list, and a c of 0 or less sets no limit.
      const size_t skip = std::min<size_t>(oids.size(), static_cast<size_t>(std::max(d, 0)));
      oids.erase(oids.begin(), oids.begin() + static_cast<ptrdiff_t>(skip));
      if (c > 0 && oids.size() > static_cast<size_t>(c)) oids.resize(static_cast<size_t>(c));
      return SetResultList(b, oids);
    }
    case kOpIterateList:
      if (a < 0 || a >= static_cast<int32_t>(kWireRegisters) || !ResultList(b, &oids)) return false;
      rows->reg = static_cast<uint32_t>(a);
      // The loop walks its own copy, so statements in its body may change the list register. An
      // empty list runs the body zero times.
      rows->oids = std::move(oids);
      rows->label = c > 0 ? static_cast<uint8_t>(c) : 0;  // -1: an unlabelled loop
      return true;
    case kOpSelectIntoItem:
      if (a < 0) return ProjectedRow(b, c, d);
      if (a >= static_cast<int32_t>(kWireRegisters) || !ResultList(b, &oids)) return false;
      // SELECT ... INTO variables takes exactly one row.
      if (oids.empty()) return Fail(STS_KVS_NOOBJSELECTED);
      if (oids.size() > 1) return Fail(STS_KVS_TOOMANYOBJS);
      rows->reg = static_cast<uint32_t>(a);
      rows->oids = {oids.front()};
      return true;
    case kOpFromSelf:
      if (a < 0 || a >= static_cast<int32_t>(kWireRegisters)) {
        host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
        return false;
      }
      if (blocks_.Self() == 0) return Fail(STS_KVS_SQLNULLOBJECT);
      rows->reg = static_cast<uint32_t>(a);
      rows->oids = {blocks_.Self()};
      return true;
    case kOpLookup:
      return Lookup(node);
    default:
      // A FOR step goes on with the row.
      return true;
  }
}

}  // namespace kvs
