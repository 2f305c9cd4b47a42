// The checks of the meta-schema, the built-in before-update hook, the daemon calling
// helpers and the registration of every service function.
#include "kvobjects/checks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvobjects/cachedobj.h"
#include "kvobjects/context.h"
#include "kvobjects/makeentry.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/valuetype.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::kDaemonArgs;
using kv::meta::kMaxNameLength;

// Counts the parameters after argc: type, value, rank, dims, attribute and object make six.
constexpr int32_t kCheckArgs = 6;

// Display name of the object oid, loaded with both blocks.
KvStatus LoadName(KvObjCache* cache, KvOid oid, const char** name) {
  KvObjHandle* object = nullptr;
  const KvStatus st = cache->FetchObject(oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  *name = object->DisplayName(cache, nullptr);
  return STS_KORVANE_SUCCESS;
}

// Fails with code formatted with the display names of attribute and object.
KvStatus RefuseValue(KvObjCache* cache, KvStatus code, KvOid attribute, KvOid object) {
  // Both names are loaded before the error is set. If either object cannot be fetched, the status
  // of that fetch is returned in place of code, so a caller may get a failure other than the one
  // it asked for.
  const char* attribute_name = nullptr;
  const char* object_name = nullptr;
  KvStatus st = LoadName(cache, attribute, &attribute_name);
  if (!KV_STS_SUCCESS(st)) return st;
  st = LoadName(cache, object, &object_name);
  if (!KV_STS_SUCCESS(st)) return st;
  return KvSetErrorArgs(code, 2, attribute_name, object_name);
}

// Puts the count received and the count needed into the message, in that order.
KvStatus TooFewArguments(int32_t argc, int32_t expected) {
  return KvSetErrorArgs(STS_KORVANE_INSUFARGS, 2, argc, expected);
}

// Elements of an integer-list value of rank 1; -1 for any other shape.
int32_t ListCount(const void* value, int32_t rank, const uint32_t* dims) {
  // Callers compare the result with an exact length or loop up to it, so -1 both fails a test for
  // two elements and makes a loop run zero times.
  if (value == nullptr || rank != 1 || dims == nullptr) return -1;
  // The dimension is unsigned and the result signed: 2 gives 2, while 0x80000000 would turn
  // negative in the cast and is answered as -1 instead.
  return dims[0] > INT32_MAX ? -1 : static_cast<int32_t>(dims[0]);
}

}  // namespace

// Judges string values and lets other types pass. A null pointer counts as an empty string and is
// refused, with the names of the attribute and object in the message.
KvStatus KvCheckNotEmptyString(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t, uint32_t*,
                               KvOid attribute, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  if (type != kKvString) return STS_KORVANE_SUCCESS;
  const char* text = static_cast<const char*>(value);
  if (text != nullptr && text[0] != 0) return STS_KORVANE_SUCCESS;
  return RefuseValue(cache, STS_KORVANE_EMPTYSTRING, attribute, object);
}

// Accepts strings of 1 to kMaxNameLength bytes and passes values that are not strings. The error
// is built here and not in RefuseValue because its message takes the limit as a third argument.
KvStatus KvCheckStringFrom1To256(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t, uint32_t*,
                                 KvOid attribute, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  if (type != kKvString) return STS_KORVANE_SUCCESS;
  const char* text = static_cast<const char*>(value);
  // The scan stops one byte past the limit, which is enough to tell a string that is too long from
  // one that just fits, however long the text is. A null value has length 0 and fails the range
  // test below.
  const size_t length = text != nullptr ? strnlen(text, kMaxNameLength + 1) : 0;
  if (length >= 1 && length <= kMaxNameLength) return STS_KORVANE_SUCCESS;
  const char* attribute_name = nullptr;
  const char* object_name = nullptr;
  KvStatus st = LoadName(cache, attribute, &attribute_name);
  if (!KV_STS_SUCCESS(st)) return st;
  st = LoadName(cache, object, &object_name);
  if (!KV_STS_SUCCESS(st)) return st;
  return KvSetErrorArgs(STS_KORVANE_INVALNAMESIZE, 3, attribute_name, object_name, kMaxNameLength);
}

