// Schema questions that the compiler and the plan side share, asked through the
// explicit-context client interface, and the decoding of stored-method signatures.
#ifndef KVSQL_SCHEMALOOKUPS_H
#define KVSQL_SCHEMALOOKUPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane.h"

// Whether a is b or b is among all superclasses of a.
bool sqlClassIsSubclassOf(KvContext* connection, KvOid a, KvOid b);
// Whether a is b or a is among all superclasses of b.
bool sqlClassIsSuperclassOf(KvContext* connection, KvOid a, KvOid b);

// Room of the make-entry text buffer of sqlEntryPointMakeKind.
constexpr size_t kSqlMakeEntryTextSize = 258;
// Kinds of entry-point dictionaries by their make-entry function.
constexpr int32_t kSqlMakeEntry = 0;
constexpr int32_t kSqlMakeFullTextEntry = 1;
constexpr int32_t kSqlMakeEntryOther = 255;

// Reads a dictionary's "KvMakeEntryFunction" into text (kSqlMakeEntryTextSize bytes) and
// maps it to a kind ("make-entry" 0, "make-full-text-entry" 1, else 255; by the first 10
// and 20 characters), then reads "KvUniqueKey" and "KvCaseSensitive". A failing read is
// returned.
KvStatus sqlEntryPointMakeKind(KvContext* connection, char* text, int32_t* kind, int32_t* unique_key,
                               int32_t* case_sensitive, KvOid dictionary);

// The attribute's basic type ("KvBasicType" of its type object; 4 when the read fails
// or finds nothing) and, when encoding is given, its "KvCharacterEncoding". The status
// of finding the type object is returned.
KvStatus sqlGetAttributeTypeInfo(KvContext* connection, int32_t* basic_type, int32_t* encoding, KvOid attribute);

// Decodes parameter number (0: the return type) of a method signature of length bytes
// into info, and its mode byte into *mode when given. NULLPOINTER for a null info or
// signature, INVALARG for a number above the parameter count or a signature that ends
// or breaks inside an entry; no message is set.
KvStatus sqlDecodeMethodSignature(SqlParamInfo* info, int32_t* mode, const uint8_t* signature, size_t length,
                                  int32_t number);

// The columns of a TABLE return type (none for another return type); INVALARG for a
// signature that ends or breaks inside the return entry.
KvStatus sqlDecodeTableColumns(const uint8_t* signature, size_t length, std::vector<SqlParamInfo>* columns);

#endif  // KVSQL_SCHEMALOOKUPS_H
