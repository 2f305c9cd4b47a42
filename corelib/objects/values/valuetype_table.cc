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

// The type names, expanded from the one table of codes and names so that the descriptors
// and the name conversions cannot spell a type differently from the public constants.
struct NamedCode {
  KvType code;
  const char* name;
};

// Each KV_VALUE_TYPE row becomes one pair of enumerator and spelled name, and the row's first
// argument is dropped. The # operator takes NAME as written, without expanding it, so the text
// stays the name even where NAME is itself a macro.
constexpr NamedCode kNamedCodes[] = {
#define KV_VALUE_TYPE(code, NAME, Enumerator) {Enumerator, #NAME},
#include "kvobjects/valuetypes.def"
#undef KV_VALUE_TYPE
};

// Reached only when a descriptor names a code the table lacks; not being constexpr, it
// turns that mistake into a build failure.
const char* CodeMissingFromTypeTable() { return nullptr; }

// Being consteval, the search runs while compiling, and a descriptor simply holds a pointer to the
// literal in the matching row. The first row with the code wins.
consteval const char* TypeName(KvType code) {
  for (const NamedCode& row : kNamedCodes) {
    if (row.code == code) return row.name;
  }
  return CodeMissingFromTypeTable();
}

// Writes one byte in octal without padding, followed by a space: 65 gives "101 " and 8 gives "10
// ".
void PrintOctalElement(FILE* stream, const void* elem) {
  fprintf(stream, "%o ", static_cast<unsigned>(*static_cast<const uint8_t*>(elem)));
}
void PrintCharElement(FILE* stream, const void* elem) {
  fprintf(stream, "%c ", static_cast<int>(*static_cast<const uint8_t*>(elem)));
}
// Unlike PrintCharElement this adds no space, so consecutive bytes come out as one unbroken run.
void PrintMediaElement(FILE* stream, const void* elem) {
  fprintf(stream, "%c", static_cast<int>(*static_cast<const uint8_t*>(elem)));
}

// A list or array descriptor of the element kind of `code`.
template <typename T>
T Composite(KvType code, const char* name, int32_t char_data, int32_t list,
            ElementPrinter printer = nullptr) {
  // The result is used unchecked, so a code passed to Composite must be one for which KindOf has
  // an element kind.
  const ElementKind* kind = KindOf(code);
  return T(code, name, kind, kind->value_size, kind->wire_size, char_data, list, printer);
}

// Every descriptor, one object each.
struct Descriptors {
  // Fills the table slots that no other descriptor claims, so a lookup gives a usable object
  // instead of a null pointer.
  UnknownType unknown{kKvUnknownType, "UNKNOWN TYPE", 0, 0, 0, 0};
  NullType null{kKvNull, TypeName(kKvNull), 0, 0, 0, 0};
  ScalarType character{kKvChar, TypeName(kKvChar), *KindOf(kKvChar), false};
  ScalarType byte{kKvByte, TypeName(kKvByte), *KindOf(kKvByte), false};
  ScalarType boolean{kKvBoolean, TypeName(kKvBoolean), *KindOf(kKvBoolean), false};
  ScalarType shortint{kKvShort, TypeName(kKvShort), *KindOf(kKvShort), false};
  ScalarType integer{kKvInteger, TypeName(kKvInteger), *KindOf(kKvInteger), false};
  ScalarType longint{kKvLong, TypeName(kKvLong), *KindOf(kKvLong), false};
  ScalarType floating{kKvFloat, TypeName(kKvFloat), *KindOf(kKvFloat), false};
  ScalarType numeric{kKvNumeric, TypeName(kKvNumeric), *KindOf(kKvNumeric), false};
  ScalarType dbl{kKvDouble, TypeName(kKvDouble), *KindOf(kKvDouble), true};
  ScalarType timestamp{kKvTimestamp, TypeName(kKvTimestamp), *KindOf(kKvTimestamp), true};
  // DateType::Put reads the value through cell->ptr, so a date has to be boxed and cannot be kept
  // in the cell itself.
  DateType date{kKvDate, TypeName(kKvDate), *KindOf(kKvDate), true};
  ScalarType interval{kKvInterval, TypeName(kKvInterval), *KindOf(kKvInterval), true};
  StringType string{kKvString, TypeName(kKvString)};
  // Shares all its behaviour with string above; only the code and the name differ.
  StringType text{kKvText, TypeName(kKvText)};

