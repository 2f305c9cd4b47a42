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

/* SQL front ends: reading statements line by line and their help texts. They touch no
 * connection; KvSQLReadQuery's line buffer and KvSQLEndOfSQLStmt's quote and comment
 * state are static, so these calls serve one thread at a time. */
/* The next line of file in a static buffer (overwritten by the next call), or null at
 * the end, on a read error or for an empty read. A line longer than 8191 characters comes
 * in pieces. A line that ends in a newline loses the blanks, tabs and carriage returns
 * before it; a piece without a newline is returned as read. */
KV_EXPORT char* KvSQLReadQuery(FILE* file);
/* 1 when a statement ends on this line: after the line, no string, quoted name or block
 * comment is open (the state carries over from the previous lines) and the last
 * character before the line's last one (its newline), blanks skipped, is ';'. A "--"
 * comment outside quotes answers 0. Null answers 0. */
KV_EXPORT int KvSQLEndOfSQLStmt(const char* line);
/* Ends text at its last ';' outside strings, quoted names and comments; a text without
 * one, and null, are left as they are. */
KV_EXPORT void KvSQLRemoveTerminatingSemiColon(char* text);
/* 1 when the line is BEGIN (any letter case, blanks around it) followed by a newline,
 * '-' or '/'; else 0. */
KV_EXPORT int KvSQLIsCompoundBEGIN(const char* line);
/* 1 when the line is END followed by a newline or ';'; else 0. */
KV_EXPORT int KvSQLIsCompoundEND(const char* line);
/* Copies into buffer the help text of topic (runs of blanks count as one blank) from the
 * first lib/sqlhelp.txt found under the directories KORVANE_HOME lists, separated by
 * ';'. A topic is a line "sql> help TOPIC" and the lines up to the next one starting
 * with "sql> help"; lines that do not fit the buffer are dropped. NULLPOINTER,
 * NOTIMPLEMENTED (topic not found, KORVANE_HOME unset, a topic over 127 characters or a
 * directory over 1007), OPDENIED (a help file that exists but cannot be opened for
 * another reason than a denied access), NOTENOUGHSPACE for a size of 0. Sets no error
 * text. */
KV_EXPORT KvStatus KvSQLGetSQLHelp(const char* topic, char* buffer, KvSize size);

KV_END_C

#undef KV_CALL
#undef KV_CALL_VA
#undef KV_PROTO_X
#undef KV_PROTO_H

#endif /* KORVANE_H */
