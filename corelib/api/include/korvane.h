/* Public interface of the Korvane client library (libkorvane.so).
 *
 * Every working call returns a KvStatus; a failure also sets the calling thread's error
 * record, read with KvError(). Output arguments are pointers. Memory returned by the M
 * forms (KvCtxMGetValue ...) belongs to the caller, who frees it with KvMFree.
 *
 * Threading: the explicit-context calls (KvCtx...) take no lock: a context serves one
 * thread at a time and callers that share one serialise their calls. The calls on
 * connection numbers and the current connection hand a connection from thread to thread
 * through the connection's own mutex.
 *
 * This header compiles as C and as C++.
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "kvbase/export.h"
#include "kvbase/numeric.h"
#include "kvbase/status_c.h"
#include "kvobjects/errstate_c.h"
#include "kvobjects/valuefuncs_c.h"
#include "kvobjects/valuetype_c.h"

#ifdef __cplusplus
class KvContext;
#else
typedef struct KvContext KvContext;
#endif

typedef int32_t KvConnection; /* a connection number; 0 names no connection */
typedef uint32_t KvSize;
typedef int32_t KvType;
typedef char* KvString;
typedef int32_t KvTranPriority;     /* 0..9 */
typedef int32_t KvConnectionOption; /* option numbers, see KvCtxSetConnectionOption */
typedef int32_t KvDataAccessMode;   /* 0 normal, 1 read-only data, 2 schema changes */

#ifndef KVOBJECTS_KVCONNECTIONSTATE_DEFINED
#define KVOBJECTS_KVCONNECTIONSTATE_DEFINED
typedef enum {
  INITED = 0,
  CONNECTED = 1,
  TRANSACTION = 2,
  SRVNOCHECK = 3,
  SRVCHECK = 4,
  COMMIT = 5,
  VERSIONMODE = 6,
  STREAMREAD = 7,
  STREAMVERSIONMODE = 8,
  STREAMMODIF = 9,
  STREAMMODIFCONTEXT = 10,
  TRANNOMODIF = 11
} KvConnectionState;
#endif

/* Where AddSuccessor inserts; KVAFTER takes the position object as one more argument. */
typedef int32_t KvWhere;
#define KVFIRST 1
#define KVAFTER 2
#define KVAPPEND 3

typedef int32_t KvLock;
#define KVREAD 1
#define KVWRITE 2

typedef int32_t KvDirection;
#define KVDIRECT 1
#define KVREVERSE (-1)

/* Most criteria of an index; largest index key in bytes. */
#define KV_MAX_CRITERIA 4
#define KV_MAX_INDEX_KEY 256

/* Items of KvCtxGetConfigurationInfo. */
#define KV_CONFIG_MAX_OIDS_PER_CALL 0
#define KV_CONFIG_MAX_CRITERIA 1
#define KV_CONFIG_MAX_KEY_SIZE 2

/* Value-type codes (KvType): KV_ and the type name. A scalar type's list type is its code
 * + 1 and its array type its code + 2; KvTypeToString and KvStringToType convert between
 * codes and names. */
#define KV_VALUE_TYPE(code, name, enumerator) name = code,
enum KvTypeCodes {
#include "kvobjects/valuetypes.def"
};
#undef KV_VALUE_TYPE

#include "korvane_streams.h"
#include "korvane_schema.h"
#include "korvane_services.h"

#include "korvane_current.h"

/* SQL statements (see korvane_calls_sql.def). */
/* The kind of the last statement parsed or run on a handle: 1 other (a new handle),
 * 2 SELECT, 3 SET TRANSACTION, 4 SET option, 5 DROP SELECTION, 6 COMMIT, 7 ROLLBACK,
 * 8 UPDATE, 9 DELETE, 10 INSERT, 11-13 ALTER CLASS ADD/DROP/ALTER, 14 DROP, 15 CREATE,
 * 16 EVENT, 17 CALL, 18 compound statement, 19 COMPILE, 20 failed. */
typedef int32_t SqlStatementType;
/* One parameter (or the return type) of a stored SQL method: seven 32-bit words. */
typedef struct SqlParamInfo {
  int32_t type;       /* value type; 1 for an object of class_id */
  uint32_t class_id;  /* the class of an object or of a selection (type 2) */
  int32_t reserved[4];
  int32_t encoding;   /* character encoding of strings and texts: 1 8-bit, 9 UTF-16 */
} SqlParamInfo;

/* Prototypes of the explicit-context calls and their current-connection forms, from the
 * call table. */
#define KV_CTX_PARAMS_1(...) (KvContext * ctx)
#define KV_CTX_PARAMS_0(...) (KvContext * ctx, __VA_ARGS__)
#define KV_CTX_PARAMS(...) KV_CUR_CAT(KV_CTX_PARAMS_, KV_CUR_EMPTY(__VA_ARGS__))(__VA_ARGS__)
#define KV_CTX_PARAMS_VA(...) (KvContext * ctx, __VA_ARGS__, ...)
#define KV_PROTO_X(ret, name, params) KV_EXPORT ret name params;
#define KV_PROTO_H(ret, name, params)
#define KV_CALL(flag, ret, ctx_name, cur_name, params, args) \
  KV_PROTO_##flag(ret, ctx_name, KV_CTX_PARAMS params) KV_CUR_PROTO(ret, cur_name, params)
#define KV_CALL_VA(flag, ret, ctx_name, cur_name, worker, params, args) \
  KV_PROTO_##flag(ret, ctx_name, KV_CTX_PARAMS_VA params) KV_CUR_PROTO_VA(ret, cur_name, params)

KV_BEGIN_C

#include "korvane_calls.def"

/* Contexts. */
KV_EXPORT KvStatus KvCtxAllocateContext(KvContext** out);
KV_EXPORT KvStatus KvCtxGetContextFromOffset(KvContext** out, KvConnection number);
/* One 32-bit value follows the option (set), or a pointer to one (get). */
KV_EXPORT KvStatus KvCtxSetConnectionOption(KvContext* ctx, KvConnectionOption option, ...);
KV_EXPORT KvStatus KvCtxGetConnectionOption(KvContext* ctx, KvConnectionOption option, ...);
/* Frees memory returned by an M form. Always succeeds. */
KV_EXPORT KvStatus KvMFree(void* memory);

/* Connection numbers and the calling thread's current connection. */
KV_EXPORT KvStatus KvAllocateConnection(KvConnection* out);
KV_EXPORT KvStatus KvFreeConnection(KvConnection connection);
KV_EXPORT KvStatus KvSetConnectionOption(KvConnection connection, KvConnectionOption option, ...);
KV_EXPORT KvStatus KvGetConnectionOption(KvConnection connection, KvConnectionOption option, ...);
KV_EXPORT KvStatus KvConnectDatabase(KvConnection connection, const char* host, const char* database,
                                     const char* user, const char* password);
KV_EXPORT KvStatus KvDisconnectDatabase(KvConnection connection);
/* The calling thread's current connection number; 0 when it has none. */
KV_EXPORT KvConnection KvCurrentConnection(void);
KV_EXPORT KvStatus KvSetCurrentConnection(KvConnection connection);
KV_EXPORT KvStatus KvNoCurrentConnection(void);

KV_END_C

#undef KV_CALL
#undef KV_CALL_VA
#undef KV_PROTO_X
#undef KV_PROTO_H

#endif /* KORVANE_H */
