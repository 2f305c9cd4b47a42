/* Remote-call channel to the data server: connecting, the per-thread current
 * channel, the argument vector and one remote call.
 *
 * Threading: every function may be called from any thread. Each thread has
 * its own current channel; `kvs_connect` makes the new channel current on the
 * calling thread and `kvs_rpc_set_handle` makes a registered channel current.
 * A channel's call mutex serialises whole calls: it is taken by
 * `kvs_get_current_rpc_handle_locked` and released by `kvs_rpc_exec_call` (or
 * `rpc_unlock_connection` when the caller gives up before the call).
 *
 * Ownership: a channel handle belongs to the library from `kvs_connect` until
 * `kvs_disconnect`; callers hold it as an opaque pointer. A handle that another
 * thread disconnected is never dereferenced: the lookups below then answer as
 * for an unknown handle. */
#ifndef KVRPC_RPC_H
#define KVRPC_RPC_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"

/* Largest number of arguments in one remote call (fixed by the wire format). */
#define RPC_MAX_ARGS 31

/* Argument directions (wire values, fixed). */
#define RPC_ARG_IN 1
#define RPC_ARG_OUT 2
#define RPC_ARG_INOUT 3

/* Argument passing mechanisms (wire values, fixed). RPC_MECH_DSC is refused. */
#define RPC_MECH_VALUE 1
#define RPC_MECH_REF 2
#define RPC_MECH_COUNTED 3
#define RPC_MECH_DSC 4

/* Largest port size a client may ask for or accept, in bytes (32 MB). */
#define RPC_MAX_PORT_SIZE 33554432u

/* Room that the call-buffer format needs besides argument data. */
#define RPC_PORT_OVERHEAD 472

/* Priority value accepted besides 0..3. */
#define RPC_PRIORITY_SPECIAL 999

/* One argument of a remote call. The operation fills one record per wire
 * argument before `kvs_rpc_exec_call`:
 *   direction     RPC_ARG_IN, RPC_ARG_OUT or RPC_ARG_INOUT
 *   mechanism     RPC_MECH_VALUE: `value` travels in the descriptor (size <= 4)
 *                 RPC_MECH_REF: `pointer` to `size` bytes of caller memory
 *                 RPC_MECH_COUNTED: as REF, `element_size` bytes per element;
 *                   the element count travels in the next argument
 *   value         the 32-bit value of a by-value argument
 *   pointer       caller memory of a by-reference or counted argument; null
 *                 sends and receives nothing
 *   size          by value: at most 4; else bytes to send, or the room for
 *                 what comes back
 *   element_size  counted arguments only */
typedef struct kvs_rpc_arg {
  uint32_t direction;
  uint32_t mechanism;
  uint32_t value;
  void *pointer;
  uint32_t size;
  uint32_t element_size;
} kvs_rpc_arg;

/* Opaque channel handle. */
typedef struct kvs_rpc_connection kvs_rpc_connection;

KV_BEGIN_C

/* Opens a channel to the server of `database` on `host` (null: this node),
 * names the server `surface` ("kvsoos", "kvsoper", "kvsmon", "kvsadmin",
 * "kvsbase"), registers it and makes it the calling thread's current channel.
 * `user` and `password` go together (both null: the process's own user);
 * the password travels hashed. `port_size` 0 asks for the server's default.
 * Returns 1 and stores the handle in `*handle`; on failure returns a KVS code
 * (or the lower layer's code unchanged where no mapping exists) and leaves
 * nothing open. */
KV_EXPORT KvStatus kvs_connect(kvs_rpc_connection **handle, const char *host,
                                     const char *database, const char *user,
                                     const char *password, const char *surface,
                                     uint32_t port_size, int32_t priority);

/* Unregisters, closes and frees a channel; waits for a call that another
 * thread runs on it. KVS INVRPCHANDLE for a handle that is not registered. */
KV_EXPORT KvStatus kvs_disconnect(kvs_rpc_connection *handle);

/* Stores the calling thread's current channel (null when none); returns 1. */
KV_EXPORT KvStatus kvs_rpc_handle(kvs_rpc_connection **handle);

/* Makes a registered channel the calling thread's current one; KVS
 * INVRPCHANDLE for an unknown handle. */
KV_EXPORT KvStatus kvs_rpc_set_handle(kvs_rpc_connection *handle);

/* The calling thread's current channel with its call mutex locked (waits while
 * another thread's call holds it); null when the thread has none or its
 * channel was disconnected meanwhile. */
KV_EXPORT kvs_rpc_connection *kvs_get_current_rpc_handle_locked(void);

/* The channel's argument vector of RPC_MAX_ARGS records; null for null.
 * REQUIRES: the caller holds the channel's call mutex while filling it. */
