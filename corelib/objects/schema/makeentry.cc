// Make-entry and print service functions and their registration.
#include "kvobjects/makeentry.h"

#include "kvobjects/cachedobj.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/valuetype.h"
#include "kvrpc/keydsc.h"

namespace {

// Runs one of the key makers; the maker's first argument is 0 because the value is in
// the caller's form, never in the transfer buffer's.
int RunMaker(kvs_make_entry_fn maker, int* more, char* key, int* key_length, void** cursor, int type,
             int encoding, const void* value, int value_size, int rank, const int* dims, int* empty) {
  // Passes the arguments through unchanged; the result is a flag, which the callers below read as
  // non-zero for success and zero for failure.
  return maker(0, more, key, key_length, cursor, type, encoding, value, value_size, rank, dims, empty);
}

// Passing a null pointer to fprintf for %s is undefined, so a missing name is printed as an empty
// string.
const char* NameOrEmpty(const char* name) { return name != nullptr ? name : ""; }

// Which kinds of object a print function accepts; -1 accepts every object.
struct PrintRule {
  int32_t kind;
  // Returned only on a kind mismatch, so a rule that accepts every object never uses it.
  KvStatus refusal;
};

// Shared body of the four print functions. All checks come before the first write, so a refused
// call leaves the stream untouched.
KvStatus PrintObject(KvObjCache* cache, int32_t argc, KvOid oid, FILE* out, const PrintRule& rule) {
  // The first 2 counts the message arguments that follow: the argument count received and the
  // minimum. A call with argc 1 therefore reports 1 and 2.
  if (argc < 2) return KvSetErrorArgs(STS_KORVANE_INSUFARGS, 2, argc, 2);
  KvObjHandle* object = nullptr;
  const KvStatus st = cache->FetchObject(oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  const int32_t kind = object->Kind();
  // Printing an attribute through KvClassPrint, for example, fails here with CLASSEXPECTED. The
  // sign test comes first because a negative rule kind would otherwise match no object.
  if (rule.kind >= 0 && kind != rule.kind) {
    return KvSetErrorArgs(rule.refusal, 1, object->DisplayName(cache, nullptr));
  }
  // An object without a class handle still prints: the null name becomes an empty string below.
  const KvObjHandle* class_object = object->Class();
  const char* class_name = class_object != nullptr ? class_object->OwnName(cache) : nullptr;
  // Schema objects are shown by their quoted name, all others by OID in hexadecimal. An instance
  // of class Part with OID 255 prints as <Part 0xff>.
  if (kind == kKvKindClass || kind == kKvKindAttribute || kind == kKvKindRelationship) {
    std::fprintf(out, "<%s \"%s\">", NameOrEmpty(class_name), NameOrEmpty(object->OwnName(cache)));
  } else {
    std::fprintf(out, "<%s 0x%x>", NameOrEmpty(class_name), static_cast<unsigned>(oid));
  }
  std::fflush(out);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Cache and argument count are unnamed because only the common service signature needs them. Zero
// from the maker is reported here as an incompatible type, whereas the two text variants below
// report a memory fault.
KvStatus KvMakeEntry(KvObjCache*, int32_t, int* more, char* key, int* key_length, void** cursor, int type,
                     int encoding, const void* value, int value_size, int rank, const int* dims, int* empty) {
  if (RunMaker(kvs_make_entry, more, key, key_length, cursor, type, encoding, value, value_size, rank, dims,
               empty) != 0) {
    return STS_KORVANE_SUCCESS;
  }
  // The lookup can yield null for a type code, and the message needs some text in its place.
  const char* type_name = KvTypeNameFromCode(type);
  return KvSetErrorArgs(STS_KORVANE_INCOMPTYPE, 2, type_name != nullptr ? type_name : "UNKNOWN TYPE",
                        "make-entry function");
}

KvStatus KvMakeFullTextEntry(KvObjCache*, int32_t, int* more, char* key, int* key_length, void** cursor,
                             int type, int encoding, const void* value, int value_size, int rank,
                             const int* dims, int* empty) {
  if (RunMaker(kvs_make_full_text_entry, more, key, key_length, cursor, type, encoding, value, value_size,
               rank, dims, empty) != 0) {
    return STS_KORVANE_SUCCESS;
  }
  return KvSetError(STS_KORVANE_MEMORYFAULT);
}

KvStatus KvMakeIsoTextEntry(KvObjCache*, int32_t, int* more, char* key, int* key_length, void** cursor,
                            int type, int encoding, const void* value, int value_size, int rank,
                            const int* dims, int* empty) {
  if (RunMaker(kvs_make_iso_text_entry, more, key, key_length, cursor, type, encoding, value, value_size,
               rank, dims, empty) != 0) {
    return STS_KORVANE_SUCCESS;
  }
  return KvSetError(STS_KORVANE_MEMORYFAULT);
}

KvStatus KvClassPrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out) {
  return PrintObject(cache, argc, object, out, {kKvKindClass, STS_KORVANE_CLASSEXPECTED});
}

KvStatus KvAttributePrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out) {
  return PrintObject(cache, argc, object, out, {kKvKindAttribute, STS_KORVANE_ATTEXPECTED});
}

KvStatus KvRelationshipPrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out) {
  return PrintObject(cache, argc, object, out, {kKvKindRelationship, STS_KORVANE_RELEXPECTED});
}

// Classes, attributes and relationships are accepted here too, and still print in the quoted-name
// form.
KvStatus KvInstanceDefaultPrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out) {
  return PrintObject(cache, argc, object, out, {-1, STS_KORVANE_SUCCESS});
}

// The casts erase the real signatures, so whoever calls a row must first cast it back to the exact
// type of the function it names.
const KvServiceRow KvPrintFunctions[kKvPrintFunctionCount] = {
    {"class-print", reinterpret_cast<KvServiceFunction>(KvClassPrint)},
    {"attribute-print", reinterpret_cast<KvServiceFunction>(KvAttributePrint)},
    {"relationship-print", reinterpret_cast<KvServiceFunction>(KvRelationshipPrint)},
    {"instance-default-print", reinterpret_cast<KvServiceFunction>(KvInstanceDefaultPrint)},
};

// These rows share one parameter list, so a single cast back fits all of them; a new row must keep
// that signature.
const KvServiceRow KvMakeEntryFunctions[kKvMakeEntryFunctionCount] = {
    {"make-entry", reinterpret_cast<KvServiceFunction>(KvMakeEntry)},
    {"make-full-text-entry", reinterpret_cast<KvServiceFunction>(KvMakeFullTextEntry)},
    {"make-iso-text-entry", reinterpret_cast<KvServiceFunction>(KvMakeIsoTextEntry)},
};

// Print functions go first. If that fails, the make-entry table is not attempted; if the second
// call fails, nothing here undoes the first.
KvStatus KvRegisterPrintAndMakeEntryFunctions() {
  const KvStatus st = KvServiceRegistry::RegisterTable(kKvPrintFunctionCount, KvPrintFunctions, 0, 0,
                                                             KvServiceKind::kPrint);
  if (!KV_STS_SUCCESS(st)) return st;
  return KvServiceRegistry::RegisterTable(kKvMakeEntryFunctionCount, KvMakeEntryFunctions, 0, 0,
                                         KvServiceKind::kMakeEntry);
}