// Passes values that are not integers; an integer must be exactly 0 or 1.
KvStatus KvCheckZeroOrOne(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t, uint32_t*,
                          KvOid attribute, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  if (type != kKvInteger) return STS_KORVANE_SUCCESS;
  // Starting at -1 makes a null value fail the test below, where a start of 0 would let it
  // through.
  int32_t v = -1;
  if (value != nullptr) std::memcpy(&v, value, sizeof v);
  if (v == 0 || v == 1) return STS_KORVANE_SUCCESS;
  return RefuseValue(cache, STS_KORVANE_INVALOVERRID, attribute, object);
}

// Refuses a change to an object that belongs to the predefined schema. It takes the short daemon
// argument list, which is why it tests argc against kDaemonArgs, and KvBuiltInBeforeUpdate calls
// it directly as its first step.
KvStatus KvCheckMetaSchema(KvObjCache* cache, int32_t argc, KvOid object, KvOid) {
  if (argc < kDaemonArgs) return TooFewArguments(argc, kDaemonArgs);
  KvObjHandle* handle = nullptr;
  const KvStatus st = cache->FetchObject(object, &handle, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  // Either sign is enough to refuse: a predefined index or the predefined state bit. An object
  // passes when it has neither.
  if (handle->PredefinedIndex() == kKvNotPredefined && !handle->Has(kKvStPredefined)) return STS_KORVANE_SUCCESS;
  return KvSetErrorArgs(STS_KORVANE_METASCHEMAOBJECT, 1, handle->DisplayName(cache, nullptr));
}

// Checks a minimum and maximum pair. Values that are not integer lists pass, but an integer list
// of another length or rank is refused.
KvStatus KvCheckCardinality(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                            uint32_t* dims, KvOid attribute, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  if (type != kKvIntegerList) return STS_KORVANE_SUCCESS;
  if (ListCount(value, rank, dims) == 2) {
    int32_t pair[2];
    std::memcpy(pair, value, sizeof pair);
    const int32_t minimum = pair[0];
    const int32_t maximum = pair[1];
    // A maximum of -1 skips the comparison with the minimum. So (0, -1) and (1, 1) pass, while (0,
    // 0) fails on the zero maximum, (2, 1) on the order and (-1, 3) on the negative minimum.
    if (minimum >= 0 && maximum != 0 && (maximum == -1 || maximum >= minimum)) return STS_KORVANE_SUCCESS;
  }
  return RefuseValue(cache, STS_KORVANE_INVALCARDINALITY, attribute, object);
}

// Checks that an integer value names a usable value type. Unlike the neighbouring checks it
// refuses a value of another type, a list or a null pointer, since those fall through to the
// refusal at the end.
KvStatus KvCheckType(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank, uint32_t* dims,
                     KvOid attribute, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  // A first dimension of 0 is taken as scalar too, so a caller may pass a dims array with a
  // nonzero rank for a single value.
  const bool scalar = rank == 0 || dims == nullptr || dims[0] == 0;
  if (type == kKvInteger && scalar && value != nullptr) {
    int32_t code = 0;
    std::memcpy(&code, value, sizeof code);
    // kKvAny is accepted before the range test, so it needs no entry among the value types.
    if (code == kKvAny) return STS_KORVANE_SUCCESS;
    // The range test must come first: it keeps the code within the known types before
    // KvValueTypeOf is asked for one.
    if (code >= 0 && code < kKvTypeCount && KvValueTypeOf(code)->Validate() == STS_KORVANE_SUCCESS) {
      return STS_KORVANE_SUCCESS;
    }
  }
  return RefuseValue(cache, STS_KORVANE_INVALATTMODIF2, attribute, object);
}

// Checks that the leading flags of an integer list are 0 or 1. A list that is null or not of rank
// 1 has count -1, so the loop does not run and the value passes.
KvStatus KvCheckCriteriaOrder(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                              uint32_t* dims, KvOid attribute, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  if (type != kKvIntegerList) return STS_KORVANE_SUCCESS;
  int32_t count = ListCount(value, rank, dims);
  // Elements after the fourth are not examined: (1, 0, 1, 0, 7) passes, (1, 2) is refused at its
  // second element.
  if (count > 4) count = 4;
  for (int32_t i = 0; i < count; ++i) {
    int32_t flag = 0;
    std::memcpy(&flag, static_cast<const int32_t*>(value) + i, sizeof flag);
    if (flag != 0 && flag != 1) return RefuseValue(cache, STS_KORVANE_INVALCRITERIAORDER, attribute, object);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCheckDependencies(KvObjCache*, int32_t argc, int32_t type, void* value, int32_t, uint32_t*, KvOid,
                             KvOid) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  std::printf("CHECK DEPENDENCIES: class %d prop %d\n", type,
              static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value))));
  return STS_KORVANE_SUCCESS;
}