KV_EXPORT kvs_rpc_arg *kvs_rpc_args(kvs_rpc_connection *handle);

/* One remote call with the first `arg_count` records of the argument vector.
 * `*function_number` 0 sends `function_name`; the server's number is stored
 * back on success. On success the server's result goes to `*result`.
 * Returns 1 when the exchange worked; the reply's non-zero call status (then
 * `*result` is 0 and the number unchanged); KVS DISCONNECT when the channel is
 * lost (then and on every later call); KVS EXCPORTSIZE when the arguments do
 * not fit; otherwise the call buffer's or transport's failure.
 * REQUIRES: the call mutex is held; it is released whatever happens. */
KV_EXPORT KvStatus kvs_rpc_exec_call(kvs_rpc_connection *handle,
                                           const char *function_name,
                                           uint32_t *function_number, uint32_t arg_count,
                                           KvStatus *result);

/* Granted port size in bytes; -1 for null. */
KV_EXPORT int32_t kvs_rpc_port_size(kvs_rpc_connection *handle);

/* Port size less RPC_PORT_OVERHEAD: the room for argument data; -1 for null. */
KV_EXPORT int32_t kvs_rpc_port_space(kvs_rpc_connection *handle);

/* Copies the channel's transport name ("tcp") into `out` (at least 33 bytes);
 * nothing for a null handle or output. */
KV_EXPORT void kvs_rpc_transport_name(kvs_rpc_connection *handle, char *out);

/* 0 when the server's machine is little-endian or the handle is null. */
KV_EXPORT int32_t kvs_rpc_big_endian_machine(kvs_rpc_connection *handle);

/* 0 when the handle is null or the server's machine is 64-bit, else 1. */
KV_EXPORT int32_t kvs_rpc_32bit_machine(kvs_rpc_connection *handle);

/* 1 when the server's byte order differs from ours; 0 for null. */
KV_EXPORT uint32_t kvs_rpc_client_swap(kvs_rpc_connection *handle);

/* Display name of a remote function ("kvs_tran_start" -> "start tran") into
 * `out` (at least 128 bytes); returns `out`. */
KV_EXPORT char *kvs_rpc_func_pprint(const char *function_name, char *out);

/* Network part (classful) of the host's IPv4 address, in network order, into
 * the 4 bytes at `out`; an unknown host counts as address 0. Returns `out`. */
KV_EXPORT unsigned char *kvs_get_network_inaddr(const char *host, unsigned char *out);

/* Releases a channel's call mutex when an operation gives up between
 * `kvs_get_current_rpc_handle_locked` and the call; nothing for null. */
void rpc_unlock_connection(kvs_rpc_connection *handle);

/* A number that names the channel for the life of the process and is never
 * given to another channel, even one that later gets the same address; 0
 * for null. Caches of what a channel's server said (function numbers) key
 * on it. REQUIRES: the handle is registered or locked by the caller. */
uint64_t rpc_connection_serial(const kvs_rpc_connection *handle);

/* The channel's slot for the server's number of operation `op`: 0 until the
 * server has answered a call of it, then its number. A call passes the slot as
 * its function number, so the number is learned while the call mutex is held.
 * Null for a null handle or an unknown operation.
 * REQUIRES: the caller holds the channel's call mutex. */
uint32_t *rpc_function_number_slot(kvs_rpc_connection *handle, uint32_t op);

/* 1 when the channel's link to the server is lost, else 0 (also for null). Lost is
 * final: a send or receive met the loss, or, when `probe` is non-zero, the transport
 * shows now that the server closed or reset the connection (found without reading or
 * waiting; every later call then reports KVS DISCONNECT). Takes the call mutex. */
int rpc_link_lost(kvs_rpc_connection *handle, int probe);

/* Sends a complete request image of `length` bytes (a multiple of 8 that fits
 * the port) and reads its reply; the call's result goes to `*result`. The
 * image's arguments are unknown to the channel, so a reply that carries
 * in-out or out values is refused (RPC BUFINVRESPFORM). rpc_exec_prepared
 * translates the status as `kvs_rpc_exec_call` does and releases the call
 * mutex; rpc_send_prepared leaves both to the caller.
 * REQUIRES: the call mutex is held. */
KvStatus rpc_send_prepared(kvs_rpc_connection *handle, const uint8_t *image, uint32_t length,
                           KvStatus *result);
KvStatus rpc_exec_prepared(kvs_rpc_connection *handle, const uint8_t *image, uint32_t length,
                           KvStatus *result);

/* Prints `count` groups (KvStatus code, int argument count, that many
 * intptr_t arguments) to standard output as one log entry; at most 64 words
 * are taken and the first group that would not fit ends the list. */
void rpc_print_status_list(int count, ...);

KV_END_C

#endif
