/* The C functions of the per-thread error state (kvobjects/errstate.h) that the client
 * interface publishes: the last message text, the offending object, the application's own
 * error code. Each thread sees only its own record; none of these functions locks or fails. */
#ifndef KVOBJECTS_ERRSTATE_C_H
#define KVOBJECTS_ERRSTATE_C_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status_c.h"

#ifndef KVOBJECTS_KVOID_DEFINED
#define KVOBJECTS_KVOID_DEFINED
/* Object identifier as the data server numbers objects; 0 is no object. */
typedef uint32_t KvOid;
#endif

/* Size of the per-thread message text, terminator included. */
#define KV_ERROR_TEXT_SIZE 1024

KV_BEGIN_C

/* Exported error functions of the client interface. They never fail. */

/* The calling thread's last message text; valid until the thread's next failure. */
KV_EXPORT const char* KvError(void);
/* Prints "<prefix>: <text>\n" (or "<text>\n" for a null prefix) on stderr; fprintf's result. */
KV_EXPORT int KvPError(const char* prefix);
/* The object stored with the last failed check or commit; 0 when none. */
KV_EXPORT KvOid KvGetInvalidObject(void);
/* The application error code stored by KvMakeUserError. */
KV_EXPORT int KvGetUserError(void);
/* Stores user_error, formats USERERROR with text (null prints as nothing) and returns
 * USERERROR. */
KV_EXPORT KvStatus KvMakeUserError(int user_error, const char* text);
/* Formats code's message with the single argument arg into the thread's text and returns
 * code. arg is read as a number by an integer conversion and as a text pointer by %s;
 * conversions beyond the first print as nothing or 0. */
KV_EXPORT KvStatus KvPrintErrorMessage_(KvStatus code, intptr_t arg);
/* 1 when code is one of the schema and constraint violations, else 0. */
KV_EXPORT int KvCheckErrorP(KvStatus code);

KV_END_C

#endif
