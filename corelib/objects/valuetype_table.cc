// The table of value-type descriptors, the one-time start of the object model and the
// conversions between type codes and type names.
#include <cinttypes>
#include <cstring>

#include "kvbase/kvthread.h"
#include "kvobjects/errstate.h"
#include "kvobjects/serviceregistry.h"
#include "kvrpc/keydsc.h"
#include "valuetype_internal.h"

namespace kv {
namespace {

// Builds one shared, constant descriptor for each value type, and a table that leads from a type
// code to its descriptor. Descriptors owns both, and All creates it on first use. Start-up is
// separate: steps are installed first, then KvEnsureValueTypes runs KvInitValueTypes through a
// once control, keeps its status in g_start_status, and registers the caller's service rows if the
// start succeeded. The name conversions read the descriptors' own names, except for two codes they
// handle by hand, so they work without the start having run.
void PrintOctalElement(FILE* stream, const void* elem) {
  fprintf(stream, "%o ", static_cast<unsigned>(*static_cast<const uint8_t*>(elem)));
}
// Writes the byte as a character and a space, so 65 gives "A "; PrintMediaElement leaves the space
// out.
void PrintCharElement(FILE* stream, const void* elem) {
  fprintf(stream, "%c ", static_cast<int>(*static_cast<const uint8_t*>(elem)));
}
void PrintMediaElement(FILE* stream, const void* elem) {
  fprintf(stream, "%c", static_cast<int>(*static_cast<const uint8_t*>(elem)));
}

// A list or array descriptor of the element kind of `code`.
template <typename T>
T Composite(KvType code, const char* name, int32_t char_data, int32_t list,
            ElementPrinter printer = nullptr) {
  // The pointer is followed at once for both sizes, so each code given to Composite needs an
  // element kind.
  const ElementKind* kind = KindOf(code);
  return T(code, name, kind, kind->value_size, kind->wire_size, char_data, list, printer);
}

// Every descriptor, one object each.
struct Descriptors {
  // Takes every slot without a descriptor of its own, which lets lookups index the table without a
  // null test.
  UnknownType unknown{kKvUnknownType, "UNKNOWN TYPE", 0, 0, 0, 0};
  // The names from here on are the strings KvTypeCodeFromName compares with, so changing one
  // changes which names callers can look up.
  NullType null{kKvNull, "KV_NULL", 0, 0, 0, 0};
  ScalarType character{kKvChar, "KV_CHAR", *KindOf(kKvChar), false};
  ScalarType byte{kKvByte, "KV_BYTE", *KindOf(kKvByte), false};
  ScalarType boolean{kKvBoolean, "KV_BOOLEAN", *KindOf(kKvBoolean), false};
  ScalarType shortint{kKvShort, "KV_SHORT", *KindOf(kKvShort), false};
  ScalarType integer{kKvInteger, "KV_INTEGER", *KindOf(kKvInteger), false};
  ScalarType longint{kKvLong, "KV_LONG", *KindOf(kKvLong), false};
  ScalarType floating{kKvFloat, "KV_FLOAT", *KindOf(kKvFloat), false};
  ScalarType numeric{kKvNumeric, "KV_NUMERIC", *KindOf(kKvNumeric), false};
  ScalarType dbl{kKvDouble, "KV_DOUBLE", *KindOf(kKvDouble), true};
  ScalarType timestamp{kKvTimestamp, "KV_TIMESTAMP", *KindOf(kKvTimestamp), true};
  // A date needs its value behind cell->ptr, because DateType::Put reads it there.
  DateType date{kKvDate, "KV_DATE", *KindOf(kKvDate), true};
  ScalarType interval{kKvInterval, "KV_INTERVAL", *KindOf(kKvInterval), true};
  StringType string{kKvString, "KV_STRING"};
  StringType text{kKvText, "KV_TEXT"};

