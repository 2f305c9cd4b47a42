/* The low-level server interface: one C function per operation of the data
 * server, plus seven functions that prepare their arguments locally and call
 * one of those operations.
 *
 * Every remote operation works on the calling thread's current channel
 * (kvs_connect, kvs_rpc_set_handle) and returns a KvStatus: the server's
 * result when the exchange worked, otherwise the failure of the exchange
 * (KVS INVRPCHANDLE with no current channel, KVS DISCONNECT, KVS EXCPORTSIZE,
 * the call buffer's RPC codes) or of a local check. Outputs are converted to
 * host byte order when the result is a success or a warning; in and in-out
 * values are back in host order when the call returns, whatever happened.
 *
 * The parameters of each function follow its row in kvrpc/optable.def one for
 * one. Parameter types by argument code:
 *   V uint32_t; I4 O4 IO4 int32_t* (an I4 is converted in place during the
 *   call); I4r IN IK KK const void*; O4r ON OK C1 void*; OTXT OTXTK char*;
 *   IPATH const char* (at most 255 characters, null sends an empty value);
 *   ICONN OCONN void* (144-byte kvs_conn_info records); I4X O4X IO4X I8X C4
 *   IC4 O8w uint32_t*; I24X IKENT void*; I8q O8q uint64_t*; Idsc Odsc
 *   kvs_key_dsc*; Ikey const kvs_index_entry*; Oentry OENTRYN
 *   kvs_index_entry*.
 * A null pointer sends (or receives) an empty value. Counted outputs (C1, C4,
 * IC4) take their capacity from the following count, read before the call. */
#ifndef KVRPC_KVS_OPS_H
#define KVRPC_KVS_OPS_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"
#include "kvrpc/keydsc.h"
#include "kvrpc/opmacros.h"

/* Server information record (40 bytes, filled by kvs_get_server_info). */
typedef struct kvs_server_info {
  uint8_t data_version[3]; /* data-file version: major, minor, patch */
  uint8_t unused1;
  uint8_t server_version[3]; /* server version: major, minor, patch */
  uint8_t unused2;
  uint32_t last_backup; /* logical time of the last backup */
  uint32_t page_size;   /* page (bucket) size */
  uint32_t times[3][2]; /* three 8-byte values of two 32-bit words */
} kvs_server_info;

/* Connection record (144 bytes) of kvs_conn_enum and kvs_conn_kill. */
typedef struct kvs_conn_info {
  char node[64];       /* client host, NUL-terminated */
  char user[32];       /* user name, NUL-terminated */
  uint32_t pid;        /* client process identifier */
  uint32_t calls;      /* number of calls */
  char function[32];   /* remote function in progress, NUL-terminated */
  uint32_t tran_id;    /* transaction (0: none) */
  uint32_t blocked_by; /* transaction that blocks it (0: none) */
} kvs_conn_info;

#ifdef __cplusplus
static_assert(sizeof(kvs_server_info) == 40, "server information record is 40 bytes");
static_assert(sizeof(kvs_conn_info) == 144, "connection record is 144 bytes");
#endif

#define KV_PTYPE_V uint32_t
#define KV_PTYPE_I4 int32_t*
#define KV_PTYPE_O4 int32_t*
#define KV_PTYPE_IO4 int32_t*
#define KV_PTYPE_I4r const void*
#define KV_PTYPE_O4r void*
#define KV_PTYPE_IN(n) const void*
#define KV_PTYPE_IK(k) const void*
#define KV_PTYPE_ON(n) void*
#define KV_PTYPE_OK(k) void*
#define KV_PTYPE_OTXT(n) char*
#define KV_PTYPE_OTXTK(k) char*
#define KV_PTYPE_IPATH const char*
#define KV_PTYPE_ICONN void*
#define KV_PTYPE_OCONN(k) void*
#define KV_PTYPE_I4X(k) uint32_t*
#define KV_PTYPE_O4X(k) uint32_t*
#define KV_PTYPE_IO4X(k) uint32_t*
#define KV_PTYPE_I8X(k) uint32_t*
#define KV_PTYPE_I24X(k) void*
#define KV_PTYPE_I8q uint64_t*
#define KV_PTYPE_O8q uint64_t*
#define KV_PTYPE_O8w uint32_t*
#define KV_PTYPE_C1 void*
#define KV_PTYPE_C4 uint32_t*
#define KV_PTYPE_IC4 uint32_t*
#define KV_PTYPE_Idsc kvs_key_dsc*
#define KV_PTYPE_Odsc kvs_key_dsc*
#define KV_PTYPE_Ikey const kvs_index_entry*
#define KV_PTYPE_Oentry kvs_index_entry*
#define KV_PTYPE_OENTRYN(k, r) kvs_index_entry*
#define KV_PTYPE_KK(k) const void*
#define KV_PTYPE_IKENT(k) void*

/* One parameter "type pN" of an operation's C function. */
#define KV_OP_PARAM(n, tok) KV_PTYPE_##tok p##n
#define KV_OP_PARAMS(args) KV_PP_FOREACH(KV_OP_PARAM, KV_PP_COMMA, KV_PP_UNPAREN args)
#define KV_OP_VIS_EXP KV_EXPORT
#define KV_OP_VIS_HID

KV_BEGIN_C

#define KV_OP(name, vis, flags, args, roles) KV_OP_VIS_##vis KvStatus name(KV_OP_PARAMS(args));
#define KV_OP0(name, vis, flags, roles) KV_OP_VIS_##vis KvStatus name(void);
#define KV_OPC(name, vis, flags, args, roles)
#include "kvrpc/optable.def"
#undef KV_OP
#undef KV_OP0
#undef KV_OPC

/* Next keys and objects of an index enumeration. `dsc` is the index's key
 * descriptor (not sent; it lays out the returned keys); `keys` receives at
 * most *key_bytes bytes, *key_bytes is required and returns the bytes used;
 * `objects` receives at most *count identifiers. */
KvStatus kvs_mob_index_enum_many(uint32_t handle, const kvs_key_dsc* dsc, void* keys, int32_t* key_bytes,
                                 uint32_t* objects, int32_t* count);

/* The user functions: names and passwords of at most 31 characters; a
 * password travels only as its kvs_crypt hash in a zeroed 32-byte field (a
 * null password as 32 zero bytes). Checks fail with KVS NULLPTR,
 * INVUSERNAMELEN, INVUSERPRIV or INVPASSWDLEN before anything is sent. */
KV_EXPORT KvStatus kvs_add_user(const char* user, uint32_t privilege, const char* password);
KV_EXPORT KvStatus kvs_drop_user(const char* user);
KV_EXPORT KvStatus kvs_grant_user_priv(const char* user, uint32_t privilege);
KV_EXPORT KvStatus kvs_set_user_passwd(const char* user, const char* password);
/* A null user changes the connected user's own password. */
KV_EXPORT KvStatus kvs_set_passwd(const char* user, const char* old_password, const char* new_password);
/* Checks user and password with the server; the user's privilege (0 read,
 * 1 read/write, 2 administrator) goes to *privilege. */
KV_EXPORT KvStatus kvs_get_user_info(const char* user, const char* password, int32_t* privilege);

/* Fills a 40-byte kvs_server_info; `size` must be 40 (else KVS BADSIZE). */
KV_EXPORT KvStatus kvs_get_server_info(kvs_server_info* info, int32_t size);

KV_END_C

#endif
