/*
 * Runs the calls that selections and objects answer without a stored plan. RunBuiltinCall gets the
 * cells of the call's registers, finds the receiver by the target kind and passes it to
 * RunObjectMethod for ids 11 and 12 or to RunSelectionMethod for other ids. A selection method
 * edits a copy of the receiver's id list and stores it back only once the method has succeeded.
 * The two method runners report failures as statuses, and RunBuiltinCall turns those into the
 * failure of the run.
 */
#include "plan_builtin_methods.h"

#include <algorithm>

#include "kvs_errors.h"
#include "kvsqlvalue/planfunctions.h"
#include "plan_values.h"

namespace kvs {

namespace {

// IsBuiltinMethod in the header repeats these numbers as a range, and SelectionArguments gives the
// argument counts, so an id added here has to be entered in both places.
enum : uint32_t {
  kIsMetaSchema = 11,
  kIsPredefinedObject = 12,
  kCount = 14,
  kRemove = 15,
  kRemoveAt = 16,
  kClear = 17,
  kGet = 18,
  kAdd = 19,
  kSet = 20,
  kContains = 21,
  kAddAll = 22,
  kInsert = 23,
};

// The meta-schema's predefined objects are the first ones of its id list.
constexpr size_t kPredefinedObjects = 65;

// The number of arguments a selection method takes; -1 for an id that is none.
int SelectionArguments(uint32_t method) {
  // The object methods 11 and 12 reach the default too, so RunSelectionMethod refuses them like
  // unknown ids.
  switch (method) {
    case kCount:
    case kClear:
      return 0;
    case kRemove:
    case kRemoveAt:
    case kGet:
    case kAdd:
    case kContains:
    case kAddAll:
      return 1;
    case kSet:
    case kInsert:
      return 2;
    default:
      return -1;
  }
}

// The value itself is a long of 0 or 1; the declared type marks it as BOOLEAN.
void SetBoolean(SqlValue* result, bool value) {
  result->setLong(value ? 1 : 0);
  result->declaredType = sqltype::kBoolean;
}

// The object an argument names (0 for NULL); false for a value that is no object.
bool ObjectArgument(const SqlValue* v, uint32_t* oid) {
  *oid = HeldObject(v);
  // An id of 0 alone does not tell NULL from a value of another kind, hence the second test.
  return *oid != 0 || IsNullValue(v);
}

// The position (from 0) an index argument names among `limit` places. An index that is
// no integer is refused as SQLRUNTIMEERR, one outside the places as SQLOUTOFBOUNDS.
KvStatus Position(const SqlValue* index, size_t limit, size_t* at) {
  // A NULL index passes this test on purpose: it counts as outside the places, not as a wrong
  // kind.
  if (!IsNullValue(index) && index->kind() != sqltype::kLong) return Failure(STS_KVS_SQLRUNTIMEERR);
  // With a limit of 3 the indexes 1 to 3 give the positions 0 to 2, while 0 and 4 are refused. A
  // limit of 0 refuses every index.
  if (IsNullValue(index) || index->getLong() < 1 || static_cast<uint64_t>(index->getLong()) > limit) {
    return Failure(STS_KVS_SQLOUTOFBOUNDS);
  }
  *at = static_cast<size_t>(index->getLong() - 1);
  return STS_SS_NORMAL;
}

}  // namespace

KvStatus RunSelectionMethod(uint32_t method, SqlValue* selection, const std::vector<const SqlValue*>& arguments,
                            SqlValue* result) {
  const int wanted = SelectionArguments(method);
  // The negative count is tested before the cast, which would make a huge number of it. Past this
  // check the cases may read arguments[0], and SET and INSERT arguments[1], without testing the
  // size.
  if (wanted < 0 || arguments.size() != static_cast<size_t>(wanted) || selection == nullptr ||
      (!IsNullValue(selection) && selection->workingType != sqltype::kOidList)) {
    return Failure(STS_KVS_SQLRUNTIMEERR);
  }
  // This is a copy, so every early return below leaves the receiver's list untouched.
  std::vector<KvOid> ids = sqlObjectIds(selection);
  const auto holds = [&ids](uint32_t oid) { return std::find(ids.begin(), ids.end(), oid) != ids.end(); };
  // The object argument of ADD, INSERT and SET, and the index argument.
  const SqlValue* object_argument = method == kSet || method == kInsert ? arguments[1] : nullptr;
  if (method == kAdd || method == kRemove || method == kContains) object_argument = arguments[0];
  uint32_t oid = 0;
  if (object_argument != nullptr && !ObjectArgument(object_argument, &oid)) return Failure(STS_KVS_SQLRUNTIMEERR);
  // REMOVE and CONTAINS are left out here: for a NULL object they answer FALSE instead of failing.
  if (oid == 0 && (method == kAdd || method == kSet || method == kInsert)) return Failure(STS_KVS_SQLNULLOBJECT);
  size_t at = 0;
  KvStatus st = STS_SS_NORMAL;
  // Becomes false only for a REMOVE that found nothing, which then skips storing the list.
  bool changed = true;
  // The answer of the methods that return no value, such as CLEAR and ADD, and of a GET that
  // fails.
  result->setNull();
  switch (method) {
    case kCount:
      result->setLong(static_cast<int64_t>(ids.size()));
      result->declaredType = sqltype::kInteger;
      return STS_SS_NORMAL;
    case kContains:
      SetBoolean(result, oid != 0 && holds(oid));
      return STS_SS_NORMAL;
    case kGet:
      st = Position(arguments[0], ids.size(), &at);
      if (KV_STS_SUCCESS(st)) result->setOid(ids[at]);
      return st;
    case kRemove: {
      const auto found = std::find(ids.begin(), ids.end(), oid);
      changed = oid != 0 && found != ids.end();
      if (changed) ids.erase(found);
      SetBoolean(result, changed);
      break;
    }
    case kRemoveAt:
      st = Position(arguments[0], ids.size(), &at);
      if (KV_STS_SUCCESS(st)) ids.erase(ids.begin() + static_cast<ptrdiff_t>(at));
      break;
    case kClear:
      ids.clear();
      break;
    case kAdd:
      if (!holds(oid)) ids.push_back(oid);
      break;
    case kSet:
      st = Position(arguments[0], ids.size(), &at);
      // The position is checked first, so a bad index fails even for an object already held. On
      // (7, 8, 9), SET(1, 9) succeeds and changes nothing.
      if (KV_STS_SUCCESS(st) && !holds(oid)) ids[at] = oid;
      break;
    case kInsert:
      // One place more than there are objects: on a list of 3, INSERT at 4 appends.
      st = Position(arguments[0], ids.size() + 1, &at);
      if (KV_STS_SUCCESS(st) && !holds(oid)) ids.insert(ids.begin() + static_cast<ptrdiff_t>(at), oid);
      break;
    case kAddAll: {
      const SqlValue* more = arguments[0];
      if (!IsNullValue(more) && more->workingType != sqltype::kOidList) return Failure(STS_KVS_SQLRUNTIMEERR);
      for (const KvOid added : sqlObjectIds(more)) {
        // The test looks at the list as it grows, so repeats within the added selection are
        // dropped too: (1, 2) with (2, 3, 3) added gives (1, 2, 3).
        if (!holds(added)) ids.push_back(added);
      }
      break;
    }
  }
  if (!KV_STS_SUCCESS(st)) return st;
  if (changed) {
    // The register keeps its class of objects; a NULL one becomes a selection.
    const KvOid of_class = selection->object;
    sqlStoreObjectIds(selection, ids);
    selection->object = of_class;
  }
  return STS_SS_NORMAL;
}

KvStatus RunObjectMethod(uint32_t method, const kvstore::Store& store, const kvstore::ReadView& view,
                         uint32_t object, size_t arguments, SqlValue* result) {
  if ((method != kIsMetaSchema && method != kIsPredefinedObject) || arguments != 0) {
    return Failure(STS_KVS_SQLRUNTIMEERR);
  }
  std::vector<kvstore::Oid> predefined;
  // A store not bootstrapped yet has no predefined objects.
  if (!KV_STS_SUCCESS(store.MetaSchemaIds(view, &predefined))) predefined.clear();
  // The minimum keeps resize from lengthening a short list: the zeros it would add would make
  // object 0 count as predefined.
  predefined.resize(std::min(predefined.size(), kPredefinedObjects));
  SetBoolean(result, std::find(predefined.begin(), predefined.end(), object) != predefined.end());
  return STS_SS_NORMAL;
}

bool CallTargetObject(BlockHost& host, uint8_t kind, uint32_t target, uint32_t self, uint32_t* object) {
  *object = 0;
  switch (kind) {
    case kCallTargetSelf:
      *object = self;
      return true;
    case kCallTargetFromVariable:
      return host.ObjectOf(target, object);
    // A register that holds no object leaves 0 and still returns true; RunBuiltinCall answers that
    // with SQLNULLOBJECT.
    case kCallTargetRegister:
      *object = HeldObject(host.Registers().Value(target));
      return true;
    default:
      return true;
  }
}

bool RunBuiltinCall(BlockHost& host, uint32_t method, uint8_t target_kind, uint32_t target, uint32_t self,
                    const std::vector<uint32_t>& registers) {
  PlanRegisters& regs = host.Registers();
  const auto valid = [&regs](uint32_t r) { return regs.Valid(r); };
  SqlValue* result = registers.empty() ? nullptr : regs.ValueOrNew(registers[0]);
  // All registers are checked before any argument is read, so one invalid register fails the call
  // before the receiver can change.
  if (result == nullptr || !std::all_of(registers.begin(), registers.end(), valid)) {
    host.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  std::vector<const SqlValue*> arguments;
  for (size_t i = 1; i < registers.size(); ++i) arguments.push_back(regs.Value(registers[i]));
  KvStatus st = STS_SS_NORMAL;
  if (method == kIsMetaSchema || method == kIsPredefinedObject) {
    uint32_t object = 0;
    // The run has already failed when this returns false, so no second failure is set.
    if (!CallTargetObject(host, target_kind, target, self, &object)) return false;
    st = object == 0 ? Failure(STS_KVS_SQLNULLOBJECT)
                     : RunObjectMethod(method, host.Store(), host.View(), object, arguments.size(), result);
  } else {
    // ValueOrNew gives an empty receiver register a cell, so that ADD on a selection never set has
    // somewhere to store its list.
    SqlValue* selection = target_kind == kCallTargetRegister ? regs.ValueOrNew(target) : nullptr;
    // The receiver is changed in place; a result register that is the receiver's would
    // be written over, which no plan the client makes asks for.
    st = selection == nullptr || selection == result ? Failure(STS_KVS_SQLRUNTIMEERR)
                                                     : RunSelectionMethod(method, selection, arguments, result);
    if (KV_STS_SUCCESS(st)) regs.SetPending(target, false);
  }
  if (!KV_STS_SUCCESS(st)) {
    // A malformed call fails with the call's status, while a failure of the data, such as a
    // position outside the selection, becomes a reply status.
    if (st == Failure(STS_KVS_SQLRUNTIMEERR)) {
      host.FailCall(st);
    } else {
      host.FailReply(st);
    }
    return false;
  }
  regs.SetPending(registers[0], false);
  return true;
}

}  // namespace kvs