  ListType boolean_list = Composite<ListType>(kKvBooleanList, "KV_BOOLEAN_LIST", 0, 1);
  ListType short_list = Composite<ListType>(kKvShortList, "KV_SHORT_LIST", 0, 1);
  ListType integer_list = Composite<ListType>(kKvIntegerList, "KV_INTEGER_LIST", 0, 1);
  ListType long_list = Composite<ListType>(kKvLongList, "KV_LONG_LIST", 0, 1);
  ListType float_list = Composite<ListType>(kKvFloatList, "KV_FLOAT_LIST", 0, 1);
  ListType double_list = Composite<ListType>(kKvDoubleList, "KV_DOUBLE_LIST", 0, 1);
  ListType date_list = Composite<ListType>(kKvDateList, "KV_DATE_LIST", 0, 1);
  ListType timestamp_list = Composite<ListType>(kKvTimestampList, "KV_TIMESTAMP_LIST", 0, 1);
  ListType interval_list = Composite<ListType>(kKvIntervalList, "KV_INTERVAL_LIST", 0, 1);
  ListType numeric_list = Composite<ListType>(kKvNumericList, "KV_NUMERIC_LIST", 0, 1);
  // Built directly and not through Composite, so no element kind is looked up for it; string_array
  // below is built the same way.
  StringListType string_list{kKvStringList, "KV_STRING_LIST", 1, 1};
  ListType bytes = Composite<ListType>(kKvBytes, "KV_BYTES", 1, 0, PrintOctalElement);
  MediaType audio = Composite<MediaType>(kKvAudio, "KV_AUDIO", 1, 0, PrintMediaElement);
  MediaType image = Composite<MediaType>(kKvImage, "KV_IMAGE", 1, 0, PrintMediaElement);
  MediaType video = Composite<MediaType>(kKvVideo, "KV_VIDEO", 1, 0, PrintMediaElement);

  ArrayType byte_array = Composite<ArrayType>(kKvByteArray, "KV_BYTE_ARRAY", 0, 0, PrintCharElement);
  ArrayType short_array = Composite<ArrayType>(kKvShortArray, "KV_SHORT_ARRAY", 0, 0);
  ArrayType integer_array = Composite<ArrayType>(kKvIntegerArray, "KV_INTEGER_ARRAY", 0, 0);
  ArrayType float_array = Composite<ArrayType>(kKvFloatArray, "KV_FLOAT_ARRAY", 0, 0);
  ArrayType double_array = Composite<ArrayType>(kKvDoubleArray, "KV_DOUBLE_ARRAY", 0, 0);
  StringArrayType string_array{kKvStringArray, "KV_STRING_ARRAY"};

  // Holds pointers to the members above, so the object must stay where it was built and must not
  // be copied.
  const KvValueType* table[kKvTypeCount];

  Descriptors() {
    // Every slot gets a valid pointer before the listed descriptors replace theirs; without this,
    // gaps would hold indeterminate pointers.
    for (const KvValueType*& entry : table) entry = &unknown;
    const KvValueType* all[] = {
        &null,         &character,   &byte,          &boolean,      &shortint,       &integer,
        &longint,      &floating,    &numeric,       &dbl,          &timestamp,      &date,
        &interval,     &string,      &text,          &boolean_list, &short_list,     &integer_list,
        &long_list,    &float_list,  &double_list,   &date_list,    &timestamp_list, &interval_list,
        &numeric_list, &string_list, &bytes,         &audio,        &image,          &video,
        &byte_array,   &short_array, &integer_array, &float_array,  &double_array,   &string_array,
    };
    // Each descriptor goes to the slot of its own code, so the order of the list does not matter,
    // but one left out of it cannot be found by code or by name.
    for (const KvValueType* d : all) table[d->code()] = d;
  }
};

const Descriptors& All() {
  // A function-local static is built once even when threads race to it, and is ready for callers
  // that run before this unit's own globals are set.
  static const Descriptors descriptors;
  return descriptors;
}

KvStartSteps g_steps{};
kvs_once g_start_once = 0;
KvStatus g_start_status = STS_KORVANE_SUCCESS;

// A step that was not installed counts as done.
KvStatus RunStep(KvStatus (*step)()) { return step != nullptr ? step() : STS_KORVANE_SUCCESS; }

int StartOnce(void*) {
  // The status is stored because the return value is 0 in either case; KvEnsureValueTypes reads it
  // after the once call.
  g_start_status = KvInitValueTypes();
  return 0;
}

}  // namespace
}  // namespace kv

