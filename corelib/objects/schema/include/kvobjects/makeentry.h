// Make-entry and print service functions: the makers of entry-point dictionary keys that
// a dictionary names in its KvMakeEntryFunction value, and the functions that print a
// one-line description of an object. Both families live in the service registry under
// fixed names and are called through it.
//
// Failures are formatted into the calling thread's error record and their code returned.
// Threading: the functions keep no state; each call uses the connection it is given.
#ifndef KVOBJECTS_MAKEENTRY_H
#define KVOBJECTS_MAKEENTRY_H

#include <cstdint>
#include <cstdio>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"
#include "kvobjects/serviceregistry.h"

class KvObjCache;

// Calling form of a make-entry function: cache, argument count (11), in/out more flag
// (non-zero while further keys of the value follow), key area of at least 258 bytes, out
// key length, in/out cursor (null on the first call), value type code, character
// encoding, value, value size, rank, dimensions, out empty-key flag. One call yields one
// key; call again with the same cursor while the more flag is set.
using KvMakeEntryService = KvStatus (*)(KvObjCache* cache, int32_t argc, int* more, char* key,
                                        int* key_length, void** cursor, int type, int encoding,
                                        const void* value, int value_size, int rank,
                                        const int* dims, int* empty);

// Calling form of a print function: cache, argument count (at least 2), object, output
// file. Writes one line without a line end and flushes the file.
using KvPrintService = KvStatus (*)(KvObjCache* cache, int32_t argc, KvOid object, FILE* out);

// "make-entry": the value's key by its type. INCOMPTYPE (type name or "UNKNOWN TYPE",
// "make-entry function") for a type that has no key.
KvStatus KvMakeEntry(KvObjCache* cache, int32_t argc, int* more, char* key, int* key_length,
                     void** cursor, int type, int encoding, const void* value, int value_size,
                     int rank, const int* dims, int* empty);
// "make-full-text-entry" and "make-iso-text-entry": one key per word; MEMORYFAULT when the
// maker cannot go on.
KvStatus KvMakeFullTextEntry(KvObjCache* cache, int32_t argc, int* more, char* key,
                             int* key_length, void** cursor, int type, int encoding,
                             const void* value, int value_size, int rank, const int* dims,
                             int* empty);
KvStatus KvMakeIsoTextEntry(KvObjCache* cache, int32_t argc, int* more, char* key,
                            int* key_length, void** cursor, int type, int encoding,
                            const void* value, int value_size, int rank, const int* dims,
                            int* empty);

// Print functions. INSUFARGS below 2 arguments; a load failure is returned unchanged.
// "class-print", "attribute-print" and "relationship-print" refuse objects of another
// kind (CLASSEXPECTED, ATTEXPECTED, RELEXPECTED with the display name); schema objects
// print as <class name "own name">, everything else as <class name 0xoid>.
KvStatus KvClassPrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out);
KvStatus KvAttributePrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out);
KvStatus KvRelationshipPrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out);
KvStatus KvInstanceDefaultPrint(KvObjCache* cache, int32_t argc, KvOid object, FILE* out);

// The registration tables, in registration order.
constexpr int32_t kKvPrintFunctionCount = 4;
constexpr int32_t kKvMakeEntryFunctionCount = 3;
extern const KvServiceRow KvPrintFunctions[kKvPrintFunctionCount];
extern const KvServiceRow KvMakeEntryFunctions[kKvMakeEntryFunctionCount];

// Registers the print functions, then the make-entry functions (flag 0, replacing
// nothing); the first failure (SFUNCREDEFINED for a name already there) is returned.
KvStatus KvRegisterPrintAndMakeEntryFunctions();

#endif  // KVOBJECTS_MAKEENTRY_H