// Checks a precision and scale pair against the basic type that the same object holds. The pair is
// judged only when that type is numeric or a numeric list.
KvStatus KvCheckPrecScale(KvObjCache* cache, int32_t argc, int32_t type, void* value, int32_t rank,
                          uint32_t* dims, KvOid, KvOid object) {
  if (argc < kCheckArgs) return TooFewArguments(argc, kCheckArgs);
  KvObjHandle* handle = nullptr;
  const KvStatus st = cache->FetchObject(object, &handle, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvValueSlot* basic = handle->EffectiveValue(cache, cache->PredefinedOid(kKvPdBasicType));
  int32_t basic_type = 0;
  // With no readable integer basic type there is nothing to judge the pair against, so it is
  // accepted.
  if (!basic->IsValid() || basic->TypeCode() != kKvInteger || basic->ValueData() == nullptr) {
    return STS_KORVANE_SUCCESS;
  }
  std::memcpy(&basic_type, basic->ValueData(), sizeof basic_type);
  // From here on the object is numeric, and a value that is not a list of two integers is refused
  // by the return at the end.
  if (basic_type != kKvNumeric && basic_type != kKvNumericList) return STS_KORVANE_SUCCESS;
  if (type == kKvIntegerList && ListCount(value, rank, dims) == 2) {
    int32_t pair[2];
    std::memcpy(pair, value, sizeof pair);
    const int32_t precision = pair[0];
    const int32_t scale = pair[1];
    // (5, 2) passes. (3, 4) fails because the scale exceeds the precision, and (19, 17) because
    // the scale exceeds 16.
    if (precision >= 1 && precision <= 19 && scale >= 0 && scale <= 16 && scale <= precision) {
      return STS_KORVANE_SUCCESS;
    }
  }
  return KvSetError(STS_KORVANE_INVALNUMFORMAT);
}

// Runs before the new value is stored, so the slot it reads still holds the old one. It copies the
// old name, cardinality or order flag to the connection context; for other properties it does no
// more than the meta-schema check.
KvStatus KvBuiltInBeforeUpdate(KvObjCache* cache, int32_t argc, KvOid object, KvOid property) {
  // Must come first: a refused change leaves the words saved earlier as they were.
  KvStatus st = KvCheckMetaSchema(cache, argc, object, property);
  if (!KV_STS_SUCCESS(st)) return st;
  // The scratch words live on the connection context; a bare cache keeps nothing.
  auto* context = dynamic_cast<KvContext*>(cache);
  if (context == nullptr) return STS_KORVANE_SUCCESS;
  KvObjHandle* handle = cache->Lookup(object);
  // The object is looked up, not fetched. If the cache does not have it, the update goes on with
  // nothing saved.
  if (handle == nullptr) return STS_KORVANE_SUCCESS;
  const KvValueSlot* slot = handle->EffectiveValue(cache, property);
  if (property == cache->PredefinedOid(kKvPdName)) {
    const int32_t kind = handle->Kind();
    const bool named_kind = kind == kKvKindClass || kind == kKvKindAttribute || kind == kKvKindRelationship ||
                            kind == kKvKindIndex || kind == kKvKindEntryPointDictionary;
    if (!named_kind) return STS_KORVANE_SUCCESS;
    // The previous copy is dropped and the pointer cleared before the slot is examined, so an
    // object without an old name leaves null here and not the name of an earlier object.
    std::free(context->saved_name_);
    context->saved_name_ = nullptr;
    const char* old_name = slot->IsValid() && slot->TypeCode() == kKvString
                               ? static_cast<const char*>(slot->ValueData())
                               : nullptr;
    if (old_name != nullptr) {
      // The copy is cut at kMaxNameLength bytes and gets its own terminator, so the saved name is
      // terminated even when the scan found no end. The context owns it until the next free.
      const size_t length = strnlen(old_name, kMaxNameLength);
      context->saved_name_ = static_cast<char*>(std::malloc(length + 1));
      if (context->saved_name_ == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
      std::memcpy(context->saved_name_, old_name, length);
      context->saved_name_[length] = 0;
    }
  } else if (property == cache->PredefinedOid(kKvPdCardinality)) {
    std::free(context->saved_value_);
    context->saved_value_ = nullptr;
    // The exact size test guarantees that the copy below reads two whole integers. A value of
    // another size leaves saved_value_ null.
    if (slot->IsValid() && slot->TypeCode() == kKvIntegerList && slot->DataSize(0) == 2 * sizeof(int32_t)) {
      auto* pair = static_cast<int32_t*>(std::malloc(2 * sizeof(int32_t)));
      if (pair == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
      std::memcpy(pair, slot->ValueData(), 2 * sizeof(int32_t));
      context->saved_value_ = pair;
    }
  } else if (property == cache->PredefinedOid(kKvPdPreserveOrder)) {
    // An unset flag is saved as 0, the same as one that was stored as 0.
    int32_t flag = 0;
    if (slot->IsValid() && slot->ValueData() != nullptr &&
        (slot->TypeCode() == kKvBoolean || slot->TypeCode() == kKvInteger)) {
      std::memcpy(&flag, slot->ValueData(), sizeof flag);
    }
    context->saved_word_ = flag;
  }
  return STS_KORVANE_SUCCESS;
}

namespace {

// Kept per thread, so daemons running on different threads do not see each other's list.
thread_local int32_t pending_count = 0;
thread_local const KvOid* pending_oids = nullptr;

}  // namespace

// The array is not copied: it must stay alive until KvClearDaemonPending or the next call on the
// same thread.
void KvSetDaemonPending(int32_t count, const KvOid* oids) {
  // Count and pointer are settled together. A null array or a count of zero or less stores 0 and
  // null, so a positive count has an array behind it.
  pending_count = oids != nullptr && count > 0 ? count : 0;
  pending_oids = pending_count > 0 ? oids : nullptr;
}

void KvClearDaemonPending() { KvSetDaemonPending(0, nullptr); }

namespace kv {
// Read by the daemons.
int32_t DaemonPending(const KvOid** oids) {
  *oids = pending_oids;
  return pending_count;
}
}  // namespace kv

// Runs a daemon with the argument count it expects and marks a failure as a check error, while
// handing the daemon's own status back unchanged.
KvStatus KvCallDaemon(KvAttributeHook daemon, KvObjCache* cache, KvOid object, KvOid property) {
  const KvStatus st = daemon(cache, kDaemonArgs, object, property);
  if (!KV_STS_SUCCESS(st)) KvSetCheckError();
  return st;
}

// The functions have different signatures, so the table stores them under one pointer type. A
// caller has to convert a pointer back to the signature of its kind before calling it.
#define KV_CHECK_ROW(name, function) \
  { name, reinterpret_cast<KvServiceFunction>(function) }

const KvServiceRow KvCheckFunctionTable[kKvCheckFunctionCount] = {
    KV_CHECK_ROW("not-empty-string", KvCheckNotEmptyString),
    KV_CHECK_ROW("string-from-1-to-256", KvCheckStringFrom1To256),
    KV_CHECK_ROW("zero-or-one", KvCheckZeroOrOne),
    // Needs only the object and property, so it is attached as a before-update daemon too.
    {"check-meta-schema", reinterpret_cast<KvServiceFunction>(KvCheckMetaSchema),
     KvServiceKind::kCheck | KvServiceKind::kDaemon},
    KV_CHECK_ROW("cardinality-check", KvCheckCardinality),
    KV_CHECK_ROW("type-check", KvCheckType),
    KV_CHECK_ROW("criteria-order-check", KvCheckCriteriaOrder),
    KV_CHECK_ROW("dependencies-check", KvCheckDependencies),
    KV_CHECK_ROW("prec-scale-check", KvCheckPrecScale),
};

#undef KV_CHECK_ROW

KvStatus KvCheckFunctions() {
  return KvServiceRegistry::RegisterTable(kKvCheckFunctionCount, KvCheckFunctionTable, 0, 0,
                                         KvServiceKind::kCheck);
}

KvStatus KvDaemonFunctions() {
  return KvServiceRegistry::RegisterTable(kKvDaemonFunctionCount, KvDaemonFunctionTable, 1, 0,
                                         KvServiceKind::kDaemon);
}

// Registers checks, then print and make-entry functions, then daemons. The first failure skips the
// later groups and is returned; groups already registered stay registered.
KvStatus KvRegisterServiceFunctions() {
  KvStatus st = KvCheckFunctions();
  if (KV_STS_SUCCESS(st)) st = KvRegisterPrintAndMakeEntryFunctions();
  if (KV_STS_SUCCESS(st)) st = KvDaemonFunctions();
  return st;
}