const KvValueType* const* const KvValueTypeTable = kv::All().table;

const KvValueType* KvNullValueType() { return &kv::All().null; }

const KvValueType* KvValueTypeOf(KvType code) {
  // Codes outside 0 to kKvTypeCount - 1 get the unknown descriptor, never a null pointer.
  if (code < 0 || code >= kKvTypeCount) return &kv::All().unknown;
  return kv::All().table[code];
}

// Takes a copy of the steps. Installing after the start has run does not make KvEnsureValueTypes
// run them.
void KvInstallStartSteps(const KvStartSteps& steps) { kv::g_steps = steps; }

KvStatus KvInitValueTypes() {
  kv::All();
  const KvStartSteps& steps = kv::g_steps;
  // From here each step runs only if those before it succeeded, so st ends as the first failure.
  // If make_shared_map_entry fails, the registry is not created and no services are registered.
  KvStatus st = kv::RunStep(steps.make_shared_null_value);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.make_shared_empty_rel_value);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.make_shared_map_entry);
  // The registry exists, empty, before anything registers in it.
  if (st == STS_KORVANE_SUCCESS) st = KvServiceRegistry::RegisterTable(0, nullptr, 0, 0);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.register_services);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.fill_kind_factories);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.build_daemon_attachments);
  if (st != STS_KORVANE_SUCCESS) return st;
  kvs_index_key_limits_init();
  return STS_KORVANE_SUCCESS;
}

// A start that failed stays failed: its status is given to every later caller, since the
// shared values it should have made may be missing.
KvStatus KvEnsureValueTypes(const KvServiceRow* rows, int count, int replace) {
  // Later calls pass over the start and go on to the stored status.
  kvs_thread_once(kv::StartOnce, nullptr, &kv::g_start_once);
  if (kv::g_start_status != STS_KORVANE_SUCCESS) return kv::g_start_status;
  // Runs on each call that brings rows, not just the first; a count of 0 skips it.
  if (count != 0) return KvServiceRegistry::RegisterTable(count, rows, 0, replace);
  return STS_KORVANE_SUCCESS;
}

KvType KvTypeCodeFromName(const char* name) {
  if (name == nullptr) return 0;
  // These two names are compared by hand and so are found without relying on a descriptor in the
  // table.
  if (std::strcmp(name, "KV_ANY") == 0) return kKvAny;
  if (std::strcmp(name, "KV_OID") == 0) return kKvOid;
  // Walks every slot, gaps included, where the name compared is that of the unknown descriptor.
  for (const KvValueType* d : kv::All().table) {
    if (std::strcmp(name, d->name()) == 0) return d->code();
  }
  return 0;
}

const char* KvTypeNameFromCode(KvType code) {
  // Both codes are answered before the range test, so they get their names wherever their values
  // lie.
  if (code == kKvAny) return "KV_ANY";
  if (code == kKvOid) return "KV_OID";
  // Codes 0 and 1 give nullptr along with negative and too large ones, although KvValueTypeOf
  // returns a descriptor for them.
  if (code < 2 || code >= kKvTypeCount) return nullptr;
  const KvValueType* d = kv::All().table[code];
  // A slot whose descriptor reports code 0 has no name to give, so the caller gets nullptr.
  return d->code() != 0 ? d->name() : nullptr;
}

KV_BEGIN_C
const char* KvTypeToString(int32_t type) { return KvTypeNameFromCode(type); }
int32_t KvStringToType(const char* name) { return KvTypeCodeFromName(name); }
KV_END_C