  ListType boolean_list = Composite<ListType>(kKvBooleanList, TypeName(kKvBooleanList), 0, 1);
  ListType short_list = Composite<ListType>(kKvShortList, TypeName(kKvShortList), 0, 1);
  ListType integer_list = Composite<ListType>(kKvIntegerList, TypeName(kKvIntegerList), 0, 1);
  ListType long_list = Composite<ListType>(kKvLongList, TypeName(kKvLongList), 0, 1);
  ListType float_list = Composite<ListType>(kKvFloatList, TypeName(kKvFloatList), 0, 1);
  ListType double_list = Composite<ListType>(kKvDoubleList, TypeName(kKvDoubleList), 0, 1);
  ListType date_list = Composite<ListType>(kKvDateList, TypeName(kKvDateList), 0, 1);
  ListType timestamp_list = Composite<ListType>(kKvTimestampList, TypeName(kKvTimestampList), 0, 1);
  ListType interval_list = Composite<ListType>(kKvIntervalList, TypeName(kKvIntervalList), 0, 1);
  ListType numeric_list = Composite<ListType>(kKvNumericList, TypeName(kKvNumericList), 0, 1);
  StringListType string_list{kKvStringList, TypeName(kKvStringList), 1, 1};
  // A ListType whose list argument is 0 and whose char_data is 1, the reverse of the numeric lists
  // above; its elements print in octal.
  ListType bytes = Composite<ListType>(kKvBytes, TypeName(kKvBytes), 1, 0, PrintOctalElement);
  MediaType audio = Composite<MediaType>(kKvAudio, TypeName(kKvAudio), 1, 0, PrintMediaElement);
  MediaType image = Composite<MediaType>(kKvImage, TypeName(kKvImage), 1, 0, PrintMediaElement);
  MediaType video = Composite<MediaType>(kKvVideo, TypeName(kKvVideo), 1, 0, PrintMediaElement);

  ArrayType byte_array = Composite<ArrayType>(kKvByteArray, TypeName(kKvByteArray), 0, 0, PrintCharElement);
  ArrayType short_array = Composite<ArrayType>(kKvShortArray, TypeName(kKvShortArray), 0, 0);
  ArrayType integer_array = Composite<ArrayType>(kKvIntegerArray, TypeName(kKvIntegerArray), 0, 0);
  ArrayType float_array = Composite<ArrayType>(kKvFloatArray, TypeName(kKvFloatArray), 0, 0);
  ArrayType double_array = Composite<ArrayType>(kKvDoubleArray, TypeName(kKvDoubleArray), 0, 0);
  StringArrayType string_array{kKvStringArray, TypeName(kKvStringArray)};

  // Indexed by type code. The entries point at members of this same object, so a copied
  // Descriptors would still point into the original; use it only through the reference from All.
  const KvValueType* table[kKvTypeCount];

  Descriptors() {
    // The filling comes first because type codes may leave gaps, and the loop below sets only the
    // slots of listed descriptors.
    for (const KvValueType*& entry : table) entry = &unknown;
    // A new descriptor member must be added here too, or its code still resolves to unknown. The
    // order is free, since each entry is placed by its own code, which must be below kKvTypeCount.
    const KvValueType* all[] = {
        &null,         &character,   &byte,          &boolean,      &shortint,       &integer,
        &longint,      &floating,    &numeric,       &dbl,          &timestamp,      &date,
        &interval,     &string,      &text,          &boolean_list, &short_list,     &integer_list,
        &long_list,    &float_list,  &double_list,   &date_list,    &timestamp_list, &interval_list,
        &numeric_list, &string_list, &bytes,         &audio,        &image,          &video,
        &byte_array,   &short_array, &integer_array, &float_array,  &double_array,   &string_array,
    };
    for (const KvValueType* d : all) table[d->code()] = d;
  }
};

// The object is built on the first call, and the language makes that safe between threads, so code
// that runs during static initialization can call it as well.
const Descriptors& All() {
  static const Descriptors descriptors;
  return descriptors;
}

