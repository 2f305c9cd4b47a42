/* Conversions between value-type codes and their names, as the client interface exports
 * them. The codes are the KV_ constants of korvane.h, expanded from kvobjects/valuetypes.def.
 * Both functions read a fixed table and may be called from any thread.
 */
#ifndef KVOBJECTS_VALUETYPE_C_H
#define KVOBJECTS_VALUETYPE_C_H

#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C
/* The type's name ("KV_INTEGER" ...), or null for a code without a name. */
KV_EXPORT const char* KvTypeToString(int32_t type);
/* The code of a type name (compared case-sensitively); 0 for a null or unknown name. */
KV_EXPORT int32_t KvStringToType(const char* name);
KV_END_C

#endif