// Starts with every step null, and RunStep counts a null step as success, so a start without
// installed steps still goes through.
KvStartSteps g_steps{};
kvs_once g_start_once = 0;
// Written by StartOnce and read by KvEnsureValueTypes after the once call; it carries the result,
// because StartOnce itself returns 0 even when the start fails.
KvStatus g_start_status = STS_KORVANE_SUCCESS;

KvStatus RunStep(KvStatus (*step)()) { return step != nullptr ? step() : STS_KORVANE_SUCCESS; }

int StartOnce(void*) {
  g_start_status = KvInitValueTypes();
  return 0;
}

}  // namespace
}  // namespace kv

// Set during this unit's dynamic initialization. An initializer elsewhere that runs earlier would
// still see null here, while KvValueTypeOf works at that point because it goes through All.
const KvValueType* const* const KvValueTypeTable = kv::All().table;

const KvValueType* KvNullValueType() {
  static const KvValueType* const null = &kv::All().null;
  return null;
}

const KvValueType* KvValueTypeOf(KvType code) {
  static const kv::Descriptors& all = kv::All();
  // The range test comes before the indexing, so -1 or kKvTypeCount gives the unknown descriptor,
  // just as a gap in the table does.
  if (code < 0 || code >= kKvTypeCount) return &all.unknown;
  return all.table[code];
}

// The steps are copied, so the caller's struct need not outlive the call. Install them before the
// first KvEnsureValueTypes, which uses up the single start.
void KvInstallStartSteps(const KvStartSteps& steps) { kv::g_steps = steps; }

// Runs the steps in a fixed order and stops at the first failure, returning its status. There is
// no guard against repetition here, so a direct call runs the steps again; the once control is in
// KvEnsureValueTypes.
KvStatus KvInitValueTypes() {
  kv::All();
  const KvStartSteps& steps = kv::g_steps;
  KvStatus st = kv::RunStep(steps.make_shared_null_value);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.make_shared_empty_rel_value);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.make_shared_map_entry);
  // The registry exists, empty, before anything registers in it.
  if (st == STS_KORVANE_SUCCESS) st = KvServiceRegistry::RegisterTable(0, nullptr, 0, 0);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.register_services);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.fill_kind_factories);
  if (st == STS_KORVANE_SUCCESS) st = kv::RunStep(steps.build_daemon_attachments);
  if (st != STS_KORVANE_SUCCESS) return st;
  // Reached only when all steps have succeeded.
  kvs_index_key_limits_init();
  return STS_KORVANE_SUCCESS;
}

// A start that failed stays failed: its status is given to every later caller, since the
// shared values it should have made may be missing.
KvStatus KvEnsureValueTypes(const KvServiceRow* rows, int count, int replace) {
  kvs_thread_once(kv::StartOnce, nullptr, &kv::g_start_once);
  if (kv::g_start_status != STS_KORVANE_SUCCESS) return kv::g_start_status;
  // Registration lies outside the once control: each call with a nonzero count registers its rows,
  // and a count of 0 only makes sure the start has happened.
  if (count != 0) return KvServiceRegistry::RegisterTable(count, rows, 0, replace);
  return STS_KORVANE_SUCCESS;
}

// The match is exact and case-sensitive. Null and unknown names both give 0, so a caller must
// treat 0 as not found.
KvType KvTypeCodeFromName(const char* name) {
  if (name == nullptr) return 0;
  for (const kv::NamedCode& row : kv::kNamedCodes) {
    if (std::strcmp(name, row.name) == 0) return row.code;
  }
  return 0;
}

const char* KvTypeNameFromCode(KvType code) {
  // Searching the name rows instead of the descriptor table also finds codes that have a name but
  // no descriptor.
  for (const kv::NamedCode& row : kv::kNamedCodes) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

// Both wrappers forward unchanged: an unknown code gives a null pointer and an unknown name gives
// 0. The returned text is a string literal and must not be freed.
KV_BEGIN_C
const char* KvTypeToString(int32_t type) { return KvTypeNameFromCode(type); }
int32_t KvStringToType(const char* name) { return KvTypeCodeFromName(name); }
KV_END_C
